// ATL-style connection points and enumerators: copy policies, CComEnum over an array, the sink
// arrays, IConnectionPointImpl with the connection point map of IConnectionPointContainerImpl, event
// firing to IDispatch sinks, and a table-driven IDispatch for sinks written in C++.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "atlcom.h"
#include "com/connect.h"

namespace ATL {

// ---- copy policies: how an enumerator copies, prepares and frees one element ----

template <class T>
class _Copy {
 public:
  static HRESULT copy(T* p1, const T* p2) {
    *p1 = *p2;
    return S_OK;
  }
  static void init(T*) {}
  static void destroy(T*) {}
};

template <>
class _Copy<VARIANT> {
 public:
  static HRESULT copy(VARIANT* p1, const VARIANT* p2) {
    p1->vt = VT_EMPTY;
    return VariantCopy(p1, p2);
  }
  static void init(VARIANT* p) { p->vt = VT_EMPTY; }
  static void destroy(VARIANT* p) { VariantClear(p); }
};

template <>
class _Copy<CONNECTDATA> {
 public:
  static HRESULT copy(CONNECTDATA* p1, const CONNECTDATA* p2) {
    *p1 = *p2;
    if (p1->pUnk) p1->pUnk->AddRef();
    return S_OK;
  }
  static void init(CONNECTDATA*) {}
  static void destroy(CONNECTDATA* p) {
    if (p->pUnk) p->pUnk->Release();
  }
};

template <class T>
class _CopyInterface {
 public:
  static HRESULT copy(T** p1, T* const* p2) {
    *p1 = *p2;
    if (*p1) (*p1)->AddRef();
    return S_OK;
  }
  static void init(T**) {}
  static void destroy(T** p) {
    if (*p) (*p)->Release();
  }
};

// ---- enumerators over an array ----

// AtlFlagNoCopy: the enumerator walks the caller's array, kept alive by the pUnk given to Init.
// AtlFlagCopy: the enumerator copies the array (with the Copy policy) and owns the copy.
enum CComEnumFlags : DWORD {
  AtlFlagNoCopy = 0,
  AtlFlagCopy = 3,
};
inline constexpr DWORD kAtlEnumOwnsData = 2;

template <class Base, const IID* piid, class T, class Copy, class ThreadModel>
class CComEnum;

// The enumerator methods. Like ATL's, an enumerator is meant for one thread at a time.
template <class Base, const IID* piid, class T, class Copy>
class ATL_NO_VTABLE CComEnumImpl : public Base {
 public:
  CComEnumImpl() = default;
  ~CComEnumImpl() { FreeData(); }
  CComEnumImpl(const CComEnumImpl&) = delete;
  CComEnumImpl& operator=(const CComEnumImpl&) = delete;

