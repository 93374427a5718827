// The schedule interface on frame times the tests choose: tasks at one time, the whole schedule as
// XML, timelines saved with their relative times and read back, names in any case, stopped
// timelines, a repeating timeline with pause and continue, and the basic schedule of an item.
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::Narrow;

// A null BSTR becomes the empty string, so an output left null compares equal to empty text. The
// characters are copied and the BSTR stays the caller's to free.
std::u16string Str(BSTR text) { return text ? std::u16string(text) : u""; }

// The structure is filled by position, so the argument order must follow its members: scheduled
// time first, intro time second, show or hide last. The default intro of 0.5 is what the save test
// looks for as intro-time='0.5'.
CG_SCHEDULE_TIMES At(double time, double intro = 0.5, LONG showHide = 0) {
  return CG_SCHEDULE_TIMES{time, intro, 0.0, 0.0, showHide};
}

// 1/16 s frames keep every window edge exact in binary.
constexpr LONGLONG kFrame = 625000;

// The frame_ counter is the clock of these tests: time moves on when Frame() runs, by kFrame a
// step, so a test decides exactly which instants the generator sees. At 16 frames a second, frame
// n stands for n / 16 s.
class CharGenScheduleTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(64, 32);
    // The generator is given the same frame length that Frame() steps by. With another length
    // here, the frame numbers the tests expect would no longer match the task times.
    cg_->OutputTimingSet(eCGI_Progressive, kFrame);
  }
  // Both calls get the same time, and the counter moves on after them. A failed ASSERT leaves just
  // this helper, so the test that called it goes on.
  void Frame() {
    ASSERT_HR(S_OK, cg_->OnSampleTime(frame_ * kFrame));
    ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), nullptr, frame_ * kFrame, 0, nullptr, nullptr));
    ++frame_;
  }
  // Without params the call gets an empty CComBSTR, not the text of an empty literal. The task has
  // the default times of At(): an intro of 0.5 s and show/hide 0.
  void Add(const char16_t* timeline, const char16_t* id, double time, const char16_t* params = nullptr) {
    CG_SCHEDULE_TIMES times = At(time);
    ASSERT_HR(S_OK, cg_->ScheduleAdd(CComBSTR(timeline), CComBSTR(id), params ? CComBSTR(params) : CComBSTR(), &times));
  }
  LONG Count(const char16_t* timeline) {
    // Begins at -1, which no real count equals, so a call that fails and leaves its output alone
    // is not taken for an empty timeline. Tasks() then simply runs no pass.
    LONG count = -1;
    EXPECT_HR(S_OK, cg_->ScheduleGetCount(CComBSTR(timeline), &count));
    return count;
  }
  // Identifier and scheduled time of each task of the timeline, in order.
  std::vector<std::pair<std::u16string, double>> Tasks(const char16_t* timeline) {
    std::vector<std::pair<std::u16string, double>> tasks;
    for (LONG i = 0; i < Count(timeline); ++i) {
      // Declared inside the loop so that every pass starts with a null string and zeroed times,
      // and a failed call cannot hand on the values of the task before.
      CComBSTR id;
      CG_SCHEDULE_TIMES times{};
      EXPECT_HR(S_OK, cg_->ScheduleGet(CComBSTR(timeline), i, &id, nullptr, &times));
      tasks.emplace_back(Str(id), times.dblScheduledTime);
    }
    return tasks;
  }
  // The name "all", in any case, stands for the whole schedule instead of one timeline; any other
  // name gives the XML of that timeline.
  std::u16string Saved(const char16_t* timeline) {
    CComBSTR xml;
    EXPECT_HR(S_OK, cg_->ScheduleSaveToString(CComBSTR(timeline), &xml));
    return Str(xml);
  }
  // The identifiers queued for the task thread, in order.
  static std::vector<std::string> Queued(LogCapture& log) {
    // Reads the identifiers out of the generator's own log text, so a change to the wording of
    // that message breaks every test that counts queued tasks.
    std::vector<std::string> names;
    for (const std::u16string& line : log.Matching(u"AddTask() - SCHEDULE Composition:")) {
      const size_t from = line.find(u"Composition:") + 12;
      // The search for the bracket starts at from because "AddTask()" earlier in the line already
      // holds one. A line that ends "Composition:title(..." gives "title"; without a bracket the
      // rest of the line is taken.
      names.push_back(Narrow(line.substr(from, line.find(u'(', from) - from)));
    }
    return names;
  }
  // Runs frames up to (not including) `end`, giving the frames at which a task was queued.
  std::vector<LONGLONG> FramesQueued(LogCapture& log, LONGLONG end) {
    std::vector<LONGLONG> frames;
    // Tasks already in the log are counted first, so that a second call with the same capture
    // reports just what its own frames add.
    size_t seen = Queued(log).size();
    while (frame_ < end) {
      // Kept before the call, since Frame() moves frame_ on and the task belongs to the frame that
      // was just run.
      const LONGLONG now = frame_;
      Frame();
      const size_t queued = Queued(log).size();
      // Adds the frame once for each new log line, so two tasks queued by one frame give its
      // number twice.
      for (; seen < queued; ++seen) frames.push_back(now);
    }
    return frames;
  }
};

