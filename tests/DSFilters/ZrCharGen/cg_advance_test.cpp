// An item's advance from frame to frame on frame times the tests choose: the pause, the Flash
// pacing, a timed change, the movement with its nudge and wrap-around, the release of hidden
// pictures, the picture update's cases, the dynamic texts on a moved clock, picture sequences and
// the Flash frame through a recording shell.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "FlashShellStub.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "Base/VxClock.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "win/testhooks.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;
// Times are in units of 100 ns: 400000 is 40 ms, so one second holds 10000000 / 400000 = 25 output
// frames, the number the frame-number case expects at 1 s.
constexpr LONGLONG kFrame = 400000;
constexpr LONGLONG kSecond = 10000000;

// Adds items to a started character generator and calls their advance directly, one call per
// output frame or field, so a test picks the time, field and timecode itself. The Flash tests also
// read what the recording shell and the trace log noted during those calls.
class CharGenAdvanceTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    // The output is 64 x 32. The wrap-around and hidden-item tests rely on the width: 64 is the
    // right edge, and an x of 200 lies beyond it.
    Start(64, 32);
  }
  void TearDown() override {
    // The shell maker, the list of recorded shells and the clock shift live outside the fixture,
    // so they are put back here; otherwise the next test would start with this one's shells or on
    // a moved clock.
    FlashShellMakerSetForTests(nullptr);
    RecordingFlashShells().clear();
    CorvaneTestSetSystemTimeShift(0);
    CharGenSyncTest::TearDown();
  }
  CGItem* Add(const std::u16string& desc, const char16_t* id, double x = 0, double y = 0, LONG show = 1) {
    CComBSTR name(id);
    // The expectation does not stop the test when adding fails, so callers check the returned
    // pointer before using it.
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc.c_str()), x, y, 0, show, &name));
    return cg_->FindItem(id);
  }
  // One call of the advance on the output's picture (or none), as the pass makes it.
  HRESULT Next(CGItem* item, LONGLONG time, INT field = -1, DWORD timecode = 0, bool withFormat = true) {
    // The items' lock is held for the whole call, since the advance is entered here directly and
    // not through the generator's own pass.
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    const PIC_PROPS format = cg_->DrawingFormat();
    bool done = false;
    INT visibility = 0;
    // With withFormat false the item gets a null format, which the movement test uses to look at
    // positions alone. The two out values start from false and 0 on each call, so what is kept
    // afterwards cannot be left over from an earlier frame.
    const HRESULT hr = item->NextFrame(withFormat ? &format : nullptr, done, time, field, timecode, visibility);
    lastDone_ = done;
    lastVisibility_ = visibility;
    return hr;
  }
  static std::u16string Attr(const CGItem* item, const char16_t* path) {
    CComBSTR value;
    XMLParse::PropsGetStr(item->Node(), path, value);
    // A null string becomes "(absent)", so a missing property can be told from one that is present
    // but empty.
    return value.m_str ? std::u16string(value.m_str) : u"(absent)";
  }
  CGItem* AddFlash() {
    const std::u16string movie = corvane::win::ToUtf16((Dir() / "movie.swf").string());
    // An empty file is enough at that path, because the recording shell stands in for the player
    // and the tests choose what it reports.
    EXPECT_TRUE(corvane::test::RunCommand("touch '" + corvane::win::ToUtf8(movie) + "'"));
    // The maker has to be in place before the item is added, as the shell taken from the list
    // below is the one made while adding.
    FlashShellMakerSetForTests(&MakeRecordingFlashShell);
    CGItem* item = Add(u"<cg-item><cg-props width='32' height='16'/><img path='" + movie + u"'/></cg-item>", u"movie");
    // Null when adding made no shell; the tests check shell_ together with the item before they
    // use it.
    shell_ = RecordingFlashShells().empty() ? nullptr : RecordingFlashShells().back().p;
    if (shell_) shell_->playState = 3;  // running
    return item;
  }
  // The calls that move the movie, in order.
  std::vector<std::u16string> Playback() const {
    std::vector<std::u16string> out;
    // The prefix match takes in both "GetVideo" and "GetVideo(none)", the render into no buffer;
    // "Pause" and "Run" must match exactly.
    for (const std::u16string& c : shell_->calls)
      if (c.rfind(u"GetVideo", 0) == 0 || c == u"Pause" || c == u"Run") out.push_back(c);
    return out;
  }
  // The pacing decisions the traces tell, in order: U(pdate), D(up), S(kip).
  static std::string Pacing(LogCapture& log) {
    std::string out;
    // A FLASH trace that is neither an update nor a duplicate counts as a skip. One call can leave
    // several letters, so the string may be longer than the number of calls.
    for (const std::u16string& line : log.Matching(u"FLASH\n"))
      out += line.find(u"UPDATE FLASH") != std::u16string::npos ? 'U'
             : line.find(u"DUP FLASH") != std::u16string::npos  ? 'D'
                                                                 : 'S';
    return out;
  }
  std::vector<std::u16string> Pngs(std::initializer_list<const char*> colours) {
    std::vector<std::u16string> files;
    for (const char* c : colours) files.push_back(Png(c, 4));
    return files;
  }
  static std::u16string Joined(const std::vector<std::u16string>& files) {
    std::u16string path;
    // A sequence is given to an item as one path with its files separated by "|"; a single file
    // gets no separator.
    for (const std::u16string& f : files) path += (path.empty() ? u"" : u"|") + f;
    return path;
  }

  bool lastDone_ = false;
  INT lastVisibility_ = 0;
  RecordingFlashShell* shell_ = nullptr;
};

