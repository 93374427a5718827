// The scheduler of a media object (the playlist, the writer): items to start and commands to run
// at a local date and time, once (a dated task) or every day (a time of day only). All of them
// live in one map keyed by their due time as a local file time; a thread sleeps on a waitable
// timer armed one second before the next due time, waits out the last second at time-critical
// priority and starts the task on time. A clock watcher (VxTimeSpy) notices changes of the wall
// clock, after which the thread looks for its next task again.
//
// IVxSchedulerImpl<T> is a base of the owner class T and answers its IVxScheduler. The owner
// names its classes in a specialisation of VxSchedulerTypes<T>, visible before T derives from the
// template:
//   Item      the task item class (CCoVxItem), held as CAutoObj<Item>
//   File      the module's file class, made inside the module (static CreateInternal_I(obj, 0))
//   Playlist  the module's playlist class (static CreateInternal_I(obj), a playlist for use inside)
// T provides:  GetUnknown(), PlaylistPosSet_I(const CAutoObj<Item>&, double seconds),
//   ContainerGet_I() (its holder, CComPtr<IVxContainer_I>, null for none), FilePlayStart().
// Item provides:  static CreateInstance(Item**), static CreateItem_I(inner, owner, Item**),
//   SetOwner_I, TargetDefaultSet, UpdatePlayTime, StartTimeGet/StartTypeGet/StartSet, IsCommand,
//   PersistLoad_I, Props(), GetUnknown() and the IVxItem methods; and the free VxItem_Init(item),
//   found by argument-dependent lookup.
//
// The owner stops the scheduler with SchedulerClose_I before its own members go (the thread calls
// into it); the destructor of the template does it again for owners that never started it.
#pragma once
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Base/VxClock.h"
#include "Base/VxDateTime.h"
#include "Base/VxFreeKeys.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Base/VxThreads.h"
#include "Base/VxTimeSpy.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "windows.h"

namespace VxScheduler {
inline constexpr char kSource[] = "Include\\Classes\\VxSchedulerImpl";
inline constexpr HRESULT kNoTask = static_cast<HRESULT>(0x80070026);    // ERROR_HANDLE_EOF
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);  // ERROR_FILE_NOT_FOUND
inline constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);     // ERROR_EMPTY
inline constexpr LONGLONG kSecond = 10000000LL;
inline constexpr LONGLONG kDay = 864000000000LL;
// The clock watcher: a check every second, a change of more than 0.1 s counts.
inline constexpr LONGLONG kClockTolerance = 1000000LL;
inline constexpr INT kClockPeriodMs = 1000;

// The local file time of the next occurrence of `time` (now for none): DateTimeResolve's moment.
LONGLONG NextOccurrence(const VX_DATETIME* time);
// The UTC file time of a local file time, with the zone's offset at that moment (not today's), so
// that a due time across a change to or from daylight saving time falls on its real moment.
LONGLONG LocalToUtc(LONGLONG local);
// Date-time text of a local file time (empty for 0), and seconds text of a 100-ns span.
LPCWSTR TimeText(LONGLONG local, WCHAR (&buffer)[64]);
LPCWSTR SpanText(LONGLONG span, WCHAR (&buffer)[64]);
// Waits at time-critical priority until the local time reaches `due`: sleeps of the rest less
// 20 ms, then yields. False, at once, when the rest grows beyond two seconds: the clock was set
// back while it waited, and the task is not due any more.
bool WaitUntil(LONGLONG due);
// A live object (class VxLive of the live module), the module's activation context active.
HRESULT LiveCreate(IVxObject** out);
// The identity of an object (its own IUnknown) as a key, without a reference; none for none.
IUnknown* IdentityKey(IUnknown* object);
}  // namespace VxScheduler

// The owner's classes, named by a specialisation for each owner class.
template <class T>
struct VxSchedulerTypes;

