// The child containers of property nodes: plain storage of timed values under container keys (an
// array, an ordered map, and a map that keeps removed entries as erased ones stamped with the time
// of their removal). They know nothing of nodes or locks; the owning node serialises them and
// hands every change through a check that may refuse it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nvkit/node/Value.h"

namespace nvkit::nvnode {

// The answer of an update walk's callback for one entry; other values act as kContinue.
enum class OnEachRes : uint32_t { kContinue = 0, kRemove = 1, kRemoveAndStop = 2, kStop = 3 };

}  // namespace nvkit::nvnode

namespace nvkit {

class IContainer : public nvbase::PtrBase<IContainer> {
 public:
  // Alternatives in the order of NvKey's kinds: nothing, index, name.
  using Key = std::variant<std::monostate, uint64_t, std::string>;
  using Entry = NvTimed<NvValue>;
  struct SetRes {
    bool changed = false;
    Entry previous;
  };
  struct InsertRes {
    bool inserted = false;
    Key key;
    Entry existing;
  };
  // True stops the walk.
  using EachFn = std::function<bool(const Key&, const Entry&)>;
  using UpdateFn = std::function<nvnode::OnEachRes(const Key&, Entry&)>;
  // (key, current, proposed); false refuses. A removal proposes the empty entry.
  using CheckFn = std::function<bool(const Key&, const Entry&, const Entry&)>;

  virtual ~IContainer() = default;
  // 2 for an array, 1 for a map.
  virtual int KindGet() const = 0;
  // Whether the key has the shape this container takes (no lookup).
  virtual bool KeyCheck(const Key& key) const = 0;
  virtual uint64_t Count() const = 0;
  virtual bool IsEmpty() const = 0;
  virtual std::optional<Entry> ValueGet(const Key& key) const = 0;
  // The walk with erased entries included; only the map with erase tells it from ForEach.
  virtual bool ForEachRaw(const EachFn& fn, const std::optional<Key>& start) const { return ForEach(fn, start); }
  virtual bool ForEachUpdate(const UpdateFn& fn, const std::optional<Key>& start, const CheckFn& check) = 0;
  virtual bool ForEach(const EachFn& fn, const std::optional<Key>& start) const = 0;
  virtual SetRes ValueSet(const Key& key, const Entry& entry, const CheckFn& check) {
    return ValueSet(key, Entry(entry), check);
  }
  virtual SetRes ValueSet(const Key& key, Entry&& entry, const CheckFn& check) = 0;
  virtual InsertRes ValueInsert(const Key& key, const Entry& entry, const CheckFn& check) {
    return ValueInsert(key, Entry(entry), check);
  }
  virtual InsertRes ValueInsert(const Key& key, Entry&& entry, const CheckFn& check) = 0;
  virtual std::optional<Entry> ValueRemove(const Key& key, const CheckFn& check) = 0;
  virtual void Clear() = 0;
};

}  // namespace nvkit

namespace nvkit::impl {

class NvContainerArray : public IContainer {
 public:
  using IContainer::ValueInsert;
  using IContainer::ValueSet;
  int KindGet() const override { return 2; }
  bool KeyCheck(const Key& key) const override;
  uint64_t Count() const override { return items_.size(); }
  bool IsEmpty() const override { return items_.empty(); }
  std::optional<Entry> ValueGet(const Key& key) const override;
  bool ForEachUpdate(const UpdateFn& fn, const std::optional<Key>& start, const CheckFn& check) override;
  bool ForEach(const EachFn& fn, const std::optional<Key>& start) const override;
  SetRes ValueSet(const Key& key, Entry&& entry, const CheckFn& check) override;
  InsertRes ValueInsert(const Key& key, Entry&& entry, const CheckFn& check) override;
  std::optional<Entry> ValueRemove(const Key& key, const CheckFn& check) override;
  void Clear() override;

 private:
  // The position an index key names (the last-element marker resolved), or nothing.
  std::optional<uint64_t> Position(const Key& key) const;
  std::optional<uint64_t> StartPosition(const std::optional<Key>& start) const;

  std::vector<Entry> items_;
};

class NvContainerMap : public IContainer {
 public:
  using IContainer::ValueInsert;
  using IContainer::ValueSet;
  int KindGet() const override { return 1; }
  bool KeyCheck(const Key& key) const override;
  uint64_t Count() const override { return items_.size(); }
  bool IsEmpty() const override { return Count() == 0; }
  std::optional<Entry> ValueGet(const Key& key) const override;
  bool ForEachUpdate(const UpdateFn& fn, const std::optional<Key>& start, const CheckFn& check) override;
  bool ForEach(const EachFn& fn, const std::optional<Key>& start) const override;
  SetRes ValueSet(const Key& key, Entry&& entry, const CheckFn& check) override;
  InsertRes ValueInsert(const Key& key, Entry&& entry, const CheckFn& check) override;
  std::optional<Entry> ValueRemove(const Key& key, const CheckFn& check) override;
  void Clear() override { items_.clear(); }

 protected:
  using Items = std::map<std::string, Entry, std::less<>>;
  // The entry a start key names; end() when there is none.
  Items::const_iterator StartOf(const std::optional<Key>& start) const;
  Items::iterator StartOf(const std::optional<Key>& start);

  Items items_;
};

class NvContainerMapWithErase : public NvContainerMap {
 public:
  using IContainer::ValueInsert;
  using IContainer::ValueSet;
  uint64_t Count() const override { return items_.size() - erasedCount_; }
  bool ForEachRaw(const EachFn& fn, const std::optional<Key>& start) const override;
  bool ForEachUpdate(const UpdateFn& fn, const std::optional<Key>& start, const CheckFn& check) override;
  bool ForEach(const EachFn& fn, const std::optional<Key>& start) const override;
  SetRes ValueSet(const Key& key, Entry&& entry, const CheckFn& check) override;
  InsertRes ValueInsert(const Key& key, Entry&& entry, const CheckFn& check) override;
  std::optional<Entry> ValueRemove(const Key& key, const CheckFn& check) override;
  void Clear() override;

  // An empty value that carries a time: what a removal leaves.
  static bool IsErased(const Entry& entry) { return !entry.value.HasValue() && entry.time != kNvNoTime; }
  static Entry ErasedForm() { return Entry{NvValue(), nvnode::UniqueClock::now()}; }

 private:
  // The caller's check, then the count of erased entries follows the change it allows.
  CheckFn Counting(const CheckFn& check);

  uint64_t erasedCount_ = 0;
};

}  // namespace nvkit::impl

namespace nvkit {

class IContainerFactory {
 public:
  // Kind 2 an array; otherwise a map, keeping erased entries when `withErase` is set.
  virtual std::unique_ptr<IContainer> ContainerCreate(int kind, bool withErase) = 0;

 protected:
  ~IContainerFactory() = default;
};

}  // namespace nvkit

namespace nvkit::impl {

// The process's container factory.
class NvContainerFactory final : public IContainerFactory, public std::enable_shared_from_this<NvContainerFactory> {
 public:
  static std::shared_ptr<NvContainerFactory> Instance();
  std::unique_ptr<IContainer> ContainerCreate(int kind, bool withErase) override;
};

}  // namespace nvkit::impl
