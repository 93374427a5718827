// The object templates: creation and destruction protocol, interface maps, aggregation, the cached
// class factory and the smart types.
#include <vector>

#include "atlcom.h"
#include "support/Support.h"

namespace {

struct ITestA : IUnknown {
  STDMETHOD(GetA)(LONG* value) PURE;
};
struct ITestB : IUnknown {
  STDMETHOD(GetB)(LONG* value) PURE;
};
// CThing does not implement this interface, so asking it for ITestC is the way to make a query
// fail.
struct ITestC : IUnknown {
  STDMETHOD(GetC)(LONG* value) PURE;
};

}  // namespace

CORVANE_INTERFACE_ID(ITestA, "8A1D6A01-5F3B-4C57-9E0A-2B7D4C6E8F01");
CORVANE_INTERFACE_ID(ITestB, "8A1D6A02-5F3B-4C57-9E0A-2B7D4C6E8F01");
CORVANE_INTERFACE_ID(ITestC, "8A1D6A03-5F3B-4C57-9E0A-2B7D4C6E8F01");

namespace {

struct Events {
  int constructed = 0;
  int finalReleased = 0;
  int destroyed = 0;
  HRESULT finalConstructResult = S_OK;
  bool touchInsideFinalConstruct = false;
  bool strayRefInsideFinalRelease = false;
};
// The templates create the objects themselves, so tests set the switches here beforehand and read
// the counts afterwards, even when no object is handed back.
Events g_events;

// Stays abstract: the reference counting comes from the wrapper, so the same class runs under
// CComObject, CComAggObject and CComPolyObject.
class ATL_NO_VTABLE CThing : public CComObjectRootEx<CComMultiThreadModel>, public ITestA, public ITestB {
 public:
  BEGIN_COM_MAP(CThing)
  COM_INTERFACE_ENTRY(ITestA)
  COM_INTERFACE_ENTRY(ITestB)
  END_COM_MAP()

  CThing() { ++g_events.constructed; }
  ~CThing() { ++g_events.destroyed; }

  HRESULT FinalConstruct() {
    if (g_events.touchInsideFinalConstruct) {
      // Hand out an interface and drop it again: must not destroy the object under construction.
      ITestA* a = nullptr;
      QueryInterface(IID_ITestA, reinterpret_cast<void**>(&a));
      a->Release();
    }
    // A failure code here makes creation fail with that same code and destroys the object.
    return g_events.finalConstructResult;
  }
  void FinalRelease() {
    ++g_events.finalReleased;
    if (g_events.strayRefInsideFinalRelease) {
      ITestA* self = static_cast<ITestA*>(this);
      // This pair takes the count up and back down during destruction; without protection, the
      // second drop would start the destruction again.
      self->AddRef();
      self->Release();
    }
  }

  STDMETHOD(GetA)(LONG* v) override {
    ObjectLock lock(this);  // the object's own lock, re-entrant for its thread
    // The second lock is taken while the first is held; with a lock that is not re-entrant, GetA
    // would never return.
    ObjectLock again(this);
    *v = 1;
    return S_OK;
  }
  STDMETHOD(GetB)(LONG* v) override {
    *v = 2;
    return S_OK;
  }
};

class ComObjects : public ::testing::Test {
 protected:
  // The counts are global, so each test must start from fresh ones for checks such as "destroyed
  // once" to hold.
  void SetUp() override { g_events = Events{}; }
};

TEST_F(ComObjects, CreationHoldsAModuleLockUntilTheLastRelease) {
  // The module's lock count is shared by the whole program, so tests compare it with its starting
  // value and not with zero.
  const LONG locks = ATL::AtlModule().GetLockCount();
  CComObject<CThing>* thing = nullptr;
  ASSERT_HR(S_OK, CComObject<CThing>::CreateInstance(&thing));
  EXPECT_EQ(locks + 1, ATL::AtlModule().GetLockCount());
  // CreateInstance hands the object over with no references, so this one is the test's own and the
  // Release at the end returns 0.
  thing->AddRef();

  CComPtr<ITestB> b;
  ASSERT_HR(S_OK, thing->QueryInterface(IID_ITestB, reinterpret_cast<void**>(&b)));
  LONG v = 0;
  b->GetB(&v);
  EXPECT_EQ(2, v);

  // One identity whichever interface is asked for IUnknown.
  CComPtr<IUnknown> u1, u2;
  // The two queries start from different base interfaces, whose addresses differ, and must still
  // give the same IUnknown pointer.
  static_cast<ITestA*>(thing)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2));
  EXPECT_EQ(u1.p, u2.p);
  // A non-null start shows that the failed query itself clears the output.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_HR(E_NOINTERFACE, thing->QueryInterface(IID_ITestC, &none));
  EXPECT_EQ(nullptr, none);

  // The smart pointers are emptied first, so that the test's own reference is the last one and its
  // release does the destroying.
  u1.Release();
  u2.Release();
  b.Release();
  EXPECT_EQ(0, g_events.destroyed);
  EXPECT_EQ(0u, thing->Release());
  EXPECT_EQ(1, g_events.finalReleased);
  EXPECT_EQ(1, g_events.destroyed);
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
}

