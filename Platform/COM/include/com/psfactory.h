// The class object of an interface's proxy/stub: it makes the proxy and the stub that carry the
// interface's calls between apartments, and the buffers and channel they carry them over.
#pragma once
#include "com/hresults.h"
#include "com/unknown.h"

#ifndef RPC_S_PROCNUM_OUT_OF_RANGE
#define RPC_S_PROCNUM_OUT_OF_RANGE CORVANE_HR(0x800706D1)
#endif
#ifndef RPC_X_BAD_STUB_DATA
#define RPC_X_BAD_STUB_DATA CORVANE_HR(0x800706F7)
#endif

using RPCOLEDATAREP = ULONG;

// One call or its answer: the method's slot in the interface and the bytes that carry it.
struct RPCOLEMESSAGE {
  void* reserved1;
  RPCOLEDATAREP dataRepresentation;
  void* Buffer;
  ULONG cbBuffer;
  ULONG iMethod;
  void* reserved2[5];
  ULONG rpcFlags;
};

// The channel between a proxy and its stub: GetBuffer gives `Buffer` room for `cbBuffer` bytes
// (on the answering side, for the answer), SendReceive carries the call and brings the answer back
// in the same message, FreeBuffer gives the answer's bytes back.
struct IRpcChannelBuffer : IUnknown {
  STDMETHOD(GetBuffer)(RPCOLEMESSAGE* pMessage, REFIID riid) PURE;
  STDMETHOD(SendReceive)(RPCOLEMESSAGE* pMessage, ULONG* pStatus) PURE;
  STDMETHOD(FreeBuffer)(RPCOLEMESSAGE* pMessage) PURE;
  STDMETHOD(GetDestCtx)(DWORD* pdwDestContext, void** ppvDestContext) PURE;
  STDMETHOD(IsConnected)() PURE;
};
CORVANE_INTERFACE_ID(IRpcChannelBuffer, "D5F56B60-593B-101A-B569-08002B2DBF7A");

// The caller's side: the proxy's own (inner) face, connected to a channel.
struct IRpcProxyBuffer : IUnknown {
  STDMETHOD(Connect)(IRpcChannelBuffer* pRpcChannelBuffer) PURE;
  STDMETHOD_(void, Disconnect)() PURE;
};
CORVANE_INTERFACE_ID(IRpcProxyBuffer, "D5F56A34-593B-101A-B569-08002B2DBF7A");

// The object's side: unpacks a call, makes it on the object and packs the answer.
struct IRpcStubBuffer : IUnknown {
  STDMETHOD(Connect)(IUnknown* pUnkServer) PURE;
  STDMETHOD_(void, Disconnect)() PURE;
  STDMETHOD(Invoke)(RPCOLEMESSAGE* pRpcMsg, IRpcChannelBuffer* pRpcChannelBuffer) PURE;
  STDMETHOD_(IRpcStubBuffer*, IsIIDSupported)(REFIID riid) PURE;
  STDMETHOD_(ULONG, CountRefs)() PURE;
  STDMETHOD(DebugServerQueryInterface)(void** ppv) PURE;
  STDMETHOD_(void, DebugServerRelease)(void* pv) PURE;
};
CORVANE_INTERFACE_ID(IRpcStubBuffer, "D5F56AFC-593B-101A-B569-08002B2DBF7A");

struct IPSFactoryBuffer : IUnknown {
  STDMETHOD(CreateProxy)(IUnknown* pUnkOuter, REFIID riid, IRpcProxyBuffer** ppProxy, void** ppv) PURE;
  STDMETHOD(CreateStub)(REFIID riid, IUnknown* pUnkServer, IRpcStubBuffer** ppStub) PURE;
};
CORVANE_INTERFACE_ID(IPSFactoryBuffer, "D5F569D0-593B-101A-B569-08002B2DBF7A");
