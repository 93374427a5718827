// The event proxy of the media objects: CProxyIVxEvents_VB2<T> carries an object's events and frame
// notifications to its client: the callback interface (IVxCallback) and the two plain callback
// functions registered on the object, and the sinks of its three connection points (IVxEvents,
// IVxEventsFrame, IVxEventsEvent). Events are raised on any thread; unless the callback is set to
// be synchronous they reach the receivers through one bounded queue (1024 records, the oldest is
// dropped first) that a hidden window ("~[ VxObject Events ]~", on the thread that advised with
// "events.use_window") or the object's events thread drains, in the order raised.
//
// The template is thin: the queue, the sinks, the window and the thread are the non-template
// CVxEventsProxy (VxEvents.cpp). T may hide these hooks:
//   HRESULT Callback_OnEvent(BSTR channel, BSTR name, BSTR param, IUnknown* object)
//       the object's plug-ins that answer IVxCallback (called first by Events_OnEvent)
//   HRESULT Object_OnFrame(IUnknown* frame)      records the object's last frame (Callback_OnFrame)
//   bool EventsSettingRead(LPCWSTR key, bool def) a boolean setting of the object; by default read
//                                                 from T's property tree m_pXMLProps
// T answers IConnectionPointContainer with this class (COM_INTERFACE_ENTRY(IConnectionPointContainer)).
#pragma once
#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "Base/VxSynchro.h"
#include "Base/VxThreads.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLProps.h"
#include "atlconnect.h"

// The window message that makes the event window drain the queue.
inline constexpr UINT WM_VX_OBJECT_EVENTS = 0x1423;
// Most records the queue holds; the oldest goes first.
inline constexpr size_t kVxEventsQueueMax = 1024;
// Longest wait of a synchronous raise, in milliseconds.
inline constexpr DWORD kVxEventsSyncWaitMs = 1000;
// Cookie bases of the frame and event points (a full sink's cookie is its slot number alone).
inline constexpr DWORD kVxCookieFrame = 0x10000;
inline constexpr DWORD kVxCookieEvent = 0x20000;

// The completion of one synchronous record: its poster waits for it, the drainer sets it once the
// record was delivered (or dropped). Shared by the record's copies and the poster, so that neither
// outlives the event.
class CEventDone {
 public:
  CEventDone() : m_hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CEventDone() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CEventDone(const CEventDone&) = delete;
  CEventDone& operator=(const CEventDone&) = delete;
  void Set() { SetEvent(m_hEvent); }
  HANDLE Handle() const { return m_hEvent; }

 private:
  HANDLE m_hEvent;
};

// One queued event (method 1) or frame notification (method 0). Copies duplicate the texts and take
// their own reference on the object; a synchronous record carries its own completion. A text that
// cannot be copied throws E_OUTOFMEMORY.
class CEventParams {
 public:
  enum : INT { eFrame = 0, eEvent = 1 };

  CEventParams() = default;
  // Copies the texts (each may be null) and references the object's IUnknown.
  CEventParams(INT method, LPCWSTR channel, IUnknown* object, LPCWSTR name, LPCWSTR param,
               std::shared_ptr<CEventDone> done, bool callbacksDone);
  ~CEventParams();
  CEventParams(const CEventParams& other);
  CEventParams& operator=(const CEventParams& other);
  CEventParams(CEventParams&& other) noexcept;
  CEventParams& operator=(CEventParams&& other) noexcept;

  INT m_nMethod = eEvent;
  BSTR m_bsChannel = nullptr;
  IUnknown* m_pObject = nullptr;  // counted: the frame, or the event's object
  BSTR m_bsName = nullptr;
  BSTR m_bsParam = nullptr;
  std::shared_ptr<CEventDone> m_pDone;  // a synchronous record's completion, else null
  // The raiser already called the callback interface and the functions, so the drainer does not.
  bool m_bCallbacksDone = false;

 private:
  void Free() noexcept;
  void Swap(CEventParams& other) noexcept;
};

class CVxEventsProxy;

// One connection point of the proxy. Whichever point Advise is called on, the sink is stored in
// the array of the strongest interface it answers (IVxEvents, else IVxEventsFrame, else
// IVxEventsEvent); Unadvise finds the array by the cookie.
class CVxEventsPoint final : public ATL::_ICPLocatorBase {
 public:
  CVxEventsPoint(CVxEventsProxy* owner, const IID& iid, DWORD cookieBase)
      : m_pOwner(owner), m_iid(iid), m_dwCookieBase(cookieBase) {}

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  STDMETHOD(GetConnectionInterface)(IID* pIID) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  STDMETHOD(Unadvise)(DWORD dwCookie) override;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override;

