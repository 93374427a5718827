// The composer's inputs: frames, ends and flushes routed by sender to the streams, the container
// calls of the items (position, rate, play, stop, state, the last frame, the rate), and the
// position and rate handed to all inputs.
#include "Base/VxText.h"
#include "ComposerTest.h"
#include "LogCapture.h"
#include "SmallFrames.h"

namespace {
using namespace composer_test;

using ComposerInputsTest = ComposerTest;

// The answer for a sender or an item that is none of the composer's inputs.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
// The answer of ContainerFrameGet while the item has not taken a frame.
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);
// The answer of MediaReceive for an input whose stream has not been started by play.
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);

// The frame `n` of the inputs.
CComPtr<IUnknown> Frame(LONGLONG n, LONG flags = 0) { return SmallFrame(n, {flags}); }

// The events on the composer's own channel (the inputs' "connect" and "disconnect" left out).
std::vector<std::u16string> Own(const std::vector<std::u16string>& all) {
  // The prefix must stand at position 0: "VxComposer:start((null))" is kept, an input's event is
  // dropped. This relies on the default name, as a composer renamed by FileNameSet raises its
  // events under the new name.
  std::vector<std::u16string> own;
  for (const std::u16string& e : all)
    if (e.rfind(u"VxComposer:", 0) == 0) own.push_back(e);
  return own;
}

// A composer description with a background input.
constexpr char16_t kWithBackground[] = u"<m_config><background><file path='blue'/></background></m_config>";

TEST_F(ComposerInputsTest, AnInputObjectSendsAsItselfAndIsFoundByItsItem) {
  const auto composer = Make();
  const CComPtr<IVxItem> item = AddColour(composer, u"a");
  ASSERT_HR(S_OK, composer->FilePlayStart());
  InputsTakenOver(composer, {item});  // no draw side: the slot keeps what it takes
  // The object inside the item, not the item itself. Inputs send with their own pointer as the
  // sender, and the composer has to find the item's stream from it.
  const CComPtr<IUnknown> input = Inner(item);
  CComQIPtr<IVxReceiver_I> receiver(composer->GetUnknown());
  // Started once the input's own sending is out of the way, so exactly one line can match below.
  corvane::test::LogCapture log;
  const CComPtr<IUnknown> frame = Frame(0, eQvF_Break);
  EXPECT_HR(S_OK, receiver->MediaReceive(nullptr, input, frame)) << "the input object as the sender";
  WCHAR desc[512] = {};
  // The expected line is built with the same formatter from the same frame, so the test depends on
  // the line's layout and not on how a frame is described.
  const std::u16string described = std::u16string(u"Mixer_MediaReceive() Stream:a [") + FrameDescToStr(frame, desc) + u"]";
  EXPECT_EQ(1u, log.Matching(described).size()) << "the line describes the frame";
  EXPECT_TRUE(StreamOf(item).Peek()->FirstFrameReceived());
  EXPECT_HR(S_OK, receiver->MediaEnd(nullptr, input, 0));
  composer->ObjectClose();
}

