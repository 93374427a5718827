// The Windows Media output itself: its name and profile file, the start on a source, the frame path
// into the Windows Media writer (time line, sample extensions, the sound through the queue), the
// memory guard, the credentials of a push destination and the catalog with the layer's codecs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <future>

#include "CoVxStreamWM_I.h"
#include "FramesTest.h"
#include "LogCapture.h"
#include "WriterTest.h"
#include "com/refcounted.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/testhooks.h"
#include "win/utf.h"

namespace {
using namespace writer_test;
namespace fs = std::filesystem;
constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x800703EE);
constexpr HRESULT kHrMemoryDrop = static_cast<HRESULT>(0x00040257);
constexpr LONGLONG kFrame = 400000;  // 25 fps

VX_AV_PROPS SourceFormat() {
  VX_AV_PROPS props = corvane::test::frames::AVProps(eQvCC_UYVY, 720, 576, 2);
  props.vidProps.nAspectX = 16;
  props.vidProps.nAspectY = 9;
  return props;
}

// The object being recorded: its format, and the faces the output asks for (IVxObject only as a
// presence; none of its methods is called).
class Source : public CRefCounted<Source, IVxObject, IVxSender_I> {
 public:
  bool hasObject = true, hasSender = true;
  VX_AV_PROPS format = SourceFormat();

  void FinalRelease() override {}  // lives in the test
  HRESULT QueryRefuse(REFIID riid) override {
    if (riid == IID_IVxSender_I && !hasSender) return E_NOINTERFACE;
    if (riid == IID_IVxObject && !hasObject) return E_NOINTERFACE;
    return S_OK;
  }
  STDMETHOD(ObjectNameSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectStart)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectClose)() override { return E_NOTIMPL; }
  STDMETHOD(ObjectStateGet)(eVxState*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR, BSTR, IUnknown*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelAdd)(IUnknown*, BSTR, BSTR, INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetCount)(INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetByIndex)(INT, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS* video, VX_AUD_PROPS* audio) override {
    if (video) *video = format.vidProps;
    if (audio) *audio = format.audProps;
    return S_OK;
  }
  STDMETHOD(SenderCallbackAdd)(IUnknown*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackRemove)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }
};

// A 40 ms frame of the source's format (grey picture, a quiet tone or, without `sound`, none)
// starting at `start`.
CComPtr<IUnknown> Frame(LONGLONG start, bool sound = true) {
  VX_AV_PROPS format = SourceFormat();
  if (!sound) format.audProps = {};
  CComPtr<IQvFrame> frame = corvane::test::frames::MakeFrame(format, sound ? 1920 : 0);
  CComQIPtr<IVxFrame_I> vx(frame);
  if (!vx) return nullptr;
  BYTE* audio = nullptr;
  BYTE* video = nullptr;
  LONG cbAudio = 0, cbVideo = 0;
  vx->FrameAllGet_I(nullptr, nullptr, &audio, &cbAudio, &video, &cbVideo);
  if (video) memset(video, 0x80, static_cast<size_t>(cbVideo));
  auto* samples = reinterpret_cast<SHORT*>(audio);
  for (LONG i = 0; audio && i < cbAudio / 2; ++i) samples[i] = static_cast<SHORT>((i / 2) % 48 * 200 - 4800);
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = start + kFrame;
  time.tcFrame.eTCFlags = eVxTCF_Invalid;
  vx->FrameTimeSet(&time);
  return CComPtr<IUnknown>(static_cast<IUnknown*>(vx.p));
}

std::string Probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  std::string out;
  corvane::test::RunCommand("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" +
                                entries + " -of default=nw=1 '" + file.string() + "'",
                            &out);
  return out;
}

// The number after "key=" in ffprobe's output; -1 when absent.
double Entry(const std::string& probe, const std::string& key) {
  const size_t at = probe.find(key + "=");
  return at == std::string::npos ? -1 : std::atof(probe.c_str() + at + key.size() + 1);
}

class WMOutputTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    dir_ = corvane::test::MakeTempDir("wm");
    ASSERT_HR(S_OK, CCoVxStreamWM_I::Create(&held_.p));
    wm_ = static_cast<CCoVxStreamWM_I*>(CComQIPtr<IVxObject_I>(held_).p);
  }
  void TearDown() override {
    if (wm_) wm_->Close();
    wm_ = nullptr;
    held_.Release();
    WriterTest::TearDown();
  }
  HRESULT Name(const std::u16string& name, const std::u16string& props = u"") {
    return wm_->WriterNameSet(CComBSTR(name.c_str()), CComBSTR(props.c_str()));
  }
  std::u16string File(const char* name) const { return corvane::win::ToUtf16((dir_ / name).string()); }
  // The times of the samples the writer kept for an input.
  std::vector<QWORD> Times(DWORD input) {
    CComQIPtr<IWMWriterSampleRecord> record(wm_->WMWriterGet());
    std::vector<QWORD> times;
    DWORD count = 0;
    if (!record || FAILED(record->GetRecordCount(input, &count))) return times;
    for (DWORD i = 0; i < count; ++i) {
      QWORD time = 0;
      DWORD cb = 0;
      record->GetRecordProperty(input, i, WM_SampleExtensionGUID_Timecode, &time, nullptr, &cb);
      times.push_back(time);
    }
    return times;
  }
  std::vector<BYTE> Extension(DWORD input, DWORD sample, REFGUID guid) {
    CComQIPtr<IWMWriterSampleRecord> record(wm_->WMWriterGet());
    std::vector<BYTE> data(32);
    DWORD cb = static_cast<DWORD>(data.size());
    QWORD time = 0;
    if (!record || FAILED(record->GetRecordProperty(input, sample, guid, &time, data.data(), &cb))) return {};
    data.resize(cb);
    return data;
  }

  fs::path dir_;
  CComPtr<IUnknown> held_;
  CCoVxStreamWM_I* wm_ = nullptr;
  Source source_;
};

TEST_F(WMOutputTest, TheNameIsKeptAndAMissingProfileFileIsRefused) {
  CComBSTR name;
  EXPECT_HR(E_POINTER, wm_->WriterNameGet(nullptr));
  EXPECT_HR(S_OK, wm_->WriterNameGet(&name));
  EXPECT_EQ(0u, name.Length());
  EXPECT_HR(S_OK, Name(u"/rec/a.wmv|http://:8080", u"live=false"));
  EXPECT_HR(S_OK, wm_->WriterNameGet(&name));
  EXPECT_EQ(std::u16string(u"/rec/a.wmv|http://:8080"), std::u16string(name.m_str));

  EXPECT_HR(kHrFileNotFound, Name(u"/rec/a.wmv", u"profile=" + File("none.prx")));
  std::ofstream(dir_ / "some.prx") << "<profile/>";
  EXPECT_HR(S_OK, Name(u"/rec/a.wmv", u"profile=" + File("some.prx")));
}

TEST_F(WMOutputTest, InitNeedsASenderOnceAndAUsableDestination) {
  ASSERT_HR(S_OK, Name(File("a.wmv")));
  EXPECT_HR(E_NOINTERFACE, wm_->Init(nullptr));
  source_.hasObject = false;
  EXPECT_HR(E_NOINTERFACE, wm_->Init(static_cast<IVxSender_I*>(&source_)));
  source_.hasObject = true;
  source_.hasSender = false;
  EXPECT_HR(E_NOINTERFACE, wm_->Init(static_cast<IVxObject*>(&source_)));
  source_.hasSender = true;

  ASSERT_HR(S_OK, Name(u"relative.wmv|ftp://x/y"));
  EXPECT_HR(E_INVALIDARG, wm_->Init(static_cast<IVxObject*>(&source_)));
  EXPECT_HR(S_FALSE, wm_->Init(static_cast<IVxObject*>(&source_))) << "a failed start keeps the source";
  EXPECT_HR(S_OK, wm_->Close());

  ASSERT_HR(S_OK, Name(File("a.wmv")));
  EXPECT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
  const CComPtr<IWMWriter> first = wm_->WMWriterGet();
  EXPECT_HR(S_FALSE, wm_->Init(static_cast<IVxObject*>(&source_)));
  EXPECT_EQ(first, wm_->WMWriterGet()) << "a second Init changes nothing";
  EXPECT_HR(S_OK, wm_->Close());
  EXPECT_HR(S_OK, wm_->Close());
  EXPECT_TRUE(fs::exists(dir_ / "a.wmv"));
}

