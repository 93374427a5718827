/*
 * Carries an object's events and frames to its listeners: COM sinks on three connection points,
 * one callback interface and two function pointers. EventsRaise and FrameNotify call the callbacks
 * on the raising thread or leave them to delivery, then put a record in a bounded queue. A hidden
 * window or, without one, a delivery thread empties that queue in OnEvent, and DeliverRecord hands
 * each record to callbacks and sinks. The queue, the sinks and the callbacks have separate locks,
 * and receivers are called with none of them held. The queue starts closed: EventsOpen must run
 * before posts are accepted, and StopEvents closes it again.
 */
#include "Classes/VxEvents.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Base/VxUrlMask.h"
#include "Base/VxWaitAny.h"

namespace {

constexpr const char* kSource = "Include\\Classes\\VxEvents";
constexpr const char16_t* kWindowTitle = u"~[ VxObject Events ]~";
constexpr const char16_t* kWindowClass = u"VxObjectEventsWindow";
// Overlapped window with clip-siblings and clip-children; app window with window edge. Never shown.
constexpr DWORD kWindowStyle = 0x06CF0000u;
constexpr DWORD kWindowExStyle = 0x00040100u;
// A frame copy of properties only: no picture, audio, side data or objects.
constexpr eVxFrameClone kFrameCloneProps = static_cast<eVxFrameClone>(0);
// The slots a cookie can address (its low 16 bits).
constexpr int kMaxCookieSlot = 0xFFFF;

// Guards the binding of an event window to its proxy (the window's user data) against the
// proxy going away while its window procedure runs.
std::mutex& WindowBindLock() {
  // One lock serves all proxies, because the window procedure has only a window handle until it
  // has read the proxy pointer and so could not find a lock stored in the proxy.
  static std::mutex lock;
  return lock;
}

// For log text only: the upper half of a 64-bit address is cut off, so 0x00007FF612345678 is
// logged as 12345678 and cannot be turned back into a pointer.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// A BSTR copy of a text; null stays null. Throws E_OUTOFMEMORY when the copy cannot be made.
BSTR CopyText(LPCWSTR text) {
  if (!text) return nullptr;
  BSTR copy = SysAllocString(text);
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}
// With `isBstr` the copy uses the stored length, so embedded zeros survive: a BSTR holding a,
// zero, b stays 3 characters long, while the plain overload would stop after the first.
BSTR CopyText(BSTR text, bool isBstr) {
  if (!text || !isBstr) return CopyText(static_cast<LPCWSTR>(text));
  BSTR copy = SysAllocStringLen(text, SysStringLen(text));
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

// Owns one BSTR copy for a scope.
class TextCopy {
 public:
  explicit TextCopy(LPCWSTR text) : m_bs(CopyText(text)) {}
  ~TextCopy() { SysFreeString(m_bs); }
  // A copied TextCopy would free the same BSTR twice, hence no copying.
  TextCopy(const TextCopy&) = delete;
  TextCopy& operator=(const TextCopy&) = delete;
  operator BSTR() const { return m_bs; }

 private:
  BSTR m_bs;
};

// The class is shared by the windows of all proxies, so only the first call registers it and the
// `proc` of later calls is ignored. No extra window bytes are asked for: the proxy pointer goes
// into the user data that every window has.
void RegisterWindowClassOnce(WNDPROC proc) {
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
  });
}

// The variant borrows the text and takes no copy. It must not be cleared with VariantClear, and
// the text has to outlive the call it is used in.
void VariantBstr(VARIANT& v, BSTR text) {
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
}
// Borrowed like the text above: no AddRef here, so no Release is due afterwards.
void VariantUnknown(VARIANT& v, IUnknown* object) {
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
}

}  // namespace

// ---- CEventParams ----

CEventParams::CEventParams(INT method, LPCWSTR channel, IUnknown* object, LPCWSTR name, LPCWSTR param,
                           std::shared_ptr<CEventDone> done, bool callbacksDone)
    : m_nMethod(method), m_pDone(std::move(done)), m_bCallbacksDone(callbacksDone) {
  // The destructor does not run for an object whose constructor throws, so copies already made are
  // freed here before the error goes on. Free relies on the members not yet set being null.
  try {
    m_bsChannel = CopyText(channel);
    m_bsName = CopyText(name);
    m_bsParam = CopyText(param);
  } catch (...) {
    Free();
    throw;
  }
  // Asking for IUnknown takes the reference that Free gives back. If the object refuses, the
  // record goes on without it.
  if (object && FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pObject)))) m_pObject = nullptr;
}

CEventParams::~CEventParams() { Free(); }

// The copy shares the completion object of the original, so signaling either record wakes the same
// poster. Texts and the object reference are its own.
CEventParams::CEventParams(const CEventParams& other)
    : m_nMethod(other.m_nMethod), m_pDone(other.m_pDone), m_bCallbacksDone(other.m_bCallbacksDone) {
  try {
    m_bsChannel = CopyText(other.m_bsChannel, true);
    m_bsName = CopyText(other.m_bsName, true);
    m_bsParam = CopyText(other.m_bsParam, true);
  } catch (...) {
    Free();
    throw;
  }
  m_pObject = other.m_pObject;
  if (m_pObject) m_pObject->AddRef();
}

CEventParams& CEventParams::operator=(const CEventParams& other) {
  if (this != &other) {
    CEventParams copy(other);  // a failed copy leaves this record as it was
    Swap(copy);
  }
  return *this;
}

