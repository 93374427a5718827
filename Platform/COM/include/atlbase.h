// ATL-style basics of the component runtime: thread models and critical sections, the module
// object with its lock count, and the smart types CComPtr, CComQIPtr, CComBSTR and CComVariant.
#pragma once
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "objbase.h"
#include "win/modulestorage.h"

#define ATL_NO_VTABLE
// The argument is dropped unevaluated, so an expression with a side effect that the program needs
// must not stand inside it.
#define ATLASSERT(expr) ((void)0)
#define ATLTRACE(...) ((void)0)
#define ATL_HIDDEN __attribute__((visibility("hidden")))

// ---- critical sections and thread models ----

class CComCriticalSection {
 public:
  // Only zeroes the memory: Init must succeed before the first Lock, and Term must follow the last
  // Unlock. The derived classes below take over part of that duty.
  CComCriticalSection() { memset(&m_sec, 0, sizeof m_sec); }
  HRESULT Lock() {
    EnterCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Unlock() {
    LeaveCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Init() {
    if (!InitializeCriticalSectionAndSpinCount(&m_sec, 0)) return HResultFromLastError();
    return S_OK;
  }
  HRESULT Term() {
    DeleteCriticalSection(&m_sec);
    return S_OK;
  }
  CRITICAL_SECTION m_sec;
};

class CComAutoCriticalSection : public CComCriticalSection {
 public:
  // The base's name is needed here, because a plain Init would find the private declaration below,
  // which has no body.
  CComAutoCriticalSection() { CComCriticalSection::Init(); }
  ~CComAutoCriticalSection() { CComCriticalSection::Term(); }
  CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
  CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;

 private:
  // Declared privately to hide the base's methods, so calling Init or Term on an automatic section
  // doesn't compile and the section can't be set up or deleted twice.
  HRESULT Init();  // not for an automatic section
  HRESULT Term();
};

// Deletes the section at destruction only when Init succeeded.
class CComSafeDeleteCriticalSection : public CComCriticalSection {
 public:
  ~CComSafeDeleteCriticalSection() {
    if (m_bInitialized) {
      m_bInitialized = false;
      CComCriticalSection::Term();
    }
  }
  // Hides the base's Init and doesn't override it. A call through a CComCriticalSection reference
  // would bypass the flag, and the destructor would then leave the section undeleted.
  HRESULT Init() {
    HRESULT hr = CComCriticalSection::Init();
    if (SUCCEEDED(hr)) m_bInitialized = true;
    return hr;
  }
  // Does nothing before a successful Init or after an earlier Term, so an explicit Term followed
  // by the destructor deletes the section once.
  HRESULT Term() {
    if (!m_bInitialized) return S_OK;
    m_bInitialized = false;
    return CComCriticalSection::Term();
  }
  bool m_bInitialized = false;
};

// Has the methods of a real section without any locking, so code written against a thread model
// compiles unchanged when the model needs no lock.
class CComFakeCriticalSection {
 public:
  HRESULT Lock() { return S_OK; }
  HRESULT Unlock() { return S_OK; }
  HRESULT Init() { return S_OK; }
  HRESULT Term() { return S_OK; }
};

// Holds a lock for the length of a scope. It keeps a reference to the section, which must
// therefore outlive it.
template <class TLock>
class CComCritSecLock {
 public:
  // With initialLock false nothing is taken yet, and the caller calls Lock when needed.
  explicit CComCritSecLock(TLock& cs, bool initialLock = true) : m_cs(cs) {
    if (initialLock) Lock();
  }
  ~CComCritSecLock() {
    if (m_locked) Unlock();
  }
  HRESULT Lock() {
    HRESULT hr = m_cs.Lock();
    // A failed Lock leaves the flag false, so the destructor doesn't release a section that was
    // never entered.
    if (SUCCEEDED(hr)) m_locked = true;
    return hr;
  }
  // Unlocks without looking at the flag, so call it only while the lock is held. Clearing the flag
  // keeps the destructor from unlocking a second time.
  void Unlock() {
    m_cs.Unlock();
    m_locked = false;
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;

 private:
  TLock& m_cs;
  bool m_locked = false;
};

// Counts atomically but has only fake sections: for objects whose reference count is shared
// between threads while their other state needs no lock from the model.
class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  using AutoCriticalSection = CComFakeCriticalSection;
  using AutoDeleteCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
  using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  // Returns the new value from the atomic step itself. Reading the counter again afterwards could
  // show another thread's change, and two releasing threads might both see 0.
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  using AutoCriticalSection = CComAutoCriticalSection;
  using AutoDeleteCriticalSection = CComSafeDeleteCriticalSection;
  using CriticalSection = CComCriticalSection;
  using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

// Uses plain arithmetic and no locks, so every call that touches one counter must come from the
// same thread or be serialised by the caller.
class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(++(*p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--(*p)); }
  using AutoCriticalSection = CComFakeCriticalSection;
  using AutoDeleteCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
  using ThreadModelNoCS = CComSingleThreadModel;
};

using CComObjectThreadModel = CComMultiThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

// ---- the module object ----
// One per module (hidden symbols give every shared library its own): the lock count that decides
// whether the module may unload, and the class table that its DllGetClassObject serves.

namespace ATL {

using _ATL_CREATORFUNC = HRESULT (*)(void* pv, REFIID riid, void** ppv);
using _ATL_TERMFUNC = void(DWORD_PTR dw);

// One function that Term runs, with its argument.
struct _ATL_TERMFUNC_ELEM {
  // AddTermFunc allocates the element with new, and Term deletes it after calling the function.
  _ATL_TERMFUNC* pFunc;
  DWORD_PTR dw;
  _ATL_TERMFUNC_ELEM* pNext;
};

// One creatable class of the module, registered by OBJECT_ENTRY_AUTO.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  _ATL_CREATORFUNC pfnGetClassObject;  // creates the class factory (given pfnCreateInstance as pv)
  _ATL_CREATORFUNC pfnCreateInstance;
  // The entry owns one reference to the factory. GetClassObject fills the field under m_csObjMap,
  // and Term releases it.
  IUnknown* pCF;                       // the cached factory, created on first request
  const char16_t* (*pfnProgId)();       // ProgID or null
  _ATL_OBJMAP_ENTRY* pNext;
};

// The lock count, the class list and the term functions of one module. The count is changed
// atomically, while m_csObjMap guards the cached factories and the list of term functions.
class CAtlModule {
 public:
  // The thread whose Lock raises the count to 1 runs the first-lock hook; the one whose Unlock
  // brings it to 0 runs the last-unlock hook (both optional).
  LONG Lock() {
    const LONG count = InterlockedIncrement(&m_nLockCnt);
    // Tests the value that its own increment returned, so of several threads locking at once just
    // the one that moved the count from 0 to 1 runs the hook. The hook runs again each time the
    // count rises from 0.
    if (count == 1 && m_pfnFirstLock) m_pfnFirstLock();
    return count;
  }
  LONG Unlock() {
    const LONG count = InterlockedDecrement(&m_nLockCnt);
    if (count == 0 && m_pfnLastUnlock) m_pfnLastUnlock();
    return count;
  }
  // Set once while the module loads, before any object exists.
  void LockHooksSet(void (*firstLock)(), void (*lastUnlock)()) {
    m_pfnFirstLock = firstLock;
    m_pfnLastUnlock = lastUnlock;
  }
  // Read atomically: the unloading thread must see what the releasing thread did before.
  LONG GetLockCount() const { return __atomic_load_n(&m_nLockCnt, __ATOMIC_ACQUIRE); }

  // Links the caller's entry itself and makes no copy, so the entry must live as long as the
  // module's list. No lock is taken here; entries have to be added before other threads search the
  // list.
  void AddObjectEntry(_ATL_OBJMAP_ENTRY* entry) {
    entry->pNext = m_pObjMap;
    m_pObjMap = entry;
  }
  _ATL_OBJMAP_ENTRY* ObjectEntries() const { return m_pObjMap; }

  // The class factory of a class of this module (DllGetClassObject).
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
  // S_OK when no object, lock or held factory keeps the module (DllCanUnloadNow).
  HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }
  // Adds a function that Term runs with `dw` (the last added first); E_OUTOFMEMORY.
  HRESULT AddTermFunc(_ATL_TERMFUNC* pFunc, DWORD_PTR dw);
  // Module unload: runs the term functions once, then releases the cached factories.
  void Term();

  CComAutoCriticalSection m_csObjMap;

 private:
  LONG m_nLockCnt = 0;
  void (*m_pfnFirstLock)() = nullptr;
  void (*m_pfnLastUnlock)() = nullptr;
  _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
  _ATL_TERMFUNC_ELEM* m_pTermFuncs = nullptr;
};

// This module's module object.
ATL_HIDDEN inline CAtlModule& AtlModule() {
  static corvane::win::ModuleStorage<CAtlModule> storage;
  static CAtlModule* module = storage.Make();  // outlives every object of the module
  return *module;
}

inline HRESULT CAtlModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  // The result is nulled before the search, so a caller who asks for an unknown class finds null
  // along with the error code.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e; e = e->pNext) {
    if (!IsEqualCLSID(*e->pclsid, rclsid)) continue;
    HRESULT hr = S_OK;
    {
      // Test and creation happen under one lock, so two threads asking for the same class at the
      // same time share one factory. The factory is created as IUnknown, and the interface the
      // caller wants is queried from it below.
      CComCritSecLock<CComCriticalSection> lock(m_csObjMap);
      if (!e->pCF)
        hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                  reinterpret_cast<void**>(&e->pCF));
    }
    if (FAILED(hr)) return hr;
    // Runs outside the lock: once set, the cached pointer stays until Term. The reference that the
    // query adds belongs to the caller, and the cache keeps its own.
    return e->pCF->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

