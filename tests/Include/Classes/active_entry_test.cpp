// The active converter's frame entry: which path a frame takes, the rate-correction test, the
// re-cut of audio-only input into output frames, the audio buffer limit and the flush.
#include <gtest/gtest.h>

#include <numeric>

#include "../Base/LogCapture.h"
#include "active_objects.h"
#include "channels_objects.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::active::Frame;
using corvane::test::active::Props;
using corvane::test::active::TestOwner;
using channels_test::FakeFrame;

constexpr LONGLONG k25 = 400000;

// The frame comes from itself as the sender.
HRESULT Receive(TestOwner& owner, LPCWSTR channel, IUnknown* frame) { return owner.MediaReceive_Active(channel, frame, frame); }

TEST(ActiveEntry, PathsByCase) {
  struct Case {
    const char* name;
    const char16_t* key;
    const char16_t* value;
    bool gpu;
    bool unchanged;  // the frame itself was sent
    const char16_t* statistic;
  };
  const Case cases[] = {
      {"same format", nullptr, nullptr, false, true, u"no_conversion"},
      {"crop", u"object::crop", u"0,0,8,8", false, false, u"0"},
      {"mirror", u"object::mirror", u"h", false, false, u"0"},
      {"rotate", u"object::rotate", u"Right", false, false, u"0"},
      {"rotate none", u"object::rotate", u"none", false, true, u"no_conversion"},
      {"converter outside", u"object::qvconverter.enabled", u"true", false, true, u"no_conversion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOwner owner;
    owner.output_ = Props(25.0, 16, 8, 0);
    if (c.key) owner.Set(c.key, c.value);
    CComPtr<IQvFrame> frame = Frame(Props(25.0, 16, 8, 0), 0, k25, eQvF_Break);
    // Mode 0: the conversion path sends on the caller's thread, before the call returns.
    EXPECT_HR(S_OK, owner.MediaReceive_Active(u"ch", frame, frame));
    const auto sent = owner.Sends();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(c.unchanged, sent[0].frame.p == static_cast<IUnknown*>(frame.p));
    EXPECT_EQ(owner.Stat(u"active_frc"), c.statistic);
    EXPECT_EQ(c.unchanged, !owner.Has(u"active_frc.video"));
    EXPECT_EQ(owner.Puts(), c.unchanged ? 0 : 1);
  }
}

TEST(ActiveEntry, GpuFrameGoesDirectWhateverTheCrop) {
  TestOwner owner;
  owner.output_ = Props(25.0, 16, 8, 0);
  owner.Set(u"object::crop", u"0,0,8,8");
  CComPtr<FakeFrame> gpu = FakeFrame::Make();
  gpu->m_info.avProps = Props(25.0, 16, 8, 0);
  gpu->m_info.avProps.vidProps.eGPUFlags = static_cast<eGPUTextureFormat>(87);
  gpu->m_info.mTime.rtEndTime = k25;
  owner.output_.vidProps.eGPUFlags = gpu->m_info.avProps.vidProps.eGPUFlags;
  IUnknown* frame = static_cast<IQvFrame*>(gpu);
  EXPECT_HR(S_OK, owner.MediaReceive_Active(u"ch", frame, frame));
  ASSERT_EQ(owner.Sends().size(), 1u);
  EXPECT_EQ(owner.Sends()[0].frame.p, frame);
  EXPECT_EQ(owner.Puts(), 0);
}

TEST(ActiveEntry, RateCorrectionSwitchesOnKeepsAndLetsGo) {
  LogCapture log;
  TestOwner owner;
  owner.output_ = Props(25.0, 16, 8, 0);
  owner.Set(u"active_frc", u"1");
  // The mode the previous frame left is read: the first frame only sets it.
  VX_AV_PROPS declared = Props(23.976, 16, 8, 0);
  EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(declared, 0, 399990, eQvF_Break)));
  EXPECT_TRUE(log.Matching(u"Rate correction").empty());
  // 399,990 snaps to 400,000: 25.0 against 23.976.
  EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(declared, 399990, 799980)));
  ASSERT_EQ(log.Matching(u"ENABLE Rate correction(ch):23.976->25.000").size(), 1u);
  EXPECT_EQ(owner.Prop(u"object::active_frc.force"), u"ch");
  EXPECT_EQ(owner.Stat(u"active_frc"), u"1");

  // A frame of matching rate keeps it on while the property names the channel.
  const VX_AV_PROPS matching = Props(25.0, 16, 8, 0);
  EXPECT_HR(S_OK, Receive(owner, u"CH", Frame(matching, 800000, 1200000)));
  EXPECT_EQ(log.Matching(u"KEEP Rate correction(CH):25.000->25.000").size(), 1u);
  EXPECT_EQ(owner.Stat(u"active_frc"), u"1");

  // Another channel's force is dropped and the frame goes direct.
  owner.Set(u"object::active_frc.force", u"other");
  EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(matching, 1200000, 1600000)));
  EXPECT_EQ(log.Matching(u"DISABLE Rate correction(ch):25.000->25.000").size(), 1u);
  EXPECT_EQ(owner.Prop(u"object::active_frc.force"), u"<none>");
  EXPECT_EQ(owner.Stat(u"active_frc"), u"no_conversion");
  EXPECT_EQ(owner.ThreadState(), eVxTS_None);  // the direct path stopped the thread
  EXPECT_EQ(owner.Sends().size(), 4u);
}