// Frames from 5 s on are written from 0 at their own spacing, each picture with its timecode and
// pixel aspect; the sound follows through the queue; MediaEnd leaves the file open, Close ends it.
TEST_F(WMOutputTest, FramesGoOnTheOutputsTimeLineWithTheirExtensionsAndSound) {
  ASSERT_HR(S_OK, Name(File("rec.wmv"), u"live=false"));
  ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
  constexpr int kFrames = 10;
  for (int i = 0; i < kFrames / 2; ++i) ASSERT_HR(S_OK, wm_->MediaReceive(nullptr, nullptr, Frame(50000000 + i * kFrame)));
  EXPECT_HR(S_OK, wm_->MediaEnd(nullptr, nullptr, 0));
  for (int i = kFrames / 2; i < kFrames; ++i)
    ASSERT_HR(S_OK, wm_->MediaReceive(nullptr, nullptr, Frame(50000000 + i * kFrame)));

  const std::vector<QWORD> times = Times(0);
  ASSERT_EQ(size_t(kFrames), times.size());
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(QWORD(i * kFrame), times[size_t(i)]) << i;
  EXPECT_EQ((std::vector<BYTE>{64, 45}), Extension(0, 0, WM_SampleExtensionGUID_PixelAspectRatio));
  const std::vector<BYTE> timecode = Extension(0, 3, WM_SampleExtensionGUID_Timecode);
  ASSERT_EQ(14u, timecode.size());
  EXPECT_EQ(3, timecode[2]) << "frame 3 of second 0, from the output's time";

  ASSERT_HR(S_OK, wm_->Close());
  const std::string video = Probe(dir_ / "rec.wmv", "v", "codec_name,width,height,nb_read_frames,duration");
  EXPECT_NE(std::string::npos, video.find("codec_name=wmv2")) << video;
  EXPECT_NE(std::string::npos, video.find("width=720")) << video;
  EXPECT_NE(std::string::npos, video.find("nb_read_frames=10")) << video;
  const std::string audio = Probe(dir_ / "rec.wmv", "a", "codec_name,sample_rate,channels,duration");
  EXPECT_NE(std::string::npos, audio.find("codec_name=wmav2")) << audio;
  EXPECT_NE(std::string::npos, audio.find("sample_rate=48000")) << audio;
  EXPECT_NEAR(Entry(video, "duration"), Entry(audio, "duration"), 0.05) << "the queued sound is in the file\n"
                                                                        << video << audio;
}

// Started before its source has sound, the output records a sound stream: silence for the frames
// without sound, then their sound, each at its frame's time.
TEST_F(WMOutputTest, ASourceWithoutSoundYetGetsASoundStreamThatItsSoundGoesOn) {
  source_.format.audProps = {};
  ASSERT_HR(S_OK, Name(File("late.wmv"), u"live=false"));
  ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
  constexpr int kSilent = 5, kFrames = 10;
  for (int i = 0; i < kFrames; ++i) ASSERT_HR(S_OK, wm_->MediaReceive(nullptr, nullptr, Frame(i * kFrame, i >= kSilent)));
  ASSERT_HR(S_OK, wm_->Close());
  const std::vector<QWORD> times = Times(1);
  ASSERT_EQ(size_t(kFrames), times.size()) << "a sound sample for every frame";
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(QWORD(i * kFrame), times[size_t(i)]) << i;
  const fs::path file = dir_ / "late.wmv";
  const std::string audio = Probe(file, "a", "codec_name,sample_rate,channels,duration");
  EXPECT_NE(std::string::npos, audio.find("codec_name=wmav2\nsample_rate=48000\nchannels=2")) << audio;
  EXPECT_NEAR(Entry(Probe(file, "v", "duration"), "duration"), Entry(audio, "duration"), 0.05) << audio;
}

