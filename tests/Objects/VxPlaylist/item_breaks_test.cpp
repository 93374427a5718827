// The break list of an item: where break times land on the owner's media, the places and the
// total of counted breaks, the list operations, and playback: the per-frame check, the prepared
// and current breaks, adjacent breaks, seeking into a break and the work items that prepare and
// close breaks on the thread pool.
#include <string>
#include <vector>

#include "CoVxItem.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::Face;
using item_test::FakeContainer;
using item_test::FakeInner;
using item_test::ItemOn;

// Given for an index at or past the count. A negative index counts from the end and is held at the
// first break instead.
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);
// Given when the break to remove is the one now playing.
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);
// One second in the 100 ns units of the play time line, so 5 * kSec is 50,000,000.
constexpr LONGLONG kSec = 10'000'000;

// Makes the media of a break or an owner, with its times in seconds. An `out` of 0 means no out
// point, and the duration then ends the range.
CComPtr<FakeInner> Clip(double duration, double in = 0, double out = 0) {
  CComPtr<FakeInner> clip = FakeInner::Make();
  clip->in = in;
  clip->out = out;
  clip->duration = duration;
  clip->objectI = true;  // closes are counted
  return clip;
}

// The owner item: its media from `in` to `out` of `duration` seconds, on an output of `rate`.
struct Owner {
  CComPtr<FakeInner> media;
  CComPtr<FakeContainer> container;
  CComPtr<CCoVxItem> item;
};
// A rate of 0 will do for tests of places and totals. Those that feed frames or seek pass 25,
// since the length of a frame, 40 ms, decides which breaks are adjacent and where a seek lands.
Owner MakeOwner(double in, double out, double duration, double rate = 0) {
  Owner owner{Clip(duration, in, out), FakeContainer::Make(rate), nullptr};
  owner.item = ItemOn(Face(owner.media), owner.container);
  return owner;
}

// Adds a media break at `time` seconds. Adding also queues a close of the new break on the pool,
// so a test that counts closes drains the pool before it takes its first count.
CComPtr<IVxItem> AddBreak(CCoVxItem* owner, double time, FakeInner* clip) {
  CComPtr<IVxItem> brk;
  EXPECT_HR(S_OK, owner->BreaksAdd(time, Face(clip), nullptr, nullptr, &brk));
  return brk;
}
// A command break has no media and takes no play time, so it does not move the breaks after it.
CComPtr<IVxItem> AddCommand(CCoVxItem* owner, double time) {
  CComPtr<IVxItem> brk;
  EXPECT_HR(S_OK, owner->BreaksCommandAdd(time, CComBSTR(u"cmd"), nullptr, nullptr, &brk));
  return brk;
}

// Where the break starts on the owner's play time line (100 ns).
LONGLONG PlaylistPos(IVxItem* brk) {
  double pos = 0;
  LONG index = 0;
  EXPECT_HR(S_OK, brk->ItemPosGet(&pos, &index));
  // Rounded to whole 100 ns, so that places compare exactly and a distance of one unit can be
  // seen.
  return VxRound(pos * 1e7);
}

// The downcast holds only for interfaces that a CCoVxItem stands behind, as it does for the breaks
// the list creates.
CAutoObj<CCoVxItem> Ref(IVxItem* brk) { return CAutoObj<CCoVxItem>(static_cast<CCoVxItem*>(brk)); }

// The span covers its start but not its end. The flags come as a plain number so that a test can
// combine bits.
VX_TIME Frame(double start, double end, INT flags = 0) {
  VX_TIME time{};
  time.rtStartTime = VxRound(start * 1e7);
  time.rtEndTime = VxRound(end * 1e7);
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  return time;
}

// The pool has a single slot here: Drain waits for the queued work, and Block holds the slot until
// its event is set, which lets a test act between the queueing and the running of work.
class ItemBreaksTest : public item_test::PoolSerialTest {};

