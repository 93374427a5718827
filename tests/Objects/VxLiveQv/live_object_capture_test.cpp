// The live object started over the simulated kit: the generator's pictures at a pushed receiver
// and a pull reader, its statistics, a start on a playing file object and back, the key of a mask
// input on every frame, and a card removed while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Base/VxFrameHelpers.h"
#include "Classes/VxTransportUtils.h"
#include "CoVxLiveQv.h"
#include "LiveObjectTest.h"
#include "LogCapture.h"
#include "com/refcounted.h"

namespace corvane::test::liveobject {
namespace {

bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The position in `expected` where `got` continues in order for `run` frames, or npos.
size_t RunIn(const std::vector<std::string>& expected, const std::vector<std::string>& got, size_t run) {
  for (size_t g = 0; g + run <= got.size(); ++g) {
    const auto at = std::find(expected.begin(), expected.end(), got[g]);
    if (at == expected.end()) continue;
    const size_t e = static_cast<size_t>(at - expected.begin());
    if (e + run > expected.size()) continue;
    if (std::equal(got.begin() + static_cast<ptrdiff_t>(g), got.begin() + static_cast<ptrdiff_t>(g + run),
                   expected.begin() + static_cast<ptrdiff_t>(e)))
      return e;
  }
  return std::string::npos;
}

// How many of the last pictures of `got` are pictures of `expected` in their order (repeats and
// gaps allowed).
size_t InOrderTail(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  size_t count = 0;
  auto end = expected.end();
  for (auto picture = got.rbegin(); picture != got.rend(); ++picture, ++count) {
    const auto at = std::find(expected.begin(), end, *picture);
    if (at == end) break;
    end = at + 1;
  }
  return count;
}

LONG VidOfWidth(IUnknown* frame) {
  VX_AV_PROPS props{};
  FrameInfoGet(&props, frame);
  return props.vidProps.nWidth;
}

std::vector<std::string> Md5sOf(const std::vector<CComPtr<IUnknown>>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) out.push_back(PictureMd5(frame));
  return out;
}

class LiveObjectCapture : public LiveObjectTest {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    live = MakeLive();
    ASSERT_TRUE(live);
    object = live;
    sender = live;
    const std::vector<std::u16string> video = Names(live, u"video");
    ASSERT_EQ(2u, video.size());
    main = video[0];
    mask = video[1];
    ASSERT_HR(S_OK, live->DeviceSet(CComBSTR(u"video"), CComBSTR(main.c_str()), nullptr));
    INT sending = 0;
    ASSERT_HR(S_OK, sender->SenderChannelAdd(sink, CComBSTR(u"out"), nullptr, &sending));
  }
  void TearDown() override {
    if (object) object->ObjectClose();
    object.Release();
    sender.Release();
    live.Release();
    LiveObjectTest::TearDown();
  }
  std::vector<CComPtr<IUnknown>> Pushed(size_t count) {
    EXPECT_TRUE(sink->WaitUntil([&](size_t kept, IUnknown*) { return kept >= count; })) << sink->Count();
    return sink->Frames();
  }

  CComPtr<IVxDevice> live;
  CComQIPtr<IVxObject> object;
  CComQIPtr<IVxSender_I> sender;
  CComPtr<FrameSink> sink = FrameSink::Make();
  std::u16string main, mask;
};

// The kit's virtual clock runs its inputs as fast as they make pictures, so a receiver sees a
// picture now and then, and how far the generator got depends on the machine. Tests of which
// pictures arrive run the kit on the real clock at the input's 25 frames a second.
class LiveObjectCaptureRealClock : public LiveObjectCapture {
 protected:
  void SetUp() override {
    LiveObjectCapture::SetUp();
    DtKit::DtKitClockSet(DtKit::DtKitClock::Real);
  }
};

