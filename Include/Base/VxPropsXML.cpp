/*
 * Carries settings from XML nodes into COM objects and between nodes and plain format records.
 * XMLCopyVxProps chooses the target's interface once and CopyNode then walks the attributes,
 * passing every value as a string. Loading a file runs from raw bytes through wide text to the
 * node's parser. Functions that receive a node holder move the node into a local holder and empty
 * the caller's at once, so it is empty on the error paths too.
 */
#include "Base/VxPropsXML.h"

#include <exception>
#include <memory>
#include <vector>

#include "Base/VxFileRead.h"
#include "Base/VxFormatText.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxTextDecode.h"
#include "Base/VxVidPropsNode.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "atlbase.h"
#include "windows.h"

namespace {
constexpr const char* kSource = "Include\\Base\\VxHelpers";

// Null text gives a null string without an error; only a failed allocation throws. Neither
// CopyNode nor XMLCopyVxProps catches that HRESULT, so it reaches their caller.
CComBSTR Copy(LPCWSTR text) {
  CComBSTR copy(text);
  if (text && !copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

// Null parts count as empty text. "a::", "b" and "::" give "a::b::", which is how CopyNode builds
// the prefix of a child.
CComBSTR Join(LPCWSTR a, LPCWSTR b, LPCWSTR c = nullptr) {
  std::u16string text(a ? a : u"");
  if (b) text += b;
  if (c) text += c;
  CComBSTR out(static_cast<int>(text.size()), text.c_str());
  if (!out) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return out;
}

// The property interface of the target: IVxProps, else IQvProps (same slots).
CComPtr<IVxProps> PropsOf(IUnknown* target) {
  CComPtr<IVxProps> props;
  if (SUCCEEDED(target->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props))) && props) return props;
  props.Release();
  CComPtr<IQvProps> qv;
  if (SUCCEEDED(target->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&qv))) && qv) props = qv;
  return props;
}

// Works in two modes. With a name list it looks up just those paths and uses neither the prefix,
// the recursion nor keepExisting; without one it walks the attributes by index. The caller
// guarantees that at least one of `props` and `attrs` is set, and `props` wins when both are.
INT CopyNode(CoXMLNode* node, IUnknown* target, IVxProps* props, IVxAttributes* attrs, const LPCWSTR* names,
             LPCWSTR prefix, bool recursive, bool keepExisting) {
  INT copied = 0;
  if (names) {
    for (const LPCWSTR* name = names; *name; ++name) {
      BYTE found = 0;
      CComBSTR value;
      XMLParse::PropsGetStr(node, *name, value, nullptr, &found);
      // The flag decides, not the text: a path that is absent is skipped instead of overwriting
      // the target's property with an empty string.
      if (!found) continue;
      VX_TRACE_AT(kSource, eVxLL_Trace, "XMLCopyVxProps", u"XMLCopyVxProps(%ws,%ws)\n", *name,
                  value.m_str ? value.m_str : u"");
      CComBSTR key = Copy(*name);
      const HRESULT hr = props ? SEH_PropsSet(props, key, value) : attrs->AttributesStringSet(key, value);
      if (SUCCEEDED(hr)) ++copied;
    }
    return copied;
  }

  for (int i = 0;; ++i) {
    CComBSTR name, value;
    {
      // Held just long enough to copy one name and value, so the target's code below never runs
      // under the node's attribute lock. The count is read again in each round, which ends the
      // loop properly if attributes are removed in between.
      CRWSynchroLock lock(node->AttrLock(), false);
      if (i >= node->AttrCount()) break;
      node->AttrNameGetByIndex(i, std::addressof(name));
      node->AttrGetByIndexStr(i, std::addressof(value));
    }
    if (!value.m_str) continue;  // an attribute without a value
    CComBSTR key = Join(prefix, name);
    HRESULT hr;
    if (props) {
      CComBSTR current;
      // Only S_OK counts as existing; a target that answers S_FALSE or an error still gets the new
      // value. The attribute route below makes no such check.
      if (props->PropsGet(key, &current) == S_OK && keepExisting) continue;
      // Through the guard as well: a target that throws must not take the copy (and the caller)
      // down with it.
      hr = SEH_PropsSet(props, key, value);
    } else {
      hr = attrs->AttributesStringSet(key, value);
    }
    if (SUCCEEDED(hr)) ++copied;
  }

  if (recursive) {
    for (int i = 0; i < node->ChildCount(); ++i) {
      XMLNodePtr child;
      if (!node->ChildAt(i, child)) break;
      XMLParse::XMLHeld<CoXMLNode> held(child);
      if (!held || held->IsText()) continue;
      CComBSTR childName;
      held->NameGet(childName);
      // Nested elements become path-like keys: with an empty prefix, the attribute "rate" of the
      // child "video" is stored as "video::rate", and one level deeper the prefix grows to
      // "video::codec::".
      CComBSTR childPrefix = Join(prefix, childName, u"::");
      copied += CopyNode(held.get(), target, props, attrs, nullptr, childPrefix, recursive, keepExisting);
    }
  }
  return copied;
}

