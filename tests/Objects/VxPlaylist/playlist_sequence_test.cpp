// What the list does when an item ends (loop, dynamic, forced end, pauses and stops at item
// edges, breaks), the list time and timecode of frames, the transport and seeks, on recording items.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include "Base/VxFrameHelpers.h"
#include "FakeListTest.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using namespace play_test;
using corvane::test::LogCapture;
// Win32 error 38, ERROR_HANDLE_EOF, as an HRESULT. It is a failure code, so an ordinary end of the
// list fails a SUCCEEDED test.
constexpr HRESULT kEndOfList = static_cast<HRESULT>(0x80070026);
// Win32 error 1413, ERROR_INVALID_INDEX, as an HRESULT. It answers both a sender that is not the
// current item and a seek past the last element.
constexpr HRESULT kNoSuchIndex = static_cast<HRESULT>(0x80070585);

// Drives the list by hand: End and Playlist_Next play the part of an item's source reaching its
// end, and Stamped asks for a frame's list time without sending the frame.
class SequenceTest : public FakeListTest {
 protected:
  // Get hands out a reference of its own, and Attach takes it over without adding another. A plain
  // assignment would add a second one that nobody releases.
  static CComPtr<CCoVxItem> Hold(const CVxItemRef& ref) {
    CComPtr<CCoVxItem> item;
    item.Attach(ref.Get());
    return item;
  }
  HRESULT End(size_t i) { return playlist->MediaEnd(CComBSTR(u"ch"), Sender(i), 0); }
  // Starts at -1, so a call that writes nothing cannot pass for zero seconds left.
  double StopLeft() {
    double left = -1;
    playlist->FileStateGet_I(nullptr, &left);
    return left;
  }
  // The output time of a frame the current item sends at `start`.
  VX_TIME Stamped(IUnknown* sender, LONGLONG start, IUnknown* frame = nullptr) {
    // One 40 ms frame with no flags and an empty timecode. Playlist_OnTime rewrites it in place,
    // and its HRESULT is dropped here, so a test that needs the answer calls Playlist_OnTime
    // itself.
    VX_TIME time{start, start + 400000, {}, eVxFrameFlags{}};
    playlist->Playlist_OnTime(sender, &time, frame);
    return time;
  }
};

TEST_F(SequenceTest, OneLoopingItemPlaysAgainAndADynamicOneLeaves) {
  CComPtr<CCoVxItem> a = Item(u"a");
  Start();
  ASSERT_HR(S_OK, End(0));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), a));
  EXPECT_EQ(eVxS_Running, State());
  EXPECT_FALSE(events->Has(u"EOL((null))"));
  // Counted after the first repeat, so the two events added by the second are those of a single
  // switch from the item to itself.
  const size_t started = events->Named(u"switch").size();
  ASSERT_HR(S_OK, End(0));
  EXPECT_EQ(started + 2, events->Named(u"switch").size()) << "from and to again";

  // A dynamic item is removed from the list when it ends. With the only item gone there is nothing
  // left to loop to, so the same call that repeated it before now ends the list.
  Set(u"dynamic", u"true");
  EXPECT_HR(kEndOfList, playlist->Playlist_Next(Sender(0), false));
  EXPECT_EQ(eVxS_Stopped, State());
  EXPECT_EQ(0u, playlist->List_I().Count());
}

TEST_F(SequenceTest, AForcedEndStopsDespiteANextItem) {
  Item(u"a");
  Item(u"b");
  Start();
  // The second argument forces the end: b is waiting and would follow, yet the list stops.
  EXPECT_HR(kEndOfList, playlist->Playlist_Next(Sender(0), true));
  EXPECT_EQ(eVxS_Stopped, State());
  EXPECT_HR(kNoSuchIndex, playlist->Playlist_Next(Sender(1), false)) << "not the current item";
}

TEST_F(SequenceTest, PauseOutPausesAtTheEndAndTheNextStartMovesOn) {
  CComPtr<CCoVxItem> a = Item(u"a"), b = Item(u"b");
  ASSERT_HR(S_OK, a->PropsSet(CComBSTR(u"pause_out"), CComBSTR(u"true")));
  Start();
  // S_FALSE says that the list held instead of moving on. Item a stays current, and the move to b
  // is left to the next start.
  EXPECT_HR(S_FALSE, playlist->Playlist_Next(Sender(0), false));
  EXPECT_EQ(eVxS_Paused, State());
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), a));
  // A time of -1 plays and 0 pauses, here and in the other transport tests.
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), b));
  // While paused, pause_out does not hold the list again.
  ASSERT_HR(S_OK, b->PropsSet(CComBSTR(u"pause_out"), CComBSTR(u"true")));
  playlist->FilePlayPause_I(0);
  // If pause_out also held a list that is already paused, this call would stay on b. It wraps
  // round to a instead.
  EXPECT_HR(S_OK, playlist->Playlist_Next(Sender(1), false));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), a));
}