inline HRESULT CAtlModule::AddTermFunc(_ATL_TERMFUNC* pFunc, DWORD_PTR dw) {
  // Allocated before the lock is taken, which keeps the locked part down to two pointer writes.
  auto* elem = new (std::nothrow) _ATL_TERMFUNC_ELEM{pFunc, dw, nullptr};
  if (!elem) return E_OUTOFMEMORY;
  CComCritSecLock<CComCriticalSection> lock(m_csObjMap);
  // New elements go to the front, so functions added in the order A, B run as B, A: what was set
  // up last is torn down first.
  elem->pNext = m_pTermFuncs;
  m_pTermFuncs = elem;
  return S_OK;
}

// Term functions run before the factories are released, so they can still use them. GetClassObject
// must not run at the same time, because the factories are released without the lock.
inline void CAtlModule::Term() {
  _ATL_TERMFUNC_ELEM* funcs = nullptr;
  {
    CComCritSecLock<CComCriticalSection> lock(m_csObjMap);
    // Taking the whole list off under the lock means that a second Term finds it empty and runs no
    // function twice. The functions themselves are then called without the lock.
    funcs = m_pTermFuncs;
    m_pTermFuncs = nullptr;
  }
  while (funcs) {
    // Read before the call and the delete, since the element is gone afterwards.
    _ATL_TERMFUNC_ELEM* next = funcs->pNext;
    funcs->pFunc(funcs->dw);
    delete funcs;
    funcs = next;
  }
  for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e; e = e->pNext) {
    IUnknown* cf = e->pCF;
    // The field is cleared before Release, so code that runs during the release doesn't find a
    // dying factory in the cache.
    e->pCF = nullptr;
    if (cf) cf->Release();
  }
}

}  // namespace ATL

