// Children of a property node: appending, raw and visible views, removal with the text merge,
// text runs, renaming under a parent and the parent link of removed children.
#include <memory>
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::RawOf;
using xml_test::AddElement;

// One letter per child: its name for an element, "#text" for a text run.
std::vector<std::u16string> Kids(CoXMLNode* node) {
  std::vector<std::u16string> out;
  for (int i = 0; i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    node->ChildAt(i, child);
    CoXMLNode* raw = RawOf(child);
    out.push_back(raw->IsText() ? u"#" + std::u16string(raw->TextRef()) : std::u16string(raw->NameRef()));
  }
  return out;
}

std::u16string Num(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool HasParent(const XMLNodePtr& node) {
  XMLNodePtr parent;
  return RawOf(node)->ParentGet(parent);
}

using V = std::vector<std::u16string>;

class TreeChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = XMLParse::XMLNodeNew(u"root");
    node_ = RawOf(root_);
  }
  XMLNodePtr root_;
  CoXMLNode* node_ = nullptr;
};

TEST_F(TreeChildren, RawAndVisibleViews) {
  XMLNodePtr none;
  EXPECT_FALSE(node_->ChildAt(0, none));
  EXPECT_TRUE(none.IsEmpty());

  AddElement(node_, u"a");
  node_->TextAppend(u"t");
  AddElement(node_, u"Attributes_Info");  // the scheme child, hidden whatever the case
  AddElement(node_, u"b");
  EXPECT_EQ(node_->ChildCount(), 4);
  EXPECT_EQ(node_->ChildCountVisible(), 2);
  XMLNodePtr child;
  ASSERT_TRUE(node_->ChildGetByIndex(1, child));
  EXPECT_EQ(std::u16string(RawOf(child)->NameRef()), u"b");
  EXPECT_FALSE(node_->ChildGetByIndex(2, child));
  EXPECT_FALSE(node_->ChildGetByIndex(-1, child));
  const LPCWSTR hideA[] = {u"A", nullptr};
  EXPECT_EQ(node_->ChildCountVisible(hideA), 2);  // a hidden, the scheme child counted now
  ASSERT_TRUE(node_->ChildGetByIndex(0, child, hideA));
  EXPECT_EQ(std::u16string(RawOf(child)->NameRef()), u"Attributes_Info");

  // Raw positions: outside the table gives the last child.
  ASSERT_TRUE(node_->ChildAt(99, child));
  EXPECT_EQ(std::u16string(RawOf(child)->NameRef()), u"b");
  ASSERT_TRUE(node_->ChildAt(-1, child));
  EXPECT_EQ(std::u16string(RawOf(child)->NameRef()), u"b");
  CComBSTR key;
  EXPECT_FALSE(node_->ChildKeyAt(1, key));  // a text child has no key
  EXPECT_TRUE(node_->ChildKeyAt(0, key));
  EXPECT_EQ(std::u16string(key.m_str), u"a");
  EXPECT_TRUE(node_->HasElementChildren());
  EXPECT_FALSE(node_->ChildAppend(XMLNodePtr()));
}

TEST_F(TreeChildren, TextRunsAndNodeValue) {
  CComBSTR value;
  EXPECT_FALSE(node_->NodeValueGetStr(value));
  EXPECT_EQ(value.m_str, nullptr);
  EXPECT_FALSE(node_->TextAppend(u""));
  EXPECT_FALSE(node_->TextAppend(nullptr));
  EXPECT_TRUE(node_->TextAppend(u"ab"));
  EXPECT_TRUE(node_->TextAppend(u"cdef", 2));  // runs merge into the last text child
  EXPECT_EQ(Kids(node_), (V{u"#abcd"}));
  AddElement(node_, u"e");
  EXPECT_TRUE(node_->TextAppend(u"x"));
  EXPECT_EQ(Kids(node_), (V{u"#abcd", u"e", u"#x"}));
  EXPECT_TRUE(node_->HasElementChildren());

  ASSERT_TRUE(node_->NodeValueGetStr(value));
  EXPECT_EQ(std::u16string(value.m_str), u"abcd");
  EXPECT_TRUE(node_->NodeValueSetStr(u"new"));  // the first text child takes it
  EXPECT_EQ(Kids(node_), (V{u"#new", u"e", u"#x"}));

  XMLNodePtr other = XMLParse::XMLNodeNew(u"o");
  AddElement(RawOf(other), u"only");
  EXPECT_TRUE(RawOf(other)->NodeValueSetStr(u"v"));
  EXPECT_EQ(Kids(RawOf(other)), (V{u"only", u"#v"}));

  // A text node has no name and no text of an element.
  XMLNodePtr text;
  ASSERT_TRUE(node_->ChildAt(0, text));
  EXPECT_TRUE(RawOf(text)->IsText());
  EXPECT_EQ(std::u16string(RawOf(text)->NameRef()), u"");
  EXPECT_EQ(std::u16string(RawOf(text)->NameRef(true)), u"");
  EXPECT_FALSE(RawOf(text)->NameSet(u"x"));
  EXPECT_FALSE(RawOf(text)->NameIs());
  EXPECT_EQ(std::u16string(node_->TextRef()), u"");
  EXPECT_TRUE(HasParent(text));
}