TEST(ActiveEntry, AudioOnlyInputIsRecutIntoOutputFrames) {
  struct Case {
    const char* name;
    double outRate;
    LONG perCall;
    int calls;
    std::vector<size_t> sentAfterCall;  // cumulative
    std::vector<LONG> samples;           // of the first frames sent
    bool picture = false;                // the output has a picture format
  };
  const Case cases[] = {
      {"1920 at 50p", 50.0, 1920, 2, {2, 4}, {960, 960, 960, 960}},
      {"1000 at 50p", 50.0, 1000, 3, {1, 2, 3}, {960, 960, 960}},
      {"2000 at 29.97", 30000.0 / 1001, 2000, 5, {1, 2, 3, 4, 6}, {1601, 1602, 1601, 1602, 1602, 1601}},
      {"2000 at rate 0", 0.0, 2000, 5, {1, 2, 3, 4, 6}, {1601, 1602, 1601, 1602, 1602, 1601}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOwner owner;
    owner.output_ = Props(c.outRate, 16, 8, 2);
    if (!c.picture) {
      owner.output_.vidProps = VX_VID_PROPS{};
      owner.output_.vidProps.dblRate = c.outRate;
    }
    VX_AV_PROPS in{};
    in.audProps = {2, 48000, 16, 0};
    LONGLONG start = 0;
    for (int i = 0; i < c.calls; ++i) {
      const LONGLONG end = start + AudSamplesToTime(&in.audProps, c.perCall);
      CComPtr<IQvFrame> frame = Frame(in, start, end, i == 0 ? eQvF_Break : 0, c.perCall);
      ASSERT_HR(S_OK, owner.MediaReceive_Active(u"ch", frame, frame));
      EXPECT_EQ(owner.Sends().size(), c.sentAfterCall[static_cast<size_t>(i)]) << "call " << i;
      start = end;
    }
    const auto sent = owner.Sends();
    ASSERT_GE(sent.size(), c.samples.size());
    // 48,000 samples at 30000/1001 fps: 8008 samples in every five frames.
    LONGLONG expectedStart = 0;
    for (size_t k = 0; k < c.samples.size(); ++k) {
      EXPECT_EQ(sent[k].samples, c.samples[k]) << "frame " << k;
      // Each call's frames start where the audio buffered before it begins (input times rounded).
      EXPECT_NEAR(static_cast<double>(sent[k].time.rtStartTime), static_cast<double>(expectedStart), 1.0) << "frame " << k;
      EXPECT_EQ(sent[k].props.audProps.nBitsPerSample, 16);
      expectedStart = sent[k].time.rtEndTime;
    }
    EXPECT_EQ(sent[0].time.eFFlags & 0x31, eQvF_Break);  // the first frame carries the break
    EXPECT_EQ(sent[1].time.eFFlags & 0x31, 0);
    EXPECT_EQ(owner.Stat(u"active_frc"), u"audio_only_convert");
  }
}

// A frame that names a sound format but brings no sound and no picture goes out with the output's
// picture and a frame's worth of silence, and with the loudness record of that silence.
TEST(ActiveEntry, SilenceAddedOnTheDirectPathCarriesItsLevels) {
  TestOwner owner;
  owner.output_ = Props(25.0, 16, 8, 2);
  CComPtr<FakeFrame> soundless = FakeFrame::Make();
  soundless->m_info.avProps.audProps = {2, 48000, 16, 0};
  soundless->m_info.mTime.rtEndTime = k25;
  soundless->m_time = soundless->m_info.mTime;
  ASSERT_HR(S_OK, Receive(owner, u"ch", static_cast<IQvFrame*>(soundless)));
  const auto sent = owner.Sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(owner.Stat(u"active_frc"), u"audio_convert");
  EXPECT_EQ(sent[0].samples, 1920);
  const VX_AUDIO_LOUDNESS& levels = sent[0].props.ancData.audOutput;
  ASSERT_EQ(levels.nValidChannels, 2);
  for (int c = 0; c < 2; ++c) EXPECT_FALSE(levels.arrRMS[c] >= -200) << levels.arrRMS[c];  // silence
}

TEST(ActiveEntry, AudioBeyondTheLimitIsDroppedWholeOnce) {
  TestOwner owner;
  owner.output_ = Props(25.0, 16, 8, 2);
  owner.sendAudio_ = false;  // nothing leaves the buffer
  owner.Set(u"object::crop", u"0,0,8,8");
  // The limit is max(3 x 40 ms, 2 x 40 ms) at 48 kHz plus 32: 5792 samples. The fourth frame
  // leaves 7680 buffered; the fifth finds them and empties the buffer before its own audio.
  for (int i = 0; i < 6; ++i) {
    CComPtr<IQvFrame> frame = Frame(Props(25.0, 16, 8, 2), i * k25, (i + 1) * k25, i == 0 ? eQvF_Break : 0, 1920);
    ASSERT_HR(S_OK, owner.MediaReceive_Active(u"ch", frame, frame));
    EXPECT_EQ(owner.Stat(u"audio.overflow"), i < 4 ? u"<none>" : u"1") << "frame " << i;
  }
  CAutoCS lock(owner.AudioLock());
  EXPECT_EQ(owner.AudioBuffer().SamplesGet(), 2 * 1920);
}

TEST(ActiveEntry, DropCorrectionAddsSilenceOnlyWhenTheOutputFrameIsLonger) {
  struct Case {
    double in, out;
    LONG silence;  // samples put before the frame's own audio
  };
  const Case cases[] = {
      {25.0, 25.0, 0},
      {50.0, 25.0, 0},    // the doubled input duration matches the output
      {25.0, 50.0, 0},    // the doubled output duration matches the input
      {60.0, 50.0, 480},  // 20 ms against 16.7 ms: half an output frame
      {30.0, 25.0, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    TestOwner owner;
    owner.output_ = Props(c.out, 16, 8, 2);
    owner.sendAudio_ = false;
    owner.Set(u"object::crop", u"0,0,8,8");
    const LONGLONG duration = ActiveFrameDuration(c.in);
    // A break frame is treated as following a gap.
    ASSERT_HR(S_OK, Receive(owner, u"ch", Frame(Props(c.in, 16, 8, 2), 0, duration, eQvF_Break, 800)));
    CAutoCS lock(owner.AudioLock());
    EXPECT_EQ(owner.AudioBuffer().SamplesGet(), 800 + c.silence);
    EXPECT_EQ(owner.Stat(u"audio.drop_correction"), c.silence ? u"1" : u"<none>");
  }
}

TEST(ActiveEntry, ModeOneHoldsTheCallerUntilTheThreadHasSent) {
  TestOwner owner;
  owner.output_ = Props(25.0, 16, 8, 0);
  owner.Set(u"active_frc", u"1");
  owner.Set(u"object::crop", u"0,0,8,8");
  // The first frame still runs in mode 0 (the mode is read with each frame).
  ASSERT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), 0, k25, eQvF_Break)));
  const size_t first = owner.Sends().size();
  for (int k = 1; k <= 10; ++k) {
    ASSERT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), k * k25, (k + 1) * k25)));
    ASSERT_EQ(owner.Sends().size(), first + static_cast<size_t>(k)) << k;
  }
  const auto sent = owner.Sends();
  EXPECT_NE(sent.back().thread, GetCurrentThreadId());
  EXPECT_EQ(owner.ThreadState(), eVxTS_Running);
  EXPECT_TRUE(owner.Close_Active());
  EXPECT_EQ(owner.ThreadState(), eVxTS_None);
}

