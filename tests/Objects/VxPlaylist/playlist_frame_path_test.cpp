// The playlist's frame path on recording items: the list out point, the timed stop over the
// background item, connect and SCTE-35 events, command breaks, wrong senders and the end of media.
#include <thread>

#include "FakeListTest.h"
#include "LogCapture.h"
#include "PauseGate.h"

namespace {

using namespace play_test;
using corvane::test::LogCapture;
// The answer to a frame from a sender other than the one the list expects.
constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);

using FramePathTest = FakeListTest;

TEST_F(FramePathTest, TheListOutPointMarksTheLastFrameAndEndsTheItem) {
  CComPtr<CCoVxItem> a = Item(u"a");
  // The item is made current directly, without a start, so OnMediaTime_IsEOF can be called by
  // itself with hand-made times.
  playlist->CurrentItem_I().Set(a);
  // `answer` 0 lets the frame pass, 1 means this frame reaches the out point, 2 that it already
  // starts at it. Times are in units of 100 ns, so 10 s is 100000000 and a frame of 40 ms is
  // 400000.
  struct Case {
    double out;
    LONGLONG start;
    INT answer;
    bool marked;
  };
  const Case cases[] = {
      {10, 99600000, 1, true},    // 9.96 s + 40 ms reaches 10 s: the last frame
      {10, 100000000, 2, true},   // at the out point
      {10, 99200000, 0, false},   // two frames before
      {0, 99600000, 0, false},    // no out point: no test
  };
  for (const Case& c : cases) {
    // Only the values 10 and 0 are passed on; a new case with another out point needs this line
    // changed too.
    Set(u"out", c.out > 0 ? u"10" : u"0");
    VX_TIME time{c.start, c.start + 400000, {}, eVxFrameFlags{}};
    bool last = false;
    EXPECT_EQ(c.answer, playlist->OnMediaTime_IsEOF(&time, &last)) << c.out << " " << c.start;
    EXPECT_EQ(c.marked, (time.eFFlags & eQvF_Last) != 0) << c.start;
    // `last` reports a mark set by the source. The mark the list sets itself appears only in the
    // frame flags, so it stays false in these cases.
    EXPECT_FALSE(last);
  }
  VX_TIME marked{0, 400000, {}, eQvF_Last};
  bool last = false;
  playlist->OnMediaTime_IsEOF(&marked, &last);
  EXPECT_TRUE(last) << "a frame its source marked last";
}

TEST_F(FramePathTest, TheFrameBeforeTheOutPointIsPassedMarkedLastAndTheItemEnds) {
  // Without looping, the end of the only item is also the end of the list, which the EOL event
  // below relies on.
  Set(u"loop", u"false");
  Item(u"a");
  Set(u"out", u"10");
  Start();
  // Ends at 9.96 s, one frame short of the out point, so nothing may end yet.
  ASSERT_HR(S_OK, Send(Sender(0), 99200000, 99600000));
  EXPECT_FALSE(events->Has(u"EOF((null))"));
  Send(Sender(0), 99600000, 100000000);
  const std::vector<Frame> frames = output->Frames();
  ASSERT_EQ(2u, frames.size());
  // The last frame still reaches the output with its mark; it is not dropped when the item ends.
  EXPECT_TRUE(frames[1].time.eFFlags & eQvF_Last);
  EXPECT_TRUE(events->Has(u"EOF((null))"));
  EXPECT_TRUE(events->Has(u"EOL((null))"));
}

TEST_F(FramePathTest, ATimedStopRestartsTheListAfterItsTimeOfBackgroundFrames) {
  Item(u"a");
  CComPtr<item_test::FakeInner> back = Background();
  Start();
  ASSERT_HR(S_OK, playlist->FilePlayStop_I(5));
  EXPECT_EQ(eVxS_Stopped, State());
  // During the timed stop the background's frames act as the clock: the 5 s are measured in media
  // time, not on the wall clock.
  IUnknown* bg = item_test::Face(back);
  ASSERT_HR(S_OK, SendRun(bg, 0, 100));               // 4.0 s
  ASSERT_HR(S_OK, Send(bg, 42000000, 42400000));       // a gap of 0.2 s counts: 4.24 s
  // The time jumps by 15.76 s here. The break flag keeps that jump out of the sum, so only the
  // frame's own 0.04 s is added.
  ASSERT_HR(S_OK, Send(bg, 200000000, 200400000, eQvF_Break));  // a break starts a new count: 4.28 s
  ASSERT_HR(S_OK, SendRun(bg, 200400000, 17));         // 4.96 s
  // At 4.96 s the list is one frame short of its time, so a restart that comes too early is caught
  // here.
  EXPECT_FALSE(events->Has(u"start(stop-done)"));
  EXPECT_EQ(eVxS_Stopped, State());
  Send(bg, 207200000, 207600000);  // 5.0 s: the list runs again, this frame already belongs to no playing item
  EXPECT_TRUE(events->Has(u"start(stop-done)"));
  EXPECT_EQ(eVxS_Running, State());
}