  // Hands out up to celt elements; S_FALSE when fewer were left. pceltFetched may be null only for
  // celt <= 1.
  STDMETHOD(Next)(ULONG celt, T* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    if (!rgelt) return E_POINTER;
    if (celt > 1 && !pceltFetched) return E_INVALIDARG;
    const ULONG n = std::min(celt, Left());
    for (ULONG i = 0; i < n; ++i) {
      Copy::init(&rgelt[i]);
      const HRESULT hr = Copy::copy(&rgelt[i], &m_iter[i]);
      if (FAILED(hr)) {
        for (ULONG j = 0; j < i; ++j) Copy::destroy(&rgelt[j]);
        return hr;
      }
    }
    m_iter += n;
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  // Moves on by celt, stopping at the end; S_FALSE when fewer were left.
  STDMETHOD(Skip)(ULONG celt) override {
    const ULONG n = std::min(celt, Left());
    m_iter += n;
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHOD(Reset)() override {
    m_iter = m_begin;
    return S_OK;
  }
  // A new enumerator over the same elements at the same position. It shares the data: it keeps
  // this enumerator alive when this one owns a copy, else the owner of the caller's array.
  STDMETHOD(Clone)(Base** ppEnum) override;

  HRESULT Init(T* begin, T* end, IUnknown* pUnk, CComEnumFlags flags = AtlFlagNoCopy) {
    FreeData();
    if (flags == AtlFlagCopy) {
      const size_t n = static_cast<size_t>(end - begin);
      T* data = nullptr;
      if (n) {
        data = new (std::nothrow) T[n];
        if (!data) return E_OUTOFMEMORY;
      }
      for (size_t i = 0; i < n; ++i) {
        Copy::init(&data[i]);
        const HRESULT hr = Copy::copy(&data[i], &begin[i]);
        if (FAILED(hr)) {
          for (size_t j = 0; j < i; ++j) Copy::destroy(&data[j]);
          delete[] data;
          return hr;
        }
      }
      m_begin = data;
      m_end = data + n;
    } else {
      m_begin = begin;
      m_end = end;
    }
    m_iter = m_begin;
    m_dwFlags = flags;
    m_spUnk = pUnk;
    return S_OK;
  }

  CComPtr<IUnknown> m_spUnk;
  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_iter = nullptr;
  DWORD m_dwFlags = 0;

 private:
  ULONG Left() const { return static_cast<ULONG>(m_end - m_iter); }
  void FreeData() {
    if (m_dwFlags & kAtlEnumOwnsData) {
      for (T* p = m_begin; p != m_end; ++p) Copy::destroy(p);
      delete[] m_begin;
    }
    m_begin = m_end = m_iter = nullptr;
    m_dwFlags = 0;
  }
};

// The enumerator object: CComObject<CComEnum<...>>::CreateInstance, then Init.
template <class Base, const IID* piid, class T, class Copy, class ThreadModel = CComObjectThreadModel>
class ATL_NO_VTABLE CComEnum : public CComEnumImpl<Base, piid, T, Copy>, public CComObjectRootEx<ThreadModel> {
 public:
  using _CComEnumBase = CComEnumImpl<Base, piid, T, Copy>;
  BEGIN_COM_MAP(CComEnum)
  COM_INTERFACE_ENTRY_IID(*piid, _CComEnumBase)
  END_COM_MAP()
};

template <class Base, const IID* piid, class T, class Copy>
STDMETHODIMP CComEnumImpl<Base, piid, T, Copy>::Clone(Base** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  using CloneObject = CComObject<CComEnum<Base, piid, T, Copy>>;
  CloneObject* clone = nullptr;
  HRESULT hr = CloneObject::CreateInstance(&clone);
  if (FAILED(hr)) return hr;
  clone->AddRef();
  IUnknown* keeper = (m_dwFlags & kAtlEnumOwnsData) ? static_cast<IUnknown*>(this) : m_spUnk.p;
  hr = clone->Init(m_begin, m_end, keeper, AtlFlagNoCopy);
  if (SUCCEEDED(hr)) {
    clone->m_iter = m_iter;
    hr = clone->QueryInterface(*piid, reinterpret_cast<void**>(ppEnum));
  }
  clone->Release();
  return hr;
}

// ---- sink arrays of connection points ----
// A sink's cookie is its slot index + 1; removing a sink empties its slot, which a later Add may
// reuse. The arrays hold the pointers only: the connection point owns the references.

// Starts with 4 slots on the first Add and doubles when full.
class CComDynamicUnkArray {
 public:
  CComDynamicUnkArray() = default;
  ~CComDynamicUnkArray() { std::free(m_ppUnk); }
  CComDynamicUnkArray(const CComDynamicUnkArray&) = delete;
  CComDynamicUnkArray& operator=(const CComDynamicUnkArray&) = delete;

  // The cookie of the new slot, 0 when the array cannot grow.
  DWORD Add(IUnknown* pUnk) {
    for (int i = 0; i < m_nSize; ++i) {
      if (!m_ppUnk[i]) {
        m_ppUnk[i] = pUnk;
        return static_cast<DWORD>(i + 1);
      }
    }
    if (m_nSize >= kMaxSlots) return 0;
    const int grown = m_nSize == 0 ? kInitialSlots : m_nSize * 2;
    auto** p = static_cast<IUnknown**>(std::realloc(m_ppUnk, static_cast<size_t>(grown) * sizeof(IUnknown*)));
    if (!p) return 0;
    std::fill(p + m_nSize, p + grown, nullptr);
    m_ppUnk = p;
    const int slot = m_nSize;
    m_nSize = grown;
    m_ppUnk[slot] = pUnk;
    return static_cast<DWORD>(slot + 1);
  }
  // FALSE for cookie 0, a cookie past the array or an empty slot.
  BOOL Remove(DWORD dwCookie) {
    IUnknown** slot = Slot(dwCookie);
    if (!slot || !*slot) return FALSE;
    *slot = nullptr;
    return TRUE;
  }
  IUnknown* GetUnknown(DWORD dwCookie) const {
    IUnknown** slot = Slot(dwCookie);
    return slot ? *slot : nullptr;
  }
  DWORD GetCookie(IUnknown** pp) const { return static_cast<DWORD>(pp - m_ppUnk + 1); }
  IUnknown* GetAt(int nIndex) const { return nIndex >= 0 && nIndex < m_nSize ? m_ppUnk[nIndex] : nullptr; }
  // The number of slots, empty ones included.
  int GetSize() const { return m_nSize; }
  IUnknown** begin() { return m_ppUnk; }
  IUnknown** end() { return m_ppUnk + m_nSize; }
  void clear() {
    std::free(m_ppUnk);
    m_ppUnk = nullptr;
    m_nSize = 0;
  }

 protected:
  static constexpr int kInitialSlots = 4;
  static constexpr int kMaxSlots = 0x40000000;
  IUnknown** Slot(DWORD dwCookie) const {
    return dwCookie >= 1 && dwCookie <= static_cast<DWORD>(m_nSize) ? &m_ppUnk[dwCookie - 1] : nullptr;
  }
  IUnknown** m_ppUnk = nullptr;
  int m_nSize = 0;
};

// A fixed number of slots: Add gives 0 (the advise limit) when all are taken.
template <unsigned int nMaxSize>
class CComUnkArray {
 public:
  DWORD Add(IUnknown* pUnk) {
    for (unsigned int i = 0; i < nMaxSize; ++i) {
      if (!m_arr[i]) {
        m_arr[i] = pUnk;
        return i + 1;
      }
    }
    return 0;
  }
  BOOL Remove(DWORD dwCookie) {
    if (dwCookie < 1 || dwCookie > nMaxSize || !m_arr[dwCookie - 1]) return FALSE;
    m_arr[dwCookie - 1] = nullptr;
    return TRUE;
  }
  IUnknown* GetUnknown(DWORD dwCookie) const {
    return dwCookie >= 1 && dwCookie <= nMaxSize ? m_arr[dwCookie - 1] : nullptr;
  }
  DWORD GetCookie(IUnknown** pp) const { return static_cast<DWORD>(pp - m_arr + 1); }
  IUnknown** begin() { return m_arr; }
  IUnknown** end() { return m_arr + nMaxSize; }

 protected:
  IUnknown* m_arr[nMaxSize] = {};
};

using CComEnumConnections = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
using CComEnumConnectionPoints =
    CComEnum<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*, _CopyInterface<IConnectionPoint>>;

// ---- connection points ----

class _ICPLocatorBase;

// The COM object of a connection point: it answers IConnectionPoint and IUnknown with itself,
// counts its references on the point's owner and hands its methods to the owner's point base.
class _CComConnectionPoint final : public IConnectionPoint {
 public:
  explicit _CComConnectionPoint(_ICPLocatorBase* point) : m_point(point) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetConnectionInterface)(IID* pIID) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  STDMETHOD(Unadvise)(DWORD dwCookie) override;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override;

 private:
  _ICPLocatorBase* m_point;
};

// A connection point as a base class of its owner. AddRef and Release are the owner's (its object's
// IUnknown overrides them); the point methods are IConnectionPointImpl's, or those of a class
// deriving from it. The connection point map finds a point through this base.
class ATL_NO_VTABLE _ICPLocatorBase {
 public:
  _ICPLocatorBase() : m_cp(this) {}
  _ICPLocatorBase(const _ICPLocatorBase&) = delete;
  _ICPLocatorBase& operator=(const _ICPLocatorBase&) = delete;

  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
  STDMETHOD(GetConnectionInterface)(IID* pIID) = 0;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) = 0;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  STDMETHOD(Unadvise)(DWORD dwCookie) = 0;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) = 0;

