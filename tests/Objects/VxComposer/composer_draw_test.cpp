// The composer's draw thread on llvmpipe: a start that finds no drawing context fails with the
// context's error and "start-error"; a running composer sends frames of its output format 40 ms
// apart from a break at 0, each carrying the time of the cycle that drew it, by the read-back
// depth.
#include <functional>
#include <mutex>
#include <thread>

#include "ComposerTest.h"
#include "LogCapture.h"
#include "SmallFrames.h"
#include "XML/XMLNodeEx.h"
#include "wgltesthooks.h"

namespace {
using namespace composer_test;

// A receiver of the composer's output that keeps the frames' times and sizes.
class Recorder : public CRefCounted<Recorder, IVxReceiver_I> {
 public:
  // Runs on whichever thread the composer sends from, while the test polls from its own, so the
  // values are copied out of the frame first and stored under the lock. The three vectors grow
  // together: index n means the same frame in each of them.
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    if (!f) return E_INVALIDARG;
    VX_TIME time{};
    f->QvTimeGet(&time);
    VX_AV_PROPS props{};
    f->QvAVPropsGet(&props, nullptr);
    LONG bytes = 0;
    LONGLONG video = 0;
    f->QvVideoGetBytes(&bytes, &video);
    // UYVY has two bytes a pixel with the luma second, hence x 2 + 1: for 320 x 180 the middle is
    // (90 x 320 + 160) x 2 + 1 = 57921. The height may be negative, so its absolute value is
    // taken.
    const LONG middle = (std::abs(props.vidProps.nHeight) / 2 * props.vidProps.nWidth + props.vidProps.nWidth / 2) * 2 + 1;
    std::lock_guard lock(m_lock);
    m_times.push_back(time);
    m_props.push_back(props.vidProps);
    m_luma.push_back(video && middle < bytes ? reinterpret_cast<const BYTE*>(video)[middle] : -1);
    // The callback runs with m_lock held, and std::mutex is not recursive: it must not call
    // Count(), Times(), Luma() or First(), or the sending thread locks up.
    if (onFrame) onFrame();
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  size_t Count() {
    std::lock_guard lock(m_lock);
    return m_times.size();
  }
  std::vector<VX_TIME> Times() {
    std::lock_guard lock(m_lock);
    return m_times;
  }
  // The luma of each frame's middle pixel (UYVY), -1 without a picture.
  std::vector<int> Luma() {
    std::lock_guard lock(m_lock);
    return m_luma;
  }
  // Gives all zeros while no frame has come, so a size check on it then fails instead of reading
  // an empty vector.
  VX_VID_PROPS First() {
    std::lock_guard lock(m_lock);
    return m_props.empty() ? VX_VID_PROPS{} : m_props.front();
  }
  std::function<void()> onFrame;  // called with each frame (set before the frames come)

