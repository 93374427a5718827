// Walks and value operations along key paths, the atomic get-or-create and attaching children.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::testing {
namespace {

using Timed = INode::Timed;

NvKeyPath P(const char* text) { return NvKeyPath::FromText(text); }
NvValue Obj(const std::shared_ptr<INode>& node) { return NvValue::FromObject(node); }
std::shared_ptr<INode> Map() { return NodeFactoryCreate(1); }

// The tree as text: "a={b=[- - 7]}".
std::string Dump(const std::shared_ptr<const INode>& node) {
  std::string text;
  for (const auto& [key, timed] : node->ValuesCollectConst(nullptr)) {
    if (!text.empty()) text += ' ';
    if (auto name = key.Name()) text += std::string(*name) + '=';
    if (auto child = timed.value.ToConstNode())
      text += (child->NodeKind() == 2 ? "[" : "{") + Dump(child) + (child->NodeKind() == 2 ? "]" : "}");
    else
      text += timed.value.ToString("-");
  }
  return text;
}

TEST(NodePathTest, WalksAnswerTheStartOrLeaveTheRestOfThePath) {
  const auto root = Map();
  NvKeyPath empty;
  EXPECT_EQ(root, NodeAtPath(root, empty));
  NvKeyPath missing = P("x::y::z");
  EXPECT_FALSE(NodeAtPath(root, missing));
  EXPECT_EQ(P("y::z"), missing);
  NvKeyPath created = P("a::b");
  EXPECT_FALSE(NodeAtPathCreate(root, created, std::nullopt, false));  // no kind: nothing made
  EXPECT_EQ(0u, root->ValuesCount());
}

TEST(NodePathTest, SetCreatesMapsAndArraysOnTheWay) {
  const auto root = Map();
  NvKeyPath path = P("a::b[2]");
  EXPECT_TRUE(NodeValueSetAtPath(root, path, NvValue(7)).changed);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ("a={b=[- - 7]}", Dump(root));
  NvKeyPath again = P("a::b[2]");
  EXPECT_EQ(7, NodeValueGetAtPath(root, again).value.ToInt64(0));
  NvKeyPath count = P("a::b");
  EXPECT_EQ(3u, NodeCountAtPath(root, count));
  NvKeyPath none = P("a::q");
  EXPECT_FALSE(NodeCountAtPath(root, none));
  NvKeyPath removed = P("a::b[2]");
  EXPECT_EQ(7, NodeValueRemoveAtPath(root, removed).value.ToInt64(0));
}

TEST(NodePathTest, ScalarInTheWayStopsSetButNotAdd) {
  const auto root = Map();
  root->ValueSet("a", 5);
  NvKeyPath set = P("a::b");
  const INode::SetRes result = NodeValueSetAtPath(root, set, NvValue(1));
  EXPECT_FALSE(result.changed);
  EXPECT_FALSE(result.value.value.HasValue());
  EXPECT_EQ("a=5", Dump(root));
  NvKeyPath add = P("a::b");
  EXPECT_EQ(3, NodeValueAddAtPath(root, add, NvValue(3)).value.ToInt64(0));
  EXPECT_EQ("a={b=3}", Dump(root));
}

TEST(NodePathTest, ReadOnlyReferencesAreFollowedByTheConstGetOnly) {
  const auto shared = Map();
  shared->ValueSet("v", 9);
  const auto root = Map();
  root->ValueSet("r", NvValue::FromConstObject(shared));
  NvKeyPath constPath = P("r::v"), path = P("r::v"), remove = P("r::v");
  EXPECT_EQ(9, NodeValueGetAtPathConst(root, constPath).value.ToInt64(0));
  EXPECT_FALSE(NodeValueGetAtPath(root, path).value.HasValue());
  EXPECT_FALSE(NodeValueRemoveAtPath(root, remove).value.HasValue());
  EXPECT_EQ(1u, shared->ValuesCount());
}

TEST(NodePathTest, AppendMakesOrGrowsAnArray) {
  const auto root = Map();
  root->ValueSet("one", 1);
  std::vector<NvValue> three{1, 2, 3};
  root->ValueSet("arr", Obj(NodeCreateArray(three)));
  struct Case {
    const char* path;
    uint64_t count;
    const char* after;
  } cases[] = {{"one", 2, "[1 8]"}, {"missing", 1, "[8]"}, {"arr", 4, "[1 2 3 8]"}, {"deep::x", 1, "[8]"}};
  for (const auto& c : cases) {
    NvKeyPath path = P(c.path);
    EXPECT_EQ(c.count, NodeValueAppendAtPath(root, path, NvValue(8))) << c.path;
    NvKeyPath read = P(c.path);
    const auto node = NodeValueGetAtPathConst(root, read).value.ToConstNode();
    ASSERT_TRUE(node) << c.path;
    EXPECT_EQ(c.after, "[" + Dump(node) + "]") << c.path;
  }
}

TEST(NodePathTest, ValuesAtPathListArraysAndSingleValues) {
  const auto root = Map();
  std::vector<NvValue> values{1, 2};
  root->ValueSet("arr", Obj(NodeCreateArray(values)));
  root->ValueSet("one", 5);
  root->ValueSet("map", Obj(Map()));
  const std::pair<const char*, size_t> cases[] = {{"arr", 2}, {"one", 1}, {"map", 0}, {"none", 0}};
  for (const auto& [text, size] : cases) {
    NvKeyPath path = P(text);
    EXPECT_EQ(size, NodeValuesAtPath(root, path).size()) << text;
  }
}

TEST(NodeChildGetOrCreateTest, KindsAndReplace) {
  const auto parent = Map();
  const auto map = Map();
  parent->ValueSet("m", Obj(map));
  parent->ValueSet("s", 5);
  EXPECT_EQ(map, NodeChildGetOrCreate(parent, "m", 1, false));
  EXPECT_EQ(map, NodeChildGetOrCreate(parent, "m", std::nullopt, false));
  EXPECT_FALSE(NodeChildGetOrCreate(parent, "m", 2, false));
  const auto array = NodeChildGetOrCreate(parent, "m", 2, true);
  ASSERT_TRUE(array);
  EXPECT_EQ(2, array->NodeKind());
  EXPECT_EQ(array, parent->ValueGet("m").value.ToNode());
  EXPECT_FALSE(NodeChildGetOrCreate(parent, "s", 1, false));
  EXPECT_FALSE(NodeChildGetOrCreate(parent, "new", std::nullopt, false));
  EXPECT_TRUE(NodeChildGetOrCreate(parent, "s", 1, true));
  EXPECT_FALSE(NodeChildGetOrCreate(nullptr, "x", 1, true));
}

TEST(NodeChildGetOrCreateTest, RefusingCallbackGivesNothing) {
  const auto parent = Map();
  parent->ValueSet("s", 5);
  parent->CallbackAdd([](auto reason, auto&&...) -> std::optional<bool> { return reason != INode::CallbackReason::kChange; });
  EXPECT_FALSE(NodeChildGetOrCreate(parent, "x", 1, false));
  EXPECT_FALSE(NodeChildGetOrCreate(parent, "s", 1, true));
  NvKeyPath path = P("s");
  EXPECT_EQ(0u, NodeValueAppendAtPath(parent, path, NvValue(1)));
  EXPECT_EQ(5, parent->ValueGet("s").value.ToInt64(0));
}

TEST(NodeChildGetOrCreateTest, ThreadsCreatingOneChildReceiveOneNode) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 1000;
  std::vector<std::shared_ptr<INode>> parents(kRounds);
  for (auto& parent : parents) parent = Map();
  std::vector<std::vector<INode*>> got(kThreads, std::vector<INode*>(kRounds));
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        sync.arrive_and_wait();
        got[t][r] = NodeChildGetOrCreate(parents[r], "child", 1, false).get();
      }
    });
  for (auto& thread : threads) thread.join();
  for (int r = 0; r < kRounds; ++r) {
    INode* stored = parents[r]->ValueGet("child").value.ToNode().get();
    ASSERT_NE(nullptr, stored);
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(stored, got[t][r]) << "round " << r << " thread " << t;
  }
}

