#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/VxMaps.h"
#include "support/Support.h"

namespace {

class Node : public AutoObjBase<Node, IUnknown> {
 public:
  LONG Count() const { return m_nRefCount; }
};

template <class M>
std::vector<std::u16string> KeysOf(const M& map) {
  std::vector<std::u16string> keys;
  for (int i = 0; i < map.GetSize(); ++i) keys.emplace_back(map.GetKeyAt(i).m_str);
  return keys;
}

TEST(StrHash, FoldsCaseAndReadsOnlyTheLowByteOfEachCharacter) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  } cases[] = {
      {u"Width", u"width", true},
      {u"a_b", u"a\x7F" u"b", true},         // '_' | 0x20 is 0x7F
      {u"\u0141", u"\u0041", true},          // equal low bytes
      {u"abcdefgh", u"abcdefgi", false},     // last byte of the first word
      {u"abcdefghijklmnopqrstuvwxyz", u"abcdefghijklmnopqrstuvwxyZ", true},
      {u"abcdefghijklmnopqrstuvwx1", u"abcdefghijklmnopqrstuvwx2", false},  // past one 24-byte block
      {u"abcdefghijklmnopqrstuvwx", u"abcdefghijklmnopqrstuvwx\0z", true},  // stops at the terminator
      {u"", u"a", false},
      {u"ab", u"abab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.a));
    EXPECT_EQ(c.same, StrHashW(c.a, 1, -1) == StrHashW(c.b, 1, -1));
  }
  EXPECT_NE(StrHashW(u"Name", 0, -1), StrHashW(u"name", 0, -1));  // without the fold flag case counts
  EXPECT_EQ(0u, StrHashW(nullptr, 1, -1));
  EXPECT_NE(0u, StrHashW(u"", 1, -1));
  EXPECT_EQ(StrHashW(u"", 1, -1), StrHashW(u"alpha", 1, 0));
  EXPECT_EQ(StrHashW(u"alpha", 1, -1), StrHashW(u"alpha::beta", 1, 5));
  EXPECT_EQ(StrHashW(u"alpha", 1, -1), StrHashW(u"alpha", 1, 50));
}

// The key hash is a fixed function of the text: these values follow its definition (bytes into
// words, the words into three state words, the 64-bit mix after every three words and at the end),
// for texts within one word, of one whole word, of one whole mixed block and just past it.
TEST(StrHash, GivesTheDefinedValues) {
  struct Case {
    const char16_t* text;
    uint64_t plain, folded;
  } cases[] = {
      {u"", 0xD5CE0FC12638C9ACull, 0xD5CE0FC12638C9ACull},
      {u"a", 0xBB27B42661A3B565ull, 0xBB27B42661A3B565ull},
      {u"Width", 0x4E2A1A44B200B446ull, 0x086E7E37FCDE6FD6ull},
      {u"video_format", 0x1D1DCAAC4482FA97ull, 0xB62C2F8D671249F0ull},
      {u"abcdefgh", 0x538D846062406DF0ull, 0x538D846062406DF0ull},
      {u"abcdefghijklmnopqrstuvwx", 0x591744612FA1E72Cull, 0x591744612FA1E72Cull},
      {u"abcdefghijklmnopqrstuvwxy", 0xCE96650702ED6BA7ull, 0xCE96650702ED6BA7ull},
      {u"\u0141x", 0x84286F38689D16F2ull, 0xB32D3712059A71E3ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.text));
    EXPECT_EQ(StrHashW(c.text, 0, -1), c.plain);
    EXPECT_EQ(StrHashW(c.text, 1, -1), c.folded);
  }
}

TEST(StrHash, ACountedTextHashesAsTheSameTextUpToItsTerminator) {
  // A count gives the same hash as the terminator for every length, also when a terminator stands
  // inside the count.
  std::u16string text;
  for (int length = 0; length <= 40; ++length) {
    for (const uint8_t fold : {uint8_t{0}, uint8_t{1}}) {
      EXPECT_EQ(StrHashW(text.c_str(), fold, -1), StrHashW(text.c_str(), fold, length)) << length;
      std::u16string cut = text + u'\0' + u"tail of the text";
      EXPECT_EQ(StrHashW(text.c_str(), fold, -1), StrHashW(cut.c_str(), fold, static_cast<int>(cut.size()))) << length;
    }
    text.push_back(static_cast<char16_t>(length % 3 == 0 ? u'A' + length : 0x4E00 + length * 7));
  }
}

