// Property nodes: key modes, writes and stamps, children and their links, change callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/node/NodeParts.h"
#include "nvkit/node/NvNode.h"

namespace nvkit::testing {
namespace {

using Reason = INode::CallbackReason;
using Timed = INode::Timed;

// Exercises property nodes, mostly through INode: writes and their results, child links, change
// callbacks, batches, walks and threads. The usual pattern is to build nodes through the factory,
// hook in a Recorder as change callback, and compare the returned entry, the recorded calls and
// the node's content after an operation. A stored child and its parent know each other, so link
// tests look at the parent's entry as well as at the child's parent and name. Kinds 0 and 1 give
// maps and 2 an array; only kind 1 keeps a removed name as an erased entry.
std::shared_ptr<INode> Make(int kind, std::string_view name = {}) {
  return impl::NvNodeFactory::Instance()->NodeCreate(kind, name, 0);
}

NvValue Text(const char* text) { return NvValue::FromCString(text); }
NvValue Node(const std::shared_ptr<INode>& node) { return NvValue::FromObject(node); }

// Names (or indexes) and values of a node in order.
std::string Contents(INode& node) {
  std::string text;
  for (const auto& [key, timed] : node.ValuesCollect(nullptr)) {
    if (!text.empty()) text += ' ';
    // Array keys have no name, so a map prints as "a=1 b=2" and an array as "1 2".
    if (auto name = key.Name()) text += std::string(*name) + '=';
    // A child prints as its own name, which lets a test compare that name with the key in front of
    // it.
    text += timed.value.IsObject() ? "<node " + timed.value.ToNode()->NameGet() + ">" : timed.value.ToString("-");
  }
  return text;
}

// Records every callback as "reason key current>proposed" and answers from a script.
struct Recorder {
  std::vector<std::string> calls;
  // True allows the change and false refuses it; an empty answer makes the node drop the callback
  // after that call.
  std::optional<bool> answer = true;
  INode::ChangeCallback Fn(std::string tag = {}) {
    // The callback points back at the recorder, so the recorder must exist for as long as the node
    // may call it. The tag is copied.
    return [this, tag](Reason reason, const std::shared_ptr<const INode>&, const NvKey& key, const Timed& current,
                       const Timed& proposed) -> std::optional<bool> {
      // 999 stands for a key that has neither a name nor an index.
      const std::string k = key.Name() ? std::string(*key.Name()) : std::to_string(key.Index().value_or(999));
      calls.push_back(tag + std::to_string(static_cast<int>(reason)) + " " + k + " " + current.value.ToString("-") +
                      ">" + proposed.value.ToString("-"));
      return answer;
    };
  }
};

TEST(NvNodeFactoryTest, KindsAndKeyConversion) {
  const auto map = Make(1);
  const auto array = Make(2);
  const auto plain = Make(0);
  EXPECT_EQ(map->NodeKind(), 1);
  EXPECT_EQ(array->NodeKind(), 2);
  // Kind 0 reports itself as 1 because it is a map too; the removal below is where the two differ.
  EXPECT_EQ(plain->NodeKind(), 1);
  EXPECT_NE(map->UidGet(), array->UidGet());
  // Make passes 0 and gets differing uids, while the 77 given here is taken as it is.
  EXPECT_EQ(impl::NvNodeFactory::Instance()->NodeCreate(1, "n", 77)->UidGet(), 77u);

  map->ValueSet("x", Text("x"));
  plain->ValueSet("x", Text("x"));
  map->ValueRemove("x");
  plain->ValueRemove("x");
  EXPECT_NE(map->ValueGet("x").time, kNvNoTime);  // erased entry with its removal time
  EXPECT_EQ(plain->ValueGet("x").time, kNvNoTime);

  // Index lookups on a map name the n-th live entry in name order.
  for (const char* name : {"b", "a", "c"}) plain->ValueSet(name, Text(name));
  struct Case {
    uint64_t index;
    const char* value;
  } cases[] = {{0, "a"}, {1, "b"}, {2, "c"}, {NvKey::kLast, "c"}, {3, "-"}};
  // With a, b and c stored, index 2 and the last-element marker both name "c", and 3 is past the
  // end and gives an empty value.
  for (const auto& c : cases) EXPECT_EQ(plain->ValueGet(c.index).value.ToString("-"), c.value) << c.index;
  EXPECT_EQ(Make(0)->ValueGet(NvKey::kLast).value.ToString("-"), "-");
  for (const char* name : {"a", "b", "c"}) map->ValueSet(name, Text(name));
  map->ValueRemove("a");
  // Erased entries do not count towards the index: with "a" erased, index 0 is "b".
  EXPECT_EQ(map->ValueGet(uint64_t{0}).value.ToString("-"), "b");

  // With false an index is not a valid key for a map. With true it is, provided a live entry has
  // it: of three entries, 0 passes and 3 does not.
  EXPECT_FALSE(plain->KeyIsValid(false, uint64_t{0}));
  EXPECT_TRUE(plain->KeyIsValid(true, uint64_t{0}));
  EXPECT_FALSE(plain->KeyIsValid(true, uint64_t{3}));
  EXPECT_TRUE(array->KeyIsValid(false, uint64_t{5}));
  EXPECT_FALSE(array->KeyIsValid(false, "a"));
}

TEST(NvNodeFactoryTest, ArrayValidatorFindsAndDropsDuplicates) {
  impl::NvParentValidatorArray validator;
  const auto fill = [](std::initializer_list<const char*> texts) {
    auto array = std::make_unique<impl::NvContainerArray>();
    for (const char* t : texts) array->ValueInsert(IContainer::Key{}, Timed{Text(t), 1}, nullptr);
    return array;
  };
  auto array = fill({"a", "c", "b", "c"});
  auto found = validator.ChildFind(*array, Timed{Text("c"), 0});
  // Two elements are equal to "c", at 1 and 3, and the first is reported. Its stamp 1 comes from
  // the stored entry; the 0 in the search plays no part.
  EXPECT_EQ(found.first, IContainer::Key(uint64_t{1}));
  EXPECT_EQ(found.second.time, 1);
  // The map's validator answers an empty key even though the container holds the value.
  EXPECT_EQ(impl::NvParentValidatorMap().ChildFind(*array, Timed{Text("c"), 0}).first, IContainer::Key{});

  // The key names the element to keep, and the other equal one goes. From c, a, c, keeping
  // position 2 removes position 0 and leaves "ac"; keeping 0 removes 2 and leaves "ca".
  struct Case {
    uint64_t key;
    IContainer::Key removed;
    std::string left;
  } cases[] = {{2, uint64_t{0}, "ac"}, {0, uint64_t{2}, "ca"}};
  for (const auto& c : cases) {
    array = fill({"c", "a", "c"});
    EXPECT_EQ(validator.ChildDuplicateRemove(*array, Timed{Text("c"), 0}, uint64_t{c.key}), c.removed);
    std::string left;
    array->ForEach([&left](const IContainer::Key&, const Timed& e) { return left += e.value.StringView(), false; }, std::nullopt);
    EXPECT_EQ(left, c.left);
  }
  array = fill({"c"});
  // The only equal element is the one to keep, so nothing is removed.
  EXPECT_EQ(validator.ChildDuplicateRemove(*array, Timed{Text("c"), 0}, uint64_t{0}), IContainer::Key{});
  EXPECT_EQ(array->Count(), 1u);
}

TEST(NvNodeTest, SetInsertRemoveAndStamps) {
  const auto node = Make(1);
  EXPECT_EQ(node->ValueGet("missing").time, kNvNoTime);
  const auto inserted = node->ValueInsert("a", Text("1"));
  EXPECT_TRUE(inserted.inserted);
  EXPECT_TRUE(inserted.key.IsName("a"));
  // A successful insertion had no earlier entry to return, so the stamp is the no-time value.
  EXPECT_EQ(inserted.value.time, kNvNoTime);
  const Timed stored = node->ValueGet("a");
  const auto taken = node->ValueInsert("a", Text("2"));
  EXPECT_FALSE(taken.inserted);
  // A failed insertion returns the entry that holds the name, recognisable by its stamp.
  EXPECT_EQ(taken.value.time, stored.time);
  EXPECT_FALSE(node->ValueInsert(uint64_t{0}, Text("x")).inserted);  // an index is no map key

  Recorder recorder;
  node->CallbackAdd(recorder.Fn());
  const auto same = node->ValueSet("a", Text("1"));
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.value.time, stored.time);
  // Setting an equal value ends before the callbacks are asked.
  EXPECT_TRUE(recorder.calls.empty());
  const auto changed = node->ValueSet("a", NvValue(int64_t{3}));
  EXPECT_TRUE(changed.changed);
  // The result holds the value that was replaced, not the new one.
  EXPECT_EQ(changed.value.value.StringView(), "1");
  EXPECT_GT(node->ValueGet("a").time, stored.time);