// Removing a child between two text runs joins them, except at positions 0 and 1 and just before
// the last child.
TEST_F(TreeChildren, RemoveMergesNeighbouringText) {
  struct Layout {
    V build;  // names; "#x" is a text run
    int remove;
    V expected;
  };
  const Layout layouts[] = {
      {{u"a", u"b", u"#1", u"x", u"#2", u"c"}, 3, {u"a", u"b", u"#12", u"c"}},  // texts at 2 and 4 of 6
      {{u"#1", u"x", u"#2", u"c"}, 1, {u"#1", u"#2", u"c"}},                   // position 1: apart
      {{u"a", u"b", u"#1", u"x", u"#2"}, 3, {u"a", u"b", u"#1", u"#2"}},       // just before the last
      {{u"a", u"b", u"c"}, 0, {u"b", u"c"}},
  };
  for (const Layout& l : layouts) {
    XMLNodePtr root = XMLParse::XMLNodeNew(u"r");
    CoXMLNode* node = RawOf(root);
    XMLNodePtr victim;
    for (size_t i = 0; i < l.build.size(); ++i) {
      const std::u16string& item = l.build[i];
      if (item[0] == u'#') {
        XMLNodePtr text;
        CoXMLNode::CreateText(text, item.c_str() + 1, node);
        node->ChildAppend(text);
        if (static_cast<int>(i) == l.remove) victim = text;
      } else {
        XMLNodePtr child = AddElement(node, item.c_str());
        if (static_cast<int>(i) == l.remove) victim = child;
      }
    }
    ASSERT_FALSE(victim.IsEmpty());
    EXPECT_TRUE(node->ChildRemove(RawOf(victim)));
    EXPECT_EQ(Kids(node), l.expected);
    EXPECT_FALSE(HasParent(victim));  // a removed child no longer reports its parent
    EXPECT_FALSE(node->ChildRemove(RawOf(victim)));
  }
  EXPECT_FALSE(node_->ChildRemove(nullptr));
}

TEST_F(TreeChildren, RemoveAllWithKeepListClearsParentLinks) {
  XMLNodePtr a = AddElement(node_, u"keep");
  node_->TextAppend(u"t");
  XMLNodePtr b = AddElement(node_, u"Keep");
  XMLNodePtr c = AddElement(node_, u"drop");
  const LPCWSTR keep[] = {u"keep", nullptr};
  node_->NodeRemoveAllChildren(keep);  // case-sensitive, text children always go
  EXPECT_EQ(Kids(node_), (V{u"keep"}));
  EXPECT_TRUE(HasParent(a));
  EXPECT_FALSE(HasParent(b));
  EXPECT_FALSE(HasParent(c));
  // The index still finds the kept child after the removals.
  node_->NodeRemoveAllChildren();
  EXPECT_EQ(node_->ChildCount(), 0);
  EXPECT_FALSE(HasParent(a));

  XMLNodePtr d = AddElement(node_, u"d");
  node_->AttrIntSet(u"n", 1, true);
  node_->Clear();
  EXPECT_FALSE(HasParent(d));
  EXPECT_EQ(node_->ChildCount(), 0);
  EXPECT_FALSE(node_->HasAttributes());
}

TEST_F(TreeChildren, RenameRekeysTheParentEntry) {
  XMLNodePtr first = AddElement(node_, u"same");
  XMLNodePtr second = AddElement(node_, u"same");
  EXPECT_FALSE(RawOf(second)->NameSet(u"same"));  // an equal name changes nothing
  EXPECT_TRUE(RawOf(second)->NameSet(u"other"));
  CComBSTR key;
  ASSERT_TRUE(node_->ChildKeyAt(1, key));
  EXPECT_EQ(std::u16string(key.m_str), u"other");
  EXPECT_EQ(node_->Children().FindFirst(u"OTHER"), 1);
  EXPECT_EQ(node_->Children().FindIndexNth(u"same", -1, 1), -1);
  EXPECT_TRUE(RawOf(second)->NameSet(u"Same"));  // names compare with case
  EXPECT_EQ(node_->Children().FindIndexNth(u"same", -1, 1), 1);
  // A node without a parent link is renamed too.
  XMLNodePtr loose = XMLParse::XMLNodeNew(u"loose");
  EXPECT_TRUE(RawOf(loose)->NameSet(u"free"));
  EXPECT_FALSE(RawOf(loose)->NameSet(nullptr));
}