// One entry of the map: a scheduler task or an element of the owner's list with a start time.
// (The scheduler thread's own words for the fields: task, bListTask, dtStart, dtLastRun, hrLast,
// nRunCount and rtScheduled.)
template <class TItem, class TOwner>
struct VxTask {
  CAutoObj<TItem> apItem;       // a command item, or an item around an inner media object
  BYTE bListItem = 0;           // an element of the owner's list, filed by the list code
  VX_DATETIME dtTime{};         // as configured; year, month and day 0 for a daily task
  VX_DATETIME dtLastExecute{};  // local time of the last run; all 0 before it
  HRESULT hrLastExecute = S_OK;
  LONG nExecuteCount = 0;
  LONG nRepeatCount = 0;      // kept from "schedule_repeat_count"; tasks repeat by the daily rule only
  double dblRepeatTime = 0;   // kept from "schedule_repeat_time" (seconds)
  LONGLONG llDueTime = 0;     // the key under which the entry last ran
  TOwner* pThis = nullptr;    // set when the entry runs
};

template <class T>
class IVxSchedulerImpl : public IVxScheduler {
 public:
  using Item = typename VxSchedulerTypes<T>::Item;
  using ItemRef = CAutoObj<Item>;
  using Task = VxTask<Item, T>;

  IVxSchedulerImpl() = default;
  IVxSchedulerImpl(const IVxSchedulerImpl&) = delete;
  IVxSchedulerImpl& operator=(const IVxSchedulerImpl&) = delete;
  virtual ~IVxSchedulerImpl() { SchedulerClose_I(); }

  // ---- IVxScheduler ----
  STDMETHOD(SchedulerGetCount)(LONG* _pnCount) override {
    if (!_pnCount) return E_POINTER;
    CRWSynchroLock lock(m_lock, false);
    LONG count = 0;
    for (const auto& entry : m_mapTasks) count += entry.second.bListItem ? 0 : 1;
    *_pnCount = count;
    return S_OK;
  }

  STDMETHOD(SchedulerGetByIndex)(LONG _nIndex, VX_DATETIME* _pTime, BSTR* _pbsCommand, IVxItem** _ppTask) override {
    CRWSynchroLock lock(m_lock, false);
    // -1 is the next pending task, -2 the one after it ...
    if (_nIndex < 0) return SchedulerGetNext(0, -(_nIndex + 1), _pTime, _pbsCommand, _ppTask);
    if (static_cast<size_t>(_nIndex) > m_mapTasks.size()) return E_INVALIDARG;
    const auto it = TaskAtIndex(_nIndex);
    if (!VX_CHECK_TEXT_AT(VxScheduler::kSource, it != m_mapTasks.end(), "Iter != m_mapTasks.end()")) return E_UNEXPECTED;
    Outputs(it->second, false, _pTime, _pbsCommand, _ppTask);
    return S_OK;
  }

  STDMETHOD(SchedulerGetByTime)(VX_DATETIME* _pCheckTime, VX_DATETIME* _pTaskTime, BSTR* _pbsCommand,
                                IVxItem** _ppTask) override {
    const LONGLONG check = VxScheduler::NextOccurrence(_pCheckTime);
    CRWSynchroLock lock(m_lock, false);
    const auto it = m_mapTasks.lower_bound(check);
    if (it == m_mapTasks.end()) return VxScheduler::kNoTask;
    Outputs(it->second, true, _pTaskTime, _pbsCommand, _ppTask);
    return S_OK;
  }

  STDMETHOD(SchedulerGetNext)(LONG _bAllTasks, LONG _nIndex, VX_DATETIME* _pTaskTime, BSTR* _pbsCommand,
                              IVxItem** _ppTask) override {
    CRWSynchroLock lock(m_lock, false);
    LONG counted = 0;
    for (auto it = m_itNext; it != m_mapTasks.end(); ++it) {
      if (!_bAllTasks && it->second.bListItem) continue;
      if (counted++ < _nIndex) continue;
      Outputs(it->second, true, _pTaskTime, _pbsCommand, _ppTask);
      return S_OK;
    }
    return VxScheduler::kNoTask;
  }