TEST_F(CharGenScheduleTest, TasksAtOneTimeAreKeptApartAndOneIdentifierIsReplaced) {
  Add(u"", u"Title", 2.0);
  Add(u"", u"logo", 2.0);
  // Matches "Title" without regard to case at the same 2.0 s, so it takes over that task and stays
  // at index 0. "logo" has another identifier, so it was moved instead of replacing anything.
  Add(u"", u"title", 2.0, u"text='again'");
  const auto tasks = Tasks(u"");
  ASSERT_EQ(2u, tasks.size());
  EXPECT_EQ(u"title", tasks[0].first) << "identifiers are kept in lower case";
  EXPECT_DOUBLE_EQ(2.0, tasks[0].second);
  EXPECT_EQ(u"logo", tasks[1].first);
  // 100 ns are 0.0000001 s, far more than the few rounding steps EXPECT_DOUBLE_EQ forgives, so
  // this would fail if both tasks stood at exactly 2.0.
  EXPECT_DOUBLE_EQ(2.0000001, tasks[1].second) << "the second 100 ns later";
  CComBSTR params;
  ASSERT_HR(S_OK, cg_->ScheduleGet(CComBSTR(u""), 0, nullptr, &params, nullptr));
  EXPECT_EQ(u"text='again'", Str(params)) << "the same identifier at the same time replaced the task";

  EXPECT_HR(E_INVALIDARG, cg_->ScheduleGet(CComBSTR(u""), 2, nullptr, nullptr, nullptr)) << "index at the count";
  LONG count = 0;
  EXPECT_HR(E_INVALIDARG, cg_->ScheduleGetCount(CComBSTR(u"none"), &count)) << "unknown timeline";
  EXPECT_HR(E_POINTER, cg_->ScheduleGetCount(CComBSTR(u""), nullptr));
  EXPECT_HR(E_INVALIDARG, cg_->ScheduleAdd(nullptr, nullptr, nullptr, nullptr));

  Add(u"promo", u"logo", 1.0);
  CComBSTR all;
  // With no timeline and index -1 the call asks for the whole schedule as XML, returned through
  // the params output. That output is therefore required here, while a call for a single task may
  // leave any of them null, as the reads above do.
  EXPECT_HR(E_POINTER, cg_->ScheduleGet(nullptr, -1, nullptr, nullptr, nullptr));
  ASSERT_HR(S_OK, cg_->ScheduleGet(nullptr, -1, nullptr, &all, nullptr));
  EXPECT_EQ(Saved(u"ALL"), Str(all));
  const std::string text = Narrow(Str(all));
  EXPECT_EQ(0u, text.find("<cg-schedule")) << text;
  EXPECT_NE(std::string::npos, text.find("<timeline-file")) << text;
  EXPECT_NE(std::string::npos, text.find("name='promo'")) << text;
}