// The source is left with this record's default members and can still be destroyed. Moving
// allocates nothing, so a record can be taken out of the queue without an out-of-memory case.
CEventParams::CEventParams(CEventParams&& other) noexcept { Swap(other); }

CEventParams& CEventParams::operator=(CEventParams&& other) noexcept {
  if (this != &other) {
    Free();
    Swap(other);
  }
  return *this;
}

// Pointers are set to null after release, so a second call does nothing; move assignment depends
// on this, since the source is freed again by its destructor. The completion object, method and
// callback flag are left alone, and Swap carries them over.
void CEventParams::Free() noexcept {
  SysFreeString(m_bsParam);
  SysFreeString(m_bsName);
  SysFreeString(m_bsChannel);
  m_bsParam = m_bsName = m_bsChannel = nullptr;
  if (m_pObject) m_pObject->Release();
  m_pObject = nullptr;
}

void CEventParams::Swap(CEventParams& other) noexcept {
  std::swap(m_nMethod, other.m_nMethod);
  std::swap(m_bsChannel, other.m_bsChannel);
  std::swap(m_pObject, other.m_pObject);
  std::swap(m_bsName, other.m_bsName);
  std::swap(m_bsParam, other.m_bsParam);
  std::swap(m_pDone, other.m_pDone);
  std::swap(m_bCallbacksDone, other.m_bCallbacksDone);
}

// ---- CVxEventsPoint ----

ULONG STDMETHODCALLTYPE CVxEventsPoint::AddRef() { return static_cast<IConnectionPointContainer*>(m_pOwner)->AddRef(); }
ULONG STDMETHODCALLTYPE CVxEventsPoint::Release() {
  return static_cast<IConnectionPointContainer*>(m_pOwner)->Release();
}
STDMETHODIMP CVxEventsPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = m_iid;
  return S_OK;
}
STDMETHODIMP CVxEventsPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  return m_pOwner->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}
STDMETHODIMP CVxEventsPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  return m_pOwner->Advise(pUnkSink, pdwCookie);
}
STDMETHODIMP CVxEventsPoint::Unadvise(DWORD dwCookie) { return m_pOwner->Unadvise(dwCookie); }

// Gives a snapshot of the sinks connected now; later Advise and Unadvise calls do not change it.
// Slot index i is reported with cookie base + i + 1, the same number Advise handed out.
STDMETHODIMP CVxEventsPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  CComObject<CComEnumConnections>* enumerator = nullptr;
  HRESULT hr = CComObject<CComEnumConnections>::CreateInstance(&enumerator);
  if (FAILED(hr)) return hr;
  enumerator->AddRef();
  // The lock is held until Init has copied the entries, because `data` borrows the sink pointers
  // and an Unadvise in between could release one of them.
  EnterCriticalSection(&m_pOwner->m_csSinks);
  std::vector<CONNECTDATA> data;
  try {
    for (int i = 0; i < m_vec.GetSize(); ++i)
      if (IUnknown* sink = m_vec.GetAt(i))
        data.push_back(CONNECTDATA{sink, m_dwCookieBase + static_cast<DWORD>(i + 1)});
    hr = enumerator->Init(data.data(), data.data() + data.size(), nullptr, ATL::AtlFlagCopy);  // references taken
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  LeaveCriticalSection(&m_pOwner->m_csSinks);
  if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(ppEnum));
  // Gives back the creation reference. After a successful QueryInterface the caller's own
  // reference keeps the enumerator; after a failure this destroys it.
  enumerator->Release();
  return hr;
}

// ---- CVxEventsProxy: construction ----

CVxEventsProxy::CVxEventsProxy(const std::string& className)
    : m_cpFull(this, IID_IVxEvents, 0), m_cpFrame(this, IID_IVxEventsFrame, kVxCookieFrame),
      m_cpEvent(this, IID_IVxEventsEvent, kVxCookieEvent) {
  // A throwing constructor skips the destructor, so when the second section fails the first one
  // has to be deleted by hand.
  if (!InitializeCriticalSectionAndSpinCount(&m_csQueue, 0)) throw VxThreads::LastErrorHr();
  if (!InitializeCriticalSectionAndSpinCount(&m_csSinks, 0)) {
    const HRESULT hr = VxThreads::LastErrorHr();
    DeleteCriticalSection(&m_csQueue);
    throw hr;
  }
  // Manual reset and signaled from the start, so the proxy is closed until EventsOpen resets the
  // event. Manual reset also lets one signal end the waits of several posters, and the polls in
  // the Put methods do not consume it.
  m_hClosed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_names = FnNamesOf(className);
}

// Builds the log names of a class once and shares them among its proxies. The order of `methods`
// has to follow the eFn constants used as indexes: for class name "X", entry 6 is
// "CProxyIVxEvents_VB2<class X>::Advise".
std::shared_ptr<const CVxEventsProxy::FnNames> CVxEventsProxy::FnNamesOf(const std::string& className) {
  static const char* const methods[eFnCount] = {"Events_OnEvent", "Put_OnEvent",    "Put_OnFrame",
                                                "OnEvent",        "Fire_OnEvent",   "Fire_OnFrame",
                                                "Advise",         "Unadvise",       "ProcessWindowMessage",
                                                "CreateMsgWindow", "DestroyMsgWindow", "StopEvents"};
  struct Known {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const FnNames>, std::less<>> names;
  };
  // Destroyed with the module (it unloads only when none of its objects lives); proxies hold their own
  // reference to their names, so a table gone at exit leaves them theirs.
  static Known known;
  std::lock_guard guard(known.lock);
  // The lookup inserts an empty pointer for a new class. If building the names throws, that empty
  // entry stays and the next call simply tries again.
  std::shared_ptr<const FnNames>& names = known.names[className];
  if (!names) {
    auto made = std::make_shared<FnNames>();
    const std::string prefix = "CProxyIVxEvents_VB2<class " + className + ">::";
    for (int i = 0; i < eFnCount; ++i) (*made)[i] = prefix + methods[i];
    names = std::move(made);
  }
  return names;
}

