// Creation, object values and the life of nodes: references, the weak parent link and a parent
// destroyed while its children live on.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using xml_test::RawOf;

// The current reference count of an object (one reference taken and given back).
ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(TreeCreate, InstanceThroughTheNodeInterface) {
  EXPECT_HR(E_POINTER, CoXMLNode::CreateInstance(nullptr));
  IVxNode* node = nullptr;
  ASSERT_HR(S_OK, CoXMLNode::CreateInstance(&node));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(CountOf(node), 1u);
  CoXMLNode* self = CoXMLNode::FromUnknown(node);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(CountOf(node), 1u);  // the accessor keeps no reference
  EXPECT_EQ(std::u16string(self->NameRef()), u"");
  EXPECT_FALSE(self->IsText());
  IVxAttributes* attributes = nullptr;
  ASSERT_HR(S_OK, node->QueryInterface(IID_IVxAttributes, reinterpret_cast<void**>(&attributes)));
  EXPECT_EQ(CoXMLNode::FromUnknown(attributes), self);
  attributes->Release();
  EXPECT_EQ(CoXMLNode::FromUnknown(nullptr), nullptr);
  EXPECT_EQ(node->Release(), 0u);
}

TEST(TreeCreate, CountedNamesAndParents) {
  XMLNodePtr parent;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(parent, u"parent", nullptr, u"key"));
  XMLNodePtr view;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamedView(XMLParse::XMLName(u"childXYZ", 5), RawOf(parent), view));
  EXPECT_EQ(std::u16string(RawOf(view)->NameRef()), u"child");
  EXPECT_THAT(RawOf(view)->NameAttrKey(), corvane::test::U16Eq(u"key"));  // inherited
  XMLNodePtr back;
  ASSERT_TRUE(RawOf(view)->ParentGet(back));
  EXPECT_EQ(RawOf(back), RawOf(parent));
  EXPECT_EQ(RawOf(parent)->ChildCount(), 0);
  XMLNodePtr bad;
  EXPECT_HR(E_INVALIDARG, CoXMLNode::CreateNamedView(XMLParse::XMLName(u"x", -3), nullptr, bad));
  EXPECT_TRUE(bad.IsEmpty());
}

TEST(TreeCreate, NodePointerAsksItsNodeForAnInterface) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"n");
  ASSERT_FALSE(node.IsEmpty());
  const ULONG held = CountOf(RawOf(node));
  IVxNode* asNode = nullptr;
  ASSERT_HR(S_OK, node.QueryInterface(IID_IVxNode, reinterpret_cast<void**>(&asNode)));
  EXPECT_EQ(CoXMLNode::FromUnknown(asNode), RawOf(node));
  EXPECT_EQ(CountOf(RawOf(node)), held + 1);  // only the reference handed out stays
  asNode->Release();
  IVxAttributes* attributes = nullptr;
  ASSERT_HR(S_OK, node.QueryInterface(IID_IVxAttributes, reinterpret_cast<void**>(&attributes)));
  EXPECT_TRUE(node.IsEqualObject(attributes));
  attributes->Release();
  void* other = &other;
  EXPECT_HR(E_NOINTERFACE, node.QueryInterface(__uuidof(IVxProps), &other));
  EXPECT_EQ(other, nullptr);
  EXPECT_HR(E_POINTER, node.QueryInterface(IID_IVxNode, nullptr));
  EXPECT_EQ(CountOf(RawOf(node)), held);

  const XMLNodePtr empty;
  void* none = &none;
  EXPECT_HR(E_NOINTERFACE, empty.QueryInterface(IID_IVxNode, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_HR(E_NOINTERFACE, empty.QueryInterface(IID_IVxNode, nullptr));
}

TEST(TreeObjects, StoreReplaceAndRemove) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"owner");
  CoXMLNode* owner = RawOf(node);
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"tree");
  EXPECT_EQ(CountOf(RawOf(tree)), 1u);
  EXPECT_TRUE(owner->ObjectValSet(u"Tree", tree));
  EXPECT_EQ(CountOf(RawOf(tree)), 2u);
  EXPECT_FALSE(owner->ObjectValSet(u"tree", tree));  // the same node again: one reference kept
  EXPECT_EQ(CountOf(RawOf(tree)), 2u);
  EXPECT_FALSE(owner->ObjectValSet(nullptr, tree));
  EXPECT_EQ(CountOf(RawOf(tree)), 2u);

  XMLNodePtr got;
  EXPECT_TRUE(owner->ObjectValGet(u"TREE", got));
  EXPECT_EQ(RawOf(got), RawOf(tree));
  got.Release();
  // A value of another type is not a node tree.
  EXPECT_TRUE(owner->ObjectSet(u"number", new ObjectVal<int>(5)));
  EXPECT_FALSE(owner->ObjectValGet(u"number", got));
  int number = 0;
  EXPECT_TRUE(owner->ObjectValGet(u"number", number));
  EXPECT_EQ(number, 5);

  XMLNodePtr other = XMLParse::XMLNodeNew(u"other");
  EXPECT_TRUE(owner->ObjectValSet(u"tree", other));  // replaces, releasing the old value
  EXPECT_EQ(CountOf(RawOf(tree)), 1u);
  EXPECT_EQ(owner->ObjectCount(), 2);

  EXPECT_TRUE(owner->ObjectValRemove(u"Tree"));
  EXPECT_FALSE(owner->ObjectValRemove(u"tree"));
  EXPECT_TRUE(owner->ObjectValGet(u"number", number));  // the index follows the removal
  EXPECT_EQ(CountOf(RawOf(other)), 1u);
  EXPECT_TRUE(owner->ObjectValRemove(nullptr));
  EXPECT_EQ(owner->ObjectCount(), 0);
}