// 1, 3 and 6 s: the first with its start time, the others relative to the one before; read back
// into a fresh generator the same times, and the same text again.
TEST_F(CharGenScheduleTest, TimelineSavedWithRelativeTimesReadsBack) {
  Add(u"Evening", u"intro", 1.0);
  // The apostrophe in the value needs double quotes around it, so this task shows whether saving
  // and loading keep the quoting of the parameters as it was given.
  Add(u"EVENING", u"news", 3.0, u"layer-id='top' text=\"It's late\"");
  Add(u"evening", u"outro", 6.0);
  const std::u16string saved = Saved(u"eVeNiNg");
  const std::string text = Narrow(saved);
  EXPECT_NE(std::string::npos, text.find("start-time='1.0'")) << text;
  // The first number is the distance from the task before, the one in brackets the time from the
  // start of the timeline: 3 - 1 = 2 with 3 in brackets, then 6 - 3 = 3 with 6 in brackets.
  EXPECT_NE(std::string::npos, text.find("relative-time='2.000 (3.000)'")) << text;
  EXPECT_NE(std::string::npos, text.find("relative-time='3.000 (6.000)'")) << text;
  EXPECT_NE(std::string::npos, text.find("show-id='news' intro-time='0.5'")) << text;

  CComObject<CCoCharGen>* fresh = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&fresh));
  // CreateInstance of CComObject returns an object with a reference count of zero. This reference
  // keeps it alive through the calls below, and the Release() near the end of the test destroys
  // it.
  fresh->AddRef();
  ASSERT_HR(S_OK, fresh->ScheduleLoadFromXML(CComBSTR(saved.c_str()), 0));
  LONG count = 0;
  ASSERT_HR(S_OK, fresh->ScheduleGetCount(CComBSTR(u"evening"), &count));
  // Has to be an ASSERT: the loop below indexes expected[] up to count, and the array holds three
  // values.
  ASSERT_EQ(3, count);
  const double expected[] = {1.0, 3.0, 6.0};
  for (LONG i = 0; i < count; ++i) {
    CG_SCHEDULE_TIMES times{};
    CComBSTR params;
    ASSERT_HR(S_OK, fresh->ScheduleGet(CComBSTR(u"Evening"), i, nullptr, &params, &times));
    EXPECT_DOUBLE_EQ(expected[i], times.dblScheduledTime) << i;
    EXPECT_DOUBLE_EQ(0.5, times.dblIntroTime) << i;
    if (i == 1) {
      // Parameters read back from XML begin with a blank, unlike the text given to Add(). The
      // saved text still comes out the same the second time.
      EXPECT_EQ(u" layer-id='top' text=\"It's late\"", Str(params));
    }
  }
  CComBSTR again;
  ASSERT_HR(S_OK, fresh->ScheduleSaveToString(CComBSTR(u"evening"), &again));
  EXPECT_EQ(text, Narrow(Str(again)));
  CComBSTR id;
  // The timeline is at index 0 and is the only one: the unnamed basic schedule has no place in
  // this list.
  ASSERT_HR(S_OK, fresh->ScheduleTimelineGetID(0, &id));
  EXPECT_EQ(u"evening", Str(id));
  EXPECT_HR(E_INVALIDARG, fresh->ScheduleTimelineGetID(1, &id));
  fresh->Release();
  // Saving an unknown timeline gives ZR_E_NO_ITEM, whereas ScheduleGetCount answers E_INVALIDARG
  // for one. Callers that look at the code must tell the two apart.
  EXPECT_HR(ZR_E_NO_ITEM, cg_->ScheduleSaveToString(CComBSTR(u"morning"), &id.m_str));
}

