// The mixing thread over a scripted mixer: the normal cycle's wake rules (free running or sync
// mode goes on, a late file input retries without counting, otherwise it sleeps), the pending
// input flag cleared only by a good step; the fixed-buffer pipeline filling to its buffer count
// before anything leaves, then one frame a cycle in mixing order after the plug-ins saw it, a
// replacing plug-in's frame sent, a step without a frame passed over, a cycle without a request
// idling, a front buffer taken as it is after the ready wait; no helper thread left after the
// stop. Then the mixer's own thread: free running it mixes steps back to back, with a background
// outside sync mode it sleeps after the start's step, and the close ends it.
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "Base/VxFrameHelpers.h"
#include "LogCapture.h"
#include "MixerTest.h"
#include "VxMixerThread.h"

namespace {
using namespace mixer_test;
using corvane::test::LogCapture;

constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);
// A plug-in's replacement of frame n is numbered n + kReplaced: far above any frame a test mixes,
// however many steps a loaded machine runs before the test stops the thread.
constexpr int kReplaced = 1'000'000;

// A frame of the scripted mixer: only its number.
class Token : public CRefCounted<Token, IUnknown> {
 public:
  static CComPtr<Token> Numbered(int n) {
    CComPtr<Token> t = Make();
    t->n = n;
    return t;
  }
  int n = 0;
};
int NumberOf(IUnknown* p) { return static_cast<Token*>(p)->n; }

// The mixer as the thread sees it, scripted by the test. Every call is recorded under one lock;
// the test waits for a count of calls.
class Cycles : public VxMixerCycles {
 public:
  // ---- script ----
  std::vector<HRESULT> results;  // the normal steps' results in turn, then S_OK
  bool runsOn = false;
  bool fixed = false;
  INT fixedMax = 3;
  int noRequests = 0;             // the first requests asked for are none
  std::set<int> noFrame;          // mixed requests that give no frame
  std::set<int> replace;          // frames the plug-ins replace (by number + kReplaced)
  HANDLE pluginsHold = nullptr;   // set: the plug-ins wait on it for frame 0

  // ---- record ----
  struct Step {
    bool pending;
    LONGLONG counter;
  };
  std::vector<Step> steps;
  std::vector<LONGLONG> mixCounters;
  std::vector<int> sent;
  std::set<int> pluginsSeen;
  std::vector<int> sentUnseen;  // sent before the plug-ins had seen them
  std::vector<int> requestsAtFirstSend;
  int requests = 0;
  int idles = 0;
  std::vector<std::u16string> stats;

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return pred(); });
  }

  bool CycleFixedMode() override { return fixed; }
  INT CycleFixedMax() override { return fixedMax; }
  void CyclePriorityApply() override {}
  void CyclePriorityStore() override {}
  HRESULT CycleMix(bool pending, LONGLONG counter) override {
    std::lock_guard lock(m);
    const size_t i = steps.size();
    steps.push_back({pending, counter});
    changed.notify_all();
    return i < results.size() ? results[i] : S_OK;
  }
  bool CycleRunsOn() override { return runsOn; }
  CComPtr<IUnknown> CycleRequest() override {
    std::lock_guard lock(m);
    if (noRequests > 0) {
      --noRequests;
      return nullptr;
    }
    return CComPtr<IUnknown>(Token::Numbered(requests++).p);
  }
  CComPtr<IUnknown> CycleMixFixed(IUnknown* request, INT, LONGLONG n) override {
    std::lock_guard lock(m);
    mixCounters.push_back(n);
    const int number = NumberOf(request);
    if (noFrame.count(number)) return nullptr;
    return CComPtr<IUnknown>(Token::Numbered(number).p);
  }
  CComPtr<IUnknown> CyclePlugins(IUnknown* frame) override {
    const int number = NumberOf(frame);
    if (number == 0 && pluginsHold) WaitForSingleObject(pluginsHold, INFINITE);
    std::lock_guard lock(m);
    pluginsSeen.insert(number);
    return replace.count(number) ? CComPtr<IUnknown>(Token::Numbered(number + kReplaced).p) : nullptr;
  }
  void CycleSend(IUnknown* frame) override {
    std::lock_guard lock(m);
    const int number = NumberOf(frame);
    if (sent.empty()) requestsAtFirstSend.push_back(requests);
    sent.push_back(number);
    if (!pluginsSeen.count(number % kReplaced)) sentUnseen.push_back(number);
    changed.notify_all();
  }
  void CycleFixedStat(LPCWSTR text) override {
    std::lock_guard lock(m);
    stats.emplace_back(text);
  }
  void CycleIdle(DWORD) override {
    std::lock_guard lock(m);
    ++idles;
  }

  std::mutex m;
  std::condition_variable changed;
};