TEST(StrHashMap, FindsKeysWithoutRegardToCaseAndRefusesASecondSpelling) {
  CStrHashMap<int> attributes;
  EXPECT_TRUE(attributes.Add(u"width", 720));
  EXPECT_TRUE(attributes.Add(u"height", 576));
  EXPECT_FALSE(attributes.Add(u"Width", 1));
  EXPECT_FALSE(attributes.Add(u"a_b", 1) && attributes.Add(u"a\x7F" u"b", 2));
  EXPECT_EQ(0, attributes.FindIndexSz(u"Width"));
  EXPECT_EQ(1, attributes.FindIndexSz(u"HEIGHT"));
  EXPECT_EQ(-1, attributes.FindIndexSz(u"depth"));
  EXPECT_EQ(0, attributes.FindIndex(u"width::x", 5));
  EXPECT_EQ(std::u16string(u"width"), attributes.GetKeyAt(0).m_str);  // the first spelling stays

  EXPECT_TRUE(attributes.Add(u"", 0));
  EXPECT_EQ(3, attributes.FindIndexSz(u""));
  EXPECT_EQ(-1, attributes.FindIndexSz(nullptr));  // the null key is not the empty one
  EXPECT_EQ(-1, attributes.FindIndex(u"widthless", 4));
}

TEST(StrHashMap, PositionChangesRebuildTheIndex) {
  CStrHashMap<int> map;
  for (const char16_t* key : {u"a", u"b", u"c"}) map.Add(key, 0);

  EXPECT_TRUE(map.InsertAt(0, u"z", 1));
  EXPECT_EQ((std::vector<std::u16string>{u"z", u"a", u"b", u"c"}), KeysOf(map));
  EXPECT_EQ(3, map.FindIndexSz(u"c"));
  EXPECT_TRUE(map.InsertAt(4, u"end", 2));  // at count: appends
  EXPECT_FALSE(map.InsertAt(6, u"far", 3));
  EXPECT_FALSE(map.InsertAt(-1, u"neg", 3));
  EXPECT_FALSE(map.InsertAt(0, u"B", 3));  // present: refused before anything moves
  EXPECT_EQ((std::vector<std::u16string>{u"z", u"a", u"b", u"c", u"end"}), KeysOf(map));

  EXPECT_TRUE(map.Remove(u"A"));
  EXPECT_FALSE(map.Remove(u"a"));
  EXPECT_FALSE(map.RemoveAt(4));
  EXPECT_EQ(2, map.FindIndexSz(u"c"));
  EXPECT_EQ(3, map.FindIndexSz(u"end"));
  EXPECT_EQ(-1, map.FindIndexSz(u"a"));

  const int capacity = map.GetAllocSize();
  map.RemoveAll();
  EXPECT_EQ(-1, map.FindIndexSz(u"z"));
  EXPECT_FALSE(map.IndexBuilt());
  EXPECT_EQ(0, map.GetAllocSize());
  EXPECT_NE(0, capacity);
  EXPECT_TRUE(map.Add(u"z", 1));
  EXPECT_EQ(0, map.FindIndexSz(u"Z"));
}

// A value whose destructor looks into the map that is removing it.
struct Watcher;
struct WatchedMap {
  CStrHashMap<CAutoObj<Watcher>> map;
  std::vector<int> seen;
};
struct Watcher : AutoObjBase<Watcher, IUnknown> {
  WatchedMap* owner = nullptr;
  ~Watcher() override {
    if (owner) owner->seen.push_back(owner->map.FindIndexSz(u"last") * 10 + owner->map.GetSize());
  }
};

TEST(StrHashMap, ARemovedValueIsDestroyedAfterTheMapIsConsistentAgain) {
  WatchedMap watched;
  for (const char16_t* key : {u"first", u"middle", u"last"}) {
    Watcher* w = new Watcher;
    w->owner = &watched;
    watched.map.Add(key, CAutoObj<Watcher>(w));
  }
  EXPECT_TRUE(watched.map.Remove(u"first"));
  EXPECT_EQ((std::vector<int>{1 * 10 + 2}), watched.seen);  // "last" moved to 1, two entries left
  watched.map.RemoveAll();
  EXPECT_EQ((std::vector<int>{12, -10, -10}), watched.seen);
}

