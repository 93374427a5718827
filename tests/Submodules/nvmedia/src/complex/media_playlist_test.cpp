// The playlist's timeline (starts, fixed items, breaks that split and re-join, removal, the
// background, ranges), its failures and the first changed index it reports; the node forms written
// and read back, a whole playlist through JSON and lenient loading; the status text
// and the alignment of an entry's times to a frame rate.
#include <gtest/gtest.h>

#include <cstdio>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/playlist/media_playlist.h"

namespace nvkit::testing {
namespace {

// Keeps only the node of the parse result, so a mistake in a test's JSON shows up later as a
// failed check and not as a parse error.
std::shared_ptr<INode> Json(const std::string& text) { return NodeFromJson(text).node; }

// A 10 s item unless told otherwise.
PlaylistItem Item(const std::string& url, double duration = 10, uint32_t flags = 0,
                  std::optional<double> fixed = std::nullopt) {
  // The uid, held in the field reserved, stays 0, which asks the playlist to draw a fresh one on
  // adding.
  PlaylistItem item;
  item.url = url;
  item.duration = duration;
  item.flags = flags;
  item.fixed_pos_sec = fixed;
  return item;
}

// %g prints up to six significant digits without trailing zeros, so 10 gives "10", 2.005 stays
// "2.005", and small rounding errors of the sums do not reach the compared text.
std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

class Playlist : public ::testing::Test {
 protected:
  // The callback collects each reported index, so a test can check both which entry changed first
  // and how many notifications came. The null second argument means no playlist props.
  Playlist() : playlist_(CreatePlaylist([this](size_t n) { changed_.push_back(n); }, nullptr)) {}

  // The playlist writes the uid into the item it is given. This one is a copy, so the uid is
  // handed back as the result and the caller's item stays as it was.
  uint64_t Add(PlaylistItem item, std::optional<double> position = std::nullopt) {
    auto added = playlist_->PlaylistItemAdd(item, position);
    EXPECT_TRUE(added.HasValue()) << item.url << ": " << added.Error().message();
    return item.reserved;
  }

  // For adds that are expected to fail; a success gives an empty code. The uid written on success
  // is lost with the copy.
  std::error_code AddError(PlaylistItem item, std::optional<double> position = std::nullopt) {
    return playlist_->PlaylistItemAdd(item, position).Error();
  }

  // Every entry as url@start-end, with [in..out] when the item has either.
  std::string Layout() const {
    // For example "a@0-5[2..7] brk@5-7" is an item playing its seconds 2 to 7, followed by a
    // break. An item with only an out point shows as "[..3]".
    std::string text;
    for (const PlaylistItemInfo& info : playlist_->PlaylistItemsGet(std::nullopt, std::nullopt)) {
      if (!text.empty()) text += ' ';
      text += info.item.url + "@" + Num(info.position.start_sec) + "-" + Num(info.position.end_sec);
      if (info.item.in || info.item.out)
        text += "[" + (info.item.in ? Num(*info.item.in) : "") + ".." + (info.item.out ? Num(*info.item.out) : "") + "]";
    }
    return text;
  }

  // A missing uid marks the test as failed and gives an empty info, so the checks after it run on
  // without touching an absent value.
  PlaylistItemInfo Get(uint64_t uid) const {
    auto got = playlist_->PlaylistItemGet(uid);
    EXPECT_TRUE(got.HasValue());
    return got.HasValue() ? got.Value() : PlaylistItemInfo{};
  }

