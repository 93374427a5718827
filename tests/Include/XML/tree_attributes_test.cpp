// Attributes of a property node: the typed set family, unique names, positions, lookup with
// adding, removal by lists and copies between nodes.
#include <functional>
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::RawOf;

using XMLParse::XMLAttribute;
using XMLParse::XMLAttrPtr;
using XMLParse::XMLName;

std::vector<std::u16string> Dump(CoXMLNode* node) { return xml_test::AttrDump(node); }

class TreeAttributes : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = XMLParse::XMLNodeNew(u"node");
    node_ = RawOf(root_);
    ASSERT_NE(node_, nullptr);
  }
  XMLNodePtr root_;
  CoXMLNode* node_ = nullptr;
};

using V = std::vector<std::u16string>;

TEST_F(TreeAttributes, NamesAreUniqueAndKeepTheirFirstSpelling) {
  EXPECT_TRUE(node_->AttrStringSet(u"Width", u"10", true));
  EXPECT_TRUE(node_->AttrStringSet(u"WIDTH", u"20", true));  // update of the same attribute
  EXPECT_EQ(Dump(node_), (V{u"Width=20"}));
  EXPECT_FALSE(node_->AttrIntSet(u"width", 30, false));  // adding an existing name fails
  EXPECT_EQ(Dump(node_), (V{u"Width=20"}));
  // The update changes the shared attribute object in place.
  XMLAttrPtr before;
  ASSERT_TRUE(node_->AttrAt(0, before));
  EXPECT_TRUE(node_->AttrIntSet(u"width", 7, true));
  EXPECT_EQ(RawOf(before)->TypeGet(), XMLParse::eXAT_Int);
  EXPECT_EQ(RawOf(before)->IntGet(), 7);
}

TEST_F(TreeAttributes, InsertPositions) {
  ASSERT_TRUE(node_->AttrStringSet(u"a", u"1", true));
  ASSERT_TRUE(node_->AttrStringSet(u"b", u"2", true));
  EXPECT_TRUE(node_->AttrIntSet(u"c", 3, true, 0));
  EXPECT_TRUE(node_->AttrIntSet(u"d", 4, true, 5));
  EXPECT_TRUE(node_->AttrDoubleSet(u"e", 0.5, true, 1));
  EXPECT_TRUE(node_->AttrEmptySet(u"f", true, 3));
  EXPECT_EQ(Dump(node_), (V{u"c=3", u"e=0.5", u"a=1", u"f=", u"b=2", u"d=4"}));
  // Lookup by name still finds every entry after the inserts.
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e", u"f"}) {
    XMLAttrPtr attr;
    EXPECT_TRUE(node_->AttrGetOrAdd(name, false, -1, attr)) << corvane::test::Narrow(name);
  }
}

struct KindCase {
  const char* what;
  bool (*set)(CoXMLNode*);
  LONG type;
  const char16_t* text;
};

