// Filters for the graph helper tests: a filter with the pins it is given (direction, offered and
// accepted types, pin category) whose pin set can report itself changed during a walk, and pins
// whose peer does not point back.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "PinStub.h"
#include "com/refcounted.h"
#include "dshow.h"
#include "dshow/baseclasses.h"

namespace graphtest {

using corvane::dshow::CBaseFilter;
using corvane::dshow::CBasePin;
using corvane::dshow::CMediaType;

inline CMediaType Type(const GUID& major, const GUID& subtype) {
  CMediaType mt;
  mt.majortype = major;
  mt.subtype = subtype;
  mt.formattype = FORMAT_None;
  return mt;
}

// A pin that offers and accepts its types (major type and subtype compared) and answers its
// category through IKsPropertySet when it has one.
class CTestPin : public CBasePin, public IKsPropertySet {
 public:
  CTestPin(CBaseFilter* filter, std::u16string name, PIN_DIRECTION dir, std::vector<CMediaType> types, GUID category)
      : CBasePin(filter, std::move(name), dir), m_types(std::move(types)), m_category(category) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return CBasePin::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return CBasePin::Release(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    for (const CMediaType& t : m_types)
      if (IsEqualGUID(t.majortype, pmt->majortype) && IsEqualGUID(t.subtype, pmt->subtype)) return S_OK;
    return S_FALSE;
  }
  HRESULT GetMediaType(int index, CMediaType* pmt) override {
    if (index < 0 || static_cast<size_t>(index) >= m_types.size()) return S_FALSE;
    *pmt = m_types[static_cast<size_t>(index)];
    return S_OK;
  }

  STDMETHOD(Set)(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Get)(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* returned) override {
    if (m_throwOnCategory) throw 1;
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY || cb < sizeof(GUID)) return E_PROP_ID_UNSUPPORTED;
    *static_cast<GUID*>(data) = m_category;
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  STDMETHOD(QuerySupported)(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

  bool m_throwOnCategory = false;

 protected:
  void* FindInterface(REFIID riid) override {
    if (IsEqualIID(riid, IID_IKsPropertySet) && !IsEqualGUID(m_category, GUID_NULL))
      return static_cast<IKsPropertySet*>(this);
    return nullptr;
  }

 private:
  std::vector<CMediaType> m_types;
  GUID m_category;
};

// Pins as added. `outOfSyncWalks` walks of its pin enumerator report the pin set as changed.
class CPinsFilter : public CBaseFilter {
 public:
  BEGIN_COM_MAP(CPinsFilter)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()
  CPinsFilter() : CBaseFilter(GUID_NULL) {}

  static CComPtr<IBaseFilter> Make(CPinsFilter** self) {
    CComObject<CPinsFilter>* filter = nullptr;
    CComObject<CPinsFilter>::CreateInstance(&filter);
    *self = filter;
    return CComPtr<IBaseFilter>(static_cast<IBaseFilter*>(filter));
  }
  CTestPin* Add(std::u16string name, PIN_DIRECTION dir, std::vector<CMediaType> types, GUID category = GUID_NULL) {
    m_pins.push_back(std::make_unique<CTestPin>(this, std::move(name), dir, std::move(types), category));
    return m_pins.back().get();
  }
  IPin* Pin(size_t index) { return m_pins[index].get(); }

  int PinCount() override { return static_cast<int>(m_pins.size()); }
  CBasePin* PinAt(int index) override { return m_pins[static_cast<size_t>(index)].get(); }
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) override;

  int outOfSyncWalks = 0;

 private:
  std::vector<std::unique_ptr<CTestPin>> m_pins;
};

// Walks the filter's pins; while the filter has out-of-sync walks left, a walk ends in
// VFW_E_ENUM_OUT_OF_SYNC after its first pin.
class CChangingPinEnum : public CRefCounted<CChangingPinEnum, IEnumPins> {
 public:
  CChangingPinEnum(CPinsFilter* filter, CComPtr<IEnumPins> inner) : m_filter(filter), m_inner(std::move(inner)) {}
  STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) override {
    if (m_position++ > 0 && m_filter->outOfSyncWalks > 0) {
      --m_filter->outOfSyncWalks;
      if (fetched) *fetched = 0;
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    return m_inner->Next(count, pins, fetched);
  }
  STDMETHOD(Skip)(ULONG count) override { return m_inner->Skip(count); }
  STDMETHOD(Reset)() override {
    m_position = 0;
    return m_inner->Reset();
  }
  STDMETHOD(Clone)(IEnumPins**) override { return E_NOTIMPL; }

 private:
  CPinsFilter* m_filter;
  CComPtr<IEnumPins> m_inner;
  int m_position = 0;
};

inline STDMETHODIMP CPinsFilter::EnumPins(IEnumPins** ppEnum) {
  CComPtr<IEnumPins> inner;
  if (HRESULT hr = CBaseFilter::EnumPins(&inner); FAILED(hr)) return hr;
  *ppEnum = CChangingPinEnum::Make(this, inner).Detach();
  return S_OK;
}

// A pin that names `peer` as its peer, whatever the peer says, and counts its disconnections.
class CLoosePin : public CRefCounted<CLoosePin, PinStub> {
 public:
  explicit CLoosePin(PIN_DIRECTION dir) : m_dir(dir) {}
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    *pin = peer;
    if (!peer) return VFW_E_NOT_CONNECTED;
    peer->AddRef();
    return S_OK;
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
    *dir = m_dir;
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    ++disconnects;
    peer.Release();
    return S_OK;
  }
  CComPtr<IPin> peer;
  int disconnects = 0;

 private:
  PIN_DIRECTION m_dir;
};

// The name of a pin or filter, and the names of a list of them.
inline std::u16string NameOf(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}
inline std::u16string NameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  filter->QueryFilterInfo(&info);
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}
template <class T>
std::vector<std::u16string> Names(const std::vector<CComPtr<T>>& items) {
  std::vector<std::u16string> names;
  for (const CComPtr<T>& item : items) names.push_back(NameOf(item));
  return names;
}

}  // namespace graphtest
