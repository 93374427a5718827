// IVxNode of the node template (slots 24 to 41) and the tree operations behind it: the path of a
// node and adding a child by path. Included by the sources that instantiate the interface
// templates.
#pragma once
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "XML/XMLRegistry.h"
#include "XML/XMLTree.h"
#include "windows.h"

namespace XMLParse {

// ---- tree operations ----

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::PathGet(CComBSTR& path, TNode* root) {
  path.Empty();
  if (IsText()) return;
  // Names from this node up to (not including) the root or the tree root; each step holds a
  // counted reference to the node it stands on.
  std::vector<CComBSTR> names;
  std::vector<TNodePtr> chain;  // keeps the visited nodes alive while they are compared
  std::vector<TNode*> seen;
  TNodePtr current;
  current.Set(Self());
  for (;;) {
    XMLHeld<TNode> node(current);
    if (!node || (root && node.get() == root)) break;
    // A parent chain that loops ends where it comes back.
    if (std::find(seen.begin(), seen.end(), node.get()) != seen.end()) break;
    TNodePtr parent;
    if (!node->ParentGet(parent)) break;
    seen.push_back(node.get());
    chain.push_back(current);
    names.emplace_back();
    node->NameGet(names.back());
    current = parent;
  }
  if (names.empty()) return;
  std::u16string joined;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) joined += u"::";
    if (it->m_str) joined.append(it->m_str, it->Length());
  }
  path.Attach(SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size())));
  if (!path) throw static_cast<HRESULT>(E_OUTOFMEMORY);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NodeAddByPath(TNodePtr& out, LPCWSTR path, LPCWSTR value) {
  out.Release();
  if (IsText() || !path || !*path) return false;
  // Every segment but the last names a node (created when missing); the last names the new child.
  SPathSegment last;
  TNodePtr parentPtr;
  if (!NodeByPath(parentPtr, path, &last, true)) return false;
  XMLHeld<TNode> parent(parentPtr);
  if (!parent || parent->IsText()) return false;
  TNodePtr child;
  if (FAILED(CreateNamed(child, XMLName(last.pszName, last.nNameLen), parent.get(), parent->NameAttrKey())) ||
      child.IsEmpty())
    return false;
  if (value && *value) {
    XMLHeld<TNode> node(child);
    node->NodeValueSetStr(value);
  }
  // Always a new child after the existing ones, also when children of that name exist.
  if (!parent->ChildAppend(child)) {
    XMLHeld<TNode> node(child);
    node->ParentSet(nullptr);
    return false;
  }
  out = child;
  return true;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NodeValueSetByPath(LPCWSTR path, LPCWSTR text, int flags) {
  if (!path) return false;
  TNodePtr found;
  if (!NodeByPath(found, path, nullptr, flags != 0)) return false;
  XMLHeld<TNode> node(found);
  if (!node) return false;
  node->NodeValueSetStr(text);
  return true;
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::SaveToRegistry(TNodePtr node, HKEY parent, LPCWSTR path, LPCWSTR prefix) {
  // The registry form exists for property trees only.
  if constexpr (std::is_same_v<TNode, CoXMLNode>)
    return NodeSaveToRegistry(std::move(node), parent, path, prefix);
  else
    return E_NOTIMPL;
}

// ---- IVxNode ----

namespace IfaceDetail {

// The node's IVxNode into `out` (when given); E_POINTER without one.
template <class TNode, class I>
HRESULT NodeInterface(TNode* node, IVxNode** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!node) return E_NOINTERFACE;
  return static_cast<I*>(node)->QueryInterface(IID_IVxNode, reinterpret_cast<void**>(out));
}

}  // namespace IfaceDetail

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeNameGet(BSTR* _pbsName) {
  try {
    if (!_pbsName) return E_POINTER;
    CComBSTR name;
    this->Node()->NameGet(name);
    *_pbsName = name.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeNameSet(BSTR _bsName) {
  try {
    if (!_bsName || !*_bsName) return E_INVALIDARG;
    this->Node()->NameSet(_bsName);
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeValueGet(BSTR* _pbsValue) {
  try {
    if (!_pbsValue) return E_POINTER;
    CComBSTR value;
    this->Node()->NodeValueGetStr(value);
    *_pbsValue = value.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeValueSet(BSTR _bsValue) {
  try {
    this->Node()->NodeValueSetStr(_bsValue);
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodePathGet(BSTR* _pbsPath, IVxNode* _pRoot) {
  try {
    if (!_pbsPath) return S_OK;
    // A root that is not one of our nodes is never met on the way up: the path then runs up to
    // the tree root.
    TNode* root = _pRoot ? TNode::FromUnknown(_pRoot) : nullptr;
    CComBSTR path;
    this->Node()->PathGet(path, root);
    *_pbsPath = path.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeParentGet(IVxNode** _ppParent) {
  try {
    TNodePtr parentPtr;
    if (!this->Node()->ParentGet(parentPtr)) {
      if (_ppParent) *_ppParent = nullptr;
      return S_FALSE;
    }
    XMLHeld<TNode> parent(parentPtr);
    return IfaceDetail::NodeInterface<TNode, I>(parent.get(), _ppParent);
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeDetach() {
  try {
    TNode* node = this->Node();
    TNodePtr parentPtr;
    if (!node->ParentGet(parentPtr)) return S_FALSE;
    XMLHeld<TNode> parent(parentPtr);
    node->Clear();
    // The node's own reference keeps it alive through the removal.
    XMLHeld<TNode> self(node);
    parent->ChildRemove(node);
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeGetCount(LONG* _pnCount) {
  try {
    if (!_pnCount) return E_POINTER;
    *_pnCount = this->Node()->ChildCountVisible();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeGetByIndex(LONG _nIndex, BSTR* _pbsName, IVxNode** _ppNode) {
  try {
    // A negative index selects the first visible child.
    TNodePtr childPtr;
    if (!this->Node()->ChildGetByIndex(_nIndex < 0 ? 0 : _nIndex, childPtr)) return kXMLHrBadIndex;
    XMLHeld<TNode> child(childPtr);
    if (!child) return kXMLHrBadIndex;
    CComBSTR name;
    if (_pbsName) child->NameGet(name);
    if (_ppNode) {
      const HRESULT hr = IfaceDetail::NodeInterface<TNode, I>(child.get(), _ppNode);
      if (FAILED(hr)) return hr;
    }
    if (_pbsName) *_pbsName = name.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeAdd(BSTR _bsPath, BSTR _bsValue, IVxNode** _ppNode) {
  try {
    if (!_bsPath || !*_bsPath) return E_INVALIDARG;
    TNodePtr added;
    if (!this->Node()->NodeAddByPath(added, _bsPath, _bsValue)) return E_FAIL;
    XMLHeld<TNode> node(added);
    if (!node) return E_FAIL;
    if (_ppNode) return IfaceDetail::NodeInterface<TNode, I>(node.get(), _ppNode);
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeGet(BSTR _bsPath, LONG _bCreate, IVxNode** _ppNode) {
  try {
    if (!_bsPath || !*_bsPath) return E_INVALIDARG;
    TNodePtr found;
    if (!this->Node()->NodeGetByPath(found, _bsPath, _bCreate != 0)) return kXMLHrNotFound;
    XMLHeld<TNode> node(found);
    if (!node) return kXMLHrNotFound;
    if (_ppNode) return IfaceDetail::NodeInterface<TNode, I>(node.get(), _ppNode);
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeRemove(BSTR _bsPath) {
  try {
    if (!_bsPath || !*_bsPath) return E_INVALIDARG;
    return PropsNodeRemove(this->Node(), _bsPath) ? S_OK : S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeRemoveAll(LONG _bRemoveAttributes) {
  try {
    TNode* node = this->Node();
    node->NodeRemoveAllChildren();
    if (_bRemoveAttributes) node->AttrRemove();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeParse(BSTR _bsXML, LONG _bUpdateName) {
  try {
    TNode* node = this->Node();
    CComBSTR kept;
    if (!_bUpdateName && !node->IsText()) node->NameGet(kept);
    const HRESULT hr = node->ParseElement(_bsXML, nullptr, false);
    if (FAILED(hr)) return hr;
    if (kept.Length() > 0) {
      // The parsed name gives way to the remembered one; NameSet compares case-sensitively and
      // re-keys the node in its parent after releasing its own lock.
      node->NameSet(kept.m_str);
    }
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeSave(BSTR* _pbsXML) {
  try {
    if (!_pbsXML) return E_POINTER;
    return this->Node()->NodeSaveXML(_pbsXML);
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeClone(IVxNode** _ppClone) {
  try {
    if (!_ppClone) return E_POINTER;
    *_ppClone = nullptr;
    TNodePtr clonePtr;
    if (FAILED(this->Node()->CloneDeep(clonePtr))) return E_NOINTERFACE;
    XMLHeld<TNode> clone(clonePtr);
    clonePtr.Release();
    if (!clone) return E_NOINTERFACE;
    // The clone already comes in its written form (tag name, key attribute first).
    return IfaceDetail::NodeInterface<TNode, I>(clone.get(), _ppClone);
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeSet(IVxNode* _pSource, eVxUpdateType _eUpdateType) {
  return E_NOTIMPL;
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxNodeImpl<TNode, TNodePtr, I>::NodeInfoGet(BSTR _bsInfoType, BSTR* _pbsInfo) {
  try {
    if (!_pbsInfo) return E_POINTER;
    *_pbsInfo = nullptr;
    TNode* node = this->Node();
    TNodePtr rootPtr;
    if (!node->SchemeRootFind(rootPtr)) return S_FALSE;
    XMLHeld<TNode> root(rootPtr);
    // The scheme node at the element name (the root itself for an empty name), no fallback.
    CComBSTR name;
    node->NameGet(name, nullptr, true);
    TNodePtr current;
    if (!root->NodeGetByPath(current, name.m_str, false)) return S_FALSE;
    CComBSTR text;
    if (!_bsInfoType || !*_bsInfoType) {
      XMLHeld<TNode> scheme(current);
      scheme->NodeValueGetStr(text);
      *_pbsInfo = text.Detach();
      return S_OK;
    }
    // Along the "inherit" chain until a scheme node has the information; the chain ends when it
    // comes back to a node it has passed.
    std::vector<TNodePtr> chain;
    std::vector<TNode*> seen;
    for (;;) {
      XMLHeld<TNode> scheme(current);
      if (!scheme || std::find(seen.begin(), seen.end(), scheme.get()) != seen.end()) return S_FALSE;
      seen.push_back(scheme.get());
      chain.push_back(current);
      BYTE found = 0;
      PropsGetStr(scheme.get(), _bsInfoType, text, nullptr, &found);
      if (found) {
        *_pbsInfo = text.Detach();
        return S_OK;
      }
      CComBSTR inherit;
      PropsGetStr(scheme.get(), u"inherit", inherit, nullptr, &found);
      if (!found) return S_FALSE;
      TNodePtr next;
      if (!root->NodeGetByPath(next, inherit.m_str, false)) return S_FALSE;
      current = next;
    }
  } catch (...) {
    return XMLCaughtResult();
  }
}

}  // namespace XMLParse
