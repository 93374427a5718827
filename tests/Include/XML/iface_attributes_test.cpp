// IVxAttributes of a property node: counts and indexes, typed access by path, lists, clones,
// copies from another attribute object and the fall-back on the scheme's default.
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using ::corvane::test::U16Eq;
using namespace XMLParse;

// Win32 error 1168 (0x490) wrapped as an HRESULT: the upper half 0x8007 marks a failure of the
// Win32 facility. The cast is needed because the literal is too large for a signed 32-bit value.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
// Win32 error 1413 (0x585) in the same wrapping.
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);

CComPtr<IVxNode> NewNode() {
  CComPtr<IVxNode> node;
  // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a function
  // that returns one. After a failed creation the pointer is still returned.
  EXPECT_HR(S_OK, CoXMLNode::CreateInstance(&node));
  return node;
}

std::u16string Text(IVxAttributes* node, const char16_t* name) {
  CComBSTR value;
  // Any result but S_OK reads as "<missing>", while an attribute found with a null string reads as
  // empty, so a test can tell absent from empty.
  if (node->AttributesStringGet(CComBSTR(name), &value) != S_OK) return u"<missing>";
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

// Names and texts of a node's own attributes, in table order, as "name=value" lines.
std::vector<std::u16string> Pairs(IVxAttributes* node) {
  std::vector<std::u16string> out;
  LONG count = 0;
  // The result is not checked, since an empty node answers S_FALSE; the count of 0 then simply
  // skips the loop.
  node->AttributesGetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    // Declared inside the loop so that each pass starts with null strings: the getter writes over
    // its outputs without freeing what they held.
    CComBSTR name, value;
    EXPECT_HR(S_OK, node->AttributesGetByIndex(i, &name, &value));
    // A null BSTR has to become an empty text first, because building a std::u16string from a null
    // pointer is undefined.
    out.push_back(std::u16string(name.m_str ? name.m_str : u"") + u"=" + (value.m_str ? value.m_str : u""));
  }
  return out;
}

// An attribute object of another kind: a fixed table, one of whose positions fails.
class FakeAttributes : public CRefCounted<FakeAttributes, IVxAttributes> {
 public:
  // Open to the tests, which swap the table between two copies from the same object.
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  // Position that answers E_FAIL; -1 matches none of the positions counted up from 0.
  LONG failing = -1;

  void FinalRelease() override {}  // lives on the test's stack

