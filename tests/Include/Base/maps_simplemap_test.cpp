/*
 * Checks CSimpleMap2, which keeps keys and values in parallel arrays, in the order they were
 * added, and addresses entries by position. The tests go from lookup and position checks to
 * capacity growth, the placing of the value array, and the references that entries hold. The last
 * template argument decides whether Add refuses a key that is already present. Most tests change
 * one map step by step, so each expectation depends on the calls before it.
 */
#include <string>
#include <vector>

#include "Base/VxMaps.h"
#include "support/Support.h"

namespace {

// Makes the reference count readable, so that a test can tell how many owners an object has.
class Counted : public AutoObjBase<Counted, IUnknown> {
 public:
  LONG Count() const { return m_nRefCount; }
};

template <class K, class V, bool U>
std::vector<K> KeysOf(const CSimpleMap2<K, V, U>& map) {
  std::vector<K> keys;
  for (int i = 0; i < map.GetSize(); ++i) keys.push_back(map.GetKeyAt(i));
  return keys;
}

TEST(SimpleMap, KeepsOrderAndRefusesEqualKeysOnlyWhenUnique) {
  CSimpleMap2<CComBSTR, int, true> unique;
  EXPECT_TRUE(unique.Add(CComBSTR(u"Name"), 1));
  EXPECT_TRUE(unique.Add(CComBSTR(u"name"), 2));  // text keys compare with case
  EXPECT_FALSE(unique.Add(CComBSTR(u"Name"), 3));
  EXPECT_EQ(2, unique.GetSize());
  EXPECT_EQ(1, unique.FindKey(CComBSTR(u"name")));
  EXPECT_EQ(-1, unique.FindKey(CComBSTR(u"NAME")));

  CSimpleMap2<CComBSTR, CComBSTR, false> pairs;
  EXPECT_TRUE(pairs.Add(CComBSTR(u"ext"), CComBSTR(u"mp4")));
  EXPECT_TRUE(pairs.Add(CComBSTR(u"ext"), CComBSTR(u"mov")));
  EXPECT_EQ(0, pairs.FindKey(CComBSTR(u"ext")));  // the first equal key wins
  EXPECT_EQ(2, pairs.GetSize());
  EXPECT_TRUE(pairs.GetValueAt(1) == u"mov");

  CSimpleMap2<LONGLONG, int, true> byId;
  // Each value is its id divided by 10, which ties it to its key: after the entry 30 is removed,
  // position 1 must hold 20 with value 2.
  for (LONGLONG id : {30, 10, 20}) EXPECT_TRUE(byId.Add(id, static_cast<int>(id / 10)));
  EXPECT_EQ((std::vector<LONGLONG>{30, 10, 20}), KeysOf(byId));
  EXPECT_TRUE(byId.RemoveAt(0));
  EXPECT_EQ((std::vector<LONGLONG>{10, 20}), KeysOf(byId));
  EXPECT_EQ(2, byId.GetValueAt(1));
}

// InsertAt takes positions from 0 to the count, RemoveAt only those below the count. InsertAt does
// not look for an equal key even in a unique map, so keeping keys unique is up to its caller.
TEST(SimpleMap, InsertAtAndRemoveAtCheckThePosition) {
  CSimpleMap2<int, int, true> map;
  struct Case {
    int position;
    int key;
    BOOL inserted;
    std::vector<int> keys;
  } cases[] = {
      {0, 1, TRUE, {1}},          {1, 3, TRUE, {1, 3}},  // at count: appends
      {1, 2, TRUE, {1, 2, 3}},    {4, 9, FALSE, {1, 2, 3}},  // count + 1
      {-1, 9, FALSE, {1, 2, 3}},  {0, 1, TRUE, {1, 1, 2, 3}},  // no presence test
  };
  // The rows run in order on one map, each starting from the keys the row before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(c.inserted, map.InsertAt(c.position, c.key, c.key * 10));
    EXPECT_EQ(c.keys, KeysOf(map));
  }
  EXPECT_EQ(20, map.GetValueAt(2));
  EXPECT_FALSE(map.RemoveAt(-1));
  EXPECT_FALSE(map.RemoveAt(4));
  EXPECT_TRUE(map.RemoveAt(3));
  EXPECT_EQ((std::vector<int>{1, 1, 2}), KeysOf(map));
}

TEST(SimpleMap, CapacityDoublesAndNeverShrinksUntilRemoveAll) {
  CSimpleMap2<int, int, true> map;
  EXPECT_EQ(nullptr, map.GetKeyArray());
  // Capacity after each insertion: a full map doubles, so the third entry takes it from 2 to 4,
  // the fourth fits, and the fifth takes it to 8.
  const int expected[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(map.Add(i, i));
    EXPECT_EQ(expected[i], map.GetAllocSize()) << "after " << i + 1 << " insertions";
  }
  while (map.GetSize() > 1) map.RemoveAt(0);
  EXPECT_EQ(8, map.GetAllocSize());
  EXPECT_EQ(4, map.GetKeyAt(0));
  map.RemoveAll();
  EXPECT_EQ(0, map.GetAllocSize());
  EXPECT_EQ(0, map.GetSize());
  EXPECT_EQ(nullptr, map.GetKeyArray());
  EXPECT_EQ(nullptr, map.GetValueArray());
}

