// CObjList: the growable list of interface pointers, each held with one reference.
#include <deque>
#include <vector>

#include "Base/VxObjList.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

struct ITestFirst : IUnknown {
  virtual int First() = 0;
};
struct ITestSecond : IUnknown {
  virtual int Second() = 0;
};
}  // namespace
CORVANE_INTERFACE_ID(ITestFirst, "5B0C3C11-8F7A-4D1E-9B36-0A1F2E3D4C01");
CORVANE_INTERFACE_ID(ITestSecond, "5B0C3C11-8F7A-4D1E-9B36-0A1F2E3D4C02");

namespace {

// A component object with two interfaces (two interface tables, one identity) and a visible count.
class TwoFaced : public CRefCounted<TwoFaced, ITestFirst, ITestSecond> {
 public:
  int id;
  explicit TwoFaced(int id_) : CRefCounted(0), id(id_) {}
  void FinalRelease() override {}  // lives on the test's stack

  int First() override { return id; }
  int Second() override { return id; }
};

TEST(BuffersObjList, PushHoldsOneReferencePerEntryAndClearReleasesEachOnce) {
  TwoFaced a(1), b(2);
  {
    CObjList<ITestFirst> list;
    EXPECT_EQ(0, list.GetCount());
    EXPECT_TRUE(list.Push(&a));
    EXPECT_TRUE(list.Push(&b));
    EXPECT_TRUE(list.Push(&a));  // the same object twice is held twice
    EXPECT_TRUE(list.Push(nullptr));
    ASSERT_EQ(4, list.GetCount());
    EXPECT_EQ(2u, a.Refs());
    EXPECT_EQ(1u, b.Refs());
    EXPECT_EQ(&a, list.GetAt(0));
    EXPECT_EQ(&b, list.GetAt(1));
    EXPECT_EQ(&a, list.GetAt(2));
    EXPECT_EQ(nullptr, list.GetAt(3));
    list.Clear();
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(0u, a.Refs());
    EXPECT_EQ(0u, b.Refs());
    EXPECT_TRUE(list.Push(&b));  // usable again after Clear
  }
  EXPECT_EQ(0u, b.Refs());  // the destructor releases what is left
}

TEST(BuffersObjList, GrowthKeepsOrderAndReferences) {
  std::deque<TwoFaced> objects;  // grows without moving its objects
  for (int i = 0; i < 100; ++i) objects.emplace_back(i);
  CObjList<ITestFirst> list;
  for (auto& o : objects) ASSERT_TRUE(list.Push(&o));
  ASSERT_EQ(100, list.GetCount());
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(i, list.GetAt(i)->First());
    EXPECT_EQ(1u, objects[i].Refs());
  }
  list.Clear();
  for (auto& o : objects) EXPECT_EQ(0u, o.Refs());
}

TEST(BuffersObjList, FindComparesIdentityAcrossInterfaces) {
  TwoFaced held(1), other(2);
  CObjList<ITestFirst> list;
  list.Push(nullptr);  // null entries are skipped
  list.Push(&held);
  const ULONG before = held.Refs();
  EXPECT_TRUE(list.Find(static_cast<ITestSecond*>(&held)));  // another interface of a held object
  EXPECT_TRUE(list.Find(static_cast<ITestFirst*>(&held)));
  EXPECT_FALSE(list.Find(static_cast<ITestSecond*>(&other)));
  EXPECT_FALSE(list.Find(nullptr));
  EXPECT_EQ(before, held.Refs());  // the identity references taken are given back
  EXPECT_EQ(0u, other.Refs());
}

TEST(BuffersObjList, AppendAllPushesInOrderWithReferencesAlsoOntoItself) {
  TwoFaced a(1), b(2), c(3);
  CObjList<ITestFirst> first, second;
  first.Push(&a);
  second.Push(&b);
  second.Push(&c);
  EXPECT_TRUE(first.AppendAll(second));
  ASSERT_EQ(3, first.GetCount());
  EXPECT_EQ(2, first.GetAt(1)->First());
  EXPECT_EQ(3, first.GetAt(2)->First());
  EXPECT_EQ(2u, b.Refs());

  EXPECT_TRUE(first.AppendAll(first));  // grows while reading from itself
  ASSERT_EQ(6, first.GetCount());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first.GetAt(i), first.GetAt(i + 3));
  EXPECT_EQ(2u, a.Refs());
  EXPECT_EQ(3u, b.Refs());
  first.Clear();
  second.Clear();
  EXPECT_EQ(0u, a.Refs() + b.Refs() + c.Refs());
}

}  // namespace