  const IID& Iid() const { return m_iid; }
  DWORD CookieBase() const { return m_dwCookieBase; }

  CComDynamicUnkArray m_vec;  // counted sinks, guarded by the proxy's sink lock

 private:
  CVxEventsProxy* m_pOwner;
  const IID& m_iid;
  DWORD m_dwCookieBase;
};

// The non-template state and work of CProxyIVxEvents_VB2.
class CVxEventsProxy : public IConnectionPointContainer {
 public:
  // ---- IConnectionPointContainer ----
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  // CONNECT_E_NOCONNECTION for an identifier of none of the three points.
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

  // ---- connection points (one operation for all three) ----
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie);
  HRESULT Unadvise(DWORD dwCookie);
  // Call every sink; the result of the last Invoke (S_OK when none was called).
  HRESULT Fire_OnEvent(BSTR channel, BSTR name, BSTR param, IUnknown* object);
  HRESULT Fire_OnFrame(BSTR channel, IUnknown* frame);
  bool HasSinks();

  // ---- raising ----
  // Events_OnEvent after the plug-ins: the direct callbacks and the queueing. Always S_OK.
  HRESULT EventsRaise(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync);
  // Callback_OnFrame: the last frame, the direct callbacks and the queueing. Always S_OK.
  HRESULT FrameNotify(BSTR name, IUnknown* frame, bool sync, bool withData);
  // Queue one record; S_FALSE (dropped) while the proxy is closed.
  HRESULT Put_OnEvent(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync,
                      bool callbacksDone = false);
  HRESULT Put_OnFrame(LPCWSTR channel, IUnknown* frame, bool sync, bool callbacksDone = false);

  // ---- delivery ----
  // Drains the queue (on the window's thread or the events thread); returns 0.
  LRESULT OnEvent(UINT uMsg);
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0);
  HRESULT CreateMsgWindow();
  void DestroyMsgWindow();
  // The events thread's routine (CSimpleThreadBase).
  DWORD RunThread();

  // ---- life cycle (the object shell) ----
  // ObjectStart: accept records again (release-waiters flag cleared, closed event reset).
  void EventsOpen();
  // true: release the waiters of queued records and stop further synchronous waits (start of
  // ObjectClose); false: close for new records and release the waiters of queued records (end of
  // ObjectClose).
  void ReleaseWaiters(bool bStart);
  // Stops all delivery and drops what is queued.
  void StopEvents();

  // ---- callback data (ObjectCallbackSet / ObjectCallbackSetFunc) ----
  HRESULT CallbackSet(IVxCallback* callback, LONGLONG userData);
  HRESULT CallbackSetFunc(LONGLONG pfnOnEvent, LONGLONG pfnOnFrame, LONGLONG userData);

  size_t EventsQueueSize();
  HWND EventsWindow() const { return m_hWnd.load(); }
  // Whether the calling thread delivers the queued records (the events thread or the window's):
  // the proxy goes on using itself there after each record.
  bool IsDeliveryThread() const {
    const DWORD self = GetCurrentThreadId();
    return self == m_thread.ThreadId() || (m_hWnd.load() && self == m_dwWindowThread.load());
  }
  // One release of `refs`, the reference count of the object that owns this proxy, as its
  // InternalRelease: the count left. The last reference, released on the delivery thread (a queued
  // record held the object), is released again on a pool thread, since the delivery goes on using
  // the proxy after it and the object's close would wait for that very thread; `self` is the
  // object's own IUnknown.
  ULONG ReleaseOffDeliveryThread(LONG& refs, IUnknown* self) const;

 protected:
  // `className` is the object class as the log lines name it (e.g. "CCoVxPlaylist").
  explicit CVxEventsProxy(const std::string& className);
  virtual ~CVxEventsProxy();
  CVxEventsProxy(const CVxEventsProxy&) = delete;
  CVxEventsProxy& operator=(const CVxEventsProxy&) = delete;

  // ---- hooks of the template ----
  virtual bool EventsSetting(LPCWSTR key, bool def) = 0;
  virtual HRESULT EventsPlugins(BSTR channel, BSTR name, BSTR param, IUnknown* object) = 0;
  virtual HRESULT EventsLastFrame(IUnknown* frame) = 0;

 private:
  friend class CVxEventsPoint;
  enum EFn { eFnOnEvent, eFnPutEvent, eFnPutFrame, eFnDrain, eFnFireEvent, eFnFireFrame, eFnAdvise,
             eFnUnadvise, eFnWindow, eFnCreateWnd, eFnDestroyWnd, eFnStop, eFnCount };
  struct CallbackRef {
    CComPtr<IVxCallback> callback;
    LONGLONG user = 0;
    PFOnEvent onEvent = nullptr;
    PFOnFrame onFrame = nullptr;
  };

  using FnNames = std::array<std::string, eFnCount>;
  // The method names of the trace lines of one class, made once and shared by its proxies.
  static std::shared_ptr<const FnNames> FnNamesOf(const std::string& className);
  const char* Fn(EFn fn) const { return (*m_names)[fn].c_str(); }
  CallbackRef CallbackGet();
  void EnsureDrainer();
  // Appends under the queue lock, drops the oldest above the limit, wakes the drainer; then waits
  // for a synchronous record. `frame` chooses the trace texts.
  void Queue(CEventParams&& record, bool frame, bool sync);
  void DeliverRecord(CEventParams& record);
  // Invokes every sink of the point; `hr` gets the result of each call made.
  void FireTo(CVxEventsPoint& point, DISPID dispid, const VARIANT* args, UINT count, HRESULT& hr);
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  CVxEventsPoint m_cpFull;   // IVxEvents sinks
  CVxEventsPoint m_cpFrame;  // IVxEventsFrame sinks
  CVxEventsPoint m_cpEvent;  // IVxEventsEvent sinks
  std::atomic<HWND> m_hWnd{nullptr};
  CRITICAL_SECTION m_csQueue;  // the queue, the release-waiters flag, the closed event
  // A list rather than a deque: an empty one allocates nothing (most objects never queue).
  std::list<CEventParams> m_queueEvents;
  HANDLE m_hClosed = nullptr;  // manual reset, signalled while closed
  bool m_bReleaseWaiters = false;
  CRITICAL_SECTION m_csSinks;  // the three sink arrays
  CRWSynchroLiteRW m_lockCallback;
  CComPtr<IVxCallback> m_pCallback;
  LONGLONG m_llUserData = 0;
  PFOnFrame m_pfnOnFrame = nullptr;
  PFOnEvent m_pfnOnEvent = nullptr;
  CSimpleThreadBase<CVxEventsProxy> m_thread;
  std::atomic<LONG> m_nWindowDrains{0};     // drains running in the window procedure
  std::atomic<DWORD> m_dwWindowThread{0};   // the thread of the last event window
  std::shared_ptr<const FnNames> m_names;
};

