/*
 * Lets a delivering thread obtain the installed receiver, and lets other threads wake it or turn
 * it away when the sender, the receiver or the running state changes. The setters change the
 * guarded members under one lock and signal manual-reset events. Receiver_Wait checks the sender
 * under that lock, sleeps on the events without it, and locks again to copy the receiver. After
 * Close, Init or a newly installed receiver has to clear the stop event before a blocking wait can
 * succeed.
 */
#include "Classes/VxPacker.h"

#include "Base/VxLog.h"

namespace {

constexpr char kSource[] = "Include\\Classes\\VxPacker";
constexpr char kFunction[] = "IVxPackerImpl::Receiver_Wait";

constexpr HRESULT kHrNoReceiver = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kHrInvalidSender = static_cast<HRESULT>(0x80040208);
constexpr HRESULT kHrNotRunning = static_cast<HRESULT>(0x80040226);

DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// COM gives an object one IUnknown pointer, whichever interface is asked, so comparing these
// results compares objects. Null in gives null out.
CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

}  // namespace

CVxPackerGate::CVxPackerGate(LPCWSTR className, IUnknown* self)
    : m_className(className ? className : u"IVxPackerImpl"), m_pSelf(self) {
  InitializeCriticalSection(&m_cs);
  m_hValidChange = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hReceiverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CVxPackerGate::~CVxPackerGate() {
  for (HANDLE* event : {&m_hValidChange, &m_hFlush, &m_hStop, &m_hReceiverSet}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
  m_cpValidSender.Release();
  m_cpOwner.Release();
  m_cpReceiver.Release();
  DeleteCriticalSection(&m_cs);
}

void CVxPackerGate::NameSet(LPCWSTR name) {
  EnterCriticalSection(&m_cs);
  m_name = name ? name : u"";
  LeaveCriticalSection(&m_cs);
}

void CVxPackerGate::ValidSenderSet(IUnknown* sender, IUnknown* owner) {
  CComPtr<IUnknown> oldSender, oldOwner;  // released after the lock
  EnterCriticalSection(&m_cs);
  oldSender = m_cpValidSender;
  oldOwner = m_cpOwner;
  m_cpValidSender = sender;
  m_cpOwner = owner;
  LeaveCriticalSection(&m_cs);
  // Signalled after the change, so a woken wait compares with the new sender.
  if (m_hValidChange) SetEvent(m_hValidChange);
}

CComPtr<IUnknown> CVxPackerGate::ValidSenderGet() {
  EnterCriticalSection(&m_cs);
  CComPtr<IUnknown> sender = m_cpValidSender;
  LeaveCriticalSection(&m_cs);
  return sender;
}

void CVxPackerGate::Packer_SetNotValidSender() {
  CComPtr<IUnknown> oldSender;
  EnterCriticalSection(&m_cs);
  oldSender = m_cpValidSender;
  // The media object is put in and not null, because a null valid sender would switch the check in
  // Receiver_Wait off. The gate holds a counted reference to it until the next ValidSenderSet.
  m_cpValidSender = m_pSelf;
  LeaveCriticalSection(&m_cs);
  if (m_hValidChange) SetEvent(m_hValidChange);
}

void CVxPackerGate::ReceiverSet(IVxReceiver_I* receiver) {
  CComPtr<IVxReceiver_I> old;
  EnterCriticalSection(&m_cs);
  old = m_cpReceiver;
  m_cpReceiver = receiver;
  if (receiver) {
    // Set in the same lock scope as the receiver, so whoever gets the new receiver also finds its
    // break mark.
    m_nBreak.store(1);
    if (m_hStop) ResetEvent(m_hStop);
    if (m_hReceiverSet) SetEvent(m_hReceiverSet);
  } else if (m_hReceiverSet) {
    ResetEvent(m_hReceiverSet);
  }
  LeaveCriticalSection(&m_cs);
}

void CVxPackerGate::FlushBegin() {
  if (m_hFlush) SetEvent(m_hFlush);
}

void CVxPackerGate::FlushEnd() {
  if (m_hFlush) ResetEvent(m_hFlush);
}

void CVxPackerGate::Close() {
  if (m_hStop) SetEvent(m_hStop);
}

void CVxPackerGate::Init() {
  if (m_hStop) ResetEvent(m_hStop);
  FlushEnd();
}

HRESULT CVxPackerGate::Receiver_Wait(bool noWait, IUnknown* sender, IVxReceiver_I** receiver, CVxPackerOwner* owner,
                                     bool* breakFlag) {
  // With `noWait` the sender check and the events are both skipped, and the result depends only on
  // whether a receiver is installed.
  if (receiver) *receiver = nullptr;
  if (owner) *owner = CVxPackerOwner{};
  if (breakFlag) *breakFlag = false;
  EnterCriticalSection(&m_cs);
  const std::u16string name = m_name;
  LeaveCriticalSection(&m_cs);
  const char16_t* cls = m_className.c_str();
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"%s(%08X:%s)::Receiver_Wait(%08X) - BEGIN WAIT PROXY\n", cls,
              Low32(this), name.c_str(), Low32(sender));

  if (!noWait) {
    const CComPtr<IUnknown> senderId = Identity(sender);
    for (;;) {
      EnterCriticalSection(&m_cs);
      // Runs again after each valid change: if A waits and ValidSenderSet names B, A wakes up here
      // and leaves. A null on either side passes.
      if (m_cpValidSender && sender && Identity(m_cpValidSender).p != senderId.p) {
        const DWORD valid = Low32(m_cpValidSender.p);
        const LONG mark = m_nBreak.load();
        LeaveCriticalSection(&m_cs);
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction,
                    u"%s(%08X:%s)::Receiver_Wait(%08X) Break:%d - INVALID SENDER(Cur:%08X)\n", cls, Low32(this),
                    name.c_str(), Low32(sender), mark, valid);
        return kHrInvalidSender;
      }
      LeaveCriticalSection(&m_cs);
      // When several events are set, the wait reports the lowest index. A sender change is
      // therefore handled before a flush, a flush before a stop, and an installed receiver comes
      // last and cannot hide the others.
      const HANDLE handles[4] = {m_hValidChange, m_hFlush, m_hStop, m_hReceiverSet};
      const DWORD res = WaitForMultipleObjects(4, handles, FALSE, INFINITE);
      if (res == WAIT_OBJECT_0) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"%s(%08X:%s)::Receiver_Wait(%08X) - WAIT PROXY - VALID CHANGE\n",
                    cls, Low32(this), name.c_str(), Low32(sender));
        ResetEvent(m_hValidChange);
        continue;
      }
      if (res == WAIT_OBJECT_0 + 1) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"%s(%08X:%s)::Receiver_Wait(%08X) - WAIT PROXY - FLUSH\n", cls,
                    Low32(this), name.c_str(), Low32(sender));
        return E_ABORT;
      }
      if (res == WAIT_OBJECT_0 + 2) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"%s(%08X:%s)::Receiver_Wait(%08X) - WAIT PROXY - STOPPED\n", cls,
                    Low32(this), name.c_str(), Low32(sender));
        return kHrNotRunning;
      }
      if (res == WAIT_OBJECT_0 + 3) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"%s(%08X:%s)::Receiver_Wait() Break:%d - WAIT PROXY - DONE\n",
                    cls, Low32(this), name.c_str(), m_nBreak.load());
        break;
      }
      return kHrNotRunning;
    }
  }

  EnterCriticalSection(&m_cs);
  // The receiver may have been removed between the end of the wait and this lock, so it is looked
  // at again.
  if (!m_cpReceiver) {
    LeaveCriticalSection(&m_cs);
    return noWait ? S_FALSE : kHrNoReceiver;
  }
  if (receiver) m_cpReceiver.CopyTo(receiver);
  const bool self = owner && !m_cpOwner;
  if (owner && m_cpOwner) owner->m_cpHeld = Identity(m_cpOwner);
  if (breakFlag) {
    // A failed exchange loads the current mark into `expected`, so a mark of 0 gives false. With a
    // mark of 1 the first caller gets true and leaves 0 for the next.
    LONG expected = 1;
    // Only the caller that exchanges the mark sees the break.
    const bool exchanged = m_nBreak.compare_exchange_strong(expected, 0);
    *breakFlag = exchanged || expected > 0;
  }
  LeaveCriticalSection(&m_cs);
  // The identity of the media object (an aggregate's outer object); the query's reference is
  // dropped at once, outside the lock.
  if (self && m_pSelf) owner->m_pSelf = Identity(m_pSelf).p;
  return S_OK;
}