TEST(NodeChildAttachTest, ByNameAppendAndReplace) {
  const auto map = Map();
  const auto child = NodeFactoryCreate(1, "n");
  const INode::InsertRes byName = NodeChildAttach(map, child, false);
  EXPECT_TRUE(byName.inserted);
  EXPECT_EQ(child, map->ValueGet("n").value.ToNode());
  EXPECT_EQ(map, child->ParentGet());
  const auto other = NodeFactoryCreate(1, "n");
  EXPECT_FALSE(NodeChildAttach(map, other, false).inserted);
  EXPECT_TRUE(NodeChildAttach(map, other, true).inserted);
  EXPECT_EQ(other, map->ValueGet("n").value.ToNode());

  const auto array = NodeFactoryCreate(2);
  EXPECT_TRUE(NodeChildAttach(array, NodeFactoryCreate(1), false).inserted);
  EXPECT_FALSE(child->ParentGet());  // replaced in the map
  EXPECT_TRUE(NodeChildAttachConst(array, other, true).inserted);
  EXPECT_EQ(2u, array->ValuesCount());
  EXPECT_EQ(map, other->ParentGet());  // a read-only reference does not move the child
  EXPECT_EQ(other, NodeChildConstAt(array, NvKey(uint64_t{1})));
  EXPECT_FALSE(NodeChildAttach(array, nullptr, false).inserted);
  EXPECT_FALSE(NodeChildAttach(map, NodeFactoryCreate(1), false, NvKey(uint64_t{3})).inserted);  // not a map key
}