TEST(ActiveEntry, FrameDuringAFlushIsDroppedAndLeavesNoTrace) {
  LogCapture log;
  TestOwner owner;
  owner.output_ = Props(25.0, 16, 8, 2);
  SetEvent(owner.FlushEvent());
  CComPtr<IQvFrame> frame = Frame(Props(25.0, 16, 8, 2), 0, k25, eQvF_Break, 1920);
  EXPECT_HR(S_OK, owner.MediaReceive_Active(u"ch", frame, frame));
  ResetEvent(owner.FlushEvent());
  EXPECT_TRUE(owner.Sends().empty());
  EXPECT_EQ(log.Matching(u"- FLUSHING NOW").size(), 1u);
  EXPECT_FALSE(owner.Has(u"avg_input"));
  EXPECT_FALSE(owner.Has(u"audio.buffer_msec"));
  // Without the converter thread a flush that clears drops nothing.
  owner.MediaFlush_Active(true, true);
  owner.MediaFlush_Active(false, true);
  EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 2), k25, 2 * k25)));
  EXPECT_EQ(owner.Sends().size(), 1u);
}

TEST(ActiveEntry, FrameWithoutPictureIsPutAsABreakAndBreaksTheNext) {
  TestOwner owner;
  owner.output_ = Props(25.0, 16, 8, 0);
  owner.Set(u"object::crop", u"0,0,8,8");
  ASSERT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), 0, k25, eQvF_Break)));
  VX_AV_PROPS noPicture = Props(25.0, 16, 8, 0);
  CComPtr<FakeFrame> empty = FakeFrame::Make();
  empty->m_info.avProps = noPicture;
  empty->m_info.mTime.rtStartTime = k25;
  empty->m_info.mTime.rtEndTime = 2 * k25;
  ASSERT_HR(S_OK, Receive(owner, u"ch", static_cast<IQvFrame*>(empty)));
  ASSERT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), 2 * k25, 3 * k25)));
  const auto sent = owner.Sends();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].time.eFFlags & 0x31, eQvF_Break);
  EXPECT_EQ(sent[2].time.eFFlags & 0x31, eQvF_Break);
  EXPECT_EQ(owner.ThreadState(), eVxTS_None);  // mode 0 sends on the caller's thread alone
}

