/*
 * Lists, selects and reports devices by type name and device name, in two independent ways. The
 * functions of VxDeviceSwitch translate such calls for an inner IQvDevice: DeviceTypeFromName
 * decides whether the type text means a device type, handled by index on the device, or a property
 * with options, handled through its IQvProps. CVxDeviceTreeCore instead answers from an XML tree
 * whose top nodes are types and whose children are devices; the chosen device is kept as the type
 * node's "name" attribute. Its four device methods take the tree lock first and hold it to the
 * end, host callbacks included.
 */
#include "Classes/VxDeviceBase.h"

#include <memory>
#include <string_view>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\Classes\\VxDeviceBase";
constexpr HRESULT kHrEmpty = static_cast<HRESULT>(0x800710D2);
constexpr HRESULT kHrInvalidIndex = static_cast<HRESULT>(0x80070585);
constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kHrPathNotFound = static_cast<HRESULT>(0x80070003);
constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);
constexpr LONG kFixedTypes = 5;
// The order is the public index: 0 to 4 are these names, and the inner renderer's option
// properties follow from 5.
constexpr LPCWSTR kTypeNames[kFixedTypes] = {u"video", u"mask", u"audio", u"ext-audio", u"tslink"};

LPCWSTR Str(LPCWSTR s) { return s ? s : u""; }
// A null text equals an empty one, so callers that must tell them apart test the pointer too.
bool SameNoCase(LPCWSTR a, LPCWSTR b) { return _wcsicmp(Str(a), Str(b)) == 0; }
// Frees the string already in `*out`, so the caller must pass null or a valid BSTR there. A null
// `out` means the value isn't wanted; a null text is stored as an empty string.
void Put(BSTR* out, LPCWSTR text) {
  if (!out) return;
  SysFreeString(*out);
  *out = SysAllocString(Str(text));
}

// "keying" shows its values as names; other option properties show their help texts.
bool ValueIsName(LPCWSTR option) { return SameNoCase(option, u"keying"); }

// Walks the top-level properties of the inner renderer that have options, up to the first node entry:
// answers the (index)-th one's name (empty past the end, or for index -1) and counts those seen.
CComBSTR OptionPropertyWalk(IQvProps* props, LONG index, LONG* seen) {
  LONG count = 0;
  *seen = 0;
  if (!props || FAILED(props->PropsGetCount(nullptr, &count))) return CComBSTR();
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, value;
    LONG node = 0;
    // An entry that can't be read ends the walk just as a node does.
    if (FAILED(props->PropsGetByIndex(nullptr, i, &name, &value, &node)) || node) break;
    LONG options = 0;
    if (FAILED(props->PropsOptionGetCount(name, &options)) || options <= 0) continue;
    // Compared before counting up. With A (no options), B and C (both with options), index 1 skips
    // A, passes B as 0 and returns C.
    if ((*seen)++ == index) return name;
  }
  return CComBSTR();
}

CComBSTR OptionPropertyAt(IQvProps* props, LONG index) {
  LONG seen = 0;
  return index < 0 ? CComBSTR() : OptionPropertyWalk(props, index, &seen);
}

LONG OptionPropertyCount(IQvProps* props) {
  LONG seen = 0;
  // No position equals -1, so the walk never stops at a match and `seen` ends as the full count.
  OptionPropertyWalk(props, -1, &seen);
  return seen;
}

// The first child that is no text entry and whose `name` is `name` (exact), and its position.
XMLNodePtr ChildNamed(const XMLNodePtr& parent, LPCWSTR name, int* position = nullptr) {
  for (int i = 0, n = parent.Peek()->ChildCount(); i < n; ++i) {
    XMLNodePtr child;
    CComBSTR found;
    if (parent.Peek()->ChildAt(i, child) && !child.Peek()->IsText() && child.Peek()->AttrTextGet(u"name", found) &&
        std::u16string_view(Str(found)) == Str(name)) {
      // Written only on a match, so callers preset it. It counts text entries too and so fits
      // ChildAt.
      if (position) *position = i;
      return child;
    }
  }
  return XMLNodePtr();
}