  IConnectionPoint* _GetConnectionPoint() { return &m_cp; }

 private:
  _CComConnectionPoint m_cp;
};

// One base per connection interface, so that an owner can have several points.
template <const IID* piid>
class ATL_NO_VTABLE _ICPLocator : public _ICPLocatorBase {};

inline STDMETHODIMP _CComConnectionPoint::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (!IsEqualIID(riid, IID_IConnectionPoint) && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
  *ppvObject = static_cast<IConnectionPoint*>(this);
  m_point->AddRef();
  return S_OK;
}
inline STDMETHODIMP_(ULONG) _CComConnectionPoint::AddRef() { return m_point->AddRef(); }
inline STDMETHODIMP_(ULONG) _CComConnectionPoint::Release() { return m_point->Release(); }
inline STDMETHODIMP _CComConnectionPoint::GetConnectionInterface(IID* pIID) {
  return m_point->GetConnectionInterface(pIID);
}
inline STDMETHODIMP _CComConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  return m_point->GetConnectionPointContainer(ppCPC);
}
inline STDMETHODIMP _CComConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  return m_point->Advise(pUnkSink, pdwCookie);
}
inline STDMETHODIMP _CComConnectionPoint::Unadvise(DWORD dwCookie) { return m_point->Unadvise(dwCookie); }
inline STDMETHODIMP _CComConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  return m_point->EnumConnections(ppEnum);
}

