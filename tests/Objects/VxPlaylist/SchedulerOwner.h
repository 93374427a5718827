// A recording owner of the scheduler template, standing in for the playlist: it records the
// positionings, starts and commands that the scheduler thread makes, with the performance counter
// of each, and answers PlaylistPosSet_I with a result the test sets. The clock helpers move the
// layer's system clock, in the zone Europe/Berlin.
#pragma once
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Classes/VxSchedulerImpl.h"
#include "CoVxFile.h"
#include "CoVxItem.h"
#include "CoVxPlaylist.h"
#include "atlcom.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace sched_test {
class SchedOwner;
}

template <>
struct VxSchedulerTypes<sched_test::SchedOwner> {
  using Item = CCoVxItem;
  using File = CCoVxFile;
  using Playlist = CCoVxPlaylist;
};

namespace sched_test {

inline LONGLONG PerfNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// What the owner saw, in order: "pos:<item>", "start", "cmd:<command>", each with its counter.
struct Event {
  std::u16string what;
  LONGLONG counter = 0;
};

// The object that runs the scheduler's commands (the owner's IVxObject).
class Executor : public CRefCounted<Executor, IVxObject> {
 public:
  STDMETHOD(ObjectCommandExecute)(BSTR command, BSTR, IUnknown*, BSTR*) override;
  STDMETHOD(ObjectNameSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectStart)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectClose)() override { return E_NOTIMPL; }
  STDMETHOD(ObjectStateGet)(eVxState*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  SchedOwner* owner = nullptr;
};

class ATL_NO_VTABLE SchedOwner : public CComObjectRootEx<CComMultiThreadModel>,
                                 public IVxSchedulerImpl<SchedOwner>,
                                 public IVxContainer_I {
 public:
  BEGIN_COM_MAP(SchedOwner)
  COM_INTERFACE_ENTRY(IVxScheduler)
  COM_INTERFACE_ENTRY(IVxContainer_I)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IVxObject, m_pExecutor)
  END_COM_MAP()

  static CComPtr<SchedOwner> Make() {
    CComObject<SchedOwner>* made = nullptr;
    CComObject<SchedOwner>::CreateInstance(&made);
    CComPtr<SchedOwner> owner(made);
    owner->m_executor = Executor::Make();
    owner->m_executor->owner = made;
    owner->m_pExecutor = static_cast<IVxObject*>(owner->m_executor.p);
    return owner;
  }
  void FinalRelease() { SchedulerClose_I(); }

  // ---- what the scheduler asks of its owner ----
  HRESULT PlaylistPosSet_I(const CAutoObj<CCoVxItem>& item, double seconds) {
    CComBSTR path;
    item.Peek()->FileNameGet(&path);
    Record(u"pos:" + std::u16string(path.m_str ? path.m_str : u"") + (seconds == 0 ? u"" : u"@?"));
    return posResult.load();
  }
  CComPtr<IVxContainer_I> ContainerGet_I() { return container; }
  HRESULT FilePlayStart() {
    Record(u"start");
    return S_OK;
  }

  void Record(std::u16string what) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::move(what), PerfNow()});
    ++m_count;
  }
  std::vector<Event> Events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<std::u16string> What() {
    std::vector<std::u16string> out;
    for (const Event& e : Events()) out.push_back(e.what);
    return out;
  }
  int Count() const { return m_count.load(); }

  std::atomic<HRESULT> posResult{S_OK};
  CComPtr<IVxContainer_I> container;

  // ---- IVxContainer_I: the holder of the task items (nothing to do here) ----
  STDMETHOD(ContainerItemChanged)(IUnknown*) override { return S_OK; }
  STDMETHOD(ContainerFilePosSet)(IUnknown*, DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFileRateSet)(IUnknown*, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFilePlayStart)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFilePlayPause)(IUnknown*, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFilePlayStop)(IUnknown*, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFileStateGet)(IUnknown*, eVxState*, DOUBLE*) override { return static_cast<HRESULT>(0x80040203); }
  STDMETHOD(ContainerFrameGet)(IUnknown*, IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD_(DOUBLE, ContainerRateGet)() override { return 25.0; }

 private:
  CComPtr<Executor> m_executor;
  CComPtr<IUnknown> m_pExecutor;
  std::mutex m_mutex;
  std::vector<Event> m_events;
  std::atomic<int> m_count{0};
};

