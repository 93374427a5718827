// The node containers: the array's positions and growth, the map's order, and the map that keeps
// removed entries as erased ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvkit/node/Container.h"

namespace nvkit::testing {
namespace {

using impl::NvContainerArray;
using impl::NvContainerMap;
using impl::NvContainerMapWithErase;
using nvnode::OnEachRes;
using Key = IContainer::Key;
using Entry = IContainer::Entry;

// Drives the three containers directly, with no node around them, so an expectation concerns what
// one call returns and what the container holds afterwards. Short helpers build the input: a text
// becomes an entry with stamp 10 unless a test gives another, a number becomes a position and a
// string becomes a name. Contents flattens a container into one string, so order and content are
// compared in one step. CheckLog plays the caller's check: it records what a change would replace,
// then allows or refuses it.
Entry E(const char* text, int64_t time = 10) { return Entry{NvValue::FromCString(text), time}; }
Key I(uint64_t index) { return Key(index); }
Key N(const char* name) { return Key(std::string(name)); }

// The values of a container in walk order ("-" for an empty value).
std::string Contents(const IContainer& container, bool raw = false) {
  std::string text;
  const auto add = [&text](const Key&, const Entry& entry) {
    text += entry.value.HasValue() ? entry.value.ToString("?") : std::string("-");
    // False lets the walk go on; the string is only complete when the walk reaches the end.
    return false;
  };
  // The raw walk also visits the erased entries of the map with erase, which then print as "-";
  // the plain walk passes over them.
  if (raw) container.ForEachRaw(add, std::nullopt);
  else container.ForEach(add, std::nullopt);
  return text;
}

// A check that a test can script. The function from Fn() holds a pointer to this object, so the
// log must outlive it, and allow is read at call time, so it can be flipped between two changes.
struct CheckLog {
  std::vector<std::string> calls;
  bool allow = true;
  IContainer::CheckFn Fn() {
    return [this](const Key& key, const Entry& current, const Entry& proposed) {
      const std::string k = std::holds_alternative<uint64_t>(key) ? std::to_string(std::get<uint64_t>(key))
                                                                  : std::get<std::string>(key);
      // Reads as key:old>new. Replacing a by b under the name k gives "k:a>b", and an empty side
      // prints as "-", so a removal of a ends in "a>-".
      calls.push_back(k + ":" + current.value.ToString("-") + ">" + proposed.value.ToString("-"));
      return allow;
    };
  }
};

TEST(NvContainerArrayTest, SetGrowsOnlyWithTheStoredValue) {
  NvContainerArray array;
  auto result = array.ValueSet(I(5), E("x"), nullptr);
  EXPECT_TRUE(result.changed);
  // Position 5 of an empty array is reached by filling positions 0 to 4 with empty values, hence
  // six entries and five dashes.
  EXPECT_EQ(array.Count(), 6u);
  EXPECT_EQ(Contents(array), "-----x");

  // One set can grow the array only so far. With 6 entries, position 1006 is refused and leaves
  // the count alone, while 1005 is accepted and makes 1006 entries.
  EXPECT_FALSE(array.ValueSet(I(array.Count() + 1000), E("y"), nullptr).changed);
  EXPECT_TRUE(array.ValueSet(I(array.Count() + 999), E("y"), nullptr).changed);
  EXPECT_EQ(array.Count(), 6u + 1000u);

  // A refused or an empty set past the end leaves the array as it was.
  NvContainerArray refused;
  CheckLog log;
  log.allow = false;
  result = refused.ValueSet(I(3), E("x"), log.Fn());
  EXPECT_FALSE(result.changed);
  EXPECT_FALSE(result.previous.value.HasValue());
  EXPECT_EQ(refused.Count(), 0u);
  EXPECT_FALSE(refused.ValueSet(I(3), Entry{}, nullptr).changed);
  EXPECT_EQ(refused.Count(), 0u);
  EXPECT_FALSE(refused.ValueSet(I(NvKey::kAppend), E("x"), nullptr).changed);
  EXPECT_FALSE(refused.ValueSet(N("a"), E("x"), nullptr).changed);
}

TEST(NvContainerArrayTest, SetOfAnEqualValueKeepsTheStamp) {
  NvContainerArray array;
  array.ValueSet(I(0), E("a", 1), nullptr);
  CheckLog log;
  const auto result = array.ValueSet(I(0), E("a", 2), log.Fn());
  EXPECT_FALSE(result.changed);
  // The result carries the stored entry with stamp 1; the offered stamp 2 is dropped with the
  // equal value.
  EXPECT_EQ(result.previous.time, 1);
  EXPECT_EQ(array.ValueGet(I(0))->time, 1);
  // Equality is settled before the check is asked, so nothing was logged.
  EXPECT_TRUE(log.calls.empty());
  // The last-element marker reaches the check as given.
  array.ValueSet(I(NvKey::kLast), E("b"), log.Fn());
  EXPECT_EQ(log.calls, std::vector<std::string>{std::to_string(NvKey::kLast) + ":a>b"});
}

TEST(NvContainerArrayTest, InsertPositions) {
  // The texts in before are appended, then "n" is inserted at index; after is the resulting
  // content and key the position the call reports. kLast puts the new element in front of the last
  // one, so a, b becomes a, n, b with key 1. An index past the end appends: 7 with two elements
  // lands at 2.
  struct Case {
    std::vector<const char*> before;
    uint64_t index;
    std::string after;
    uint64_t key;
  } cases[] = {
      {{"a", "b"}, NvKey::kLast, "anb", 1}, {{"a"}, NvKey::kLast, "na", 0}, {{}, NvKey::kLast, "n", 0},
      {{"a", "b"}, NvKey::kAppend, "abn", 2}, {{"a", "b"}, 7, "abn", 2},  {{"a", "b"}, 0, "nab", 0},
  };
  for (const auto& c : cases) {
    NvContainerArray array;
    for (const char* text : c.before) array.ValueInsert(Key{}, E(text), nullptr);
    const auto result = array.ValueInsert(I(c.index), E("n"), nullptr);
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(result.key, I(c.key)) << c.after;
    EXPECT_EQ(Contents(array), c.after);
  }
  NvContainerArray array;
  array.ValueInsert(I(0), E("a"), nullptr);
  CheckLog log;
  log.allow = false;
  const auto refused = array.ValueInsert(I(0), E("n"), log.Fn());
  EXPECT_FALSE(refused.inserted);
  // A refusal reports an empty key, and existing holds the element that is at the requested
  // position.
  EXPECT_EQ(refused.key, Key{});
  EXPECT_EQ(refused.existing.value.StringView(), "a");
}

TEST(NvContainerArrayTest, WalksHandPositionsFromTheStart) {
  NvContainerArray array;
  for (const char* text : {"a", "b", "c", "d", "e"}) array.ValueInsert(Key{}, E(text), nullptr);
  std::vector<uint64_t> keys;
  std::string seen;
  EXPECT_TRUE(array.ForEach(
      [&](const Key& key, const Entry& entry) {
        keys.push_back(std::get<uint64_t>(key));
        seen += entry.value.StringView();
        return false;
      },
      I(2)));
  EXPECT_EQ(keys, (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(seen, "cde");
  // Five elements end at position 4, so a start at 5, or at a name, finds nothing and the walk
  // answers false.
  EXPECT_FALSE(array.ForEach([](const Key&, const Entry&) { return false; }, I(5)));
  EXPECT_FALSE(array.ForEach([](const Key&, const Entry&) { return false; }, N("a")));
  // Without a callback the walk still tells whether its start position exists.
  EXPECT_TRUE(array.ForEach(nullptr, I(4)));
}

TEST(NvContainerArrayTest, UpdateWalkRemovalsAndRefusals) {
  NvContainerArray array;
  for (const char* text : {"a", "b", "c"}) array.ValueInsert(Key{}, E(text), nullptr);
  std::vector<uint64_t> keys;
  EXPECT_TRUE(array.ForEachUpdate(
      [&](const Key& key, Entry&) {
        keys.push_back(std::get<uint64_t>(key));
        return OnEachRes::kRemove;
      },
      std::nullopt, nullptr));
  // The callback sees positions as they were before the walk: 0, 1, 2 although each removal
  // shortens the array.
  EXPECT_EQ(keys, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_TRUE(array.IsEmpty());

  // A refused removal still stores what the callback changed, when that update is allowed.
  for (const char* text : {"a", "b"}) array.ValueInsert(Key{}, E(text), nullptr);
  int asked = 0;
  array.ForEachUpdate(
      [](const Key&, Entry& copy) {
        copy.value = NvValue::FromString("z");
        return OnEachRes::kRemoveAndStop;
      },
      std::nullopt,
      [&asked](const Key&, const Entry&, const Entry& proposed) { return ++asked, proposed.value.HasValue(); });
  EXPECT_EQ(Contents(array), "zb");
  // One question is for the removal, which has no proposed value and is refused, and one for the
  // update to "z", which is allowed.
  EXPECT_EQ(asked, 2);

  // A changed stamp alone is no change; kStop keeps the change and ends the walk.
  array.ForEachUpdate(
      [](const Key&, Entry& copy) {
        copy.time = 99;
        return OnEachRes::kStop;
      },
      std::nullopt, nullptr);
  EXPECT_EQ(array.ValueGet(I(0))->time, 10);
  array.ForEachUpdate(
      [](const Key&, Entry& copy) {
        copy.value = NvValue(int64_t{1});
        return static_cast<OnEachRes>(42);  // acts as kContinue
      },
      I(NvKey::kLast), nullptr);
  // The walk started at the last element, so only "b" at position 1 was replaced.
  EXPECT_EQ(Contents(array), "z1");
}

TEST(NvContainerMapTest, OrderGetSetInsertRemove) {
  NvContainerMap map;
  for (const char* name : {"b", "ab", "a", "\xff"}) map.ValueSet(N(name), E(name), nullptr);
  // Reads as a, ab, b, \xff: a prefix sorts before the longer name, and bytes compare as unsigned,
  // so 0xff comes last.
  EXPECT_EQ(Contents(map), "aabb\xff");
  // KeyCheck judges the form of a key, not its presence: "zz" is not stored and still passes.
  EXPECT_TRUE(map.KeyCheck(N("zz")));
  EXPECT_FALSE(map.KeyCheck(N("")));
  EXPECT_FALSE(map.KeyCheck(I(0)));
  EXPECT_FALSE(map.ValueGet(I(0)).has_value());
  EXPECT_FALSE(map.ValueSet(N(""), E("x"), nullptr).changed);
  EXPECT_FALSE(map.ValueSet(N("new"), Entry{}, nullptr).changed);  // an empty value adds nothing
  EXPECT_EQ(map.Count(), 4u);

  CheckLog log;
  const auto taken = map.ValueInsert(N("a"), E("x"), log.Fn());
  EXPECT_FALSE(taken.inserted);
  EXPECT_EQ(taken.key, N("a"));
  EXPECT_EQ(taken.existing.value.StringView(), "a");
  // A taken name is answered before the check is asked.
  EXPECT_TRUE(log.calls.empty());
  log.allow = false;
  EXPECT_FALSE(map.ValueRemove(N("a"), log.Fn()).has_value());
  EXPECT_FALSE(map.ValueInsert(N("c"), E("c"), log.Fn()).inserted);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"a:a>-", "c:->c"}));
  EXPECT_EQ(map.ValueRemove(N("a"), nullptr)->value.StringView(), "a");
  EXPECT_FALSE(map.ValueGet(N("a")).has_value());
}

TEST(NvContainerMapTest, UpdateWalkRefusedRemovalLeavesTheEntry) {
  NvContainerMap map;
  for (const char* name : {"a", "b"}) map.ValueSet(N(name), E(name), nullptr);
  map.ForEachUpdate(
      [](const Key&, Entry& copy) {
        copy.value = NvValue::FromString("z");
        return OnEachRes::kRemove;
      },
      std::nullopt, [](const Key&, const Entry&, const Entry& proposed) { return proposed.value.HasValue(); });
  // The change to "z" is dropped together with the refused removal, whereas the array test above
  // stores it.
  EXPECT_EQ(Contents(map), "ab");
  map.ForEachUpdate([](const Key& key, Entry&) { return std::get<std::string>(key) == "a" ? OnEachRes::kRemove : OnEachRes::kContinue; },
                    std::nullopt, nullptr);
  EXPECT_EQ(Contents(map), "b");
}

TEST(NvContainerMapWithEraseTest, RemovedEntriesStayAsErased) {
  NvContainerMapWithErase map;
  for (const char* name : {"w", "x", "y"}) map.ValueSet(N(name), E(name), nullptr);
  const auto removed = map.ValueRemove(N("x"), nullptr);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->value.StringView(), "x");
  EXPECT_EQ(map.Count(), 2u);