TEST(TreeObjects, GetOrCreate) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"owner");
  CoXMLNode* owner = RawOf(node);
  XMLNodePtr made;
  EXPECT_FALSE(owner->ObjectValGetOrCreate(u"sub", false, made));
  EXPECT_TRUE(made.IsEmpty());
  ASSERT_TRUE(owner->ObjectValGetOrCreate(u"sub", true, made));
  EXPECT_EQ(std::u16string(RawOf(made)->NameRef()), u"owner");  // named like its owner
  XMLNodePtr parent;
  ASSERT_TRUE(RawOf(made)->ParentGet(parent));
  EXPECT_EQ(RawOf(parent), owner);
  EXPECT_EQ(owner->ChildCount(), 0);  // not a child
  XMLNodePtr again;
  ASSERT_TRUE(owner->ObjectValGetOrCreate(u"SUB", true, again));
  EXPECT_EQ(RawOf(again), RawOf(made));
  // Clear drops the object values too.
  parent.Release();
  again.Release();
  owner->Clear();
  EXPECT_EQ(owner->ObjectCount(), 0);
  EXPECT_EQ(CountOf(RawOf(made)), 1u);
}

TEST(TreeLifetime, ChildOutlivingItsParentHasNoParent) {
  XMLNodePtr child;
  {
    XMLNodePtr parent = XMLParse::XMLNodeNew(u"parent");
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(child, u"child", RawOf(parent)));
    RawOf(parent)->ChildAppend(child);
    XMLNodePtr check;
    ASSERT_TRUE(RawOf(child)->ParentGet(check));
  }
  XMLNodePtr parent;
  EXPECT_FALSE(RawOf(child)->ParentGet(parent));
  EXPECT_TRUE(parent.IsEmpty());
  EXPECT_EQ(CountOf(RawOf(child)), 1u);  // the destroyed parent gave its reference back
  // Renaming a child whose parent is gone only renames it.
  EXPECT_TRUE(RawOf(child)->NameSet(u"orphan"));
  // An object value whose node links back to its owner (not counted) does not keep it alive.
  XMLNodePtr sub;
  {
    XMLNodePtr owner = XMLParse::XMLNodeNew(u"owner");
    ASSERT_TRUE(RawOf(owner)->ObjectValGetOrCreate(u"sub", true, sub));
  }
  EXPECT_FALSE(RawOf(sub)->ParentGet(parent));
  EXPECT_EQ(CountOf(RawOf(sub)), 1u);
}