  recorder.answer = false;
  // A refused removal answers with the no-time stamp, as a missing name does, and the entry stays.
  EXPECT_EQ(node->ValueRemove("a").time, kNvNoTime);
  EXPECT_EQ(node->ValuesCount(), 1u);
  recorder.answer = true;
  EXPECT_EQ(node->ValueRemove("a").value.ToInt64(0), 3);
  EXPECT_EQ(node->ValuesCount(), 0u);
  EXPECT_TRUE(node->ValuesEmpty());
  EXPECT_NE(node->ValueGet("a").time, kNvNoTime);
  // The removed name remains as an erased entry, which blocks an insertion.
  EXPECT_FALSE(node->ValueInsert("a", Text("again")).inserted);
  // The calls are the set to 3, the refused removal and the allowed one. The equal set and the
  // insertion on the erased name never reached the callback.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"0 a 1>3", "0 a 3>-", "0 a 3>-"}));

  const auto array = Make(2);
  array->ValueSet(uint64_t{5}, Text("x"));
  // Writing index 5 of an empty array also creates positions 0 to 4.
  EXPECT_EQ(array->ValuesCount(), 6u);
}

TEST(NvNodeTest, AddAppendAndCompareSet) {
  const auto node = Make(1);
  // With no entry under the name, the operand itself is stored and returned.
  const Timed five = node->ValueAdd("n", NvValue(int64_t{5}));
  EXPECT_EQ(five.value.ToInt64(0), 5);
  EXPECT_NE(five.time, kNvNoTime);
  // Adding 0.5 to the integer 5 turns the stored value into a double.
  EXPECT_EQ(node->ValueAdd("n", NvValue(0.5)).value.ToDouble(0), 5.5);
  EXPECT_EQ(node->ValueGet("n").value.KindGet(), NvValue::Kind::kDouble);
  node->ValueSet("s", Text("7"));
  // The text "7" is read as a number, and the sum 8 is stored as an unsigned integer.
  EXPECT_EQ(node->ValueAdd("s", NvValue(uint64_t{1})).value.KindGet(), NvValue::Kind::kUint64);
  EXPECT_EQ(node->ValueGet("s").value.ToUint64(0, 0), 8u);

  node->ValueSet("d", NvValue(1.5));
  const int64_t before = node->ValueGet("d").time;
  const Timed appended = node->ValueAppendString("d", "x");
  // The double becomes text with six decimals before the suffix is added.
  EXPECT_EQ(appended.value.StringView(), "1.500000x");
  // The returned entry has a newer stamp than the one left in the node.
  EXPECT_GT(appended.time, before);
  EXPECT_EQ(node->ValueGet("d").time, before);  // an update keeps the stamp
  EXPECT_EQ(node->ValueAppendString("new", "x").value.StringView(), "x");

  // A refused update answers the entry as it stays.
  Recorder recorder;
  recorder.answer = false;
  const uint64_t id = node->CallbackAdd(recorder.Fn());
  EXPECT_EQ(node->ValueAppendString("d", "y").value.StringView(), "1.500000x");
  EXPECT_EQ(node->ValueAdd("s", NvValue(int64_t{1})).value.ToInt64(0), 8);
  node->CallbackRemove(id);

  // Erased names are neither updated nor replaced.
  node->ValueRemove("s");
  // The no-time stamp tells the caller that nothing was updated.
  EXPECT_EQ(node->ValueAdd("s", NvValue(int64_t{1})).time, kNvNoTime);
  EXPECT_EQ(node->ValueAppendString("s", "x").time, kNvNoTime);
  EXPECT_TRUE(node->ValueSet("s", NvValue(int64_t{1})).changed);

  // An empty expected value matches a missing name, so the call acts as an insertion.
  EXPECT_TRUE(node->ValueCompareSet("c", NvValue(), Text("v")).changed);
  node->ValueSet("u", NvValue(uint64_t{1}));
  // Signed and unsigned 1 count as equal here, whereas the text "1" and the integer 1 below do
  // not.
  EXPECT_TRUE(node->ValueCompareSet("u", NvValue(int64_t{1}), NvValue(int64_t{2})).changed);
  node->ValueSet("i", NvValue(int64_t{1}));
  const auto failed = node->ValueCompareSet("i", Text("1"), NvValue(int64_t{2}));
  EXPECT_FALSE(failed.changed);
  // A failed comparison returns the current entry, so a caller can retry with that value.
  EXPECT_EQ(failed.value.value.ToInt64(0), 1);
  // A missing name matches only an empty expectation.
  EXPECT_FALSE(node->ValueCompareSet("none", Text("x"), NvValue(int64_t{2})).changed);
  node->CallbackAdd(recorder.Fn());
  // The recorder still answers false, so even the insertion form is refused, and there is no entry
  // to return.
  const auto refusedInsert = node->ValueCompareSet("fresh", NvValue(), Text("v"));
  EXPECT_FALSE(refusedInsert.changed);
  EXPECT_EQ(refusedInsert.value.time, kNvNoTime);
}

TEST(NvNodeTest, ArrayUpdateCallbacksSeeThePosition) {
  const auto array = Make(2);
  for (int i = 0; i < 5; ++i) array->ValueInsert(NvKey::kAppend, NvValue(int64_t{i}));
  Recorder recorder;
  array->CallbackAdd(recorder.Fn());
  array->ValueAdd(uint64_t{3}, NvValue(int64_t{10}));
  // The callback gets the position 3, and each element's value equals its position, so the old
  // value reads 3 as well.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"0 3 3>13"});
}

TEST(NvNodeTest, KeyMoveRules) {
  const auto node = Make(1);
  const auto child = Make(1, "c");
  node->ValueSet("a", Node(child));
  node->ValueSet("b", Text("b"));
  node->ValueSet("gone", Text("g"));
  node->ValueRemove("gone");
  Recorder recorder;
  node->CallbackAdd(recorder.Fn());
  // Four reasons for a move to fail: an index as target in a map, a live target name, an erased
  // target name and a missing source. None of them calls the callback, as the count of two further
  // down shows.
  EXPECT_FALSE(node->KeyMove("a", uint64_t{1}));
  EXPECT_FALSE(node->KeyMove("a", "b"));
  EXPECT_FALSE(node->KeyMove("a", "gone"));
  EXPECT_FALSE(node->KeyMove("missing", "z"));
  const int64_t stamp = node->ValueGet("a").time;
  EXPECT_TRUE(node->KeyMove("a", "z"));
  EXPECT_EQ(child->NameGet(), "z");
  // The entry moves with its stamp, so a move does not look like a new write.
  EXPECT_EQ(node->ValueGet("z").time, stamp);
  ASSERT_EQ(recorder.calls.size(), 2u);
  // A move is announced twice, with reason 0 under the old key and then with reason 1 under the
  // new one.
  EXPECT_EQ(recorder.calls[0].substr(0, 4), "0 a ");
  EXPECT_EQ(recorder.calls[1].substr(0, 4), "1 z ");

  // A move cannot be refused.
  recorder.answer = false;
  // With the callback answering false, the call answers false although the source exists and the
  // target name is free.
  EXPECT_FALSE(node->KeyMove("b", "y"));
}

TEST(NvNodeTest, ChildrenCannotFormCycles) {
  const auto root = Make(1);
  const auto parent = Make(1);
  const auto grand = Make(1);
  root->ValueSet("p", Node(parent));
  parent->ValueSet("g", Node(grand));
  // The chain is root, parent, grand. Storing any of the three under grand would close a loop, and
  // grand under itself is the shortest one.
  for (const auto& ancestor : {grand, parent, root}) {
    const auto result = grand->ValueSet("loop", Node(ancestor));
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(result.value.time, kNvNoTime);
  }
  EXPECT_EQ(grand->ValuesCount(), 0u);
  const auto refused = root->ParentSet(grand, "r");
  EXPECT_FALSE(refused.changed);
  // A refusal over a loop hands back the rejected parent, while the refusal of a nameless child in
  // ParentSetAndNames hands back null.
  EXPECT_EQ(refused.node, grand);
  EXPECT_FALSE(root->ParentSet(root, "r").changed);
  EXPECT_EQ(root->ParentGet(), nullptr);
}

// A node that no shared pointer owns cannot hand itself out: its queries and every checked change
// throw, even with no change callback to call, and the change is not made.
TEST(NvNodeTest, AnUnownedNodeThrowsOnQueriesAndChanges) {
  // The node is built as a local object instead of through the factory, so no shared pointer
  // controls it.
  impl::NvNode node(std::make_unique<impl::NvContainerMatchMap>(impl::NvContainerFactory::Instance()->ContainerCreate(1, true)),
                    std::make_unique<impl::NvParentValidatorMap>(), 0, {});
  EXPECT_THROW(node.Query(InterfaceId<INode>), std::bad_weak_ptr);
  EXPECT_THROW(node.QueryConst(InterfaceId<const INode>), std::bad_weak_ptr);
  EXPECT_THROW(node.ValueSet("a", Text("1")), std::bad_weak_ptr);
  EXPECT_THROW(node.ValueInsert("a", Text("1")), std::bad_weak_ptr);
  EXPECT_THROW(node.ValueAdd("a", NvValue(int64_t{1})), std::bad_weak_ptr);
  EXPECT_EQ(node.ValuesCount(), 0u);
  // Counting and reading go through without a shared owner.
  EXPECT_EQ(node.ValueGet("a").time, kNvNoTime);
}

TEST(NvNodeTest, StoringAChildMovesIt) {
  const auto p = Make(1);
  const auto n = Make(1);
  const auto c = Make(1);
  p->ValueSet("x", Node(c));
  EXPECT_EQ(c->ParentGet(), p);
  EXPECT_EQ(c->NameGet(), "x");
  Recorder recorder;
  p->CallbackAdd(recorder.Fn());
  // Storing the child under n takes it out of p first-hand: no separate removal call is needed,
  // and the child's parent and name follow the new place.
  n->ValueSet("y", Node(c));
  EXPECT_EQ(p->ValuesCount(), 0u);
  EXPECT_TRUE(recorder.calls.empty());  // the old parent's callbacks hear nothing
  EXPECT_EQ(c->ParentGet(), n);
  EXPECT_EQ(c->NameGet(), "y");

  // The old parent's entry under the child's new name, holding another node, stays.
  const auto other = Make(1);
  p->ValueSet("z", Node(other));
  const auto q = Make(1);
  q->ValueSet("z", Node(c));
  EXPECT_EQ(c->ParentGet(), q);
  // The entry that went is the one in n, the parent the child had just before this set.
  EXPECT_EQ(n->ValuesCount(), 0u);
  EXPECT_EQ(p->ValueGet("z").value.GetObject(), other);
  EXPECT_EQ(other->ParentGet(), p);

  // Replacing and removing unlink the child.
  q->ValueSet("z", Text("plain"));
  // Overwriting the entry with plain text leaves the child without a parent, though the test still
  // holds the node.
  EXPECT_EQ(c->ParentGet(), nullptr);
  p->ValueRemove("z");
  EXPECT_EQ(other->ParentGet(), nullptr);

  // Stored again in its own parent under another name, the child moves there and takes the name.
  n->ValueSet("first", Node(other));
  n->ValueSet("second", Node(other));
  // "first" is gone: a node has one parent and one name, so a second place replaces the earlier
  // one.
  EXPECT_EQ(Contents(*n), "second=<node second>");
  EXPECT_EQ(other->ParentGet(), n);

  // Read-only forms never hand out a node for writing.
  n->ValueSet("k", Node(c));
  // The read-only getter turns the kind into the const form, so ToNode gives null while
  // ToConstNode still reaches the same child.
  EXPECT_EQ(n->ValueGetConst("k").value.KindGet(), NvValue::Kind::kConstObject);
  EXPECT_EQ(n->ValueGetConst("k").value.ToNode(), nullptr);
  EXPECT_EQ(n->ValueGetConst("k").value.ToConstNode(), c);
  EXPECT_EQ(n->ValueGet("k").value.ToNode(), c);

  // Taken from a value about to go, the reference moves out; a kept value still holds it.
  NvValue held = n->ValueGet("k").value;
  NvValue kept = held;
  EXPECT_EQ(std::move(held).ToConstNode(), c);
  // The kind stays kObject after the reference has moved out, so the kind alone does not tell
  // whether a node can still be obtained.
  EXPECT_EQ(held.KindGet(), NvValue::Kind::kObject);
  EXPECT_EQ(held.ToConstNode(), nullptr);
  EXPECT_EQ(kept.ToConstNode(), c);
  EXPECT_EQ(std::move(kept).GetObject().get(), static_cast<const IObject*>(c.get()));
  EXPECT_EQ(kept.GetObject(), nullptr);
  EXPECT_EQ(n->ValueGet("k").value.ToNode(), c) << "the stored entry keeps its reference";
}

TEST(NvNodeLinksTest, ParentSetAndNames) {
  const auto map = Make(1);
  const auto array = Make(2);
  const auto nameless = Make(1);
  // A nameless child offered to a map without a key has no name to be stored under, so the call is
  // refused.
  const auto refused = nameless->ParentSet(map);
  EXPECT_FALSE(refused.changed);
  EXPECT_EQ(refused.node, nullptr);

  Recorder recorder;
  map->CallbackAdd(recorder.Fn());
  EXPECT_TRUE(nameless->ParentSet(map, "x").changed);
  EXPECT_EQ(map->ValueGet("x").value.GetObject(), nameless);
  EXPECT_EQ(recorder.calls.size(), 1u);
  const auto same = nameless->ParentSet(map, "x");
  EXPECT_FALSE(same.changed);
  // The child already sits there under that name: nothing changes, and the result names the
  // current parent.
  EXPECT_EQ(same.node, map);

  const auto moved = nameless->ParentSet(array);
  EXPECT_TRUE(moved.changed);
  // After a move the result holds the parent the child left.
  EXPECT_EQ(moved.node, map);
  EXPECT_EQ(map->ValuesCount(), 0u);
  EXPECT_EQ(array->ValueGet(uint64_t{0}).value.GetObject(), nameless);
  EXPECT_EQ(nameless->NameGet(), "x");  // an array gives no name

  // ChildRemove finds a nameless child in an array by identity.
  const auto second = Make(1);
  second->ParentSet(array);
  // ChildRemove belongs to the private interface, which is reached by query.
  auto privateSide = QueryPtr<impl::INodePrivate>(array);
  ASSERT_TRUE(privateSide);
  EXPECT_EQ(privateSide->ChildRemove(*second).Index(), std::optional<uint64_t>(1));
  // The child has already gone, so the second call finds nothing and answers an empty key.
  EXPECT_EQ(privateSide->ChildRemove(*second).KindGet(), NvKey::Kind::kEmpty);

  // ParentReset returns the parent it detached from.
  EXPECT_EQ(nameless->ParentReset(), array);
  EXPECT_EQ(array->ValuesCount(), 0u);
  // The result carries the name before the change. With no parent, the name can be cleared without
  // the flag.
  EXPECT_EQ(nameless->NameSet("", false).name, "x");
  EXPECT_TRUE(nameless->NameIs(""));
  // Setting the name the node already has still reports changed.
  EXPECT_TRUE(nameless->NameSet("", false).changed);
}

TEST(NvNodeLinksTest, NameSetInAMapParent) {
  const auto parent = Make(1);
  const auto child = Make(1);
  parent->ValueSet("old", Node(child));
  EXPECT_TRUE(child->NameSet("old", false).changed);
  // In a map parent the name is also the key, so without the flag a different name is refused and
  // the current one returned.
  const auto kept = child->NameSet("new", false);
  EXPECT_FALSE(kept.changed);
  EXPECT_EQ(kept.name, "old");
  Recorder recorder;
  parent->CallbackAdd(recorder.Fn());
  // With the flag the parent's entry moves along, and the parent's callback hears the same pair of
  // calls as for KeyMove.
  const auto renamed = child->NameSet("new", true);
  EXPECT_TRUE(renamed.changed);
  EXPECT_EQ(renamed.name, "old");
  EXPECT_EQ(child->NameGet(), "new");
  EXPECT_EQ(parent->ValueGet("new").value.GetObject(), child);
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0].substr(0, 6), "0 old ");
  EXPECT_EQ(recorder.calls[1].substr(0, 6), "1 new ");
}

