// Registration of a filter graph in the running object table, so that tools can find it:
// the item name is "FilterGraph %08x pid %08x" (the graph's address and the process id).
#pragma once
#include "dshow/interfaces.h"

namespace corvane::dshow {

HRESULT RegisterGraphInRot(IUnknown* graph, DWORD* cookie);
HRESULT RevokeGraphFromRot(DWORD cookie);

}  // namespace corvane::dshow
