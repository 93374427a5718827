/*
 * Follows key paths through a tree of nodes and reads or changes what stands at their end. Most
 * value operations take the last key off the path, walk the remaining keys to the parent node, and
 * call one operation of that parent with the last key. Readers walk read-only references; writers
 * walk modifiable ones, and where creation is asked for, missing nodes are made by a
 * compare-and-set loop that lets threads agree on one child. A walk that cannot reach its node
 * yields an empty result.
 */
#include "nvkit/node/NodePath.h"

#include "nvkit/node/NodeTree.h"

namespace nvkit {
namespace {

using nvnode::OnCopyRes;
using Timed = INode::Timed;

// The node kind a key calls for: an index an array, a name a map, the empty key none.
NodeKindOpt KindFor(const NvKey& key) {
  switch (key.KindGet()) {
    case NvKey::Kind::kIndex: return 2;
    case NvKey::Kind::kName: return 1;
    default: return std::nullopt;
  }
}

// Takes the last key off the path and walks to its parent: the start node when no key remains.
std::shared_ptr<const INode> ReadParent(const std::shared_ptr<const INode>& start, NvKeyPath& path, NvKey& last) {
  // The last key must come off before the walk, because the walk consumes the rest: for a, b, 3 it
  // leaves 3 in `last` and returns the node under b.
  last = path.TakeBack();
  return path.empty() ? start : NodeAtPath(start, path);
}

// The same through the creating walk; `create` asks for the kind the last key calls for.
std::shared_ptr<INode> WriteParent(const std::shared_ptr<INode>& start, NvKeyPath& path, NvKey& last, bool create,
                                   bool replace) {
  // With `create`, the path a, 3 leaves 3 in `last`, so a missing node under a is made an array
  // that can hold an index. `replace` reaches only this direct parent; NodeAtPathCreate passes
  // false for the nodes above it.
  last = path.TakeBack();
  if (path.empty()) return start;
  return NodeAtPathCreate(start, path, create ? KindFor(last) : std::nullopt, replace);
}

OnCopyRes TakeIf(bool take) { return take ? OnCopyRes::kCopy : OnCopyRes::kSkip; }

// The child nodes of a node that the selector takes, unwrapping named ones from their wrappers.
template <class N, class Read>
std::vector<std::shared_ptr<N>> ChildNodes(const std::shared_ptr<N>& node, bool unwrap,
                                           const NodeChildSelectorOf<N>& selector, Read read) {
  // Entries are collected first and the selector runs afterwards, so the caller's code is not
  // called from inside the node's own walk.
  std::vector<std::shared_ptr<N>> taken;
  if (!node) return taken;
  // Only the elements of an array are unwrapped; the children of a map are returned as they stand.
  const bool unwrapping = unwrap && node->NodeKind() == 2;
  INode::Entries entries;
  if constexpr (std::is_const_v<N>)
    entries = node->ValuesCollectConst([&](const NvKey&, const Timed& t) { return TakeIf(t.value.ToConstNode() != nullptr); });
  else
    entries = node->ValuesCollect([&](const NvKey&, const Timed& t) { return TakeIf(t.value.ToNode() != nullptr); });
  for (const auto& [key, timed] : entries) {
    std::shared_ptr<N> child = read(timed.value);
    if (!child) continue;
    // The selector sees the child before unwrapping, together with the number already taken: one
    // that gives no answer at 2 ends the listing with two nodes. Skipped children do not count.
    const std::optional<bool> answer = selector ? selector(child, taken.size()) : std::optional<bool>(true);
    if (!answer) break;
    if (!*answer) continue;
    // A wrapper is an unnamed child with exactly one value. Index 0 reaches that value without
    // knowing its key, and unless it reads as a named node the wrapper itself is taken.
    if (unwrapping && child->NameGet().empty() && child->ValuesCount() == 1) {
      Timed inner;
      if constexpr (std::is_const_v<N>)
        inner = child->ValueGetConst(NvKey(uint64_t{0}));
      else
        inner = child->ValueGet(NvKey(uint64_t{0}));
      if (auto named = read(inner.value); named && !named->NameGet().empty()) child = std::move(named);
    }
    taken.push_back(std::move(child));
  }
  return taken;
}

std::shared_ptr<const INode> ReadConst(const NvValue& value) { return value.ToConstNode(); }
std::shared_ptr<INode> ReadModifiable(const NvValue& value) { return value.ToNode(); }

// Shared by both attach functions: `child` supplies only the null check and the name, while
// `reference` is what gets stored and decides whether the entry is modifiable or read-only.
INode::InsertRes Attach(const std::shared_ptr<INode>& parent, const std::shared_ptr<const INode>& child,
                        const NvValue& reference, bool replace, NvKey key) {
  if (!parent || !child) return {};
  if (key.IsEmpty()) key = parent->NodeKind() == 1 ? NvKey::FromString(child->NameGet()) : NvKey(NvKey::kAppend);
  // Checked after the default key is filled in, so a key derived from the child's name must pass
  // too; a refused key gives the empty result and stores nothing.
  if (!parent->KeyIsValid(true, key)) return {};
  // An append has no earlier entry to replace, so it goes to the insert even when `replace` is
  // set.
  if (!replace || key.Index() == NvKey::kAppend) return parent->ValueInsert(key, reference);
  INode::SetRes set = parent->ValueSet(key, reference);
  // Recasts the set result as an insert result: the entry part is empty on success and carries
  // what ValueSet handed back on refusal.
  return {set.changed, key, set.changed ? Timed{} : std::move(set.value)};
}

}  // namespace

// Works from the last entry seen and stores only if that entry is still in place. If two threads
// both find the entry empty, the first stores its node; the second is refused, receives that node
// as the current entry and returns it in its next round, dropping its own.
std::shared_ptr<INode> NodeChildGetOrCreate(const std::shared_ptr<INode>& parent, const NvKey& key, NodeKindOpt kind,
                                            bool replace) {
  if (!parent) return nullptr;
  Timed current = parent->ValueGet(key);
  std::shared_ptr<INode> made;
  for (;;) {
    // Without a kind, any modifiable child will do; with one, a child of another kind counts as a
    // value in the way.
    if (auto child = current.value.ToNode(); child && kind.value_or(child->NodeKind()) == child->NodeKind())
      return child;
    // Empty and false both count as a free place, so false gives way to a new node even without
    // `replace`, whereas a number 5 ends the call with null.
    if (!current.value.IsEmptyOrFalse() && !replace) return nullptr;
    if (!kind) return nullptr;
    // Made once and kept across rounds, so a lost race does not create another node.
    if (!made) made = NodeFactoryCreate(*kind, {}, 0);
    if (!made) return nullptr;
    INode::SetRes set = parent->ValueCompareSet(key, current.value, NvValue::FromObject(made));
    if (set.changed) return made;
    // A refusal that left the entry as it was would meet the same value again for ever.
    if (NvValue::IsSame(set.value.value, current.value) && set.value.time == current.time) return nullptr;
    // The refused call already returned the newer entry, so the next round needs no separate read.
    current = std::move(set.value);
  }
}

std::shared_ptr<const INode> NodeAtPath(const std::shared_ptr<const INode>& start, NvKeyPath& path) {
  // The caller holds the start node: only the nodes below it are held here (no count traffic on a
  // start node that many threads walk from).
  const INode* node = start.get();
  std::shared_ptr<const INode> held;
  while (node && !path.empty()) {
    // The right side is finished before `held` lets go of the previous node, so that node stays
    // alive while it is being read.
    held = node->ValueGetConst(path.TakeFront()).value.ToConstNode();
    node = held.get();
  }
  // An empty path returns the start node itself, and a missing step returns null.
  return node == start.get() ? start : held;
}

// Each node on the way gets the kind its following key needs: for a, 0, b with kind 1, a becomes
// an array, 0 a map, and b a map by the given kind. Nodes already made stay in the tree if a later
// step fails.
std::shared_ptr<INode> NodeAtPathCreate(const std::shared_ptr<INode>& start, NvKeyPath& path, NodeKindOpt kind,
                                        bool replace) {
  std::shared_ptr<INode> node = start;
  if (!node) return nullptr;
  while (path.size() > 1) {
    const NvKey key = path.TakeFront();
    // The key was just taken off, so At(0) is the one after it. Values in the way are not replaced
    // here, whatever `replace` says; that applies to the last key alone.
    node = NodeChildGetOrCreate(node, key, kind ? KindFor(path.At(0)) : std::nullopt, false);
    if (!node) return nullptr;
  }
  // Reached with an empty path only when the caller passed one, since the loop stops while one key
  // remains.
  if (path.empty()) return node;
  return NodeChildGetOrCreate(node, path.TakeFront(), kind, replace);
}

Timed NodeValueGetAtPathConst(const std::shared_ptr<const INode>& start, NvKeyPath& path) {
  NvKey last;
  const auto parent = ReadParent(start, path, last);
  return parent ? parent->ValueGetConst(last) : Timed{};
}

// Walks modifiable references only and creates nothing, so a read-only reference on the way to the
// parent gives an empty result where the const variant could go on.
Timed NodeValueGetAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path) {
  NvKey last;
  const auto parent = WriteParent(start, path, last, false, false);
  return parent ? parent->ValueGet(last) : Timed{};
}