TEST(NvNodeCallbacksTest, RefusalCancelsEarlierCallbacksOnly) {
  const auto node = Make(1);
  // The ids 1 to 3 set the order of the calls, so "two" refuses after "one" has agreed and before
  // "three" is asked.
  Recorder one, two, three;
  two.answer = false;
  EXPECT_EQ(node->CallbackAdd(one.Fn(), 1), 1u);
  node->CallbackAdd(two.Fn(), 2);
  node->CallbackAdd(three.Fn(), 3);
  EXPECT_FALSE(node->ValueSet("k", Text("v")).changed);
  EXPECT_EQ(node->ValuesCount(), 0u);
  // Reason 2 tells "one" that the change it allowed is off, with current and proposed swapped. The
  // refusing callback gets no such call.
  EXPECT_EQ(one.calls, (std::vector<std::string>{"0 k ->v", "2 k v>-"}));
  EXPECT_EQ(two.calls, std::vector<std::string>{"0 k ->v"});
  EXPECT_TRUE(three.calls.empty());

  // An empty answer: called once, then gone. Id 0 runs after the rest.
  Recorder once;
  once.answer = std::nullopt;
  // No id was given, so the node picks one above those in use.
  const uint64_t later = node->CallbackAdd(once.Fn());
  EXPECT_GT(later, 3u);
  // The refusing callback has to go, or the sets below would fail.
  node->CallbackRemove(2);
  node->ValueSet("a", Text("1"));
  node->ValueSet("b", Text("2"));
  EXPECT_EQ(once.calls.size(), 1u);
  // The empty answer already removed it, so there is nothing left to remove.
  EXPECT_FALSE(node->CallbackRemove(later));

  // An empty function is not registered, and 0 is returned in place of an id.
  EXPECT_EQ(node->CallbackAdd(nullptr), 0u);
  Recorder replacement;
  // Adding under an id in use replaces the callback that had it.
  EXPECT_EQ(node->CallbackAdd(replacement.Fn(), 1), 1u);
  node->ValueSet("c", Text("3"));
  // Two calls from the refused set plus one each for "a" and "b"; "c" went to the replacement.
  EXPECT_EQ(one.calls.size(), 4u);  // no longer called
  EXPECT_EQ(replacement.calls.size(), 1u);
  // The replacement and "three" are the two still registered.
  EXPECT_EQ(node->CallbacksClear(), 2u);
}

