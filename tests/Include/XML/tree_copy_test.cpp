// Copies of a property subtree: CopyTo, MergeTo, the deep clone and the attribute-only clone.
#include <string>
#include <thread>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::RawOf;
using xml_test::AddElement;

// A compact form of a subtree: name(attr=text,...)[children] with text runs as "text".
std::u16string Shape(CoXMLNode* node) {
  if (node->IsText()) return u"'" + std::u16string(node->TextRef()) + u"'";
  std::u16string out = node->NameRef();
  if (node->AttrCount()) {
    out += u"(";
    for (int i = 0; i < node->AttrCount(); ++i) {
      if (i) out += u",";
      const LPCWSTR text = node->AttrGetByIndexStr(i);
      out += std::u16string(node->AttrNameGetByIndex(i)) + u"=" + (text ? text : u"");
    }
    out += u")";
  }
  if (node->ChildCount()) {
    out += u"[";
    for (int i = 0; i < node->ChildCount(); ++i) {
      XMLNodePtr child;
      node->ChildAt(i, child);
      if (i) out += u" ";
      out += Shape(RawOf(child));
    }
    out += u"]";
  }
  return out;
}

bool ParentIs(const XMLNodePtr& node, CoXMLNode* expected) {
  XMLNodePtr parent;
  RawOf(node)->ParentGet(parent);
  return RawOf(parent) == expected;
}

// source: src(a=1)[x(b=2)['t1' y] 't2' x]
class TreeCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = XMLParse::XMLNodeNew(u"src");
    CoXMLNode* src = RawOf(source_);
    src->AttrIntSet(u"a", 1, true);
    XMLNodePtr x = AddElement(src, u"x");
    RawOf(x)->AttrIntSet(u"b", 2, true);
    RawOf(x)->TextAppend(u"t1");
    AddElement(RawOf(x), u"y");
    src->TextAppend(u"t2");
    AddElement(src, u"x");
  }
  CoXMLNode* Src() { return RawOf(source_); }
  XMLNodePtr source_;
};

TEST_F(TreeCopy, CopyToReplacesTheDestinationSubtree) {
  XMLNodePtr dest = XMLParse::XMLNodeNew(u"dest");
  RawOf(dest)->AttrStringSet(u"a", u"old", true);
  RawOf(dest)->AttrStringSet(u"z", u"keep", true);
  XMLNodePtr gone = AddElement(RawOf(dest), u"gone");
  EXPECT_EQ(Src()->CopyTo(RawOf(dest), true, eVxUT_Update), 3);  // x, y, x
  EXPECT_EQ(Shape(RawOf(dest)), u"src(a=1,z=keep)[x(b=2)['t1' y] 't2' x]");
  XMLNodePtr firstChild;
  ASSERT_TRUE(RawOf(dest)->ChildAt(0, firstChild));
  EXPECT_TRUE(ParentIs(firstChild, RawOf(dest)));
  EXPECT_TRUE(ParentIs(gone, nullptr));
  // Without the name flag the destination keeps its name.
  XMLNodePtr other = XMLParse::XMLNodeNew(u"other");
  EXPECT_EQ(Src()->CopyTo(RawOf(other), false, eVxUT_ClearDest), 3);
  EXPECT_EQ(Shape(RawOf(other)), u"other(a=1)[x(b=2)['t1' y] 't2' x]");
}

TEST_F(TreeCopy, CopyOntoItselfOrIntoTheOwnSubtreeIsRefused) {
  const std::u16string before = Shape(Src());
  EXPECT_EQ(Src()->CopyTo(Src(), true, eVxUT_Update), -1);
  EXPECT_EQ(Src()->CopyTo(nullptr, true, eVxUT_Update), -1);
  XMLNodePtr x;
  ASSERT_TRUE(Src()->ChildAt(0, x));
  XMLNodePtr y;
  ASSERT_TRUE(RawOf(x)->ChildAt(1, y));
  // A copy into a descendant would copy what it creates without end.
  EXPECT_EQ(Src()->CopyTo(RawOf(y), true, eVxUT_Update), -1);
  EXPECT_EQ(Src()->MergeTo(RawOf(x), true), -1);
  EXPECT_EQ(Shape(Src()), before);
  XMLNodePtr text;
  ASSERT_TRUE(RawOf(x)->ChildAt(0, text));
  XMLNodePtr dest = XMLParse::XMLNodeNew(u"d");
  EXPECT_EQ(RawOf(text)->CopyTo(RawOf(dest), true, eVxUT_Update), -1);
}

TEST_F(TreeCopy, MergeKeepsTheDestinationAndFillsIn) {
  XMLNodePtr dest = XMLParse::XMLNodeNew(u"dest");
  RawOf(dest)->AttrStringSet(u"a", u"old", true);
  XMLNodePtr x = AddElement(RawOf(dest), u"X");
  RawOf(x)->AttrStringSet(u"c", u"3", true);
  AddElement(RawOf(dest), u"w");
  EXPECT_EQ(Src()->MergeTo(RawOf(dest), false), 3);  // x, y, and the second x
  // Both x children of the source merge into the first destination child of that name.
  EXPECT_EQ(Shape(RawOf(dest)), u"dest(a=1)[X(c=3,b=2)['t1' y] w 't2']");
}

