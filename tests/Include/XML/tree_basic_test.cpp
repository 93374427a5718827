// The property node tree: creation, names, children, attributes and destruction.
#include <string>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::RawOf;

using corvane::test::U16Eq;
using XMLParse::XMLAttrPtr;

// Returns an owned string, so comparisons are by content and the result does not depend on the
// node's later state.
std::u16string NameOf(CoXMLNode* node, bool elementName = false) { return node->NameRef(elementName); }

// Turns a null text into an empty string, since a std::u16string must not be built from a null
// pointer. An attribute without text and an index out of range therefore look the same here; check
// AttrCount where that matters.
std::u16string AttrText(CoXMLNode* node, int index) {
  const LPCWSTR text = node->AttrGetByIndexStr(index);
  return text ? text : u"";
}

TEST(TreeBasic, NamedNodeAppendAndRead) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
  ASSERT_FALSE(root.IsEmpty());
  CoXMLNode* node = RawOf(root);
  EXPECT_EQ(NameOf(node), u"m-props");
  EXPECT_FALSE(node->IsText());

  XMLNodePtr child;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(child, u"object", node));
  EXPECT_EQ(node->ChildCount(), 0);  // creation under a parent does not append
  EXPECT_TRUE(node->ChildAppend(child));
  EXPECT_EQ(node->ChildCount(), 1);

  XMLNodePtr got;
  ASSERT_TRUE(node->ChildAt(0, got));
  // Compares addresses: the parent hands back the appended node itself, not a copy.
  EXPECT_EQ(RawOf(got), RawOf(child));
  XMLNodePtr parent;
  ASSERT_TRUE(RawOf(child)->ParentGet(parent));
  EXPECT_EQ(RawOf(parent), node);

  EXPECT_TRUE(node->AttrStringSet(u"name", u"value", true));
  EXPECT_TRUE(node->AttrIntSet(u"count", 42, true));
  EXPECT_EQ(node->AttrCount(), 2);
  // Indexes follow the order of adding: "name" is 0, "count" is 1, and the integer reads back as
  // text.
  EXPECT_EQ(AttrText(node, 0), u"value");
  EXPECT_EQ(AttrText(node, 1), u"42");

  XMLAttrPtr attr;
  // With add false, a failed lookup adds nothing, so success proves that "COUNT" matched the
  // stored "count".
  ASSERT_TRUE(node->AttrGetOrAdd(u"COUNT", false, -1, attr));
  EXPECT_EQ(RawOf(attr)->IntGet(), 42);

  // Clear must drop both kinds of content; before it the node holds two attributes and one child.
  node->Clear();
  EXPECT_EQ(node->AttrCount(), 0);
  EXPECT_EQ(node->ChildCount(), 0);
}

}  // namespace