TEST_F(SequenceTest, ListWideActionsAndStopTimesActWhenTheNextItemBegins) {
  // A null text leaves that property unset, and a negative stopLeft means that the time left is
  // not checked in that case.
  struct Case {
    const char16_t* onNext;
    const char16_t* stopOut;
    const char16_t* stopIn;
    eVxState state;
    double stopLeft;
  };
  // The action's name is matched in capitals too, and an unknown name changes nothing. The
  // stop_out of the item that ends and the stop_in of the one that begins add up, 2 + 3 = 5
  // seconds, while "true" stops with no time left.
  const Case cases[] = {
      {u"STOP", nullptr, nullptr, eVxS_Stopped, 0},
      {u"pause_in", nullptr, nullptr, eVxS_Paused, -1},
      {u"other", nullptr, nullptr, eVxS_Running, -1},
      {nullptr, u"2", u"3", eVxS_Stopped, 5},
      {nullptr, u"true", nullptr, eVxS_Stopped, 0},
  };
  for (const Case& c : cases) {
    // The loop variable is a reference into the array, so its address tells the first case, which
    // uses the playlist the fixture has already made.
    if (&c != cases) Renew();  // a fresh playlist for each case
    Item(u"a");
    Item(u"b");
    if (c.onNext) Set(u"playlist.on_next", c.onNext);
    if (c.stopOut) {
      ASSERT_HR(S_OK, Hold(playlist->List_I().Items()[0])->PropsSet(CComBSTR(u"stop_out"), CComBSTR(c.stopOut)));
    }
    if (c.stopIn) {
      ASSERT_HR(S_OK, Hold(playlist->List_I().Items()[1])->PropsSet(CComBSTR(u"stop_in"), CComBSTR(c.stopIn)));
    }
    Start();
    playlist->Playlist_Next(Sender(0), false);
    EXPECT_EQ(c.state, State()) << (c.onNext ? "on_next" : "stop times");
    if (c.stopLeft >= 0) {
      EXPECT_DOUBLE_EQ(c.stopLeft, StopLeft());
    }
  }
}

// With the loop off and each element marked as skipped, the search for a first item must end with
// a failure instead of going round.
TEST_F(SequenceTest, AStartOnOnlySkippedItemsFindsNothingAndStaysStopped) {
  Set(u"loop", u"false");
  for (const char16_t* name : {u"a", u"b"}) Item(name)->PropsSet(CComBSTR(u"skip"), CComBSTR(u"true"));
  // The capture must exist before the start, as it counts the lines written during it.
  LogCapture log;
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  EXPECT_TRUE(FAILED(playlist->FilePlayPause_I(-1.0)));
  EXPECT_EQ(1u, log.Matching(u"NULL/NOT IN LIST").size());
  EXPECT_EQ(1u, log.Matching(u"###Err### CCoVxPlaylist::FilePlayStart").size());
  EXPECT_EQ(eVxS_Stopped, State());
  EXPECT_FALSE(events->Has(u"start((null))"));
}

TEST_F(SequenceTest, AStartWhoseSwitchFailsStopsAndAnswersTheFailure) {
  Item(u"a");
  // Set after the item is added, so only the switch made by the start meets it. The code must come
  // back unchanged from FilePlayPause_I.
  inners[0]->setInterfaceResult = E_ACCESSDENIED;
  LogCapture log;
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  EXPECT_HR(E_ACCESSDENIED, playlist->FilePlayPause_I(-1.0));
  EXPECT_EQ(eVxS_Stopped, State());
  EXPECT_EQ(1u, log.Matching(u"###Err### CCoVxPlaylist::FilePlayStart").size());
}

TEST_F(SequenceTest, ABreakReturnsInPlayOrderToTheNextBreakOrBackToItsItem) {
  CComPtr<CCoVxItem> a = Item(u"a");
  CComPtr<item_test::FakeInner> first = item_test::FakeInner::Make(), second = item_test::FakeInner::Make();
  // Both clips accept being attached and started, so the switch into a break succeeds and only the
  // order of the breaks is under test.
  for (item_test::FakeInner* b : {first.p, second.p}) {
    b->objectI = true;
    b->setInterfaceResult = S_OK;
    b->startResult = S_OK;
    b->duration = 1;
  }
  CComPtr<IVxItem> b1, b2;
  ASSERT_HR(S_OK, a->BreaksAdd(1.0, item_test::Face(first), nullptr, nullptr, &b1));
  // Only 20 ms after the first break, less than one 40 ms frame. No frame of the item falls
  // between the two, so the end of the first has to find the second.
  ASSERT_HR(S_OK, a->BreaksAdd(1.02, item_test::Face(second), nullptr, nullptr, &b2));
  Start();
  LogCapture log;
  // Two frames from 0.96 s: the one at 0.96 still lies before the break, the one at 1.0 reaches
  // it.
  ASSERT_HR(S_OK, SendRun(Sender(0), 9600000, 2));  // the frame at 1.0 s finds the first break
  EXPECT_TRUE(events->Has(u"break-start(1.0)"));
  EXPECT_EQ(eVxS_Break, State());
  // The first break ends: the second lies within one frame and plays next (mode 1).
  EXPECT_HR(S_OK, playlist->MediaEnd(CComBSTR(u"ch"), item_test::Face(first), 0));
  EXPECT_EQ(1u, log.Matching(u", 1) (PlaylistNext)").size());
  EXPECT_TRUE(events->Has(u"break-done((null))"));
  // The second ends: back to the item (mode -1).
  EXPECT_HR(S_OK, playlist->MediaEnd(CComBSTR(u"ch"), item_test::Face(second), 0));
  EXPECT_EQ(1u, log.Matching(u", -1) (PlaylistNext)").size());
  EXPECT_EQ(eVxS_Running, State());
}

