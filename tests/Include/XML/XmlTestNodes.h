// Helpers the property node tests share: borrowing the object of a pointer, a counted reference,
// adding an element, the XML text of a node and a compact picture of its tree.
#pragma once
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "support/Support.h"

namespace xml_test {

// The object a pointer holds, without a reference of the caller's own: valid while the pointer
// holds it.
template <class P>
auto* RawOf(const P& pointer) {
  auto* object = pointer.Get();
  if (object) object->Release();
  return object;
}

// One counted reference to a node, for calling its operations.
class Ref {
 public:
  explicit Ref(const XMLNodePtr& node) : p_(node.Get()) {}
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  CoXMLNode* operator->() const { return p_; }
  CoXMLNode* get() const { return p_; }

 private:
  CoXMLNode* p_;
};

// A new element `name` appended to the children of `parent`.
inline XMLNodePtr AddElement(CoXMLNode* parent, const char16_t* name) {
  XMLNodePtr child;
  CoXMLNode::CreateNamed(child, name, parent);
  parent->ChildAppend(child);
  return child;
}

// The node and its subtree as XML text (empty when the save gives none).
inline std::u16string SaveXml(CoXMLNode* node) {
  BSTR xml = nullptr;
  EXPECT_HR(S_OK, node->NodeSaveXML(&xml));
  std::u16string text = xml ? std::u16string(xml, SysStringLen(xml)) : std::u16string();
  SysFreeString(xml);
  return text;
}

// "name=text" for every attribute of `node`, in order.
inline std::vector<std::u16string> AttrDump(CoXMLNode* node) {
  std::vector<std::u16string> out;
  for (int i = 0; i < node->AttrCount(); ++i) {
    const LPCWSTR name = node->AttrNameGetByIndex(i);
    const LPCWSTR text = node->AttrGetByIndexStr(i);
    out.push_back(std::u16string(name ? name : u"") + u"=" + (text ? text : u""));
  }
  return out;
}

// A compact picture of a tree: name[attr=value,...](children), texts in quotes.
inline std::u16string Describe(CoXMLNode* node) {
  if (node->IsText()) return u"'" + std::u16string(node->TextRef()) + u"'";
  std::u16string out = node->NameRef(false);
  if (node->AttrCount() > 0) {
    out += u"[";
    for (int i = 0; i < node->AttrCount(); ++i) {
      if (i) out += u",";
      LPCWSTR value = node->AttrGetByIndexStr(i);
      out += std::u16string(node->AttrNameGetByIndex(i)) + u"=" + (value ? value : u"");
    }
    out += u"]";
  }
  if (node->ChildCount() > 0) {
    out += u"(";
    for (int i = 0; i < node->ChildCount(); ++i) {
      XMLNodePtr child;
      node->ChildAt(i, child);
      if (i) out += u",";
      out += Describe(RawOf(child));
    }
    out += u")";
  }
  return out;
}

}  // namespace xml_test
