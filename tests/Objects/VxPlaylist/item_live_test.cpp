// Live time correction: the frames of a live or network item rewritten onto the item's time line,
// with its in and out points, discontinuities, looping network streams and seeks set from any
// thread.
#include <atomic>
#include <thread>

#include "CoVxItem.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::FakeInner;

// Times here count in units of 100 ns.
constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kFrame = 400000;  // 25 frames per second

// Holds one item on a fake live source and feeds it frames one at a time. The item keeps its
// offset and last frame time between calls, so the order of the frames within a test matters.
struct Live {
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> item;

  // A live source without file interface at `path`, with the item's settings `props`.
  explicit Live(LPCWSTR path, std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> props = {}, bool loop = false) {
    inner->file = false;
    inner->name = path;
    inner->props[u"live"] = u"true";
    if (loop) inner->props[u"loop"] = u"true";
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, CCoVxItem::CreateInstance(&made));
    item.Attach(made);
    // The settings go in before the item is attached, so that the in and out points, the duration
    // and the rest are in the tree when SetOwner_I looks at the source.
    for (auto [key, value] : props) XMLParse::PropsStringSet(item->Props(), key, value, true, false);
    item->SetOwner_I(static_cast<IVxObject*>(inner), nullptr);
  }
  // One frame starting at `start` (100 ns) through the correction.
  bool Frame(LONGLONG start, VX_TIME* out = nullptr, ULONG flags = 0) {
    VX_TIME time{};
    time.rtStartTime = start;
    time.rtEndTime = start + kFrame;
    time.eFFlags = static_cast<eVxFrameFlags>(flags);
    // The times and flags are rewritten in place; the result tells whether this frame ends the
    // item.
    const bool ended = item->LiveCorrectTime(time);
    if (out) *out = time;
    return ended;
  }
};

bool IsBreak(const VX_TIME& t) { return (t.eFFlags & eQvF_Break) != 0; }

TEST(ItemLiveTime, AFrameBeforeTheInPointIsSeekedToIt) {
  // With an in point of 10 s, source time 0 becomes 10 s and is marked as a break. The next frame,
  // 40 ms later, comes out at 10.04 s without one.
  Live live(u"device://cam", {{u"in", u"10"}});
  VX_TIME t{};
  EXPECT_FALSE(live.Frame(0, &t));
  EXPECT_EQ(10 * kSecond, t.rtStartTime);
  EXPECT_EQ(10 * kSecond + kFrame, t.rtEndTime);
  EXPECT_TRUE(IsBreak(t));
  EXPECT_FALSE(live.Frame(kFrame, &t));
  EXPECT_EQ(10 * kSecond + kFrame, t.rtStartTime);
  EXPECT_FALSE(IsBreak(t));
}

TEST(ItemLiveTime, TheFirstFrameAtTheOutPointEndsTheItem) {
  Live live(u"device://cam", {{u"out", u"30"}});
  EXPECT_FALSE(live.Frame(0));
  // This frame starts at 29.96 s and ends exactly at the out point. It still belongs to the item,
  // because the start of a frame is what counts.
  EXPECT_FALSE(live.Frame(30 * kSecond - kFrame));
  EXPECT_TRUE(live.Frame(30 * kSecond));
}

TEST(ItemLiveTime, ADiscontinuityGoesOnFromTheEndOfTheLastFrame) {
  Live live(u"device://cam");
  live.Frame(0);
  live.Frame(kFrame);
  VX_TIME t{};
  // The source jumps from 0.04 s to 100 s, but the last corrected frame ended at 0.08 s, so the
  // new one starts there.
  live.Frame(100 * kSecond, &t, eQvF_Break);
  EXPECT_EQ(2 * kFrame, t.rtStartTime);
  // Duplicated and paused frames are no discontinuity.
  live.Frame(100 * kSecond + kFrame, &t, eQvF_Break | 0x10);
  EXPECT_EQ(3 * kFrame, t.rtStartTime);
}