// Zero stands for "not set" and is never written. A value that the table has no name for is left
// out as well, so no bare number ends up in the attribute.
bool NamedAttrSet(CoXMLNode* node, LPCWSTR attr, const LPCWSTR* table, LONG value) {
  if (!node || value == 0) return false;
  LPCWSTR name = NameTableAt(table, value);
  if (!name) return false;
  return node->AttrStringSet(attr, name, true);
}
}  // namespace

HRESULT SEH_PropsSet(IVxProps* props, BSTR name, BSTR value) {
  if (!props) return E_UNEXPECTED;
  try {
    return props->PropsSet(name, value);
  } catch (const std::exception& e) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "SEH_PropsSet", u"###Err### PropsSet(%ws,%ws): Exception %hs\n",
                name ? name : u"", value ? value : u"", e.what());
  } catch (...) {
    // Anything not derived from std::exception lands here, such as a thrown HRESULT; it has no
    // text to show, so a fixed word is logged.
    VX_TRACE_AT(kSource, eVxLL_Trace, "SEH_PropsSet", u"###Err### PropsSet(%ws,%ws): Exception %hs\n",
                name ? name : u"", value ? value : u"", "unknown");
  }
  return E_UNEXPECTED;
}

INT XMLCopyVxProps(XMLNodePtr& _pXMLNode, IUnknown* target, const LPCWSTR* names, LPCWSTR prefix, bool recursive,
                   bool keepExisting) {
  XMLParse::XMLHeld<CoXMLNode> node(_pXMLNode);
  // The local holder must take the node before this line, since the caller's reference may be the
  // last one.
  _pXMLNode.Release();
  {
    // The parameter has just been emptied, so the assertion tests the held node through a local of
    // the same name. The braces end that shadowing.
    const bool _pXMLNode = static_cast<bool>(node);
    VX_ASSERT_AT(kSource, _pXMLNode);
  }
  if (!node || !target) return 0;
  CComPtr<IVxAttributes> attrs;
  target->QueryInterface(IID_IVxAttributes, reinterpret_cast<void**>(&attrs));
  CComPtr<IVxProps> props = PropsOf(target);
  // Either interface is enough. The attribute interface is used only when the target offers no
  // property interface.
  if (!props && !attrs) return 0;
  return CopyNode(node.get(), target, props, attrs, names, prefix, recursive, keepExisting);
}