// Close waits for the sound still queued before it ends the file, so the last frames keep theirs.
TEST_F(WMOutputTest, CloseWritesTheQueuedSoundBeforeTheFileEnds) {
  std::mutex lock;
  std::condition_variable changed;
  bool held = true;
  int waiting = 0;
  wm_->FrameWriterSet([&](IVxFrame_I* frame) {
    {
      std::unique_lock guard(lock);
      ++waiting;
      changed.notify_all();
      changed.wait(guard, [&] { return !held; });
    }
    return wm_->MediaReceive_I(frame);
  });
  ASSERT_HR(S_OK, Name(File("tail.wmv"), u"live=false"));
  ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
  for (int i = 0; i < 5; ++i) ASSERT_HR(S_OK, wm_->MediaReceive(nullptr, nullptr, Frame(i * kFrame)));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting > 0; }));
  }
  EXPECT_EQ(0u, Times(1).size()) << "no sound written yet";
  auto closing = std::async(std::launch::async, [&] { return wm_->Close(); });
  EXPECT_EQ(std::future_status::timeout, closing.wait_for(std::chrono::milliseconds(100)));
  {
    std::lock_guard guard(lock);
    held = false;
    changed.notify_all();
  }
  EXPECT_HR(S_OK, closing.get());
  EXPECT_EQ(5u, Times(1).size()) << "every frame's sound before the end";
  const std::string audio = Probe(dir_ / "tail.wmv", "a", "duration");
  EXPECT_NEAR(0.2, Entry(audio, "duration"), 0.05) << audio;
}

// Every start sets the queue's limits anew and resets the counts an earlier start left.
TEST_F(WMOutputTest, EveryStartResetsTheQueueCounts) {
  auto value = [&](const char16_t* key) {
    CComBSTR text;
    EXPECT_HR(S_OK, wm_->PropsGet(CComBSTR(key), &text));
    return std::u16string(text.m_str ? text.m_str : u"");
  };
  for (const char16_t* key : {u"buffer.current", u"buffer.overflow"})
    ASSERT_HR(S_OK, wm_->PropsSet(CComBSTR(key), CComBSTR(u"7")));
  ASSERT_HR(S_OK, Name(File("counts.wmv")));
  ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
  EXPECT_EQ(u"-1", value(u"buffer.current"));
  EXPECT_EQ(u"0", value(u"buffer.overflow"));
  EXPECT_EQ(u"32", value(u"buffer.max"));
  EXPECT_EQ(u"0", value(u"buffer.min"));
  EXPECT_HR(S_OK, wm_->Close());
}

