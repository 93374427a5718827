// Connection points: advising IDispatch sinks, firing events to them, unadvising, the container's
// look-up and enumeration of its points, and the table-driven IDispatch of C++ sinks.
#include <string>
#include <thread>
#include <vector>

#include "atlconnect.h"
#include "support/Support.h"

namespace {

// Drives an event source made of ATL-style connection points against sinks whose IDispatch is
// built from a table. An event runs from FireClip through AtlFireDispatchEvent to Invoke on the
// held sinks, and from there to OnClip, which records the arguments and then may call a hook or
// report failure. The fixture gives each test a source, its container interface and its growable
// point, all three holding the same source object. Cookies are slot numbers counted from 1, and
// reference counts show who still holds a sink. The last tests call the sink's IDispatch directly,
// without a source.
struct IPointTestPlain : IUnknown {
  STDMETHOD(Ping)() PURE;
};

}  // namespace

CORVANE_INTERFACE_ID(IPointTestPlain, "5C0E1A10-3B7D-4E21-9A64-0D2F6B8C1E01");
// The two event ids have no C++ interface behind them; a sink answers both with its IDispatch
// pointer.
CORVANE_GUID(DIID_IPointTestEvents, "5C0E1A11-3B7D-4E21-9A64-0D2F6B8C1E01");
CORVANE_GUID(DIID_IPointTestLimited, "5C0E1A12-3B7D-4E21-9A64-0D2F6B8C1E01");

namespace {

using corvane::test::U16Eq;

// Gives the count as it stood before the call, including the caller's reference. With other
// threads at work the number may be out of date at once, so tests read it after joining them.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// Owns its text, because the BSTR of an event belongs to the caller and need not outlive the call.
struct Clip {
  std::u16string name;
  LONG frame;
  double time;
};

// A C++ sink of the test events: OnClip(BSTR name, LONG frame, double time) and OnStop().
class ATL_NO_VTABLE CClipSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchSinkImpl<CClipSink> {
 public:
  // Advise asks the sink for the point's own event id, so each event set needs its entry here.
  // Without one the sink is refused with CONNECT_E_CANNOTCONNECT, as CPlainObject is.
  BEGIN_COM_MAP(CClipSink)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY_IID(DIID_IPointTestEvents, IDispatch)
  COM_INTERFACE_ENTRY_IID(DIID_IPointTestLimited, IDispatch)
  END_COM_MAP()

  BEGIN_DISPATCH_SINK_MAP(CClipSink)
  DISPATCH_SINK_ENTRY(1, u"OnClip", 3, &CClipSink::OnClip)
  DISPATCH_SINK_ENTRY(2, u"OnStop", 0, &CClipSink::OnStop)
  END_DISPATCH_SINK_MAP()

  HRESULT OnClip(const VARIANT* args, VARIANT* result) {
    // The arguments come here in declaration order although IDispatch passes them reversed, and
    // the 3 in the table means that fewer never reach this method.
    EXPECT_EQ(VT_BSTR, args[0].vt);
    EXPECT_EQ(VT_I4, args[1].vt);
    EXPECT_EQ(VT_R8, args[2].vt);
    // Taking the length from the BSTR keeps a text whole even if it contains a zero character.
    clips.push_back({std::u16string(args[0].bstrVal, SysStringLen(args[0].bstrVal)), args[1].lVal, args[2].dblVal});
    // A caller that wants no result passes null.
    if (result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(clips.size());
    }
    // Runs after the event is recorded and while the source is still going through its sinks,
    // which lets a test change the connections in mid-event.
    if (onClip) onClip(this);
    // Returned last, so a sink set to fail has still recorded the event.
    return failWith;
  }
  HRESULT OnStop(const VARIANT*, VARIANT*) {
    ++stops;
    return S_OK;
  }