  // Declared before playlist_ and so destroyed after it: the callback writes into this vector
  // through the captured fixture.
  std::vector<size_t> changed_;
  std::unique_ptr<IPlaylist> playlist_;
};

// Lookups and removal fail with NotFound, while the range and the duration have natural empty
// answers and report no error.
TEST_F(Playlist, EmptyListAnswersNotFoundAndZeros) {
  EXPECT_EQ(playlist_->PlaylistItemAt(0).Error(), make_error_code(NvError::NotFound));
  EXPECT_TRUE(playlist_->PlaylistItemsGet(std::nullopt, std::nullopt).empty());
  EXPECT_EQ(playlist_->PlaylistDurationGet(), std::make_pair(0.0, size_t{0}));
  EXPECT_EQ(playlist_->PlaylistItemRemove(5).Error(), make_error_code(NvError::NotFound));
  EXPECT_FALSE(playlist_->BackgroundGet());
}

TEST_F(Playlist, ItemsLaidEndToEndWithNeighboursAndLookupByTime) {
  const uint64_t a = Add(Item("a")), b = Add(Item("b")), c = Add(Item("c"));
  EXPECT_EQ(Layout(), "a@0-10 b@10-20 c@20-30");
  // An append changes nothing in front of it, so the index told is that of the new entry.
  EXPECT_EQ(changed_, (std::vector<size_t>{0, 1, 2}));
  const ItemPosition middle = Get(b).position;
  EXPECT_EQ(middle.index_from_start, 1u);
  EXPECT_EQ(middle.previous_item, a);
  EXPECT_EQ(middle.next_item, c);
  EXPECT_EQ(middle.in_gap_sec, 0);
  EXPECT_EQ(middle.out_gap_sec, 0);
  EXPECT_FALSE(Get(a).position.previous_item);
  EXPECT_FALSE(Get(c).position.next_item);
  EXPECT_EQ(playlist_->PlaylistDurationGet(), std::make_pair(30.0, size_t{3}));

  // An entry owns its start but not its end: 10 belongs to b, and 30, the end of c, finds nothing.
  // Times before the list, such as -5, give the first entry.
  const struct {
    double time;
    std::optional<uint64_t> uid;  // absent: NotFound
  } cases[] = {{10, b}, {30, std::nullopt}, {-5, a}, {9.99, a}, {29.9, c}, {45, std::nullopt}};
  // Within the loop c is a case and hides the uid c; the table above was still built with the uid.
  for (const auto& c : cases) {
    auto at = playlist_->PlaylistItemAt(c.time);
    if (c.uid) {
      ASSERT_TRUE(at.HasValue()) << c.time;
      EXPECT_EQ(at.Value().item.reserved, *c.uid) << c.time;
    } else {
      EXPECT_EQ(at.Error(), make_error_code(NvError::NotFound)) << c.time;
    }
  }

  // The range takes in b, which is already running at 12 s, and not just entries that start inside
  // it.
  const auto from12 = playlist_->PlaylistItemsGet(12.0, std::nullopt);
  ASSERT_EQ(from12.size(), 2u);
  EXPECT_EQ(from12[0].item.reserved, b);
  EXPECT_EQ(playlist_->PlaylistItemsGet(std::nullopt, 20.0).size(), 2u);  // c starts at the end
  EXPECT_EQ(playlist_->PlaylistItemsGet(10.0, 10.0).size(), 1u);         // only b holds 10
}

// Entries and the background share one set of uids, so a uid held by an entry is refused for both.
TEST_F(Playlist, UidsAreFreshOrRefusedWhenTaken) {
  PlaylistItem first = Item("a");
  ASSERT_TRUE(playlist_->PlaylistItemAdd(first, std::nullopt).HasValue());
  ASSERT_NE(first.reserved, 0u);  // written into the caller's item
  PlaylistItem second = Item("b");
  second.reserved = first.reserved;
  EXPECT_EQ(AddError(second), make_error_code(NvError::DuplicatedUid));
  EXPECT_EQ(playlist_->BackgroundSet(second, nullptr).Error(), make_error_code(NvError::DuplicatedUid));

  PlaylistItem noUrl = Item("");
  PlaylistItem noLength = Item("c", 0);
  PlaylistItem outOnly = Item("d", 0);
  // An out point alone gives a length: from 0 to 3 makes 3 s, so d runs from 10 to 13 without a
  // duration.
  outOnly.out = 3;
  const struct {
    PlaylistItem item;
    std::error_code error;
  } cases[] = {{noUrl, make_error_code(NvError::OpenUrlMissed)},
               {noLength, make_error_code(NvError::DurationOrOutRequired)},
               {outOnly, {}}};
  // The two refused items leave no trace in the layout below, where d follows a directly.
  for (const auto& c : cases) EXPECT_EQ(AddError(c.item), c.error) << c.item.url;
  EXPECT_EQ(Layout(), "a@0-10 d@10-13[..3]");
}

TEST_F(Playlist, BreakSplitsTheRunningItemAndRemovalJoinsIt) {
  PlaylistItem a = Item("a", 0);
  // The length comes from the points, 12 - 2 = 10 s, because the duration is 0.
  a.in = 2;
  a.out = 12;
  const uint64_t uid = Add(a);
  // Drops the index told for a, so that the next check sees the break's notification alone.
  changed_.clear();
  const uint64_t brk = Add(Item("brk", 2, PlaylistItem::kBreak, 5.0));
  // The break at 5 s falls 5 s into a, which is second 2 + 5 = 7 of its media. The first part
  // plays 2 to 7, the remainder 7 to 12, and the remainder starts when the 2 s break ends.
  EXPECT_EQ(Layout(), "a@0-5[2..7] brk@5-7 a@7-12[7..12]");
  // One notification for the whole split, and it names the break's place, not the first part whose
  // end was cut.
  EXPECT_EQ(changed_, std::vector<size_t>{1});
  const auto items = playlist_->PlaylistItemsGet(std::nullopt, std::nullopt);
  ASSERT_EQ(items.size(), 3u);
  // The first part keeps the uid the caller knows and the remainder gets a fresh one. Both carry
  // the original uid as split_uid, which ties them together as parts of one item.
  EXPECT_EQ(items[0].item.reserved, uid);
  EXPECT_NE(items[2].item.reserved, uid);
  EXPECT_NE(items[2].item.reserved, 0u);
  EXPECT_EQ(items[0].item.split_uid, uid);
  EXPECT_EQ(items[2].item.split_uid, uid);
  EXPECT_FALSE(items[2].item.fixed_pos_sec);

  ASSERT_TRUE(playlist_->PlaylistItemRemove(brk).HasValue());
  // The two parts become one entry again, with the in and out points it had before the break.
  EXPECT_EQ(Layout(), "a@0-10[2..12]");
}

// A break 5 ms from either edge of a would leave a sliver, so a stays in one piece. Near the start
// the break goes in front and a follows in full; near the end a is cut at 9.995 and gets no
// remainder.
TEST_F(Playlist, BreakNearAnEdgeDoesNotSplit) {
  const struct {
    double at;
    const char* layout;
  } cases[] = {{0.005, "brk@0.005-2.005 a@2.005-12.005"}, {9.995, "a@0-9.995 brk@9.995-11.995"}};
  for (const auto& c : cases) {
    // A fresh playlist for each case; a null callback is accepted, and changes are then told to
    // nobody.
    playlist_ = CreatePlaylist(nullptr, nullptr);
    Add(Item("a"));
    Add(Item("brk", 2, PlaylistItem::kBreak, c.at));
    EXPECT_EQ(Layout(), c.layout) << c.at;
  }
}

// The pin of the break passes to the part after it, but not its break flag, and the part before
// keeps its flags of 0.
TEST_F(Playlist, PinnedBreakPinsTheRemainder) {
  Add(Item("a"));
  Add(Item("brk", 2, PlaylistItem::kBreak | PlaylistItem::kPin, 4.0));
  const auto items = playlist_->PlaylistItemsGet(std::nullopt, std::nullopt);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].item.flags, 0u);
  EXPECT_EQ(items[2].item.flags, PlaylistItem::kPin);
}

