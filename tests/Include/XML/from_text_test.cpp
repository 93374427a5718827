// The item description reader: one element read into a node as a tree picture, the result and the
// out position, for the tolerant cases (declarations, missing closing tags and angle brackets,
// case of closing tags, elements without content) and the refusals.
#include <string>

#include "XML/XMLFromText.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using corvane::test::Narrow;
using XMLParse::XMLNode;
using xml_test::Describe;

TEST(ItemXmlReader, ReadsElementsAsTheirTreesAndEnds) {
  struct Case {
    const char16_t* text;
    int endAt;  // the given end position, -1 for the whole text
    HRESULT result;
    const char16_t* tree;
    int outAt;  // -1: the end of the given text
  };
  const Case cases[] = {
      {u"<?xml version='1.0'?><Graphics Type='rect'/>", -1, S_OK, u"graphics[type=rect]", -1},
      {u"<text>Hello <b>big</b> world</text>", -1, S_OK, u"text('Hello ',b('big'),' world')", -1},
      {u"<a><br>x</a>", -1, S_OK, u"a(br,'x')", -1},
      {u"<a>text", -1, S_OK, u"a('text')", -1},
      {u"<a b='1'", -1, S_OK, u"a[b=1]", -1},
      {u"<a b='1' >", 7, S_FALSE, u"a[b=1]", 7},
      {u"<A></a>", -1, S_OK, u"a", -1},
      {u"<a></ a>", -1, S_OK, u"a", -1},
      {u"<a x=1 y=\"t u\" z='v>w'>in</a>tail", -1, S_OK, u"a[x=1,y=t u,z=v>w]('in')", 29},
      {u"<!-- c --><p>after</p>", -1, S_OK, u"p", 13},
      {u"<a>\r\n\tone\r\n<b/>\n two &amp; &lt;3&gt;\t\r\n</a>", -1, S_OK, u"a('one',b,' two & <3>')", -1},
      {u"<a>   <b/></a>", -1, S_OK, u"a(b)", -1},
      {u"<a><</a>", -1, S_OK, u"a", -1},
      {u"<a><b><c>deep</c></b></a>", -1, S_OK, u"a(b(c('deep')))", -1},
      {u"< a/>", -1, E_INVALIDARG, u"", 0},
      {u"no tag", -1, E_INVALIDARG, u"", 0},
      {u"<", -1, E_INVALIDARG, u"", 0},
      {u"</a>", -1, E_INVALIDARG, u"", 0},
  };
  for (const Case& c : cases) {
    const std::u16string text(c.text);
    XMLNodePtr node = XMLParse::XMLNodeNew(u"");
    LPCWSTR end = c.endAt < 0 ? nullptr : text.c_str() + c.endAt;
    EXPECT_HR(c.result, XMLNode::FromText(text.c_str(), &end, node.Peek())) << Narrow(text);
    if (FAILED(c.result)) continue;
    EXPECT_EQ(Narrow(c.tree), Narrow(Describe(node.Peek()))) << Narrow(text);
    const ptrdiff_t out = c.outAt >= 0 ? c.outAt : (c.endAt >= 0 ? c.endAt : static_cast<ptrdiff_t>(text.size()));
    EXPECT_EQ(out, end - text.c_str()) << Narrow(text);
  }
}

TEST(ItemXmlReader, NoChildrenKeepsTheTextAndEndsAfterTheClosingTag) {
  const std::u16string text = u"<text>Hello <b>big</b> world</text><next/>";
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  LPCWSTR end = nullptr;
  ASSERT_HR(S_OK, XMLNode::FromText(text.c_str(), &end, node.Peek(), true));
  EXPECT_EQ("text('Hello ')", Narrow(Describe(node.Peek())));
  EXPECT_EQ(35, end - text.c_str());
}

TEST(ItemXmlReader, RefusesNullArgumentsAndDropsWhatNestsTooDeep) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  EXPECT_HR(E_INVALIDARG, XMLNode::FromText(nullptr, nullptr, node.Peek()));
  EXPECT_HR(E_INVALIDARG, XMLNode::FromText(u"<a/>", nullptr, nullptr));

  // Elements nested past the limit are dropped (outside text must not exhaust the stack).
  std::u16string deep;
  const int levels = XMLNode::kMaxDepth + 40;
  for (int i = 0; i < levels; ++i) deep += u"<e>";
  deep += u"x";
  ASSERT_HR(S_OK, XMLNode::FromText(deep.c_str(), nullptr, node.Peek()));
  int depth = 0;
  XMLNodePtr at = node;
  while (at.Peek()->ChildCount() > 0) {
    XMLNodePtr child;
    at.Peek()->ChildAt(0, child);
    if (child.Peek()->IsText()) break;
    at = child;
    ++depth;
  }
  EXPECT_EQ(XMLNode::kMaxDepth, depth);

  // A name too long for the closing-tag search reads as an element without closing tag.
  const std::u16string name(1100, u'n');
  const std::u16string longName = u"<" + name + u">in</" + name + u">";
  XMLNodePtr named = XMLParse::XMLNodeNew(u"");
  LPCWSTR end = nullptr;
  ASSERT_HR(S_OK, XMLNode::FromText(longName.c_str(), &end, named.Peek()));
  EXPECT_EQ(longName.size(), static_cast<size_t>(end - longName.c_str()));
  EXPECT_EQ(1, named.Peek()->ChildCount());
}

}  // namespace