  // Has no lock of its own, so only one thread at a time may fire events to a sink.
  std::vector<Clip> clips;
  int stops = 0;
  HRESULT failWith = S_OK;
  // A plain function pointer takes only lambdas without captures; whatever the hook needs travels
  // in context.
  void (*onClip)(CClipSink*) = nullptr;
  // Neither owned nor typed: the test must keep the target alive while events can arrive, and the
  // hook must cast it back to the right type.
  void* context = nullptr;
};

// An object that is no sink of the events.
class ATL_NO_VTABLE CPlainObject : public CComObjectRootEx<CComMultiThreadModel>, public IPointTestPlain {
 public:
  BEGIN_COM_MAP(CPlainObject)
  COM_INTERFACE_ENTRY(IPointTestPlain)
  END_COM_MAP()
  STDMETHOD(Ping)() override { return S_OK; }
};

// An event source with a point of growable sinks and a point of a single sink.
class ATL_NO_VTABLE CClipSource : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IConnectionPointContainerImpl<CClipSource>,
                                  public IConnectionPointImpl<CClipSource, &DIID_IPointTestEvents>,
                                  public IConnectionPointImpl<CClipSource, &DIID_IPointTestLimited, CComUnkArray<1>> {
 public:
  using ClipPoint = IConnectionPointImpl<CClipSource, &DIID_IPointTestEvents>;
  using LimitedPoint = IConnectionPointImpl<CClipSource, &DIID_IPointTestLimited, CComUnkArray<1>>;

  // Lists only the container. The points are not reachable by querying the source; clients get
  // them from FindConnectionPoint or the enumerator.
  BEGIN_COM_MAP(CClipSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CClipSource)
  CONNECTION_POINT_ENTRY(DIID_IPointTestEvents)
  CONNECTION_POINT_ENTRY(DIID_IPointTestLimited)
  END_CONNECTION_POINT_MAP()

  ~CClipSource() { ++destroyed; }
  // Counts over the whole process, so tests compare it with a value read beforehand.
  static inline int destroyed = 0;

  // The variants become VT_BSTR, VT_I4 and VT_R8, the types OnClip checks for. They are given in
  // declaration order, 1 is the member id of OnClip in the sink's table, and the cast chooses
  // between the two point bases.
  HRESULT FireClip(const char16_t* name, LONG frame, double time) {
    CComVariant args[] = {name, frame, time};
    return ATL::AtlFireDispatchEvent(static_cast<ClipPoint&>(*this), 1, args, 3);
  }
};

// Returns a pointer to the class and not to an interface, so tests can reach members such as clips
// and FireClip. The CComPtr takes the first reference, so the count starts at 1.
template <class T>
CComPtr<T> Make() {
  CComObject<T>* obj = nullptr;
  EXPECT_HR(S_OK, CComObject<T>::CreateInstance(&obj));
  return CComPtr<T>(obj);
}

class ConnectionPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = Make<CClipSource>();
    ASSERT_HR(S_OK, source_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container_)));
    ASSERT_HR(S_OK, container_->FindConnectionPoint(DIID_IPointTestEvents, &point_));
  }
  // Each of the three pointers holds the same source, so the source is destroyed only when all of
  // them have been released.
  CComPtr<CClipSource> source_;
  CComPtr<IConnectionPointContainer> container_;
  CComPtr<IConnectionPoint> point_;
};

