// The DirectShow file source driven as the file object drives it: named with the decoder table
// row as parameters, opened with a recording receiver, played, sought and closed.
#include "CoVxFileDS_I.h"

#include <chrono>
#include <cmath>
#include <future>

#include "Base/VxClock.h"
#include "DShowTestSupport.h"
#include "LogCapture.h"
#include "SinkFixture.h"
#include "XML/XMLProps.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::dshow::Media;
using sinktest::Got;
using sinktest::TestReceiver;

constexpr HRESULT kWrongState = static_cast<HRESULT>(0x80040227);
constexpr LPCWSTR kRow =
    u"file-type='MP4' splitter='Corvane File Splitter' videodecoder='Corvane Video Decoder' "
    u"audiodecoder='Corvane Audio Decoder'";

class FileSource : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoVxFileDS_I>::CreateInstance(&m_source));
    m_hold = m_source->GetUnknown();
    m_receiver.Attach(new TestReceiver);
  }
  void TearDown() override {
    m_source->Close();
    m_hold.Release();
    PrivateEnvTest::TearDown();
  }
  HRESULT Name(const std::string& media, LPCWSTR row = kRow) {
    CComBSTR file(corvane::win::ToUtf16(Media(media).string()).c_str()), params(row);
    return m_source->FileNameSet(file, params);
  }
  HRESULT Open() { return m_source->Init(static_cast<IVxReceiver_I*>(m_receiver.p)); }
  std::u16string Prop(LPCWSTR key) { return XMLParse::PropsStrGetBuf(m_source->_GetXMLNode(nullptr), key, u""); }
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) Sleep(2);
    return done();
  }
  // Opens the clip, pauses its graph without a clock and waits until the log tells of the first
  // frame that `received` names reaching the sink (and a little longer); the graph's control, or
  // null when that does not happen.
  CComQIPtr<IMediaControl> CueWhilePaused(const std::string& media, LPCWSTR received) {
    if (Name(media) != S_OK || Open() != S_OK) return {};
    CComQIPtr<IMediaFilter>(m_source->Chain().GetGraph())->SetSyncSource(nullptr);
    CComQIPtr<IMediaControl> control(m_source->Chain().GetGraph());
    LogCapture log;
    if (control->Pause() != S_OK || !WaitFor([&] { return !log.Matching(received).empty(); })) return {};
    Sleep(50);
    return control;
  }

  CComObject<CCoVxFileDS_I>* m_source = nullptr;
  CComPtr<IUnknown> m_hold;
  CComPtr<TestReceiver> m_receiver;
};

TEST_F(FileSource, SeekPositionsRoundHalfAwayFromZeroAndNeverGoNegative) {
  const struct {
    double seconds;
    LONGLONG units;
  } cases[] = {{-1.5, 0}, {0.00000025, 3}, {1.25, 12500000}, {0.0, 0}, {1e300, VX_TIME_INFINITE}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.units, CCoVxFileDS_I::SeekUnits(c.seconds)) << c.seconds;
}

TEST_F(FileSource, ConstructedWithDefaultsAndAnswersOnlyWhatAGraphAllows) {
  EXPECT_EQ(u"Dshow", Prop(u"Decode"));
  EXPECT_EQ(u"true", Prop(u"register-graph"));
  EXPECT_HR(kWrongState, Open());  // no file name
  VX_VID_PROPS video{};
  EXPECT_HR(kWrongState, m_source->AVPropsGet(&video, nullptr));
  EXPECT_HR(kWrongState, m_source->FilePlayStart());
  EXPECT_HR(kWrongState, m_source->FilePlayStop(0));
  double rate = 7.5, position = 0;
  EXPECT_HR(S_OK, m_source->FileRateGet(&rate));
  EXPECT_EQ(7.5, rate);  // left untouched
  EXPECT_HR(S_OK, m_source->FileRateSet(2.0));
  EXPECT_HR(E_NOTIMPL, m_source->FilePosGet(&position));
  EXPECT_HR(E_NOTIMPL, m_source->FileInOutSet(0, 1));
  EXPECT_HR(E_NOTIMPL, m_source->FilePlayPause(0));
}

