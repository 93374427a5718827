// Walks and value operations along key paths through a tree: the read-only walk, the creating walk,
// get, set, remove, add, insert and append at a path, counts and lists, the atomic get-or-create of
// one child, attaching a child and a node built from (path, value) pairs. Every function consumes
// the path it is given (keys are taken off as the walk goes); a caller that needs it again passes a
// copy. No lock is held across two node operations.
// Other pieces' names: NodeFind is NodeValueGetAtPathConst, NodeFindChildOfKind is
// NodeChildGetOrCreate, NodeValueAtPathAsInt is NodeCountAtPath, NodeFromValues is
// NodeFromPathValues, NodeChildAdd/NodeChildSet are NodeChildAttach.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "nvkit/node/Node.h"

namespace nvkit {

// A node kind (1 map, 2 array); absent: follow existing nodes only, create nothing.
using NodeKindOpt = std::optional<int32_t>;
// (child, nodes taken so far): true takes it, false skips it, no answer ends the listing.
template <class N>
using NodeChildSelectorOf = std::function<std::optional<bool>(const std::shared_ptr<N>&, uint64_t)>;
using NodeChildSelector = NodeChildSelectorOf<INode>;
using NodeChildSelectorConst = NodeChildSelectorOf<const INode>;
using NodePathValues = std::vector<std::pair<NvKeyPath, NvValue>>;

// The child node under the key, made with the kind (replacing what stands there with `replace`)
// when the entry holds none; safe against threads creating the same child at the same time.
std::shared_ptr<INode> NodeChildGetOrCreate(const std::shared_ptr<INode>& parent, const NvKey& key, NodeKindOpt kind,
                                            bool replace);
std::shared_ptr<const INode> NodeAtPath(const std::shared_ptr<const INode>& start, NvKeyPath& path);
std::shared_ptr<INode> NodeAtPathCreate(const std::shared_ptr<INode>& start, NvKeyPath& path, NodeKindOpt kind,
                                        bool replace);

INode::Timed NodeValueGetAtPathConst(const std::shared_ptr<const INode>& start, NvKeyPath& path);
INode::Timed NodeValueGetAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path);
INode::SetRes NodeValueSetAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& value);
INode::Timed NodeValueRemoveAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path);
INode::Timed NodeValueAddAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& number);
INode::InsertRes NodeValueInsertAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& value);
// The number of elements of the array at the path after the append; 0 when there is none.
uint64_t NodeValueAppendAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path, const NvValue& value);

std::optional<uint64_t> NodeCountAtPath(const std::shared_ptr<const INode>& start, NvKeyPath& path);
// The value at the path alone, or every element of the array there.
std::vector<INode::Timed> NodeValuesAtPath(const std::shared_ptr<const INode>& start, NvKeyPath& path);
INode::Entries NodeChildNodeEntriesAtPathConst(const std::shared_ptr<const INode>& start, NvKeyPath& path);
INode::Entries NodeChildNodeEntriesAtPath(const std::shared_ptr<INode>& start, bool anyReference, NvKeyPath& path);
std::vector<std::shared_ptr<const INode>> NodeChildNodesAtPathConst(const std::shared_ptr<const INode>& start,
                                                                    NvKeyPath& path, bool unwrap,
                                                                    const NodeChildSelectorConst& selector = {});
std::vector<std::shared_ptr<INode>> NodeChildNodesAtPath(const std::shared_ptr<INode>& start, NvKeyPath& path,
                                                         bool unwrap, const NodeChildSelector& selector = {});

// A node with each value set at its path (the paths are consumed); an array when the first key is an index.
std::shared_ptr<INode> NodeFromPathValues(NodePathValues& pairs, std::string_view name = {}, uint64_t uid = 0);
// Stores the child under the key (empty: its name in a map, appended in an array).
INode::InsertRes NodeChildAttach(const std::shared_ptr<INode>& parent, const std::shared_ptr<INode>& child,
                                 bool replace, const NvKey& key = {});
INode::InsertRes NodeChildAttachConst(const std::shared_ptr<INode>& parent, const std::shared_ptr<const INode>& child,
                                      bool replace, const NvKey& key = {});
std::shared_ptr<const INode> NodeChildConstAt(const std::shared_ptr<const INode>& node, const NvKey& key);

// How a value refers to a node.
enum class NodeRef : int32_t { kNone = 0, kMap = 1, kConstMap = 2, kOther = 3, kConstOther = 4 };
NodeRef NodeRefClass(const NvValue& value);

// The object of interface I at the path (modifiable face first, then the read-only one), else the default.
template <class I>
std::shared_ptr<const I> NodeValueAtPathAsObject(const std::shared_ptr<INode>& node, NvKeyPath path,
                                                 std::shared_ptr<const I> def = {}) {
  NvKeyPath constPath = path;
  NvValue value = NodeValueGetAtPath(node, path).value;
  if (!value.HasValue()) value = NodeValueGetAtPathConst(node, constPath).value;
  if (value.KindGet() == NvValue::Kind::kObject)
    if (auto object = QueryPtr<I>(value.GetMutableObject())) return object;
  if (value.IsObject())
    if (auto object = QueryConstPtr<I>(value.GetObject())) return object;
  return def;
}

}  // namespace nvkit
