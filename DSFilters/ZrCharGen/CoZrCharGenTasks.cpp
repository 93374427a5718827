// The schedule's task thread: it takes the queued tasks in the order they came and runs each, a
// composition displayed or taken off, an item shown, hidden or updated, raising the task's event.
#include <cmath>

#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "com/apartment.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenTasks";

// A null BSTR counts as an empty string, and the %ls arguments of the traces need a real pointer.
LPCWSTR Text(BSTR text) { return text ? text : u""; }

void AttrSet(CoXMLNode* node, LPCWSTR name, LPCWSTR value) { XMLParse::PropsStringSet(node, name, value, true, false); }
void AttrSet(CoXMLNode* node, LPCWSTR name, double value) { AttrSet(node, name, CGNumberText(value).c_str()); }

// The element's attributes as the event's parameter line.
CComBSTR AttributeLine(const XMLNodePtr& node) {
  // Stays unset when there is no node. The cast relies on the node being the library's own
  // implementation, which holds for the ones the callers create with XMLNodeNew.
  CComBSTR line;
  if (node.Peek()) static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())->AttributesSave(&line);
  return line;
}

}  // namespace

// Takes and runs tasks one at a time until TaskTake reports that the thread is to stop, so a long
// task delays those behind it.
DWORD CCoCharGen::RunThread() {
  const DWORD thread = GetCurrentThreadId();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RunTaskThread", u"CSimpleThread::StartTaskThread(): thread 0x%04X started\n",
              thread);
  {
    // COM is set up for this thread before the first task runs. The inner block closes the
    // apartment before the stop is traced.
    const corvane::com::ApartmentScope apartment(COINIT_MULTITHREADED);
    CGTask task;
    size_t left = 0;
    while (TaskTake(task, left)) {
      // A task without an identifier names nothing to act on; it is skipped and the loop goes on.
      if (task.bsComposition.Length() == 0) continue;
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RunTaskThread", u"CCoCharGen::RunTaskThread(Deq:%d) - SCHEDULE:%ls\n",
                  static_cast<INT>(left), Text(task.bsComposition));
      OnScheduleTask(task);
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RunTaskThread",
              u"CSimpleThread::StartTaskThread(): thread 0x%04X stopped, result=0x%X\n", thread, 0u);
  return 0;
}

// One wake-up takes one task; the event is set again while more wait.
bool CCoCharGen::TaskTake(CGTask& task, size_t& left) {
  for (;;) {
    // The wait has no timeout, so whoever stops the thread must also set this event or the thread
    // stays here.
    WaitForSingleObject(m_taskThread.WakeEvent(), INFINITE);
    // Tested before the queue is looked at: after a stop, tasks still waiting are not run.
    if (!m_taskThread.IsRunning()) return false;
    std::lock_guard<std::mutex> lock(m_csTasks);
    // A wake-up with nothing queued just waits again.
    if (m_queTasks.empty()) continue;
    task = std::move(m_queTasks.front());
    m_queTasks.pop_front();
    left = m_queTasks.size();
    // An event keeps no count, so several queued tasks may share one signal. With three waiting,
    // the first pass leaves 2 and sets the event, the second leaves 1 and sets it, the third
    // leaves 0 and does not.
    if (left > 0) SetEvent(m_taskThread.WakeEvent());
    return true;
  }
}

// A stored composition, else an item, else a file to load; any other identifier is dropped.
void CCoCharGen::OnScheduleTask(const CGTask& task) {
  // True from a step means that the identifier was of its kind, not that the work succeeded. The
  // order decides on equal names: a composition hides an item with the same identifier.
  if (TaskCompositionRun(task)) return;
  if (TaskItemRun(task)) return;
  TaskFileLoad(task);
}

