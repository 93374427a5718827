// The get side of the pull source: reader creation and removal, command texts, the waits and their
// results, the values stamped on delivered frames, and a consumer pulling on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "../Base/LogCapture.h"
#include "source_objects.h"
#include "support/Support.h"

using namespace source_test;
using corvane::test::LogCapture;

namespace {

// These values carry a Win32 error code in the low word under 0x8007. The literals are unsigned
// and too large for a signed HRESULT, hence the casts.
constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kHrEndOfMedia = static_cast<HRESULT>(0x8007044C);
constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);
constexpr HRESULT kHrEmpty = static_cast<HRESULT>(0x800710D2);
// Comparing the masked flags with the whole mark requires both bits; comparing them with 0
// requires that neither is set.
constexpr LONG kBreakMark = eQvF_Break | eQvF_SkippedFrame;

// Puts without any waiting on the put side.
void PutNoWait(TestSource& source, IQvFrame* frame) {
  // The settings stay on the source after the call, so later puts in the same test do not wait
  // either.
  source.Set(u"pull_mode.put_wait", u"0");
  source.Set(u"pull_mode.cycles_before_disconnect", u"0");
  source.Source_PutFrame(frame, 0);
}

}  // namespace

TEST(SourceGet, ANewReaderTakesItsPlacesFromTheBuffersTheSyncFlagOrOutputBuffers) {
  struct Case {
    LONG flags;
    INT buffers;
    const char16_t* outputBuffers;  // null: not set
    // A positive buffer count decides alone. Otherwise a sync reader gets one place, even with
    // "output.buffers" at 7. Any other reader takes that setting, raised to at least 1, so "0"
    // gives 1, or 4 places when it is not set.
    INT limit;
    bool sync;
  };
  const Case cases[] = {
      {0, 3, nullptr, 3, false}, {eFGT_Sync, 6, nullptr, 6, true}, {eFGT_Sync, 0, u"7", 1, true},
      {0, 0, nullptr, 4, false}, {0, -1, u"7", 7, false},          {0, 0, u"0", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " buffers " << c.buffers);
    TestSource source;
    // Left out when null, because an unset value and "0" lead to different limits, 4 and 1.
    if (c.outputBuffers) source.Set(u"output.buffers", c.outputBuffers);
    LONGLONG id = 0;
    // An id of zero asks for a new reader, whose id is written back. Without a frame pointer
    // nothing is fetched, so the call does not wait.
    EXPECT_EQ(source.Source_FrameGetEx_I(&id, nullptr, 0, c.flags, c.buffers), S_OK);
    ASSERT_NE(id, 0);
    auto reader = source.ReaderGet(id);
    ASSERT_FALSE(reader.IsEmpty());
    EXPECT_EQ(reader.Peek()->m_nLimit, c.limit);
    EXPECT_EQ(reader.Peek()->m_bSync, c.sync);
    EXPECT_TRUE(source.HasReadersGet());
  }
}

