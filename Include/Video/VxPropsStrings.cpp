// Property string helpers of the conversion code.
#include "Video/VxPropsStrings.h"

#include <climits>
#include <string>

#include "Base/VxFourCC.h"
#include "XML/XMLOptionList.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

using XMLParse::XMLAttrPtr;
using XMLParse::XMLName;

// ---- option descriptions and well-known keys ----

XMLNodePtr AttributesInfoOptionSet(CoXMLNode* attributesInfo, const LPCWSTR* values) {
  XMLNodePtr child;
  // An empty pointer comes back when there is no parent or the node can't be had; the values are
  // set only on a node that was found or created.
  if (!attributesInfo || !attributesInfo->NodeGetByPath(child, u"external_audio", true)) return child;
  XMLOptionValuesSet(child.Peek(), values);
  return child;
}

// A known FourCC name wins. Empty text or "default" in any case gives 0, leaving the choice open,
// and any other text, a misspelt name included, gives ARGB32 rather than an error.
eQvCC PropsPixelFormatGet(CoXMLNode* tree) {
  if (!tree) return static_cast<eQvCC>(0);
  CComBSTR text;
  XMLParse::PropsGetStr(tree, u"pixel_format", text);
  const DWORD fcc = FourCCFromName(text.m_str);
  if (fcc) return static_cast<eQvCC>(fcc);
  if (text.Length() == 0 || lstrcmpiW(text.m_str, u"default") == 0) return static_cast<eQvCC>(0);
  return eQvCC_ARGB32;
}

namespace {

// "true" in any case is 1, "2K" is 2000, and text without leading digits is 0. The suffixes are
// upper case only, so "2k" is 2.
INT RefIdParse(LPCWSTR text) {
  if (!text || !*text) return 0;
  if (lstrcmpiW(text, u"true") == 0) return 1;
  char16_t* end = nullptr;
  // Kept in 64 bits so that the suffix can't overflow it: "3G" becomes 3000000000 and is then
  // clamped to INT_MAX.
  LONGLONG value = wcstol(text, &end, 10);
  if (end) {
    if (*end == u'K')
      value *= 1000;
    else if (*end == u'M')
      value *= 1000000;
    else if (*end == u'G')
      value *= 1000000000;
  }
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<INT>(value);
}

}  // namespace

INT PropsRefIdGet(CoXMLNode* tree) {
  if (!tree) return 0;
  XMLAttrPtr holder;  // released after the lock
  CRWSynchroLock lock(tree->AttrLock(), false);
  if (!tree->AttrGetOrAdd(XMLName(u"ref_id"), false, -1, holder)) return 0;
  XMLParse::XMLAttribute* attr = holder.Get();
  if (!attr) return 0;
  INT value = 0;
  // An attribute already converted answers from its stored number, without parsing again.
  if (attr->TypeGet() == XMLParse::eXAT_Int) {
    value = attr->ValueGet().i;
  } else {
    value = RefIdParse(attr->TextGet());
    if (attr->TypeGet() != XMLParse::eXAT_Elapsed) {
      // The text stays as written; only the number is kept beside it.
      attr->m_Value.i = value;
      // Later calls now take the integer branch above. An elapsed-time attribute keeps its type
      // instead, so its text is parsed on each call.
      attr->m_nType = XMLParse::eXAT_Int;
    }
  }
  attr->Release();
  return value;
}

namespace {

// The node `path` names under `node`, without creating any.
XMLNodePtr NodeAt(CoXMLNode* node, LPCWSTR path) {
  XMLNodePtr found;
  if (node) node->NodeGetByPath(found, path, false);
  return found;
}

}  // namespace

// `keep` is handed on inverted, as AttrInsert takes the opposite flag. A path that doesn't exist
// gives false and creates nothing.
bool PropsAttrInsertByPath(CoXMLNode* node, LPCWSTR path, LPCWSTR name, bool keep, int position) {
  const XMLNodePtr found = NodeAt(node, path);
  if (found.IsEmpty()) return false;
  XMLParse::XMLHeld<CoXMLNode> target(found);
  return target->AttrInsert(name, !keep, position);
}

// `def` serves both a missing node and the attribute lookup on a node that exists.
INT PropsIntGetByPath(CoXMLNode* node, LPCWSTR path, LPCWSTR name, INT def) {
  const XMLNodePtr found = NodeAt(node, path);
  if (found.IsEmpty()) return def;
  XMLParse::XMLHeld<CoXMLNode> target(found);
  return PropsIntGet(target.get(), name, def);
}

// Compares the node's own text, not an attribute, with the list. A missing node, a node without
// text and a value not in the list all give `def`.
INT PropsIndexOfValue(CoXMLNode* tree, LPCWSTR path, const LPCWSTR* list, INT def) {
  const XMLNodePtr found = NodeAt(tree, path);
  if (found.IsEmpty()) return def;
  XMLParse::XMLHeld<CoXMLNode> target(found);
  CComBSTR value;
  INT index = def;
  if (!target->NodeValueGetStr(value) || !value.m_str) return def;
  // `index` counts only when the search succeeds; otherwise whatever it holds is ignored.
  return XMLParse::StrListFindI(list, value.m_str, &index) ? index : def;
}

HRESULT PropsNodeHolderSetXML(LPCWSTR text, XMLNodePtr holder) {
  if (holder.IsEmpty()) return E_POINTER;
  XMLParse::XMLHeld<CoXMLNode> node(holder);
  return node->NodeValueSetXML(text);
}

namespace VxPropsHelper {

// Path "video" and attribute "width" give "video::width"; with an empty path the key is "width"
// alone. The key is emptied first, so it is empty whenever false is returned, while `name` is
// written only on success.
bool KeyJoin(CoXMLNode* node, INT index, CoXMLNode* stop, CComBSTR& key, CComBSTR* name) {
  key.Empty();
  if (!node) return false;
  CComBSTR attrName;
  if (!node->AttrNameGetByIndex(index, std::addressof(attrName))) return false;
  CComBSTR path;
  node->PathGet(path, stop);
  std::u16string joined;
  if (path.Length() > 0) {
    joined.assign(path.m_str, path.Length());
    joined += u"::";
  }
  joined.append(attrName.m_str, attrName.Length());
  // Attach takes over the new string without a second copy, and the key frees it later.
  key.Attach(SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size())));
  // Lack of memory is thrown as an HRESULT, not returned as false, so callers must be ready to
  // catch that type.
  if (!key) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  if (name) *name = attrName;
  return true;
}

}  // namespace VxPropsHelper
