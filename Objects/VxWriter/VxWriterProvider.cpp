/*
 * Runs two object slots as a pair in which the parity of m_nCounter picks the active one, so that
 * a switch comes down to one increment. InitNext readies the other slot and notes its two texts;
 * SwitchNext advances the counter and starts a thread, which closes the object now out of use,
 * clears the notes and calls the owner. Meanwhile m_bSwitchWorking and the thread handle turn away
 * switches from other threads. Stop waits for that thread, closes both slots and makes slot 0
 * active again.
 */
#include "VxWriterProvider.h"

#include <atomic>

#include "Base/VxLog.h"
#include "Base/VxText.h"

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\VxWriterProvider";

UINT Low32(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
// Shared by the providers of the process and atomic, since a switch thread may read it while
// another thread sets it. Destroying a slot does not use it but keeps to kHostWaitMs.
std::atomic<DWORD> g_hostWaitMs{VxWriterProvider::kHostWaitMs};

LPCWSTR Text(LPCWSTR s) { return s ? s : u""; }
// Absent texts equal empty ones; otherwise an exact comparison.
bool SameText(LPCWSTR a, LPCWSTR b) { return lstrcmpW(Text(a), Text(b)) == 0; }
}  // namespace

// A null object is allowed: the query then yields no IVxWriter and the name stays empty, so
// callers can pass the result for an empty slot.
CComBSTR VxWriterDestinationGet(IUnknown* object) {
  CComBSTR name;
  CComQIPtr<IVxWriter> writer(object);
  if (writer) writer->WriterNameGet(&name);
  return name;
}

// The null class id marks the objects as given: HasClassId is then false, and Stop and the switch
// thread close them but neither destroy nor recreate them.
VxWriterProvider::VxWriterProvider(IVxWriterProviderOwner* owner, IUnknown* first, IUnknown* second, LPCWSTR name)
    : m_pOwner(owner), m_clsid(GUID_NULL), m_name(Text(name)) {
  m_slots[0].Attach(first);
  m_slots[1].Attach(second);
  m_bSwitchable = second != nullptr;
  VX_TRACE_AT(kSource, eVxLL_Info, "VxWriterProvider::VxWriterProvider",
              u"VxWriterProvider::VxWriterProvider(%08X) OBJECT Name:%ws\n", Low32(this), m_name.c_str());
}

VxWriterProvider::VxWriterProvider(IVxWriterProviderOwner* owner, REFCLSID clsid, LPCWSTR name)
    : m_pOwner(owner), m_clsid(clsid), m_name(Text(name)) {
  WCHAR text[40] = {};
  GuidToStr(&m_clsid, text, 40);
  VX_TRACE_AT(kSource, eVxLL_Info, "VxWriterProvider::VxWriterProvider",
              u"VxWriterProvider::VxWriterProvider(%08X) CLSID:%ws Name:%ws\n", Low32(this), text, m_name.c_str());
}

// Destroy empties the slots only for a class-id provider; the loop covers given objects as well.
// The owner must still be alive here, since Stop may report a closed file to it.
VxWriterProvider::~VxWriterProvider() {
  Destroy();
  for (CComExternal<IVxObject_I>& slot : m_slots) slot.Destroy(kHostWaitMs);
}

CComPtr<IVxObject_I> VxWriterProvider::SlotObject(int slot) {
  if (m_slots[slot].IsEmpty()) return nullptr;
  return m_slots[slot].ObjectGet();
}

void VxWriterProvider::HostWaitSet(DWORD ms) { g_hostWaitMs.store(ms); }
DWORD VxWriterProvider::HostWait() { return g_hostWaitMs.load(); }

HRESULT VxWriterProvider::SlotCreate(int slot, bool external) {
  return external ? m_slots[slot].CreateExternal(m_clsid, HostWait()) : m_slots[slot].CreateLocal(m_clsid);
}

void VxWriterProvider::PreparedClear() {
  m_bsPreparedName.Empty();
  m_bsPreparedProps.Empty();
}

HRESULT VxWriterProvider::ObjectCreate(bool external) {
  if (!HasClassId()) return m_slots[ActiveIndex()].IsEmpty() ? E_UNEXPECTED : S_OK;
  const HRESULT hr = SlotCreate(ActiveIndex(), external);
  if (FAILED(hr)) return hr;
  // Noted only after a successful creation, because Stop goes by it when deciding whether slot 0
  // needs a new host object.
  m_bExternal = external;
  return SupportedListSync(SlotObject(ActiveIndex()));
}

