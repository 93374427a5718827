// Marshalling interface pointers between threads of this process: IMarshal, the free-threaded
// marshaler and the marshalling calls over streams.
//
// Every object of the process is free-threaded, so there are no proxies: marshal data stands for
// the object's own interface pointer, with a reference that marshalling takes. Unmarshalling
// normal data hands that reference to the caller (once: the data is then used up); table-strong data
// adds a reference per unmarshalling and keeps its own until CoReleaseMarshalData. Only contexts
// inside the process (MSHCTX_INPROC, MSHCTX_CROSSCTX) are supported, and no weak table data.
#pragma once
#include "com/stream.h"

enum MSHCTX : DWORD {
  MSHCTX_LOCAL = 0,
  MSHCTX_NOSHAREDMEM = 1,
  MSHCTX_DIFFERENTMACHINE = 2,
  MSHCTX_INPROC = 3,
  MSHCTX_CROSSCTX = 4,
};

enum MSHLFLAGS : DWORD {
  MSHLFLAGS_NORMAL = 0,
  MSHLFLAGS_TABLESTRONG = 1,
  MSHLFLAGS_TABLEWEAK = 2,
  MSHLFLAGS_NOPING = 4,
};

#ifndef RPC_E_INVALID_OBJREF
#define RPC_E_INVALID_OBJREF CORVANE_HR(0x8001011D)
#endif

struct IMarshal : IUnknown {
  STDMETHOD(GetUnmarshalClass)
  (REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags, CLSID* pCid) PURE;
  STDMETHOD(GetMarshalSizeMax)
  (REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags, DWORD* pSize) PURE;
  STDMETHOD(MarshalInterface)
  (IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags) PURE;
  STDMETHOD(UnmarshalInterface)(IStream* pStm, REFIID riid, void** ppv) PURE;
  STDMETHOD(ReleaseMarshalData)(IStream* pStm) PURE;
  STDMETHOD(DisconnectObject)(DWORD dwReserved) PURE;
};
using LPMARSHAL = IMarshal*;
CORVANE_INTERFACE_ID(IMarshal, "00000003-0000-0000-C000-000000000046");

// What the free-threaded marshaler reports as its unmarshal class.
CORVANE_CLASS_ID(InProcFreeMarshaler, "0000033A-0000-0000-C000-000000000046");

extern "C" {

// An inner object for aggregation into punkOuter (null: stands alone) that answers IMarshal;
// *ppunkMarshal is its own (non-delegating) IUnknown, to be held and released by the outer object.
HRESULT CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal);

// Writes the marshal data of pUnk's riid interface at the stream's position (the object's own
// IMarshal is not consulted: every object marshals as free-threaded). E_NOINTERFACE when the object
// does not answer riid.
HRESULT CoMarshalInterface(LPSTREAM pStm, REFIID riid, LPUNKNOWN pUnk, DWORD dwDestContext, LPVOID pvDestContext,
                           DWORD mshlflags);
// Reads marshal data at the stream's position; riid IID_NULL means the marshalled interface.
// CO_E_OBJNOTCONNECTED for normal data already used up or data already released.
HRESULT CoUnmarshalInterface(LPSTREAM pStm, REFIID riid, LPVOID* ppv);
// Drops the reference that the marshal data at the stream's position holds.
HRESULT CoReleaseMarshalData(LPSTREAM pStm);

// A new memory stream, positioned at its start, with the normal marshal data of pUnk's riid interface.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm);
// Unmarshals from the stream's position and releases the stream, also when unmarshalling fails.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv);

}  // extern "C"