CComPtr<IQvProps> PropsOf(IQvDevice* inner) {
  // Null when the device has no IQvProps; callers check for it.
  CComQIPtr<IQvProps> props(inner);
  return CComPtr<IQvProps>(props);
}
}  // namespace

// Known device names are tried first; anything else is taken as a property name, and eQvDT_All
// then tells the caller to use `option`. "renderer::keying" gives eQvDT_All with option "keying".
// `option` is written in that case only.
eQvDeviceType DeviceTypeFromName(LPCWSTR type, CComBSTR* option, bool* isMask) {
  // "mask" and "video" both return eQvDT_Video, so this flag is the only way to tell them apart.
  if (isMask) *isMask = SameNoCase(type, u"mask") && type;
  if (type) {
    if (SameNoCase(type, u"video") || SameNoCase(type, u"renderer") || SameNoCase(type, u"mask")) return eQvDT_Video;
    if (SameNoCase(type, u"audio")) return eQvDT_Audio;
    if (SameNoCase(type, u"ext_audio")) return eQvDT_ExtAudio;
    if (SameNoCase(type, u"tslink")) return eQvDT_TsLink;
    if (LPCWSTR tail = nullptr; StrStartsWithI(type, u"ext_audio.", &tail)) {
      const std::u16string_view rest(tail);
      int n = 0;
      bool digits = !rest.empty() && rest.size() <= 3;
      for (char16_t c : rest) digits = digits && c >= u'0' && c <= u'9', n = n * 10 + (c - u'0');
      // Numbers 2 to 16 map to the enum values 3 to 17: "ext_audio.2" gives 3. "ext_audio.1" and
      // "ext_audio.17" fall through and count as property names.
      if (digits && n >= 2 && n <= 16) return static_cast<eQvDeviceType>(n + 1);
    }
  }
  if (option) {
    LPCWSTR name = Str(type);
    // At most one prefix is cut off, since the loop ends at the first that fits.
    for (LPCWSTR prefix : {u"video::", u"renderer::", u"mask::"})
      if (StrStartsWithI(name, prefix, &name)) break;
    *option = name;
  }
  return eQvDT_All;
}

// ---- the frame-level path ----