// The connection point of interface *piid, a base class of its owner T, which also answers
// IConnectionPointContainer. The sinks (m_vec) are guarded by the owner's object lock.
template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class ATL_NO_VTABLE IConnectionPointImpl : public _ICPLocator<piid> {
 public:
  IConnectionPointImpl() = default;
  ~IConnectionPointImpl() {
    for (IUnknown** pp = m_vec.begin(); pp != m_vec.end(); ++pp)
      if (*pp) (*pp)->Release();
  }

  STDMETHOD(GetConnectionInterface)(IID* piid2) override {
    if (!piid2) return E_POINTER;
    *piid2 = *piid;
    return S_OK;
  }
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override {
    if (!ppCPC) return E_POINTER;
    return static_cast<T*>(this)->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
  }
  // Keeps the sink's answer to *piid; a sink without it gives CONNECT_E_CANNOTCONNECT, a full sink
  // array CONNECT_E_ADVISELIMIT.
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    IUnknown* sink = nullptr;
    HRESULT hr = pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&sink));
    if (hr == E_NOINTERFACE) return CONNECT_E_CANNOTCONNECT;
    if (FAILED(hr)) return hr;
    T* owner = static_cast<T*>(this);
    owner->Lock();
    const DWORD cookie = m_vec.Add(sink);
    owner->Unlock();
    if (cookie == 0) {
      sink->Release();
      return CONNECT_E_ADVISELIMIT;
    }
    *pdwCookie = cookie;
    return S_OK;
  }
  // The sink is released after the lock is left.
  STDMETHOD(Unadvise)(DWORD dwCookie) override {
    T* owner = static_cast<T*>(this);
    owner->Lock();
    IUnknown* sink = m_vec.GetUnknown(dwCookie);
    const bool removed = m_vec.Remove(dwCookie);
    owner->Unlock();
    if (!removed) return CONNECT_E_NOCONNECTION;
    if (sink) sink->Release();
    return S_OK;
  }
  // A snapshot of the connections, each sink with a reference of the enumerator.
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    CComObject<CComEnumConnections>* enumerator = nullptr;
    HRESULT hr = CComObject<CComEnumConnections>::CreateInstance(&enumerator);
    if (FAILED(hr)) return hr;
    enumerator->AddRef();
    T* owner = static_cast<T*>(this);
    owner->Lock();
    const size_t slots = static_cast<size_t>(m_vec.end() - m_vec.begin());
    std::unique_ptr<CONNECTDATA[]> data(slots ? new (std::nothrow) CONNECTDATA[slots] : nullptr);
    if (slots && !data) {
      hr = E_OUTOFMEMORY;
    } else {
      size_t n = 0;
      for (IUnknown** pp = m_vec.begin(); pp != m_vec.end(); ++pp)
        if (*pp) data[n++] = CONNECTDATA{*pp, m_vec.GetCookie(pp)};
      hr = enumerator->Init(data.get(), data.get() + n, nullptr, AtlFlagCopy);
    }
    owner->Unlock();
    if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(ppEnum));
    enumerator->Release();
    return hr;
  }

  CDV m_vec;
};

// Calls method dispid on every sink of a connection point of IDispatch-based sinks, with Invoke(dispid,
// IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD). args are in declaration order; DISPPARAMS gets them
// last first. The slots that exist when the call starts are visited in order, each sink taken with a
// reference under the owner's lock, which is not held during the call: a sink may Advise or Unadvise
// from inside it. A failing sink does not stop the others; the result is that of the last Invoke,
// S_OK when no sink is connected. An array of CComVariant may be passed as args.
static_assert(sizeof(CComVariant) == sizeof(VARIANT));