TEST(StrHashMaps, LargeTablesKeepEveryPositionThroughGrowthAndRemoval) {
  // Thousands of keys: the index grows many times and is rebuilt after a removal.
  CStrHashMap<int> map;
  CStrHashMultiMap<int> multi;
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i) {
    const std::u16string key = u"key" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                               std::u16string(1, static_cast<char16_t>(u'0' + i / 26 % 10)) +
                               std::u16string(1, static_cast<char16_t>(u'0' + i / 260));
    ASSERT_TRUE(map.AddCounted(key.data(), static_cast<int>(key.size()), i));
    EXPECT_FALSE(map.AddCounted(key.data(), static_cast<int>(key.size()), i));  // the same key again
    const char16_t name[] = {u'n', static_cast<char16_t>(u'0' + i % 10), 0};
    ASSERT_TRUE(multi.Add(name, i));
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(i, map.FindIndex(map.GetKeyAt(i).m_str));
    const char16_t name[] = {u'N', static_cast<char16_t>(u'0' + i % 10), 0};
    EXPECT_EQ(i, multi.FindIndexNth(name, -1, i / 10));
  }
  EXPECT_EQ(-1, multi.FindIndexNth(u"n3", -1, kCount / 10));
  EXPECT_EQ(-1, map.FindIndex(u"absent"));
  // After a removal every later entry moved one place up.
  ASSERT_TRUE(map.RemoveAt(0));
  ASSERT_TRUE(multi.RemoveAt(0));
  for (int i = 0; i + 1 < kCount; i += 97) {
    EXPECT_EQ(i, map.FindIndex(map.GetKeyAt(i).m_str));
    EXPECT_EQ(i + 1, map.GetValueAt(i));
  }
  EXPECT_EQ(0, multi.FindIndexNth(u"n1", -1, 0));
  EXPECT_EQ(9, multi.FindIndexNth(u"n0", -1, 0));
  EXPECT_EQ(19, multi.FindIndexNth(u"n0", -1, 1));
}

TEST(StrHashMultiMap, ChildrenOfOneNameKeepTheirOrder) {
  CStrHashMultiMap<CAutoObj<Node>> children;
  std::vector<Node*> nodes;
  for (int i = 0; i < 3; ++i) {
    nodes.push_back(new Node);
    EXPECT_TRUE(children.Add(i == 1 ? u"Item" : u"item", CAutoObj<Node>(nodes.back())));
  }
  EXPECT_EQ(1, children.FindIndexNth(u"ITEM", -1, 1));
  EXPECT_EQ(2, children.FindIndexNth(u"item::x", 4, 2));
  CAutoObj<Node> firstKept(nodes[0]);
  EXPECT_TRUE(children.RemoveAt(0));
  EXPECT_EQ(1, nodes[0]->Count());  // released with its entry
  EXPECT_EQ(0, children.FindIndexNth(u"item", -1, 0));
  EXPECT_EQ(1, children.FindIndexNth(u"item", -1, 1));
  EXPECT_EQ(-1, children.FindIndexNth(u"item", -1, 2));
  EXPECT_EQ(-1, children.FindIndexNth(u"item", -1, -1));
  EXPECT_EQ(-1, children.FindFirst(u"other"));
  EXPECT_EQ(1, children.FindVal(nodes[2]));
  EXPECT_EQ(-1, children.FindVal(nodes[0]));
  EXPECT_EQ(1, nodes[1]->Count());

  EXPECT_TRUE(children.InsertAt(0, u"item", CAutoObj<Node>(nodes[2])));
  EXPECT_EQ(0, children.FindFirst(u"item"));
  EXPECT_EQ(2, children.FindIndexNth(u"item", -1, 2));
  EXPECT_FALSE(children.InsertAt(4, u"item", CAutoObj<Node>(nodes[2])));
  EXPECT_TRUE(children.Remove(u"ITEM"));
  EXPECT_FALSE(children.Remove(u"nothing"));
  EXPECT_EQ(1, nodes[2]->Count());
}

