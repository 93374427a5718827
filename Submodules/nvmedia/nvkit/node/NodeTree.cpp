/*
 * Creates, copies, merges, patches, compares and wraps whole node trees. Work on a node starts
 * from a finished listing of its entries; pairs of child nodes found on the way are set aside and
 * handled by recursion once the node's own entries are done. NodeCopy is the base for cloning,
 * overlaying and array rewriting, which leave their source untouched, while merge and patch write
 * into the target they are given.
 */
#include "nvkit/node/NodeTree.h"

#include <utility>

#include "nvkit/node/NvNode.h"
#include "nvkit/node/NodeParts.h"

namespace nvkit {
namespace {

using nvnode::OnCopyRes;
using Timed = INode::Timed;

nvnode::OnCopyRes Normalized(OnCopyRes answer) {
  // The answer comes from a caller's filter, so a value outside the three named ones counts as a
  // skip and the walk goes on.
  switch (answer) {
    case OnCopyRes::kCopy:
    case OnCopyRes::kCopyAndStop:
    case OnCopyRes::kStop: return answer;
    default: return OnCopyRes::kSkip;
  }
}

// Every entry of the node in read-only form. The tree functions act on this listing after the
// walk has ended, so no function holds the source's lock while it writes another node.
INode::Entries EntriesOf(const INode& node) { return node.ValuesCollectConst(nullptr); }

bool IsNamedNode(const NvValue& value) {
  const auto node = value.ToConstNode();
  return node && !node->NameGet().empty();
}

// The entries of the node in the copy's batch, and whether one of them holds an object.
struct Collected {
  // Holds keys and values only; the time stored with an entry is not carried into the copy.
  INode::Batch batch;
  // Lets NodeCopy leave out the pass over children when the node holds plain values only.
  bool objects = false;
};

Collected CollectForCopy(const std::shared_ptr<const INode>& node, bool modifiable, const NodeCopyFilter& filter) {
  Collected collected;
  // Fills the batch itself and answers only skip or stop, so the collect call's own result is not
  // needed. With kCopyAndStop on the second entry, the batch ends with two entries.
  auto step = [&](const NvKey& key, const Timed& stored) {
    // The filter is shown the value in the form the batch will store, so reading through a
    // read-only source does not hand out modifiable children.
    const Timed timed = modifiable ? stored : impl::NvNode::ReadOnlyValue(stored);
    const OnCopyRes answer = filter ? Normalized(filter(node, key, timed)) : OnCopyRes::kCopy;
    if (answer == OnCopyRes::kCopy || answer == OnCopyRes::kCopyAndStop) {
      collected.batch.emplace_back(key, timed.value);
      if (!collected.objects && timed.value.IsObject()) collected.objects = true;
    }
    return answer == OnCopyRes::kCopyAndStop || answer == OnCopyRes::kStop ? OnCopyRes::kStop : OnCopyRes::kSkip;
  };
  // NodeCopy passes `modifiable` only when the value itself gave a modifiable node, so the cast
  // restores access the caller already had.
  if (modifiable)
    std::const_pointer_cast<INode>(node)->ValuesCollect(step);
  else
    node->ValuesCollectConst(step);
  return collected;
}

// Modifiable children become deep copies or read-only references to themselves.
void ChildrenCopied(INode::Batch& batch, bool deep, const NodeCopyFilter& filter) {
  for (auto& [key, value] : batch) {
    const auto child = value.ToNode();
    // Plain values and read-only references stay as they are, so even a deep copy shares children
    // that are held read-only. The same filter is applied again at each deeper level.
    if (!child) continue;
    value = deep ? NvValue::FromObject(NodeCopy(NvValue::FromObject(child), true, filter)) : NvValue::FromConstObject(child);
  }
}

// A copy of the array value with `change` applied to each entry holding a child node; the value
// itself when `change` answers nothing for every entry.
NvValue ArrayRewritten(const NvValue& value, const std::function<std::optional<NvValue>(const NvValue&)>& change) {
  // Anything but an array passes through unchanged, so callers need not check the value first.
  const auto array = value.ToConstNode();
  if (!array || array->NodeKind() != 2) return value;
  std::shared_ptr<INode> copy;
  for (const auto& [key, timed] : EntriesOf(*array)) {
    if (!timed.value.ToConstNode()) continue;
    auto changed = change(timed.value);
    if (!changed) continue;
    // The copy is made at the first real change, so an array that needs none is returned without
    // copying. It is shallow: untouched modifiable children become read-only references in it.
    if (!copy) copy = NodeCopy(value, false, {});
    if (!copy) return value;
    copy->ValueSet(key, *changed);
  }
  return copy ? NvValue::FromObject(copy) : value;
}

}  // namespace

std::shared_ptr<INode> NodeFactoryCreate(int32_t kind, std::string_view name, uint64_t uid) {
  return impl::NvNodeFactory::Instance()->NodeCreate(kind, name, uid);
}

std::shared_ptr<INode> NodeCreateMap(INode::Batch& batch, std::string_view name, uint64_t uid) {
  auto node = NodeFactoryCreate(1, name, uid);
  if (node) node->ValuesSet(batch);
  return node;
}

std::shared_ptr<INode> NodeCreateArray(std::vector<NvValue>& values, std::string_view name, uint64_t uid) {
  auto node = NodeFactoryCreate(2, name, uid);
  if (node) node->ArrayInsert(NvKey(), values);
  return node;
}

// A node of the right kind is returned as it is and `name` is ignored; otherwise a fresh, empty
// node is returned and nothing of the old one is carried over.
std::shared_ptr<INode> NodeEnsureKind(const std::shared_ptr<INode>& node, int32_t kind, std::string_view name) {
  if (node && node->NodeKind() == kind) return node;
  return NodeFactoryCreate(kind, name, 0);
}

std::shared_ptr<INode> NodeCloneIfKind(const std::shared_ptr<const INode>& node, bool deep, int32_t kind,
                                       std::string_view name) {
  // The copy keeps the source's own name; `name` serves only the new node made when the kind does
  // not match.
  if (node && node->NodeKind() == kind) return NodeCopy(NvValue::FromConstObject(node), deep, {});
  return NodeFactoryCreate(kind, name, 0);
}

// Works on a copy, so the given node is not written; a null node or an array starts from an empty
// map instead.
std::shared_ptr<INode> NodeMapWithValues(const std::shared_ptr<const INode>& node, INode::Batch& batch, bool set) {
  auto result = node && node->NodeKind() == 1 ? NodeCopy(NvValue::FromConstObject(node), true, {})
                                              : NodeFactoryCreate(1, {}, 0);
  if (!result) return result;
  if (set)
    result->ValuesSet(batch);
  else
    result->ValuesInsert(batch);
  return result;
}

std::shared_ptr<INode> NodeCopy(const NvValue& source, bool deep, const NodeCopyFilter& filter,
                                std::optional<std::string_view> name, uint64_t uid) {
  // Whether the value gives a modifiable node decides how its entries are read, so this is tried
  // before the read-only form.
  std::shared_ptr<const INode> node = source.ToNode();
  const bool modifiable = node != nullptr;
  if (!node) node = source.ToConstNode();
  if (!node) return nullptr;
  Collected collected = CollectForCopy(node, modifiable, filter);
  const int kind = node->NodeKind();
  // An absent name keeps the source's own, while a given one replaces it. The uid is not taken
  // from the source: the copy gets the argument.
  const std::string ownName = name ? std::string(*name) : node->NameGet();
  // Runs after the listing is complete, because deep copying calls NodeCopy again for each
  // modifiable child.
  if (collected.objects) ChildrenCopied(collected.batch, deep, filter);
  auto copy = NodeFactoryCreate(kind, ownName, uid);
  if (copy) copy->ValuesInsert(collected.batch);
  return copy;
}

// Returns how many entries changed, those in merged children included. With overwrite and depth 1,
// merging a: {y: 2} into a: {x: 1} gives a: {x: 1, y: 2} and returns 1.
uint64_t NodeMergeInto(const std::shared_ptr<const INode>& source, const std::shared_ptr<INode>& target,
                       bool overwrite, bool share, uint64_t depth) {
  if (!source || !target || source.get() == target.get()) return 0;
  uint64_t count = 0;
  std::vector<std::pair<NvKey, std::shared_ptr<const INode>>> copies;
  std::vector<std::pair<std::shared_ptr<INode>, std::shared_ptr<const INode>>> nested;
  for (const auto& [key, v] : EntriesOf(*source)) {
    const Timed existing = target->ValueGet(key);
    // Without `overwrite` an existing value ends the matter here, before the nested case, so child
    // nodes present on both sides are not merged either.
    if (existing.value.HasValue() && !overwrite) continue;
    auto t = existing.value.ToNode();
    auto s = v.value.ToConstNode();
    if (t && s) {
      // At depth 0 a pair of child nodes is neither merged nor replaced; the target's child stays
      // as it was.
      if (depth > 0) nested.emplace_back(std::move(t), std::move(s));
    } else if (!s) {
      if (target->ValueSet(key, v.value).changed) ++count;
    } else if (share) {
      // Sharing stores a read-only reference to the source's child; without it the child is copied
      // after this loop.
      if (target->ValueSet(key, NvValue::FromConstObject(s)).changed) ++count;
    } else {
      copies.emplace_back(key, std::move(s));
    }
  }
  for (const auto& [key, s] : copies) {
    const auto copy = NodeCopy(NvValue::FromConstObject(s), true, {});
    // A copied child counts as one change, however many entries it holds.
    if (target->ValueSet(key, NvValue::FromObject(copy)).changed) ++count;
  }
  // The list is filled only when depth is above 0, so the subtraction cannot wrap around.
  for (const auto& [t, s] : nested) count += NodeMergeInto(s, t, overwrite, share, depth - 1);
  return count;
}

// A null in the source removes the key, and other values are set. Patching a: 1, b: 2 with a:
// null, b: 3, c: 4 leaves b: 3, c: 4 and counts two set and one removed.
NodePatchCounts NodePatch(const std::shared_ptr<INode>& target, const std::shared_ptr<const INode>& source) {
  NodePatchCounts counts;
  if (!target || !source || target.get() == source.get()) return counts;
  std::vector<std::pair<std::shared_ptr<INode>, std::shared_ptr<const INode>>> nested;
  for (const auto& [key, v] : EntriesOf(*source)) {
    if (v.value.KindGet() == NvValue::Kind::kNull) {
      // Removing a key that held no value is not counted.
      if (target->ValueRemove(key).value.HasValue()) ++counts.removed;
      continue;
    }
    auto t = target->ValueGet(key).value.ToNode();
    auto s = v.value.ToConstNode();
    // Only when both sides hold a node, the target's one modifiable, does the patch go inside;
    // otherwise the source's value takes the whole entry.
    if (t && s)
      nested.emplace_back(std::move(t), std::move(s));
    else if (target->ValueSet(key, v.value).changed)
      ++counts.set;
  }
  for (const auto& [t, s] : nested) {
    const NodePatchCounts inner = NodePatch(t, s);
    counts.set += inner.set;
    counts.removed += inner.removed;
  }
  return counts;
}

std::shared_ptr<INode> NodeOverlay(const std::shared_ptr<INode>& overlay, const std::shared_ptr<INode>& base) {
  // Two different nodes give a new node and neither input is written; nulls in the overlay remove
  // keys of the base. In the other cases the result is one of the inputs itself, not a copy.
  if (overlay && base && overlay != base) {
    auto copy = NodeCopy(NvValue::FromConstObject(base), true, {});
    NodePatch(copy, overlay);
    return copy;
  }
  return overlay ? overlay : base;
}

int32_t NodeCompare(const std::shared_ptr<const INode>& first, const std::shared_ptr<const INode>& second,
                    bool recursive, const NodeCompareFn& callback) {
  // A missing node sorts before a present one, and two missing nodes are equal.
  if (!first || !second) return first ? 1 : (second ? -1 : 0);
  // Kinds decide before content: an array against a map gives 2 - 1 = 1.
  if (first->NodeKind() != second->NodeKind()) return first->NodeKind() - second->NodeKind();
  const INode::Entries others = second->ValuesCollectConst(
      [](const NvKey&, const Timed& timed) { return timed.value.HasValue() ? OnCopyRes::kCopy : OnCopyRes::kSkip; });
  // True stops the comparison at this difference.
  auto stops = [&](const NvKey& key, const Timed& a, const Timed& b) { return !callback || callback(first, key, a, b); };
  std::vector<std::pair<std::shared_ptr<const INode>, std::shared_ptr<const INode>>> nested;
  // Walks both listings side by side, which relies on both being in the order of NvKey::Order.
  // With a callback that does not stop, a, c against b, c reports a, then b, and then matches c.
  size_t cursor = 0;
  for (const auto& [key, a] : EntriesOf(*first)) {
    bool matched = false;
    while (!matched) {
      // Once the second listing is used up, each remaining key of the first counts as its own,
      // hence -1.
      const int order = cursor == others.size() ? -1 : NvKey::Order(key, others[cursor].first);
      if (order < 0) {
        if (stops(key, a, Timed::FromValue(NvValue()))) return 1;
        // The cursor stays put, so the same entry of the second node is tried against the next key
        // of the first.
        break;
      }
      const auto& [otherKey, b] = others[cursor];
      ++cursor;
      // A key of the second node only: passed over, the cursor walks on towards this entry's key.
      if (order > 0) {
        if (stops(otherKey, Timed::FromValue(NvValue()), b)) return -1;
        continue;
      }
      matched = true;
      if (NvValue::Equals(a.value, b.value)) continue;
      const int c = NvValue::Compare(a.value, b.value);
      if (c == 0) continue;
      auto childA = a.value.ToConstNode();
      auto childB = b.value.ToConstNode();
      // Child pairs of equal kind wait until this level is done, so a difference here decides
      // before one further down.
      if (recursive && childA && childB && childA->NodeKind() == childB->NodeKind())
        nested.emplace_back(std::move(childA), std::move(childB));
      else if (stops(key, a, b))
        return c;
    }
  }
  // Entries of the second node left over after the last key of the first make the first the
  // smaller.
  if (cursor != others.size()) return -1;
  for (const auto& [a, b] : nested)
    if (const int32_t inner = NodeCompare(a, b, true, callback)) return inner;
  return 0;
}

// A named node becomes a map with one entry under that name; the flag tells whether wrapping took
// place, and other values come back unchanged.
NodeWrapRes NodeValueWrapNamed(const NvValue& value) {
  if (!IsNamedNode(value)) return {value, false};
  INode::Batch batch{{NvKey::FromString(value.ToConstNode()->NameGet()), value}};
  return {NvValue::FromObject(NodeCreateMap(batch)), true};
}

NodeWrapRes NodeValueUnwrapNamed(const NvValue& value) {
  const auto wrapper = value.ToConstNode();
  if (wrapper && wrapper->NodeKind() == 1 && wrapper->ValuesCount() == 1) {
    // Index 0 reaches the only entry without knowing its name. If that entry is not a named node,
    // the map is ordinary data and is returned as it is.
    NvValue inner = wrapper->ValueGetConst(NvKey(uint64_t{0})).value;
    if (IsNamedNode(inner)) return {std::move(inner), true};
  }
  return {value, false};
}

INode::InsertRes NodeArrayInsertWrapped(const std::shared_ptr<INode>& array, const NvValue& value, int64_t index) {
  if (!array || array->NodeKind() != 2) return {};
  // The cast maps a negative index to the top of the unsigned range, -1 becoming the largest
  // 64-bit value.
  return array->ValueInsert(NvKey(static_cast<uint64_t>(index)), NodeValueWrapNamed(value).value);
}

NvValue NodeArrayWrapNamed(const NvValue& value) {
  return ArrayRewritten(value, [](const NvValue& entry) -> std::optional<NvValue> {
    if (!IsNamedNode(entry)) return std::nullopt;
    return NodeValueWrapNamed(entry).value;
  });
}

NvValue NodeArrayUnwrapNamed(const NvValue& value) {
  return ArrayRewritten(value, [](const NvValue& entry) -> std::optional<NvValue> {
    // Not null here, since ArrayRewritten calls this only for entries that hold a node.
    const auto node = entry.ToConstNode();
    // Accepts more than NodeValueUnwrapNamed does: a one-entry node of either kind is unwrapped,
    // and the inner node needs no name. The result refers to it read-only.
    if (node->ValuesCount() != 1) return std::nullopt;
    auto inner = node->ValueGetConst(NvKey(uint64_t{0})).value.ToConstNode();
    if (!inner) return std::nullopt;
    return NvValue::FromConstObject(inner);
  });
}

}  // namespace nvkit
