// The node's enumerations and batch writes: one content lock for the whole batch, values prepared
// before it, children linked and unlinked after it.
#include <algorithm>
#include <map>
#include <set>

#include "nvkit/node/NvNode.h"

namespace nvkit::impl {

namespace {

using Reason = INode::CallbackReason;
using Timed = INode::Timed;
using nvnode::OnCopyRes;
using nvnode::OnEachRes;

// Orders values by NvValue::Compare so that a std::set can hold the refused ones. Membership goes
// by value and not by place in the batch: once a value is refused, an equal value elsewhere in the
// same batch counts as refused too.
struct ValueLess {
  bool operator()(const NvValue& a, const NvValue& b) const { return NvValue::Compare(a, b) < 0; }
};
using Refused = std::set<NvValue, ValueLess>;

bool Removes(OnEachRes answer) { return answer == OnEachRes::kRemove || answer == OnEachRes::kRemoveAndStop; }

// Answers outside 0 to 3 become kSkip: a 7 leaves the entry out and the walk goes on.
OnCopyRes Normalized(OnCopyRes answer) { return static_cast<int>(answer) < 0 || static_cast<int>(answer) > 3 ? OnCopyRes::kSkip : answer; }

}  // namespace

// ---- enumerations

INode::Entries NvNode::ValuesCollect(const CollectFn& filter, const NvKey& start) {
  Entries entries;
  // The lock stays held while the filter runs, so the filter must not come back to this node for
  // an exclusive lock, such as the one ValuesForEachConst takes.
  std::shared_lock lock(contentLock_);
  Items().ForEach(
      [&](const Key& key, const Timed& entry) {
        std::pair<NvKey, Timed> pair{matcher_->KeyFromContainer(key), entry};
        const OnCopyRes answer = filter ? Normalized(filter(pair.first, pair.second)) : OnCopyRes::kCopy;
        if (answer == OnCopyRes::kCopy || answer == OnCopyRes::kCopyAndStop) entries.push_back(std::move(pair));
        // True ends the walk. kCopyAndStop has stored its pair by now; kStop ends without storing.
        return answer == OnCopyRes::kCopyAndStop || answer == OnCopyRes::kStop;
      },
      StartKey(start));
  return entries;
}

INode::Entries NvNode::ValuesCollectConst(const CollectFn& filter, const NvKey& start) const {
  // The cast only reaches the non-const method, which reads under the shared lock. The read-only
  // conversion then works on the copied entries, after that lock is released.
  Entries entries = const_cast<NvNode*>(this)->ValuesCollect(filter, start);
  for (auto& entry : entries) entry.second = ReadOnlyValue(std::move(entry.second));
  return entries;
}

// Appends to the list without clearing it, with container keys and no time stamps. The JSON writer
// walks this copy, so it descends into child nodes without holding this node's lock.
void NvNode::EntriesCopy(std::vector<Entry>& entries) const {
  std::shared_lock lock(contentLock_);
  entries.reserve(entries.size() + Items().Count());
  Items().ForEach(
      [&entries](const Key& key, const Timed& entry) {
        entries.emplace_back(key, entry.value);
        return false;
      },
      std::nullopt);
}

bool NvNode::ValuesForEachConst(const EachConstFn& fn, const NvKey& start) const {
  std::unique_lock lock(contentLock_);
  if (!fn) return Items().ForEachRaw(nullptr, StartKey(start));
  return Items().ForEachRaw(
      [&](const Key& key, const Timed& entry) { return fn(matcher_->KeyFromContainer(key), ReadOnlyValue(entry)); },
      StartKey(start));
}

// The callback edits a copy of each entry, and the update step only notes which children may join
// or leave, since the change check can still refuse the edit. After the walk the notes are
// compared with what the container really holds, and links change once the writer is gone.
bool NvNode::ValuesForEach(const EachFn& fn, const NvKey& start) {
  Links unlinks;
  std::vector<std::shared_ptr<INode>> joined;
  Links attaches;
  bool result = false;
  {
    Writer writer(*this);
    IContainer::UpdateFn update;
    if (fn)
      update = [&](const Key& key, Timed& copy) {
        // Saved before the call because fn may overwrite the copy, and the old value is needed to
        // see which child left.
        const NvValue old = copy.value;
        const OnEachRes answer = fn(matcher_->KeyFromContainer(key), copy);
        if (Removes(answer)) {
          if (auto child = ChildOf(old)) unlinks.push_back({std::move(child), matcher_->KeyFromContainer(key)});
        } else if (!NvValue::Equals(copy.value, old)) {
          if (auto child = ChildOf(copy.value)) joined.push_back(std::move(child));
          if (auto child = ChildOf(old)) unlinks.push_back({std::move(child), matcher_->KeyFromContainer(key)});
        }
        return answer;
      };
    result = Items().ForEachUpdate(update, StartKey(start), ChangeCheck(Reason::kChange));
    // What a callback refused stays as it was: only children the container now holds join, and only
    // those it no longer holds leave.
    for (auto& child : joined) {
      const auto key = KeyOfChild(*child);
      if (!key) continue;
      // A child that already sat under another key is now held twice, so the other entry goes. In
      // an array that can shift the kept element, say from 3 to 2 when 0 is dropped, so its key is
      // looked up again for the link.
      validator_->ChildDuplicateRemove(Items(), Timed{NvValue::FromObject(child), nvnode::UniqueClock::now()}, *key);
      attaches.push_back({child, matcher_->KeyFromContainer(*KeyOfChild(*child))});
    }
    // A child moved between keys during the walk is noted as leaving although it is still held;
    // without this step it would be unlinked.
    std::erase_if(unlinks, [this](const Link& link) { return KeyOfChild(*link.child).has_value(); });
  }
  ChildrenUnlink(unlinks);
  for (const Link& link : attaches) ChildAttach(link.child, link.key);
  return result;
}

// Keys that find nothing are left out, so the result can be shorter than the request. Pairs carry
// the key as asked: in a map of a and b, index 1 gives 1 with the value of b.
INode::Entries NvNode::ValuesGet(const std::vector<NvKey>& keys) {
  Entries entries;
  std::shared_lock lock(contentLock_);
  for (const NvKey& key : keys)
    if (auto entry = Items().ValueGet(matcher_->KeyToContainer(key, true))) entries.emplace_back(key, std::move(*entry));
  return entries;
}

INode::Entries NvNode::ValuesGetConst(const std::vector<NvKey>& keys) const {
  Entries entries = const_cast<NvNode*>(this)->ValuesGet(keys);
  for (auto& entry : entries) entry.second = ReadOnlyValue(std::move(entry.second));
  return entries;
}

// ---- batch writes

uint64_t NvNode::ValuesSet(Batch& batch) {
  Refused refused;
  std::shared_ptr<INode> child;
  for (const auto& pair : batch)
    if (!ValuePrepare(pair.second, child)) refused.insert(pair.second);
  std::map<const INode*, std::pair<std::shared_ptr<INode>, Key>> joined;
  Links unlinks;
  Batch kept;
  uint64_t count = 0;
  {
    Writer writer(*this);
    for (auto& pair : batch) {
      child = refused.count(pair.second) ? nullptr : ChildOf(pair.second);
      bool skip = refused.count(pair.second) > 0;
      if (!skip && child) {
        // A child met earlier in this batch leaves its earlier key.
        if (auto earlier = joined.find(child.get()); earlier != joined.end()) {
          // The later pair wins: with one child set at a and then at b, a is emptied first. If a
          // callback refuses that, the child stays at a and the pair for b is handed back.
          skip = !Items().ValueRemove(earlier->second.second, ChangeCheck(Reason::kChange));
          if (!skip) joined.erase(earlier);
        }
      }
      if (!skip) {
        const Key key = matcher_->KeyToContainer(pair.first, true);
        auto result = Items().ValueSet(key, Timed{pair.second, nvnode::UniqueClock::now()}, ChangeCheck(Reason::kChange));
        if (result.changed) {
          if (auto previous = ChildOf(result.previous.value))
            unlinks.push_back({std::move(previous), matcher_->KeyFromContainer(key)});
          if (child) joined[child.get()] = {child, key};
          ++count;
          continue;
        }
      }
      kept.push_back(std::move(pair));
    }
    // Covers a child held here before the batch: if it sat at a and the batch set it at b, b stays
    // and a is dropped.
    for (const auto& [node, link] : joined)
      validator_->ChildDuplicateRemove(Items(), Timed{NvValue::FromObject(link.first), nvnode::UniqueClock::now()}, link.second);
  }
  // The caller gets back the pairs that were not stored, in their old order; the count plus the
  // new size equals the old size.
  batch = std::move(kept);
  // Unlinking comes first: when two children swap keys in one batch, both are noted as leaving and
  // as joining, and the attach must have the last word.
  ChildrenUnlink(unlinks);
  for (const auto& [node, link] : joined) ChildAttach(link.first, matcher_->KeyFromContainer(link.second));
  return count;
}

uint64_t NvNode::ValuesInsert(Batch& batch) {
  Refused refused;
  std::shared_ptr<INode> child;
  for (const auto& pair : batch)
    if (!ValuePrepare(pair.second, child)) refused.insert(pair.second);
  std::map<const INode*, std::pair<std::shared_ptr<INode>, Key>> joined;
  Batch kept;
  uint64_t count = 0;
  {
    Writer writer(*this);
    for (auto& pair : batch) {
      if (refused.count(pair.second)) {
        kept.push_back(std::move(pair));
        continue;
      }
      child = ChildOf(pair.second);
      // Here the first place wins, unlike in ValuesSet: a child met again is handed back and not
      // moved.
      if (child && joined.count(child.get())) {
        kept.push_back(std::move(pair));
        continue;
      }
      if (child) {
        // A child already in this node is not inserted again; its pair goes back with the key
        // where it sits.
        auto found = validator_->ChildFind(Items(), Timed{pair.second, kNvNoTime});
        if (found.second.value.HasValue()) {
          pair.first = matcher_->KeyFromContainer(found.first);
          kept.push_back(std::move(pair));
          continue;
        }
      }
      // With lookup false, a map takes an index as a key of its own and does not turn it into the
      // name of the entry at that position.
      auto result = Items().ValueInsert(matcher_->KeyToContainer(pair.first, false),
                                        Timed{pair.second, nvnode::UniqueClock::now()}, ChangeCheck(Reason::kChange));
      if (result.inserted) {
        if (child) joined[child.get()] = {child, result.key};
        ++count;
        continue;
      }
      pair.second = result.existing.value;
      kept.push_back(std::move(pair));
    }
  }
  batch = std::move(kept);
  for (const auto& [node, link] : joined) {
    link.first->ParentReset();
    ChildAttach(link.first, matcher_->KeyFromContainer(link.second));
  }
  return count;
}

INode::ArrayInsertRes NvNode::ArrayInsert(NvKey position, std::vector<NvValue>& values) {
  // A name is no array position, so it comes back with count 0; a node that is not an array
  // answers an empty key.
  if (position.KindGet() == NvKey::Kind::kName) return {0, position};
  if (NodeKind() != 2) return {};
  Refused refused;
  std::shared_ptr<INode> child;
  for (const auto& value : values)
    if (!ValuePrepare(value, child)) refused.insert(value);
  Links attaches;
  std::vector<NvValue> kept;
  uint64_t count = 0;
  Key last;
  {
    Writer writer(*this);
    uint64_t at = position.Index().value_or(NvKey::kAppend);
    for (auto& value : values) {
      child = refused.count(value) ? nullptr : ChildOf(value);
      // Only a child can already be an element; other values are always inserted.
      const bool skip = refused.count(value) > 0 ||
                        (child && validator_->ChildFind(Items(), Timed{value, kNvNoTime}).second.value.HasValue());
      if (!skip) {
        auto result = Items().ValueInsert(Key(at), Timed{value, nvnode::UniqueClock::now()}, ChangeCheck(Reason::kChange));
        // Taken even when the insert fails, so the returned key belongs to the last attempt, not
        // the last success.
        last = result.key;
        if (result.inserted) {
          if (child) attaches.push_back({child, matcher_->KeyFromContainer(result.key)});
          ++count;
          // Keeps the run in order: three values at 2 land at 2, 3 and 4, and a skipped value does
          // not advance. The append and last markers are not positions and must not be
          // incremented.
          if (at != NvKey::kAppend && at != NvKey::kLast) ++at;
          continue;
        }
      }
      kept.push_back(std::move(value));
    }
  }
  values = std::move(kept);
  for (const Link& link : attaches) ChildAttach(link.child, link.key);
  return {count, matcher_->KeyFromContainer(last)};
}

INode::Entries NvNode::ValuesRemove(const std::vector<NvKey>& keys) {
  Entries removed;
  Links unlinks;
  {
    Writer writer(*this);
    std::vector<Key> converted;
    converted.reserve(keys.size());
    for (const NvKey& key : keys) {
      Key c = matcher_->KeyToContainer(key, true);
      // The last marker becomes a real position while the array is still whole, so it sorts with
      // the others: 2 for three elements.
      if (c == Key(NvKey::kLast) && NodeKind() == 2) c = Key(Items().Count() >= 2 ? Items().Count() - 1 : 0);
      converted.push_back(std::move(c));
    }
    // Positions name the array as it was: the later positions go first, so none shifts another.
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (NodeKind() == 2)
      std::stable_sort(order.begin(), order.end(), [&converted](size_t a, size_t b) { return converted[b] < converted[a]; });
    std::vector<std::optional<Timed>> taken(keys.size());
    // Slots follow the request: for keys 1 and 3, element 3 is taken first, yet 1 is listed first.
    // The null check means callbacks are not asked.
    for (size_t i : order) taken[i] = Items().ValueRemove(converted[i], nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!taken[i]) continue;
      if (auto child = ChildOf(taken[i]->value)) unlinks.push_back({std::move(child), matcher_->KeyFromContainer(converted[i])});
      removed.emplace_back(keys[i], std::move(*taken[i]));
    }
  }
  ChildrenUnlink(unlinks);
  return removed;
}

void NvNode::ValuesClear() {
  Links unlinks;
  {
    Writer writer(*this);
    // Children are gathered before Clear, since afterwards no entry leads to them.
    Items().ForEach(
        [&](const Key& key, const Timed& entry) {
          if (auto child = ChildOf(entry.value)) unlinks.push_back({std::move(child), matcher_->KeyFromContainer(key)});
          return false;
        },
        std::nullopt);
    Items().Clear();
  }
  ChildrenUnlink(unlinks);
}

}  // namespace nvkit::impl
