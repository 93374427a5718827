// The node's single-entry reads and writes, its links, names and change callbacks.
#include "nvkit/node/NvNode.h"

#include <typeinfo>

#include "nvkit/runtime/Time.h"

namespace nvkit {

// Gives the held object as a node, or `def` when the value holds no mutable object or the object
// has no node interface. A value holding a const object also yields `def`, so a read-only value
// never turns into a mutable node.
std::shared_ptr<INode> NvValue::ToNode(std::shared_ptr<INode> def) const {
  const auto* object = std::get_if<std::shared_ptr<IObject>>(&data_);
  if (!object) return def;
  // For an exact NvNode the result is an aliasing pointer: it shares ownership with the stored
  // object and points at its node part, which saves the interface query.
  if (const auto* own = impl::NvNode::Own(object->get()))
    return std::shared_ptr<INode>(*object, const_cast<impl::NvNode*>(own));
  auto node = QueryPtr<INode>(*object);
  return node ? node : def;
}

// Unlike ToNode this accepts both object alternatives, const and mutable, since a const node may
// be read from either. `object` stays null when the value holds neither, and the query then
// decides between null and `def`.
std::shared_ptr<const INode> NvValue::ToConstNode(std::shared_ptr<const INode> def) const& {
  const IObject* object = nullptr;
  if (const auto* held = std::get_if<std::shared_ptr<const IObject>>(&data_)) {
    if (const auto* own = impl::NvNode::Own(held->get())) return std::shared_ptr<const INode>(*held, own);
    object = held->get();
  } else if (const auto* mutableHeld = std::get_if<std::shared_ptr<IObject>>(&data_)) {
    if (const auto* own = impl::NvNode::Own(mutableHeld->get())) return std::shared_ptr<const INode>(*mutableHeld, own);
    object = mutableHeld->get();
  }
  auto node = QueryConstPtr<INode>(object);
  return node ? node : def;
}

// The overload for expiring values moves the held pointer into the result, which spares a
// reference count round trip. Own is tested before the move, so a value that is not an exact
// NvNode is still intact for the fallback below.
std::shared_ptr<const INode> NvValue::ToConstNode(std::shared_ptr<const INode> def) && {
  if (auto* held = std::get_if<std::shared_ptr<const IObject>>(&data_)) {
    if (const auto* own = impl::NvNode::Own(held->get())) return std::shared_ptr<const INode>(std::move(*held), own);
  } else if (auto* mutableHeld = std::get_if<std::shared_ptr<IObject>>(&data_)) {
    if (const auto* own = impl::NvNode::Own(mutableHeld->get()))
      return std::shared_ptr<const INode>(std::move(*mutableHeld), own);
  }
  // The cast to a const lvalue picks the copying overload; without it this call could choose the
  // rvalue overload again.
  return std::as_const(*this).ToConstNode(std::move(def));
}

}  // namespace nvkit

namespace nvkit::impl {

using Reason = INode::CallbackReason;
using Timed = INode::Timed;
using nvnode::OnEachRes;

// A uid of 0 asks for a fresh one. An empty name leaves `name_` unset, the same state that NameSet
// restores when it is given an empty name.
NvNode::NvNode(std::unique_ptr<IContainerMatch> matcher, std::unique_ptr<IParentValidator> validator, uint64_t uid,
               std::string_view name)
    : uid_(uid ? uid : NextUid()), matcher_(std::move(matcher)), validator_(std::move(validator)) {
  if (!name.empty()) name_ = std::string(name);
}

// Nodes are made under a shared pointer because queries, child links and callback dispatch call
// shared_from_this.
std::shared_ptr<INode> NvNodeMake(std::unique_ptr<IContainerMatch> matcher, std::unique_ptr<IParentValidator> validator,
                                  uint64_t uid, std::string_view name) {
  return std::make_shared<NvNode>(std::move(matcher), std::move(validator), uid, name);
}

// Each branch converts to the exact pointer type before it is wrapped, because std::any gives its
// content back only under the type it was stored with. An unknown id yields an empty any.
std::any NvNode::Query(uint64_t iid) {
  if (iid == InterfaceId<INodePrivate>) return std::shared_ptr<INodePrivate>(shared_from_this());
  if (iid == InterfaceId<INode>) return std::shared_ptr<INode>(shared_from_this());
  if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(shared_from_this());
  return {};
}

std::any NvNode::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const INodePrivate>) return std::shared_ptr<const INodePrivate>(shared_from_this());
  if (iid == InterfaceId<const INode>) return std::shared_ptr<const INode>(shared_from_this());
  if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(shared_from_this());
  return {};
}