TEST_F(LiveObjectCaptureRealClock, TheGeneratorsPicturesReachReceiversAndReaders) {
  const std::vector<std::string> expected = FfmpegMd5s(kPictures, "uyvy422", 120);
  ASSERT_EQ(120u, expected.size());
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  eVxState state = eVxS_Closed;
  object->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);
  // A reader that pulls beside the pushed receiver.
  CComQIPtr<IVxSource> pull(live);
  ASSERT_TRUE(pull);
  LONGLONG reader = 0;
  CComPtr<IVxFrame> none;
  pull->SourceFrameGetEx(&reader, 0, &none.p, eFGT_Normal);
  std::vector<CComPtr<IUnknown>> pulled;
  for (int i = 0; i < 200 && pulled.size() < 12; ++i) {
    CComPtr<IVxFrame> frame;
    if (SUCCEEDED(pull->SourceFrameGetEx(&reader, 10000000, &frame.p, eFGT_Normal)) && frame) pulled.emplace_back(frame);
  }
  const std::vector<CComPtr<IUnknown>> pushed = Pushed(20);
  ASSERT_GE(pushed.size(), 20u);
  // A busy machine may make the receive thread miss a card frame now and then: the pushed and the
  // pulled pictures are the generator's in their order, gaps allowed.
  const std::vector<CComPtr<IUnknown>> first(pushed.begin(), pushed.begin() + 20);
  EXPECT_GE(InOrderTail(expected, Md5sOf(first)), 16u) << "the pushed frames are not the generator's";
  ASSERT_GE(pulled.size(), 10u);
  EXPECT_GE(InOrderTail(expected, Md5sOf(pulled)), 9u) << "the pulled frames are not the generator's";
  for (const auto& frame : pushed) EXPECT_TRUE(TimeOf(frame).eFFlags & eQvF_Live);
  // The media path's statistics describe the kit's formats.
  const std::u16string video = Get(live, u"stat::video"), audio = Get(live, u"stat::audio");
  EXPECT_NE(std::u16string::npos, video.find(u"1920")) << std::string(video.begin(), video.end());
  EXPECT_NE(std::u16string::npos, audio.find(u"48000")) << std::string(audio.begin(), audio.end());
  // The close stops the receive thread and both sources.
  EXPECT_HR(S_OK, object->ObjectClose());
  object->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state);
  const size_t after = sink->Count();
  Sleep(100);
  EXPECT_EQ(after, sink->Count());
}

// The converter's own conversions send their frames: a mirrored picture is the generator's as
// ffmpeg flips it, and the timer-paced output carries the generator's pictures unchanged.
TEST_F(LiveObjectCaptureRealClock, ConvertedFramesReachTheReceiver) {
  const struct {
    const char* name;
    LPCWSTR key;
    LPCWSTR value;
    std::string filter;  // ffmpeg's form of the conversion
  } cases[] = {
      {"mirrored top to bottom", u"object::mirror", u"vert", ",format=uyvy422,vflip"},
      {"paced on the converter's timer", u"active_frc", u"2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected = FfmpegMd5s(kPictures + c.filter, "uyvy422", 200);
    ASSERT_EQ(200u, expected.size());
    ASSERT_HR(S_OK, Set(live, c.key, c.value));
    sink->Clear();
    ASSERT_HR(S_OK, object->ObjectStart(nullptr));
    std::vector<std::string> pictures;
    for (const auto& frame : Pushed(20))
      if (VidOfWidth(frame) > 0) pictures.push_back(PictureMd5(frame));
    ASSERT_GE(pictures.size(), 16u);
    // The input starts its pictures again when the start opens it, and the conversion may drop
    // pictures to keep up with the card: the pictures after that come in their order.
    EXPECT_GE(InOrderTail(expected, pictures), 12u) << "the frames are not the converted pictures";
    EXPECT_NE(u"no_conversion", Get(live, u"stat::active_frc"));
    EXPECT_HR(S_OK, object->ObjectClose());
    ASSERT_HR(S_OK, CComQIPtr<IVxProps>(live)->PropsRemove(CComBSTR(c.key)));
  }
}

TEST_F(LiveObjectCaptureRealClock, StartedOnAPlayingFileAndBackOnItsDevice) {
  const std::filesystem::path clip = Dir() / "clip.mp4";
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -pix_fmt yuv420p "
                         "-c:v libx264 -g 25 '" + clip.string() + "'"));
  CComPtr<IVxFile> file;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VxFile, nullptr, CLSCTX_INPROC_SERVER, IID_IVxFile,
                                   reinterpret_cast<void**>(&file.p)));
  CComQIPtr<IVxObject> fileObject(file);
  fileObject->ObjectNameSet(CComBSTR(u"live73-clip"));
  const std::string path = clip.string();
  ASSERT_HR(S_OK, file->FileNameSet(CComBSTR(std::u16string(path.begin(), path.end()).c_str()), nullptr));
  ASSERT_HR(S_OK, fileObject->ObjectStart(nullptr));
  ASSERT_HR(S_OK, object->ObjectStart(fileObject));
  ASSERT_HR(S_OK, file->FilePlayStart());
  const std::vector<CComPtr<IUnknown>> fromFile = Pushed(12);
  ASSERT_GE(fromFile.size(), 12u);
  VX_AV_PROPS props{};
  FrameInfoGet(&props, fromFile.back());
  EXPECT_EQ(320, props.vidProps.nWidth);
  const std::string pixfmt = props.vidProps.fccType == eQvCC_UYVY ? "uyvy422" : "yuv420p";
  const std::vector<std::string> clipMd5 = FfmpegMd5s(path, pixfmt, 100, false);
  EXPECT_NE(std::string::npos, RunIn(clipMd5, Md5sOf(fromFile), 6)) << "the frames are not the clip's";
  for (const auto& frame : fromFile) EXPECT_TRUE(TimeOf(frame).eFFlags & eQvF_Live);
  // A start without a source while running goes back to the kit.
  sink->Clear();
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  ASSERT_TRUE(sink->WaitUntil([](size_t, IUnknown* last) { return last && VidOfWidth(last) == 1920; }));
  sink->Clear();
  const std::vector<CComPtr<IUnknown>> back = Pushed(12);
  EXPECT_GE(InOrderTail(FfmpegMd5s(kPictures, "uyvy422", 200), Md5sOf(back)), 9u);
  fileObject->ObjectClose();
}