TEST_F(ConnectionPoints, AdviseFireAndUnadviseCycle) {
  auto first = Make<CClipSink>();
  auto second = Make<CClipSink>();
  const ULONG refs = RefCount(first->GetUnknown());
  DWORD c1 = 0, c2 = 0;
  ASSERT_HR(S_OK, point_->Advise(first->GetUnknown(), &c1));
  ASSERT_HR(S_OK, point_->Advise(second->GetUnknown(), &c2));
  // A cookie is the slot's index plus one, which leaves 0 free to mean no connection.
  EXPECT_EQ(1u, c1);
  EXPECT_EQ(2u, c2);
  EXPECT_EQ(refs + 1, RefCount(first->GetUnknown()));  // the point holds the sink

  // Both sinks get the arguments in declaration order; a failing sink does not stop the next one.
  first->failWith = E_FAIL;
  // The first sink fails and the second succeeds, so S_OK is the second sink's answer.
  EXPECT_HR(S_OK, source_->FireClip(u"clip.mov", 25, 1.5));
  ASSERT_EQ(1u, first->clips.size());
  ASSERT_EQ(1u, second->clips.size());
  EXPECT_THAT(second->clips[0].name, U16Eq(u"clip.mov"));
  EXPECT_EQ(25, second->clips[0].frame);
  EXPECT_EQ(1.5, second->clips[0].time);
  second->failWith = DISP_E_EXCEPTION;  // the result is that of the last sink called
  EXPECT_HR(DISP_E_EXCEPTION, source_->FireClip(u"b", 1, 0));

  EXPECT_HR(S_OK, point_->Unadvise(c1));
  EXPECT_EQ(refs, RefCount(first->GetUnknown()));
  second->failWith = S_OK;
  EXPECT_HR(S_OK, source_->FireClip(u"after", 2, 2.0));
  // The first sink has "clip.mov" and "b"; the second has "after" as well.
  EXPECT_EQ(2u, first->clips.size());  // nothing more after Unadvise
  EXPECT_EQ(3u, second->clips.size());

  EXPECT_HR(CONNECT_E_NOCONNECTION, point_->Unadvise(c1));
  // A freed slot is taken again; the cookie of a held sink is not.
  DWORD c3 = 0;
  ASSERT_HR(S_OK, point_->Advise(first->GetUnknown(), &c3));
  // Slot 1 is free and slot 2 is held, so the new sink gets cookie 1. An old cookie can thus come
  // to name a different connection, and a client should forget it after Unadvise.
  EXPECT_EQ(c1, c3);
  EXPECT_HR(S_OK, point_->Unadvise(c3));
  EXPECT_HR(S_OK, point_->Unadvise(c2));
  EXPECT_HR(S_OK, source_->FireClip(u"nobody", 3, 3.0));  // no sink: S_OK
}

TEST_F(ConnectionPoints, AdviseAndUnadviseFailures) {
  auto plain = Make<CPlainObject>();
  auto sink = Make<CClipSink>();
  DWORD cookie = 77;
  EXPECT_HR(CONNECT_E_CANNOTCONNECT, point_->Advise(plain->GetUnknown(), &cookie));
  // The cookie went from 77 to 0, so a refused Advise clears it.
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(1u, RefCount(plain->GetUnknown()));
  EXPECT_HR(E_POINTER, point_->Advise(nullptr, &cookie));
  EXPECT_HR(E_POINTER, point_->Advise(sink->GetUnknown(), nullptr));

  // With no sink connected, 0 names no slot, 1 is an empty slot, 5 lies beyond the first four
  // slots, and the largest value checks that the index does not wrap.
  for (DWORD bad : {0u, 1u, 5u, 0xFFFFFFFFu}) EXPECT_HR(CONNECT_E_NOCONNECTION, point_->Unadvise(bad)) << bad;

  // The single-slot point is full after one sink; the refused sink keeps no extra reference.
  CComPtr<IConnectionPoint> limited;
  ASSERT_HR(S_OK, container_->FindConnectionPoint(DIID_IPointTestLimited, &limited));
  auto other = Make<CClipSink>();
  DWORD c1 = 0, c2 = 9;
  ASSERT_HR(S_OK, limited->Advise(sink->GetUnknown(), &c1));
  EXPECT_HR(CONNECT_E_ADVISELIMIT, limited->Advise(other->GetUnknown(), &c2));
  EXPECT_EQ(0u, c2);
  EXPECT_EQ(1u, RefCount(other->GetUnknown()));
  EXPECT_HR(S_OK, limited->Unadvise(c1));
  // The sink refused before is accepted once the only slot is free again.
  EXPECT_HR(S_OK, limited->Advise(other->GetUnknown(), &c2));
  EXPECT_HR(S_OK, limited->Unadvise(c2));
}

