// ATL-style component objects: the object root with its reference count and object lock, interface
// maps, plain, aggregated, polymorphic and cached objects, creators, the class factory and the
// module's class table.
//
// Instance protocol (what the system's classes rely on):
// - creation takes one module lock for the object's life; the count is raised by one around
//   FinalConstruct so that an interface handed out and released inside it cannot destroy the object;
//   a failure of the object lock, of FinalConstruct or of the interface query destroys the object;
// - the Release that reaches 0 takes a module lock around the deletion, so the module cannot unload
//   in the middle of it; the destructor first sets the count to the destroyed mark, so that a stray
//   AddRef/Release inside FinalRelease cannot delete the object twice;
// - a cached class factory (held once by the module's class table) locks the module while a client
//   holds a second reference to it.
#pragma once
#include <cstddef>

#include "atlbase.h"
#include "com/typeinfo.h"

namespace ATL {

// ---- interface maps ----

using _ATL_CREATORARGFUNC = HRESULT (*)(void* pv, REFIID riid, void** ppv, DWORD_PTR dw);

struct _ATL_INTMAP_ENTRY {
  const IID* piid;        // null ends the map
  DWORD_PTR dw;           // offset of the interface in the object, or the argument of pFunc
  _ATL_CREATORARGFUNC pFunc;  // null: dw is an offset (_ATL_SIMPLEMAPENTRY)
};
#define _ATL_SIMPLEMAPENTRY (reinterpret_cast<::ATL::_ATL_CREATORARGFUNC>(1))

// Walks an interface map; IID_IUnknown answers the first entry. Defined in the platform library.
extern "C" HRESULT AtlInternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                             void** ppv);

// An aggregated inner object: the entry's dw is the offset of its IUnknown* member.
HRESULT AtlAggregateEntry(void* pThis, REFIID iid, void** ppv, DWORD_PTR dw);
// A chained base class map: dw points at the base class's map getter.
HRESULT AtlChainEntry(void* pThis, REFIID iid, void** ppv, DWORD_PTR dw);
// A function entry: dw is passed through.
HRESULT AtlNoInterfaceEntry(void* pThis, REFIID iid, void** ppv, DWORD_PTR dw);

struct _ATL_CHAINDATA {
  DWORD_PTR dwOffset;
  const _ATL_INTMAP_ENTRY* (*pFunc)();
};

template <class Base, class Derived>
struct _CComChainData {
  static _ATL_CHAINDATA data;
};
template <class Base, class Derived>
_ATL_CHAINDATA _CComChainData<Base, Derived>::data = {
    static_cast<DWORD_PTR>(reinterpret_cast<char*>(static_cast<Base*>(reinterpret_cast<Derived*>(8))) -
                           reinterpret_cast<char*>(8)),
    &Base::_GetEntries};

inline HRESULT AtlAggregateEntry(void* pThis, REFIID iid, void** ppv, DWORD_PTR dw) {
  IUnknown* inner = *reinterpret_cast<IUnknown**>(static_cast<char*>(pThis) + dw);
  if (!inner) return E_NOINTERFACE;
  return inner->QueryInterface(iid, ppv);
}

inline HRESULT AtlChainEntry(void* pThis, REFIID iid, void** ppv, DWORD_PTR dw) {
  const auto* data = reinterpret_cast<const _ATL_CHAINDATA*>(dw);
  void* base = static_cast<char*>(pThis) + data->dwOffset;
  const HRESULT hr = AtlInternalQueryInterface(base, data->pFunc(), iid, ppv);
  return hr == E_NOINTERFACE ? S_FALSE : hr;  // S_FALSE: go on with the next entry
}

inline HRESULT AtlNoInterfaceEntry(void*, REFIID, void**, DWORD_PTR) { return E_NOINTERFACE; }

}  // namespace ATL

#define offsetofclass(base, derived)                                                                      \
  static_cast<DWORD_PTR>(reinterpret_cast<char*>(static_cast<base*>(reinterpret_cast<derived*>(8))) - \
                         reinterpret_cast<char*>(8))

