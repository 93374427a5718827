// The connection point of the generator's events (IZrCharGenEvents): sinks connect and disconnect
// here. Delivery is enabled while the generator runs. Raised events queue and a delivery thread
// of the proxy, with a message queue of its own, hands them to the sinks in order; with
// `on_event.sync` they reach the sinks on the raising thread instead. Queued events are dropped
// when delivery is disabled, when the filter leaves its graph and when the object goes.
#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "Base/VxLog.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "atlconnect.h"
#include "win/message.h"
#include "win/threadpool.h"

template <class T>
class CProxyIZrCharGenEvents_VB : public IConnectionPointImpl<T, &IID_IZrCharGenEvents, CComDynamicUnkArray> {
 public:
  ~CProxyIZrCharGenEvents_VB() { EventsShutdown(); }

  void EventsEnable(bool enable) {
    m_bEnabled.store(enable);
    if (!enable) EventsDrop();
  }
  bool EventsEnabled() const { return m_bEnabled.load(); }
  void EventsSyncSet(bool sync) { m_bSync.store(sync); }
  bool EventsSync() const { return m_bSync.load(); }
  // Forgets the events not delivered yet.
  void EventsDrop() {
    std::lock_guard<std::mutex> lock(m_csQueue);
    m_queue.clear();
  }
  // Ends delivery for good (the object goes): the queue is dropped and the delivery thread ends.
  void EventsShutdown() {
    m_bEnabled.store(false);
    EventsDrop();
    HANDLE thread = nullptr;
    DWORD id = 0;
    {
      std::lock_guard<std::mutex> lock(m_csQueue);
      std::swap(thread, m_hThread);
      std::swap(id, m_dwThreadId);
    }
    if (!thread) return;
    PostThreadMessageW(id, WM_QUIT, 0, 0);
    // The last reference may be given up by a sink on the delivery thread itself.
    if (GetCurrentThreadId() != id) WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }

  // Starts the delivery thread when there is none; logs a failure.
  HRESULT CreateMsgWindow() {
    std::lock_guard<std::mutex> lock(m_csQueue);
    if (m_hThread) return S_OK;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = ready ? S_OK : HResultFromLastError();
    if (SUCCEEDED(hr)) {
      m_hReady = ready;
      m_hThread = CreateThread(nullptr, 0, &CProxyIZrCharGenEvents_VB::DeliveryProc, this, 0, &m_dwThreadId);
      if (!m_hThread) hr = HResultFromLastError();
      else WaitForSingleObject(ready, INFINITE);  // its queue exists once it signals
      m_hReady = nullptr;
      CloseHandle(ready);
    }
    if (FAILED(hr))
      VX_TRACE_AT("DSFilters\\ZrCharGen\\CharGenEventsProxy", eVxLL_Error, "CreateMsgWindow",
                  u"###Err### CreateMsgWindow(): Create()=0x%X\n", static_cast<DWORD>(hr));
    return hr;
  }

  // The events. OnFrame's `ack` is set once the connected sinks have had the event, so that a
  // frame path waiting for its clients goes on as soon as they answered.
  HRESULT Put_OnFrame(double time, LONG mediaTime, LONG frameNum, HANDLE ack) {
    CComVariant args[] = {CComVariant(time), CComVariant(mediaTime), CComVariant(frameNum)};
    return Raise(IZrCharGenEvents::DISPID_OnFrame, args, 3, ack);
  }
  HRESULT Put_OnEndOfClip(BSTR item) {
    CComVariant args[] = {CComVariant(item)};
    return Raise(IZrCharGenEvents::DISPID_OnEndOfClip, args, 1);
  }
  HRESULT Put_OnTransitionDone(BSTR item, VARIANT_BOOL show) {
    CComVariant args[] = {CComVariant(item), CComVariant(show != VARIANT_FALSE)};
    return Raise(IZrCharGenEvents::DISPID_OnTransitionDone, args, 2);
  }
  HRESULT Put_OnFlashCallback(BSTR item, BSTR method, BSTR params) {
    CComVariant args[] = {CComVariant(item), CComVariant(method), CComVariant(params)};
    return Raise(IZrCharGenEvents::DISPID_OnFlashCallback, args, 3);
  }
  HRESULT Put_OnCGEvent(BSTR id, BSTR type, BSTR param) {
    CComVariant args[] = {CComVariant(id), CComVariant(type), CComVariant(param)};
    return Raise(IZrCharGenEvents::DISPID_OnCGEvent, args, 3);
  }

 private:
  static constexpr UINT kDeliverMessage = WM_USER + 0x26;

  struct QueuedEvent {
    DISPID dispid;
    std::vector<CComVariant> args;  // in call order
    HANDLE ack;
  };

  using Point = IConnectionPointImpl<T, &IID_IZrCharGenEvents, CComDynamicUnkArray>;

  bool HasSinks() {
    T* owner = static_cast<T*>(this);
    owner->Lock();
    bool any = false;
    for (IUnknown** pp = Point::m_vec.begin(); pp != Point::m_vec.end() && !any; ++pp) any = *pp != nullptr;
    owner->Unlock();
    return any;
  }

  void Deliver(const QueuedEvent& event) {
    AtlFireDispatchEvent<T, &IID_IZrCharGenEvents, CComDynamicUnkArray>(
        *this, event.dispid, event.args.data(), static_cast<UINT>(event.args.size()));
    if (event.ack) SetEvent(event.ack);
  }

  // Without sinks nothing queues and an OnFrame stays unanswered.
  HRESULT Raise(DISPID dispid, const CComVariant* args, UINT count, HANDLE ack = nullptr) {
    if (!m_bEnabled.load() || !HasSinks()) return S_OK;
    QueuedEvent event{dispid, std::vector<CComVariant>(args, args + count), ack};
    if (m_bSync.load()) {
      Deliver(event);
      return S_OK;
    }
    if (const HRESULT hr = CreateMsgWindow(); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(m_csQueue);
    m_queue.push_back(std::move(event));
    if (!PostThreadMessageW(m_dwThreadId, kDeliverMessage, 0, 0)) return HResultFromLastError();
    return S_OK;
  }

  static DWORD WINAPI DeliveryProc(LPVOID param) {
    auto* self = static_cast<CProxyIZrCharGenEvents_VB*>(param);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
    SetEvent(self->m_hReady);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
      if (msg.message == kDeliverMessage) self->DeliverQueued();
    return 0;
  }

  // The object is held while its events go out, so that a sink may give up the last reference
  // from its handler; that reference is then given back on a pool thread, whose release ends this
  // thread from outside.
  void DeliverQueued() {
    IUnknown* owner = static_cast<T*>(this)->GetControllingUnknown();
    owner->AddRef();
    for (;;) {
      QueuedEvent event{};
      {
        std::lock_guard<std::mutex> lock(m_csQueue);
        if (m_queue.empty()) break;
        event = std::move(m_queue.front());
        m_queue.pop_front();
      }
      Deliver(event);
    }
    if (!QueueUserWorkItem(&CProxyIZrCharGenEvents_VB::ReleaseProc, owner, WT_EXECUTEDEFAULT)) owner->Release();
  }
  static DWORD WINAPI ReleaseProc(LPVOID owner) {
    static_cast<IUnknown*>(owner)->Release();
    return 0;
  }

  std::atomic<bool> m_bEnabled{false};
  std::atomic<bool> m_bSync{false};
  std::mutex m_csQueue;  // the queue and the thread's handle
  std::deque<QueuedEvent> m_queue;
  HANDLE m_hThread = nullptr;
  HANDLE m_hReady = nullptr;
  DWORD m_dwThreadId = 0;
};