// The parent's table holds one reference per child entry, whatever reads, renames, copies or saves
// it; each way a child leaves the table (removal, the text merge it causes, emptying by list or
// whole, clearing, the parent's end) gives exactly that reference back.
TEST(TreeLifetime, AChildEntryHoldsOneReferenceThroughEveryChange) {
  using Run = void (*)(XMLNodePtr& parent, CoXMLNode* kid);
  struct Case {
    const char* name;
    Run run;  // on a parent with the children a, b, "before", kid, "after", other
    // The references the table holds afterwards on kid and on the two text runs, and the parent's
    // value (its first text run) when it is still there.
    ULONG kid, before, after;
    const char16_t* value;
  };
  const Case cases[] = {
      {"reads",
       [](XMLNodePtr& parent, CoXMLNode* kid) {
         CoXMLNode* p = RawOf(parent);
         XMLNodePtr a, b, c;
         EXPECT_TRUE(p->ChildAt(3, a));
         EXPECT_TRUE(p->ChildGetByIndex(2, b));
         EXPECT_TRUE(p->NodeGetByPath(c, u"kid", false));
         EXPECT_EQ(RawOf(a), kid);
         EXPECT_EQ(RawOf(b), kid);
         EXPECT_EQ(RawOf(c), kid);
         EXPECT_EQ(CountOf(kid), 5u);  // the test's, the table's and the three readers'
       },
       1, 1, 1, u"before"},
      {"rename", [](XMLNodePtr&, CoXMLNode* kid) { EXPECT_TRUE(kid->NameSet(u"renamed")); }, 1, 1, 1, u"before"},
      {"save and copy",
       [](XMLNodePtr& parent, CoXMLNode*) {
         EXPECT_FALSE(xml_test::SaveXml(RawOf(parent)).empty());
         XMLNodePtr copy = XMLParse::XMLNodeNew(u"copy");
         RawOf(parent)->CopyTo(RawOf(copy), true, eVxUT_Update);
         RawOf(parent)->MergeTo(RawOf(copy), true);
       },
       1, 1, 1, u"before"},
      {"remove", [](XMLNodePtr& parent, CoXMLNode* kid) { EXPECT_TRUE(RawOf(parent)->ChildRemove(kid)); }, 0, 1, 0,
       u"beforeafter"},
      {"remove by list",
       [](XMLNodePtr& parent, CoXMLNode*) {
         const LPCWSTR keep[] = {u"other", nullptr};
         RawOf(parent)->NodeRemoveAllChildren(keep);
       },
       0, 0, 0, u""},
      {"remove all", [](XMLNodePtr& parent, CoXMLNode*) { RawOf(parent)->NodeRemoveAllChildren(); }, 0, 0, 0, u""},
      {"clear", [](XMLNodePtr& parent, CoXMLNode*) { RawOf(parent)->Clear(); }, 0, 0, 0, u""},
      {"parent ends", [](XMLNodePtr& parent, CoXMLNode*) { parent.Release(); }, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMLNodePtr parent = XMLParse::XMLNodeNew(u"parent");
    CoXMLNode* p = RawOf(parent);
    XMLNodePtr kid, before, after;
    xml_test::AddElement(p, u"a");
    xml_test::AddElement(p, u"b");
    ASSERT_HR(S_OK, CoXMLNode::CreateText(before, u"before", p));
    ASSERT_TRUE(p->ChildAppend(before));
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(kid, u"kid", p));
    ASSERT_TRUE(p->ChildAppend(kid));
    ASSERT_HR(S_OK, CoXMLNode::CreateText(after, u"after", p));
    ASSERT_TRUE(p->ChildAppend(after));
    xml_test::AddElement(p, u"other");
    EXPECT_EQ(CountOf(RawOf(kid)), 2u);
    c.run(parent, RawOf(kid));
    EXPECT_EQ(CountOf(RawOf(kid)), 1u + c.kid);
    EXPECT_EQ(CountOf(RawOf(before)), 1u + c.before);
    EXPECT_EQ(CountOf(RawOf(after)), 1u + c.after);
    XMLNodePtr linked;
    EXPECT_EQ(RawOf(kid)->ParentGet(linked), c.kid != 0);
    if (!c.value) continue;
    CComBSTR text;
    RawOf(parent)->NodeValueGetStr(text);
    EXPECT_EQ(std::u16string(text.m_str ? text.m_str : u""), c.value);
  }
}

