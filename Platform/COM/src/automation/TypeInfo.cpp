// The type information of a component class, made from its identifier, name and description.
#include "com/typeinfo.h"

#include <string>

#include "com/activation.h"
#include "com/automation.h"
#include "com/refcounted.h"

namespace {

// Describes one component class through ITypeInfo using three stored values and no type library.
// GetTypeAttr, GetDocumentation and CreateInstance answer from those values, while queries about
// members, references or a containing library return errors. Callers give back what they receive:
// attributes through ReleaseTypeAttr, strings through SysFreeString. CoClassTypeInfoCreate makes
// the object and passes its reference to the caller.
class CClassTypeInfo : public CRefCounted<CClassTypeInfo, ITypeInfo> {
 public:
  // The strings are copied, so the caller's buffers need not outlive the call. Null becomes empty
  // text because a u16string cannot be built from a null pointer.
  CClassTypeInfo(REFCLSID clsid, LPCOLESTR name, LPCOLESTR doc)
      : m_clsid(clsid), m_name(name ? name : u""), m_doc(doc ? doc : u"") {}

  STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_POINTER;
    auto* attr = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    // Assigned before the test, so the caller sees null when memory runs out.
    if (!(*ppTypeAttr = attr)) return E_OUTOFMEMORY;
    *attr = TYPEATTR{};
    attr->guid = m_clsid;
    // Zero would be a possible member identifier, so the absence of a constructor and destructor
    // has to be set explicitly after the clearing above.
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = TKIND_COCLASS;
    attr->cbAlignment = 8;
    attr->wTypeFlags = TYPEFLAG_FCANCREATE;
    attr->wMajorVerNum = 1;
    return S_OK;
  }
  // Pairs with the CoTaskMemAlloc in GetTypeAttr; the attributes own no further memory.
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) override { CoTaskMemFree(pTypeAttr); }
  STDMETHOD(GetDocumentation)(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                              BSTR* pBstrHelpFile) override {
    // MEMBERID_NIL asks about the class itself, the one thing documented here.
    if (memid != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    // Both strings are made before an output is written, so a failure leaves the caller's
    // variables untouched. An empty description still gives a non-null BSTR, which is why null can
    // stand for lack of memory.
    BSTR name = pBstrName ? SysAllocString(m_name.c_str()) : nullptr;
    BSTR doc = pBstrDocString ? SysAllocString(m_doc.c_str()) : nullptr;
    if ((pBstrName && !name) || (pBstrDocString && !doc)) {
      SysFreeString(name);
      SysFreeString(doc);
      return E_OUTOFMEMORY;
    }
    if (pBstrName) *pBstrName = name;
    if (pBstrDocString) *pBstrDocString = doc;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override {
    // Creation goes through normal activation with the stored identifier, limited to in-process
    // servers.
    return CoCreateInstance(m_clsid, pUnkOuter, CLSCTX_INPROC_SERVER, riid, ppvObj);
  }
  STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) override {
    if (ppTLib) *ppTLib = nullptr;
    return TYPE_E_LIBNOTREGISTERED;
  }
  STDMETHOD(GetNames)(MEMBERID, BSTR*, UINT, UINT* pcNames) override {
    if (pcNames) *pcNames = 0;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // What only a type library could tell.
  STDMETHOD(GetTypeComp)(ITypeComp**) override { return E_NOTIMPL; }
  STDMETHOD(GetFuncDesc)(UINT, FUNCDESC**) override { return E_NOTIMPL; }
  STDMETHOD(GetVarDesc)(UINT, VARDESC**) override { return E_NOTIMPL; }
  STDMETHOD(GetRefTypeOfImplType)(UINT, HREFTYPE*) override { return E_NOTIMPL; }
  STDMETHOD(GetImplTypeFlags)(UINT, INT*) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetDllEntry)(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetRefTypeInfo)(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(AddressOfMember)(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  STDMETHOD(GetMops)(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  // Nothing to free, as GetFuncDesc and GetVarDesc hand out no descriptions.
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC*) override {}
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC*) override {}

 private:
  CLSID m_clsid;
  std::u16string m_name;
  std::u16string m_doc;
};

}  // namespace

extern "C" HRESULT CoClassTypeInfoCreate(REFCLSID clsid, LPCOLESTR name, LPCOLESTR doc, ITypeInfo** out) {
  if (!out) return E_POINTER;
  // Detach gives up the smart pointer's reference without releasing it, so the caller must release
  // the object.
  CComPtr<CClassTypeInfo> info = CClassTypeInfo::Make(clsid, name, doc);
  *out = info.Detach();
  return S_OK;
}