TEST(NvNodeCallbacksTest, ACallbackMayReadTheLockFreeSide) {
  const auto parent = Make(1);
  const auto node = Make(1);
  parent->ValueSet("me", Node(node));
  std::string seen;
  node->CallbackAdd([&](Reason, const std::shared_ptr<const INode>& self, const NvKey&, const Timed&, const Timed&) {
    seen = std::to_string(self->ValuesCount()) + self->NameGet() + (self->ParentGetConst() == parent ? "P" : "-");
    return std::optional<bool>(true);
  });
  node->ValueSet("x", Text("x"));
  // The count is 0 because the callback runs before the new value is stored; name and parent are
  // already readable.
  EXPECT_EQ(seen, "0meP");
}

TEST(NvNodeBatchTest, ValuesSetReplacesAndDeduplicatesChildren) {
  const auto node = Make(1);
  const auto a = Make(1);
  const auto b = Make(1);
  node->ValueSet("k", Node(a));
  INode::Batch batch{{"k", Node(b)}, {"m", Text("m")}, {"m", Text("m")}};
  EXPECT_EQ(node->ValuesSet(batch), 2u);
  // Pairs that were applied are taken out of the batch, so what remains is what was not stored.
  ASSERT_EQ(batch.size(), 1u);  // the second m equals what is stored
  EXPECT_EQ(node->ValueGet("k").value.GetObject(), b);
  EXPECT_EQ(b->ParentGet(), node);
  EXPECT_EQ(a->ParentGet(), nullptr);

  const auto c = Make(1);
  INode::Batch twice{{"first", Node(c)}, {"second", Node(c)}, {"self", Node(node)}};
  // Both writes of the same child count, though the second moves it away from "first" and one
  // entry is left.
  EXPECT_EQ(node->ValuesSet(twice), 2u);
  ASSERT_EQ(twice.size(), 1u);  // a node under itself is refused
  EXPECT_FALSE(node->ValueGet("first").value.HasValue());
  EXPECT_EQ(node->ValueGet("second").value.GetObject(), c);
  EXPECT_EQ(c->NameGet(), "second");
}