TEST(SourceGet, ReaderIdsAreUniqueAndUnknownIdsAreRefused) {
  LogCapture log;
  TestSource source;
  LONGLONG a = 0, b = 0;
  ASSERT_EQ(source.Source_FrameGetEx_I(&a, nullptr, 0, 0, 2), S_OK);
  ASSERT_EQ(source.Source_FrameGetEx_I(&b, nullptr, 0, 0, 2), S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(source.ReaderCount(), 2u);
  EXPECT_EQ(log.Matching(u"Add New Reader:").size(), 2u);
  // The log line gives the count after adding, so only the second reader reports a total of 2.
  EXPECT_EQ(log.Matching(u"Total:2 Flags:0000").size(), 1u);

  // The XOR with a non-zero constant gives an id that cannot equal a. An unknown id is refused and
  // adds no reader, unlike zero.
  LONGLONG unknown = a ^ 0x5A5A0000;
  EXPECT_HR(kHrNotFound, source.Source_FrameGetEx_I(&unknown, nullptr, 0, 0, 0));
  EXPECT_EQ(source.ReaderCount(), 2u);

  // Removal: S_FALSE, then unknown; the readers-present event follows the map.
  EXPECT_HR(S_FALSE, source.Source_FrameGetEx_I(&a, nullptr, 0, eFGT_Remove, 0));
  EXPECT_HR(kHrNotFound, source.Source_ReaderRemove_(a));
  // One reader is still there; the event is reset when the last one goes.
  EXPECT_TRUE(source.HasReadersGet());
  EXPECT_HR(S_FALSE, source.Source_ReaderRemove_(b));
  EXPECT_FALSE(source.HasReadersGet());
  // Zero stands for the default reader. Both readers here were made through an id variable, so
  // there is none to remove.
  EXPECT_HR(kHrNotFound, source.Source_ReaderRemove_(0)) << "no default reader";
}

TEST(SourceGet, TheDefaultReaderIsMadeOnceClearedOnRemovalAndMadeAnewWhenStale) {
  TestSource source;
  CComPtr<IVxFrame> frame;
  // The id of zero goes in by value here, so the source itself has to remember the reader it
  // makes; the second call finds it again and the count stays at 1.
  EXPECT_HR(S_OK, source.SourceFrameGet(0, nullptr, 0));
  const LONGLONG first = source.DefaultReaderGet();
  ASSERT_NE(first, 0);
  EXPECT_HR(S_OK, source.SourceFrameGet(0, nullptr, 0));
  EXPECT_EQ(source.DefaultReaderGet(), first);
  EXPECT_EQ(source.ReaderCount(), 1u);

  EXPECT_HR(S_FALSE, source.Source_ReaderRemove_(0));
  // The remembered id is cleared with the reader. Otherwise the next default get would look for a
  // reader that is gone instead of making a new one.
  EXPECT_EQ(source.DefaultReaderGet(), 0);
  EXPECT_HR(S_OK, source.SourceFrameGet(0, nullptr, 0));
  EXPECT_NE(source.DefaultReaderGet(), 0);
  EXPECT_EQ(source.ReaderCount(), 1u);
}

TEST(SourceGet, CommandTexts) {
  struct Case {
    const char16_t* text;
    LONG flags;
    INT buffers;
  };
  // A buffer count of -1 means that the text gave none. Removal must be the whole text, so
  // "remove_reader now" does nothing, whereas the sync, flush and event words may stand beside
  // others. The number may be bare or in either kind of quote, with or without blanks round the
  // equals sign.
  const Case cases[] = {
      {nullptr, 0, -1},
      {u"", 0, -1},
      {u"REMOVE_READER", eFGT_Remove, -1},
      {u"remove_reader now", 0, -1},
      {u"sync_reader buffers = '6'", eFGT_Sync, 6},
      {u"sync_reader buffers = \"3\"", eFGT_Sync, 3},
      {u"Flush_Reader get_events", eFGT_FlushBuffers | eFGT_GetEvents, -1},
      {u"buffers=12", 0, 12},
      {u"buffers", 0, -1},
      {u"buffers = x", 0, -1},
  };
  for (const Case& c : cases) {
    // Start values that no row expects show that both outputs are written, even for null or empty
    // text.
    LONG flags = 99;
    INT buffers = 99;
    CVxSourceCore::CommandParse(c.text, &flags, &buffers);
    EXPECT_EQ(flags, c.flags) << (c.text ? corvane::test::Narrow(c.text) : "(null)");
    EXPECT_EQ(buffers, c.buffers) << (c.text ? corvane::test::Narrow(c.text) : "(null)");
  }
  // The client side writes the texts the source reads.
  const LONG flagSets[] = {0, eFGT_Sync, eFGT_Sync | eFGT_FlushBuffers, eFGT_FlushBuffers | eFGT_GetEvents,
                           eFGT_Remove};
  for (LONG flags : flagSets) {
    LONG back = 0;
    INT buffers = 0;
    // The two sides share nothing but this text, so a word changed in the writer or the parser
    // alone would lose a flag here.
    CVxSourceCore::CommandParse(CPullImpl::CommandText(flags), &back, &buffers);
    EXPECT_EQ(back, flags);
  }
}

TEST(SourceGet, CommandsThroughTheInternalInterface) {
  TestSource source;
  IQvSource_I* qv = &source;
  LONGLONG id = 0;
  CComBSTR sync(u"sync_reader buffers = '6'");
  EXPECT_HR(S_OK, qv->Source_ReaderFrameGet(&id, nullptr, 0, sync));
  ASSERT_FALSE(source.ReaderGet(id).IsEmpty());
  EXPECT_EQ(source.ReaderGet(id).Peek()->m_nLimit, 6);
  EXPECT_TRUE(source.ReaderGet(id).Peek()->m_bSync);
  CComBSTR remove(u"REMOVE_READER");
  // Removal answers S_FALSE, a success code, to tell it from a delivered frame. A caller that
  // tests for S_OK alone would take it for a failure.
  EXPECT_HR(S_FALSE, qv->Source_ReaderFrameGet(&id, nullptr, 0, remove));
  EXPECT_EQ(source.ReaderCount(), 0u);
}

TEST(SourceGet, SourceInitMakesTheReaderAndAnswersSFalse) {
  LogCapture log;
  TestSource source;
  EXPECT_HR(E_POINTER, source.SourceInit(nullptr));
  EXPECT_EQ(log.Matching(u"_plCookie").size(), 1u);
  LONGLONG id = 0;
  // S_FALSE is the normal answer here; success shows in the id and in the reader's initialised
  // flag.
  EXPECT_HR(S_FALSE, source.SourceInit(&id));
  ASSERT_NE(id, 0);
  EXPECT_TRUE(source.ReaderGet(id).Peek()->m_bInitialised);
}

TEST(SourceGet, WaitResultsForTimeOutFlushAndEndOfStream) {
  LogCapture log;
  TestSource source;
  LONGLONG id = 0;
  ASSERT_EQ(source.Source_FrameGetEx_I(&id, nullptr, 0, 0, 4), S_OK);
  CComPtr<IUnknown> frame;
  // With a time of zero the call looks once and returns at once. Times are in units of 100 ns, so
  // the 20000 below is 2 ms.
  EXPECT_HR(kHrTimeout, source.Source_FrameGetEx_I(&id, &frame, 0, 0, 0));
  EXPECT_HR(kHrTimeout, source.Source_FrameGetEx_I(&id, &frame, 20000, 0, 0));  // 2 ms
  EXPECT_EQ(log.Matching(u"TIMEOUT/EOS/ABORT").size(), 2u);
  // Matching counts lines by their text; the level has to be read from the full list.
  for (const auto& line : log.Lines()) {
    if (line.text.find(u"TIMEOUT/EOS/ABORT") != std::u16string::npos) {
      EXPECT_EQ(line.level, eVxLL_Warning);
    }
  }

  // End of stream: frames still queued come first.
  PutNoWait(source, MakeFrame());
  // The frame was put before the end of the stream, so it is still delivered. The end is reported
  // once the queue is empty.
  source.Source_EOS();
  EXPECT_HR(S_OK, source.Source_FrameGetEx_I(&id, &frame, 0, 0, 0));
  // The next call writes a new pointer through the address, so the old reference has to go first.
  frame.Release();
  EXPECT_HR(kHrEndOfMedia, source.Source_FrameGetEx_I(&id, &frame, 0, 0, 0));
  CComPtr<IVxFrame> vx;
  EXPECT_HR(S_FALSE, source.SourceFrameGet(0, &vx, 0)) << "the default reader: its failure is S_FALSE";
  EXPECT_EQ(vx, nullptr);
  const auto failed = log.Matching(u"###Err### IVxSourceImpl.SourceFrameGet() FAILED hr=");
  ASSERT_EQ(failed.size(), 1u);
  // The public call turns the failure into S_FALSE, so this line is where the real code, end of
  // media, can still be seen.
  EXPECT_EQ(failed[0], u"###Err### IVxSourceImpl.SourceFrameGet() FAILED hr=0x8007044C\n");

  source.Source_Flush();
  EXPECT_FALSE(source.EOSStateGet());
  // The flush ends the end-of-stream state but leaves a flush state, in which gets fail at once
  // until Source_FlushAll_ clears it.
  EXPECT_HR(E_ABORT, source.Source_FrameGetEx_I(&id, &frame, 0, 0, 0));
  // A getter waiting when the flush comes ends with E_ABORT.
  source.Source_FlushAll_();
  EXPECT_FALSE(source.FlushStateGet());
  // Written by the getter and polled by the main thread, hence atomic. S_OK means that no result
  // has come yet.
  std::atomic<HRESULT> waited{S_OK};
  std::thread getter([&] {
    CComPtr<IUnknown> f;
    waited.store(source.Source_FrameGetEx_I(&id, &f, 100000000, 0, 0));  // 10 s
  });
  // The sleep comes before the flush so that the getter can enter its wait first. 1800 rounds of 5
  // ms make about 9 seconds, short of the getter's 10, and the loop ends early once a result is
  // stored.
  for (INT i = 0; i < 1800 && waited == S_OK; ++i) {
    Sleep(5);
    source.Source_Flush();
  }
  getter.join();
  EXPECT_HR(E_ABORT, waited.load());
}

TEST(SourceGet, ADeliveredFrameCarriesTheGetValuesAndTheFlushBuffersTakeTheNewest) {
  TestSource source;
  LONGLONG id = 0;
  ASSERT_EQ(source.Source_FrameGetEx_I(&id, nullptr, 0, 0, 8), S_OK);
  // Three frames that follow each other without a gap, starting at 0, 400000 and 800000.
  for (INT i = 0; i < 3; ++i) PutNoWait(source, MakeFrame(i * 400000LL, (i + 1) * 400000LL));
  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, source.Source_FrameGetEx_I(&id, &frame, 0, 0, 0));
  EXPECT_EQ(StartOf(frame), 0);
  // The value is the number of frames left in the queue after this one was taken: 3 - 1 = 2.
  EXPECT_EQ(SideValue(frame, u"_reader_deq_"), 2);
  // The times depend on the machine, so nothing more than a lower bound can be checked.
  EXPECT_GE(SideValue(frame, u"WAIT"), 0);
  EXPECT_GE(SideValue(frame, u"AFPT"), 0);
  frame.Release();
  ASSERT_HR(S_OK, source.Source_FrameGetEx_I(&id, &frame, 0, eFGT_FlushBuffers, 0));
  // The flush skips the frame at 400000 and delivers the newest. The gap is marked on the frame
  // with both break bits, and nothing is left in the queue.
  EXPECT_EQ(StartOf(frame), 800000);
  EXPECT_EQ(FlagsOf(frame) & kBreakMark, kBreakMark);
  EXPECT_EQ(SideValue(frame, u"_reader_deq_"), 0);
}