// The value array lies behind the keys, aligned for its values: with 4-byte keys and 8-byte values
// an odd capacity leaves a gap between them. Every capacity finds the values where they were put.
TEST(SimpleMap, ValuesStayWithTheirKeysAcrossCapacitiesThatPadTheArrays) {
  CSimpleMap2<int, LONGLONG, true> map;
  EXPECT_EQ(nullptr, map.GetValueArray());
  ASSERT_TRUE(map.Reserve(3));
  EXPECT_EQ(3, map.GetAllocSize());
  EXPECT_TRUE(map.Reserve(2));  // never shrinks
  EXPECT_EQ(3, map.GetAllocSize());
  // Doubling starts from the reserved 3, giving 6 and 12. At 3 the keys take 12 bytes, so the
  // values have to start at byte 16 to be aligned to 8.
  const int capacities[] = {3, 3, 3, 6, 6, 6, 12};
  for (int i = 0; i < 7; ++i) {
    // Values above 32 bits show an entry of which only half was moved.
    ASSERT_TRUE(map.Add(i, (LONGLONG{1} << 40) + i));
    EXPECT_EQ(capacities[i], map.GetAllocSize()) << i;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(map.GetValueArray()) % alignof(LONGLONG)) << i;
    for (int j = 0; j <= i; ++j) EXPECT_EQ((LONGLONG{1} << 40) + j, map.GetValueAt(j)) << i << " " << j;
  }
  ASSERT_TRUE(map.Reserve(25));
  EXPECT_FALSE(map.Reserve(map.MaxCapacity() + 1));  // refused before anything is allocated
  EXPECT_EQ(25, map.GetAllocSize());
  EXPECT_TRUE(map.InsertAt(0, 99, 99));
  EXPECT_TRUE(map.RemoveAt(3));
  // After the insertion the keys are 99, 0, 1, 2, 3 and so on, so RemoveAt(3) takes out key 2 and
  // its value, and key 3 moves into its place.
  const LONGLONG expected[] = {99, (LONGLONG{1} << 40) + 0, (LONGLONG{1} << 40) + 1, (LONGLONG{1} << 40) + 3};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(expected[j], map.GetValueAt(j)) << j;
  EXPECT_EQ(7, map.GetSize());
}

// The limit follows from the wider of the two element types, not from their sum: 2147483647 / 4 =
// 536870911 for two INTs, and 2147483647 / 8 = 268435455 with a LONGLONG value, both rounded down.
TEST(SimpleMap, GrowthStopsWhereTheArraysPassTwoGigabytes) {
  EXPECT_EQ(134217727, (CSimpleMap2<CComBSTR, CAutoObj<Counted>, true>::MaxCapacity()));
  EXPECT_EQ(89478485, (CSimpleMap2<CComBSTR, CComVariant, true>::MaxCapacity()));
  EXPECT_EQ(268435455, (CSimpleMap2<CComBSTR, LONGLONG, true>::MaxCapacity()));
  EXPECT_EQ(536870911, (CSimpleMap2<INT, INT, true>::MaxCapacity()));
}

TEST(SimpleMap, ValuesAndKeysHoldReferencesUntilRemoved) {
  Counted* object = new Counted;
  // Keeps the object alive after both maps are gone, so that its count can still be read at the
  // end.
  CAutoObj<Counted> held(object);
  {
    CSimpleMap2<CComBSTR, CAutoObj<Counted>, true> channels;
    CSimpleMap2<CComPtr<IUnknown>, LONGLONG, false> plugins;
    EXPECT_TRUE(channels.Add(CComBSTR(u"rx-1"), held));
    EXPECT_TRUE(channels.Add(CComBSTR(u"rx-2"), held));
    EXPECT_TRUE(plugins.Add(CComPtr<IUnknown>(object), 5));
    EXPECT_TRUE(plugins.Add(CComPtr<IUnknown>(object), 6));  // the chain may hold it twice
    // One reference from held, two from the values in channels and two from the keys in plugins.
    EXPECT_EQ(5, object->Count());
    EXPECT_EQ(0, plugins.FindKey(CComPtr<IUnknown>(object)));
    EXPECT_TRUE(channels.RemoveAt(0));
    EXPECT_EQ(4, object->Count());
  }
  // The end of the block destroys both maps without RemoveAll, and that alone must release the
  // remaining three references.
  EXPECT_EQ(1, object->Count());
}

TEST(SimpleMap, AddingAnEntryOfTheMapItselfSurvivesTheGrowth) {
  CSimpleMap2<CComBSTR, CComVariant, false> store;
  ASSERT_TRUE(store.Add(CComBSTR(u"title"), CComVariant(u"evening news")));
  for (int i = 0; i < 6; ++i) {  // full every other time: the arrays move under the arguments
    // The map grows at sizes 1, 2 and 4. Add has to take over the key and value before the memory
    // they may lie in is given up.
    ASSERT_TRUE(store.Add(store.GetKeyAt(i), store.GetValueAt(i)));
  }
  ASSERT_EQ(7, store.GetSize());
  for (int i = 0; i < store.GetSize(); ++i) {
    EXPECT_TRUE(store.GetKeyAt(i) == u"title");
    ASSERT_EQ(VT_BSTR, store.GetValueAt(i).vt);
    // Compares the text itself, since every copied variant must still hold a readable string.
    EXPECT_EQ(std::u16string(u"evening news"), store.GetValueAt(i).bstrVal);
  }
}

}  // namespace
