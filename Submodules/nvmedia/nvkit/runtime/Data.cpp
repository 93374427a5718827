#include "nvkit/runtime/Data.h"

#include "nvkit/runtime/Time.h"

namespace nvkit {

NvDataImpl::NvDataImpl() : uid_(NextUid()) {}

bool NvDataImpl::Selected(uint64_t key, const Keys& keys, KeysMode mode) {
  return (keys.count(key) != 0) != (mode == KeysMode::kAllBut);
}

IData::UPtr NvDataImpl::Copy(const Keys& keys, KeysMode mode) const {
  auto copy = std::make_unique<NvDataImpl>();
  for (const auto& [key, list] : entries_)
    if (Selected(key, keys, mode)) copy->entries_.emplace(key, list);
  return copy;
}

size_t NvDataImpl::WriteInto(IData& target, bool overwrite, const Keys& keys, KeysMode mode) const {
  size_t written = 0;
  for (const auto& [key, list] : entries_) {
    if (!Selected(key, keys, mode) || (!overwrite && target.Count(key) != 0)) continue;
    target.Erase(key);
    for (const Entry& entry : list) target.Set(key, entry.first, entry.second, kAppend);
    ++written;
  }
  return written;
}

size_t NvDataImpl::Set(uint64_t key, std::any value, std::any holder, size_t index) {
  std::vector<Entry>& list = entries_[key];
  if (index < list.size()) {
    list[index] = {std::move(value), std::move(holder)};
    return index;
  }
  list.emplace_back(std::move(value), std::move(holder));
  return list.size() - 1;
}

size_t NvDataImpl::Count(uint64_t key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.size();
}

IData::Entry NvDataImpl::Get(uint64_t key, size_t index) const {
  const auto it = entries_.find(key);
  if (it == entries_.end() || index >= it->second.size()) return {};
  return it->second[index];
}

IData::Entry NvDataImpl::Take(uint64_t key, size_t index) {
  const auto it = entries_.find(key);
  if (it == entries_.end() || index >= it->second.size()) return {};
  Entry entry = std::move(it->second[index]);
  it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(index));
  if (it->second.empty()) entries_.erase(it);
  return entry;
}

bool NvDataImpl::Erase(uint64_t key) { return entries_.erase(key) != 0; }

size_t NvDataImpl::KeysCount() const { return entries_.size(); }

IData::UPtr DataCreate() { return std::make_unique<NvDataImpl>(); }

}  // namespace nvkit
