// ISpecifyPropertyPages listing one page class, *Page.
#pragma once
#include "com/automation.h"
#include "com/proppage.h"

// Hands a property frame a one-element array allocated with CoTaskMemAlloc, which the caller must
// free; a failed allocation leaves a count of 0 beside the null pointer.
template <class T, const CLSID* Page>
class ATL_NO_VTABLE ISpecifyPropertyPagesImpl : public ISpecifyPropertyPages {
 public:
  STDMETHOD(GetPages)(CAUUID* pPages) override {
    if (!pPages) return E_POINTER;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) {
      pPages->cElems = 0;
      return E_OUTOFMEMORY;
    }
    pPages->cElems = 1;
    pPages->pElems[0] = *Page;
    return S_OK;
  }
};