struct Harness {
  Cycles cycles;
  std::atomic<bool> pending{true};
  VxMixerThread thread{&cycles, &pending, &cycles};
};

// Normal cycles: which steps run, with what pending flag and counter, and when the thread sleeps.
TEST(MixerThreadTest, NormalCyclesRunOnOrSleepAndCountOnlyGoodSteps) {
  struct Case {
    const char* name;
    bool runsOn;
    std::vector<HRESULT> results;
    size_t steps;                    // the steps to wait for
    std::vector<LONGLONG> counters;  // the counter each step got
    std::vector<bool> pending;       // the pending flag each step read
    size_t sleeps;
    bool pendingAfter;
  };
  const Case cases[] = {
      {"a good step, then asleep", false, {S_OK}, 1, {0}, {true}, 1, false},
      {"late files retry at once without counting", false, {kOutOfSync, kOutOfSync, S_OK}, 3, {0, 0, 0},
       {true, true, true}, 1, false},
      {"a failed step sleeps and keeps the flag", false, {E_FAIL}, 1, {0}, {true}, 1, true},
      {"free running goes on and counts", true, {S_OK, E_FAIL, S_OK}, 4, {0, 1, 1, 2}, {true, false, false, false}, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Harness h;
    h.cycles.runsOn = c.runsOn;
    h.cycles.results = c.results;
    ASSERT_HR(S_OK, h.thread.Start());
    ASSERT_TRUE(h.cycles.WaitFor([&] { return h.cycles.steps.size() >= c.steps; }));
    h.thread.Stop();
    EXPECT_FALSE(h.thread.IsRunning());
    if (!c.runsOn) {
      ASSERT_EQ(c.steps, h.cycles.steps.size()) << "no step after the sleep";
      EXPECT_EQ(c.pendingAfter, h.pending.load());
    }
    for (size_t i = 0; i < c.steps; ++i) {
      EXPECT_EQ(c.counters[i], h.cycles.steps[i].counter) << i;
      EXPECT_EQ(c.pending[i], h.cycles.steps[i].pending) << i;
    }
    EXPECT_EQ(c.sleeps, log.Matching(u"Mixing thread goes to sleep").size());
  }
}

// A sleeping thread runs one step for each wake.
TEST(MixerThreadTest, ASleepingThreadStepsOnceForAWake) {
  Harness h;
  ASSERT_HR(S_OK, h.thread.Start());
  ASSERT_TRUE(h.cycles.WaitFor([&] { return h.cycles.steps.size() == 1; }));
  h.thread.Wake();
  ASSERT_TRUE(h.cycles.WaitFor([&] { return h.cycles.steps.size() == 2; }));
  h.thread.Stop();
  ASSERT_EQ(2u, h.cycles.steps.size());
  EXPECT_EQ(1, h.cycles.steps[1].counter);
  EXPECT_FALSE(h.cycles.steps[1].pending);
}

// A held thread is not started again until it is let go.
TEST(MixerThreadTest, AHeldThreadStaysEndedUntilLetGo) {
  Harness h;
  ASSERT_HR(S_OK, h.thread.Start());
  ASSERT_TRUE(h.cycles.WaitFor([&] { return h.cycles.steps.size() == 1; }));
  h.thread.Hold(true);
  EXPECT_FALSE(h.thread.IsRunning());
  EXPECT_HR(S_FALSE, h.thread.Start());
  EXPECT_FALSE(h.thread.IsRunning());
  h.thread.Hold(false);
  ASSERT_HR(S_OK, h.thread.Start());
  EXPECT_TRUE(h.thread.IsRunning());
  ASSERT_TRUE(h.cycles.WaitFor([&] { return h.cycles.steps.size() == 2; })) << "the start's step";
  h.thread.Stop();
}

// Three fixed buffers: nothing leaves before requests and buffers reach three, then the frames
// leave in mixing order, each after the plug-ins saw it, a replaced one as its replacement, one
// without a frame passed over; the mix counter runs from 0; after the stop no helper thread is left.
TEST(MixerThreadTest, FixedBuffersFillFirstThenLeaveInOrderThroughThePlugins) {
  LogCapture log;
  Harness h;
  h.cycles.fixed = true;
  h.cycles.noRequests = 2;
  h.cycles.replace = {1, 4};
  h.cycles.noFrame = {3};
  ASSERT_HR(S_OK, h.thread.Start());
  ASSERT_TRUE(h.cycles.WaitFor([&] { return h.cycles.sent.size() >= 6; }));
  h.thread.Stop();
  EXPECT_FALSE(h.thread.FixedThreadsAlive());
  const std::vector<int> first(h.cycles.sent.begin(), h.cycles.sent.begin() + 6);
  EXPECT_EQ((std::vector<int>{0, kReplaced + 1, 2, kReplaced + 4, 5, 6}), first);
  EXPECT_TRUE(h.cycles.sentUnseen.empty());
  ASSERT_EQ(1u, h.cycles.requestsAtFirstSend.size());
  EXPECT_GE(h.cycles.requestsAtFirstSend[0], 3) << "the pipeline fills to three first";
  EXPECT_EQ(2, h.cycles.idles) << "a cycle without a request idles and tries again";
  for (size_t i = 0; i < h.cycles.mixCounters.size(); ++i) EXPECT_EQ(LONGLONG(i), h.cycles.mixCounters[i]);
  EXPECT_GE(log.Matching(u"RunPluginFixed(FIXED) PLUGIN READY (").size(), 5u);
  EXPECT_EQ(2u, log.Matching(u") CHANGE [").size());
  EXPECT_FALSE(log.Matching(u"RunThread(FIXED) Buffers:").empty());
  EXPECT_EQ(2u, log.Matching(u"CSimpleThread::StartThread(FIX): thread 0x").size()) << "one FIX thread, started and stopped";
  EXPECT_EQ(2u, log.Matching(u"CSimpleThread::StartThread(PLUGIN): thread 0x").size());
  ASSERT_FALSE(h.cycles.stats.empty());
  EXPECT_NE(std::u16string::npos, h.cycles.stats.back().find(u"(Max:3)"));
}

// A front buffer still in the plug-ins when the ready wait ends leaves as it was mixed; the
// plug-ins' later result finds no buffer and is dropped.
TEST(MixerThreadTest, AFrontBufferNotReadyInTimeLeavesAsMixed) {
  Harness h;
  h.cycles.fixed = true;
  h.cycles.replace = {0};
  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  h.cycles.pluginsHold = hold;
  h.thread.ReadyWaitSet(0);
  ASSERT_HR(S_OK, h.thread.Start());
  ASSERT_TRUE(h.cycles.WaitFor([&] { return !h.cycles.sent.empty(); }));
  SetEvent(hold);
  h.thread.Stop();
  EXPECT_EQ(0, h.cycles.sent.front()) << "the mixed frame, not the plug-ins' replacement";
  EXPECT_EQ(0, std::count(h.cycles.sent.begin(), h.cycles.sent.end(), kReplaced));
  CloseHandle(hold);
}

// ---- the mixer's own thread ----

class FrameCount : public CRefCounted<FrameCount, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override {
    std::lock_guard lock(m);
    ++count;
    changed.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  bool WaitFor(int n) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
  }
  std::mutex m;
  std::condition_variable changed;
  int count = 0;
};