// A named timeline lives as long as it has tasks or is not stopped. The test takes both ways to
// the end: stopped first and then emptied, and emptied first and then stopped.
TEST_F(CharGenScheduleTest, StoppedTimelineWithTasksStaysUntilItsLastTaskGoes) {
  Add(u"Loop", u"a", 0.5);
  Add(u"Loop", u"b", 1.5);
  ASSERT_HR(S_OK, cg_->ScheduleTimelineStart(CComBSTR(u"LOOP"), 2.0, 10.0, 0));
  double position = 0, cycle = 0;
  eCG_TimelineState state = eCGTS_Stopped;
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetTimes(CComBSTR(u"loop"), &position, &cycle, &state));
  // Compared exactly, which works because no frame has run since the start, so the position is
  // still the one passed in.
  EXPECT_EQ(2.0, position);
  EXPECT_EQ(10.0, cycle);
  EXPECT_EQ(eCGTS_Running, state);
  ASSERT_HR(S_OK, cg_->ScheduleTimelineStop(CComBSTR(u"lOOp")));
  LONG timelines = 0;
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetCount(&timelines));
  EXPECT_EQ(1, timelines) << "a stopped timeline with tasks stays";
  ASSERT_HR(S_OK, cg_->ScheduleRemove(CComBSTR(u"loop"), 0));
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetCount(&timelines));
  EXPECT_EQ(1, timelines);
  // The removal of index 0 moved task "b" down to 0, so 1 now equals the count and is refused. The
  // next call removes "b" with index 0 again.
  EXPECT_HR(E_INVALIDARG, cg_->ScheduleRemove(CComBSTR(u"loop"), 1));
  ASSERT_HR(S_OK, cg_->ScheduleRemove(CComBSTR(u"loop"), 0));
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetCount(&timelines));
  EXPECT_EQ(0, timelines) << "its last removal deletes it";

  // The unary plus turns each lambda into a plain function pointer. Without it every lambda would
  // have a type of its own and the braced list could not be deduced.
  for (const auto& call : {+[](CCoCharGen* cg) { return cg->ScheduleTimelineStart(CComBSTR(u"loop"), 0, 0, 0); },
                           +[](CCoCharGen* cg) { return cg->ScheduleTimelinePause(CComBSTR(u"loop")); },
                           +[](CCoCharGen* cg) { return cg->ScheduleTimelineContinue(CComBSTR(u"loop"), 0); },
                           +[](CCoCharGen* cg) { return cg->ScheduleTimelineStop(CComBSTR(u"loop")); },
                           +[](CCoCharGen* cg) { return cg->ScheduleTimelineGetTimes(CComBSTR(u"loop"), nullptr, nullptr, nullptr); }})
    EXPECT_HR(ZR_E_NO_ITEM, call(cg_));
  EXPECT_HR(E_INVALIDARG, cg_->ScheduleTimelineStart(nullptr, 0, 0, 0));

  Add(u"empty", u"a", 0.5);
  ASSERT_HR(S_OK, cg_->ScheduleTimelineStart(CComBSTR(u"empty"), 0, 0, 0));
  // Index -1 is not one task but empties the timeline. Because it is running, it survives this,
  // unlike the stopped one above.
  ASSERT_HR(S_OK, cg_->ScheduleRemove(CComBSTR(u"empty"), -1));
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetCount(&timelines));
  EXPECT_EQ(1, timelines) << "a running timeline stays without tasks";
  ASSERT_HR(S_OK, cg_->ScheduleTimelineStop(CComBSTR(u"empty")));
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetCount(&timelines));
  EXPECT_EQ(0, timelines) << "stopping a timeline without tasks deletes it";
}

// At 16 frames a second a task 1 s into a 10 s cycle is queued on frames 16, 176, 336; paused, the
// timeline does not move; continued at 9 s it reaches the task 2 s of frames later.
TEST_F(CharGenScheduleTest, RepeatingTimelineFiresEveryCyclePauseFreezesContinueSeeks) {
  Add(u"loop", u"title", 1.0);
  ASSERT_HR(S_OK, cg_->ScheduleTimelineStart(CComBSTR(u"loop"), 0.0, 10.0, 0));
  LogCapture log;
  // The next task would come at 336 + 160 = 496, beyond the 400 frames run here.
  EXPECT_EQ((std::vector<LONGLONG>{16, 176, 336}), FramesQueued(log, 400));

  ASSERT_HR(S_OK, cg_->ScheduleTimelinePause(CComBSTR(u"loop")));
  double before = 0, after = 0;
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetTimes(CComBSTR(u"loop"), &before, nullptr, nullptr));
  // The stretch from 400 to 499 includes frame 496, where a timeline that kept moving would have
  // queued its task. An empty list therefore does prove the pause.
  EXPECT_TRUE(FramesQueued(log, 500).empty()) << "paused";
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetTimes(CComBSTR(u"loop"), &after, nullptr, nullptr));
  EXPECT_EQ(before, after);

  ASSERT_HR(S_OK, cg_->ScheduleTimelineContinue(CComBSTR(u"loop"), 9.0));
  // Continued at frame 500 with position 9 s: 16 frames reach the end of the 10 s cycle at 516,
  // and 16 more reach the task at 1 s, giving 532.
  EXPECT_EQ((std::vector<LONGLONG>{532}), FramesQueued(log, 560));
  EXPECT_EQ(1u, Tasks(u"loop").size()) << "the task stays in its timeline";
}