HRESULT XMLFileTextRead(LPCWSTR fileName, std::vector<char16_t>& text) {
  text.clear();
  std::vector<BYTE> bytes;
  const HRESULT hr = FileReadAll(fileName, bytes);
  if (FAILED(hr)) return hr;
  try {
    // Room for two wide characters per byte plus a terminator: 3 bytes reserve 7 characters. The
    // zero fill terminates the text, and the vector is not trimmed afterwards, so its size is not
    // the text's length. An empty file leaves a lone terminator.
    text.assign(2 * bytes.size() + 1, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!bytes.empty()) TextToWide(bytes.data(), static_cast<INT>(bytes.size()), text.data());
  return S_OK;
}

HRESULT XMLNodeLoadFromFile(CoXMLNode* node, LPCWSTR fileName) {
  if (!node) return E_POINTER;
  if (!fileName) return E_INVALIDARG;
  std::vector<char16_t> text;
  const HRESULT hr = XMLFileTextRead(fileName, text);
  if (FAILED(hr)) return hr;
  try {
    return node->ParseElement(text.data(), nullptr, false);
  } catch (...) {
    // Called inside the handler, while the exception is still current, to turn it into a result
    // code, so a parse that throws also ends as an HRESULT.
    return XMLParse::XMLCaughtResult();
  }
}

HRESULT AudPropsToXML(XMLNodePtr& _pXMLNode, const VX_AUD_PROPS* _pAudProps) {
  XMLParse::XMLHeld<CoXMLNode> node(_pXMLNode);
  _pXMLNode.Release();
  {
    const bool _pXMLNode = static_cast<bool>(node);
    VX_ASSERT_AT(kSource, _pXMLNode && _pAudProps);
  }
  if (!node || !_pAudProps) return E_POINTER;
  if (_pAudProps->nChannels != 0) node->AttrIntSet(u"channels", _pAudProps->nChannels, true);
  if (_pAudProps->nSamplesPerSec != 0) node->AttrIntSet(u"rate", _pAudProps->nSamplesPerSec, true);
  if (_pAudProps->nBitsPerSample != 0) node->AttrIntSet(u"bits", _pAudProps->nBitsPerSample, true);
  return S_OK;
}

// Attributes that are missing leave their fields alone, so the caller must fill the record with
// defaults before the call.
HRESULT AudPropsFromXML(XMLNodePtr& _pXMLNode, VX_AUD_PROPS* _pAudProps) {
  XMLParse::XMLHeld<CoXMLNode> node(_pXMLNode);
  _pXMLNode.Release();
  VX_ASSERT_AT(kSource, _pAudProps);
  if (!node || !_pAudProps) return E_POINTER;
  NodeIntGet(node.get(), u"channels", &_pAudProps->nChannels);
  NodeIntGet(node.get(), u"rate", &_pAudProps->nSamplesPerSec);
  NodeIntGet(node.get(), u"bits", &_pAudProps->nBitsPerSample);
  return S_OK;
}

HRESULT VidPropsToNode(XMLNodePtr& _pXMLNode, const VX_VID_PROPS* _pVidProps, bool skipFormat) {
  XMLParse::XMLHeld<CoXMLNode> node(_pXMLNode);
  _pXMLNode.Release();
  {
    const bool _pXMLNode = static_cast<bool>(node);
    VX_ASSERT_AT(kSource, _pXMLNode);
  }
  if (!node || !_pVidProps) return E_POINTER;
  const VX_VID_PROPS& p = *_pVidProps;
  if (p.eVideoFormat != 0 && !skipFormat) {
    // A format without a name is left out silently and the function still returns S_OK.
    if (LPCWSTR name = VideoFormatName(p.eVideoFormat)) node->AttrStringSet(u"video_format", name, true);
  }
  if (p.nWidth != 0) node->AttrIntSet(u"width", p.nWidth, true);
  if (p.nHeight != 0) node->AttrIntSet(u"height", p.nHeight, true);
  // The comparison also drops negative rates and NaN.
  if (p.dblRate > 0) node->AttrDoubleSet(u"rate", p.dblRate, true);
  if (p.fccType != 0) {
    WCHAR fcc[32];
    node->AttrStringSet(u"pixel_format", FourCCToStr(static_cast<DWORD>(p.fccType), fcc, 32), true);
  }
  // Both parts are needed: 16 and 9 are written, 16 and 0 are not.
  if (p.nAspectX > 0 && p.nAspectY > 0) {
    WCHAR aspect[32];
    node->AttrStringSet(u"aspect_ratio", AspectToStr(p.nAspectX, p.nAspectY, aspect, 32), true);
  }
  // The results are ignored on purpose of the contract: an unset or unnamed value simply leaves
  // its attribute out.
  InterlaceToNode(node.get(), &p.eInterlace);
  ScaleTypeToNode(node.get(), &p.eScaleType);
  return S_OK;
}

bool InterlaceToNode(CoXMLNode* node, const eVxInterlace* value) {
  return value && NamedAttrSet(node, u"interlace", g_aInterlaceNames, *value);
}

bool ScaleTypeToNode(CoXMLNode* node, const eVxScaleType* value) {
  return value && NamedAttrSet(node, u"scale_type", g_aScaleTypeNames, *value);
}

// Emptying `out` first means that a failure returns an empty holder, not the previous node. The
// node is built in `made` and handed over at the end. A null line gives a node without attributes,
// and the result of parsing the line does not affect the return.
XMLNodePtr& ParamNodeFromText(XMLNodePtr& out, LPCWSTR line) {
  out.Release();
  XMLNodePtr made;
  if (FAILED(CoXMLNode::CreateNamed(made, u"node_param", nullptr)) || made.IsEmpty()) return out;
  if (line) {
    XMLParse::XMLHeld<CoXMLNode> node(made);
    static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.get())
        ->AttributesMultipleSet(line, nullptr, false, eVxUT_ClearDest, true);
  }
  out = made;
  return out;
}
