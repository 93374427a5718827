// The reader queue of the pull source: how frames are taken out (the take types), the overflow rule
// and the break mark that follows drops.
#include <gtest/gtest.h>

#include <vector>

#include "../Base/LogCapture.h"
#include "source_objects.h"

using namespace source_test;
using corvane::test::LogCapture;

namespace {

constexpr LONG kBreakMark = eQvF_Break | eQvF_SkippedFrame;

// A reader holding `count` frames starting 0, 1, 2, ... (x 400,000), with no drops pending.
CAutoObj<CVxSourceReader> Filled(INT count, INT limit = 8) {
  CAutoObj<CVxSourceReader> reader(new CVxSourceReader(limit, false));
  CVxSourceReader* r = reader.Peek();
  r->m_nDropsSinceTake = 0;
  for (INT i = 0; i < count; ++i) r->PutFrame(MakeFrame(i * 400000LL, (i + 1) * 400000LL), nullptr);
  return reader;
}

struct TakeCase {
  INT queued;
  INT type;
  LONGLONG start;   // of the frame taken
  bool marked;      // the frame taken carries the break mark
  INT left;         // frames left queued
  bool nextMarked;  // the next frame taken carries the break mark
};

}  // namespace

TEST(SourceReader, TakeTypesOnQueuesOfOneAndThreeFrames) {
  const TakeCase cases[] = {
      {1, 1, 0, false, 0, false},  {3, 1, 0, false, 2, false},      {1, 0, 0, false, 1, false},
      {3, 0, 0, false, 3, false},  {1, 2, 0, false, 0, false},      {3, 2, 0, false, 0, true},
      {1, -1, 0, false, 0, false}, {3, -1, 800000, true, 0, false},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "queued " << c.queued << " type " << c.type);
    auto reader = Filled(c.queued);
    CVxSourceReader* r = reader.Peek();
    CComPtr<IUnknown> frame;
    ASSERT_TRUE(r->TakeFrame(&frame, c.type, true));
    EXPECT_EQ(StartOf(frame), c.start);
    EXPECT_EQ((FlagsOf(frame) & kBreakMark) == kBreakMark, c.marked);
    EXPECT_EQ(r->QueueSize(), c.left);
    EXPECT_EQ(WaitForSingleObject(r->FramesEvent(), 0) == WAIT_OBJECT_0, c.left > 0);
    EXPECT_EQ(WaitForSingleObject(r->SpaceEvent(), 0), WAIT_OBJECT_0);
    r->PutFrame(MakeFrame(4000000, 4400000), nullptr);
    CComPtr<IUnknown> next;
    ASSERT_TRUE(r->TakeFrame(&next, -1, true));
    // A type -1 take of a queue of more than one frame marks by itself; look at single queues.
    if (c.left == 0) {
      EXPECT_EQ((FlagsOf(next) & kBreakMark) == kBreakMark, c.nextMarked);
    }
  }
}

TEST(SourceReader, TheFirstFrameOfANewReaderIsABreakAndTheQueuedFrameStaysUnmarked) {
  LogCapture log;
  CAutoObj<CVxSourceReader> reader(new CVxSourceReader(4, false));
  CComPtr<IQvFrame> original = MakeFrame();
  reader.Peek()->PutFrame(original, nullptr);
  CComPtr<IUnknown> taken;
  ASSERT_TRUE(reader.Peek()->TakeFrame(&taken, 1, true));
  EXPECT_EQ(FlagsOf(taken) & kBreakMark, kBreakMark);
  EXPECT_EQ(FlagsOf(original) & kBreakMark, 0) << "the mark goes on the clone only";
  EXPECT_EQ(log.Matching(u"FORCE_BREAK").size(), 1u);
  EXPECT_EQ(log.Matching(u"FRAME GET Type:1 Deq:0/4").size(), 1u);

  CComPtr<IUnknown> none;
  EXPECT_FALSE(reader.Peek()->TakeFrame(&none, 1, true));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(log.Matching(u"DEQ IS EMPTY").size(), 1u);
}