TEST(NvNodeBatchTest, ValuesInsertKeepsWhatWasNotInserted) {
  const auto node = Make(1);
  node->ValueSet("b", Text("there"));
  INode::Batch batch{{"a", Text("1")}, {"b", Text("2")}, {"c", Text("3")}};
  EXPECT_EQ(node->ValuesInsert(batch), 2u);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_TRUE(batch[0].first.IsName("b"));
  // The pair left behind has its own value "2" replaced by the stored one, so the caller learns
  // what is in the way.
  EXPECT_EQ(batch[0].second.StringView(), "there");

  const auto array = Make(2);
  const auto child = Make(1, "c");
  array->ValueInsert(NvKey::kAppend, Text("x"));
  array->ValueInsert(NvKey::kAppend, Node(child));
  INode::Batch again{{NvKey::kAppend, Node(child)}};
  EXPECT_EQ(array->ValuesInsert(again), 0u);
  // The child is already in this array, so it is not added again, and the append key in the batch
  // is rewritten to its position 1.
  EXPECT_EQ(again[0].first.Index(), std::optional<uint64_t>(1));

  // An inserted child leaves its previous parent.
  const auto other = Make(1);
  const auto moving = Make(1, "m");
  other->ValueSet("m", Node(moving));
  INode::Batch move{{"m", Node(moving)}};
  EXPECT_EQ(node->ValuesInsert(move), 1u);
  EXPECT_EQ(other->ValuesCount(), 0u);
  EXPECT_EQ(moving->ParentGet(), node);
}