namespace VxDeviceSwitch {

HRESULT GetCount(IQvDevice* inner, LONG types, BSTR type, LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  const CComPtr<IQvProps> props = PropsOf(inner);
  // A nonzero `types` asks for the number of type names and ignores `type`. An inner device with
  // two option properties gives 7, one without IQvProps 5.
  if (types) {
    *count = kFixedTypes + OptionPropertyCount(props);
    return S_OK;
  }
  CComBSTR option;
  const eQvDeviceType device = DeviceTypeFromName(type, std::addressof(option));
  if (device != eQvDT_All) return inner->DeviceGetCount(device, count);
  if (!props) return kHrEmpty;
  return props->PropsOptionGetCount(option, count);
}

HRESULT GetByIndex(IQvDevice* inner, LONG types, BSTR type, LONG index, BSTR* name, BSTR* description) {
  CComBSTR option;
  const eQvDeviceType device = DeviceTypeFromName(type, std::addressof(option));
  const CComPtr<IQvProps> props = inner ? PropsOf(inner) : CComPtr<IQvProps>();
  if (types) {
    // These names need no inner device. Index 6 goes past them and becomes 6 - 5 = 1, the second
    // option property.
    if (index >= 0 && index < kFixedTypes) {
      Put(name, kTypeNames[index]);
      return S_OK;
    }
    const CComBSTR property = index >= kFixedTypes ? OptionPropertyAt(props, index - kFixedTypes) : CComBSTR();
    // An empty name means the index is past the last property, which is how a caller's enumeration
    // ends.
    if (!property.Length()) return kHrInvalidIndex;
    Put(name, property);
    return S_OK;
  }
  if (device != eQvDT_All && inner) {
    CComBSTR device_name;
    LONG busy = 0;
    const HRESULT hr = inner->DeviceGetByIndex(device, index, name ? &device_name : nullptr, &busy);
    // The caller's string is replaced only if the device delivered a name. The busy text goes with
    // eQvDT_Video alone, which includes "mask".
    if (name && device_name.m_str) Put(name, device_name);
    if (device == eQvDT_Video && description) Put(description, busy ? u"isBusy=true" : u"isBusy=false");
    return hr;
  }
  // Reached for a device type only when `inner` is null, as the branch above returns otherwise.
  if (device != eQvDT_All && index < 0) {  // "mask" without a renderer
    Put(name, u"<None>");
    return S_OK;
  }
  if (!props) return S_FALSE;
  CComBSTR value, help;
  const HRESULT hr = props->PropsOptionGetByIndex(option, index, &value, &help);
  if (SUCCEEDED(hr)) {
    const bool valueIsName = ValueIsName(option);
    // For "keying" the caller sees the value as name and the help text as description; for other
    // properties it is the other way round.
    Put(name, valueIsName ? value : help);
    Put(description, valueIsName ? help : value);
  }
  return hr;
}

HRESULT Set(IQvDevice* inner, BSTR type, BSTR name, BSTR param) {
  CComBSTR option;
  const eQvDeviceType device = DeviceTypeFromName(type, std::addressof(option));
  if (device != eQvDT_All) {
    LONG count = 0;
    inner->DeviceGetCount(device, &count);
    for (LONG i = 0; i < count; ++i) {
      CComBSTR found;
      LONG busy = 0;
      // Unreadable entries are skipped. Names match in any case, and among equal names the lowest
      // index wins.
      if (FAILED(inner->DeviceGetByIndex(device, i, &found, &busy)) || !SameNoCase(found, name)) continue;
      VX_TRACE_AT(kSource, 0, "IVxDeviceBaseSwitch::DeviceSet", u"(%ws,%ws,%ws) Set DEVICE(Type:%d):Idx=%d", Str(type),
                  Str(name), Str(param), INT(device), INT(i));
      return inner->DeviceSet(device, i, param);
    }
    return kHrNotFound;
  }
  const CComPtr<IQvProps> props = PropsOf(inner);
  if (!props) return E_INVALIDARG;
  LONG count = 0;
  props->PropsOptionGetCount(option, &count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR value, help;
    if (FAILED(props->PropsOptionGetByIndex(option, i, &value, &help))) continue;
    const std::u16string_view given(Str(name));
    // Either text is accepted, in exact case, so whichever of the two GetByIndex or Get showed as
    // the name can be handed back here.
    if (given != Str(help) && given != Str(value)) continue;
    VX_TRACE_AT(kSource, 0, "IVxDeviceBaseSwitch::DeviceSet", u"(%ws,%ws,%ws) Set OPTION:%ws=%ws (Desc:%ws)", Str(type),
                Str(name), Str(param), Str(option), Str(value), Str(help));
    const HRESULT hr = props->PropsSet(option, value);
    // Other success codes become S_OK here, while the direct write at the end returns its result
    // as it is.
    return FAILED(hr) ? hr : S_OK;
  }
  VX_TRACE_AT(kSource, 0, "IVxDeviceBaseSwitch::DeviceSet", u"(%ws,%ws,%ws) Set props:%ws=%ws", Str(type), Str(name),
              Str(param), Str(option), Str(name));
  // No listed option matched, or the property has none: the name itself is written as the value.
  return props->PropsSet(option, name);
}

HRESULT Get(IQvDevice* inner, BSTR type, BSTR* name, BSTR* param, LONG* index) {
  CComBSTR option;
  const eQvDeviceType device = DeviceTypeFromName(type, std::addressof(option));
  // For a device the inner object fills name and index itself; `param` is left untouched.
  if (device != eQvDT_All) return inner->DeviceGet(device, index, name);
  const CComPtr<IQvProps> props = PropsOf(inner);
  if (!props) return E_INVALIDARG;
  CComBSTR value, help;
  const HRESULT hr = props->PropsOptionGet(option, index, &value, &help);
  const bool valueIsName = ValueIsName(option);
  Put(name, valueIsName ? value : help);
  Put(param, valueIsName ? help : value);
  return hr;
}

}  // namespace VxDeviceSwitch

