// The class object of an interface's proxy/stub: it makes the proxy and the stub that carry the
// interface's calls between apartments.
#pragma once
#include "com/unknown.h"

struct IRpcProxyBuffer;
struct IRpcStubBuffer;

struct IPSFactoryBuffer : IUnknown {
  STDMETHOD(CreateProxy)(IUnknown* pUnkOuter, REFIID riid, IRpcProxyBuffer** ppProxy, void** ppv) PURE;
  STDMETHOD(CreateStub)(REFIID riid, IUnknown* pUnkServer, IRpcStubBuffer** ppStub) PURE;
};
CORVANE_INTERFACE_ID(IPSFactoryBuffer, "D5F569D0-593B-101A-B569-08002B2DBF7A");
