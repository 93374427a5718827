// Single values of a property tree by path: inserting an attribute, reading a number, finding a
// node's value in a list and setting a held node from XML or plain text.
#include <string>

#include "../XML/XmlTestNodes.h"
#include "Video/VxPropsStrings.h"
#include "support/Support.h"

namespace {

using xml_test::AddElement;
using xml_test::RawOf;

// Checks the path helpers on a small tree, root with child a and grandchild b, which SetUp builds
// anew for each test. The helpers start at tree_ and follow names joined by "::", while the tests
// prepare and inspect b directly through b_. tree_ is a plain pointer to the node held by root_,
// so root_ has to stay set while tree_ is in use.
class PropsPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = XMLParse::XMLNodeNew(u"root");
    tree_ = RawOf(root_);
    XMLNodePtr a = AddElement(tree_, u"a");
    b_ = AddElement(RawOf(a), u"b");
  }
  XMLNodePtr root_;
  XMLNodePtr b_;
  CoXMLNode* tree_ = nullptr;
};

TEST_F(PropsPath, AttrInsertByPathResolvesWithoutCreating) {
  RawOf(b_)->AttrInsertText(u"x", u"1", false);
  EXPECT_TRUE(PropsAttrInsertByPath(tree_, u"a::b", u"y", false, 0));
  // Position 0 puts y ahead of the x that was there before.
  EXPECT_EQ(xml_test::AttrDump(RawOf(b_)), (std::vector<std::u16string>{u"y=", u"x=1"}));
  // Kept: the existing value stays; not kept: it is reset to empty.
  EXPECT_FALSE(PropsAttrInsertByPath(tree_, u"a::b", u"x", true, -1));
  EXPECT_TRUE(PropsAttrInsertByPath(tree_, u"a::b", u"x", false, -1));
  EXPECT_EQ(xml_test::AttrDump(RawOf(b_)), (std::vector<std::u16string>{u"y=", u"x="}));

  // The saved XML is compared as a whole, so a node created on the way to the missing path would
  // show up.
  const std::u16string before = xml_test::SaveXml(tree_);
  EXPECT_FALSE(PropsAttrInsertByPath(tree_, u"a::missing", u"z", false, -1));
  EXPECT_EQ(xml_test::SaveXml(tree_), before);
}

TEST_F(PropsPath, IntGetByPathFallsBackToTheDefault) {
  RawOf(b_)->AttrInsertText(u"n", u"42", false);
  RawOf(b_)->AttrInsertText(u"t", u"text", false);
  const struct {
    const char16_t* path;
    const char16_t* name;
    INT expected;
  } cases[] = {
      {u"a::b", u"n", 42},
      {u"a::b", u"missing", -7},
      {u"a::missing", u"n", -7},
  };
  // A missing attribute and a missing node both give the default. -7 is stored nowhere in the
  // tree, so it can only come from the argument.
  for (const auto& c : cases) EXPECT_EQ(PropsIntGetByPath(tree_, c.path, c.name, -7), c.expected) << corvane::test::Narrow(c.name);
}

TEST_F(PropsPath, IndexOfValueIgnoresCase) {
  // nullptr ends the list. 9 lies outside its indexes 0 to 2, so the default can't be mistaken for
  // a match.
  const LPCWSTR list[] = {u"off", u"field", u"Frame", nullptr};
  EXPECT_EQ(PropsIndexOfValue(tree_, u"a::b", list, 9), 9);  // no text yet
  RawOf(b_)->NodeValueSetStr(u"FRAME");
  EXPECT_EQ(PropsIndexOfValue(tree_, u"a::b", list, 9), 2);
  RawOf(b_)->NodeValueSetStr(u"frames");
  // The whole value has to match: "frames" merely begins with an entry.
  EXPECT_EQ(PropsIndexOfValue(tree_, u"a::b", list, 9), 9);
  EXPECT_EQ(PropsIndexOfValue(tree_, u"a::none", list, 9), 9);
}

TEST_F(PropsPath, NodeHolderSetXMLTakesXmlOrPlainText) {
  EXPECT_HR(S_OK, PropsNodeHolderSetXML(u"  <b k='v'><c/></b>", b_));
  EXPECT_EQ(xml_test::AttrDump(RawOf(b_)), (std::vector<std::u16string>{u"k=v"}));
  XMLNodePtr c;
  // Looked up from the root, which shows that the parsed content is in the tree itself and not
  // just reachable through b_.
  EXPECT_TRUE(tree_->NodeGetByPath(c, u"a::b::c", false));

  // Text that is not markup becomes the node's value.
  EXPECT_HR(S_OK, PropsNodeHolderSetXML(u"plain", b_));
  CComBSTR value;
  RawOf(b_)->NodeValueGetStr(value);
  EXPECT_EQ(std::u16string(value.m_str), u"plain");

  EXPECT_HR(E_INVALIDARG, PropsNodeHolderSetXML(u"", b_));
  // A holder without a node is refused even though the XML is well formed.
  EXPECT_HR(E_POINTER, PropsNodeHolderSetXML(u"<x/>", XMLNodePtr()));
}

}  // namespace
