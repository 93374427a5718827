// The mixer's media path in push mode and the mixing step without inputs: pushed frames ignored in
// sync mode, senders that are no input refused with their log lines, the background passed
// straight out or made a video frame, the speed-up flag of the output queue, and the pacing of the
// live waits on a fixed clock.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../VxPlaylist/ItemFakes.h"

#include "Base/VxFrameHelpers.h"
#include "LogCapture.h"
#include "MixerClips.h"

namespace {
using namespace mixer_test;
using corvane::test::LogCapture;

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

// A small custom picture format of the tests: 64 x 36 UYVY at the rate.
VX_VID_PROPS Format(double rate) {
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_Custom;
  video.fccType = eQvCC_UYVY;
  video.nWidth = 64;
  video.nHeight = 36;
  video.dblRate = rate;
  return video;
}

// A frame of the format (or audio alone without one) with a shade, a tone of 960 stereo samples and
// a time.
CComPtr<IQvFrame> Frame(const VX_VID_PROPS* video, BYTE shade, LONGLONG start) {
  VX_AV_PROPS props{};
  if (video) props.vidProps = *video;
  props.audProps.nChannels = 2;
  props.audProps.nBitsPerSample = 16;
  props.audProps.nSamplesPerSec = 48000;
  std::vector<BYTE> picture(64 * 36 * 2, shade);
  std::vector<SHORT> sound(2 * 960);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = SHORT(i * 7);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, video ? LONGLONG(reinterpret_cast<uintptr_t>(picture.data())) : 0, 960,
                                        LONGLONG(reinterpret_cast<uintptr_t>(sound.data())), &made, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = start + 400'000;
  if (frame) frame->QvTimeSet(&time);
  return CComPtr<IQvFrame>(frame);
}

std::vector<SHORT> Sound(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG audio = 0;
  frame->QvAudioGetBytes(&bytes, &audio);
  const SHORT* samples = reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(audio));
  return audio ? std::vector<SHORT>(samples, samples + bytes / 2) : std::vector<SHORT>();
}

class MixerMediaTest : public MixerTest {
 protected:
  // A mixer in push mode with the test format and a channel to `receiver`.
  CComPtr<CComObject<CCoVxMixer>> MakePush(double rate = 25.0) {
    RegistryDword(u"sync_mode", 0);
    auto mixer = Make();
    VX_VID_PROPS video = Format(rate);
    video.fccType = outputFcc;
    EXPECT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
    mixer->Sender_ChannelAdd_I(receiver, CComBSTR(u"test"), CComBSTR(u"rate_control=0"));
    return mixer;
  }
  // A started mixer clocks its steps by its background's frames. The tests that run the steps
  // themselves start it with the background passed straight out (no step runs for its frames
  // while there are no streams), put a background that sends nothing in its place, move the output
  // time to 0 with a new segment, and take the frames sent from then on through a new channel.
  CComPtr<CComObject<CCoVxMixer>> MakeStarted(double rate = 25.0) {
    RegistryDword(u"background.direct_out", 1);
    auto mixer = MakePush(rate);
    EXPECT_HR(S_OK, mixer->FilePlayStart());
    QuietBackground(mixer);
    return mixer;
  }
  // The pixel format of the mixers made (the inputs' frames stay UYVY).
  eQvCC outputFcc = eQvCC_UYVY;
  // A background source that sends nothing of its own (the test sends frames in its name).
  static CComPtr<item_test::FakeInner> QuietSource() {
    CComPtr<item_test::FakeInner> source = item_test::FakeInner::Make();
    source->objectI = true;
    source->setInterfaceResult = S_OK;
    source->name = u"quiet";
    return source;
  }
  void QuietBackground(CCoVxMixer* mixer) {
    quiet = QuietSource();
    ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(static_cast<IVxObject*>(quiet.p), nullptr, nullptr, nullptr, 0.0));
    mixer->MixOutputTimeSet(0);
    receiver = Frames::Make();
    mixer->Sender_ChannelAdd_I(receiver, CComBSTR(u"after"), CComBSTR(u"rate_control=0"));
  }
  // Running the steps by hand: the mixing thread that the start woke for a step is ended and
  // held (a pause would start it again), and the frames are taken from a new channel at output
  // time 0 with a new segment.
  void StepsByHand(CCoVxMixer* mixer) {
    mixer->MixThread().Hold(true);
    mixer->MixOutputTimeSet(0);
    receiver = Frames::Make();
    mixer->Sender_ChannelAdd_I(receiver, CComBSTR(u"by-hand"), CComBSTR(u"rate_control=0"));
  }
  CComPtr<Frames> receiver = Frames::Make();
  CComPtr<item_test::FakeInner> quiet;
};

TEST_F(MixerMediaTest, PushedFramesAreIgnoredInSyncModeAndRefusedFromUnknownSenders) {
  const VX_VID_PROPS video = Format(25.0);
  CComPtr<IQvFrame> frame = Frame(&video, 0x80, 0);
  CComPtr<Frames> stranger = Frames::Make();
  {
    auto sync = Make();  // sync mode by default: the inputs are pulled, a pushed frame is dropped
    EXPECT_HR(S_OK, sync->MediaReceive(CComBSTR(u"in"), stranger, frame));
  }
  auto mixer = MakePush();
  EXPECT_HR(E_INVALIDARG, mixer->MediaReceive(CComBSTR(u"in"), stranger, nullptr));
  EXPECT_HR(kNotFound, mixer->MediaReceive(CComBSTR(u"in"), stranger, frame));
  LogCapture log;
  EXPECT_HR(kNotFound, mixer->MediaFlush(CComBSTR(u"in"), stranger, 1));
  EXPECT_HR(kNotFound, mixer->MediaEnd(CComBSTR(u"in"), stranger, 0));
  EXPECT_EQ(1u, log.Matching(u"): MediaFlush(in, 1)- WRONG SENDER").size());
  EXPECT_EQ(1u, log.Matching(u"WAARNING !!! CCoVxMixer(").size());
  EXPECT_EQ(1u, log.Matching(u"): MediaEnd(in, 0) - WRONG SENDER").size());
  EXPECT_HR(S_FALSE, mixer->MediaFlush(CComBSTR(u"in"), nullptr, 1));
}