TEST_F(ConnectionPoints, PointAnswersForItselfAndLeadsBackToItsContainer) {
  IID iid{};
  EXPECT_HR(S_OK, point_->GetConnectionInterface(&iid));
  EXPECT_EQ(DIID_IPointTestEvents, iid);
  CComPtr<IConnectionPointContainer> back;
  ASSERT_HR(S_OK, point_->GetConnectionPointContainer(&back));
  EXPECT_EQ(container_.p, back.p);

  // The point is a separate identity whose references are the owner's.
  CComPtr<IUnknown> pointUnknown, ownerUnknown;
  ASSERT_HR(S_OK, point_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pointUnknown)));
  ASSERT_HR(S_OK, container_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ownerUnknown)));
  EXPECT_EQ(static_cast<IUnknown*>(point_.p), pointUnknown.p);
  EXPECT_NE(ownerUnknown.p, pointUnknown.p);
  void* none = reinterpret_cast<void*>(1);
  // The container is reached through GetConnectionPointContainer, not by a query, because the
  // point answers only for its own identity.
  EXPECT_HR(E_NOINTERFACE, point_->QueryInterface(IID_IConnectionPointContainer, &none));
  EXPECT_EQ(nullptr, none);
  const ULONG owner = RefCount(ownerUnknown);
  // The reference is added on the point and shows in the source's count, so holding a point alone
  // keeps the whole source alive.
  point_->AddRef();
  EXPECT_EQ(owner + 1, RefCount(ownerUnknown));
  point_->Release();

  IConnectionPoint* missing = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_HR(CONNECT_E_NOCONNECTION, container_->FindConnectionPoint(IID_IPointTestPlain, &missing));
  EXPECT_EQ(nullptr, missing);
  EXPECT_HR(E_POINTER, container_->FindConnectionPoint(DIID_IPointTestEvents, nullptr));
}

// No Unadvise is called: destroying the source has to drop the sink by itself. All three fixture
// pointers must go, since each one alone would keep the source.
TEST_F(ConnectionPoints, ReleasingTheSourceReleasesItsSinks) {
  auto sink = Make<CClipSink>();
  DWORD cookie = 0;
  ASSERT_HR(S_OK, point_->Advise(sink->GetUnknown(), &cookie));
  EXPECT_EQ(2u, RefCount(sink->GetUnknown()));
  point_.Release();
  container_.Release();
  source_.Release();
  EXPECT_EQ(1u, RefCount(sink->GetUnknown()));
}