TEST_F(ComObjects, FailingFinalConstructReturnsItsCodeAndLeavesNothing) {
  const LONG locks = ATL::AtlModule().GetLockCount();
  g_events.finalConstructResult = E_ACCESSDENIED;
  // The pointer starts as non-null, so the nullptr check below shows that the failure reset it.
  CComObject<CThing>* thing = reinterpret_cast<CComObject<CThing>*>(1);
  EXPECT_HR(E_ACCESSDENIED, CComObject<CThing>::CreateInstance(&thing));
  EXPECT_EQ(nullptr, thing);
  EXPECT_EQ(1, g_events.destroyed);
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
  EXPECT_HR(E_POINTER, CComObject<CThing>::CreateInstance(nullptr));
}

TEST_F(ComObjects, ReferencesInsideFinalConstructAndFinalReleaseDoNotDestroyTwice) {
  g_events.touchInsideFinalConstruct = true;
  g_events.strayRefInsideFinalRelease = true;
  CComPtr<ITestA> a;
  // Unlike CComObject's own CreateInstance, the creator also queries for the interface, so `a`
  // holds the one reference and its release destroys the object.
  ASSERT_HR(S_OK, (ATL::CComCreator<CComObject<CThing>>::CreateInstance(nullptr, IID_ITestA,
                                                                          reinterpret_cast<void**>(&a))));
  EXPECT_EQ(0, g_events.destroyed);
  a.Release();
  EXPECT_EQ(1, g_events.finalReleased);
  EXPECT_EQ(1, g_events.destroyed);
}

TEST_F(ComObjects, CreatorWithAFailedQueryDestroysTheObject) {
  const LONG locks = ATL::AtlModule().GetLockCount();
  void* p = nullptr;
  // The object is built before the query fails. Nobody outside has a pointer to it, so the creator
  // has to destroy it and give back the module lock.
  EXPECT_HR(E_NOINTERFACE, ATL::CComCreator<CComObject<CThing>>::CreateInstance(nullptr, IID_ITestC, &p));
  EXPECT_EQ(1, g_events.destroyed);
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
}

// An outer object that aggregates a CThing and adds ITestC; map entries reach the inner object.
class ATL_NO_VTABLE CInnerBase : public CComObjectRootEx<CComMultiThreadModel>, public ITestC {
 public:
  BEGIN_COM_MAP(CInnerBase)
  COM_INTERFACE_ENTRY(ITestC)
  END_COM_MAP()
  STDMETHOD(GetC)(LONG* v) override {
    *v = 3;
    return S_OK;
  }
};

class ATL_NO_VTABLE COuter : public CInnerBase, public ITestB {
 public:
  BEGIN_COM_MAP(COuter)
  COM_INTERFACE_ENTRY(ITestB)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_ITestA, m_inner)
  COM_INTERFACE_ENTRY_CHAIN(CInnerBase)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // The inner object gets this object as its outer and must be asked for IUnknown. That yields
    // its own, non-delegating IUnknown, the reference through which the outer object controls the
    // inner one's lifetime.
    return ATL::CComCreator<CComAggObject<CThing>>::CreateInstance(GetControllingUnknown(), IID_IUnknown,
                                                                    reinterpret_cast<void**>(&m_inner));
  }
  void FinalRelease() {
    // The pointer is still null if creating the inner object failed, hence the check.
    if (m_inner) m_inner->Release();
    m_inner = nullptr;
  }
  // IUnknown is reached through both ITestB and ITestC, so the cast picks one path. ITestB is the
  // first map entry, which keeps this pointer equal to the object's identity.
  IUnknown* GetControllingUnknown() { return static_cast<ITestB*>(this); }
  STDMETHOD(GetB)(LONG* v) override {
    *v = 20;
    return S_OK;
  }
  IUnknown* m_inner = nullptr;
};