// Makes missing parents but does not replace values in their way: with a holding 5, setting a, b
// stores nothing and returns the empty result.
INode::SetRes NodeValueSetAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& value) {
  NvKey last;
  const auto parent = WriteParent(start, path, last, true, false);
  return parent ? parent->ValueSet(last, value) : INode::SetRes{};
}

// Creation is off, so removing below a missing node leaves no new nodes behind.
Timed NodeValueRemoveAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path) {
  NvKey last;
  const auto parent = WriteParent(start, path, last, false, false);
  return parent ? parent->ValueRemove(last) : Timed{};
}

// Unlike set and insert, this lets the direct parent replace a plain value: with a holding 5,
// adding at a, b turns a into a map. A value higher up still stops the walk.
Timed NodeValueAddAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& number) {
  NvKey last;
  const auto parent = WriteParent(start, path, last, true, true);
  return parent ? parent->ValueAdd(last, number) : Timed{};
}

INode::InsertRes NodeValueInsertAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& value) {
  NvKey last;
  const auto parent = WriteParent(start, path, last, true, false);
  return parent ? parent->ValueInsert(last, value) : INode::InsertRes{};
}

// Turns a single value into an array when needed: with 7 at the path, appending 8 leaves 7, 8 and
// returns 2; with nothing there it leaves 8 and returns 1.
uint64_t NodeValueAppendAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& value) {
  NvKey last;
  const auto parent = WriteParent(start, path, last, true, false);
  if (!parent) return 0;
  Timed old = parent->ValueGet(last);
  std::shared_ptr<INode> array;
  // As NodeChildGetOrCreate with kind 2 and replace, keeping the value the array replaced (the
  // one the compare-and-set saw), so a value stored between the steps is moved, not lost.
  for (;;) {
    if (auto child = old.value.ToNode(); child && child->NodeKind() == 2) {
      array = child;
      // An array already in place displaced nothing, so the old value is cleared to keep the array
      // from being inserted into itself below.
      old = {};
      break;
    }
    if (!array) array = NodeFactoryCreate(2, {}, 0);
    if (!array) return 0;
    INode::SetRes set = parent->ValueCompareSet(last, old.value, NvValue::FromObject(array));
    // On success `old` still holds the value the new array displaced, which becomes its first
    // element.
    if (set.changed) break;
    if (NvValue::IsSame(set.value.value, old.value) && set.value.time == old.time) return 0;
    old = std::move(set.value);
  }
  if (old.value.HasValue()) array->ValueInsert(NvKey(NvKey::kAppend), old.value);
  array->ValueInsert(NvKey(NvKey::kAppend), value);
  // The count is a separate operation after the insert, so it can include elements other threads
  // added meanwhile.
  return array->ValuesCount();
}