int NvNode::NodeKind() const { return Items().KindGet() == 2 ? 2 : 1; }

// Turns a mutable object into a const one, so that reading through a const node does not hand out
// a child that can be changed. Other kinds pass unchanged.
Timed NvNode::ReadOnlyValue(Timed timed) {
  if (timed.value.KindGet() == NvValue::Kind::kObject)
    timed.value = NvValue::FromConstObject(std::move(timed.value).GetObject());
  return timed;
}

// Asks the child's own parent link, not the container, so the cost does not grow with the number
// of entries.
bool NvNode::IsOwnChild(const NvValue& value) const {
  const auto child = ChildOf(value);
  return child && child->ParentGetConst().get() == static_cast<const INode*>(this);
}

std::shared_ptr<INode> NvNode::ChildOf(const NvValue& value) {
  return value.KindGet() == NvValue::Kind::kObject ? value.ToNode() : nullptr;
}

// Serialises changes to one node's place in the tree. The mutex is recursive because NameSet holds
// it while the parent's KeyMove takes it again on the same thread. For a node of another class the
// returned lock owns no mutex, so callers run without this protection.
std::unique_lock<std::recursive_mutex> NvNode::RelinkLock(const INode& node) {
  auto* own = dynamic_cast<NvNode*>(const_cast<INode*>(&node));
  return own ? std::unique_lock<std::recursive_mutex>(own->relinkLock_) : std::unique_lock<std::recursive_mutex>();
}

// An empty key becomes nullopt, which means that the walk has no start entry.
std::optional<NvNode::Key> NvNode::StartKey(const NvKey& start) const {
  if (start.IsEmpty()) return std::nullopt;
  return matcher_->KeyToContainer(start, true);
}

// The node answers its query with itself: the pointer is taken without the query.
const NvNode* NvNode::Own(const IObject* object) {
  // Only the exact class passes, not one derived from it: a derived class may answer its query
  // with something else and has to go through it.
  return object && typeid(*object) == typeid(NvNode) ? static_cast<const NvNode*>(object) : nullptr;
}

// ---- loading

bool NvNode::LoadValue(const Key& key, NvValue value, int64_t time) {
  // The null check means that no callback is asked while loading. No Writer is taken here either,
  // so the stored count is refreshed explicitly after the insert.
  const bool inserted = Items().ValueInsert(key, Timed{std::move(value), time}, nullptr).inserted;
  count_.store(Items().Count(), std::memory_order_release);
  return inserted;
}

bool NvNode::LoadChild(const Key& key, const std::shared_ptr<NvNode>& child, int64_t time) {
  // The child is linked only after its entry went in; on failure its name and parent stay as they
  // were. Links are written directly, without locks or the ancestor test, so the caller must load
  // a tree that has no cycles and that no other thread uses yet.
  if (!LoadValue(key, NvValue::FromObject(child), time)) return false;
  if (const auto* name = std::get_if<std::string>(&key)) child->name_ = *name;
  child->parent_ = std::static_pointer_cast<INode>(shared_from_this());
  return true;
}

// ---- preparation and checks

bool NvNode::ValuePrepare(const NvValue& value, std::shared_ptr<INode>& child) const {
  // Refuses a value that would close a cycle: the node itself or one of its ancestors. With root >
  // a > b, storing root in b visits b, a, then root, which matches the child, and returns false.
  // Values that hold no node pass at once.
  child = ChildOf(value);
  if (!child) return true;
  std::shared_ptr<const INode> ancestor;
  const INode* current = this;
  for (;;) {
    if (current == child.get()) return false;
    // `ancestor` owns the node that `current` points to, so a parent released by another thread
    // during the walk stays alive until the next step.
    ancestor = current->ParentGetConst();
    current = ancestor.get();
    if (current == this) return false;
    if (!current) return true;
  }
}