 private:
  std::mutex m_lock;
  std::vector<VX_TIME> m_times;
  std::vector<VX_VID_PROPS> m_props;
  std::vector<int> m_luma;
};

using ComposerDrawTest = ComposerTest;

VX_VID_PROPS Small320() { return SmallProps(eVxI_Progressive, 320, 180); }

TEST_F(ComposerDrawTest, ARefusedContextFailsTheStartWithItsError) {
  // Without this the open would already play, and the refused context would meet ObjectStart
  // instead of the FilePlayStart under test.
  RegistryText(u"auto_start", u"false");
  const auto composer = MakeLogged();
  VX_VID_PROPS video = Small320();
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  ASSERT_HR(S_OK, composer->ObjectStart(nullptr));
  // Drops the events of the open, so that the comparison below can demand exactly one event, the
  // start error.
  events->Taken();
  CorvaneTestWglFail(eCorvaneWglFail_CreateContext);
  const HRESULT hr = composer->FilePlayStart();
  // The refusal stays in force until it is taken back, so this comes straight after the call,
  // before any check: the second start below needs a context.
  CorvaneTestWglFail(eCorvaneWglFail_None);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(eVxS_Stopped, State(composer)) << "stopped again";
  // Ten characters, "0x" and eight hex digits, and the terminator fit in 16. The event has to
  // carry the very HRESULT that the start returned.
  WCHAR text[16];
  wsprintfW(text, u"0x%08X", static_cast<UINT>(hr));
  EXPECT_EQ(std::vector<std::u16string>{std::u16string(u"VxComposer:start-error(") + text + u")"}, events->Taken());
  EXPECT_FALSE(composer->DrawRunning());
  ASSERT_HR(S_OK, composer->FilePlayStart()) << "a later start finds the context";
  EXPECT_TRUE(composer->DrawRunning());
  composer->ObjectClose();
  EXPECT_FALSE(composer->DrawRunning()) << "the close ends the thread";
}

// Unlike the test above there is no ObjectStart first, so FilePlayStart has to open the composer
// itself, and the failure met inside that open must come back to the caller. The state is checked
// only for not being "running".
TEST_F(ComposerDrawTest, AClosedComposerWhoseOpenFailsReturnsTheFailure) {
  const auto composer = Make();  // "auto_start": the open plays it
  CorvaneTestWglFail(eCorvaneWglFail_CreateContext);
  const HRESULT hr = composer->FilePlayStart();
  CorvaneTestWglFail(eCorvaneWglFail_None);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(eVxS_Running, State(composer));
  EXPECT_FALSE(composer->DrawRunning());
}

// The read-back depth delays the picture and its time together: with a depth of s, frame n was
// drawn in cycle n - s. A new composer is made for each depth, so the cycles count from 0 again.
TEST_F(ComposerDrawTest, FramesLeaveFortyMillisecondsApartWithTheTimeOfTheCycleThatDrewThem) {
  for (int steps : {0, 1, 2}) {
    SCOPED_TRACE(steps);
    RegistryDword(u"opengl.download_steps", static_cast<DWORD>(steps));
    const auto composer = Make();
    VX_VID_PROPS video = Small320();
    ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
    CComPtr<Recorder> recorder = Recorder::Make();
    INT sending = 0;
    ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                        ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
    ASSERT_HR(S_OK, composer->FilePlayStart());
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= 6; }));
    composer->ObjectClose();
    const std::vector<VX_TIME> times = recorder->Times();
    // The first frames, as many as the depth, come before any cycle's picture has been read back
    // and are not checked. At depth 2, frame 5 belongs to cycle 3 and lasts from 1200000 to
    // 1600000.
    for (size_t n = static_cast<size_t>(steps); n < 6; ++n) {
      EXPECT_EQ(static_cast<LONGLONG>(n - steps) * kFrame, times[n].rtStartTime) << n;
      EXPECT_EQ(static_cast<LONGLONG>(n - steps + 1) * kFrame, times[n].rtEndTime) << n;
    }
    EXPECT_TRUE(times[static_cast<size_t>(steps)].eFFlags & eQvF_Break) << "the first picture starts a stream";
    EXPECT_EQ(320, recorder->First().nWidth);
    EXPECT_EQ(180, std::abs(recorder->First().nHeight));
  }
}


}  // namespace

namespace {
using namespace composer_test;

// FieldCounter() stands for the scene time: it moves on when changes run and stands still when
// they are held. Rule 1 holds them during a pause, rule 0 lets them run through it, and rule 2
// freezes them even while playing.
TEST_F(ComposerDrawTest, PauseChangesHoldsRunsOrFreezesTheSceneTime) {
  struct Case {
    LPCWSTR rule;
    bool paused;
    bool advances;
  };
  const auto composer = Make();
  VX_VID_PROPS video = Small320();
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  CComPtr<Recorder> recorder = Recorder::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                      ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
  ASSERT_HR(S_OK, composer->FilePlayStart());
  // The cases share one composer and build on each other's state: the second resumes from the
  // first one's pause, and the last one starts again after the third has paused, so their order
  // matters.
  for (const Case& c : {Case{u"1", true, false}, Case{u"1", false, true}, Case{u"0", true, true},
                        Case{u"2", false, false}}) {
    SCOPED_TRACE(testing::Message() << corvane::test::Narrow(c.rule) << (c.paused ? " paused" : " running"));
    ASSERT_HR(S_OK, composer->PropsSet(CComBSTR(u"pause_changes"), CComBSTR(c.rule)));
    ASSERT_HR(S_OK, c.paused ? composer->FilePlayPause(1) : composer->FilePlayStart());
    // Two frames drawn under the rule before the count is taken, then three more.
    size_t seen = recorder->Count();
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= seen + 2; }));
    const LONG before = composer->FieldCounter();
    seen = recorder->Count();
    // Frames have to keep leaving even while the scene time is held, since this wait counts them.
    // Three more frames give the counter time to move if the rule lets it.
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= seen + 3; }));
    EXPECT_EQ(c.advances, composer->FieldCounter() > before);
  }
  composer->ObjectClose();
}

}  // namespace