TEST_F(SequenceTest, EachWrapInsideAListOutPointAddsOnePassToFrameTimes) {
  Item(u"a", 2);
  Item(u"b", 2);
  // The items last 4 s together, less than this out point, so the list has to wrap to reach it.
  // Passes are added to the frame times only while such an out point is set.
  Set(u"out", u"10");
  Start();
  EXPECT_EQ(0, Stamped(Sender(0), 0).rtStartTime);
  playlist->Playlist_Next(Sender(0), false);
  EXPECT_EQ(20000000, Stamped(Sender(1), 0).rtStartTime) << "b starts 2 s into the list";
  playlist->Playlist_Next(Sender(1), false);
  EXPECT_EQ(40000000, Stamped(Sender(0), 0).rtStartTime) << "a again, one pass of 4 s later";
  // Takes effect on the next frame time, without a new start.
  Set(u"out", u"0");
  EXPECT_EQ(0, Stamped(Sender(0), 0).rtStartTime) << "without an out point the times restart";
}

// A frame carries its clip's time; on the list's time line the clip starts at its in point.
TEST_F(SequenceTest, AClipWithAnInPointGoesOnFromTheListTimeItStartsAt) {
  CComPtr<CCoVxItem> a = Item(u"a", 10), b = Item(u"b", 10);
  ASSERT_HR(S_OK, a->FileInOutSet(0, 2));
  ASSERT_HR(S_OK, b->FileInOutSet(3, 8));
  Start();
  playlist->Playlist_Next(Sender(0), false);
  // The clip's in point is taken off and the item's place in the list added: 3.0 - 3 + 2 = 2.0 s
  // for the first frame and 3.4 - 3 + 2 = 2.4 s for the later one.
  const VX_TIME first = Stamped(Sender(1), 30000000), later = Stamped(Sender(1), 34000000);
  EXPECT_EQ(20000000, first.rtStartTime) << "b's in point lies 2 s into the list";
  EXPECT_EQ(20400000, first.rtEndTime);
  EXPECT_EQ(24000000, later.rtStartTime);
}

TEST_F(SequenceTest, TheListTimecodeStartsAtTheGivenTimecodeAndAnInvalidSenderRepeatsIt) {
  Item(u"a");
  Item(u"b");
  Set(u"object::playlist.override_timecode", u"true");
  Set(u"object::playlist.start_timecode", u"10:00:00:00");
  Start();
  const VX_TIME first = Stamped(Sender(0), 0);
  EXPECT_EQ(10, first.tcFrame.nHours);
  EXPECT_EQ(0, first.tcFrame.nMinutes + first.tcFrame.nSeconds + first.tcFrame.nFrames);
  EXPECT_TRUE(first.tcFrame.eTCFlags & eVxTCF_UserTC);
  // The timecode follows the list time from the given start: 0.4 s at 25 fps is 10 frames, so
  // 10:00:00:10.
  const VX_TIME later = Stamped(Sender(0), 4000000);
  EXPECT_EQ(10, later.tcFrame.nFrames) << "0.4 s at 25 fps";
  Set(u"active_frc", u"1");  // with frame-rate correction a stray frame is marked
  VX_TIME stray{0, 400000, {}, eQvF_Live};
  corvane::test::LogCapture log;
  // The call fails for b's sender but still writes to the time it was given: the timecode is the
  // one last handed out, not one worked out from the start of 0.
  EXPECT_HR(static_cast<HRESULT>(0x80040203), playlist->Playlist_OnTime(Sender(1), &stray, nullptr));
  EXPECT_EQ(1u, log.Matching(u" B:256 (").size()) << "the list was read: the flags in decimal";
  EXPECT_EQ(10, stray.tcFrame.nFrames) << "the last list timecode";
  EXPECT_EQ(eQvF_Break, stray.eFFlags & 0x31);
  // Each Stamped call moves the playlist's state on, so the order of these checks matters. The
  // mark left by the stray frame goes to one valid frame and is used up there; the one after it is
  // clear.
  EXPECT_EQ(eQvF_Break, Stamped(Sender(0), 4400000).eFFlags & 0x31) << "the next valid frame is marked too";
  EXPECT_EQ(0, Stamped(Sender(0), 4800000).eFFlags & 0x31);
}

// Loading a document starts the play statistics anew.
TEST_F(SequenceTest, PlayStatisticsStartAgainWithALoadedDocument) {
  Item(u"a");
  Start();
  // Reads the counter's text from the statistics node; "cur:3" stands for three frames counted.
  auto frames = [&] {
    CComBSTR text;
    PropsGetStr(playlist->StatNodeGet(u"stat"), u"playlist.play_frames", text);
    return std::u16string(text.m_str ? text.m_str : u"");
  };
  for (LONGLONG t = 0; t < 1200000; t += 400000) Stamped(Sender(0), t);
  EXPECT_EQ(u"cur:3", frames());
  XMLNodePtr document;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(document, u"m_config", nullptr));
  ASSERT_HR(S_OK, playlist->PersistLoad_I(document, XMLNodePtr(), -1));
  // The same sender goes on without a new start, so a count of 1 instead of 4 can only come from
  // the load.
  Stamped(Sender(0), 1200000);
  EXPECT_EQ(u"cur:1", frames());
}