// The order matters: close the queue, stop delivery, wait for whoever is still inside, and only
// then delete the handles and locks they use.
CVxEventsProxy::~CVxEventsProxy() {
  if (m_hClosed) SetEvent(m_hClosed);
  StopEvents();
  // A thread still inside a receiver after StopEvents' second is waited for: it uses the locks
  // and events below until it has left. So is a drain in a window of another thread, which can
  // no longer start one now that the window is detached.
  m_thread.StopThread(INFINITE, false);
  // The wait is skipped on the window's own thread: a drain counted there sits further up this
  // same call stack and could not end while it is being waited for.
  if (GetCurrentThreadId() != m_dwWindowThread.load())
    while (m_nWindowDrains.load() > 0) Sleep(1);
  if (m_hClosed) CloseHandle(m_hClosed);
  m_pCallback.Release();
  m_queueEvents.clear();
  // Sinks that never called Unadvise still hold the reference taken in Advise, which is given back
  // here. No lock is needed, as delivery has ended.
  for (CVxEventsPoint* point : {&m_cpFull, &m_cpFrame, &m_cpEvent}) {
    for (int i = 0; i < point->m_vec.GetSize(); ++i)
      if (IUnknown* sink = point->m_vec.GetAt(i)) sink->Release();
    point->m_vec.clear();
  }
  DeleteCriticalSection(&m_csSinks);
  DeleteCriticalSection(&m_csQueue);
}

// ---- connection points ----

STDMETHODIMP CVxEventsProxy::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  // The array is local, which is fine because Init copies it with references. The container passed
  // along is kept alive by the enumerator for as long as that lives.
  IConnectionPoint* points[3] = {m_cpFull._GetConnectionPoint(), m_cpEvent._GetConnectionPoint(),
                                 m_cpFrame._GetConnectionPoint()};
  CComObject<CComEnumConnectionPoints>* enumerator = nullptr;
  HRESULT hr = CComObject<CComEnumConnectionPoints>::CreateInstance(&enumerator);
  if (FAILED(hr)) return hr;
  enumerator->AddRef();
  hr = enumerator->Init(points, points + 3, static_cast<IConnectionPointContainer*>(this), ATL::AtlFlagCopy);
  if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(ppEnum));
  enumerator->Release();
  return hr;
}

// The reference added for the caller counts on the proxy itself, because the points forward AddRef
// to it.
STDMETHODIMP CVxEventsProxy::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  for (CVxEventsPoint* point : {&m_cpFull, &m_cpFrame, &m_cpEvent}) {
    if (IsEqualIID(riid, point->Iid())) {
      *ppCP = point->_GetConnectionPoint();
      (*ppCP)->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

// Connects a sink to the first interface it supports, tried in the order full, frame, event. A
// sink that supports several is connected once, so an object with both the full and the frame
// interface gets frames only through the full one.
HRESULT CVxEventsProxy::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pUnkSink || !pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  // The window belongs to the thread that advises, so delivery then runs in that thread's message
  // loop. A failure is not fatal: with no window, EnsureDrainer starts the delivery thread
  // instead.
  if (EventsSetting(u"events.use_window", false)) CreateMsgWindow();

  struct Kind {
    CVxEventsPoint* point;
    const IID* iid;
    const char16_t* format;
  } const kinds[] = {
      {&m_cpFull, &IID_IVxEvents, u"Advise - (VxEvents) pUnkSink:%08X, Cookie:%d, hr=0x%08X"},
      {&m_cpFrame, &IID_IVxEventsFrame, u"(OnFrame) pUnkSink:%08X, Cookie:%d, hr=0x%08X"},
      {&m_cpEvent, &IID_IVxEventsEvent, u"(OnEvent) pUnkSink:%08X, Cookie:%d, hr=0x%08X"},
  };
  HRESULT hr = E_NOINTERFACE;
  for (const Kind& kind : kinds) {
    IUnknown* sink = nullptr;
    hr = pUnkSink->QueryInterface(*kind.iid, reinterpret_cast<void**>(&sink));
    if (FAILED(hr) || !sink) continue;
    EnterCriticalSection(&m_csSinks);
    // The reference from QueryInterface passes to the table and is kept until Unadvise or the
    // destructor. Slots count from 1, and 0 stands for "not added", which is why the branch for
    // too large a slot sets it to 0 as well.
    DWORD slot = kind.point->m_vec.Add(sink);
    if (slot > static_cast<DWORD>(kMaxCookieSlot)) {
      // A cookie holds the slot in 16 bits: a sink beyond them could never be unadvised.
      kind.point->m_vec.Remove(slot);
      slot = 0;
    }
    LeaveCriticalSection(&m_csSinks);
    if (slot == 0) {
      sink->Release();
      hr = CONNECT_E_ADVISELIMIT;
    } else {
      *pdwCookie = kind.point->CookieBase() + slot;
      hr = S_OK;
    }
    VX_TRACE_AT(kSource, SUCCEEDED(hr) ? eVxLL_Trace : eVxLL_Error, Fn(eFnAdvise), kind.format, Low32(pUnkSink),
                static_cast<INT>(*pdwCookie), static_cast<DWORD>(hr));
    return hr;
  }
  // `hr` is the answer to the last query. A plain "no such interface", or success with a null
  // pointer, becomes the standard connection error; other failures reach the caller unchanged.
  if (hr == E_NOINTERFACE || SUCCEEDED(hr)) hr = CONNECT_E_CANNOTCONNECT;
  VX_TRACE_AT(kSource, eVxLL_Error, Fn(eFnAdvise), u"pUnkSink:%08X, Cookie:%d, hr=0x%08X", Low32(pUnkSink), 0,
              static_cast<DWORD>(hr));
  return hr;
}

// The range of the cookie selects the connection point and its low 16 bits the slot:
// kVxCookieFrame + 3 is slot 3 of the frame point. Cookies beyond the event range match no point
// and give CONNECT_E_NOCONNECTION.
HRESULT CVxEventsProxy::Unadvise(DWORD dwCookie) {
  CVxEventsPoint* point = nullptr;
  const char16_t* format = nullptr;
  if (dwCookie < kVxCookieFrame) {
    point = &m_cpFull;
    format = u"(VxEvents) pUnk:%08X, Cookie:%d, hr=0x%08X";
  } else if (dwCookie < kVxCookieEvent) {
    point = &m_cpFrame;
    format = u"(OnFrame) pUnk:%08X, Cookie:%d, hr=0x%08X";
  } else if (dwCookie < kVxCookieEvent + 0x10000) {
    point = &m_cpEvent;
    format = u"(OnEvent) pUnk:%08X, Cookie:%d, hr=0x%08X";
  }
  HRESULT hr = CONNECT_E_NOCONNECTION;
  if (point) {
    const DWORD slot = dwCookie & 0xFFFFu;
    EnterCriticalSection(&m_csSinks);
    // Slot 0 is never handed out, so cookie 0 finds nothing. Lookup and removal share one lock, so
    // two calls with the same cookie cannot both release the sink.
    IUnknown* sink = slot ? point->m_vec.GetUnknown(slot) : nullptr;
    if (sink) point->m_vec.Remove(slot);
    LeaveCriticalSection(&m_csSinks);
    VX_ASSERT_AT(kSource, sink);
    if (!sink) {
      hr = CONNECT_E_NOCONNECTION;
    } else {
      hr = S_OK;
      VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnUnadvise), format, Low32(sink), static_cast<INT>(dwCookie),
                  static_cast<DWORD>(hr));
      // Releasing may run the receiver's own code, so it happens after the lock is left.
      sink->Release();
    }
  }
  // Once the last sink is gone the window is given up. Callbacks that remain are served by the
  // delivery thread, which EnsureDrainer starts at the next post.
  if (!HasSinks()) DestroyMsgWindow();
  return hr;
}