template <class T>
class CProxyIVxEvents_VB2 : public CVxEventsProxy {
 public:
  CProxyIVxEvents_VB2() : CVxEventsProxy(ClassName()) {}

  // ---- hooks T may hide ----
  HRESULT Callback_OnEvent(BSTR, BSTR, BSTR, IUnknown*) { return S_FALSE; }
  HRESULT Object_OnFrame(IUnknown*) { return S_OK; }
  bool EventsSettingRead(LPCWSTR key, bool def) {
    return XMLParse::PropsBoolGet(static_cast<T*>(this)->m_pXMLProps, key, def ? 1 : 0) != 0;
  }

  // Raises one event: plug-ins, then the callbacks and sinks. Every object code path raises
  // through here. Always S_OK.
  HRESULT Events_OnEvent(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync) {
    return EventsRaise(channel, name, param, object, sync);
  }
  // Shows one outgoing frame to the callbacks and the frame sinks. Always S_OK.
  HRESULT Callback_OnFrame(BSTR name, IUnknown* frame, bool sync, bool withData) {
    return FrameNotify(name, frame, sync, withData);
  }

 protected:
  bool EventsSetting(LPCWSTR key, bool def) override { return static_cast<T*>(this)->EventsSettingRead(key, def); }
  HRESULT EventsPlugins(BSTR channel, BSTR name, BSTR param, IUnknown* object) override {
    return static_cast<T*>(this)->Callback_OnEvent(channel, name, param, object);
  }
  HRESULT EventsLastFrame(IUnknown* frame) override { return static_cast<T*>(this)->Object_OnFrame(frame); }

 private:
  static std::string ClassName() { return VxThreads::QualifiedName(__PRETTY_FUNCTION__, "%s"); }
};