TEST_F(FileSource, ParametersLandOnTheRootAndTheirParametersTextInItsChild) {
  ASSERT_HR(S_OK, Name("h264_aac.mp4", u"file-type='MP4' parameters='input-video-times=false'"));
  const XMLNodePtr root = m_source->_GetXMLNode(nullptr);
  EXPECT_EQ(u"MP4", Prop(u"file-type"));
  EXPECT_FALSE(XMLParse::PropsAttrHas(root, u"parameters"));
  EXPECT_EQ(u"false", Prop(u"parameters::input-video-times"));
}

TEST_F(FileSource, InitBuildsTheGraphOnceAndKeepsItsName) {
  const auto file = Media("h264_aac.mp4");
  ASSERT_HR(S_OK, Name("h264_aac.mp4"));
  ASSERT_HR(S_OK, Open());
  EXPECT_HR(S_FALSE, Open());  // already built
  double duration = 0;
  ASSERT_HR(S_OK, m_source->FileInOutGet(nullptr, nullptr, &duration));
  EXPECT_NEAR(4.0, duration, 0.05);
  // The chain's graph is registered, as the source asks by default.
  EXPECT_NE(0u, m_source->Chain().RotCookie());
  // A new name is refused while the graph stands.
  EXPECT_HR(kWrongState, m_source->FileNameSet(CComBSTR(u"other.mp4"), nullptr));
  CComBSTR name;
  ASSERT_HR(S_OK, m_source->FileNameGet(&name));
  EXPECT_EQ(corvane::win::ToUtf16(file.string()), std::u16string(name.m_str));
  EXPECT_HR(S_OK, m_source->Close());
  EXPECT_EQ(nullptr, m_source->Chain().GetGraph());
  EXPECT_EQ(0u, m_source->Chain().RotCookie());
}

TEST_F(FileSource, PlaysTheFileIntoTheReceiverWithFfmpegsSamples) {
  const auto file = Media("pcm.wav");
  ASSERT_HR(S_OK, Name("pcm.wav", u"file-type='WAV' splitter='Corvane File Splitter'"));
  ASSERT_HR(S_OK, Open());
  CComQIPtr<IMediaFilter>(m_source->Chain().GetGraph())->SetSyncSource(nullptr);
  ASSERT_HR(S_OK, m_source->FilePlayStart());
  EXPECT_HR(S_FALSE, m_source->FilePlayStart());  // running already
  const std::vector<uint8_t> reference = corvane::test::dshow::FfmpegS16(file);
  std::vector<BYTE> audio;
  ASSERT_TRUE(WaitFor([&] {
    audio.clear();
    for (const Got& got : m_receiver->Frames()) audio.insert(audio.end(), got.audio.begin(), got.audio.end());
    return audio.size() >= reference.size();
  }));
  EXPECT_TRUE(std::vector<BYTE>(reference.begin(), reference.end()) == audio);
  VX_AUD_PROPS props{};
  EXPECT_HR(S_OK, m_source->AVPropsGet(nullptr, &props));
  EXPECT_EQ(44100, props.nSamplesPerSec);
  EXPECT_HR(S_OK, m_source->FilePlayStop(0));
  EXPECT_HR(S_FALSE, m_source->FilePlayStop(0));
}