TEST_F(ComposerInputsTest, FramesGoToTheSendersStreamByTheSendersPlace) {
  const auto composer = Make();
  ASSERT_HR(S_OK, composer->PersistLoad(nullptr, CComBSTR(kWithBackground), nullptr));
  CComPtr<IVxItem> background;
  ASSERT_HR(S_OK, composer->StreamsBackgroundGet(nullptr, &background.p));
  const CComPtr<IVxItem> item = AddColour(composer, u"a");
  CComQIPtr<IVxReceiver_I> receiver(composer->GetUnknown());
  const CComPtr<IUnknown> stranger = Frame(0);  // any object that is no input

  // A sender that is no input gives an error from each of the three calls, while a missing sender,
  // as in the flush below, gives only S_FALSE.
  EXPECT_HR(kNotFound, receiver->MediaReceive(nullptr, stranger, Frame(0)));
  EXPECT_HR(kNotFound, receiver->MediaEnd(nullptr, stranger, 0));
  EXPECT_HR(kNotFound, receiver->MediaFlush(nullptr, stranger, 1));
  EXPECT_HR(S_FALSE, receiver->MediaFlush(nullptr, nullptr, 1)) << "no sender";
  // The item is a valid sender here, so the refusal is for the null frame alone.
  EXPECT_HR(E_INVALIDARG, receiver->MediaReceive(nullptr, item, nullptr));
  EXPECT_HR(S_FALSE, receiver->MediaReceive(nullptr, background, Frame(0))) << "the background is not drawn";
  EXPECT_HR(S_OK, receiver->MediaEnd(nullptr, background, 0));
  EXPECT_HR(S_OK, receiver->MediaFlush(nullptr, background, 1));
  // FilePlayStart has not been called yet. The same call succeeds below once the stream runs.
  EXPECT_HR(kNotRunning, receiver->MediaReceive(nullptr, item, Frame(0))) << "the stream is not started";

  CComPtr<IVxFrame> last;
  EXPECT_HR(kEmpty, composer->ContainerFrameGet(item, &last.p, nullptr)) << "no frame yet";
  ASSERT_HR(S_OK, composer->FilePlayStart());
  InputsTakenOver(composer, {item});  // no draw side: the slot keeps what it takes
  // Nothing draws in this test, so this frame stays in the slot to the end; the last expectation
  // depends on that.
  EXPECT_HR(S_OK, receiver->MediaReceive(nullptr, item, Frame(0, eQvF_Break)));
  // The last frame can be read although it was never drawn, and is converted on request: the third
  // argument asks for a pixel format other than the input's.
  ASSERT_HR(S_OK, composer->ContainerFrameGet(item, &last.p, CComBSTR(u"pixel_format=ARGB32")));
  VX_AV_PROPS props{};
  CComQIPtr<IQvFrame>(last)->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(eQvCC_ARGB32, props.vidProps.fccType) << "in the asked pixel format";
  EXPECT_EQ(64, props.vidProps.nWidth);

  EXPECT_HR(S_OK, receiver->MediaEnd(nullptr, item, 0));
  // Frame 1 is not live and the slot is still full, so a PutVideo would wait without end. The call
  // returns because the end of the stream refuses the frame before any wait. Below, the break flag
  // gets a frame past the end and the live flag limits its wait.
  EXPECT_HR(S_FALSE, receiver->MediaReceive(nullptr, item, Frame(1))) << "at the end until a break";
  // The first picture still fills the slot (no draw side here): a live frame gives up after one
  // frame duration.
  EXPECT_HR(S_FALSE, receiver->MediaReceive(nullptr, item, Frame(2, eQvF_Break | eQvF_Live)));
  composer->ObjectClose();
}