// The same cycle test from the child's side: this node must be neither the new parent nor above
// it. A null parent means detaching and passes. Coming back to the starting parent also ends the
// walk, with a refusal.
bool NvNode::AncestryTest(const std::shared_ptr<INode>& parent) const {
  if (!parent) return true;
  std::shared_ptr<const INode> ancestor = parent;
  for (;;) {
    if (ancestor.get() == this) return false;
    ancestor = ancestor->ParentGetConst();
    if (ancestor.get() == parent.get()) return false;
    if (!ancestor) return true;
  }
}

IContainer::CheckFn NvNode::ChangeCheck(Reason reason) {
  return [this, reason](const Key& key, const Timed& current, const Timed& proposed) {
    return CallbacksDispatch(reason, key, current, proposed);
  };
}

// Asks the callbacks in ascending id order. No answer means that the callback wants to be dropped,
// and false refuses, but only for kChange; under other reasons the answer is ignored. If callback
// 2 of 1, 2, 3 refuses, 1 hears kCancel and 3 hears nothing.
bool NvNode::CallbacksDispatch(Reason reason, const Key& key, const Timed& current, const Timed& proposed) {
  std::vector<uint64_t> gone;
  bool refused = false;
  {
    // Taken first, so that every checked change of a node no shared pointer owns throws.
    const std::shared_ptr<const INode> self = shared_from_this();
    // Held in shared mode while the callbacks run, so a callback must not add or remove callbacks
    // on this node; it drops itself by returning no answer.
    std::shared_lock lock(registryLock_);
    if (callbacks_.empty()) return true;
    const NvKey nodeKey = matcher_->KeyFromContainer(key);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
      const std::optional<bool> answer = it->second(reason, self, nodeKey, current, proposed);
      if (!answer) {
        gone.push_back(it->first);
        continue;
      }
      if (reason == Reason::kChange && !*answer) {
        // The callbacks that agreed hear that the change is off, with the values swapped.
        for (auto earlier = callbacks_.begin(); earlier != it; ++earlier)
          earlier->second(Reason::kCancel, self, nodeKey, proposed, current);
        refused = true;
        break;
      }
    }
  }
  // Erasing needs the exclusive lock, which can be taken only after the shared one above is
  // released. Ids are kept instead of iterators because the registry may change between the two
  // locks, and erasing a missing id does nothing.
  if (!gone.empty()) {
    std::unique_lock lock(registryLock_);
    for (uint64_t id : gone) callbacks_.erase(id);
  }
  return !refused;
}

// Returns 0 when the callback is empty and nothing was registered. A nonzero id that is already in
// use has its callback replaced.
uint64_t NvNode::CallbackAdd(ChangeCallback callback, uint64_t id) {
  if (!callback) return 0;
  std::unique_lock lock(registryLock_);
  // Callers may pick ids ahead of NextUid, so the drawn id is also raised past the highest
  // registered one. With NextUid giving 8 and 20 registered, the new id is 21: nothing is
  // overwritten and the new callback is asked last.
  if (id == 0) id = callbacks_.empty() ? NextUid() : std::max(NextUid(), callbacks_.rbegin()->first + 1);
  callbacks_[id] = std::move(callback);
  return id;
}

bool NvNode::CallbackRemove(uint64_t id) {
  std::unique_lock lock(registryLock_);
  return callbacks_.erase(id) > 0;
}

uint64_t NvNode::CallbacksClear() {
  std::unique_lock lock(registryLock_);
  const uint64_t count = callbacks_.size();
  callbacks_.clear();
  return count;
}

// ---- links and names

std::shared_ptr<INode> NvNode::ParentGet() {
  std::shared_lock lock(linkLock_);
  // The link does not own the parent, so this is null both for a root and for a node whose parent
  // is already destroyed.
  return parent_.lock();
}

std::shared_ptr<const INode> NvNode::ParentGetConst() const {
  std::shared_lock lock(linkLock_);
  return parent_.lock();
}

std::string NvNode::NameGet() const {
  std::shared_lock lock(linkLock_);
  return name_.value_or(std::string());
}

// An unset name matches the empty string, in line with what NameGet returns for it.
bool NvNode::NameIs(std::string_view name) const {
  std::shared_lock lock(linkLock_);
  return name_ ? *name_ == name : name.empty();
}

// Changes the node's side only. The entry in a parent map keeps its key, so the caller has to make
// sure that the entry already stands under the new name.
std::string NvNode::NameSetPrivate(std::string_view name) {
  std::unique_lock lock(linkLock_);
  std::string previous = name_.value_or(std::string());
  if (name.empty()) name_.reset();
  else name_ = std::string(name);
  return previous;
}