class MixerOwnThreadTest : public MixerTest {};

// Outside sync mode a mixer with a background (its frames clock the steps) has its thread run the
// start's step and sleep; the stop and the close end it, a start starts it again.
TEST_F(MixerOwnThreadTest, WithABackgroundTheThreadStepsOnceAndSleeps) {
  RegistryDword(u"sync_mode", 0);
  RegistryText(u"background", u"transparent");
  LogCapture log;
  auto mixer = Make();
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_Custom;
  video.fccType = eQvCC_UYVY;
  video.nWidth = 64;
  video.nHeight = 36;
  video.dblRate = 25.0;
  ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
  CComPtr<FrameCount> frames = FrameCount::Make();
  mixer->Sender_ChannelAdd_I(frames, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_TRUE(frames->WaitFor(1)) << "the start's step";
  // The frame leaves within the step; the thread says that it sleeps after the step.
  EXPECT_TRUE(corvane::test::Eventually([&] { return !log.Matching(u"Mixing thread goes to sleep").empty(); }));
  ASSERT_HR(S_OK, mixer->FilePlayStop(0.0));  // waits for the step's end
  EXPECT_FALSE(mixer->MixThread().IsRunning());
  EXPECT_EQ(1u, log.Matching(u"Mixing thread goes to sleep").size());
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_TRUE(mixer->MixThread().IsRunning()) << "a start starts it again";
  mixer->ObjectClose();
  EXPECT_FALSE(mixer->MixThread().IsRunning());
}

}  // namespace