TEST_F(CharGenAdvanceTest, APauseDrawsOneMoreFrameThenNothing) {
  CGItem* counter = Add(u"<text type='counter' counter-start='5'>0</text>", u"count");
  ASSERT_TRUE(counter);
  // The counter shows its start value on the first call and counts on from the second: 5, then 6.
  ASSERT_HR(S_OK, Next(counter, 0));
  EXPECT_EQ(u"5", counter->m_strText);
  // A requested pause is a state of its own: the next call still draws, then turns it into the
  // paused state by itself.
  counter->m_cgProps.bPauseItem = CGItem::ePS_Requested;
  ASSERT_HR(S_OK, Next(counter, kFrame));
  EXPECT_EQ(u"6", counter->m_strText) << "the asked pause still draws this frame";
  EXPECT_EQ(CGItem::ePS_Paused, counter->m_cgProps.bPauseItem);
  for (int n = 2; n < 5; ++n) ASSERT_HR(S_OK, Next(counter, n * kFrame));
  EXPECT_EQ(u"6", counter->m_strText);
  // The description holds the value for the next frame. After showing 6 it is 7, and it stays 7
  // through the three paused calls, so the count stood still and not just the displayed text.
  EXPECT_EQ(u"7", Attr(counter, u"internal::counter"));

  // A paused Flash movie is neither paced nor asked for frames.
  CGItem* movie = AddFlash();
  ASSERT_TRUE(movie && shell_);
  // Set straight to paused, without the requested state, so not even the one extra frame is due.
  // The calls recorded while loading are cleared next, leaving just what the advance does.
  movie->m_cgProps.bPauseItem = CGItem::ePS_Paused;
  shell_->calls.clear();
  LogCapture log;
  for (int n = 0; n < 3; ++n) ASSERT_HR(S_OK, Next(movie, n * kFrame));
  EXPECT_TRUE(Playback().empty());
  EXPECT_EQ("", Pacing(log));
}

TEST_F(CharGenAdvanceTest, FlashPacingFollowsTheMovieFrameAgainstTheOutputs) {
  struct Case {
    const char* what;
    LONGLONG movieFrame;
    double speed;
    INT field;
    std::string pacing;  // over five calls
  };
  // The ratio of movie frame to output frame decides. 800000 against 400000 gives alternating
  // updates and duplicates after the first two calls; speed 2 makes it 800000 / 2 = 400000, an
  // update each time. At 200000 two movie frames fall into one output frame, so each call after
  // the first makes one skip and one update: nine letters from five calls.
  const Case cases[] = {
      {"a movie frame of two output frames", 800000, 1.0, -1, "UUDUD"},
      {"at speed 2 it counts as one", 800000, 2.0, -1, "UUUUU"},
      {"per field the movie frame counts double", 800000, 1.0, 0, "UDUDD"},
      {"a short movie frame catches up with renders into no buffer", 200000, 1.0, -1, "USUSUSUSU"},
  };
  CGItem* movie = AddFlash();
  ASSERT_TRUE(movie && shell_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    movie->m_rtAvgFrame = c.movieFrame;
    movie->m_dblSpeed = c.speed;
    // The pacing counts frames from call to call, so without a restart each case would be paced
    // against the counts of the one before.
    movie->FieldCountersRestart();
    shell_->calls.clear();
    LogCapture log;
    for (int n = 0; n < 5; ++n) ASSERT_HR(S_OK, Next(movie, n * kFrame, c.field));
    EXPECT_EQ(c.pacing, Pacing(log));
    // The traces say what was decided and the shell says what was done; each S must have its
    // render into no buffer.
    const size_t skips = std::count(c.pacing.begin(), c.pacing.end(), 'S');
    const std::vector<std::u16string> calls = Playback();
    EXPECT_EQ(skips, size_t(std::count(calls.begin(), calls.end(), u"GetVideo(none)")));
  }
}