// Sets parent and name in one step under the link lock and leaves both containers alone; callers
// bring the entries in line. On success `node` is the former parent, which still holds an entry.
// No name given keeps the present one, while an empty name clears it.
INode::ParentRes NvNode::ParentLinkSet(const std::shared_ptr<INode>& parent, std::optional<std::string_view> name) {
  if (!AncestryTest(parent)) return {false, parent};
  std::unique_lock lock(linkLock_);
  std::shared_ptr<INode> current = parent_.lock();
  // The same parent counts as no change even when another name is given. ChildAttach relies on
  // this and does the renaming within one map itself.
  if (current == parent) return {false, current};
  const bool named = name ? !name->empty() : name_.has_value();
  // A node sits in a map only under a name.
  if (parent && parent->NodeKind() == 1 && !named) return {false, nullptr};
  if (name) {
    if (name->empty()) name_.reset();
    else name_ = std::string(*name);
  }
  parent_ = parent;
  return {true, std::move(current)};
}

// Moves this node in three steps under its relink lock: the link first, then the entry in the
// former parent goes, then the entry in the new parent is stored. Holding the lock throughout
// keeps other relinks of this node from coming in between.
INode::ParentRes NvNode::ParentSet(const std::shared_ptr<INode>& parent, std::optional<std::string_view> name) {
  Links unlinks;
  ParentRes result;
  {
    const auto relink = RelinkLock(*this);
    result = ParentLinkSet(parent, name);
    if (!result.changed) return result;
    if (result.node)
      if (auto previous = QueryPtr<INodePrivate>(result.node)) previous->ChildRemove(*this);
    if (parent) {
      const NvValue self = NvValue::FromObject(shared_from_this());
      auto* own = dynamic_cast<NvNode*>(parent.get());
      if (parent->NodeKind() == 1) {
        // Read after the link was set, so this is already the new name when one was given.
        const NvKey key = NvKey::FromString(NameGet());
        if (own) {
          // SetLocked is used directly, not ChildSet, because ChildSet would unlink a displaced
          // child at once, taking that child's relink lock while this node's is still held. The
          // collected links are handled after the block.
          Key stored;
          Writer writer(*own);
          own->SetLocked(key, self, true, stored, unlinks);
        } else if (auto other = QueryPtr<INodePrivate>(parent)) {
          other->ChildSet(key, self);
        }
      } else if (auto other = QueryPtr<INodePrivate>(parent)) {
        other->ChildInsert(NvKey(NvKey::kAppend), self);
      }
    }
  }
  // The child that this node displaced in the new parent relinks after this node's relink lock.
  if (auto* own = dynamic_cast<NvNode*>(parent.get())) own->ChildrenUnlink(unlinks);
  return result;
}

std::shared_ptr<INode> NvNode::ParentReset() { return ParentSet(nullptr).node; }

// A node in a map is renamed only by moving its entry, so without `moveInParent` the call refuses
// and reports the current name. In an array, or without a parent, the name just changes.
INode::NameRes NvNode::NameSet(std::string_view name, bool moveInParent) {
  const auto relink = RelinkLock(*this);
  std::unique_lock lock(linkLock_);
  if (name == name_.value_or(std::string())) return {true, std::string(name)};
  if (name_) {
    const std::shared_ptr<INode> parent = parent_.lock();
    if (parent && parent->NodeKind() == 1) {
      if (!moveInParent) return {false, *name_};
      const std::string current = *name_;
      // KeyMove ends in NameSetPrivate, which takes this same link lock exclusively; keeping it
      // here would deadlock. The relink lock stays held and still keeps other movers out.
      lock.unlock();
      // The parent's move renames this node.
      return {parent->KeyMove(NvKey(std::string_view(current)), NvKey(name)), current};
    }
    std::string previous = std::move(*name_);
    if (name.empty()) name_.reset();
    else name_ = std::string(name);
    return {true, std::move(previous)};
  }
  if (!name.empty()) name_ = std::string(name);
  return {true, std::string()};
}

