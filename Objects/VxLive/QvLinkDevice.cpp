#include "QvLinkDevice.h"

CComPtr<IUnknown> CQvLinkDevice::DeviceOf(IUnknown* object) {
  if (!object) return CComPtr<IUnknown>();
  CComPtr<IQvDevice> device;
  // An object that is already a device is returned as it is, so it never gets a second wrapper.
  if (SUCCEEDED(object->QueryInterface(IID_IQvDevice, reinterpret_cast<void**>(&device.p))) && device)
    return CComPtr<IUnknown>(device.p);
  CComPtr<CQvLinkDevice> link = Make(object);
  return CComPtr<IUnknown>(static_cast<IQvDevice*>(link.p));
}

STDMETHODIMP CQvLinkDevice::DeviceGetCount(eQvDeviceType, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  *_pnCount = 0;
  return S_OK;
}

STDMETHODIMP CQvLinkDevice::DeviceGetByIndex(eQvDeviceType, LONG, BSTR* _pbsName, LONG* _pbBusy) {
  if (_pbsName) *_pbsName = nullptr;
  if (_pbBusy) *_pbBusy = 0;
  return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
}

STDMETHODIMP CQvLinkDevice::DeviceSet(eQvDeviceType, LONG, BSTR) { return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX); }

STDMETHODIMP CQvLinkDevice::DeviceGet(eQvDeviceType, LONG* _pnIndex, BSTR* _pbsName) {
  if (_pnIndex) *_pnIndex = -1;
  if (_pbsName) *_pbsName = nullptr;
  return HRESULT_FROM_WIN32(ERROR_EMPTY);
}

STDMETHODIMP CQvLinkDevice::DeviceGetInternal(eQvDeviceType, IUnknown** _ppObject) {
  if (!_ppObject) return E_POINTER;
  return m_cpObject->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(_ppObject));
}