TEST(SourceGet, DataOnlyFramesArePassedOverUnlessEventsAreAsked) {
  TestSource source;
  LONGLONG plain = 0, events = 0;
  ASSERT_EQ(source.Source_FrameGetEx_I(&plain, nullptr, 0, 0, 4), S_OK);
  ASSERT_EQ(source.Source_FrameGetEx_I(&events, nullptr, 0, 0, 4), S_OK);
  // A put goes to every reader, so both queues now hold the data-only frame followed by the media
  // frame.
  PutNoWait(source, DataFrame::Make());
  PutNoWait(source, MakeFrame(400000, 800000));

  CComPtr<IUnknown> frame;
  // The generous time does not slow the test, because the media frame is already queued. It is
  // needed because a data-only frame is passed over only while time remains.
  ASSERT_HR(S_OK, source.Source_FrameGetEx_I(&plain, &frame, 100000000, 0, 0));
  EXPECT_EQ(StartOf(frame), 400000) << "the data-only frame was passed over";
  frame.Release();
  ASSERT_HR(S_OK, source.Source_FrameGetEx_I(&events, &frame, 100000000, eFGT_GetEvents, 0));
  EXPECT_TRUE(FrameIsDataOnly(frame));

  // With no time left the data-only frame taken last is delivered after all.
  PutNoWait(source, DataFrame::Make());
  frame.Release();
  // This reader's queue holds just the new data-only frame; the media frame was taken above. With
  // no time to wait for another, returning a timeout would lose the frame already taken out.
  ASSERT_HR(S_OK, source.Source_FrameGetEx_I(&plain, &frame, 0, 0, 0));
  EXPECT_TRUE(FrameIsDataOnly(frame));
}