// Attaching and unlinking run under the child's relink lock and follow where the child actually
// sits now: a child that another thread took out or moved meanwhile is linked to where it is.
bool NvNode::ChildAttach(const std::shared_ptr<INode>& child, const NvKey& key) {
  const auto relink = RelinkLock(*child);
  auto own = QueryPtr<INodePrivate>(child);
  if (!own) return false;
  NvKey where = key;
  {
    std::shared_lock lock(contentLock_);
    // The Writer that stored the child has ended by now, so the entry may have changed. If the key
    // no longer holds this child the container is searched for it, and if it is gone nothing is
    // linked.
    const auto entry = Items().ValueGet(matcher_->KeyToContainer(key, false));
    if (!entry || entry->value.GetObject().get() != static_cast<const IObject*>(child.get())) {
      const auto held = KeyOfChild(*child);
      if (!held) return false;
      where = matcher_->KeyFromContainer(*held);
    }
  }
  const auto name = where.Name();
  const ParentRes result = own->ParentLinkSet(std::static_pointer_cast<INode>(shared_from_this()),
                                              name ? std::optional<std::string_view>(*name) : std::nullopt);
  // The former parent drops its entry only after the link points here, so the node ends up in one
  // parent.
  if (result.changed && result.node)
    if (auto previous = QueryPtr<INodePrivate>(result.node)) previous->ChildRemove(*child);
  // Stored again in this map under another name: the entry under the old name goes, the name follows.
  if (!result.changed && result.node.get() == this && name && !child->NameIs(*name)) {
    // With a child stored under "a" and now also under "b", the entry "a" is removed while the
    // child still carries that name, and then it is renamed to "b". Renaming first would lose the
    // key to remove.
    EntryOfChildRemove(*child, child->NameGet());
    own->NameSetPrivate(*name);
  }
  OtherCopiesRemove(*child, where);
  return result.changed;
}

void NvNode::ChildUnlink(const Link& link) {
  const auto relink = RelinkLock(*link.child);
  // A child that meanwhile moved to another parent, or is held here again, keeps its link.
  if (link.child->ParentGetConst().get() != this) return;
  {
    // The search needs the content lock, but the block ends before the link changes. The relink
    // lock held above keeps the child's link from being changed by other relinks in between.
    std::shared_lock lock(contentLock_);
    if (KeyOfChild(*link.child)) return;
  }
  if (auto own = QueryPtr<INodePrivate>(link.child)) {
    // A child from a map keeps the name it was stored under; an index key has no name and leaves
    // the child's name as it is.
    const auto name = link.key.Name();
    own->ParentLinkSet(nullptr, name ? std::optional<std::string_view>(*name) : std::nullopt);
  }
}

void NvNode::ChildrenUnlink(const Links& links) {
  // Callers end their Writer first. Relinking takes the child's relink lock before the content
  // lock, as ParentSet does, and unlinking inside a Writer would reverse that order.
  for (const Link& link : links) ChildUnlink(link);
}

void NvNode::OtherCopiesRemove(const INode& child, const NvKey& kept) {
  if (NodeKind() == 2) return;  // the array's validator keeps a child once
  Writer writer(*this);
  const IObject* target = &child;
  const Key keptKey = matcher_->KeyToContainer(kept, false);
  // Passing no check means that callbacks are not asked and cannot keep a stale copy alive.
  Items().ForEachUpdate(
      [&](const Key& key, Timed& entry) {
        return entry.value.GetObject().get() == target && key != keptKey ? OnEachRes::kRemove : OnEachRes::kContinue;
      },
      std::nullopt, nullptr);
}

// Removes the entry only if it still holds this very child; another value that has since been
// stored under the name stays.
void NvNode::EntryOfChildRemove(const INode& child, const std::string& name) {
  Writer writer(*this);
  const Key key(name);
  const auto entry = Items().ValueGet(key);
  if (entry && entry->value.GetObject().get() == static_cast<const IObject*>(&child)) Items().ValueRemove(key, nullptr);
}

// A linear search by object identity that returns the first match. It takes no lock, so the caller
// must hold the content lock.
std::optional<NvNode::Key> NvNode::KeyOfChild(const INode& child) const {
  const IObject* target = &child;
  std::optional<Key> found;
  Items().ForEach(
      [&](const Key& key, const Timed& entry) {
        if (entry.value.GetObject().get() != target) return false;
        found = key;
        return true;
      },
      std::nullopt);
  return found;
}