TEST_F(FramePathTest, AddedFramesRaiseConnectFalseThenTrueOnce) {
  Item(u"a");
  Start();
  ASSERT_HR(S_OK, Send(Sender(0), 0, 400000, eQvF_AddedFrame));
  ASSERT_HR(S_OK, Send(Sender(0), 400000, 800000, eQvF_AddedFrame));
  ASSERT_HR(S_OK, Send(Sender(0), 800000, 1200000));
  ASSERT_HR(S_OK, Send(Sender(0), 1200000, 1600000));
  // Only changes are reported: the second added frame repeats no connect(false), and the second
  // ordinary frame no connect(true).
  const std::vector<std::u16string> expect = {u"connect(false)", u"connect(true)"};
  EXPECT_EQ(expect, events->Named(u"connect"));
}

TEST_F(FramePathTest, ScteTextRaisesItsEventAndAnEmptyOneNone) {
  Item(u"a");
  Start();
  for (const char16_t* text : {u"/DAlAAAAAAAAAP/wFAUAAAABf+/+", u""}) {
    // Each text gets a frame of its own, since the side data is attached to the frame, which then
    // goes straight to MediaReceive.
    CComPtr<IQvFrame> frame = corvane::test::active::Frame(corvane::test::active::Props(25.0), 0, 400000);
    CComQIPtr<IQvSideData>(frame)->QvStrSet(CComBSTR(u"SCTE-35"), CComBSTR(text));
    ASSERT_HR(S_OK, playlist->MediaReceive(CComBSTR(u"ch"), Sender(0), frame));
  }
  const std::vector<std::u16string> expect = {u"SCTE-35(/DAlAAAAAAAAAP/wFAUAAAABf+/+)"};
  EXPECT_EQ(expect, events->Named(u"SCTE-35"));
}

TEST_F(FramePathTest, CommandBreaksWithinOneFrameRunTogetherALaterOneOnItsFrame) {
  CComPtr<CCoVxItem> a = Item(u"a");
  // With frames of 40 ms, the frame at 1.0 covers 1.0 to 1.04 and so takes in 1.02 as well; 1.12
  // is the start of the third frame after it.
  for (double t : {1.0, 1.02, 1.12}) ASSERT_HR(S_OK, a->BreaksCommandAdd(t, CComBSTR(u"noop"), nullptr, nullptr, nullptr));
  Start();
  ASSERT_HR(S_OK, SendRun(Sender(0), 9200000, 2));  // 0.92 .. 1.0
  EXPECT_TRUE(events->Named(u"break-command").empty());
  ASSERT_HR(S_OK, Send(Sender(0), 10000000, 10400000));
  const std::vector<std::u16string> two = {u"break-command(1.0)", u"break-command(1.02)"};
  std::vector<std::u16string> got;
  // Events that carry "error" are left out, so only the breaks themselves are counted.
  for (const std::u16string& e : events->Named(u"break-command"))
    if (e.find(u"error") == std::u16string::npos) got.push_back(e);
  EXPECT_EQ(two, got) << "both on the frame at 1.0";
  ASSERT_HR(S_OK, Send(Sender(0), 10400000, 10800000));
  ASSERT_HR(S_OK, Send(Sender(0), 10800000, 11200000));
  ASSERT_HR(S_OK, Send(Sender(0), 11200000, 11600000));
  got.clear();
  for (const std::u16string& e : events->Named(u"break-command"))
    if (e.find(u"error") == std::u16string::npos) got.push_back(e);
  EXPECT_EQ(3u, got.size());
  // EXPECT_EQ does not end the test, so the size is checked again before the third entry is read.
  if (got.size() == 3) {
    EXPECT_EQ(u"break-command(1.12)", got[2]);
  }
}