TEST_F(MixerMediaTest, TheBackgroundPassesStraightOutWithoutStreams) {
  RegistryDword(u"background.direct_out", 1);
  auto mixer = MakePush();
  // Not a colour: its source would send frames of its own beside the one the test sends.
  quiet = QuietSource();
  CComPtr<IVxItem> background;
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(static_cast<IVxObject*>(quiet.p), nullptr, nullptr, &background.p, 0.0));
  const CComPtr<IUnknown> source = Inner(background);
  ASSERT_TRUE(source);
  LogCapture log;
  const VX_VID_PROPS video = Format(25.0);
  CComPtr<IQvFrame> frame = Frame(&video, 0x5A, 1'200'000);
  ASSERT_HR(S_OK, mixer->MediaFlush(CComBSTR(u"bg"), source, 1));
  EXPECT_EQ(1u, log.Matching(u"Mixer_MediaFlush(bg, 1) - BG FLUSH").size());
  ASSERT_HR(S_OK, mixer->MediaReceive(CComBSTR(u"bg"), source, frame));
  CComPtr<IQvFrame> out = receiver->Wait(0);
  ASSERT_TRUE(out);
  VX_TIME time{};
  out->QvTimeGet(&time);
  EXPECT_EQ(1'200'000, time.rtStartTime);
  EXPECT_EQ(Sound(frame), Sound(out));
  LONG bytes = 0;
  LONGLONG picture = 0;
  ASSERT_HR(S_OK, out->QvVideoGetBytes(&bytes, &picture));
  ASSERT_GT(bytes, 0);
  EXPECT_EQ(0x5A, *reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(picture)));
  EXPECT_TRUE(log.Matching(u"[BG OUT]").size() >= 1);
  mixer->ObjectClose();
}