namespace {
using namespace composer_test;

// With 0 buffers the draw thread sends the frames itself and no queue thread may run; with 1 the
// queue's own thread sends them. The thread is looked at after frames have come, when it would
// have started, and again after the close, which must end it.
TEST_F(ComposerDrawTest, OutputBuffersSendsOnTheDrawThreadOrThroughTheQueue) {
  for (DWORD buffers : {0u, 1u}) {
    SCOPED_TRACE(buffers);
    RegistryDword(u"output.buffers", buffers);
    const auto composer = Make();
    VX_VID_PROPS video = Small320();
    ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
    CComPtr<Recorder> recorder = Recorder::Make();
    INT sending = 0;
    ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                        ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
    ASSERT_HR(S_OK, composer->FilePlayStart());
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= 3; })) << "frames arrive either way";
    EXPECT_EQ(buffers > 0, composer->DeqThreadRuns()) << "the queue's thread sends";
    composer->ObjectClose();
    EXPECT_FALSE(composer->DeqThreadRuns()) << "the close empties the queue";
  }
}

}  // namespace

namespace {
using namespace composer_test;

TEST_F(ComposerDrawTest, ARateChangeAtOneSizeStartsTheTimeAgainWithABreak) {
  RegistryDword(u"opengl.download_steps", 0);
  const auto composer = Make();
  VX_VID_PROPS video = Small320();
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  CComPtr<Recorder> recorder = Recorder::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                      ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
  ASSERT_HR(S_OK, composer->FilePlayStart());
  ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= 4; }));
  // Only the rate changes, the size stays 320 x 180. A frame now lasts 1/50 s, 200000 units
  // instead of 400000.
  video.dblRate = 50;
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  // The first frame at 50 frames a second starts at 0 with a break, the next 20 ms on.
  ASSERT_TRUE(corvane::test::Eventually([&] {
    const std::vector<VX_TIME> times = recorder->Times();
    // The first four frames were recorded before the change and are skipped. An end of 200000
    // tells the new first frame from one at the old rate, which would end at 400000. The bound n +
    // 1 makes sure that the following frame is there too, as it is checked below.
    for (size_t n = 4; n + 1 < times.size(); ++n)
      if (times[n].rtStartTime == 0 && times[n].rtEndTime == 200000) return true;
    return false;
  }));
  composer->ObjectClose();
  const std::vector<VX_TIME> times = recorder->Times();
  // The same search on the final list, after the close: the wait above proved that a match exists.
  // The loop ends at the first match, so the frame after it must go on from 200000 without a
  // second break.
  for (size_t n = 4; n + 1 < times.size(); ++n) {
    if (times[n].rtStartTime != 0 || times[n].rtEndTime != 200000) continue;
    EXPECT_TRUE(times[n].eFFlags & eQvF_Break);
    EXPECT_EQ(200000, times[n + 1].rtStartTime);
    EXPECT_FALSE(times[n + 1].eFFlags & eQvF_Break);
    break;
  }
}

}  // namespace