TEST(SourceReader, AFullReaderDropsItsOldestMediaFrameAndMarksTheNextTake) {
  LogCapture log;
  CAutoObj<CVxSourceReader> reader(new CVxSourceReader(2, false));
  CVxSourceReader* r = reader.Peek();
  // Taken once before, so that no break is pending.
  r->PutFrame(MakeFrame(), nullptr);
  CComPtr<IUnknown> first;
  ASSERT_TRUE(r->TakeFrame(&first, 1, true));

  bool dropped[3] = {};
  for (INT i = 0; i < 3; ++i) r->PutFrame(MakeFrame(i * 400000LL, (i + 1) * 400000LL), &dropped[i]);
  EXPECT_FALSE(dropped[0]);
  EXPECT_FALSE(dropped[1]);
  EXPECT_TRUE(dropped[2]);
  EXPECT_EQ(r->QueueSize(), 2);
  EXPECT_EQ(r->TotalDrops(), 1);
  EXPECT_NE(WaitForSingleObject(r->SpaceEvent(), 0), WAIT_OBJECT_0) << "full: no space";
  EXPECT_EQ(log.Matching(u"[DEQ_REMOVE:").size(), 1u);
  // The warning tells the queue as it overflowed, before the drop.
  EXPECT_EQ(log.Matching(u"Size:3/2 Failed:0/0").size(), 1u);

  CComPtr<IUnknown> a, b;
  ASSERT_TRUE(r->TakeFrame(&a, 1, true));
  ASSERT_TRUE(r->TakeFrame(&b, 1, true));
  EXPECT_EQ(StartOf(a), 400000);
  EXPECT_EQ(StartOf(b), 800000);
  EXPECT_EQ(FlagsOf(a) & kBreakMark, kBreakMark);
  EXPECT_EQ(FlagsOf(b) & kBreakMark, 0);
}

TEST(SourceReader, ADropBeforeTheFirstTakeCancelsTheFirstBreak) {
  CAutoObj<CVxSourceReader> reader(new CVxSourceReader(1, false));
  CVxSourceReader* r = reader.Peek();
  r->PutFrame(MakeFrame(0, 400000), nullptr);
  r->PutFrame(MakeFrame(400000, 800000), nullptr);  // drops the first: pending skips -1 -> 0
  CComPtr<IUnknown> frame;
  ASSERT_TRUE(r->TakeFrame(&frame, 1, true));
  EXPECT_EQ(StartOf(frame), 400000);
  EXPECT_EQ(FlagsOf(frame) & kBreakMark, 0);
}

TEST(SourceReader, DataOnlyFramesAreNeverDroppedAndDoNotCount) {
  CAutoObj<CVxSourceReader> reader(new CVxSourceReader(1, false));
  CVxSourceReader* r = reader.Peek();
  for (INT i = 0; i < 20; ++i) {
    bool dropped = true;
    r->PutFrame(DataFrame::Make(), &dropped);
    EXPECT_FALSE(dropped);
  }
  EXPECT_EQ(r->QueueSize(), 20);
  EXPECT_EQ(r->QueueScan(), 0);

  // A media frame fits beside them; the next one drops the data-only frames up to the first media
  // frame, and that media frame.
  bool dropped = true;
  r->PutFrame(MakeFrame(0, 400000), &dropped);
  EXPECT_FALSE(dropped);
  r->PutFrame(DataFrame::Make(), nullptr);
  r->PutFrame(MakeFrame(400000, 800000), &dropped);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(r->QueueSize(), 2);  // the later data-only frame and the new media frame
  EXPECT_EQ(r->QueueScan(), 1);
}

TEST(SourceReader, ALimitOfZeroBehavesAsOneAndANullFrameIsRefused) {
  LogCapture log;
  CAutoObj<CVxSourceReader> reader(new CVxSourceReader(0, false));
  EXPECT_EQ(reader.Peek()->m_nLimit, 1);
  EXPECT_FALSE(reader.Peek()->PutFrame(nullptr, nullptr));
  EXPECT_EQ(log.Matching(u"qpMFrame").size(), 1u);
  EXPECT_EQ(reader.Peek()->QueueSize(), 0);
}