TEST_F(ComObjects, AggregatedInnerObjectAnswersThroughTheOuterIdentity) {
  const LONG locks = ATL::AtlModule().GetLockCount();
  CComPtr<ITestB> outer;
  ASSERT_HR(S_OK, (ATL::CComCreator<CComObject<COuter>>::CreateInstance(nullptr, IID_ITestB,
                                                                          reinterpret_cast<void**>(&outer))));
  CComQIPtr<ITestA> a(outer);
  ASSERT_NE(nullptr, a.p);
  LONG v = 0;
  a->GetA(&v);
  EXPECT_EQ(1, v);
  CComQIPtr<ITestC> c(outer);  // from the chained base map
  ASSERT_NE(nullptr, c.p);
  c->GetC(&v);
  EXPECT_EQ(3, v);

  // The inner object's interfaces report the outer identity and go back to the outer's interfaces.
  CComPtr<IUnknown> fromInner, fromOuter;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromInner));
  outer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromOuter));
  EXPECT_EQ(fromOuter.p, fromInner.p);
  // CThing implements ITestB as well, but a query on an inner interface goes to the outer object,
  // so the outer's own ITestB comes back.
  CComQIPtr<ITestB> backToOuter(a);
  EXPECT_EQ(outer.p, backToOuter.p);

  // References taken through the inner interfaces count on the outer object, so they all have to
  // go before it can be destroyed.
  a.Release();
  c.Release();
  fromInner.Release();
  fromOuter.Release();
  backToOuter.Release();
  outer.Release();
  EXPECT_EQ(1, g_events.destroyed);  // the inner CThing went with the outer object
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
}

TEST_F(ComObjects, AggregationNeedsAnOuterObject) {
  CComAggObject<CThing>* p = nullptr;
  EXPECT_HR(CLASS_E_NOAGGREGATION, CComAggObject<CThing>::CreateInstance(nullptr, &p));
  EXPECT_EQ(nullptr, p);
  // The missing outer object is noticed before construction, so not even a temporary CThing is
  // made.
  EXPECT_EQ(0, g_events.constructed);
}

class ATL_NO_VTABLE CCreatable : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CCreatable>,
                                 public ITestA {
 public:
  BEGIN_COM_MAP(CCreatable)
  COM_INTERFACE_ENTRY(ITestA)
  END_COM_MAP()
  STDMETHOD(GetA)(LONG* v) override {
    *v = 7;
    return S_OK;
  }
};

// Traces the lock count above its start: 0 with the cached reference alone, 1 with a client's, 2
// after LockServer(TRUE), 1 after LockServer(FALSE), and 0 once the client releases. A cached
// factory that held a lock itself would keep its module from ever being unloaded.
TEST_F(ComObjects, CachedClassFactoryLocksTheModuleOnlyWhileAClientHoldsIt) {
  const LONG locks = ATL::AtlModule().GetLockCount();
  IUnknown* cached = nullptr;  // the reference that a module's class table keeps
  // The first argument, elsewhere the outer object, carries the address of the class's creator
  // function here; the factory calls it later to make objects.
  ASSERT_HR(S_OK, ATL::CComClassFactoryCreator<CComClassFactory>::CreateInstance(
                      reinterpret_cast<void*>(&CCreatable::_CreatorClass::CreateInstance), IID_IUnknown,
                      reinterpret_cast<void**>(&cached)));
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());

  IClassFactory* cf = nullptr;  // a client's reference
  ASSERT_HR(S_OK, cached->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)));
  EXPECT_EQ(locks + 1, ATL::AtlModule().GetLockCount());

  CComPtr<ITestA> a;
  ASSERT_HR(S_OK, cf->CreateInstance(nullptr, IID_ITestA, reinterpret_cast<void**>(&a)));
  LONG v = 0;
  a->GetA(&v);
  EXPECT_EQ(7, v);
  void* p = nullptr;
  EXPECT_HR(CLASS_E_NOAGGREGATION, cf->CreateInstance(a, IID_ITestA, &p));
  // The object holds a module lock of its own, so it is released before the locks of LockServer
  // are counted.
  a.Release();

  EXPECT_HR(S_OK, cf->LockServer(TRUE));
  EXPECT_EQ(locks + 2, ATL::AtlModule().GetLockCount());
  EXPECT_HR(S_OK, cf->LockServer(FALSE));
  cf->Release();
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
  EXPECT_EQ(0u, cached->Release());
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
}