TEST(StrHashMultiMap, SetAtIndexReKeysAnEntryInPlace) {
  CStrHashMultiMap<CAutoObj<Node>> children;
  Node* renamed = nullptr;
  for (const char16_t* name : {u"a", u"x", u"c"}) {
    Node* node = new Node;
    if (name[0] == u'x') renamed = node;
    children.Add(name, CAutoObj<Node>(node));
  }
  EXPECT_TRUE(children.SetAtIndex(1, u"b", children.GetValueAt(1)));  // the very same value
  EXPECT_EQ(1, children.FindFirst(u"b"));
  EXPECT_EQ(-1, children.FindFirst(u"x"));
  EXPECT_EQ(1, children.FindVal(renamed));
  EXPECT_EQ(1, renamed->Count());
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), KeysOf(children));
  EXPECT_FALSE(children.SetAtIndex(3, u"d", CAutoObj<Node>()));
  EXPECT_FALSE(children.SetAtIndex(-1, u"d", CAutoObj<Node>()));
}

TEST(StrHashMap, NameSetsTakeAttributeAndChildNamesOnce) {
  CStrHashMap<int> attributes;
  for (const char16_t* name : {u"id", u"width", u"ID2"}) attributes.Add(name, 0);
  CStrHashMultiMap<int> nodes;
  for (const char16_t* name : {u"stat", u"item", u"Item", u"width"}) nodes.Add(name, 0);

  CStrHashMap<bool> names;
  names.Add(u"Id", true);
  EXPECT_EQ(2, names.AddAttributeNames(attributes));
  EXPECT_EQ(2, names.AddNodeNames(nodes));  // "item" once, "width" already there
  EXPECT_EQ((std::vector<std::u16string>{u"Id", u"width", u"ID2", u"stat", u"item"}), KeysOf(names));
  const bool expected[] = {true, false, false, true, true};
  for (int i = 0; i < names.GetSize(); ++i) EXPECT_EQ(expected[i], names.GetValueAt(i)) << i;
}

// A text in BSTR form that the test owns (its length before it), as the XML parser's blocks hold.
struct OwnedText {
  alignas(8) char16_t units[16] = {};
  explicit OwnedText(const char16_t* text) {
    const auto length = static_cast<uint32_t>(std::char_traits<char16_t>::length(text));
    const uint32_t bytes = length * 2;
    std::memcpy(units, &bytes, 4);
    std::char_traits<char16_t>::copy(units + 2, text, length);
  }
  BSTR Bstr() { return units + 2; }
};

TEST(StrHashMaps, BorrowedKeysAreNeitherCopiedNorFreed) {
  OwnedText item(u"item"), name(u"name"), wide(u"width::x");
  {
    CStrHashMultiMap<int> children;
    ASSERT_TRUE(children.AddBorrowed(item.Bstr(), 1));
    ASSERT_TRUE(children.Add(u"item", 2));
    ASSERT_TRUE(children.AddBorrowed(item.Bstr(), 3));
    EXPECT_EQ(item.Bstr(), children.GetKeyAt(0).m_str);  // the text itself
    EXPECT_TRUE(children.GetKeyAt(0).Borrowed());
    EXPECT_FALSE(children.GetKeyAt(1).Borrowed());
    EXPECT_EQ(2, children.FindIndexNth(u"ITEM", -1, 2));
    EXPECT_TRUE(children.RemoveAt(0));  // frees nothing of the caller's
    EXPECT_EQ(1, children.FindIndexNth(u"item", -1, 1));
    CStrHashMap<int> attributes;
    ASSERT_TRUE(attributes.AddHashed(u"name", 4, attributes.HashOf(u"name", 4), 7, -1, name.Bstr()));
    ASSERT_TRUE(attributes.AddHashed(u"width::x", 5, attributes.HashOf(u"width::x", 5), 8, 0, nullptr));
    EXPECT_EQ((std::vector<std::u16string>{u"width", u"name"}), KeysOf(attributes));  // inserted at 0, copied
    EXPECT_EQ(name.Bstr(), attributes.GetKeyAt(1).m_str);
    EXPECT_EQ(1, attributes.FindIndexSz(u"NAME"));
  }  // the maps go without freeing the borrowed texts
  EXPECT_EQ(std::u16string(u"item"), item.Bstr());
}