// Calls method dispid on one IDispatch-based sink (the caller holds a reference to it) and drops the
// result; returns the result of Invoke.
inline HRESULT AtlInvokeDispatchSink(IUnknown* sink, DISPID dispid, DISPPARAMS* params) {
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = static_cast<IDispatch*>(sink)->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                           params, &result, nullptr, nullptr);
  VariantClear(&result);
  return hr;
}

template <class T, const IID* piid, class CDV>
HRESULT AtlFireDispatchEvent(IConnectionPointImpl<T, piid, CDV>& point, DISPID dispid, const VARIANT* args,
                             UINT cArgs) {
  constexpr UINT kInlineArgs = 8;
  VARIANT inlineArgs[kInlineArgs];
  std::unique_ptr<VARIANT[]> heapArgs;
  VARIANT* reversed = inlineArgs;
  if (cArgs > kInlineArgs) {
    heapArgs.reset(new (std::nothrow) VARIANT[cArgs]);
    if (!heapArgs) return E_OUTOFMEMORY;
    reversed = heapArgs.get();
  }
  for (UINT i = 0; i < cArgs; ++i) reversed[i] = args[cArgs - 1 - i];  // the caller keeps ownership
  DISPPARAMS params = {cArgs ? reversed : nullptr, nullptr, cArgs, 0};

  T* owner = static_cast<T*>(&point);
  owner->Lock();
  const size_t slots = static_cast<size_t>(point.m_vec.end() - point.m_vec.begin());
  owner->Unlock();
  HRESULT hr = S_OK;
  for (size_t i = 0; i < slots; ++i) {
    owner->Lock();
    const size_t now = static_cast<size_t>(point.m_vec.end() - point.m_vec.begin());
    IUnknown* sink = i < now ? point.m_vec.begin()[i] : nullptr;
    if (sink) sink->AddRef();
    owner->Unlock();
    if (!sink) continue;
    hr = AtlInvokeDispatchSink(sink, dispid, &params);
    sink->Release();
  }
  return hr;
}

// ---- the connection point container ----

struct _ATL_CONNMAP_ENTRY {
  DWORD_PTR dwOffset;  // of the point's _ICPLocatorBase in the owner; (DWORD_PTR)-1 ends the map
};

template <class T>
class ATL_NO_VTABLE IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  // An enumerator of the points of the map, in map order, each with a reference.
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    int count = 0;
    const _ATL_CONNMAP_ENTRY* entries = T::GetConnMap(&count);
    std::unique_ptr<IConnectionPoint*[]> points(count ? new (std::nothrow) IConnectionPoint*[count] : nullptr);
    if (count && !points) return E_OUTOFMEMORY;
    for (int i = 0; i < count; ++i) points[i] = Point(entries[i]);
    CComObject<CComEnumConnectionPoints>* enumerator = nullptr;
    HRESULT hr = CComObject<CComEnumConnectionPoints>::CreateInstance(&enumerator);
    if (FAILED(hr)) return hr;
    enumerator->AddRef();
    hr = enumerator->Init(points.get(), points.get() + count, static_cast<IConnectionPointContainer*>(this),
                          AtlFlagCopy);
    if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(ppEnum));
    enumerator->Release();
    return hr;
  }
  // CONNECT_E_NOCONNECTION when no point of the map is for riid.
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    int count = 0;
    const _ATL_CONNMAP_ENTRY* entries = T::GetConnMap(&count);
    for (int i = 0; i < count; ++i) {
      IConnectionPoint* point = Point(entries[i]);
      IID iid;
      if (SUCCEEDED(point->GetConnectionInterface(&iid)) && IsEqualIID(iid, riid)) {
        point->AddRef();
        *ppCP = point;
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }

 private:
  IConnectionPoint* Point(const _ATL_CONNMAP_ENTRY& entry) {
    char* owner = reinterpret_cast<char*>(static_cast<T*>(this));
    return reinterpret_cast<_ICPLocatorBase*>(owner + entry.dwOffset)->_GetConnectionPoint();
  }
};

// ---- IDispatch for sinks written in C++ ----

// One method of a sink's dispatch map. The member receives the arguments in declaration order and
// the caller's result variant (may be null).
template <class T>
struct _ATL_DISPATCH_SINK_ENTRY {
  DISPID dispid;
  LPCOLESTR name;
  UINT cArgs;
  HRESULT (T::*pfn)(const VARIANT* args, VARIANT* result);
};