// In sync mode (the default) the start starts the thread, whose steps pull a frame from every
// input and send one output frame each, in the output format and one frame duration apart; the
// close ends it.
TEST_F(MixerOwnThreadTest, InSyncModeTheThreadPullsTheInputsAndSendsFrames) {
  RegistryText(u"background", u"red");
  auto mixer = Make();
  SmallFormatSet(mixer);
  const CComPtr<IVxItem> stream = AddColour(mixer, u"s1", u"blue");
  struct Sent : CRefCounted<Sent, IVxReceiver_I> {
    STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
      std::lock_guard lock(m);
      VX_AV_PROPS props{};
      VX_TIME time{};
      if (CComQIPtr<IQvFrame> qv{frame}) {
        qv->QvAVPropsGet(&props, nullptr);
        qv->QvTimeGet(&time);
      }
      sizes.push_back(props.vidProps.nWidth * 1000 + props.vidProps.nHeight);
      starts.push_back(time.rtStartTime);
      LONG bytes = 0;
      LONGLONG address = 0;
      CComQIPtr<IQvFrame>(frame)->QvVideoGetBytes(&bytes, &address);
      red.push_back(bytes >= 4 && reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address))[2] > 0xC0);
      changed.notify_all();
      return S_OK;
    }
    STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
    STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
    bool WaitFor(size_t n) {
      std::unique_lock lock(m);
      return changed.wait_for(lock, std::chrono::seconds(20), [&] { return starts.size() >= n; });
    }
    std::mutex m;
    std::condition_variable changed;
    std::vector<LONG> sizes;
    std::vector<LONGLONG> starts;
    std::vector<bool> red;  // the V sample of the first pixel pair is high
  };
  CComPtr<Sent> sent = Sent::Make();
  mixer->Sender_ChannelAdd_I(sent, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  EXPECT_TRUE(mixer->MixThread().IsRunning());
  ASSERT_TRUE(sent->WaitFor(4));
  EXPECT_EQ(u"4", PropOf(Inner(stream), u"rate_control")) << "the stream's source is pulled";
  mixer->ObjectClose();
  EXPECT_FALSE(mixer->MixThread().IsRunning());
  std::lock_guard lock(sent->m);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(64036, sent->sizes[i]);
    EXPECT_TRUE(sent->red[i]) << "the background's picture is the base";
    if (i > 0) {
      EXPECT_EQ(400'000, sent->starts[i] - sent->starts[i - 1]);
    }
  }
}

// The mixing thread is the frame path of what the mixer feeds: it runs time-critical unless
// "mixer.thread_priority" says otherwise, which each step applies.
TEST_F(MixerOwnThreadTest, TheMixingThreadRunsTimeCriticalUnlessTheSettingSaysOtherwise) {
  RegistryText(u"background", u"red");
  auto mixer = Make();
  SmallFormatSet(mixer);
  AddColour(mixer, u"s1", u"blue");
  CComPtr<FrameCount> frames = FrameCount::Make();
  mixer->Sender_ChannelAdd_I(frames, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  ASSERT_TRUE(frames->WaitFor(2));
  EXPECT_EQ(u"15.0", PropOf(mixer->GetUnknown(), u"stat::mixer.thread_priority"));
  ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"mixer.thread_priority"), CComBSTR(u"1")));
  int seen = 0;
  {
    std::lock_guard lock(frames->m);
    seen = frames->count;
  }
  // A cycle stores its priority after it delivered its frame: the frame after next comes from a
  // cycle that started after the setting, and the one after that from the cycle after its store.
  ASSERT_TRUE(frames->WaitFor(seen + 3));
  EXPECT_EQ(u"1.0", PropOf(mixer->GetUnknown(), u"stat::mixer.thread_priority"));
  mixer->ObjectClose();
}