TEST_F(FramePathTest, AnOldSendersFrameGivesUpWhileTheNewOnesIsInside) {
  Item(u"a");
  // The second item is listed but not current, which makes its sender the wrong one in both
  // attempts below.
  Item(u"b");
  Start();
  // The new sender's frame is held inside the frame path by a receiver that waits.
  class Blocking : public CRefCounted<Blocking, IVxReceiver_I> {
   public:
    STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override {
      // Tells the test that the first frame is inside; the loop then keeps it there until
      // `release` is set.
      entered = true;
      while (!release) Sleep(1);
      return S_OK;
    }
    STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
    STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
    std::atomic<bool> entered{false}, release{false};
  };
  CComPtr<Blocking> blocking = Blocking::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, playlist->SenderChannelAdd(blocking, CComBSTR(u"hold"), CComBSTR(u"rate_control=0"), &sending));
  LogCapture log;
  std::thread inside([&] { Send(Sender(0), 0, 400000, 0, 0); });
  ASSERT_TRUE(corvane::test::Eventually([&] { return blocking->entered.load(); }));
  // `release` is set only after this call, so a frame that waited for the frame path would hold up
  // the test here. It has to give up at once.
  EXPECT_HR(kOutOfSync, Send(Sender(1), 0, 400000, 0, 1920));
  blocking->release = true;
  inside.join();
  EXPECT_EQ(1u, log.Matching(u" - WRONG SENDER (CS locked)").size());
  EXPECT_HR(kOutOfSync, Send(Sender(1), 400000, 800000, 0, 1920)) << "the frame path free: still not the sender";
  // The line break in the pattern keeps the "(CS locked)" message from matching as well.
  EXPECT_EQ(1u, log.Matching(u" - WRONG SENDER\n").size());
  EXPECT_EQ(1u, log.Matching(u") IN:[").size()) << "only the expected sender's frame comes in";
}

// A switch hands the output to the incoming item and makes it current under the list's lock: the
// item's first frame, which may come in between, waits for the switch rather than being refused.
TEST_F(FramePathTest, TheIncomingItemsFirstFrameWaitsForTheSwitchThatHandedItTheOutput) {
  Item(u"a");
  CComPtr<CCoVxItem> b = Item(u"b");
  Start();
  // E_PENDING stands for "no answer yet" until the thread stores the real result.
  std::atomic<HRESULT> result{E_PENDING};
  std::thread incoming;
  // The frame pauses 1 ms between two tries of the list lock: its first pause shows it waits.
  PauseGate retries(playlist, 1, false);
  {
    // The lock is let go at the end of this block, before the join; joining inside it would wait
    // for a frame that is itself waiting for the lock.
    CRWSynchroLock lock(playlist->List_I().Lock(), true);
    // Creates the state in between: the output already belongs to the second item's sender while
    // the first item is still current.
    ASSERT_HR(S_OK, playlist->PackerSet_(0, nullptr, Sender(1), CComBSTR(u"b")));
    incoming = std::thread([&] { result = Send(Sender(1), 0, 400000, eQvF_Break); });
    // Also ends when the frame is answered too early, so the next check names that failure instead
    // of a timeout.
    ASSERT_TRUE(corvane::test::Eventually([&] { return retries.Seen(0) || result.load() != E_PENDING; }));
    EXPECT_EQ(E_PENDING, result.load()) << "the frame was answered while the switch ran";
    playlist->CurrentItem_I().Set(b);
  }
  incoming.join();
  EXPECT_HR(S_OK, result.load());
  const std::vector<Frame> frames = output->Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_TRUE(frames[0].time.eFFlags & eQvF_Break);
}

TEST_F(FramePathTest, EndsOfTheBackgroundAndFramesOfAClosedListChangeNothing) {
  CComPtr<item_test::FakeInner> back = Background();
  LogCapture log;
  // The end of the background clip is taken without an error but not passed on: the output counts
  // no end.
  EXPECT_HR(S_OK, playlist->MediaEnd(nullptr, item_test::Face(back), 0));
  EXPECT_EQ(1u, log.Matching(u"Skip BG EOF").size());
  EXPECT_EQ(0, output->m_nEnds.load());
  Item(u"a");
  Start();
  playlist->ObjectClose();
  // S_FALSE is still a success code, so a sender that is late after the close sees no failure, yet
  // its frame does not reach the output.
  EXPECT_HR(S_FALSE, Send(Sender(0), 0, 400000));
  EXPECT_EQ(0u, output->Count());
}