// A ".zr-cgs" file (or one the parameters call compositions) loads compositions, any other file a
// configuration, both merged into what is there.
bool CCoCharGen::TaskFileLoad(const CGTask& task) {
  if (!PathOpensExisting(task.bsComposition)) return false;
  const std::u16string path(Text(task.bsComposition));
  // The length test comes first so that the pointer to the last seven characters cannot fall
  // before the start of the path. Case is ignored.
  const bool compositions = (path.size() >= 7 && _wcsicmp(path.c_str() + path.size() - 7, u".zr-cgs") == 0) ||
                            CGHasWord(task.bsParam, u"compos");
  if (compositions) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnScheduleTask",
                u"CCoCharGen::OnScheduleTask() - SCHEDULE Load Compositions:%ls (%.3f-%.3f-%.3f) Time:%.3f Param:%ls\n",
                path.c_str(), task.dblIntro, task.dblShow, task.dblExit, task.dblTime, Text(task.bsParam));
    CompositionsLoadAll(task.bsComposition, 0);
  } else {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnScheduleTask",
                u"CCoCharGen::OnScheduleTask() - SCHEDULE Load Config:%ls (%.3f-%.3f-%.3f) Time:%.3f Param:%ls\n",
                path.c_str(), task.dblIntro, task.dblShow, task.dblExit, task.dblTime, Text(task.bsParam));
    LoadConfig(task.bsComposition, 0, task.bsParam);
  }
  // Says that the path was an existing file, whatever the load came to.
  return true;
}

bool CCoCharGen::TaskCompositionRun(const CGTask& task) {
  {
    // The lock covers the lookup only. The calls below get the identifier rather than the
    // composition found, so nothing is used past the lock.
    std::lock_guard<std::mutex> lock(m_csCompositions);
    if (!CompositionFind(CGLower(task.bsComposition))) return false;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnScheduleTask",
              u"CCoCharGen::OnScheduleTask() - SCHEDULE CompositionID:%ls (%.3f-%.3f-%.3f) Time:%.3f Param:%ls\n",
              Text(task.bsComposition), task.dblIntro, task.dblShow, task.dblExit, task.dblTime, Text(task.bsParam));
  // The asked direction wins over the intro's sign; a zero intro still says which way.
  double t = task.dblIntro;
  // An intro of -0.5 with nShowHide 1 becomes 0.5. An intro of 0 with nShowHide -1 becomes -0.001:
  // plain negation would give -0.0, which passes the t >= 0 tests and would display the
  // composition. With nShowHide 0 the intro's sign decides, and zero displays.
  if (task.nShowHide != 0) {
    t = std::fabs(t);
    if (t == 0) t = 0.001;
    if (task.nShowHide < 0) t = -t;
  }
  XMLNodePtr temp = XMLParse::XMLNodeNew(u"temp");
  // Still true, so that the task is not tried as an item or a file after the composition was
  // found.
  if (!temp.Peek()) return true;
  if (t >= 0) {
    if (task.bsLayer.Length() > 0) AttrSet(temp.Peek(), u"layer", task.bsLayer);
    if (task.bsParam.Length() > 0) AttrSet(temp.Peek(), u"params", task.bsParam);
    if (task.dblIntro > 0) AttrSet(temp.Peek(), u"intro-time", task.dblIntro);
    if (task.dblShow != 0) AttrSet(temp.Peek(), u"show-time", task.dblShow);
  }
  if (task.dblExit > 0) AttrSet(temp.Peek(), u"exit-time", task.dblExit);
  // The event is raised before the composition changes, so its parameters describe what was asked
  // for, not what came of it.
  Put_OnCGEvent(task.bsComposition, CComBSTR(t >= 0 ? u"ScheduleCompositionsDisplay" : u"ScheduleCompositionsExit"),
                AttributeLine(temp));
  CompositionsDisplayInLayer(task.bsComposition, task.bsParam, task.bsLayer, t, task.dblShow, task.dblExit);
  return true;
}