// On the GPU pipeline the request's base frame stays on the GPU (the background's picture,
// converted into the output format, goes back there), and a background without picture clears the
// step's frame to black. (The output channels take their frames in memory.)
TEST_F(MixerOwnThreadTest, OnTheGpuPipelineABackgroundWithoutPictureClearsTheFrame) {
  CComQIPtr<IVxProps> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  ASSERT_HR(S_OK, factory->PropsSet(CComBSTR(u"runtime::gpu_pipeline"), CComBSTR(u"true")));
  RegistryText(u"background", u"red");
  auto mixer = Make();
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_Custom;
  video.fccType = eQvCC_UYVY;
  video.nWidth = 64;
  video.nHeight = 36;
  video.dblRate = 25.0;
  ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
  AddColour(mixer, u"s1", u"blue");
  mixer->MixThread().Hold(true);  // the steps are made by hand
  struct Last : CRefCounted<Last, IVxReceiver_I> {
    STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
      std::lock_guard lock(m);
      last = frame;
      ++count;
      changed.notify_all();
      return S_OK;
    }
    STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
    STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
    CComPtr<IUnknown> Take(int n) {
      std::unique_lock lock(m);
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
      return last;
    }
    std::mutex m;
    std::condition_variable changed;
    int count = 0;
    CComPtr<IUnknown> last;
  };
  CComPtr<Last> sent = Last::Make();
  mixer->Sender_ChannelAdd_I(sent, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  {
    CAutoObj<CCoVxMixer::Request> request;
    ASSERT_HR(S_OK, mixer->Sync_Request(request));
    CComPtr<IUnknown> base;
    bool share = true;
    ASSERT_HR(S_OK, mixer->Sync_PutInput(request.Peek(), -1, base, &share));
    EXPECT_NE(0, FrameGPUKind(base));
    EXPECT_FALSE(share) << "converted from the colour source's RGB";
    for (const auto& [frame, descriptors] : request.Peek()->inputs)
      for (const auto& d : descriptors) EXPECT_NE(0, FrameGPUKind(d.Peek()->cpFrameIn)) << d.Peek()->position;
  }
  // The first pixel pair of the frame sent by one step.
  const auto step = [&](LONGLONG index) {
    std::vector<BYTE> pixel;
    EXPECT_HR(S_OK, mixer->DoMixing(nullptr, false, index));
    const CComPtr<IUnknown> frame = sent->Take(static_cast<int>(index) + 1);
    CComPtr<IUnknown> local;
    if (frame) QvFactory_Get()->QvFrameClone(frame, &local, eQvC_Full_ForceCPU, eQvCC_Default);
    LONG bytes = 0;
    LONGLONG address = 0;
    if (CComQIPtr<IQvFrame> qv{local}; qv && SUCCEEDED(qv->QvVideoGetBytes(&bytes, &address)) && bytes >= 4) {
      const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
      pixel.assign(p, p + 4);
    }
    return pixel;
  };
  const std::vector<BYTE> red = step(0);
  ASSERT_EQ(4u, red.size());
  EXPECT_GT(red[2], 0xC0) << "the red background";
  ASSERT_TRUE(PropsStringSet(mixer->BackgroundItem_I().Peek()->Props().Peek(), u"video", u"false", true, false));
  const std::vector<BYTE> black = step(1);
  EXPECT_EQ((std::vector<BYTE>{0x80, 0x10, 0x80, 0x10}), black);
  mixer->ObjectClose();
  factory->PropsRemove(CComBSTR(u"runtime::gpu_pipeline"));
}
