// IVzAdivod, the format and codec choice of the writer, over one node of its configuration tree:
// the writer's "config" node, or one option node that a CCoVzAdivod hands out. The attribute
// methods (slots 3 to 23) are the node's own; the configuration methods (slots 24 to 32) walk the
// tree below it (VxWriterConfig).
#pragma once
#include <string>

#include "Base/VxLog.h"
#include "TypeLib/TESSALYLib.h"
#include "VxWriterConfig.h"
#include "XML/XMLNode.h"

// A new option object (CCoVzAdivod) over `option`, as IVxAttributes; the out pointer is cleared
// on a failure.
HRESULT VzAdivodWrap(const XMLNodePtr& option, IVxAttributes** out);

namespace VzAdivodDetail {
inline constexpr char kSource[] = "Objects\\VxWriter\\VxWriterAdivod";
// Allocates by length, so an empty text gives a valid zero-length string and null means only that
// memory ran out. The caller frees the string with SysFreeString.
inline HRESULT TextOut(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace VzAdivodDetail

// T names the methods of its trace lines in kAdivodConfigSet and kAdivodConfigSetAll.
template <class T>
class IVzAdivodImpl : public IVzAdivod {
 public:
  // The node the methods work on.
  void AdivodNodeSet(const XMLNodePtr& node) { m_pNodeThis = node; }
  XMLNodePtr AdivodNodeGet() { return m_pNodeThis; }

  // ---- IVxAttributes (slots 3 to 23): the node's own ----
  STDMETHOD(AttributesGetCount)(LONG* a) override { return Node() ? Attrs()->AttributesGetCount(a) : E_UNEXPECTED; }
  // The forwarding methods of this group test Node() before they use Attrs(), which has no test of
  // its own, and answer E_UNEXPECTED while no node is set. Arguments are passed on unchecked, so
  // the node's own rules for them apply.
  STDMETHOD(AttributesGetByIndex)(LONG a, BSTR* b, BSTR* c) override {
    return Node() ? Attrs()->AttributesGetByIndex(a, b, c) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesRemove)(BSTR a) override { return Node() ? Attrs()->AttributesRemove(a) : E_UNEXPECTED; }
  STDMETHOD(AttributesRemoveAll)() override { return Node() ? Attrs()->AttributesRemoveAll() : E_UNEXPECTED; }
  STDMETHOD(AttributesStringSet)(BSTR a, BSTR b) override {
    return Node() ? Attrs()->AttributesStringSet(a, b) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesBoolSet)(BSTR a, LONG b) override { return Node() ? Attrs()->AttributesBoolSet(a, b) : E_UNEXPECTED; }
  STDMETHOD(AttributesIntSet)(BSTR a, LONG b) override { return Node() ? Attrs()->AttributesIntSet(a, b) : E_UNEXPECTED; }
  STDMETHOD(AttributesDoubleSet)(BSTR a, DOUBLE b) override {
    return Node() ? Attrs()->AttributesDoubleSet(a, b) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesHave)(BSTR a, LONG* b, BSTR* c) override {
    return Node() ? Attrs()->AttributesHave(a, b, c) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesStringGet)(BSTR a, BSTR* b) override {
    return Node() ? Attrs()->AttributesStringGet(a, b) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesIntGet)(BSTR a, LONG* b) override { return Node() ? Attrs()->AttributesIntGet(a, b) : E_UNEXPECTED; }
  STDMETHOD(AttributesBoolGet)(BSTR a, LONG* b) override { return Node() ? Attrs()->AttributesBoolGet(a, b) : E_UNEXPECTED; }
  STDMETHOD(AttributesDoubleGet)(BSTR a, DOUBLE* b) override {
    return Node() ? Attrs()->AttributesDoubleGet(a, b) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesMultipleSet)(BSTR a, eVxUpdateType b) override {
    return Node() ? Attrs()->AttributesMultipleSet(a, b) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesSave)(BSTR* a) override { return Node() ? Attrs()->AttributesSave(a) : E_UNEXPECTED; }
  STDMETHOD(AttributesClone)(IVxAttributes** a) override { return Node() ? Attrs()->AttributesClone(a) : E_UNEXPECTED; }
  STDMETHOD(AttributesSet)(IVxAttributes* a, eVxUpdateType b) override {
    return Node() ? Attrs()->AttributesSet(a, b) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesInfoGetCount)(LONG* a) override { return Node() ? Attrs()->AttributesInfoGetCount(a) : E_UNEXPECTED; }
  STDMETHOD(AttributesInfoGetByIndex)(LONG a, BSTR* b) override {
    return Node() ? Attrs()->AttributesInfoGetByIndex(a, b) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesInfoGet)(BSTR a, eVxInfoType b, BSTR* c) override {
    return Node() ? Attrs()->AttributesInfoGet(a, b, c) : E_UNEXPECTED;
  }
  STDMETHOD(AttributesValuesInfoGet)(BSTR a, BSTR b, BSTR c, BSTR* d) override {
    return Node() ? Attrs()->AttributesValuesInfoGet(a, b, c, d) : E_UNEXPECTED;
  }

  // ---- IVzAdivod (slots 24 to 32) ----
  STDMETHOD(ConfigTypesGetCount)(LONG* _pnCount) override {
    // The node is tested before the out pointer, so an object without a node reports E_UNEXPECTED
    // even when the pointer is null as well.
    if (!Node()) return E_UNEXPECTED;
    if (!_pnCount) return E_POINTER;
    *_pnCount = WriterConfig::TypesCount(Node());
    return S_OK;
  }
  STDMETHOD(ConfigTypesGetByIndex)(LONG _nIndex, BSTR* _pbsSubType) override {
    if (!Node()) return E_UNEXPECTED;
    if (!_pbsSubType) return E_POINTER;
    std::u16string path;
    // A failed lookup returns before the out string is written, so the caller's variable keeps its
    // old value.
    if (!WriterConfig::TypePathAt(Node(), _nIndex, path)) return WriterConfig::kBadIndex;
    return VzAdivodDetail::TextOut(path, _pbsSubType);
  }
  STDMETHOD(ConfigGetCount)(BSTR _bsType, LONG* _pnCount) override {
    XMLNodePtr type;
    // TypeOf also tests the out pointer, which is why the count can be stored below without
    // another check.
    const HRESULT hr = TypeOf(_bsType, _pnCount, type);
    if (FAILED(hr)) return hr;
    *_pnCount = WriterConfig::OptionCount(type.Peek());
    return S_OK;
  }
  STDMETHOD(ConfigGetByIndex)(BSTR _bsType, LONG _nIndex, BSTR* _pbsName) override {
    XMLNodePtr type;
    const HRESULT hr = TypeOf(_bsType, _pbsName, type);
    if (FAILED(hr)) return hr;
    XMLNodePtr option = WriterConfig::OptionAt(type.Peek(), _nIndex);
    // A negative index is refused here whatever OptionAt returned for it.
    if (_nIndex < 0 || option.IsEmpty()) return WriterConfig::kBadIndex;
    CComBSTR name;
    option.Peek()->AttrTextGet(XMLParse::XMLName(u"name"), name);
    *_pbsName = name.m_str ? name.Detach() : SysAllocString(u"");
    return *_pbsName ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHOD(ConfigSet)(BSTR _bsType, BSTR _bsName, IVxAttributes** _ppConfigProps) override {
    if (!Node()) return E_UNEXPECTED;
    // Either string may be null, so an empty one takes its place in the trace line. Select below
    // still receives the original pointers.
    VX_TRACE_AT(VzAdivodDetail::kSource, eVxLL_Info, T::kAdivodConfigSet, u"(%ws,%ws)", _bsType ? _bsType : u"",
                _bsName ? _bsName : u"");
    XMLNodePtr option;
    const HRESULT hr = WriterConfig::Select(Node(), _bsType, _bsName, option);
    if (FAILED(hr)) return hr;
    // The selection is already made at this point. A caller that wants no option object passes
    // null and still gets the change, and a failure to create the object does not undo it.
    return _ppConfigProps ? VzAdivodWrap(option, _ppConfigProps) : S_OK;
  }
  STDMETHOD(ConfigGet)(BSTR _bsType, BSTR* _pbsName, IVxAttributes** _ppConfigProps) override {
    if (!Node()) return E_UNEXPECTED;
    CComBSTR name;
    XMLNodePtr option;
    const HRESULT hr = WriterConfig::GetSelected(Node(), _bsType, name, option);
    if (FAILED(hr)) return hr;
    // The option object is made before the name is handed out, so when that fails the caller gets
    // no string that it would have to free. Both out pointers are optional.
    if (_ppConfigProps) {
      const HRESULT made = VzAdivodWrap(option, _ppConfigProps);
      if (FAILED(made)) return made;
    }
    if (_pbsName) *_pbsName = name.m_str ? name.Detach() : SysAllocString(u"");
    return S_OK;
  }
  STDMETHOD(ConfigShowProps)(BSTR _bsType, BSTR, LONGLONG) override {
    if (!Node()) return E_UNEXPECTED;
    if (!_bsType || !*_bsType) return E_INVALIDARG;
    // No path shows a dialog or returns success: a known type gives E_NOTIMPL and an unknown one
    // kNoOption, not the kTypeNotFound that TypeOf returns.
    return WriterConfig::TypeResolve(Node(), _bsType).IsEmpty() ? WriterConfig::kNoOption : E_NOTIMPL;
  }
  STDMETHOD(ConfigSetAll)(BSTR _bsAttributesLineOrXML) override {
    if (!Node()) return E_UNEXPECTED;
    // The text goes on as it came, even when null; SetAll decides how to treat it. The name from T
    // only labels its trace lines.
    return WriterConfig::SetAll(Node(), _bsAttributesLineOrXML, T::kAdivodConfigSetAll);
  }
  STDMETHOD(ConfigGetAll)(LONG _bAttributesLine, BSTR* _pbsAttributesLineOrXML) override {
    if (!Node()) return E_UNEXPECTED;
    if (!_pbsAttributesLineOrXML) return E_POINTER;
    // Any nonzero value selects the attribute line, and zero the other form.
    return VzAdivodDetail::TextOut(WriterConfig::GetAll(Node(), _bAttributesLine != 0), _pbsAttributesLineOrXML);
  }

 protected:
  // The one piece of state, read by both groups of methods. It must be set with AdivodNodeSet
  // before the object is used; until then they fail with E_UNEXPECTED.
  XMLNodePtr m_pNodeThis;

 private:
  // The node, asserted to be set.
  CoXMLNode* Node() {
    // The assertion only reports. The pointer is returned even when it is null, so callers must
    // still test the result.
    VX_ASSERT_TEXT_AT(VzAdivodDetail::kSource, !m_pNodeThis.IsEmpty(), "m_pNodeThis");
    return m_pNodeThis.Peek();
  }
  // Returns a borrowed pointer without adding a reference; it is valid only as long as m_pNodeThis
  // holds the node.
  IVxAttributes* Attrs() { return m_pNodeThis.Peek(); }
  // The type at `path` for the methods that take an out pointer and a type.
  template <class Out>
  HRESULT TypeOf(BSTR path, Out* out, XMLNodePtr& type) {
    // The order of the tests fixes which error wins: no node, then a null or empty type, then a
    // null out pointer. The out pointer is only compared with null and never written, so one
    // template serves both LONG and BSTR results.
    if (!Node()) return E_UNEXPECTED;
    if (!path || !*path) return E_INVALIDARG;
    if (!out) return E_POINTER;
    // The caller's smart pointer receives the node, so the raw pointer it later takes with Peek
    // stays valid until its method returns.
    type = WriterConfig::TypeResolve(Node(), path);
    return type.IsEmpty() ? WriterConfig::kTypeNotFound : S_OK;
  }
};
