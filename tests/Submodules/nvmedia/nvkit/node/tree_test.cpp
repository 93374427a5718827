// Whole-node functions: copy under a filter, merge, patch, overlay, compare and the named wraps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvkit/node/NodeTree.h"

namespace nvkit::testing {
namespace {

using nvnode::OnCopyRes;
using Timed = INode::Timed;

NvValue Text(const char* text) { return NvValue::FromCString(text); }

// A map node from (name, value) pairs.
std::shared_ptr<INode> Map(std::vector<std::pair<const char*, NvValue>> pairs, std::string_view name = {}) {
  INode::Batch batch;
  for (auto& [key, value] : pairs) batch.emplace_back(NvKey::FromString(key), value);
  return NodeCreateMap(batch, name);
}

NvValue Obj(const std::shared_ptr<INode>& node) { return NvValue::FromObject(node); }
// ToNode gives null for a child that is held read-only, so Child finds modifiable children alone,
// while ConstChild below reads both sorts.
std::shared_ptr<INode> Child(const std::shared_ptr<INode>& node, const char* key) { return node->ValueGet(key).value.ToNode(); }
std::shared_ptr<const INode> ConstChild(const std::shared_ptr<const INode>& node, const char* key) {
  return node->ValueGetConst(key).value.ToConstNode();
}

// Keys and values of a tree as text: "a=1 b={c=2}" (read-only children marked with '~').
std::string Dump(const std::shared_ptr<const INode>& node) {
  std::string text;
  // The map texts expected below rely on the order in which the values are collected: by key name,
  // not by insertion. Entries added as x, m, keep are written as keep, m, x.
  for (const auto& [key, timed] : node->ValuesCollectConst(nullptr)) {
    if (!text.empty()) text += ' ';
    // Array entries have index keys without a name, so their values stand alone, as in "9 2 3".
    if (auto name = key.Name()) text += std::string(*name) + '=';
    // Nested nodes are written recursively, kind 2 in square brackets and other kinds in braces. A
    // value without a text form becomes "-".
    if (auto child = timed.value.ToConstNode())
      text += (child->NodeKind() == 2 ? "[" : "{") + Dump(child) + (child->NodeKind() == 2 ? "]" : "}");
    else
      text += timed.value.ToString("-");
  }
  return text;
}

TEST(NodeCopyTest, FilterAnswersEndTheWalkOrSkip) {
  struct Case {
    // The filter's second call is for key b. Answer 2 copies b and ends the walk, 3 ends it before
    // b is copied, and 0 or 7 leave out b alone, so that c still arrives.
    int answerAtSecond;
    const char* copied;
  } cases[] = {{2, "a=1 b=2"}, {3, "a=1"}, {7, "a=1 c=3"}, {0, "a=1 c=3"}};
  const auto source = Map({{"a", 1}, {"b", 2}, {"c", 3}});
  for (const auto& c : cases) {
    int calls = 0;
    NodeCopyFilter filter = [&](const std::shared_ptr<const INode>& node, const NvKey&, const Timed&) {
      // The filter is handed the node being copied from, not the copy under construction.
      EXPECT_EQ(node.get(), source.get());
      return ++calls == 2 ? static_cast<OnCopyRes>(c.answerAtSecond) : OnCopyRes::kCopy;
    };
    const auto copy = NodeCopy(Obj(source), true, filter);
    ASSERT_TRUE(copy);
    EXPECT_EQ(c.copied, Dump(copy)) << c.answerAtSecond;
  }
}

TEST(NodeCopyTest, ValueWithoutNodeGivesNothingAndAsksNoFilter) {
  bool asked = false;
  NodeCopyFilter filter = [&](auto&&...) {
    asked = true;
    return OnCopyRes::kCopy;
  };
  for (const NvValue& value : {NvValue(5), NvValue(), Text("x")}) EXPECT_FALSE(NodeCopy(value, true, filter));
  EXPECT_FALSE(asked);
}

TEST(NodeCopyTest, DeepShallowAndReadOnlySourcesShareOrCopyChildren) {
  const auto inner = Map({{"x", 1}}, "inner");
  const auto source = Map({{"n", Obj(inner)}, {"v", 2}}, "top");
  // Taken after the source was built, so a copied entry that merely carried over the source's time
  // would fail the strict comparisons below. A copy must stamp its entries anew, at the nested
  // level too.
  const int64_t before = nvnode::UniqueClock::now();

  const auto deep = NodeCopy(Obj(source), true, {});
  const auto deepChild = Child(deep, "n");
  ASSERT_TRUE(deepChild);
  EXPECT_NE(deepChild.get(), inner.get());
  EXPECT_EQ("n", deepChild->NameGet());  // a map's child is named by its key
  EXPECT_EQ("top", deep->NameGet());
  // The copied child hangs under the copy. The original child keeps the source as its parent,
  // which is checked after the shallow copy.
  EXPECT_EQ(deep, deepChild->ParentGet());
  EXPECT_EQ("n={x=1} v=2", Dump(deep));
  EXPECT_GT(deep->ValueGet("v").time, before);
  EXPECT_GT(deepChild->ValueGet("x").time, before);

  const auto shallow = NodeCopy(Obj(source), false, {}, "renamed");
  EXPECT_EQ("renamed", shallow->NameGet());
  // A shallow copy refers to the source's own child, but read-only, so the child cannot be changed
  // by way of the copy.
  EXPECT_EQ(NvValue::Kind::kConstObject, shallow->ValueGet("n").value.KindGet());
  EXPECT_EQ(inner.get(), shallow->ValueGet("n").value.ToConstNode().get());
  EXPECT_EQ(source, inner->ParentGet());  // the source's child stays where it was

  // The deep flag is true here as well, yet a source passed as a read-only object has its children
  // shared read-only instead of copied.
  const auto fromConst = NodeCopy(NvValue::FromConstObject(source), true, {});
  EXPECT_EQ(NvValue::Kind::kConstObject, fromConst->ValueGet("n").value.KindGet());
  EXPECT_EQ(inner.get(), fromConst->ValueGet("n").value.ToConstNode().get());
  // The clone keeps its children read-only whatever `deep` says.
  const auto clone = NodeCloneIfKind(source, true, 1);
  EXPECT_EQ(inner.get(), clone->ValueGet("n").value.ToConstNode().get());
  EXPECT_EQ(2, NodeCloneIfKind(source, true, 2)->NodeKind());
  // A node that already has the wanted kind is returned itself. With another kind the answer is a
  // node without values: nothing is converted or carried over.
  EXPECT_EQ(source, NodeEnsureKind(source, 1));
  EXPECT_EQ(0u, NodeEnsureKind(source, 2)->ValuesCount());
}

TEST(NodeCopyTest, NamedCopyNamesTheTopOnly) {
  // An array's children keep the names they were made with.
  std::vector<NvValue> values{Obj(Map({{"x", 1}}, "inner"))};
  const auto source = NodeCreateArray(values, "top");
  const auto copy = NodeCopy(Obj(source), true, {}, "other");
  EXPECT_EQ("other", copy->NameGet());
  // ToNode answers only for a modifiable child, so this also shows that the deep copy did not fall
  // back to a read-only reference.
  const auto child = copy->ValueGet(NvKey(uint64_t{0})).value.ToNode();
  ASSERT_TRUE(child);
  EXPECT_NE(source->ValueGet(NvKey(uint64_t{0})).value.ToNode(), child);
  EXPECT_EQ("inner", child->NameGet());
}

TEST(NodeMergeTest, Cases) {
  // source {a:1, n:{x:1, m:{y:1}}, s:{z:1}}; target {a:0, n:{x:0, m:{y:0}, keep:1}}
  auto makeSource = [] { return Map({{"a", 1}, {"n", Obj(Map({{"x", 1}, {"m", Obj(Map({{"y", 1}}))}}))}, {"s", Obj(Map({{"z", 1}}))}}); };
  // The key keep exists in the target alone and must survive each case, since a merge adds and
  // replaces but does not remove.
  auto makeTarget = [] { return Map({{"a", 0}, {"n", Obj(Map({{"x", 0}, {"m", Obj(Map({{"y", 0}}))}, {"keep", 1}}))}}); };
  struct Case {
    bool overwrite;
    // Depth limits how far the merge descends into nodes that both sides have. At 0, n is left as
    // it is; at 1, n::x is merged but n::m is not entered.
    uint64_t depth;
    // Counts the values written. Without a depth limit these are a, n::x, n::m::y and s, so 4; s
    // counts once although it brings z along. Without overwrite only the missing s is written, so
    // 1.
    uint64_t count;
    const char* result;
  } cases[] = {
      {true, UINT64_MAX, 4, "a=1 n={keep=1 m={y=1} x=1} s={z=1}"},
      {true, 1, 3, "a=1 n={keep=1 m={y=0} x=1} s={z=1}"},
      {true, 0, 2, "a=1 n={keep=1 m={y=0} x=0} s={z=1}"},
      {false, UINT64_MAX, 1, "a=0 n={keep=1 m={y=0} x=0} s={z=1}"},
  };
  for (const auto& c : cases) {
    // The merge changes its target, so each case needs freshly built trees.
    const auto source = makeSource();
    const auto target = makeTarget();
    EXPECT_EQ(c.count, NodeMergeInto(source, target, c.overwrite, false, c.depth)) << c.overwrite << c.depth;
    EXPECT_EQ(c.result, Dump(target)) << c.overwrite << c.depth;
    // A source child the target lacked arrives as a copy of its own.
    const auto s = Child(target, "s");
    ASSERT_TRUE(s);
    EXPECT_NE(Child(source, "s"), s);
    // The copied child must be attached to the target, or walking up from it would not reach the
    // tree it now belongs to.
    EXPECT_EQ(target, s->ParentGet());
  }
}

TEST(NodeMergeTest, IntoItselfOrMissingChangesNothing) {
  const auto node = Map({{"a", 1}});
  EXPECT_EQ(0u, NodeMergeInto(node, node, true));
  EXPECT_EQ(0u, NodeMergeInto(nullptr, node, true));
  EXPECT_EQ(0u, NodeMergeInto(node, nullptr, true));
  EXPECT_EQ("a=1", Dump(node));
}

TEST(NodeMergeTest, SharedChildAndReadOnlyTargetChildren) {
  const auto inner = Map({{"x", 1}});
  const auto source = Map({{"n", Obj(inner)}});
  const auto shared = Map({});
  // The last flag stores a source child as a read-only reference instead of a copy. That is why
  // the same pointer is found below and ToNode gives null.
  EXPECT_EQ(1u, NodeMergeInto(source, shared, true, true));
  EXPECT_EQ(inner.get(), shared->ValueGet("n").value.ToConstNode().get());
  EXPECT_FALSE(shared->ValueGet("n").value.ToNode());

  // The clone holds n read-only: the merge replaces it instead of descending into it.
  const auto clone = NodeCloneIfKind(Map({{"n", Obj(Map({{"old", 1}}))}}), true, 1);
  EXPECT_EQ(1u, NodeMergeInto(source, clone, true));
  // Had the merge descended, old=1 would still stand beside x=1. The replacement is a modifiable
  // copy, because sharing was not asked for.
  EXPECT_EQ("n={x=1}", Dump(clone));
  EXPECT_TRUE(clone->ValueGet("n").value.ToNode());
}

TEST(NodeMergeTest, RefusedWritesCountNothing) {
  const auto source = Map({{"a", 1}, {"n", Obj(Map({{"x", 1}}))}});
  const auto target = Map({});
  // The callback answers false for a change and true for other reasons; false vetoes the write.
  // Both the plain value and the node are refused, so neither may be counted, whether children are
  // copied or shared.
  target->CallbackAdd([](auto reason, auto&&...) -> std::optional<bool> { return reason != INode::CallbackReason::kChange; });
  EXPECT_EQ(0u, NodeMergeInto(source, target, true));
  EXPECT_EQ(0u, NodeMergeInto(source, target, true, true));
  EXPECT_EQ(0u, target->ValuesCount());
}

TEST(NodePatchTest, NullRemovesNestedNodesArePatched) {
  const auto target = Map({{"x", 1}, {"keep", 2}, {"n", Obj(Map({{"a", 1}, {"b", 2}}))}, {"s", 5}});
  // Kept to show that n is patched in place: holders of the nested node see the change, because
  // the node is not exchanged for a new one.
  const auto nestedBefore = Child(target, "n");
  const auto source = Map({{"x", NvValue(NvValue::Null{})},
                           {"gone", NvValue(NvValue::Null{})},
                           {"n", Obj(Map({{"a", NvValue(NvValue::Null{})}, {"c", 3}}))},
                           {"s", Obj(Map({{"q", 1}}))}});
  // The target comes first here, while NodeMergeInto takes the source first. Swapped arguments
  // would still compile.
  const NodePatchCounts counts = NodePatch(target, source);
  EXPECT_EQ(2u, counts.removed);  // x and n::a; "gone" was not there
  EXPECT_EQ(2u, counts.set);      // s and n::c
  // Keys that the patch does not mention, keep and n::b, stay untouched. The number at s gives way
  // to a node, as there was no node to patch there.
  EXPECT_EQ("keep=2 n={b=2 c=3} s={q=1}", Dump(target));
  EXPECT_EQ(nestedBefore, Child(target, "n"));
  // s now refers read-only to the source's own child.
  EXPECT_EQ(ConstChild(source, "s"), target->ValueGet("s").value.ToConstNode());
  // Patching a node with itself must set nothing.
  EXPECT_EQ(0u, NodePatch(target, target).set);
}

TEST(NodePatchTest, ArraysPatchByPosition) {
  std::vector<NvValue> a{1, 2, 3}, b{NvValue(9)};
  const auto target = NodeCreateArray(a);
  // The one-element source reaches position 0 only. Positions 1 and 2 keep their values, so a
  // shorter array does not shorten the target.
  NodePatch(target, NodeCreateArray(b));
  EXPECT_EQ("9 2 3", Dump(target));
}

TEST(NodeOverlayTest, CopyOfBaseWithOverlayOver) {
  const auto baseInner = Map({{"p", 1}, {"q", 2}});
  const auto base = Map({{"a", 1}, {"b", 2}, {"n", Obj(baseInner)}});
  // The three entries cover the three outcomes: b is replaced, the null takes a out of the result,
  // and n is exchanged without merging, so q is lost.
  const auto overlay = Map({{"b", 3}, {"a", NvValue(NvValue::Null{})}, {"n", Obj(Map({{"p", 5}}))}});
  const auto result = NodeOverlay(overlay, base);
  ASSERT_TRUE(result);
  EXPECT_NE(result, base);
  EXPECT_EQ("b=3 n={p=5}", Dump(result));  // the nested node is replaced as a whole
  // The overlay is applied to a copy, so the base must read as before.
  EXPECT_EQ("a=1 b=2 n={p=1 q=2}", Dump(base));
  // With one side missing, the other node itself is returned and not a copy, so changing the
  // result then changes the input.
  EXPECT_EQ(overlay, NodeOverlay(overlay, nullptr));
  EXPECT_EQ(base, NodeOverlay(nullptr, base));
}

TEST(NodeCompareTest, Cases) {
  std::vector<NvValue> none;
  const auto array = NodeCreateArray(none);
  struct Case {
    std::shared_ptr<INode> first, second;
    // The first differing entry decides, as b with 2 against 3 gives -1. A node that runs out of
    // entries first is the lesser, a map sorts before an array, and null sorts before a node but
    // equals null. Signed 1 equals unsigned 1, and nested nodes are compared by content, not by
    // address.
    int32_t result;
  } cases[] = {
      {Map({{"a", 1}, {"b", 2}}), Map({{"a", 1}, {"b", 3}}), -1},
      {Map({{"a", 1}}), Map({{"a", 1}, {"b", 2}}), -1},
      {Map({{"a", 1}, {"b", 2}}), Map({{"a", 1}}), 1},
      {Map({{"a", 1}}), array, -1},
      {nullptr, nullptr, 0},
      {nullptr, Map({}), -1},
      {Map({}), nullptr, 1},
      {Map({{"a", 1}, {"t", Text("x")}}), Map({{"a", NvValue(1u)}, {"t", Text("x")}}), 0},
      {Map({{"n", Obj(Map({{"x", 1}}))}}), Map({{"n", Obj(Map({{"x", 1}}))}}), 0},
      {Map({{"n", Obj(Map({{"x", 1}}))}}), Map({{"n", Obj(Map({{"x", 2}}))}}), -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].result, NodeCompare(cases[i].first, cases[i].second)) << i;
  // A second node's entry that holds an erased (empty) value does not count.
  const auto erased = NodeFactoryCreate(1);
  erased->ValueSet("a", 1);
  erased->ValueSet("b", 2);
  erased->ValueRemove("b");
  EXPECT_EQ(0, NodeCompare(Map({{"a", 1}}), erased));
}

TEST(NodeCompareTest, PassedOverKeysOfTheSecondStillMeetTheFirstsKey) {
  // {b:1} against {a:1, b:2}: the callback passes over "a"; "b" must still be compared.
  std::vector<std::string> seen;
  // The answer tells whether the key takes part in the comparison. It is false for a, which only
  // the second node has, and true for b.
  NodeCompareFn collect = [&](const std::shared_ptr<const INode>&, const NvKey& key, const Timed&, const Timed&) {
    seen.emplace_back(*key.Name());
    return std::string(*key.Name()) == "b";
  };
  // The result comes from b alone, 1 against 2. Stepping past the first node's b together with a
  // would lose that comparison.
  EXPECT_EQ(-1, NodeCompare(Map({{"b", 1}}), Map({{"a", 1}, {"b", 2}}), true, collect));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen);
}

TEST(NodeWrapTest, NamedNodesWrapAndUnwrap) {
  const auto named = Map({{"x", 1}}, "n");
  const NodeWrapRes wrapped = NodeValueWrapNamed(Obj(named));
  ASSERT_TRUE(wrapped.wrapped);
  const auto wrapper = wrapped.value.ToConstNode();
  EXPECT_EQ(1, wrapper->NodeKind());
  // The wrapper is a new map with one entry, the node's name; the node inside is the same one, not
  // a copy.
  EXPECT_EQ(named.get(), ConstChild(wrapper, "n").get());
  const NodeWrapRes unwrapped = NodeValueUnwrapNamed(wrapped.value);
  EXPECT_TRUE(unwrapped.wrapped);
  EXPECT_EQ(named.get(), unwrapped.value.ToConstNode().get());

  const auto unnamed = Map({{"x", 1}});
  const NodeWrapRes plain = NodeValueWrapNamed(Obj(unnamed));
  EXPECT_FALSE(plain.wrapped);
  // A value that is not wrapped comes back unchanged, so callers can use the value without looking
  // at the flag.
  EXPECT_EQ(unnamed.get(), plain.value.ToConstNode().get());
  EXPECT_FALSE(NodeValueWrapNamed(NvValue(3)).wrapped);
  // A map with a single entry is not enough to count as a wrapper: here the entry holds a number,
  // not a node.
  EXPECT_FALSE(NodeValueUnwrapNamed(Obj(Map({{"x", 1}}))).wrapped);
}

TEST(NodeWrapTest, ArraysWrapTheirNamedChildren) {
  // One named node, one without a name and one number: only the first may change its form.
  std::vector<NvValue> values{Obj(Map({{"x", 1}}, "n")), Obj(Map({{"y", 2}})), NvValue(3)};
  const auto array = NodeCreateArray(values);
  const NvValue wrapped = NodeArrayWrapNamed(Obj(array));
  ASSERT_NE(array.get(), wrapped.ToConstNode().get());
  EXPECT_EQ("{n={x=1}} {y=2} 3", Dump(wrapped.ToConstNode()));
  // Wrapping builds a new array and leaves the original as it was.
  EXPECT_EQ("{x=1} {y=2} 3", Dump(array));
  const NvValue unwrapped = NodeArrayUnwrapNamed(wrapped);
  EXPECT_EQ("{x=1} {y=2} 3", Dump(unwrapped.ToConstNode()));
  // Nothing named: the value itself.
  std::vector<NvValue> plain{NvValue(1)};
  const auto plainArray = NodeCreateArray(plain);
  EXPECT_EQ(plainArray.get(), NodeArrayWrapNamed(Obj(plainArray)).ToConstNode().get());

  std::vector<NvValue> empty;
  const auto target = NodeCreateArray(empty);
  EXPECT_TRUE(NodeArrayInsertWrapped(target, Obj(Map({{"x", 1}}, "n")), -1).inserted);
  EXPECT_EQ("{n={x=1}}", Dump(target));
  // Inserting needs an array as its target; a map is refused and reported through the result.
  EXPECT_FALSE(NodeArrayInsertWrapped(Map({}), NvValue(1), -1).inserted);
}

TEST(NodeMapWithValuesTest, CopiesMapsAndStartsOthersEmpty) {
  const auto source = Map({{"a", 1}});
  INode::Batch batch{{NvKey::FromString("a"), NvValue(2)}, {NvKey::FromString("b"), NvValue(3)}};
  // Each call gets a batch of its own, so the second result does not depend on what the first call
  // leaves behind.
  INode::Batch again = batch;
  EXPECT_EQ("a=2 b=3", Dump(NodeMapWithValues(source, batch, true)));
  // Without overwrite the source's a=1 wins over the batch's 2, and only the missing b is added.
  EXPECT_EQ("a=1 b=3", Dump(NodeMapWithValues(source, again, false)));
  EXPECT_EQ("a=1", Dump(source));
  std::vector<NvValue> values{NvValue(1)};
  INode::Batch one{{NvKey::FromString("z"), NvValue(1)}};
  // The array's value does not show up in the result, which holds the batch alone.
  EXPECT_EQ("z=1", Dump(NodeMapWithValues(NodeCreateArray(values), one, true)));
}

}  // namespace
}  // namespace nvkit::testing
