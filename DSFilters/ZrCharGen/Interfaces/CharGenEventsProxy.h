// The connection point of the generator's events (IZrCharGenEvents). Sinks connect and disconnect
// here. A raised event reaches the sinks either at once on the raising thread (`on_event.sync`), or
// through a queue of at most 64 records drained by a hidden message-only window that belongs to the
// thread that first advised a sink or registered a callback; that thread must pump messages. Queued
// records are fired only while the generator runs; the others are logged as skipped.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "Base/VxLog.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "atlconnect.h"
#include "atlwin.h"
#include "win/message.h"

// One pending event; the strings are the record's own copies.
struct SCGEvent {
  enum EMethod : LONG { eOnFrame = 0, eOnEndOfClip = 1, eOnTransitionDone = 2, eOnFlashCallback = 3, eOnCGEvent = 4 };
  LONG nMethod = eOnFrame;
  CComBSTR bsItemID;
  double dblTime = 0;
  LONG nMediaTime = 0;
  LONG nFrameNum = 0;
  VARIANT_BOOL bShow = VARIANT_FALSE;
  CComBSTR bsName;
  CComBSTR bsParam;
  HANDLE hEvent = nullptr;  // OnFrame only: set once the record is handled
};

template <class T>
class CProxyIZrCharGenEvents_VB : public IConnectionPointImpl<T, &IID_IZrCharGenEvents, CComDynamicUnkArray> {
  using Point = IConnectionPointImpl<T, &IID_IZrCharGenEvents, CComDynamicUnkArray>;

 public:
  static constexpr UINT kEventMessage = 0x1423;
  static constexpr size_t kMaxQueued = 64;
  // How long a release from another thread waits for the window's thread to close the window.
  static constexpr DWORD kCloseWaitMs = 5000;

