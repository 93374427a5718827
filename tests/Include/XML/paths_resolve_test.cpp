// Resolving property paths to nodes, with and without creating the missing ones.
#include <atomic>
#include <thread>
#include <vector>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::Ref;

using corvane::test::U16Eq;
using XMLParse::SPathSegment;
using XMLParse::XMLAttrPtr;

// The rendered text of a node's attribute, or "(none)".
std::u16string AttrText(CoXMLNode* node, const char16_t* name) {
  // The lookup is made without adding, so reading a missing attribute doesn't create it. The
  // caller sees "(none)" instead.
  XMLAttrPtr attr;
  node->AttrGetOrAdd(XMLParse::XMLName(name), false, -1, attr);
  XMLParse::XMLAttribute* a = attr.Get();
  if (!a) return u"(none)";
  // The text is copied while the node's attribute lock is held, because a writer could replace it
  // in the meantime.
  CRWSynchroLock lock(node->AttrLock(), false);
  const BSTR text = a->TextGet();
  // SysStringLen gives 0 for a null string, so an attribute without text comes out as an empty
  // string.
  std::u16string out(text ? text : u"", SysStringLen(text));
  a->Release();
  return out;
}

std::u16string Name(CoXMLNode* node) {
  CComBSTR name;
  node->NameGet(name);
  return std::u16string(name.m_str ? name.m_str : u"");
}

class PathsResolve : public ::testing::Test {
 protected:
  PathsResolve() : root_(XMLParse::XMLNodeNew(u"m-props")), r_(root_) {}

  // Appends a child named `name` with the attribute tag = `tag` (and id when given).
  XMLNodePtr Add(CoXMLNode* parent, const char16_t* name, const char16_t* tag, const char16_t* id = nullptr) {
    XMLNodePtr child;
    EXPECT_HR(S_OK, CoXMLNode::CreateNamed(child, name, parent));
    Ref c(child);
    c->AttrStringSet(u"tag", tag, true);
    if (id) c->AttrStringSet(u"id", id, true);
    // Naming the parent at creation sets the link upwards; the append makes the parent list the
    // child. Path lookups need the second step.
    EXPECT_TRUE(parent->ChildAppend(child));
    return child;
  }

  // The tag of the node the path reaches, "(null)" when none.
  std::u16string TagOf(const char16_t* path) {
    XMLNodePtr found;
    const bool ok = r_->NodeGetByPath(found, path, false);
    Ref f(found);
    // The return value and the pointer must agree: a failed lookup has to leave the pointer empty,
    // even if a caller looks at just one of them.
    EXPECT_EQ(ok, f.get() != nullptr) << corvane::test::Narrow(path);
    return f.get() ? AttrText(f.get(), u"tag") : u"(null)";
  }

  // The order of these two members matters, because r_ is built from root_ and members are
  // initialised in the order of declaration.
  XMLNodePtr root_;
  Ref r_;
};

TEST_F(PathsResolve, IndexSelectorsCountChildrenOfTheSameName) {
  r_->TextAppend(u"text before");  // text children are never found by name
  // This gives x0 to x9, with a y after x0, x3, x6 and x9. Since x[1] must reach x1 although a y
  // stands before it, an index counts children of the same name and not all children.
  for (int i = 0; i < 10; ++i) {
    const std::u16string tag = u"x" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    Add(r_.get(), u"x", tag.c_str());
    if (i % 3 == 0) Add(r_.get(), u"y", u"y");
  }
  // A missing index and an empty one both mean the first. The ten x children have indexes 0 to 9,
  // so x[10] finds nothing.
  const struct {
    const char16_t* path;
    const char16_t* tag;
  } cases[] = {
      {u"x", u"x0"},      {u"x[]", u"x0"},     {u"x[0]", u"x0"},      {u"x[1]", u"x1"},
      {u"x[010]", u"x8"},  // octal: the ninth
      {u"X[2]", u"x2"},   {u"x[9]", u"x9"},    {u"x[10]", u"(null)"}, {u"z", u"(null)"},
      {u"x[1]::nothing", u"(null)"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.tag), TagOf(c.path)) << corvane::test::Narrow(c.path);
}