TEST_F(FileSource, PlaysAVideoFileAsFramesOfPictureAndSoundWithFfmpegsPicturesAndSamples) {
  const auto file = Media("h264_aac.mp4");
  ASSERT_HR(S_OK, Name("h264_aac.mp4"));
  ASSERT_HR(S_OK, Open());
  CComQIPtr<IMediaFilter>(m_source->Chain().GetGraph())->SetSyncSource(nullptr);
  ASSERT_HR(S_OK, m_source->FilePlayStart());
  const std::vector<std::string> reference = corvane::test::dshow::FfmpegFrameMd5(file, "uyvy422");
  ASSERT_FALSE(reference.empty());
  std::vector<Got> pictures;
  ASSERT_TRUE(WaitFor([&] {
    pictures.clear();
    for (const Got& got : m_receiver->Frames())
      if (!got.video.empty()) pictures.push_back(got);
    return pictures.size() >= reference.size();
  })) << pictures.size() << " pictures of " << reference.size();
  std::vector<std::string> md5s;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Got& got = pictures[i];
    SCOPED_TRACE(i);
    md5s.push_back(corvane::test::dshow::Md5Hex(got.video.data(), got.video.size()));
    EXPECT_EQ(corvane::test::dshow::FfmpegPixFmt(static_cast<DWORD>(got.props.vidProps.fccType)), "uyvy422");
    EXPECT_FALSE(got.audio.empty());  // paired with its sound
    EXPECT_EQ(48000, got.props.audProps.nSamplesPerSec);
    EXPECT_EQ(400000, got.time.rtEndTime - got.time.rtStartTime);
    if (i > 0) {
      EXPECT_EQ(pictures[i - 1].time.rtEndTime, got.time.rtStartTime);
    }
  }
  EXPECT_EQ(0, pictures.front().time.rtStartTime);
  EXPECT_EQ(reference, md5s);
  // The sound the pictures carry is ffmpeg's, sample for sample, as far as the pictures reach.
  std::vector<BYTE> sound;
  for (const Got& got : pictures) sound.insert(sound.end(), got.audio.begin(), got.audio.end());
  const std::vector<uint8_t> samples = corvane::test::dshow::FfmpegS16(file);
  ASSERT_LE(sound.size(), samples.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), samples.begin()));
  // Every frame the receiver got carries a picture: no sound went out alone.
  for (const Got& got : m_receiver->Frames()) EXPECT_FALSE(got.video.empty());
}

TEST_F(FileSource, PausedGraphIsNotStartedAgain) {
  ASSERT_HR(S_OK, Name("pcm.wav", u"file-type='WAV' splitter='Corvane File Splitter'"));
  ASSERT_HR(S_OK, Open());
  CComQIPtr<IMediaControl> control(m_source->Chain().GetGraph());
  control->Pause();
  EXPECT_HR(S_FALSE, m_source->FilePlayStart());
  OAFilterState state = State_Stopped;
  control->GetState(1000, &state);
  EXPECT_EQ(State_Paused, state);
}

// A graph on its way from stopped to running passes through paused, where the sink tells of the
// pause with an end that names no stream: the file goes on and ends only with its streams.
TEST_F(FileSource, APauseOfTheGraphIsNoEndOfTheMedia) {
  // The first picture is cued while paused and the sink tells of the pause.
  CComQIPtr<IMediaControl> control = CueWhilePaused("h264_aac.mp4", u"MediaReceive(Video");
  ASSERT_TRUE(control);
  const auto ends = [&] {
    const auto calls = m_receiver->Calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("end", 0) == 0; });
  };
  EXPECT_EQ(0, ends());
  ASSERT_HR(S_OK, control->Run());
  ASSERT_TRUE(WaitFor([&] { return ends() > 0; }));
  size_t pictures = 0;
  for (const Got& got : m_receiver->Frames()) pictures += got.video.empty() ? 0 : 1;
  EXPECT_EQ(100u, pictures);  // the whole clip before its end
}

// A run from stopped passes through a pause whenever a sample reaches the sink before the graph
// runs, as on a loaded machine; the sink marks the first frame after it as a break. The sound
// cued while paused is the clip's first block and must play, not turn into silence.
TEST_F(FileSource, TheSoundCuedWhilePausedPlaysWhenTheGraphRuns) {
  CComQIPtr<IMediaControl> control = CueWhilePaused("h264_aac.mp4", u"MediaReceive(Audio 1");
  ASSERT_TRUE(control);
  ASSERT_HR(S_OK, control->Run());
  ASSERT_TRUE(WaitFor([&] { return m_receiver->Frames().size() >= 100; }));
  std::vector<BYTE> sound;
  for (const Got& got : m_receiver->Frames()) sound.insert(sound.end(), got.audio.begin(), got.audio.end());
  const std::vector<uint8_t> samples = corvane::test::dshow::FfmpegS16(Media("h264_aac.mp4"));
  ASSERT_LE(sound.size(), samples.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), samples.begin()));
}