TEST_F(SequenceTest, DropFrameListTimecodesAgreeWithLibavutil) {
  Item(u"a", 1000);
  VX_VID_PROPS video{};
  // The rate of 30000/1001 has to be the same in this format and in the reference below, or the
  // two counts drift apart.
  video.eVideoFormat = eVxVF_HD1080_2997p;
  ASSERT_HR(S_OK, playlist->FormatVideoSet(eVxFT_Convert, &video));
  Set(u"object::playlist.override_timecode", u"true");
  // The semicolon before the frames is the usual notation for drop-frame timecode.
  Set(u"object::playlist.start_timecode", u"00:00:00;00");
  Start();
  AVTimecode reference{};
  ASSERT_EQ(0, av_timecode_init(&reference, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr));
  // The numbers sit on the edges of the drop rule. Frame 1799 is 00:00:59;29 and 1800 is
  // 00:01:00;02, as two numbers are left out at the minute. Frame 17982 is 00:10:00;00, since the
  // tenth minute leaves out none, and 107892 is one full hour.
  for (int n : {0, 29, 1799, 1800, 17981, 17982, 17983, 107892}) {
    // One frame lasts 10010000 / 30 units, about 333666.67, and the added 15 rounds to the nearest
    // unit. A start rounded down could fall into the frame before. The cast matters as well:
    // 107892 * 10010000 does not fit 32 bits.
    const VX_TIME t = Stamped(Sender(0), (static_cast<LONGLONG>(n) * 10010000 + 15) / 30);
    char expect[AV_TIMECODE_STR_SIZE];
    av_timecode_make_string(&reference, expect, n);
    char got[32];
    // The semicolon matches what libavutil writes for a drop-frame timecode.
    std::snprintf(got, sizeof got, "%02d:%02d:%02d;%02d", static_cast<int>(t.tcFrame.nHours), static_cast<int>(t.tcFrame.nMinutes),
                  static_cast<int>(t.tcFrame.nSeconds), static_cast<int>(t.tcFrame.nFrames));
    EXPECT_STREQ(expect, got) << "frame " << n;
  }
}

TEST_F(SequenceTest, OnlyAWholeSourceTimeMarkReplacesTheFrameStart) {
  Item(u"a");
  Start();
  // 48 bytes are a whole mark and 40 a cut one. With the whole mark "PLRT" carries its 50000000 (5
  // s); with the cut one the mark is ignored and "PLRT" carries the frame's own start, 0.
  for (LONG size : {48, 40}) {
    CComPtr<IQvFrame> frame = corvane::test::active::Frame(corvane::test::active::Props(25.0), 0, 400000);
    VX_TIME mark[2] = {};
    mark[0].rtStartTime = 50000000;
    // The mark is handed over as an address in an integer. It stays in scope until the checks are
    // done, so the address remains valid for as long as the frame is used.
    CComQIPtr<IQvSideData>(frame)->QvDataSet(CComBSTR(u"SRMT"), size, reinterpret_cast<LONGLONG>(&mark[0]));
    Stamped(Sender(0), 0, frame);
    LONG got = -1;
    const auto* plrt = static_cast<const LONGLONG*>(SideDataDataGet(frame, u"PLRT", &got));
    ASSERT_TRUE(plrt);
    EXPECT_EQ(size == 48 ? 50000000 : 0, *plrt) << size << " bytes";
  }
}

// ---- transport ----

TEST_F(SequenceTest, PauseAndStartRaiseTheirEventsOnlyOnAChange) {
  Item(u"a");
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  CComQIPtr<IVxFile> file(playlist->GetUnknown());
  ASSERT_TRUE(file);
  // Pausing a list that has not played yet raises a start event and no pause event, although the
  // state ends as paused.
  ASSERT_HR(S_OK, file->FilePlayPause(0));  // the list's IVxFile reaches the transport
  EXPECT_EQ(eVxS_Paused, State());
  EXPECT_EQ(std::vector<std::u16string>{u"start((null))"}, events->Named(u"start"));
  EXPECT_TRUE(events->Named(u"pause").empty());
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1));
  // The list is already running, so this second start succeeds but adds no event.
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1));
  EXPECT_EQ((std::vector<std::u16string>{u"start((null))", u"start(-1.0)"}), events->Named(u"start"));
  // The argument is the time left before the stop. It shows both in the event's text and in the
  // state.
  ASSERT_HR(S_OK, playlist->FilePlayStop_I(2.5));
  EXPECT_DOUBLE_EQ(2.5, StopLeft());
  EXPECT_EQ(std::vector<std::u16string>{u"stop(2.5)"}, events->Named(u"stop"));
  EXPECT_HR(E_NOINTERFACE, playlist->PreviewEnable(CComBSTR(u"x"), 1, 1));
}

TEST_F(SequenceTest, TheRateChangesByAtLeastAHundredthAndReversedPreparesThePreviousItem) {
  CComPtr<CCoVxItem> a = Item(u"a"), b = Item(u"b"), c = Item(u"c");
  // Sets the current item directly. The list is never started, so the choice of the next item is
  // seen without a switch.
  playlist->CurrentItem_I().Set(b);
  double rate = 0;
  // The rate is 1 at first, and a change of 0.005 is below the hundredth needed, so S_FALSE
  // reports that nothing was set.
  EXPECT_HR(S_FALSE, playlist->FileRateSet_I(1.005));
  // Zero is raised to 0.01, so a request for no speed does not leave a rate of zero.
  EXPECT_HR(S_OK, playlist->FileRateSet_I(0));
  playlist->FileRateGet_I(&rate);
  EXPECT_DOUBLE_EQ(0.01, rate);
  EXPECT_HR(E_POINTER, playlist->FileRateGet_I(nullptr));
  // A negative rate plays the list backwards, so what is prepared after b is a and not c.
  EXPECT_HR(S_OK, playlist->FileRateSet_I(-2));
  EXPECT_TRUE(Is(playlist->NextItem_I(), a));
}