TEST_F(ItemBreaksTest, BreakTimesLandInTheOwnersRange) {
  struct Case {
    const char* what;
    // False counts the time over the whole media instead of between the in and out points: with a
    // duration of 90 and an out point of 60, -5 lands at 85 and not at 55.
    bool relative;
    double in, out, duration, time;
    double point;  // seconds of the owner's media
  } cases[] = {
      {"from the in point", true, 10, 60, 100, 5, 15},
      {"back from the out point", true, 10, 60, 100, -5, 55},
      {"past the out point stops there", true, 10, 60, 100, 100, 60},
      {"before the in point stops there", true, 10, 60, 100, -100, 10},
      {"without out point the duration ends the range", true, 10, 0, 100, -5, 95},
      {"absolute, from the start", false, 10, 60, 90, 5, 5},
      {"absolute, back from the end", false, 10, 60, 90, -5, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owner owner = MakeOwner(c.in, c.out, c.duration);
    // Set only for the absolute rows; without the property the times are relative.
    if (!c.relative) XMLParse::PropsStringSet(owner.item->Props(), u"relative-breaks", u"false", true, false);
    CComPtr<IVxItem> brk = AddCommand(owner.item, c.time);
    // A single break starts on the play time line at its point less the in point.
    EXPECT_EQ(VxRound((c.point - c.in) * 1e7), PlaylistPos(brk));
  }
}

TEST_F(ItemBreaksTest, PlacesAndTotalCountThePlayedBreaks) {
  Owner owner = MakeOwner(10, 60, 100);
  CComPtr<FakeInner> thirty = Clip(30), twenty = Clip(20), ten = Clip(10);
  CComPtr<IVxItem> first = AddBreak(owner.item, 5, thirty);
  CComPtr<IVxItem> second = AddBreak(owner.item, 30, twenty);
  // The media point is 10 + 5 = 15 s, less the in point 5 s; no break lies before it.
  EXPECT_EQ(5 * kSec, PlaylistPos(first));
  EXPECT_EQ(60 * kSec, PlaylistPos(second)) << "point 40 s + 30 s of break - in 10 s";
  LONG count = 0;
  double total = 0;
  ASSERT_HR(S_OK, owner.item->BreaksGetCount(&count, &total));
  EXPECT_EQ(2, count);
  EXPECT_DOUBLE_EQ(50.0, total);
  double playTime = 0;
  owner.item->ItemPlayTimeGet(&playTime);
  EXPECT_DOUBLE_EQ(100.0, playTime) << "50 s of media and 50 s of breaks";
  struct At {
    double playPos;
    // A plain pointer without a reference; `first` and `second` outlive the table. Null means that
    // the owner's own media plays there.
    IVxItem* expected;
  } positions[] = {{0, nullptr}, {5, first}, {34.99, first}, {35, nullptr}, {60, second}, {79.99, second}, {80, nullptr}};
  // A break covers its start but not its end: the first [5, 35) and the second [60, 80), so 35 and
  // 80 belong to the media again.
  for (const At& at : positions) {
    SCOPED_TRACE(at.playPos);
    const CAutoObj<CCoVxItem> playing = owner.item->Breaks_GetByPlaylistPos(VxRound(at.playPos * 1e7));
    EXPECT_TRUE(at.expected ? playing.IsEqualObject(at.expected) : playing.IsEmpty());
  }

  // A break with a start time of its own stays listed but counts nothing.
  CComPtr<IVxItem> specified = AddBreak(owner.item, 2, ten);
  VX_DATETIME at{2024, 5, 6, 7, 8, 9, 0};
  // At 2 s this break lies before both others. Its 10 s would push them to 15 and 70 s if it still
  // counted, which is what the unchanged places below rule out.
  ASSERT_HR(S_OK, specified->ItemStartTimeSet(&at, eVxST_Specified));
  ASSERT_HR(S_OK, owner.item->BreaksGetCount(&count, &total));
  EXPECT_EQ(3, count);
  EXPECT_DOUBLE_EQ(50.0, total);
  EXPECT_EQ(5 * kSec, PlaylistPos(first));
  EXPECT_EQ(60 * kSec, PlaylistPos(second));
  EXPECT_EQ(40 * kSec, owner.item->Breaks_FileToPlayPos(20 * kSec))
      << "media 20 s: 10 s from the in point and the 30 s break";
  EXPECT_EQ(5 * kSec, owner.item->Breaks_FileToPlayPos(15 * kSec)) << "the break at 15 s is not passed yet";

  // Moving the in point moves every break of the relative range.
  ASSERT_HR(S_OK, owner.item->FileInOutSet(20, 60));
  EXPECT_EQ(5 * kSec, PlaylistPos(first)) << "point now 25 s, in 20 s";
}

// A document may give any length: the item and its breaks take their points held to 1e7 s, so
// that the places and totals of the breaks are exact sums, and a break of such a length (here
// one of an out point of 1e308 s) covers the play positions after its start.
TEST_F(ItemBreaksTest, HugeLengthsAreHeldAndSumExactly) {
  // The limit in 100 ns units is 1e14, which leaves ample room in a LONGLONG for the sums. Unheld,
  // 1e308 s times 1e7 is beyond the range of a double.
  constexpr LONGLONG kHeld = 10'000'000 * kSec;
  Owner owner = MakeOwner(0, 0, 1e308);
  // The first clip gets its length from its out point although its duration is only 10 s, the
  // second from its duration; both are held to the same limit.
  CComPtr<FakeInner> first = Clip(10, 0, 1e308), second = Clip(1e308);
  CComPtr<IVxItem> one = AddBreak(owner.item, 1, first);
  CComPtr<IVxItem> two = AddBreak(owner.item, 2, second);
  EXPECT_EQ(1 * kSec, PlaylistPos(one));
  // The media point of 2 s plus the full held length of the first break.
  EXPECT_EQ(2 * kSec + kHeld, PlaylistPos(two));
  LONG count = 0;
  double total = 0, playTime = 0;
  ASSERT_HR(S_OK, owner.item->BreaksGetCount(&count, &total));
  EXPECT_DOUBLE_EQ(2e7, total);
  owner.item->ItemPlayTimeGet(&playTime);
  EXPECT_DOUBLE_EQ(3e7, playTime) << "1e7 s of media and two breaks of 1e7 s";
  EXPECT_EQ(3 * kSec + 2 * kHeld, owner.item->Breaks_FileToPlayPos(3 * kSec));
  // Checks both sides of each border by one unit. The first break ends at 1 s + kHeld, then a
  // second of media plays up to the start of the second break at 2 s + kHeld. An infinite position
  // lies past the end of both and finds none.
  struct At {
    LONGLONG playPos;
    IVxItem* expected;
  } positions[] = {{1 * kSec, one}, {2 * kSec, one}, {1 * kSec + kHeld - 1, one}, {1 * kSec + kHeld, nullptr},
                   {2 * kSec + kHeld, two}, {2 * kSec + 2 * kHeld - 1, two}, {VX_TIME_INFINITE, nullptr}};
  for (const At& at : positions) {
    SCOPED_TRACE(at.playPos);
    const CAutoObj<CCoVxItem> playing = owner.item->Breaks_GetByPlaylistPos(at.playPos);
    EXPECT_TRUE(at.expected ? playing.IsEqualObject(at.expected) : playing.IsEmpty());
  }
}

TEST_F(ItemBreaksTest, EqualTimesLand100nsApartInTheOrderAdded) {
  Owner owner = MakeOwner(0, 0, 100);
  CComPtr<IVxItem> a = AddCommand(owner.item, 5);
  CComPtr<IVxItem> b = AddCommand(owner.item, 5);
  EXPECT_EQ(5 * kSec, PlaylistPos(a));
  // Two breaks do not share a point: the later one moves up by one unit, which gives the list a
  // strict order and lets playback take them one after the other.
  EXPECT_EQ(5 * kSec + 1, PlaylistPos(b));
  CComPtr<IVxItem> byIndex;
  ASSERT_HR(S_OK, owner.item->BreaksGetByIndex(1, nullptr, nullptr, &byIndex));
  EXPECT_TRUE(byIndex.IsEqualObject(b));
}

TEST_F(ItemBreaksTest, GetByIndexCountsFromTheEndAndStopsAtTheCount) {
  Owner owner = MakeOwner(0, 0, 100);
  CComPtr<IVxItem> breaks[] = {AddCommand(owner.item, 1), AddCommand(owner.item, 2), AddCommand(owner.item, 3)};
  struct Case {
    LONG index;
    HRESULT hr;
    int expected;
  } cases[] = {{-1, S_OK, 2}, {-10, S_OK, 0}, {1, S_OK, 1}, {3, kBadIndex, -1}};
  // With three breaks -1 is index 2, and -10 would fall below the first and is held at 0. Index 3
  // equals the count and fails, so only the lower side is held.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CComPtr<IVxItem> got;
    double time = -1;
    CComBSTR path;
    EXPECT_HR(c.hr, owner.item->BreaksGetByIndex(c.index, &time, &path, &got));
    if (c.expected < 0) continue;
    EXPECT_TRUE(got.IsEqualObject(breaks[c.expected]));
    // The breaks lie at 1, 2 and 3 s, so the time is the index plus one.
    EXPECT_DOUBLE_EQ(c.expected + 1, time);
    EXPECT_EQ(std::u16string(u"cmd"), std::u16string(path.m_str)) << "a command break's path is its command";
  }
  // A command break needs a command; an empty text is refused just like a null one.
  EXPECT_HR(E_INVALIDARG, owner.item->BreaksCommandAdd(4, CComBSTR(u""), nullptr, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, owner.item->BreaksCommandAdd(4, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ItemBreaksTest, RemovingKeepsThePlayingBreak) {
  Owner owner = MakeOwner(0, 0, 100);
  std::vector<CComPtr<FakeInner>> clips;
  std::vector<CComPtr<IVxItem>> breaks;
  for (int i = 0; i < 4; ++i) {
    clips.push_back(Clip(5));
    breaks.push_back(AddBreak(owner.item, 10.0 * (i + 1), clips.back()));
  }
  // Makes the break at 20 s the playing one, which the removals below must step around.
  ASSERT_TRUE(owner.item->Breaks_SetActive(Ref(breaks[1])));
  Drain();
  // Counts taken after the pool has run, so the closes from adding are inside them and only those
  // from the removals show as a difference.
  std::vector<int> closes;
  for (const auto& clip : clips) closes.push_back(clip->closes);
  EXPECT_HR(kBusy, owner.item->BreaksRemove(breaks[1]));
  // An item that is not in the list gets another code than the playing break, so a caller can tell
  // the two apart.
  CComPtr<CCoVxItem> stranger = ItemOn(nullptr, nullptr);
  EXPECT_HR(static_cast<HRESULT>(0x80070002), owner.item->BreaksRemove(stranger));

  // Index -1 and extra -1: the last two.
  ASSERT_HR(S_OK, owner.item->BreaksRemoveByIndex(-1, -1));
  LONG count = 0;
  owner.item->BreaksGetCount(&count, nullptr);
  EXPECT_EQ(2, count);
  // Index 0 and extra 10: all but the playing one.
  ASSERT_HR(S_OK, owner.item->BreaksRemoveByIndex(0, 10));
  owner.item->BreaksGetCount(&count, nullptr);
  ASSERT_EQ(1, count);
  CComPtr<IVxItem> left;
  owner.item->BreaksGetByIndex(0, nullptr, nullptr, &left);
  EXPECT_TRUE(left.IsEqualObject(breaks[1]));
  // One break is left, so index 1 equals the count.
  EXPECT_HR(kBadIndex, owner.item->BreaksRemoveByIndex(1, 0));
  Drain();
  EXPECT_EQ(closes[1], clips[1]->closes) << "the playing break stays open";
  for (int i : {0, 2, 3}) EXPECT_GT(clips[i]->closes, closes[i]) << i;
}

// ---- playback ----

TEST_F(ItemBreaksTest, APointInsideAFrameIsFoundOnThatFrame) {
  struct Case {
    const char* what;
    // Fed in order to one owner, as the check depends on the frame before: it covers from the end
    // of the last frame to the end of this one. After [0, 40) ms the frame [80, 120) still finds
    // 60 ms in the gap, but flagged as a break frame it looks only from 80 on and passes the point
    // by.
    std::vector<VX_TIME> frames;
    int foundOn;  // index of the frame that finds the break at 60 ms, -1 none
  } cases[] = {
      {"inside [start, end)", {Frame(0.04, 0.08)}, 0},
      {"at the end: on the next frame", {Frame(0.02, 0.06), Frame(0.06, 0.10)}, 1},
      {"in a gap between frames", {Frame(0, 0.04), Frame(0.08, 0.12)}, 1},
      {"a break frame starts the interval anew", {Frame(0, 0.04), Frame(0.08, 0.12, eQvF_Break)}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owner owner = MakeOwner(0, 0, 100, 25);
    CComPtr<FakeInner> clip = Clip(5);
    CComPtr<IVxItem> brk = AddBreak(owner.item, 0.06, clip);
    int foundOn = -1;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      // A copy, because the check rewrites the times and flags of the frame it is given.
      VX_TIME time = c.frames[i];
      CAutoObj<CCoVxItem> found;
      double breakTime = 0;
      if (owner.item->Breaks_OnTime(&time, found, breakTime)) {
        foundOn = static_cast<int>(i);
        EXPECT_TRUE(found.IsEqualObject(brk.p));
        EXPECT_DOUBLE_EQ(0.06, breakTime);
        break;
      }
    }
    EXPECT_EQ(c.foundOn, foundOn);
  }
}

TEST_F(ItemBreaksTest, FramesLeaveOnThePlayTimeLineAndTheFirstAfterAChangeIsABreakFrame) {
  Owner owner = MakeOwner(0, 0, 200, 25);
  CComPtr<FakeInner> thirty = Clip(30), twenty = Clip(20);
  AddBreak(owner.item, 10, thirty);
  AddBreak(owner.item, 20, twenty);
  CAutoObj<CCoVxItem> found;
  double breakTime = 0;
  VX_TIME time = Frame(100, 100.04, 0x30);
  // False says only that no break starts here; the frame is rewritten all the same. Media time 100
  // s has both breaks behind it, so it leaves as 100 + 30 + 20 = 150 s.
  EXPECT_FALSE(owner.item->Breaks_OnTime(&time, found, breakTime));
  EXPECT_EQ(150 * kSec, time.rtStartTime);
  EXPECT_EQ(1, time.eFFlags) << "a break frame, no longer a duplicate or a pause";
  time = Frame(100.04, 100.08, 0x30);
  EXPECT_FALSE(owner.item->Breaks_OnTime(&time, found, breakTime));
  // The flags pass through untouched now, while the times are still moved by the 50 s of breaks.
  EXPECT_EQ(0x30, time.eFFlags) << "only the first frame after the change";
  EXPECT_EQ(VxRound(150.04 * 1e7), time.rtStartTime);
}

TEST_F(ItemBreaksTest, TheBreakAfterABreakWithinOneFrameFollowsAdjacent) {
  struct Case {
    const char* what;
    bool commandFirst;
    // Seconds between the two breaks. A frame lasts 40 ms at 25 fps, so 10 ms is adjacent and 50
    // ms is not.
    double gap;
    bool adjacent;
  } cases[] = {
      {"10 ms apart at 25 fps", false, 0.01, true},
      {"50 ms apart at 25 fps", false, 0.05, false},
      {"a command and a media break at one time", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owner owner = MakeOwner(0, 0, 100, 25);
    CComPtr<FakeInner> a = Clip(5), b = Clip(5);
    // In the command row both are added at 5 s, so the media break moves to 5 s + 100 ns and the
    // command comes first.
    CComPtr<IVxItem> first = c.commandFirst ? AddCommand(owner.item, 5) : AddBreak(owner.item, 5, a);
    CComPtr<IVxItem> second = AddBreak(owner.item, 5 + c.gap, b);
    // The frame [4.98, 5.02) holds both points when they are 10 ms apart. The check still reports
    // one break, and the second is left for Breaks_NextAdjacent to pick up.
    VX_TIME time = Frame(4.98, 5.02);
    CAutoObj<CCoVxItem> found;
    double breakTime = 0;
    ASSERT_TRUE(owner.item->Breaks_OnTime(&time, found, breakTime));
    EXPECT_TRUE(found.IsEqualObject(first.p)) << "the lower point first";
    EXPECT_TRUE(owner.item->Breaks_CurrentGet().IsEqualObject(first.p));
    // `found` goes in as the break that has ended and comes out as the one that follows it, or
    // empty when the owner's media plays on.
    EXPECT_EQ(c.adjacent, owner.item->Breaks_NextAdjacent(found, breakTime));
    if (c.adjacent) {
      EXPECT_TRUE(found.IsEqualObject(second.p));
      EXPECT_TRUE(owner.item->Breaks_CurrentGet().IsEqualObject(second.p));
    } else {
      EXPECT_TRUE(found.IsEmpty());
      EXPECT_TRUE(owner.item->Breaks_CurrentGet().IsEmpty());
      EXPECT_TRUE(owner.item->Breaks_PreparedGet().IsEqualObject(second.p)) << "prepared instead";
    }
  }
}

TEST_F(ItemBreaksTest, SeekingIntoABreakPlacesTheOwnerOneFramePastItsPoint) {
  Owner owner = MakeOwner(0, 0, 100, 25);
  CComPtr<FakeInner> clip = Clip(5);
  CComPtr<IVxItem> brk = AddBreak(owner.item, 20, clip);
  ASSERT_TRUE(owner.item->Breaks_SetActive(Ref(brk)));
  // The point at 20 s plus one frame of 1/25 s. The owner waits with the break's point already
  // behind it.
  EXPECT_NEAR(20.04, owner.media->pos, 1e-9);
  EXPECT_TRUE(owner.item->Breaks_CurrentMediaGet().IsEqualObject(brk.p));
  double pos = 0, breakTime = 0;
  LONG index = -1;
  CComPtr<IVxItem> current;
  ASSERT_HR(S_OK, owner.item->Breaks_PosGet(&pos, &breakTime, &index, &current));
  EXPECT_EQ(0, index);
  EXPECT_DOUBLE_EQ(20, breakTime);
  EXPECT_TRUE(current.IsEqualObject(brk));
  // A break of no list is not made current.
  CComPtr<CCoVxItem> stranger = ItemOn(nullptr, nullptr);
  // The refusal is not without effect: the break that was current before is dropped as well.
  EXPECT_FALSE(owner.item->Breaks_SetActive(CAutoObj<CCoVxItem>(stranger.p)));
  EXPECT_TRUE(owner.item->Breaks_CurrentGet().IsEmpty());
}

TEST_F(ItemBreaksTest, APreparedBreakIsStartedRewoundOnThePool) {
  Owner owner = MakeOwner(0, 0, 100, 25);
  // The in point of 1 s makes a rewind to it differ from a rewind to 0.
  CComPtr<FakeInner> clip = Clip(5, 1.0);
  CComPtr<IVxItem> brk = AddBreak(owner.item, 10, clip);
  // Lets the close that adding queued run first; otherwise it would mix with the closes counted
  // below.
  Drain();
  const int closedOnAdd = clip->closes;
  EXPECT_EQ(1, closedOnAdd) << "a new break is closed again";
  // Moves the clip away from its in point, so that the rewind can be seen.
  clip->pos = 3;
  // The frame is 9 s ahead of the break. Nothing is found, but the coming break takes the prepared
  // role and its start is queued.
  VX_TIME time = Frame(1, 1.04);
  CAutoObj<CCoVxItem> found;
  double breakTime = 0;
  EXPECT_FALSE(owner.item->Breaks_OnTime(&time, found, breakTime));
  EXPECT_TRUE(owner.item->Breaks_PreparedGet().IsEqualObject(brk.p));
  Drain();
  EXPECT_EQ(1, clip->starts);
  EXPECT_EQ(1.0, clip->pos) << "rewound to its in point";
  // A break that still has its role when the work has run stays open, ready to play.
  EXPECT_EQ(closedOnAdd, clip->closes);
}

TEST_F(ItemBreaksTest, ABreakThatLostItsRoleBeforeItsWorkRanIsClosedWithoutStarting) {
  Owner owner = MakeOwner(0, 0, 100, 25);
  CComPtr<FakeInner> clip = Clip(5);
  CComPtr<IVxItem> brk = AddBreak(owner.item, 10, clip);
  Drain();
  // The one pool slot is held until the break is out of the list.
  HANDLE gate = Block();
  VX_TIME time = Frame(1, 1.04);
  CAutoObj<CCoVxItem> found;
  double breakTime = 0;
  // Called for its side effect: it makes the break the prepared one and queues its start behind
  // the held slot.
  owner.item->Breaks_OnTime(&time, found, breakTime);
  ASSERT_TRUE(owner.item->Breaks_PreparedGet().IsEqualObject(brk.p));
  ASSERT_HR(S_OK, owner.item->BreaksRemove(brk));
  // The slot has to be freed before Drain, which would otherwise wait for work that cannot run.
  SetEvent(gate);
  Drain();
  CloseHandle(gate);
  // The queued work looks at the role of the break when it runs, not when it was queued, and so
  // does not start a break that has left the list.
  EXPECT_EQ(0, clip->starts);
  // One close comes from adding the break, and at least one more from its removal.
  EXPECT_GE(clip->closes, 2);
}

TEST_F(ItemBreaksTest, ALiveBreakThatLosesItsRoleIsStoppedNotClosed) {
  Owner owner = MakeOwner(0, 0, 100, 25);
  CComPtr<FakeInner> live = Clip(5);
  // Marks the clip as a live source, which the list treats differently once it has no role.
  live->device = true;
  CComPtr<IVxItem> brk = AddBreak(owner.item, 10, live);
  Drain();
  // The close that adding queues for a clip becomes a stop here, so the device remains open.
  EXPECT_EQ(0, live->closes);
  EXPECT_EQ(1, live->stops);
  // A full close closes it.
  ASSERT_HR(S_OK, owner.item->BreaksRemove(brk));
  Drain();
  EXPECT_EQ(1, live->closes);
}

TEST_F(ItemBreaksTest, WorkRecordsHoldOwnerAndBreakUntilTheyRan) {
  Owner owner = MakeOwner(0, 0, 100, 25);
  CComPtr<FakeInner> clip = Clip(5);
  CComPtr<IVxItem> brk = AddBreak(owner.item, 10, clip);
  Drain();
  // Taken after the close from adding has run, as the base for the counts below.
  const int closes = clip->closes;
  ASSERT_TRUE(owner.item->Breaks_SetActive(Ref(brk)));
  // Making nothing current queues the close of the old current break; the list and the test let
  // go of it while the work waits, the record keeps it (and the owner) until the work ran.
  HANDLE gate = Block();
  owner.item->SetCurrentBreak(CAutoObj<CCoVxItem>(), false);
  ASSERT_HR(S_OK, owner.item->BreaksRemoveByIndex(0, 0));
  // Read while the pool is held: the removal closed the clip without waiting for its turn there.
  const int closedByRemove = clip->closes;
  EXPECT_GT(closedByRemove, closes);
  brk.Release();
  CCoVxItem* ownerItem = owner.item.Detach();
  // The test's own reference to the owner goes here, before the queued work has run. From now on
  // the waiting record has to keep the owner alive.
  ownerItem->Release();
  SetEvent(gate);
  Drain();
  CloseHandle(gate);
  // Exactly one more close than the removal made. A record that did not hold the break would have
  // nothing left to close here.
  EXPECT_EQ(closedByRemove + 1, clip->closes) << "the queued close ran on the kept break";
}

TEST_F(ItemBreaksTest, ABreakThatTheLastOnesTransitionHeldIsRewoundAndTheLinkLetGo) {
  Owner owner = MakeOwner(0, 0, 100, 25);
  CComPtr<FakeInner> a = Clip(5), b = Clip(5, 2.0);
  CComPtr<IVxItem> first = AddBreak(owner.item, 5, a);
  // At 5.01 s, 10 ms after the first and less than a frame, so it follows as adjacent.
  CComPtr<IVxItem> second = AddBreak(owner.item, 5.01, b);
  ASSERT_TRUE(owner.item->Breaks_SetActive(Ref(first)));
  Drain();
  // Hangs the second break's media on the first as well, the state that a transition from one into
  // the other leaves behind. Both breaks now share one clip.
  static_cast<CCoVxItem*>(first.p)->ItemObjectSet(Face(b));
  // Stands for the part that the transition has already played; without the rewind the second
  // break would begin at 4 s instead of at its in point.
  b->pos = 4;
  CAutoObj<CCoVxItem> brk = Ref(first);
  double breakTime = 0;
  ASSERT_TRUE(owner.item->Breaks_NextAdjacent(brk, breakTime));
  // Nothing is left to detach from the first break, so closing it later cannot reach the media
  // that now plays in the second.
  EXPECT_TRUE(static_cast<CCoVxItem*>(first.p)->ItemObjectDetach_I() == nullptr) << "the link is let go";
  EXPECT_EQ(2.0, b->pos) << "rewound to its in point";
  Drain();
  // The one close comes from adding the break. Letting go of the link must not close the shared
  // media, even after the queued work has run.
  EXPECT_EQ(0, b->closes - 1) << "closed only once, when it was added";
}

}  // namespace