  STDMETHOD(SchedulerCommandAdd)(VX_DATETIME* _pTime, BSTR _bsCommand, BSTR _bsParam, IUnknown* _pSourceOrTargetObject,
                                 IVxItem** _ppTask) override {
    // A task needs its time: without one nothing is filed.
    if (!_pTime) return E_POINTER;
    Item* made = nullptr;
    const HRESULT hr = Item::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    ItemRef item(CAutoObjAdopt<Item>{made});
    made->SetOwner_I(nullptr, nullptr);
    made->TargetDefaultSet(true);
    made->UpdatePlayTime(false, false);
    made->ItemCommandSet(_bsCommand, _bsParam, _pSourceOrTargetObject);
    made->StartSet(made->StartTypeGet(), SysTimeToRefTime(_pTime));
    {
      CRWSynchroLock lock(m_lock, true);
      if (Task* task = AddFileTask_I(item, false)) {
        const XMLNodePtr props = made->Props();
        task->dblRepeatTime = XMLParse::PropsDoubleGet(props, u"schedule_repeat_time", 0);
        task->nRepeatCount = static_cast<LONG>(XMLParse::PropsDoubleGet(props, u"schedule_repeat_count", 0));
      }
    }
    if (_ppTask) {
      *_ppTask = static_cast<IVxItem*>(made);
      (*_ppTask)->AddRef();
    }
    return S_OK;
  }

  // Media tasks come only from TaskAdd_I and from the owner's list.
  STDMETHOD(SchedulerAdd)(VX_DATETIME*, IUnknown*, BSTR, BSTR, IVxItem**) override { return E_NOTIMPL; }

  STDMETHOD(SchedulerRemove)(IVxItem* _pTask) override {
    RemoveFileTask_I(_pTask);
    return S_OK;
  }

  STDMETHOD(SchedulerRemoveByIndex)(LONG _nIndex, LONG _nExtraRemove) override {
    std::vector<ItemRef> removed;  // released after the lock
    CRWSynchroLock lock(m_lock, true);
    if (m_mapTasks.empty()) return VxScheduler::kEmpty;
    LONGLONG first = _nIndex >= 0 ? _nIndex : static_cast<LONGLONG>(_nIndex) + static_cast<LONGLONG>(m_mapTasks.size());
    if (_nExtraRemove < 0) first += _nExtraRemove;
    if (first < 0) first = 0;
    const LONGLONG count = std::llabs(static_cast<LONGLONG>(_nExtraRemove)) + 1;
    for (auto it = TaskAtIndex(first); it != m_mapTasks.end() && static_cast<LONGLONG>(removed.size()) < count;) {
      if (it->second.bListItem) {
        ++it;
        continue;
      }
      removed.push_back(it->second.apItem);
      it = Erase(it);
    }
    // The timer is left alone: the thread corrects it when it next wakes.
    return removed.empty() ? S_FALSE : S_OK;
  }

  STDMETHOD(SchedulerStatGet)(IVxItem* _pTask, VX_DATETIME* _pTimeExecute, LONG* _pnExecutionCount) override {
    CRWSynchroLock lock(m_lock, false);
    const auto it = FindByItem(_pTask);
    if (it == m_mapTasks.end()) return VxScheduler::kNotFound;
    if (_pTimeExecute) *_pTimeExecute = it->second.dtLastExecute;
    if (_pnExecutionCount) *_pnExecutionCount = it->second.nExecuteCount;
    return S_OK;
  }

  // ---- the owner's operations ----

