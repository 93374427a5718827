// NvNode, the one implementation of INode. Three non-recursive reader/writer locks: the content
// lock over the container, the link lock over parent and name, the registry lock over the change
// callbacks. A parent's content lock may be held while a child's link lock is taken, never the
// reverse, and no operation holds two content locks. A fourth mutex serialises the relinking
// of one node (moves between parents, renames in a parent), so that concurrent moves of the same
// child cannot leave it in two parents.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "nvkit/node/Node.h"
#include "nvkit/node/NodeParts.h"

namespace nvkit::impl {

class NvNode final : public INode, public INodePrivate, public std::enable_shared_from_this<NvNode> {
 public:
  using Key = IContainer::Key;

  NvNode(std::unique_ptr<IContainerMatch> matcher, std::unique_ptr<IParentValidator> validator, uint64_t uid,
         std::string_view name);

  uint64_t UidGet() const override { return uid_; }
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

  int NodeKind() const override;
  std::shared_ptr<INode> ParentGet() override;
  std::shared_ptr<const INode> ParentGetConst() const override;
  ParentRes ParentSet(const std::shared_ptr<INode>& parent, std::optional<std::string_view> name = {}) override;
  std::shared_ptr<INode> ParentReset() override;
  std::string NameGet() const override;
  NameRes NameSet(std::string_view name, bool moveInParent) override;
  bool NameIs(std::string_view name) const override;
  uint64_t CallbackAdd(ChangeCallback callback, uint64_t id = 0) override;
  bool CallbackRemove(uint64_t id) override;
  uint64_t CallbacksClear() override;
  bool KeyIsValid(bool lookup, const NvKey& key) const override;
  void ValuesClear() override;
  uint64_t ValuesCount() const override { return count_.load(std::memory_order_acquire); }
  bool ValuesEmpty() const override { return ValuesCount() == 0; }
  Timed ValueGet(const NvKey& key) override;
  Timed ValueGetConst(const NvKey& key) const override;
  bool ValuesForEachConst(const EachConstFn& fn, const NvKey& start = {}) const override;
  bool ValuesForEach(const EachFn& fn, const NvKey& start = {}) override;
  SetRes ValueSet(const NvKey& key, const NvValue& value) override;
  InsertRes ValueInsert(const NvKey& key, const NvValue& value) override;
  Timed ValueRemove(const NvKey& key) override;
  bool KeyMove(const NvKey& from, const NvKey& to) override;
  Timed ValueAppendString(const NvKey& key, std::string_view text) override;
  Timed ValueAdd(const NvKey& key, const NvValue& number) override;
  SetRes ValueCompareSet(const NvKey& key, const NvValue& expected, const NvValue& value) override;
  Entries ValuesGet(const std::vector<NvKey>& keys) override;
  Entries ValuesGetConst(const std::vector<NvKey>& keys) const override;
  Entries ValuesCollect(const CollectFn& filter, const NvKey& start = {}) override;
  Entries ValuesCollectConst(const CollectFn& filter, const NvKey& start = {}) const override;
  uint64_t ValuesSet(Batch& batch) override;
  ArrayInsertRes ArrayInsert(NvKey position, std::vector<NvValue>& values) override;
  uint64_t ValuesInsert(Batch& batch) override;
  Entries ValuesRemove(const std::vector<NvKey>& keys) override;

  std::string NameSetPrivate(std::string_view name) override;
  ParentRes ParentLinkSet(const std::shared_ptr<INode>& parent, std::optional<std::string_view> name) override;
  NvKey ChildRemove(const INode& child) override;
  SetRes ChildSet(const NvKey& key, const NvValue& value) override;
  InsertRes ChildInsert(const NvKey& key, const NvValue& value) override;

  // A kind-8 value as the kind-7 value over the same object.
  static Timed ReadOnlyValue(Timed timed);