  // Answers S_OK for an empty table too, unlike the node, which answers S_FALSE when it has no
  // attributes.
  STDMETHOD(AttributesGetCount)(LONG* count) override {
    *count = static_cast<LONG>(pairs.size());
    return S_OK;
  }
  STDMETHOD(AttributesGetByIndex)(LONG index, BSTR* name, BSTR* value) override {
    // Checked before the range and before the outputs are touched, so a failing position hands out
    // no strings. On success the caller owns both strings and must free them.
    if (index == failing) return E_FAIL;
    if (index < 0 || index >= static_cast<LONG>(pairs.size())) return kBadIndex;
    *name = SysAllocString(pairs[index].first.c_str());
    *value = SysAllocString(pairs[index].second.c_str());
    return S_OK;
  }
  // From here on nothing is implemented: a copy from this object can get its data only through the
  // count and the access by index.
  STDMETHOD(AttributesRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(AttributesRemoveAll)() override { return E_NOTIMPL; }
  STDMETHOD(AttributesStringSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(AttributesBoolSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleSet)(BSTR, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(AttributesHave)(BSTR, LONG*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesStringGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesBoolGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleGet)(BSTR, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesMultipleSet)(BSTR, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSave)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesClone)(IVxAttributes**) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSet)(IVxAttributes*, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGetByIndex)(LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesValuesInfoGet)(BSTR, BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
};

// GoogleTest builds a new fixture object for each test, so each test starts with an empty node of
// its own.
class IfaceAttributes : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
  // attribute unset.
  void Set(const char16_t* name, const char16_t* value) {
    ASSERT_HR(S_OK, node->AttributesStringSet(CComBSTR(name), CComBSTR(value)));
  }
  CComPtr<IVxNode> node = NewNode();
};

TEST_F(IfaceAttributes, CountAndSaveOfAnEmptyNode) {
  LONG count = 9;
  // S_FALSE stands for "no attributes", and the count is still written: the 9 from above becomes
  // 0. A null pointer gets the same answer here, not E_POINTER as from AttributesSave.
  EXPECT_HR(S_FALSE, node->AttributesGetCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_HR(S_FALSE, node->AttributesGetCount(nullptr));
  CComBSTR line;
  EXPECT_HR(S_OK, node->AttributesSave(&line));
  ASSERT_NE(nullptr, line.m_str);  // empty, not null
  EXPECT_EQ(0u, line.Length());
  EXPECT_HR(E_POINTER, node->AttributesSave(nullptr));

  Set(u"a", u"1");
  Set(u"b", u"x y");
  EXPECT_HR(S_OK, node->AttributesGetCount(&count));
  EXPECT_EQ(2, count);
  line.Empty();  // an out parameter is written over, not freed
  EXPECT_HR(S_OK, node->AttributesSave(&line));
  // Each pair is led by a space, the first one too, and quoted, which keeps the space inside "x y"
  // part of the value.
  EXPECT_THAT(line.m_str, U16Eq(u" a='1' b='x y'"));
}

TEST_F(IfaceAttributes, GetByIndexRendersTypedValuesAndRejectsBadIndexes) {
  ASSERT_HR(S_OK, node->AttributesIntSet(CComBSTR(u"n"), -7));
  // Positions follow the order of setting: n is at 0, flag at 1.
  ASSERT_HR(S_OK, node->AttributesBoolSet(CComBSTR(u"flag"), 5));
  CComBSTR name, value;
  ASSERT_HR(S_OK, node->AttributesGetByIndex(1, &name, &value));
  EXPECT_THAT(name.m_str, U16Eq(u"flag"));
  EXPECT_THAT(value.m_str, U16Eq(u"true"));  // 5 stored as a boolean
  // Either output may be left out.
  CComBSTR onlyValue;
  EXPECT_HR(S_OK, node->AttributesGetByIndex(0, nullptr, &onlyValue));
  EXPECT_THAT(onlyValue.m_str, U16Eq(u"-7"));
  EXPECT_HR(S_OK, node->AttributesGetByIndex(0, nullptr, nullptr));

  // A position whose name is empty is no valid position either.
  CoXMLNode* impl = CoXMLNode::FromUnknown(node);
  // Runs only if the node accepts an empty name. The attribute is taken out again, so that index 2
  // below is exactly one past the end.
  if (impl->AttrStringSet(XMLName(u""), u"nameless", false)) {
    CComBSTR name2, value2;
    EXPECT_HR(kBadIndex, node->AttributesGetByIndex(impl->AttrCount() - 1, &name2, &value2));
    impl->AttrRemoveAt(impl->AttrCount() - 1);
  }

  for (LONG bad : {-1, 2, 100}) {
    SCOPED_TRACE(bad);
    CComBSTR keptName(u"keep-name"), keptValue(u"keep-value");
    BSTR nameBefore = keptName.m_str, valueBefore = keptValue.m_str;
    // On failure both outputs must stay untouched. Comparing the pointers, not the texts, would
    // also catch a string replaced by an equal one.
    EXPECT_HR(kBadIndex, node->AttributesGetByIndex(bad, &keptName, &keptValue));
    EXPECT_EQ(nameBefore, keptName.m_str);
    EXPECT_EQ(valueBefore, keptValue.m_str);
  }
}

TEST_F(IfaceAttributes, SetThroughAPathCreatesNodesAndRemoveReportsNotFound) {
  // The last part is the attribute, the parts before it are nodes: this creates a, then b inside
  // it, and sets c on b.
  Set(u"a::b::c", u"v");
  CComPtr<IVxNode> b;
  ASSERT_HR(S_OK, node->NodeGet(CComBSTR(u"a::b"), 0, &b));
  EXPECT_EQ(u"v", Text(b, u"c"));
  EXPECT_EQ(u"v", Text(node, u"a::b::c"));
  LONG count = -1;
  EXPECT_HR(S_FALSE, node->AttributesGetCount(&count));  // own attributes only

  EXPECT_HR(S_OK, node->AttributesRemove(CComBSTR(u"a::b::c")));
  EXPECT_HR(kNotFound, node->AttributesRemove(CComBSTR(u"a::b::c")));
  EXPECT_HR(kNotFound, node->AttributesRemove(CComBSTR(u"x::y::c")));  // creates nothing
  // With a null output NodeGet serves as a test for existence. The failed removal must not have
  // built x on its way, and node b stays although its last attribute is gone.
  EXPECT_HR(kNotFound, node->NodeGet(CComBSTR(u"x"), 0, nullptr));
  EXPECT_HR(S_OK, node->NodeGet(CComBSTR(u"a::b"), 0, nullptr));
  EXPECT_HR(kNotFound, node->AttributesRemove(nullptr));
}

TEST_F(IfaceAttributes, TypedSettersAndGetters) {
  ASSERT_HR(S_OK, node->AttributesBoolSet(CComBSTR(u"on"), 5));
  ASSERT_HR(S_OK, node->AttributesBoolSet(CComBSTR(u"off"), 0));
  ASSERT_HR(S_OK, node->AttributesIntSet(CComBSTR(u"sub::n"), 42));
  ASSERT_HR(S_OK, node->AttributesDoubleSet(CComBSTR(u"d"), 2.5));
  Set(u"pct", u"50%");

  LONG b = -1, n = -1;
  double d = -1;
  EXPECT_HR(S_OK, node->AttributesBoolGet(CComBSTR(u"on"), &b));
  EXPECT_EQ(1, b);
  EXPECT_EQ(u"true", Text(node, u"on"));
  EXPECT_HR(S_OK, node->AttributesBoolGet(CComBSTR(u"off"), &b));
  EXPECT_EQ(0, b);
  // The case is ignored in both parts of the path, the node name and the attribute name.
  EXPECT_HR(S_OK, node->AttributesIntGet(CComBSTR(u"SUB::N"), &n));  // names ignore case
  EXPECT_EQ(42, n);
  EXPECT_HR(S_OK, node->AttributesDoubleGet(CComBSTR(u"d"), &d));
  EXPECT_DOUBLE_EQ(2.5, d);
  EXPECT_HR(S_OK, node->AttributesDoubleGet(CComBSTR(u"pct"), &d));
  // A text with a percent sign reads as a fraction: "50%" gives 50 / 100 = 0.5.
  EXPECT_DOUBLE_EQ(0.5, d);

  // Missing: zero stored, not found.
  n = 9, b = 9, d = 9;
  // The outputs were preset to 9, so a 0 proves that the getter wrote it in spite of the failure.
  EXPECT_HR(kNotFound, node->AttributesIntGet(CComBSTR(u"missing"), &n));
  EXPECT_EQ(0, n);
  EXPECT_HR(kNotFound, node->AttributesBoolGet(CComBSTR(u"missing"), &b));
  EXPECT_EQ(0, b);
  EXPECT_HR(kNotFound, node->AttributesDoubleGet(CComBSTR(u"missing"), &d));
  EXPECT_EQ(0.0, d);
  CComBSTR kept(u"kept");
  BSTR before = kept.m_str;
  // The string getter differs from the numeric ones: when nothing is found it leaves the output
  // alone.
  EXPECT_HR(kNotFound, node->AttributesStringGet(CComBSTR(u"missing"), &kept));
  EXPECT_EQ(before, kept.m_str);

  // Null out pointers.
  EXPECT_HR(E_POINTER, node->AttributesStringGet(CComBSTR(u"on"), nullptr));
  EXPECT_HR(E_POINTER, node->AttributesIntGet(CComBSTR(u"on"), nullptr));
  EXPECT_HR(E_POINTER, node->AttributesBoolGet(CComBSTR(u"on"), nullptr));
  EXPECT_HR(E_POINTER, node->AttributesDoubleGet(CComBSTR(u"on"), nullptr));

  // A path ending in "::" names no attribute: the set fails.
  EXPECT_HR(E_INVALIDARG, node->AttributesStringSet(CComBSTR(u"sub::"), CComBSTR(u"x")));
}

TEST_F(IfaceAttributes, RemoveAllTakesOnlyTheOwnAttributes) {
  Set(u"a", u"1");
  Set(u"child::b", u"2");
  EXPECT_HR(S_OK, node->AttributesRemoveAll());
  LONG count = -1;
  EXPECT_HR(S_FALSE, node->AttributesGetCount(&count));
  EXPECT_EQ(u"2", Text(node, u"child::b"));
  // Removing from a node that is already empty is a plain success, S_OK and not S_FALSE.
  EXPECT_HR(S_OK, node->AttributesRemoveAll());
}

TEST_F(IfaceAttributes, MultipleSetAppliesPairsAndReportsWhetherAnyWasThere) {
  Set(u"a", u"7");
  // The results are easy to misread: S_FALSE means the list held pairs, S_OK that it held none.
  // Both count as success, so SUCCEEDED() cannot tell them apart.
  EXPECT_HR(S_FALSE, node->AttributesMultipleSet(CComBSTR(u"a=1 b=2"), eVxUT_AddNew));
  EXPECT_EQ(u"1", Text(node, u"a"));  // AddNew overwrites here
  EXPECT_EQ(u"2", Text(node, u"b"));

  // The clearing depends on the list having pairs: an empty list leaves a and b in place, while
  // "c=3" further down does replace all own attributes.
  EXPECT_HR(S_OK, node->AttributesMultipleSet(CComBSTR(u""), eVxUT_ClearDest));  // nothing cleared
  EXPECT_EQ((std::vector<std::u16string>{u"a=1", u"b=2"}), Pairs(node));
  EXPECT_HR(E_INVALIDARG, node->AttributesMultipleSet(nullptr, eVxUT_Update));
  EXPECT_HR(S_OK, node->AttributesMultipleSet(CComBSTR(u"flag other"), eVxUT_Update));  // bare names skipped
  EXPECT_EQ(2u, Pairs(node).size());

  // Names are paths; a later pair for the same name wins.
  EXPECT_HR(S_FALSE, node->AttributesMultipleSet(CComBSTR(u" video::width=1920 c='x' c=\"y z\""), eVxUT_Update));
  EXPECT_EQ(u"1920", Text(node, u"video::width"));
  EXPECT_EQ(u"y z", Text(node, u"c"));

  EXPECT_HR(S_FALSE, node->AttributesMultipleSet(CComBSTR(u"c=3"), eVxUT_ClearDest));
  EXPECT_EQ((std::vector<std::u16string>{u"c=3"}), Pairs(node));
}

TEST_F(IfaceAttributes, SaveAndMultipleSetRoundTrip) {
  // Values that would break a quoted list if written as they are: the single quote, both kinds of
  // quotes at once, and markup characters. Pairs compares the order as well as the texts.
  Set(u"q", u"it's");
  Set(u"both", u"'\"");
  Set(u"amp", u"a&b <c>");
  CComBSTR line;
  ASSERT_HR(S_OK, node->AttributesSave(&line));
  CComPtr<IVxNode> copy = NewNode();
  ASSERT_HR(S_FALSE, copy->AttributesMultipleSet(line, eVxUT_Update));
  EXPECT_EQ(Pairs(node), Pairs(copy));
}

TEST_F(IfaceAttributes, CloneHoldsTextCopiesOfTheAttributesOnly) {
  ASSERT_HR(S_OK, node->AttributesIntSet(CComBSTR(u"n"), 3));
  ASSERT_HR(S_OK, node->AttributesDoubleSet(CComBSTR(u"d"), 0.25));
  Set(u"s", u"text");
  Set(u"child::x", u"1");
  ASSERT_HR(S_OK, node->NodeValueSet(CComBSTR(u"body")));

  CComPtr<IVxAttributes> clone;
  ASSERT_HR(S_OK, node->AttributesClone(&clone));
  // Numbers arrive as their texts (0.25 as "0.25"), in the original order; child::x belongs to the
  // child node and is not among them.
  EXPECT_EQ((std::vector<std::u16string>{u"n=3", u"d=0.25", u"s=text"}), Pairs(clone));
  CoXMLNode* impl = CoXMLNode::FromUnknown(clone);
  ASSERT_NE(nullptr, impl);
  EXPECT_THAT(impl->NameRef(), U16Eq(u"m_attributes"));
  for (int i = 0; i < impl->AttrCount(); ++i) {
    XMLAttrPtr attr;
    ASSERT_TRUE(impl->AttrAt(i, attr));
    XMLAttribute* raw = attr.Get();
    // EXPECT, not ASSERT, so that the Release below is reached even when the type is wrong.
    EXPECT_EQ(eXAT_Text, raw->TypeGet()) << i;
    raw->Release();
  }
  EXPECT_EQ(0, impl->ChildCount());  // no children, no text
  XMLNodePtr parent;
  EXPECT_FALSE(impl->ParentGet(parent));
  CComPtr<IVxNode> asNode;
  // The clone is a full node behind the attribute interface, so it can also be asked for IVxNode.
  EXPECT_HR(S_OK, clone->QueryInterface(IID_IVxNode, reinterpret_cast<void**>(&asNode)));

  EXPECT_HR(E_POINTER, node->AttributesClone(nullptr));
}

TEST_F(IfaceAttributes, SetCopiesFromAnotherNodeByUpdateType) {
  struct Case {
    eVxUpdateType update;
    std::vector<std::u16string> expected;
  };
  // The destination starts with a=9 keep=k, the source holds a=1 b=2. AddNew keeps the 9 and only
  // appends b, Update overwrites a in its place, ClearDest drops keep before copying.
  const Case cases[] = {
      {eVxUT_AddNew, {u"a=9", u"keep=k", u"b=2"}},
      {eVxUT_Update, {u"a=1", u"keep=k", u"b=2"}},
      {eVxUT_ClearDest, {u"a=1", u"b=2"}},
  };
  CComPtr<IVxNode> source = NewNode();
  source->AttributesStringSet(CComBSTR(u"a"), CComBSTR(u"1"));
  source->AttributesIntSet(CComBSTR(u"b"), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    // A new destination for each case, as the copy changes it.
    CComPtr<IVxNode> dest = NewNode();
    dest->AttributesStringSet(CComBSTR(u"a"), CComBSTR(u"9"));
    dest->AttributesStringSet(CComBSTR(u"keep"), CComBSTR(u"k"));
    EXPECT_HR(S_OK, dest->AttributesSet(source, c.update));
    EXPECT_EQ(c.expected, Pairs(dest));
  }
  EXPECT_HR(E_INVALIDARG, node->AttributesSet(nullptr, eVxUT_Update));
}

TEST_F(IfaceAttributes, SetFromAForeignObjectSkipsFailuresAndMissingNodes) {
  FakeAttributes fake;
  // In order: a is set to 1, position 1 fails and is passed over, sub::b goes to the existing
  // node, none::c has no node and is dropped, and A overwrites a with 4. Neither the failure nor
  // the missing node changes the S_OK.
  fake.pairs = {{u"a", u"1"}, {u"bad", u"x"}, {u"sub::b", u"2"}, {u"none::c", u"3"}, {u"A", u"4"}};
  fake.failing = 1;
  // The node must exist beforehand, because this copy creates no nodes for a path, unlike
  // AttributesStringSet.
  node->NodeAdd(CComBSTR(u"sub"), nullptr, nullptr);
  EXPECT_HR(S_OK, node->AttributesSet(&fake, eVxUT_Update));
  EXPECT_EQ((std::vector<std::u16string>{u"a=4"}), Pairs(node));  // "A" updated "a" in place
  EXPECT_EQ(u"2", Text(node, u"sub::b"));
  EXPECT_HR(kNotFound, node->NodeGet(CComBSTR(u"none"), 0, nullptr));  // never created
  EXPECT_EQ(u"<missing>", Text(node, u"bad"));

  // AddNew looks at the attribute the (path) name addresses.
  fake.pairs = {{u"sub::b", u"changed"}, {u"sub::new", u"n"}};
  fake.failing = -1;
  // sub::b already holds 2 and is kept. A lookup of the whole name among the node's own attributes
  // would find nothing and let "changed" through.
  EXPECT_HR(S_OK, node->AttributesSet(&fake, eVxUT_AddNew));
  EXPECT_EQ(u"2", Text(node, u"sub::b"));
  EXPECT_EQ(u"n", Text(node, u"sub::new"));
}

TEST_F(IfaceAttributes, SetFromItselfKeepsTheAttributes) {
  Set(u"a", u"1");
  Set(u"b", u"2");
  // ClearDest is the delicate case: source and destination are one object, so clearing before the
  // source is read would leave nothing to copy.
  for (eVxUpdateType update : {eVxUT_AddNew, eVxUT_Update, eVxUT_ClearDest}) {
    EXPECT_HR(S_OK, node->AttributesSet(node, update));
    EXPECT_EQ((std::vector<std::u16string>{u"a=1", u"b=2"}), Pairs(node)) << update;
  }
}

TEST_F(IfaceAttributes, HaveFallsBackOnTheSchemeDefault) {
  Set(u"present", u"yes");
  // The description of an attribute lies in the child node attributes_info, in a node with the
  // attribute's name; its "default" attribute is the fall-back value.
  Set(u"attributes_info::described::default", u"5");
  Set(u"attributes_info::nodefault::type", u"int");

  LONG have = -1;
  CComBSTR value;
  EXPECT_HR(S_OK, node->AttributesHave(CComBSTR(u"present"), &have, &value));
  EXPECT_EQ(1, have);
  EXPECT_THAT(value.m_str, U16Eq(u"yes"));
  EXPECT_HR(S_OK, node->AttributesHave(CComBSTR(u"present"), nullptr, nullptr));

  // Frees the first text before the variable is used as an output again, since the call writes
  // over the pointer.
  value.Empty();
  // A default does not make the attribute present: have is 0 and the result S_FALSE, yet the value
  // is filled with "5".
  EXPECT_HR(S_FALSE, node->AttributesHave(CComBSTR(u"described"), &have, &value));
  EXPECT_EQ(0, have);
  EXPECT_THAT(value.m_str, U16Eq(u"5"));

  // Described without a default: a null string.
  BSTR cleared = SysAllocString(u"old");
  // Second pointer to the string: the call replaces cleared with null without freeing, so the text
  // can only be released through this one.
  BSTR old = cleared;
  EXPECT_HR(S_FALSE, node->AttributesHave(CComBSTR(u"nodefault"), &have, &cleared));
  EXPECT_EQ(nullptr, cleared);
  SysFreeString(old);

  // Not described: the output stays as it was.
  CComBSTR kept(u"kept");
  BSTR before = kept.m_str;
  EXPECT_HR(S_FALSE, node->AttributesHave(CComBSTR(u"unknown"), &have, &kept));
  EXPECT_EQ(0, have);
  EXPECT_EQ(before, kept.m_str);
  // A null name counts as an attribute that is not there, not as an invalid argument.
  EXPECT_HR(S_FALSE, node->AttributesHave(nullptr, &have, nullptr));
}

}  // namespace
