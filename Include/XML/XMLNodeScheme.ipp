// Attribute information scheme of the node template: where a node finds the descriptions of its
// attributes (its scheme child, its parent's scheme child, a scheme root attached as an object
// value further up) and the lookups over them. Included by the sources that instantiate
// XMLNodeImpl.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "windows.h"

namespace XMLParse {

namespace SchemeDetail {

// The scheme child of `node` (its child named by its first hidden name), or empty.
template <class TNode, class TNodePtr>
bool SchemeChild(TNode* node, TNodePtr& out) {
  out.Release();
  const LPCWSTR name = node ? node->SchemeName() : nullptr;
  if (!name || !*name) return false;
  SPathSegment segment;
  segment.pszName = name;
  segment.nNameLen = static_cast<INT>(wcslen(name));
  return node->ChildGetByName(out, segment);
}

// The names of the element children of `node`, marked as described.
template <class TNode>
void ChildNamesAdd(TNode* node, CStrHashMap<bool>* names) {
  if (!names || !node) return;
  CRWSynchroLock lock(node->ChildrenLock(), false);
  auto& children = node->Children();
  for (int i = 0; i < children.GetSize(); ++i) {
    const BSTR key = children.GetKeyAt(i).m_str;
    if (key && *key) names->Add(key, true);
  }
}

// The scheme node of `node` under a scheme root: the node that its element name names as a path
// from the root, else, for a name with a dot, the one that the part before the first dot names.
template <class TNode, class TNodePtr>
bool SchemeNodeByName(TNode* node, TNode* root, TNodePtr& out) {
  out.Release();
  CComBSTR name;
  node->NameGet(name, nullptr, true);
  if (root->NodeGetByPath(out, name.m_str, false)) return true;
  const LPCWSTR dot = name.m_str ? wcschr(name.m_str, u'.') : nullptr;
  if (!dot || dot == name.m_str) return false;
  CComBSTR prefix(static_cast<int>(dot - name.m_str), name.m_str);
  if (!prefix) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return root->NodeGetByPath(out, prefix.m_str, false);
}

// The node that an "inherit" text names from the scheme root, unless the chain already passed it.
template <class TNode, class TNodePtr>
bool InheritNext(TNode* current, TNode* root, const std::vector<TNode*>& seen, TNodePtr& next) {
  next.Release();
  CComBSTR inherit;
  PropsGetStr(current, u"inherit", inherit);
  if (!inherit.m_str || !*inherit.m_str) return false;
  if (!root->NodeGetByPath(next, inherit.m_str, false)) return false;
  XMLHeld<TNode> candidate(next);
  if (std::find(seen.begin(), seen.end(), candidate.get()) != seen.end()) {
    next.Release();  // a cycle: the chain ends here
    return false;
  }
  return true;
}

}  // namespace SchemeDetail

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttributesInfo(TNodePtr& scheme, INT* count, INT* index,
                                                  CStrHashMap<bool>* names) {
  scheme.Release();
  if (count) *count = 0;
  INT total = 0;
  TNode* self = Self();
  TNodePtr result;

  // The own scheme child, then the parent's, whose entries come first in the index space.
  TNodePtr own;
  const bool hasOwn = SchemeDetail::SchemeChild(self, own);
  bool inherit = true;
  INT ownEntries = 0;
  if (hasOwn) {
    XMLHeld<TNode> ownNode(own);
    ownEntries = ownNode->ChildCount();
    total += ownEntries;
    SchemeDetail::ChildNamesAdd(ownNode.get(), names);
    inherit = PropsBoolGet(ownNode.get(), u"inherit", 1) != 0;
    result = own;
  }
  if (inherit) {
    TNodePtr parentPtr;
    if (ParentGet(parentPtr)) {
      XMLHeld<TNode> parent(parentPtr);
      TNodePtr parentScheme;
      if (SchemeDetail::SchemeChild(parent.get(), parentScheme)) {
        XMLHeld<TNode> parentSchemeNode(parentScheme);
        const INT entries = parentSchemeNode->ChildCount();
        total += entries;
        SchemeDetail::ChildNamesAdd(parentSchemeNode.get(), names);
        if (!hasOwn) {
          result = parentScheme;
        } else if (index && TNode::NodeConfig().localSchemeFirst) {
          if (*index >= ownEntries) {
            *index -= ownEntries;
            result = parentScheme;
          }
        } else if (index) {
          if (*index < entries)
            result = parentScheme;
          else
            *index -= entries;
        }
      }
    }
  }

  // Neither: the scheme node under the scheme root that the element name selects, followed along
  // its "inherit" chain; the last node reached comes first in the index space.
  if (result.IsEmpty()) {
    std::vector<TNodePtr> chain;
    TNodePtr rootPtr;
    if (SchemeRootFind(rootPtr)) {
      XMLHeld<TNode> root(rootPtr);
      TNodePtr current;
      if (SchemeDetail::SchemeNodeByName(self, root.get(), current)) {
        std::vector<TNode*> seen;
        for (;;) {
          XMLHeld<TNode> node(current);
          seen.push_back(node.get());
          chain.push_back(current);
          total += node->ChildCountVisible();
          SchemeDetail::ChildNamesAdd(node.get(), names);
          CComBSTR inheritText;
          PropsGetStr(node.get(), u"inherit", inheritText);
          if (!inheritText.m_str || !*inheritText.m_str) {
            result = current;
            break;
          }
          TNodePtr next;
          if (!root->NodeGetByPath(next, inheritText.m_str, false)) break;  // no result
          XMLHeld<TNode> nextNode(next);
          if (std::find(seen.begin(), seen.end(), nextNode.get()) != seen.end()) {
            result = current;  // back at a node of the chain: the chain ends here
            break;
          }
          current = next;
        }
      }
    }
    if (index && !chain.empty()) {
      result.Release();  // an index past all entries selects nothing
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        XMLHeld<TNode> node(*it);
        const INT visible = node->ChildCountVisible();
        if (*index < visible) {
          result = *it;
          break;
        }
        *index -= visible;
      }
    }
  }