// No answer means there is no node at the path; 0 means there is a node without values.
std::optional<uint64_t> NodeCountAtPath(const std::shared_ptr<const INode>& start, NvKeyPath& path) {
  const auto node = NodeAtPath(start, path);
  return node ? std::optional<uint64_t>(node->ValuesCount()) : std::nullopt;
}

std::vector<Timed> NodeValuesAtPath(const std::shared_ptr<const INode>& start, NvKeyPath& path) {
  std::vector<Timed> values;
  Timed found = NodeValueGetAtPathConst(start, path);
  if (!found.value.HasValue()) return values;
  const auto node = found.value.ToConstNode();
  if (!node) {
    values.push_back(std::move(found));
  } else if (node->NodeKind() == 2) {
    // The callback stores the elements itself and answers skip, so the node does not build a
    // second list. A map at the path leaves the result empty.
    node->ValuesCollectConst([&](const NvKey&, const Timed& timed) {
      values.push_back(timed);
      return OnCopyRes::kSkip;
    });
  }
  return values;
}

INode::Entries NodeChildNodeEntriesAtPathConst(const std::shared_ptr<const INode>& start, NvKeyPath& path) {
  const auto node = NodeAtPath(start, path);
  if (!node) return {};
  return node->ValuesCollectConst([](const NvKey&, const Timed& t) { return TakeIf(t.value.ToConstNode() != nullptr); });
}

