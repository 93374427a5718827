#include "ZrPropertiesPS.h"

#include "TypeLib/ZRCHARGENLib.h"
#include "com/classscript.h"

namespace {

// A process-lifetime object: its count never frees it.
class PSFactory final : public IPSFactoryBuffer {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPSFactoryBuffer)) {
      *ppv = static_cast<IPSFactoryBuffer*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateProxy)(IUnknown*, REFIID, IRpcProxyBuffer** ppProxy, void** ppv) override {
    if (ppProxy) *ppProxy = nullptr;
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(CreateStub)(REFIID, IUnknown*, IRpcStubBuffer** ppStub) override {
    if (ppStub) *ppStub = nullptr;
    return E_NOTIMPL;
  }
};

PSFactory g_factory;

constexpr corvane::com::ProxyStubScript kScript = {u"{4D4C7A00-473F-4AD5-A5C2-428FE0C8E03E}", u"IZrProperties", 5};

}  // namespace

namespace ZrPropertiesPS {

HRESULT ClassObjectGet(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, IID_IZrProperties)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

bool CanUnload() { return true; }

HRESULT Register(const void* moduleAddress) { return corvane::com::ProxyStubRegister(moduleAddress, kScript); }
HRESULT Unregister() { return corvane::com::ProxyStubUnregister(kScript); }

}  // namespace ZrPropertiesPS