TEST_F(MixerMediaTest, AnAudioOnlyBackgroundFrameBecomesAVideoFrameWithTheSameSound) {
  auto mixer = MakePush();
  CComPtr<IQvFrame> sound = Frame(nullptr, 0, 800'000);
  ASSERT_TRUE(sound);
  // Not started: the mixing step passes the frame on unmixed.
  ASSERT_HR(S_OK, mixer->OnMediaReceive(sound));
  CComPtr<IQvFrame> out = receiver->Wait(0);
  ASSERT_TRUE(out);
  VX_AV_PROPS props{};
  LONG samples = 0;
  out->QvAVPropsGet(&props, &samples);
  EXPECT_EQ(64, props.vidProps.nWidth);
  EXPECT_EQ(36, std::abs(props.vidProps.nHeight));
  EXPECT_EQ(960, samples);
  EXPECT_EQ(Sound(sound), Sound(out));
  VX_TIME time{};
  out->QvTimeGet(&time);
  EXPECT_EQ(800'000, time.rtStartTime);
  EXPECT_HR(E_INVALIDARG, mixer->OnMediaReceive(nullptr));
}

TEST_F(MixerMediaTest, TheOutputQueueRaisesTheSpeedUpFlagWhileFewerThanHalfItsLowerLimitWait) {
  struct Case {
    const char16_t* min;
    const char16_t* max;
  };
  for (const Case& c : {Case{u"4", u"8"}, Case{u"8", u"4"}}) {
    SCOPED_TRACE(std::u16string(c.min) == u"4" ? "min 4, max 8" : "min 8, max 4");
    auto mixer = MakePush();
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::output.min_buffers"), CComBSTR(c.min)));
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::output.max_buffers"), CComBSTR(c.max)));
    ASSERT_EQ(4, mixer->OutputQueueMinGet_I());
    mixer->Mixer_OutputDelivered(nullptr, 1, mixer->OutputQueueMinGet_I());
    EXPECT_EQ(1, mixer->SpeedUpGet());
    mixer->Mixer_OutputDelivered(nullptr, 2, mixer->OutputQueueMinGet_I());
    EXPECT_EQ(0, mixer->SpeedUpGet());
  }
}

TEST_F(MixerMediaTest, LiveWaitsArePacedByTheLastHundredStepsOrAFixedDivision) {
  struct Case {
    const char* name;
    double rate;
    const char16_t* divider;
    std::vector<LONGLONG> readings;  // the pacing clock at each step
    std::vector<LONGLONG> due;       // the due time each step arms (negative: ahead)
  };
  const Case cases[] = {
      {"on schedule", 25.0, u"0", {0, 400'000, 800'000}, {-400'000, -400'000, -400'000}},
      {"late: the schedule restarts", 25.0, u"0", {0, 400'000, 1'200'000, 1'300'000}, {-400'000, -400'000, 0, -400'000}},
      {"a fixed division", 25.0, u"2", {0, 1'000'000, 5'000'000}, {-200'000, -200'000, -200'000}},
      {"rate 0", 0.0, u"1", {0, 7'000'000}, {-333'667, -333'667}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mixer = MakeStarted(c.rate);
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::live.fixed_wait_div"), CComBSTR(c.divider)));
    for (size_t i = 0; i < c.readings.size(); ++i) {
      mixer->MixPacingClock().FixedTimeSet(c.readings[i]);
      EXPECT_HR(S_OK, mixer->DoMixing(nullptr, false, LONGLONG(i)));
      EXPECT_EQ(c.due[i], mixer->MixDueLastGet()) << "step " << i;
    }
    mixer->ObjectClose();
  }
}

// ---- the mixing step over a scripted input ----

// An input started through the container interface: a paused mixer runs and fires
// "pause"/"pause-done"; an input that is not the mixer's is not found, one whose file does not
// start is refused and leaves the mixer as it was.
TEST_F(MixerMediaTest, AContainerStartOfAnInputRunsAPausedMixer) {
  const struct {
    const char* name;
    bool known;
    eVxState inputState;
    HRESULT result;
    eVxState mixerState;
    size_t pauseDone;
  } kCases[] = {
      {"a playing input", true, eVxS_Running, S_OK, eVxS_Running, 1},
      {"not an input", false, eVxS_Running, static_cast<HRESULT>(0x80070002), eVxS_Paused, 0},
      {"a file that does not start", true, eVxS_Stopped, static_cast<HRESULT>(0x80040226), eVxS_Paused, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RegistryDword(u"background.direct_out", 1);
    auto mixer = MakePush();
    mixer->PropsSet(CComBSTR(u"object::on_event.sync"), CComBSTR(u"true"));
    mixer->ObjectCallbackSet(events, 0);
    ASSERT_HR(S_OK, mixer->FilePlayPause(0));
    QuietBackground(mixer);
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"background.direct_out"), CComBSTR(u"false")));
    CComPtr<item_test::FakeInner> input = item_test::FakeInner::Make();
    input->objectI = true;
    input->setInterfaceResult = S_OK;
    input->fileState = true;
    input->state = c.inputState;
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), static_cast<IVxObject*>(input.p), nullptr, nullptr, &item.p, 0.0));
    events->Clear();
    const int startsBefore = input->starts;
    CComPtr<item_test::FakeInner> stranger = item_test::FakeInner::Make();
    EXPECT_HR(c.result, mixer->ContainerFilePlayStart_I(c.known ? static_cast<IUnknown*>(item.p)
                                                                 : static_cast<IVxObject*>(stranger.p), 0.0));
    EXPECT_EQ(c.mixerState, mixer->StateRead());
    EXPECT_EQ(c.pauseDone, events->Named(u"pause").size());
    if (c.pauseDone) {
      EXPECT_EQ(u"pause(pause-done)", events->Named(u"pause")[0]);
    }
    if (c.inputState == eVxS_Stopped) {
      EXPECT_EQ(startsBefore + 1, input->starts);  // its file was asked to start
    }
    mixer->ObjectClose();
  }
}

// Sync mode's sound of a hand-made request: the streams of the items' own descriptors, each once
// (a stream named twice and a transition's descriptor add nothing more), none waited for; the
// base frame's sound in its own format is not carried into a step without it; unset output
// properties give no sound.
TEST_F(MixerMediaTest, SyncModeSoundMixesTheRequestsStreamsOnce) {
  auto mixer = Make();
  using Engine = CCoVxMixer;
  Engine::Request request;
  CAutoObj<VxMixerStream> stream(new VxMixerStream);
  for (const CInputWait::eSide side : {CInputWait::eSide::Normal, CInputWait::eSide::Normal, CInputWait::eSide::Transition}) {
    CAutoObj<Engine::Descriptor> d(new Engine::Descriptor);
    d.Peek()->streamId = side == CInputWait::eSide::Normal ? u"s1" : u"s1-trans";
    d.Peek()->stream = stream;
    d.Peek()->side = side;
    d.Peek()->wait = CAutoObj<CInputWait>(new CInputWait);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(d.Peek()->Event(), 0));  // made signalled
    request.inputs.push_back({nullptr, {d}});
  }
  const VX_AUD_PROPS stereo{2, 48000, 16, 0};
  std::vector<SHORT> base(2 * 960);
  for (size_t i = 0; i < base.size(); ++i) base[i] = SHORT(i * 3);
  const VX_TIME time{0, 400'000, {}, static_cast<eVxFrameFlags>(0)};
  VX_AUD_PROPS out = stereo;
  LONG bytes = 0;
  const BYTE* mixed = nullptr;
  ASSERT_HR(S_OK, mixer->Sync_DoMixingAudio(request, &stereo, &out, time, LONG(base.size() * 2),
                                            reinterpret_cast<const BYTE*>(base.data()), &bytes, &mixed));
  ASSERT_EQ(LONG(base.size() * 2), bytes);
  const SHORT* samples = reinterpret_cast<const SHORT*>(mixed);
  for (size_t i = 0; i < base.size(); i += 61) EXPECT_EQ(base[i], samples[i]) << i;  // the muted input leaves it all
  EXPECT_EQ(u"960", Get(mixer, u"stat::s1.audio.silence"));
  EXPECT_EQ(u"", Get(mixer, u"stat::s1-trans.audio.silence"));
  // No base sound: a frame's time of silence, nothing carried over.
  ASSERT_HR(S_OK, mixer->Sync_DoMixingAudio(request, &stereo, &out, time, 0, nullptr, &bytes, &mixed));
  ASSERT_EQ(1920 * 2 * 2, bytes);
  samples = reinterpret_cast<const SHORT*>(mixed);
  for (LONG i = 0; i < bytes / 2; i += 61) EXPECT_EQ(0, samples[i]) << i;
  VX_AUD_PROPS off{};
  off.nChannels = -1;
  EXPECT_HR(S_FALSE, mixer->Sync_DoMixingAudio(request, &stereo, &off, time, 0, nullptr, &bytes, &mixed));
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(nullptr, mixed);
}

// A live input whose source timed out gives its last frame again, as a pause, and sets no pace,
// while the outputs take live frames without waiting: a live frame that no input renewed waits for
// its slot on a grid of one output period. A frame with a fresh live input, or one that is not
// live, leaves at once.
TEST_F(MixerMediaTest, SyncLiveFramesThatNoInputRenewedLeaveOnAGridOfOneOutputPeriod) {
  auto mixer = Make();
  CCoVxMixer::Request request;
  request.props.vidProps = Format(25.0);
  VxRateTimer& grid = mixer->Sync_RepeatGrid();
  // One step at `now` (100 ns on the grid's clock) whose input frame has `input` as its flags and
  // whose output frame has `output`; the grid's due slot after it.
  const auto step = [&](LONG input, LONG output, LONGLONG now) {
    CComPtr<IQvFrame> frame = Frame(&request.props.vidProps, 0, 0);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.eFFlags = static_cast<eVxFrameFlags>(input);
    frame->QvTimeSet(&time);
    request.inputs.clear();
    request.inputs.push_back({CComPtr<IUnknown>(frame.p), {}});
    grid.OutputClock().FixedTimeSet(now);
    mixer->Sync_RepeatPace(request, output);
    return grid.SlotDueGet();
  };
  const LONG repeat = eQvF_Live | eQvF_Pause;
  EXPECT_EQ(1, step(repeat, eQvF_Live, 0)) << "the first repeat starts the grid";
  EXPECT_EQ(2, step(repeat, eQvF_Live, 300'000)) << "the next waits for slot 1";
  EXPECT_EQ(3, step(repeat, eQvF_Live, 700'000));
  EXPECT_EQ(3, step(eQvF_Live, eQvF_Live, 700'000)) << "a fresh live input sets the pace";
  EXPECT_EQ(3, step(repeat, 0, 700'000)) << "frames that are not live wait for room downstream";
  EXPECT_EQ(3, step(0, 0, 700'000));
  mixer->ObjectClose();
}

namespace scripted {

// A mixer in push mode fed by a fake input object whose frames the test pushes on a thread of its
// own, as an input's delivery thread would; the test runs the mixing steps itself. The steps wait
// for the input on the real clock (the 250 ms file wait, the audio waits): the tests run apart.
class MixerStepRealClockTest : public MixerMediaTest {
 protected:
  void SetUp() override {
    MixerMediaTest::SetUp();
    inner = item_test::FakeInner::Make();
    inner->objectI = true;
    inner->setInterfaceResult = S_OK;
    inner->name = u"scripted";
    inner->fileState = true;  // a playing input: the started mixer connects it as it is added
  }
  // The started mixer with the scripted input connected.
  void Start() {
    // A table's next case starts afresh: the previous case's mixer closed, its item let go.
    if (mixer) mixer->ObjectClose();
    item.Release();
    mixer = MakeStarted();
    // The quiet background sends nothing: the inputs mix through the steps from now on.
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"background.direct_out"), CComBSTR(u"false")));
    StepsByHand(mixer);
    // The test takes the frames as they come: no pacing by their times.
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0")));
    ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), static_cast<IVxObject*>(inner.p), nullptr, nullptr, &item.p, 0.0));
  }
  void TearDown() override {
    if (mixer) mixer->ObjectClose();  // lets go of a frame the paused input holds
    if (pusher.joinable()) pusher.join();
    MixerMediaTest::TearDown();
  }
  // Pushes `count` frames of the test format, 400,000 apart, from a thread, and waits until the
  // input holds the first.
  void Push(int count) {
    PushFrom(count);
    const std::vector<CAutoObj<CCoVxItem>> items = mixer->StreamItems_I();
    ASSERT_EQ(1u, items.size());
    const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(items[0], false);
    ASSERT_FALSE(stream.IsEmpty());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stream.Peek()->ReadyEvent(), 10'000));
  }
  void PushFrom(int count) {
    pusher = std::thread([this, count] {
      const VX_VID_PROPS video = Format(25.0);
      for (int i = 0; i < count; ++i)
        mixer->MediaReceive(CComBSTR(u"scripted"), static_cast<IVxObject*>(inner.p), Frame(&video, BYTE(0x20 + i), i * 400'000LL));
    });
  }
  // The times of the first `count` frames the mixer sent.
  std::vector<VX_TIME> Sent(size_t count) {
    std::vector<VX_TIME> times;
    for (size_t i = 0; i < count; ++i) {
      CComPtr<IQvFrame> frame = receiver->Wait(i);
      if (!frame) break;
      VX_TIME time{};
      frame->QvTimeGet(&time);
      times.push_back(time);
    }
    return times;
  }
  CComPtr<CComObject<CCoVxMixer>> mixer;
  CComPtr<item_test::FakeInner> inner;
  CComPtr<IVxItem> item;
  std::thread pusher;
};

TEST_F(MixerStepRealClockTest, RunningStepsStepTheStartByOneFrameWithABreakOnTheFirstOnly) {
  Start();
  Push(4);
  {
    // Each step reports its waits and the times it gave the frame.
    LogCapture log;
    for (LONGLONG i = 0; i < 4; ++i) ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, i)) << i;
    const std::vector<std::u16string> done = log.Matching(u"DoMixing() [MIX] - WAIT DONE bLockedLive=0 (0 LIVE Wait:");
    ASSERT_EQ(4u, done.size());
    EXPECT_NE(std::u16string::npos, done[0].find(u"(1 FILE Real:")) << corvane::test::Narrow(done[0]);
    EXPECT_NE(std::u16string::npos, done[0].find(u" res:0) In:")) << corvane::test::Narrow(done[0]);
  }
  const std::vector<VX_TIME> sent = Sent(4);
  ASSERT_EQ(4u, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(LONGLONG(i) * 400'000, sent[i].rtStartTime) << i;
    EXPECT_EQ(LONGLONG(i + 1) * 400'000, sent[i].rtEndTime) << i;
    EXPECT_EQ(i == 0, (sent[i].eFFlags & eQvF_Break) != 0) << i;
  }
  // No fifth frame comes: the file input is late, and the receive path would try again.
  LogCapture log;
  EXPECT_HR(VxMixerHr::kNotHandled, mixer->DoMixing(nullptr, false, 4));  // VFW_E_ENUM_OUT_OF_SYNC
  EXPECT_EQ(1u, log.Matching(u"DoMixing() [MIX] - FILE(1) WAIT TIMEOUT").size());
}

TEST_F(MixerStepRealClockTest, AStoppedMixerPassesTheFrameUnmixed) {
  mixer = MakePush();
  const VX_VID_PROPS video = Format(25.0);
  CComPtr<IQvFrame> frame = Frame(&video, 0x33, 2'000'000);
  ASSERT_HR(S_OK, mixer->DoMixing(frame, false, 0));
  CComPtr<IQvFrame> out = receiver->Wait(0);
  ASSERT_TRUE(out);
  VX_TIME time{};
  out->QvTimeGet(&time);
  EXPECT_EQ(2'000'000, time.rtStartTime);
  EXPECT_EQ(2'400'000, time.rtEndTime);
  EXPECT_EQ(Sound(frame), Sound(out));
}

TEST_F(MixerStepRealClockTest, PausedStepsRepeatTheirStartWithABreakAndTheSceneTimeFollowsPauseChanges) {
  struct Case {
    const char16_t* pauseChanges;
    double sceneStep;  // per paused step (100 ns)
  };
  // One mixer per case would restart the input; the setting is read at each step.
  Start();
  Push(7);
  ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 0));
  ASSERT_HR(S_OK, mixer->FilePlayPause(0.0));
  size_t step = 1;
  for (const Case& c : {Case{u"0", 400'000}, Case{u"1", 0}, Case{u"2", 0}}) {
    SCOPED_TRACE(std::u16string(c.pauseChanges) == u"0" ? "pause_changes 0" : "pause_changes 1 or 2");
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"pause_changes"), CComBSTR(c.pauseChanges)));
    ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, LONGLONG(step++)));
    const double before = mixer->MixSceneTimeGet();
    ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, LONGLONG(step++)));
    EXPECT_DOUBLE_EQ(c.sceneStep, mixer->MixSceneTimeGet() - before);
  }
  const std::vector<VX_TIME> sent = Sent(step);
  ASSERT_EQ(step, sent.size());
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(400'000, sent[i].rtStartTime) << i;
    EXPECT_NE(0, sent[i].eFFlags & eQvF_Break) << i;
  }
}

// A scene drawn outside a step binds in sync mode both the streams that were started and those
// whose object has a receiver; a stream whose object answers that it has none, and was not
// started, stays unbound.
TEST_F(MixerMediaTest, ASyncSceneBindsStartedStreamsAndThoseWithAReceiver) {
  for (const bool receiver : {true, false}) {
    SCOPED_TRACE(receiver ? "a receiver" : "none");
    auto mixer = Make();
    VX_VID_PROPS video = Format(25.0);
    ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
    CComPtr<item_test::FakeInner> input = item_test::FakeInner::Make();
    input->objectI = receiver;  // without the inner interface no receiver is found
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), static_cast<IVxObject*>(input.p), nullptr, nullptr, &item.p, 0.0));
    const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(mixer->StreamItems_I()[0], true);
    ASSERT_FALSE(stream.IsEmpty());
    eVxState state = eVxS_Running;
    stream.Peek()->StateGet(&state, nullptr);
    ASSERT_LT(state, eVxS_Paused);  // not started: the mixer does not run
    const VxScenes::ElementPtr scene = mixer->ActiveSceneGet_I();
    CComPtr<IVxElement> shown;
    ASSERT_HR(S_OK, scene.Peek()->ElementNodeGet(u"foreground", true).Peek()->ElementsAdd(
                        CComBSTR(u"v1"), CComBSTR(u"video"), CComBSTR(u"stream_id=s1"), &shown.p, 0));
    mixer->_UpdateBlocks(false);
    EXPECT_EQ(receiver, stream.Peek()->ShowsStream(VxScenes::CoElement::FromUnknown(shown)));
    stream.Peek()->Stream_Start();
    mixer->_UpdateBlocks(false);
    EXPECT_TRUE(stream.Peek()->ShowsStream(VxScenes::CoElement::FromUnknown(shown)));
    mixer->ObjectClose();
  }
}