// A snapshot only: a sink may come or go as soon as the lock is left.
bool CVxEventsProxy::HasSinks() {
  bool any = false;
  EnterCriticalSection(&m_csSinks);
  for (CVxEventsPoint* point : {&m_cpFull, &m_cpFrame, &m_cpEvent})
    for (int i = 0; i < point->m_vec.GetSize() && !any; ++i) any = point->m_vec.GetAt(i) != nullptr;
  LeaveCriticalSection(&m_csSinks);
  return any;
}

// Calls the sinks of one point in slot order. The lock covers only picking a sink and adding a
// reference, so a handler may call Advise or Unadvise, and a sink removed meanwhile stays alive
// during its call. Slots added after the size was read are not visited. `hr` keeps the result of
// the last sink called, or its old value when there is none; `count` may be at most 4.
void CVxEventsProxy::FireTo(CVxEventsPoint& point, DISPID dispid, const VARIANT* args, UINT count, HRESULT& hr) {
  EnterCriticalSection(&m_csSinks);
  const int slots = point.m_vec.GetSize();
  LeaveCriticalSection(&m_csSinks);
  for (int i = 0; i < slots; ++i) {
    EnterCriticalSection(&m_csSinks);
    IUnknown* sink = point.m_vec.GetAt(i);
    if (sink) sink->AddRef();
    LeaveCriticalSection(&m_csSinks);
    if (!sink) continue;
    VARIANT local[4];
    for (UINT a = 0; a < count; ++a) local[a] = args[a];  // a sink cannot spoil the next one's arguments
    DISPPARAMS params = {local, nullptr, count, 0};
    hr = ATL::AtlInvokeDispatchSink(sink, dispid, &params);
    sink->Release();
  }
}

// Sinks of the event-only interface are called first, then those of the full interface, and the
// result is that of the last sink called. DISPPARAMS lists arguments last to first, which gives
// the reversed order below.
HRESULT CVxEventsProxy::Fire_OnEvent(BSTR channel, BSTR name, BSTR param, IUnknown* object) {
  VARIANT args[4];  // in DISPPARAMS order: object, parameter, name, channel
  VariantUnknown(args[0], object);
  VariantBstr(args[1], param);
  VariantBstr(args[2], name);
  VariantBstr(args[3], channel);
  const bool log = VxLogIsOpen();
  if (log) {
    EnterCriticalSection(&m_csSinks);
    // The size counts slots, emptied ones included, so the logged number can exceed the sinks
    // actually called.
    const INT safe = m_cpEvent.m_vec.GetSize();
    LeaveCriticalSection(&m_csSinks);
    VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnFireEvent), u"( %ws, %ws, %ws) Deq:%zd Safe:%d", channel, name, param,
                EventsQueueSize(), safe);
  }
  HRESULT hr = S_OK;
  FireTo(m_cpEvent, IVxEventsEvent::DISPID_OnEventSafe, args, 4, hr);
  if (log) {
    EnterCriticalSection(&m_csSinks);
    const INT unsafe = m_cpFull.m_vec.GetSize();
    LeaveCriticalSection(&m_csSinks);
    VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnFireEvent), u"( %ws, %ws, %ws) Deq:%zd Unsafe:%d", channel, name, param,
                EventsQueueSize(), unsafe);
  }
  FireTo(m_cpFull, IVxEvents::DISPID_OnEvent, args, 4, hr);
  return hr;
}