  // Replaces the scheduler tasks by the children of a "schedule" element: "command" elements
  // become command tasks, "file" and "playlist" elements tasks around a file or playlist made
  // inside the module, any other element a task around a live object. Elements with the same
  // non-zero "ref_id" share their inner object. Elements that cannot be made or loaded are
  // skipped. List entries stay. E_INVALIDARG without an element.
  HRESULT TaskAdd_I(XMLNodePtr element, XMLNodePtr params) {
    SchedulerRemoveByIndex(0, 0x7FFFFFFF);  // every task, however many
    if (element.IsEmpty()) return E_INVALIDARG;
    std::map<ULONG, CComPtr<IVxObject>> shared;
    CRWSynchroLock lock(m_lock, true);
    CoXMLNode* list = element.Peek();
    for (int i = 0; i < list->ChildCount(); ++i) {
      XMLNodePtr child;
      if (!list->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
      ItemRef item = TaskLoad(child, params, shared);
      // The loader gave the item the scheduled start of the element's "start_time", if any.
      if (!item.IsEmpty()) AddFileTask_I(item, false);
    }
    return S_OK;
  }

  // Files `item` (its scheduled start gives the time) in place of any entry it has; `listItem` marks
  // an element of the owner's list. The first filing starts the timer, the thread and the clock
  // watcher. Returns the entry, valid while the caller holds the scheduler lock; null for no item.
  Task* AddFileTask_I(const ItemRef& item, bool listItem) {
    if (!VX_CHECK_TEXT_AT(VxScheduler::kSource, !item.IsEmpty(), "_pTask && _pOriginal")) return nullptr;
    Task record;
    record.apItem = item;
    record.bListItem = listItem ? 1 : 0;
    record.dtTime = VxDateTimeFromFileTime(item.Peek()->StartTimeGet());
    ItemRef replaced;  // released after the lock
    CRWSynchroLock lock(m_lock, true);
    replaced = Remove_I(item.Peek()->GetUnknown());
    const LONGLONG due = VxScheduler::NextOccurrence(&record.dtTime);
    const LONGLONG now = FileTimeLocalNow();
    const LONGLONG next = m_itNext == m_mapTasks.end() ? 0 : m_itNext->first;
    LogMapLine("IVxSchedulerImpl::AddFileTask_I", u"IVxSchedulerImpl::AddFileTask_I( Task:%s, Now:%s, Next:%s Map:%d )\n",
               due, now, next);
    const auto placed = Insert(due, record);
    // An earlier next entry; a cursor at the end is left to the woken thread.
    if (next != 0 && placed->first < next && placed->first > now) m_itNext = placed;
    StartOnce_I();
    m_thread.WakeThread();
    return &placed->second;
  }

  // Removes the first entry (list entries included) whose item is `task`; false when none is.
  bool RemoveFileTask_I(IUnknown* task) {
    ItemRef removed;  // released after the lock
    CRWSynchroLock lock(m_lock, true);
    removed = Remove_I(task);
    return !removed.IsEmpty();
  }

  // Stops the thread, empties the map (releasing every item), stops the clock watcher and closes
  // the timer. A later filing starts them again. On the scheduler thread itself only the map goes.
  void SchedulerClose_I() {
    const bool onThread = m_thread.ThreadId() != 0 && m_thread.ThreadId() == GetCurrentThreadId();
    if (!onThread) m_thread.StopThread(INFINITE, false);
    std::map<LONGLONG, Task> released;
    {
      CRWSynchroLock lock(m_lock, true);
      m_itNext = m_mapTasks.end();
      released.swap(m_mapTasks);
      m_itNext = m_mapTasks.end();
      m_keysByItem.clear();
      m_freeKeys.Forget();
    }
    if (onThread) return;
    m_spy.Stop();
    CRWSynchroLock lock(m_lock, true);
    if (m_hTimer) CloseHandle(m_hTimer);
    m_hTimer = nullptr;
    m_llTimerDue = -1;
  }

  // ---- state for the owner's statistics and for tests ----
  // The local time the timer is armed for (1 s before the next due time), -1 while it is not.
  LONGLONG SchedulerTimerDueGet_I() {
    CRWSynchroLock lock(m_lock, false);
    return m_llTimerDue;
  }
  // The items of the scheduler's own tasks (not the list's entries), in time order.
  std::vector<ItemRef> SchedulerTasksGet_I() {
    CRWSynchroLock lock(m_lock, false);
    std::vector<ItemRef> items;
    for (const auto& entry : m_mapTasks)
      if (!entry.second.bListItem) items.push_back(entry.second.apItem);
    return items;
  }
  // A copy of the first entry whose item is `task`; false when there is none.
  bool SchedulerTaskGet_I(IUnknown* task, Task& out) {
    CRWSynchroLock lock(m_lock, false);
    const auto it = FindByItem(task);
    if (it == m_mapTasks.end()) return false;
    out = it->second;
    return true;
  }

 private:
  using TaskMap = std::map<LONGLONG, Task>;
  using Iter = typename TaskMap::iterator;
  friend class CSimpleThreadBase<IVxSchedulerImpl>;

  T* Owner() { return static_cast<T*>(this); }

  // ---- the map (under the lock) ----
  Iter TaskAtIndex(LONGLONG index) {
    auto it = m_mapTasks.begin();
    for (; it != m_mapTasks.end(); ++it) {
      if (it->second.bListItem) continue;
      if (index-- == 0) break;
    }
    return it;
  }
  // The first entry (in time order) whose item is `item`, found through the keys of each item.
  Iter FindByItem(IUnknown* item) {
    const auto keys = m_keysByItem.find(VxScheduler::IdentityKey(item));
    if (keys == m_keysByItem.end() || keys->second.empty()) return m_mapTasks.end();
    return m_mapTasks.find(*keys->second.begin());
  }
  // The entry at `key`, or 100 ns later for each entry already there.
  Iter Insert(LONGLONG key, const Task& record) {
    key = m_freeKeys.Find(m_mapTasks, key);
    const Iter placed = m_mapTasks.emplace(key, record).first;
    m_keysByItem[VxScheduler::IdentityKey(record.apItem.Peek()->GetUnknown())].insert(key);
    return placed;
  }
  // Erases an entry; a cursor on it moves to the entry that followed.
  Iter Erase(Iter it) {
    const auto keys = m_keysByItem.find(VxScheduler::IdentityKey(it->second.apItem.Peek()->GetUnknown()));
    if (keys != m_keysByItem.end()) {
      keys->second.erase(it->first);
      if (keys->second.empty()) m_keysByItem.erase(keys);
    }
    m_freeKeys.Forget();
    const bool wasNext = it == m_itNext;
    it = m_mapTasks.erase(it);
    if (wasNext) m_itNext = it;
    return it;
  }
  // Takes out the first entry of `task`; its item for the caller to release after the lock.
  ItemRef Remove_I(IUnknown* task) {
    const auto it = FindByItem(task);
    if (it == m_mapTasks.end()) return ItemRef();
    const LONGLONG next = m_itNext == m_mapTasks.end() ? 0 : m_itNext->first;
    LogMapLine("IVxSchedulerImpl::RemoveFileTask_I",
               u"IVxSchedulerImpl::RemoveFileTask_I( Task:%s, Now:%s, Next:%s Map:%d )\n", it->first,
               FileTimeLocalNow(), next);
    ItemRef removed = it->second.apItem;
    Erase(it);
    return removed;
  }
  void LogMapLine(const char* function, LPCWSTR format, LONGLONG task, LONGLONG now, LONGLONG next) {
    WCHAR taskText[64], nowText[64], nextText[64];
    VX_TRACE_AT(VxScheduler::kSource, eVxLL_Info, function, format, VxScheduler::TimeText(task, taskText),
                VxScheduler::TimeText(now, nowText), VxScheduler::TimeText(next, nextText),
                static_cast<INT>(m_mapTasks.size()));
  }

  // The time, the command text (with `byPath` an item with an inner object gives its path) and
  // the item, each to the out-argument that is given.
  static void Outputs(const Task& task, bool byPath, VX_DATETIME* time, BSTR* command, IVxItem** item) {
    Item* entry = task.apItem.Peek();
    if (time) *time = task.dtTime;
    if (command) {
      *command = nullptr;
      if (byPath && !entry->IsCommand())
        entry->FileNameGet(command);
      else
        entry->ItemCommandGet(command, nullptr, nullptr);
    }
    if (item) {
      *item = static_cast<IVxItem*>(entry);
      (*item)->AddRef();
    }
  }

  // ---- TaskAdd_I's steps ----
  ItemRef TaskLoad(const XMLNodePtr& child, const XMLNodePtr& params, std::map<ULONG, CComPtr<IVxObject>>& shared) {
    CComBSTR name;
    child.Peek()->NameGet(name);
    Item* made = nullptr;
    if (wcscmp(name.m_str ? name.m_str : u"", u"command") == 0) {
      if (FAILED(Item::CreateInstance(&made))) return ItemRef();
      ItemRef item(CAutoObjAdopt<Item>{made});
      made->SetOwner_I(nullptr, Owner()->GetUnknown());
      made->UpdatePlayTime(false, false);
      return FAILED(made->PersistLoad_I(child, params, false)) ? ItemRef() : item;
    }
    CComBSTR id;
    const bool numbered = child.Peek()->AttrTextGet(u"ref_id", id);
    const ULONG number = numbered ? static_cast<ULONG>(_wtoi(id.m_str ? id.m_str : u"0")) : 0;
    CComPtr<IVxObject> inner = number ? shared[number] : nullptr;
    if (!inner && FAILED(InnerMake(name, inner))) return ItemRef();
    if (number) shared[number] = inner;
    if (FAILED(Item::CreateItem_I(inner, Owner()->GetUnknown(), &made))) return ItemRef();
    ItemRef item(CAutoObjAdopt<Item>{made});
    if (FAILED(made->PersistLoad_I(child, params, false))) return ItemRef();
    made->PropsRemove(CComBSTR(u"start_time"));
    return item;
  }
  HRESULT InnerMake(const CComBSTR& name, CComPtr<IVxObject>& out) {
    const LPCWSTR kind = name.m_str ? name.m_str : u"";
    HRESULT hr = S_OK;
    if (wcscmp(kind, u"file") == 0)
      hr = VxSchedulerTypes<T>::File::CreateInternal_I(&out, 0);
    else if (wcscmp(kind, u"playlist") == 0)
      hr = VxSchedulerTypes<T>::Playlist::CreateInternal_I(&out);
    else
      hr = VxScheduler::LiveCreate(&out);
    if (SUCCEEDED(hr) && !out) hr = E_UNEXPECTED;
    return hr;
  }

  // ---- the thread ----
  // First filing: the timer (manual reset), the thread and the clock watcher. Under the lock.
  void StartOnce_I() {
    if (!m_hTimer) m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!m_hTimer || m_thread.ThreadState() == eVxTS_Running) return;
    if (FAILED(m_thread.StartThread(this))) return;  // the task stays filed
    m_spy.Start(&IVxSchedulerImpl::OnClockChanged, this, VxScheduler::kClockTolerance, VxScheduler::kClockPeriodMs);
  }

