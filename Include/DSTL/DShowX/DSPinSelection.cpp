#include "DSTL/DShowX/DSPinSelection.h"

int CPinSelection::Select(IUnknown* pin) {
  if (!pin) return S_OK;
  CComPtr<IUnknown> identity;
  pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  for (const CComPtr<IPin>& held : m_pins) {
    CComPtr<IUnknown> heldIdentity;
    held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&heldIdentity));
    if (heldIdentity && heldIdentity == identity) return S_FALSE;
  }
  return S_OK;
}

HRESULT CPinSelection::SelectPins(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  CComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  if (!pins) return E_FAIL;
  for (;;) {
    CComPtr<IPin> pin;
    ULONG fetched = 0;
    hr = pins->Next(1, &pin, &fetched);
    if (hr != S_OK || !fetched || !pin) break;
    if (Select(pin) == S_OK) m_pins.push_back(pin);
  }
  return FAILED(hr) ? hr : S_OK;
}