TEST_F(TreeCopy, DeepCloneHasNoParentAndNoObjectValues) {
  XMLNodePtr parent = XMLParse::XMLNodeNew(u"holder");
  XMLNodePtr inner;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(inner, u"inner", RawOf(parent)));
  RawOf(parent)->ChildAppend(inner);
  ASSERT_TRUE(Src()->ObjectValSet(u"tree", inner));
  Src()->ParentSet(RawOf(parent));

  XMLNodePtr clone;
  ASSERT_HR(S_OK, Src()->CloneDeep(clone));
  EXPECT_EQ(Shape(RawOf(clone)), Shape(Src()));
  EXPECT_TRUE(ParentIs(clone, nullptr));
  EXPECT_EQ(RawOf(clone)->ObjectCount(), 0);
  XMLNodePtr child;
  ASSERT_TRUE(RawOf(clone)->ChildAt(0, child));
  EXPECT_TRUE(ParentIs(child, RawOf(clone)));
  XMLNodePtr grandChild;
  ASSERT_TRUE(RawOf(child)->ChildAt(1, grandChild));
  EXPECT_TRUE(ParentIs(grandChild, RawOf(child)));
  // The clone is independent of its source.
  RawOf(child)->AttrIntSet(u"b", 9, true);
  EXPECT_EQ(Shape(Src()), u"src(a=1)[x(b=2)['t1' y] 't2' x]");

  XMLNodePtr text;
  ASSERT_TRUE(Src()->ChildAt(1, text));
  XMLNodePtr textClone;
  ASSERT_HR(S_OK, RawOf(text)->CloneDeep(textClone));
  EXPECT_EQ(Shape(RawOf(textClone)), u"clone");
  EXPECT_FALSE(RawOf(textClone)->IsText());

  XMLNodePtr attrs;
  ASSERT_HR(S_OK, Src()->CloneAttributes(attrs));
  EXPECT_EQ(Shape(RawOf(attrs)), u"m_attributes(a=1)");
  EXPECT_TRUE(ParentIs(attrs, nullptr));
}

// Two nodes copying their attributes to each other at the same time: neither copy holds its own
// node's lock while it writes the other (before, each waited for the other's lock for good).
TEST(TreeCopyStress, AttributeCopiesBothWaysAtOnceFinish) {
  XMLNodePtr first = XMLParse::XMLNodeNew(u"first");
  XMLNodePtr second = XMLParse::XMLNodeNew(u"second");
  RawOf(first)->AttrStringSet(u"a", u"1", true);
  RawOf(second)->AttrStringSet(u"b", u"2", true);
  constexpr int kRounds = 2000;
  auto copier = [](CoXMLNode* from, CoXMLNode* to) {
    for (int i = 0; i < kRounds; ++i) from->AttributesCopyTo(to, eVxUT_Update);
  };
  std::thread one(copier, RawOf(first), RawOf(second));
  std::thread two(copier, RawOf(second), RawOf(first));
  one.join();
  two.join();
  EXPECT_EQ(Shape(RawOf(first)), u"first(a=1,b=2)");
  EXPECT_EQ(Shape(RawOf(second)), u"second(b=2,a=1)");
}

}  // namespace

namespace {

// Follows the first child down to the leaf: the number of levels below `top`, and the leaf.
int ChainDepth(const XMLNodePtr& top, XMLNodePtr& leaf) {
  int depth = 0;
  leaf = top;
  for (;;) {
    XMLNodePtr child;
    if (!RawOf(leaf)->ChildAt(0, child) || RawOf(child)->IsText()) return depth;
    leaf = child;
    ++depth;
  }
}

}  // namespace

// A chain of 100,000 levels is copied, merged and cloned in full without running out of stack.
TEST(TreeCopyDeep, ChainOfAHundredThousandLevels) {
  static constexpr int kDepth = 100000;
  XMLNodePtr source = XMLParse::XMLNodeNew(u"top");
  XMLNodePtr at = source;
  for (int i = 0; i < kDepth; ++i) at = AddElement(RawOf(at), u"n");
  RawOf(at)->AttrIntSet(u"leaf", 7, true);
  RawOf(at)->TextAppend(u"end");

  const auto expectChain = [](const XMLNodePtr& top, const char16_t* what) {
    XMLNodePtr leaf;
    EXPECT_EQ(ChainDepth(top, leaf), kDepth) << corvane::test::Narrow(what);
    EXPECT_EQ(Shape(RawOf(leaf)), u"n(leaf=7)['end']") << corvane::test::Narrow(what);
    XMLNodePtr parent;
    EXPECT_TRUE(RawOf(leaf)->ParentGet(parent)) << corvane::test::Narrow(what);
  };

  XMLNodePtr copy = XMLParse::XMLNodeNew(u"copy");
  EXPECT_EQ(RawOf(source)->CopyTo(RawOf(copy), false, eVxUT_Update), kDepth);
  expectChain(copy, u"copy");

  // The merge walks the existing part of the chain and fills in the rest.
  XMLNodePtr merged = XMLParse::XMLNodeNew(u"merged");
  XMLNodePtr mine = AddElement(RawOf(merged), u"n");
  RawOf(AddElement(RawOf(mine), u"n"))->AttrStringSet(u"own", u"kept", true);
  EXPECT_EQ(RawOf(source)->MergeTo(RawOf(merged), false), kDepth);
  expectChain(merged, u"merge");
  XMLNodePtr second;
  ASSERT_TRUE(RawOf(mine)->ChildAt(0, second));
  EXPECT_EQ(std::u16string(RawOf(second)->AttrGetByIndexStr(0)), u"kept");

  XMLNodePtr clone;
  ASSERT_HR(S_OK, RawOf(source)->CloneDeep(clone));
  expectChain(clone, u"clone");
}