TEST_F(SequenceTest, TheStateIsBreakWhileTheCurrentItemPlaysAMediaBreak) {
  CComPtr<CCoVxItem> a = Item(u"a");
  CComPtr<item_test::FakeInner> clip = item_test::FakeInner::Make();
  clip->duration = 1;
  CComPtr<IVxItem> brk;
  ASSERT_HR(S_OK, a->BreaksAdd(1.0, item_test::Face(clip), nullptr, nullptr, &brk));
  Start();
  EXPECT_EQ(eVxS_Running, State());
  // Makes the break active in the item alone, with no switch by the playlist. The file time of 1 s
  // is first turned into a play position, which is what the lookup of breaks takes. The playlist's
  // state has to follow the item's.
  ASSERT_TRUE(a->Breaks_SetActive(a->Breaks_GetByPlaylistPos(a->Breaks_FileToPlayPos(10000000))));
  EXPECT_EQ(eVxS_Break, State());
  // Starts with a value that is not expected, so an output left unwritten is noticed.
  eVxState object = eVxS_Error;
  playlist->ObjectStateGet(&object);
  EXPECT_EQ(eVxS_Break, object) << "the object's state answers the same";
}

// ---- seek ----

TEST_F(SequenceTest, SeeksCheckTheirIndexAndTheListInPoint) {
  // An index of -1 makes the second argument a time on the list instead of one inside an element.
  EXPECT_EQ(S_FALSE, playlist->PlaylistPosSet(-1, 3, 0)) << "empty";
  Item(u"a", 5);
  Item(u"b", 5);
  Item(u"c", 5);
  EXPECT_HR(kNoSuchIndex, playlist->PlaylistPosSet(3, 0, 0));
  Set(u"in", u"10");
  // Element 1 begins at 5 s, before the in point of 10 s, and is refused. Element 2 begins exactly
  // at 10 s and is allowed, so the in point itself belongs to the range. The code is Win32 error
  // 25, ERROR_SEEK.
  EXPECT_HR(static_cast<HRESULT>(0x80070019), playlist->PlaylistPosSet(1, 0, 0));
  EXPECT_TRUE(SUCCEEDED(playlist->PlaylistPosSet(1, -1, 0))) << "a negative time skips the test";
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), Hold(playlist->List_I().Items()[1])));
  EXPECT_TRUE(SUCCEEDED(playlist->PlaylistPosSet(2, 0, 0)));
}

TEST_F(SequenceTest, AListTimePastAPassOfAListWithAnOutPointCountsItsPasses) {
  Item(u"a", 50);
  Item(u"b", 50);
  // Without an out point past its end, the 100 s list would have no passes to count. 250 s is then
  // two passes and 50 s.
  Set(u"out", u"400");
  Start();
  ASSERT_TRUE(SUCCEEDED(playlist->PlaylistPosSet(-1, 250, 0)));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), Hold(playlist->List_I().Items()[1])));
  EXPECT_DOUBLE_EQ(0.0, inners[1]->pos) << "50 s into the list: the start of b";
  EXPECT_EQ(2000000000LL + 500000000LL, Stamped(Sender(1), 0).rtStartTime) << "two passes of 100 s, then b's 50 s";
}

// A list time of more passes than a frame time holds: the passes saturate, and so do the frame
// times at the end of the time line (a billion passes of 10,000 s, and a time past any count).
TEST_F(SequenceTest, AListTimeFarPastTheOutPointSaturatesTheFrameTimes) {
  // The first time is a billion passes of 10,000 s plus 5005 s, which lies 5 s into b. A double
  // still holds it exactly.
  for (const double at : {1e13 + 5005, 1e300}) {
    SCOPED_TRACE(at);
    if (at != 1e13 + 5005) Renew();
    Item(u"a", 5000);
    Item(u"b", 5000);
    Set(u"out", u"20000");
    Start();
    ASSERT_TRUE(SUCCEEDED(playlist->PlaylistPosSet(-1, at, 0)));
    ASSERT_TRUE(Is(playlist->CurrentItem_I(), Hold(playlist->List_I().Items()[1])));
    double listTime = 0;
    ASSERT_HR(S_OK, playlist->PlaylistPosGet(nullptr, nullptr, nullptr, &listTime));
    EXPECT_GE(listTime, 1e13) << "the passes counted";
    const VX_TIME stamped = Stamped(Sender(1), 0);
    // 1e13 s is 1e20 units of 100 ns, and a 64-bit time ends near 9.2e18. The sum has to stop at
    // the infinite value; a wrapped one could turn negative and put the frame before the list's
    // start.
    EXPECT_EQ(VX_TIME_INFINITE, stamped.rtStartTime);
    EXPECT_EQ(VX_TIME_INFINITE, stamped.rtEndTime);
  }
}

TEST_F(SequenceTest, ASeekToASkippedLastElementEndsTheList) {
  Set(u"loop", u"false");
  Item(u"a");
  Item(u"b")->PropsSet(CComBSTR(u"skip"), CComBSTR(u"true"));
  Start();
  // With the loop off nothing follows the skipped element, so the seek acts like the end of the
  // last item. Its own answer is not checked.
  playlist->PlaylistPosSet(1, 0, 0);
  EXPECT_TRUE(events->Has(u"EOL((null))"));
  EXPECT_EQ(eVxS_Stopped, State());
}

}  // namespace