// The foreground's video elements are bound to their streams and drawn by every step; a step
// whose second drawing pass serves fewer elements than the first sends nothing with
// "output.skip_if_not_ready" and breaks the next frame.
TEST_F(MixerStepRealClockTest, StepsDrawTheForegroundAndSkipAFrameWhoseElementsChangedUnderIt) {
  Start();
  ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"output.skip_if_not_ready"), CComBSTR(u"true")));
  const VxScenes::ElementPtr scene = mixer->ActiveSceneGet_I();
  ASSERT_FALSE(scene.IsEmpty());
  VxScenes::CoElement* foreground = scene.Peek()->ElementNodeGet(u"foreground", true).Peek();
  auto add = [&](LPCWSTR id, LPCWSTR props) {
    CComPtr<IVxElement> child;
    EXPECT_HR(S_OK, foreground->ElementsAdd(CComBSTR(id), CComBSTR(u"video"), CComBSTR(props), &child, 0));
    return VxScenes::CoElement::FromUnknown(child);
  };
  VxScenes::CoElement* shown = add(u"v1", u"stream_id=s1 w=0.5");
  Push(3);
  ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 0));
  const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(mixer->StreamItems_I()[0], false);
  EXPECT_TRUE(stream.Peek()->ShowsStream(shown));
  EXPECT_FALSE(VideoBlockFind(shown).IsEmpty());
  // A change shorter than a frame, ending in the element's removal between the two passes.
  VxScenes::CoElement* leaving = add(u"v2", u"stream_id=s1 x=0");
  ASSERT_HR(S_OK, leaving->ElementMultipleSet(CComBSTR(u"x=0.5 _remove_=true"), 0.02));
  LogCapture log;
  EXPECT_HR(S_FALSE, mixer->DoMixing(nullptr, false, 1));
  EXPECT_EQ(1u, log.Matching(u"DoMixing() SOME STREAMS NOT READY (2/1)!!!").size());
  EXPECT_EQ(1, foreground->ChildCount());
  ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 2));
  const std::vector<VX_TIME> sent = Sent(2);
  ASSERT_EQ(2u, sent.size());
  EXPECT_NE(0, sent[1].eFFlags & eQvF_Break);
  EXPECT_EQ(800'000, sent[1].rtStartTime);
  // The element (half the width, centred) shows the stream's picture over the black output.
  CComPtr<IQvFrame> out = receiver->Wait(1);
  QV_VID_PTR planes{};
  ASSERT_HR(S_OK, out->QvVideoGetBytesEx(&planes));
  const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) + 18 * planes.cbVideoRowBytes[0];
  EXPECT_EQ(0x80, row[4 * 2]);  // U, Y of pixel 4: black
  EXPECT_EQ(0x10, row[4 * 2 + 1]);
  EXPECT_EQ(0x22, row[32 * 2 + 1]);  // the third frame's shade in the middle
}