using ATL::CAtlModule;

// ---- smart pointers ----

template <class T>
class CComPtrBase {
 public:
  // Null, or a pointer for which this object owns one reference.
  T* p = nullptr;

  CComPtrBase() = default;
  // Adds a reference of its own and leaves the caller's alone. For a pointer whose reference is
  // already the caller's to give away, use Attach, or one reference is left over.
  CComPtrBase(T* lp) : p(lp) {
    if (p) p->AddRef();
  }
  ~CComPtrBase() {
    if (p) p->Release();
  }
  // Lends the pointer without AddRef; it is good only while this object, or another owner, holds
  // the reference.
  operator T*() const { return p; }
  T& operator*() const { return *p; }
  // Gives the bare address for out parameters and releases nothing. The pointer should be null
  // beforehand, because a callee that writes over a held one loses its reference; call Release
  // first when reusing the object.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  bool operator!() const { return p == nullptr; }
  bool operator==(T* other) const { return p == other; }
  bool operator!=(T* other) const { return p != other; }
  // Two smart pointers compare their pointers; without these, C++20 finds a == b and b == a
  // equally good through the conversions to T* above.
  bool operator==(const CComPtrBase& other) const { return p == other.p; }
  bool operator!=(const CComPtrBase& other) const { return p != other.p; }