TEST_F(Playlist, PlacementsThatNeedOrTakeAPosition) {
  Add(Item("a"));
  Add(Item("f", 5, 0, 20.0));
  // A break has no place of its own in the sequence, so unlike a plain item it cannot be appended
  // without a position.
  EXPECT_EQ(AddError(Item("brk", 2, PlaylistItem::kBreak)), make_error_code(NvError::PositionRequired));
  // Two entries cannot be fixed to the same second, and a break follows the same rule.
  EXPECT_EQ(AddError(Item("g", 5, 0, 20.0)), make_error_code(NvError::PositionTaken));
  EXPECT_EQ(AddError(Item("brk", 2, PlaylistItem::kBreak, 20.0)), make_error_code(NvError::PositionTaken));
  EXPECT_EQ(Layout(), "a@0-10 f@20-25");  // failures change nothing
  // A position alone does not anchor an item: it goes in front of the entry playing there.
  Add(Item("b", 3), 5.0);
  // At 5 s a was playing, so b goes in front of a and starts at 0, not at 5. The fixed f keeps its
  // 20 s.
  EXPECT_EQ(Layout(), "b@0-3 a@3-13 f@20-25");
}

// A plain fixed item cuts the running one without leaving a remainder, unlike a break.
TEST_F(Playlist, FixedItemInsideARunningOneOverlapsIt) {
  const uint64_t a = Add(Item("a"));
  Add(Item("f", 3, 0, 5.0));
  EXPECT_EQ(Layout(), "a@0-5 f@5-8");
  const ItemPosition running = Get(a).position;
  EXPECT_EQ(running.end_sec, 5);
  // The gap is the next start minus the natural end, 5 - 10 = -5; a negative gap tells how much of
  // the entry is cut off.
  EXPECT_EQ(running.out_gap_sec, -5);
}

TEST_F(Playlist, RemovalInFrontOfAFixedItemKeepsItsTime) {
  const uint64_t a = Add(Item("a"));
  Add(Item("b"));
  Add(Item("f", 5, 0, 25.0));
  Add(Item("c"));
  EXPECT_EQ(Layout(), "a@0-10 b@10-20 f@25-30 c@30-40");
  const ItemPosition f = playlist_->PlaylistItemAt(26).Value().position;
  // From the end of b at 20 s to the fixed start at 25 s.
  EXPECT_EQ(f.in_gap_sec, 5);
  changed_.clear();
  auto removed = playlist_->PlaylistItemRemove(a);
  ASSERT_TRUE(removed.HasValue());
  EXPECT_EQ(removed.Value().url, "a");
  // With a gone, b ends at 10 s and 15 s are free before f. The 10 s of c find room there, so c
  // changes its order with f, while f keeps its time.
  EXPECT_EQ(Layout(), "b@0-10 c@10-20 f@25-30");  // c, not fixed, moves up too
  EXPECT_EQ(changed_, std::vector<size_t>{0});
}

// Making a 15 s long carries it past f's start at 12 s. The order then changes: f follows a, which
// is cut at 12, and b comes after f at 17 with its full 10 s.
TEST_F(Playlist, FixedItemPassedByTheEntriesBeforeItMovesInFront) {
  const uint64_t a = Add(Item("a"));
  Add(Item("b"));
  Add(Item("f", 5, 0, 12.0));
  EXPECT_EQ(Layout(), "a@0-10 b@10-12 f@12-17");  // b runs over f's time, cut there
  Media longer;
  longer.url = "a";
  longer.duration = 15;
  ASSERT_TRUE(playlist_->PlaylistItemMediaSet(a, longer, std::nullopt).HasValue());
  EXPECT_EQ(Layout(), "a@0-12 f@12-17 b@17-27");
}

