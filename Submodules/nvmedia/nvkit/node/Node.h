// The property node: INode, a map (kind 1) or array (kind 2) of timed values whose kind-8 values
// may be child nodes that know their parent and name; owners watch and may refuse every change
// through change callbacks. INodePrivate is what parent and child use to update each other.
// Other pieces' names: INode::Subscribe/Unsubscribe are CallbackAdd/CallbackRemove, Detach is
// ParentReset, ContentApply is ValuesSet, Clear is ValuesClear, Rename is NameSet with the move
// flag, Uid is UidGet.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvkit/base/Object.h"
#include "nvkit/node/Container.h"
#include "nvkit/node/Value.h"

namespace nvkit::nvnode {

// The answer of a collecting filter or a copy filter; other values act as kSkip.
enum class OnCopyRes : int { kSkip = 0, kCopy = 1, kCopyAndStop = 2, kStop = 3 };

}  // namespace nvkit::nvnode

namespace nvkit {

class INode : public IObject {
 public:
  using Timed = NvTimed<NvValue>;
  enum class CallbackReason : int { kChange = 0, kMove = 1, kCancel = 2 };
  // (reason, node, key, current, proposed): false to kChange refuses; no answer unregisters.
  using ChangeCallback = std::function<std::optional<bool>(CallbackReason, const std::shared_ptr<const INode>&,
                                                           const NvKey&, const Timed&, const Timed&)>;
  struct SetRes {
    bool changed = false;
    Timed value;
  };
  struct InsertRes {
    bool inserted = false;
    NvKey key;
    Timed value;
  };
  struct ArrayInsertRes {
    uint64_t count = 0;
    NvKey key;
  };
  struct ParentRes {
    bool changed = false;
    std::shared_ptr<INode> node;
  };
  struct NameRes {
    bool changed = false;
    std::string name;
  };
  using Entries = std::vector<std::pair<NvKey, Timed>>;
  using Batch = std::vector<std::pair<NvKey, NvValue>>;
  using EachConstFn = std::function<bool(const NvKey&, const Timed&)>;
  using EachFn = std::function<nvnode::OnEachRes(const NvKey&, Timed&)>;
  using CollectFn = std::function<nvnode::OnCopyRes(const NvKey&, const Timed&)>;

  virtual int NodeKind() const = 0;
  virtual std::shared_ptr<INode> ParentGet() = 0;
  virtual std::shared_ptr<const INode> ParentGetConst() const = 0;
  virtual ParentRes ParentSet(const std::shared_ptr<INode>& parent, std::optional<std::string_view> name = {}) = 0;
  virtual std::shared_ptr<INode> ParentReset() = 0;
  virtual std::string NameGet() const = 0;
  virtual NameRes NameSet(std::string_view name, bool moveInParent) = 0;
  virtual bool NameIs(std::string_view name) const = 0;
  // Id 0 takes a new id that runs after every registered callback.
  virtual uint64_t CallbackAdd(ChangeCallback callback, uint64_t id = 0) = 0;
  virtual bool CallbackRemove(uint64_t id) = 0;
  virtual uint64_t CallbacksClear() = 0;
  virtual bool KeyIsValid(bool lookup, const NvKey& key) const = 0;
  virtual void ValuesClear() = 0;
  virtual uint64_t ValuesCount() const = 0;
  virtual bool ValuesEmpty() const = 0;
  virtual Timed ValueGet(const NvKey& key) = 0;
  virtual Timed ValueGetConst(const NvKey& key) const = 0;
  virtual bool ValuesForEachConst(const EachConstFn& fn, const NvKey& start = {}) const = 0;
  virtual bool ValuesForEach(const EachFn& fn, const NvKey& start = {}) = 0;
  virtual SetRes ValueSet(const NvKey& key, const NvValue& value) = 0;
  virtual InsertRes ValueInsert(const NvKey& key, const NvValue& value) = 0;
  virtual Timed ValueRemove(const NvKey& key) = 0;
  virtual bool KeyMove(const NvKey& from, const NvKey& to) = 0;
  virtual Timed ValueAppendString(const NvKey& key, std::string_view text) = 0;
  virtual Timed ValueAdd(const NvKey& key, const NvValue& number) = 0;
  virtual SetRes ValueCompareSet(const NvKey& key, const NvValue& expected, const NvValue& value) = 0;
  virtual Entries ValuesGet(const std::vector<NvKey>& keys) = 0;
  virtual Entries ValuesGetConst(const std::vector<NvKey>& keys) const = 0;
  virtual Entries ValuesCollect(const CollectFn& filter, const NvKey& start = {}) = 0;
  virtual Entries ValuesCollectConst(const CollectFn& filter, const NvKey& start = {}) const = 0;
  virtual uint64_t ValuesSet(Batch& batch) = 0;
  virtual ArrayInsertRes ArrayInsert(NvKey position, std::vector<NvValue>& values) = 0;
  virtual uint64_t ValuesInsert(Batch& batch) = 0;
  virtual Entries ValuesRemove(const std::vector<NvKey>& keys) = 0;
};

class INodeFactory {
 public:
  virtual ~INodeFactory() = default;
  // Kind 1 a map that keeps erased entries, 2 an array, any other a plain map; uid 0 takes a new one.
  virtual std::shared_ptr<INode> NodeCreate(int kind, std::string_view name = {}, uint64_t uid = 0) = 0;
};

}  // namespace nvkit

namespace nvkit::impl {

class INodePrivate {
 public:
  virtual ~INodePrivate() = default;
  // Replaces the name with no test of the parent; the previous name.
  virtual std::string NameSetPrivate(std::string_view name) = 0;
  virtual INode::ParentRes ParentLinkSet(const std::shared_ptr<INode>& parent, std::optional<std::string_view> name) = 0;
  // Takes the child out of the container without callbacks; the key it had, or the empty key.
  virtual NvKey ChildRemove(const INode& child) = 0;
  // The store steps of ValueSet and ValueInsert alone: the caller links the child itself.
  virtual INode::SetRes ChildSet(const NvKey& key, const NvValue& value) = 0;
  virtual INode::InsertRes ChildInsert(const NvKey& key, const NvValue& value) = 0;
};

}  // namespace nvkit::impl
