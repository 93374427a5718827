// The scheduler template on a recording owner: the interface over the task map, filing, runs, the
// timer and clock changes (with the layer's clock moved), and the "schedule" element.
#include "LogCapture.h"
#include "SchedulerOwner.h"
#include "XML/XMLNode.h"
#include "ItemFakes.h"

namespace sched_test {
namespace {

using corvane::test::Eventually;

constexpr HRESULT kNoTask = static_cast<HRESULT>(0x80070026);
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
constexpr LONGLONG kHour = 3600 * kSec;

TEST_F(SchedulerTest, AnEmptyMapAnswersEachOperationWithItsCode) {
  corvane::test::LogCapture log;
  VX_DATETIME time{};
  CComBSTR command;
  CComPtr<IVxItem> task;
  EXPECT_EQ(0, Count());
  EXPECT_HR(E_POINTER, owner->SchedulerGetCount(nullptr));
  EXPECT_HR(E_UNEXPECTED, owner->SchedulerGetByIndex(0, &time, &command, &task));
  EXPECT_EQ(1u, log.Matching(u"Iter != m_mapTasks.end()").size());
  EXPECT_HR(E_INVALIDARG, owner->SchedulerGetByIndex(1, &time, &command, &task));
  EXPECT_HR(kNoTask, owner->SchedulerGetNext(0, 0, &time, &command, &task));
  EXPECT_HR(kNoTask, owner->SchedulerGetByTime(nullptr, &time, &command, &task));
  EXPECT_HR(kEmpty, owner->SchedulerRemoveByIndex(0, 0));
  EXPECT_HR(kNotFound, owner->SchedulerStatGet(nullptr, &time, nullptr));
  EXPECT_HR(E_NOTIMPL, owner->SchedulerAdd(&time, nullptr, CComBSTR(u"a.mp4"), nullptr, &task));
  EXPECT_FALSE(task);
  EXPECT_FALSE(command.m_str);
  // A task needs its time.
  EXPECT_HR(E_POINTER, owner->SchedulerCommandAdd(nullptr, CComBSTR(u"x"), nullptr, nullptr, &task));
  EXPECT_EQ(0, Count());
}

TEST_F(SchedulerTest, ListEntriesAreHiddenFromTheCountAndIndexesButFoundByTimeAndByAllTasks) {
  const LONGLONG now = Now();
  ListEntry(now - kHour, u"past");
  CComPtr<CCoVxItem> pending = ListEntry(now + kHour, u"pending");
  EXPECT_EQ(0, Count());
  ASSERT_TRUE(ArmedFor(now + kHour - kSec));
  CComBSTR command;
  CComPtr<IVxItem> item;
  EXPECT_HR(kNoTask, owner->SchedulerGetNext(0, 0, nullptr, &command, nullptr));
  ASSERT_HR(S_OK, owner->SchedulerGetNext(1, 0, nullptr, &command, &item));
  EXPECT_THAT(command.m_str, corvane::test::U16Eq(u"pending"));
  EXPECT_EQ(static_cast<IVxItem*>(pending.p), item.p);
  command.Empty();
  VX_DATETIME check = At(now - 2 * kHour);
  ASSERT_HR(S_OK, owner->SchedulerGetByTime(&check, nullptr, &command, nullptr));
  EXPECT_THAT(command.m_str, corvane::test::U16Eq(u"past"));
  EXPECT_HR(S_FALSE, owner->SchedulerRemoveByIndex(0, 0));
  // A list entry leaves by its item.
  EXPECT_HR(S_OK, owner->SchedulerRemove(static_cast<IVxItem*>(pending.p)));
  EXPECT_HR(kNotFound, owner->SchedulerStatGet(static_cast<IVxItem*>(pending.p), nullptr, nullptr));
}

TEST_F(SchedulerTest, RemoveByIndexCountsTasksOnlyAndNegativeIndexesFromAllEntries) {
  struct Case {
    LONG index, extra;
    HRESULT result;
    std::vector<std::u16string> left;
  } cases[] = {
      {2, -1, S_OK, {u"t0", u"t3", u"t4"}},
      {0, 1, S_OK, {u"t2", u"t3", u"t4"}},
      {-1, 0, S_FALSE, {u"t0", u"t1", u"t2", u"t3", u"t4"}},  // 5 tasks, 2 list entries: index 6
      {-3, 0, S_OK, {u"t0", u"t1", u"t2", u"t3"}},
      {1, 10, S_OK, {u"t0"}},
  };
  for (const Case& c : cases) {
    owner->SchedulerClose_I();
    const LONGLONG now = Now();
    ListEntry(now + kHour + kSec, u"list-a");
    for (int i = 0; i < 5; ++i) CommandIn((i + 1) * kHour, (u"t" + std::u16string(1, char16_t(u'0' + i))).c_str());
    ListEntry(now + 3 * kHour + kSec, u"list-b");
    EXPECT_HR(c.result, owner->SchedulerRemoveByIndex(c.index, c.extra)) << c.index << "," << c.extra;
    std::vector<std::u16string> left;
    for (LONG i = 0; i < Count(); ++i) left.push_back(CommandAt(i));
    EXPECT_EQ(c.left, left) << c.index << "," << c.extra;
  }
}

TEST_F(SchedulerTest, ANegativeIndexAsksForTheNextPendingTasks) {
  const LONGLONG now = Now();
  Command(At(now - kHour), u"past");
  Command(At(now + 2 * kHour), u"later");
  Command(At(now + kHour), u"next");
  ASSERT_TRUE(ArmedFor(now + kHour - kSec));
  EXPECT_EQ(u"next", CommandAt(-1));
  EXPECT_EQ(u"later", CommandAt(-2));
  EXPECT_EQ(u"<none>", CommandAt(-3));
  EXPECT_EQ(u"past", CommandAt(0));
}

TEST_F(SchedulerTest, ATimeOfDayIsFiledForTodayOrTomorrowAndKeepsNoDate) {
  // Now is 10:00:00.
  CComPtr<IVxItem> early = Command({0, 0, 0, 9, 0, 0, 0}, u"early");
  CComPtr<IVxItem> late = Command({0, 0, 0, 11, 0, 0, 0}, u"late");
  // Today's 11:00 comes before tomorrow's 9:00.
  EXPECT_EQ(u"late", CommandAt(0));
  EXPECT_EQ(u"early", CommandAt(1));
  VX_DATETIME time{1, 1, 1, 1, 1, 1, 1};
  ASSERT_HR(S_OK, owner->SchedulerGetByIndex(1, &time, nullptr, nullptr));
  const VX_DATETIME nine{0, 0, 0, 9, 0, 0, 0};
  EXPECT_EQ(0, memcmp(&nine, &time, sizeof time));
  VX_DATETIME check{2025, 6, 10, 11, 30, 0, 0};
  CComBSTR command;
  ASSERT_HR(S_OK, owner->SchedulerGetByTime(&check, nullptr, &command, nullptr));
  EXPECT_THAT(command.m_str, corvane::test::U16Eq(u"early"));
  EXPECT_TRUE(ArmedFor(LocalFileTime({2025, 6, 10, 11, 0, 0, 0}) - kSec));
}

TEST_F(SchedulerTest, TasksOfOneInstantRunInTheOrderAddedAndASecondStartReplacesTheFirst) {
  // Due after the thread's early second: a run holds the scheduler, and the filings come first.
  const VX_DATETIME due = At(Now() + 2 * kSec);
  Command(due, u"first");
  Command(due, u"second");
  CComPtr<IVxItem> moved = Command(At(Now() + kHour), u"moved");
  // Filed again for the same instant: the old entry goes.
  CCoVxItem* item = static_cast<CCoVxItem*>(moved.p);
  item->StartSet(eVxST_Specified, LocalFileTime(due));
  owner->AddFileTask_I(CAutoObj<CCoVxItem>(item), false);
  EXPECT_EQ(3, Count());
  ASSERT_TRUE(Eventually([&] { return owner->Count() == 3; }));
  EXPECT_EQ((std::vector<std::u16string>{u"cmd:first", u"cmd:second", u"cmd:moved"}), owner->What());
}

TEST_F(SchedulerTest, ADatedTaskRunsOnceAndStaysWithItsStatisticsAPastOneNeverRuns) {
  CComPtr<IVxItem> past = CommandIn(-kSec, u"past");
  const LONGLONG before = Now();
  CComPtr<IVxItem> soon = CommandIn(500 * kMs, u"soon");
  ASSERT_TRUE(Eventually([&] { return Runs(soon) == 1; }));
  const LONGLONG after = FileTimeLocalNow();
  // Nothing is pending any more.
  EXPECT_TRUE(ArmedFor(-1));
  EXPECT_EQ(2, Count());
  EXPECT_EQ(0, Runs(past));
  VX_DATETIME ran{};
  ASSERT_HR(S_OK, owner->SchedulerStatGet(soon, &ran, nullptr));
  const LONGLONG ranAt = LocalFileTime(ran);
  EXPECT_GE(ranAt, before + 500 * kMs - kMs);
  EXPECT_LE(ranAt, after);
  EXPECT_EQ((std::vector<std::u16string>{u"cmd:soon"}), owner->What());
  SchedOwner::Task record;
  ASSERT_TRUE(owner->SchedulerTaskGet_I(soon, record));
  EXPECT_HR(S_OK, record.hrLastExecute);
}

TEST_F(SchedulerTest, ADailyTaskRunsAgainTheNextDayWithItsTimeAndCount) {
  // Due in 1.5 s: filed later than its time of day (a busy machine can hold the test that long),
  // it would be filed for tomorrow at once.
  const VX_DATETIME configured = [] {
    VX_DATETIME t = At(Now() + 1500 * kMs);
    t.nYear = t.nMonth = t.nDay = 0;
    return t;
  }();
  CComPtr<IVxItem> daily = Command(configured, u"daily");
  ASSERT_TRUE(Eventually([&] { return Runs(daily) == 1; }));
  VX_DATETIME time{};
  ASSERT_HR(S_OK, owner->SchedulerGetByIndex(0, &time, nullptr, nullptr));
  EXPECT_EQ(0, memcmp(&configured, &time, sizeof time));
  // Filed again for tomorrow: the next day comes sooner when the clock is set 3 s before it.
  const VX_DATETIME tomorrow{2025, 6, 11, configured.nHour, configured.nMinute, configured.nSecond,
                             configured.nMilliseconds};
  EXPECT_TRUE(ArmedFor(LocalFileTime(tomorrow) - kSec));
  ClockSet(LocalFileTime(tomorrow) - 3 * kSec);
  ASSERT_TRUE(Eventually([&] { return Runs(daily) == 2; }));
  ASSERT_HR(S_OK, owner->SchedulerGetByIndex(0, &time, nullptr, nullptr));
  EXPECT_EQ(0, memcmp(&configured, &time, sizeof time));
  EXPECT_EQ((std::vector<std::u16string>{u"cmd:daily", u"cmd:daily"}), owner->What());
}

TEST_F(SchedulerTest, RemovingTheArmedTaskReArmsForTheNextAndRemovingTheLastCancels) {
  const LONGLONG now = Now();
  CComPtr<IVxItem> armed = Command(At(now + 2500 * kMs), u"armed");
  CComPtr<IVxItem> next = Command(At(now + kHour), u"next");
  ASSERT_TRUE(ArmedFor(now + 1500 * kMs));
  EXPECT_HR(S_OK, owner->SchedulerRemove(armed));
  // The timer is corrected when it fires for the removed task.
  EXPECT_TRUE(ArmedFor(now + kHour - kSec));
  EXPECT_HR(S_OK, owner->SchedulerRemove(armed));  // no longer there: still S_OK
  EXPECT_EQ(1, Count());

  owner->SchedulerClose_I();
  const LONGLONG later = Now();
  CComPtr<IVxItem> last = Command(At(later + 2500 * kMs), u"last");
  ASSERT_TRUE(ArmedFor(later + 1500 * kMs));
  EXPECT_HR(S_OK, owner->SchedulerRemove(last));
  EXPECT_TRUE(ArmedFor(-1));
  EXPECT_EQ(0, owner->Count());
}

TEST_F(SchedulerTest, TheClockMovedForwardSkipsAPendingTaskAndMovedBackKeepsIt) {
  const LONGLONG now = Now();
  // Each filing wakes the thread once, and the pass of that wake arms the timer: once it is armed
  // for the task filed last no wake is left. (A pass after the clock move would keep a cursor that
  // is already due, as it must, and run the task before the clock watcher's notice.)
  CComPtr<IVxItem> kept = Command(At(now + kHour), u"kept");
  ASSERT_TRUE(ArmedFor(now + kHour - kSec));
  CComPtr<IVxItem> skipped = Command(At(now + 5 * kSec), u"skipped");
  ASSERT_TRUE(ArmedFor(now + 4 * kSec));
  ClockMove(10 * kSec);
  ASSERT_TRUE(ArmedFor(now + kHour - kSec));
  EXPECT_EQ(0, Runs(skipped));
  EXPECT_EQ(2, Count());

  // Back an hour: both lie ahead again, and the timer is armed for the earlier one's local time.
  ClockMove(-kHour);
  EXPECT_TRUE(ArmedFor(now + 4 * kSec));
  EXPECT_EQ(u"skipped", CommandAt(-1));
  EXPECT_EQ(u"kept", CommandAt(-2));
  EXPECT_EQ(0, owner->Count());
}

TEST_F(SchedulerTest, AClockSetBackWhileATaskWaitsForItsTimeLeavesItPendingForItsLocalTime) {
  corvane::test::LogCapture log;
  const LONGLONG now = Now();
  CComPtr<IVxItem> task = Command(At(now + 1500 * kMs), u"waiting");
  // The thread waits out the last second; the clock goes back an hour meanwhile.
  ASSERT_TRUE(Eventually([&] { return !log.Matching(u"- PRESTART").empty(); }));
  ClockMove(-kHour);
  // The wait gives up instead of holding the scheduler for an hour.
  EXPECT_EQ(1, Count());
  EXPECT_TRUE(ArmedFor(now + 500 * kMs));
  EXPECT_EQ(0, Runs(task));
  EXPECT_TRUE(log.Matching(u"- READY").empty());
  // The clock watcher's notice clears the cursor until the thread has looked again.
  EXPECT_TRUE(Eventually([&] { return CommandAt(-1) == u"waiting"; }));
  EXPECT_EQ(0, owner->Count());
}

TEST_F(SchedulerTest, AMediaTaskPositionsAndStartsItsOwnerAndAFailedPositioningIsKept) {
  struct Case {
    HRESULT position;
    std::vector<std::u16string> seen;
  } cases[] = {
      {S_OK, {u"pos:clip", u"start"}},
      {static_cast<HRESULT>(0x80070585), {u"pos:clip"}},
  };
  for (const Case& c : cases) {
    owner->SchedulerClose_I();
    owner = SchedOwner::Make();
    owner->posResult = c.position;
    auto inner = item_test::FakeInner::Make();
    inner->name = u"clip";
    CCoVxItem* made = nullptr;
    ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(item_test::Face(inner), nullptr, &made));
    CAutoObj<CCoVxItem> item(CAutoObjAdopt<CCoVxItem>{made});
    made->StartSet(eVxST_Specified, Now() + 500 * kMs);
    owner->AddFileTask_I(item, false);
    ASSERT_TRUE(Eventually([&] { return Runs(static_cast<IVxItem*>(made)) == 1; }));
    SchedOwner::Task record;
    ASSERT_TRUE(owner->SchedulerTaskGet_I(static_cast<IVxItem*>(made), record));
    EXPECT_HR(c.position, record.hrLastExecute);
    EXPECT_EQ(c.seen, owner->What());
    // Found by time under its path.
    VX_DATETIME midnight{2025, 6, 10, 0, 0, 0, 0};
    CComBSTR path;
    ASSERT_HR(S_OK, owner->SchedulerGetByTime(&midnight, nullptr, &path, nullptr));
    EXPECT_THAT(path.m_str, corvane::test::U16Eq(u"clip"));
  }
}

TEST_F(SchedulerTest, TaskAddReplacesTheTasksByThoseOfTheScheduleElement) {
  Command(At(Now() + kHour), u"old-1");
  Command(At(Now() + 2 * kHour), u"old-2");
  CComPtr<CCoVxItem> entry = ListEntry(Now() + 3 * kHour, u"list");
  XMLNodePtr schedule;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(schedule, u"zr-root", nullptr));
  using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
  ASSERT_HR(S_OK, static_cast<XMLNodeBase*>(schedule.Peek())
                      ->ParseElement(u"<schedule>"
                                     u"<command start_time='11:00:00'>run</command>"
                                     u"<file path='clip.mp4' start_time='2025/06/10 12:00:00'/>"
                                     u"<x start_time='13:00:00'/>"
                                     u"</schedule>",
                                     nullptr, false));
  ASSERT_HR(S_OK, owner->TaskAdd_I(schedule, XMLNodePtr()));
  ASSERT_EQ(3, Count());
  const eVxItemType expected[] = {eVxPIT_Command, eVxPIT_File, eVxPIT_Live};
  for (LONG i = 0; i < 3; ++i) {
    CComPtr<IVxItem> task;
    VX_DATETIME time{};
    ASSERT_HR(S_OK, owner->SchedulerGetByIndex(i, &time, nullptr, &task));
    eVxItemType type{};
    task->ItemTypeGet(&type);
    EXPECT_EQ(expected[i], type) << i;
    EXPECT_EQ(11 + i, time.nHour);
  }
  VX_DATETIME daily{};
  ASSERT_HR(S_OK, owner->SchedulerGetByIndex(0, &daily, nullptr, nullptr));
  EXPECT_EQ(0, daily.nYear + daily.nMonth + daily.nDay);
  // The list entry stayed.
  EXPECT_HR(S_OK, owner->SchedulerStatGet(static_cast<IVxItem*>(entry.p), nullptr, nullptr));
  // The live task's inner object was loaded from its element.
  CComPtr<IVxItem> live;
  ASSERT_HR(S_OK, owner->SchedulerGetByIndex(2, nullptr, nullptr, &live));
  CComPtr<IUnknown> inner;
  ASSERT_HR(S_OK, live->ItemInnerGet(&inner));
  CComQIPtr<IVxProps> props(inner);
  ASSERT_TRUE(props);
  CComBSTR calls;
  ASSERT_HR(S_OK, props->PropsGet(CComBSTR(u"_calls"), &calls));
  EXPECT_NE(std::u16string::npos, std::u16string(calls.m_str).find(u"PersistLoad(<x"));
  EXPECT_HR(E_INVALIDARG, owner->TaskAdd_I(XMLNodePtr(), XMLNodePtr()));
  EXPECT_EQ(0, Count());
  // Their items hold the owner: let them go before it.
  owner->SchedulerClose_I();
}

}  // namespace
}  // namespace sched_test
