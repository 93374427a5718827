// The playlist's list routines: the next playable item in either direction, list times and start
// anchors, the item and position of a list time, and the removal of one element.
#include <vector>

#include "ItemFakes.h"
#include "VxPlaylistList.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;
using item_test::FakeInner;
using item_test::ItemOn;

class PlaylistListTest : public corvane::test::PrivateEnvTest {
 protected:
  // Items of the given lengths (seconds) in the list, in order.
  void Fill(std::initializer_list<double> lengths) {
    for (double length : lengths) {
      CComPtr<FakeInner> inner = FakeInner::Make();
      inner->duration = length;
      inners.push_back(inner);
      CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner.p), owner);
      items.push_back(item);
      list.Items().push_back(CVxItemRef(item.p));
    }
  }
  CVxItemRef Ref(size_t i) { return CVxItemRef(items[i].p); }
  void Skip(size_t i) { items[i]->Props().Peek()->AttrBoolSet(u"skip", true, true); }
  // The index of the item a reference holds; -1 for none.
  LONG IndexOf(const CVxItemRef& ref) { return list.ItemIndexGet_I(ref); }

  CComPtr<FakeContainer> owner = FakeContainer::Make();
  std::vector<CComPtr<FakeInner>> inners;
  std::vector<CComPtr<CCoVxItem>> items;
  CVxPlaylistList list;
};

TEST_F(PlaylistListTest, NextPlayableItemInEitherDirection) {
  Fill({1, 1, 1, 1});
  Skip(1);
  const struct {
    size_t from;
    bool loop;
    double rate;
    LONG expect;
  } cases[] = {
      {0, false, 1, 2},    // the skipped item is passed over
      {2, false, 1, 3},  {3, false, 1, -1},  // the end without loop
      {3, true, 1, 0},     // wraps to the first
      {2, false, -1, 0},   // backwards, over the skipped one
      {0, false, -1, -1}, {0, true, -1, 3},  // wraps first -> last
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expect, IndexOf(list.NextItemGet_I(Ref(c.from), c.loop, c.rate))) << c.from << " " << c.rate;
}

TEST_F(PlaylistListTest, AllSkippedGivesNoNextItem) {
  Fill({1, 1, 1});
  for (size_t i = 0; i < 3; ++i) Skip(i);
  for (bool loop : {false, true})
    for (double rate : {1.0, -1.0}) EXPECT_TRUE(list.NextItemGet_I(Ref(0), loop, rate).IsEmpty());
  // Coming back to an unskipped start item gives the item itself.
  CVxPlaylistList alone;
  alone.Items().push_back(Ref(0));
  items[0]->Props().Peek()->AttrBoolSet(u"skip", false, true);
  EXPECT_EQ(0, alone.ItemIndexGet_I(alone.NextItemGet_I(Ref(0), true, 1)));
  EXPECT_TRUE(list.NextItemGet_I(CVxItemRef(), true, 1).IsEmpty());
}

TEST_F(PlaylistListTest, ListTimeToItemAndPosition) {
  LONG index = -7;
  LONGLONG pos = -7;
  EXPECT_HR(static_cast<HRESULT>(0x800710D2), list.DeqFilePosAndTimeGet_I(CVxItemRef(), 1.0, &index, &pos));
  Fill({2, 3, 4});
  const struct {
    double seconds;
    LONG index;
    LONGLONG pos;
  } cases[] = {
      {0, 0, 0}, {1.5, 0, 15000000}, {2, 1, 0},  // the sum of k durations is item k+1 at 0
      {5, 2, 0}, {8.9999999, 2, 39999999},        // rounded to 100 ns
      {10, 2, 50000000},                          // past the end: the last item beyond its out point
  };
  for (const auto& c : cases) {
    ASSERT_HR(S_OK, list.DeqFilePosAndTimeGet_I(CVxItemRef(), c.seconds, &index, &pos));
    EXPECT_EQ(c.index, index) << c.seconds;
    EXPECT_EQ(c.pos, pos) << c.seconds;
  }
  ASSERT_HR(S_OK, list.DeqFilePosAndTimeGet_I(Ref(1), 1.25, &index, &pos));  // inside the given item
  EXPECT_EQ(1, index);
  EXPECT_EQ(12500000, pos);
  CComPtr<CCoVxItem> stranger = ItemOn(static_cast<IVxObject*>(FakeInner::Make().p), owner);
  EXPECT_HR(static_cast<HRESULT>(0x80070585), list.DeqFilePosAndTimeGet_I(CVxItemRef(stranger.p), 0, &index, &pos));
}

