// The tables of the object registry: growable, indexed by ID, in chunks that never move, so that a
// lookup running beside a growth sees a valid slot or none. A slot's value is read and replaced
// whole under its own small lock; the value it gave up is destroyed outside that lock.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane::engine {

// Serialises the calls of one ID that replace or close an object held in a slot (a start and a
// close of the same ID must not overlap): a fixed set of mutexes, each ID takes its stripe's. A
// holder takes no other stripe of the same set, so IDs that share one only wait for each other.
class TIdSections {
 public:
  std::mutex& For(int32_t id) { return m_locks[static_cast<uint32_t>(id) % kStripes]; }

 private:
  static constexpr uint32_t kStripes = 64;
  std::array<std::mutex, kStripes> m_locks;
};

// One entry of a table.
template <class T>
class TSlot {
 public:
  T Get() const {
    std::lock_guard lock(m_lock);
    return m_value;
  }
  void Set(T value) {
    {
      std::lock_guard lock(m_lock);
      std::swap(m_value, value);
    }
  }  // the old value goes here, outside the lock
  T Take() {
    T out{};
    {
      std::lock_guard lock(m_lock);
      std::swap(m_value, out);
    }
    return out;
  }

 private:
  mutable std::mutex m_lock;
  T m_value{};
};

// What every table of a kind answers, so that a kind's tables grow together.
class TTableBase {
 public:
  virtual ~TTableBase() = default;
  virtual int32_t Length() const = 0;
  // Grows to `length` entries (never shrinks); the new entries are empty. Growth is serialised by
  // the caller; lookups may run beside it.
  virtual void GrowTo(int32_t length) = 0;
};

template <class T>
class TSlotTable final : public TTableBase {
 public:
  static constexpr int32_t kChunk = 256;
  static constexpr int32_t kChunks = 256;
  static constexpr int32_t kCapacity = kChunk * kChunks;  // IDs 0 .. 65535

  TSlotTable() {
    for (auto& c : m_chunks) c.store(nullptr, std::memory_order_relaxed);
  }
  ~TSlotTable() override {
    for (auto& c : m_chunks) delete[] c.load(std::memory_order_relaxed);
  }
  TSlotTable(const TSlotTable&) = delete;
  TSlotTable& operator=(const TSlotTable&) = delete;

  int32_t Length() const override { return m_length.load(std::memory_order_acquire); }

  void GrowTo(int32_t length) override {
    if (length > kCapacity) length = kCapacity;
    for (int32_t i = Length(); i < length; ++i) {
      auto& chunk = m_chunks[static_cast<size_t>(i / kChunk)];
      if (!chunk.load(std::memory_order_relaxed)) chunk.store(new TSlot<T>[kChunk], std::memory_order_release);
    }
    if (length > Length()) m_length.store(length, std::memory_order_release);
  }

  // The slot of `id`, or null outside the table.
  TSlot<T>* At(int64_t id) const {
    if (id < 0 || id >= Length()) return nullptr;
    TSlot<T>* chunk = m_chunks[static_cast<size_t>(id / kChunk)].load(std::memory_order_acquire);
    return chunk ? &chunk[id % kChunk] : nullptr;
  }

  // The value at `id`; empty outside the table.
  T Get(int64_t id) const {
    const TSlot<T>* slot = At(id);
    return slot ? slot->Get() : T{};
  }

  // Empties every slot in ID order (the value's destructor releases what it holds).
  void Clear() {
    for (int32_t i = 0; i < Length(); ++i) At(i)->Set(T{});
  }

 private:
  std::array<std::atomic<TSlot<T>*>, kChunks> m_chunks;
  std::atomic<int32_t> m_length{0};
};

}  // namespace corvane::engine