// A wide tree (more children waiting at once than the thread's list holds in place) is freed
// node by node: the nodes held from outside are all that is left, each with its one reference.
TEST(TreeLifetime, AWideTreeIsFreedCompletely) {
  std::vector<XMLNodePtr> kept;
  {
    XMLNodePtr root = XMLParse::XMLNodeNew(u"root");
    for (int i = 0; i < 300; ++i) {
      XMLNodePtr child;
      ASSERT_HR(S_OK, CoXMLNode::CreateNamed(child, u"child", RawOf(root)));
      RawOf(root)->ChildAppend(child);
      for (int j = 0; j < 40; ++j) {
        XMLNodePtr grandchild;
        ASSERT_HR(S_OK, CoXMLNode::CreateNamed(grandchild, u"leaf", RawOf(child)));
        RawOf(child)->ChildAppend(grandchild);
        if (j == 39 && i % 50 == 0) kept.push_back(grandchild);
      }
    }
  }
  ASSERT_EQ(kept.size(), 6u);
  for (const auto& leaf : kept) {
    XMLNodePtr parent;
    EXPECT_FALSE(RawOf(leaf)->ParentGet(parent));
    EXPECT_EQ(CountOf(RawOf(leaf)), 1u);
  }
}

// Nodes the parser made keep their names, values and texts after the rest of their tree is gone,
// across a tree large enough to fill many of the parser's text blocks; their texts stay right
// when they are changed, made attribute objects or copied to a node that outlives them.
TEST(TreeLifetime, ParsedNodesKeepTheirTextsAfterTheirTree) {
  std::u16string xml = u"<root>";
  const std::u16string filler(40, u'v');
  for (int i = 0; i < 2000; ++i) {
    const std::u16string n = std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    xml += u"<item id='" + n + u"' value='" + filler + u"' amp='a&amp;b'>text " + n + u"</item>";
  }
  const std::u16string longText(50000, u'x');  // more than one block holds
  xml += u"<last note='" + longText + u"'>" + longText + u"</last></root>";
  XMLNodePtr kept, last, copy = XMLParse::XMLNodeNew(u"copy");
  {
    XMLNodePtr root = XMLParse::XMLNodeNew(u"");
    ASSERT_HR(S_OK, RawOf(root)->ParseElement(xml.c_str(), nullptr, false));
    ASSERT_EQ(RawOf(root)->ChildCount(), 2001);
    ASSERT_TRUE(RawOf(root)->ChildAt(1234, kept));
    ASSERT_TRUE(RawOf(root)->ChildAt(-1, last));
  }
  CoXMLNode* item = RawOf(kept);
  EXPECT_EQ(std::u16string(item->NameRef()), u"item");
  EXPECT_EQ(xml_test::AttrDump(item),
            (std::vector<std::u16string>{u"id=m", u"value=" + filler, u"amp=a&b"}));
  CComBSTR text;
  ASSERT_TRUE(item->NodeValueGetStr(text));
  EXPECT_EQ(text.Length(), 6u);
  EXPECT_EQ(std::u16string(text.m_str), u"text m");
  CComBSTR valueCopy;  // copied by the stored length
  item->AttrGetByIndexStr(1, std::addressof(valueCopy));
  EXPECT_EQ(valueCopy.Length(), filler.size());
  // An object made from a parsed text, a changed text and a copy each hold texts of their own.
  XMLParse::XMLAttrPtr value;
  ASSERT_TRUE(item->AttrAt(1, value));
  EXPECT_TRUE(item->AttrStringSet(u"id", u"changed", true));
  EXPECT_EQ(item->AttributesCopyTo(RawOf(copy), eVxUT_Update), 3);
  kept.Release();
  EXPECT_EQ(std::u16string(RawOf(value)->TextGet()), filler);
  EXPECT_EQ(xml_test::AttrDump(RawOf(copy)),
            (std::vector<std::u16string>{u"id=changed", u"value=" + filler, u"amp=a&b"}));
  EXPECT_EQ(xml_test::SaveXml(RawOf(last)), u"<last note='" + longText + u"'>" + longText + u"</last>");
}

