// The DirectShow enumerators of the core: CComDSEnum over an accessor, answering IEnumPins over a
// filter's pins (CPinAccessor) or IEnumMediaTypes over a pin's media type (CMediaTypesAccessor).
//
// An enumerator holds a reference to its owner (the filter or the pin), a position (the index of
// the next item) and an out-of-sync flag. The flag is set once the accessor reports that the owner's
// set changed under the enumerator (VFW_E_ENUM_OUT_OF_SYNC); from then on every call but Reset
// returns that code. The enumerator itself has no lock: it belongs to one client, and every look-up
// into the owner happens under the owner's lock, so items the owner adds or removes between calls
// show up as a longer or shorter list from the current position on.
//
// An accessor gives: `Owner` and `Item` types, ItemGet(position, &item) (S_OK with the item, S_FALSE
// and a null item past the end, or a failure), static ItemFree(item), and the owner reference
// (OwnerSet, OwnerGet).
#pragma once
#include "Base/VxSynchro.h"
#include "atlcom.h"
#include "dshow.h"

namespace VxDSEnum {

struct State {
  INT m_nPosition = 0;
  bool m_bOutOfSync = false;
};

// The typed calls of one enumerator, bound by the template: `get` hands out the item at a position
// into slot `slot` of the caller's array, `drop` frees the item of a slot and clears it, `check`
// looks at a position without handing anything out.
struct Ops {
  void* self;
  HRESULT (*get)(void* self, INT position, void* array, ULONG slot);
  void (*drop)(void* array, ULONG slot);
  HRESULT (*check)(void* self, INT position);
};

HRESULT Next(State& state, const Ops& ops, ULONG count, void* array, ULONG* fetched);
HRESULT Skip(State& state, const Ops& ops, ULONG count);
// The accessor's result at `position`; VFW_E_ENUM_OUT_OF_SYNC also sets the flag.
HRESULT ItemCheck(State& state, const Ops& ops, INT position);

// A copy of the pin's media type in task memory when its major type is set (S_OK), else S_FALSE and
// null; E_FAIL when the copy cannot be made.
HRESULT MediaTypeHandOut(const AM_MEDIA_TYPE& type, AM_MEDIA_TYPE** out);

// The item of a pin slot (a lock-protected smart pointer) as its IPin: E_NOINTERFACE for an empty
// slot, else the result of the pin's query.
template <class Holder>
HRESULT PinFromSlot(const Holder& slot, IPin** pin) {
  auto* object = slot.Get();
  if (!object) return E_NOINTERFACE;
  const HRESULT hr = object->QueryInterface(IID_IPin, reinterpret_cast<void**>(pin));
  object->Release();
  return hr;
}

}  // namespace VxDSEnum

// The owner reference of an accessor.
template <class T>
class CDSEnumOwner {
 public:
  using Owner = T;

  CDSEnumOwner() = default;
  ~CDSEnumOwner() { OwnerSet(nullptr); }
  CDSEnumOwner(const CDSEnumOwner&) = delete;
  CDSEnumOwner& operator=(const CDSEnumOwner&) = delete;

  // Takes a reference on the new owner, then releases the previous one.
  void OwnerSet(T* owner) {
    if (owner) owner->AddRef();
    T* old = m_pOwner;
    m_pOwner = owner;
    if (old) old->Release();
  }
  T* OwnerGet() const { return m_pOwner; }

 protected:
  T* m_pOwner = nullptr;
};

// The pins of filter T: position 0 its first pin, positions 1 to n its n further pins, all read
// under the filter's lock. T gives FilterCS() (its critical section), PinFirst() and PinFurther(i)
// (lock-protected smart pointers, possibly empty) and PinFurtherCount().
template <class T>
class CPinAccessor : public CDSEnumOwner<T> {
 public:
  using Item = IPin*;

  // S_OK with the pin (one reference for the caller); S_FALSE and null for a position without an
  // item; E_NOINTERFACE for an empty slot; else the failure of the pin's query for IPin.
  static HRESULT PinGet(T* owner, INT position, IPin** pin) {
    *pin = nullptr;
    if (!owner) return S_FALSE;
    CAutoCS lock(owner->FilterCS());
    if (position == 0) return VxDSEnum::PinFromSlot(owner->PinFirst(), pin);
    if (position >= 1 && position - 1 < owner->PinFurtherCount())
      return VxDSEnum::PinFromSlot(owner->PinFurther(position - 1), pin);
    return S_FALSE;
  }
  HRESULT ItemGet(INT position, IPin** pin) { return PinGet(this->m_pOwner, position, pin); }
  static void ItemFree(IPin* pin) {
    if (pin) pin->Release();
  }
};

