// The attribute information scheme: enumeration over the own, the parent's and the scheme-root
// schemes with their index order, the information and value lookups, and chains that loop.
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using ::corvane::test::U16Eq;
using namespace XMLParse;

// Win32 error 0x490 (not found) wrapped as an HRESULT. In these tests it comes at the index one
// past the end of a scheme read from the node or its parent; kBadIndex comes for indexes beyond
// that, and right after the last entry of a scheme-root chain.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);

CComPtr<IVxNode> NewNode(const char16_t* name) {
  CComPtr<IVxNode> node;
  EXPECT_HR(S_OK, CoXMLNode::CreateInstance(&node));
  node->NodeNameSet(CComBSTR(name));
  return node;
}

// Fetches the node at the path and makes it when it is missing: the fixtures call this for names
// such as child or a::video that nobody added before, and still expect S_OK.
CComPtr<IVxNode> Child(IVxNode* from, const char16_t* path) {
  CComPtr<IVxNode> node;
  EXPECT_HR(S_OK, from->NodeGet(CComBSTR(path), 1, &node));
  return node;
}

void Add(IVxNode* node, const char16_t* path) { EXPECT_HR(S_OK, node->NodeAdd(CComBSTR(path), nullptr, nullptr)); }

// The last part of the path names the attribute and the parts before it name nodes, which are made
// on the way. Set(scheme, "dead::inherit", ...) therefore works before anything else has created
// dead.
void Set(IVxNode* node, const char16_t* path, const char16_t* value) {
  EXPECT_HR(S_OK, node->AttributesStringSet(CComBSTR(path), CComBSTR(value)));
}

LONG InfoCount(IVxNode* node) {
  // The start value of -1 matches no expected count, so a call that leaves the count unwritten
  // fails the caller's comparison.
  LONG count = -1;
  const HRESULT hr = node->AttributesInfoGetCount(&count);
  // The result code has to agree with the count: S_OK for one or more entries, S_FALSE for none.
  EXPECT_HR(count > 0 ? S_OK : S_FALSE, hr);
  return count;
}

// The described names by index, up to the first failure; the failure code ends the list.
std::vector<std::u16string> InfoNames(IVxNode* node, LONG upTo) {
  std::vector<std::u16string> out;
  // A failing index adds a marker and the loop goes on, so the result has exactly upTo elements.
  // That is how a scheme of five entries asked for seven shows both codes, "<not found>" at index
  // 5 and "<bad index>" at index 6.
  for (LONG i = 0; i < upTo; ++i) {
    CComBSTR name;
    const HRESULT hr = node->AttributesInfoGetByIndex(i, &name);
    if (hr == S_OK)
      out.push_back(name.m_str ? name.m_str : u"");
    else
      out.push_back(hr == kNotFound ? u"<not found>" : hr == kBadIndex ? u"<bad index>" : u"<other>");
  }
  return out;
}

// Stores the scheme root as an object value under the name attributes_info, where the other
// fixtures build a child node of that name. The ASSERT leaves only this helper, so a caller
// carries on after a failure.
void AttachSchemeRoot(IVxNode* node, IVxNode* root) {
  ASSERT_TRUE(CoXMLNode::FromUnknown(node)->ObjectValSet(u"attributes_info", XMLNodePtr(CoXMLNode::FromUnknown(root))));
}

// A parent with a scheme of two entries, a child with a scheme of three.
class SchemeInherit : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(parent, u"attributes_info::p1");
    Add(parent, u"attributes_info::p2");
    child = Child(parent, u"child");
    Add(child, u"attributes_info::n1");
    Add(child, u"attributes_info::n2");
    Add(child, u"attributes_info::n3");
  }
  // Built with the fixture object, before SetUp runs, so SetUp can already add to it. The child
  // has to wait for SetUp because it is made below this node.
  CComPtr<IVxNode> parent = NewNode(u"parent");
  CComPtr<IVxNode> child;
};

TEST_F(SchemeInherit, ParentEntriesComeFirst) {
  EXPECT_EQ(5, InfoCount(child));
  EXPECT_EQ((std::vector<std::u16string>{u"p1", u"p2", u"n1", u"n2", u"n3", u"<not found>", u"<bad index>"}),
            InfoNames(child, 7));
  EXPECT_EQ(2, InfoCount(parent));  // the parent has no parent
  // Both arguments are wrong here, and the answer shows that the index is checked before the
  // pointer.
  EXPECT_HR(E_INVALIDARG, child->AttributesInfoGetByIndex(-1, nullptr));
  EXPECT_HR(E_POINTER, child->AttributesInfoGetByIndex(0, nullptr));
  EXPECT_HR(E_POINTER, child->AttributesInfoGetCount(nullptr));
}