TEST_F(CharGenAdvanceTest, MovementNudgesTheFirstFieldOntoWholeLines) {
  // The first field moves by the nudge (y + 1: 11.6, 11.4) and then by its speed.
  struct Case {
    double y, speed, afterField0, afterField1;
  };
  // First row: 10.6 + 1 = 11.6, plus 0.6 gives 12.2 after the first field, and 12.8 after the
  // second, which is not nudged. At 1.5 lines per field there is no nudge: 10.6 + 1.5 = 12.1. A
  // negative speed is nudged down too: 10.4 + 1 - 0.6 = 10.8.
  const Case cases[] = {
      {10.6, 0.6, 12.2, 12.8},
      {10.6, 1.5, 12.1, 13.6},  // no nudge
      {10.4, -0.6, 10.8, 10.2},
  };
  CGItem* item = Add(u"<text>Ab</text>", u"mover");
  ASSERT_TRUE(item);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    item->m_cgProps.ptPos = {0, c.y};
    item->m_ptMovement = {0, c.speed};
    ASSERT_HR(S_OK, Next(item, 0, 0, 0, false));
    // Fractions such as 10.6 and 0.6 have no exact binary form, hence the tolerance; the whole
    // numbers further down are compared without one.
    EXPECT_NEAR(c.afterField0, item->m_cgProps.ptPos.y, 1e-9);
    ASSERT_HR(S_OK, Next(item, 0, 1, 0, false));
    EXPECT_NEAR(c.afterField1, item->m_cgProps.ptPos.y, 1e-9);
  }
  // The movement is a speed per field. With field -1 the call stands for a whole frame, so 3 moves
  // the item by 6.
  item->m_ptMovement = {3, 0};
  item->m_cgProps.ptPos = {0, 0};
  ASSERT_HR(S_OK, Next(item, 0, -1, 0, false));
  EXPECT_DOUBLE_EQ(6, item->m_cgProps.ptPos.x) << "a whole frame moves two fields' worth";
}

TEST_F(CharGenAdvanceTest, AMovingItemWrapsAroundOrEnds) {
  // The loop case expects its end event with this setting on.
  ASSERT_TRUE(cg_->Settings().Set(u"Ticker.LoopEOS", u"1"));
  struct Case {
    const char* what;
    double x, speed;
    eCG_PlayingMode mode;
    double newX;  // NaN: it does not move back
    HRESULT result;
    size_t events;
  };
  // NaN marks a row where the item simply moves on. It equals nothing, itself included, so the
  // check below uses isnan.
  const double stays = std::numeric_limits<double>::quiet_NaN();
  // The item is 20 wide. From -30 it moves to -32, its right side at -12, so it is out on the left
  // and returns at 64. From 70 it moves to 72, past the right edge, and returns at -20, just
  // outside the left one. The one-time item stays at -32 and reports its end.
  const Case cases[] = {
      {"left the left edge: back at the right edge, with the end event", -30, -2, eCGPM_Loop, 64, S_OK, 1},
      {"left the right edge: back at the left edge less its width", 70, 2, eCGPM_Loop, -20, S_OK, 0},
      {"a one-time item ends", -30, -2, eCGPM_OneTime, stays, CGItem::kClipEnded, 0},
      {"no speed never wraps", -30, 0, eCGPM_Loop, stays, S_OK, 0},
  };
  CGItem* item = Add(u"<cg-item><cg-props width='20' height='10'/><graphics type='rect' color='red'/></cg-item>", u"crawl");
  ASSERT_TRUE(item);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    item->m_cgProps.ePlayingMode = c.mode;
    // Halved because a call without a field moves two fields' worth; the speed in the table is
    // thus the distance per call.
    item->m_ptMovement = {c.speed / 2, 0};
    LogCapture log;
    for (int n = 0; n < 2; ++n) {
      // The position is put back before each call, so the second pass leaves the frame again and
      // must give the same result and its own event. That is why the count after the loop is
      // doubled.
      item->m_cgProps.ptPos = {c.x, 5};  // off the frame again
      EXPECT_EQ(c.result, Next(item, n * kFrame)) << n;
      EXPECT_DOUBLE_EQ(std::isnan(c.newX) ? c.x + c.speed : c.newX, item->m_cgProps.ptPos.x) << n;
    }
    EXPECT_EQ(c.events * 2, log.Matching(u"Put_OnEndOfClip( crawl)").size());
  }
}