// The one current media type of pin T, read under the pin's lock: T gives PinCS() and
// PinMediaType().
template <class T>
class CMediaTypesAccessor : public CDSEnumOwner<T> {
 public:
  using Item = AM_MEDIA_TYPE*;

  HRESULT ItemGet(INT position, AM_MEDIA_TYPE** type) {
    *type = nullptr;
    if (!this->m_pOwner || position != 0) return S_FALSE;
    CAutoCS lock(this->m_pOwner->PinCS());
    return VxDSEnum::MediaTypeHandOut(this->m_pOwner->PinMediaType(), type);
  }
  static void ItemFree(AM_MEDIA_TYPE* type) { DeleteMediaType(type); }
};

// Next, Skip and Reset of the enumerator interface I over the accessor.
template <class TAccessor, class I>
class ATL_NO_VTABLE CComDSEnumImpl : public TAccessor, public I {
 public:
  using Item = typename TAccessor::Item;
  using Owner = typename TAccessor::Owner;

  // E_POINTER without an array, E_INVALIDARG without `fetched` for more than one item; S_FALSE when
  // fewer items than asked were left. A failure hands out nothing and leaves the position as it was.
  STDMETHOD(Next)(ULONG count, Item* items, ULONG* fetched) override {
    return VxDSEnum::Next(m_State, Bound(), count, items, fetched);
  }
  // Advances by `count` unless the look-up of the last item skipped fails; S_FALSE when that item
  // does not exist (the position still advances).
  STDMETHOD(Skip)(ULONG count) override { return VxDSEnum::Skip(m_State, Bound(), count); }
  STDMETHOD(Reset)() override {
    m_State = VxDSEnum::State{};
    return S_OK;
  }

  HRESULT ItemCheck(INT position) { return VxDSEnum::ItemCheck(m_State, Bound(), position); }
  // Sets owner and position and clears the out-of-sync flag; E_INVALIDARG (nothing changes)
  // without an owner.
  HRESULT Init(Owner* owner, INT position) {
    if (!owner) return E_INVALIDARG;
    this->OwnerSet(owner);
    m_State.m_nPosition = position;
    m_State.m_bOutOfSync = false;
    return S_OK;
  }

  VxDSEnum::State m_State;

 private:
  VxDSEnum::Ops Bound() { return VxDSEnum::Ops{this, &GetAt, &DropAt, &CheckAt}; }
  static HRESULT GetAt(void* self, INT position, void* array, ULONG slot) {
    return static_cast<CComDSEnumImpl*>(self)->ItemGet(position, static_cast<Item*>(array) + slot);
  }
  static void DropAt(void* array, ULONG slot) {
    Item& item = static_cast<Item*>(array)[slot];
    TAccessor::ItemFree(item);
    item = nullptr;
  }
  static HRESULT CheckAt(void* self, INT position) {
    Item item = nullptr;
    const HRESULT hr = static_cast<CComDSEnumImpl*>(self)->ItemGet(position, &item);
    if (item) TAccessor::ItemFree(item);
    return hr;
  }
};

template <class TAccessor, class I>
class ATL_NO_VTABLE CComDSEnum : public CComObjectRootEx<CComMultiThreadModel>, public CComDSEnumImpl<TAccessor, I> {
 public:
  using Owner = typename TAccessor::Owner;

  BEGIN_COM_MAP(CComDSEnum)
  COM_INTERFACE_ENTRY(I)
  END_COM_MAP()

  // A new enumerator over `owner` from `position`, returned as I with one reference. E_POINTER for
  // a null out pointer, E_INVALIDARG without an owner, E_OUTOFMEMORY.
  static HRESULT Create(Owner* owner, INT position, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!owner) return E_INVALIDARG;
    CComObject<CComDSEnum>* object = nullptr;
    HRESULT hr = CComObject<CComDSEnum>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->AddRef();
    hr = object->Init(owner, position);
    if (SUCCEEDED(hr)) hr = object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out));
    object->Release();
    return hr;
  }

  // A copy at the same position with the flag clear, continuing independently of this one.
  STDMETHOD(Clone)(I** out) override {
    if (out) *out = nullptr;
    if (this->m_State.m_bOutOfSync) return VFW_E_ENUM_OUT_OF_SYNC;
    const HRESULT hr = this->ItemCheck(this->m_State.m_nPosition);
    if (FAILED(hr)) return hr;
    return Create(this->OwnerGet(), this->m_State.m_nPosition, out);
  }
};
