// The DirectShow filter base: state changes through the filter class, the clock, joining and
// leaving a graph, filter information and pin search.
#include <string>
#include <vector>

#include "dsobjs_testfilter.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;
using dsobjs::TestFilter;

// A graph that answers IFilterGraph and IMediaEventSink.
class ATL_NO_VTABLE FakeGraph : public CComObjectRootEx<CComMultiThreadModel>,
                                public IFilterGraph,
                                public IMediaEventSink {
 public:
  // JoinFilterGraph is passed only an IFilterGraph, so the event sink has to be found by a query
  // on the graph. Both interfaces must therefore be in this map.
  BEGIN_COM_MAP(FakeGraph)
  COM_INTERFACE_ENTRY(IFilterGraph)
  COM_INTERFACE_ENTRY(IMediaEventSink)
  END_COM_MAP()

  STDMETHOD(AddFilter)(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(RemoveFilter)(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHOD(EnumFilters)(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHOD(FindFilterByName)(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHOD(ConnectDirect)(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(Reconnect)(IPin*) override { return E_NOTIMPL; }
  STDMETHOD(Disconnect)(IPin*) override { return E_NOTIMPL; }
  STDMETHOD(SetDefaultSyncSource)() override { return E_NOTIMPL; }
  STDMETHOD(Notify)(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
};

// The tests use this clock only for its identity and its reference count, so its methods need no
// behaviour.
class ATL_NO_VTABLE FakeClock : public CComObjectRootEx<CComMultiThreadModel>, public IReferenceClock {
 public:
  BEGIN_COM_MAP(FakeClock)
  COM_INTERFACE_ENTRY(IReferenceClock)
  END_COM_MAP()
  STDMETHOD(GetTime)(REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHOD(AdviseTime)(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(Unadvise)(DWORD_PTR) override { return E_NOTIMPL; }
};

// CreateInstance leaves the object with a count of zero; the AddRef makes it one, owned by the
// caller, who must release it. RefsOf thus gives 1 as long as nobody else holds the object.
template <class T>
CComObject<T>* MakeHeld() {
  CComObject<T>* object = nullptr;
  CComObject<T>::CreateInstance(&object);
  object->AddRef();
  return object;
}

// Reads the count by taking a reference and returning what Release reports as left. The object
// must already be held: with a count of zero this Release would destroy it.
template <class T>
LONG RefsOf(T* object) {
  object->AddRef();
  return static_cast<LONG>(object->Release());
}

// Each test gets a new filter with one reference, which TearDown releases. A test that releases
// the filter itself must put another one in m_filter.
class FilterBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { m_filter = TestFilter::Make(); }
  void TearDown() override { m_filter->Release(); }

  // Brings the filter to `state` with the filter class's own state record, no calls recorded.
  void Put(LONG state) {
    // SetState goes around Filter_ChangeState, so the starting state can be reached even when
    // m_failState is set to fail that very state.
    m_filter->SetState(state, 0);
    m_filter->m_calls.clear();
  }
  FILTER_STATE State() {
    FILTER_STATE state = State_Running;
    EXPECT_HR(S_OK, m_filter->GetState(0, &state));
    return state;
  }

  CComObject<TestFilter>* m_filter = nullptr;
};

// `calls` lists the states the base must ask of Filter_ChangeState, in order. Run from Stopped and
// Stop from Running go through Paused first; Pause goes there directly from either side. Asking
// for the state the filter is already in still makes one call, as in the rows for Run while
// running and Stop while stopped.
TEST_F(FilterBaseTest, StateChangesPassThroughPausedAndReachTheFilterClass) {
  enum Op { kStop, kPause, kRun };
  struct Case {
    LONG from;
    Op op;
    std::vector<LONG> calls;
    FILTER_STATE to;
  } const cases[] = {
      {State_Stopped, kRun, {State_Paused, State_Running}, State_Running},
      {State_Paused, kRun, {State_Running}, State_Running},
      {State_Running, kRun, {State_Running}, State_Running},
      {State_Running, kStop, {State_Paused, State_Stopped}, State_Stopped},
      {State_Paused, kStop, {State_Stopped}, State_Stopped},
      {State_Stopped, kStop, {State_Stopped}, State_Stopped},
      {State_Stopped, kPause, {State_Paused}, State_Paused},
      {State_Running, kPause, {State_Paused}, State_Paused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " op " << c.op);
    // Also empties m_calls, so each row compares only the calls of its own operation.
    Put(c.from);
    const HRESULT hr = c.op == kRun ? m_filter->Run(12345) : c.op == kStop ? m_filter->Stop() : m_filter->Pause();
    EXPECT_HR(S_OK, hr);
    EXPECT_EQ(c.calls, m_filter->m_calls);
    EXPECT_EQ(c.to, State());
  }
  Put(State_Stopped);
  // The run goes through Paused on its way, and the start time must still be the one passed to
  // Run.
  ASSERT_HR(S_OK, m_filter->Run(777));
  EXPECT_EQ(777, m_filter->m_tStart);  // the start time of the last Run
}

TEST_F(FilterBaseTest, AFailedPauseStopsRunAndStopWithItsResult) {
  m_filter->m_failState = State_Paused;
  m_filter->m_hrFail = E_UNEXPECTED;
  Put(State_Stopped);
  // The intermediate Paused step fails, so Running is never asked for: one recorded call, and the
  // state stays Stopped.
  EXPECT_HR(E_UNEXPECTED, m_filter->Run(10));
  EXPECT_EQ(std::vector<LONG>{State_Paused}, m_filter->m_calls);
  EXPECT_EQ(State_Stopped, State());
  Put(State_Running);
  // The same holds downwards: the failed pause ends Stop before its second step and the filter
  // keeps running.
  EXPECT_HR(E_UNEXPECTED, m_filter->Stop());
  EXPECT_EQ(std::vector<LONG>{State_Paused}, m_filter->m_calls);
  EXPECT_EQ(State_Running, State());
  // The filter class's failure of the final step is returned as it is.
  m_filter->m_failState = State_Stopped;
  // From Paused only the final step is left, so the failure now set for Stopped is the one that is
  // met.
  Put(State_Paused);
  EXPECT_HR(E_UNEXPECTED, m_filter->Stop());
  EXPECT_EQ(State_Paused, State());
}

TEST_F(FilterBaseTest, SetStateStoresOnlyTheThreeStates) {
  EXPECT_HR(S_OK, m_filter->SetState(State_Running, 99));
  EXPECT_EQ(99, m_filter->m_tStart);
  // The start time is stored with Running alone, so pausing with 5 keeps 99.
  EXPECT_HR(S_OK, m_filter->SetState(State_Paused, 5));
  EXPECT_EQ(99, m_filter->m_tStart);
  // A value that is none of the three states is answered with S_OK but changes neither the state
  // nor the start time.
  EXPECT_HR(S_OK, m_filter->SetState(7, 6));
  EXPECT_EQ(State_Paused, State());
  EXPECT_EQ(99, m_filter->m_tStart);
}

TEST_F(FilterBaseTest, FixedAnswersAndNullPointers) {
  CLSID clsid{};
  // The code for a null pointer depends on the method: GetClassID and QueryFilterInfo answer
  // E_INVALIDARG, while GetState, GetSyncSource and EnumPins answer E_POINTER.
  EXPECT_HR(E_INVALIDARG, m_filter->GetClassID(nullptr));
  EXPECT_HR(S_OK, m_filter->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualGUID(CLSID_DsObjsTestFilter, clsid));
  EXPECT_HR(E_POINTER, m_filter->GetState(0, nullptr));
  EXPECT_HR(E_POINTER, m_filter->GetSyncSource(nullptr));
  EXPECT_HR(E_POINTER, m_filter->EnumPins(nullptr));
  EXPECT_HR(E_INVALIDARG, m_filter->QueryFilterInfo(nullptr));
  LPWSTR vendor = nullptr;
  EXPECT_HR(E_NOTIMPL, m_filter->QueryVendorInfo(&vendor));
  IAMFilterMiscFlags* flags = nullptr;
  ASSERT_HR(S_OK, m_filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags)));
  EXPECT_EQ(static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER), flags->GetMiscFlags());
  flags->Release();
  EXPECT_TRUE(m_filter->m_bFilterFlag);
}

TEST_F(FilterBaseTest, TheClockIsHeldWithOneReferenceUntilReplaced) {
  CComObject<FakeClock>* clock = MakeHeld<FakeClock>();
  IReferenceClock* out = nullptr;
  // Having no clock is no error: the call succeeds and hands out null.
  EXPECT_HR(S_OK, m_filter->GetSyncSource(&out));
  EXPECT_EQ(nullptr, out);
  EXPECT_HR(S_OK, m_filter->SetSyncSource(clock));
  EXPECT_HR(S_OK, m_filter->SetSyncSource(clock));  // the same clock: no second reference
  // One reference is the test's and one the filter's. If setting the same clock again added
  // another, this would be 3.
  EXPECT_EQ(2, RefsOf(clock));
  EXPECT_HR(S_OK, m_filter->GetSyncSource(&out));
  EXPECT_EQ(static_cast<IReferenceClock*>(clock), out);
  // GetSyncSource adds a reference for its caller; left unreleased, it would spoil the counts
  // checked below.
  out->Release();
  EXPECT_HR(S_OK, m_filter->SetSyncSource(nullptr));
  EXPECT_EQ(1, RefsOf(clock));
  // A filter destroyed with a clock lets go of it.
  EXPECT_HR(S_OK, m_filter->SetSyncSource(clock));
  // This was the only reference, so the filter is destroyed here. The new one is made because
  // TearDown releases m_filter.
  m_filter->Release();
  m_filter = TestFilter::Make();
  EXPECT_EQ(1, RefsOf(clock));
  clock->Release();
}

TEST_F(FilterBaseTest, JoiningAndLeavingAGraph) {
  CComObject<FakeGraph>* graph = MakeHeld<FakeGraph>();
  CComObject<FakeGraph>* other = MakeHeld<FakeGraph>();
  // Longer than the 128 characters of FILTER_INFO::achName, so the name must be cut to 127 and the
  // closing zero.
  const std::u16string longName(200, u'n');
  ASSERT_HR(S_OK, m_filter->JoinFilterGraph(graph, longName.c_str()));
  EXPECT_EQ(std::vector<bool>{true}, m_filter->m_activations);
  EXPECT_EQ(static_cast<IFilterGraph*>(graph), m_filter->m_pGraph);
  EXPECT_EQ(static_cast<IMediaEventSink*>(graph), m_filter->m_pEventSink);
  // Graph and sink are kept as uncounted pointers. Counting them would make a cycle with a graph
  // that holds its filters, and neither would ever be freed.
  EXPECT_EQ(1, RefsOf(graph));  // the graph owns the filter, not the other way round

  FILTER_INFO info{};
  ASSERT_HR(S_OK, m_filter->QueryFilterInfo(&info));
  EXPECT_THAT(info.achName, U16Eq(std::u16string(127, u'n')));
  EXPECT_EQ(static_cast<IFilterGraph*>(graph), info.pGraph);
  EXPECT_EQ(2, RefsOf(graph));  // the caller's reference
  info.pGraph->Release();

  // A second graph is refused and changes nothing.
  EXPECT_HR(E_FAIL, m_filter->JoinFilterGraph(other, u"other"));
  EXPECT_EQ(1u, m_filter->m_activations.size());
  EXPECT_EQ(static_cast<IFilterGraph*>(graph), m_filter->m_pGraph);

  // Leaving deactivates and clears graph, sink and name.
  ASSERT_HR(S_OK, m_filter->JoinFilterGraph(nullptr, nullptr));
  EXPECT_EQ((std::vector<bool>{true, false}), m_filter->m_activations);
  EXPECT_EQ(nullptr, m_filter->m_pGraph);
  EXPECT_EQ(nullptr, m_filter->m_pEventSink);
  // Without a graph the information is still given: the call succeeds with an empty name and a
  // null graph, so there is nothing to release.
  ASSERT_HR(S_OK, m_filter->QueryFilterInfo(&info));
  EXPECT_THAT(info.achName, U16Eq(u""));
  EXPECT_EQ(nullptr, info.pGraph);

  // A failed activation leaves the filter outside any graph, with the activation's result.
  m_filter->m_hrActivate = E_OUTOFMEMORY;
  // The name must be empty again as well as both pointers, although "x" was passed with this call.
  EXPECT_HR(E_OUTOFMEMORY, m_filter->JoinFilterGraph(other, u"x"));
  EXPECT_EQ(nullptr, m_filter->m_pGraph);
  EXPECT_EQ(nullptr, m_filter->m_pEventSink);
  EXPECT_EQ(u'\0', m_filter->m_wszName[0]);
  graph->Release();
  other->Release();
}

TEST_F(FilterBaseTest, FindPinMatchesTheIdExactly) {
  m_filter->AddPin(u"Out");
  // The bogus address shows whether FindPin writes the pointer; when the search fails it must
  // become null.
  IPin* pin = reinterpret_cast<IPin*>(1);
  ASSERT_HR(S_OK, m_filter->FindPin(u"In", &pin));
  EXPECT_EQ(u"In", dsobjs::PinId(pin));
  pin->Release();
  ASSERT_HR(S_OK, m_filter->FindPin(u"Out", &pin));
  EXPECT_EQ(u"Out", dsobjs::PinId(pin));
  pin->Release();
  // Other case, a longer id, a mere prefix and the empty string: none of them may match "In" or
  // "Out".
  for (const char16_t* id : {u"in", u"Inx", u"I", u""}) {
    pin = reinterpret_cast<IPin*>(1);
    EXPECT_HR(VFW_E_NOT_FOUND, m_filter->FindPin(id, &pin)) << corvane::test::Narrow(id);
    EXPECT_EQ(nullptr, pin);
  }
  EXPECT_HR(E_POINTER, m_filter->FindPin(u"In", nullptr));
  pin = reinterpret_cast<IPin*>(1);
  EXPECT_HR(E_POINTER, m_filter->FindPin(nullptr, &pin));
  EXPECT_EQ(nullptr, pin);
  // Every pin looked at and not returned is released again.
  auto* in = m_filter->m_pinIn.Get();
  const LONG before = in->Refs();
  EXPECT_HR(VFW_E_NOT_FOUND, m_filter->FindPin(u"none", &pin));
  EXPECT_EQ(before, in->Refs());
  // A pin whose id cannot be read ends the search with that failure.
  in->m_hrQueryId = E_OUTOFMEMORY;
  // "Out" exists, but "In" is looked at first and its QueryId fails. The search stops there with
  // that result instead of moving on to the next pin.
  EXPECT_HR(E_OUTOFMEMORY, m_filter->FindPin(u"Out", &pin));
  EXPECT_EQ(before, in->Refs());
  in->Release();
}

}  // namespace