VxWriterProvider::SwitchThread VxWriterProvider::SwitchThreadState() const {
  HANDLE thread = m_thread.get();
  if (!thread) return SwitchThread::None;
  // Told apart from Running so that a client calling in from a file-close event does not make the
  // thread wait for itself.
  if (GetThreadId(thread) == GetCurrentThreadId()) return SwitchThread::Caller;
  return WaitForSingleObject(thread, 0) == WAIT_TIMEOUT ? SwitchThread::Running : SwitchThread::Ended;
}

void VxWriterProvider::SwitchThreadWait() {
  for (;;) {
    std::shared_ptr<void> running;
    {
      std::lock_guard lock(m_csThread);
      if (SwitchThreadState() != SwitchThread::Running) {
        m_thread.reset();
        return;
      }
      running = m_thread;
    }
    // Outside the lock: the switch thread checks it from its events. A thread that a switch started
    // meanwhile is waited for in the next round.
    WaitForSingleObject(running.get(), INFINITE);
  }
}

bool VxWriterProvider::SwitchThreadStart() {
  // The handle is kept before the new thread's first check can look at it.
  std::lock_guard lock(m_csThread);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &VxWriterProvider::SwitchThreadProc, this, 0, &id);
  if (!thread) return false;
  m_thread.reset(thread, &CloseHandle);
  return true;
}

HRESULT VxWriterProvider::SwitchCheck() {
  if (!m_bSwitchable) return E_NOTIMPL;
  if (m_bSwitchWorking.load()) return kBusy;
  // The last switch thread still raises its file-close events: busy, but for that thread's own
  // event handlers (a client that names the next file from them).
  std::lock_guard lock(m_csThread);
  return SwitchThreadState() == SwitchThread::Running ? kBusy : S_OK;
}

HRESULT VxWriterProvider::InitNext(IVxSender_I* sender, LPCWSTR name, LPCWSTR props, bool external) {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxWriterProvider::InitNext", u"VxWriterProvider(%08X)::InitNext(%ws, %ws, Ext:%d)\n",
              Low32(this), Text(name), Text(props), external ? 1 : 0);
  HRESULT hr = SwitchCheck();
  if (hr != S_OK) return hr;
  if (!name || !*name) return E_INVALIDARG;
  // Null and empty parameter texts compare equal here, so either one matches a preparation made
  // with the other.
  if (m_bsPreparedName.Length() && SameText(name, m_bsPreparedName) && SameText(props, m_bsPreparedProps))
    return S_FALSE;
  // Forgotten before the standby object is touched and noted again only after Init succeeds, so
  // that a failure on the way leaves nothing marked as prepared for SwitchNext to activate.
  PreparedClear();
  const int standby = StandbyIndex();
  // An object left in the slot by an earlier file is closed and used again; only an empty slot
  // gets a new one.
  if (CComPtr<IVxObject_I> held = SlotObject(standby)) {
    held->Close();
  } else if (FAILED(hr = SlotCreate(standby, external))) {
    return hr;
  }
  CComPtr<IVxObject_I> object = SlotObject(standby);
  CComQIPtr<IVxWriter> writer(object);
  if (!writer) return E_POINTER;
  if (FAILED(hr = SupportedListSync(object))) return hr;
  if (FAILED(hr = writer->WriterNameSet(CComBSTR(Text(name)), CComBSTR(Text(props))))) return hr;
  if (FAILED(hr = object->Init(sender))) return hr;
  m_bsPreparedName = Text(name);
  m_bsPreparedProps = Text(props);
  return S_OK;
}

HRESULT VxWriterProvider::SwitchNext(IVxSender_I* sender, LPCWSTR name, LPCWSTR props, bool external,
                                     bool closeNow) {
  if (closeNow) {
    CComPtr<IVxObject_I> active = SlotObject(ActiveIndex());
    if (CComQIPtr<IVxObject> object{active}) object->ObjectClose();
    if (active) active->Close();
  }
  HRESULT hr = SwitchCheck();
  if (hr != S_OK) return hr;
  // Once something is prepared, it is what becomes active; `name` and `props` are not compared
  // with it.
  if (!m_bsPreparedName.Length() && FAILED(hr = InitNext(sender, name, props, external))) return hr;
  SwitchThreadWait();  // after SwitchCheck: the last thread has ended, or is this one
  // Set before the thread exists, so that no other caller passes SwitchCheck between the increment
  // and the close of the old object.
  m_bSwitchWorking.store(true);
  ++m_nCounter;
  m_bExternal = external;
  // No thread: the old object is closed here instead.
  if (!SwitchThreadStart()) SwitchThreadRun();
  return S_OK;
}