TEST_F(TreeAttributes, EveryMemberStoresItsKind) {
  const KindCase cases[] = {
      {"string", [](CoXMLNode* n) { return n->AttrStringSet(u"k", u"text", true); }, XMLParse::eXAT_Text, u"text"},
      {"copy", [](CoXMLNode* n) { return n->AttrCopySet(u"k", CComBSTR(u"bstr"), true); }, XMLParse::eXAT_Text, u"bstr"},
      {"ansi", [](CoXMLNode* n) { return n->AttrAnsiSet(u"k", "narrow", true); }, XMLParse::eXAT_Text, u"narrow"},
      {"empty", [](CoXMLNode* n) { return n->AttrEmptySet(u"k", true); }, XMLParse::eXAT_Text, nullptr},
      {"default", [](CoXMLNode* n) { return n->AttrDefaultSet(u"k", true); }, XMLParse::eXAT_Text, u"default"},
      {"invalidate", [](CoXMLNode* n) { return n->AttrInvalidate(u"k"); }, XMLParse::eXAT_Text, u"not_valid"},
      {"percents", [](CoXMLNode* n) { return n->AttrPercentsSet(u"k", true); }, XMLParse::eXAT_Text,
       u"0.0%,0.0%,0.0%,0.0%"},
      {"bool", [](CoXMLNode* n) { return n->AttrBoolSet(u"k", true, true); }, XMLParse::eXAT_Bool, u"true"},
      {"int", [](CoXMLNode* n) { return n->AttrIntSet(u"k", -5, true); }, XMLParse::eXAT_Int, u"-5"},
      {"hex", [](CoXMLNode* n) { return n->AttrHexSet(u"k", 0xABu, true); }, XMLParse::eXAT_Hex, u"0x000000AB"},
      {"int64", [](CoXMLNode* n) { return n->AttrInt64Set(u"k", 1LL << 40, true); }, XMLParse::eXAT_Int64,
       u"1099511627776"},
      {"double", [](CoXMLNode* n) { return n->AttrDoubleSet(u"k", 2.5, true); }, XMLParse::eXAT_Double, u"2.5"},
      {"float", [](CoXMLNode* n) { return n->AttrFloatSet(u"k", 0.25f, true); }, XMLParse::eXAT_Double, u"0.25"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    node_->Clear();
    ASSERT_TRUE(c.set(node_));
    XMLAttrPtr attr;
    ASSERT_TRUE(node_->AttrAt(0, attr));
    EXPECT_EQ(RawOf(attr)->TypeGet(), c.type);
    const LPCWSTR text = node_->AttrGetByIndexStr(0);
    if (c.text)
      EXPECT_THAT(text, corvane::test::U16Eq(c.text));
    else
      EXPECT_EQ(text, nullptr);
  }
}

TEST_F(TreeAttributes, GetOrAddPositionsAndIdentity) {
  struct Case {
    bool add;
    int position;
    V expected;
  };
  const Case cases[] = {
      {true, 0, {u"c=", u"a=1", u"b=2"}},
      {true, -1, {u"a=1", u"b=2", u"c="}},
      {true, 2, {u"a=1", u"b=2", u"c="}},
      {false, 0, {u"a=1", u"b=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    node_->Clear();
    ASSERT_TRUE(node_->AttrStringSet(u"a", u"1", true));
    ASSERT_TRUE(node_->AttrStringSet(u"b", u"2", true));
    XMLAttrPtr attr;
    EXPECT_EQ(node_->AttrGetOrAdd(u"c", c.add, c.position, attr), c.add);
    EXPECT_EQ(attr.IsEmpty(), !c.add);
    EXPECT_EQ(Dump(node_), c.expected);
  }
  XMLAttrPtr viaUpper, atOne;
  ASSERT_TRUE(node_->AttrGetOrAdd(u"B", false, -1, viaUpper));
  ASSERT_TRUE(node_->AttrAt(1, atOne));
  EXPECT_EQ(RawOf(viaUpper), RawOf(atOne));  // the attribute itself, not a copy
  // A counted name reads only its own characters.
  XMLAttrPtr counted;
  ASSERT_TRUE(node_->AttrGetOrAdd(XMLName(u"abc", 1), false, -1, counted));
  EXPECT_EQ(RawOf(counted)->TextGet(), std::u16string(u"1"));
}

// Attributes read from text are held as texts; the object a caller asks for afterwards is the
// attribute from then on: what is stored through the node shows in the object and the reverse,
// and a caller's object outlives the attribute's removal.
TEST_F(TreeAttributes, AnObjectAskedForLaterStaysInStepWithTheNode) {
  ASSERT_HR(S_OK, node_->ParseElement(u"<node a='1' b='two'/>", nullptr, false));
  XMLAttrPtr a;
  ASSERT_TRUE(node_->AttrGetOrAdd(u"a", false, -1, a));
  EXPECT_EQ(RawOf(a)->IntGet(), 1);
  XMLAttrPtr again;
  ASSERT_TRUE(node_->AttrAt(0, again));
  EXPECT_EQ(RawOf(again), RawOf(a));

  RawOf(a)->IntSet(42);  // through the object
  EXPECT_THAT(node_->AttrGetByIndexStr(0), corvane::test::U16Eq(u"42"));
  EXPECT_TRUE(node_->AttrStringSet(u"a", u"7", true));  // through the node
  EXPECT_EQ(RawOf(a)->IntGet(), 7);
  EXPECT_TRUE(node_->AttrTextSet(u"a", u"99xx", 2, true));
  EXPECT_EQ(RawOf(a)->TextGet(), std::u16string(u"99"));
  EXPECT_EQ(xml_test::SaveXml(node_), u"<node a='99' b='two'/>");

  EXPECT_EQ(node_->AttrRemove(), 2);
  EXPECT_EQ(RawOf(a)->TextGet(), std::u16string(u"99"));
  EXPECT_EQ(node_->AttrCount(), 0);
}

TEST_F(TreeAttributes, NegativeNameLengthThrowsInvalidArg) {
  HRESULT caught = S_OK;
  try {
    node_->AttrIntSet(XMLName(u"a", -2), 1, true);
  } catch (HRESULT hr) {
    caught = hr;
  }
  EXPECT_HR(E_INVALIDARG, caught);
  XMLAttrPtr attr;
  EXPECT_THROW(node_->AttrGetOrAdd(XMLName(u"a", -5), true, -1, attr), HRESULT);
  EXPECT_EQ(node_->AttrCount(), 0);
}

TEST_F(TreeAttributes, RemoveByLists) {
  auto fill = [this] {
    node_->Clear();
    for (const char16_t* name : {u"a", u"b", u"c", u"d"}) node_->AttrStringSet(name, u"x", true);
  };
  const LPCWSTR removeAB[] = {u"a", u"b", u"zz", nullptr};
  const LPCWSTR keepB[] = {u"b", nullptr};
  const LPCWSTR keepUpperB[] = {u"B", nullptr};

  fill();
  EXPECT_EQ(node_->AttrRemove(removeAB), 2);
  EXPECT_EQ(Dump(node_), (V{u"c=x", u"d=x"}));

  fill();
  EXPECT_EQ(node_->AttrRemove(removeAB, keepB), 1);
  EXPECT_EQ(Dump(node_), (V{u"b=x", u"c=x", u"d=x"}));

  fill();
  EXPECT_EQ(node_->AttrRemove(nullptr, keepB), 3);
  EXPECT_EQ(Dump(node_), (V{u"b=x"}));

  fill();  // keep lists compare with case
  EXPECT_EQ(node_->AttrRemove(nullptr, keepUpperB), 4);

  fill();  // a remove list finds names without regard to case; a name given twice is removed once
  const LPCWSTR removeTwice[] = {u"D", u"b", u"d", u"B", nullptr};
  EXPECT_EQ(node_->AttrRemove(removeTwice), 2);
  EXPECT_EQ(Dump(node_), (V{u"a=x", u"c=x"}));
  XMLAttrPtr found;
  EXPECT_TRUE(node_->AttrGetOrAdd(u"c", false, -1, found));  // the index follows the removals
  EXPECT_FALSE(node_->AttrGetOrAdd(u"d", false, -1, found));

  fill();
  EXPECT_EQ(node_->AttrRemove(), 4);
  EXPECT_EQ(node_->AttrCount(), 0);

  fill();
  EXPECT_TRUE(node_->AttrRemoveAt(1));
  EXPECT_FALSE(node_->AttrRemoveAt(3));
  EXPECT_FALSE(node_->AttrRemoveAt(-1));
  EXPECT_EQ(Dump(node_), (V{u"a=x", u"c=x", u"d=x"}));
  XMLAttrPtr attr;
  EXPECT_TRUE(node_->AttrGetOrAdd(u"d", false, -1, attr));  // the index follows the removal
  EXPECT_EQ(node_->AttrNameGetByIndex(3), nullptr);
  EXPECT_EQ(node_->AttrGetByIndexStr(-1), nullptr);
  EXPECT_FALSE(node_->AttrAt(3, attr));
  EXPECT_TRUE(attr.IsEmpty());
}

TEST_F(TreeAttributes, CopyToAnotherNodeByUpdateType) {
  node_->AttrIntSet(u"a", 1, true);
  node_->AttrStringSet(u"b", u"two", true);
  node_->AttrDoubleSet(u"c", 1.5, true);
  struct Case {
    eVxUpdateType update;
    V expected;
  };
  const Case cases[] = {
      {eVxUT_AddNew, {u"b=old", u"z=keep", u"a=1", u"c=1.5"}},
      {eVxUT_Update, {u"b=two", u"z=keep", u"a=1", u"c=1.5"}},
      {eVxUT_ClearDest, {u"a=1", u"b=two", u"c=1.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.update));
    XMLNodePtr dest = XMLParse::XMLNodeNew(u"dest");
    RawOf(dest)->AttrStringSet(u"b", u"old", true);
    RawOf(dest)->AttrStringSet(u"z", u"keep", true);
    EXPECT_EQ(node_->AttributesCopyTo(RawOf(dest), c.update), 3);
    EXPECT_EQ(Dump(RawOf(dest)), c.expected);
    // Copies arrive as text.
    XMLAttrPtr a;
    ASSERT_TRUE(RawOf(dest)->AttrGetOrAdd(u"a", false, -1, a));
    EXPECT_EQ(RawOf(a)->TypeGet(), XMLParse::eXAT_Text);
  }
  const LPCWSTR include[] = {u"a", u"c", nullptr};
  const LPCWSTR exclude[] = {u"c", nullptr};
  XMLNodePtr dest = XMLParse::XMLNodeNew(u"dest");
  EXPECT_EQ(node_->AttributesCopyTo(RawOf(dest), eVxUT_Update, include, exclude), 1);
  EXPECT_EQ(Dump(RawOf(dest)), (V{u"a=1"}));
  // An include list compares with case; the copies keep the node's order, a name listed twice is
  // copied once.
  const LPCWSTR reordered[] = {u"c", u"A", u"b", u"c", nullptr};
  XMLNodePtr ordered = XMLParse::XMLNodeNew(u"dest");
  EXPECT_EQ(node_->AttributesCopyTo(RawOf(ordered), eVxUT_Update, reordered), 2);
  EXPECT_EQ(Dump(RawOf(ordered)), (V{u"b=two", u"c=1.5"}));
  EXPECT_EQ(node_->AttributesCopyTo(node_, eVxUT_Update), -1);
  EXPECT_EQ(node_->AttributesCopyTo(nullptr, eVxUT_Update), -1);
}

// Packed attributes taken by many nodes: every node reads them as its own, in order, with their
// names' lookup and spelling; what one node then changes (a text, a typed value, an attribute
// object, a removal, an addition) shows on no other node and not in what later nodes take; and
// the texts outlive the packed record.
TEST_F(TreeAttributes, PackedAttributesSharedByManyNodesStayEachNodesOwn) {
  node_->AttrIntSet(u"Count", 3, true);
  node_->AttrStringSet(u"name", u"clip", true);
  node_->AttrEmptySet(u"empty", true);
  node_->AttrDoubleSet(u"rate", 1.5, true);
  for (int i = 0; i < 12; ++i)  // past the size from which the table is indexed
    node_->AttrStringSet((u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i))).c_str(), u"v", true);
  const V original = Dump(node_);
  std::vector<XMLNodePtr> nodes;
  {
    XMLParse::XMLPackedAttributes packed;
    ASSERT_TRUE(node_->AttributesPack(packed));
    EXPECT_EQ(packed.Count(), static_cast<int>(original.size()));
    for (int i = 0; i < 3; ++i) {
      nodes.push_back(XMLParse::XMLNodeNew(u"copy"));
      EXPECT_EQ(RawOf(nodes.back())->AttributesShareFrom(packed), packed.Count());
    }
    // Only a node without attributes takes them.
    EXPECT_EQ(RawOf(nodes[0])->AttributesShareFrom(packed), -1);
    const struct {
      const char* change;
      std::function<void(CoXMLNode*)> apply;
    } changes[] = {
        {"text", [](CoXMLNode* n) { n->AttrStringSet(u"NAME", u"other", true); }},
        {"typed", [](CoXMLNode* n) { n->AttrIntSet(u"count", 7, true); }},
        {"object", [](CoXMLNode* n) {
           XMLAttrPtr a;
           ASSERT_TRUE(n->AttrGetOrAdd(u"rate", false, -1, a));
           RawOf(a)->DoubleSet(2.5);
         }},
        {"removal", [](CoXMLNode* n) { EXPECT_TRUE(n->AttrRemoveAt(2)); }},
        {"addition", [](CoXMLNode* n) { n->AttrStringSet(u"extra", u"x", true); }},
    };
    for (const auto& c : changes) {
      SCOPED_TRACE(c.change);
      XMLNodePtr changed = XMLParse::XMLNodeNew(u"changed");
      ASSERT_EQ(RawOf(changed)->AttributesShareFrom(packed), packed.Count());
      c.apply(RawOf(changed));
      EXPECT_NE(Dump(RawOf(changed)), original);
      for (const XMLNodePtr& other : nodes) EXPECT_EQ(Dump(RawOf(other)), original);
      XMLNodePtr later = XMLParse::XMLNodeNew(u"later");
      RawOf(later)->AttributesShareFrom(packed);
      EXPECT_EQ(Dump(RawOf(later)), original);
    }
  }
  CoXMLNode* copy = RawOf(nodes[1]);
  EXPECT_EQ(Dump(copy), original);
  for (const auto& [name, value] : {std::pair{u"COUNT", u"3"}, {u"rate", u"1.5"}, {u"kl", u"v"}}) {
    CComBSTR text;
    EXPECT_TRUE(copy->AttrTextGet(name, text));
    EXPECT_EQ(std::u16string(text.m_str ? text.m_str : u""), value);
  }
  EXPECT_EQ(xml_test::SaveXml(copy), xml_test::SaveXml(node_).replace(1, 4, u"copy"));
}

// A node made with a name-attribute key takes that attribute as its new name.
TEST(TreeNameKey, KeyAttributeRenamesTheNode) {
  XMLNodePtr parent = XMLParse::XMLNodeNew(u"items");
  XMLNodePtr item;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(item, u"item", RawOf(parent), u"name"));
  CoXMLNode* node = RawOf(item);
  ASSERT_TRUE(RawOf(parent)->ChildAppend(item));
  EXPECT_TRUE(node->AttrStringSet(u"name", u"first", true));
  EXPECT_EQ(node->AttrCount(), 0);  // no attribute stored
  EXPECT_EQ(std::u16string(node->NameRef()), u"first");
  EXPECT_EQ(std::u16string(node->NameRef(true)), u"item");  // the saved tag name
  EXPECT_TRUE(node->HasTagName());
  EXPECT_TRUE(node->AttrIntSet(u"name", 2, true));  // later renames keep the tag name
  EXPECT_EQ(std::u16string(node->NameRef()), u"2");
  EXPECT_EQ(std::u16string(node->NameRef(true)), u"item");
  // The parent's children follow the rename.
  CComBSTR key;
  ASSERT_TRUE(RawOf(parent)->ChildKeyAt(0, key));
  EXPECT_EQ(std::u16string(key.m_str), u"2");
  // Reading the key attribute gives the name holder itself.
  XMLAttrPtr attr;
  ASSERT_TRUE(node->AttrGetOrAdd(u"name", true, -1, attr));
  EXPECT_EQ(std::u16string(RawOf(attr)->TextGet()), u"2");
  EXPECT_EQ(node->AttrCount(), 0);
  // Only the whole key stands for the name: a prefix of it, or a longer name, is an attribute.
  EXPECT_TRUE(node->AttrIntSet(u"n", 1, true));
  EXPECT_TRUE(node->AttrStringSet(u"names", u"x", true));
  EXPECT_TRUE(node->AttrStringSet(u"Name", u"y", true));  // the key compares with case
  EXPECT_EQ(Dump(node), (V{u"n=1", u"names=x", u"Name=y"}));
  EXPECT_EQ(std::u16string(node->NameRef()), u"2");
  node->AttrRemove();
  // Copies hand the name on under the key, and copy the tag name as the element name.
  node->AttrStringSet(u"size", u"3", true);
  XMLNodePtr copy = XMLParse::XMLNodeNew(u"x");
  EXPECT_EQ(node->AttributesCopyTo(RawOf(copy), eVxUT_Update), 1);
  EXPECT_EQ(Dump(RawOf(copy)), (V{u"name=2", u"size=3"}));
  XMLNodePtr deep = XMLParse::XMLNodeNew(u"y");
  EXPECT_EQ(node->CopyTo(RawOf(deep), true, eVxUT_Update), 0);
  EXPECT_EQ(std::u16string(RawOf(deep)->NameRef()), u"item");
  XMLNodePtr attrs;
  ASSERT_HR(S_OK, node->CloneAttributes(attrs));
  EXPECT_EQ(std::u16string(RawOf(attrs)->NameRef()), u"m_attributes");
  EXPECT_EQ(Dump(RawOf(attrs)), (V{u"name=2", u"size=3"}));
  // The deep clone likewise: under the tag name, the key attribute first.
  XMLNodePtr clone;
  ASSERT_HR(S_OK, node->CloneDeep(clone));
  EXPECT_EQ(std::u16string(RawOf(clone)->NameRef()), u"item");
  EXPECT_EQ(Dump(RawOf(clone)), (V{u"name=2", u"size=3"}));
  EXPECT_EQ(RawOf(clone)->NameAttrKey(), nullptr);
}

}  // namespace