  void Release() {
    T* old = p;
    if (old) {
      // Cleared before the call: the release may destroy an object whose destructor comes back to
      // this smart pointer, and it must then find null.
      p = nullptr;
      old->Release();
    }
  }
  // Takes over the caller's reference without AddRef. The new pointer is in place before the old
  // object is released, so code run by that release sees the new state.
  void Attach(T* other) {
    T* old = p;
    p = other;
    if (old) old->Release();
  }
  // Hands the reference to the caller, who must release it; the destructor then has nothing to do.
  T* Detach() {
    T* old = p;
    p = nullptr;
    return old;
  }
  // The receiver gets a reference of its own. A null pointer is copied as null and still gives
  // S_OK.
  HRESULT CopyTo(T** pp) const {
    if (!pp) return E_POINTER;
    *pp = p;
    if (p) p->AddRef();
    return S_OK;
  }
  // Calls through p unchecked, so the pointer must not be null. The interface asked for follows
  // from the type of the argument.
  template <class Q>
  HRESULT QueryInterface(Q** pp) const {
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
  // Compares COM identity: one object may have different addresses for different interfaces, but
  // has to answer IID_IUnknown with the same pointer every time. Two null pointers count as equal,
  // null and an object do not.
  bool IsEqualObject(IUnknown* other) const {
    if (!p && !other) return true;
    if (!p || !other) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    const bool same = a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
  }
  // Writes straight into p like operator& does, so the pointer must be empty before the call.
  HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer = nullptr, DWORD context = 0x17 /* CLSCTX_ALL */) {
    return ::CoCreateInstance(rclsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&p));
  }
};

template <class T>
class CComPtr : public CComPtrBase<T> {
 public:
  CComPtr() = default;
  CComPtr(T* lp) : CComPtrBase<T>(lp) {}
  CComPtr(const CComPtr& other) : CComPtrBase<T>(other.p) {}
  // Takes the reference over without touching the count and leaves the other pointer null.
  CComPtr(CComPtr&& other) noexcept { this->p = other.Detach(); }
  T* operator=(T* lp) {
    if (lp != this->p) {
      // AddRef comes before the old pointer is released, because the old object may hold the last
      // reference to the new one.
      if (lp) lp->AddRef();
      this->Attach(lp);
    }
    return this->p;
  }
  T* operator=(const CComPtr& other) { return *this = other.p; }
  T* operator=(CComPtr&& other) noexcept {
    // std::addressof is needed because operator& gives the address of the inner pointer. Without
    // the test, moving an object onto itself would run through Detach and Attach for nothing.
    if (this != std::addressof(other)) this->Attach(other.Detach());
    return this->p;
  }
};

// Queries its interface when constructed or assigned from another pointer; stays null when the
// object does not answer it.
template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() = default;
  // The type already fits, so this only adds a reference and makes no query.
  CComQIPtr(T* lp) : CComPtr<T>(lp) {}
  CComQIPtr(const CComQIPtr& other) : CComPtr<T>(other.p) {}
  // The query itself adds the reference that this object then owns, so there is no AddRef here.
  CComQIPtr(IUnknown* lp) {
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  // Takes pointers to other interfaces and turns them into IUnknown, so the querying constructor
  // runs. T and IUnknown are excluded because they have constructors of their own above.
  template <class Q, std::enable_if_t<!std::is_same_v<Q, T> && !std::is_same_v<Q, IUnknown>, int> = 0>
  CComQIPtr(Q* lp) : CComQIPtr(static_cast<IUnknown*>(lp)) {}
  T* operator=(T* lp) { return CComPtr<T>::operator=(lp); }
  T* operator=(const CComQIPtr& other) { return CComPtr<T>::operator=(other.p); }
  // Queries the new object before the old one is released. When the query fails or lp is null, q
  // stays null and the smart pointer ends up empty instead of keeping its old object.
  T* operator=(IUnknown* lp) {
    T* q = nullptr;
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
    this->Attach(q);
    return this->p;
  }
};

