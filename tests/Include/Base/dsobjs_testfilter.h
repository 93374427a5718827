// A small filter on the core's filter base for the filter and enumerator tests: one input pin,
// an array of further pins, and state-change and activation hooks that record their calls.
#pragma once
#include <string>
#include <vector>

#include "Base/VxAutoObj.h"
#include "DSTL/DSFilterBase.h"
#include "DSTL/DSMediaType.h"
#include "atlcom.h"

CORVANE_CLASS_ID(DsObjsTestFilter, "6B0D3E41-2A57-4C8F-9E13-7D25C4A1B0F3");

namespace dsobjs {

class ATL_NO_VTABLE TestPin : public CComObjectRootEx<CComMultiThreadModel>, public IPin {
 public:
  BEGIN_COM_MAP(TestPin)
  COM_INTERFACE_ENTRY(IPin)
  END_COM_MAP()

  TestPin() { InitializeCriticalSection(&m_cs); }
  ~TestPin() { DeleteCriticalSection(&m_cs); }

  // Made with no reference; the caller's smart pointer takes the first.
  static CComObject<TestPin>* Make(const std::u16string& id) {
    CComObject<TestPin>* pin = nullptr;
    CComObject<TestPin>::CreateInstance(&pin);
    pin->m_id = id;
    return pin;
  }

  // The media-type accessor's view of the pin.
  CRITICAL_SECTION* PinCS() { return &m_cs; }
  const AM_MEDIA_TYPE& PinMediaType() { return m_mt; }

  STDMETHOD(Connect)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(ReceiveConnection)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(Disconnect)() override { return E_NOTIMPL; }
  STDMETHOD(ConnectedTo)(IPin**) override { return E_NOTIMPL; }
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(QueryPinInfo)(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHOD(QueryDirection)(PIN_DIRECTION*) override { return E_NOTIMPL; }
  STDMETHOD(QueryId)(LPWSTR* id) override {
    if (m_hrQueryId != S_OK) return m_hrQueryId;
    const size_t bytes = (m_id.size() + 1) * sizeof(char16_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::copy(m_id.c_str(), m_id.c_str() + m_id.size() + 1, *id);
    return S_OK;
  }
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override {
    return CComDSEnum<CMediaTypesAccessor<TestPin>, IEnumMediaTypes>::Create(this, 0, ppEnum);
  }
  STDMETHOD(QueryInternalConnections)(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHOD(EndOfStream)() override { return E_NOTIMPL; }
  STDMETHOD(BeginFlush)() override { return E_NOTIMPL; }
  STDMETHOD(EndFlush)() override { return E_NOTIMPL; }
  STDMETHOD(NewSegment)(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

  LONG Refs() {
    AddRef();
    return static_cast<LONG>(Release());
  }

  std::u16string m_id;
  HRESULT m_hrQueryId = S_OK;
  CDSMediaType m_mt;

 private:
  CRITICAL_SECTION m_cs;
};

using PinSlot = CAutoObj<CComObject<TestPin>>;

class ATL_NO_VTABLE TestFilter : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<TestFilter, &CLSID_DsObjsTestFilter>,
                                 public CBaseFilter<TestFilter>,
                                 public IBaseFilterImpl<TestFilter>,
                                 public IAMFilterMiscFlagsWrapper<AM_FILTER_MISC_FLAGS_IS_RENDERER> {
 public:
  BEGIN_COM_MAP(TestFilter)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IMediaFilter)
  COM_INTERFACE_ENTRY(IPersist)
  COM_INTERFACE_ENTRY(IAMFilterMiscFlags)
  END_COM_MAP()

  TestFilter() {
    InitializeCriticalSection(&m_cs);
    m_pinIn.Set(TestPin::Make(u"In"));
  }
  ~TestFilter() { DeleteCriticalSection(&m_cs); }

  // A filter with one reference, for the caller.
  static CComObject<TestFilter>* Make() {
    CComObject<TestFilter>* filter = nullptr;
    CComObject<TestFilter>::CreateInstance(&filter);
    filter->AddRef();
    return filter;
  }

  // What the filter base asks of the filter class.
  CRITICAL_SECTION* FilterCS() { return &m_cs; }
  HRESULT Filter_ChangeState(LONG state, REFERENCE_TIME start) {
    m_calls.push_back(state);
    if (state == m_failState) return m_hrFail;
    return SetState(state, start);
  }
  HRESULT Filter_Activate(bool activate) {
    m_activations.push_back(activate);
    return m_hrActivate;
  }
  PinSlot& PinFirst() { return m_pinIn; }
  INT PinFurtherCount() { return static_cast<INT>(m_further.size()); }
  PinSlot& PinFurther(INT i) { return m_further[static_cast<size_t>(i)]; }

  // Adds a further pin under the filter's lock (an empty slot for an empty id).
  void AddPin(const std::u16string& id) {
    CAutoCS lock(&m_cs);
    m_further.emplace_back();
    if (!id.empty()) m_further.back().Set(TestPin::Make(id));
  }

  LONG Refs() {
    AddRef();
    return static_cast<LONG>(Release());
  }

  PinSlot m_pinIn;
  std::vector<PinSlot> m_further;
  std::vector<LONG> m_calls;
  std::vector<bool> m_activations;
  LONG m_failState = -1;
  HRESULT m_hrFail = E_FAIL;
  HRESULT m_hrActivate = S_OK;

 private:
  CRITICAL_SECTION m_cs;
};

// The id of a pin, or "" when it has none.
inline std::u16string PinId(IPin* pin) {
  LPWSTR id = nullptr;
  if (!pin || FAILED(pin->QueryId(&id))) return u"";
  std::u16string text(id);
  CoTaskMemFree(id);
  return text;
}

}  // namespace dsobjs
