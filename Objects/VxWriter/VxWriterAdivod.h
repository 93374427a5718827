// IVzAdivod, the format and codec choice of the writer, over one node of its configuration tree
// (the writer's "config" node). The configuration methods and the node's attribute methods come
// with the destination choice; until then every method answers E_NOTIMPL.
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"

template <class T>
class IVzAdivodImpl : public IVzAdivod {
 public:
  // The node the methods work on.
  void AdivodNodeSet(const XMLNodePtr& node) { m_pNodeThis = node; }
  XMLNodePtr AdivodNodeGet() { return m_pNodeThis; }

  // ---- IVxAttributes (slots 3 to 23) ----
  STDMETHOD(AttributesGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesGetByIndex)(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(AttributesRemoveAll)() override { return E_NOTIMPL; }
  STDMETHOD(AttributesStringSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(AttributesBoolSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleSet)(BSTR, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(AttributesHave)(BSTR, LONG*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesStringGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesBoolGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleGet)(BSTR, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesMultipleSet)(BSTR, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSave)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesClone)(IVxAttributes**) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSet)(IVxAttributes*, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGetByIndex)(LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesValuesInfoGet)(BSTR, BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }

  // ---- IVzAdivod (slots 24 to 32) ----
  STDMETHOD(ConfigTypesGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(ConfigTypesGetByIndex)(LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ConfigGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(ConfigGetByIndex)(BSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ConfigSet)(BSTR, BSTR, IVxAttributes**) override { return E_NOTIMPL; }
  STDMETHOD(ConfigGet)(BSTR, BSTR*, IVxAttributes**) override { return E_NOTIMPL; }
  STDMETHOD(ConfigShowProps)(BSTR, BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ConfigSetAll)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ConfigGetAll)(LONG, BSTR*) override { return E_NOTIMPL; }

 protected:
  XMLNodePtr m_pNodeThis;
};