TEST_F(SchemeInherit, InheritFalseKeepsOnlyTheOwnEntries) {
  // The switch is an attribute of the scheme node itself, not an entry, so it does not show up
  // among the names or in the count.
  Set(child, u"attributes_info::inherit", u"false");
  EXPECT_EQ(3, InfoCount(child));
  EXPECT_EQ((std::vector<std::u16string>{u"n1", u"n2", u"n3", u"<not found>"}), InfoNames(child, 4));
}

TEST_F(SchemeInherit, ANodeWithoutOwnSchemeUsesItsParents) {
  // This node has no attributes_info of its own. The parent's two entries take indexes 0 and 1,
  // index 2 is the one past the end, and index 3 is out of range.
  CComPtr<IVxNode> plain = Child(parent, u"plain");
  EXPECT_EQ(2, InfoCount(plain));
  EXPECT_EQ((std::vector<std::u16string>{u"p1", u"p2", u"<not found>", u"<bad index>"}), InfoNames(plain, 4));
  // With neither a scheme nor a parent there is no list to run off the end of, so index 0 is
  // already a bad index rather than a name not found.
  CComPtr<IVxNode> lone = NewNode(u"lone");
  EXPECT_EQ(0, InfoCount(lone));
  EXPECT_EQ((std::vector<std::u16string>{u"<bad index>"}), InfoNames(lone, 1));
}

TEST_F(SchemeInherit, InfoLookupUsesTheParentsSchemeWhenAllowed) {
  Set(parent, u"attributes_info::p1::type", u"int");
  Set(child, u"attributes_info::n1::type", u"text");
  CComBSTR info;
  EXPECT_HR(S_OK, child->AttributesInfoGet(CComBSTR(u"p1"), eVxIT_Type, &info));
  EXPECT_THAT(info.m_str, U16Eq(u"int"));
  // The address of info gives the call the bare string pointer, so the old string is freed first.
  // It also keeps the earlier text from passing the next check by accident.
  info.Empty();
  // The parent's own scheme has no n1. The part before the last separator leads to the child,
  // whose scheme then answers.
  EXPECT_HR(S_OK, parent->AttributesInfoGet(CComBSTR(u"child::n1"), eVxIT_Type, &info));  // by path
  EXPECT_THAT(info.m_str, U16Eq(u"text"));

  // The child's scheme or the parent itself can forbid it.
  Set(child, u"attributes_info::inherit", u"0");
  EXPECT_HR(S_FALSE, child->AttributesInfoGet(CComBSTR(u"p1"), eVxIT_Type, &info));
  // Inheritance is allowed again on the child's side, so that the refusal below can come only from
  // the parent.
  Set(child, u"attributes_info::inherit", u"1");
  // This attribute sits on the parent node, not on its scheme. The tests use "false", "0" and "no"
  // as spellings that switch inheritance off.
  Set(parent, u"inherit", u"no");
  EXPECT_HR(S_FALSE, child->AttributesInfoGet(CComBSTR(u"p1"), eVxIT_Type, &info));
}

TEST_F(SchemeInherit, NameSetMarksDescribedNamesAndAddsTheOwnAttributes) {
  Set(child, u"n2", u"value");
  Set(child, u"own", u"x");
  CoXMLNode* impl = CoXMLNode::FromUnknown(child);
  CStrHashMap<bool> names;
  XMLNodePtr scheme;
  INT count = -1;
  ASSERT_TRUE(impl->AttributesInfo(scheme, &count, nullptr, &names));
  EXPECT_EQ(5, count);
  // Five described names plus "own". The attribute n2 is both described and set, and it takes one
  // place only.
  ASSERT_EQ(6, names.GetSize());
  // The key was set as "own", so finding it as "OWN" shows that names are matched without regard
  // to case.
  const int own = names.FindIndex(u"OWN");
  ASSERT_GE(own, 0);
  EXPECT_FALSE(names.GetValueAt(own));
  // Having a value on the node does not clear the mark: n2 still counts as described, while "own"
  // above is in the set with false.
  EXPECT_TRUE(names.GetValueAt(names.FindIndex(u"n2")));
  EXPECT_TRUE(names.GetValueAt(names.FindIndex(u"p1")));
}