TEST_F(PathsResolve, IdSelectorsCompareIdsWithCaseAndNamesWithout) {
  // This clip shares the id "intro" with a later scene and comes first, so scene[intro] reaches
  // the right node only if the name is compared as well.
  Add(r_.get(), u"clip", u"clip-intro", u"intro");
  r_->TextAppend(u"text");
  Add(r_.get(), u"scene", u"scene-plain");
  Add(r_.get(), u"scene", u"scene-intro", u"intro");
  // The id consists of digits. There is one x child, so 1234567 could not match as an index, and
  // x[1234567] has to be found by id.
  Add(r_.get(), u"x", u"x-number", u"1234567");
  const struct {
    const char16_t* path;
    const char16_t* tag;
  } cases[] = {
      {u"scene[intro]", u"scene-intro"},  {u"SCENE[intro]", u"scene-intro"}, {u"scene[Intro]", u"(null)"},
      {u"SCENE", u"scene-plain"},         {u"[intro]", u"clip-intro"},       {u"x[1234567]", u"x-number"},
      {u"clip[outro]", u"(null)"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.tag), TagOf(c.path)) << corvane::test::Narrow(c.path);

  XMLNodePtr found;
  // The id length is either -1 for a string that ends with a null, or given outright, as the 5
  // below for "intro". The name filter here is given with its length, also 5.
  EXPECT_TRUE(r_->ChildFindById(found, u"intro", -1, u"scene", 5));
  EXPECT_EQ(u"scene-intro", AttrText(Ref(found).get(), u"tag"));
  EXPECT_TRUE(r_->ChildFindById(found, u"intro", 5, nullptr, 0));
  EXPECT_EQ(u"clip-intro", AttrText(Ref(found).get(), u"tag"));
  // A part of an id doesn't match, and the failed search must clear found, which still held the
  // clip from the call before.
  EXPECT_FALSE(r_->ChildFindById(found, u"intr", -1, nullptr, 0));
  EXPECT_TRUE(found.IsEmpty());
}

TEST_F(PathsResolve, ChildGetByNameRejectsBadIndexes) {
  Add(r_.get(), u"item", u"i0");
  SPathSegment s;
  // The index is left at its default, which selects the first child of that name, whatever the
  // case of its letters.
  s.pszName = u"ITEM";
  s.nNameLen = 4;
  XMLNodePtr found;
  EXPECT_TRUE(r_->ChildGetByName(found, s));
  s.nIndex = -1;
  EXPECT_FALSE(r_->ChildGetByName(found, s));
  EXPECT_TRUE(found.IsEmpty());
  s.nIndex = 1;
  EXPECT_FALSE(r_->ChildGetByName(found, s));
  s.nIndex = 0;
  // The text child added next has an empty key, so a plain key comparison would match it. An empty
  // name has to be refused before that.
  s.nNameLen = 0;  // an empty name names no child (text children have empty keys)
  r_->TextAppend(u"text");
  EXPECT_FALSE(r_->ChildGetByName(found, s));
}

TEST_F(PathsResolve, LastSegmentIsTheAttributeName) {
  XMLNodePtr a = Add(r_.get(), u"a", u"a");
  XMLNodePtr b = Add(Ref(a).get(), u"b", u"b");

  SPathSegment last;
  XMLNodePtr found;
  // When a last segment is asked for, the walk stops one segment early: a::b::c returns node b and
  // leaves "c" for the caller. No child c has to exist.
  ASSERT_TRUE(r_->NodeByPath(found, u"a::b::c", &last, false));
  EXPECT_TRUE(found.IsEqualObject(b));
  EXPECT_EQ(u"c", std::u16string_view(last.pszName, static_cast<size_t>(last.nNameLen)));

  // A dot doesn't split a path, so the whole string is the attribute name and the start node is
  // returned.
  ASSERT_TRUE(r_->NodeByPath(found, u"packer.sync", &last, false));
  EXPECT_TRUE(found.IsEqualObject(root_));
  EXPECT_EQ(u"packer.sync", std::u16string_view(last.pszName, static_cast<size_t>(last.nNameLen)));

  // A null or empty path gives the start node and leaves the last segment alone.
  SPathSegment untouched;
  // The 77 is a marker that would be lost if the call reset the segment.
  untouched.nIndex = 77;
  for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
    ASSERT_TRUE(r_->NodeByPath(found, path, &untouched, true));
    EXPECT_TRUE(found.IsEqualObject(root_));
    EXPECT_EQ(77, untouched.nIndex);
  }
  // Both passes asked for creation, and the single child from the start is still alone, so an
  // empty path created nothing.
  EXPECT_EQ(1, r_->ChildCount());
}

