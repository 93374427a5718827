// Functions over whole nodes: making nodes through the process's node factory, copying under a
// per-entry filter, merging, patching, overlaying and comparing trees, and wrapping a named node
// into a one-entry map and back. They keep no state and take no lock of their own: every step is
// one INode operation, which locks its own node.
// Other pieces' names: NodeCopyFiltered is NodePatch, NodeAssign is NodeOverlay.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "nvkit/node/Node.h"

namespace nvkit {

// (node being copied, key, timed value): whether to take the entry; empty takes every entry.
using NodeCopyFilter =
    std::function<nvnode::OnCopyRes(const std::shared_ptr<const INode>&, const NvKey&, const INode::Timed&)>;
// (first node, key, first value, second value): true stops at this difference; empty stops at the first.
using NodeCompareFn = std::function<bool(const std::shared_ptr<const INode>&, const NvKey&, const INode::Timed&,
                                         const INode::Timed&)>;

struct NodePatchCounts {
  uint64_t set = 0;
  uint64_t removed = 0;
};

struct NodeWrapRes {
  NvValue value;
  bool wrapped = false;
};

// Kind 1 a map, 2 an array, any other a map that keeps no erased entries; uid 0 takes a new one.
std::shared_ptr<INode> NodeFactoryCreate(int32_t kind, std::string_view name = {}, uint64_t uid = 0);
// The pairs that were set leave the batch.
std::shared_ptr<INode> NodeCreateMap(INode::Batch& batch, std::string_view name = {}, uint64_t uid = 0);
std::shared_ptr<INode> NodeCreateArray(std::vector<NvValue>& values, std::string_view name = {}, uint64_t uid = 0);
// The node itself when it has the kind, else a new empty node.
std::shared_ptr<INode> NodeEnsureKind(const std::shared_ptr<INode>& node, int32_t kind, std::string_view name = {});
// A copy when the node has the kind (its children held as read-only references), else a new empty node.
std::shared_ptr<INode> NodeCloneIfKind(const std::shared_ptr<const INode>& node, bool deep, int32_t kind,
                                       std::string_view name = {});
// A copy of a map node (or a new map node) with the batch set (or inserted).
std::shared_ptr<INode> NodeMapWithValues(const std::shared_ptr<const INode>& node, INode::Batch& batch, bool set);
// A new node with the entries the filter takes; children given by modifiable reference are copied
// (deep) or shared read-only; a source given read-only shares every child. Empty when the value
// holds no node.
std::shared_ptr<INode> NodeCopy(const NvValue& source, bool deep, const NodeCopyFilter& filter,
                                std::optional<std::string_view> name = {}, uint64_t uid = 0);
// The number of values stored in the target; depth counts the nested levels merged (all ones: no limit).
uint64_t NodeMergeInto(const std::shared_ptr<const INode>& source, const std::shared_ptr<INode>& target,
                       bool overwrite, bool share = false, uint64_t depth = UINT64_MAX);
// Sets the source's values on the target; a null value removes, nested nodes are patched.
NodePatchCounts NodePatch(const std::shared_ptr<INode>& target, const std::shared_ptr<const INode>& source);
// A copy of the base with the overlay patched over it; with one missing, the other itself.
std::shared_ptr<INode> NodeOverlay(const std::shared_ptr<INode>& overlay, const std::shared_ptr<INode>& base);
// 0 when equal, else the sign gives the order.
int32_t NodeCompare(const std::shared_ptr<const INode>& first, const std::shared_ptr<const INode>& second,
                    bool recursive = true, const NodeCompareFn& callback = {});

// A named child node as a map {name: node}, and back.
NodeWrapRes NodeValueWrapNamed(const NvValue& value);
NodeWrapRes NodeValueUnwrapNamed(const NvValue& value);
INode::InsertRes NodeArrayInsertWrapped(const std::shared_ptr<INode>& array, const NvValue& value, int64_t index);
// A copy of the array with every named child node wrapped (unwrapped); the value itself when none is.
NvValue NodeArrayWrapNamed(const NvValue& value);
NvValue NodeArrayUnwrapNamed(const NvValue& value);

}  // namespace nvkit
