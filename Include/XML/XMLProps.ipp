// The typed access functions of XMLProps.h as templates over the node class, for the sources
// that instantiate the node templates (XMLProps.cpp for the property nodes). Definitions only:
// XMLProps.h documents them.
#pragma once
#include "Base/VxStrUtil.h"
#include "XML/XMLProps.h"
#include "windows.h"

namespace XMLParse {

namespace PropsDetail {

// Counted references to a node and one of its attributes, released (attribute first) on the way
// out; no lock is held by then.
template <class TNode>
struct Found {
  TNode* node = nullptr;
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
template <class TNode>
bool Resolve(TNode* root, LPCWSTR path, bool create, Found<TNode>& out, XMLName& name) {
  if (!root || !path || !*path) return false;
  if (create && PropsPathLastEmpty(path)) return false;
  SPathSegment last;
  typename TNode::NodePtrType node;
  if (!root->NodeByPath(node, path, &last, create)) return false;
  if (!last.pszName || last.nNameLen <= 0) return false;
  out.node = node.Get();
  name = XMLName(last.pszName, last.nNameLen);
  return out.node != nullptr;
}

template <class TNode>
bool Find(TNode* root, LPCWSTR path, Found<TNode>& out) {
  XMLName name;
  if (!Resolve(root, path, false, out, name)) return false;
  XMLAttrPtr attr;
  out.node->AttrGetOrAdd(name, false, -1, attr);
  out.attr = attr.Get();
  return out.attr != nullptr;
}

template <class TNode>
bool IsNameHolder(TNode* node, XMLAttribute* attr) {
  return node->NameHolderIs(attr);
}

// The attribute's value as a kind, kept in the attribute as that kind. The node's name holder
// (answered for the name-attribute key) stays a text: its value is read from a copy.
template <class TNode>
XMLAttrValue ReadAs(const Found<TNode>& found, LONG kind) {
  CRWSynchroLock lock(found.node->AttrLock(), false);
  if (IsNameHolder(found.node, found.attr)) {
    XMLAttribute copy;
    copy.TextSetBstr(found.attr->TextGet());
    return copy.ValueAs(kind);
  }
  return found.attr->ValueAs(kind);
}

template <class TNode, class Store>
bool SetWith(TNode* root, LPCWSTR path, bool create, Store store) {
  Found<TNode> found;
  XMLName name;
  if (!Resolve(root, path, create, found, name)) return false;
  return store(found.node, name);
}

inline BSTR CopyText(LPCWSTR text, UINT length) {
  if (!text) return nullptr;
  BSTR copy = SysAllocStringLen(text, length);
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

}  // namespace PropsDetail

template <XMLNodeClass TNode>
bool PropsAttrLookup(TNode* root, LPCWSTR path, XMLAttrPtr& attr, typename TNode::NodePtrType* node) {
  attr.Release();
  if (node) node->Release();
  PropsDetail::Found<TNode> found;
  if (!PropsDetail::Find(root, path, found)) return false;
  attr.Set(found.attr);
  if (node) node->Set(found.node);
  return true;
}

// ---- setters ----

template <XMLNodeClass TNode>
bool PropsStringSet(TNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly) {
  return PropsStringSetAt(root, path, value, create, addOnly, -1);
}

template <XMLNodeClass TNode>
bool PropsStringSetAt(TNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly, int position) {
  return PropsDetail::SetWith(root, path, create, [&](TNode* node, XMLName name) {
    return node->AttrStringSet(name, value, !addOnly, position);
  });
}

template <XMLNodeClass TNode>
bool PropsAttrCopySet(TNode* root, LPCWSTR path, const CComBSTR* value, bool create, bool addOnly,
                      int position) {
  if (!value) return false;
  return PropsDetail::SetWith(root, path, create, [&](TNode* node, XMLName name) {
    return node->AttrCopySet(name, *value, !addOnly, position);
  });
}

template <XMLNodeClass TNode>
bool PropsBoolSet(TNode* root, LPCWSTR path, const BYTE* value, bool create, bool addOnly) {
  if (!value) return false;
  return PropsDetail::SetWith(root, path, create,
                 [&](TNode* node, XMLName name) { return node->AttrBoolSet(name, *value != 0, !addOnly); });
}

template <XMLNodeClass TNode>
bool PropsIntSet(TNode* root, LPCWSTR path, const INT* value, bool create, bool addOnly, int position) {
  if (!value) return false;
  return PropsDetail::SetWith(root, path, create, [&](TNode* node, XMLName name) {
    return node->AttrIntSet(name, *value, !addOnly, position);
  });
}

template <XMLNodeClass TNode>
bool PropsDoubleSet(TNode* root, LPCWSTR path, const double* value, bool create, bool addOnly, int position) {
  if (!value) return false;
  return PropsDetail::SetWith(root, path, create, [&](TNode* node, XMLName name) {
    return node->AttrDoubleSet(name, *value, !addOnly, position);
  });
}

template <XMLNodeClass TNode>
bool PropsBoolSetNoCreate(TNode* root, LPCWSTR path, const BYTE* value) {
  if (!value) return false;
  PropsDetail::Found<TNode> found;
  XMLName name;
  if (!PropsDetail::Resolve(root, path, false, found, name)) return false;
  CRWSynchroLock lock(found.node->AttrLock(), true);
  XMLAttrPtr attr;
  found.node->AttrGetOrAdd(name, true, -1, attr);
  if (attr.IsEmpty()) found.node->AttrGetOrAdd(name, true, -1, attr);
  found.attr = attr.Get();
  if (!found.attr) return false;
  if (PropsDetail::IsNameHolder(found.node, found.attr)) {
    // The name-attribute key names the node: a rename, which re-keys the node in its parent.
    lock.Unlock();
    return found.node->AttrBoolSet(name, *value != 0, true);
  }
  found.attr->BoolSet(*value != 0);
  return true;
}

// ---- getters ----

template <XMLNodeClass TNode>
CComBSTR& PropsGetStr(TNode* root, LPCWSTR path, CComBSTR& out, LPCWSTR def, BYTE* found) {
  // The text is read from the attribute's slot: a get makes nothing but the copy it returns.
  PropsDetail::Found<TNode> holder;
  XMLName name;
  const bool present = PropsDetail::Resolve(root, path, false, holder, name) && holder.node->AttrTextGet(name, out);
  if (found) *found = present ? 1 : 0;
  if (!present) out.Attach(def ? PropsDetail::CopyText(def, static_cast<UINT>(wcslen(def))) : nullptr);
  return out;
}

template <XMLNodeClass TNode>
bool NodeAttrTextGet(TNode* node, XMLName name, CComBSTR& out) {
  out.Empty();
  if (!node || name.Empty()) return false;
  return node->AttrTextGet(name, out);
}

template <XMLNodeClass TNode>
bool NodeAttrRemove(TNode* node, XMLName name) {
  if (!node || name.Empty()) return false;
  XMLAttrPtr removed;  // released after the lock
  CRWSynchroLock lock(node->AttrLock(), true);
  const int at = node->Attributes().FindIndex(name.p, name.Length());
  if (at < 0) return false;
  removed = node->Attributes().GetValueAt(at).ObjectIfMade();
  return node->AttrRemoveAt(at);
}

template <XMLNodeClass TNode>
LPCWSTR PropsStrGetBuf(TNode* root, LPCWSTR path, LPCWSTR def, BYTE* found) {
  PropsDetail::Found<TNode> attr;
  const bool present = PropsDetail::Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  if (!present) return def;
  CRWSynchroLock lock(attr.node->AttrLock(), false);
  const BSTR text = attr.attr->TextGet();
  return text ? text : u"";
}

template <XMLNodeClass TNode>
INT PropsIntGet(TNode* root, LPCWSTR path, INT def, BYTE* found) {
  PropsDetail::Found<TNode> attr;
  const bool present = PropsDetail::Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  return present ? PropsDetail::ReadAs(attr, eXAT_Int).i : def;
}

template <XMLNodeClass TNode>
BYTE PropsBoolGet(TNode* root, LPCWSTR path, BYTE def, BYTE* found) {
  PropsDetail::Found<TNode> attr;
  const bool present = PropsDetail::Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  if (!present) return def;
  return PropsDetail::ReadAs(attr, eXAT_Bool).b != 0 ? 1 : 0;
}

template <XMLNodeClass TNode>
INT PropsTriStateGet(TNode* root, LPCWSTR path, INT def) {
  CComBSTR text;
  BYTE found = 0;
  PropsGetStr(root, path, text, nullptr, &found);
  if (!found) return def;
  return StrToBoolDefault(text.m_str ? text.m_str : u"", -1);
}

template <XMLNodeClass TNode>
double PropsDoubleGet(TNode* root, LPCWSTR path, double def, BYTE* found) {
  PropsDetail::Found<TNode> attr;
  const bool present = PropsDetail::Find(root, path, attr);
  if (found) *found = present ? 1 : 0;
  return present ? PropsDetail::ReadAs(attr, eXAT_Double).dbl : def;
}

template <XMLNodeClass TNode>
DWORD PropsColorGet(TNode* root, LPCWSTR path, DWORD def) {
  PropsDetail::Found<TNode> attr;
  if (!PropsDetail::Find(root, path, attr)) return def;
  return PropsDetail::ReadAs(attr, eXAT_Color).u;
}

template <XMLNodeClass TNode>
INT PropsTextIndexGet(TNode* root, LPCWSTR path, const LPCWSTR* texts) {
  if (!texts) return -1;
  PropsDetail::Found<TNode> attr;
  if (!PropsDetail::Find(root, path, attr)) return -1;
  CRWSynchroLock lock(attr.node->AttrLock(), false);
  const BSTR text = attr.attr->TextGet();
  for (INT i = 0; texts[i]; ++i)
    if (lstrcmpiW(text ? text : u"", texts[i]) == 0) return i;
  return -1;
}

template <XMLNodeClass TNode>
INT PropsModeGet(TNode* root, const INT* def) {
  const INT index = PropsTextIndexGet(root, u"mode", g_aPropsModes);
  if (index >= 0) return index;
  return def ? *def : 0;
}

template <XMLNodeClass TNode>
bool PropsAttrHas(TNode* root, LPCWSTR path, bool nonEmpty) {
  PropsDetail::Found<TNode> attr;
  if (!PropsDetail::Find(root, path, attr)) return false;
  if (!nonEmpty) return true;
  CRWSynchroLock lock(attr.node->AttrLock(), false);
  return SysStringLen(attr.attr->TextGet()) > 0;
}

template <XMLNodeClass TNode>
bool PropsRemove(TNode* root, LPCWSTR path) {
  PropsDetail::Found<TNode> found;
  XMLName name;
  if (!PropsDetail::Resolve(root, path, false, found, name)) return false;
  return NodeAttrRemove(found.node, name);
}

}  // namespace XMLParse