// A running converter thread in mode 1 ("1") or 2 ("2"): frames that need converting start it.
void ThreadStart(TestOwner& owner, LPCWSTR mode) {
  owner.output_ = Props(25.0, 16, 8, 0);
  owner.Set(u"active_frc", mode);
  owner.Set(u"object::crop", u"0,0,8,8");
  for (int k = 0; k < 2; ++k)
    ASSERT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), k * k25, (k + 1) * k25, k ? 0 : eQvF_Break)));
  ASSERT_EQ(owner.ThreadState(), eVxTS_Running);
}

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

std::u16string Line(const char16_t* format, const void* converter, INT value, DWORD thread = 0) {
  return corvane::win::Format(format, static_cast<DWORD>(reinterpret_cast<uintptr_t>(converter)), value, thread);
}

// The flush event is set from a flush's begin to its end while the converter thread runs (frames
// of a flush are dropped, and sent again after it); without the thread the begin leaves it as it
// is and the end resets it. Only a thread on its timer takes the flush itself.
TEST(ActiveEntry, AFlushHoldsTheEventFromItsBeginToItsEndWhileTheThreadRuns) {
  struct Case {
    LPCWSTR mode;  // null: no thread
    bool setBefore;
    INT taken;
    bool setAfterBegin;
  } cases[] = {
      {nullptr, false, 0, false},
      {nullptr, true, 0, true},
      {u"1", false, 0, true},
      {u"2", false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode ? "mode " + corvane::test::Narrow(c.mode) : std::string("no thread"));
    LogCapture log;
    TestOwner owner;
    if (c.mode) {
      ASSERT_NO_FATAL_FAILURE(ThreadStart(owner, c.mode));
    }
    if (c.setBefore) SetEvent(owner.FlushEvent());
    const CActiveAVConverterCore* converter = &owner;
    EXPECT_EQ(c.taken, owner.MediaFlush_Active(true, false));
    EXPECT_EQ(c.setAfterBegin, IsSet(owner.FlushEvent()));
    if (c.mode && std::u16string(c.mode) == u"1") {
      const size_t sent = owner.Sends().size();
      ASSERT_GT(sent, 0u);
      const DWORD thread = owner.Sends().back().thread;  // mode 1: the thread sends
      EXPECT_NE(thread, GetCurrentThreadId());
      EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), 2 * k25, 3 * k25)));
      EXPECT_EQ(sent, owner.Sends().size()) << "a frame of the flush is dropped";
      EXPECT_EQ(c.taken, owner.MediaFlush_Active(false, false));
      EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), 3 * k25, 4 * k25)));
      EXPECT_TRUE(owner.WaitSends(sent + 1)) << "and the next one after it sent";
      EXPECT_EQ(1u, log.Matching(Line(u"CActiveAVConverter(%08X)::MediaFlush(%d) - Thread:%04X\n", converter, 1,
                                      thread)).size());
    } else {
      EXPECT_EQ(c.taken, owner.MediaFlush_Active(false, false));
    }
    EXPECT_FALSE(IsSet(owner.FlushEvent()));
    const std::u16string skip = c.mode ? u"" : u"SKIP ";
    for (INT flush : {0, 1}) {
      EXPECT_EQ(1u, log.Matching(Line(u"CActiveAVConverter(%08X)::MediaFlush(%d) - ", converter, flush) + skip +
                                 u"Thread:").size())
          << flush;
    }
  }
}

