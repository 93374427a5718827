// The fixed-buffer mixing step of a sync-mode mixer: frames timed by the FIX thread's counter
// without streams, paused frames repeating their start with a break, and the pipeline on the
// mixer's own thread sending each frame once through the object's plug-ins.
#include <condition_variable>
#include <map>
#include <mutex>

#include "Base/VxFrameHelpers.h"
#include "LogCapture.h"
#include "MixerTest.h"

namespace {
using namespace mixer_test;
using corvane::test::LogCapture;

VX_TIME TimeOf(IUnknown* frame) {
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvTimeGet(&time);
  return time;
}

class MixerFixedTest : public MixerTest {
 protected:
  CComPtr<IQvFrame> Step(CCoVxMixer* mixer, LONGLONG n, double rate = 25.0) {
    CAutoObj<CCoVxMixer::Request> request;
    EXPECT_HR(S_OK, mixer->Sync_Request(request));
    CComPtr<IQvFrame> out;
    if (request.IsEmpty()) return out;
    request.Peek()->props.vidProps.dblRate = rate;
    EXPECT_HR(S_OK, mixer->Sync_DoMixingFixed(request.Peek(), -1, n, out));
    return out;
  }
};

// Without streams the frame is the background's, timed n x trunc(D') by the counter: 400,000 a
// frame at 25 fps, 333,666 for a request without a rate.
TEST_F(MixerFixedTest, WithoutStreamsTheCounterTimesTheFrames) {
  auto mixer = MakeSync(true);
  struct Case {
    double rate;
    LONGLONG n, start, stop;
  };
  const Case cases[] = {
      {25.0, 0, 0, 400'000},
      {25.0, 1, 400'000, 800'000},
      {25.0, 7, 2'800'000, 3'200'000},
      {0.0, 1, 333'666, 667'332},
  };
  CComPtr<IQvFrame> out;
  EXPECT_HR(E_INVALIDARG, mixer->Sync_DoMixingFixed(nullptr, -1, 0, out));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " fps, n " << c.n);
    LogCapture log;
    const CComPtr<IQvFrame> frame = Step(mixer, c.n, c.rate);
    ASSERT_TRUE(frame);
    EXPECT_EQ(1u, log.Matching(u"Sync_DoMixing() NO STREAMS").size());
    // The fixed step names itself in its output lines.
    EXPECT_EQ(1u, log.Matching(u"::Sync_DoMixing() OUT [").size());
    EXPECT_EQ(1u, log.Matching(u"::Sync_DoMixing() [MIX] DONE Fps Mix:").size());
    EXPECT_TRUE(log.Matching(u"::DoMixing() OUT [").empty());
    EXPECT_EQ(c.start, TimeOf(frame).rtStartTime);
    EXPECT_EQ(c.stop, TimeOf(frame).rtEndTime);
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(64, props.vidProps.nWidth) << "the background's picture in the output format";
  }
  mixer->ObjectClose();
}

// With a stream the output time advances a frame a step while running; paused, every frame
// repeats its start and carries a break; running again, the output time goes on.
TEST_F(MixerFixedTest, PausedFramesRepeatTheirStartWithABreak) {
  auto mixer = MakeSync(true);
  AddColour(mixer, u"s1", u"blue");
  const VX_TIME first = TimeOf(Step(mixer, 0));
  const VX_TIME second = TimeOf(Step(mixer, 1));
  EXPECT_EQ(400'000, second.rtStartTime - first.rtStartTime) << "a frame of the request's rate";
  ASSERT_HR(S_OK, mixer->FilePlayPause(0.0));
  const VX_TIME paused[2] = {TimeOf(Step(mixer, 2)), TimeOf(Step(mixer, 3))};
  for (const VX_TIME& t : paused) {
    EXPECT_EQ(second.rtEndTime, t.rtStartTime);
    EXPECT_EQ(second.rtEndTime + 400'000, t.rtEndTime);
    EXPECT_EQ(eQvF_Break, t.eFFlags & 0x31);
  }
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  const VX_TIME resumed = TimeOf(Step(mixer, 4));
  EXPECT_EQ(second.rtEndTime, resumed.rtStartTime);
  mixer->ObjectClose();
}

// The object's plug-in: it notes each frame's start (how often it saw it) and, replacing, hands
// back a copy marked "_replaced_".
class CountingPlugin : public CRefCounted<CountingPlugin, IVxPlugin, IQvProcess> {
 public:
  explicit CountingPlugin(bool replace) : m_replace(replace) {}
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown* frame, IUnknown** result) override {
    {
      std::lock_guard lock(m);
      ++seen[TimeOf(frame).rtStartTime];
    }
    if (!m_replace || !result) return S_OK;
    CComPtr<IUnknown> copy;
    if (FAILED(QvFactory_Get()->QvFrameClone(frame, &copy, eQvC_Reference, eQvCC_Default)) || !copy) return S_OK;
    SideDataDataSet(copy, u"_replaced_", 1, 0);
    *result = copy.Detach();
    return S_OK;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(ProcessFrame)(IQvFrame*, IQvFrame**, LONG*, BSTR) override { return E_NOTIMPL; }
  std::mutex m;
  std::map<LONGLONG, int> seen;

 private:
  bool m_replace;
};

class Received : public CRefCounted<Received, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    std::lock_guard lock(m);
    starts.push_back(TimeOf(frame).rtStartTime);
    replaced.push_back(SideDataDataGet(frame, u"_replaced_") != nullptr);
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
  std::vector<LONGLONG> starts;
  std::vector<bool> replaced;
};

// Three fixed buffers on the mixer's own thread: frames leave one frame apart in mixing order, each
// after the plug-in saw it exactly once, and a replacing plug-in's frame is the one sent. The close
// leaves no FIX or PLUGIN thread.
TEST_F(MixerFixedTest, ThePipelineSendsEachFrameOnceThroughThePlugins) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "a replacing plug-in" : "a recording plug-in");
    RegistryText(u"background", u"red");
    auto mixer = Make();
    mixer->PropsSet(CComBSTR(u"object::sync_mode.fixed_buffers"), CComBSTR(u"3"));
    VX_VID_PROPS video{};
    video.eVideoFormat = eVxVF_Custom;
    video.fccType = eQvCC_UYVY;
    video.nWidth = 64;
    video.nHeight = 36;
    video.dblRate = 25.0;
    ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
    AddColour(mixer, u"s1", u"blue");
    CComPtr<CountingPlugin> plugin = CountingPlugin::Make(replace);
    ASSERT_HR(S_OK, mixer->PluginsAdd(static_cast<IVxPlugin*>(plugin), 0));
    CComPtr<Received> received = Received::Make();
    mixer->Sender_ChannelAdd_I(received, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
    LogCapture log;
    ASSERT_HR(S_OK, mixer->FilePlayStart());
    ASSERT_TRUE(received->WaitFor(5));
    mixer->ObjectClose();
    EXPECT_FALSE(mixer->MixThread().FixedThreadsAlive());
    EXPECT_FALSE(mixer->MixThread().IsRunning());
    EXPECT_FALSE(log.Matching(u"RunThread(FIXED) Buffers:").empty());
    std::lock_guard lock(received->m), seen(plugin->m);
    for (size_t i = 0; i < received->starts.size(); ++i) {
      SCOPED_TRACE(i);
      if (i > 0) {
        EXPECT_EQ(400'000, received->starts[i] - received->starts[i - 1]) << "in mixing order";
      }
      EXPECT_EQ(1, plugin->seen[received->starts[i]]) << "the plug-in saw the frame once";
      EXPECT_EQ(replace, received->replaced[i]);
    }
  }
}

}  // namespace
