// Graph control: filters and names, states with cueing, seeking with flush and new segment, the
// completion event on the event handle, and pacing on the system clock.
#include <chrono>
#include <thread>

#include "DShowTestSupport.h"

namespace corvane::test::dshow {
namespace {

using corvane::dshow::CBaseFilter;
using corvane::dshow::CBasePin;

// A filter without pins that answers GetState with a fixed result (a filter still changing state,
// or a source that cannot cue).
class CStateStub : public CBaseFilter {
 public:
  BEGIN_COM_MAP(CStateStub)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()
  CStateStub() : CBaseFilter(GUID_NULL) {}
  // A stopped stub reports S_OK whatever answer holds; the fixed result shows only once the stub
  // has been paused or run. The time-out is ignored, so the call returns at once.
  STDMETHOD(GetState)(DWORD, FILTER_STATE* state) override {
    *state = m_state;
    return m_state == State_Stopped ? S_OK : answer;
  }
  int PinCount() override { return 0; }
  CBasePin* PinAt(int) override { return nullptr; }
  HRESULT answer = S_OK;
};

// CreateInstance hands back an object with a reference count of zero, and the CComPtr made in the
// return statement takes the first reference. answer is set before that, through the concrete
// pointer, because callers get only an IBaseFilter.
CComPtr<IBaseFilter> MakeStub(HRESULT answer) {
  CComObject<CStateStub>* stub = nullptr;
  CComObject<CStateStub>::CreateInstance(&stub);
  stub->answer = answer;
  return CComPtr<IBaseFilter>(static_cast<IBaseFilter*>(stub));
}

// Holds one filter graph and the control, event and seeking interfaces queried from it. The
// graph's clock is left as it is, so a test that should run at full speed calls NoClock first.
// TearDown stops the graph before the base class takes its environment down.
class GraphControlTest : public PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    control = graph;
    events = graph;
    seeking = graph;
  }
  void TearDown() override {
    control->Stop();
    PrivateEnvTest::TearDown();
  }
  void NoClock() { CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr); }
  std::u16string File(const char* name) { return corvane::win::ToUtf16(Media(name).string()); }

  CComPtr<IGraphBuilder> graph;
  CComQIPtr<IMediaControl> control;
  CComQIPtr<IMediaEventEx> events;
  CComQIPtr<IMediaSeeking> seeking;
};

TEST_F(GraphControlTest, FiltersGetUniqueNamesAndLeaveCleanly) {
  CComPtr<IBaseFilter> a = MakeStub(S_OK), b = MakeStub(S_OK);
  EXPECT_HR(S_OK, graph->AddFilter(a, u"stub"));
  // VFW_S_DUPLICATE_NAME is a success code: the filter is in the graph, under a changed name.
  EXPECT_HR(VFW_S_DUPLICATE_NAME, graph->AddFilter(b, u"stub"));
  EXPECT_THAT(FilterNames(graph), ::testing::ElementsAre(u"stub", u"stub 0001"));
  CComPtr<IBaseFilter> found;
  EXPECT_HR(S_OK, graph->FindFilterByName(u"stub 0001", &found));
  EXPECT_TRUE(found == b.p);
  EXPECT_HR(S_OK, graph->RemoveFilter(a));
  FILTER_INFO info{};
  a->QueryFilterInfo(&info);
  EXPECT_EQ(nullptr, info.pGraph);  // left the graph
  EXPECT_HR(VFW_E_NOT_FOUND, graph->RemoveFilter(a));
  EXPECT_THAT(FilterNames(graph), ::testing::ElementsAre(u"stub 0001"));
}

TEST_F(GraphControlTest, GetStatePassesOnIntermediateAndCantCue) {
  struct Case {
    HRESULT filter, graph;
  };
  for (const Case c : {Case{VFW_S_STATE_INTERMEDIATE, VFW_S_STATE_INTERMEDIATE}, Case{VFW_S_CANT_CUE, VFW_S_CANT_CUE},
                       Case{S_OK, S_OK}}) {
    CComPtr<IGraphBuilder> g;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraphNoThread, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&g)));
    g->AddFilter(MakeStub(c.filter), u"stub");
    CComQIPtr<IMediaControl> mc(g);
    mc->Pause();
    // -1 is none of the filter states, so State_Paused must have been written by GetState, also in
    // the cases where it returns something other than S_OK.
    OAFilterState state = -1;
    EXPECT_HR(c.graph, mc->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);
    mc->Stop();
  }
}