// The basic schedule's tasks go once they run.
TEST_F(CharGenScheduleTest, BasicScheduleTasksRunOnTheirFrameAndGo) {
  Add(u"", u"title", 0.4);
  LogCapture log;
  // 0.4 s times 16 is 6.4. Frame 6 covers 0.375 to 0.4375 s, so the task is queued on the frame
  // whose span holds its time, not on the one after.
  EXPECT_EQ((std::vector<LONGLONG>{6}), FramesQueued(log, 20));
  EXPECT_EQ(0, Count(u""));
}

TEST_F(CharGenScheduleTest, ScheduleBasicOfAnItemShowsItAfterItsDelayAndRefusesWhatIs) {
  CComBSTR id(u"title");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<text>Hello</text>"), 0, 0, 0, 0, &id));
  CComBSTR shownId(u"shown");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<text>On air</text>"), 0, 0, 0, 1, &shownId));
  // The last value chooses the direction: 1 shows and -1 hides. An intro time of zero keeps a
  // transition out of the checks of Shown().
  CG_SCHEDULE_TIMES show = At(0.4, 0.0, 1);
  // S_FALSE is a success code, so a caller that tests just for failure does not notice that
  // nothing was scheduled.
  EXPECT_HR(S_FALSE, cg_->ScheduleBasic(CComBSTR(u"SHOWN"), 1, nullptr, &show)) << "already shown";
  EXPECT_HR(ZR_E_NO_ITEM, cg_->ScheduleBasic(CComBSTR(u"none"), 1, nullptr, &show));
  EXPECT_HR(E_POINTER, cg_->ScheduleBasic(CComBSTR(u"title"), 1, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, cg_->ScheduleBasic(nullptr, 1, nullptr, &show));

  ASSERT_HR(S_OK, cg_->ScheduleBasic(CComBSTR(u"Title"), 1, nullptr, &show));
  CCoCharGen::CCGItem* item = cg_->FindItem(u"title");
  ASSERT_NE(nullptr, item);
  // Four frames are 0.25 s, short of the 0.4 s delay; the four after the check make 0.5 s, past
  // it.
  for (int n = 0; n < 4; ++n) Frame();
  EXPECT_FALSE(item->Shown()) << "shown 0.4 s (6 frames) later";
  for (int n = 0; n < 4; ++n) Frame();
  EXPECT_TRUE(item->Shown());

  // Cancelled before its frame, with a hide at once.
  CG_SCHEDULE_TIMES hide = At(0.4, 0.0, -1);
  ASSERT_HR(S_OK, cg_->ScheduleBasic(CComBSTR(u"title"), 1, nullptr, &hide));
  ASSERT_HR(S_OK, cg_->ScheduleBasicCancel(CComBSTR(u"title"), 1, 0));
  // Ten frames are 0.625 s, well beyond the 0.4 s at which the hide would have come.
  for (int n = 0; n < 10; ++n) Frame();
  EXPECT_TRUE(item->Shown()) << "the cancelled hide did not come";
  // The last argument says what happens besides the cancelling: 0 leaves the item as it is, -1
  // hides it at once. It succeeds with nothing left to cancel.
  ASSERT_HR(S_OK, cg_->ScheduleBasicCancel(CComBSTR(u"title"), 1, -1));
  Frame();
  EXPECT_FALSE(item->Shown());
}

// A "timeline" description given as an item loads and starts that timeline; no item is made.
// Given again once another timeline came after it, it starts its own timeline (paused, so kept in
// its place), not the last one.
TEST_F(CharGenScheduleTest, TimelineDescriptionAddedAsAnItemStartsTheTimeline) {
  const CComBSTR desc(u"<timeline name='Crawl'><task start-time='0.2' show-id='a'/></timeline>");
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->AddNewItem(desc, 0, 0, 0, 1, &id));
  LONG items = -1;
  ASSERT_HR(S_OK, cg_->GetItemsCount(&items));
  EXPECT_EQ(0, items);
  const auto state = [&](const char16_t* timeline) {
    eCG_TimelineState got = eCGTS_Stopped;
    EXPECT_HR(S_OK, cg_->ScheduleTimelineGetTimes(CComBSTR(timeline), nullptr, nullptr, &got));
    return got;
  };
  EXPECT_EQ(eCGTS_Running, state(u"crawl"));
  EXPECT_EQ(1, Count(u"crawl"));

  // Once paused, the timeline can only report Running again if the second description started it.
  ASSERT_HR(S_OK, cg_->ScheduleTimelinePause(CComBSTR(u"crawl")));
  Add(u"later", u"b", 1.0);
  ASSERT_HR(S_OK, cg_->AddNewItem(desc, 0, 0, 0, 1, &id));
  EXPECT_EQ(eCGTS_Running, state(u"crawl"));
  EXPECT_EQ(eCGTS_Stopped, state(u"later")) << "the last timeline in the list stays as it was";
}