// ---- the provider mode's tree ----

CVxDeviceTreeCore::CVxDeviceTreeCore() : m_root(XMLParse::XMLNodeNew(u"m-device")) {}

// Gives an empty node for a null or empty type, an empty tree or an unknown path, so callers need
// just one test.
XMLNodePtr CVxDeviceTreeCore::TypeNode(LPCWSTR type) {
  XMLNodePtr node;
  if (!type || !*type || m_root.IsEmpty() || !m_root.Peek()->NodeGetByPath(node, type, false)) return XMLNodePtr();
  return node;
}

// May change the tree: a "name" that no longer matches a child is removed, so call it only under
// the tree lock.
XMLNodePtr CVxDeviceTreeCore::Chosen(const XMLNodePtr& typeNode) {
  CComBSTR chosen;
  if (!typeNode.Peek()->AttrTextGet(u"name", chosen) || !chosen.Length()) return XMLNodePtr();
  if (XMLNodePtr child = ChildNamed(typeNode, chosen); !child.IsEmpty()) return child;
  static constexpr LPCWSTR kName[] = {u"name", nullptr};
  typeNode.Peek()->AttrRemove(kName);  // the chosen device is gone
  return XMLNodePtr();
}

HRESULT CVxDeviceTreeCore::DeviceGetCount_(LONG types, BSTR type, LONG* count) {
  CRWSynchroLock lock(m_lockTree, true);
  // Comes before the node lookup so that whatever the host changes in the tree is counted.
  // DeviceGetByIndex_ makes no such call and reads the tree as it stands.
  if (!types && SameNoCase(type, u"video") && type) DeviceHostFill();
  if (!count) return E_POINTER;
  *count = 0;
  if (!type || !*type) {
    *count = m_root.IsEmpty() ? 0 : m_root.Peek()->ChildCount();
    return S_OK;
  }
  XMLNodePtr node = TypeNode(type);
  if (node.IsEmpty()) {
    VX_TRACE_AT(kSource, 4, "IVxDeviceBase::DeviceGetCount",
                u"###Err### IVxDeviceBase::DeviceGetCount - pT->TreeGetNodeEx('%ws') FAILED \n", Str(type));
    return S_FALSE;
  }
  // A nonzero `types` goes one level deeper and counts the children of the chosen device; without
  // a chosen one the count stays 0.
  if (types && (node = Chosen(node)).IsEmpty()) return S_FALSE;
  *count = node.Peek()->ChildCount();
  return S_OK;
}

HRESULT CVxDeviceTreeCore::DeviceGetByIndex_(LONG types, BSTR type, LONG index, BSTR* name, BSTR* description) {
  CRWSynchroLock lock(m_lockTree, true);
  XMLNodePtr node = m_root;
  if (type && *type) {
    node = TypeNode(type);
    if (node.IsEmpty()) {
      VX_TRACE_AT(kSource, 4, "IVxDeviceBase::DeviceGetByIndex",
                  u"###Err### IVxDeviceBase::DeviceGetByIndex - pT->TreeGetNodeEx('%ws') FAILED \n", Str(type));
      return kHrPathNotFound;
    }
    if (types && (node = Chosen(node)).IsEmpty()) return S_FALSE;
  }
  XMLNodePtr child;
  // The index counts the children of the level picked above: the types for an empty type, else the
  // devices, or the chosen device's children.
  if (index < 0 || index >= node.Peek()->ChildCount() || !node.Peek()->ChildAt(index, child)) return E_INVALIDARG;
  if (!name) return E_POINTER;
  CComBSTR text;
  // Devices are shown by their "name" attribute; other levels, and devices without one, by their
  // element name.
  if (types || !child.Peek()->AttrTextGet(u"name", text)) child.Peek()->NameGet(text);
  Put(name, text);
  if (description) {
    // Freed and cleared first, because NodeSaveXML gets the caller's variable directly.
    SysFreeString(*description);
    *description = nullptr;
    child.Peek()->NodeSaveXML(description);
  }
  return S_OK;
}