#define BEGIN_COM_MAP(x)                                                                     \
 public:                                                                                     \
  using _ComMapClass = x;                                                                    \
  IUnknown* _GetRawUnknown() {                                                               \
    return reinterpret_cast<IUnknown*>(reinterpret_cast<char*>(this) + _GetEntries()->dw); \
  }                                                                                          \
  IUnknown* GetUnknown() { return _GetRawUnknown(); }                                        \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppv) {                                  \
    return ::ATL::AtlInternalQueryInterface(this, _GetEntries(), iid, ppv);                  \
  }                                                                                          \
  /* The offsets are taken on a made-up address: no vtable there for a sanitizer to check. */ \
  __attribute__((no_sanitize("vptr"))) static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() { \
    static const ::ATL::_ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY(x) {&__uuidof(x), offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
// The interface x reached through the base class x2 (for an interface inherited twice).
#define COM_INTERFACE_ENTRY2(x, x2)                                                                         \
  {&__uuidof(x),                                                                                            \
   static_cast<DWORD_PTR>(reinterpret_cast<char*>(static_cast<x*>(static_cast<x2*>(                        \
                              reinterpret_cast<_ComMapClass*>(8)))) - reinterpret_cast<char*>(8)),          \
   _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY2_IID(iid, x, x2)                                                                \
  {&iid,                                                                                                    \
   static_cast<DWORD_PTR>(reinterpret_cast<char*>(static_cast<x*>(static_cast<x2*>(                        \
                              reinterpret_cast<_ComMapClass*>(8)))) - reinterpret_cast<char*>(8)),          \
   _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                                    \
  {&iid,                                                                                          \
   static_cast<DWORD_PTR>(reinterpret_cast<char*>(&reinterpret_cast<_ComMapClass*>(8)->punk) -     \
                          reinterpret_cast<char*>(8)),                                            \
   ::ATL::AtlAggregateEntry},
#define COM_INTERFACE_ENTRY_CHAIN(classname) \
  {nullptr, reinterpret_cast<DWORD_PTR>(&::ATL::_CComChainData<classname, _ComMapClass>::data), ::ATL::AtlChainEntry},
#define COM_INTERFACE_ENTRY_FUNC(iid, dw, func) {&iid, dw, func},
#define COM_INTERFACE_ENTRY_NOINTERFACE(x) {&__uuidof(x), 0, ::ATL::AtlNoInterfaceEntry},

// The map's end declares IUnknown's methods again, as the platform's own map does, without
// `override`; in a class that marks its other overrides clang warns at each of them, so that
// warning is off for these three declarations alone.
#if defined(__clang__)
#define ATL_IUNKNOWN_AGAIN_BEGIN \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Winconsistent-missing-override\"")
#define ATL_IUNKNOWN_AGAIN_END _Pragma("clang diagnostic pop")
#else
#define ATL_IUNKNOWN_AGAIN_BEGIN
#define ATL_IUNKNOWN_AGAIN_END
#endif
#define END_COM_MAP()        \
  {nullptr, 0, nullptr}      \
  }                          \
  ;                          \
  return _entries;           \
  }                          \
  ATL_IUNKNOWN_AGAIN_BEGIN   \
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;  \
  virtual ULONG STDMETHODCALLTYPE Release() = 0; \
  STDMETHOD(QueryInterface)(REFIID, void**) = 0; \
  ATL_IUNKNOWN_AGAIN_END

#define DECLARE_PROTECT_FINAL_CONSTRUCT()
#define DECLARE_NO_REGISTRY()
#define DECLARE_REGISTRY_RESOURCEID(x)
#define DECLARE_CLASSFACTORY() using _ClassFactoryCreatorClass = ::ATL::CComCreator<::ATL::CComObjectCached<::ATL::CComClassFactory>>;
#define DECLARE_NOT_AGGREGATABLE(x)                                                                    \
 public:                                                                                               \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>, ::ATL::CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_AGGREGATABLE(x)                                                                       \
 public:                                                                                              \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>, ::ATL::CComCreator<::ATL::CComAggObject<x>>>;
#define DECLARE_ONLY_AGGREGATABLE(x)                                                                  \
 public:                                                                                              \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComFailCreator<E_FAIL>, ::ATL::CComCreator<::ATL::CComAggObject<x>>>;
#define DECLARE_POLY_AGGREGATABLE(x) \
 public:                             \
  using _CreatorClass = ::ATL::CComCreator<::ATL::CComPolyObject<x>>;
#define DECLARE_GET_CONTROLLING_UNKNOWN() \
 public:                                  \
  virtual IUnknown* GetControllingUnknown() { return GetUnknown(); }
#define DECLARE_PROGID(text) \
  static const char16_t* GetProgID() { return text; }

namespace ATL {

// The count set when destruction starts: a stray AddRef/Release in FinalRelease stays far from 0.
inline constexpr LONG kDestroyedRefCount = -(0x7FFFFFFF / 2);

// ---- object roots ----

class CComObjectRootBase {
 public:
  CComObjectRootBase() : m_dwRef(0) {}
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  HRESULT _AtlFinalConstruct() { return S_OK; }
  void _AtlFinalRelease() {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}
  static void WINAPI ObjectMain(bool) {}

  // The outer object's IUnknown of an aggregated object.
  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppv) { return m_pOuterUnknown->QueryInterface(iid, ppv); }
  void SetVoid(void*) {}

  static HRESULT WINAPI InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                               void** ppv) {
    return AtlInternalQueryInterface(pThis, entries, iid, ppv);
  }

  union {
    LONG m_dwRef;
    IUnknown* m_pOuterUnknown;
  };
};

template <class ThreadModel>
class CComObjectRootEx;

// Holds an object's lock for a scope: `ObjectLock lock(this);`.
template <class ThreadModel>
class CComObjectLockT {
 public:
  explicit CComObjectLockT(CComObjectRootEx<ThreadModel>* p) : m_p(p) {
    if (m_p) m_p->Lock();
  }
  ~CComObjectLockT() {
    if (m_p) m_p->Unlock();
  }
  CComObjectLockT(const CComObjectLockT&) = delete;
  CComObjectLockT& operator=(const CComObjectLockT&) = delete;

 private:
  CComObjectRootEx<ThreadModel>* m_p;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using _ThreadModel = ThreadModel;
  using _CritSec = typename ThreadModel::AutoDeleteCriticalSection;
  using ObjectLock = CComObjectLockT<ThreadModel>;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  void InternalFinalConstructAddRef() { InternalAddRef(); }
  void InternalFinalConstructRelease() { InternalRelease(); }
  // The object lock is created before FinalConstruct.
  HRESULT _AtlInitialConstruct() { return m_critsec.Init(); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  // Takes no room when the thread model's lock is the empty fake one (objects made by the thousand).
  [[no_unique_address]] _CritSec m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

// ---- objects ----

// A plain object: counts its own references and holds a module lock while it lives.
template <class Base>
class CComObject : public Base {
 public:
  using _BaseClass = Base;
  explicit CComObject(void* = nullptr) { AtlModule().Lock(); }
  virtual ~CComObject() {
    this->m_dwRef = kDestroyedRefCount;
    this->FinalRelease();
    this->_AtlFinalRelease();
    AtlModule().Unlock();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG l = this->InternalRelease();
    if (l == 0) {
      AtlModule().Lock();
      delete this;
      AtlModule().Unlock();
    }
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }

  // Creates an object with count 0 (the caller takes the first reference).
  static HRESULT WINAPI CreateInstance(CComObject<Base>** pp);
};

// Runs the construction steps shared by every object kind: the object lock, then FinalConstruct
// with the count raised around it.
template <class T>
HRESULT AtlConstructObject(T* obj) {
  obj->SetVoid(nullptr);
  obj->InternalFinalConstructAddRef();
  HRESULT hr = obj->_AtlInitialConstruct();
  if (SUCCEEDED(hr)) hr = obj->FinalConstruct();
  if (SUCCEEDED(hr)) hr = obj->_AtlFinalConstruct();
  obj->InternalFinalConstructRelease();
  return hr;
}

// Allocates an Object for `arg` (an outer object or null) and runs its construction steps; a
// failure destroys it again. An exception thrown by a constructor counts as E_OUTOFMEMORY.
template <class Object>
HRESULT AtlCreateObject(void* arg, Object** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  Object* obj = nullptr;
  try {
    obj = new (std::nothrow) Object(arg);
  } catch (...) {
    obj = nullptr;
  }
  if (!obj) return E_OUTOFMEMORY;
  const HRESULT hr = AtlConstructObject(obj);
  if (FAILED(hr)) {
    delete obj;
    return hr;
  }
  *pp = obj;
  return hr;
}

template <class Base>
HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** pp) {
  return AtlCreateObject<CComObject<Base>>(nullptr, pp);
}

// An object without a module lock (objects that the module itself owns).
template <class Base>
class CComObjectNoLock : public Base {
 public:
  explicit CComObjectNoLock(void* = nullptr) {}
  virtual ~CComObjectNoLock() {
    this->m_dwRef = kDestroyedRefCount;
    this->FinalRelease();
    this->_AtlFinalRelease();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// A class factory cached by the module: a second reference (a client's) locks the module, dropping
// back to one unlocks it, the last release destroys it.
template <class Base>
class CComObjectCached : public Base {
 public:
  explicit CComObjectCached(void* = nullptr) {}
  virtual ~CComObjectCached() {
    this->m_dwRef = kDestroyedRefCount;
    this->FinalRelease();
    this->_AtlFinalRelease();
  }
  STDMETHOD_(ULONG, AddRef)() override {
    const ULONG l = this->InternalAddRef();
    if (l == 2) AtlModule().Lock();
    return l;
  }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG l = this->InternalRelease();
    if (l == 0)
      delete this;
    else if (l == 1)
      AtlModule().Unlock();
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// The inner part of an aggregated object: its IUnknown calls go to the outer object.
template <class Base>
class CComContainedObject : public Base {
 public:
  using _BaseClass = Base;
  explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }
  STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->OuterQueryInterface(iid, ppv); }
  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// The non-delegating IUnknown of an object that may live inside an outer object: it counts the
// references and answers IUnknown itself; every other interface comes from the contained object,
// whose own IUnknown calls go to the outer object.
template <class contained>
class CComNonDelegatingObject : public IUnknown,
                                public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
 public:
  using _BaseClass = contained;
  using _Root = CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS>;
  explicit CComNonDelegatingObject(void* outer) : m_contained(outer) { AtlModule().Lock(); }
  virtual ~CComNonDelegatingObject() {
    this->m_dwRef = kDestroyedRefCount;
    m_contained.FinalRelease();
    m_contained._AtlFinalRelease();
    AtlModule().Unlock();
  }
  HRESULT _AtlInitialConstruct() {
    HRESULT hr = m_contained._AtlInitialConstruct();
    if (SUCCEEDED(hr)) hr = _Root::_AtlInitialConstruct();
    return hr;
  }
  HRESULT _AtlFinalConstruct() { return m_contained._AtlFinalConstruct(); }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG l = this->InternalRelease();
    if (l == 0) {
      AtlModule().Lock();
      delete this;
      AtlModule().Unlock();
    }
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppv);
  }

  CComContainedObject<contained> m_contained;
};

// An aggregatable object created for an outer object.
template <class contained>
class CComAggObject : public CComNonDelegatingObject<contained> {
 public:
  explicit CComAggObject(void* outer) : CComNonDelegatingObject<contained>(outer) {}
  HRESULT FinalConstruct() {
    this->_Root::FinalConstruct();
    return this->m_contained.FinalConstruct();
  }
  // The outer object owns the count during construction; it is not raised here.
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}
  static HRESULT WINAPI CreateInstance(IUnknown* outer, CComAggObject<contained>** pp) {
    if (pp) *pp = nullptr;
    if (pp && !outer) return CLASS_E_NOAGGREGATION;
    return AtlCreateObject<CComAggObject<contained>>(outer, pp);
  }
};

