// The typed entries of a media object's store: the data key of a record type (FNV-1a over its type
// name, as interface ids are made; g++'s own spelling for template types, since keys never leave the
// process) and the accessors that read and write records as shared pointers to const records.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include "nvkit/base/TypeName.h"
#include "nvkit/runtime/Data.h"

namespace nvkit {

template <class T>
constexpr uint64_t DataKey() noexcept {
  return nvbase::Fnv1a64(nvbase::TypeName<T>());
}

namespace detail {

// The entry in place for the framework's own store, else a copy made by Get in `copy`; null when
// absent from the own store.
inline const IData::Entry* EntryRead(const IData& data, uint64_t key, size_t index, IData::Entry& copy) {
  if (const NvDataImpl* own = DataImplGet(data)) return own->Find(key, index);
  copy = data.Get(key, index);
  return &copy;
}

}  // namespace detail

// The record at the index, when the entry holds exactly std::shared_ptr<const T>; the entry's holder
// goes to `holder` when the record is found and `holder` is still empty. A holder the caller already
// has is kept: it may be the last reference to memory the caller still points into.
template <class T>
std::shared_ptr<const T> DataValueGet(const IData* data, size_t index = 0, std::any* holder = nullptr) {
  if (!data) return {};
  IData::Entry copy;
  const IData::Entry* entry = detail::EntryRead(*data, DataKey<T>(), index, copy);
  const auto* value = entry ? std::any_cast<std::shared_ptr<const T>>(&entry->first) : nullptr;
  if (!value) return {};
  if (holder && !holder->has_value()) *holder = entry->second;
  return *value;
}

// The record itself, as DataValueGet finds it, without touching its count: the store keeps it
// alive as long as the entry stays.
template <class T>
const T* DataRecordGet(const IData* data, size_t index = 0) {
  if (!data) return nullptr;
  if (const NvDataImpl* own = DataImplGet(*data)) {
    const IData::Entry* entry = own->Find(DataKey<T>(), index);
    const auto* value = entry ? std::any_cast<std::shared_ptr<const T>>(&entry->first) : nullptr;
    return value ? value->get() : nullptr;
  }
  return DataValueGet<T>(data, index).get();
}

template <class T>
T DataValueGetOr(const IData* data, size_t index, T fallback) {
  const std::shared_ptr<const T> value = DataValueGet<T>(data, index);
  return value ? *value : std::move(fallback);
}

// Every record of T in order; `holder` receives the holder of the first entry that has one.
template <class T>
std::vector<T> DataValuesGet(const IData* data, std::any* holder = nullptr) {
  std::vector<T> values;
  if (!data) return values;
  const size_t count = data->Count(DataKey<T>());
  values.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (auto value = DataValueGet<T>(data, i, holder))
      values.push_back(*value);
  return values;
}

// Stores the record at the index (IData::kAppend adds a last entry); the index used, or -1 for a
// null store.
template <class T>
int64_t DataRecordSet(IData* data, size_t index, std::shared_ptr<const T> record, std::any holder = {}) {
  if (!data) return -1;
  return static_cast<int64_t>(data->Set(DataKey<T>(), std::any(std::move(record)), std::move(holder), index));
}

// Stores a new shared record of the value at the index, as DataRecordSet.
template <class T>
int64_t DataValueSet(IData* data, size_t index, T value, std::any holder = {}) {
  return data ? DataRecordSet<T>(data, index, std::make_shared<T>(std::move(value)), std::move(holder)) : -1;
}

// The records of T replaced by copies of the list's, in order (an empty list removes them all).
template <class T>
void DataValuesReplace(IData* data, const std::vector<T>& values) {
  if (!data) return;
  data->Erase(DataKey<T>());
  for (const T& value : values) DataValueSet(data, IData::kAppend, value);
}

}  // namespace nvkit
