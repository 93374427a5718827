// IVxDevice of the live object. A type text reaches MAIN, or MASK for "mask" and "mask::...":
// "video", "audio", "ext_audio", "ext_audio.N" and "tslink" are the source's device lists, names
// map to their indexes; any other type ("video::line-in") is an option property of the source's
// device, whose values are the names and whose choice is set as that property. The selections
// are kept in the device tree, which DeviceGet answers from.
#include <memory>
#include <string_view>

#include "Base/VxLog.h"
#include "CoQvLive.h"
#include "CoVxLiveQv.h"
#include "VxLiveDeviceTree.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxLiveQv\\VxLiveDevices";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kWrongState = static_cast<HRESULT>(0x80040227);
constexpr char16_t kNone[] = u"<None>";

LPCWSTR Str(LPCWSTR s) { return s ? s : u""; }
bool SameNoCase(LPCWSTR a, LPCWSTR b) { return _wcsicmp(Str(a), Str(b)) == 0; }
void Put(BSTR* out, LPCWSTR text) {
  if (!out) return;
  SysFreeString(*out);
  *out = SysAllocString(Str(text));
}

// The type as the chosen source reads it: "mask" is its video list, "mask::x" its x.
std::u16string SourceType(LPCWSTR type) {
  const std::u16string_view text(Str(type));
  if (text == u"mask") return u"video";
  if (LPCWSTR rest = nullptr; StrStartsWithI(Str(type), u"mask::", &rest)) return rest;
  return std::u16string(text);
}

// The option values of `option` on the source (the device's "line-in" and the like).
HRESULT OptionIndex(IQvProps* props, LPCWSTR option, LPCWSTR name, CComBSTR& value) {
  LONG count = 0;
  if (!props || FAILED(props->PropsOptionGetCount(CComBSTR(option), &count))) return kNotFound;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR v, help;
    if (SUCCEEDED(props->PropsOptionGetByIndex(CComBSTR(option), i, &v, &help)) && SameNoCase(v, name)) {
      value = v;
      return S_OK;
    }
  }
  return kNotFound;
}

// The list index of `name` in the source's list of `device`, or -1.
LONG ListIndex(IQvDevice* source, eQvDeviceType device, LPCWSTR name) {
  LONG count = 0;
  source->DeviceGetCount(device, &count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR found;
    LONG busy = 0;
    if (SUCCEEDED(source->DeviceGetByIndex(device, i, &found, &busy)) && SameNoCase(found, name)) return i;
  }
  return -1;
}

// A link that is not listed: the links enumerator's answer for the name ("ts://" removed).
HRESULT LinkNotListed(IQvDevice* source, LPCWSTR name) {
  CComPtr<VxPLinksEnum> links = static_cast<CCoQvLive*>(source)->LinksGet();
  if (!links) return E_NOINTERFACE;
  LPCWSTR plain = Str(name);
  StrStartsWithI(plain, u"ts://", &plain);
  CComPtr<IUnknown> object;
  const HRESULT hr = links->SendersGet(CComBSTR(plain), &object.p);
  return FAILED(hr) ? hr : kNotFound;
}
}  // namespace

// With the types flag the count and the list are the device types: the fixed ones, then the
// source's properties that have options.
STDMETHODIMP CCoVxLiveQv::DeviceGetCount(LONG _bTypes, BSTR _bsType, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  *_pnCount = 0;
  CComPtr<IQvDevice> source;
  SourceObjectGet(eVxLSO_GetCount, _bsType, IID_IQvDevice, reinterpret_cast<void**>(&source.p));
  if (!source) return E_UNEXPECTED;
  return VxDeviceSwitch::GetCount(source, _bTypes, CComBSTR(SourceType(_bsType).c_str()), _pnCount);
}

STDMETHODIMP CCoVxLiveQv::DeviceGetByIndex(LONG _bTypes, BSTR _bsType, LONG _nIndex, BSTR* _pbsNameOrType,
                                           BSTR* _pbsDescription) {
  CComPtr<IQvDevice> source;
  SourceObjectGet(eVxLSO_GetByIndex, _bsType, IID_IQvDevice, reinterpret_cast<void**>(&source.p));
  if (!source) return E_UNEXPECTED;
  const std::u16string type = SourceType(_bsType);
  if (_bTypes) {
    const HRESULT hr = VxDeviceSwitch::GetByIndex(source, _bTypes, CComBSTR(type.c_str()), _nIndex, _pbsNameOrType, nullptr);
    if (SUCCEEDED(hr)) Put(_pbsDescription, u"");
    return hr;
  }
  CComBSTR option;
  const eQvDeviceType device = DeviceTypeFromName(type.c_str(), std::addressof(option));
  HRESULT hr;
  if (device != eQvDT_All) {
    CComBSTR name;
    LONG busy = 0;
    hr = source->DeviceGetByIndex(device, _nIndex, &name, &busy);
    if (SUCCEEDED(hr)) Put(_pbsNameOrType, name);
  } else {
    CComQIPtr<IQvProps> props(source);
    CComBSTR value, help;
    hr = props ? props->PropsOptionGetByIndex(option, _nIndex, &value, &help) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) Put(_pbsNameOrType, value);
  }
  if (SUCCEEDED(hr)) Put(_pbsDescription, u"");
  return hr;
}