// The writer's input settings follow the source's interlace and the setting.
TEST_F(WMOutputTest, TheInputSettingsFollowTheSourcesInterlaceAndTheSetting) {
  struct Case {
    const char* what;
    eVxInterlace interlace;
    const char16_t* line;
    DWORD mode;
    bool oneField;
  } cases[] = {
      {"1080i", eVxI_Field1First, u"live=false", 1, false},
      {"1080p", eVxI_Progressive, u"live=false", 0, false},
      {"one-field", eVxI_Field1First, u"live=false interlace_coding=one-field", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_.format = corvane::test::frames::AVProps(eQvCC_UYVY, 1920, 1080, 2);
    source_.format.vidProps.eInterlace = c.interlace;
    ASSERT_HR(S_OK, Name(File("i.wmv"), c.line));
    ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
    CComQIPtr<IWMWriterAdvanced2> advanced(wm_->WMWriterGet());
    ASSERT_TRUE(advanced);
    WMT_ATTR_DATATYPE type{};
    DWORD mode = 99;
    WORD cb = 4;
    ASSERT_HR(S_OK, advanced->GetInputSetting(0, u"DeinterlaceMode", &type, reinterpret_cast<BYTE*>(&mode), &cb));
    EXPECT_EQ(c.mode, mode);
    BOOL coding = FALSE;
    cb = 4;
    const HRESULT hr = advanced->GetInputSetting(0, u"InterlacedCoding", &type, reinterpret_cast<BYTE*>(&coding), &cb);
    EXPECT_EQ(c.oneField, SUCCEEDED(hr) && coding == TRUE);
    ASSERT_HR(S_OK, wm_->Close());
  }
}

// Above the allowed growth of the working set every second picture is dropped; under it all pass.
TEST_F(WMOutputTest, TheMemoryGuardDropsEverySecondPictureAboveTheLimit) {
  static SIZE_T workingSet = 0;
  workingSet = SIZE_T(100) << 20;
  CorvaneTestSetWorkingSet([](void*) { return workingSet; }, nullptr);
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, Name(File("guard.wmv"), u"live=false memory_max=50"));
  ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
  workingSet = SIZE_T(151) << 20;
  std::vector<HRESULT> results;
  for (int i = 0; i < 4; ++i) results.push_back(wm_->MediaReceive(nullptr, nullptr, Frame(i * kFrame)));
  workingSet = SIZE_T(149) << 20;
  for (int i = 4; i < 6; ++i) results.push_back(wm_->MediaReceive(nullptr, nullptr, Frame(i * kFrame)));
  CorvaneTestSetWorkingSet(nullptr, nullptr);
  EXPECT_EQ((std::vector<HRESULT>{kHrMemoryDrop, S_OK, kHrMemoryDrop, S_OK, S_OK, S_OK}), results);
  EXPECT_EQ(4u, Times(0).size());
  int drops = 0, passes = 0, ok = 0;
  for (const auto& line : log.Lines()) {
    drops += line.text.find(u"MEMORY OVERFLOW (DROP)") != std::u16string::npos;
    passes += line.text.find(u"MEMORY OVERFLOW (PASS)") != std::u16string::npos;
    ok += line.text.find(u"MEMORY OK (Now:156,237,824 Start:104,857,600") != std::u16string::npos;
  }
  EXPECT_EQ(2, drops);
  EXPECT_EQ(2, passes);
  EXPECT_EQ(2, ok);
}

// Players read the HTTP destination while it records; the push destination posts to ffmpeg as the
// publishing point, which records what it gets.
TEST_F(WMOutputTest, PlayersReadTheHttpDestinationAndThePushReachesThePublishingPoint) {
  const int port = corvane::test::FreeLoopbackPort();
  ASSERT_HR(S_OK, Name(u"http://:" + corvane::win::ToUtf16(std::to_string(port))));
  ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
  corvane::test::ExternalProcess player;
  const fs::path probed = dir_ / "ffprobe.log";
  ASSERT_TRUE(player.Start({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                            "http://127.0.0.1:" + std::to_string(port) + "/"},
                           probed));
  int code = -1;
  for (int i = 0; i < 500 && (code = player.Wait(0)) == -1; ++i)
    ASSERT_HR(S_OK, wm_->MediaReceive(nullptr, nullptr, Frame(i * kFrame)));
  if (code == -1) code = player.Wait(20000);
  EXPECT_EQ(0, code);
  std::stringstream codecs;
  codecs << std::ifstream(probed).rdbuf();
  EXPECT_NE(std::string::npos, codecs.str().find("wmv2")) << codecs.str();
  EXPECT_NE(std::string::npos, codecs.str().find("wmav2")) << codecs.str();
  ASSERT_HR(S_OK, wm_->Close());

  const int pushPort = corvane::test::FreeLoopbackPort();
  const fs::path published = dir_ / "published.wmv";
  corvane::test::ExternalProcess server;
  ASSERT_TRUE(server.Start({"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-f", "asf", "-i",
                            "http://127.0.0.1:" + std::to_string(pushPort) + "/pub", "-c", "copy", "-y",
                            published.string()},
                           dir_ / "ffmpeg.log"));
  ASSERT_HR(S_OK, Name(u"mms://127.0.0.1:" + corvane::win::ToUtf16(std::to_string(pushPort)) + u"/pub", u"live=false"));
  ASSERT_TRUE(corvane::test::Eventually([&] {
    if (SUCCEEDED(wm_->Init(static_cast<IVxObject*>(&source_)))) return true;
    wm_->Close();  // the receiver is not listening yet
    return false;
  }));
  for (int i = 0; i < 25; ++i) ASSERT_HR(S_OK, wm_->MediaReceive(nullptr, nullptr, Frame(i * kFrame)));
  ASSERT_HR(S_OK, wm_->Close());
  EXPECT_EQ(0, server.Wait(20000));
  EXPECT_NE(std::string::npos, Probe(published, "v", "codec_name,nb_read_frames").find("nb_read_frames=25"))
      << Probe(published, "v", "codec_name,nb_read_frames");
}

