// Property pages of a component: the counted array of page class identifiers and the interface
// through which an object lists its pages.
#pragma once
#include "com/unknown.h"

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory, freed by the caller
};

struct ISpecifyPropertyPages : IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) PURE;
};
CORVANE_INTERFACE_ID(ISpecifyPropertyPages, "B196B28B-BAB4-101A-B69C-00AA00341D07");

// The property frame over the pages of objects (OLE's frame dialog). The platform has no dialog
// host for it yet and answers E_NOTIMPL.
inline HRESULT OleCreatePropertyFrame(HWND /*hwndOwner*/, UINT /*x*/, UINT /*y*/, LPCOLESTR /*lpszCaption*/,
                                      ULONG /*cObjects*/, IUnknown** /*ppUnk*/, ULONG /*cPages*/,
                                      const CLSID* /*pPageClsID*/, DWORD /*lcid*/, DWORD /*dwReserved*/,
                                      void* /*pvReserved*/) {
  return E_NOTIMPL;
}
