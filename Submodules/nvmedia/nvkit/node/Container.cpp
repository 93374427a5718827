#include "nvkit/node/Container.h"

#include <utility>

namespace nvkit::impl {

namespace {

using nvnode::OnEachRes;
using Key = IContainer::Key;
using Entry = IContainer::Entry;

constexpr uint64_t kAppend = NvKey::kAppend;
constexpr uint64_t kLast = NvKey::kLast;
// How far past its end an array grows for one set.
constexpr uint64_t kMaxGrowth = 1000;
// The room an array takes with its first element: most arrays are short.
constexpr size_t kFirstCapacity = 4;

bool EntryEquals(const Entry& a, const Entry& b) { return NvValue::Equals(a.value, b.value); }

bool Allowed(const IContainer::CheckFn& check, const Key& key, const Entry& current, const Entry& proposed) {
  return !check || check(key, current, proposed);
}

// Unknown answers act as kContinue.
OnEachRes Normalized(OnEachRes answer) { return static_cast<uint32_t>(answer) > 3 ? OnEachRes::kContinue : answer; }

bool Removes(OnEachRes answer) { return answer == OnEachRes::kRemove || answer == OnEachRes::kRemoveAndStop; }
bool Stops(OnEachRes answer) { return answer == OnEachRes::kRemoveAndStop || answer == OnEachRes::kStop; }

const std::string* NameOf(const Key& key) { return std::get_if<std::string>(&key); }

}  // namespace

// ---- array

std::optional<uint64_t> NvContainerArray::Position(const Key& key) const {
  const auto* index = std::get_if<uint64_t>(&key);
  if (!index || *index == kAppend) return std::nullopt;
  if (*index == kLast) return items_.size() >= 2 ? items_.size() - 1 : 0;
  return *index;
}

std::optional<uint64_t> NvContainerArray::StartPosition(const std::optional<Key>& start) const {
  if (!start) return items_.empty() ? std::nullopt : std::optional<uint64_t>(0);
  const auto position = Position(*start);
  if (!position || *position >= items_.size()) return std::nullopt;
  return position;
}

bool NvContainerArray::KeyCheck(const Key& key) const { return std::holds_alternative<uint64_t>(key); }

std::optional<Entry> NvContainerArray::ValueGet(const Key& key) const {
  const auto position = Position(key);
  if (!position || *position >= items_.size()) return std::nullopt;
  return items_[*position];
}

bool NvContainerArray::ForEach(const EachFn& fn, const std::optional<Key>& start) const {
  const auto first = StartPosition(start);
  if (!first) return false;
  if (!fn) return true;
  for (uint64_t position = *first; position < items_.size(); ++position)
    if (fn(Key(position), items_[position])) break;
  return true;
}

bool NvContainerArray::ForEachUpdate(const UpdateFn& fn, const std::optional<Key>& start, const CheckFn& check) {
  const auto first = StartPosition(start);
  if (!first) return false;
  if (!fn) return true;
  // The callback's key counts on from the start position; `position` is where the entry sits now.
  uint64_t position = *first;
  for (uint64_t counter = *first; position < items_.size(); ++counter) {
    const Key key(counter);
    Entry copy = items_[position];
    const OnEachRes answer = Normalized(fn(key, copy));
    bool removed = false;
    if (Removes(answer) && Allowed(check, key, items_[position], Entry{})) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
      removed = true;
    }
    if (!removed && !EntryEquals(copy, items_[position]) && Allowed(check, key, items_[position], copy))
      items_[position] = std::move(copy);
    if (Stops(answer)) break;
    if (!removed) ++position;
  }
  return true;
}

IContainer::SetRes NvContainerArray::ValueSet(const Key& key, Entry&& entry, const CheckFn& check) {
  const auto position = Position(key);
  if (!position || *position >= items_.size() + kMaxGrowth) return {};
  const bool grows = *position >= items_.size();
  const Entry current = grows ? Entry{} : items_[*position];
  if (EntryEquals(entry, current) || !Allowed(check, key, current, entry)) return {false, current};
  // The empty entries of a growth appear only together with the value set past them.
  if (grows) {
    items_.resize(*position);
    items_.push_back(std::move(entry));
    return {true, Entry{}};
  }
  Entry previous = std::exchange(items_[*position], std::move(entry));
  return {true, std::move(previous)};
}