TEST_F(Playlist, BackgroundSetAndItsZeroPosition) {
  Add(Item("a"));
  PlaylistItem bg = Item("bg.mov", 7);
  auto first = playlist_->BackgroundSet(bg, nullptr);
  // Empty because there was no background to replace; later calls return the old one as the value.
  EXPECT_EQ(first.KindGet(), nvbase::NvResult<PlaylistItem>::Kind::kEmpty);
  const std::optional<PlaylistItem> set = playlist_->BackgroundGet();
  ASSERT_TRUE(set);
  EXPECT_NE(set->reserved, 0u);
  // The playlist sets this flag itself, as the given item had none.
  EXPECT_EQ(set->flags, PlaylistItem::kBackground);
  EXPECT_TRUE(set->split_uid);
  const PlaylistItemInfo info = Get(set->reserved);
  EXPECT_EQ(info.item.url, "bg.mov");
  // The background is not part of the sequence: it can be looked up by uid, but its position is
  // all zeros despite its 7 s and it has no neighbours.
  EXPECT_EQ(info.position.index_from_start, 0u);
  EXPECT_EQ(info.position.end_sec, 0);
  EXPECT_FALSE(info.position.previous_item || info.position.next_item);
  // Its own uid is taken too, by the background itself and for entries.
  PlaylistItem again = bg;
  again.reserved = set->reserved;
  EXPECT_EQ(playlist_->BackgroundSet(again, nullptr).Error(), make_error_code(NvError::DuplicatedUid));
  EXPECT_EQ(AddError(again), make_error_code(NvError::DuplicatedUid));

  // Media without a url removes the background, where the same thing given for an entry is an
  // error.
  auto removed = playlist_->BackgroundSet(Media{}, nullptr);
  ASSERT_TRUE(removed.HasValue());
  EXPECT_EQ(removed.Value().reserved, set->reserved);
  EXPECT_FALSE(playlist_->BackgroundGet());
  EXPECT_EQ(Layout(), "a@0-10");
}

TEST_F(Playlist, PlaceMovesFlagsAndFixes) {
  Add(Item("a"));
  const uint64_t b = Add(Item("b"));
  const uint64_t c = Add(Item("c"));
  changed_.clear();
  // After the uid come the flags, the position and whether to fix the entry. A nullopt leaves that
  // aspect as it is, so this call moves c and does nothing else.
  auto moved = playlist_->PlaylistItemPlace(c, std::nullopt, 0.0, std::nullopt);
  ASSERT_TRUE(moved.HasValue());
  EXPECT_EQ(moved.Value().index_from_start, 0u);
  EXPECT_EQ(Layout(), "c@0-10 a@10-20 b@20-30");
  EXPECT_EQ(changed_, std::vector<size_t>{0});

  changed_.clear();
  // Fixing without a position takes the entry's present start, so the layout stays the same; the
  // change is still told, with b's index 2.
  ASSERT_TRUE(playlist_->PlaylistItemPlace(b, PlaylistItem::kPin, std::nullopt, true).HasValue());
  EXPECT_EQ(Get(b).item.fixed_pos_sec, 20.0);  // fixed where it stands
  EXPECT_EQ(Get(b).item.flags, PlaylistItem::kPin);
  EXPECT_EQ(changed_, std::vector<size_t>{2});
  // Leaves a gap of 5 s after a, which closes again as soon as the entry is no longer fixed.
  ASSERT_TRUE(playlist_->PlaylistItemPlace(b, std::nullopt, 25.0, true).HasValue());
  EXPECT_EQ(Layout(), "c@0-10 a@10-20 b@25-35");
  ASSERT_TRUE(playlist_->PlaylistItemPlace(b, std::nullopt, std::nullopt, false).HasValue());
  EXPECT_EQ(Layout(), "c@0-10 a@10-20 b@20-30");
  changed_.clear();
  EXPECT_TRUE(playlist_->PlaylistItemPlace(b, std::nullopt, std::nullopt, std::nullopt).HasValue());
  EXPECT_TRUE(changed_.empty());  // nothing changed, nothing told
  EXPECT_EQ(playlist_->PlaylistItemPlace(99, 0u, std::nullopt, std::nullopt).Error(),
            make_error_code(NvError::NotFound));
}

// The place is checked before the move becomes visible: g is refused at 12 s, which f holds, and
// keeps its order, its times and its fixed second of 30.
TEST_F(Playlist, FailedPlaceLeavesTheEntryWhereItWas) {
  Add(Item("a"));
  const uint64_t f = Add(Item("f", 5, 0, 12.0));
  const uint64_t g = Add(Item("g", 5, 0, 30.0));
  const std::string before = Layout();
  auto placed = playlist_->PlaylistItemPlace(g, std::nullopt, 12.0, std::nullopt);
  EXPECT_EQ(placed.Error(), make_error_code(NvError::PositionTaken));
  EXPECT_EQ(Layout(), before);
  EXPECT_EQ(Get(g).item.fixed_pos_sec, 30.0);
  EXPECT_EQ(Get(f).position.index_from_start, 1u);
}