// Scheme nodes under a scheme root attached to the tree root.
class SchemeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* entry : {u"video::width", u"video::height", u"x::x1", u"x::x2", u"y::y1", u"y::y2", u"y::y3",
                                  u"loop1::l1", u"loop2::l2", u"loop2::l3"})
      Add(scheme, entry);
    // Under a scheme root, inherit holds the name of the next scheme node instead of a yes or no.
    // Here x leads to y, loop1 and loop2 name each other, and dead names a node the root does not
    // have.
    Set(scheme, u"x::inherit", u"y");
    Set(scheme, u"loop1::inherit", u"loop2");
    Set(scheme, u"loop2::inherit", u"loop1");
    Set(scheme, u"dead::inherit", u"missing");
    Add(scheme, u"dead::d1");
    // Only the tree root gets the scheme root; the nodes the tests create below it have to find it
    // from there.
    AttachSchemeRoot(tree, scheme);
  }
  CComPtr<IVxNode> tree = NewNode(u"m-props");
  CComPtr<IVxNode> scheme = NewNode(u"scheme");
};

TEST_F(SchemeRoot, ElementNameSelectsTheSchemeNodeWithTheDotFallback) {
  // The node lies two levels down, yet it gets the entries of video: the scheme node is chosen by
  // the element's own name, not by its path.
  CComPtr<IVxNode> video = Child(tree, u"a::video");
  EXPECT_EQ(2, InfoCount(video));
  // Past the chain's entries nothing is selected.
  EXPECT_EQ((std::vector<std::u16string>{u"width", u"height", u"<bad index>"}), InfoNames(video, 3));
  // No scheme node is called video.main, so the part before the dot is tried and gives video. For
  // audio.main neither name exists, and the count is 0.
  CComPtr<IVxNode> dotted = Child(tree, u"video.main");
  EXPECT_EQ(2, InfoCount(dotted));
  EXPECT_EQ((std::vector<std::u16string>{u"width"}), InfoNames(dotted, 1));
  EXPECT_EQ(0, InfoCount(Child(tree, u"audio.main")));
}

TEST_F(SchemeRoot, InheritChainPutsTheLastNodeFirst) {
  CComPtr<IVxNode> x = Child(tree, u"x");
  // Two entries of x and three of y. Indexes 0 to 2 fall to y, the end of the chain, and 3 and 4
  // to x itself.
  EXPECT_EQ(5, InfoCount(x));
  EXPECT_EQ((std::vector<std::u16string>{u"y1", u"y2", u"y3", u"x1", u"x2", u"<bad index>"}), InfoNames(x, 6));
}

TEST_F(SchemeRoot, ChainsThatLoopOrLeadNowhereEnd) {
  CComPtr<IVxNode> loop = Child(tree, u"loop1");
  // One entry from loop1 and two from loop2; coming back to loop1 ends the walk, so nothing is
  // counted twice. As loop2 is the last node reached, its entries come first.
  EXPECT_EQ(3, InfoCount(loop));
  EXPECT_EQ((std::vector<std::u16string>{u"l2", u"l3", u"l1", u"<bad index>"}), InfoNames(loop, 4));
  CComBSTR info;
  // A name that no node describes makes the lookup go through the whole loop, so this call returns
  // only if the lookup stops by itself.
  EXPECT_HR(S_FALSE, loop->AttributesInfoGet(CComBSTR(u"unknown"), eVxIT_Type, &info));

  // A dead end still counts what it passed and can be indexed.
  CComPtr<IVxNode> dead = Child(tree, u"dead");
  EXPECT_EQ(1, InfoCount(dead));
  EXPECT_EQ((std::vector<std::u16string>{u"d1", u"<bad index>"}), InfoNames(dead, 2));
}