IContainer::InsertRes NvContainerArray::ValueInsert(const Key& key, Entry&& entry, const CheckFn& check) {
  uint64_t position = items_.size();
  if (const auto* index = std::get_if<uint64_t>(&key); index && *index != kAppend)
    position = *index == kLast ? (items_.size() >= 2 ? items_.size() - 1 : 0) : std::min<uint64_t>(*index, items_.size());
  const Entry current = position < items_.size() ? items_[position] : Entry{};
  if (!Allowed(check, key, current, entry)) return {false, Key{}, current};
  if (items_.capacity() == 0) items_.reserve(kFirstCapacity);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  return {true, Key(position), Entry{}};
}

std::optional<Entry> NvContainerArray::ValueRemove(const Key& key, const CheckFn& check) {
  const auto position = Position(key);
  if (!position || *position >= items_.size()) return std::nullopt;
  if (!Allowed(check, key, items_[*position], Entry{})) return std::nullopt;
  Entry removed = std::move(items_[*position]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*position));
  return removed;
}

void NvContainerArray::Clear() { std::vector<Entry>().swap(items_); }

// ---- map

NvContainerMap::Items::const_iterator NvContainerMap::StartOf(const std::optional<Key>& start) const {
  if (!start) return items_.begin();
  const auto* name = NameOf(*start);
  return name ? items_.find(*name) : items_.end();
}

NvContainerMap::Items::iterator NvContainerMap::StartOf(const std::optional<Key>& start) {
  if (!start) return items_.begin();
  const auto* name = NameOf(*start);
  return name ? items_.find(*name) : items_.end();
}

bool NvContainerMap::KeyCheck(const Key& key) const {
  const auto* name = NameOf(key);
  return name && !name->empty();
}