// A separate version is needed because with T as IUnknown the constructors from T* and from
// IUnknown* would be the same function declared twice. It still queries, so it holds the object's
// identity pointer.
template <>
class CComQIPtr<IUnknown, &IID_IUnknown> : public CComPtr<IUnknown> {
 public:
  CComQIPtr() = default;
  CComQIPtr(IUnknown* lp) {
    if (lp) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&p));
  }
  CComQIPtr(const CComQIPtr& other) : CComPtr<IUnknown>(other.p) {}
  IUnknown* operator=(IUnknown* lp) {
    IUnknown* q = nullptr;
    if (lp) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&q));
    Attach(q);
    return p;
  }
};

// ---- CComBSTR ----

class CComBSTR {
 public:
  // Owned, and freed with SysFreeString, which accepts null. Null and an empty BSTR are different
  // values here, though the comparisons below treat them alike.
  BSTR m_str = nullptr;

  CComBSTR() = default;
  CComBSTR(LPCOLESTR text) : m_str(text ? SysAllocString(text) : nullptr) {}
  CComBSTR(int length, LPCOLESTR text) : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {}
  // Reserves length characters and writes only the terminator; the caller fills in the text.
  explicit CComBSTR(int length) : m_str(SysAllocStringLen(nullptr, static_cast<UINT>(length))) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) {
      // The copy is made before the old text is freed. If the allocation fails, this object ends
      // up null and no error is reported.
      BSTR copy = other.Copy();
      SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) Attach(other.Detach());
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text) {
    // Assigning the object's own text changes nothing. A pointer into the middle of that text
    // works as well, since the copy is taken before the old string is freed.
    if (text != m_str) {
      BSTR copy = text ? SysAllocString(text) : nullptr;
      SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }

  operator BSTR() const { return m_str; }
  // Doesn't free the current text, so the string should be null before it serves as an out
  // parameter.
  BSTR* operator&() { return &m_str; }
  bool operator!() const { return m_str == nullptr; }

  unsigned int Length() const { return SysStringLen(m_str); }
  unsigned int ByteLength() const { return SysStringByteLen(m_str); }
  // Copies by byte count and not up to the first zero, so embedded zeros and an odd number of
  // bytes survive.
  BSTR Copy() const { return m_str ? SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength()) : nullptr; }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    // Null copied from null is a success; null from a real text means that memory ran out.
    return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
  }
  // Takes ownership of a BSTR. Attaching the string already held is ignored, as freeing it first
  // would leave a dangling pointer.
  void Attach(BSTR other) {
    if (other != m_str) {
      SysFreeString(m_str);
      m_str = other;
    }
  }
  BSTR Detach() {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  // Appending 3 characters to a text of 2 allocates 5, copies the new ones to index 2 and puts the
  // terminator at index 5. The old string is freed last, so text may point into it, as when a
  // string is appended to itself, and a failed allocation leaves the old text intact.
  HRESULT Append(LPCOLESTR text, int length) {
    if (!text || length <= 0) return S_OK;
    const UINT old = Length();
    BSTR joined = SysAllocStringLen(nullptr, old + static_cast<UINT>(length));
    if (!joined) return E_OUTOFMEMORY;
    if (old) memcpy(joined, m_str, old * sizeof(OLECHAR));
    memcpy(joined + old, text, static_cast<size_t>(length) * sizeof(OLECHAR));
    joined[old + static_cast<UINT>(length)] = 0;
    SysFreeString(m_str);
    m_str = joined;
    return S_OK;
  }
  HRESULT Append(LPCOLESTR text) { return text ? Append(text, static_cast<int>(std::char_traits<char16_t>::length(text))) : S_OK; }
  HRESULT Append(const CComBSTR& other) { return Append(other.m_str, static_cast<int>(other.Length())); }
  HRESULT Append(OLECHAR c) { return Append(&c, 1); }
  CComBSTR& operator+=(LPCOLESTR text) {
    Append(text);
    return *this;
  }
  CComBSTR& operator+=(const CComBSTR& other) {
    Append(other);
    return *this;
  }

  // Equal texts (a null BSTR equals the empty text), compared by code units.
  bool operator==(LPCOLESTR text) const {
    // The left side has its stored length and the right side ends at its first zero, so a BSTR
    // with an embedded zero never equals a plain text. The overload for two CComBSTR uses both
    // stored lengths.
    const std::u16string_view a(m_str ? m_str : u"", Length());
    const std::u16string_view b(text ? text : u"");
    return a == b;
  }
  bool operator!=(LPCOLESTR text) const { return !(*this == text); }
  bool operator==(const CComBSTR& other) const {
    return std::u16string_view(m_str ? m_str : u"", Length()) ==
           std::u16string_view(other.m_str ? other.m_str : u"", other.Length());
  }
  bool operator!=(const CComBSTR& other) const { return !(*this == other); }
  bool operator<(const CComBSTR& other) const {
    return std::u16string_view(m_str ? m_str : u"", Length()) <
           std::u16string_view(other.m_str ? other.m_str : u"", other.Length());
  }
};