TEST(SourceGet, LastAVPropsAndFlushAll) {
  TestSource source;
  VX_AV_PROPS props{};
  EXPECT_HR(kHrEmpty, source.Source_LastAVPropsGet(&props));
  LONGLONG a = 0, b = 0;
  source.Source_FrameGetEx_I(&a, nullptr, 0, 0, 4);
  source.Source_FrameGetEx_I(&b, nullptr, 0, 0, 4);
  PutNoWait(source, MakeFrame());
  // Put after the media frame, so the width of 16 below would be lost if data-only frames were
  // remembered too.
  PutNoWait(source, DataFrame::Make());  // not kept as the last media frame
  EXPECT_HR(S_OK, source.Source_LastAVPropsGet(&props));
  EXPECT_EQ(props.vidProps.nWidth, 16);

  // FlushAll empties every queue; it ends a flush state it finds, and leaves a clear one clear.
  source.Source_FlushAll_();
  // Empties the queues but keeps the readers, so their ids stay valid.
  EXPECT_EQ(source.ReaderGet(a).Peek()->QueueSize(), 0);
  EXPECT_EQ(source.ReaderGet(b).Peek()->QueueSize(), 0);
  EXPECT_FALSE(source.FlushStateGet());
  source.Source_Flush();
  EXPECT_HR(kHrEmpty, source.Source_LastAVPropsGet(&props)) << "the flush forgets the last frame";
  EXPECT_TRUE(source.FlushStateGet());
  source.Source_FlushAll_();
  EXPECT_FALSE(source.FlushStateGet());
}