TEST_F(Playlist, MediaSetKeepsTheUidForZeroAndRefusesATakenOne) {
  const uint64_t a = Add(Item("a"));
  const uint64_t b = Add(Item("b"));
  Media longer;
  longer.url = "a2";
  // The entry keeps its uid, so callers can go on using it after the media has changed; b moves
  // back by the 5 s that a gained.
  longer.duration = 15;  // uid 0: the entry keeps its own
  auto set = playlist_->PlaylistItemMediaSet(a, longer, std::nullopt);
  ASSERT_TRUE(set.HasValue());
  EXPECT_EQ(set.Value().item.reserved, a);
  EXPECT_EQ(Layout(), "a2@0-15 b@15-25");
  EXPECT_TRUE(playlist_->PlaylistItemGet(a).HasValue());

  // A uid of another entry is refused, and so is media without a url. The url check here removes
  // nothing, unlike in BackgroundSet.
  Media taken = longer;
  taken.reserved = b;
  EXPECT_EQ(playlist_->PlaylistItemMediaSet(a, taken, std::nullopt).Error(), make_error_code(NvError::DuplicatedUid));
  Media empty;
  EXPECT_EQ(playlist_->PlaylistItemMediaSet(a, empty, std::nullopt).Error(), make_error_code(NvError::OpenUrlMissed));
  EXPECT_EQ(playlist_->PlaylistItemMediaSet(7, longer, std::nullopt).Error(), make_error_code(NvError::NotFound));

  const auto props = Json(R"({"k":1})");
  ASSERT_TRUE(playlist_->PlaylistItemMediaSet(b, std::nullopt, props).HasValue());
  // Compares pointers, so the entry holds the very node that was passed in and no copy.
  EXPECT_EQ(Get(b).item.play_props, props);
  // The props argument has two empty forms: nullopt, as used above, leaves the props alone, while
  // an engaged optional holding a null pointer clears them.
  ASSERT_TRUE(playlist_->PlaylistItemMediaSet(b, std::nullopt, std::shared_ptr<INode>()).HasValue());
  EXPECT_FALSE(Get(b).item.play_props);
}