namespace {

// Adds breaks and commands to the sequence helpers, for tests that follow the list from one item
// into a break or past a command and back.
class SwitchPlayTest : public SequenceTest {
 protected:
  // A break of `owner` at `time` around a recording clip of one second.
  CComPtr<item_test::FakeInner> BreakOf(CCoVxItem* owner, double time) {
    CComPtr<item_test::FakeInner> clip = BreakClip();
    EXPECT_HR(S_OK, owner->BreaksAdd(time, item_test::Face(clip), nullptr, nullptr, nullptr));
    return clip;
  }
  // A command item added at the end of the list.
  CComPtr<CCoVxItem> CommandAdded(const char16_t* text = u"my-command") {
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, CCoVxItem::CreateItem_I(nullptr, nullptr, &made));
    CComPtr<CCoVxItem> command;
    // CreateItem_I returns a pointer that already carries a reference, and Attach takes it over.
    // The list gets its own when the item is added.
    command.Attach(made);
    EXPECT_HR(S_OK, command->ItemCommandSet(CComBSTR(text), nullptr, nullptr));
    LONG at = -1;
    EXPECT_HR(S_OK, playlist->PlaylistAdd_I(command, &at));
    return command;
  }
  // The switch events in order, written as "param:channel", for example "from:a" and then "to:b".
  std::vector<std::u16string> Switches() {
    std::vector<std::u16string> out;
    for (const Event& e : events->Events())
      if (e.name == u"switch") out.push_back(e.param + u":" + e.channel);
    return out;
  }
};

TEST_F(SwitchPlayTest, ASeekIntoAnotherElementsBreakEntersItAtOnce) {
  Item(u"a");
  CComPtr<CCoVxItem> b = Item(u"b");
  CComPtr<item_test::FakeInner> clip = BreakOf(b, 2.0);
  Start();
  // The break covers 2.0 to 3.0 s of b, so 2.5 s lies half a second inside its clip. The seek has
  // to go to the clip at once, without first switching to b itself.
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(1, 2.5, 0));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), b));
  EXPECT_EQ(eVxS_Break, State());
  EXPECT_DOUBLE_EQ(0.5, clip->pos);
  const std::vector<std::u16string> expect = {u"from:a", u"to:a", u"from:a", u"to-break:b"};  // the start stops first
  EXPECT_EQ(expect, Switches());
  // The break ends: the item itself plays on.
  EXPECT_HR(S_OK, playlist->MediaEnd(CComBSTR(u"ch"), item_test::Face(clip), 0));
  EXPECT_EQ(eVxS_Running, State());
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), b));
}

TEST_F(SwitchPlayTest, ASeekIntoTheCurrentItemsBreakPlaysItThenSeeksInsideIt) {
  CComPtr<CCoVxItem> a = Item(u"a");
  Item(u"b");
  CComPtr<item_test::FakeInner> clip = BreakOf(a, 2.0);
  Start();
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(0, 2.25, 0));
  EXPECT_EQ(eVxS_Break, State());
  // The break is already playing, so 2.75 s only moves its clip, to 2.75 - 2.0 = 0.75 s.
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(0, 2.75, 0));
  EXPECT_DOUBLE_EQ(0.75, clip->pos) << "a seek inside the playing break";
  // A position in the item itself returns from the break.
  ASSERT_TRUE(SUCCEEDED(playlist->PlaylistPosSet(0, 5, 0)));
  EXPECT_EQ(eVxS_Running, State());
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), a));
}

TEST_F(SwitchPlayTest, ABreakOfTheCurrentItemThatDoesNotStartIsNotLeftActive) {
  CComPtr<CCoVxItem> a = Item(u"a");
  Item(u"b");
  CComPtr<item_test::FakeInner> clip = BreakOf(a, 2.0);
  // The clip now refuses to play. It is set before the seek, which has to pass the failure on to
  // its caller.
  clip->playStartResult = E_FAIL;
  Start();
  EXPECT_HR(E_FAIL, playlist->PlaylistPosSet(0, 2.25, 0));
  // The break is made inactive again on the failure. Left active, it would make the state read as
  // a break while the item itself plays.
  EXPECT_FALSE(a->Breaks_IsMediaBreakActive());
  EXPECT_EQ(eVxS_Running, State());
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), a));
}

TEST_F(SwitchPlayTest, ACommandBetweenTwoItemsRunsOnTheWay) {
  CComPtr<CCoVxItem> a = Item(u"a");
  CommandAdded();
  CComPtr<CCoVxItem> b = Item(u"b");
  Start();
  ASSERT_HR(S_OK, End(0));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), b));
  EXPECT_EQ(1u, events->Named(u"playlist-command").size());
  // The command is run and passed over: it raises an event of its own but no switch, so b follows
  // a directly.
  const std::vector<std::u16string> expect = {u"from:a", u"to:a", u"from:a", u"to:b"};
  EXPECT_EQ(expect, Switches());
}

// The item after a command keeps its wait-start rule: with a scheduled start and "pause-out" the
// list pauses on its way to it.
TEST_F(SwitchPlayTest, AScheduledItemAfterACommandKeepsItsWaitStart) {
  CComPtr<CCoVxItem> a = Item(u"a");
  CommandAdded();
  CComPtr<CCoVxItem> b = Item(u"b");
  b->Props().Peek()->AttrStringSet(u"schedule_waitstart", u"pause-out", true);
  // The start type and the wait rule go together: the item is scheduled, and "pause-out" says how
  // the list waits for it. Passing over the command must not lose either.
  b->StartSet(eVxST_Specified, 0);
  Start();
  ASSERT_HR(S_OK, End(0));
  EXPECT_EQ(1u, events->Named(u"playlist-command").size());
  EXPECT_EQ(eVxS_Paused, State());
}