TEST_F(FramePathTest, ACloseDuringACloseAnswersAtOnce) {
  Item(u"a");
  Start();
  // The "stop" event of the close calls the close again.
  class Closer : public CRefCounted<Closer, IVxCallback> {
   public:
    STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
      // Runs inside the outer ObjectClose. The nested call must return by itself, because the
      // outer one cannot go on until this handler does.
      if (name && std::u16string(name) == u"stop" && object) inner = object->ObjectClose();
      return S_OK;
    }
    STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
    IVxObject* object = nullptr;
    // Starts as a failure, so the test also fails if the "stop" event does not come.
    HRESULT inner = E_FAIL;
  };
  CComPtr<Closer> closer = Closer::Make();
  closer->object = playlist;
  ASSERT_HR(S_OK, playlist->ObjectCallbackSet(closer, 0));
  EXPECT_HR(S_OK, playlist->ObjectClose());
  EXPECT_HR(S_OK, closer->inner);
  eVxState state = eVxS_Error;
  playlist->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state);
}

TEST_F(FramePathTest, AnOutOfMemoryMediaPathStopsTheList) {
  class Failing : public CRefCounted<Failing, IVxPlugin, IQvProcess> {
   public:
    STDMETHOD(ProcessFrame)(IQvFrame*, IQvFrame**, LONG*, BSTR) override { return E_NOTIMPL; }
    // Fails for each frame it gets, as if memory had run out on the way to the output.
    STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown**) override { return E_OUTOFMEMORY; }
    STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
    STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  };
  Item(u"a");
  CComPtr<Failing> failing = Failing::Make();
  ASSERT_HR(S_OK, playlist->PluginsAdd(static_cast<IVxPlugin*>(failing), 1));
  Start();
  // The error goes back to the sender unchanged, and the list also stops itself and names the
  // cause in its stop event.
  EXPECT_HR(E_OUTOFMEMORY, Send(Sender(0), 0, 400000));
  EXPECT_EQ(eVxS_Stopped, State());
  EXPECT_TRUE(events->Has(u"stop(error-OutOfMemory)"));
}

}  // namespace

namespace {

TEST_F(FramePathTest, ABreakAtZeroPlaysWithTheStartAndNotAgainOnTheItemsFirstFrame) {
  for (double in : {0.0, 5.0}) {  // a break at 0 lies at the item's in point
    SCOPED_TRACE(in);
    if (in > 0) Renew();  // a fresh playlist for each case
    CComPtr<CCoVxItem> a = Item(u"a");
    inners[0]->in = in;
    // The in point was changed on the inner object after the item was made, so the item's times
    // are brought up to date before breaks are added.
    a->UpdatePlayTime(false, true);
    CComPtr<item_test::FakeInner> opening = BreakClip(), later = BreakClip();
    ASSERT_HR(S_OK, a->BreaksAdd(0.0, item_test::Face(opening), nullptr, nullptr, nullptr));
    ASSERT_HR(S_OK, a->BreaksAdd(1.0, item_test::Face(later), nullptr, nullptr, nullptr));
    Start();
    EXPECT_EQ(eVxS_Break, State()) << "the break at 0 plays with the start";
    // No media really plays, so the test reports the end of the break clip by hand; only then does
    // the list return to the item.
    ASSERT_HR(S_OK, playlist->MediaEnd(CComBSTR(u"ch"), item_test::Face(opening), 0));
    ASSERT_EQ(eVxS_Running, State());
    const LONGLONG from = static_cast<LONGLONG>(in * 1e7);
    // Covers the item's first second, for the second case 5.0 to 6.0 s. Its first frame lies
    // exactly on the break at 0, which has already played.
    ASSERT_HR(S_OK, SendRun(Sender(0), from, 25));
    const std::vector<std::u16string> once = {u"break-start(0.0)"};
    EXPECT_EQ(once, events->Named(u"break-start")) << "no event and no second run on the item's frames";
    // Break times count from the in point: with an in point of 5 s this frame is at 6.0 s, but the
    // event still says 1.0.
    ASSERT_HR(S_OK, Send(Sender(0), from + 10000000, from + 10400000));
    const std::vector<std::u16string> both = {u"break-start(0.0)", u"break-start(1.0)"};
    EXPECT_EQ(both, events->Named(u"break-start")) << "the next break on its frame, with its own time";
  }
}

}  // namespace