TEST_F(LiveObjectCapture, EveryFrameCarriesTheKeyOfTheMaskInput) {
  ASSERT_HR(S_OK, live->DeviceSet(CComBSTR(u"mask"), CComBSTR(mask.c_str()), nullptr));
  EXPECT_EQ(mask, Chosen(live, u"mask"));
  // The bars' luma stretched to full range, as ffmpeg makes it.
  std::string expected;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -f lavfi -i '" + kBars +
                             ",format=uyvy422,extractplanes=y,lut=y=clip((val-16)*255/219\\,0\\,255)' -frames:v 1 "
                             "-f rawvideo -pix_fmt gray -",
                         &expected));
  ASSERT_EQ(1920u * 1080u, expected.size());
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  const std::vector<CComPtr<IUnknown>> frames = Pushed(20);
  size_t keyed = 0;
  for (size_t i = 10; i < frames.size(); ++i) {
    CComPtr<IVxFrame_I> key;
    if (FAILED(FrameMaskGet(frames[i], &key.p)) || !key) continue;
    ++keyed;
    VX_AV_PROPS props{};
    BYTE* video = nullptr;
    FrameInfoGet(&props, key, nullptr, &video);
    ASSERT_TRUE(video);
    ASSERT_EQ(1920, props.vidProps.nWidth);
    ASSERT_EQ(1080, std::abs(props.vidProps.nHeight));
    int worst = 0;
    for (size_t p = 0; p < expected.size(); ++p)
      worst = std::max(worst, std::abs(int(video[p]) - int(static_cast<uint8_t>(expected[p]))));
    EXPECT_LE(worst, 1);
  }
  EXPECT_EQ(frames.size() - 10, keyed);
  EXPECT_NE(u"(none)", Get(live, u"stat::mask.performance"));
  // "<None>" lets the mask go: frames carry no key any more.
  EXPECT_HR(S_OK, live->DeviceSet(CComBSTR(u"mask"), CComBSTR(u"<None>"), nullptr));
  // Frames keyed before the change may still be on their way: the first one without a key marks it.
  ASSERT_TRUE(sink->WaitUntil([](size_t, IUnknown* last) {
    CComPtr<IVxFrame_I> key;
    return last && FAILED(FrameMaskGet(last, &key.p));
  }));
  sink->Clear();
  const std::vector<CComPtr<IUnknown>> plain = Pushed(5);
  CComPtr<IVxFrame_I> key;
  EXPECT_HR(static_cast<HRESULT>(0x80070490), FrameMaskGet(plain.back(), &key.p));
}