TEST_F(SwitchPlayTest, ACommandBreakRightAfterAMediaBreakRunsAndTheItemPlaysOn) {
  CComPtr<CCoVxItem> a = Item(u"a");
  CComPtr<item_test::FakeInner> clip = BreakOf(a, 1.0);
  // At 1.02 s the command lies under the one-second media break at 1.0 s, so it is reached only
  // when that break ends.
  ASSERT_HR(S_OK, a->BreaksCommandAdd(1.02, CComBSTR(u"my-command"), nullptr, nullptr, nullptr));
  Start();
  ASSERT_HR(S_OK, SendRun(Sender(0), 9600000, 2));
  ASSERT_EQ(eVxS_Break, State());
  // Begins after the break has started, so the lines counted are those written at its end.
  LogCapture log;
  EXPECT_HR(S_OK, playlist->MediaEnd(CComBSTR(u"ch"), item_test::Face(clip), 0));
  EXPECT_EQ(eVxS_Running, State());
  EXPECT_EQ(1u, log.Matching(u", 1) (PlaylistNext)").size()) << "the command break follows in play order";
  const size_t before = output->Count();
  ASSERT_HR(S_OK, Send(Sender(0), 10400000, 10800000));
  EXPECT_EQ(before + 1, output->Count()) << "the item's own frames go out again";
  // The command's event reaches the callbacks from the events thread.
  EXPECT_TRUE(corvane::test::Eventually([&] { return !events->Named(u"my-command").empty(); }));
  EXPECT_EQ(1u, events->Named(u"my-command").size()) << "the command ran once";
}

TEST_F(SwitchPlayTest, ALiveItemGoesOnAfterItsBreakFromWhereTheBreakTookOver) {
  Set(u"loop", u"false");
  CComPtr<CCoVxItem> live = Item(u"cam");
  inners[0]->device = true;
  inners[0]->file = false;  // a capture source: no file position of its own
  // The play time has to be worked out again, because the item was added before its source became
  // a live one.
  live->UpdatePlayTime(false, true);
  CComPtr<item_test::FakeInner> clip = BreakOf(live, 1.0);
  Start();
  // 26 frames of 40 ms begin at 0 and the last at 1.0 s, so the item has played up to 1.04 s when
  // the break takes over.
  ASSERT_HR(S_OK, SendRun(Sender(0), 0, 26, eQvF_Live));  // up to 1.04: the frame at 1.0 finds the break
  EXPECT_TRUE(events->Has(u"break-start(1.0)"));
  ASSERT_EQ(eVxS_Break, State());
  EXPECT_HR(S_OK, playlist->MediaEnd(CComBSTR(u"ch"), item_test::Face(clip), 0));
  ASSERT_EQ(eVxS_Running, State());
  // The camera ran on for the second of the break; its next frame continues at 1.04.
  const size_t before = output->Count();
  // The camera's clock now reads 2.08 s, but the item goes on at 1.04 s. On the list the break's
  // second is added, which gives 2.04 s.
  ASSERT_HR(S_OK, Send(Sender(0), 20800000, 21200000, eQvF_Live));
  ASSERT_HR(S_OK, Send(Sender(0), 21200000, 21600000, eQvF_Live));
  ASSERT_EQ(before + 2, output->Count());
  const std::vector<Frame> frames = output->Frames();
  EXPECT_EQ(10400000, frames[before].time.rtStartTime);
  EXPECT_EQ(20400000, frames[before].listTime) << "after the one-second break";
  EXPECT_EQ(10800000, frames[before + 1].time.rtStartTime);
  EXPECT_EQ(1u, events->Named(u"break-start").size()) << "the break is not entered again";
}

TEST_F(SwitchPlayTest, ALiveItemEndsAtItsOutPointAndItsLastFrameIsDropped) {
  Set(u"loop", u"false");
  CComPtr<CCoVxItem> live = Item(u"cam");
  inners[0]->device = true;
  // The out point and the live flag are both set before UpdatePlayTime, which has to take them
  // into account.
  ASSERT_HR(S_OK, live->PropsSet(CComBSTR(u"out"), CComBSTR(u"1")));
  live->UpdatePlayTime(false, true);
  Start();
  // 25 frames fill exactly 0 to 1.0 s. The last begins at 0.96 s and ends on the out point, which
  // does not yet end the item.
  ASSERT_HR(S_OK, SendRun(Sender(0), 0, 25, eQvF_Live));
  EXPECT_FALSE(events->Has(u"EOF((null))"));
  const size_t before = output->Count();
  // This frame begins at the out point itself. The point is outside the range, so the frame ends
  // the item and is not sent.
  Send(Sender(0), 10000000, 10400000, eQvF_Live);
  EXPECT_TRUE(events->Has(u"EOF((null))"));
  EXPECT_EQ(before, output->Count()) << "the frame past the out point is not sent";
}

}  // namespace