TEST(SourceGet, ClosingAllReadersReleasesWaitingGetters) {
  auto source = std::make_unique<TestSource>();
  LONGLONG id = 0;
  source->Source_FrameGetEx_I(&id, nullptr, 0, 0, 4);
  source->Source_CloseAll();
  EXPECT_EQ(source->ReaderCount(), 0u);
  // The flush state stays set after closing, so a getter that is still waiting has a reason to
  // end.
  EXPECT_TRUE(source->FlushStateGet());
  EXPECT_FALSE(source->HasReadersGet());
  CComPtr<IUnknown> frame;
  // The id is looked up before the flush state is considered, so the answer is "not found" and not
  // E_ABORT.
  EXPECT_HR(kHrNotFound, source->Source_FrameGetEx_I(&id, &frame, 0, 0, 0));
}

// A consumer on its own thread, through the public interface, receives every frame in order while
// the producer paces itself by the consumer's synchronous reader.
TEST(SourceGet, AConsumerPullingOnAnotherThreadReceivesEveryFrameInOrder) {
  constexpr INT kFrames = 300;
  TestSource source;
  source.Set(u"pull_mode.put_wait", u"1");
  source.Set(u"pull_mode.wait_till_get", u"30000");  // a wide margin: a busy machine never drops
  IVxSource* pull = &source;
  LONGLONG id = 0;
  // The reader exists before the thread starts and before the first put, so no frame can be
  // missed. The buffer flag sets the two places checked below; a sync reader without a count would
  // get one.
  ASSERT_HR(S_OK,
            pull->SourceFrameGetEx(&id, 0, nullptr, static_cast<eFrameGetFlags>(eFGT_Sync | eFGT_ReceiveBuffers_2)));
  ASSERT_EQ(source.ReaderGet(id).Peek()->m_nLimit, 2);

  // The consumer alone fills both lists and the main thread reads them after the join, so they
  // need no lock.
  std::vector<LONGLONG> starts;
  std::vector<LONG> flags;
  std::thread consumer([&] {
    while (static_cast<INT>(starts.size()) < kFrames) {
      CComPtr<IVxFrame> frame;
      const HRESULT hr = pull->SourceFrameGetEx(&id, 50000000, &frame, eFGT_Normal);  // 5 s
      // A failure or 5 seconds without a frame ends the thread, so the join cannot hang; the size
      // check after it then reports the shortfall.
      if (hr != S_OK) break;
      starts.push_back(StartOf(frame));
      flags.push_back(FlagsOf(frame));
    }
  });
  // 300 frames against a queue of two places: the producer gets through without loss only by
  // waiting for the consumer.
  for (INT i = 0; i < kFrames; ++i)
    EXPECT_HR(S_OK, source.Source_PutFrame(MakeFrame(i * 400000LL, (i + 1) * 400000LL), 0));
  consumer.join();
  // An ASSERT, because the loops below index up to kFrames.
  ASSERT_EQ(starts.size(), static_cast<size_t>(kFrames));
  for (INT i = 0; i < kFrames; ++i) ASSERT_EQ(starts[i], i * 400000LL) << "frame " << i;
  // Only the first frame of the new reader is a break: nothing was dropped.
  EXPECT_EQ(flags[0] & kBreakMark, kBreakMark);
  for (INT i = 1; i < kFrames; ++i) ASSERT_EQ(flags[i] & kBreakMark, 0) << "frame " << i;
  EXPECT_EQ(source.ReaderGet(id).Peek()->TotalDrops(), 0);
  // With no drop the source does not write the statistic at all, so the reader helper returns its
  // value for a missing entry rather than 0.
  EXPECT_EQ(source.Int(u"stat::pull.frames_dropped"), -999) << "never written";
}