// Removes the child's entry without touching its link, as the caller has already pointed that
// elsewhere. The name is tried first as the quick way; if it changed together with the link, or
// the container is an array, the scan below finds the entry. An empty key means that nothing was
// removed.
NvKey NvNode::ChildRemove(const INode& child) {
  Writer writer(*this);
  const std::string name = child.NameGet();
  if (!name.empty()) {
    // Only the entry that holds this child goes, not another one under its new name.
    const Key key(name);
    const auto entry = Items().ValueGet(key);
    if (entry && entry->value.GetObject().get() == static_cast<const IObject*>(&child) &&
        Items().ValueRemove(key, nullptr))
      return NvKey::FromString(name);
  }
  const IObject* target = &child;
  std::optional<Key> removed;
  Items().ForEachUpdate(
      [&](const Key& key, Timed& entry) {
        if (entry.value.GetObject().get() != target) return OnEachRes::kContinue;
        removed = key;
        return OnEachRes::kRemoveAndStop;
      },
      std::nullopt, nullptr);
  return removed ? matcher_->KeyFromContainer(*removed) : NvKey();
}

// ---- reads

bool NvNode::KeyIsValid(bool lookup, const NvKey& key) const {
  if (!lookup) return Items().KeyCheck(matcher_->KeyToContainer(key, false));
  std::shared_lock lock(contentLock_);
  return Items().KeyCheck(matcher_->KeyToContainer(key, true));
}

Timed NvNode::ValueGet(const NvKey& key) {
  std::shared_lock lock(contentLock_);
  auto entry = Items().ValueGet(matcher_->KeyToContainer(key, true));
  // A missing key reads as a default entry, not as an error.
  return entry ? std::move(*entry) : Timed{};
}

Timed NvNode::ValueGetConst(const NvKey& key) const {
  // The cast only reuses the lookup above, which changes nothing; the result is then made
  // read-only.
  return ReadOnlyValue(const_cast<NvNode*>(this)->ValueGet(key));
}

// ---- single-entry writes

INode::SetRes NvNode::SetLocked(const NvKey& key, const NvValue& value, bool holdsChild, Key& stored, Links& unlinks) {
  // The caller must hold a Writer. `stored` receives the container key for the later attach, and a
  // displaced child is only noted in `unlinks`, because its relink lock may not be taken here.
  stored = matcher_->KeyToContainer(key, true);
  IContainer::SetRes result = Items().ValueSet(stored, Timed{value, nvnode::UniqueClock::now()}, ChangeCheck(Reason::kChange));
  if (!result.changed) return {false, std::move(result.previous)};
  if (holdsChild) validator_->ChildDuplicateRemove(Items(), Timed{value, kNvNoTime}, stored);
  // Storing the same child under its key again notes it here too; ChildUnlink then finds it still
  // held and keeps its link.
  if (auto previous = ChildOf(result.previous.value)) unlinks.push_back({std::move(previous), matcher_->KeyFromContainer(stored)});
  return {true, std::move(result.previous)};
}

INode::InsertRes NvNode::InsertLocked(const NvKey& key, const NvValue& value, bool holdsChild, Key& stored) {
  // Only a node linked to this one can already stand in the container: a new child skips the
  // validator's scan, which would make filling an array quadratic.
  if (holdsChild && IsOwnChild(value)) {
    // A child that already stands here is reported with its existing key and an empty entry,
    // whereas a taken key comes back with the entry that occupies it. In this early return
    // `stored` is not set.
    auto found = validator_->ChildFind(Items(), Timed{value, kNvNoTime});
    if (found.second.value.HasValue()) return {false, matcher_->KeyFromContainer(found.first), Timed{}};
  }
  IContainer::InsertRes result = Items().ValueInsert(matcher_->KeyToContainer(key, false),
                                                     Timed{value, nvnode::UniqueClock::now()}, ChangeCheck(Reason::kChange));
  stored = result.key;
  if (!result.inserted) return {false, matcher_->KeyFromContainer(result.key), std::move(result.existing)};
  return {true, matcher_->KeyFromContainer(result.key), Timed{}};
}