// The callback reads the playlist and indexes it with the told number. The entry must therefore be
// in the list before the notification goes out, and the notification must not run under a lock
// that the read needs.
TEST_F(Playlist, NotificationMayCallBackIntoThePlaylist) {
  std::vector<std::string> seen;
  std::unique_ptr<IPlaylist> playlist;
  // The lambda holds the variable by reference and uses it when called, by which time the
  // assignment is done.
  playlist = CreatePlaylist([&](size_t n) { seen.push_back(playlist->PlaylistItemsGet(std::nullopt, std::nullopt)[n].item.url); },
                            nullptr);
  PlaylistItem a = Item("a");
  ASSERT_TRUE(playlist->PlaylistItemAdd(a, std::nullopt).HasValue());
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

// Node forms. Map nodes keep their keys in name order, so the JSON texts below list them so.

TEST(PlaylistNodes, WrittenAndReadBack) {
  // Sets every optional field, so that one left out in writing or reading would show up.
  PlaylistItem item = Item("dir/a.mov", 10, PlaylistItem::kBreak | PlaylistItem::kPin, 5.5);
  item.props = Json(R"({"format":"mov"})");
  item.in = 1.5;
  item.out = 8.25;
  item.reserved = 7;
  item.split_uid = 3;
  item.play_props = Json(R"({"loop":true})");
  const std::shared_ptr<INode> node = StorePlaylistItem(item, nullptr);
  EXPECT_EQ(node->NameGet(), "dir/a.mov");
  // Flags become separate booleans beside the media, and whole seconds keep a decimal, 10.0, which
  // marks them as floating point numbers.
  EXPECT_EQ(NodeToJson(node),
            R"({"break":true,"fixed_pos_sec":5.5,"media":{"duration_sec":10.0,"in_sec":1.5,"open_hints":{"format":"mov"},)"
            R"("open_url":"dir/a.mov","out_sec":8.25,"uid":7},"pin":true,"play_props":{"loop":true},"split_uid":3})");
  EXPECT_EQ(item.props->ParentGet(), nullptr);  // stored as a copy, the item's node left alone

  // Reads from parsed text and not from the node just written, so values also have to survive
  // JSON.
  auto back = LoadPlaylistItem(Json(NodeToJson(node)));
  ASSERT_TRUE(back.HasValue());
  const PlaylistItem& read = back.Value();
  EXPECT_EQ(read.url, item.url);
  EXPECT_EQ(read.duration, 10);
  EXPECT_EQ(read.in, 1.5);
  EXPECT_EQ(read.out, 8.25);
  EXPECT_EQ(read.reserved, 7u);
  EXPECT_EQ(read.fixed_pos_sec, 5.5);
  EXPECT_EQ(read.split_uid, 3u);
  EXPECT_EQ(read.flags, PlaylistItem::kBreak | PlaylistItem::kPin);
  // The loaded props are other nodes than the item's own, so they are compared by their text.
  EXPECT_EQ(NodeToJson(read.props), R"({"format":"mov"})");
  EXPECT_EQ(NodeToJson(read.play_props), R"({"loop":true})");

  // Only what is set: no duration of 0, no in or out, no flags.
  Media plain;
  plain.url = "b.mov";
  // The uid is written even when it is 0, unlike the duration.
  EXPECT_EQ(NodeToJson(StoreMedia(plain, nullptr)), R"({"open_url":"b.mov","uid":0})");
  EXPECT_EQ(StoreMedia(plain, nullptr)->NameGet(), "media");
  // A target node given by the caller is filled and returned in place of a new one, and the
  // caller's node is not exchanged.
  const auto target = NodeFactoryCreate(1, "mine");
  EXPECT_EQ(StoreMedia(plain, target), target);

  // In order: index, start, end, previous uid, gap before, next uid, gap after. All values differ,
  // so a mix-up of two fields changes the text.
  ItemPosition position{2, 10, 20, 11, 0.5, 12, -1};
  EXPECT_EQ(NodeToJson(StoreItemPosition(position, nullptr)),
            R"({"end_sec":20.0,"in_gap_sec":0.5,"index_from_start":2,"next_item":12,"out_gap_sec":-1.0,)"
            R"("previous_item":11,"start_sec":10.0})");
  EXPECT_EQ(StoreItemPosition(position, nullptr)->NameGet(), "2");
  // Absent neighbours are left out, while zero times and gaps are written, since 0 is a real
  // position.
  EXPECT_EQ(NodeToJson(StoreItemPosition(ItemPosition{}, nullptr)),
            R"({"end_sec":0.0,"in_gap_sec":0.0,"index_from_start":0,"out_gap_sec":0.0,"start_sec":0.0})");

  const auto array = StorePlaylistItems({Item("x", 2), Item("y", 3)}, nullptr);
  EXPECT_EQ(array->NameGet(), "playlist_items");
  EXPECT_EQ(NodeToJson(array), R"([{"media":{"duration_sec":2.0,"open_url":"x","uid":0}},)"
                               R"({"media":{"duration_sec":3.0,"open_url":"y","uid":0}}])");
}

TEST(PlaylistNodes, StatusNode) {
  PlaylistStatus status;
  status.clock_timestamp = 360000000000;
  status.pos_in_sec = 1.5;
  // The two plain fields are enough for a valid status; the optional ones stay out of the node
  // until set.
  EXPECT_EQ(NodeToJson(StorePlaylistStatus(status)), R"({"clock_timestamp":360000000000,"pos_in_sec":1.5})");
  status.playlist_start_timestamp = 359985000000;
  status.time_in_playlist_sec = 1.5;
  // The position comes first in the aggregate and stays at its defaults. The node names the
  // current and the next item by uid alone, so neither position nor media is written.
  status.current = PlaylistItemInfo{{}, Item("a")};
  status.current->item.reserved = 5;
  status.pos_in_item_sec = 1.5;
  status.next = PlaylistItemInfo{{}, Item("b")};
  status.next->item.reserved = 6;
  status.until_next_sec = 8.5;
  status.playlist_loop_counter = 2;
  const auto node = StorePlaylistStatus(status);
  EXPECT_EQ(node->NameGet(), "status");
  EXPECT_EQ(NodeToJson(node), R"({"clock_timestamp":360000000000,"current_item_uid":5,"next_item_uid":6,)"
                              R"("playlist_loop_counter":2,"playlist_start_timestamp":359985000000,)"
                              R"("pos_in_item_sec":1.5,"pos_in_sec":1.5,"time_in_playlist_sec":1.5,"until_next_sec":8.5})");
}

TEST(PlaylistNodes, ReadingFailures) {
  const struct {
    const char* json;  // null: a null node
    std::error_code error;
  } cases[] = {
      {nullptr, make_error_code(NvError::NullPointer)},
      {R"({"fixed_pos_sec":1})", make_error_code(NvError::NullPointer)},  // no media
      {R"({"media":{"duration_sec":1}})", make_error_code(NvError::OpenUrlMissed)},
      {R"({"media":{"open_url":""}})", make_error_code(NvError::OpenUrlMissed)},
  };
  for (const auto& c : cases) {
    // A std::string must not be made from a null pointer, so the null case passes a null node
    // directly and prints a word of its own.
    EXPECT_EQ(LoadPlaylistItem(c.json ? Json(c.json) : nullptr).Error(), c.error) << (c.json ? c.json : "null");
  }
  EXPECT_EQ(LoadMedia(nullptr).Error(), make_error_code(NvError::NullPointer));
  EXPECT_EQ(LoadPlaylistItems(nullptr).Error(), make_error_code(NvError::NullPointer));
  // In and out points only from numbers.
  auto media = LoadMedia(Json(R"({"open_url":"a","in_sec":"2","out_sec":true,"duration_sec":4})"));
  ASSERT_TRUE(media.HasValue());
  // A string "2" and a boolean are not converted but treated as absent, and the load still
  // succeeds with the numeric duration.
  EXPECT_FALSE(media.Value().in || media.Value().out);
  EXPECT_EQ(media.Value().duration, 4);
}

// The state without the background's split id, which every load draws fresh.
std::string StateText(const std::shared_ptr<INode>& state) {
  // Removes the value from the given tree itself, so callers pass trees that they do not need
  // afterwards.
  NvKeyPath path = NvKeyPath::FromText("background::split_uid");
  NodeValueRemoveAtPath(state, path);
  return NodeToJson(state);
}

TEST(PlaylistNodes, PlaylistThroughJsonGivesTheSameText) {
  auto playlist = CreatePlaylist(nullptr, Json(R"({"title":"news"})"));
  PlaylistItem a = Item("a.mov"), f = Item("f.mov", 4, 0, 25.0), brk = Item("brk.mov", 2, PlaylistItem::kBreak, 5.0);
  playlist->PlaylistItemAdd(a, std::nullopt);
  playlist->PlaylistItemAdd(f, std::nullopt);
  // Added last, at 5 s, it splits a into 0-5 and 7-12. The stored state thus holds a split item, a
  // fixed item and a break at once.
  playlist->PlaylistItemAdd(brk, std::nullopt);
  playlist->BackgroundSet(Item("bg.mov", 7), Json(R"({"loop":true})"));
  const auto stored = StorePlaylist(playlist.get());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->NameGet(), "playlist");
  const std::string json = NodeToJson(stored);
  // A position of 0 means that the text begins with the background, as its key sorts first.
  EXPECT_EQ(json.find(R"({"background":{"media":{"duration_sec":7.0,"open_url":"bg.mov")"), 0u) << json;
  EXPECT_NE(json.find(R"("playlist_props":{"title":"news"})"), std::string::npos) << json;

  auto loaded = CreatePlaylistFromState(Json(json), nullptr);
  ASSERT_TRUE(loaded.HasValue());
  const auto items = loaded.Value()->PlaylistItemsGet(std::nullopt, std::nullopt);
  ASSERT_EQ(items.size(), 4u);  // a's two parts around the break, then f
  EXPECT_EQ(items[2].position.start_sec, 7);
  EXPECT_EQ(items[3].position.start_sec, 25);
  // Storing the loaded playlist again must give the same text, which covers uids, split ids, flags
  // and times together.
  EXPECT_EQ(StateText(StorePlaylist(loaded.Value().get())), StateText(Json(json)));
  EXPECT_FALSE(StorePlaylist(nullptr));
}

