/*
 * Wraps one option node in a new COM object and returns it with one reference that the caller must
 * release.
 */
#include "CoVzAdivod.h"

HRESULT VzAdivodWrap(const XMLNodePtr& option, IVxAttributes** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoVzAdivod>* made = nullptr;
  const HRESULT hr = CComObject<CCoVzAdivod>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->AdivodNodeSet(option);
  made->AddRef();
  *out = static_cast<IVzAdivod*>(made);
  return S_OK;
}
