/*
 * Implements the two ends of a media channel between COM senders and receivers. The input side
 * holds the sender connected to it and, during a transition, the one it came from, and tells them
 * when it lets go. The output side holds a receiver, usually with marshal data that lets other
 * apartments reach it. Its SendAsync puts one frame in a single slot and wakes a worker thread,
 * whose Deliver calls the receiver, stores the result and signals the event SendAsyncWait waits
 * on. One lock guards the receiver and another the slot, and outgoing deliveries run outside both.
 */
#include "Classes/VxChannels.h"

#include <new>
#include <initializer_list>

#include "Base/VxLog.h"
#include "Base/VxNamedEvent.h"
#include "Base/VxSynchro.h"
#include "TypeLib/TESSALYLib.h"
#include "com/marshal.h"
#include "com/stream.h"

namespace {

constexpr char kSource[] = "Include\\Classes\\VxTransportBase";

// The pattern must contain %s, since replace throws when find returns npos. With class name CFoo,
// "IVxSenderImpl<class %s,struct IVxSender_I>" becomes "IVxSenderImpl<class CFoo,struct
// IVxSender_I>", then the member is appended; a null class name leaves the place empty.
std::string OwnerName(const char* pattern, const char* className, const char* member) {
  std::string name(pattern);
  name.replace(name.find("%s"), 2, className ? className : "");
  return name + member;
}

void InitCS(CRITICAL_SECTION* cs) {
  if (!InitializeCriticalSectionAndSpinCount(cs, 0)) throw HResultFromLastError();
}

// Frees table marshal data at the start of the stream.
void MarshalDataRelease(IStream* stream) {
  // CoReleaseMarshalData reads from the current position, which marshalling left behind the data,
  // hence the rewind.
  if (!stream) return;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  CoReleaseMarshalData(stream);
}

// Keeps the low 32 bits to fit the %08X in the trace: 0x00007FF612345678 is shown as 12345678.
inline DWORD PtrLow(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// ---- CInputChannel ----

CInputChannel::CInputChannel(LPCWSTR channel, const char* receiverClass)
    : m_cbsChannelName(channel),
      m_fnDisconnect(OwnerName("IVxReceiverImpl<class %s,struct IVxReceiver>", receiverClass,
                               "::CInputChannel::Disconnect")) {
  InitCS(&m_cs);
  if (!m_cbsChannelName.Length()) NamedEventCreate(&m_cbsChannelName.m_str, 1, &m_hEvent, u"auto-ch");
}

CInputChannel::~CInputChannel() {
  // Runs while the name and lock still exist, because the senders are told by channel name to drop
  // this channel.
  Disconnect(true, false, u"~CInputChannel");
  if (IUnknown* locked = m_pLocked.Detach()) locked->Release();
  m_cbsText.Empty();
  m_qpSenderTransFrom.Release();
  m_qpSender.Release();
  m_cbsSenderNameDbg.Empty();
  m_hEvent.Close();
  m_cbsChannelName.Empty();
  DeleteCriticalSection(&m_cs);
}

// Returns S_FALSE when no sender is held. With transitionOnly, just the transition sender is let
// go and the main one stays connected; callSender then notifies the transition sender alone, as
// the local sender stays null.
HRESULT CInputChannel::Disconnect(bool callSender, bool transitionOnly, LPCWSTR reason) {
  CComPtr<IVxSender_I> sender;
  CComPtr<IVxSender_I> transFrom;
  {
    CAutoCS lock(&m_cs);
    if (!m_qpSender) {
      VX_TRACE_AT(kSource, eVxLL_Trace, m_fnDisconnect.c_str(),
                  u"CInputChannel(%ws)::Disconnect(%ws) - ALREADY DISCONNECTED\n", m_cbsChannelName.m_str, reason);
      VX_ASSERT_AT(kSource, !m_qpSenderTransFrom);
      VX_ASSERT_AT(kSource, !m_cbsSenderNameDbg.Length());
      return S_FALSE;
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, m_fnDisconnect.c_str(),
                u"CInputChannel(%ws)::Disconnect(%ws) - DISCONNECT:%ws:%08X, %s, %s\n", m_cbsChannelName.m_str, reason,
                m_cbsSenderNameDbg.m_str, PtrLow(m_qpSender.p), transitionOnly ? u"TRANSITION ONLY" : u"ALL",
                callSender ? u"CALL SENDER" : u"SILENT");
    // References are let go only after the lock has been left.
    transFrom.Attach(m_qpSenderTransFrom.Detach());
    if (!transitionOnly) {
      sender.Attach(m_qpSender.Detach());
      m_cbsSenderNameDbg.Empty();
    }
    m_cbsText.Empty();
  }
  // The lock is already left, so a sender may call back into this channel from SenderChannelRemove
  // without holding up other threads.
  if (callSender) {
    // Both senders are told the same way; a failure is only traced.
    for (IVxSender_I* from : {sender.p, transFrom.p}) {
      if (!from) continue;
      const HRESULT hr = from->SenderChannelRemove(m_cbsChannelName);
      if (FAILED(hr))
        VX_TRACE_AT(kSource, eVxLL_Trace, m_fnDisconnect.c_str(),
                    u"WARNING !!! CInputChannel(%ws)::Disconnect(%ws) - m_qpSender->SenderChannelRemove() FAILED hr = "
                    u"%08X\n",
                    m_cbsChannelName.m_str, reason, hr);
    }
  }
  return S_OK;
}

// ---- COutputChannel ----

COutputChannel::COutputChannel(LPCWSTR channel, const char* senderClass)
    : m_cbsChannelName(channel),
      m_fnGetReceiver(OwnerName("IVxSenderImpl<class %s,struct IVxSender_I>", senderClass,
                                "::COutputChannel::GetReceiver")) {
  InitCS(&m_csReceiver);
  // A constructor that throws never gets its destructor run, so the first critical section has to
  // be deleted by hand.
  try {
    InitCS(&m_csAsync);
  } catch (...) {
    DeleteCriticalSection(&m_csReceiver);
    throw;
  }
}

COutputChannel::~COutputChannel() {
  // The worker uses this object's receiver, slot and event, so it is stopped before they are torn
  // down.
  if (m_thread.ThreadState() != eVxTS_None) m_thread.StopThread(INFINITE, false);
  ReceiverDrop();
  if (IUnknown* locked = m_pLocked.Detach()) locked->Release();
  m_cpSender.Release();
  m_cpAsyncFrame.Release();
  if (m_hCompletion) CloseHandle(m_hCompletion);
  m_hCompletion = nullptr;
  m_cbsChannelName.Empty();
  DeleteCriticalSection(&m_csAsync);
  DeleteCriticalSection(&m_csReceiver);
}

// Both pointers move to locals declared outside the locked block, so the final releases, which may
// run foreign code, happen without the lock.
void COutputChannel::ReceiverDrop() {
  CComPtr<IStream> stream;
  CComPtr<IVxReceiver_I> receiver;
  {
    CAutoCS lock(&m_csReceiver);
    stream.Attach(m_pStream.Detach());
    receiver.Attach(m_qpReceiver.Detach());
    m_bDirect = false;  // no receiver left: none is handed out as a direct one
  }
  // Table-strong marshal data keeps its own reference on the receiver; freeing the stream alone
  // would not give that back.
  MarshalDataRelease(stream);
}

// Null just clears the receiver. Marshalling happens here, on the caller's thread, where the given
// pointer is valid. If it fails, the pointer is kept without a stream, and GetReceiver cannot
// recover once a query on it fails.
HRESULT COutputChannel::ReceiverSet(IUnknown* receiver) {
  ReceiverDrop();
  if (!receiver) return S_OK;
  CComPtr<IVxReceiver_I> held;
  receiver->QueryInterface(IID_IVxReceiver_I, reinterpret_cast<void**>(&held));
  VX_ASSERT_AT(kSource, held);
  CComPtr<IStream> stream;
  if (held && SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
    // Table data: a later unmarshalling (after a proxy failed on another thread) finds it again.
    if (FAILED(CoMarshalInterface(stream, IID_IVxReceiver_I, held, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG)))
      stream.Release();
  }
  CAutoCS lock(&m_csReceiver);
  m_qpReceiver.Attach(held.Detach());
  m_pStream.Attach(stream.Detach());
  m_bDirect = false;
  return S_OK;
}

// No stream is made and GetReceiver hands this pointer out unchanged, so it must be callable from
// whichever threads ask for it, the delivery thread included.
HRESULT COutputChannel::ReceiverSetDirect(IVxReceiver_I* receiver) {
  ReceiverDrop();
  if (!receiver) return S_OK;
  VX_ASSERT_AT(kSource, receiver);
  CAutoCS lock(&m_csReceiver);
  m_qpReceiver = receiver;
  m_bDirect = true;
  return S_OK;
}

HRESULT COutputChannel::GetReceiver(IVxReceiver_I** out) {
  // A null output is refused in every mode: a failed query must not be taken for a foreign proxy.
  if (!out) return E_POINTER;
  *out = nullptr;
  // Declared before the lock because locals are destroyed in reverse order.
  CComPtr<IVxReceiver_I> dropped;  // released after the lock
  CAutoCS lock(&m_csReceiver);
  if (m_bDirect) {
    if (!m_qpReceiver) return E_NOINTERFACE;
    *out = m_qpReceiver;
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT hrQuery = S_OK;
  if (m_qpReceiver) {
    // The query doubles as an apartment test: a proxy used from the wrong apartment fails it, and
    // the stream then supplies one for the calling thread.
    hrQuery = m_qpReceiver->QueryInterface(IID_IVxReceiver_I, reinterpret_cast<void**>(out));
    if (SUCCEEDED(hrQuery)) return S_OK;
    *out = nullptr;
    // The held proxy belongs to another apartment.
    dropped.Attach(m_qpReceiver.Detach());
  }
  if (!m_pStream) return E_NOINTERFACE;
  VX_TRACE_AT(kSource, eVxLL_Trace, m_fnGetReceiver.c_str(), u"COutputChannel::GetReceiver(%ws) UNMARSHALL INTERFACE hr=%08X\n",
              m_cbsChannelName.m_str, hrQuery);
  LARGE_INTEGER zero{};
  m_pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
  // The new proxy replaces the held one, so later calls from the same apartment skip the
  // unmarshalling. Table-strong data can be read repeatedly, which lets threads of different
  // apartments take turns.
  const HRESULT hr = CoUnmarshalInterface(m_pStream, IID_IVxReceiver_I, reinterpret_cast<void**>(&m_qpReceiver));
  if (FAILED(hr)) return hr;
  VX_ASSERT_AT(kSource, m_qpReceiver);
  if (!m_qpReceiver) return E_NOINTERFACE;
  return m_qpReceiver->QueryInterface(IID_IVxReceiver_I, reinterpret_cast<void**>(out));
}

// Accepts one frame at a time and returns E_UNEXPECTED while another is pending. S_OK means
// queued, not delivered; the delivery result comes from SendAsyncWait.
HRESULT COutputChannel::SendAsync(IUnknown* sender, IUnknown* frame, HANDLE* completion) {
  if (completion) *completion = nullptr;
  {
    CAutoCS lock(&m_csAsync);
    const bool idle = !m_cpAsyncFrame && !m_cpSender;
    VX_ASSERT_AT(kSource, !m_cpAsyncFrame && !m_cpSender);
    if (!idle) return E_UNEXPECTED;
  }
  CComPtr<IVxReceiver_I> receiver;
  // Tests that a receiver can be reached before anything is queued, so that failure goes straight
  // to the caller.
  HRESULT hr = GetReceiver(&receiver);
  if (FAILED(hr)) return hr;
  if (m_thread.ThreadState() == eVxTS_None) {
    hr = m_thread.StartThread(this);
    if (FAILED(hr)) return hr;  // nothing left pending that no thread would deliver
  }
  // Read here because Deliver runs on the worker, which takes over the sending thread's priority.
  const INT priority = GetThreadPriority(GetCurrentThread());
  HANDLE event;
  {
    CAutoCS lock(&m_csAsync);
    // The lock was left after the first check, so this second one, made under the same lock as the
    // filling, decides who gets the slot.
    if (m_cpAsyncFrame || m_cpSender) return E_UNEXPECTED;  // another caller came first
    // The event is manual-reset and stays signalled after a delivery; without the reset, a wait
    // for this frame would return at once.
    if (m_hCompletion)
      ResetEvent(m_hCompletion);
    else
      m_hCompletion = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_cpAsyncFrame = frame;
    m_hrDelivery = S_FALSE;
    m_cpSender = sender;
    m_nSenderPriority = priority;
    event = m_hCompletion;
  }
  m_thread.WakeThread();
  // The handle stays owned by the channel, which reuses it for later frames and closes it in the
  // destructor; callers must not close it.
  if (completion && event != INVALID_HANDLE_VALUE) *completion = event;
  return S_OK;
}

// Returns the receiver's result for the last delivered frame, E_FAIL if nothing was ever sent or
// the thread is not running, or E_ABORT. An abort ends just the wait; the frame stays queued or in
// delivery.
HRESULT COutputChannel::SendAsyncWait(HANDLE abort) {
  HANDLE event;
  {
    CAutoCS lock(&m_csAsync);
    event = m_hCompletion;
  }
  if (!event || event == INVALID_HANDLE_VALUE || m_thread.ThreadState() != eVxTS_Running) return E_FAIL;
  const HANDLE handles[2] = {event, abort};
  // If both handles are signalled, the lower index is reported, so a finished delivery wins over
  // an abort.
  const DWORD result = WaitForMultipleObjects(abort ? 2 : 1, handles, FALSE, INFINITE);
  if (abort && result == WAIT_OBJECT_0 + 1) return E_ABORT;
  CAutoCS lock(&m_csAsync);
  return m_hrDelivery;
}

bool COutputChannel::IsPreviewEnabled() {
  CComPtr<IVxReceiver_I> receiver;
  {
    CAutoCS lock(&m_csReceiver);
    receiver = m_qpReceiver;
  }
  CComQIPtr<IVxPreview> preview(receiver);
  if (!preview) return false;
  LONG audio = 0;
  LONG video = 0;
  // Compared with S_OK rather than SUCCEEDED, so S_FALSE counts as disabled. The audio and video
  // values are not used.
  return preview->PreviewIsEnabled(nullptr, &audio, &video) == S_OK;
}

DWORD COutputChannel::RunThread() {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  timeBeginPeriod(1);
  while (m_thread.IsRunning()) {
    const DWORD result = WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    // Checked again after the wait, so a stop that arrives meanwhile ends the loop without another
    // delivery.
    if (!m_thread.IsRunning() || result != WAIT_OBJECT_0) break;
    Deliver();
  }
  timeEndPeriod(1);
  // Balances successful initialisation only, S_FALSE included, as COM requires.
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

void COutputChannel::Deliver() {
  CComPtr<IUnknown> frame;
  CComPtr<IUnknown> sender;
  INT priority = THREAD_PRIORITY_ERROR_RETURN;
  {
    CAutoCS lock(&m_csAsync);
    // Copied, not detached: the slot stays occupied during MediaReceive, so SendAsync refuses a
    // second frame until this one is done.
    frame = m_cpAsyncFrame;
    sender = m_cpSender;
    priority = m_nSenderPriority;
  }
  // THREAD_PRIORITY_ERROR_RETURN means the sender's priority could not be read; the worker then
  // keeps its own.
  if (priority != THREAD_PRIORITY_ERROR_RETURN && GetThreadPriority(GetCurrentThread()) != priority)
    SetThreadPriority(GetCurrentThread(), priority);
  CComPtr<IVxReceiver_I> receiver;
  HRESULT hr = GetReceiver(&receiver);
  if (SUCCEEDED(hr)) hr = frame ? receiver->MediaReceive(m_cbsChannelName, sender, frame) : E_UNEXPECTED;
  CComPtr<IUnknown> doneFrame;
  CComPtr<IUnknown> doneSender;
  HANDLE event;
  {
    CAutoCS lock(&m_csAsync);
    // Stored before the event is set, so a woken waiter finds this frame's result.
    m_hrDelivery = hr;
    doneFrame.Attach(m_cpAsyncFrame.Detach());
    doneSender.Attach(m_cpSender.Detach());
    event = m_hCompletion;
  }
  // The references go before the waiter is released, so that it may send the next frame at once.
  frame.Release();
  sender.Release();
  doneFrame.Release();
  doneSender.Release();
  if (event) SetEvent(event);
}

// On success the caller owns the reference added here.
HRESULT OutputChannelCreate(COutputChannel** out, LPCWSTR channel, const char* senderClass) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) COutputChannel(channel, senderClass);
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}
