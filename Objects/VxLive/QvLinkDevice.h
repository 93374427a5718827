// The device face of a linked media object: a live source holds its active device as IQvDevice,
// but a link (a file, playlist or mixer object found by name or given to the live object's start)
// offers none. CQvLinkDevice stands in for it: its device lists are empty (no index is valid,
// nothing is chosen), every other interface is the linked object's own, so that readers, formats
// and properties reach it.
#pragma once
#include "TypeLib/Quorvel.h"
#include "atlbase.h"
#include "com/refcounted.h"

class CQvLinkDevice : public CRefCounted<CQvLinkDevice, IQvDevice> {
 public:
  // The object itself when it is a device, else a stand-in around it.
  static CComPtr<IUnknown> DeviceOf(IUnknown* object);

  explicit CQvLinkDevice(IUnknown* object) : m_cpObject(object) {}
  STDMETHOD(DeviceGetCount)(eQvDeviceType, LONG* _pnCount) override;
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType, LONG, BSTR* _pbsName, LONG* _pbBusy) override;
  STDMETHOD(DeviceSet)(eQvDeviceType, LONG, BSTR) override;
  STDMETHOD(DeviceGet)(eQvDeviceType, LONG* _pnIndex, BSTR* _pbsName) override;
  // A link has no property pages.
  STDMETHOD(DeviceShowProps)(eQvDeviceType, BSTR, LONGLONG) override { return E_NOTIMPL; }
  // A link is neither opened nor closed through its reader.
  STDMETHOD(DeviceOpen)(BSTR, BSTR) override { return S_OK; }
  STDMETHOD(DeviceClose)() override { return S_OK; }
  STDMETHOD(DeviceGetInternal)(eQvDeviceType, IUnknown** _ppObject) override;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override { return m_cpObject->QueryInterface(riid, ppv); }

 private:
  CComPtr<IUnknown> m_cpObject;
};