// ---- on an object of this program, whose log lines the test reads ----

class LiveObjectInProcess : public LiveObjectHere {
 protected:
  void SetUp() override {
    LiveObjectHere::SetUp();
    const std::vector<std::u16string> video = Names(live, u"video");
    ASSERT_EQ(2u, video.size());
    ASSERT_HR(S_OK, live->DeviceSet(CComBSTR(u"video"), CComBSTR(video[0].c_str()), nullptr));
    INT sending = 0;
    ASSERT_HR(S_OK, live->SenderChannelAdd(sink, CComBSTR(u"out"), nullptr, &sending));
  }
  CComPtr<FrameSink> sink = FrameSink::Make();
};

TEST_F(LiveObjectInProcess, ACardRemovedWhileRunningIsLoggedAndTheCloseReturns) {
  LogCapture log;
  Set(hold, u"no_signal.enabled", u"false");
  ASSERT_HR(S_OK, live->ObjectStart(nullptr));
  ASSERT_TRUE(sink->WaitUntil([](size_t kept, IUnknown*) { return kept >= 5; }));
  ASSERT_TRUE(DtKit::DtKitCardRemove(kSerial));
  ASSERT_TRUE(WaitFor([&] {
    for (const CapturedLine& line : log.Lines())
      if (line.text.find(u"MAIN frame get FAILED") != std::u16string::npos) return true;
    return false;
  }));
  eVxState state = eVxS_Closed;
  live->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);  // the thread goes on
  EXPECT_EQ(eVxTS_Running, live->ThreadStateGet());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_HR(S_OK, live->ObjectClose());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(eVxTS_None, live->ThreadStateGet());
}

// A callback that holds the thread that tells it "no_signal" for a while, and counts the frames
// that reach the receiver meanwhile.
class EventRecorder : public CRefCounted<EventRecorder, IVxCallback> {
 public:
  explicit EventRecorder(FrameSink* sink) : m_sink(sink) {}
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR event, BSTR, IUnknown*) override {
    if (!event || std::u16string_view(event) != u"no_signal" || told.load()) return S_OK;
    // Long enough for 25 frames at the card's rate, so that a busy machine still sends a few.
    const size_t before = m_sink->total.load();
    Sleep(1000);
    grew = m_sink->total.load() - before;
    told = true;
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  std::atomic<bool> told{false};
  std::atomic<size_t> grew{0};

 private:
  FrameSink* m_sink;
};

TEST_F(LiveObjectInProcess, TheSourcesEventsAreTheObjectsOnTheThreadOnEventSyncNames) {
  // A cut signal makes MAIN raise "no_signal" while the receive thread asks for a frame; with
  // "on_event.sync" the object's callback is told on that thread, which then sends no frame until
  // the callback returns; without it the event thread tells it and frames go on.
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync);
    CComPtr<EventRecorder> events = EventRecorder::Make(sink.p);
    ASSERT_HR(S_OK, live->ObjectCallbackSet(events, 7));
    Set(hold, u"on_event.sync", sync ? u"true" : u"false");
    ASSERT_HR(S_OK, live->ObjectStart(nullptr));
    ASSERT_TRUE(sink->WaitUntil([](size_t kept, IUnknown*) { return kept >= 3; }));
    ASSERT_TRUE(DtKit::DtKitInputSignalSet(kSerial, 1, false));
    ASSERT_TRUE(WaitFor([&] { return events->told.load(); }));
    ASSERT_TRUE(DtKit::DtKitInputSignalSet(kSerial, 1, true));
    live->ObjectClose();
    live->ObjectCallbackSet(nullptr, 0);
    sink->Clear();
    if (sync) {
      EXPECT_LE(events->grew.load(), 2u);
    } else {
      EXPECT_GE(events->grew.load(), 3u);
    }
  }
}

}  // namespace
}  // namespace corvane::test::liveobject