// Equal parsed texts of several nodes may be one copy in their block: changing the text of one node,
// by any path, leaves the others' as they were.
TEST(TreeLifetime, EqualParsedTextsChangeOneNodeAtATime) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"");
  ASSERT_HR(S_OK, RawOf(root)->ParseElement(u"<r><a x='1' y='1'>t</a><a x='1' y='1'>t</a><a x='1' y='1'>t</a></r>",
                                            nullptr, false));
  XMLNodePtr first, second, third;
  ASSERT_TRUE(RawOf(root)->ChildAt(0, first));
  ASSERT_TRUE(RawOf(root)->ChildAt(1, second));
  ASSERT_TRUE(RawOf(root)->ChildAt(2, third));
  EXPECT_TRUE(RawOf(first)->AttrStringSet(u"x", u"2", true));
  XMLParse::XMLAttrPtr y;
  ASSERT_TRUE(RawOf(second)->AttrAt(1, y));
  RawOf(y)->TextSet(u"3");
  EXPECT_TRUE(RawOf(third)->NodeValueSetStr(u"u"));
  EXPECT_TRUE(RawOf(first)->NameSet(u"b"));
  EXPECT_EQ(xml_test::SaveXml(RawOf(root)),
            u"<r>\r\n\t<b x='2' y='1'>t</b>\r\n\t<a x='1' y='3'>t</a>\r\n\t<a x='1' y='1'>u</a>\r\n</r>");
}

// Parsed nodes lie in their tree's blocks with their tables: a node kept after its tree keeps its
// parent link right (a kept parent is found, a destroyed one is not), and its attribute and
// children tables grow out of the block with every entry in its place.
TEST(TreeLifetime, ParsedNodesOutliveTheirTreeAndGrowOutOfTheirBlock) {
  XMLNodePtr kept, grandchild;
  {
    XMLNodePtr root = XMLParse::XMLNodeNew(u"");
    ASSERT_HR(S_OK, RawOf(root)->ParseElement(u"<root><a x='1' y='2'><b n='3'/><c/>text</a><d/></root>", nullptr,
                                              false));
    ASSERT_TRUE(RawOf(root)->ChildAt(0, kept));
    ASSERT_TRUE(RawOf(kept)->ChildAt(0, grandchild));
  }
  CoXMLNode* a = RawOf(kept);
  XMLNodePtr parent;
  EXPECT_FALSE(a->ParentGet(parent));
  ASSERT_TRUE(RawOf(grandchild)->ParentGet(parent));
  EXPECT_EQ(RawOf(parent), a);
  parent.Release();
  std::vector<std::u16string> attributes{u"x=1", u"y=2"};
  for (int i = 0; i < 12; ++i) {
    const std::u16string name = u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    ASSERT_TRUE(a->AttrStringSet(name.c_str(), u"v", false));
    attributes.push_back(name + u"=v");
  }
  EXPECT_EQ(xml_test::AttrDump(a), attributes);
  EXPECT_TRUE(a->AttrStringSet(u"x", u"changed", true));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(a->ChildAppend(XMLParse::XMLNodeNew(u"e")));
  EXPECT_EQ(a->ChildCount(), 9);
  EXPECT_EQ(a->ChildCountVisible(), 8);
  EXPECT_EQ(xml_test::SaveXml(RawOf(grandchild)), u"<b n='3'/>");
  kept.Release();  // `a` goes: its child finds no parent, and keeps its own texts
  EXPECT_FALSE(RawOf(grandchild)->ParentGet(parent));
  EXPECT_EQ(xml_test::AttrDump(RawOf(grandchild)), (std::vector<std::u16string>{u"n=3"}));
}