STDMETHODIMP CCoVxLiveQv::DeviceSet(BSTR _bsType, BSTR _bsName, BSTR _bsParam) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxLiveQv::DeviceSet", u"CCoVxLiveQv::DeviceSet('%ws', '%ws', '%ws')", Str(_bsType),
              Str(_bsName), Str(_bsParam));
  if (_bsType && std::u16string_view(_bsType) == u"mask" && SameNoCase(_bsName, kNone)) {
    MaskRelease();
    SelectionKeep(u"mask", kNone);
    return S_OK;
  }
  const HRESULT hr = DeviceApply(_bsType, _bsName, _bsParam);
  if (FAILED(hr)) return hr;
  SelectionKeep(Str(_bsType), Str(_bsName));
  return hr;
}

// The device a kept selection node names (its "id") is made the source's choice again. The node's
// other attributes describe the device as it was read, and are not applied.
HRESULT CCoVxLiveQv::OnDeviceSet(BSTR type, const XMLNodePtr& node) {
  if (node.IsEmpty()) return E_POINTER;
  CComBSTR name;
  if (!node.Peek()->AttrTextGet(u"id", name) || !name.Length()) return kNotFound;
  return DeviceApply(type, name, nullptr);
}

// The choice of `name` for `type` on the source the type reaches: a listed device, "<None>" for
// the video, an unlisted link, or a value of an option property.
HRESULT CCoVxLiveQv::DeviceApply(BSTR type, BSTR name, BSTR param) {
  CComPtr<IQvDevice> source;
  SourceObjectGet(eVxLSO_Set, type, IID_IQvDevice, reinterpret_cast<void**>(&source.p));
  if (!source) return E_UNEXPECTED;
  const std::u16string sourceType = SourceType(type);
  CComBSTR option;
  const eQvDeviceType device = DeviceTypeFromName(sourceType.c_str(), std::addressof(option));
  if (device == eQvDT_All) {
    CComQIPtr<IQvProps> props(source);
    CComBSTR value;
    HRESULT hr = OptionIndex(props, option, name, value);
    if (SUCCEEDED(hr)) hr = props->PropsSet(option, value);
    return hr;
  }
  if (const LONG index = ListIndex(source, device, name); index >= 0) return source->DeviceSet(device, index, param);
  if (device == eQvDT_Video && SameNoCase(name, kNone)) return SetVideoNone(source);
  return device == eQvDT_TsLink ? LinkNotListed(source, name) : kNotFound;
}

// "<None>": MAIN lets its device go; the choice stays "<None>".
HRESULT CCoVxLiveQv::SetVideoNone(IQvDevice* source) {
  source->DeviceClose();
  return S_OK;
}

// The type's node (the path's nodes made as needed, through the selected devices) names `name`
// as its selection, with a node of its own for that device.
void CCoVxLiveQv::SelectionKeep(LPCWSTR type, LPCWSTR name) {
  std::vector<std::u16string> parts = DevicePathSplit(type);
  XMLNodePtr node = m_pDeviceTree;
  for (size_t i = 0; i < parts.size() && !node.IsEmpty(); ++i) {
    XMLNodePtr typeNode = DeviceChildGet(node, parts[i], true);
    if (typeNode.IsEmpty()) return;
    if (i + 1 == parts.size()) {
      XMLNodePtr device;
      if (!typeNode.Peek()->ChildFindById(device, name, -1, u"name", 4)) {
        device = XMLParse::XMLNodeNew(u"name");
        device.Peek()->AttrStringSet(u"id", name, true);
        typeNode.Peek()->ChildAppend(device);
      }
      typeNode.Peek()->AttrStringSet(u"name", name, true);
      return;
    }
    node = SelectedDeviceNodeGet(typeNode);
  }
}

STDMETHODIMP CCoVxLiveQv::DeviceGet(BSTR _bsType, BSTR* _pbsName, BSTR* _pbsParam, LONG* _pnIndex) {
  if (_pnIndex) *_pnIndex = -1;
  CComPtr<IQvDevice> source;
  SourceObjectGet(eVxLSO_Get, _bsType, IID_IQvDevice, reinterpret_cast<void**>(&source.p));
  if (!source) return kWrongState;
  std::vector<std::u16string> path = DevicePathSplit(Str(_bsType));
  XMLNodePtr node = DeviceNodeFind(m_pDeviceTree, path);
  CComBSTR chosen;
  if (node.IsEmpty() || !node.Peek()->AttrTextGet(u"name", chosen) || !chosen.Length()) return kWrongState;
  Put(_pbsName, chosen);
  if (_pnIndex) {
    const std::u16string type = SourceType(_bsType);
    const eQvDeviceType device = DeviceTypeFromName(type.c_str());
    if (device != eQvDT_All) *_pnIndex = ListIndex(source, device, chosen);
  }
  if (_pbsParam) {
    // The selected device's node, refreshed from the source's own properties.
    XMLNodePtr selected = SelectedDeviceNodeGet(node);
    CComBSTR text;
    if (!selected.IsEmpty()) {
      XMLCopyPropsToNode(source, XMLNodePtr(selected).Detach());
      static_cast<IVxNode*>(selected.Peek())->AttributesSave(&text);
    }
    Put(_pbsParam, text);
  }
  return S_OK;
}