TEST_F(FileSource, PositionBeforeInitIsOnlyStoredAndAfterInitTheSeekThreadAppliesIt) {
  EXPECT_HR(S_OK, m_source->FilePosSet(1.25, 0));
  EXPECT_EQ(12500000, m_source->PendingSeek());
  ASSERT_HR(S_OK, Name("h264_aac.mp4"));
  LogCapture log;
  ASSERT_HR(S_OK, Open());
  Sleep(50);
  EXPECT_EQ(12500000, m_source->PendingSeek());  // no thread was there to be woken
  EXPECT_TRUE(log.Matching(u"SetPositions()").empty());
  EXPECT_HR(S_OK, m_source->FilePosSet(0.5, 0));
  ASSERT_TRUE(WaitFor([&] { return !log.Matching(u"FilePosSet_I(").empty(); }));
  EXPECT_EQ(-1, m_source->PendingSeek());
  const auto lines = log.Matching(u"FilePosSet_I(");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::u16string::npos, lines[0].find(u"File:h264_aac.mp4")) << corvane::test::Narrow(lines[0]);
  EXPECT_EQ(std::u16string::npos, lines[0].find(u"###Err###"));
}

// The file object asks for its start position and starts at once: the position is taken on the
// stopped graph, so no frame goes out before it and nothing is flushed after the start.
TEST_F(FileSource, PositionAskedJustBeforeTheStartIsTakenBeforeTheGraphRuns) {
  ASSERT_HR(S_OK, Name("h264_aac.mp4"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    m_receiver->Clear();
    LogCapture log;
    ASSERT_HR(S_OK, Open());
    CComQIPtr<IMediaFilter>(m_source->Chain().GetGraph())->SetSyncSource(nullptr);
    ASSERT_HR(S_OK, m_source->FilePosSet(3.6, 0));  // a key frame: the frames begin there
    ASSERT_HR(S_OK, m_source->FilePlayStart());
    ASSERT_TRUE(WaitFor([&] { return m_receiver->Frames().size() >= 10; }));
    EXPECT_EQ(1u, log.Matching(u"FilePosSet_I(").size());
    for (const std::string& call : m_receiver->Calls())
      EXPECT_FALSE(call.rfind("flush", 0) == 0 && call.back() == '1') << call;  // no flush began
    // Ten frames of the last 0.4 s: none came from the clip's start.
    EXPECT_EQ(10u, m_receiver->Frames().size());
    EXPECT_HR(S_OK, m_source->Close());
  }
}

// A chain prepared ahead of its turn is opened, started and sought with no receiver: its frames
// wait for one. A seek while they wait flushes them, and closing it then must always return.
TEST_F(FileSource, ClosingAfterASeekWithoutAReceiverAlwaysReturns) {
  ASSERT_HR(S_OK, Name("h264_aac.mp4"));
  auto round = std::async(std::launch::async, [&] {
    for (int i = 0; i < 6; ++i) {
      if (m_source->Init(nullptr) != S_OK || m_source->FilePlayStart() != S_OK) return i;
      Sleep(static_cast<DWORD>(5 * i));  // frames reach the packer and wait for a receiver
      m_source->FilePosSet(0.5 + i * 0.25, 0);
      if (!WaitFor([&] { return m_source->PendingSeek() < 0; })) return i;
      Sleep(static_cast<DWORD>(2 * i));
      m_source->Close();
    }
    return -1;
  });
  if (round.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "closing after a seek without a receiver does not return";
    std::abort();  // the waiting threads cannot be ended
  }
  EXPECT_EQ(-1, round.get()) << "the round that failed to open, start or seek";
  EXPECT_EQ(nullptr, m_source->Chain().GetGraph());
}

TEST_F(FileSource, UnplayableFileFailsInitAndLeavesNoGraph) {
  ASSERT_HR(S_OK, Name("text.mp4"));
  EXPECT_TRUE(FAILED(Open()));
  EXPECT_EQ(nullptr, m_source->Chain().GetGraph());
  EXPECT_HR(kWrongState, m_source->FilePlayStart());
  // Close returns to the named state: the name stays for another Init.
  EXPECT_HR(S_OK, m_source->Close());
  CComBSTR name;
  ASSERT_HR(S_OK, m_source->FileNameGet(&name));
  EXPECT_NE(0u, name.Length());
}

}  // namespace