// A text node whose text lies in a block keeps the block for as long as it lives, whether its own
// memory lies in that block or, when the block has no room for it, on the heap; the block goes
// with the last node (the sanitizer build reports a block left behind or freed too early).
TEST(TreeLifetime, TextNodesKeepTheBlockTheirTextLiesIn) {
  struct Case {
    const char* what;
    size_t room;  // of the block, beyond the text
  };
  // A text that takes less than a node (and a multiple of 8 bytes, the blocks' alignment), so that a
  // block with room for the text alone cannot hold both.
  const std::u16string content(XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>::NodeBytes() / 16 * 4, u't');
  const size_t textBytes = XMLParse::XMLTextBlock::Needed(content.size());
  ASSERT_LT(textBytes, (XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>::NodeBytes()));
  for (const Case& c : {Case{"node in the block", XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>::NodeBytes()},
                        Case{"node on the heap", 0}}) {
    SCOPED_TRACE(c.what);
    XMLParse::XMLTextBlock* block = XMLParse::XMLTextBlock::Create(textBytes + c.room);
    ASSERT_NE(block, nullptr);
    XMLNodePtr parent = XMLParse::XMLNodeNew(u"parent");
    XMLNodePtr first, second;
    ASSERT_HR(S_OK, CoXMLNode::CreateText(first, content.c_str(), RawOf(parent), block));
    EXPECT_EQ(block->Room(), 0u);  // the node's memory and its text, or the text alone
    // A second node finds no room: both it and its text go to the heap.
    ASSERT_HR(S_OK, CoXMLNode::CreateText(second, u"heap", RawOf(parent), block));
    block->Release();  // the nodes' holds are all that keep the block
    EXPECT_EQ(std::u16string(RawOf(first)->TextRef()), content);
    parent.Release();
    EXPECT_EQ(std::u16string(RawOf(first)->TextRef()), content);
    EXPECT_EQ(std::u16string(RawOf(second)->TextRef()), u"heap");
    first.Release();
    EXPECT_EQ(std::u16string(RawOf(second)->TextRef()), u"heap");
  }
}

// ParentGet on one thread, over and over, while another thread drops the parent's last
// reference: the child either gets a live parent (and keeps it alive, maybe to destroy it itself)
// or none, never a parent being destroyed. The nodes are made one by one, or by the parser.
TEST(TreeLifetime, ParentGetRacingTheLastRelease) {
  constexpr int kRounds = 300;
  constexpr int kMaxTries = 1000000;
  for (int round = 0; round < kRounds; ++round) {
    XMLNodePtr child;
    XMLNodePtr parent = XMLParse::XMLNodeNew(u"parent");
    if (round % 2 == 0) {
      ASSERT_HR(S_OK, CoXMLNode::CreateNamed(child, u"child", RawOf(parent)));
      RawOf(parent)->ChildAppend(child);
    } else {
      XMLNodePtr root = XMLParse::XMLNodeNew(u"");
      ASSERT_HR(S_OK, RawOf(root)->ParseElement(u"<root><parent><child/></parent></root>", nullptr, false));
      ASSERT_TRUE(RawOf(root)->ChildAt(0, parent));
      ASSERT_TRUE(RawOf(parent)->ChildAt(0, child));
    }
    CoXMLNode* node = RawOf(child);
    child.Release();  // the parent's children table keeps the child; the reader holds its own
    XMLNodePtr reading(node);
    std::atomic<bool> started{false};
    int tries = 0;
    std::thread reader([&] {
      started.store(true);
      XMLNodePtr found;
      while (tries < kMaxTries && RawOf(reading)->ParentGet(found)) {
        ++tries;
        CComBSTR name;
        RawOf(found)->NameGet(name);  // the parent is whole while held
        if (std::u16string(name.m_str ? name.m_str : u"") != u"parent") ADD_FAILURE() << "parent damaged";
        found.Release();  // may be the last reference
      }
    });
    while (!started.load()) {
    }
    parent.Release();
    reader.join();
    ASSERT_LT(tries, kMaxTries);
    XMLNodePtr after;
    EXPECT_FALSE(RawOf(reading)->ParentGet(after));
  }
}