DWORD WINAPI VxWriterProvider::SwitchThreadProc(LPVOID self) {
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<VxWriterProvider*>(self)->SwitchThreadRun();
  // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

void VxWriterProvider::SwitchThreadRun() {
  // The counter has already advanced, so the standby slot is the one that was active: after the
  // first switch the counter is 1, slot 1 is active and slot 0 is closed here.
  const int old = StandbyIndex();
  CComPtr<IVxObject_I> previous = SlotObject(old);
  // Read before the close, since the event below needs it when the object may already be gone.
  const CComBSTR destination = VxWriterDestinationGet(previous);
  if (previous) previous->Close();
  // Drops this thread's own reference before the slot is destroyed.
  previous.Release();
  // An object in the host is replaced by a fresh one, ready for the next InitNext; an in-process
  // object stays in its slot for reuse.
  if (HasClassId() && m_bExternal) {
    SlotDestroy(old);
    SlotCreate(old, true);
  }
  // Must come before the flag is cleared and the events are raised: a client may prepare the next
  // file from an event, and clearing later would wipe those texts.
  PreparedClear();
  m_bSwitchWorking.store(false);
  if (!m_pOwner) return;
  m_pOwner->ProviderSwitchDone();
  m_pOwner->ProviderFileClosed(destination);
}

HRESULT VxWriterProvider::Init(IVxSender_I* sender) {
  CComPtr<IVxObject_I> active = SlotObject(ActiveIndex());
  return active ? active->Init(sender) : E_UNEXPECTED;
}

// The switch thread works on the slots too, so it is waited for before they are touched. Only the
// active object's file is reported: a standby object has not been switched to, and the switch
// thread reports the file it closes itself.
void VxWriterProvider::Stop(LPCWSTR name, LPCWSTR props) {
  SwitchThreadWait();
  const CComBSTR destination = VxWriterDestinationGet(SlotObject(ActiveIndex()));
  for (int slot = 0; slot < 2; ++slot)
    if (CComPtr<IVxObject_I> object = SlotObject(slot)) object->Close();
  if (destination.Length() && m_pOwner) m_pOwner->ProviderFileClosed(destination);
  // After three switches the counter is 3 and slot 1 is active; 0 brings slot 0 back before the
  // slots are sorted out below.
  m_nCounter = 0;
  PreparedClear();
  if (HasClassId()) {
    SlotDestroy(1);
    // An empty slot 0 stays empty, so stopping a provider that never created its object starts no
    // host.
    if (m_bExternal && !m_slots[0].IsEmpty()) {
      SlotDestroy(0);
      if (FAILED(SlotCreate(0, true))) return;
      SupportedListSync(SlotObject(0));
    }
  }
  // Slot 0 is active again. After a run that switched files, a kept object may still be set for
  // a later file of that run, which the next start would write over: it gets the destination.
  if (name && *name)
    if (CComQIPtr<IVxWriter> writer{SlotObject(0)}) writer->WriterNameSet(CComBSTR(name), CComBSTR(Text(props)));
}

void VxWriterProvider::Destroy() {
  // Without a name, Stop leaves out configuring slot 0 for a next start.
  Stop(nullptr, nullptr);
  if (HasClassId()) {
    SlotDestroy(0);
    SlotDestroy(1);
  }
  m_nCounter = 0;
}

// The first object's catalog is read and kept, and later objects that accept it are given the kept
// text instead of being asked for theirs. A failure also fails ObjectCreate and InitNext, although
// the object is by then in its slot.
HRESULT VxWriterProvider::SupportedListSync(IUnknown* object) {
  CComQIPtr<IVxProps> props(object);
  if (!props) return E_POINTER;
  if (m_bsSupportedList.Length()) {
    CComBSTR accepts;
    // Only the result S_OK counts as acceptance; the returned text is not looked at.
    if (props->PropsGet(CComBSTR(u"extern_supported_list_is_supported"), &accepts) == S_OK)
      return props->PropsSet(CComBSTR(u"supported_list"), m_bsSupportedList);
  }
  CComBSTR list;
  const HRESULT hr = props->PropsGet(CComBSTR(u"supported_list"), &list);
  // A failed read also empties the kept catalog, so the next object is asked for its own.
  if (FAILED(hr)) list.Empty();
  m_bsSupportedList = list;
  return hr;
}