  // The node itself when the object is one of these nodes (no query needed), else null.
  static const NvNode* Own(const IObject* object);
  static NvNode* Own(IObject* object) { return const_cast<NvNode*>(Own(static_cast<const IObject*>(object))); }

  // The live entries in order, appended to `entries` under the content lock.
  using Entry = std::pair<Key, NvValue>;
  void EntriesCopy(std::vector<Entry>& entries) const;

  // Filling a node that no other thread can reach yet (a tree being read): the entry goes straight
  // into the container with the stamp given, without locks, change callbacks or link checks. False when the
  // container refuses the key (a name already present, an empty name).
  bool LoadValue(const Key& key, NvValue value, int64_t time);
  // The same for a new node, which is linked here (a map names it after its key).
  bool LoadChild(const Key& key, const std::shared_ptr<NvNode>& child, int64_t time);

 private:
  class Writer;
  // A child that left the node or joined it, with its key in the node's terms.
  struct Link {
    std::shared_ptr<INode> child;
    NvKey key;
  };
  using Links = std::vector<Link>;

  IContainer& Items() { return matcher_->Container(); }
  const IContainer& Items() const { return matcher_->Container(); }
  std::optional<Key> StartKey(const NvKey& start) const;
  // False when the value would place a node below itself; `child` the node the value holds.
  bool ValuePrepare(const NvValue& value, std::shared_ptr<INode>& child) const;
  bool AncestryTest(const std::shared_ptr<INode>& parent) const;
  IContainer::CheckFn ChangeCheck(CallbackReason reason);
  bool CallbacksDispatch(CallbackReason reason, const Key& key, const Timed& current, const Timed& proposed);
  // The store steps under the content lock; children that left go to `unlinks`.
  SetRes SetLocked(const NvKey& key, const NvValue& value, bool holdsChild, Key& stored, Links& unlinks);
  InsertRes InsertLocked(const NvKey& key, const NvValue& value, bool holdsChild, Key& stored);
  // An update of one entry (or the insertion of `inserted` when it has none).
  Timed UpdateOrInsert(const NvKey& key, const std::function<NvValue(const NvValue&)>& update, const NvValue& inserted);
  bool ChildAttach(const std::shared_ptr<INode>& child, const NvKey& key);
  void ChildUnlink(const Link& link);
  // Removes the entry under `name` when it holds the child, without callbacks.
  void EntryOfChildRemove(const INode& child, const std::string& name);
  // Removes every entry but `kept` that holds the child, without callbacks.
  void OtherCopiesRemove(const INode& child, const NvKey& kept);
  void ChildrenUnlink(const Links& links);
  // Whether the container holds the object (any key); the key when it does.
  std::optional<Key> KeyOfChild(const INode& child) const;

  static std::shared_ptr<INode> ChildOf(const NvValue& value);
  // Whether the value holds a child linked to this node (reads the child's link).
  bool IsOwnChild(const NvValue& value) const;
  static std::unique_lock<std::recursive_mutex> RelinkLock(const INode& node);

  const uint64_t uid_;
  mutable std::shared_mutex contentLock_;
  std::unique_ptr<IContainerMatch> matcher_;
  std::unique_ptr<IParentValidator> validator_;
  mutable std::shared_mutex linkLock_;
  std::weak_ptr<INode> parent_;
  std::optional<std::string> name_;
  mutable std::shared_mutex registryLock_;
  std::map<uint64_t, ChangeCallback> callbacks_;
  // The container's count, written under the content lock, read without it.
  std::atomic<uint64_t> count_{0};
  // Recursive: a rename holds it while the parent's move renames the child.
  std::recursive_mutex relinkLock_;
};

// The exclusive content lock of one write; the lock-free count follows the container on release.
class NvNode::Writer {
 public:
  explicit Writer(NvNode& node) : node_(node), lock_(node.contentLock_) {}
  ~Writer() { node_.count_.store(node_.Items().Count(), std::memory_order_release); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

 private:
  NvNode& node_;
  std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace nvkit::impl