// Stores under the Writer, then relinks after it: first the displaced child, then the new one. A
// value that would close a cycle returns an empty result before anything changes.
INode::SetRes NvNode::ValueSet(const NvKey& key, const NvValue& value) {
  std::shared_ptr<INode> child;
  if (!ValuePrepare(value, child)) return {};
  Links unlinks;
  Key stored;
  SetRes result;
  {
    Writer writer(*this);
    result = SetLocked(key, value, child != nullptr, stored, unlinks);
  }
  ChildrenUnlink(unlinks);
  if (result.changed && child) ChildAttach(child, matcher_->KeyFromContainer(stored));
  return result;
}

// Called when the child has already set its own link, so neither the cycle test nor ChildAttach
// runs; only displaced children need unlinking.
INode::SetRes NvNode::ChildSet(const NvKey& key, const NvValue& value) {
  Links unlinks;
  Key stored;
  SetRes result;
  {
    Writer writer(*this);
    result = SetLocked(key, value, ChildOf(value) != nullptr, stored, unlinks);
  }
  ChildrenUnlink(unlinks);
  return result;
}

INode::InsertRes NvNode::ValueInsert(const NvKey& key, const NvValue& value) {
  std::shared_ptr<INode> child;
  if (!ValuePrepare(value, child)) return {};
  Key stored;
  InsertRes result;
  {
    Writer writer(*this);
    result = InsertLocked(key, value, child != nullptr, stored);
  }
  // The key the container reported is used, not the one asked for, since an append names no
  // position in advance.
  if (result.inserted && child) ChildAttach(child, result.key);
  return result;
}

// The counterpart of ChildSet for an insert. An insert replaces nothing, so there is no child to
// unlink.
INode::InsertRes NvNode::ChildInsert(const NvKey& key, const NvValue& value) {
  Key stored;
  Writer writer(*this);
  return InsertLocked(key, value, ChildOf(value) != nullptr, stored);
}

Timed NvNode::ValueRemove(const NvKey& key) {
  std::optional<Timed> removed;
  Key stored;
  {
    Writer writer(*this);
    stored = matcher_->KeyToContainer(key, true);
    removed = Items().ValueRemove(stored, ChangeCheck(Reason::kChange));
  }
  // A missing key and a removal refused by a callback both return the default entry.
  if (!removed) return {};
  if (auto child = ChildOf(removed->value)) ChildUnlink({child, matcher_->KeyFromContainer(stored)});
  return std::move(*removed);
}

bool NvNode::KeyMove(const NvKey& from, const NvKey& to) {
  if (from.IsEmpty() || to.IsEmpty() || from.KindGet() != to.KindGet()) return false;
  std::shared_ptr<INode> child;
  {
    Writer writer(*this);
    const Key target = matcher_->KeyToContainer(to, false);
    // Tested before the removal, so an occupied target leaves the source entry in place. Moving an
    // existing entry onto its own key fails here as well.
    if (Items().ValueGet(target)) return false;
    auto moved = Items().ValueRemove(matcher_->KeyToContainer(from, true), ChangeCheck(Reason::kChange));
    if (!moved) return false;
    child = ChildOf(moved->value);
    // Callbacks can refuse the removal above but not this half, since CallbacksDispatch honours a
    // refusal only for kChange; a veto therefore cannot strand the entry between the two keys. The
    // entry moves whole and keeps its time.
    Items().ValueSet(target, std::move(*moved), ChangeCheck(Reason::kMove));
  }
  if (child && to.Name()) {
    // The name follows the entry, unless another thread has meanwhile moved the child on.
    const auto relink = RelinkLock(*child);
    bool held = false;
    {
      std::shared_lock lock(contentLock_);
      const auto entry = Items().ValueGet(matcher_->KeyToContainer(to, false));
      held = entry && entry->value.GetObject().get() == static_cast<const IObject*>(child.get());
    }
    if (auto own = QueryPtr<INodePrivate>(child); own && held) own->NameSetPrivate(*to.Name());
  }
  return true;
}