// The client side fetches through IVxSource and removes through the command.
TEST(SourceGet, ThePullClientGetsFramesAndRemovesItsReader) {
  TestSource source;
  LONGLONG id = 0;
  // An id of zero with no frame pointer makes a reader here as well, and writes its id back.
  ASSERT_HR(S_OK, CPullImpl::ReaderCommand(static_cast<IQvSource_I*>(&source), &id, nullptr, 0, 0));
  ASSERT_NE(id, 0);
  // The frame has to be put after the reader is made, because a put fills the queues of the
  // readers present.
  PutNoWait(source, MakeFrame(400000, 800000));
  CComPtr<IVxFrame> frame;
  ASSERT_HR(S_OK, CPullImpl::ReaderCommand(static_cast<IQvSource_I*>(&source), &id, &frame, 0, 0));
  EXPECT_EQ(StartOf(frame), 400000);
  // The client reports a removal as S_OK, although the source itself answers S_FALSE.
  EXPECT_HR(S_OK, CPullImpl::ReaderCommand(static_cast<IQvSource_I*>(&source), &id, nullptr, 0, eFGT_Remove));
  EXPECT_EQ(source.ReaderCount(), 0u);
  IUnknown* none = nullptr;
  EXPECT_HR(E_POINTER, CPullImpl::ReaderCommand(none, &id, nullptr, 0, 0));
}
