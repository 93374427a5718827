// The schedule's task thread: queued tasks run in order, showing, hiding and updating items and
// displaying and taking off compositions, each with its event and the task's attribute line.
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CharGenTestHelpers.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLMarkup.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

struct Event {
  std::u16string id, type, param;
  DWORD thread;
  bool operator==(const Event& other) const { return id == other.id && type == other.type && param == other.param; }
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << corvane::test::Narrow(e.id) << " " << corvane::test::Narrow(e.type) << " ["
             << corvane::test::Narrow(e.param) << "]";
}

std::u16string Str(BSTR text) { return text ? std::u16string(text) : u""; }

// Keeps the OnCGEvent calls; waits for the marker task's event.
class Events : public CGEventsCallback<Events> {
 public:
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR id, BSTR type, BSTR param) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Str(id) == u"marker")
      ++markers_;
    else
      events_.push_back({Str(id), Str(type), Str(param), GetCurrentThreadId()});
    changed_.notify_all();
    return S_OK;
  }
  // The events before the `count`-th marker.
  std::vector<Event> UntilMarker(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return markers_ >= count; });
    EXPECT_GE(markers_, count) << "the marker task did not run";
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int markers_ = 0;
};

CGTask Task(const char16_t* id, double intro, LONG showHide = 0, const char16_t* param = u"", double show = 0,
            double exit = 0) {
  CGTask task;
  task.bsComposition = id;
  task.bsParam = param;
  task.dblIntro = intro;
  task.nShowHide = showHide;
  task.dblShow = show;
  task.dblExit = exit;
  return task;
}

class CharGenTasksTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(64, 32);
    ASSERT_HR(S_OK, cg_->AddCallback(events_, 7));
    std::lock_guard<std::mutex> lock(cg_->CompositionsLock());
    for (const char16_t* name : {u"marker", u"promo"}) {
      CGComposition composition;
      composition.bsName = name;
      cg_->Compositions().push_back(composition);
    }
  }
  void TearDown() override {
    if (cg_) cg_->RemoveCallback(events_);
    CharGenSyncTest::TearDown();
  }
  CGItem* Add(const char16_t* text, const char16_t* id, LONG show) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(text), 0, 0, 0, show, &name));
    return cg_->FindItem(id);
  }
  // Runs the tasks, then a marker, and gives the events the tasks raised (the events heard before
  // are cleared first: the task thread may run a task as soon as it is queued).
  std::vector<Event> Run(const std::vector<CGTask>& tasks) {
    events_->Clear();
    for (const CGTask& task : tasks) cg_->AddTask(task);
    cg_->AddTask(Task(u"marker", -1));  // an exit: one event, from the task
    return events_->UntilMarker(++markers_);
  }
  std::vector<Event> Run(const CGTask& task) { return Run(std::vector<CGTask>{task}); }
  static std::u16string TextOf(CGItem* item) {
    XMLNodePtr text;
    std::u16string plain;
    if (item->Node()->NodeGetByPath(text, u"text", false) && text.Peek()) XMLParse::MarkupToText(text.Peek(), plain);
    return plain;
  }

  CComPtr<Events> events_ = Events::Make();
  int markers_ = 0;
};