TEST_F(PathsResolve, WithoutCreateNothingIsCreated) {
  Add(r_.get(), u"a", u"a");
  XMLNodePtr found;
  SPathSegment last;
  // The walk fails at the second segment. The count of 0 children on a at the end shows that no
  // part of the path was created.
  EXPECT_FALSE(r_->NodeByPath(found, u"a::missing::deeper::attr", &last, false));
  EXPECT_FALSE(r_->NodeGetByPath(found, u"missing", false));
  EXPECT_TRUE(found.IsEmpty());
  EXPECT_EQ(1, r_->ChildCount());
  ASSERT_TRUE(r_->NodeGetByPath(found, u"a", false));
  EXPECT_EQ(0, Ref(found)->ChildCount());
}

TEST_F(PathsResolve, CreatingRowsRowCellAddsOneNodePerSegment) {
  SPathSegment last;
  XMLNodePtr cell;
  // Three nodes are made: rows, row with id='id7' and cell. The last segment, width, is handed
  // back and not created, so cell has no attributes yet.
  ASSERT_TRUE(r_->NodeByPath(cell, u"rows::row[id7]::cell::width", &last, true));
  EXPECT_EQ(u"width", std::u16string_view(last.pszName, static_cast<size_t>(last.nNameLen)));
  Ref c(cell);
  EXPECT_EQ(u"cell", Name(c.get()));
  EXPECT_EQ(0, c->AttrCount());

  ASSERT_EQ(1, r_->ChildCount());
  XMLNodePtr rows, row;
  ASSERT_TRUE(r_->ChildAt(0, rows));
  EXPECT_EQ(u"rows", Name(Ref(rows).get()));
  ASSERT_EQ(1, Ref(rows)->ChildCount());
  ASSERT_TRUE(Ref(rows)->ChildAt(0, row));
  Ref w(row);
  EXPECT_EQ(u"row", Name(w.get()));
  // The selector becomes the new row's id attribute, which is what lets the same path find this
  // row again later.
  EXPECT_EQ(1, w->AttrCount());
  EXPECT_EQ(u"id7", AttrText(w.get(), u"id"));

  // Parent links point up the new chain.
  XMLNodePtr parent;
  ASSERT_TRUE(c->ParentGet(parent));
  EXPECT_TRUE(parent.IsEqualObject(row));
  ASSERT_TRUE(w->ParentGet(parent));
  EXPECT_TRUE(parent.IsEqualObject(rows));
  ASSERT_TRUE(Ref(rows)->ParentGet(parent));
  EXPECT_TRUE(parent.IsEqualObject(root_));

  // Resolving again finds the same nodes and creates nothing.
  XMLNodePtr again;
  // A different attribute name changes just the last segment, so the walk must reach the existing
  // cell without adding anything.
  ASSERT_TRUE(r_->NodeByPath(again, u"rows::row[id7]::cell::height", &last, true));
  EXPECT_TRUE(again.IsEqualObject(cell));
  EXPECT_EQ(1, w->ChildCount());
  EXPECT_EQ(1, Ref(rows)->ChildCount());

  // Another id makes a second row.
  ASSERT_TRUE(r_->NodeGetByPath(again, u"rows::row[id8]", true));
  EXPECT_EQ(2, Ref(rows)->ChildCount());
  EXPECT_EQ(u"id8", AttrText(Ref(again).get(), u"id"));
}