// Works like Fire_OnEvent: frame-only sinks first, then full ones. The time text is made only
// while the log is open, as nothing else uses it.
HRESULT CVxEventsProxy::Fire_OnFrame(BSTR channel, IUnknown* frame) {
  VARIANT args[2];  // frame, channel
  VariantUnknown(args[0], frame);
  VariantBstr(args[1], channel);
  const bool log = VxLogIsOpen();
  WCHAR time[128] = {};
  if (log) {
    const VX_TIME t = FrameTimeGet(frame);
    FrameTimeToStr(&t, time);
    EnterCriticalSection(&m_csSinks);
    const INT safe = m_cpFrame.m_vec.GetSize();
    LeaveCriticalSection(&m_csSinks);
    VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnFireFrame), u"( %ws, %ws) Safe:%d", channel, time, safe);
  }
  HRESULT hr = S_OK;
  FireTo(m_cpFrame, IVxEventsFrame::DISPID_OnFrameSafe, args, 2, hr);
  if (log) {
    EnterCriticalSection(&m_csSinks);
    const INT unsafe = m_cpFull.m_vec.GetSize();
    LeaveCriticalSection(&m_csSinks);
    VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnFireFrame), u"( %ws, %ws) Unsafe:%d", channel, time, unsafe);
  }
  FireTo(m_cpFull, IVxEvents::DISPID_OnFrame, args, 2, hr);
  return hr;
}

// ---- raising ----

CVxEventsProxy::CallbackRef CVxEventsProxy::CallbackGet() {
  CallbackRef ref;
  CRWSynchroLock lock(m_lockCallback, false);
  ref.callback = m_pCallback;
  ref.user = m_llUserData;
  ref.onEvent = m_pfnOnEvent;
  ref.onFrame = m_pfnOnFrame;
  return ref;
}

HRESULT CVxEventsProxy::CallbackSet(IVxCallback* callback, LONGLONG userData) {
  CComPtr<IVxCallback> old;
  {
    CRWSynchroLock lock(m_lockCallback, true);
    if (m_pCallback.p != callback) {
      // Moves the reference out without releasing it; `old` then releases it at the end of the
      // function.
      old.Attach(m_pCallback.Detach());
      m_pCallback = callback;
    }
    // Both setters write the same user value, so the callback interface and the function pointers
    // receive whichever was set last.
    m_llUserData = userData;
  }
  return S_OK;  // the old callback is released outside the lock
}

// A zero address gives a null pointer, which turns that callback off.
HRESULT CVxEventsProxy::CallbackSetFunc(LONGLONG pfnOnEvent, LONGLONG pfnOnFrame, LONGLONG userData) {
  CRWSynchroLock lock(m_lockCallback, true);
  m_pfnOnEvent = reinterpret_cast<PFOnEvent>(static_cast<intptr_t>(pfnOnEvent));
  m_pfnOnFrame = reinterpret_cast<PFOnFrame>(static_cast<intptr_t>(pfnOnFrame));
  m_llUserData = userData;
  return S_OK;
}

// Order of an event: plugins first, even when nobody listens, then direct callbacks on this
// thread, then the queue. S_OK is returned also when the queue is closed and the event was not
// taken.
HRESULT CVxEventsProxy::EventsRaise(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync) {
  // A channel is often the played address: its login stays out of the log.
  VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnOnEvent), u"Events_OnEvent(%ws,%ws,%ws,%08X,Sync:%d)\n",
              MaskUrl(channel ? channel : u"").c_str(), name, param, Low32(object), sync ? 1 : 0);
  const TextCopy bsChannel(channel), bsName(name), bsParam(param);
  EventsPlugins(bsChannel, bsName, bsParam, object);

  CallbackRef cb = CallbackGet();
  const bool sinks = HasSinks();
  if (!sinks && !cb.callback && !cb.onEvent) return S_OK;
  // `direct` decides which thread runs the callbacks. When true they run now and the queued record
  // is marked as done for them; with no sinks nothing is queued at all. When false a lone callback
  // is enough to queue a record, and DeliverRecord calls it.
  const bool direct = EventsSetting(u"on_event.callback_sync", sync);
  if (direct) {
    if (cb.callback) cb.callback->OnEvent(cb.user, bsChannel, bsName, bsParam, object);
    if (cb.onEvent) cb.onEvent(cb.user, bsChannel, bsName, bsParam, object);
  }
  if (sinks || (!direct && (cb.callback || cb.onEvent))) Put_OnEvent(bsChannel, bsName, bsParam, object, sync, direct);
  return S_OK;
}