TEST(NvNodeBatchTest, ArrayInsertPositionsAndRefusals) {
  // The empty key appends, 0 inserts in front and kLast goes before the last element; the values
  // keep their order in each case. lastKey is the position of the last value inserted: in "a 1 2
  // b" the 2 sits at position 2.
  struct Case {
    NvKey position;
    std::string after;
    uint64_t lastKey;
  } cases[] = {{NvKey(), "a b 1 2", 3}, {NvKey(uint64_t{0}), "1 2 a b", 1}, {NvKey(NvKey::kLast), "a 1 2 b", 2}};
  for (const auto& c : cases) {
    const auto array = Make(2);
    array->ValueInsert(NvKey::kAppend, Text("a"));
    array->ValueInsert(NvKey::kAppend, Text("b"));
    std::vector<NvValue> values{NvValue(int64_t{1}), NvValue(int64_t{2})};
    const auto result = array->ArrayInsert(c.position, values);
    EXPECT_EQ(result.count, 2u);
    EXPECT_EQ(result.key.Index(), std::optional<uint64_t>(c.lastKey)) << c.after;
    // Inserted values are moved out of the vector, so an empty vector means that none was left
    // over.
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(Contents(*array), c.after);
  }
  const auto array = Make(2);
  std::vector<NvValue> values{Text("x")};
  const auto named = array->ArrayInsert(NvKey("n"), values);
  // An array takes no name as a position; the key comes back as given and nothing is inserted.
  EXPECT_EQ(named.count, 0u);
  EXPECT_TRUE(named.key.IsName("n"));
  // A map has no positions to insert at, so the empty key is returned unchanged.
  EXPECT_EQ(Make(1)->ArrayInsert(NvKey(), values).key.KindGet(), NvKey::Kind::kEmpty);

  // A node already in the array stays in the vector; a null element does not block plain values.
  const auto child = Make(1);
  array->ValueInsert(NvKey::kAppend, NvValue(NvValue::Null{}));
  array->ValueInsert(NvKey::kAppend, Node(child));
  std::vector<NvValue> more{Node(child), Text("y")};
  EXPECT_EQ(array->ArrayInsert(NvKey(), more).count, 1u);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].GetObject(), child);
}

