// Reference-counted helper objects and the smart pointer that holds them across threads.
//
// A helper object is born with a count of 0; its creator takes the first reference (normally by
// putting it into a CAutoObj) and the object deletes itself in the Release that reaches 0, on
// whatever thread makes that call.
#pragma once
#include "atlbase.h"
#include "com/unknown.h"
#include "win/sync.h"

namespace VxAutoObjDetail {
// The performance counter and its frequency (kept out of the header's includes).
LONGLONG CounterNow();
LONGLONG CounterFrequency();
// When an unused GC object may be dropped, in counter ticks (see AutoObjBaseGC::ExpiryGet).
LONGLONG Expiry(LONGLONG lastUse, LONG refCount, LONGLONG keepTime, LONGLONG frequency);
// Compares the identities (IID_IUnknown) of two objects; a null side is its own identity.
bool SameIdentity(IUnknown* a, IUnknown* b);

// The object's own IUnknown, also for a class whose IUnknown is reachable through several bases.
template <class Q>
IUnknown* IdentityOf(Q* object) {
  IUnknown* identity = nullptr;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return identity;
}
}  // namespace VxAutoObjDetail

// The IUnknown of a helper object: T is the derived class, I the interface it implements (IUnknown
// for nearly all). QueryInterface answers IID_IUnknown and the identifier of I with the same address.
template <class T, class I>
class AutoObjBase : public I {
 public:
  AutoObjBase() = default;
  AutoObjBase(const AutoObjBase&) = delete;
  AutoObjBase& operator=(const AutoObjBase&) = delete;
  virtual ~AutoObjBase() = default;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(I))) {
      AddRef();
      *ppv = static_cast<I*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRefCount)); }
  STDMETHOD_(ULONG, Release)() override {
    const LONG count = InterlockedDecrement(&m_nRefCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 protected:
  LONG volatile m_nRefCount = 0;
};

// A helper object that a cache may drop after a time of disuse: every AddRef and Release renews
// its last-use stamp (performance-counter ticks).
template <class T, class I>
class AutoObjBaseGC : public AutoObjBase<T, I> {
 public:
  STDMETHOD_(ULONG, AddRef)() override {
    Touch();
    return AutoObjBase<T, I>::AddRef();
  }
  STDMETHOD_(ULONG, Release)() override {
    Touch();
    return AutoObjBase<T, I>::Release();
  }

  LONGLONG LastUseGet() const { return __atomic_load_n(&m_llLastUse, __ATOMIC_RELAXED); }
  LONGLONG FrequencyGet() const { return m_llFrequency; }
  LONGLONG KeepTimeGet() const { return __atomic_load_n(&m_llKeepTime, __ATOMIC_RELAXED); }
  void KeepTimeSet(LONGLONG keepTime) { __atomic_store_n(&m_llKeepTime, keepTime, __ATOMIC_RELAXED); }

  // Last use + ((references - 1) x 1000 s + keep time) in counter ticks: every reference beyond
  // the cache's own pushes the expiry 1000 seconds away.
  LONGLONG ExpiryGet() const {
    return VxAutoObjDetail::Expiry(LastUseGet(), __atomic_load_n(&this->m_nRefCount, __ATOMIC_RELAXED), KeepTimeGet(),
                                   m_llFrequency);
  }

 private:
  void Touch() { __atomic_store_n(&m_llLastUse, VxAutoObjDetail::CounterNow(), __ATOMIC_RELAXED); }

  LONGLONG m_llLastUse = VxAutoObjDetail::CounterNow();
  LONGLONG m_llFrequency = VxAutoObjDetail::CounterFrequency();
  LONGLONG m_llKeepTime = 0;  // 100-ns units
};

// A reference its owner hands to a new holder, which takes it over without counting another.
template <class T>
struct CAutoObjAdopt {
  T* object;
};

// Smart pointer with its own slim reader/writer lock around the pointer field (not the object).
// Readers take the shared side only to read the field and AddRef; writers take the exclusive side
// only to exchange it. The old object is always released after the lock is let go, so a destructor
// running inside that Release may use any smart pointer, this one included.
template <class T>
class CAutoObj {
 public:
  CAutoObj() = default;
  CAutoObj(T* object) : m_pObject(object) {
    if (object) object->AddRef();
  }
  explicit CAutoObj(CAutoObjAdopt<T> adopted) : m_pObject(adopted.object) {}
  // A copy of an empty holder takes no lock: empty at that moment is all it can see anyway.
  CAutoObj(const CAutoObj& other) : m_pObject(other.Load() ? other.Get() : nullptr) {}
  ~CAutoObj() {
    // No other thread may use the pointer any more: an empty holder has nothing to exchange.
    if (!Load()) return;
    if (T* old = Exchange(nullptr)) old->Release();
  }
  CAutoObj& operator=(const CAutoObj& other) {
    Assign(other);
    return *this;
  }

  // The object with a new reference for the caller (null when empty).
  T* Get() const {
    AcquireSRWLockShared(&m_lock);
    T* object = Load();
    if (object) object->AddRef();
    ReleaseSRWLockShared(&m_lock);
    return object;
  }

  // Holds `object` (a reference of its own); the old one is released after unlocking.
  T* Set(T* object) {
    AcquireSRWLockExclusive(&m_lock);
    if (Load() == object) {
      ReleaseSRWLockExclusive(&m_lock);
      return object;
    }
    if (object) object->AddRef();
    T* old = Exchange(object);
    ReleaseSRWLockExclusive(&m_lock);
    if (old) old->Release();
    return object;
  }

  // Takes the other's object (read under the other's shared lock), then swaps it in under the own
  // exclusive lock: never both locks at once, so self-assignment and crosswise assignment are safe.
  T* Assign(const CAutoObj& other) {
    T* object = other.Get();
    AcquireSRWLockExclusive(&m_lock);
    T* old = Exchange(object);
    ReleaseSRWLockExclusive(&m_lock);
    if (old) old->Release();
    return object;
  }

  void Release() {
    AcquireSRWLockExclusive(&m_lock);
    T* old = Exchange(nullptr);
    ReleaseSRWLockExclusive(&m_lock);
    if (old) old->Release();
  }

  // The caller takes over the reference.
  T* Detach() {
    AcquireSRWLockExclusive(&m_lock);
    T* old = Exchange(nullptr);
    ReleaseSRWLockExclusive(&m_lock);
    return old;
  }

  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = Get();
    return S_OK;
  }

  bool IsEmpty() const { return Load() == nullptr; }

  // The object without a new reference (so without touching it): valid only while the caller
  // keeps the holder from being changed, such as a cache reading its entries under its own lock.
  T* Peek() const { return Load(); }

  // Same object identity: both empty, or both answer IID_IUnknown with the same pointer.
  bool IsEqualObject(const CAutoObj& other) const {
    T* mine = Get();
    T* theirs = other.Get();
    const bool same = Same(mine, theirs);
    if (mine) mine->Release();
    if (theirs) theirs->Release();
    return same;
  }
  template <class Q>
  bool IsEqualObject(Q* other) const {
    T* mine = Get();
    const bool same = Same(mine, other);
    if (mine) mine->Release();
    return same;
  }

  void Lock() { AcquireSRWLockExclusive(&m_lock); }
  void Unlock() { ReleaseSRWLockExclusive(&m_lock); }

 private:
  T* Load() const { return __atomic_load_n(&m_pObject, __ATOMIC_ACQUIRE); }
  T* Exchange(T* object) { return __atomic_exchange_n(&m_pObject, object, __ATOMIC_ACQ_REL); }

  template <class Q>
  static bool Same(T* mine, Q* other) {
    if (!mine || !other) return !mine && !other;
    return VxAutoObjDetail::SameIdentity(VxAutoObjDetail::IdentityOf(mine), VxAutoObjDetail::IdentityOf(other));
  }

  T* m_pObject = nullptr;
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
};