HRESULT CVxEventsProxy::FrameNotify(BSTR name, IUnknown* frame, bool sync, bool withData) {
  CallbackRef cb = CallbackGet();
  // Done before the check for listeners, so it happens for frames nobody listens to as well.
  EventsLastFrame(frame);
  const bool sinks = HasSinks();
  if (!sinks && !cb.callback && !cb.onFrame) return S_OK;
  const TextCopy bsName(name);
  const bool direct = EventsSetting(u"on_frame.callback_sync", sync);
  if (direct) {
    if (cb.callback) cb.callback->OnFrame(cb.user, bsName, frame);
    if (cb.onFrame) cb.onFrame(cb.user, bsName, frame);
  }
  if (sinks || (!direct && (cb.callback || cb.onFrame))) {
    CComPtr<IUnknown> queued;
    // A synchronous sender normally blocks in Queue until delivery, so its own frame can be passed
    // on; an asynchronous one goes on at once and may change the frame before listeners see it.
    if (sync) {
      queued = frame;
    } else if (frame) {
      // Listeners of an asynchronous notification get a copy of the factory, never the sender's own
      // frame. Without a copy they learn of the frame without it.
      if (IQvFactory* factory = QvFactory_Get())
        factory->QvFrameClone(frame, &queued, withData ? eQvC_Reference : kFrameCloneProps, eQvCC_Default);
    }
    Put_OnFrame(bsName, queued, sync, direct);
  }
  return S_OK;
}

// Makes sure something will empty the queue: the window if there is one, otherwise the thread,
// which is started at the first post. The state is tested again under the lock because another
// raiser may have started the thread since the first test.
void CVxEventsProxy::EnsureDrainer() {
  if (m_hWnd.load()) {
    VX_ASSERT_AT(kSource, ::IsWindow(m_hWnd));
    return;
  }
  if (m_thread.ThreadState() != eVxTS_None) return;
  static std::mutex startLock;  // two raisers never start two threads one after the other
  std::lock_guard guard(startLock);
  if (m_thread.ThreadState() == eVxTS_None) m_thread.StartThread(this);
}

HRESULT CVxEventsProxy::Put_OnEvent(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync,
                                    bool callbacksDone) {
  // A poll without waiting: a timeout means the event is not signaled and the queue is open. Any
  // other answer, a failed wait included, counts as closed, and the record is refused with
  // S_FALSE.
  if (WaitForSingleObject(m_hClosed, 0) != WAIT_TIMEOUT) return S_FALSE;
  Queue(CEventParams(CEventParams::eEvent, channel, object, name, param, {}, callbacksDone), false, sync);
  return S_OK;
}

HRESULT CVxEventsProxy::Put_OnFrame(LPCWSTR channel, IUnknown* frame, bool sync, bool callbacksDone) {
  if (WaitForSingleObject(m_hClosed, 0) != WAIT_TIMEOUT) return S_FALSE;
  // A frame travels as the record's object and its name in the channel field; name and parameter
  // stay null.
  Queue(CEventParams(CEventParams::eFrame, channel, frame, nullptr, nullptr, {}, callbacksDone), true, sync);
  return S_OK;
}

// Appends one record, wakes the drainer and, for a synchronous post, waits. Texts for the log are
// prepared before the lock to keep it short.
void CVxEventsProxy::Queue(CEventParams&& record, bool frame, bool sync) {
  EnsureDrainer();
  const bool log = VxLogIsOpen();
  WCHAR frameText[512] = {};
  if (log && frame) FrameToStr(record.m_pObject, frameText);
  CEventParams dropped;
  std::shared_ptr<CEventDone> done;
  EnterCriticalSection(&m_csQueue);
  try {
    // Each synchronous poster waits for its own record: a post of another thread neither resets
    // nor sets what it waits for.
    if (sync && !m_bReleaseWaiters) done = std::make_shared<CEventDone>();
    // `done` stays null for asynchronous posts and while m_bReleaseWaiters is set; the record is
    // then queued all the same, but nobody waits for it.
    record.m_pDone = done;
    // Read before the move, which hands the same buffers to the queued record; they stay valid for
    // the traces below because the lock keeps the drainer from taking it.
    const BSTR channel = record.m_bsChannel;
    const BSTR name = record.m_bsName;
    const BSTR param = record.m_bsParam;
    m_queueEvents.push_back(std::move(record));
    const size_t size = m_queueEvents.size();
    if (log) {
      if (frame)
        VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnPutFrame), u"Deq:%zd Ch:%ws Frame:%ws Sync:%d", size, channel,
                    frameText, done ? 1 : 0);
      else
        VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnPutEvent), u"Deq:%d Ch:%ws Name:%ws Param:%ws Sync:%d",
                    static_cast<INT>(size), channel, name, param, done ? 1 : 0);
    }
    // The newest record wins: with kVxEventsQueueMax + 1 records the oldest one goes, so the queue
    // never keeps more than the maximum once the lock is left.
    if (size > kVxEventsQueueMax) {
      CEventParams& oldest = m_queueEvents.front();
      VX_TRACE_AT(kSource, eVxLL_Warning, Fn(frame ? eFnPutFrame : eFnPutEvent),
                  u"Deq:%d REMOVE Ch:%ws Name:%ws Param:%ws ", static_cast<INT>(size), oldest.m_bsChannel,
                  oldest.m_bsName, oldest.m_bsParam);
      dropped = std::move(oldest);  // released after the lock
      m_queueEvents.pop_front();
      if (dropped.m_pDone) dropped.m_pDone->Set();  // never delivered: its poster waits no longer
    }
  } catch (...) {
    // The section has no scope guard, so it must be left by hand before the error goes on.
    LeaveCriticalSection(&m_csQueue);
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  if (const HWND window = m_hWnd.load()) {
    // One message per post, though a drain empties the whole queue; later messages may find
    // nothing and return at once.
    const BOOL bOK = PostMessageW(window, WM_VX_OBJECT_EVENTS, 0, 0);
    VX_ASSERT_AT(kSource, bOK);
    if (!bOK && done) done->Set();  // the window will not drain it: its poster must not wait
  } else {
    m_thread.WakeThread();
  }
  LeaveCriticalSection(&m_csQueue);
  // The drainer itself would wait for its own delivery: its record is delivered once it returns.
  if (done && GetCurrentThreadId() != m_thread.ThreadId()) WaitAnyHandle(done->Handle(), m_hClosed);
}