TEST(StrHashMaps, TheBorrowedMarkAndTheHashShareTheirWordWithoutMixing) {
  // Keys of both halves of the hash range, borrowed and owned alike, past the size that builds
  // the index: each keeps its mark and is found again by its own spelling.
  std::deque<OwnedText> texts;
  std::vector<std::u16string> spellings;
  CStrHashMap<int> map;
  bool topSet = false, topClear = false;
  for (int i = 0; i < 24; ++i) {
    const std::u16string key = u"key" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    spellings.push_back(key);
    const bool top = (StrHashW(key.c_str(), 1, -1) >> 63) != 0;
    (top ? topSet : topClear) = true;
    const uint64_t hash = map.HashOf(key.c_str(), static_cast<int>(key.size()));
    const bool borrow = i % 2 == 0;
    if (borrow) texts.emplace_back(key.c_str());
    ASSERT_TRUE(map.AddHashed(key.c_str(), static_cast<int>(key.size()), hash, i, -1,
                              borrow ? texts.back().Bstr() : nullptr));
  }
  ASSERT_TRUE(topSet && topClear);  // the table covers both kinds of hash
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(i % 2 == 0, map.GetKeyAt(i).Borrowed()) << i;
    EXPECT_EQ(i, map.FindIndexSz(spellings[static_cast<size_t>(i)].c_str())) << i;
    EXPECT_EQ(map.HashOf(spellings[static_cast<size_t>(i)].c_str()), map.GetKeyAt(i).Hash()) << i;
  }
}

TEST(StrHashMaps, TablesSwitchBetweenScanAndIndexAsTheyGrowAndShrink) {
  CStrHashMap<int> map;
  CStrHashMultiMap<int> multi;
  const int from = CStrHashMap<int>::kIndexFrom;
  for (int i = 0; i < from + 3; ++i) {
    const char16_t key[] = {u'k', static_cast<char16_t>(u'a' + i), 0};
    ASSERT_TRUE(map.Add(key, i));
    ASSERT_TRUE(multi.Add(i % 2 ? u"odd" : u"even", i));
    EXPECT_EQ(map.IndexBuilt(), i + 1 >= from) << i;
    for (int j = 0; j <= i; ++j) {
      const char16_t upper[] = {u'K', static_cast<char16_t>(u'A' + j), 0};
      EXPECT_EQ(j, map.FindIndexSz(upper));
      EXPECT_EQ(j, multi.FindIndexNth(j % 2 ? u"ODD" : u"EVEN", -1, j / 2));
    }
    EXPECT_EQ(-1, map.FindIndexSz(u"kz"));
    EXPECT_EQ(-1, multi.FindIndexNth(u"odd", -1, (i + 1) / 2));
  }
  // Insertions and removals renumber every later entry, with and without the index.
  while (map.GetSize() > 2) {
    ASSERT_TRUE(map.RemoveAt(0));
    ASSERT_TRUE(multi.RemoveAt(0));
    EXPECT_EQ(map.IndexBuilt(), map.GetSize() >= from);
    for (int j = 0; j < map.GetSize(); ++j) EXPECT_EQ(j, map.FindIndexSz(map.GetKeyAt(j).m_str));
    EXPECT_EQ(0, multi.FindIndexNth(multi.GetValueAt(0) % 2 ? u"odd" : u"even", -1, 0));
  }
  EXPECT_TRUE(map.InsertAt(1, u"middle", 99));
  EXPECT_EQ(1, map.FindIndexSz(u"MIDDLE"));
  EXPECT_EQ(2, map.FindIndexSz(map.GetKeyAt(2).m_str));
  EXPECT_FALSE(map.InsertAt(0, u"Middle", 1));
}