TEST_F(CharGenAdvanceTest, ATransitionReachesItsTargetOnItsLastStepAndSaysSoOnce) {
  CGItem* item = Add(u"<text>Ab</text>", u"slide", 0, 4);
  ASSERT_TRUE(item);
  // The target starts as a copy of the current properties, so x is the one value that changes.
  CG_ITEM_PROPS_INT target = item->m_cgProps;
  target.ptPos.x = 100;
  item->AutoBlurSet(true, true);  // an entry's blur, as "on-show" blur gives it
  // Four linear steps from 0 to 100 are 25 each: 25, 50, 75, 100. The fourth call reaches the
  // target and reports done; the two calls after it leave x at 100 and report nothing.
  item->TransitionSetup(target, 4, eCGMT_Linear);
  std::vector<bool> done;
  for (int n = 0; n < 6; ++n) {
    ASSERT_HR(S_OK, Next(item, n * kFrame));
    done.push_back(lastDone_);
    EXPECT_DOUBLE_EQ(n < 3 ? 25.0 * (n + 1) : 100.0, item->m_cgProps.ptPos.x) << n;
  }
  EXPECT_EQ((std::vector<bool>{false, false, false, true, false, false}), done);
  EXPECT_EQ(u"100", Attr(item, u"cg-props::pos-x")) << "written back with its target";
  EXPECT_EQ(u"(absent)", Attr(item, u"effects::blur::auto")) << "the automatic blur went with the change";
}

TEST_F(CharGenAdvanceTest, PictureUpdateCases) {
  // A graphics group without a size only notes the output's format.
  CGItem* group = Add(u"<cg-item><graphics type='rect' color='red'/></cg-item>", u"box");
  CGItem* member = Add(u"<text>M</text>", u"member");
  ASSERT_TRUE(group && member);
  ASSERT_TRUE(member->SetGroup(group));
  // The size is zeroed and the item closed before the update, so the empty picture checked below
  // is the result of the update and not of a picture never looked at.
  group->m_cgProps.szItem = {0, 0};
  group->Close(u"test");
  const PIC_PROPS format = cg_->DrawingFormat();
  EXPECT_HR(S_OK, group->UpdateItemImage(&format, 0, -1, 0));
  EXPECT_EQ(format.fccType, group->Picture().fccType);
  EXPECT_TRUE(group->PictureBytes().empty());
  // An item of 1 x 1 has nothing to show.
  CGItem* dot = Add(u"<cg-item><cg-props width='1' height='1'/><graphics type='rect' color='red'/></cg-item>", u"dot");
  ASSERT_TRUE(dot);
  // The size is set on the item itself, so the case does not depend on the size that loading the
  // description gave it. S_FALSE here means no picture, not a failure.
  dot->m_cgProps.szItem = {1, 1};
  EXPECT_HR(S_FALSE, dot->UpdateItemImage(&format, 0, -1, 0));
  // A reference whose source has its picture and alpha plane leaves the source alone.
  CGItem* source = Add(u"<text>Src</text>", u"src");
  CGItem* ref = Add(u"<text>R</text>", u"ref");
  ASSERT_TRUE(source && ref);
  ASSERT_TRUE(ref->SetRefItem(source));
  ASSERT_HR(S_OK, source->UpdateItemImage(&format, 0, -1, 0));
  // The address of the picture data is kept for comparison; a source that got a new buffer would
  // show a different one.
  const uint8_t* before = source->PictureBytes().data();
  source->m_strText = u"changed";  // would show if the source were drawn again
  source->m_bTextSet = true;
  EXPECT_HR(S_OK, ref->UpdateItemImage(&format, 0, -1, 0));
  EXPECT_EQ(before, source->PictureBytes().data());
}