// ---- delivery ----

LRESULT CVxEventsProxy::OnEvent(UINT uMsg) {
  VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnDrain), u"OnEvent(%zd) - uMsg:%u", EventsQueueSize(), uMsg);
  for (;;) {
    CEventParams record;
    size_t left = 0;
    EnterCriticalSection(&m_csQueue);
    if (m_queueEvents.empty()) {
      LeaveCriticalSection(&m_csQueue);
      break;
    }
    record = std::move(m_queueEvents.front());
    m_queueEvents.pop_front();
    left = m_queueEvents.size();
    LeaveCriticalSection(&m_csQueue);
    const bool closed = WaitForSingleObject(m_hClosed, 0) == WAIT_OBJECT_0;
    VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnDrain), u"RunEventsThread( Size:%d Method ID:%d)%s", static_cast<INT>(left),
                record.m_nMethod, closed ? u" SKIP" : u"");
    DeliverRecord(record);
    // Signaled only after callbacks and sinks have returned, which is what a synchronous poster
    // waits for.
    if (record.m_pDone) record.m_pDone->Set();
  }
  return 0;
}

void CVxEventsProxy::DeliverRecord(CEventParams& record) {
  // The callbacks get each record once: here unless the raiser already called them itself.
  CallbackRef cb;
  // Read at delivery and not at posting, so a callback set in the meantime receives the record.
  // When the raiser has made the calls, `cb` stays empty and both tests below fail.
  if (!record.m_bCallbacksDone) cb = CallbackGet();
  if (record.m_nMethod == CEventParams::eFrame) {
    if (cb.callback) cb.callback->OnFrame(cb.user, record.m_bsChannel, record.m_pObject);
    if (cb.onFrame) cb.onFrame(cb.user, record.m_bsChannel, record.m_pObject);
    VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnDrain), u"->Fire_OnFrame()");
    Fire_OnFrame(record.m_bsChannel, record.m_pObject);
  } else {
    if (cb.callback)
      cb.callback->OnEvent(cb.user, record.m_bsChannel, record.m_bsName, record.m_bsParam, record.m_pObject);
    if (cb.onEvent) cb.onEvent(cb.user, record.m_bsChannel, record.m_bsName, record.m_bsParam, record.m_pObject);
    VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnDrain), u"->Fire_OnEvent()");
    Fire_OnEvent(record.m_bsChannel, record.m_bsName, record.m_bsParam, record.m_pObject);
  }
}

// FALSE sends the message on to DefWindowProcW, so only the drain message is handled here.
BOOL CVxEventsProxy::ProcessWindowMessage(HWND, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult, DWORD dwMsgMapID) {
  if (dwMsgMapID != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, Fn(eFnWindow), u"Invalid message map ID (%i)\n", static_cast<INT>(dwMsgMapID));
    VX_ASSERT_AT(kSource, FALSE);
    return FALSE;
  }
  if (uMsg != WM_VX_OBJECT_EVENTS) return FALSE;
  lResult = OnEvent(uMsg);
  return TRUE;
}

LRESULT CALLBACK CVxEventsProxy::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The first chance to bind the window to its proxy, whose pointer CreateMsgWindow passes as the
  // creation parameter. Returning TRUE is required, or the creation fails. Messages that arrive
  // earlier find no proxy and get default handling.
  if (uMsg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    std::lock_guard guard(WindowBindLock());
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return TRUE;
  }
  CVxEventsProxy* proxy = nullptr;
  {
    std::lock_guard guard(WindowBindLock());
    proxy = reinterpret_cast<CVxEventsProxy*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    // Counted under the same lock that DestroyMsgWindow takes to detach the proxy: either the
    // pointer is already null here, or the destructor sees the count and waits. Counting after the
    // lock would leave a gap between the two.
    if (proxy) proxy->m_nWindowDrains.fetch_add(1);
  }
  if (proxy) {
    LRESULT result = 0;
    const BOOL handled = proxy->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
    proxy->m_nWindowDrains.fetch_sub(1);  // the proxy may be gone from here on
    if (handled) return result;
  }
  return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

// Creates the hidden window on the calling thread, which must run a message loop for events to be
// delivered.
HRESULT CVxEventsProxy::CreateMsgWindow() {
  if (m_hWnd.load()) return S_OK;
  RegisterWindowClassOnce(&CVxEventsProxy::WindowProc);
  SetLastError(0);
  const HWND window = CreateWindowExW(kWindowExStyle, kWindowClass, kWindowTitle, kWindowStyle, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, this);
  if (!window) {
    const HRESULT hr = VxThreads::LastErrorHr();
    VX_TRACE_AT(kSource, eVxLL_Error, Fn(eFnCreateWnd), u"Windows::Create()=0x%X", static_cast<DWORD>(hr));
    return hr;
  }
  HWND none = nullptr;
  // Two threads may both get this far; the exchange lets one window in. The loser may destroy its
  // own, having created it on this thread.
  if (!m_hWnd.compare_exchange_strong(none, window)) {
    DestroyWindow(window);  // another thread made one meanwhile
    return S_OK;
  }
  // Remembered for the destructor, which must not wait for drains of its own thread.
  m_dwWindowThread.store(GetCurrentThreadId());
  VX_TRACE_AT(kSource, eVxLL_Trace, Fn(eFnCreateWnd), u"Windows::Create() -> m_hWnd=%08X", Low32(window));
  return S_OK;
}

