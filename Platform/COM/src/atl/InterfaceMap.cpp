// Interface lookup through an ATL-style interface map.
#include "atlcom.h"

namespace ATL {

extern "C" HRESULT AtlInternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                             void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pThis || !entries) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_IUnknown)) {
    // The object's identity is its first entry, which is always a plain offset.
    auto* unk = reinterpret_cast<IUnknown*>(static_cast<char*>(pThis) + entries->dw);
    unk->AddRef();
    *ppv = unk;
    return S_OK;
  }
  for (const _ATL_INTMAP_ENTRY* e = entries; e->pFunc; ++e) {
    const bool blind = e->piid == nullptr;  // chained maps look at every identifier
    if (!blind && !IsEqualIID(*e->piid, iid)) continue;
    if (e->pFunc == _ATL_SIMPLEMAPENTRY) {
      auto* unk = reinterpret_cast<IUnknown*>(static_cast<char*>(pThis) + e->dw);
      unk->AddRef();
      *ppv = unk;
      return S_OK;
    }
    const HRESULT hr = e->pFunc(pThis, iid, ppv, e->dw);
    if (hr == S_OK) return S_OK;
    if (!blind && FAILED(hr)) return hr;
  }
  return E_NOINTERFACE;
}

}  // namespace ATL