// A flush that clears (the object is paused) while the thread runs empties the slots and the
// audio and drops the frames that are not live until a break frame comes.
TEST(ActiveEntry, AFlushThatClearsDropsFramesUntilABreak) {
  TestOwner owner;
  ASSERT_NO_FATAL_FAILURE(ThreadStart(owner, u"1"));
  owner.output_ = Props(25.0, 16, 8, 2);
  owner.sendAudio_ = false;
  ASSERT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 2), 2 * k25, 3 * k25, 0, 1920)));
  {
    CAutoCS lock(owner.AudioLock());
    ASSERT_GT(owner.AudioBuffer().SamplesGet(), 0);
  }
  owner.MediaFlush_Active(true, true);
  owner.MediaFlush_Active(false, true);
  {
    CAutoCS lock(owner.AudioLock());
    EXPECT_EQ(0, owner.AudioBuffer().SamplesGet());
  }
  // No conversion now: the frames go on directly (and a send of the thread cannot come between).
  EXPECT_TRUE(owner.Close_Active());
  owner.Set(u"object::crop", u"");
  const size_t sent = owner.Sends().size();
  EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), 3 * k25, 4 * k25)));
  EXPECT_EQ(sent, owner.Sends().size());
  EXPECT_HR(S_OK, Receive(owner, u"ch", Frame(Props(25.0, 16, 8, 0), 4 * k25, 5 * k25, eQvF_Break)));
  EXPECT_EQ(sent + 1, owner.Sends().size());
  EXPECT_EQ(owner.ThreadState(), eVxTS_None);
}