// A publishing point that answers the first request with 401 and takes the second.
class ChallengingReceiver {
 public:
  ChallengingReceiver() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(listen_, 4));
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ChallengingReceiver() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int port = 0;
  std::string heads[2];

 private:
  void Run() {
    for (int i = 0; i < 2; ++i) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[4096];
      while (heads[i].find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        heads[i].append(buffer, static_cast<size_t>(n));
      }
      static const char challenge[] =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"pub\"\r\nContent-Length: 0\r\n\r\n";
      if (i == 0) {
        ::send(fd, challenge, sizeof challenge - 1, MSG_NOSIGNAL);
      } else {
        ::send(fd, "HTTP/1.1 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      }
      ::close(fd);
    }
  }
  int listen_ = -1;
  std::thread thread_;
};

// The push destination's user and password answer the publishing point's 401 (Basic, with the
// template URL and auto-destroy of the settings), cut to the sink's buffers and never encrypted;
// the log shows the password as asterisks.
TEST_F(WMOutputTest, ThePushCredentialsAnswerTheChallengeAndAreMaskedInTheLog) {
  corvane::test::LogCapture log;
  {
    ChallengingReceiver receiver;
    const std::u16string port = corvane::win::ToUtf16(std::to_string(receiver.port));
    ASSERT_HR(S_OK, Name(u"mms://editor:s3cret@127.0.0.1:" + port + u"/pub",
                         u"live=false template_url=http://127.0.0.1/tpl auto_destroy=true"));
    ASSERT_HR(S_OK, wm_->Init(static_cast<IVxObject*>(&source_)));
    for (int i = 0; i < 5; ++i) ASSERT_HR(S_OK, wm_->MediaReceive(nullptr, nullptr, Frame(i * kFrame)));
    ASSERT_HR(S_OK, wm_->Close());
    EXPECT_EQ(std::string::npos, receiver.heads[0].find("Authorization"));
    EXPECT_NE(std::string::npos, receiver.heads[1].find("Authorization: Basic ZWRpdG9yOnMzY3JldA==")) << receiver.heads[1];
    EXPECT_NE(std::string::npos, receiver.heads[1].find("X-WMS-Template-URL: http://127.0.0.1/tpl"));
    EXPECT_NE(std::string::npos, receiver.heads[1].find("X-WMS-Auto-Destroy: 1"));
  }
  bool masked = false;
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(std::u16string::npos, line.text.find(u"s3cret")) << corvane::test::Narrow(line.text);
    masked |= line.text.find(u"mms://editor:******@127.0.0.1:") != std::u16string::npos;
  }
  EXPECT_TRUE(masked);

  WCHAR user[16], password[4];
  DWORD flags = 0x11;
  ASSERT_HR(S_OK, wm_->AcquireCredentials(nullptr, nullptr, user, 16, password, 4, S_OK, &flags));
  EXPECT_EQ(std::u16string(u"editor"), std::u16string(user));
  EXPECT_EQ(std::u16string(u"s3c"), std::u16string(password));
  EXPECT_EQ(0x01u, flags);
  EXPECT_HR(S_OK, wm_->OnStatus(WMT_STATUS(1), E_FAIL, WMT_TYPE_DWORD, nullptr, nullptr));
}

TEST_F(WMOutputTest, TheCatalogListsTheLayersCodecs) {
  const std::u16string list = Prop(held_, u"SUPPORTED_LIST");
  for (LPCWSTR text : {u"<format id='wm_streaming'", u"Windows Media Video 8", u"Windows Media Video 7",
                       u"Windows Media Audio 9.2", u"&lt;No Video&gt;", u"Default Video codec"})
    EXPECT_NE(std::u16string::npos, list.find(text)) << corvane::test::Narrow(text);
}

}  // namespace