namespace {
using namespace composer_test;

// The drawing composer of a test: 320 x 180p25 into a recorder, started.
struct Drawing {
  // Sets the format and connects the recorder but does not start the composer. That is left to the
  // test, which can first add its scene and inputs or set onFrame.
  explicit Drawing(CComPtr<CComObject<CCoVxComposer>> made, VX_VID_PROPS video = Small320())
      : composer(std::move(made)) {
    EXPECT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
    INT sending = 0;
    EXPECT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                        ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
  }
  // Waits for frames beyond those already recorded at the call, so that what the test did just
  // before has had time to take effect. Gives false if they do not come in time.
  bool Frames(size_t more) {
    const size_t seen = recorder->Count();
    return corvane::test::Eventually([&] { return recorder->Count() >= seen + more; });
  }
  CComPtr<CComObject<CCoVxComposer>> composer;
  CComPtr<Recorder> recorder = Recorder::Make();
};

// Whether a change of the element runs (it holds a change record).
bool Running(const VxScenes::ElementPtr& element) {
  return !XMLParse::XMLNodeEx<VxScenes::CoElement, VxScenes::ElementPtr>::Record(element.Peek(), XMLParse::kChangeFrom)
              .IsEmpty();
}

// The first half calls the freeze directly, with no drawing, so that the times are exact. The
// second half goes through the "stop_changes" property and leaves the freeze to the draw thread.
TEST_F(ComposerDrawTest, StopChangesFreezesTheRunningChangesOnceAndGoes) {
  const auto composer = Make();
  CComBSTR id;
  ASSERT_HR(S_OK, composer->ScenesAdd(CComBSTR(u"<m_scene><video id='v' path='a.png'/></m_scene>"), &id.m_str, nullptr));
  ASSERT_HR(S_OK, composer->ScenesActiveSet(id, nullptr));
  const VxScenes::ElementPtr element = composer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"v", false);
  ASSERT_FALSE(element.IsEmpty());
  // Half way through a fade from 1 to 0 over 10 s the element stops at 0.5 and keeps it.
  ASSERT_HR(S_OK, element.Peek()->ElementDoubleSet(CComBSTR(u"alpha"), 0.0, 10.0));
  element.Peek()->ElementValueAt(u"alpha", 1.0, 0.0, 0, 25);  // the change's clock starts at 0
  // Half of the 10 s has gone: 1 + (0 - 1) x 5 / 10 = 0.5.
  composer->ChangesFreeze_I(5.0);
  EXPECT_NEAR(0.5, element.Peek()->ElementDoubleGet(u"alpha", -1), 1e-9);
  // At 9 s a fade still running would give 0.1, so 0.5 shows that the value was written down and
  // the change removed.
  EXPECT_NEAR(0.5, element.Peek()->ElementValueAt(u"alpha", 1.0, 9.0, 0, 25), 1e-9) << "nothing runs on";
  EXPECT_FALSE(Running(element));
  CComBSTR path;
  element.Peek()->ElementStringGet(u"path", path);
  EXPECT_EQ(u"a.png", Text(path)) << "what the change does not move keeps its text";

  // Set on a drawing composer, the key is taken once and the next change runs freely.
  Drawing drawing(composer);
  ASSERT_HR(S_OK, composer->FilePlayStart());
  // An hour is far longer than the test, so the change cannot end by itself: if it is gone below,
  // "stop_changes" took it away.
  ASSERT_HR(S_OK, element.Peek()->ElementDoubleSet(CComBSTR(u"alpha"), 1.0, 3600.0));
  ASSERT_HR(S_OK, composer->PropsSet(CComBSTR(u"stop_changes"), CComBSTR(u"true")));
  ASSERT_TRUE(corvane::test::Eventually([&] { return !Has(composer, u"stop_changes"); })) << "a one-shot command";
  EXPECT_FALSE(Running(element));
  // Set only after the key has gone. Were the key still in force, one of the next three frames
  // would freeze this change as well.
  ASSERT_HR(S_OK, element.Peek()->ElementDoubleSet(CComBSTR(u"alpha"), 0.0, 3600.0));
  ASSERT_TRUE(drawing.Frames(3));
  EXPECT_TRUE(Running(element)) << "a later change is left to run";
  composer->ObjectClose();
}

