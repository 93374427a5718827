// The keyed data store of media objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "nvkit/runtime/Data.h"

namespace nvkit::testing {

// Any class stands for an interface here.
class IMark {
 public:
  int value = 0;
};

// Gives the stored int, or -1 when Get hands back an empty std::any. The tests store no negative
// ints, so -1 can only mean "no entry". An entry of another type makes any_cast throw, which fails
// the test.
int ValueOf(const IData& data, uint64_t key, size_t index) {
  const auto entry = data.Get(key, index);
  return entry.first.has_value() ? std::any_cast<int>(entry.first) : -1;
}

TEST(DataTest, SetReplacesBelowTheCountAndAppendsPastIt) {
  auto data = DataCreate();
  EXPECT_EQ(0u, data->Set(7, 10, {}, 0));
  EXPECT_EQ(1u, data->Set(7, 11, {}, 5));  // past the count: appended
  // The entries of key 7 go from 10, 11 to 12, 11: the index counts one key's entries, and the
  // result is the index that was written.
  EXPECT_EQ(0u, data->Set(7, 12, {}, 0));  // replaced
  // Without an index the entry is appended, here at 2, because two entries were there before.
  EXPECT_EQ(2u, data->Set(7, 13, {}));
  EXPECT_EQ(3u, data->Count(7));
  EXPECT_EQ(0u, data->Count(8));
  EXPECT_EQ(12, ValueOf(*data, 7, 0));
  // Index 3 equals the count, one past the last entry, and key 8 was never set. Both give an empty
  // entry instead of raising.
  EXPECT_EQ(-1, ValueOf(*data, 7, 3));
  EXPECT_EQ(-1, ValueOf(*data, 8, 0));
  // Counting and reading key 8 above must not have created it.
  EXPECT_EQ(1u, data->KeysCount());
}

TEST(DataTest, TakeMovesLaterEntriesDownAndEraseRemovesTheKey) {
  auto data = DataCreate();
  for (int v : {1, 2, 3}) data->Set(5, v, std::string("h") + std::to_string(v));
  // The entries 1, 2, 3 become 1, 3, so index 1 now holds 3 and index 2 is past the end.
  auto taken = data->Take(5, 1);
  EXPECT_EQ(2, std::any_cast<int>(taken.first));
  EXPECT_EQ("h2", std::any_cast<std::string>(taken.second));
  EXPECT_EQ(3, ValueOf(*data, 5, 1));
  EXPECT_FALSE(data->Take(5, 2).first.has_value());
  EXPECT_FALSE(data->Take(9, 0).first.has_value());
  data->Take(5, 0);
  data->Take(5, 0);
  EXPECT_EQ(0u, data->KeysCount());  // gone with its last entry
  data->Set(6, 1, {});
  EXPECT_TRUE(data->Erase(6));
  EXPECT_FALSE(data->Erase(6));
}

TEST(DataTest, CopyModesAndSharedHolders) {
  auto data = DataCreate();
  auto holder = std::make_shared<int>(42);
  data->Set(1, 10, holder);
  data->Set(2, 20, {});
  data->Set(3, 30, {});
  struct Case {
    // An empty key set turns with the mode: all but nothing copies everything, only nothing copies
    // nothing. Key 9 is not in the store and adds no key to the copy.
    IData::Keys keys;
    IData::KeysMode mode;
    std::vector<uint64_t> kept;
  } cases[] = {
      {{}, IData::KeysMode::kAllBut, {1, 2, 3}},
      {{2}, IData::KeysMode::kAllBut, {1, 3}},
      {{2, 9}, IData::KeysMode::kOnly, {2}},
      {{}, IData::KeysMode::kOnly, {}},
  };
  for (const Case& c : cases) {
    auto copy = data->Copy(c.keys, c.mode);
    // The number of keys and the presence of each expected one together show that no other key
    // came along.
    EXPECT_EQ(c.kept.size(), copy->KeysCount());
    for (uint64_t k : c.kept) EXPECT_EQ(1u, copy->Count(k)) << k;
  }
  // The copies made in the loop are gone by now, so only this one adds to the use count below.
  auto copy = data->Copy({}, IData::KeysMode::kAllBut);
  EXPECT_EQ(holder, std::any_cast<std::shared_ptr<int>>(copy->Get(1, 0).second));  // shared, not duplicated
  EXPECT_EQ(3, holder.use_count());  // ours, the store's, the copy's
}

TEST(DataTest, WriteIntoOverwritesOnlyWhenAskedOrMissing) {
  auto source = DataCreate();
  source->Set(1, 10, {});
  source->Set(1, 11, {});
  source->Set(2, 20, {});
  auto target = DataCreate();
  target->Set(1, 99, {});
  target->Set(1, 98, {});
  // Three entries here against two in the source show that an overwrite replaces the whole key,
  // not index by index.
  target->Set(1, 97, {});
  EXPECT_EQ(1u, source->WriteInto(*target, false, {}, IData::KeysMode::kAllBut));  // key 2 only
  EXPECT_EQ(99, ValueOf(*target, 1, 0));
  EXPECT_EQ(20, ValueOf(*target, 2, 0));
  EXPECT_EQ(2u, source->WriteInto(*target, true, {}, IData::KeysMode::kAllBut));
  EXPECT_EQ(2u, target->Count(1));  // the old three entries replaced by the two
  EXPECT_EQ(11, ValueOf(*target, 1, 1));
  // Key 5 is not in the source, so nothing is written although overwriting is on. The result
  // counts keys, not entries.
  EXPECT_EQ(0u, source->WriteInto(*target, true, {5}, IData::KeysMode::kOnly));
}

TEST(DataTest, InterleavedKeysKeepTheirOwnOrder) {
  // Keys at both ends of the range and entries added in mixed order: each key's entries stay in the
  // order they were added, whatever the other keys do around them.
  auto data = DataCreate();
  // Both 0 and the largest value are ordinary keys, so neither can serve as a marker inside the
  // store.
  constexpr uint64_t kLow = 0, kMid = 1ull << 40, kHigh = UINT64_MAX;
  const std::pair<uint64_t, int> sets[] = {{kMid, 1}, {kHigh, 10}, {kLow, 100}, {kMid, 2},
                                           {kLow, 101}, {kHigh, 11}, {kMid, 3}};
  for (const auto& [key, value] : sets) data->Set(key, value, {});
  data->Set(kMid, 22, {}, 1);  // replaced in the middle of the middle key
  struct Case {
    uint64_t key;
    std::vector<int> values;
  } cases[] = {{kLow, {100, 101}}, {kMid, {1, 22, 3}}, {kHigh, {10, 11}}};
  for (const Case& c : cases) {
    ASSERT_EQ(c.values.size(), data->Count(c.key)) << c.key;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(c.values[i], ValueOf(*data, c.key, i)) << c.key;
  }
  EXPECT_EQ(3u, data->KeysCount());

  // Copied before the key is erased below.
  auto mid = data->Copy({kMid}, IData::KeysMode::kOnly);
  EXPECT_EQ(1u, mid->KeysCount());
  EXPECT_EQ(3, ValueOf(*mid, kMid, 2));
  EXPECT_EQ(101, std::any_cast<int>(data->Take(kLow, 1).first));
  EXPECT_TRUE(data->Erase(kMid));
  EXPECT_EQ(100, ValueOf(*data, kLow, 0));
  EXPECT_EQ(11, ValueOf(*data, kHigh, 1));
  EXPECT_EQ(2u, data->KeysCount());
  data->Take(kLow, 0);
  EXPECT_EQ(1u, data->KeysCount());
  // The high key holds 10, 11, so the answer 1 means that 11 was replaced; an append would have
  // given 2.
  EXPECT_EQ(1u, data->Set(kHigh, 12, {}, 1));  // still replaces after the keys before it went
  EXPECT_EQ(12, ValueOf(*data, kHigh, 1));
}

TEST(DataTest, DataObjectGet) {
  auto data = DataCreate();
  auto mark = std::make_shared<IMark>();
  auto fallback = std::make_shared<IMark>();
  EXPECT_EQ(fallback, DataObjectGet<IMark>(nullptr, InterfaceId<IMark>, fallback));
  EXPECT_EQ(fallback, DataObjectGet<IMark>(data.get(), InterfaceId<IMark>, fallback));
  data->Set(InterfaceId<IMark>, mark, {});
  EXPECT_EQ(mark, DataObjectGet<IMark>(data.get()));
  // Index 0 replaces the shared pointer, so the lookup has to go through the weak one. It succeeds
  // because mark still owns the object.
  data->Set(InterfaceId<IMark>, std::weak_ptr<IMark>(mark), {}, 0);
  EXPECT_EQ(mark, DataObjectGet<IMark>(data.get()));
  {
    // The only owner ends with this block and leaves an expired weak pointer in the store.
    auto gone = std::make_shared<IMark>();
    data->Set(InterfaceId<IMark>, std::weak_ptr<IMark>(gone), {}, 0);
  }
  EXPECT_EQ(nullptr, DataObjectGet<IMark>(data.get()));  // expired
  data->Set(InterfaceId<IMark>, 5, {}, 0);
  EXPECT_EQ(fallback, DataObjectGet<IMark>(data.get(), InterfaceId<IMark>, fallback));  // another type
  // std::any gives back only the exact type put in, and pointers to IMark and const IMark are
  // different types, so the conversion is made before storing.
  data->Set(InterfaceId<const IMark>, std::shared_ptr<const IMark>(mark), {});
  EXPECT_EQ(mark, DataObjectGet<const IMark>(data.get()));
}

}  // namespace nvkit::testing