  CProxyIZrCharGenEvents_VB()
      : m_hEventsWindowGone(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_wndEvents(this) {}
  // The records still queued are freed unfired; their wait handles belong to the generator, which
  // is gone by now.
  ~CProxyIZrCharGenEvents_VB() {
    DestroyMsgWindow();
    if (m_hEventsWindowGone) CloseHandle(m_hEventsWindowGone);
  }

  // ---- settings of the generator ----
  void EventsEnable(bool enable) { m_bFireEvents.store(enable); }
  bool EventsEnabled() const { return m_bFireEvents.load(); }
  void EventsSyncSet(bool sync) { m_bSyncEvents.store(sync); }
  bool EventsSync() const { return m_bSyncEvents.load(); }
  // Frees the records not handled yet; their producers stop waiting.
  void EventsDrop() {
    std::deque<SCGEvent> dropped;
    {
      std::lock_guard<std::mutex> lock(m_csQueue);
      dropped.swap(m_deqEvents);
    }
    for (const SCGEvent& record : dropped)
      if (record.hEvent) SetEvent(record.hEvent);
  }
  HWND EventsWindow() {
    std::lock_guard<std::mutex> lock(m_csQueue);
    return m_hWndEvents;
  }
  size_t EventsQueued() {
    std::lock_guard<std::mutex> lock(m_csQueue);
    return m_deqEvents.size();
  }

  // ---- the connection point ----
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override {
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    CreateMsgWindow();
    const HRESULT hr = Point::Advise(pUnkSink, pdwCookie);
    VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Advise",
                u"CProxyIGrabberEvents_VB::Advise - pUnkSink:%08X, Cookie:%d, hr=0x%08X\n", EventPtr32(pUnkSink),
                static_cast<INT>(*pdwCookie), static_cast<DWORD>(hr));
    return hr;
  }
  STDMETHOD(Unadvise)(DWORD dwCookie) override {
    T* owner = static_cast<T*>(this);
    owner->Lock();
    IUnknown* sink = Point::m_vec.GetUnknown(dwCookie);
    owner->Unlock();
    const HRESULT hr = Point::Unadvise(dwCookie);
    VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Unadvise",
                u"CProxyIGrabberEvents_VB::Unadvise - pUnk:%08X, Cookie:%d, hr=0x%08X\n", EventPtr32(sink),
                static_cast<INT>(dwCookie), static_cast<DWORD>(hr));
    return hr;
  }

  // ---- the window ----

  // Makes the message-only window on the calling thread unless one exists; the first event message
  // delivers whatever is queued already.
  HRESULT CreateMsgWindow() {
    std::lock_guard<std::mutex> lock(m_csQueue);
    if (m_hWndEvents && ::IsWindow(m_hWndEvents)) return S_OK;
    RECT rect{};
    ResetEvent(m_hEventsWindowGone);
    SetLastError(0);
    const HWND window = m_wndEvents.Create(HWND_MESSAGE, rect, u"~[ ZrCharGen Events ]~", CFrameWinTraits::GetWndStyle(0),
                                        CFrameWinTraits::GetWndExStyle(0));
    if (!window) {
      const DWORD error = GetLastError();
      const HRESULT hr = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
      VX_TRACE_AT(kEventsLogSource, eVxLL_Error, "CProxyIZrCharGenEvents_VB::CreateMsgWindow",
                  u"###Err### CreateMsgWindow(): Create()=0x%X\n", static_cast<DWORD>(hr));
      return hr;
    }
    m_hWndEvents = window;
    PostMessageW(window, kEventMessage, 0, 0);
    return S_OK;
  }

  // Closes the window. Only its own thread can destroy it: from another thread it is asked to close
  // and waited for, so that neither the window nor a message posted to it outlives the proxy. A
  // window whose thread does not answer in time is cut off from the proxy instead.
  void DestroyMsgWindow() {
    m_bFireEvents.store(false);  // what the window still drains is skipped, not fired
    HWND window = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_csQueue);
      std::swap(window, m_hWndEvents);
    }
    if (!window || !::IsWindow(window)) return;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
      ::DestroyWindow(window);
      return;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    const ULONGLONG start = GetTickCount64();
    while (::IsWindow(window) && GetTickCount64() - start < kCloseWaitMs)
      WaitForSingleObject(m_hEventsWindowGone, 10);
    if (!::IsWindow(window)) return;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);  // its messages no longer reach this proxy
    VX_TRACE_AT(kEventsLogSource, eVxLL_Error, "CProxyIZrCharGenEvents_VB::DestroyMsgWindow",
                u"###Err### DestroyMsgWindow(): the window's thread did not close it within %u ms\n", kCloseWaitMs);
  }

  // ---- producers: each returns S_FALSE when the event was not queued ----
  HRESULT Put_OnFrame(double dblTime, LONG nMediaTime, LONG nFrameNum, HANDLE hEvent) {
    SCGEvent record;
    record.nMethod = SCGEvent::eOnFrame;
    record.dblTime = dblTime;
    record.nMediaTime = nMediaTime;
    record.nFrameNum = nFrameNum;
    record.hEvent = hEvent;
    return EventPut(std::move(record));
  }
  HRESULT Put_OnEndOfClip(LPCWSTR bsItemID) {
    SCGEvent record;
    record.nMethod = SCGEvent::eOnEndOfClip;
    record.bsItemID = bsItemID;
    return EventPut(std::move(record));
  }
  HRESULT Put_OnTransitionDone(LPCWSTR bsItemID, LONG bShow) {
    SCGEvent record;
    record.nMethod = SCGEvent::eOnTransitionDone;
    record.bsItemID = bsItemID;
    record.bShow = static_cast<VARIANT_BOOL>(bShow);
    return EventPut(std::move(record));
  }
  HRESULT Put_OnFlashCallback(LPCWSTR bsItemID, LPCWSTR bsMethodName, LPCWSTR bsParameters) {
    SCGEvent record;
    record.nMethod = SCGEvent::eOnFlashCallback;
    record.bsItemID = bsItemID;
    record.bsName = bsMethodName;
    record.bsParam = bsParameters;
    return EventPut(std::move(record));
  }
  HRESULT Put_OnCGEvent(LPCWSTR bsItemOrCompositionID, LPCWSTR bsEventType, LPCWSTR bsEventParam) {
    SCGEvent record;
    record.nMethod = SCGEvent::eOnCGEvent;
    record.bsItemID = bsItemOrCompositionID;
    record.bsName = bsEventType;
    record.bsParam = bsEventParam;
    return EventPut(std::move(record));
  }

  // ---- firing: each returns the last sink's Invoke result, S_OK without sinks ----
  HRESULT Fire_OnFrame(double dblTime, LONG nMediaTime, LONG nFrameNum) {
    VARIANT args[3];
    args[0].vt = VT_R8;
    args[0].dblVal = dblTime;
    args[1].vt = VT_I4;
    args[1].lVal = nMediaTime;
    args[2].vt = VT_I4;
    args[2].lVal = nFrameNum;
    return EventInvoke(IZrCharGenEvents::DISPID_OnFrame, args, 3);
  }
  HRESULT Fire_OnEndOfClip(BSTR bsItemID) {
    VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Fire_OnEndOfClip",
                u"CProxyIZrCharGenEvents_VB::Fire_OnEndOfClip( %ls)\n", EventText(bsItemID));
    VARIANT args[1] = {EventBstr(bsItemID)};
    return EventInvoke(IZrCharGenEvents::DISPID_OnEndOfClip, args, 1);
  }
  HRESULT Fire_OnTransitionDone(BSTR bsItemID, VARIANT_BOOL bShow) {
    VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Fire_OnTransitionDone",
                u"CProxyIZrCharGenEvents_VB::Fire_OnTransitionDone( %ls, %d)\n", EventText(bsItemID), static_cast<INT>(bShow));
    VARIANT args[2] = {EventBstr(bsItemID), {}};
    args[1].vt = VT_BOOL;
    args[1].boolVal = bShow;  // as the producer gave it
    return EventInvoke(IZrCharGenEvents::DISPID_OnTransitionDone, args, 2);
  }
  HRESULT Fire_OnFlashCallback(BSTR bsItemID, BSTR bsMethodName, BSTR bsParameters) {
    VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Fire_OnFlashCallback",
                u"CProxyIZrCharGenEvents_VB::Fire_OnFlashCallback( %ls, Method:%ls Param:%ls)\n", EventText(bsItemID),
                EventText(bsMethodName), EventText(bsParameters));
    VARIANT args[3] = {EventBstr(bsItemID), EventBstr(bsMethodName), EventBstr(bsParameters)};
    return EventInvoke(IZrCharGenEvents::DISPID_OnFlashCallback, args, 3);
  }
  HRESULT Fire_OnCGEvent(BSTR bsItemOrCompositionID, BSTR bsEventType, BSTR bsEventParam) {
    VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Fire_OnCGEvent",
                u"CProxyIZrCharGenEvents_VB::Fire_OnCGEvent( %ls, Type:%ls Param:%ls)\n", EventText(bsItemOrCompositionID),
                EventText(bsEventType), EventText(bsEventParam));
    VARIANT args[3] = {EventBstr(bsItemOrCompositionID), EventBstr(bsEventType), EventBstr(bsEventParam)};
    return EventInvoke(IZrCharGenEvents::DISPID_OnCGEvent, args, 3);
  }

  // Handles one event message on the window's thread: drains the whole queue.
  LRESULT OnEvent() {
    VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::OnEvent", u"CProxyIZrCharGenEvents_VB::OnEvent()\n");
    // A sink may give up the last reference to the generator from its handler: the generator is
    // held until the queue is drained. One already on its way out fires nothing more.
    IUnknown* owner = EventsHoldOwner();
    for (;;) {
      SCGEvent record;
      size_t rest = 0;
      {
        std::lock_guard<std::mutex> lock(m_csQueue);
        if (m_deqEvents.empty()) break;
        record = std::move(m_deqEvents.front());
        m_deqEvents.pop_front();
        rest = m_deqEvents.size();
      }
      const bool fire = owner && m_bFireEvents.load();
      VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::OnEvent",
                  u"CProxyIZrCharGenEvents_VB::RunEventsThread( Size:%d Method ID:%d)%ls\n", static_cast<INT>(rest),
                  static_cast<INT>(record.nMethod), fire ? u"" : u" SKIP");
      if (fire) EventFire(record);
      if (record.hEvent) SetEvent(record.hEvent);
      if (rest == 0) break;
    }
    if (owner) owner->Release();  // may be the last reference: nothing of this object is touched after it
    return 0;
  }

 private:
  static constexpr char kEventsLogSource[] = "DSFilters\\ZrCharGen\\IZrCharGenEvents_CP";

  // The hidden window; its message map hands the event message to the proxy.
  class CEventsWindow : public CWindowImpl<CEventsWindow> {
   public:
    explicit CEventsWindow(CProxyIZrCharGenEvents_VB* proxy) : m_proxy(proxy) {}
    BOOL ProcessWindowMessage(HWND, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult, DWORD dwMsgMapID) override {
      if (dwMsgMapID != 0) {
        VX_TRACE_AT(kEventsLogSource, eVxLL_Error, "CProxyIZrCharGenEvents_VB::ProcessWindowMessage",
                    u"Invalid message map ID (%i)\n", static_cast<INT>(dwMsgMapID));
        VX_ASSERT_AT(kEventsLogSource, false);
        return FALSE;
      }
      if (uMsg == kEventMessage) {
        lResult = m_proxy->OnEvent();
        return TRUE;
      }
      if (uMsg == WM_NCDESTROY) SetEvent(m_proxy->m_hEventsWindowGone);
      return FALSE;
    }

   private:
    CProxyIZrCharGenEvents_VB* m_proxy;
  };

  static LPCWSTR EventText(BSTR text) { return text ? text : u""; }
  static DWORD EventPtr32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
  // A string argument: a copy, freed by Fire.
  static VARIANT EventBstr(BSTR text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
  }

  // A reference to the generator unless its count already ran out (it is being released).
  IUnknown* EventsHoldOwner() {
    IUnknown* owner = static_cast<T*>(this)->GetControllingUnknown();
    const LONG count = static_cast<LONG>(owner->AddRef());
    if (count >= 2) return owner;
    return nullptr;  // the count was 0 or below: the release in progress owns the object
  }

  bool EventsEverAdvised() {
    T* owner = static_cast<T*>(this);
    owner->Lock();
    const bool any = Point::m_vec.GetSize() > 0;
    owner->Unlock();
    return any;
  }

  HRESULT EventPut(SCGEvent record) {
    const HANDLE done = record.hEvent;
    HRESULT hr = S_FALSE;
    if (!EventsEverAdvised()) {
    } else if (m_bSyncEvents.load()) {
      hr = EventFire(record);
    } else if (EventQueue(std::move(record))) {
      return S_OK;
    }
    if (done) SetEvent(done);
    return hr;
  }

  // Queues the record and posts the event message; false without a window.
  bool EventQueue(SCGEvent record) {
    std::lock_guard<std::mutex> lock(m_csQueue);
    const HWND window = m_hWndEvents;
    if (!window) return false;
    VX_ASSERT_AT(kEventsLogSource, ::IsWindow(window));
    const LONG method = record.nMethod;
    const CComBSTR id = record.bsItemID, name = record.bsName;
    PushEventBack(std::move(record));
    const INT size = static_cast<INT>(m_deqEvents.size());
    if (method == SCGEvent::eOnCGEvent)
      VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Put_OnCGEvent",
                  u"CProxyIZrCharGenEvents_VB::Put_OnCGEvent(%ls,%ls) Deq:%d\n", EventText(id), EventText(name), size);
    else if (method == SCGEvent::eOnFlashCallback)
      VX_TRACE_AT(kEventsLogSource, eVxLL_Trace, "CProxyIZrCharGenEvents_VB::Put_OnFlashCallback",
                  u"CProxyIZrCharGenEvents_VB::Put_OnFlashCallback(%ls,%ls) Deq:%d\n", EventText(id), EventText(name), size);
    PostMessageW(window, kEventMessage, 0, 0);
    return true;
  }

  // Appends under the queue lock; past 64 records the oldest goes (its producer is not released).
  // 1 when a record was dropped.
  int PushEventBack(SCGEvent record) {
    m_deqEvents.push_back(std::move(record));
    if (m_deqEvents.size() <= kMaxQueued) return 0;
    const SCGEvent& oldest = m_deqEvents.front();
    VX_TRACE_AT(kEventsLogSource, eVxLL_Warning, "CProxyIZrCharGenEvents_VB::PushEventBack",
                u"CProxyIZrCharGenEvents_VB::PushEventBack() - queue full (Deq:%d), dropped Method ID:%d %ls %ls\n",
                static_cast<INT>(m_deqEvents.size()), static_cast<INT>(oldest.nMethod), EventText(oldest.bsName),
                EventText(oldest.bsParam));
    m_deqEvents.pop_front();
    return 1;
  }

  HRESULT EventFire(const SCGEvent& record) {
    switch (record.nMethod) {
      case SCGEvent::eOnFrame: return Fire_OnFrame(record.dblTime, record.nMediaTime, record.nFrameNum);
      case SCGEvent::eOnEndOfClip: return Fire_OnEndOfClip(record.bsItemID);
      case SCGEvent::eOnTransitionDone: return Fire_OnTransitionDone(record.bsItemID, record.bShow);
      case SCGEvent::eOnFlashCallback: return Fire_OnFlashCallback(record.bsItemID, record.bsName, record.bsParam);
      case SCGEvent::eOnCGEvent: return Fire_OnCGEvent(record.bsItemID, record.bsName, record.bsParam);
      default: return S_FALSE;
    }
  }

  // Invokes every sink with the arguments (in declaration order), then frees them.
  HRESULT EventInvoke(DISPID dispid, VARIANT* args, UINT count) {
    const HRESULT hr = AtlFireDispatchEvent<T, &IID_IZrCharGenEvents, CComDynamicUnkArray>(*this, dispid, args, count);
    for (UINT i = 0; i < count; ++i) VariantClear(&args[i]);
    return hr;
  }

  std::atomic<bool> m_bFireEvents{false};
  std::atomic<bool> m_bSyncEvents{false};
  std::mutex m_csQueue;  // the queue and the window's handle
  std::deque<SCGEvent> m_deqEvents;
  HWND m_hWndEvents = nullptr;
  HANDLE m_hEventsWindowGone;  // set as the window goes
  CEventsWindow m_wndEvents;
};