TEST_F(CharGenAdvanceTest, AHiddenItemGivesItsPictureBackUnlessKeptAlive) {
  struct Case {
    const char* what;
    const char16_t* keepAlive;  // the item's "keep-alive", none for absent
    bool referenced;
    bool kept;
  };
  const Case cases[] = {
      {"closed and drawn again when shown", nullptr, false, false},
      {"keep-alive keeps it", u"true", false, true},
      {"a reference keeps it", nullptr, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Items of earlier cases stay in the generator, so each case needs its own id: t0, t1, t2,
    // with an "r" added for the reference.
    const std::u16string id = u"t" + std::u16string(1, char16_t(u'0' + n++));
    CGItem* item = Add(u"<text>Ab</text>", id.c_str(), 4, 4);
    ASSERT_TRUE(item);
    if (c.keepAlive) XMLParse::PropsStringSet(item->Node(), u"keep-alive", c.keepAlive, true, false);
    // The referring item is added with show 0: it matters for the link it holds on the source, not
    // for being shown itself.
    CGItem* ref = c.referenced ? Add(u"<text>R</text>", (id + u"r").c_str(), 0, 0, 0) : nullptr;
    if (ref) {
      ASSERT_TRUE(ref->SetRefItem(item));
    }
    ASSERT_HR(S_OK, Next(item, 0));
    // The item must have a picture first, or finding none after it leaves the frame would prove
    // nothing.
    ASSERT_FALSE(item->PictureBytes().empty());
    item->m_cgProps.ptPos = {200, 4};  // off the frame
    ASSERT_HR(S_OK, Next(item, kFrame));
    // The visibility comes back as -1 off the frame and 1 on it. It turns to -1 in all three
    // cases, whether or not the picture is kept.
    EXPECT_EQ(-1, lastVisibility_);
    EXPECT_EQ(c.kept, !item->PictureBytes().empty());
    item->m_cgProps.ptPos = {4, 4};
    ASSERT_HR(S_OK, Next(item, 2 * kFrame));
    EXPECT_EQ(1, lastVisibility_);
    EXPECT_FALSE(item->PictureBytes().empty()) << "there again once visible";
  }
}

TEST_F(CharGenAdvanceTest, DynamicTextsOnAMovedClock) {
  // The date-time cases show local time, so the zone is fixed to make 13:05 come out the same on
  // every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-01 13:05:07 UTC as a file time.
  constexpr LONGLONG kAt = 134168439070000000LL;
  {
    // The shift is relative to the real clock, so it is set to zero before reading that clock; the
    // difference to kAt then makes the clock read kAt and run on from there. The time is 7 s into
    // its minute, which leaves 53 s before an HH:mm text would change.
    CorvaneTestSetSystemTimeShift(0);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const LONGLONG real = static_cast<LONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    CorvaneTestSetSystemTimeShift(kAt - real);
  }
  const DWORD valid = 0x80000000u;
  // One byte each for hours, minutes, seconds and frames, from the top down, with the highest bit
  // marking the timecode as valid. A plain 0 therefore means no timecode, not 00:00:00:00.
  const DWORD tc = valid | 1u << 24 | 2u << 16 | 3u << 8 | 4u;  // 01:02:03:04
  struct Case {
    const char* what;
    const char16_t* desc;
    LONGLONG time;
    DWORD timecode;
    const char16_t* shown;
  };
  // The frame number is the time over the frame duration: 10000000 / 400000 = 25. The frame time
  // 12345678 splits into 1 s, 234 ms and a rest of 5678 units of 100 ns, shown after the
  // apostrophe.
  const Case cases[] = {
      {"date-time two hours back", u"<text type='date-time' time-offset='02:00:00' backward-offset='yes'>HH:mm</text>", 0,
       0, u"11:05"},
      {"date-time two hours on", u"<text type='date-time' time-offset='02:00:00'>HH:mm</text>", 0, 0, u"15:05"},
      {"stopwatch from an hour", u"<text type='stopwatch' start-time='01:00:00'></text>", 0, 0, u"01:00:00.000"},
      {"timecode without a source keeps its text", u"<text type='timecode'>HH:MM:SS:FF</text>", 0, 0, u"HH:MM:SS:FF"},
      {"timecode of the source", u"<text type='timecode'>x</text>", 0, tc, u"01:02:03:04"},
      {"timecode plus a second", u"<text type='timecode' time-offset='00:00:01:00'>x</text>", 0, tc, u"01:02:04:04"},
      {"timecode plus a frame", u"<text type='timecode' time-offset='00:00:00:01'>x</text>", 0, tc, u"01:02:03:05"},
      {"frame number at 1 s", u"<text type='frame-number'>0</text>", kSecond, 0, u"25"},
      {"frame time", u"<text type='frame-time'>0</text>", 12345678, 0, u"1.234'5678"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string id = u"d" + std::u16string(1, char16_t(u'a' + n++));
    CGItem* item = Add(c.desc, id.c_str(), 1, 1);
    ASSERT_TRUE(item);
    ASSERT_HR(S_OK, Next(item, c.time, -1, c.timecode));
    // "(element)" stands for an item whose text was not set, and no row expects it; even the
    // timecode without a source must have set its text.
    EXPECT_EQ(std::u16string(c.shown), item->m_bTextSet ? item->m_strText : u"(element)");
  }
}

TEST_F(CharGenAdvanceTest, ACounterCountsFramesAndATimerRunsOutLaterForAPause) {
  CGItem* counter = Add(u"<text type='counter' counter-start='5'>0</text>", u"count");
  ASSERT_TRUE(counter);
  std::vector<std::u16string> shown;
  for (int n = 0; n < 3; ++n) {
    // Both fields of a frame get the same time. The count moves on with field 0, and field 1 must
    // show the same number.
    ASSERT_HR(S_OK, Next(counter, n * kFrame, 0));
    shown.push_back(counter->m_strText);
    ASSERT_HR(S_OK, Next(counter, n * kFrame, 1));
    EXPECT_EQ(shown.back(), counter->m_strText) << "the second field changes nothing";
  }
  EXPECT_EQ((std::vector<std::u16string>{u"5", u"6", u"7"}), shown);

  // A timer of 10 s runs out 10 s on, 13 s with a pause of 3 s in between.
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "with a pause" : "without");
    CorvaneTestSetSystemTimeShift(0);
    CGItem* timer = Add(u"<text type='timer' start-time='00:00:10'>ss</text>", pause ? u"t2" : u"t1");
    ASSERT_TRUE(timer);
    timer->m_cgProps.bPauseItem = CGItem::ePS_Running;
    // Without a noted start the next call starts the timer afresh and writes the new start into
    // the description, from where it is read back below.
    XMLParse::PropsRemove(timer->Node(), u"internal::utc-start");
    ASSERT_HR(S_OK, Next(timer, 0));
    EXPECT_EQ(u"10", timer->m_strText);
    // The clock from the start the timer noted.
    const LONGLONG start = static_cast<LONGLONG>(std::stoull(corvane::win::ToUtf8(Attr(timer, u"internal::utc-start")), nullptr, 16));
    // Puts the clock at an offset from the timer's start. The shift is cleared first because the
    // current time would otherwise include the old shift, and the new one would be off by that
    // much.
    const auto clockAt = [start](LONGLONG offset) {
      CorvaneTestSetSystemTimeShift(0);
      CorvaneTestSetSystemTimeShift(start + offset - FileTimeNow());
    };
    // The clock stands at 3.5 s, leaving 6.5 s, shown as 06 because the fraction is dropped.
    // Aiming at half seconds leaves room for the real time that passes before the call.
    clockAt(4 * kSecond - kSecond / 2);
    ASSERT_HR(S_OK, Next(timer, kFrame));
    EXPECT_EQ(u"06", timer->m_strText) << "6.5 s left";
    if (pause) {
      timer->m_cgProps.bPauseItem = CGItem::ePS_Paused;
      ASSERT_HR(S_OK, Next(timer, 2 * kFrame));  // the pause begins now
      // The pause began at 3.5 s and ends at 6.5 s. Those 3 s are not counted, so 6.5 s are still
      // left; counted, they would leave 3.5 s and show 03.
      clockAt(7 * kSecond - kSecond / 2);
      timer->m_cgProps.bPauseItem = CGItem::ePS_Running;
      ASSERT_HR(S_OK, Next(timer, 3 * kFrame));
      EXPECT_EQ(u"06", timer->m_strText) << "it stood still";
    }
    const LONGLONG end = (pause ? 13 : 10) * kSecond;
    // The end is bracketed: half a second before it the timer still runs, and 10 ms after it the
    // call reports the end, with the text at 00.
    clockAt(end - kSecond / 2);
    EXPECT_HR(S_OK, Next(timer, 4 * kFrame));
    clockAt(end + kSecond / 100);
    EXPECT_HR(CGItem::kClipEnded, Next(timer, 5 * kFrame));
    EXPECT_EQ(u"00", timer->m_strText);
  }
}