  if (names && !result.IsEmpty()) {
    CRWSynchroLock lock(AttrLock(), false);
    names->AddAttributeNames(m_mapAttributes);
  }
  if (count) *count = total;
  scheme = result;
  return !scheme.IsEmpty();
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrInfoFind(LPCWSTR path, TNodePtr& entry, TNodePtr* holder) {
  entry.Release();
  if (holder) holder->Release();
  if (!path || !*path) return false;
  SPathSegment last;
  TNodePtr ownerPtr;
  if (!NodeByPath(ownerPtr, path, &last, false)) return false;
  XMLHeld<TNode> owner(ownerPtr);
  if (!owner) return false;
  SPathSegment attr;
  attr.pszName = last.pszName;
  attr.nNameLen = last.nNameLen;
  // The entry of the attribute in a scheme node; an empty attribute name means the node itself.
  auto lookIn = [&](TNode* schemeNode) -> bool {
    if (!attr.pszName || attr.nNameLen <= 0) {
      entry.Set(schemeNode);
      return true;
    }
    return schemeNode->ChildGetByName(entry, attr);
  };
  TNodePtr lastScheme;

  TNodePtr own;
  const bool hasOwn = SchemeDetail::SchemeChild(owner.get(), own);
  if (hasOwn) {
    XMLHeld<TNode> ownNode(own);
    lastScheme = own;
    lookIn(ownNode.get());
  }
  if (entry.IsEmpty()) {
    TNodePtr parentPtr;
    if (owner->ParentGet(parentPtr)) {
      XMLHeld<TNode> parent(parentPtr);
      TNodePtr parentScheme;
      if (SchemeDetail::SchemeChild(parent.get(), parentScheme) && PropsBoolGet(parent.get(), u"inherit", 1)) {
        bool ownAllows = true;
        if (hasOwn) {
          XMLHeld<TNode> ownNode(own);
          ownAllows = PropsBoolGet(ownNode.get(), u"inherit", 1) != 0;
        }
        if (ownAllows) {
          XMLHeld<TNode> parentSchemeNode(parentScheme);
          lastScheme = parentScheme;
          lookIn(parentSchemeNode.get());
        }
      }
    }
  }
  if (entry.IsEmpty()) {
    TNodePtr rootPtr;
    if (owner->SchemeRootFind(rootPtr)) {
      XMLHeld<TNode> root(rootPtr);
      TNodePtr current;
      if (SchemeDetail::SchemeNodeByName(owner.get(), root.get(), current)) {
        std::vector<TNodePtr> chain;  // keeps the visited nodes alive while they are compared
        std::vector<TNode*> seen;
        for (;;) {
          XMLHeld<TNode> node(current);
          seen.push_back(node.get());
          chain.push_back(current);
          lastScheme = current;
          if (lookIn(node.get())) break;
          TNodePtr next;
          if (!SchemeDetail::InheritNext(node.get(), root.get(), seen, next)) break;
          current = next;
        }
      }
    }
  }
  if (holder) *holder = lastScheme;
  return !entry.IsEmpty();
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrValueInfoFind(LPCWSTR path, LPCWSTR value, TNodePtr& entry) {
  entry.Release();
  if (!path || !*path) return false;
  CComBSTR current;
  if (!value || !*value) {
    PropsGetStr(Self(), path, current);
    value = current.m_str;
  }
  TNodePtr attrEntry, holderPtr;
  if (!AttrInfoFind(path, attrEntry, &holderPtr)) return false;
  SPathSegment valueName;
  valueName.pszName = value;
  valueName.nNameLen = value ? static_cast<INT>(wcslen(value)) : 0;
  // The value's entry below an attribute's entry; an empty value means the entry itself.
  auto valueIn = [&](TNode* node) -> bool {
    if (valueName.nNameLen == 0) {
      entry.Set(node);
      return true;
    }
    return node->ChildGetByName(entry, valueName);
  };
  XMLHeld<TNode> attrNode(attrEntry);
  if (valueIn(attrNode.get())) return true;
  CComBSTR selectFrom;
  BYTE found = 0;
  PropsGetStr(attrNode.get(), u"select_from", selectFrom, nullptr, &found);
  if (!found) return false;
  XMLHeld<TNode> holderNode(holderPtr);
  TNodePtr source;
  if (!holderNode || !holderNode->NodeGetByPath(source, selectFrom.m_str, false)) return false;
  XMLHeld<TNode> sourceNode(source);
  return sourceNode && valueIn(sourceNode.get());
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::SchemeRootFind(TNodePtr& root) {
  root.Release();
  TNodePtr current;
  current.Set(Self());
  std::vector<TNodePtr> chain;  // keeps the visited nodes alive while they are compared
  std::vector<TNode*> seen;
  for (;;) {
    XMLHeld<TNode> node(current);
    if (!node || std::find(seen.begin(), seen.end(), node.get()) != seen.end()) return false;
    seen.push_back(node.get());
    chain.push_back(current);
    TNodePtr tree;
    if (node->ObjectValGet(kSchemeName, tree) && !tree.IsEmpty()) {
      root = tree;
      return true;
    }
    TNodePtr parent;
    if (!node->ParentGet(parent)) return false;
    current = parent;
  }
}

}  // namespace XMLParse