TEST(ItemLiveTime, ALoopingStreamStartsItsTimeLineAgainEveryWholeSecondPeriod) {
  // With a period of 60 s, 125 s lies 5 s into the period that began at 120 s, and 185 s lies 5 s
  // into the next. In the rows without period the line simply runs on for the 60 s between the
  // frames, which reaches the set duration and ends the item.
  const struct {
    const char* what;
    LPCWSTR path, duration;
    bool loop;
    LONGLONG second;   // the corrected start of a frame at 185 s, after one at 125 s
    bool ends;
  } cases[] = {
      {"rtsp looping 60 s", u"rtsp://cam/1", u"60", true, 5 * kSecond, false},
      {"any case of the scheme", u"HTTPS://cdn/live", u"60", true, 5 * kSecond, false},
      {"no loop", u"rtsp://cam/1", u"60", false, 60 * kSecond, true},
      {"a period under one second", u"rtsp://cam/1", u"0.5", true, 60 * kSecond, true},
      {"not a stream", u"device://cam", u"60", true, 60 * kSecond, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Live live(c.path, {{u"duration", c.duration}}, c.loop);
    VX_TIME first{}, second{};
    live.Frame(125 * kSecond, &first);
    // Read before the second frame, because that one moves the offset on from 120 s to 180 s.
    const LONGLONG offset = live.item->TimesGet().rtLiveOffset;
    EXPECT_TRUE(IsBreak(first));
    EXPECT_EQ(c.ends, live.Frame(185 * kSecond, &second));
    EXPECT_EQ(c.second, second.rtStartTime);
    if (c.loop && c.second == 5 * kSecond) {
      EXPECT_EQ(5 * kSecond, first.rtStartTime);
      EXPECT_EQ(120 * kSecond, offset);
      EXPECT_TRUE(IsBreak(second)) << "a new period is a discontinuity";
      live.Frame(185 * kSecond + kFrame, &second);
      EXPECT_FALSE(IsBreak(second));
    }
  }
}

TEST(ItemLiveTime, ANegativeSeekGoesToTheInPointAtTheNextFrame) {
  Live live(u"device://cam", {{u"in", u"7"}});
  live.Frame(0);
  // A negative position stands for the in point. The position reads 7 s at once, although no frame
  // has been corrected since the seek.
  ASSERT_HR(S_OK, live.item->FilePosSet(-1, 0));
  double pos = 0;
  live.item->FilePosGet(&pos);
  EXPECT_EQ(7.0, pos);
  VX_TIME t{};
  live.Frame(50 * kSecond, &t);
  EXPECT_EQ(7 * kSecond, t.rtStartTime);
  EXPECT_TRUE(IsBreak(t));
}

TEST(ItemLiveTime, ASeekSetFromAnotherThreadIsAppliedExactlyOnce) {
  Live live(u"device://cam");
  live.Frame(0);
  std::atomic<bool> go{false};
  // The flag holds the thread back until frames are flowing, so that the seek falls among running
  // corrections.
  std::thread seeker([&] {
    while (!go.load()) std::this_thread::yield();
    live.item->FilePosSet_I(1000.0, true);
  });
  int seeks = 0;
  LONGLONG last = 0;
  for (int i = 1; i < 400; ++i) {
    if (i == 10) go = true;
    // Joining here ensures that the seek is set while a hundred frames are still to come, so one
    // of them must apply it.
    if (i == 300) seeker.join();
    VX_TIME t{};
    live.Frame(i * kFrame, &t);
    if (IsBreak(t)) {
      ++seeks;
      EXPECT_EQ(1000 * kSecond, t.rtStartTime);
    } else if (last) {
      EXPECT_EQ(last + kFrame, t.rtStartTime) << "the time line goes on between seeks";
    }
    last = t.rtStartTime;
  }
  // Zero would mean a lost seek, and more than one a request that was not cleared after use.
  EXPECT_EQ(1, seeks);
}

}  // namespace