// Children asking for their parent (and its parent) on several threads while another thread
// moves them between two parents, takes their parent out of its own and puts it back, and the
// last references go on whichever thread drops them last: every answer is a whole, live node or
// none, and once all are gone no child finds a parent. The nodes are made one by one, or by the
// parser (their memory then lies in its blocks).
TEST(TreeLifetime, ParentGetRacingMovesAndTheLastRelease) {
  constexpr int kRounds = 24, kChildren = 4, kReaders = 3, kMoves = 100, kMaxPasses = 1000000;
  for (int round = 0; round < kRounds; ++round) {
    XMLNodePtr root, parent, other = XMLParse::XMLNodeNew(u"other");
    std::vector<XMLNodePtr> children(kChildren);
    if (round % 2 == 0) {
      root = XMLParse::XMLNodeNew(u"root");
      parent = xml_test::AddElement(RawOf(root), u"parent");
      for (XMLNodePtr& child : children) child = xml_test::AddElement(RawOf(parent), u"child");
    } else {
      root = XMLParse::XMLNodeNew(u"");
      ASSERT_HR(S_OK, RawOf(root)->ParseElement(u"<root><parent><child/><child/><child/><child/></parent></root>",
                                                nullptr, false));
      ASSERT_TRUE(RawOf(root)->ChildAt(0, parent));
      for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(RawOf(parent)->ChildAt(i, children[i]));
    }
    std::atomic<bool> moved{false};
    std::atomic<int> failures{0}, started{0};
    auto named = [](CoXMLNode* node, std::initializer_list<std::u16string> names) {
      CComBSTR name;
      node->NameGet(name);
      const std::u16string got(name.m_str ? name.m_str : u"");
      return std::find(names.begin(), names.end(), got) != names.end();
    };
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
      threads.emplace_back([&] {
        ++started;
        // Until the moves are over and a whole pass finds no parent any more.
        for (int pass = 0; pass < kMaxPasses; ++pass) {
          const bool last = moved.load();
          bool any = false;
          for (const XMLNodePtr& child : children) {
            XMLNodePtr found, above;
            if (!RawOf(child)->ParentGet(found)) continue;
            any = true;
            if (!named(RawOf(found), {u"parent", u"other"})) ++failures;
            if (RawOf(found)->ParentGet(above) && !named(RawOf(above), {u"root"})) ++failures;
            // Either release may be the node's last.
          }
          if (last && !any) return;
        }
        ++failures;  // never settled
      });
    // The mover holds the three parents; the test's own references go as it starts.
    threads.emplace_back([&, root, parent, other, round]() mutable {
      while (started.load() < kReaders) std::this_thread::yield();
      for (int i = 0; i < kMoves; ++i) {
        if (i % 5 == 4) {
          if (RawOf(root)->ChildRemove(RawOf(parent))) {
            RawOf(root)->ChildAppend(parent);
            RawOf(parent)->ParentSet(RawOf(root));
          }
          continue;
        }
        const XMLNodePtr& child = children[i % kChildren];
        XMLNodePtr from;
        if (!RawOf(child)->ParentGet(from)) continue;
        const XMLNodePtr& to = RawOf(from) == RawOf(other) ? parent : other;
        if (!RawOf(from)->ChildRemove(RawOf(child))) continue;
        RawOf(to)->ChildAppend(child);
        RawOf(child)->ParentSet(RawOf(to));
      }
      // The last references, in an order that changes with the round.
      if (round % 3 == 0) parent.Release();
      if (round % 3 == 1) root.Release();
      other.Release();
      root.Release();
      parent.Release();
      moved.store(true);
    });
    root.Release();
    parent.Release();
    other.Release();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (const XMLNodePtr& child : children) {
      XMLNodePtr found;
      EXPECT_FALSE(RawOf(child)->ParentGet(found));
      EXPECT_EQ(CountOf(RawOf(child)), 1u);
    }
  }
}