TEST_F(PlaylistListTest, ListTimesAnchorOnSpecifiedStart) {
  Fill({2, 3, 4, 5});
  const LONGLONG anchor = 1000 * 10000000LL;
  items[0]->StartSet(eVxST_Auto, 0);   // before any anchor: becomes Off
  items[2]->StartSet(eVxST_Specified, anchor);
  items[3]->StartSet(eVxST_Auto, 0);   // after the anchor: scheduled
  CVxItemRefs add, remove;
  ASSERT_HR(S_OK, list.ListTimesUpdate_I(CVxItemRef(), add, remove, 0));
  EXPECT_DOUBLE_EQ(14.0, list.DurationGet());
  const LONGLONG offsets[] = {0, 20000000, 50000000, 90000000};
  const LONGLONG starts[] = {anchor - 50000000, anchor - 30000000, anchor, anchor + 40000000};
  for (size_t i = 0; i < 4; ++i) {
    LONG at = -1;
    LONGLONG pos = -1;
    ASSERT_HR(S_OK, list.DeqFilePosAndTimeGet_I(CVxItemRef(), offsets[i] / 1e7, &at, &pos));
    EXPECT_EQ(static_cast<LONG>(i), at);
    EXPECT_EQ(0, pos);
    EXPECT_EQ(starts[i], items[i]->StartTimeGet()) << i;
    LONG index = -1;
    DOUBLE position = 0;
    items[i]->ItemPosGet(&position, &index);
    EXPECT_EQ(static_cast<LONG>(i), index);
  }
  EXPECT_EQ(eVxST_Off, items[0]->StartTypeGet());
  ASSERT_EQ(1u, remove.size());
  EXPECT_TRUE(remove[0].IsEqualObject(Ref(0)));
  ASSERT_EQ(1u, add.size());
  EXPECT_TRUE(add[0].IsEqualObject(Ref(3)));

  // From one item on: a Specified first item is scheduled, one that is not listed changes nothing.
  add.clear();
  remove.clear();
  ASSERT_HR(S_OK, list.ListTimesUpdate_I(Ref(2), add, remove, 1));
  ASSERT_EQ(2u, add.size());
  EXPECT_TRUE(add[0].IsEqualObject(Ref(2)));
  CComPtr<CCoVxItem> stranger = ItemOn(static_cast<IVxObject*>(FakeInner::Make().p), owner);
  add.clear();
  ASSERT_HR(S_OK, list.ListTimesUpdate_I(CVxItemRef(stranger.p), add, remove, 1));
  EXPECT_TRUE(add.empty());
}