TEST_F(ComposerInputsTest, ContainerCallsPlayPauseAndStopTheItemInsideTheComposer) {
  // Set before the composer is made, as it reads the registry when created. Without automatic
  // start, the container calls below are what move the state.
  RegistryText(u"auto_start", u"false");
  const auto composer = MakeLogged();
  const CComPtr<IVxItem> item = AddColour(composer, u"a");
  const CComPtr<IUnknown> stranger = Frame(0);
  eVxState state = eVxS_Error;
  double time = -1;
  EXPECT_HR(kNotFound, composer->ContainerFileStateGet(stranger, &state, &time));
  EXPECT_HR(kNotFound, composer->ContainerFilePlayStart(stranger));
  ASSERT_HR(S_OK, composer->ContainerFileStateGet(item, &state, &time));
  EXPECT_EQ(eVxS_Stopped, state) << "not connected";

  // SUCCEEDED lets success codes other than S_OK through. The position 2 is the item's, read back
  // as 2.0 below.
  ASSERT_TRUE(SUCCEEDED(composer->ContainerFilePlayPause(item, 2)));
  EXPECT_EQ(eVxS_Paused, State(composer)) << "a closed composer starts paused for the item";
  ASSERT_HR(S_OK, composer->ContainerFileStateGet(item, &state, &time));
  EXPECT_EQ(eVxS_Paused, state);
  EXPECT_DOUBLE_EQ(2.0, time);
  // The composer was closed, so pausing the item raises the composer's start event and no pause
  // event, although it ends up paused.
  EXPECT_EQ(std::vector<std::u16string>{u"VxComposer:start((null))"}, Own(events->Taken()));

  ASSERT_TRUE(SUCCEEDED(composer->ContainerFilePlayStart(item)));
  EXPECT_EQ(eVxS_Running, State(composer));
  // Leaving the pause is reported as a pause event with "pause-done", not as a second start.
  EXPECT_EQ(std::vector<std::u16string>{u"VxComposer:pause(pause-done)"}, Own(events->Taken())) << "runs again";
  ASSERT_HR(S_OK, composer->ContainerFileStateGet(item, &state, &time));
  EXPECT_EQ(eVxS_Running, state);

  // Stopping acts on the item alone: its state becomes stopped while the composer keeps running.
  ASSERT_TRUE(SUCCEEDED(composer->ContainerFilePlayStop(item, 0)));
  ASSERT_HR(S_OK, composer->ContainerFileStateGet(item, &state, &time));
  EXPECT_EQ(eVxS_Stopped, state) << "disconnected";
  EXPECT_EQ(eVxS_Running, State(composer)) << "the composer goes on";

  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_PAL;
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  // The container's rate is that of the output format, 25 frames a second for PAL.
  EXPECT_DOUBLE_EQ(25.0, composer->ContainerRateGet());
  composer->ObjectClose();
}

TEST_F(ComposerInputsTest, PositionAndRateReachEveryInput) {
  const auto composer = Make();
  const CComPtr<IVxItem> looping = AddColour(composer, u"loop");
  const CComPtr<IVxItem> once = AddColour(composer, u"once");
  // The two inputs now differ in both respects that matter for a position: this one does not loop
  // and, by the next line, starts later.
  CComQIPtr<IVxProps>(Inner(once))->PropsSet(CComBSTR(u"loop"), CComBSTR(u"false"));
  static_cast<CCoVxItem*>(once.p)->StartSet(static_cast<eVxStartType>(0), 100000000);  // 10 s into the composer

  double in = 0, out = 0, duration = 0;
  ASSERT_HR(S_OK, composer->FileInOutGet(&in, &out, &duration));
  // The expectations below are built on this length, so a zero would make them meaningless.
  ASSERT_GT(duration, 0.0) << "the longest input";
  // The position is past the end of both inputs. The looping one wraps: duration + 500 less one
  // duration is 500. The other does not wrap but subtracts its 10 s start: duration + 500 - 10 =
  // duration + 490.
  ASSERT_HR(S_OK, composer->FilePosSet(duration + 500, 0));
  double pos = 0;
  CComQIPtr<IVxFile>(Inner(looping))->FilePosGet(&pos);
  EXPECT_NEAR(500.0, pos, 0.05) << "a looping input within its length";
  CComQIPtr<IVxFile>(Inner(once))->FilePosGet(&pos);
  EXPECT_NEAR(duration + 490, pos, 0.05) << "a non-looping input less its start";
  ASSERT_HR(S_OK, composer->FilePosGet(&pos));
  // The composer itself keeps the position as it was set; wrapping and start are applied per
  // input.
  EXPECT_DOUBLE_EQ(duration + 500, pos);

  double rate = 0;
  ASSERT_HR(S_OK, composer->FileRateSet(1.0));
  ASSERT_HR(S_OK, composer->FileRateGet(&rate));
  EXPECT_DOUBLE_EQ(1.0, rate);
  // Set on one input behind the composer's back, so the inputs no longer agree.
  CComQIPtr<IVxFile>(Inner(once))->FileRateSet(0.5);
  // The high bit of this code is clear, so it is a success code: a caller that checks only
  // SUCCEEDED takes the rate without noticing that the inputs differ.
  EXPECT_HR(static_cast<HRESULT>(0x00040237), composer->FileRateGet(&rate)) << "two rates";
  EXPECT_DOUBLE_EQ(1.0, rate);
  composer->ObjectClose();
}

}  // namespace