// Several threads working on one tree at once: appends, attribute sets and reads under the
// node's own locks (bounded by counts).
TEST(TreeLifetime, ConcurrentAppendsAndSets) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"root");
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        XMLNodePtr child;
        CoXMLNode::CreateNamed(child, u"item", RawOf(root));
        RawOf(root)->ChildAppend(child);
        RawOf(child)->AttrIntSet(u"n", i, true);
        RawOf(root)->AttrIntSet(u"last", t, true);
        XMLParse::XMLAttrPtr attr;
        RawOf(root)->AttrGetOrAdd(u"shared", true, -1, attr);
        if (i % 50 == 0) RawOf(root)->ChildCountVisible();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(RawOf(root)->ChildCount(), kThreads * kEach);
  EXPECT_EQ(RawOf(root)->AttrCount(), 2);
}

// The first object values of a node come from several threads at once: the table they make for it
// is one, and holds every value.
TEST(TreeLifetime, FirstObjectValuesFromSeveralThreads) {
  constexpr int kNodes = 300, kThreads = 4;
  std::vector<XMLNodePtr> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back(XMLParse::XMLNodeNew(u"n"));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const char16_t name[] = {u'v', static_cast<char16_t>(u'0' + t), 0};
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (const XMLNodePtr& node : nodes) {
        if (t % 2) {
          XMLNodePtr made;
          RawOf(node)->ObjectValGetOrCreate(name, true, made);
        } else {
          RawOf(node)->ObjectValSet(name, XMLParse::XMLNodeNew(u"value"));
        }
      }
    });
  for (auto& thread : threads) thread.join();
  for (const XMLNodePtr& node : nodes) {
    ASSERT_EQ(RawOf(node)->ObjectCount(), kThreads);
    XMLNodePtr value;
    EXPECT_TRUE(RawOf(node)->ObjectValGet(u"V3", value));
    EXPECT_FALSE(value.IsEmpty());
  }
}

// A short text parsed on its own (one cell of a table after the other) puts its nodes in a block of
// about its own size: a block of the parser's size would stay with each of them. A short text whose
// one element needs more than that (sixty attributes) is read whole from a block of that size.
TEST(TreeLifetime, AShortParseTakesABlockOfItsOwnSize) {
  constexpr int kCells = 2000;
  const auto heapBytes = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  std::vector<XMLNodePtr> cells;
  const size_t before = heapBytes();
  for (int i = 0; i < kCells; ++i) {
    cells.push_back(XMLParse::XMLNodeNew(u""));
    ASSERT_HR(S_OK, RawOf(cells.back())->ParseElement(u"<text>c123</text>", nullptr, false));
  }
  const size_t grown = heapBytes() - std::min(before, heapBytes());
  EXPECT_LT(grown / kCells, 4096u) << "bytes a cell";
  CComBSTR value;
  ASSERT_TRUE(RawOf(cells.back())->NodeValueGetStr(value));
  EXPECT_EQ(std::u16string(value.m_str), u"c123");

  std::u16string xml = u"<r><e";
  std::vector<std::u16string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::u16string name = u"a" + corvane::win::ToUtf16(std::to_string(i));
    const std::u16string value = u"value " + corvane::win::ToUtf16(std::to_string(i));
    xml += u" " + name + u"='" + value + u"'";
    expected.push_back(name + u"=" + value);
  }
  xml += u">t</e></r>";
  XMLNodePtr root = XMLParse::XMLNodeNew(u"");
  ASSERT_HR(S_OK, RawOf(root)->ParseElement(xml.c_str(), nullptr, false));
  XMLNodePtr element;
  ASSERT_TRUE(RawOf(root)->ChildAt(0, element));
  EXPECT_EQ(xml_test::AttrDump(RawOf(element)), expected);
  EXPECT_NE(xml_test::SaveXml(RawOf(root)).find(u"a59='value 59'>t</e>"), std::u16string::npos);
}

}  // namespace