// IDispatch answered from the sink's dispatch map (BEGIN_DISPATCH_SINK_MAP). There is no type
// information; named arguments are not supported.
template <class T, class Base = IDispatch>
class ATL_NO_VTABLE IDispatchSinkImpl : public Base {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  // The member name (ASCII case ignored) gives its DISPID; argument names are not known.
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0) return S_OK;
    if (!rgszNames || !rgDispId) return E_POINTER;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    for (const auto* e = T::_GetDispatchSinkMap(); e->pfn; ++e) {
      if (rgszNames[0] && _wcsicmp(rgszNames[0], e->name) == 0) {
        rgDispId[0] = e->dispid;
        return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
   UINT*) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const _ATL_DISPATCH_SINK_ENTRY<T>* entry = nullptr;
    for (const auto* e = T::_GetDispatchSinkMap(); e->pfn && !entry; ++e)
      if (e->dispid == dispIdMember) entry = e;
    if (!entry || !(wFlags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (!pDispParams) return E_INVALIDARG;
    if (pDispParams->cNamedArgs) return DISP_E_NONAMEDARGS;
    const UINT n = pDispParams->cArgs;
    if (n != entry->cArgs) return DISP_E_BADPARAMCOUNT;
    if (n && !pDispParams->rgvarg) return E_INVALIDARG;
    constexpr UINT kInlineArgs = 8;
    VARIANT inlineArgs[kInlineArgs];
    std::unique_ptr<VARIANT[]> heapArgs;
    VARIANT* args = inlineArgs;
    if (n > kInlineArgs) {
      heapArgs.reset(new (std::nothrow) VARIANT[n]);
      if (!heapArgs) return E_OUTOFMEMORY;
      args = heapArgs.get();
    }
    for (UINT i = 0; i < n; ++i) args[i] = pDispParams->rgvarg[n - 1 - i];  // still the caller's
    return (static_cast<T*>(this)->*entry->pfn)(args, pVarResult);
  }
};

}  // namespace ATL

// The connection points of a class deriving from IConnectionPointContainerImpl<x>, in the order
// that EnumConnectionPoints gives them. iid must be the very constant the IConnectionPointImpl base
// was declared with.
#define BEGIN_CONNECTION_POINT_MAP(x)                                  \
 public:                                                               \
  using _atl_conn_classtype = x;                                       \
  static const ::ATL::_ATL_CONNMAP_ENTRY* GetConnMap(int* pnEntries) { \
    static const ::ATL::_ATL_CONNMAP_ENTRY _entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                                 \
  {static_cast<DWORD_PTR>(reinterpret_cast<char*>(static_cast<::ATL::_ICPLocatorBase*>(                             \
                              static_cast<::ATL::_ICPLocator<&iid>*>(reinterpret_cast<_atl_conn_classtype*>(8)))) - \
                          reinterpret_cast<char*>(8))},
#define END_CONNECTION_POINT_MAP()                                                          \
  { static_cast<DWORD_PTR>(-1) }                                                            \
  }                                                                                         \
  ;                                                                                         \
  if (pnEntries) *pnEntries = static_cast<int>(sizeof(_entries) / sizeof(_entries[0]) - 1); \
  return _entries;                                                                          \
  }

// The methods of a class deriving from IDispatchSinkImpl<x>:
//   DISPATCH_SINK_ENTRY(1, u"OnEvent", 4, &CMySink::OnEvent)
#define BEGIN_DISPATCH_SINK_MAP(x)                                         \
 public:                                                                   \
  static const ::ATL::_ATL_DISPATCH_SINK_ENTRY<x>* _GetDispatchSinkMap() { \
    static const ::ATL::_ATL_DISPATCH_SINK_ENTRY<x> _entries[] = {
#define DISPATCH_SINK_ENTRY(dispid, name, cArgs, pfn) {dispid, name, cArgs, pfn},
#define END_DISPATCH_SINK_MAP()           \
  { DISPID_UNKNOWN, nullptr, 0, nullptr } \
  }                                       \
  ;                                       \
  return _entries;                        \
  }

using ATL::CComDynamicUnkArray;
using ATL::CComEnum;
using ATL::CComEnumConnectionPoints;
using ATL::CComEnumConnections;
using ATL::CComEnumImpl;
using ATL::CComUnkArray;
using ATL::IConnectionPointContainerImpl;
using ATL::IConnectionPointImpl;
using ATL::IDispatchSinkImpl;
