// The tree operations over whole subtrees and selected children: the copy that leaves out children
// by name at every level, the child found by an attribute, the child put at a position, counting
// and taking children except a list, and the attribute line of a whole subtree.
#include <string>

#include "XML/XMLNodeOps.h"
#include "XmlTestNodes.h"
#include "win/utf.h"

namespace {
using namespace XMLParse;

// The starting name "x" is replaced by the element name in the XML, which is why later results
// begin with names such as "dst".
XMLNodePtr Parse(const char16_t* xml) {
  XMLNodePtr node = XMLNodeNew(u"x");
  EXPECT_HR(S_OK, node.Peek()->ParseElement(xml, nullptr, false));
  return node;
}

// Line breaks and tabs are dropped so that results compare as one line; test data therefore
// shouldn't rely on them. The node must not be null, so a failed lookup can't be passed here.
std::string Xml(CoXMLNode* node) {
  CComBSTR xml;
  node->NodeSaveXML(&xml);
  std::string text = corvane::win::ToUtf8(xml.m_str ? xml.m_str : u"");
  std::string flat;
  for (char c : text)
    if (c != '\n' && c != '\t' && c != '\r') flat.push_back(c);
  return flat;
}

// The list ends with a null entry, which is how its length is known.
constexpr LPCWSTR kSchemes[] = {u"attributes_info", nullptr};

TEST(NodeOps, CopyLeavesOutTheListedChildrenAtEveryLevelAndHonoursTheUpdateMode) {
  XMLNodePtr source = Parse(
      u"<src a='1' b='2'><attributes_info x='1'/><f id='one'>text<ATTRIBUTES_INFO/><v c='3'/></f></src>");
  XMLNodePtr dest = Parse(u"<dst b='old' keep='yes'><gone/></dst>");
  // With false the target keeps the name dst, and eVxUT_ClearDest drops its attributes and the
  // child gone. The listed name is left out at the top and inside f, where it is written in
  // capitals.
  EXPECT_EQ(2, NodeCopyTo(source.Peek(), dest.Peek(), false, eVxUT_ClearDest, kSchemes));
  EXPECT_EQ("<dst a='1' b='2'><f id='one'>text<v c='3'/></f></dst>", Xml(dest.Peek()));

  XMLNodePtr added = Parse(u"<dst b='old' keep='yes'/>");
  // With true the target takes the name src. eVxUT_AddNew keeps its b='old' and adds just the
  // missing a, and without a list attributes_info is copied as well.
  NodeCopyTo(source.Peek(), added.Peek(), true, eVxUT_AddNew, nullptr);
  EXPECT_EQ("<src b='old' keep='yes' a='1'><attributes_info x='1'/><f id='one'>text<attributes_info/><v c='3'/></f></src>",
            Xml(added.Peek()));

  XMLNodePtr inner;
  source.Peek()->NodeGetByPath(inner, u"f", false);
  // The target f lies inside the source, so the copy would change what it is reading; it is
  // refused with -1.
  EXPECT_EQ(-1, NodeCopyTo(source.Peek(), inner.Peek(), false, eVxUT_Update, nullptr)) << "not into itself";
}

TEST(NodeOps, ChildByAttributeInsertAtAndCountingExceptAList) {
  XMLNodePtr node = Parse(u"<t><attributes_info/><c id='H264' name='a'/><d id='h264'/><c id='aac'/></t>");
  // The last argument asks for matching case, so the earlier c with "H264" is passed over. With
  // false that one comes first.
  EXPECT_EQ("<d id='h264'/>", Xml(ChildFindByAttr(node.Peek(), nullptr, u"id", u"h264", true).Peek()));
  EXPECT_EQ("<c id='H264' name='a'/>", Xml(ChildFindByAttr(node.Peek(), nullptr, u"id", u"h264", false).Peek()));
  EXPECT_EQ("<c id='aac'/>", Xml(ChildFindByAttr(node.Peek(), u"c", u"id", u"AAC", false).Peek()));
  EXPECT_TRUE(ChildFindByAttr(node.Peek(), u"d", u"id", u"aac", false).IsEmpty());

  EXPECT_EQ(3, ChildCountExcept(node.Peek(), kSchemes));
  EXPECT_EQ(4, ChildCountExcept(node.Peek(), nullptr)) << "an empty list hides nothing";
  // Positions count the children left after the exclusion: c is 0, d is 1 and the second c is 2,
  // so 3 gives an empty pointer.
  EXPECT_EQ("<d id='h264'/>", Xml(ChildGetExcept(node.Peek(), 1, kSchemes).Peek()));
  EXPECT_TRUE(ChildGetExcept(node.Peek(), 3, kSchemes).IsEmpty());

  ASSERT_HR(S_OK, ChildInsertAt(node.Peek(), u"first", 0));
  // A position beyond the end appends.
  ASSERT_HR(S_OK, ChildInsertAt(node.Peek(), u"last", 99));
  XMLNodePtr made;
  // Position 2 counts every child, attributes_info included, so the new node lands right behind
  // first and attributes_info.
  ASSERT_HR(S_OK, ChildInsertAt(node.Peek(), u"third", 2, &made));
  EXPECT_EQ("<third/>", Xml(made.Peek()));
  EXPECT_EQ("<t><first/><attributes_info/><third/><c id='H264' name='a'/><d id='h264'/><c id='aac'/><last/></t>",
            Xml(node.Peek()));
  XMLNodePtr found;
  EXPECT_TRUE(node.Peek()->NodeGetByPath(found, u"third", false)) << "found by name after the insert";
}

TEST(NodeOps, AttributeLineOfASubtreeSkipsNamesInAnyCase) {
  XMLNodePtr node = Parse(u"<f format='mp4' QS_Version='2' note=\"it's\"><video codec='h264' qs_IMPL='x'>"
                          u"<m lang='en'/></video><audio/></f>");
  // The root's name f isn't part of the line, nested attributes carry their path, and audio adds
  // nothing because it has no attributes. A value with an apostrophe is put in double quotes.
  constexpr LPCWSTR skip[] = {u"qs_version", u"qs_impl", nullptr};
  EXPECT_EQ(u"format='mp4' note=\"it's\" video::codec='h264' video::m::lang='en'",
            AttributesSaveTree(node.Peek(), skip));
}

}  // namespace