TEST_F(GraphControlTest, PauseCuesAndRunCompletesOnceForAllRenderers) {
  NoClock();
  ASSERT_HR(S_OK, graph->RenderFile(File("h264_aac.mp4").c_str(), nullptr));
  OAFilterState state = -1;
  control->Pause();
  EXPECT_HR(S_OK, control->GetState(10000, &state));  // both renderers hold a sample
  EXPECT_EQ(State_Paused, state);
  ASSERT_HR(S_OK, control->Run());
  EXPECT_HR(S_OK, control->GetState(0, &state));
  EXPECT_EQ(State_Running, state);

  // The graph's handle works in a wait on several objects.
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OAEVENT handle = 0;
  events->GetEventHandle(&handle);
  const HANDLE handles[2] = {other, reinterpret_cast<HANDLE>(handle)};
  // Nothing signals other, so the wait has to end through index 1, the graph's handle. That handle
  // belongs to the graph and is not closed here.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, handles, FALSE, 30000));
  CloseHandle(other);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_HR(S_OK, events->GetEvent(&code, &p1, &p2, 30000));
  EXPECT_EQ(EC_COMPLETE, code);
  // E_ABORT is how GetEvent reports a time-out; 200 ms are given for a second completion to turn
  // up.
  EXPECT_HR(E_ABORT, events->GetEvent(&code, &p1, &p2, 200));  // one completion for two renderers
  EXPECT_HR(S_OK, control->Stop());
  EXPECT_HR(S_OK, control->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
}

TEST_F(GraphControlTest, WithoutDefaultHandlingEachRendererReportsItsEnd) {
  NoClock();
  ASSERT_HR(S_OK, graph->RenderFile(File("h264_aac.mp4").c_str(), nullptr));
  // By default the graph holds back the renderers' EC_COMPLETE events and posts one of its own
  // after the last. With that cancelled, the events of the video and the audio renderer both reach
  // the queue.
  events->CancelDefaultHandling(EC_COMPLETE);
  control->Run();
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  int completions = 0;
  // Waits up to 30 s for the first two completions, then 200 ms for a third that should not come.
  // Other events are taken off the queue and ignored.
  while (events->GetEvent(&code, &p1, &p2, completions < 2 ? 30000 : 200) == S_OK)
    if (code == EC_COMPLETE) ++completions;
  EXPECT_EQ(2, completions);
}

TEST_F(GraphControlTest, SeekFlushesThenStartsANewSegmentAtTheKeyFrame) {
  NoClock();
  CComPtr<IBaseFilter> source;
  ASSERT_HR(S_OK, graph->AddSourceFilter(File("h264_aac.mp4").c_str(), u"source", &source));
  CTestSink* sink = nullptr;
  CComPtr<IBaseFilter> sinkFilter = CTestSink::Create({MEDIASUBTYPE_I420}, &sink);
  graph->AddFilter(sinkFilter, u"sink");
  // The source offers H.264 and the sink takes only I420, so this needs Connect, which may insert
  // a decoder, and not ConnectDirect.
  ASSERT_HR(S_OK, graph->Connect(OutputPin(source, MEDIATYPE_Video), sink->InputPin()));
  LONGLONG duration = 0;
  EXPECT_HR(S_OK, seeking->GetDuration(&duration));
  // 4 s in units of 100 ns: 4 x 10,000,000.
  EXPECT_EQ(40000000, duration);

  control->Pause();
  OAFilterState state;
  ASSERT_HR(S_OK, control->GetState(10000, &state));
  // Cueing has already delivered a sample to the sink. Those entries are dropped so that log[0] is
  // the flush of the seek.
  sink->ClearLog();
  LONGLONG at = 20000000;  // 2.0 s; the key frames are at 0, 1.2, 2.4 and 3.6 s
  ASSERT_HR(S_OK, seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  ASSERT_HR(S_OK, control->GetState(10000, &state));  // cued again at the new position
  control->Run();
  EXPECT_EQ(EC_COMPLETE, WaitForCompletion(events, 30000));
  const auto log = sink->Log();
  // From 1.2 s to 4.0 s are 2.8 s, which at 25 fps make 70 frames.
  ASSERT_EQ(3u + 70u, log.size());  // flush, segment, the frames from 1.2 s to the end, eos
  EXPECT_EQ("flush", log[0]);
  EXPECT_EQ("segment 20000000", log[1]);
  EXPECT_EQ("sample -8000000 sync", log[2]);  // the key frame at 1.2 s, relative to 2.0 s
  EXPECT_EQ("eos", log.back());
}

TEST_F(GraphControlTest, RealClockPacesPlaybackAtTheStreamRate) {
  ASSERT_HR(S_OK, graph->RenderFile(File("pcm.wav").c_str(), nullptr));  // 2 s
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, control->Run());
  EXPECT_EQ(EC_COMPLETE, WaitForCompletion(events, 20000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // NoClock is not called here, so 2 s of sound should take about 2 s. The upper bound is wide
  // because the time includes starting the graph. The position below is held to the same 1.7 s, in
  // units of 100 ns.
  EXPECT_GT(seconds, 1.7);
  EXPECT_LT(seconds, 10.0);
  LONGLONG position = 0;
  seeking->GetCurrentPosition(&position);
  EXPECT_GT(position, 17000000);
}

}  // namespace
}  // namespace corvane::test::dshow
