// The option object of the writer's configuration: IVzAdivod and IVxAttributes on one pointer over
// one option node (a format or a codec), which it keeps alive. ConfigGet and ConfigSet hand these
// out; they have no class factory.
#pragma once
#include "VxWriterAdivod.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoVzAdivod : public CComObjectRootEx<CComMultiThreadModel>, public IVzAdivodImpl<CCoVzAdivod> {
 public:
  BEGIN_COM_MAP(CCoVzAdivod)
  COM_INTERFACE_ENTRY(IVzAdivod)
  COM_INTERFACE_ENTRY_IID(IID_IVxAttributes, IVzAdivod)
  END_COM_MAP()

  static constexpr char kAdivodConfigSet[] = "IVzAdivodImpl<class CCoVzAdivod>::ConfigSet";
  static constexpr char kAdivodConfigSetAll[] = "IVzAdivodImpl<class CCoVzAdivod>::ConfigSetAll";
};