HRESULT CVxDeviceTreeCore::DeviceSet_(BSTR type, BSTR name, BSTR param) {
  CRWSynchroLock lock(m_lockTree, true);
  VX_TRACE_AT(kSource, 0, "IVxDeviceBase::DeviceSet", u"IVxDeviceBase::DeviceSet('%ws', '%ws', '%ws')\n", Str(type),
              Str(name), Str(param));
  XMLNodePtr node = TypeNode(type);
  if (node.IsEmpty()) {
    VX_TRACE_AT(kSource, 4, "IVxDeviceBase::DeviceSet", u"###Err### IVxDeviceBase::DeviceSet - pT->TreeGetNodeEx('%ws') FAILED \n",
                Str(type));
    return kHrPathNotFound;
  }
  XMLNodePtr device = ChildNamed(node, name);
  if (device.IsEmpty()) return kHrFileNotFound;
  // A text with "=" updates the device's attributes, as in "a=1"; other text becomes the node's
  // value. A null or empty `param` changes nothing.
  if (param && std::u16string_view(param).find(u'=') != std::u16string_view::npos) {
    static_cast<IVxAttributes*>(device.Peek())->AttributesMultipleSet(param, eVxUT_Update);
  } else if (param && *param) {
    device.Peek()->NodeValueSetStr(param);
  }
  // The host is asked after the parameters are in the node, so it sees them, and before the choice
  // is recorded, so a refusal leaves the previous choice in place.
  const HRESULT hr = DeviceHostSet(type, device);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 4, "IVxDeviceBase::DeviceSet",
                u"###Err### IVxDeviceBase::DeviceSet - pT->OnDeviceSet('%ws', '%ws') FAILED hr = 0x%08X\n", Str(type),
                Str(name), DWORD(hr));
    return hr;
  }
  // This is the record that Chosen and DeviceGet_ read back.
  node.Peek()->AttrStringSet(u"name", Str(name), true);
  return S_OK;
}

HRESULT CVxDeviceTreeCore::DeviceGet_(BSTR type, BSTR* name, BSTR* param, LONG* index) {
  CRWSynchroLock lock(m_lockTree, true);
  XMLNodePtr node = TypeNode(type);
  if (node.IsEmpty()) {
    VX_TRACE_AT(kSource, 4, "IVxDeviceBase::DeviceGet", u"###Err### IVxDeviceBase::DeviceGet - pT->TreeGetNodeEx('%ws') FAILED \n",
                Str(type));
    return E_INVALIDARG;
  }
  CComBSTR chosen;
  // The type exists but nothing has been chosen; the outputs aren't touched.
  if (!node.Peek()->AttrTextGet(u"name", chosen) || !chosen.Length()) return kHrWrongState;
  if (index) {
    *index = -1;
    // The index stays -1 when the chosen name has no child any more. Unlike Chosen, this leaves
    // the attribute in place and still reports the name.
    ChildNamed(node, chosen, index);
  }
  Put(name, chosen);
  if (param) {
    CComBSTR text;
    if (!node.Peek()->NodeValueGetStr(text) || !text.Length()) {
      text.Empty();
      static_cast<IVxAttributes*>(node.Peek())->AttributesSave(&text);
    }
    Put(param, text);
  }
  VX_TRACE_AT(kSource, 0, "IVxDeviceBase::DeviceGet", u"IVxDeviceBase::DeviceGet('%ws') = %ws\n", Str(type),
              Str(chosen));
  return S_OK;
}
