#include "XML/XMLProps.h"

#include "Base/VxStrUtil.h"
#include "windows.h"

namespace XMLParse {

const LPCWSTR g_aPropsModes[7] = {u"disabled",    u"enabled",     u"enabled-exclusive", u"mix-exclusive",
                                  u"enabled-add", u"disabled-add", nullptr};

namespace {

// Counted references to a node and one of its attributes, released (attribute first) on the way
// out; no lock is held by then.
struct Found {
  CoXMLNode* node = nullptr;
  XMLAttribute* attr = nullptr;
  Found() = default;
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;
  ~Found() {
    if (attr) attr->Release();
    if (node) node->Release();
  }
};

// The node that holds the attribute the path names, and that name. Nothing is created for a path
// that names no attribute.
bool Resolve(CoXMLNode* root, LPCWSTR path, bool create, Found& out, XMLName& name) {
  if (!root || !path || !*path) return false;
  if (create && PropsPathLastEmpty(path)) return false;
  SPathSegment last;
  XMLNodePtr node;
  if (!root->NodeByPath(node, path, &last, create)) return false;
  if (!last.pszName || last.nNameLen <= 0) return false;
  out.node = node.Get();
  name = XMLName(last.pszName, last.nNameLen);
  return out.node != nullptr;
}

bool Find(CoXMLNode* root, LPCWSTR path, Found& out) {
  XMLName name;
  if (!Resolve(root, path, false, out, name)) return false;
  XMLAttrPtr attr;
  out.node->AttrGetOrAdd(name, false, -1, attr);
  out.attr = attr.Get();
  return out.attr != nullptr;
}

bool IsNameHolder(CoXMLNode* node, XMLAttribute* attr) {
  return node->NameHolderIs(attr);
}

// The attribute's value as a kind, kept in the attribute as that kind. The node's name holder
// (answered for the name-attribute key) stays a text: its value is read from a copy.
XMLAttrValue ReadAs(const Found& found, LONG kind) {
  CRWSynchroLock lock(found.node->AttrLock(), false);
  if (IsNameHolder(found.node, found.attr)) {
    XMLAttribute copy;
    copy.TextSetBstr(found.attr->TextGet());
    return copy.ValueAs(kind);
  }
  return found.attr->ValueAs(kind);
}

template <class Store>
bool SetWith(CoXMLNode* root, LPCWSTR path, bool create, Store store) {
  Found found;
  XMLName name;
  if (!Resolve(root, path, create, found, name)) return false;
  return store(found.node, name);
}

BSTR CopyText(LPCWSTR text, UINT length) {
  if (!text) return nullptr;
  BSTR copy = SysAllocStringLen(text, length);
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

}  // namespace

bool PropsAttrLookup(CoXMLNode* root, LPCWSTR path, XMLAttrPtr& attr, XMLNodePtr* node) {
  attr.Release();
  if (node) node->Release();
  Found found;
  if (!Find(root, path, found)) return false;
  attr.Set(found.attr);
  if (node) node->Set(found.node);
  return true;
}

// ---- setters ----

bool PropsStringSet(CoXMLNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly) {
  return PropsStringSetAt(root, path, value, create, addOnly, -1);
}

bool PropsStringSetAt(CoXMLNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly, int position) {
  return SetWith(root, path, create, [&](CoXMLNode* node, XMLName name) {
    return node->AttrStringSet(name, value, !addOnly, position);
  });
}

bool PropsAttrCopySet(CoXMLNode* root, LPCWSTR path, const CComBSTR* value, bool create, bool addOnly,
                      int position) {
  if (!value) return false;
  return SetWith(root, path, create, [&](CoXMLNode* node, XMLName name) {
    return node->AttrCopySet(name, *value, !addOnly, position);
  });
}

bool PropsBoolSet(CoXMLNode* root, LPCWSTR path, const BYTE* value, bool create, bool addOnly) {
  if (!value) return false;
  return SetWith(root, path, create,
                 [&](CoXMLNode* node, XMLName name) { return node->AttrBoolSet(name, *value != 0, !addOnly); });
}

bool PropsIntSet(CoXMLNode* root, LPCWSTR path, const INT* value, bool create, bool addOnly, int position) {
  if (!value) return false;
  return SetWith(root, path, create, [&](CoXMLNode* node, XMLName name) {
    return node->AttrIntSet(name, *value, !addOnly, position);
  });
}

bool PropsDoubleSet(CoXMLNode* root, LPCWSTR path, const double* value, bool create, bool addOnly, int position) {
  if (!value) return false;
  return SetWith(root, path, create, [&](CoXMLNode* node, XMLName name) {
    return node->AttrDoubleSet(name, *value, !addOnly, position);
  });
}

bool PropsBoolSetNoCreate(CoXMLNode* root, LPCWSTR path, const BYTE* value) {
  if (!value) return false;
  Found found;
  XMLName name;
  if (!Resolve(root, path, false, found, name)) return false;
  CRWSynchroLock lock(found.node->AttrLock(), true);
  XMLAttrPtr attr;
  found.node->AttrGetOrAdd(name, true, -1, attr);
  if (attr.IsEmpty()) found.node->AttrGetOrAdd(name, true, -1, attr);
  found.attr = attr.Get();
  if (!found.attr) return false;
  if (IsNameHolder(found.node, found.attr)) {
    // The name-attribute key names the node: a rename, which re-keys the node in its parent.
    lock.Unlock();
    return found.node->AttrBoolSet(name, *value != 0, true);
  }
  found.attr->BoolSet(*value != 0);
  return true;
}

// ---- getters ----

CComBSTR& PropsGetStr(CoXMLNode* root, LPCWSTR path, CComBSTR& out, LPCWSTR def, BYTE* found) {
  // The text is read from the attribute's slot: a get makes nothing but the copy it returns.
  Found holder;
  XMLName name;
  const bool present = Resolve(root, path, false, holder, name) && holder.node->AttrTextGet(name, out);
  if (found) *found = present ? 1 : 0;
  if (!present) out.Attach(def ? CopyText(def, static_cast<UINT>(wcslen(def))) : nullptr);
  return out;
}

bool NodeAttrTextGet(CoXMLNode* node, XMLName name, CComBSTR& out) {
  out.Empty();
  if (!node || name.Empty()) return false;
  return node->AttrTextGet(name, out);
}

bool NodeAttrRemove(CoXMLNode* node, XMLName name) {
  if (!node || name.Empty()) return false;
  XMLAttrPtr removed;  // released after the lock
  CRWSynchroLock lock(node->AttrLock(), true);
  const int at = node->Attributes().FindIndex(name.p, name.Length());
  if (at < 0) return false;
  removed = node->Attributes().GetValueAt(at).ObjectIfMade();
  return node->AttrRemoveAt(at);
}

LPCWSTR PropsStrGetBuf(CoXMLNode* root, LPCWSTR path, LPCWSTR def, BYTE* found) {
  Found attr;
  const bool present = Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  if (!present) return def;
  CRWSynchroLock lock(attr.node->AttrLock(), false);
  const BSTR text = attr.attr->TextGet();
  return text ? text : u"";
}

INT PropsIntGet(CoXMLNode* root, LPCWSTR path, INT def, BYTE* found) {
  Found attr;
  const bool present = Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  return present ? ReadAs(attr, eXAT_Int).i : def;
}

BYTE PropsBoolGet(CoXMLNode* root, LPCWSTR path, BYTE def, BYTE* found) {
  Found attr;
  const bool present = Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  if (!present) return def;
  return ReadAs(attr, eXAT_Bool).b != 0 ? 1 : 0;
}

INT PropsTriStateGet(CoXMLNode* root, LPCWSTR path, INT def) {
  CComBSTR text;
  BYTE found = 0;
  PropsGetStr(root, path, text, nullptr, &found);
  if (!found) return def;
  return StrToBoolDefault(text.m_str ? text.m_str : u"", -1);
}

double PropsDoubleGet(CoXMLNode* root, LPCWSTR path, double def, BYTE* found) {
  Found attr;
  const bool present = Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  return present ? ReadAs(attr, eXAT_Double).dbl : def;
}

DWORD PropsColorGet(CoXMLNode* root, LPCWSTR path, DWORD def) {
  Found attr;
  if (!Find(root, path, attr)) return def;
  return ReadAs(attr, eXAT_Color).u;
}

INT PropsTextIndexGet(CoXMLNode* root, LPCWSTR path, const LPCWSTR* texts) {
  if (!texts) return -1;
  Found attr;
  if (!Find(root, path, attr)) return -1;
  CRWSynchroLock lock(attr.node->AttrLock(), false);
  const BSTR text = attr.attr->TextGet();
  for (INT i = 0; texts[i]; ++i)
    if (lstrcmpiW(text ? text : u"", texts[i]) == 0) return i;
  return -1;
}

INT PropsModeGet(CoXMLNode* root, const INT* def) {
  const INT index = PropsTextIndexGet(root, u"mode", g_aPropsModes);
  if (index >= 0) return index;
  return def ? *def : 0;
}

bool PropsAttrHas(CoXMLNode* root, LPCWSTR path, bool nonEmpty) {
  Found attr;
  if (!Find(root, path, attr)) return false;
  if (!nonEmpty) return true;
  CRWSynchroLock lock(attr.node->AttrLock(), false);
  return SysStringLen(attr.attr->TextGet()) > 0;
}

bool PropsRemove(CoXMLNode* root, LPCWSTR path) {
  Found found;
  XMLName name;
  if (!Resolve(root, path, false, found, name)) return false;
  return NodeAttrRemove(found.node, name);
}

}  // namespace XMLParse