TEST_F(CharGenScheduleTest, ScheduleFileAndTextLoadReplaceTheListsTheyName) {
  Add(u"", u"old", 1.0);
  Add(u"keep", u"old", 1.0);
  const std::string file = (Dir() / "schedule.xml").string();
  CComBSTR xml(u"<cg-schedule><timeline-file><task start-time='4' show-id='New' show='no' exit-time='1'/>"
               u"</timeline-file><timeline name='late'><task start-time='2' show-id='x'><param text='Hi'/></task>"
               u"<task relative-time='1.5' show-id='y'/></timeline></cg-schedule>");
  // With timeline, identifier and times all null, the params text is taken as a schedule document.
  // The same call without that text is refused with E_INVALIDARG, as the first test checks.
  ASSERT_HR(S_OK, cg_->ScheduleAdd(nullptr, nullptr, xml, nullptr)) << "an empty identifier loads XML";
  const auto basic = Tasks(u"");
  ASSERT_EQ(1u, basic.size()) << "the basic schedule was replaced";
  EXPECT_EQ(u"new", basic[0].first);
  CG_SCHEDULE_TIMES times{};
  ASSERT_HR(S_OK, cg_->ScheduleGet(nullptr, 0, nullptr, nullptr, &times));
  // show='no' in the document arrives as -1, the value that hides an item in ScheduleBasic.
  EXPECT_EQ(-1, times.nShowHide);
  EXPECT_EQ(1.0, times.dblExitTime);
  const auto late = Tasks(u"late");
  ASSERT_EQ(2u, late.size());
  // The second task is given relative to the first: 2 + 1.5 = 3.5 s.
  EXPECT_DOUBLE_EQ(3.5, late[1].second);
  EXPECT_EQ(1, Count(u"keep")) << "a timeline the document does not name stays";

  ASSERT_HR(S_OK, cg_->ScheduleSaveToFile(CComBSTR(u"all"), CComBSTR(corvane::win::ToUtf16(file).c_str()), 0));
  // The second argument 1 clears the schedule before loading. The file holds the basic schedule,
  // "keep" and "late", and the count below is 2 because the basic schedule is not among the
  // timelines.
  ASSERT_HR(S_OK, cg_->ScheduleLoadFromXML(CComBSTR(corvane::win::ToUtf16(file).c_str()), 1));
  LONG timelines = 0;
  ASSERT_HR(S_OK, cg_->ScheduleTimelineGetCount(&timelines));
  EXPECT_EQ(2, timelines) << "remove-all, then the file's two timelines";
  EXPECT_EQ(2u, Tasks(u"late").size());
  EXPECT_TRUE(FAILED(cg_->ScheduleLoadFromXML(CComBSTR(u"<cg-schedule><timeline"), 0))) << "a parse error is returned";
  // The text that failed to parse has left the lists alone, so an error does not cost the caller
  // the schedule already loaded.
  EXPECT_EQ(2u, Tasks(u"late").size());
}

}  // namespace