TEST_F(ConnectionPoints, SinkArrayGrowsByDoublingAndEnumeratesTheHeldConnections) {
  // Sinks are added in order to an empty point, so sinks[i] has cookie i + 1; the checks below
  // rely on this.
  std::vector<CComPtr<CClipSink>> sinks;
  for (int i = 0; i < 9; ++i) {
    sinks.push_back(Make<CClipSink>());
    DWORD cookie = 0;
    ASSERT_HR(S_OK, point_->Advise(sinks.back()->GetUnknown(), &cookie));
    EXPECT_EQ(static_cast<DWORD>(i + 1), cookie);
  }
  // The fifth sink takes the array from 4 slots to 8 and the ninth from 8 to 16.
  EXPECT_EQ(16, source_->ClipPoint::m_vec.GetSize());  // 4, 8, 16 slots
  // Leaves holes at slots 3 and 8, so the enumeration must pass over them: 9 sinks less 2 gives
  // the 7 fetched below.
  EXPECT_HR(S_OK, point_->Unadvise(3));
  EXPECT_HR(S_OK, point_->Unadvise(8));

  CComPtr<IEnumConnections> connections;
  ASSERT_HR(S_OK, point_->EnumConnections(&connections));
  CONNECTDATA data[10] = {};
  ULONG fetched = 0;
  EXPECT_HR(S_FALSE, connections->Next(10, data, &fetched));
  ASSERT_EQ(7u, fetched);
  const DWORD expected[] = {1, 2, 4, 5, 6, 7, 9};
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_EQ(expected[i], data[i].dwCookie);
    CComPtr<IUnknown> identity;
    data[i].pUnk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(sinks[expected[i] - 1]->GetUnknown(), identity.p);
    // This test's two, the point's, the enumerator's snapshot and the handed-out connection.
    EXPECT_EQ(5u, RefCount(identity));
    // Next gave out a reference with each element, and it is the caller's to release.
    data[i].pUnk->Release();
  }
  // A snapshot: connections made later are not in it.
  DWORD cookie = 0;
  // The sink goes back into the freed slot 3, the lowest hole, while slot 8 stays empty.
  ASSERT_HR(S_OK, point_->Advise(sinks[2]->GetUnknown(), &cookie));
  EXPECT_EQ(3u, cookie);
  connections->Reset();
  // Skipping 7 reaches the end exactly. If the enumerator looked at the live array, the new
  // connection would be an eighth element and the Next below would find it.
  EXPECT_HR(S_OK, connections->Skip(7));
  EXPECT_HR(S_FALSE, connections->Next(1, data, nullptr));

  CComPtr<IConnectionPoint> limited;
  ASSERT_HR(S_OK, container_->FindConnectionPoint(DIID_IPointTestLimited, &limited));
  CComPtr<IEnumConnections> none;
  ASSERT_HR(S_OK, limited->EnumConnections(&none));
  EXPECT_HR(S_FALSE, none->Next(1, data, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_HR(E_POINTER, limited->EnumConnections(nullptr));

  // 8 is left out because its slot was freed above and not taken again.
  for (DWORD c : {1, 2, 3, 4, 5, 6, 7, 9}) EXPECT_HR(S_OK, point_->Unadvise(c)) << c;
}

TEST_F(ConnectionPoints, EnumeratorOfPointsListsTheMapAndHoldsTheObject) {
  // Read while the source is alive, so its lock is already in the number. The enumerator adds one,
  // and when both are gone the count is one below this value.
  const LONG locks = ATL::AtlModule().GetLockCount();
  CComPtr<IEnumConnectionPoints> points;
  ASSERT_HR(S_OK, container_->EnumConnectionPoints(&points));
  EXPECT_EQ(locks + 1, ATL::AtlModule().GetLockCount());
  EXPECT_HR(E_POINTER, container_->EnumConnectionPoints(nullptr));

  // Everyone else lets go of the source: the enumerator's points keep it.
  const int destroyed = CClipSource::destroyed;
  point_.Release();
  container_.Release();
  source_.Release();
  EXPECT_EQ(destroyed, CClipSource::destroyed);

  const IID expected[] = {DIID_IPointTestEvents, DIID_IPointTestLimited};
  for (int round = 0; round < 2; ++round) {  // Reset goes back to the first point
    IConnectionPoint* got[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two exist, so the call reports S_FALSE along with both points.
    EXPECT_HR(S_FALSE, points->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    for (int i = 0; i < 2; ++i) {
      IID iid{};
      got[i]->GetConnectionInterface(&iid);
      EXPECT_EQ(expected[i], iid);
      // Each point handed out holds the source, so one left unreleased would keep the source from
      // being destroyed below.
      got[i]->Release();
    }
    EXPECT_HR(S_OK, points->Reset());
  }

  points.Release();
  EXPECT_EQ(destroyed + 1, CClipSource::destroyed);
  EXPECT_EQ(locks - 1, ATL::AtlModule().GetLockCount());  // the source's lock went with it
}

// A sink that changes the connections from inside the event: the source's lock is not held while
// a sink runs, and the slots that existed when firing began are all visited.
TEST_F(ConnectionPoints, SinkMayAdviseAndUnadviseWhileBeingCalled) {
  // Everything the hook needs, passed through the sink's context pointer. The object is local to
  // the test and outlives the events fired in it.
  struct Reentry {
    IConnectionPoint* point;
    DWORD ownCookie;
    std::vector<CComPtr<CClipSink>> added;
    std::vector<DWORD> addedCookies;
  } reentry{point_, 0, {}, {}};
  auto reentrant = Make<CClipSink>();
  auto later = Make<CClipSink>();
  reentrant->context = &reentry;
  // Must not capture anything, or it would not convert to the function pointer in onClip.
  reentrant->onClip = [](CClipSink* self) {
    auto* r = static_cast<Reentry*>(self->context);
    // Two sinks hold slots 1 and 2, so six more need 8 slots and the array grows from 4 in the
    // middle of the event.
    for (int i = 0; i < 6; ++i) {  // grows the sink array while it is being walked
      r->added.push_back(Make<CClipSink>());
      DWORD c = 0;
      EXPECT_HR(S_OK, r->point->Advise(r->added.back()->GetUnknown(), &c));
      r->addedCookies.push_back(c);
    }
    // Removes the very sink whose method is running; the test's own reference keeps it alive until
    // the call returns.
    EXPECT_HR(S_OK, r->point->Unadvise(r->ownCookie));
  };
  ASSERT_HR(S_OK, point_->Advise(reentrant->GetUnknown(), &reentry.ownCookie));
  DWORD laterCookie = 0;
  ASSERT_HR(S_OK, point_->Advise(later->GetUnknown(), &laterCookie));

  EXPECT_HR(S_OK, source_->FireClip(u"one", 1, 1.0));
  EXPECT_EQ(1u, reentrant->clips.size());
  // The second sink was still reached although the array had grown and the first sink had left
  // before its turn.
  EXPECT_EQ(1u, later->clips.size());
  reentrant->onClip = nullptr;

  EXPECT_HR(S_OK, source_->FireClip(u"two", 2, 2.0));
  EXPECT_EQ(1u, reentrant->clips.size());
  EXPECT_EQ(2u, later->clips.size());
  // Only the last event is checked, which leaves open whether a sink added during "one" was also
  // given that event.
  for (auto& s : reentry.added) EXPECT_THAT(s->clips.back().name, U16Eq(u"two"));
  for (DWORD c : reentry.addedCookies) EXPECT_HR(S_OK, point_->Unadvise(c));
  EXPECT_HR(S_OK, point_->Unadvise(laterCookie));
}

// Sinks come and go on several threads while another thread fires: every sink ends with its own
// reference only, and each one advised for the whole run got every event.
TEST_F(ConnectionPoints, ConcurrentAdviseUnadviseAndFire) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  constexpr int kEvents = 300;
  // Connected before the threads start and removed after they end, so no event may pass it by.
  auto steady = Make<CClipSink>();
  DWORD steadyCookie = 0;
  ASSERT_HR(S_OK, point_->Advise(steady->GetUnknown(), &steadyCookie));

  std::vector<CComPtr<CClipSink>> churners;
  for (int t = 0; t < kThreads; ++t) churners.push_back(Make<CClipSink>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The cookie can differ from round to round, since the threads compete for the same free
        // slots.
        DWORD c = 0;
        EXPECT_HR(S_OK, point_->Advise(churners[t]->GetUnknown(), &c));
        EXPECT_HR(S_OK, point_->Unadvise(c));
      }
    });
  }
  // Only this thread fires, so the sinks' clips vectors are never written by two threads at once.
  for (int i = 0; i < kEvents; ++i) source_->FireClip(u"e", i, 0);
  for (auto& th : threads) th.join();

  EXPECT_EQ(static_cast<size_t>(kEvents), steady->clips.size());
  // A count of 1 shows that neither the point nor a firing that overlapped with Unadvise kept a
  // reference.
  for (auto& c : churners) EXPECT_EQ(1u, RefCount(c->GetUnknown()));
  EXPECT_HR(S_OK, point_->Unadvise(steadyCookie));
  EXPECT_EQ(1u, RefCount(steady->GetUnknown()));
}