TEST_F(CharGenAdvanceTest, SubtitlesLookUpTheTimeAfterTheirOffset) {
  CGItem* item = Add(u"<text type='subtitles' time-offset='500'>x</text>", u"sub", 1, 1);
  ASSERT_TRUE(item);
  // The cue is loaded straight into the item. Its offset of 500 ms is added to the frame time:
  // time 0 looks up 0.5 s and finds nothing, while 5000000 looks up 1.0 s, the very start of the
  // cue, which already counts as inside.
  ASSERT_HR(S_OK, item->m_timedText.LoadSRT(u"1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n"));
  ASSERT_HR(S_OK, Next(item, 0));
  EXPECT_FALSE(item->HasContent()) << "nothing at 0.5 s";
  ASSERT_HR(S_OK, Next(item, 5000000));
  EXPECT_TRUE(item->HasContent()) << "1.0 s with the offset";
  std::u16string text;
  XMLParse::MarkupToText(CGItem::DescriptionChildGet(item->Node(), u"text").Peek(), text);
  EXPECT_EQ(u"Hello", text);
}

TEST_F(CharGenAdvanceTest, PictureSequencesPlayByModeRepeatAndSpeed) {
  const std::vector<std::u16string> files = Pngs({"red", "green", "blue"});
  struct Case {
    const char* what;
    eCG_PlayingMode mode;
    const char16_t* repeat;
    double speed;
    size_t frames;
    std::vector<HRESULT> results;
    std::vector<LONG> indices;
  };
  constexpr HRESULT E = CGItem::kClipEnded;
  // The end is reported on the call after the last picture, and the index stays on that picture:
  // three pictures played twice give six good calls and the end on the seventh. At speed -1 a loop
  // starts at index 2 and goes from 0 back to 2.
  const Case cases[] = {
      {"one time", eCGPM_OneTime, nullptr, 1, 3, {0, 0, 0, E, E}, {0, 1, 2, 2, 2}},
      {"repeated twice", eCGPM_OneTime, u"2", 1, 3, {0, 0, 0, 0, 0, 0, E}, {0, 1, 2, 0, 1, 2, 2}},
      {"a loop never ends", eCGPM_Loop, nullptr, 1, 3, {0, 0, 0, 0, 0}, {0, 1, 2, 0, 1}},
      {"a single frame never ends", eCGPM_OneTime, nullptr, 1, 1, {0, 0, 0}, {0, 0, 0}},
      {"backwards from the last", eCGPM_Loop, nullptr, -1, 3, {0, 0, 0, 0}, {2, 1, 0, 2}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::u16string> list(files.begin(), files.begin() + c.frames);
    const std::u16string id = u"s" + std::u16string(1, char16_t(u'0' + n++));
    CGItem* item = Add(u"<img path='" + Joined(list) + u"'/>", id.c_str(), 1, 1);
    ASSERT_TRUE(item);
    item->m_cgProps.ePlayingMode = c.mode;
    // With the sequence's own rate off, the speed sets the step per call: 1 moves one picture on,
    // -1 one back.
    item->m_bOriginalRate = false;
    item->m_dblSpeed = c.speed;
    if (c.repeat) XMLParse::PropsStringSet(item->Node(), u"img::repeat-seq", c.repeat, true, false);
    std::vector<HRESULT> results;
    std::vector<LONG> indices;
    // The length of the expected results sets the number of calls. The index is read after an
    // ended call too.
    for (size_t k = 0; k < c.results.size(); ++k) {
      results.push_back(Next(item, static_cast<LONGLONG>(k) * kFrame));
      indices.push_back(item->m_nPictureIndex);
    }
    EXPECT_EQ(c.results, results);
    EXPECT_EQ(c.indices, indices);
  }
}

// SetPlayingFrame selects a picture of the sequence, none past its end.
TEST_F(CharGenAdvanceTest, APlayingFrameSelectsThatPictureOfTheSequence) {
  CGItem* item = Add(u"<img path='" + Joined(Pngs({"red", "green", "blue"})) + u"'/>", u"seq", 1, 1);
  ASSERT_TRUE(item);
  const CComBSTR id(u"seq");
  // Pairs of the frame asked for and the one reported. With three pictures 2 is the last index, so
  // 3 gives -1; the negative -2 gives 0.
  const std::pair<LONG, LONG> cases[] = {{1, 1}, {-2, 0}, {2, 2}, {3, -1}};
  for (const auto& [asked, shown] : cases) {
    ASSERT_HR(S_OK, cg_->SetPlayingFrame(id, asked));
    // No case expects -9, so a call that left the value unwritten would fail the comparison.
    LONG frame = -9;
    ASSERT_HR(S_OK, cg_->GetPlayingFrame(id, &frame, nullptr));
    EXPECT_EQ(shown, frame) << "asked " << asked;
  }
}

// A sequence at its own rate that ran to its end plays again from its first picture once
// restarted (a rewind), rather than at the time it had reached.
TEST_F(CharGenAdvanceTest, ARestartedSequencePlaysAgainFromItsFirstPicture) {
  CGItem* item = Add(u"<img path='" + Joined(Pngs({"red", "green", "blue"})) + u"'/>", u"again", 1, 1);
  ASSERT_TRUE(item);
  item->m_cgProps.ePlayingMode = eCGPM_OneTime;
  // The test depends on the sequence playing at its own rate, where the picture follows the time,
  // so this is checked and not assumed.
  ASSERT_TRUE(item->m_bOriginalRate);
  LONGLONG k = 0;
  for (; k < 4; ++k) Next(item, k * kFrame);
  // The end is reached at k = 4, and k then goes on to 5. The times after the restart continue
  // from there and do not return to 0, so index 0 shows that the restart set a new starting point.
  ASSERT_HR(CGItem::kClipEnded, Next(item, k++ * kFrame));
  ASSERT_EQ(2, item->m_nPictureIndex);
  ASSERT_HR(S_OK, item->Reinit());
  std::vector<LONG> indices;
  for (int n = 0; n < 3; ++n, ++k) {
    ASSERT_HR(S_OK, Next(item, k * kFrame));
    indices.push_back(item->m_nPictureIndex);
  }
  EXPECT_EQ((std::vector<LONG>{0, 1, 2}), indices);
}

// A restart clears the frame counters the Flash pacing keeps, so a rewound movie is not paced
// against the frames of its previous run.
TEST_F(CharGenAdvanceTest, ARestartedFlashMovieCountsItsFramesAgainFromZero) {
  CGItem* movie = AddFlash();
  ASSERT_TRUE(movie && shell_);
  // Half an output frame, so the movie has frames to catch up with. Both counters must be above
  // zero before the restart, or finding zero afterwards would mean nothing.
  movie->m_rtAvgFrame = 200000;
  for (int n = 0; n < 3; ++n) ASSERT_HR(S_OK, Next(movie, n * kFrame));
  ASSERT_GT(movie->m_nFlashFrames[0], 0);
  ASSERT_GT(movie->m_nFlashFrames[1], 0);
  ASSERT_HR(S_OK, movie->Reinit());
  EXPECT_EQ(0, movie->m_nFlashFrames[0]);
  EXPECT_EQ(0, movie->m_nFlashFrames[1]);
}

TEST_F(CharGenAdvanceTest, DynamicLoadingKeepsOnlyTheShownFrameDecoded) {
  ASSERT_TRUE(cg_->Settings().Set(u"ImageSeq.DynamicLoad", u"1"));
  CGItem* item = Add(u"<img path='" + Joined(Pngs({"red", "green", "blue"})) + u"'/>", u"seq", 1, 1);
  ASSERT_TRUE(item);
  // All three frames are listed from the start, although their pixels are decoded one at a time.
  ASSERT_EQ(3u, item->m_arrImageFrames.size());
  item->m_bOriginalRate = false;
  for (int k = 0; k < 4; ++k) {
    ASSERT_HR(S_OK, Next(item, k * kFrame));
    std::vector<bool> decoded;
    for (const CGItem::SeqFrame& f : item->m_arrImageFrames) decoded.push_back(!f.pixels.empty());
    // The whole pattern is compared: the shown frame must hold pixels and the two others none. The
    // index comes from the item, so the check does not depend on which picture the fourth call
    // selects.
    std::vector<bool> want(3, false);
    want[static_cast<size_t>(item->m_nPictureIndex)] = true;
    EXPECT_EQ(want, decoded) << k;
  }
}

TEST_F(CharGenAdvanceTest, AFlashMovieAtItsLastFrameEndsAndBeforeItIsKickedOn) {
  CGItem* movie = AddFlash();
  ASSERT_TRUE(movie && shell_);
  movie->m_rtAvgFrame = kFrame;  // one movie frame an output frame: every call draws
  shell_->videoResult = S_OK;
  ASSERT_HR(S_OK, Next(movie, 0));
  ASSERT_FALSE(movie->PictureBytes().empty());
  const std::vector<uint8_t> picture = movie->PictureBytes();
  // The shell now delivers no new picture. At frame 10 the movie is paused and run again to get it
  // moving; at frame 49 the same answer is taken as the end of the clip.
  shell_->videoResult = S_FALSE;
  shell_->currentFrame = 10;
  shell_->calls.clear();
  ASSERT_HR(S_OK, Next(movie, kFrame));
  const std::vector<std::u16string> kicked{u"GetVideo", u"Pause", u"Run"};
  const std::vector<std::u16string> calls = Playback();
  // The three calls must follow each other directly, but other playback calls may come before or
  // after them.
  EXPECT_TRUE(std::search(calls.begin(), calls.end(), kicked.begin(), kicked.end()) != calls.end());
  EXPECT_EQ(picture, movie->PictureBytes()) << "the previous picture stays";
  shell_->currentFrame = 49;
  EXPECT_HR(CGItem::kClipEnded, Next(movie, 2 * kFrame));

  // A drawn frame moves a stopped movie to paused and a paused one to running.
  shell_->videoResult = S_OK;
  for (const auto& [state, call] : {std::pair{1, u"Pause"}, std::pair{2, u"Run"}, std::pair{3, u""}}) {
    shell_->playState = state;
    shell_->calls.clear();
    ASSERT_HR(S_OK, Next(movie, 3 * kFrame));
    std::vector<std::u16string> want{u"GetVideo"};
    // An empty string stands for no further call, so a running movie gets its GetVideo alone.
    if (*call) want.push_back(call);
    EXPECT_EQ(want, Playback()) << state;
  }
}

}  // namespace