// Activating a scene binds its elements at once and the next frame shows them; before a format
// the blocks stay as they are, and an unknown scene changes nothing.
TEST_F(MixerStepRealClockTest, AnActivatedSceneShowsOnTheNextFrame) {
  {
    auto bare = Make();
    CComBSTR id;
    ASSERT_HR(S_OK, bare->ScenesAdd(nullptr, &id.m_str, nullptr));
    LogCapture log;
    EXPECT_HR(S_OK, bare->ScenesActiveSet(id, nullptr));
    EXPECT_EQ(1u, log.Matching(u"ScenesActiveSet() NOT Update BLOCKS (NO VidProps)").size());
  }
  Start();
  Push(3);
  ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 0));  // the first scene shows nothing
  CComBSTR id, active;
  CComPtr<IVxElements> scene;
  ASSERT_HR(S_OK, mixer->ScenesAdd(nullptr, &id.m_str, &scene.p));
  VxScenes::CoElement* root = VxScenes::CoElement::FromUnknown(scene);
  ASSERT_TRUE(root);
  CComPtr<IVxElement> video;
  ASSERT_HR(S_OK, root->ElementNodeGet(u"foreground", true).Peek()->ElementsAdd(
                      CComBSTR(u"v1"), CComBSTR(u"video"), CComBSTR(u"stream_id=s1"), &video.p, 0));
  ASSERT_HR(S_OK, mixer->ScenesActiveGet(&active.m_str, nullptr, nullptr));
  EXPECT_TRUE(FAILED(mixer->ScenesActiveSet(CComBSTR(u"no-such-scene"), nullptr)));
  CComBSTR still;
  ASSERT_HR(S_OK, mixer->ScenesActiveGet(&still.m_str, nullptr, nullptr));
  EXPECT_EQ(std::u16string(active.m_str), std::u16string(still.m_str));

  LogCapture log;
  ASSERT_HR(S_OK, mixer->ScenesActiveSet(id, nullptr));
  EXPECT_EQ(1u, log.Matching(u"ScenesActiveSet() Update BLOCKS:1").size());
  const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(mixer->StreamItems_I()[0], false);
  EXPECT_TRUE(stream.Peek()->ShowsStream(VxScenes::CoElement::FromUnknown(video)));
  ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 1));
  CComPtr<IQvFrame> out = receiver->Wait(1);
  ASSERT_TRUE(out);
  QV_VID_PTR planes{};
  ASSERT_HR(S_OK, out->QvVideoGetBytesEx(&planes));
  const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) + 18 * planes.cbVideoRowBytes[0];
  EXPECT_NE(0x10, row[32 * 2 + 1]);  // a stream's shade, no longer the black of an empty scene
}