// ---- the table-driven IDispatch ----

TEST(DispatchSink, InvokeChecksMemberKindAndArguments) {
  auto sink = Make<CClipSink>();
  IDispatch* disp = sink;
  CComBSTR name(u"x");
  VARIANT args[3];  // reverse order: time, frame, name
  args[0].vt = VT_R8;
  args[0].dblVal = 0.5;
  args[1].vt = VT_I4;
  args[1].lVal = 7;
  args[2].vt = VT_BSTR;
  // Borrowed from name, which frees it. The variants in args are never cleared, so the text is not
  // freed twice.
  args[2].bstrVal = name;
  DISPID named = 0;

  struct Case {
    const char* what;
    DISPID dispid;
    const IID* riid;
    WORD flags;
    UINT cArgs;
    UINT cNamed;
    HRESULT expected;
  } cases[] = {
      {"method call", 1, &IID_NULL, DISPATCH_METHOD, 3, 0, S_OK},
      {"method or property get", 1, &IID_NULL, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 3, 0, S_OK},
      {"unknown member", 9, &IID_NULL, DISPATCH_METHOD, 3, 0, DISP_E_MEMBERNOTFOUND},
      {"property get only", 1, &IID_NULL, DISPATCH_PROPERTYGET, 3, 0, DISP_E_MEMBERNOTFOUND},
      {"too few arguments", 1, &IID_NULL, DISPATCH_METHOD, 2, 0, DISP_E_BADPARAMCOUNT},
      {"arguments to none", 2, &IID_NULL, DISPATCH_METHOD, 1, 0, DISP_E_BADPARAMCOUNT},
      {"named arguments", 1, &IID_NULL, DISPATCH_METHOD, 3, 1, DISP_E_NONAMEDARGS},
      {"interface not null", 1, &IID_IDispatch, DISPATCH_METHOD, 3, 0, DISP_E_UNKNOWNINTERFACE},
  };
  size_t calls = 0;
  for (const Case& c : cases) {
    // Dropping arguments cuts from the front of the reversed array, which means the last declared
    // ones go first. With cArgs 2 the pointer is args + 1, giving frame and name; with 3 it is
    // args + 0.
    DISPPARAMS params = {args + (3 - c.cArgs), c.cNamed ? &named : nullptr, c.cArgs, c.cNamed};
    CComVariant result;
    EXPECT_HR(c.expected,
              disp->Invoke(c.dispid, *c.riid, LOCALE_USER_DEFAULT, c.flags, &params, &result, nullptr, nullptr))
        << c.what;
    if (c.expected == S_OK) {
      ++calls;
      EXPECT_EQ(VT_I4, result.vt) << c.what;  // the member's result comes back
      // OnClip returns the number of clips so far, so the two successful rows give 1 and then 2. A
      // refused row that still reached the member would throw the numbers off.
      EXPECT_EQ(static_cast<LONG>(calls), result.lVal) << c.what;
    }
  }
  ASSERT_EQ(calls, sink->clips.size());
  EXPECT_THAT(sink->clips[0].name, U16Eq(u"x"));
  EXPECT_EQ(7, sink->clips[0].frame);
  EXPECT_EQ(0.5, sink->clips[0].time);

  // OnStop takes no arguments, so both array pointers may be null. The call also passes no place
  // for a result.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_HR(S_OK, disp->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, sink->stops);
}