TEST(NodeFromPathValuesTest, ArraysAndMaps) {
  NodePathValues array{{P("[0]"), NvValue::FromString("x")}, {P("[1]"), NvValue::FromString("y")}};
  const auto a = NodeFromPathValues(array);
  EXPECT_EQ(2, a->NodeKind());
  EXPECT_EQ("x y", Dump(a));
  NodePathValues map{{P("a"), NvValue::FromString("x")}, {P("b::c"), NvValue(1)}};
  const auto m = NodeFromPathValues(map, "root");
  EXPECT_EQ(1, m->NodeKind());
  EXPECT_EQ("root", m->NameGet());
  EXPECT_EQ("a=x b={c=1}", Dump(m));
  NodePathValues none;
  EXPECT_EQ(1, NodeFromPathValues(none)->NodeKind());
}

TEST(NodePathTest, ListsOfChildNodes) {
  const auto root = Map();
  NodeArrayInsertWrapped(NodeChildGetOrCreate(root, "list", 2, false), Obj(NodeFactoryCreate(1, "named")), -1);
  const auto list = root->ValueGet("list").value.ToNode();
  list->ValueInsert(NvKey(NvKey::kAppend), Obj(Map()));
  list->ValueInsert(NvKey(NvKey::kAppend), NvValue(3));
  list->ValueInsert(NvKey(NvKey::kAppend), NvValue::FromConstObject(Map()));
  NvKeyPath p1 = P("list"), p2 = P("list"), p3 = P("list"), p4 = P("list"), p5 = P("list");
  EXPECT_EQ(3u, NodeChildNodeEntriesAtPathConst(root, p1).size());
  EXPECT_EQ(2u, NodeChildNodeEntriesAtPath(root, false, p2).size());
  const auto unwrapped = NodeChildNodesAtPathConst(root, p3, true);
  ASSERT_EQ(3u, unwrapped.size());
  EXPECT_EQ("named", unwrapped[0]->NameGet());
  const auto firstOnly = NodeChildNodesAtPath(root, p4, false, [](auto&, uint64_t taken) -> std::optional<bool> {
    if (taken == 1) return std::nullopt;
    return true;
  });
  ASSERT_EQ(1u, firstOnly.size());
  EXPECT_EQ(1u, firstOnly[0]->ValuesCount());  // the wrapper
  EXPECT_EQ(2u, NodeChildNodesAtPath(root, p5, true).size());
}

TEST(NodePathTest, KeyAndValueConversions) {
  EXPECT_EQ(NvKey(uint64_t{4}), NvKey::FromValue(NvValue(4)));
  EXPECT_EQ(NvKey("ab"), NvKey::FromValue(NvValue::FromString("ab")));
  EXPECT_TRUE(NvKey::FromValue(NvValue(1.5)).IsEmpty());
  EXPECT_EQ(NvValue::Kind::kUint64, NvValue::FromKey(NvKey(uint64_t{4})).KindGet());
  EXPECT_EQ("ab", NvValue::FromKey(NvKey("ab")).ToString(""));
  EXPECT_FALSE(NvValue::FromKey(NvKey()).HasValue());
  const auto map = Map();
  std::vector<NvValue> none;
  const auto array = NodeCreateArray(none);
  EXPECT_EQ(NodeRef::kMap, NodeRefClass(Obj(map)));
  EXPECT_EQ(NodeRef::kConstMap, NodeRefClass(NvValue::FromConstObject(map)));
  EXPECT_EQ(NodeRef::kOther, NodeRefClass(Obj(array)));
  EXPECT_EQ(NodeRef::kConstOther, NodeRefClass(NvValue::FromConstObject(array)));
  EXPECT_EQ(NodeRef::kNone, NodeRefClass(NvValue(1)));
}

// An object with an interface of its own, as a unit stored in a node would be.
class IProbe {
 public:
  virtual ~IProbe() = default;
  virtual int Id() const = 0;
};

class Probe final : public IObject, public IProbe, public std::enable_shared_from_this<Probe> {
 public:
  uint64_t UidGet() const override { return 1; }
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IProbe>) return std::shared_ptr<IProbe>(shared_from_this());
    return {};
  }
  std::any QueryConst(uint64_t iid) const override {
    if (iid == InterfaceId<const IProbe>) return std::shared_ptr<const IProbe>(shared_from_this());
    return {};
  }
  int Id() const override { return 42; }
};

TEST(NodePathTest, ObjectAtPathOrDefault) {
  const auto root = Map();
  NvKeyPath setPath = P("group::video");
  NodeValueSetAtPath(root, setPath, NvValue::FromObject(std::make_shared<Probe>()));
  const auto found = NodeValueAtPathAsObject<IProbe>(root, P("group::video"));
  ASSERT_TRUE(found);
  EXPECT_EQ(42, found->Id());
  const auto def = std::make_shared<Probe>();
  EXPECT_EQ(def, NodeValueAtPathAsObject<IProbe>(root, P("group::audio"), def));
  EXPECT_FALSE(NodeValueAtPathAsObject<IProbe>(nullptr, P("group::video")));
}

}  // namespace
}  // namespace nvkit::testing
