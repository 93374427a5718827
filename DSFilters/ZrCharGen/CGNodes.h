// Small readers and writers of description elements shared by the generator's routines:
// attribute texts, element names, element children.
#pragma once
#include <string>
#include <vector>

#include "XML/XMLProps.h"

namespace CGNodes {

// The attribute text at the path; empty for none.
inline std::u16string Attr(CoXMLNode* node, LPCWSTR path) {
  LPCWSTR text = node ? XMLParse::PropsStrGetBuf(node, path) : nullptr;
  return text ? text : u"";
}

inline bool Has(CoXMLNode* node, LPCWSTR path) { return node && XMLParse::PropsAttrHas(node, path); }

inline std::u16string NameOf(CoXMLNode* node) { return node && node->NameRef() ? node->NameRef() : u""; }

// The element children, text nodes left out.
inline std::vector<XMLNodePtr> ElementChildren(CoXMLNode* node) {
  std::vector<XMLNodePtr> children;
  for (int i = 0; node && i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (node->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText()) children.push_back(child);
  }
  return children;
}

// The first element child of that name (letter case included); empty for none.
inline XMLNodePtr ChildNamed(CoXMLNode* node, LPCWSTR name) {
  for (const XMLNodePtr& child : ElementChildren(node))
    if (NameOf(child.Peek()) == name) return child;
  return {};
}

// The element at the child path ("a/b"); empty for none.
inline XMLNodePtr Child(CoXMLNode* node, LPCWSTR path) {
  XMLNodePtr child;
  if (!node || !node->NodeGetByPath(child, path, false)) return {};
  return child;
}

// A new element of that name appended to `parent`; empty when it could not be added.
inline XMLNodePtr ChildAdd(CoXMLNode* parent, LPCWSTR name) {
  XMLNodePtr child = XMLParse::XMLNodeNew(name);
  if (!child.Peek() || !parent->ChildAppend(child)) return {};
  return child;
}

}  // namespace CGNodes