// A task that asks for the state the item is in updates a shown item with its parameters.
bool CCoCharGen::TaskItemRun(const CGTask& task) {
  // Declared outside the locked block because the item is used after m_csItems is released; hold
  // has to last as long as that use.
  CCGItemLock hold;
  LONG current = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (!hold.Attach(FindItem(task.bsComposition))) return false;
    // Uses the same 1 and -1 as wanted below, so the two compare directly.
    current = hold->Shown() ? 1 : -1;
  }
  CCGItem* item = hold.Get();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnScheduleTask",
              u"CCoCharGen::OnScheduleTask() - SCHEDULE ItemID:%ls (Now:%ls)(%.3f-%.3f-%.3f) Time:%.3f Param:%ls\n",
              Text(task.bsComposition), current > 0 ? u"SHOW" : u"HIDE", task.dblIntro, task.dblShow, task.dblExit,
              task.dblTime, Text(task.bsParam));
  // The explicit direction goes first, then the sign of the intro. If both are zero, wanted stays
  // 0 and the task can only update an item that is already shown.
  LONG wanted = task.nShowHide > 0 ? 1 : task.nShowHide < 0 ? -1 : 0;
  if (wanted == 0) wanted = task.dblIntro > 0 ? 1 : task.dblIntro < 0 ? -1 : 0;
  const bool params = task.bsParam.Length() > 0;
  // Seconds to milliseconds, 1.5 giving 1500. The sign goes, since wanted already carries the
  // direction.
  const LONG introMs = CGRound(std::fabs(task.dblIntro) * 1000.0);
  XMLNodePtr temp = XMLParse::XMLNodeNew(u"temp");
  if (!temp.Peek()) return true;
  if (wanted != 0 && wanted != current) {
    // Parameters and show time are reported only with a positive intro, the same condition under
    // which the parameters are applied below.
    if (task.dblIntro > 0) {
      if (params) AttrSet(temp.Peek(), u"params", task.bsParam);
      AttrSet(temp.Peek(), u"intro-time", task.dblIntro);
      if (task.dblShow > 0) AttrSet(temp.Peek(), u"show-time", task.dblShow);
    }
    if (task.dblExit > 0) AttrSet(temp.Peek(), u"exit-time", task.dblExit);
    Put_OnCGEvent(item->m_cbsItemID, CComBSTR(wanted > 0 ? u"ScheduleShowItem" : u"ScheduleHideItem"),
                  AttributeLine(temp));
    // Applied with a time of 0 and before the show or hide, so the item already has its new
    // properties when that begins.
    if (params && task.dblIntro > 0) SetItemProperties_Int(item, nullptr, task.bsParam, nullptr, 0);
    // A show or exit time needs a schedule to carry it out later; without either, the item is
    // shown or hidden directly.
    if (task.dblShow > 0 || task.dblExit > 0) {
      // Taken again so that the test of m_bRemove and the scheduling are one step for others using
      // this lock.
      std::lock_guard<std::recursive_mutex> lock(m_csItems);
      // An item on its way out is not scheduled again.
      if (!item->m_bRemove)
        ItemScheduleSet(item, CG_SCHEDULE_TIMES{0.0, task.dblIntro, task.dblShow, task.dblExit, wanted}, wanted > 0);
    } else
      ShowItem_Int(item->m_cbsItemID, wanted > 0, introMs, true);
  } else if (current > 0) {
    // Reached when the item is shown and the task asks for that or for no direction. A hidden item
    // that is not asked to show gets neither event nor change.
    if (params) AttrSet(temp.Peek(), u"params", task.bsParam);
    if (task.dblIntro > 0) AttrSet(temp.Peek(), u"intro-time", task.dblIntro);
    Put_OnCGEvent(item->m_cbsItemID, CComBSTR(u"ScheduleUpdateItem"), AttributeLine(temp));
    // Here the intro is the time of the property change, 0.5 passing 500, where the branch above
    // passes 0. The event goes out even when there are no parameters to apply.
    if (params) SetItemProperties_Int(item, nullptr, task.bsParam, nullptr, introMs);
  }
  return true;
}
