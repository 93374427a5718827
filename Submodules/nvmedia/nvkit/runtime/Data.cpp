/*
 * Keeps all entries in one vector sorted by key, with a key's entries side by side in list order.
 * Range finds a key's run by binary search, and lookups and changes work on that run, so each
 * insertion must preserve the sorting. Changing the store can invalidate pointers obtained from
 * Find.
 */
#include "nvkit/runtime/Data.h"

#include <algorithm>

#include "nvkit/runtime/Time.h"

namespace nvkit {

namespace {

// Room for the entries that a derived or cloned store usually adds (time, planes or payload, side
// data), so that they go in without growing the slots.
constexpr size_t kSpareSlots = 8;

}  // namespace

NvDataImpl::NvDataImpl() : uid_(NextUid()) {}

// The two tests differ exactly when the key is taken: a listed key under kOnly, an unlisted one
// under kAllBut.
bool NvDataImpl::Selected(uint64_t key, const Keys& keys, KeysMode mode) {
  return (keys.count(key) != 0) != (mode == KeysMode::kAllBut);
}

std::pair<NvDataImpl::Slots::const_iterator, NvDataImpl::Slots::const_iterator> NvDataImpl::Range(
    uint64_t key) const {
  // For an absent key both ends are the same position, the place where Set must insert it.
  const auto first = std::lower_bound(slots_.begin(), slots_.end(), key,
                                      [](const Slot& slot, uint64_t k) { return slot.key < k; });
  auto last = first;
  while (last != slots_.end() && last->key == key) ++last;
  return {first, last};
}

std::pair<NvDataImpl::Slots::iterator, NvDataImpl::Slots::iterator> NvDataImpl::Range(uint64_t key) {
  const auto [first, last] = std::as_const(*this).Range(key);
  // The const iterators are turned into offsets, since they cannot be converted to mutable ones
  // directly.
  return {slots_.begin() + (first - slots_.cbegin()), slots_.begin() + (last - slots_.cbegin())};
}

// Slots are appended in source order, so the copy is sorted without a search. It gets its own uid
// from the constructor.
IData::UPtr NvDataImpl::Copy(const Keys& keys, KeysMode mode) const {
  auto copy = std::make_unique<NvDataImpl>();
  copy->slots_.reserve(slots_.size() + kSpareSlots);
  for (const Slot& slot : slots_)
    if (Selected(slot.key, keys, mode)) copy->slots_.push_back(slot);
  return copy;
}

size_t NvDataImpl::WriteInto(IData& target, bool overwrite, const Keys& keys, KeysMode mode) const {
  size_t written = 0;
  for (auto first = slots_.begin(); first != slots_.end();) {
    const uint64_t key = first->key;
    auto last = first;
    while (last != slots_.end() && last->key == key) ++last;
    if (Selected(key, keys, mode) && (overwrite || target.Count(key) == 0)) {
      // Erasing first keeps no tail of a longer list: two entries written over three leave two.
      // The target must not be this store, as the erase would invalidate the iterators in use.
      target.Erase(key);
      for (auto it = first; it != last; ++it) target.Set(key, it->entry.first, it->entry.second, kAppend);
      ++written;
    }
    first = last;
  }
  return written;
}

size_t NvDataImpl::Set(uint64_t key, std::any value, std::any holder, size_t index) {
  const auto [first, last] = Range(key);
  const auto count = static_cast<size_t>(last - first);
  if (index < count) {
    first[static_cast<std::ptrdiff_t>(index)].entry = {std::move(value), std::move(holder)};
    return index;
  }
  // Inserting at the end of the run keeps the keys sorted. An index past the end leaves no gap:
  // index 5 with two entries appends at 2.
  slots_.insert(last, Slot{key, {std::move(value), std::move(holder)}});
  return count;
}

size_t NvDataImpl::Count(uint64_t key) const {
  const auto [first, last] = Range(key);
  return static_cast<size_t>(last - first);
}

const IData::Entry* NvDataImpl::Find(uint64_t key, size_t index) const {
  const auto [first, last] = Range(key);
  if (index >= static_cast<size_t>(last - first)) return nullptr;
  return &first[static_cast<std::ptrdiff_t>(index)].entry;
}

IData::Entry NvDataImpl::Get(uint64_t key, size_t index) const {
  const Entry* entry = Find(key, index);
  return entry ? *entry : Entry{};
}

IData::Entry NvDataImpl::Take(uint64_t key, size_t index) {
  const auto [first, last] = Range(key);
  if (index >= static_cast<size_t>(last - first)) return {};
  const auto at = first + static_cast<std::ptrdiff_t>(index);
  // The entry is moved out before the erase, which shifts later slots down over it.
  Entry entry = std::move(at->entry);
  slots_.erase(at);
  return entry;
}

bool NvDataImpl::Erase(uint64_t key) {
  const auto [first, last] = Range(key);
  if (first == last) return false;
  slots_.erase(first, last);
  return true;
}

size_t NvDataImpl::KeysCount() const {
  size_t keys = 0;
  // Equal keys are adjacent, so counting the changes is enough: keys 3, 3, 7 give 2.
  for (size_t i = 0; i < slots_.size(); ++i)
    if (i == 0 || slots_[i].key != slots_[i - 1].key) ++keys;
  return keys;
}

IData::UPtr DataCreate() { return std::make_unique<NvDataImpl>(); }

}  // namespace nvkit