// The exchange hands the window to one caller only, so repeated or simultaneous calls do nothing
// more. The proxy is detached before the window is destroyed, so late messages no longer touch it.
void CVxEventsProxy::DestroyMsgWindow() {
  const HWND window = m_hWnd.exchange(nullptr);
  if (!window) return;
  {
    std::lock_guard guard(WindowBindLock());
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);  // its procedure no longer reaches this proxy
  }
  BOOL ok = FALSE;
  DWORD error = 0;
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    ok = DestroyWindow(window);
  } else {
    // Only the window's own thread can destroy it: it is asked to. A drain that runs in it now
    // is waited for when the proxy goes away.
    ok = PostMessageW(window, WM_CLOSE, 0, 0);
  }
  // Read at once, before the trace can change the thread's last error.
  if (!ok) error = GetLastError();
  VX_TRACE_AT(kSource, ok ? eVxLL_Trace : eVxLL_Error, Fn(eFnDestroyWnd), u"(m_hWnd=%08X) DestroyWindow()=%d dwErr=%d",
              Low32(window), ok, static_cast<INT>(error));
}

// Body of the delivery thread: sleeps until woken, then drains the whole queue. The running state
// is tested again after the wait, so a wake-up that ends the thread does not start another drain.
DWORD CVxEventsProxy::RunThread() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_AT(kSource, SUCCEEDED(hr));
  const HANDLE wake = m_thread.WakeEvent();
  while (m_thread.IsRunning()) {
    WaitForSingleObject(wake, INFINITE);
    if (!m_thread.IsRunning()) break;
    OnEvent(WM_VX_OBJECT_EVENTS);
  }
  // A successful CoInitializeEx, S_FALSE included, has to be balanced; a failed one must not be.
  if (SUCCEEDED(hr)) CoUninitialize();
  return 0;
}

// ---- life cycle ----

void CVxEventsProxy::EventsOpen() {
  EnterCriticalSection(&m_csQueue);
  m_bReleaseWaiters = false;
  ResetEvent(m_hClosed);
  LeaveCriticalSection(&m_csQueue);
}

// With `bStart` true the queue stays open, but synchronous posts no longer wait until EventsOpen;
// with false the queue is closed. Both wake the posters of queued records, which remain in the
// queue.
void CVxEventsProxy::ReleaseWaiters(bool bStart) {
  if (!bStart) SetEvent(m_hClosed);
  EnterCriticalSection(&m_csQueue);
  if (bStart) m_bReleaseWaiters = true;
  for (CEventParams& record : m_queueEvents)
    if (record.m_pDone) record.m_pDone->Set();
  LeaveCriticalSection(&m_csQueue);
}

// Closes the queue first so that new posts are refused, then wakes the posters and drops what is
// queued. A record already being delivered is not in the list; its poster wakes through m_hClosed.
void CVxEventsProxy::StopEvents() {
  SetEvent(m_hClosed);
  std::list<CEventParams> dropped;
  EnterCriticalSection(&m_csQueue);
  for (CEventParams& record : m_queueEvents)
    if (record.m_pDone) record.m_pDone->Set();
  dropped.swap(m_queueEvents);
  LeaveCriticalSection(&m_csQueue);
  dropped.clear();  // texts and objects let go outside the lock
  // The wait is limited, so a receiver that hangs cannot block the caller for good; the destructor
  // later waits without limit. The deadlock code is left out of the log.
  const HRESULT hr = m_thread.StopThread(kVxEventsSyncWaitMs, false);
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK))
    VX_TRACE_AT(kSource, eVxLL_Warning, Fn(eFnStop), u"StopThread()=0x%08X", static_cast<DWORD>(hr));
  DestroyMsgWindow();
}

namespace {
// Takes over the last reference that ReleaseOffDeliveryThread left uncounted down, and releases it
// on a pool thread.
DWORD WINAPI ReleaseOnPool(LPVOID object) {
  static_cast<IUnknown*>(object)->Release();
  return 0;
}
}  // namespace

// Keeps the object from being destroyed on its own delivery thread, where the destructor would
// have to wait for the very thread it runs on. Returns the new count; at 0 the destruction is left
// to the caller.
ULONG CVxEventsProxy::ReleaseOffDeliveryThread(LONG& refs, IUnknown* self) const {
  LONG count = __atomic_load_n(&refs, __ATOMIC_ACQUIRE);
  for (;;) {
    // The last reference is not subtracted but handed to the pool, so the count is still 1. If no
    // work item can be queued, the normal decrement follows.
    if (count == 1 && IsDeliveryThread() && QueueUserWorkItem(ReleaseOnPool, self, 0)) return 1;
    // Exchange instead of a plain decrement, because the test for the last reference must hold for
    // the value being replaced. On failure `count` is reloaded and tested again: if it fell from 2
    // to 1 meanwhile, the branch above now applies.
    if (__atomic_compare_exchange_n(&refs, &count, count - 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return static_cast<ULONG>(count - 1);
  }
}

// A momentary value for the log; it may be outdated as soon as the lock is left.
size_t CVxEventsProxy::EventsQueueSize() {
  EnterCriticalSection(&m_csQueue);
  const size_t size = m_queueEvents.size();
  LeaveCriticalSection(&m_csQueue);
  return size;
}