// Each task against an item's state: the event it raises with its line, and the show flag after.
TEST_F(CharGenTasksTest, ItemTasksShowHideOrUpdateByTheItemsState) {
  struct Case {
    const char* name;
    bool shownBefore;
    CGTask task;
    const char16_t* type;  // null: no event
    const char16_t* line;
    bool shownAfter;
  };
  const Case cases[] = {
      {"a positive intro shows", false, Task(u"title", 0.5), u"ScheduleShowItem", u" intro-time='0.5'", true},
      {"a negative intro hides", true, Task(u"title", -0.25), u"ScheduleHideItem", u"", false},
      {"asked hide with an exit time", true, Task(u"title", 0.5, -1, u"", 0, 1.5), u"ScheduleHideItem",
       u" intro-time='0.5' exit-time='1.5'", true},
      {"a show of a shown item updates", true, Task(u"title", 0.5, 1), u"ScheduleUpdateItem", u" intro-time='0.5'",
       true},
      {"an intro of 0 updates a shown item", true, Task(u"title", 0), u"ScheduleUpdateItem", u"", true},
      {"a hidden item is not updated", false, Task(u"title", 0), nullptr, nullptr, false},
      {"a hide of a hidden item does nothing", false, Task(u"title", 0.5, -1), nullptr, nullptr, false},
      {"an unknown identifier is dropped", false, Task(u"nobody", 0.5), nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGItem* item = Add(u"Title", u"title", c.shownBefore ? 1 : 0);
    ASSERT_TRUE(item);
    const std::vector<Event> heard = Run(c.task);
    if (c.type) {
      ASSERT_EQ(1u, heard.size());
      EXPECT_EQ((Event{u"title", c.type, c.line, 0}), heard[0]);
      EXPECT_EQ(cg_->TaskThreadId(), heard[0].thread) << "raised on the task thread";
    } else {
      EXPECT_TRUE(heard.empty()) << (heard.empty() ? Event{} : heard[0]);
    }
    EXPECT_EQ(c.shownAfter, item->Shown());
    ASSERT_HR(S_OK, cg_->RemoveItem_Int(u"title", 0, true));
  }
}

// With a show or exit time the item's delayed show takes the task: due on the next frame, shown
// for the show time, then hidden over the exit time (frames at 25 per second).
TEST_F(CharGenTasksTest, ShowWithShowAndExitTimesSetsTheDelayedShow) {
  CGItem* item = Add(u"Title", u"title", 0);
  const std::vector<Event> heard = Run(Task(u"title", 0.2, 0, u"", 2.0, 0.5));
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ((Event{u"title", u"ScheduleShowItem", u" intro-time='0.2' show-time='2.0' exit-time='0.5'", 0}), heard[0]);
  std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
  EXPECT_EQ(cg_->FrameCounter(), item->m_delayedShow.llDueFrame);
  EXPECT_EQ(5, item->m_delayedShow.nAction);
  EXPECT_EQ(50, item->m_delayedShow.nPeriod);
  EXPECT_EQ(13, item->m_delayedShow.nNextAction) << "12.5 frames round away from zero";
  EXPECT_EQ(0, item->m_cgProps.bShowItem) << "the pass shows it";
}

// The parameters of a show apply before it; an update applies them to the shown item.
TEST_F(CharGenTasksTest, TaskParametersChangeTheItem) {
  CGItem* item = Add(u"Title", u"title", 0);
  std::vector<Event> heard = Run(Task(u"title", 0.5, 0, u"text='Breaking' cg-props::alpha='128'"));
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(u" params=\"text='Breaking' cg-props::alpha='128'\" intro-time='0.5'", heard[0].param);
  EXPECT_EQ(u"Breaking", TextOf(item));
  EXPECT_EQ(128.0, item->PropsInForce().dblAlpha) << "the show fades in to it";
  EXPECT_TRUE(item->Shown());

  heard = Run(Task(u"title", 0, 0, u"text='Update'"));
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ((Event{u"title", u"ScheduleUpdateItem", u" params=\"text='Update'\"", 0}), heard[0]);
  EXPECT_EQ(u"Update", TextOf(item));
}

TEST_F(CharGenTasksTest, CompositionTasksRaiseDisplayOrExit) {
  struct Case {
    const char* name;
    CGTask task;
    const char16_t* type;
    const char16_t* line;
  };
  CGTask display = Task(u"promo", 0.5, 0, u"layer-id='top'", 3.0, 0.25);
  display.bsLayer = u"top";
  CGTask exit = display;
  exit.dblIntro = -0.5;
  const Case cases[] = {
      {"display with its layer and times", display, u"ScheduleCompositionsDisplay",
       u" layer='top' params=\"layer-id='top'\" intro-time='0.5' show-time='3.0' exit-time='0.25'"},
      {"a negative intro takes it off", exit, u"ScheduleCompositionsExit", u" exit-time='0.25'"},
      {"an asked exit with an intro of 0", Task(u"PROMO", 0, -1), u"ScheduleCompositionsExit", u""},
      {"an intro of 0 displays", Task(u"promo", 0), u"ScheduleCompositionsDisplay", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Event> heard = Run(c.task);
    // A display raises the task's event, then the display's own.
    const bool display = std::u16string(c.type) == u"ScheduleCompositionsDisplay";
    ASSERT_EQ(display ? 2u : 1u, heard.size());
    EXPECT_EQ((Event{c.task.bsComposition.m_str, c.type, c.line, 0}), heard[0]);
  }
}

// Tasks queued together run one by one in the order they came.
TEST_F(CharGenTasksTest, QueuedTasksRunInOrder) {
  Add(u"One", u"one", 0);
  Add(u"Two", u"two", 0);
  const std::vector<Event> heard = Run({Task(u"two", 0.1), Task(u"promo", 0.1), Task(u"one", 0.1), Task(u"two", -0.1)});
  std::vector<std::u16string> order;
  for (const Event& e : heard) order.push_back(e.id + u":" + e.type);
  EXPECT_EQ((std::vector<std::u16string>{u"two:ScheduleShowItem", u"promo:ScheduleCompositionsDisplay",
                                         u"promo:ScheduleCompositionsDisplay", u"one:ScheduleShowItem",
                                         u"two:ScheduleHideItem"}),
            order);
}

// A task of the basic schedule reaches the task thread on its frame: a shown item with intro 0
// and parameters is updated.
TEST_F(CharGenTasksTest, ScheduledTaskOnItsFrameUpdatesAShownItem) {
  CGItem* item = Add(u"Title", u"title", 1);
  CG_SCHEDULE_TIMES times{0.2, 0.0, 0.0, 0.0, 0};
  ASSERT_HR(S_OK, cg_->ScheduleAdd(nullptr, CComBSTR(u"Title"), CComBSTR(u"text='Later'"), &times));
  for (int n = 0; n < 8; ++n) Frame();
  cg_->AddTask(Task(u"marker", 0));
  const std::vector<Event> heard = events_->UntilMarker(++markers_);
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ((Event{u"title", u"ScheduleUpdateItem", u" params=\"text='Later'\"", 0}), heard[0]);
  EXPECT_EQ(u"Later", TextOf(item));
}

// A file named by a task: ".zr-cgs" (any case) or the parameters saying compositions load
// compositions, any other file is loaded as a configuration with the task's parameters.
TEST_F(CharGenTasksTest, FileTasksLoadCompositionsOrAConfiguration) {
  const auto write = [&](const char* name, const char* text) {
    const std::string file = (Dir() / name).string();
    std::ofstream(file) << text;
    return corvane::win::ToUtf16(file);
  };
  const std::u16string config = write("Show.zr-cgc", "<zr-chargen><cg-items><text id='late'>Late</text></cg-items></zr-chargen>");
  const std::u16string set = write("Set.ZR-CGS", "<cg-compositions/>");
  const std::u16string named = write("named.xml", "<cg-compositions/>");
  corvane::test::LogCapture log;
  CGTask load = Task(config.c_str(), 0, 0, u"load-items=yes");
  Run({load, Task(set.c_str(), 0), Task(named.c_str(), 0, 0, u"Compositions")});
  EXPECT_NE(nullptr, cg_->FindItem(u"late")) << "the configuration was loaded";
  EXPECT_EQ(1u, log.Matching(u"SCHEDULE Load Config:" + config).size());
  EXPECT_EQ(1u, log.Matching(u"SCHEDULE Load Compositions:" + set).size());
  EXPECT_EQ(1u, log.Matching(u"SCHEDULE Load Compositions:" + named).size());
}

}  // namespace
