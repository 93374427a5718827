#include <atomic>
#include <thread>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Base/VxMaps.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/testhooks.h"
#include "win/time.h"

// Two interfaces of one component object, and the interface of a helper object that answers more
// than IUnknown.
struct IObjectsTestLeft : IUnknown {
  STDMETHOD_(int, Left)() PURE;
};
struct IObjectsTestRight : IUnknown {
  STDMETHOD_(int, Right)() PURE;
};
struct IObjectsTestValue : IUnknown {
  STDMETHOD_(int, Value)() PURE;
};
CORVANE_INTERFACE_ID(IObjectsTestLeft, "6B1E0C52-5D0A-4F7E-9E51-0F3C2A7D1A01");
CORVANE_INTERFACE_ID(IObjectsTestRight, "6B1E0C52-5D0A-4F7E-9E51-0F3C2A7D1A02");
CORVANE_INTERFACE_ID(IObjectsTestValue, "6B1E0C52-5D0A-4F7E-9E51-0F3C2A7D1A03");

namespace {

constexpr int kAlive = 0x1A2B3C4D;

// A helper object that counts its deaths and can run a callback in its destructor.
class Probe : public AutoObjBase<Probe, IUnknown> {
 public:
  explicit Probe(std::atomic<int>* deaths = nullptr) : m_deaths(deaths) {}
  ~Probe() override {
    m_magic = 0;
    if (m_onDestroy) m_onDestroy(m_context);
    if (m_deaths) m_deaths->fetch_add(1);
  }
  LONG Count() const { return __atomic_load_n(&m_nRefCount, __ATOMIC_SEQ_CST); }
  bool Alive() const { return m_magic == kAlive; }

  void (*m_onDestroy)(void*) = nullptr;
  void* m_context = nullptr;