TEST(NvNodeBatchTest, RemoveClearAndWalks) {
  const auto node = Make(1);
  for (const char* name : {"a", "b", "c", "d"}) node->ValueSet(name, Text(name));
  Recorder recorder;
  node->CallbackAdd(recorder.Fn());
  // Both indexes refer to the order before the call. Were they resolved one after the other, index
  // 1 would mean "c" once "a" had gone. The unknown "zz" is passed over.
  const auto removed = node->ValuesRemove({uint64_t{0}, uint64_t{1}, "zz"});
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].second.value.StringView(), "a");
  EXPECT_EQ(removed[1].second.value.StringView(), "b");
  EXPECT_EQ(Contents(*node), "c=c d=d");

  // Erased entries: seen by the raw walk only.
  std::vector<std::string> raw;
  node->ValuesForEachConst([&raw](const NvKey& key, const Timed& timed) {
    raw.push_back(std::string(*key.Name()) + (timed.value.HasValue() ? "" : "(erased)"));
    return false;
  });
  EXPECT_EQ(raw, (std::vector<std::string>{"a(erased)", "b(erased)", "c", "d"}));
  // A start key that is not stored ends the walk before it begins, and the answer is false.
  EXPECT_FALSE(node->ValuesForEachConst([](const NvKey&, const Timed&) { return false; }, "zz"));

  const auto array = Make(2);
  for (const char* t : {"p0", "p1", "p2", "p3"}) array->ValueInsert(NvKey::kAppend, Text(t));
  EXPECT_EQ(array->ValuesRemove({uint64_t{0}, uint64_t{1}}).size(), 2u);
  EXPECT_EQ(Contents(*array), "p2 p3");  // positions as they were before the call
  array->ValueInsert(NvKey::kAppend, Text("p4"));
  std::vector<uint64_t> keys;
  array->ValuesCollect(
      [&keys](const NvKey& key, const Timed&) { return keys.push_back(*key.Index()), nvnode::OnCopyRes::kCopy; },
      uint64_t{1});
  EXPECT_EQ(keys, (std::vector<uint64_t>{1, 2}));
  // The callback counts its own calls; kCopyAndStop still copies the element it answers for, so
  // two are returned.
  const auto firstTwo = array->ValuesCollect([n = 0](const NvKey&, const Timed&) mutable {
    return ++n == 2 ? nvnode::OnCopyRes::kCopyAndStop : nvnode::OnCopyRes::kCopy;
  });
  EXPECT_EQ(firstTwo.size(), 2u);

  const auto child = Make(1);
  node->ValueSet("child", Node(child));
  recorder.calls.clear();
  // Clearing unlinks the child but asks no callback, so a callback cannot refuse it or learn of
  // it.
  node->ValuesClear();
  EXPECT_TRUE(node->ValuesEmpty());
  EXPECT_EQ(child->ParentGet(), nullptr);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(NvNodeBatchTest, ValuesForEachChangesRemovesAndStops) {
  const auto node = Make(0);
  for (const char* name : {"a", "b", "c"}) node->ValueSet(name, Text(name));
  std::vector<std::string> visited;
  EXPECT_TRUE(node->ValuesForEach([&visited](const NvKey& key, Timed&) {
    visited.emplace_back(*key.Name());
    return key.IsName("b") ? nvnode::OnEachRes::kRemoveAndStop : nvnode::OnEachRes::kContinue;
  }));
  // "c" was never visited, because kRemoveAndStop ends the walk once "b" is removed.
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Contents(*node), "a=a c=c");
  node->ValuesForEach([](const NvKey&, Timed& timed) {
    timed.value = NvValue::FromString("z");
    return nvnode::OnEachRes::kStop;
  });
  // kStop still stores the change made to "a" before it ends the walk.
  EXPECT_EQ(Contents(*node), "a=z c=c");

  // A child swapped in through the walk joins; the one it replaced leaves.
  const auto a = Make(1);
  const auto b = Make(1);
  node->ValueSet("k", Node(a));
  // The start key makes "k" the first entry visited, and kStop leaves it the only one.
  node->ValuesForEach(
      [&b](const NvKey&, Timed& timed) {
        timed.value = NvValue::FromObject(b);
        return nvnode::OnEachRes::kStop;
      },
      "k");
  EXPECT_EQ(b->ParentGet(), node);
  EXPECT_EQ(b->NameGet(), "k");
  EXPECT_EQ(a->ParentGet(), nullptr);

  // A refused change links nothing.
  const auto c = Make(1);
  node->CallbackAdd([](Reason, const std::shared_ptr<const INode>&, const NvKey&, const Timed&, const Timed&) {
    return std::optional<bool>(false);
  });
  node->ValuesForEach(
      [&c](const NvKey&, Timed& timed) {
        timed.value = NvValue::FromObject(c);
        return nvnode::OnEachRes::kStop;
      },
      "k");
  EXPECT_EQ(node->ValueGet("k").value.GetObject(), b);
  EXPECT_EQ(b->ParentGet(), node);
  // The callback refused the swap, so the new node never got a parent and the stored one kept its
  // own.
  EXPECT_EQ(c->ParentGet(), nullptr);
}