// ---- CComVariant ----

class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  ~CComVariant() { Clear(); }
  CComVariant(const VARIANT& src) {
    VariantInit(this);
    // VariantInit comes first in the constructors because VariantCopy clears its destination,
    // which must hold a valid type by then.
    InternalCopy(&src);
  }
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(LPCOLESTR text) {
    VariantInit(this);
    vt = VT_BSTR;
    // A null text becomes an empty string, not a null one; null after the call therefore means
    // that memory ran out.
    bstrVal = SysAllocString(text ? text : u"");
    if (!bstrVal) SetError(E_OUTOFMEMORY);
  }
  CComVariant(const CComBSTR& text) {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = text.Copy();
    // A null CComBSTR gives VT_BSTR with a null string and no error, unlike the constructor from a
    // plain text.
    if (text.m_str && !bstrVal) SetError(E_OUTOFMEMORY);
  }
  CComVariant(bool value) {
    VariantInit(this);
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, with all 16 bits set, so a C++ true can't simply be stored as 1.
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(int value, VARTYPE type = VT_I4) {
    VariantInit(this);
    // Only VT_INT is accepted as another type; any other request falls back to VT_I4, so the type
    // always fits the 32-bit field written below.
    vt = type == VT_INT ? VT_INT : VT_I4;
    lVal = value;
  }
  CComVariant(unsigned int value, VARTYPE type = VT_UI4) {
    VariantInit(this);
    vt = type == VT_UINT ? VT_UINT : VT_UI4;
    ulVal = value;
  }
  CComVariant(BYTE value) {
    VariantInit(this);
    vt = VT_UI1;
    bVal = value;
  }
  CComVariant(SHORT value) {
    VariantInit(this);
    vt = VT_I2;
    iVal = value;
  }
  CComVariant(LONGLONG value) {
    VariantInit(this);
    vt = VT_I8;
    llVal = value;
  }
  CComVariant(ULONGLONG value) {
    VariantInit(this);
    vt = VT_UI8;
    ullVal = value;
  }
  CComVariant(float value) {
    VariantInit(this);
    vt = VT_R4;
    fltVal = value;
  }
  CComVariant(double value, VARTYPE type = VT_R8) {
    VariantInit(this);
    vt = type == VT_DATE ? VT_DATE : VT_R8;
    dblVal = value;
  }
  CComVariant(IUnknown* unknown) {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = unknown;
    // The variant owns a reference of its own, which Clear releases.
    if (punkVal) punkVal->AddRef();
  }
  CComVariant(IDispatch* dispatch) {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = dispatch;
    if (pdispVal) pdispVal->AddRef();
  }

  CComVariant& operator=(const CComVariant& src) {
    // VariantCopy frees the old content of the destination, and the test keeps self-assignment
    // away from it.
    if (this != &src) InternalCopy(&src);
    return *this;
  }
  CComVariant& operator=(const VARIANT& src) {
    if (static_cast<const VARIANT*>(this) != &src) InternalCopy(&src);
    return *this;
  }
  template <class V>
  CComVariant& operator=(const V& value) {
    // The new value is complete before the old one is cleared, so it may come from this variant's
    // own content. The bits are then moved over, and marking tmp as empty keeps its destructor
    // from freeing what this object now owns.
    CComVariant tmp(value);
    Clear();
    *static_cast<VARIANT*>(this) = tmp;
    tmp.vt = VT_EMPTY;  // moved
    return *this;
  }

  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return VariantCopy(this, const_cast<VARIANT*>(src)); }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    // There is no conversion: any type but VT_BSTR is refused, and the out parameter is left as it
    // was.
    if (vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    *out = SysAllocStringByteLen(reinterpret_cast<const char*>(bstrVal), SysStringByteLen(bstrVal));
    return (*out || !bstrVal) ? S_OK : E_OUTOFMEMORY;
  }
  // Moves the bits, so ownership of a string or interface passes over without a copy or an AddRef.
  // The source is marked empty and may still be cleared by its owner.
  HRESULT Attach(VARIANT* src) {
    if (!src) return E_INVALIDARG;
    HRESULT hr = Clear();
    if (FAILED(hr)) return hr;
    *static_cast<VARIANT*>(this) = *src;
    src->vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT Detach(VARIANT* dest) {
    if (!dest) return E_POINTER;
    // The destination's old content is freed first, so it must be an initialised VARIANT; random
    // bits in its type field could make VariantClear free a stray pointer.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    *dest = *static_cast<VARIANT*>(this);
    vt = VT_EMPTY;
    return S_OK;
  }
  // Without a source the variant is converted in place, otherwise it receives the converted
  // source. The const_cast only satisfies the signature of VariantChangeType.
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) {
    VARIANT* from = const_cast<VARIANT*>(src ? src : this);
    return VariantChangeType(this, from, 0, type);
  }
  bool operator==(const VARIANT& other) const;
  bool operator!=(const VARIANT& other) const { return !(*this == other); }

 private:
  void InternalCopy(const VARIANT* src) {
    HRESULT hr = Copy(src);
    // Constructors and assignments can't return an HRESULT, so a failed copy shows as a variant of
    // type VT_ERROR with the code in scode.
    if (FAILED(hr)) SetError(hr);
  }
  void SetError(HRESULT hr) {
    vt = VT_ERROR;
    scode = hr;
  }
};