std::optional<Entry> NvContainerMap::ValueGet(const Key& key) const {
  const auto* name = NameOf(key);
  if (!name) return std::nullopt;
  const auto found = items_.find(*name);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

bool NvContainerMap::ForEach(const EachFn& fn, const std::optional<Key>& start) const {
  auto it = StartOf(start);
  if (it == items_.end()) return false;
  if (!fn) return true;
  for (; it != items_.end(); ++it)
    if (fn(Key(it->first), it->second)) break;
  return true;
}

bool NvContainerMap::ForEachUpdate(const UpdateFn& fn, const std::optional<Key>& start, const CheckFn& check) {
  auto it = StartOf(start);
  if (it == items_.end()) return false;
  if (!fn) return true;
  while (it != items_.end()) {
    const Key key(it->first);
    Entry copy = it->second;
    const OnEachRes answer = Normalized(fn(key, copy));
    if (Removes(answer)) {
      // A refused removal leaves the entry untouched.
      if (Allowed(check, key, it->second, Entry{})) it = items_.erase(it);
      else ++it;
    } else {
      if (!EntryEquals(copy, it->second) && Allowed(check, key, it->second, copy)) it->second = std::move(copy);
      ++it;
    }
    if (Stops(answer)) break;
  }
  return true;
}

IContainer::SetRes NvContainerMap::ValueSet(const Key& key, Entry&& entry, const CheckFn& check) {
  const auto* name = NameOf(key);
  if (!name) return {};
  // One descent: the entry, or where a new one goes.
  const auto place = items_.lower_bound(*name);
  const bool present = place != items_.end() && place->first == *name;
  if (!present && name->empty()) return {};
  const Entry current = present ? place->second : Entry{};
  if (EntryEquals(entry, current) || !Allowed(check, key, current, entry)) return {false, current};
  if (!present) {
    items_.emplace_hint(place, *name, std::move(entry));
    return {true, Entry{}};
  }
  Entry previous = std::exchange(place->second, std::move(entry));
  return {true, std::move(previous)};
}

IContainer::InsertRes NvContainerMap::ValueInsert(const Key& key, Entry&& entry, const CheckFn& check) {
  const auto* name = NameOf(key);
  if (!name || name->empty()) return {false, key, Entry{}};
  const auto place = items_.lower_bound(*name);
  if (place != items_.end() && place->first == *name) return {false, key, place->second};
  if (!Allowed(check, key, Entry{}, entry)) return {false, key, Entry{}};
  items_.emplace_hint(place, *name, std::move(entry));
  return {true, key, Entry{}};
}

std::optional<Entry> NvContainerMap::ValueRemove(const Key& key, const CheckFn& check) {
  const auto* name = NameOf(key);
  if (!name) return std::nullopt;
  const auto found = items_.find(*name);
  if (found == items_.end() || !Allowed(check, key, found->second, Entry{})) return std::nullopt;
  Entry removed = std::move(found->second);
  items_.erase(found);
  return removed;
}

// ---- map with erase

IContainer::CheckFn NvContainerMapWithErase::Counting(const CheckFn& check) {
  return [this, &check](const Key& key, const Entry& current, const Entry& proposed) {
    if (check && !check(key, current, proposed)) return false;
    const bool wasErased = IsErased(current);
    const bool becomesErased = IsErased(proposed);
    if (!wasErased && becomesErased) ++erasedCount_;
    else if (wasErased && !becomesErased) --erasedCount_;
    return true;
  };
}

bool NvContainerMapWithErase::ForEachRaw(const EachFn& fn, const std::optional<Key>& start) const {
  return NvContainerMap::ForEach(fn, start);
}

bool NvContainerMapWithErase::ForEach(const EachFn& fn, const std::optional<Key>& start) const {
  if (!fn) return NvContainerMap::ForEach(fn, start);
  return NvContainerMap::ForEach([&fn](const Key& key, const Entry& entry) { return !IsErased(entry) && fn(key, entry); },
                                 start);
}

bool NvContainerMapWithErase::ForEachUpdate(const UpdateFn& fn, const std::optional<Key>& start, const CheckFn& check) {
  bool reachedLive = false;
  const auto wrapped = [&](const Key& key, Entry& copy) {
    if (IsErased(copy)) {
      // An erased start entry ends the walk before it began.
      if (!reachedLive && start && *start == key) return OnEachRes::kStop;
      return OnEachRes::kContinue;
    }
    reachedLive = true;
    if (!fn) return OnEachRes::kStop;
    const OnEachRes answer = Normalized(fn(key, copy));
    if (!Removes(answer)) return answer;
    if (Allowed(check, key, copy, Entry{})) copy = ErasedForm();
    return answer == OnEachRes::kRemoveAndStop ? OnEachRes::kStop : OnEachRes::kContinue;
  };
  NvContainerMap::ForEachUpdate(wrapped, start, Counting(check));
  return reachedLive;
}

IContainer::SetRes NvContainerMapWithErase::ValueSet(const Key& key, Entry&& entry, const CheckFn& check) {
  return NvContainerMap::ValueSet(key, std::move(entry), Counting(check));
}

IContainer::InsertRes NvContainerMapWithErase::ValueInsert(const Key& key, Entry&& entry, const CheckFn& check) {
  return NvContainerMap::ValueInsert(key, std::move(entry), Counting(check));
}

std::optional<Entry> NvContainerMapWithErase::ValueRemove(const Key& key, const CheckFn& check) {
  SetRes result = NvContainerMap::ValueSet(key, ErasedForm(), Counting(check));
  if (!result.changed) return std::nullopt;
  return std::move(result.previous);
}

void NvContainerMapWithErase::Clear() {
  NvContainerMap::Clear();
  erasedCount_ = 0;
}

// ---- factory

std::shared_ptr<NvContainerFactory> NvContainerFactory::Instance() {
  static const std::shared_ptr<NvContainerFactory> instance = std::make_shared<NvContainerFactory>();
  return instance;
}

std::unique_ptr<IContainer> NvContainerFactory::ContainerCreate(int kind, bool withErase) {
  if (kind == 2) return std::make_unique<NvContainerArray>();
  if (withErase) return std::make_unique<NvContainerMapWithErase>();
  return std::make_unique<NvContainerMap>();
}

}  // namespace nvkit::impl
