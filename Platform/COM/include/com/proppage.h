// Property pages of a component: the counted array of page class identifiers, the interface
// through which an object lists its pages, the page and its site, and the frame that shows pages.
#pragma once
#include "com/unknown.h"
#include "windows.h"

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory, freed by the caller
};

struct ISpecifyPropertyPages : IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) PURE;
};
CORVANE_INTERFACE_ID(ISpecifyPropertyPages, "B196B28B-BAB4-101A-B69C-00AA00341D07");

#define PROPPAGESTATUS_DIRTY 0x1u
#define PROPPAGESTATUS_VALIDATE 0x2u
#define PROPPAGESTATUS_CLEAN 0x4u

// What a page tells its frame: the title, the size it needs (pixels), its help.
struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;     // task memory, freed by the frame
  SIZE size;
  LPOLESTR pszDocString;  // task memory or null
  LPOLESTR pszHelpFile;   // task memory or null
  DWORD dwHelpContext;
};

// The frame's side of a page: the page reports its dirty state with OnStatusChange.
struct IPropertyPageSite : IUnknown {
  STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
  STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
  STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
CORVANE_INTERFACE_ID(IPropertyPageSite, "B196B28C-BAB4-101A-B69C-00AA00341D07");

// A property page: given its site and objects, it makes its window inside the frame's on Activate
// and writes its changes to the objects on Apply.
struct IPropertyPage : IUnknown {
  STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
  STDMETHOD(Deactivate)() PURE;
  STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
  STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
  STDMETHOD(Show)(UINT nCmdShow) PURE;
  STDMETHOD(Move)(LPCRECT pRect) PURE;
  STDMETHOD(IsPageDirty)() PURE;
  STDMETHOD(Apply)() PURE;
  STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
CORVANE_INTERFACE_ID(IPropertyPage, "B196B28D-BAB4-101A-B69C-00AA00341D07");

// The frame's controls: OK, Cancel and Apply (enabled while a page is dirty).
#define PROPFRAME_IDAPPLY 0x3021

extern "C" {
// The property frame over the pages of objects: a modal dialog on the calling thread, captioned
// "<caption> Properties", that creates each page class, hands it the objects and shows the first
// page inside it. OK applies the dirty pages and closes, Apply applies them and stays, Cancel closes.
// E_INVALIDARG without objects or pages; the page creation's failure when no page can be made.
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPageClsID, LCID lcid, DWORD dwReserved, void* pvReserved);
}