// The inputs' sound reaches the mixed frames at the level of the elements that show them (their
// "audio_gain" in dB); a level below 0.001 mutes the input (its audio dropped and counted as
// silence). An output format without audio settings mixes 2 channels of 16 bits at 48 kHz.
TEST_F(MixerStepRealClockTest, TheMixedSoundTakesTheInputsAtTheirElementsLevel) {
  const struct {
    const char16_t* props;
    double level;
  } kCases[] = {
      {u"stream_id=s1 audio_gain=-6", 0.501187},
      {u"stream_id=s1 audio_gain=0", 1.0},
      {u"stream_id=s1 audio_gain=-100", 0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.props, c.props + std::char_traits<char16_t>::length(c.props)));
    Start();
    const VxScenes::ElementPtr scene = mixer->ActiveSceneGet_I();
    CComPtr<IVxElement> video;
    ASSERT_HR(S_OK, scene.Peek()->ElementNodeGet(u"foreground", true).Peek()->ElementsAdd(
                        CComBSTR(u"v1"), CComBSTR(u"video"), CComBSTR(c.props), &video.p, 0));
    mixer->_UpdateBlocks(false);  // bound before the first frame comes
    Push(1);
    ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 0));
    CComPtr<IQvFrame> out = receiver->Wait(0);
    ASSERT_TRUE(out);
    VX_AV_PROPS props{};
    out->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(2, props.audProps.nChannels);
    EXPECT_EQ(16, props.audProps.nBitsPerSample);
    EXPECT_EQ(48000, props.audProps.nSamplesPerSec);
    const std::vector<SHORT> sound = Sound(out);
    ASSERT_GE(sound.size(), 1920u);
    for (size_t j = 0; j < 1920; j += 97) EXPECT_NEAR(c.level * double(j * 7), sound[j], 1.0) << j;
    if (c.level == 0) {
      EXPECT_NE(u"", Get(mixer, u"stat::s1.audio.silence"));
    }
    mixer->ObjectClose();
    pusher.join();
    mixer.Release();
  }
}

// The gain at which the mix took the inputs' tone (its samples rise by 14 a sample in each
// channel): the median rise between neighbouring samples of one channel inside the tone, over 14;
// -1 without any.
double ToneGain(const std::vector<SHORT>& sound) {
  std::vector<int> rises;
  for (size_t p = 0; p + 2 < sound.size(); ++p)
    if (sound[p] != 0 && sound[p + 2] > sound[p]) rises.push_back(sound[p + 2] - sound[p]);
  if (rises.empty()) return -1;
  std::nth_element(rises.begin(), rises.begin() + rises.size() / 2, rises.end());
  return rises[rises.size() / 2] / 14.0;
}

// Two full-frame elements of one input, one over the other: the upper one hides the lower, which
// then takes no share of the input's sound, so the input is heard once, on an RGB output as on a
// YUV one. The frames after the first are measured: the first is mixed before any block holds a
// picture, and where an input's sound lands among the output frames depends on the clock.
TEST_F(MixerStepRealClockTest, AnInputUnderItsOwnOpaquePictureIsHeardOnce) {
  constexpr int kFrames = 4;
  for (const eQvCC fcc : {eQvCC_UYVY, eQvCC_RGB32}) {
    SCOPED_TRACE(fcc == eQvCC_UYVY ? "UYVY" : "RGB32");
    outputFcc = fcc;
    Start();
    const VxScenes::ElementPtr scene = mixer->ActiveSceneGet_I();
    const VxScenes::ElementPtr foreground = scene.Peek()->ElementNodeGet(u"foreground", true);
    for (const char16_t* id : {u"lower", u"upper"}) {
      CComPtr<IVxElement> video;
      ASSERT_HR(S_OK, foreground.Peek()->ElementsAdd(CComBSTR(id), CComBSTR(u"video"), CComBSTR(u"stream_id=s1"), &video.p, 0));
    }
    mixer->_UpdateBlocks(false);
    Push(kFrames);
    for (int step = 0; step < kFrames; ++step) ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, step));
    std::vector<SHORT> later;
    for (int k = 1; k < kFrames; ++k) {
      CComPtr<IQvFrame> out = receiver->Wait(k);
      ASSERT_TRUE(out) << k;
      const std::vector<SHORT> sound = Sound(out);
      later.insert(later.end(), sound.begin(), sound.end());
    }
    EXPECT_NEAR(1.0, ToneGain(later), 0.05);
    mixer->ObjectClose();
    pusher.join();
    mixer.Release();
  }
}

// The background's sound (the stepped frame's own) fills in what the inputs leave free, or goes at
// the object's "audio_gain" once the background's "audio_gain" holds a number. Input and
// background carry the same samples, so the mix is their summed factor.
TEST_F(MixerStepRealClockTest, TheBackgroundSoundFillsWhatTheInputsLeaveOrGoesAtItsOwnGain) {
  constexpr double kGain = 0.501187;  // -6 dB
  const struct {
    const char16_t* name;
    const char16_t* element;
    const char16_t* backgroundGain;  // null: automatic
    double factor;
  } kCases[] = {
      {u"an input at 0.2 leaves 0.8", u"stream_id=s1 audio_gain=-13.9794", nullptr, 1.0},
      {u"an input at 1 leaves nothing", u"stream_id=s1 audio_gain=0", nullptr, 1.0},
      {u"the background at -6 dB", u"stream_id=s1 audio_gain=-13.9794", u"0", 0.2 + kGain},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    Start();
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::audio_gain"), CComBSTR(u"-6")));
    if (c.backgroundGain) {
      const CAutoObj<CCoVxItem> background = mixer->BackgroundItem_I();
      ASSERT_FALSE(background.IsEmpty());
      ASSERT_TRUE(PropsStringSet(background.Peek()->Props().Peek(), u"audio_gain", c.backgroundGain, true, false));
    }
    CComPtr<IVxElement> video;
    ASSERT_HR(S_OK, mixer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", true).Peek()->ElementsAdd(
                        CComBSTR(u"v1"), CComBSTR(u"video"), CComBSTR(c.element), &video.p, 0));
    mixer->_UpdateBlocks(false);
    Push(1);
    const VX_VID_PROPS format = Format(25.0);
    ASSERT_HR(S_OK, mixer->DoMixing(Frame(&format, 0x10, 0), false, 0));
    CComPtr<IQvFrame> out = receiver->Wait(0);
    ASSERT_TRUE(out);
    const std::vector<SHORT> sound = Sound(out);
    ASSERT_EQ(1920u, sound.size());
    // The object's "audio_gain" also sets the sent frame's gain.
    for (size_t j = 0; j < sound.size(); j += 97)
      EXPECT_NEAR(c.factor * kGain * double(j * 7), sound[j], 2.0) << j;
    mixer->ObjectClose();
    pusher.join();
    mixer.Release();
  }
}