TEST(PlaylistNodes, LoadingIsLenient) {
  // Of the five entries three are dropped: one has no media, one has neither duration nor out
  // point, and one is a break without a position. The background has no url and is dropped too,
  // yet the load as a whole succeeds.
  const char* state = R"({"playlist_items":[{"media":{"open_url":"a","duration_sec":2}},{"fixed_pos_sec":1},
      {"media":{"open_url":"b"}},{"media":{"open_url":"c","duration_sec":3}},
      {"media":{"open_url":"brk","duration_sec":1},"break":true}],
      "background":{"media":{"duration_sec":5}}})";
  auto loaded = CreatePlaylistFromState(Json(state), nullptr);
  ASSERT_TRUE(loaded.HasValue());
  const auto items = loaded.Value()->PlaylistItemsGet(std::nullopt, std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].item.url, "a");
  EXPECT_EQ(items[1].item.url, "c");
  EXPECT_FALSE(loaded.Value()->BackgroundGet());
  EXPECT_FALSE(loaded.Value()->PlaylistPropsGet());

  // Leniency ends at the list itself: a state without playlist_items is an error, as is a null
  // one.
  EXPECT_EQ(CreatePlaylistFromState(Json(R"({"items":[]})"), nullptr).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(CreatePlaylistFromState(nullptr, nullptr).Error(), make_error_code(NvError::InvalidArgument));
}

// Texts.

PlaylistItemInfo Info(const std::string& url, uint64_t index, uint32_t flags = 0) {
  // Start and end stay 0, since the status text takes its seconds from the status and not from the
  // item's position.
  PlaylistItemInfo info;
  info.position.index_from_start = index;
  info.item = Item(url, 10, flags);
  return info;
}

TEST(PlaylistTexts, StatusText) {
  PlaylistStatus bare;
  bare.clock_timestamp = 360000000000;
  bare.pos_in_sec = 1.5;

  PlaylistStatus playing = bare;
  // 1.5 s before ten o'clock, shown as 09:59:58.500 at the head.
  playing.playlist_start_timestamp = 360000000000 - 15000000;
  playing.clock_timestamp = 360000000000 + 864000000000;  // a day later shows the same clock
  // The 10 ms by which this exceeds the position of 1.5 s appear as "(+10.0 msec)".
  playing.time_in_playlist_sec = 1.51;
  playing.playlist_loop_counter = 3;
  playing.current = Info("/media/a.mov", 0);
  playing.pos_in_item_sec = 1.5;
  // The text shows just the last part of the path, with either kind of slash as separator.
  playing.next = Info("C:\\clips\\b.mov", 1);
  playing.until_next_sec = 8.5;

  PlaylistStatus background = bare;
  background.current = Info("bg.mov", 0, PlaylistItem::kBackground);
  // Shown as "(x2)" behind BG. The time to the next item is not set and prints as -1.000.
  background.current_loop_counter = 2;
  background.pos_in_item_sec = 0.25;
  background.next = Info("b.mov", 4);

  PlaylistStatus toBackground = bare;
  toBackground.current = Info("a.mov", 3);
  toBackground.next = Info("x/bg.mov", 0, PlaylistItem::kBackground);
  toBackground.until_next_sec = 2;

  // An entry's part of the text: its position in the item and the time to the next, in seconds.
  const auto span = [](double pos, double toNext) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.3f) -> (%.3f)", pos, toNext);
    return std::string(text);
  };
  // Unset values have fixed texts: "-" for the start and the loop, -1.000 for the time. The
  // difference then reads +0.0 and is not worked out from the -1.
  const std::string head = "[Head:- Clock:10:00:00.000 Pos:1.500 Time:-1.000 (+0.0 msec) loop:-]";
  const struct {
    // A reference, so the statuses above must outlive the table, which they do as locals of the
    // same test.
    const PlaylistStatus& status;
    std::string text;
  } cases[] = {
      {bare, head},
      {playing, "[Head:09:59:58.500 Clock:10:00:00.000 Pos:1.500 Time:1.510 (+10.0 msec) loop:3] #0: a.mov " +
                    span(1.5, 8.5) + " #1: b.mov"},
      {background, head + " BG(x2): bg.mov " + span(0.25, -1) + " #4: b.mov"},
      {toBackground, head + " #3: a.mov " + span(0, 2) + " BG: bg.mov"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaylistStatusText(c.status), c.text);
}