 private:
  std::atomic<int>* m_deaths;
  int m_magic = kAlive;
};

class Valued : public AutoObjBase<Valued, IObjectsTestValue> {
 public:
  STDMETHOD_(int, Value)() override { return 7; }
  LONG Count() const { return m_nRefCount; }
};

// A component object with two interfaces and one identity.
class TwoFaced : public CRefCounted<TwoFaced, IObjectsTestLeft, IObjectsTestRight> {
 public:
  TwoFaced() : CRefCounted(0) {}
  void FinalRelease() override {}  // lives on the stack
  STDMETHOD_(int, Left)() override { return 1; }
  STDMETHOD_(int, Right)() override { return 2; }
};

TEST(AutoObjBase, CountStartsAtZeroAndTheLastReleaseDeletes) {
  std::atomic<int> deaths{0};
  Probe* probe = new Probe(&deaths);
  EXPECT_EQ(0, probe->Count());
  EXPECT_EQ(1u, probe->AddRef());
  EXPECT_EQ(2u, probe->AddRef());
  EXPECT_EQ(1u, probe->Release());
  EXPECT_EQ(0, deaths.load());
  EXPECT_EQ(0u, probe->Release());
  EXPECT_EQ(1, deaths.load());
}

TEST(AutoObjBase, QueryInterfaceAnswersIUnknownAndItsOwnInterfaceOnly) {
  Valued* object = new Valued;
  object->AddRef();
  EXPECT_HR(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
  EXPECT_EQ(1, object->Count());

  void* out = reinterpret_cast<void*>(1);
  EXPECT_HR(E_NOINTERFACE, object->QueryInterface(IID_IObjectsTestLeft, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1, object->Count());

  void* unknown = nullptr;
  void* valued = nullptr;
  ASSERT_HR(S_OK, object->QueryInterface(IID_IUnknown, &unknown));
  ASSERT_HR(S_OK, object->QueryInterface(IID_IObjectsTestValue, &valued));
  EXPECT_EQ(unknown, valued);  // one interface table
  EXPECT_EQ(3, object->Count());
  EXPECT_EQ(7, static_cast<IObjectsTestValue*>(valued)->Value());
  static_cast<IUnknown*>(unknown)->Release();
  static_cast<IUnknown*>(valued)->Release();
  EXPECT_EQ(0u, object->Release());
}

// The performance counter driven by the test.
class AutoObjBaseGCTest : public ::testing::Test {
 protected:
  void SetUp() override { CorvaneTestSetPerformanceCounter(&AutoObjBaseGCTest::Read, this); }
  void TearDown() override { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Read(void* self) { return static_cast<AutoObjBaseGCTest*>(self)->now; }
  LONGLONG now = 1000;
};

class Cached : public AutoObjBaseGC<Cached, IUnknown> {};

TEST_F(AutoObjBaseGCTest, EveryAddRefAndReleaseRenewsTheLastUseStamp) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  Cached* object = new Cached;
  EXPECT_EQ(1000, object->LastUseGet());
  EXPECT_EQ(frequency.QuadPart, object->FrequencyGet());
  EXPECT_EQ(0, object->KeepTimeGet());
  now = 5000;
  object->AddRef();
  EXPECT_EQ(5000, object->LastUseGet());
  EXPECT_EQ(5000, object->ExpiryGet());  // the cache's own reference adds nothing
  object->AddRef();
  now = 6000;
  object->Release();
  EXPECT_EQ(6000, object->LastUseGet());
  object->AddRef();
  object->KeepTimeSet(5000000);  // half a second
  // One reference beyond the cache's own: 1000 s more, plus the keep time.
  EXPECT_EQ(6000 + static_cast<LONGLONG>(1000.5 * static_cast<double>(frequency.QuadPart)), object->ExpiryGet());
  object->Release();
  object->Release();
}

TEST(CAutoObj, ConstructionCopyGetAndReleaseCountReferences) {
  std::atomic<int> deaths{0};
  Probe* probe = new Probe(&deaths);
  {
    CAutoObj<Probe> first(probe);
    EXPECT_EQ(1, probe->Count());
    CAutoObj<Probe> copy(first);
    EXPECT_EQ(2, probe->Count());

    Probe* got = copy.Get();
    EXPECT_EQ(probe, got);
    EXPECT_EQ(3, probe->Count());
    got->Release();

    Probe* copied = nullptr;
    EXPECT_HR(E_POINTER, copy.CopyTo(nullptr));
    EXPECT_HR(S_OK, copy.CopyTo(&copied));
    EXPECT_EQ(probe, copied);
    copied->Release();

    copy.Release();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(nullptr, copy.Get());
    copy.Release();  // releasing an empty pointer does nothing
    EXPECT_EQ(1, probe->Count());

    Probe* detached = first.Detach();
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_EQ(1, probe->Count());  // the reference went to the caller
    first.Set(detached);
    detached->Release();
    EXPECT_EQ(1, probe->Count());
  }
  EXPECT_EQ(1, deaths.load());
  CAutoObj<Probe> empty(nullptr);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(CAutoObj, SetAndAssignOfTheHeldObjectChangeNoCount) {
  std::atomic<int> deaths{0};
  Probe* probe = new Probe(&deaths);
  CAutoObj<Probe> a(probe);
  EXPECT_EQ(probe, a.Set(probe));
  EXPECT_EQ(1, probe->Count());
  EXPECT_EQ(probe, a.Assign(a));
  EXPECT_EQ(1, probe->Count());
  a = a;
  EXPECT_EQ(1, probe->Count());

  CAutoObj<Probe> b;
  EXPECT_EQ(probe, b.Assign(a));
  EXPECT_EQ(2, probe->Count());
  Probe* other = new Probe(&deaths);
  CAutoObj<Probe> c(other);
  b = c;  // b lets go of probe, takes other
  EXPECT_EQ(1, probe->Count());
  EXPECT_EQ(2, other->Count());
  CAutoObj<Probe> empty;
  c.Assign(empty);
  b.Set(nullptr);
  EXPECT_EQ(1, deaths.load());
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_TRUE(c.IsEmpty());
}

// The old object's destructor uses the very smart pointer that is letting it go: the lock must
// already be free, and the pointer must show its new state.
struct ReentryContext {
  CAutoObj<Probe>* holder;
  Probe* seen;
  bool ran;
};
void ReadHolderOnDestroy(void* context) {
  auto* c = static_cast<ReentryContext*>(context);
  c->seen = c->holder->Get();
  if (c->seen) c->seen->Release();
  c->holder->IsEqualObject(*c->holder);
  c->ran = true;
}

TEST(CAutoObj, TheOldObjectIsReleasedOutsideTheLock) {
  enum class Step { Set, Assign, Release, AssignEmpty };
  for (Step step : {Step::Set, Step::Assign, Step::Release, Step::AssignEmpty}) {
    SCOPED_TRACE(static_cast<int>(step));
    CAutoObj<Probe> holder;
    ReentryContext context{&holder, nullptr, false};
    Probe* old = new Probe;
    old->m_onDestroy = &ReadHolderOnDestroy;
    old->m_context = &context;
    holder.Set(old);
    Probe* next = new Probe;
    CAutoObj<Probe> source(next);
    CAutoObj<Probe> empty;
    switch (step) {
      case Step::Set: holder.Set(next); break;
      case Step::Assign: holder.Assign(source); break;
      case Step::Release: holder.Release(); break;
      case Step::AssignEmpty: holder = empty; break;
    }
    EXPECT_TRUE(context.ran);
    const bool expectsNext = step == Step::Set || step == Step::Assign;
    EXPECT_EQ(expectsNext ? next : nullptr, context.seen);
  }
}

TEST(CAutoObj, IsEqualObjectComparesIdentities) {
  TwoFaced component;
  CAutoObj<IObjectsTestLeft> left(static_cast<IObjectsTestLeft*>(&component));
  CAutoObj<IObjectsTestRight> right(static_cast<IObjectsTestRight*>(&component));
  CAutoObj<IObjectsTestLeft> empty, alsoEmpty;
  CAutoObj<IObjectsTestLeft> sameLeft(left);
  CAutoObj<Probe> probe(new Probe);

  EXPECT_TRUE(empty.IsEqualObject(alsoEmpty));
  EXPECT_FALSE(empty.IsEqualObject(left));
  EXPECT_FALSE(left.IsEqualObject(empty));
  EXPECT_TRUE(left.IsEqualObject(sameLeft));
  EXPECT_TRUE(left.IsEqualObject(static_cast<IObjectsTestRight*>(&component)));  // another interface
  EXPECT_TRUE(right.IsEqualObject(static_cast<IObjectsTestLeft*>(&component)));
  EXPECT_TRUE(empty.IsEqualObject(static_cast<IUnknown*>(nullptr)));
  EXPECT_FALSE(left.IsEqualObject(static_cast<IUnknown*>(nullptr)));
  EXPECT_FALSE(empty.IsEqualObject(static_cast<IObjectsTestRight*>(&component)));
  Probe* raw = probe.Get();
  EXPECT_FALSE(left.IsEqualObject(raw));
  EXPECT_TRUE(probe.IsEqualObject(raw));
  raw->Release();
  EXPECT_EQ(3u, component.Refs());  // every reference taken for the comparisons went back
  EXPECT_EQ(1, raw->Count());
}

// The holder without a lock counts like CAutoObj: one reference per holder, none more for an
// adopted one, a new one from Get, none from Peek, and the last holder's end deletes the object.
TEST(CAutoObjGuarded, CountsOneReferencePerHolderAndAdoptsWithoutCounting) {
  static_assert(sizeof(CAutoObjGuarded<Probe>) == sizeof(void*));
  std::atomic<int> deaths{0};
  Probe* probe = new Probe(&deaths);
  {
    CAutoObjGuarded<Probe> first(probe);
    EXPECT_EQ(1, probe->Count());
    probe->AddRef();
    CAutoObjGuarded<Probe> adopted(CAutoObjAdopt<Probe>{probe});
    EXPECT_EQ(2, probe->Count());
    CAutoObjGuarded<Probe> copy(first);
    EXPECT_EQ(3, probe->Count());
    EXPECT_EQ(probe, copy.Peek());
    EXPECT_EQ(3, probe->Count());
    Probe* got = copy.Get();
    EXPECT_EQ(probe, got);
    EXPECT_EQ(4, probe->Count());
    got->Release();

    copy = copy;  // assigning the held object changes nothing
    copy = probe;
    EXPECT_EQ(3, probe->Count());
    CAutoObjGuarded<Probe> other(new Probe(&deaths));
    copy = other;  // lets go of probe, takes the other
    EXPECT_EQ(2, probe->Count());
    EXPECT_EQ(2, other.Peek()->Count());
    other.Release();
    copy.Release();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(nullptr, copy.Get());
    EXPECT_EQ(1, deaths.load());

    CAutoObjGuarded<Probe> taken;
    taken.Attach(adopted.Detach());  // moves the reference without counting
    EXPECT_TRUE(adopted.IsEmpty());
    EXPECT_EQ(2, probe->Count());
  }
  EXPECT_EQ(2, deaths.load());
}

// A table of such holders: an entry made by adoption owns the creation reference, one refused
// before it was moved in (its staged value destroyed) gives it back, and every way out of the table
// (removal, re-keying, emptying, the table's end) leaves the count right.
TEST(CAutoObjGuarded, TableEntriesOwnTheirReferences) {
  using Entry = CAutoObjGuarded<Probe>;
  std::atomic<int> deaths{0};
  {
    Probe* refused = new Probe(&deaths);
    refused->AddRef();
    VxMapsDetail::Staged<Entry> staged(CAutoObjAdopt<Probe>{refused});
    EXPECT_EQ(1, refused->Count());
  }
  EXPECT_EQ(1, deaths.load());

  Probe* kept = new Probe(&deaths);
  CAutoObj<Probe> outside(kept);
  {
    CStrHashMultiMap<Entry> map;
    Probe* made = new Probe(&deaths);
    made->AddRef();
    ASSERT_TRUE(map.Add(u"made", CAutoObjAdopt<Probe>{made}));
    EXPECT_EQ(1, made->Count());
    ASSERT_TRUE(map.Add(u"kept", kept));
    ASSERT_TRUE(map.Add(u"kept", kept));
    EXPECT_EQ(3, kept->Count());
    EXPECT_EQ(1, map.FindVal(kept));
    ASSERT_TRUE(map.SetAtIndex(1, u"renamed", map.GetValueAt(1)));
    EXPECT_EQ(3, kept->Count());
    ASSERT_TRUE(map.RemoveAt(map.FindFirst(u"renamed")));
    EXPECT_EQ(2, kept->Count());
    ASSERT_TRUE(map.RemoveAt(map.FindVal(made)));
    EXPECT_EQ(2, deaths.load());
    CStrHashMultiMap<Entry> emptied;
    emptied.SwapContents(map);
    EXPECT_EQ(2, kept->Count());
  }
  EXPECT_EQ(1, kept->Count());
  EXPECT_EQ(2, deaths.load());
}

TEST(ObjectVal, OwnsOneReferenceAndReadsBackOnlyAsItsOwnType) {
  std::atomic<int> deaths{0};
  Probe* probe = new Probe(&deaths);
  ObjectBase* stored = nullptr;
  {
    CAutoObj<Probe> source(probe);
    stored = new ObjectVal<CAutoObj<Probe>>(source);
    stored->AddRef();
    EXPECT_EQ(2, probe->Count());  // the argument's own reference is gone again
  }
  EXPECT_EQ(1, probe->Count());

  CAutoObj<Probe> value = ObjectVal<CAutoObj<Probe>>::ValueOf(stored);
  Probe* got = value.Get();
  EXPECT_EQ(probe, got);
  got->Release();
  EXPECT_EQ(2, probe->Count());  // the copy has a reference and a lock of its own
  value.Release();

  CAutoObj<Valued> other = ObjectVal<CAutoObj<Valued>>::ValueOf(stored);
  EXPECT_TRUE(other.IsEmpty());
  EXPECT_EQ(0, ObjectVal<int>::ValueOf(stored));
  EXPECT_TRUE(ObjectVal<CAutoObj<Probe>>::ValueOf(nullptr).IsEmpty());

  ObjectVal<int> number(42);
  EXPECT_EQ(42, number.ValueGet());
  EXPECT_EQ(42, ObjectVal<int>::ValueOf(&number));

  EXPECT_EQ(0u, stored->Release());
  EXPECT_EQ(1, deaths.load());
}

// Readers and writers swap objects through shared smart pointers; every object must be destroyed
// exactly once and never be used after its death.
TEST(CAutoObj, StressReadersAndWritersSwapObjects) {
  constexpr int kSlots = 4, kReaders = 4, kWriters = 4, kIterations = 20000;
  std::atomic<int> created{0}, deaths{0}, deadSeen{0};
  {
    std::vector<CAutoObj<Probe>> slots(kSlots);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
      threads.emplace_back([&, r] {
        for (int i = 0; i < kIterations; ++i) {
          CAutoObj<Probe>& slot = slots[(i + r) % kSlots];
          if (Probe* p = slot.Get()) {
            if (!p->Alive()) deadSeen.fetch_add(1);
            p->Release();
          }
          CAutoObj<Probe> copy(slot);
          CAutoObj<Probe> assigned;
          assigned = slots[(i + r + 1) % kSlots];
          if (copy.IsEqualObject(assigned) && copy.IsEmpty() != assigned.IsEmpty()) deadSeen.fetch_add(1);
        }
      });
    for (int w = 0; w < kWriters; ++w)
      threads.emplace_back([&, w] {
        for (int i = 0; i < kIterations; ++i) {
          CAutoObj<Probe>& slot = slots[(i * 7 + w) % kSlots];
          switch ((i + w) % 4) {
            case 0:
            case 1: {
              Probe* fresh = new Probe(&deaths);
              created.fetch_add(1);
              slot.Set(fresh);
              break;
            }
            case 2: slot.Assign(slots[(i + w + 1) % kSlots]); break;
            case 3: slot.Release(); break;
          }
        }
      });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(0, deadSeen.load());
  EXPECT_EQ(created.load(), deaths.load());
}

}  // namespace
