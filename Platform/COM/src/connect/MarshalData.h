// The marshal data of this process's interface pointers, shared by the marshalling calls and the
// free-threaded marshaler.
#pragma once
#include "com/marshal.h"

namespace corvane::com {

// Size of the marshal data of one interface in a stream.
DWORD MarshalDataSize();
// Takes a reference to unk's riid interface and writes data that stands for it.
HRESULT WriteMarshalData(IStream* stm, REFIID riid, IUnknown* unk, DWORD destContext, DWORD mshlflags);
// Reads data and hands out its interface (riid IID_NULL: the marshalled one).
HRESULT ReadMarshalData(IStream* stm, REFIID riid, void** ppv);
// Reads data and drops the reference it holds.
HRESULT ReleaseMarshalData(IStream* stm);
// S_OK for the contexts inside this process, E_NOTIMPL for the others.
HRESULT CheckMarshalContext(DWORD destContext);

}  // namespace corvane::com