// Runs lookup, update and insert under one Writer, so no other writer comes between reading the
// old value and storing the new one. `update` runs only on an existing entry; for a missing key
// `inserted` is stored unchanged.
Timed NvNode::UpdateOrInsert(const NvKey& key, const std::function<NvValue(const NvValue&)>& update,
                             const NvValue& inserted) {
  Writer writer(*this);
  bool refused = false;
  Timed result;
  NvValue updated;
  const Key stored = matcher_->KeyToContainer(key, true);
  const bool found = Items().ForEachUpdate(
      [&](const Key&, Timed& copy) {
        result = copy;  // what stays when a callback refuses
        updated = update(copy.value);
        copy.value = updated;
        return OnEachRes::kStop;
      },
      stored,
      [this, &refused](const Key& k, const Timed& current, const Timed& proposed) {
        refused = !CallbacksDispatch(Reason::kChange, k, current, proposed);
        return !refused;
      });
  if (found) {
    // After a refusal `result` still holds the old entry, copied before the update, and the caller
    // gets that back.
    if (!refused) result = Timed{std::move(updated), nvnode::UniqueClock::now()};
    return result;
  }
  Timed fresh{inserted, nvnode::UniqueClock::now()};
  if (!Items().ValueInsert(matcher_->KeyToContainer(key, false), fresh, ChangeCheck(Reason::kChange)).inserted) return {};
  return fresh;
}

// Appending "c" to "ab" stores "abc"; on a missing key it stores "c". An old value without a
// string form counts as empty.
Timed NvNode::ValueAppendString(const NvKey& key, std::string_view text) {
  return UpdateOrInsert(
      key, [text](const NvValue& old) { return NvValue::FromString(old.ToString(std::string()) + std::string(text)); },
      NvValue::FromString(text));
}

// The kind of `number`, not that of the old value, picks the arithmetic and the kind of the
// result. In the signed case 5 plus -8 is summed as 5 + (2^64 - 8) = 2^64 - 3 and read back as -3,
// which avoids undefined signed overflow.
Timed NvNode::ValueAdd(const NvKey& key, const NvValue& number) {
  const auto sum = [&number](const NvValue& old) {
    switch (number.KindGet()) {
      case NvValue::Kind::kDouble: return NvValue(old.ToDouble(0.0) + number.ToDouble(0.0));
      case NvValue::Kind::kUint64: return NvValue(old.ToUint64(0, 0) + number.ToUint64(0, 0));
      default:  // wraps as the unsigned sum does
        return NvValue(static_cast<int64_t>(static_cast<uint64_t>(old.ToInt64(0)) + static_cast<uint64_t>(number.ToInt64(0))));
    }
  };
  return UpdateOrInsert(key, sum, number);
}

// Stores `value` only if the entry equals `expected`. A mismatch or a refusal returns the entry as
// it stands; success returns `expected` with the time of the new value.
INode::SetRes NvNode::ValueCompareSet(const NvKey& key, const NvValue& expected, const NvValue& value) {
  std::shared_ptr<INode> child;
  if (!ValuePrepare(value, child)) return {};
  SetRes result;
  Key stored;
  Links unlinks;
  {
    Writer writer(*this);
    stored = matcher_->KeyToContainer(key, true);
    const bool found = Items().ForEachUpdate(
        [&](const Key& k, Timed& copy) {
          const Timed proposed{value, nvnode::UniqueClock::now()};
          // Equality comes first, so callbacks hear only of changes that would really happen. As
          // they are asked here, the walk gets no check of its own; otherwise they would be asked
          // twice.
          if (!NvValue::Equals(copy.value, expected) || !CallbacksDispatch(Reason::kChange, k, copy, proposed)) {
            result = {false, copy};
            return OnEachRes::kStop;
          }
          if (auto previous = ChildOf(copy.value)) unlinks.push_back({std::move(previous), matcher_->KeyFromContainer(k)});
          copy.value = value;
          result = {true, Timed{expected, proposed.time}};
          return OnEachRes::kStop;
        },
        stored, nullptr);
    if (!found) {
      // A missing entry counts as empty or false: expecting false on an absent key creates it,
      // while expecting 1 returns an empty result.
      if (!expected.IsEmptyOrFalse()) return {};
      const Timed fresh{value, nvnode::UniqueClock::now()};
      auto set = Items().ValueSet(stored, fresh, ChangeCheck(Reason::kChange));
      if (!set.changed) return {};
      if (auto previous = ChildOf(set.previous.value)) unlinks.push_back({std::move(previous), matcher_->KeyFromContainer(stored)});
      result = {true, Timed{expected, fresh.time}};
    }
  }
  ChildrenUnlink(unlinks);
  if (result.changed && child) ChildAttach(child, matcher_->KeyFromContainer(stored));
  return result;
}

}  // namespace nvkit::impl