TEST_F(SchemeRoot, InfoLookupFollowsTheChain) {
  Set(scheme, u"y::y2::default", u"22");
  Set(scheme, u"loop2::l3::default", u"33");
  CComPtr<IVxNode> x = Child(tree, u"x");
  CComBSTR info;
  // x does not describe y2, so the answer has to come from y by way of inherit. The l3 lookup
  // below does the same across the two nodes that name each other.
  EXPECT_HR(S_OK, x->AttributesInfoGet(CComBSTR(u"y2"), eVxIT_Default, &info));
  EXPECT_THAT(info.m_str, U16Eq(u"22"));
  info.Empty();
  CComPtr<IVxNode> loop = Child(tree, u"loop1");
  EXPECT_HR(S_OK, loop->AttributesInfoGet(CComBSTR(u"l3"), eVxIT_Default, &info));
  EXPECT_THAT(info.m_str, U16Eq(u"33"));
}

// One described attribute with every kind of information.
class SchemeInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    Set(node, u"attributes_info::width::type", u"int");
    Set(node, u"attributes_info::width::default", u"5");
    Set(node, u"attributes_info::width::min", u"1");
    Set(node, u"attributes_info::width::max", u"9");
    Set(node, u"attributes_info::width::dynamic", u"true");
    Set(node, u"attributes_info::width::help", u"help attribute");
    Set(node, u"attributes_info::width::values", u"1|5|9|");
    // The values of mode are child nodes instead of a values attribute, so each can carry its own
    // help text and further attributes such as label.
    Add(node, u"attributes_info::mode::fast");
    Add(node, u"attributes_info::mode::slow");
    Child(node, u"attributes_info::mode::fast")->NodeValueSet(CComBSTR(u"Fast help"));
    Set(node, u"attributes_info::mode::fast::label", u"F");
    Child(node, u"attributes_info::mode")->NodeValueSet(CComBSTR(u"mode help"));
    // Neither copy nor listed has values of its own; they point to another entry. One target keeps
    // its values as children and the other as a list, and the two lookups treat that differently.
    Set(node, u"attributes_info::copy::select_from", u"mode");
    Set(node, u"attributes_info::listed::select_from", u"width");
    Set(node, u"attributes_info::self::select_from", u"");
  }
  // Takes the type as a plain LONG so that the table can also pass 7 and -1, which are expected to
  // be refused.
  std::u16string Info(const char16_t* name, LONG type, HRESULT expected) {
    // The out pointer starts on a known string. Comparing pointers afterwards tells a call that
    // wrote null from one that wrote nothing. The call must leave the old string alone, since the
    // helper frees it itself.
    BSTR info = SysAllocString(u"untouched");
    BSTR before = info;
    EXPECT_HR(expected, node->AttributesInfoGet(CComBSTR(name), static_cast<eVxInfoType>(type), &info))
        << ::corvane::test::Narrow(name) << " " << type;
    std::u16string out = info == before ? u"<untouched>" : info ? info : u"<null>";
    if (info != before) SysFreeString(info);
    SysFreeString(before);
    return out;
  }
  std::u16string ValueInfo(const char16_t* name, const char16_t* value, const char16_t* type, HRESULT expected) {
    BSTR info = SysAllocString(u"untouched");
    BSTR before = info;
    // A null type stays a null BSTR while u"" becomes an empty one, so the callers can test both
    // forms.
    const CComBSTR infoType(type);
    EXPECT_HR(expected, node->AttributesValuesInfoGet(CComBSTR(name), CComBSTR(value), infoType, &info))
        << ::corvane::test::Narrow(name) << " " << ::corvane::test::Narrow(value);
    std::u16string out = info == before ? u"<untouched>" : info ? info : u"<null>";
    if (info != before) SysFreeString(info);
    SysFreeString(before);
    return out;
  }
  CComPtr<IVxNode> node = NewNode(u"n");
};

