// The generator's property page class (coclass ZrCharGenPage). Pages need a window system this
// platform does not have: the class is served and registered, and shows nothing.
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"


class ATL_NO_VTABLE CCharGenPage : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CCharGenPage, &CLSID_ZrCharGenPage>,
                                   public IUnknown {
 public:
  DECLARE_NOT_AGGREGATABLE(CCharGenPage)
  BEGIN_COM_MAP(CCharGenPage)
  COM_INTERFACE_ENTRY_IID(IID_IUnknown, IUnknown)
  END_COM_MAP()
};