// An object that works with and without an outer object.
template <class contained>
class CComPolyObject : public CComNonDelegatingObject<contained> {
 public:
  explicit CComPolyObject(void* outer) : CComNonDelegatingObject<contained>(outer) {
    if (!outer) this->m_contained.m_pOuterUnknown = static_cast<IUnknown*>(this);
  }
  HRESULT FinalConstruct() {
    // Counted on the contained side too, so that the outer object's references made inside
    // FinalConstruct cannot destroy the object.
    InterlockedIncrement(&this->m_dwRef);
    const HRESULT hr = this->m_contained.FinalConstruct();
    InterlockedDecrement(&this->m_dwRef);
    return hr;
  }
  static HRESULT WINAPI CreateInstance(IUnknown* outer, CComPolyObject<contained>** pp) {
    return AtlCreateObject<CComPolyObject<contained>>(outer, pp);
  }
};

// ---- creators ----

// Creates T (CComObject<x>, CComAggObject<x>, CComPolyObject<x>, ...) and queries the interface;
// a failed query destroys the new object.
template <class T>
class CComCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T* obj = nullptr;
    HRESULT hr = AtlCreateObject<T>(pv, &obj);
    if (FAILED(hr)) return hr;
    hr = obj->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete obj;
    return hr;
  }
};