TEST_F(SchemeInfo, EveryInfoType) {
  struct Case {
    const char16_t* name;
    LONG type;
    HRESULT hr;
    const char16_t* expected;
  };
  // Three outcomes besides success are told apart: a described name without the asked information
  // gives S_FALSE and writes null, an undescribed name gives S_FALSE and writes nothing, and a bad
  // argument gives E_INVALIDARG and writes nothing.
  const Case cases[] = {
      {u"width", eVxIT_Help, S_OK, u"help attribute"},
      {u"mode", eVxIT_Help, S_OK, u"mode help"},  // the text wins over "help"
      {u"width", eVxIT_Type, S_OK, u"int"},
      {u"width", eVxIT_Default, S_OK, u"5"},
      {u"width", eVxIT_Values, S_OK, u"1|5|9|"},
      {u"width", eVxIT_Min, S_OK, u"1"},
      {u"width", eVxIT_Max, S_OK, u"9"},
      {u"width", eVxIT_Dynamic, S_OK, u"true"},
      {u"mode", eVxIT_Values, S_OK, u"fast|slow|"},  // from the entry's children
      {u"copy", eVxIT_Values, S_FALSE, u"<null>"},   // the selected entry's children make no list
      {u"listed", eVxIT_Values, S_OK, u"1|5|9|"},
      {u"mode", eVxIT_Min, S_FALSE, u"<null>"},  // described, no such information
      {u"unknown", eVxIT_Type, S_FALSE, u"<untouched>"},
      {u"width", 7, E_INVALIDARG, u"<untouched>"},
      {u"width", -1, E_INVALIDARG, u"<untouched>"},
      {u"", eVxIT_Type, E_INVALIDARG, u"<untouched>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Info(c.name, c.type, c.hr)) << ::corvane::test::Narrow(c.name) << " " << c.type;
  EXPECT_HR(E_INVALIDARG, node->AttributesInfoGet(nullptr, eVxIT_Type, nullptr));
  // The out pointer may be null for a name that exists, unlike in AttributesValuesInfoGet, which
  // answers E_POINTER.
  EXPECT_HR(S_OK, node->AttributesInfoGet(CComBSTR(u"width"), eVxIT_Type, nullptr));
}

TEST_F(SchemeInfo, ValuesOfAnNdiNodeComeFromItsSplitList) {
  // This entry has neither a values attribute nor children, so its list can come only from the
  // line-in-split attribute set on the node below.
  Add(node, u"attributes_info::source");
  Set(node, u"ndi_version", u"5");
  Set(node, u"line-in-split", u"a|b|");
  EXPECT_EQ(u"a|b|", Info(u"source", eVxIT_Values, S_OK));
  EXPECT_EQ(u"1|5|9|", Info(u"width", eVxIT_Values, S_OK));  // an own list still wins
}

TEST_F(SchemeInfo, ValueInformation) {
  EXPECT_EQ(u"Fast help", ValueInfo(u"mode", u"fast", u"", S_OK));
  // The value matches its child node in any case, and a null type asks for the text just as an
  // empty one does.
  EXPECT_EQ(u"Fast help", ValueInfo(u"mode", u"FAST", nullptr, S_OK));
  EXPECT_EQ(u"F", ValueInfo(u"mode", u"fast", u"label", S_OK));
  // The value slow exists but has no text, which is S_OK with null. The value medium is no child
  // of mode at all, which is S_FALSE with the pointer left as it was.
  EXPECT_EQ(u"<null>", ValueInfo(u"mode", u"slow", u"", S_OK));
  EXPECT_EQ(u"<null>", ValueInfo(u"mode", u"fast", u"absent", S_OK));
  EXPECT_EQ(u"<untouched>", ValueInfo(u"mode", u"medium", u"", S_FALSE));
  EXPECT_EQ(u"<untouched>", ValueInfo(u"unknown", u"fast", u"", S_FALSE));
  EXPECT_EQ(u"F", ValueInfo(u"copy", u"fast", u"label", S_OK));  // through "select_from"
  EXPECT_EQ(u"<null>", ValueInfo(u"self", u"width", u"", S_OK));   // "select_from" of the scheme itself
  EXPECT_EQ(u"<untouched>", ValueInfo(u"mode", u"", u"", E_INVALIDARG));
  EXPECT_EQ(u"<untouched>", ValueInfo(u"", u"fast", u"", E_INVALIDARG));
  EXPECT_HR(E_POINTER, node->AttributesValuesInfoGet(CComBSTR(u"mode"), CComBSTR(u"fast"), nullptr, nullptr));

  // Without a value the lookup takes the attribute's current text.
  Set(node, u"mode", u"slow");
  XMLNodePtr entry;
  ASSERT_TRUE(CoXMLNode::FromUnknown(node)->AttrValueInfoFind(u"mode", nullptr, entry));
  // Get hands out a reference of its own, which the Release at the end gives back; entry keeps
  // holding the node meanwhile.
  CoXMLNode* raw = entry.Get();
  EXPECT_THAT(raw->NameRef(), U16Eq(u"slow"));
  raw->Release();
}

}  // namespace