// The mixed frame takes its timecode from the input at the source index (the last input for an
// index past them) and its creation stamp from its inputs' frames.
TEST_F(MixerStepRealClockTest, TheMixedFrameTakesTheTimecodeAndCreationStampOfItsInputs) {
  for (const char16_t* index : {u"0", u"5"}) {
    SCOPED_TRACE(index[0] == u'0' ? "source index 0" : "source index past the inputs");
    Start();
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::timecode.source_idx"), CComBSTR(index)));
    const LONGLONG stamp = FileTimeLocalNow() - 20'000'000;  // two seconds ago
    pusher = std::thread([this, stamp] {
      const VX_VID_PROPS video = Format(25.0);
      CComPtr<IQvFrame> frame = Frame(&video, 0x40, 0);
      VX_TIME time{};
      frame->QvTimeGet(&time);
      time.tcFrame.nHours = 10;
      time.tcFrame.nFrames = 7;
      frame->QvTimeSet(&time);
      SideDataDataSet(frame, kSideCreateTime, stamp, 0);
      mixer->MediaReceive(CComBSTR(u"scripted"), static_cast<IVxObject*>(inner.p), frame);
    });
    const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(mixer->StreamItems_I()[0], false);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stream.Peek()->ReadyEvent(), 10'000));
    ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, 0));
    CComPtr<IQvFrame> out = receiver->Wait(0);
    ASSERT_TRUE(out);
    VX_TIME time{};
    out->QvTimeGet(&time);
    EXPECT_EQ(10, time.tcFrame.nHours);
    EXPECT_EQ(7, time.tcFrame.nFrames);
    EXPECT_EQ(stamp, CrtmGet(out));
    const std::u16string delay = Get(mixer, u"stat::mix_delay");  // ms since the stamp
    EXPECT_GE(std::stod(std::string(delay.begin(), delay.end())), 2000.0);
    mixer->ObjectClose();
    pusher.join();
    mixer.Release();
  }
}

// A background whose picture is switched off leaves video black under the scene.
TEST_F(MixerStepRealClockTest, ABackgroundWithoutPictureIsBlack) {
  Start();
  const CAutoObj<CCoVxItem> background = mixer->BackgroundItem_I();
  ASSERT_FALSE(background.IsEmpty());
  ASSERT_TRUE(PropsStringSet(background.Peek()->Props().Peek(), u"video", u"false", true, false));
  Push(1);
  const VX_VID_PROPS format = Format(25.0);
  ASSERT_HR(S_OK, mixer->DoMixing(Frame(&format, 0x60, 0), false, 0));
  CComPtr<IQvFrame> out = receiver->Wait(0);
  ASSERT_TRUE(out);
  QV_VID_PTR planes{};
  ASSERT_HR(S_OK, out->QvVideoGetBytesEx(&planes));
  for (LONG y = 0; y < 36; y += 5) {
    const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) + y * planes.cbVideoRowBytes[0];
    for (int i = 0; i < 128; i += 7) EXPECT_EQ(i % 2 ? 0x10 : 0x80, row[i]) << y << "," << i;
  }
}

// A frame of the test format (none: audio alone) carrying `sound` in `audio`'s format.
CComPtr<IQvFrame> SoundFrame(bool video, const VX_AUD_PROPS& audio, const std::vector<SHORT>& sound, LONGLONG start) {
  VX_AV_PROPS props{};
  if (video) props.vidProps = Format(25.0);
  props.audProps = audio;
  std::vector<BYTE> picture(64 * 36 * 2, 0x40);
  const LONG samples = LONG(sound.size()) / audio.nChannels;
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, video ? LONGLONG(reinterpret_cast<uintptr_t>(picture.data())) : 0, samples,
                                        LONGLONG(reinterpret_cast<uintptr_t>(sound.data())), &made, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  VX_TIME time{start, start + 400'000, {}, static_cast<eVxFrameFlags>(0)};
  if (frame) frame->QvTimeSet(&time);
  return CComPtr<IQvFrame>(frame);
}

// `samples` frames of `channels` channels: a ramp of its own step per input.
std::vector<SHORT> Ramp(LONG samples, INT channels, INT step) {
  std::vector<SHORT> sound(size_t(samples) * channels);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = SHORT((LONG(i) * step) % 20000 - 10000);
  return sound;
}

// Two scripted inputs "s1" and "s2", each shown by a video element of its own.
class MixerTwoInputsRealClockTest : public MixerStepRealClockTest {
 protected:
  void StartTwo(LPCWSTR first, LPCWSTR second) {
    Start();
    inner2 = item_test::FakeInner::Make();
    inner2->objectI = true;
    inner2->setInterfaceResult = S_OK;
    inner2->name = u"scripted2";
    inner2->fileState = true;
    ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s2"), static_cast<IVxObject*>(inner2.p), nullptr, nullptr, &item2.p, 0.0));
    VxScenes::CoElement* foreground = mixer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", true).Peek();
    for (const auto& [id, props] : {std::pair{u"v1", first}, std::pair{u"v2", second}}) {
      CComPtr<IVxElement> child;
      ASSERT_HR(S_OK, foreground->ElementsAdd(CComBSTR(id), CComBSTR(u"video"), CComBSTR(props), &child, 0));
    }
    mixer->_UpdateBlocks(false);
  }
  // One frame into each input, each from a thread of its own, waited for until both inputs hold it.
  void PushBoth(CComPtr<IQvFrame> a, CComPtr<IQvFrame> b) {
    pusher = std::thread([this, a] { mixer->MediaReceive(CComBSTR(u"scripted"), static_cast<IVxObject*>(inner.p), a); });
    pusher2 = std::thread([this, b] { mixer->MediaReceive(CComBSTR(u"scripted2"), static_cast<IVxObject*>(inner2.p), b); });
    for (const CAutoObj<CCoVxItem>& each : mixer->StreamItems_I()) {
      const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(each, false);
      ASSERT_FALSE(stream.IsEmpty());
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stream.Peek()->ReadyEvent(), 10'000));
    }
  }
  // The sound of the step over `base` (null: a fresh frame).
  std::vector<SHORT> Step(IQvFrame* base) {
    EXPECT_HR(S_OK, mixer->DoMixing(base, false, 0));
    CComPtr<IQvFrame> out = receiver->Wait(0);
    EXPECT_TRUE(out);
    return out ? Sound(out) : std::vector<SHORT>();
  }
  void TearDown() override {
    if (mixer) mixer->ObjectClose();
    if (pusher2.joinable()) pusher2.join();
    MixerStepRealClockTest::TearDown();
  }
  CComPtr<item_test::FakeInner> inner2;
  CComPtr<IVxItem> item2;
  std::thread pusher2;
};

// Inputs of 1,601 and 1,602 samples over a background of 1,600 give 1,600: sizes this close take
// the smaller. The inputs at 0.5 each leave the background out.
TEST_F(MixerTwoInputsRealClockTest, CloseSizesGiveTheSmallestAndTwoHalvesLeaveTheBackgroundOut) {
  const VX_AUD_PROPS stereo{2, 48000, 16, 0};
  StartTwo(u"stream_id=s1 audio_gain=-6.0206", u"stream_id=s2 audio_gain=-6.0206");
  const std::vector<SHORT> a = Ramp(1601, 2, 7), b = Ramp(1602, 2, 3), background(1600 * 2, 9000);
  PushBoth(SoundFrame(true, stereo, a, 0), SoundFrame(true, stereo, b, 0));
  const std::vector<SHORT> out = Step(SoundFrame(true, stereo, background, 0));
  ASSERT_EQ(1600u * 2, out.size());
  for (size_t i = 0; i < out.size(); i += 53) EXPECT_NEAR(0.5 * a[i] + 0.5 * b[i], out[i], 1.0) << i;
}

// An input of two stereo tracks mixed into a one-track output adds its first track.
TEST_F(MixerTwoInputsRealClockTest, TwoTracksIntoOneAddTheFirst) {
  const VX_AUD_PROPS stereo{2, 48000, 16, 0}, twoTracks{4, 48000, 16, 0b1010};
  StartTwo(u"stream_id=s1 audio_gain=0", u"stream_id=s2 audio_gain=-100");
  const std::vector<SHORT> a = Ramp(1920, 4, 5), b = Ramp(1920, 2, 3), background(1920 * 2, 0);
  PushBoth(SoundFrame(true, twoTracks, a, 0), SoundFrame(true, stereo, b, 0));
  const std::vector<SHORT> out = Step(SoundFrame(true, stereo, background, 0));
  ASSERT_EQ(1920u * 2, out.size());
  for (size_t s = 0; s < 1920; s += 37)
    for (size_t c = 0; c < 2; ++c) EXPECT_EQ(a[s * 4 + c], out[s * 2 + c]) << s << "," << c;
}

// Two inputs at -6 dB are ffmpeg's volume=-6dB of each and amix=normalize=0 of the two, within one
// step of the samples.
TEST_F(MixerTwoInputsRealClockTest, TwoInputsAtMinusSixDecibelsMatchFfmpegsVolumeAndAmix) {
  const VX_AUD_PROPS stereo{2, 48000, 16, 0};
  StartTwo(u"stream_id=s1 audio_gain=-6", u"stream_id=s2 audio_gain=-6");
  const std::vector<SHORT> a = Ramp(1920, 2, 7), b = Ramp(1920, 2, 11);
  const std::filesystem::path dir = corvane::test::MakeTempDir("amix");
  for (const auto& [name, sound] : {std::pair{"a.raw", &a}, std::pair{"b.raw", &b}}) {
    std::ofstream file(dir / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(sound->data()), std::streamsize(sound->size() * 2));
  }
  const std::string raw = "-f s16le -ar 48000 -ac 2 -i ";
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y " + raw + (dir / "a.raw").string() + " " + raw + (dir / "b.raw").string() +
      " -filter_complex \"[0]volume=-6dB[x];[1]volume=-6dB[y];[x][y]amix=inputs=2:normalize=0\" -f s16le -ac 2 " +
      (dir / "mix.raw").string()));
  std::ifstream file(dir / "mix.raw", std::ios::binary);
  std::vector<SHORT> expected(a.size());
  file.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * 2));
  ASSERT_EQ(std::streamsize(expected.size() * 2), file.gcount());
  PushBoth(SoundFrame(true, stereo, a, 0), SoundFrame(true, stereo, b, 0));
  const std::vector<SHORT> out = Step(nullptr);
  ASSERT_EQ(a.size(), out.size());
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
  EXPECT_LE(worst, 1);
}

}  // namespace scripted

}  // namespace