TEST_F(PathsResolve, CreateMakesOneNodeWhateverTheIndex) {
  XMLNodePtr item;
  // No item exists yet, so one is created and no fillers for 0 to 2. It is then the first item,
  // found by the plain name.
  ASSERT_TRUE(r_->NodeGetByPath(item, u"item[3]", true));
  EXPECT_EQ(1, r_->ChildCount());
  XMLNodePtr first;
  ASSERT_TRUE(r_->NodeGetByPath(first, u"item", false));
  EXPECT_TRUE(first.IsEqualObject(item));
}

TEST_F(PathsResolve, CreatedNodesInheritTheNameAttributeKey) {
  // The checks compare the key by address, so one static array is used that outlives the nodes.
  static const char16_t kKey[] = u"name";
  XMLNodePtr keyed;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(keyed, u"list", nullptr, kKey));
  Ref k(keyed);
  ASSERT_EQ(kKey, k->NameAttrKey());
  XMLNodePtr deep;
  ASSERT_TRUE(k->NodeGetByPath(deep, u"a::b", true));
  EXPECT_EQ(kKey, Ref(deep)->NameAttrKey());
  XMLNodePtr plain;
  ASSERT_TRUE(r_->NodeGetByPath(plain, u"a", true));
  // The same kind of creation below a node without a key must not pick one up.
  EXPECT_EQ(nullptr, Ref(plain)->NameAttrKey());
}

TEST_F(PathsResolve, CreateNeedsANameAndAnElement) {
  XMLNodePtr found;
  // "[id]" alone and empty segments find nodes but never create unnamed elements.
  EXPECT_FALSE(r_->NodeGetByPath(found, u"[intro]", true));
  EXPECT_FALSE(r_->NodeGetByPath(found, u"::x", true));
  // Segments are created one after another, so a exists by the time the empty segment fails. It
  // isn't removed again, which explains the count of 1.
  EXPECT_FALSE(r_->NodeGetByPath(found, u"a::::b", true));
  EXPECT_EQ(1, r_->ChildCount());  // "a" of the last path
  EXPECT_TRUE(r_->NodeGetByPath(found, u"a", false));

  // Text nodes get no children.
  r_->TextAppend(u"words");
  XMLNodePtr text;
  // The text is at index 1, behind the a left over from the failed path.
  ASSERT_TRUE(r_->ChildAt(1, text));
  Ref t(text);
  ASSERT_TRUE(t->IsText());
  EXPECT_FALSE(t->NodeGetByPath(found, u"child", true));
  EXPECT_EQ(0, t->ChildCount());
}

// Writers that create the same missing segment at once end up in one node.
TEST_F(PathsResolve, ConcurrentCreationMakesOneNode) {
  constexpr int kRounds = 40, kThreads = 4;
  // Whether the threads collide is a matter of timing, so the race is repeated on a fresh tree
  // each round.
  for (int round = 0; round < kRounds; ++round) {
    XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
    Ref r(root);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Each thread reports in and then waits until all four have, so that they start resolving
        // at nearly the same moment.
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        XMLNodePtr node;
        SPathSegment last;
        // A thread that finds stat or video[v1] missing must look and create as one step against
        // the others. Otherwise two threads could both miss it, and the counts below would exceed
        // 1.
        EXPECT_TRUE(r->NodeByPath(node, u"stat::video[v1]::rate", &last, true));
      });
    }
    // The threads refer to this round's locals, so they are joined before the tree is checked and
    // released.
    for (auto& t : threads) t.join();
    ASSERT_EQ(1, r->ChildCount()) << "round " << round;
    XMLNodePtr stat;
    ASSERT_TRUE(r->ChildAt(0, stat));
    ASSERT_EQ(1, Ref(stat)->ChildCount()) << "round " << round;
  }
}

}  // namespace