TEST(PlaylistTexts, AlignItemInfoToTheFrameGrid) {
  const OptRational rate25 = nvutils::Rational{25, 1};
  PlaylistItemInfo info;
  // A frame lasts 0.04 s and times are cut down to whole frames, not rounded: 20.43 is 510.75
  // frames and becomes 510, or 20.4.
  info.position = ItemPosition{1, 10.41, 20.43, 1, 0.51, 2, 1.07};  // previous ends 9.9, next starts 21.5
  info.item = Item("a");
  info.item.in = 1.07;
  info.item.out = 11.09;
  const PlaylistItemInfo aligned = AlignItemInfo(info, rate25);
  EXPECT_NEAR(aligned.position.start_sec, 10.4, 1e-9);
  EXPECT_NEAR(aligned.position.end_sec, 20.4, 1e-9);
  // The gap is worked out anew from aligned times: the previous end 9.9 is 247.5 frames and
  // becomes 9.88, so the gap grows from 0.51 to 0.52 and neighbours still meet exactly.
  EXPECT_NEAR(aligned.position.in_gap_sec, 10.4 - 9.88, 1e-9);
  EXPECT_NEAR(aligned.position.out_gap_sec, 21.48 - 20.4, 1e-9);
  EXPECT_NEAR(*aligned.item.in, 1.04, 1e-9);
  // The out point is the aligned in point plus the aligned length, 11.04. Cutting 11.09 by itself
  // would give 11.08, one frame more than the entry's slot holds.
  EXPECT_NEAR(*aligned.item.out, 1.04 + 10.0, 1e-9);
  EXPECT_EQ(aligned.position.previous_item, 1u);
  EXPECT_EQ(aligned.item.url, "a");

  PlaylistItemInfo start;
  start.position.start_sec = 0.41;
  EXPECT_NEAR(AlignItemInfo(start, rate25).position.start_sec, 0.4, 1e-9);

  // A background keeps its own out point, aligned.
  PlaylistItemInfo bg;
  bg.item = Item("bg", 7, PlaylistItem::kBackground);
  bg.item.out = 7.03;
  // A background has no slot to take a length from, so its out point is cut by itself: 7.03 is
  // 175.75 frames and becomes 175, or 7.0.
  EXPECT_NEAR(*AlignItemInfo(bg, rate25).item.out, 7.0, 1e-9);

  // Overlapped by a fixed item at 5.01: the gap stays negative and the out point is the cut point.
  PlaylistItemInfo cut;
  cut.position = ItemPosition{0, 0, 5.01, std::nullopt, 0, 9, -5.0};
  cut.item = Item("c");
  cut.item.out = 10.01;
  const PlaylistItemInfo alignedCut = AlignItemInfo(cut, rate25);
  EXPECT_NEAR(alignedCut.position.end_sec, 5.0, 1e-9);
  EXPECT_NEAR(alignedCut.position.out_gap_sec, -5.0, 1e-9);
  // Without an in point the media begins at 0 and plays for the aligned 5.0 s, so the out point
  // moves from 10.01 to the cut.
  EXPECT_NEAR(*alignedCut.item.out, 5.0, 1e-9);

  // No rate, a rate of zero and a denominator of zero have no frame length to align to. The info
  // comes back untouched, which is why these checks compare exactly.
  for (const OptRational& none : {OptRational{}, OptRational{nvutils::Rational{0, 1}}, OptRational{nvutils::Rational{25, 0}}}) {
    const PlaylistItemInfo same = AlignItemInfo(info, none);
    EXPECT_EQ(same.position.start_sec, 10.41);
    EXPECT_EQ(*same.item.out, 11.09);
  }
  // The list form aligns each entry with the same rate and keeps their order.
  const auto all = AlignItemInfos({info, start}, rate25);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NEAR(all[1].position.start_sec, 0.4, 1e-9);
}

}  // namespace
}  // namespace nvkit::testing