namespace {
class MixerBlocksUpdateTest : public mixer_test::MixerTest {};

// The occlusion pass over the foreground's blocks: the element drawn last is the top-most.
TEST_F(MixerBlocksUpdateTest, TheBlocksAboveHideWhatTheyCover) {
  VX_VID_PROPS hd{};
  hd.eVideoFormat = eVxVF_Custom;
  hd.fccType = eQvCC_UYVY;
  hd.nWidth = 1920;
  hd.nHeight = 1080;
  hd.dblRate = 25;
  struct Case {
    const char* name;
    const char16_t* cutOverlapped;
    eQvCC upperFcc;
    size_t lowerCells;
    double upperShare;
    double lowerWeight;  // of a cell of the lower block
  };
  const Case cases[] = {
      {"opaque over opaque", u"true", eQvCC_UYVY, 0, 1.0, 0},
      {"overlaps kept", u"false", eQvCC_UYVY, 96, 0.99, 0.99 * (1 - 0.99)},
      {"an ARGB picture on top lets the block below keep 0.7", u"true", eQvCC_ARGB32, 96, 0.3, 0.7},
      {"an opaque RGB picture on top hides the block below", u"true", eQvCC_RGB32, 0, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mixer = Make();
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::cut_overlapped"), CComBSTR(c.cutOverlapped)));
    const VxScenes::ElementPtr scene = mixer->ActiveSceneGet_I();
    ASSERT_FALSE(scene.IsEmpty());
    const VxScenes::ElementPtr foreground = scene.Peek()->ElementNodeGet(u"foreground", true);
    const VxScenes::ElementPtr lowerElement = foreground.Peek()->ElementNodeGet(u"lower", true);
    const VxScenes::ElementPtr upperElement = foreground.Peek()->ElementNodeGet(u"upper", true);
    const CAutoObj<VxVideoBlock> lower = VideoBlockGet(lowerElement.Peek()), upper = VideoBlockGet(upperElement.Peek());
    for (VxVideoBlock* block : {lower.Peek(), upper.Peek()}) {
      block->SetRects({0, 0, 1, 1}, {0, 0, 1920, 1080}, &hd);
      block->SetAlpha(1.0);
      VX_VID_PROPS picture = hd;
      if (block == upper.Peek()) picture.fccType = c.upperFcc;
      block->PicturePropsSet(picture);
    }
    mixer->UpdateBlocks(hd, foreground);
    EXPECT_NEAR(c.upperShare, upper.Peek()->VisibleShare(), 1e-9);
    ASSERT_EQ(c.lowerCells, lower.Peek()->Coverage().CellCount());
    EXPECT_EQ(c.lowerCells > 0, lower.Peek()->IsVisible());
    if (c.lowerCells) {
      EXPECT_NEAR(c.lowerWeight, lower.Peek()->Coverage().Find(5, 5)->weight, 1e-12);
    }
  }
}

}  // namespace