TEST(ComSmartTypes, BstrAndVariantOwnTheirValues) {
  CComBSTR s(u"clip");
  s += u".mov";
  // "clip" and ".mov" make 8 characters of 2 bytes each, so the byte length is 16; neither count
  // includes the terminator.
  EXPECT_EQ(8u, s.Length());
  EXPECT_EQ(16u, s.ByteLength());
  EXPECT_TRUE(s == u"clip.mov");
  CComBSTR copy(s);
  // The copy has a buffer of its own; sharing one would free the same string twice.
  EXPECT_NE(s.m_str, copy.m_str);
  EXPECT_TRUE(copy == s);
  CComBSTR empty;
  // A default CComBSTR holds a null pointer, which counts as an empty string of length 0.
  EXPECT_TRUE(empty == u"");
  EXPECT_EQ(0u, empty.Length());

  CComVariant v(s);
  EXPECT_EQ(VT_BSTR, v.vt);
  EXPECT_HR(S_OK, v.ChangeType(VT_BSTR));
  CComVariant n(5);
  EXPECT_HR(S_OK, n.ChangeType(VT_BSTR));
  // The variant changes type in place: the number 5 becomes the string "5", which the variant then
  // owns.
  EXPECT_THAT(n.bstrVal, corvane::test::U16Eq(u"5"));
  EXPECT_TRUE(CComVariant(u"5") == n);
}

}  // namespace

namespace {

TEST_F(ComObjects, PolyObjectStandsAloneOrInsideAnOuterObject) {
  const LONG locks = ATL::AtlModule().GetLockCount();
  {
    // Alone: its own identity, counted by itself.
    CComPtr<ITestA> a;
    // With a null outer object the wrapper acts as its own identity, just as CComObject does. The
    // inner block ends the smart pointers' lives before the destruction is checked.
    ASSERT_HR(S_OK, (ATL::CComCreator<CComPolyObject<CThing>>::CreateInstance(nullptr, IID_ITestA,
                                                                               reinterpret_cast<void**>(&a))));
    CComQIPtr<ITestB> b(a);
    ASSERT_NE(nullptr, b.p);
    CComPtr<IUnknown> u1, u2;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2));
    EXPECT_EQ(u1.p, u2.p);
    EXPECT_EQ(locks + 1, ATL::AtlModule().GetLockCount());
  }
  EXPECT_EQ(1, g_events.destroyed);
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
}

// A module's term functions run at its unload, the last added first, once each.
TEST(ComModule, TermRunsTheTermFunctionsLastFirstAndOnce) {
  // Static because `record` must convert to a plain function pointer and so cannot capture. It is
  // cleared in case the test runs again in the same process.
  static std::vector<DWORD_PTR> ran;
  ran.clear();
  auto record = [](DWORD_PTR dw) { ran.push_back(dw); };
  // A module local to the test, so ending it leaves the shared one from AtlModule() alone.
  ATL::CAtlModule module;
  EXPECT_EQ(S_OK, module.AddTermFunc(record, 1));
  EXPECT_EQ(S_OK, module.AddTermFunc(record, 2));
  module.Term();
  EXPECT_EQ((std::vector<DWORD_PTR>{2, 1}), ran);
  // The first call ran 2, then 1, and emptied the list, so a second call adds nothing and the size
  // stays 2.
  module.Term();
  EXPECT_EQ(2u, ran.size());
}

}  // namespace