// Tables of the same keys share one index until each changes its keys: a change through one table
// (an added, inserted or removed key) never shows in the lookups of another, nor does the end of
// the source or of the share; a table of other keys, or in another order, builds its own.
TEST(StrHashMaps, ASharedIndexServesEveryTableOfTheSameKeysUntilItsFirstChange) {
  const int count = CStrHashMap<int>::kIndexFrom + 20;
  const auto keyOf = [](int i) {
    const std::string digits = std::to_string(i);
    return u"key" + std::u16string(digits.begin(), digits.end());
  };
  const auto fill = [&](CStrHashMap<int>& map, int n, bool reversed) {
    for (int j = 0; j < n; ++j) {
      const std::u16string key = keyOf(reversed ? n - 1 - j : j);
      ASSERT_TRUE(map.AppendUnindexed(key.c_str(), static_cast<int>(key.size()), map.HashOf(key.c_str()), j));
    }
  };
  const auto expectFinds = [&](const CStrHashMap<int>& map, const char* what) {
    for (int j = 0; j < map.GetSize(); ++j) EXPECT_EQ(j, map.FindIndexSz(map.GetKeyAt(j).m_str)) << what << " " << j;
    EXPECT_EQ(-1, map.FindIndexSz(u"absent")) << what;
  };
  CStrHashIndexShare share;
  std::vector<std::unique_ptr<CStrHashMap<int>>> maps;
  {
    CStrHashMap<int> source;
    fill(source, count, false);
    expectFinds(source, "unindexed source");  // before any index: the stored hashes are scanned
    EXPECT_FALSE(source.IndexBuilt());
    source.Rehash();
    ASSERT_TRUE(source.IndexShare(share));
    EXPECT_FALSE(source.IndexShare(share));  // a share holds one index
    for (int i = 0; i < 4; ++i) {
      maps.push_back(std::make_unique<CStrHashMap<int>>());
      fill(*maps.back(), count, false);
      EXPECT_TRUE(maps.back()->IndexAdopt(share));
    }
    ASSERT_TRUE(source.Remove(u"KEY0"));  // the source's change is its own
    expectFinds(source, "source after its removal");
  }
  share = CStrHashIndexShare();  // the tables keep the index after the share and the source end
  ASSERT_TRUE(maps[0]->Add(u"added", -1));
  ASSERT_TRUE(maps[1]->InsertAt(3, u"inserted", -1));
  ASSERT_TRUE(maps[2]->Remove(keyOf(5).c_str()));
  const char* const what[] = {"appended", "inserted", "removed", "unchanged"};
  for (size_t i = 0; i < maps.size(); ++i) {
    expectFinds(*maps[i], what[i]);
    EXPECT_TRUE(maps[i]->IndexBuilt());
  }
  EXPECT_EQ(-1, maps[3]->FindIndexSz(u"added"));
  EXPECT_EQ(-1, maps[3]->FindIndexSz(u"inserted"));
  EXPECT_EQ(5, maps[3]->FindIndexSz(keyOf(5).c_str()));
  EXPECT_EQ(-1, maps[2]->FindIndexSz(keyOf(5).c_str()));

  // Keys that do not match the share: the table builds its own index.
  CStrHashMap<int> source;
  fill(source, count, false);
  source.Rehash();
  ASSERT_TRUE(source.IndexShare(share));
  for (const auto& [n, reversed] : {std::pair{count, true}, std::pair{count - 1, false}, std::pair{4, false}}) {
    CStrHashMap<int> other;
    fill(other, n, reversed);
    EXPECT_FALSE(other.IndexAdopt(share)) << n << reversed;
    expectFinds(other, reversed ? "reversed" : "fewer");
    EXPECT_EQ(other.IndexBuilt(), n >= CStrHashMap<int>::kIndexFrom);
  }
}