// Equal when type and value agree (texts by code units, interfaces by pointer).
inline bool CComVariant::operator==(const VARIANT& o) const {
  // No conversion takes place: a VT_I4 of 5 and a VT_I2 of 5 are unequal.
  if (vt != o.vt) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR:
      return std::u16string_view(bstrVal ? bstrVal : u"", SysStringLen(bstrVal)) ==
             std::u16string_view(o.bstrVal ? o.bstrVal : u"", SysStringLen(o.bstrVal));
    case VT_I1:
    // Signed and unsigned types of one width share a case, because the types already agree and
    // equal bits then mean equal values.
    case VT_UI1: return bVal == o.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return iVal == o.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_HRESULT: return lVal == o.lVal;
    // Floating-point rules apply: a NaN is unequal even to itself, while 0.0 equals -0.0.
    case VT_R4: return fltVal == o.fltVal;
    case VT_R8:
    case VT_DATE: return dblVal == o.dblVal;
    case VT_I8:
    case VT_UI8:
    case VT_CY: return llVal == o.llVal;
    case VT_UNKNOWN:
    case VT_DISPATCH: return punkVal == o.punkVal;
    // Other types, such as arrays and by-reference values, are compared byte by byte over the
    // whole structure. Pointers in them count by address, so two arrays with the same elements are
    // unequal.
    default: return memcmp(static_cast<const VARIANT*>(this), &o, sizeof(VARIANT)) == 0;
  }
}