INode::Entries NodeChildNodeEntriesAtPath(const std::shared_ptr<INode>& start, bool anyReference, NvKeyPath& path) {
  const auto node = NodeAtPathCreate(start, path, std::nullopt, false);
  if (!node) return {};
  // `anyReference` widens only the listing to children held read-only; the walk to the node still
  // needs modifiable references.
  return node->ValuesCollect([anyReference](const NvKey&, const Timed& t) {
    return TakeIf(anyReference ? t.value.ToConstNode() != nullptr : t.value.ToNode() != nullptr);
  });
}

std::vector<std::shared_ptr<const INode>> NodeChildNodesAtPathConst(const std::shared_ptr<const INode>& start,
                                                                    NvKeyPath& path, bool unwrap,
                                                                    const NodeChildSelectorConst& selector) {
  return ChildNodes(NodeAtPath(start, path), unwrap, selector, ReadConst);
}

std::vector<std::shared_ptr<INode>> NodeChildNodesAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path,
                                                         bool unwrap, const NodeChildSelector& selector) {
  return ChildNodes(NodeAtPathCreate(start, path, std::nullopt, false), unwrap, selector, ReadModifiable);
}

std::shared_ptr<INode> NodeFromPathValues(NodePathValues& pairs, std::string_view name, uint64_t uid) {
  // With no pairs, or when the first path is empty, the root is a map. Only the first pair
  // decides, and later pairs do not change the kind.
  const NodeKindOpt kind = pairs.empty() || pairs.front().first.empty() ? std::nullopt : KindFor(pairs.front().first.front());
  auto node = NodeFactoryCreate(kind.value_or(1), name, uid);
  if (!node) return node;
  // Pairs are applied in order and results are not looked at, so one whose parent cannot be
  // reached is passed over. A pair a, b with value 5 gives a map whose a is a map holding b as 5.
  for (auto& [path, value] : pairs) NodeValueSetAtPath(node, path, value);
  return node;
}

INode::InsertRes NodeChildAttach(const std::shared_ptr<INode>& parent, const std::shared_ptr<INode>& child,
                                 bool replace, const NvKey& key) {
  return Attach(parent, child, NvValue::FromObject(child), replace, key);
}

INode::InsertRes NodeChildAttachConst(const std::shared_ptr<INode>& parent, const std::shared_ptr<const INode>& child,
                                      bool replace, const NvKey& key) {
  // Stores a read-only reference, so the writing walks do not follow this child while the
  // read-only ones do.
  return Attach(parent, child, NvValue::FromConstObject(child), replace, key);
}

std::shared_ptr<const INode> NodeChildConstAt(const std::shared_ptr<const INode>& node, const NvKey& key) {
  return node ? node->ValueGetConst(key).value.ToConstNode() : nullptr;
}

NodeRef NodeRefClass(const NvValue& value) {
  if (!value.IsObject()) return NodeRef::kNone;
  // The modifiable form is tried first, leaving the const classes to values that give only a
  // read-only node. An object that is no node at all ends as kNone.
  if (const auto node = value.ToNode()) return node->NodeKind() == 1 ? NodeRef::kMap : NodeRef::kOther;
  if (const auto node = value.ToConstNode()) return node->NodeKind() == 1 ? NodeRef::kConstMap : NodeRef::kConstOther;
  return NodeRef::kNone;
}

}  // namespace nvkit