// The planner of equal rates that counts its resets.
class CountingPlanner : public CVxSameRatePlanner {
 public:
  explicit CountingPlanner(int* resets) : resets_(resets) {}
  void Reset() override { ++*resets_; }

 private:
  int* resets_;
};

// An owner that leaves the converter's close to the converter's own destruction.
class BareOwner : public CActiveAVConverterCore {
 protected:
  XMLNodePtr ActiveProps() override { return XMLNodePtr(); }
  XMLNodePtr ActiveStatNode() override { return XMLNodePtr(); }
  HRESULT ActiveFormatUpdate(VX_AV_PROPS*, VX_AV_PROPS*, INT*) override { return S_OK; }
  double ActiveRateGet() override { return 1.0; }
  HANDLE ActiveStopEvent() override { return nullptr; }
  HRESULT MediaSend_I(LPCWSTR, IUnknown*, IUnknown*) override { return S_OK; }
};

// The close logs its stop and its end when a thread ran, and the converter's destruction logs
// itself and closes the converter.
TEST(ActiveEntry, TheCloseAndTheDestructionLogAndClose) {
  LogCapture log;
  {
    TestOwner owner;
    ASSERT_NO_FATAL_FAILURE(ThreadStart(owner, u"1"));
    const CActiveAVConverterCore* converter = &owner;
    EXPECT_TRUE(owner.Close_Active());
    const auto lines = log.Matching(u"::Close_Active(");
    EXPECT_EQ((std::vector<std::u16string>{
                  Line(u"CActiveAVConverter(%08X)::Close_Active( StopThread:%d ) - STOP\n", converter, 1),
                  Line(u"CActiveAVConverter(%08X)::Close_Active( StopThread:%d ) - DONE\n", converter, 1)}),
              lines);
    EXPECT_FALSE(owner.Close_Active());
    EXPECT_EQ(2u, log.Matching(u"::Close_Active(").size()) << "no thread, nothing logged";
  }
  int resets = 0;
  auto owner = std::make_unique<BareOwner>();
  owner->RatePlannerSet(std::make_unique<CountingPlanner>(&resets));
  const std::u16string destroyed =
      Line(u"CActiveAVConverter(%08X)::~CActiveAVConverter()\n", static_cast<CActiveAVConverterCore*>(owner.get()), 0);
  owner.reset();
  EXPECT_EQ(1, resets) << "the close empties the planner";
  EXPECT_EQ(1u, log.Matching(destroyed).size());
}

}  // namespace

// On its timer the thread sends nothing while a flush lasts (it does not spin on the flush event),
// and after it goes on at its pace (the cycles of the flush do not make it wait them off).
TEST(ActiveEntry, TheThreadOnItsTimerWaitsOutAFlushRealClock) {
  TestOwner owner;
  ASSERT_NO_FATAL_FAILURE(ThreadStart(owner, u"2"));
  ASSERT_TRUE(owner.WaitSends(1));
  EXPECT_EQ(1, owner.MediaFlush_Active(true, false));
  const size_t begun = owner.Sends().size();
  Sleep(200);
  const size_t ended = owner.Sends().size();
  EXPECT_EQ(1, owner.MediaFlush_Active(false, false));
  EXPECT_LE(ended, begun + 1) << "at most a send that was under way";
  const auto end = std::chrono::steady_clock::now();
  EXPECT_TRUE(owner.WaitSends(ended + 2));
  EXPECT_LT(std::chrono::steady_clock::now() - end, std::chrono::seconds(2)) << "two sends at 25 fps";
}