// A table in memory its owner lent: entries stay where they were put until the table outgrows it,
// then move to arrays of the table's own in their order; neither growth, a swap nor the end of
// the table frees the lent memory (a free of it would be reported by the sanitizer build).
TEST(StrHashMaps, LentStorageIsUsedUntilOutgrownAndNeverFreed) {
  using Map = CStrHashMap<CAutoObj<Node>>;
  alignas(8) unsigned char memory[Map::StorageBytes(2) + 8];
  std::memset(memory, 0xEE, sizeof memory);
  CComPtr<Node> held(new Node);
  {
    Map map;
    ASSERT_TRUE(map.UseStorage(memory, 2));
    EXPECT_FALSE(map.UseStorage(memory, 2));  // a table with arrays keeps them
    ASSERT_TRUE(map.Add(u"a", CAutoObj<Node>(held)));
    ASSERT_TRUE(map.Add(u"b", CAutoObj<Node>(held)));
    EXPECT_EQ(static_cast<const void*>(memory), static_cast<const void*>(map.GetKeyArray()));
    EXPECT_EQ(3, held->Count());
    for (const char16_t* key : {u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k"})
      ASSERT_TRUE(map.Add(key, CAutoObj<Node>(held)));
    EXPECT_NE(static_cast<const void*>(memory), static_cast<const void*>(map.GetKeyArray()));
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k"}),
              KeysOf(map));
    EXPECT_EQ(10, map.FindIndexSz(u"K"));  // the index, built once the table grew large
    EXPECT_EQ(12, held->Count());
    Map other;
    ASSERT_TRUE(other.UseStorage(memory, 2));
    ASSERT_TRUE(other.Add(u"z", CAutoObj<Node>(held)));
    map.SwapContents(other);  // the lent memory goes with its entries
    EXPECT_EQ(static_cast<const void*>(memory), static_cast<const void*>(map.GetKeyArray()));
    EXPECT_EQ((std::vector<std::u16string>{u"z"}), KeysOf(map));
    EXPECT_EQ(11, other.GetSize());
    map.RemoveAll();
    EXPECT_EQ(nullptr, map.GetKeyArray());
    EXPECT_EQ(12, held->Count());
  }
  EXPECT_EQ(1, held->Count());
  EXPECT_EQ(0xEE, memory[sizeof memory - 1]);  // nothing written past the lent bytes
}

// The lent and fold flags share the capacity's word, and the values are found behind the keys
// at the offset of the capacity: every step that moves the arrays or changes the capacity keeps
// both flags right and every value with its key, and the lent bytes are never written past.
TEST(StrHashMaps, FlagsAndValuesFollowTheArraysThroughEveryMove) {
  using Map = CStrHashMap<LONGLONG>;
  alignas(8) unsigned char memory[Map::StorageBytes(3) + 8];
  std::memset(memory, 0xEE, sizeof memory);
  Map map;
  int next = 0;  // keys "k0".."kN" hold 1000 * N + 7
  const auto key = [](int n) {
    const std::string digits = std::to_string(n);
    return u"k" + std::u16string(digits.begin(), digits.end());
  };
  const auto add = [&](int count) {
    for (int i = 0; i < count; ++i, ++next) ASSERT_TRUE(map.Add(key(next).c_str(), 1000LL * next + 7));
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    int size, capacity;
    bool lent;
  } steps[] = {
      {"lent", [&] { ASSERT_TRUE(map.UseStorage(memory, 3)); }, 0, 3, true},
      {"filled in place", [&] { add(3); }, 3, 3, true},
      {"out of the lent memory", [&] { add(1); }, 4, 6, false},
      {"grown in its own memory", [&] { add(5); }, 9, 12, false},  // the values move up behind the keys
      {"an entry removed", [&] { ASSERT_TRUE(map.Remove(u"K0")); }, 8, 12, false},
      {"an entry inserted",
       [&] {
         ASSERT_TRUE(map.InsertAt(0, key(next).c_str(), 1000LL * next + 7));
         ++next;
       },
       9, 12, false},
      {"emptied", [&] { map.RemoveAll(); }, 0, 0, false},
      {"lent again", [&] { ASSERT_TRUE(map.UseStorage(memory, 3)); add(2); }, 2, 3, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    EXPECT_EQ(step.size, map.GetSize());
    EXPECT_EQ(step.capacity, map.GetAllocSize());
    EXPECT_EQ(step.lent, map.IsStorageLent());
    EXPECT_EQ(step.lent, static_cast<const void*>(map.GetKeyArray()) == memory);
    EXPECT_EQ(1, map.Fold());
    for (int i = 0; i < map.GetSize(); ++i) {
      const std::u16string stored(map.GetKeyAt(i).m_str);
      EXPECT_EQ(1000LL * std::stoi(std::string(stored.begin() + 1, stored.end())) + 7, map.GetValueAt(i)) << i;
      const std::u16string upper = u"K" + stored.substr(1);
      EXPECT_EQ(i, map.FindIndexSz(upper.c_str())) << i;  // found with the case folded
    }
  }
  EXPECT_EQ(0xEE, memory[sizeof memory - 1]);

  // A swap exchanges arrays, sizes, capacities and the lent flag; each map keeps its fold flag,
  // also when emptied.
  Map plain;
  plain.SetFold(false);
  ASSERT_TRUE(plain.Add(u"Name", 5));
  ASSERT_TRUE(plain.Add(u"name", 6));  // case counts without the fold
  map.SwapContents(plain);
  EXPECT_EQ(1, map.Fold());
  EXPECT_EQ(0, plain.Fold());
  EXPECT_FALSE(map.IsStorageLent());
  EXPECT_TRUE(plain.IsStorageLent());
  EXPECT_EQ(2, map.GetAllocSize());
  EXPECT_EQ(3, plain.GetAllocSize());
  EXPECT_EQ(std::u16string(u"name"), map.GetKeyAt(1).m_str);
  EXPECT_EQ(6, map.GetValueAt(1));
  EXPECT_EQ(1000LL * (next - 1) + 7, plain.GetValueAt(1));
  plain.RemoveAll();
  map.RemoveAll();
  EXPECT_EQ(0, plain.Fold());
  EXPECT_EQ(1, map.Fold());
  EXPECT_EQ(nullptr, plain.GetValueArray());
}

// A lent table with room for an index keeps the index in the lent memory in front of its keys;
// growing out of it takes the index along, a swap takes it to the other map, and none of the lent
// bytes is freed or written past.
TEST(StrHashMaps, AnIndexInLentStorageGoesWithTheEntries) {
  using Map = CStrHashMultiMap<int>;
  constexpr int kLent = 12;
  alignas(8) unsigned char memory[Map::StorageBytes(kLent) + 8];
  std::memset(memory, 0xEE, sizeof memory);
  const auto expectAllFound = [](const Map& map) {
    int items = 0, others = 0;
    for (int j = 0; j < map.GetSize(); ++j) {
      const bool item = map.GetValueAt(j) % 3 != 0;
      EXPECT_EQ(j, map.FindIndexNth(item ? u"ITEM" : u"Other", -1, item ? items++ : others++)) << j;
    }
    EXPECT_EQ(-1, map.FindIndexNth(u"item", -1, items));
  };
  {
    Map map;
    ASSERT_TRUE(map.UseStorage(memory, kLent));
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(map.Add(i % 3 ? u"item" : u"other", i));
      EXPECT_EQ(map.IndexBuilt(), i + 1 >= Map::kIndexFrom);
      EXPECT_EQ(i < kLent, map.IsStorageLent());
      expectAllFound(map);
    }
    Map other;
    map.SwapContents(other);
    EXPECT_FALSE(map.IndexBuilt());
    EXPECT_EQ(-1, map.FindFirst(u"item"));
    EXPECT_TRUE(other.IndexBuilt());
    expectAllFound(other);
    ASSERT_TRUE(other.RemoveAt(0));
    EXPECT_EQ(39, other.GetSize());
    expectAllFound(other);
  }
  EXPECT_EQ(0xEE, memory[sizeof memory - 1]);
}

// Emptying a table: RemoveAllTaking hands every value over, last to first, without destroying it
// (the taker keeps what it holds) and destroys the keys, with own or lent arrays; RemoveAll passes
// over the entries that say they hold nothing and destroys every other one.
TEST(StrHashMaps, EmptyingHandsValuesOverOrDestroysWhatHoldsSomething) {
  using Map = CStrHashMultiMap<CAutoObj<Node>>;
  alignas(8) unsigned char memory[Map::StorageBytes(4)];
  OwnedText borrowed(u"kept");
  CComPtr<Node> held(new Node);
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent arrays" : "own arrays");
    Map map;
    if (lent) {
      ASSERT_TRUE(map.UseStorage(memory, 4));
    }
    ASSERT_TRUE(map.Add(u"first", CAutoObj<Node>(held)));
    ASSERT_TRUE(map.AddBorrowed(borrowed.Bstr(), CAutoObj<Node>(held)));
    ASSERT_TRUE(map.Add(nullptr, CAutoObj<Node>()));
    ASSERT_TRUE(map.Add(u"last", CAutoObj<Node>(held)));
    std::vector<Node*> taken;
    map.RemoveAllTaking([&taken](CAutoObj<Node>& value) { taken.push_back(value.Peek()); });
    EXPECT_EQ(0, map.GetSize());
    EXPECT_EQ(nullptr, map.GetKeyArray());
    EXPECT_EQ((std::vector<Node*>{held, nullptr, held, held}), taken);
    EXPECT_EQ(4, held->Count());  // the references are the taker's now
    for (Node* node : taken)
      if (node) node->Release();
    EXPECT_EQ(1, held->Count());
  }
  EXPECT_EQ(std::u16string(u"kept"), borrowed.Bstr());

  struct Probe {
    bool holds;
    int* destroyed;
    ~Probe() { ++*destroyed; }
    bool DestroysNothing() const { return !holds; }
  };
  int destroyed = 0;
  {
    CStrHashMap<Probe> map;
    for (const char16_t* key : {u"a", u"b", u"c"}) ASSERT_TRUE(map.Add(key, Probe{*key != u'b', &destroyed}));
    destroyed = 0;  // the staged copies
    map.RemoveAll();
    EXPECT_EQ(2, destroyed);
  }
}

}  // namespace