TEST_F(TreeChildren, NameComparisons) {
  EXPECT_TRUE(node_->NameIs());
  EXPECT_TRUE(node_->NameIs(u"ROOT"));
  EXPECT_FALSE(node_->NameIs(u"roo"));
  const LPCWSTR names[] = {u"a", u"Root", nullptr};
  EXPECT_EQ(node_->NameIndexIn(names), 1);
  EXPECT_EQ(node_->NameIndexIn(nullptr), -1);
  XMLNodePtr unnamed = XMLParse::XMLNodeNew(nullptr);
  EXPECT_FALSE(RawOf(unnamed)->NameIs());
  CComBSTR name, second;
  node_->NameGet(name, std::addressof(second));
  EXPECT_EQ(std::u16string(name.m_str), u"root");
  EXPECT_EQ(std::u16string(second.m_str), u"root");
}

// Parsed tables of every size find their entries the same way (a small one by its stored hashes,
// a large one through its index), and the names they hold as keys stay right through a rename, a
// move to another tree and the end of the tree they were parsed in.
TEST(TreeParsedTables, EntriesAreFoundAtEverySizeAndKeysSurviveRenameMoveAndRelease) {
  for (const int count : {1, 8, 9, 40}) {
    SCOPED_TRACE(count);
    std::u16string xml = u"<root";
    for (int i = 0; i < count; ++i) xml += u" Attr" + Num(i) + u"='v" +
                                           Num(i) + u"'";
    xml += u">";
    for (int i = 0; i < count; ++i) xml += u"<Kid" + Num(i) + u"/><same n='" +
                                           Num(i) + u"'/>";
    xml += u"</root>";
    XMLNodePtr moved, other = XMLParse::XMLNodeNew(u"other");
    {
      XMLNodePtr root = XMLParse::XMLNodeNew(u"");
      CoXMLNode* node = RawOf(root);
      ASSERT_HR(S_OK, node->ParseElement(xml.c_str(), nullptr, false));
      ASSERT_EQ(node->AttrCount(), count);
      for (int i = 0; i < count; ++i) {
        const std::u16string n = Num(i);
        XMLParse::XMLAttrPtr attr;
        const std::u16string upper = u"ATTR" + n;
        ASSERT_TRUE(node->AttrGetOrAdd(XMLParse::XMLName(upper.c_str()), false, -1, attr));
        EXPECT_EQ(std::u16string(RawOf(attr)->TextGet()), u"v" + n);
        EXPECT_EQ(std::u16string(node->AttrNameGetByIndex(i)), u"Attr" + n);  // as written
        XMLNodePtr kid, same;
        EXPECT_TRUE(node->NodeGetByPath(kid, (u"KID" + n).c_str(), false));
        ASSERT_TRUE(node->NodeGetByPath(same, (u"same[" + n + u"]").c_str(), false));
        EXPECT_EQ(xml_test::AttrDump(RawOf(same)), (std::vector<std::u16string>{u"n=" + n}));
      }
      XMLNodePtr missing;
      EXPECT_FALSE(node->NodeGetByPath(missing, u"kid999", false));
      EXPECT_TRUE(node->AttrStringSet(u"attr0", u"new", true));
      EXPECT_FALSE(node->AttrStringSet(u"ATTR0", u"again", false));  // one entry per name
      EXPECT_EQ(node->AttrCount(), count);

      // A renamed child is found under its new name only.
      XMLNodePtr kid;
      ASSERT_TRUE(node->NodeGetByPath(kid, u"kid0", false));
      EXPECT_TRUE(RawOf(kid)->NameSet(u"renamed"));
      EXPECT_FALSE(node->NodeGetByPath(missing, u"kid0", false));
      EXPECT_TRUE(node->NodeGetByPath(missing, u"renamed", false));
      CComBSTR key;
      ASSERT_TRUE(node->ChildKeyAt(0, key));
      EXPECT_EQ(std::u16string(key.m_str), u"renamed");

      // The last child moves to another tree, which outlives this one.
      ASSERT_TRUE(node->NodeGetByPath(moved, (u"same[" + Num(count - 1) + u"]").c_str(), false));
      ASSERT_TRUE(node->ChildRemove(RawOf(moved)));
      ASSERT_TRUE(RawOf(other)->ChildAppend(moved));
    }
    XMLNodePtr found;
    ASSERT_TRUE(RawOf(other)->NodeGetByPath(found, u"SAME", false));
    EXPECT_EQ(RawOf(found), RawOf(moved));
    CComBSTR key;
    ASSERT_TRUE(RawOf(other)->ChildKeyAt(0, key));
    EXPECT_EQ(std::u16string(key.m_str), u"same");
    EXPECT_EQ(xml_test::SaveXml(RawOf(other)), u"<other>\r\n\t<same n='" + Num(count - 1) + u"'/>\r\n</other>");
  }
}

}  // namespace
