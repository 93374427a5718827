// The core's property bag: named VARIANT values in the order written, behind IPropertyBag, so that
// parameters can be handed to a component that loads them from a bag. Its IErrorLog ignores every
// report.
#pragma once
#include "Base/VxMaps.h"
#include "atlcom.h"
#include "com/propbag.h"

class ATL_NO_VTABLE CCoPropertyBag : public CComObjectRootEx<CComMultiThreadModel>,
                                     public IPropertyBag,
                                     public IErrorLog {
 public:
  BEGIN_COM_MAP(CCoPropertyBag)
  COM_INTERFACE_ENTRY(IPropertyBag)
  COM_INTERFACE_ENTRY(IErrorLog)
  END_COM_MAP()

  CCoPropertyBag() = default;
  virtual ~CCoPropertyBag() = default;

  // The stored value, converted to the caller's type unless that is VT_EMPTY. E_INVALIDARG for a
  // name never written and E_FAIL for a value that cannot be converted: the caller's value is then
  // left as it was.
  STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
  // Stores a copy of the value; a name written again moves to the end of the order.
  STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) override;
  STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) override;

  // The name used in the bag's trace lines.
  virtual const char16_t* Name() const { return u"CCoPropertyBag"; }

  bool m_bModified = false;  // set by every successful Write
  // Names compared exactly (with case); several entries of one name never exist.
  CSimpleMap2<CComBSTR, CComVariant, false> m_Entries;

 private:
  int FindName(const CComBSTR& name) const;
};

// Creates a property bag and returns its IPropertyBag with one reference.
HRESULT CreatePropertyBag(IPropertyBag** ppPropertyBag);
// The same under the name the transitions call it by.
inline HRESULT PropertyBagCreate(IPropertyBag** ppPropertyBag) { return CreatePropertyBag(ppPropertyBag); }
// Creates a property bag and returns the object itself with one reference (no query).
HRESULT PropertyBagCreateObject(CComObject<CCoPropertyBag>** ppObject);
