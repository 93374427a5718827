// IData: the keyed store that every media object owns. Each 64-bit key (an interface id or an entry
// kind) holds an ordered list of entries, each a value and a holder (what keeps memory that the
// value refers to alive). Entries are copied as std::any copies: shared pointers inside are shared.
// The store has no lock.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <set>
#include <typeinfo>
#include <utility>
#include <vector>

#include "nvkit/base/Object.h"

namespace nvkit {

class IData : public nvbase::PtrBase<IData> {
 public:
  using Entry = std::pair<std::any, std::any>;  // value, holder
  using Keys = std::set<uint64_t>;
  // Which keys a copy or a write takes: those of the set, or all but those.
  enum class KeysMode : int { kOnly = 0, kAllBut = 1 };
  static constexpr size_t kAppend = SIZE_MAX;

  virtual ~IData() = default;
  // A new store with copies of the entries of the selected keys (kAllBut with an empty set: all).
  virtual UPtr Copy(const Keys& keys, KeysMode mode) const = 0;
  // For each selected key, when `overwrite` is set or the target lacks it: the target's entries of
  // the key are replaced by copies of this store's, in order. The number of keys written.
  virtual size_t WriteInto(IData& target, bool overwrite, const Keys& keys, KeysMode mode) const = 0;
  // Replaces the entry at `index` when it is below the key's count, else appends; the index used.
  virtual size_t Set(uint64_t key, std::any value, std::any holder, size_t index = kAppend) = 0;
  virtual size_t Count(uint64_t key) const = 0;
  // A copy of the entry, or two empty values.
  virtual Entry Get(uint64_t key, size_t index) const = 0;
  // Removes the entry and returns it (later entries move down; the key goes with its last entry).
  virtual Entry Take(uint64_t key, size_t index) = 0;
  // Removes the key with its entries; whether it was there.
  virtual bool Erase(uint64_t key) = 0;
  virtual size_t KeysCount() const = 0;
};

class NvDataImpl final : public IData {
 public:
  NvDataImpl();
  UPtr Copy(const Keys& keys, KeysMode mode) const override;
  size_t WriteInto(IData& target, bool overwrite, const Keys& keys, KeysMode mode) const override;
  size_t Set(uint64_t key, std::any value, std::any holder, size_t index) override;
  size_t Count(uint64_t key) const override;
  Entry Get(uint64_t key, size_t index) const override;
  Entry Take(uint64_t key, size_t index) override;
  bool Erase(uint64_t key) override;
  size_t KeysCount() const override;
  uint64_t UidGet() const { return uid_; }
  // The entry in place (no copy of its two values), or null.
  const Entry* Find(uint64_t key, size_t index) const;

 private:
  // One entry of a key; a key's entries lie next to each other in their order, keys ascending.
  struct Slot {
    uint64_t key;
    Entry entry;
  };
  using Slots = std::vector<Slot>;

  static bool Selected(uint64_t key, const Keys& keys, KeysMode mode);
  // The first slot of the key (or where it would go) and the one past its last.
  std::pair<Slots::const_iterator, Slots::const_iterator> Range(uint64_t key) const;
  std::pair<Slots::iterator, Slots::iterator> Range(uint64_t key);

  uint64_t uid_;
  // A flat sorted list instead of a tree of vectors: a store holds a handful of keys, and a copy is
  // then one allocation for the slots and one per copied value.
  Slots slots_;
};

// A new empty store.
IData::UPtr DataCreate();

// The store as the framework's own implementation, whose entries can be read in place (Find), or
// null for another implementation, which is read through Get's copies.
inline const NvDataImpl* DataImplGet(const IData& data) {
  // The class is final: its exact type is all there is to compare.
  return typeid(data) == typeid(NvDataImpl) ? static_cast<const NvDataImpl*>(&data) : nullptr;
}

// Entry 0 of `key` as a shared pointer to P: a stored shared pointer is copied, a stored weak pointer
// locked; a null store, an absent key or a value of another type gives `fallback`.
template <class P>
std::shared_ptr<P> DataObjectGet(const IData* data, uint64_t key = InterfaceId<P>, std::shared_ptr<P> fallback = {}) {
  if (!data || data->Count(key) == 0) return fallback;
  const std::any value = data->Get(key, 0).first;
  if (const auto* shared = std::any_cast<std::shared_ptr<P>>(&value)) return *shared;
  if (const auto* weak = std::any_cast<std::weak_ptr<P>>(&value)) return weak->lock();
  return fallback;
}

}  // namespace nvkit