// Threads set, read, move children between parents and rename them; afterwards every child sits
// in exactly the parent it names, under its name.
TEST(NvNodeConcurrencyTest, MovesAndRenamesKeepLinksConsistent) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  constexpr int kParents = 4;
  constexpr int kChildren = 16;
  std::vector<std::shared_ptr<INode>> parents, children;
  // Alternating the kinds puts both map forms, with and without erased entries, into the same run.
  for (int i = 0; i < kParents; ++i) parents.push_back(Make(i % 2 ? 0 : 1));
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(Make(1));
    parents[0]->ValueSet(NvKey::FromString("c" + std::to_string(i)), Node(children.back()));
  }
  std::atomic<int> finished{0};
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own fixed seed, so its choices repeat from run to run; how the threads
      // interleave does not.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < kRounds; ++round) {
        const int c = static_cast<int>(random() % kChildren);
        const auto& parent = parents[random() % kParents];
        // Three names per child, such as c5_0 to c5_2, let threads collide over one child's names
        // without two children wanting the same name.
        const std::string name = "c" + std::to_string(c) + "_" + std::to_string(random() % 3);
        switch (random() % 5) {
          case 0: parent->ValueSet(NvKey::FromString(name), Node(children[c])); break;
          case 1: children[c]->ParentSet(parent, name); break;
          case 2: children[c]->NameSet(name, true); break;
          case 3: children[c]->ValueAdd("n", NvValue(int64_t{1})); break;
          default:
            parent->ValueGet(NvKey::FromString(name));
            parent->ValuesCount();
            children[c]->ParentGet();
        }
      }
      std::lock_guard lock(mutex);
      // Counting under the mutex keeps a finish from slipping in between the waiter's test and its
      // sleep, where the notification would be lost.
      ++finished;
      done.notify_all();
    });
  {
    std::unique_lock lock(mutex);
    // Waiting with a limit turns a deadlock between node locks into a reported failure rather than
    // a test that hangs.
    const bool inTime = done.wait_for(lock, std::chrono::seconds(60), [&] { return finished == kThreads; });
    if (!inTime) {
      ADD_FAILURE() << "a node call waited more than 60 s";
      // Stuck threads cannot be joined, so the process ends here instead of waiting in the join
      // below.
      std::abort();
    }
  }
  for (auto& thread : threads) thread.join();

  int adds = 0;
  for (int c = 0; c < kChildren; ++c) {
    const auto& child = children[c];
    adds += static_cast<int>(child->ValueGet("n").value.ToInt64(0));
    int holders = 0;
    for (const auto& parent : parents)
      for (const auto& [key, timed] : parent->ValuesCollect(nullptr))
        if (timed.value.GetObject() == child) {
          ++holders;
          EXPECT_EQ(child->ParentGet(), parent) << c;
          EXPECT_TRUE(key.IsName(child->NameGet())) << c << " " << child->NameGet();
        }
    // A child may also end up in no parent at all, and then it must not claim one.
    EXPECT_LE(holders, 1) << c;
    if (holders == 0) {
      EXPECT_EQ(child->ParentGet(), nullptr) << c;
    }
  }
  // Makes sure the additions really took effect while the children were being moved.
  EXPECT_GT(adds, 0);
}

}  // namespace
}  // namespace nvkit::testing