  const auto erased = map.ValueGet(N("x"));
  ASSERT_TRUE(erased.has_value());
  EXPECT_FALSE(erased->value.HasValue());
  // The erased entry has no value but does carry a time.
  EXPECT_NE(erased->time, kNvNoTime);
  EXPECT_EQ(Contents(map), "wy");
  EXPECT_EQ(Contents(map, true), "w-y");

  const auto insert = map.ValueInsert(N("x"), E("again"), nullptr);
  // An erased name still blocks an insertion, and the result shows the erased entry; only the set
  // further down brings the name back.
  EXPECT_FALSE(insert.inserted);
  EXPECT_EQ(insert.existing.time, erased->time);
  EXPECT_FALSE(map.ValueRemove(N("x"), nullptr).has_value());  // already erased
  EXPECT_FALSE(map.ValueRemove(N("absent"), nullptr).has_value());
  EXPECT_EQ(Contents(map, true), "w-y");  // no erased entry made for it

  EXPECT_TRUE(map.ValueSet(N("x"), E("back"), nullptr).changed);
  EXPECT_EQ(map.Count(), 3u);

  // A refused removal counts nothing.
  EXPECT_FALSE(map.ValueRemove(N("w"), [](const Key&, const Entry&, const Entry&) { return false; }).has_value());
  EXPECT_EQ(map.Count(), 3u);
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_TRUE(map.IsEmpty());
}

TEST(NvContainerMapWithEraseTest, UpdateWalkOverErasedEntries) {
  NvContainerMapWithErase map;
  for (const char* name : {"a", "b", "c"}) map.ValueSet(N(name), E(name), nullptr);
  map.ValueRemove(N("b"), nullptr);
  int called = 0;
  const auto count = [&called](const Key&, Entry&) { return ++called, OnEachRes::kContinue; };
  // An erased entry is no start for an update walk, though the reading walk below accepts the same
  // name.
  EXPECT_FALSE(map.ForEachUpdate(count, N("b"), nullptr));
  EXPECT_EQ(called, 0);
  EXPECT_TRUE(map.ForEach([](const Key&, const Entry&) { return false; }, N("b")));

  // Removals through the walk leave erased entries, each asked twice of the caller's check.
  CheckLog log;
  EXPECT_TRUE(map.ForEachUpdate([](const Key&, Entry&) { return OnEachRes::kRemove; }, std::nullopt, log.Fn()));
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(Contents(map, true), "---");
  // Only "a" and "c" were asked about; "b" was already erased, so the walk passed it by.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"a:a>-", "a:a>-", "c:c>-", "c:c>-"}));
  EXPECT_FALSE(map.ForEachUpdate(count, std::nullopt, nullptr));  // only erased entries
  EXPECT_EQ(called, 0);
}

}  // namespace
}  // namespace nvkit::testing