// The name the device workers use for a CAutoObj: a pointer with its own slim reader/writer lock
// (Assign reads the source under its shared lock and swaps under its own exclusive lock).
template <class T>
using CAutoObjLocked = CAutoObj<T>;

// A counted pointer without a lock of its own, for holders that their owner's lock already guards
// (the entries of a table under the table's lock): half the size of a CAutoObj and no lock step
// per access. It reads like a CAutoObj where the two meet (Peek, Get, adoption).
template <class T>
class CAutoObjGuarded : public CComPtr<T> {
 public:
  using CComPtr<T>::CComPtr;
  using CComPtr<T>::operator=;
  // Takes over the reference without counting another.
  explicit CAutoObjGuarded(CAutoObjAdopt<T> adopted) { this->p = adopted.object; }

  // The object without a new reference (null when empty).
  T* Peek() const { return this->p; }
  // The object with a new reference for the caller (null when empty).
  T* Get() const {
    if (this->p) this->p->AddRef();
    return this->p;
  }
  bool IsEmpty() const { return this->p == nullptr; }
};

// The common base of the value objects that a property node carries by name.
class ObjectBase : public AutoObjBase<ObjectBase, IUnknown> {};

// Wraps a value (a CAutoObj of a helper object, a node pointer, a frame pointer) as an ObjectBase.
template <class T>
class ObjectVal : public ObjectBase {
 public:
  explicit ObjectVal(T value) : m_Value(value) {}

  // A copy of the value (for a smart pointer: a new reference in a pointer with its own lock).
  T ValueGet() const { return m_Value; }

  // The value of `object` when it is an ObjectVal<T>, an empty value for any other object.
  static T ValueOf(ObjectBase* object) {
    if (auto* holder = dynamic_cast<ObjectVal<T>*>(object)) return holder->m_Value;
    return T();
  }

 private:
  T m_Value;
};