TEST_F(PlaylistListTest, RemovingOneElement) {
  struct Case {
    const char* what;
    size_t count;
    LONG cur, next, removed;
    bool loop;
    bool stop;
    LONG target, newNext, close, curAfter, nextAfter;  // indexes in the items as made; -1 none
  } cases[] = {
      {"another item", 3, 0, 1, 2, false, false, -1, -1, 2, 0, 1},
      {"the next item: chosen again", 3, 0, 1, 1, false, false, -1, 2, 1, 0, 2},
      {"the next item, only the current left", 2, 0, 1, 1, true, false, -1, -1, 1, 0, -1},
      {"the only item stops", 1, 0, -1, 0, true, true, -1, -1, 0, -1, -1},
      {"the current item: the following one", 3, 1, 2, 1, false, false, 2, -1, 2, 1, -1},
      {"the last current item with loop: the one now last", 3, 2, 0, 2, true, false, 1, -1, 0, 2, -1},
      {"the last current item without loop", 3, 2, -1, 2, false, true, -1, -1, 2, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    items.clear();
    inners.clear();
    list.Items().clear();
    std::vector<double> lengths(c.count, 1.0);
    for (double l : lengths) Fill({l});
    std::vector<CComPtr<CCoVxItem>> made = items;
    auto refOf = [&](LONG i) { return i < 0 ? CVxItemRef() : CVxItemRef(made[i].p); };
    auto same = [&](const CVxItemRef& ref, LONG i) {
      return i < 0 ? ref.IsEmpty() : ref.IsEqualObject(refOf(i));
    };
    list.m_apCurItem = refOf(c.cur);
    list.m_apNextItem = refOf(c.next);
    CVxItemRef target, newNext, close[2];
    EXPECT_EQ(c.stop, list.RemoveIter_I(c.removed, target, newNext, close, c.loop, 1.0));
    EXPECT_TRUE(same(target, c.target));
    EXPECT_TRUE(same(newNext, c.newNext));
    EXPECT_TRUE(same(close[0], c.close));
    EXPECT_TRUE(close[1].IsEmpty());
    EXPECT_TRUE(same(list.m_apCurItem, c.curAfter));
    EXPECT_TRUE(same(list.m_apNextItem, c.nextAfter));
    EXPECT_EQ(c.count - 1, list.Count());
    EXPECT_EQ(-1, list.ItemIndexGet_I(refOf(c.removed)));
  }
}

// An item that wraps the next item's inner object is still another item: removing it leaves the
// prepared next item alone and closes only the removed one.
TEST_F(PlaylistListTest, RemovingAnItemSharingTheNextItemsObjectKeepsTheNext) {
  Fill({1.0, 1.0});
  CComPtr<CCoVxItem> twin = ItemOn(static_cast<IVxObject*>(inners[1].p), owner);
  list.Items().push_back(CVxItemRef(twin.p));
  list.m_apCurItem = Ref(0);
  list.m_apNextItem = Ref(1);
  CVxItemRef target, newNext, close[2];
  EXPECT_FALSE(list.RemoveIter_I(2, target, newNext, close, false, 1.0));
  EXPECT_TRUE(list.m_apNextItem.IsEqualObject(Ref(1)));
  EXPECT_TRUE(newNext.IsEmpty());
  EXPECT_TRUE(close[0].IsEqualObject(twin.p));
}

TEST_F(PlaylistListTest, FindByItemOrInnerObjectAndInsertionIndex) {
  Fill({1, 1, 1});
  EXPECT_EQ(1, list.ItemFind_I(items[1]->GetUnknown()));
  EXPECT_EQ(2, list.ItemFind_I(static_cast<IVxObject*>(inners[2].p)));
  EXPECT_EQ(-1, list.ItemFind_I(nullptr));
  EXPECT_EQ(-1, list.ItemIndexGet_I(CVxItemRef()));
  const LONG cases[][2] = {{-1, 3}, {-2, 2}, {-9, 0}, {0, 0}, {2, 2}, {7, 3}};
  for (const auto& c : cases) EXPECT_EQ(c[1], list.IterAt_I(c[0])) << c[0];
  EXPECT_TRUE(list.ItemRemove_I(Ref(1)));
  EXPECT_FALSE(list.ItemRemove_I(Ref(1)));
  EXPECT_EQ(2u, list.Count());
}

TEST(PlaylistTimecode, SecondsAtTheOutputRate) {
  const VX_TIMECODE ten{0, 0, 10, 0, static_cast<eVxTimecodeFlags>(0), 0};
  const VX_TIMECODE half{0, 0, 0, 12, static_cast<eVxTimecodeFlags>(0), 0};
  VX_TIMECODE invalid = ten;
  invalid.eTCFlags = eVxTCF_Invalid;
  EXPECT_DOUBLE_EQ(10.0, VxPlaylistTCToTime(&ten, 25, 0, -1));
  EXPECT_DOUBLE_EQ(10.0, VxPlaylistTCToTime(&ten, 0, 0, -1));  // no rate: 25
  EXPECT_DOUBLE_EQ(9.0, VxPlaylistTCToTime(&ten, 25, 25, -1));  // less the timecode offset
  EXPECT_DOUBLE_EQ(0.0, VxPlaylistTCToTime(&half, 25, 50, -1));  // never below 0
  EXPECT_DOUBLE_EQ(300 / 29.97 + 0.003, VxPlaylistTCToTime(&ten, 29.97, 0, -1));  // 30 frames a second
  EXPECT_DOUBLE_EQ(-1.0, VxPlaylistTCToTime(&invalid, 25, 0, -1));
  EXPECT_DOUBLE_EQ(7.5, VxPlaylistTCToTime(nullptr, 25, 0, 7.5));
}

TEST_F(PlaylistListTest, SenderOfAnItem) {
  Fill({1});
  EXPECT_TRUE(VxItemIsSender(items[0], static_cast<IVxObject*>(inners[0].p)));
  EXPECT_FALSE(VxItemIsSender(items[0], items[0]->GetUnknown()));  // a media item sends through its inner object
  EXPECT_FALSE(VxItemIsSender(items[0], nullptr));
  CComPtr<FakeInner> other = FakeInner::Make();
  EXPECT_FALSE(VxItemIsSender(items[0], static_cast<IVxObject*>(other.p)));
}

}  // namespace