namespace {

TEST_F(SequenceTest, ACloseForAnInternalReceiverClosesItemsButKeepsTheList) {
  // The objects are closed in both cases. With an internal receiver the list and its current item
  // stay, otherwise the list is emptied.
  for (const char16_t* receiver : {u"1", u"0"}) {
    if (*receiver == u'0') Renew();  // a fresh playlist for each case
    CComPtr<CCoVxItem> a = Item(u"a");
    Item(u"b");
    Set(u"internal_receiver", receiver);
    ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
    playlist->ObjectClose();
    for (auto& inner : inners) EXPECT_GE(inner->objectCloses, 1);
    const bool kept = *receiver == u'1';
    EXPECT_EQ(kept ? 2u : 0u, playlist->List_I().Count());
    EXPECT_EQ(kept, Is(playlist->CurrentItem_I(), a));
    if (kept) {
      // The kept items do not keep their playlist alive: its last release lets them and their
      // objects go. An item held elsewhere outlives it and answers on its own.
      playlist.Release();
      EXPECT_EQ(1u, inners[1]->Refs()) << "only the test holds b's object";
      // Item a is held by the test. Without its playlist it still passes the seek on to its own
      // object.
      EXPECT_HR(S_OK, a->FilePosSet(2.0, 0));
      EXPECT_DOUBLE_EQ(2.0, inners[0]->pos);
      a.Release();
      EXPECT_EQ(1u, inners[0]->Refs());
    }
  }
}

}  // namespace

namespace {

TEST_F(SequenceTest, TheLastReferenceGoneWithAQueuedEventLetsThePlaylistGoOffItsEventsThread) {
  // Holds the events thread inside the first event until the test opens it.
  class Gate : public CRefCounted<Gate, IVxCallback> {
   public:
    STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override {
      // The exchange lets only the first event wait; later ones pass straight through.
      if (!entered.exchange(true))
        while (!open.load()) Sleep(1);
      return S_OK;
    }
    STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
    std::atomic<bool> entered{false}, open{false};
  };
  CComPtr<Gate> gate = Gate::Make();
  Item(u"a");
  // Events go through the queue and its thread instead of being raised inside the call. Otherwise
  // the start itself would be stuck at the gate.
  Set(u"object::on_event.sync", u"false");
  ASSERT_HR(S_OK, playlist->ObjectCallbackSet(gate, 0));
  Start();
  // The events thread must already be inside the callback before the close, so that events are
  // certain to be pending when the test lets go.
  ASSERT_TRUE(corvane::test::Eventually([&] { return gate->entered.load(); }));
  playlist->ObjectClose();
  playlist.Release();  // the queued events hold the playlist now
  // Opened only after the release. Any earlier, the queue could empty first, and the test itself
  // would drop the last reference.
  gate->open = true;
  // The playlist goes on another thread, so this waits until only the test holds the item's
  // object.
  EXPECT_TRUE(corvane::test::Eventually([&] { return inners[0]->Refs() == 1; })) << "the playlist and its item went";
}

TEST_F(SequenceTest, AListWithAnInPointStartsThere) {
  Item(u"a", 2);
  CComPtr<CCoVxItem> b = Item(u"b", 5);
  Set(u"in", u"3");
  Start();
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), b));
  EXPECT_DOUBLE_EQ(1.0, inners[1]->pos) << "3 s into the list: 1 s into b";
  EXPECT_EQ(eVxS_Running, State());
}

TEST_F(SwitchPlayTest, AStopCommandAsTheFirstItemStopsTheStartingList) {
  CommandAdded(u"stop");
  Item(u"a");
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  // Sets the current item directly, so that the start begins on the command and has to handle a
  // stop while it is still under way.
  playlist->List_I().m_apCurItem = playlist->List_I().Items().front();  // the command is current
  // The start runs on its own thread: a deadlock there fails the test instead of hanging it.
  auto done = std::make_shared<std::promise<HRESULT>>();
  std::future<HRESULT> started = done->get_future();
  CComPtr<CCoVxPlaylist> list = playlist;
  std::thread([list, done] { done->set_value(list->FilePlayPause_I(-1.0)); }).detach();
  if (started.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the start with a stop command deadlocked";
    // Leaves at once without running destructors. The thread would still be stuck inside the
    // playlist, and an ordinary teardown could wait for it for ever.
    std::_Exit(1);
  }
  // The start reports success although the list ends up stopped: the stop came from a command that
  // ran as asked.
  EXPECT_HR(S_OK, started.get());
  EXPECT_EQ(eVxS_Stopped, State());
  EXPECT_TRUE(events->Has(u"stop(0.0)"));
  EXPECT_EQ(0u, events->Named(u"start").size()) << "the command stopped the list";
}

TEST_F(SequenceTest, AFrameAtAListOffsetIsTakenFromTheItemsInPoint) {
  CComPtr<CCoVxItem> a = Item(u"a");
  CComPtr<CCoVxItem> b = Item(u"b");
  ASSERT_HR(S_OK, a->FileInOutSet(2, 6));  // 4 s of a, then b from its in point 3
  ASSERT_HR(S_OK, b->FileInOutSet(3, 8));
  // inner is the index of the item expected to give the frame, and at the position in its file.
  struct Case {
    double offset;
    size_t inner;
    double at;
  };
  // Offset 1.5 gives 2 + 1.5 = 3.5 in a. Offset 4 is the edge and belongs to b, at its in point 3,
  // and 6.5 gives 3 + (6.5 - 4) = 5.5.
  for (const Case& c : {Case{0, 0, 2}, Case{1.5, 0, 3.5}, Case{4, 1, 3}, Case{6.5, 1, 5.5}}) {
    // Cleared before each case, so a position left by the one before cannot satisfy the check.
    for (auto& inner : inners) inner->frameAt = -1;
    EXPECT_HR(S_FALSE, playlist->FileFrameGet(c.offset, 0, nullptr)) << c.offset;
    EXPECT_DOUBLE_EQ(c.at, inners[c.inner]->frameAt) << "list offset " << c.offset;
  }
}

}  // namespace