template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT WINAPI CreateInstance(void*, REFIID, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return hr;
  }
};

// The first creator without an outer object, the second with one.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
  }
};

// ---- class factory ----

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC>(pv); }

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object may only ask for IUnknown.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    if (!m_pfnCreateInstance) return E_UNEXPECTED;
    return m_pfnCreateInstance(outer, riid, ppv);
  }
  STDMETHOD(LockServer)(BOOL fLock) override {
    if (fLock)
      AtlModule().Lock();
    else
      AtlModule().Unlock();
    return S_OK;
  }

  _ATL_CREATORFUNC m_pfnCreateInstance = nullptr;
};

// Creates the cached factory of a class, remembering the class's creator.
template <class Factory>
class CComClassFactoryCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* obj = new (std::nothrow) CComObjectCached<Factory>();
    if (!obj) return E_OUTOFMEMORY;
    obj->SetVoid(pv);
    obj->InternalFinalConstructAddRef();
    HRESULT hr = obj->_AtlInitialConstruct();
    if (SUCCEEDED(hr)) hr = obj->FinalConstruct();
    obj->InternalFinalConstructRelease();
    if (SUCCEEDED(hr)) hr = obj->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete obj;
    return hr;
  }
};

// A class that can be created by its class identifier.
template <class T, const CLSID* pclsid = &GUID_NULL>
class CComCoClass {
 public:
  DECLARE_AGGREGATABLE(T)
  using _ClassFactoryCreatorClass = CComClassFactoryCreator<CComClassFactory>;
  static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
  static const char16_t* GetProgID() { return nullptr; }