TEST_F(ComposerDrawTest, TheCycleReportsItsStepTimesAndDrawRate) {
  Drawing drawing(Make());
  // A borrowed pointer: the Drawing holds the reference, so this is good for as long as the
  // Drawing lives.
  CCoVxComposer* composer = drawing.composer;
  AddColour(composer, u"main");
  ASSERT_HR(S_OK, composer->FilePlayStart());
  // The step times are measured while drawing, so a few frames have to be finished before they are
  // read.
  ASSERT_TRUE(drawing.Frames(4));
  for (LPCWSTR key : {u"stat::mix.cycle", u"stat::mix.upload_input", u"stat::mix.output", u"stat::mix.audio"}) {
    SCOPED_TRACE(corvane::test::Narrow(key));
    const std::u16string text = Get(composer, key);
    // Has to stop the test here, as std::stod throws on an empty text.
    ASSERT_FALSE(text.empty());
    EXPECT_GE(std::stod(corvane::test::Narrow(text.c_str())), 0.0) << "milliseconds";
  }
  EXPECT_GT(composer->DrawRate(), 0.0) << "pictures a second";
  composer->ObjectClose();
}

TEST_F(ComposerDrawTest, AnInterlacedOutputDrawsTwoFieldsAFrame) {
  RegistryText(u"pause_changes", u"0");
  VX_VID_PROPS video = SmallProps(eVxI_Field1First, 720, 576);
  video.dblRate = 25;
  Drawing drawing(Make(), video);
  CCoVxComposer* composer = drawing.composer;
  // Frames leave on the draw thread once both fields are read back: the counter stands still then.
  std::vector<LONG> counters;
  // Set before the start, because the draw thread reads it without a lock of its own. The callback
  // fills "counters" on that thread, and the test reads them only after ObjectClose has ended it.
  // It touches the composer and not the recorder, whose lock is held during the call.
  drawing.recorder->onFrame = [&] { counters.push_back(composer->FieldCounter()); };
  ASSERT_HR(S_OK, composer->FilePlayStart());
  ASSERT_TRUE(drawing.Frames(6));
  composer->ObjectClose();
  ASSERT_GE(counters.size(), 6u);
  // Two fields make one frame, so the counter moves by 2 between neighbouring frames. Comparing
  // differences leaves the read-back depth out of it.
  for (size_t n = 1; n < counters.size(); ++n) EXPECT_EQ(2, counters[n] - counters[n - 1]) << n;
  const std::vector<VX_TIME> times = drawing.recorder->Times();
  EXPECT_EQ(kFrame, times[2].rtStartTime - times[1].rtStartTime) << "a frame, not a field, apart";
  EXPECT_EQ(576, std::abs(drawing.recorder->First().nHeight));
}

// A file decodes to planar 4:2:0, which the upload refuses: the composer asks the file for its
// own output's pixel format, and the clip's pictures reach the stream's textures.
TEST_F(ComposerDrawTest, AFileInputArrivesInTheOutputsPixelFormatAndIsUploaded) {
  const std::filesystem::path clip = Dir() / "red-420.mov";
  // At 64 x 36 the clip differs from the 320 x 180 output, so the width checked at the end tells
  // whether the picture kept its own size or was scaled on the way in.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=64x36:rate=25"
                                        " -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                                        clip.string() + "'"));
  Drawing drawing(Make());
  CCoVxComposer* composer = drawing.composer;
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, composer->StreamsAdd(CComBSTR(u"clip"), nullptr, CComBSTR(clip.u16string().c_str()), nullptr,
                                       &item.p, 0.0));
  ASSERT_HR(S_OK, composer->FilePlayStart());
  const CAutoObj<VxComposerStream> stream = StreamOf(item);
  ASSERT_FALSE(stream.IsEmpty());
  // The decoding takes its time, so the first upload is waited for before the stream is asked for
  // its last frame.
  EXPECT_TRUE(corvane::test::Eventually([&] { return stream.Peek()->Uploads() > 0; })) << "no picture was uploaded";
  const CComQIPtr<IQvFrame> last(stream.Peek()->FrameLast());
  ASSERT_TRUE(last);
  VX_AV_PROPS props{};
  last->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(eQvCC_UYVY, props.vidProps.fccType) << "the output's format";
  EXPECT_EQ(64, props.vidProps.nWidth) << "the clip keeps its size";
  composer->ObjectClose();
}