  DWORD RunThread() {
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    VX_ASSERT_OK_AT(VxScheduler::kSource, hrCom);
    HANDLE waits[2] = {m_thread.WakeEvent(), nullptr};
    {
      CRWSynchroLock lock(m_lock, false);
      waits[1] = m_hTimer;  // kept until the thread has stopped
    }
    while (m_thread.IsRunning()) {
      const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE) - WAIT_OBJECT_0;
      if (!m_thread.IsRunning()) break;
      CRWSynchroLock lock(m_lock, true);
      VX_TRACE_AT(VxScheduler::kSource, eVxLL_Trace, "IVxSchedulerImpl::RunThread", u"WaitRes:%d Map:%zd",
                  static_cast<INT>(result), m_mapTasks.size());
      Pass(result == 1);
    }
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return 0;
  }

  // One pass of the thread, under the lock: run the next entry when the timer fired for it,
  // otherwise look for the next entry again; then arm the timer for it.
  void Pass(bool timerFired) {
    const LONGLONG now = FileTimeLocalNow();
    const bool due = timerFired && m_itNext != m_mapTasks.end() && m_itNext->first - now < VxScheduler::kSecond;
    if (!due || !Run(m_itNext)) {
      if (!Rescan(now)) return;
    }
    Arm();
  }

  // Runs the entry and moves it on: a daily entry one day later, a dated one stays where it is and
  // the cursor passes it. False when it did not run (the clock went back while it waited).
  bool Run(Iter it) {
    const LONGLONG key = it->first;
    const ItemRef item = it->second.apItem;
    it->second.llDueTime = key;
    it->second.pThis = Owner();
    if (!StartTask(key, item)) return false;
    // The run may have removed or re-filed the entry (the owner's calls come back here).
    it = m_mapTasks.find(key);
    if (it == m_mapTasks.end() || it->second.apItem.Peek() != item.Peek()) return true;
    if (it->second.dtTime.nDay != 0) {
      m_itNext = std::next(it);
      return true;
    }
    const LONGLONG newTime = key + VxScheduler::kDay;
    VX_ASSERT_TEXT_AT(VxScheduler::kSource, newTime > FileTimeLocalNow(), "llNewTime > GetLocalTime()");
    const Task record = it->second;
    const auto following = Erase(it);
    const auto placed = Insert(newTime, record);
    m_itNext = following;
    if ((following == m_mapTasks.end() || placed->first < following->first) && placed->first > FileTimeLocalNow())
      m_itNext = placed;
    return true;
  }

  // The first entry after now becomes the cursor when it lies before the cursor (or there is
  // none); with neither, the timer is cancelled and false returned.
  bool Rescan(LONGLONG now) {
    const auto found = m_mapTasks.upper_bound(now);
    if (found == m_mapTasks.end() && m_itNext == m_mapTasks.end()) {
      LARGE_INTEGER far{};
      far.QuadPart = -100 * VxScheduler::kDay;  // clears the signal of the manual-reset timer
      SetWaitableTimer(m_hTimer, &far, 0, nullptr, nullptr, TRUE);
      CancelWaitableTimer(m_hTimer);
      m_llTimerDue = -1;
      return false;
    }
    if (m_itNext == m_mapTasks.end() || (found != m_mapTasks.end() && found->first < m_itNext->first)) m_itNext = found;
    return true;
  }

  // Arms the timer 1 s before the cursor's due time, as an absolute UTC time.
  void Arm() {
    if (m_itNext == m_mapTasks.end()) return;
    LARGE_INTEGER due{};
    due.QuadPart = VxScheduler::LocalToUtc(m_itNext->first) - VxScheduler::kSecond;
    SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, TRUE);
    m_llTimerDue = m_itNext->first - VxScheduler::kSecond;
  }

  // Runs the entry at `key` on time: its inner object initialised first, then at the due time the
  // owner positioned on the item and started, or the command run with the owner as source. False
  // when the wait gave up; the entry is then untouched.
  bool StartTask(LONGLONG key, const ItemRef& item) {
    Item* entry = item.Peek();
    WCHAR taskText[64], nowText[64], spanText[64];
    LONGLONG now = FileTimeLocalNow();
    VX_TRACE_AT(VxScheduler::kSource, eVxLL_Info, "IVxSchedulerImpl::StartTask",
                u"IVxSchedulerImpl::StartTask( Task:%s, Now:%s, Wait:%s ) - PRESTART\n",
                VxScheduler::TimeText(key, taskText), VxScheduler::TimeText(now, nowText),
                VxScheduler::SpanText(key - now, spanText));
    const bool media = !entry->IsCommand();
    if (media) VxItem_Init(entry);  // a file is opened before its time
    if (!VxScheduler::WaitUntil(key)) return false;
    now = FileTimeLocalNow();
    VX_TRACE_AT(VxScheduler::kSource, eVxLL_Info, "IVxSchedulerImpl::StartTask",
                u"IVxSchedulerImpl::StartTask( Task:%s, Now:%s, Wait:%s ) - READY\n",
                VxScheduler::TimeText(key, taskText), VxScheduler::TimeText(now, nowText),
                VxScheduler::SpanText(key - now, spanText));
    const auto found = m_mapTasks.find(key);
    if (found == m_mapTasks.end() || found->second.apItem.Peek() != entry) return true;  // gone meanwhile
    Task& task = found->second;
    ++task.nExecuteCount;
    task.dtLastExecute = VxDateTimeFromFileTime(now);
    VX_ASSERT_TEXT_AT(VxScheduler::kSource, task.pThis != nullptr, "pMTask->pThis");
    VX_ASSERT_TEXT_AT(VxScheduler::kSource, entry != nullptr, "pItem");
    T* owner = Owner();
    HRESULT hr = S_OK;
    if (media) {
      hr = owner->PlaylistPosSet_I(item, 0.0);
      if (SUCCEEDED(hr)) {
        if (const CComPtr<IVxContainer_I> container = owner->ContainerGet_I())
          container->ContainerFilePlayStart(owner->GetUnknown());
        owner->FilePlayStart();
      }
    } else {
      entry->ItemCommandExecute(owner->GetUnknown());  // its own result is not kept
    }
    const LONGLONG elapsed = FileTimeLocalNow() - key;
    if (FAILED(hr))
      VX_TRACE_AT(VxScheduler::kSource, eVxLL_Error, "IVxSchedulerImpl::StartTask",
                  u"###Err### IVxSchedulerImpl::StartTask( Task:%s, Now:%s, Elapsed:%s ) - FAILED hr = 0x%08X\n",
                  VxScheduler::TimeText(key, taskText), VxScheduler::TimeText(now, nowText),
                  VxScheduler::SpanText(elapsed, spanText), hr);
    else
      VX_TRACE_AT(VxScheduler::kSource, eVxLL_Info, "IVxSchedulerImpl::StartTask",
                  u"IVxSchedulerImpl::StartTask( Task:%s, Now:%s, Elapsed:%s ) - OK hr = 0x%08X\n",
                  VxScheduler::TimeText(key, taskText), VxScheduler::TimeText(now, nowText),
                  VxScheduler::SpanText(elapsed, spanText), 0);
    // The calls above may have removed the entry.
    const auto it = m_mapTasks.find(key);
    if (it != m_mapTasks.end() && it->second.apItem.Peek() == entry) it->second.hrLastExecute = FAILED(hr) ? hr : S_OK;
    return true;
  }

  // The clock watcher's callback: the thread looks for its next entry again.
  static void OnClockChanged(void* user, LONGLONG, LONGLONG, LONGLONG) {
    auto* self = static_cast<IVxSchedulerImpl*>(user);
    if (!VX_CHECK_TEXT_AT(VxScheduler::kSource, self != nullptr, "pThis")) return;
    CRWSynchroLock lock(self->m_lock, true);
    self->m_itNext = self->m_mapTasks.end();
    self->m_thread.WakeThread();
  }

  CRWSynchroLiteRW m_lock;  // re-entrant for its holder; the map and the cursor
  TaskMap m_mapTasks;
  // The keys of each item's entries (by the item's identity, which its entries keep alive) and the
  // probe for a free key: both follow every change of the map.
  std::map<IUnknown*, std::set<LONGLONG>> m_keysByItem;
  VxFreeKeys m_freeKeys;
  CSimpleThreadBase<IVxSchedulerImpl> m_thread;
  HANDLE m_hTimer = nullptr;
  LONGLONG m_llTimerDue = -1;
  Iter m_itNext = m_mapTasks.end();
  VxTimeSpy m_spy;
};