  template <class Q>
  static HRESULT CreateInstance(IUnknown* outer, Q** pp) {
    return T::_CreatorClass::CreateInstance(outer, __uuidof(Q), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
  }
};

// IProvideClassInfo for the class `pcoclsid` of the type library `plibid`. There are no type
// library files: the class's type information is made from what T says of it,
//   static LPCOLESTR ClassInfoName_I()  and  static LPCOLESTR ClassInfoDoc_I().
template <class T, const CLSID* pcoclsid, const GUID* plibid>
class IProvideClassInfoImpl : public IProvideClassInfo {
 public:
  STDMETHOD(GetClassInfo)(ITypeInfo** pptinfo) override {
    return CoClassTypeInfoCreate(*pcoclsid, T::ClassInfoName_I(), T::ClassInfoDoc_I(), pptinfo);
  }
};

// Registers a class in the module's class table at load time.
template <class T>
struct CAtlObjectEntryAuto {
  _ATL_OBJMAP_ENTRY entry;
  CAtlObjectEntryAuto(const CLSID* clsid) {
    entry = {clsid, &T::_ClassFactoryCreatorClass::CreateInstance, &T::_CreatorClass::CreateInstance,
             nullptr, &T::GetProgID, nullptr};
    AtlModule().AddObjectEntry(&entry);
  }
};

}  // namespace ATL

#define CORVANE_ATL_CAT2(a, b) a##b
#define CORVANE_ATL_CAT(a, b) CORVANE_ATL_CAT2(a, b)
#define OBJECT_ENTRY_AUTO(clsid, class_)                                                                      \
  [[maybe_unused]] static ::ATL::CAtlObjectEntryAuto<class_> CORVANE_ATL_CAT(_atlObjEntry_, __LINE__)(&clsid);

using ATL::CComAggObject;
using ATL::CComClassFactory;
using ATL::CComCoClass;
using ATL::CComContainedObject;
using ATL::CComObject;
using ATL::CComObjectCached;
using ATL::CComObjectNoLock;
using ATL::CComObjectRoot;
using ATL::CComObjectRootBase;
using ATL::CComObjectRootEx;
using ATL::CComPolyObject;
using ATL::IProvideClassInfoImpl;