TEST_F(ComposerDrawTest, ClientsAddRemoveAndReorderStreamsWhileItDraws) {
  Drawing drawing(Make());
  CCoVxComposer* composer = drawing.composer;
  ASSERT_HR(S_OK, composer->FilePlayStart());
  // Each round adds two streams and removes one, and every third round clears the list: 1, 2, then
  // 3 streams taken away, leaving 0. Twelve rounds empty it four times, the last one included, so
  // the frames awaited afterwards are drawn with no stream left.
  std::thread client([composer] {
    for (int round = 0; round < 12; ++round) {
      const CComPtr<IVxItem> a = AddColour(composer, nullptr);
      AddColour(composer, nullptr, u"blue");
      composer->StreamsReorder(a, 1, 0.0);
      composer->StreamsRemoveByIndex(0, 0, 0.0);
      LONG count = 0;
      composer->StreamsGetCount(&count);
      if (round % 3 == 2 && count > 0) composer->StreamsRemoveByIndex(0, count - 1, 0.0);  // all of them
    }
  });
  // Joined before the close and before the Drawing goes out of scope, as the thread uses the
  // composer through a plain pointer.
  client.join();
  ASSERT_TRUE(drawing.Frames(3)) << "the drawing goes on";
  composer->ObjectClose();
  EXPECT_FALSE(composer->DrawRunning());
}

// A white square whose alpha grows by 0.1 with every drawing (its "add" rate of 2.5 a second at 25
// evaluations a second) numbers the cycles in its luma: cycle c shows 16 + 219 x 0.1 (c + 1).
// Frame n carries the picture of cycle n - steps, with that cycle's time.
TEST_F(ComposerDrawTest, EachFrameCarriesThePictureOfTheCycleItsTimeNames) {
  for (int steps : {0, 1, 2}) {
    SCOPED_TRACE(steps);
    RegistryDword(u"opengl.download_steps", static_cast<DWORD>(steps));
    Drawing drawing(Make());
    CCoVxComposer* composer = drawing.composer;
    CComBSTR id;
    ASSERT_HR(S_OK, composer->ScenesAdd(CComBSTR(u"<m_scene><foreground><block w='1' h='1' border='0' "
                                                 u"bg_color='white' alpha='0'><add alpha='2.5'/></block>"
                                                 u"</foreground></m_scene>"),
                                        &id.m_str, nullptr));
    ASSERT_HR(S_OK, composer->ScenesActiveSet(id, nullptr));
    // Capturing begins before the start so that the line of field 0 is not missed.
    corvane::test::LogCapture log;
    ASSERT_HR(S_OK, composer->FilePlayStart());
    ASSERT_TRUE(drawing.Frames(6));
    composer->ObjectClose();
    const std::vector<int> luma = drawing.recorder->Luma();
    const std::vector<VX_TIME> times = drawing.recorder->Times();
    for (size_t n = static_cast<size_t>(steps); n < 6; ++n) {
      // Turns the luma back into the cycle: 147 gives 131 / 21.9 = 5.98, rounded to 6, so cycle 5.
      // Rounding allows about 10 levels of error. A frame without a picture has -1, which comes
      // out as cycle -2 and matches no expected one. Six frames stay well below cycle 9, where the
      // square is fully white and the count would stop.
      const int cycle = static_cast<int>(std::lround((luma[n] - 16) / 21.9)) - 1;
      EXPECT_EQ(static_cast<int>(n) - steps, cycle) << "frame " << n << " luma " << luma[n];
      EXPECT_EQ(cycle * kFrame, times[n].rtStartTime) << "frame " << n;
    }
    // Every drawn field reports its counter and its place on the time line.
    const std::vector<std::u16string> done = log.Matching(u"DrawOneField_GL() - Mixing(");
    ASSERT_GE(done.size(), 6u);
    // The output is progressive, so one field is one frame and field 3 is logged at 3 x 40 ms. The
    // lines are matched in drawing order, whatever the read-back depth.
    for (int field = 0; field < 6; ++field) {
      WCHAR at[40];
      const std::string want = "Mixing(" + std::to_string(field) + ", " +
                               corvane::test::Narrow(RefTimeToStr(field * kFrame, at)) + ") DONE";
      EXPECT_NE(std::string::npos, corvane::test::Narrow(done[static_cast<size_t>(field)]).find(want)) << want;
    }
  }
}

}  // namespace