TEST(DispatchSink, NamesComeFromTheTableAndThereIsNoTypeInformation) {
  auto sink = Make<CClipSink>();
  IDispatch* disp = sink;
  struct Case {
    const char16_t* name;
    HRESULT expected;
    DISPID dispid;
  } cases[] = {
      {u"OnClip", S_OK, 1},
      {u"onstop", S_OK, 2},  // ASCII case ignored
      {u"OnPlay", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    // GetIDsOfNames takes pointers to non-const text, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    // Neither a member id nor DISPID_UNKNOWN, so a call that wrote nothing would be noticed.
    DISPID id = 12345;
    EXPECT_HR(c.expected, disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))
        << corvane::test::Narrow(c.name);
    EXPECT_EQ(c.dispid, id);
  }
  // Argument names are not known.
  LPOLESTR withArgument[] = {const_cast<LPOLESTR>(u"OnClip"), const_cast<LPOLESTR>(u"name")};
  DISPID ids[2] = {};
  EXPECT_HR(DISP_E_UNKNOWNNAME, disp->GetIDsOfNames(IID_NULL, withArgument, 2, LOCALE_USER_DEFAULT, ids));
  // The call as a whole fails, yet the member's id is filled in and only the argument's entry is
  // marked unknown.
  EXPECT_EQ(1, ids[0]);
  EXPECT_EQ(DISPID_UNKNOWN, ids[1]);

  UINT count = 9;
  EXPECT_HR(S_OK, disp->GetTypeInfoCount(&count));
  EXPECT_EQ(0u, count);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_HR(E_NOTIMPL, disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info));
  EXPECT_EQ(nullptr, info);
}

}  // namespace