inline STDMETHODIMP Executor::ObjectCommandExecute(BSTR command, BSTR, IUnknown*, BSTR*) {
  owner->Record(u"cmd:" + std::u16string(command ? command : u""));
  return S_OK;
}

// ---- the clock (local time of Europe/Berlin) ----
inline LONGLONG LocalFileTime(const VX_DATETIME& t) {
  LONGLONG value = 0;
  DateTimeResolve(nullptr, &t, &value);
  return value;
}
inline VX_DATETIME At(LONGLONG local) { return VxDateTimeFromFileTime(local); }
// The local time now in whole milliseconds, as task times count.
inline LONGLONG Now() { return LocalFileTime(At(FileTimeLocalNow())); }
// Moves the system clock so that the local time is `local` now (in one step: a clock that read
// the real time in between would see it jump there and back).
inline LONGLONG& ClockShift() {
  static LONGLONG shift = 0;
  return shift;
}
inline void ClockSet(LONGLONG local) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const LONGLONG realUtc =
      static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - ClockShift();
  ClockShift() = VxScheduler::LocalToUtc(local) - realUtc;
  CorvaneTestSetSystemTimeShift(ClockShift());
}
inline void ClockReset() {
  ClockShift() = 0;
  CorvaneTestSetSystemTimeShift(0);
}
inline void ClockSet(const VX_DATETIME& t) { ClockSet(LocalFileTime(t)); }
// Moves the clock by `delta` 100-ns units from where it is.
inline void ClockMove(LONGLONG delta) { ClockSet(FileTimeLocalNow() + delta); }

inline constexpr LONGLONG kMs = 10000;
inline constexpr LONGLONG kSec = VxScheduler::kSecond;

// A fixture in Europe/Berlin whose clock starts at 2025-06-10 10:00:00 and is the real one again
// afterwards; the owner's tasks are gone at its end.
class SchedulerTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ClockSet(VX_DATETIME{2025, 6, 10, 10, 0, 0, 0});
    owner = SchedOwner::Make();
  }
  void TearDown() override {
    owner->SchedulerClose_I();
    owner.Release();
    ClockReset();
    PrivateEnvTest::TearDown();
  }
  // A command task for `time`; its item.
  CComPtr<IVxItem> Command(VX_DATETIME time, const char16_t* command) {
    CComPtr<IVxItem> task;
    EXPECT_HR(S_OK, owner->SchedulerCommandAdd(&time, CComBSTR(command), nullptr, nullptr, &task));
    return task;
  }
  CComPtr<IVxItem> CommandIn(LONGLONG fromNow, const char16_t* command) {
    return Command(At(Now() + fromNow), command);
  }
  // An item with a start time filed as an element of the owner's list.
  CComPtr<CCoVxItem> ListEntry(LONGLONG start, const char16_t* command) {
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, CCoVxItem::CreateInstance(&made));
    CAutoObj<CCoVxItem> item(CAutoObjAdopt<CCoVxItem>{made});
    made->ItemCommandSet(CComBSTR(command), nullptr, nullptr);
    made->StartSet(eVxST_Specified, start);
    owner->AddFileTask_I(item, true);
    return CComPtr<CCoVxItem>(made);
  }
  std::u16string CommandAt(LONG index) {
    CComBSTR command;
    if (FAILED(owner->SchedulerGetByIndex(index, nullptr, &command, nullptr))) return u"<none>";
    return command.m_str ? command.m_str : u"";
  }
  LONG Count() {
    LONG count = -1;
    owner->SchedulerGetCount(&count);
    return count;
  }
  LONG Runs(IVxItem* task) {
    LONG runs = -1;
    owner->SchedulerStatGet(task, nullptr, &runs);
    return runs;
  }
  bool ArmedFor(LONGLONG due) {
    return corvane::test::Eventually([&] { return owner->SchedulerTimerDueGet_I() == due; });
  }

  CComPtr<SchedOwner> owner;
};

}  // namespace sched_test
