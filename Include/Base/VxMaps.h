// The core's array maps: parallel arrays of keys and values that grow by doubling and keep the
// order of insertion; both arrays lie in one allocation. CSimpleMap2 is searched from the front;
// CStrHashMap and CStrHashMultiMap keep a 64-bit hash of each text key (letter case folded) beside
// it and know a key by its hash alone: a small table is searched by its hashes, a larger one
// through an index from hash to positions, whose record lies in the same allocation, in front of
// the keys. None of them locks: the owner guards each map with its own lock.
//
// Entries are built outside the arrays first and moved in by their bytes, so a key or value given
// from the map itself stays valid while the arrays grow; removed entries are taken out of the
// arrays (and the index rebuilt) before they are destroyed, so a value's destructor finds the map
// consistent.
#pragma once
#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "Base/VxAutoObj.h"
#include "atlbase.h"

// The key hash of the hashed maps: the low byte of each character, OR-ed with fold << 5, mixed
// 24 bytes at a time with Bob Jenkins' 64-bit mix. `length` < 0 reads up to the terminator, else
// at most that many characters. A null text hashes to 0.
uint64_t StrHashW(const char16_t* text, uint8_t fold, int length);

class CStrMapKey;

namespace VxMapsDetail {

// Whether a copy succeeded: a text or variant copy fails quietly when memory is refused.
template <class S, class X>
bool CopyOk(const S&, const X&) {
  return true;
}
inline bool CopyOk(const CComBSTR& source, const CComBSTR& copy) { return !source.m_str || copy.m_str; }
inline bool CopyOk(const char16_t* const& source, const CComBSTR& copy) { return !source || copy.m_str; }
inline bool CopyOk(const CComVariant& source, const CComVariant& copy) {
  return copy.vt != VT_ERROR || source.vt == VT_ERROR;
}

// What a text key of the hashed maps is made from: the text (`n` characters, or up to the
// terminator when negative), its hash, and whether the key borrows the text instead of copying it
// (a BSTR whose storage outlives the entry).
struct KeySource {
  const char16_t* p;
  int n;
  uint64_t hash;
  bool borrow;
};
bool CopyOk(const KeySource& source, const CStrMapKey& copy);

// What an entry's value is made from when it is added empty (its default constructor), to be
// filled in its slot.
struct DefaultValue {};

// Makes an X at `at` from `source` (by the default constructor for a DefaultValue).
template <class X, class S>
X* ConstructAt(void* at, const S& source) {
  if constexpr (std::is_same_v<S, DefaultValue>)
    return new (at) X();
  else
    return new (at) X(source);
}

// One element built outside the arrays; MoveTo hands its bytes to a slot.
template <class X>
class Staged {
 public:
  template <class S>
  explicit Staged(const S& source) {
    ConstructAt<X>(m_bytes, source);
    m_ok = CopyOk(source, *Ptr());
  }
  ~Staged() {
    if (!m_moved) Ptr()->~X();
  }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  bool Ok() const { return m_ok; }
  void MoveTo(X* slot) {
    std::memcpy(static_cast<void*>(slot), m_bytes, sizeof(X));
    m_moved = true;
  }

 private:
  X* Ptr() { return std::launder(reinterpret_cast<X*>(m_bytes)); }
  alignas(X) unsigned char m_bytes[sizeof(X)];
  bool m_ok = false;
  bool m_moved = false;
};

// One entry taken out of the arrays; destroyed when the holder goes.
template <class K, class V>
class Taken {
 public:
  Taken() = default;
  ~Taken() {
    if (m_full) {
      std::launder(reinterpret_cast<K*>(m_key))->~K();
      std::launder(reinterpret_cast<V*>(m_value))->~V();
    }
  }
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;

  void From(K* key, V* value) {
    std::memcpy(m_key, static_cast<void*>(key), sizeof(K));
    std::memcpy(m_value, static_cast<void*>(value), sizeof(V));
    m_full = true;
  }

 private:
  alignas(K) unsigned char m_key[sizeof(K)];
  alignas(V) unsigned char m_value[sizeof(V)];
  bool m_full = false;
};

// Whether destroying an element would do nothing: always for a trivially destructible type; for a
// type with a DestroysNothing() member, what that says of the element. The maps pass over such
// elements, so that emptying a table of them only reads it.
template <class X>
bool DestroysNothing(const X& element) {
  if constexpr (std::is_trivially_destructible_v<X>)
    return true;
  else if constexpr (requires { { element.DestroysNothing() } -> std::convertible_to<bool>; })
    return element.DestroysNothing();
  else
    return false;
}

// Whether a value holds that very object (pointer identity).
template <class X, class P>
bool Holds(const CAutoObj<X>& value, const P* object) {
  X* held = value.Get();
  const bool same = static_cast<const void*>(held) == static_cast<const void*>(object);
  if (held) held->Release();  // the map keeps its own reference
  return same;
}
template <class X, class P>
bool Holds(const CComPtr<X>& value, const P* object) {
  return static_cast<const void*>(value.p) == static_cast<const void*>(object);
}

// What a plain map keeps in front of its arrays: nothing.
struct NoHead {
  static constexpr size_t Bytes(int) { return 0; }
};

// The index of the hashed maps: key hashes to the positions of their entries, in one flat
// open-addressing table that doubles (no allocation per entry). Each hash keeps its first and
// last position; further positions of one hash (the multimap's) are chained in ascending order
// through a second array indexed by position. The record lies in front of the keys of a table with
// room for kIndexFrom entries or more (IndexHead); all zero, it is an index not built. It owns its
// arrays (clear frees them) and moves by its bytes with the map's arrays.
//
// A table may be shared by several indexes of the same keys at the same positions (ShareWith):
// it then lies behind a reference count in an allocation of its own, is only read, and the first
// change through any of them gives that one a copy of its own.
class HashIndex {
 public:
  bool empty() const { return m_used == 0; }
  // Whether the table exists (a map without one searches its entries instead).
  bool built() const { return m_slots != nullptr; }
  bool shared() const { return m_shared != 0; }
  // The number of hashes held.
  int size() const { return static_cast<int>(m_used); }
  void clear() {
    if (shared())
      Release();
    else
      std::free(m_slots);
    std::free(m_next);
    *this = HashIndex();
  }
  // Empties the table but keeps its memory (the index is rebuilt after a removal); a shared table
  // is let go instead.
  void reset() {
    if (shared()) {
      Release();
      m_slots = nullptr;
      m_mask = m_used = 0;
      m_shared = 0;
    }
    if (!built()) return;
    std::memset(static_cast<void*>(m_slots), 0, (static_cast<size_t>(m_mask) + 1) * sizeof(Slot));
    m_used = 0;
  }
  // Room for `count` hashes (and, `chained`, for the chain entries of their positions) in one
  // step, for an empty index about to be filled: the table is made at its final size instead of
  // doubling on the way. Throws std::bad_alloc when memory is refused.
  void ReserveEmpty(int count, bool chained) {
    if (!empty()) return;
    if (!Own()) throw std::bad_alloc();
    if (chained && count > m_nextSize && !NextGrow(count < 8 ? 8 : count)) throw std::bad_alloc();
    uint32_t capacity = 8;
    while (capacity < 2 * static_cast<uint32_t>(count)) capacity *= 2;
    if (m_slots && capacity <= m_mask + 1) return;
    auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (!slots) throw std::bad_alloc();
    std::free(m_slots);
    m_slots = slots;
    m_mask = capacity - 1;
  }
  // The n-th (0-based) position of the hash, or -1.
  int Find(uint64_t hash, int n = 0) const {
    if (!built() || n < 0) return -1;
    const Slot* slot = Lookup(hash);
    if (!slot || n >= slot->count) return -1;
    int position = slot->first;
    for (int i = 0; i < n; ++i) position = m_next[position];
    return position;
  }
  // Adds a position after every position of that hash; with `unique` a hash already present keeps
  // its entry. Throws std::bad_alloc when the table cannot grow.
  void Add(uint64_t hash, int position, bool unique) {
    if (!Own() || !Reserve(position, !unique)) throw std::bad_alloc();
    Slot* slot = Place(hash);
    if (slot->count == 0) {
      *slot = Slot{hash, position, position, 1};
      ++m_used;
    } else if (!unique) {
      m_next[slot->last] = position;
      slot->last = position;
      ++slot->count;
    } else {
      return;
    }
    if (m_next && position < m_nextSize) m_next[position] = -1;
  }
  // Makes `into` (not built) use a shared table of this index's hashes: this one's when it is
  // shared, else a shared copy, while this index keeps its own table (its readers may be at work
  // in it). Only the reference count is written. False, with nothing changed, for an index not
  // built or one with chained positions (a multimap's), and when memory is refused.
  bool ShareWith(HashIndex& into) const {
    if (!built() || m_next || into.built()) return false;
    if (shared()) {
      Count().fetch_add(1, std::memory_order_relaxed);
      into = *this;
      return true;
    }
    void* block = std::malloc(kSharedHead + TableBytes());
    if (!block) return false;
    new (block) std::atomic<uint32_t>(1);
    std::memcpy(static_cast<unsigned char*>(block) + kSharedHead, static_cast<const void*>(m_slots), TableBytes());
    into = *this;
    into.m_slots = reinterpret_cast<Slot*>(static_cast<unsigned char*>(block) + kSharedHead);
    into.m_shared = 1;
    return true;
  }

 private:
  struct Slot {
    uint64_t hash;
    int first, last, count;  // count 0: a free slot
  };
  // The reference count in front of a shared table, padded so that the slots stay aligned.
  static constexpr size_t kSharedHead = 16;
  static_assert(sizeof(std::atomic<uint32_t>) <= kSharedHead && alignof(Slot) <= kSharedHead);

  size_t TableBytes() const { return (static_cast<size_t>(m_mask) + 1) * sizeof(Slot); }
  std::atomic<uint32_t>& Count() const {
    return *std::launder(reinterpret_cast<std::atomic<uint32_t>*>(reinterpret_cast<unsigned char*>(m_slots) - kSharedHead));
  }
  // Drops this index's reference to a shared table (the last one frees it); the fields stay.
  void Release() {
    std::atomic<uint32_t>& count = Count();
    if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      count.~atomic();
      std::free(reinterpret_cast<unsigned char*>(m_slots) - kSharedHead);
    }
  }
  // Gives a shared table's index a copy of its own before a change; false when memory is refused.
  bool Own() {
    if (!shared()) return true;
    auto* slots = static_cast<Slot*>(std::malloc(TableBytes()));
    if (!slots) return false;
    std::memcpy(static_cast<void*>(slots), static_cast<const void*>(m_slots), TableBytes());
    Release();
    m_slots = slots;
    m_shared = 0;
    return true;
  }

  static size_t Spot(uint64_t hash, uint32_t mask) { return static_cast<size_t>((hash ^ (hash >> 29)) & mask); }

  const Slot* Lookup(uint64_t hash) const {
    for (size_t i = Spot(hash, m_mask);; i = (i + 1) & m_mask) {
      const Slot& slot = m_slots[i];
      if (slot.count == 0) return nullptr;
      if (slot.hash == hash) return &slot;
    }
  }
  Slot* Place(uint64_t hash) {
    for (size_t i = Spot(hash, m_mask);; i = (i + 1) & m_mask) {
      Slot& slot = m_slots[i];
      if (slot.count == 0 || slot.hash == hash) return &slot;
    }
  }
  // Room for one more hash (the table at most half full) and for the chain entry of `position`.
  bool Reserve(int position, bool chained) {
    if (chained && position >= m_nextSize && !NextGrow(position < 4 ? 8 : 2 * position)) return false;
    if (m_slots && 2 * (m_used + 1) <= m_mask + 1) return true;
    const uint32_t capacity = m_slots ? 2 * (m_mask + 1) : 8;
    auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (!slots) return false;
    Slot* old = m_slots;
    const uint32_t oldCapacity = old ? m_mask + 1 : 0;
    m_slots = slots;
    m_mask = capacity - 1;
    for (uint32_t i = 0; i < oldCapacity; ++i)
      if (old[i].count) *Place(old[i].hash) = old[i];
    std::free(old);
    return true;
  }

  bool NextGrow(int size) {
    void* next = std::realloc(static_cast<void*>(m_next), static_cast<size_t>(size) * sizeof(int));
    if (!next) return false;
    m_next = static_cast<int*>(next);
    m_nextSize = size;
    return true;
  }

  Slot* m_slots = nullptr;
  int* m_next = nullptr;  // next position of the same hash, by position
  uint32_t m_mask = 0, m_used = 0;
  int m_nextSize = 0;
  uint32_t m_shared = 0;  // 1: m_slots lies behind a reference count
};
static_assert(std::is_trivially_copyable_v<HashIndex> && std::is_trivially_destructible_v<HashIndex>,
              "the index moves with the arrays by its bytes");
static_assert(sizeof(HashIndex) <= 32, "the index record stays two 16-byte units in front of the keys");

// Below this many entries a lookup compares the stored hashes one by one (two cache lines of them
// at most): that costs less than an index, which every small table would build and keep (a scene
// element has ten attributes or so).
inline constexpr int kIndexFrom = 16;

// What a hashed map keeps in front of its keys: the index record, once the table has room for
// kIndexFrom entries (a smaller table never builds an index). The size keeps the keys aligned.
struct IndexHead {
  static constexpr size_t kBytes = (sizeof(HashIndex) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  static constexpr size_t Bytes(int capacity) { return capacity >= kIndexFrom ? kBytes : 0; }
};

}  // namespace VxMapsDetail

// A map is three words: the key array, the count, and a word holding the capacity with two flags
// in bits that no capacity reaches. The value array is not stored: it lies behind the key array in
// the same allocation (or lent area), at an offset that follows from the capacity. `Head` says how
// many bytes of the allocation lie in front of the keys for the derived map's own record.
template <class K, class V, bool bUniqueKeys, class Head = VxMapsDetail::NoHead>
class CSimpleMap2 {
 public:
  CSimpleMap2() = default;
  CSimpleMap2(const CSimpleMap2&) = delete;
  CSimpleMap2& operator=(const CSimpleMap2&) = delete;
  // Not a base to delete through: the maps carry no table of virtual functions.
  ~CSimpleMap2() { RemoveAll(); }

  // The most slots both arrays may have: their byte sizes stay within a signed 32-bit value.
  static constexpr int MaxCapacity() { return kMaxCapacity; }

  int GetSize() const { return m_nSize; }
  // The slots of both arrays (0 while the map has none).
  int GetAllocSize() const { return static_cast<int>(m_nAllocWord & kCapacityMask); }
  // The arrays, null while the map has none: entry i is (keys[i], values[i]).
  const K* GetKeyArray() const { return m_aKey; }
  const V* GetValueArray() const { return m_aKey ? Values() : nullptr; }
  // Whether the arrays lie in memory the owner lent (UseStorage).
  bool IsStorageLent() const { return (m_nAllocWord & kLentBit) != 0; }

  // No range check: 0 <= position < GetSize().
  K& GetKeyAt(int position) { return m_aKey[position]; }
  const K& GetKeyAt(int position) const { return m_aKey[position]; }
  V& GetValueAt(int position) { return Values()[position]; }
  const V& GetValueAt(int position) const { return Values()[position]; }

  // First position whose key equals `key` (texts by their code units, with case), or -1.
  int FindKey(const K& key) const {
    for (int i = 0; i < m_nSize; ++i)
      if (m_aKey[i] == key) return i;
    return -1;
  }

  BOOL Add(const K& key, const V& value) {
    if (bUniqueKeys && FindKey(key) != -1) return FALSE;
    return Append(key, value);
  }

  // Moves the entries from `position` on one slot back and puts the new entry there; no presence
  // test. FALSE for a position outside 0..count or when the arrays cannot grow.
  BOOL InsertAt(int position, const K& key, const V& value) { return InsertCopy(position, key, value); }

  BOOL RemoveAt(int position) {
    VxMapsDetail::Taken<K, V> taken;
    return TakeAt(position, taken);
  }

  void RemoveAll() {
    if (m_aKey) RemoveEntries();  // without arrays nothing to destroy (an emptied map's destructors)
  }

  // Empties the map like RemoveAll, but hands each value, last to first, to `take`, which takes
  // over what it holds: the values are not destroyed here (the keys are).
  template <class Fn>
  void RemoveAllTaking(Fn take) {
    if (!m_aKey) return;
    const Detached all = Detach();
    for (int i = all.count - 1; i >= 0; --i) {
      take(all.values[i]);
      if (!VxMapsDetail::DestroysNothing(all.keys[i])) all.keys[i].~K();
    }
    all.Free();
  }

  // What the arrays of `capacity` entries take.
  static constexpr size_t StorageBytes(int capacity) {
    return Head::Bytes(capacity) + ValuesOffset(capacity) + static_cast<size_t>(capacity) * sizeof(V);
  }
  // Lets a map that has no arrays yet keep `capacity` entries in `memory` (StorageBytes of it,
  // aligned for the entries), which its owner keeps for longer than the map: it is never freed here,
  // and growing past it moves the entries to arrays of the map's own. False (nothing changed) for a
  // map that has arrays.
  bool UseStorage(void* memory, int capacity) {
    if (!memory || capacity <= 0 || m_aKey || capacity > MaxCapacity()) return false;
    auto* base = static_cast<unsigned char*>(memory);
    const size_t head = Head::Bytes(capacity);
    if (head) std::memset(base, 0, head);
    m_aKey = reinterpret_cast<K*>(base + head);
    CapacitySet(capacity, true);
    return true;
  }

  // Makes room for `capacity` entries at once (a caller that knows how many come); false when the
  // arrays cannot grow, or not past MaxCapacity, which leaves the map as it was.
  bool Reserve(int capacity) {
    if (capacity <= GetAllocSize()) return true;
    if (capacity > MaxCapacity()) return false;
    return ResizeTo(capacity);
  }

  // Constructs copies in the slot without destroying what it held.
  void InternalSetAtIndex(int position, const K& key, const V& value) {
    new (m_aKey + position) K(key);
    new (Values() + position) V(value);
  }

 protected:
  // The capacity word: the capacity in the low bits; the top bit tells lent arrays; the bit below
  // it is the derived map's own flag, where the largest capacity leaves it free.
  static constexpr int kMaxCapacity = static_cast<int>(INT32_MAX / (sizeof(K) > sizeof(V) ? sizeof(K) : sizeof(V)));
  static constexpr uint32_t kLentBit = 0x80000000u;
  static constexpr uint32_t kOwnFlagBit = kMaxCapacity < 0x40000000 ? 0x40000000u : 0;
  static constexpr uint32_t kCapacityMask = ~(kLentBit | kOwnFlagBit);

  bool OwnFlag() const { return (m_nAllocWord & kOwnFlagBit) != 0; }
  void OwnFlagSet(bool on) {
    static_assert(kOwnFlagBit != 0, "the capacity leaves no bit for the flag");
    m_nAllocWord = on ? m_nAllocWord | kOwnFlagBit : m_nAllocWord & ~kOwnFlagBit;
  }

  K* Keys() const { return m_aKey; }
  // The derived map's record in front of the keys (Head::Bytes of the capacity; null when none).
  void* HeadRecord() const { return Head::Bytes(GetAllocSize()) ? Block() : nullptr; }
  // The value array: behind the keys, at the offset of the current capacity.
  V* Values() const {
    return reinterpret_cast<V*>(reinterpret_cast<unsigned char*>(m_aKey) + ValuesOffset(GetAllocSize()));
  }

  // Exchanges arrays, count, capacity and the lent flag with `other`; each keeps its own flag.
  void SwapArrays(CSimpleMap2& other) {
    std::swap(m_aKey, other.m_aKey);
    std::swap(m_nSize, other.m_nSize);
    const uint32_t mine = m_nAllocWord, theirs = other.m_nAllocWord;
    m_nAllocWord = (theirs & ~kOwnFlagBit) | (mine & kOwnFlagBit);
    other.m_nAllocWord = (mine & ~kOwnFlagBit) | (theirs & kOwnFlagBit);
  }

  // The arrays taken out of a map, which is left empty: the entries are the taker's to destroy.
  struct Detached {
    K* keys;
    V* values;
    int count;
    bool lent;
    void* block;  // the allocation, the head in front of the keys included
    void Free() const {
      if (!lent) std::free(block);  // the values lie in the same allocation
    }
  };
  Detached Detach() {
    const Detached all{m_aKey, Values(), m_nSize, IsStorageLent(), Block()};
    m_aKey = nullptr;
    m_nSize = 0;
    m_nAllocWord &= kOwnFlagBit;
    return all;
  }
  // Entries that hold nothing of their own are passed over: emptying a table of them only reads it.
  void RemoveEntries() {
    const Detached all = Detach();
    for (int i = 0; i < all.count; ++i) {
      if (!VxMapsDetail::DestroysNothing(all.keys[i])) all.keys[i].~K();
      if (!VxMapsDetail::DestroysNothing(all.values[i])) all.values[i].~V();
    }
    all.Free();
  }

  template <class KS, class VS = V>
  BOOL Append(const KS& key, const VS& value) {
    // With room left the entry is made in its slot, which it leaves again when a copy fails: its
    // bytes are not staged and moved (a move that reads them back wider than they were written
    // waits for the writes to land).
    if (m_nSize < GetAllocSize()) return AppendInPlace(key, value);
    VxMapsDetail::Staged<K> stagedKey(key);
    VxMapsDetail::Staged<V> stagedValue(value);
    if (!stagedKey.Ok() || !stagedValue.Ok() || !GrowIfFull()) return FALSE;
    stagedKey.MoveTo(m_aKey + m_nSize);
    stagedValue.MoveTo(Values() + m_nSize);
    ++m_nSize;
    return TRUE;
  }

  template <class KS, class VS>
  BOOL AppendInPlace(const KS& key, const VS& value) {
    K* slotKey = new (m_aKey + m_nSize) K(key);
    V* slotValue;
    try {
      slotValue = VxMapsDetail::ConstructAt<V>(Values() + m_nSize, value);
    } catch (...) {
      slotKey->~K();
      throw;
    }
    if (!VxMapsDetail::CopyOk(key, *slotKey) || !VxMapsDetail::CopyOk(value, *slotValue)) {
      slotValue->~V();
      slotKey->~K();
      return FALSE;
    }
    ++m_nSize;
    return TRUE;
  }

  template <class KS, class VS = V>
  BOOL InsertCopy(int position, const KS& key, const VS& value) {
    if (position < 0 || position > m_nSize) return FALSE;
    VxMapsDetail::Staged<K> stagedKey(key);
    VxMapsDetail::Staged<V> stagedValue(value);
    if (!stagedKey.Ok() || !stagedValue.Ok() || !GrowIfFull()) return FALSE;
    V* const values = Values();
    const size_t behind = static_cast<size_t>(m_nSize - position);
    std::memmove(static_cast<void*>(m_aKey + position + 1), static_cast<void*>(m_aKey + position), behind * sizeof(K));
    std::memmove(static_cast<void*>(values + position + 1), static_cast<void*>(values + position), behind * sizeof(V));
    stagedKey.MoveTo(m_aKey + position);
    stagedValue.MoveTo(values + position);
    ++m_nSize;
    return TRUE;
  }

  // Takes the entry out of the arrays and closes the gap; the caller destroys it.
  bool TakeAt(int position, VxMapsDetail::Taken<K, V>& taken) {
    if (position < 0 || position >= m_nSize) return false;
    V* const values = Values();
    taken.From(m_aKey + position, values + position);
    const size_t behind = static_cast<size_t>(m_nSize - position - 1);
    std::memmove(static_cast<void*>(m_aKey + position), static_cast<void*>(m_aKey + position + 1), behind * sizeof(K));
    std::memmove(static_cast<void*>(values + position), static_cast<void*>(values + position + 1), behind * sizeof(V));
    --m_nSize;
    return true;
  }

  // Doubles the arrays when full.
  bool GrowIfFull() {
    if (m_nSize < GetAllocSize()) return true;
    if (m_nSize & 0x40000000) return false;
    const int capacity = m_nSize == 0 ? 1 : 2 * m_nSize;
    if (capacity > MaxCapacity()) return false;
    return ResizeTo(capacity);
  }

  // Where the values start in the allocation of `capacity` entries: behind the keys.
  static constexpr size_t ValuesOffset(int capacity) {
    return (static_cast<size_t>(capacity) * sizeof(K) + alignof(V) - 1) & ~(alignof(V) - 1);
  }

  // Grows both arrays, which share one allocation, to `capacity` entries; the values move up behind
  // the larger key array, and the keys behind a head that grew (a head never shrinks as the
  // capacity grows). The head's bytes go along; a new head starts zero. When memory is refused the
  // map stays as it was.
  bool ResizeTo(int capacity) {
    static_assert(alignof(K) <= alignof(std::max_align_t) && alignof(V) <= alignof(std::max_align_t));
    const size_t bytes = StorageBytes(capacity);
    const bool lent = IsStorageLent();
    const int oldCapacity = GetAllocSize();
    const size_t oldHead = m_aKey ? Head::Bytes(oldCapacity) : 0, head = Head::Bytes(capacity);
    const size_t from = oldHead + ValuesOffset(oldCapacity), to = head + ValuesOffset(capacity);
    const size_t keyBytes = static_cast<size_t>(m_nSize) * sizeof(K), valueBytes = static_cast<size_t>(m_nSize) * sizeof(V);
    const size_t kept = oldHead < head ? oldHead : head;
    void* block = lent ? std::malloc(bytes) : std::realloc(Block(), bytes);
    if (!block) return false;
    auto* base = static_cast<unsigned char*>(block);
    if (lent) {
      // Out of the lent memory, which stays with its owner.
      const auto* old = static_cast<const unsigned char*>(Block());
      if (kept) std::memcpy(base, old, kept);
      if (keyBytes) std::memcpy(base + head, old + oldHead, keyBytes);
      if (valueBytes) std::memcpy(base + to, old + from, valueBytes);
    } else {
      // In place: the values first, to the top, then the keys (neither lands on the other's bytes).
      if (valueBytes) std::memmove(base + to, base + from, valueBytes);
      if (keyBytes && head != oldHead) std::memmove(base + head, base + oldHead, keyBytes);
    }
    if (head > kept) std::memset(base + kept, 0, head - kept);
    m_aKey = reinterpret_cast<K*>(base + head);
    CapacitySet(capacity, false);
    return true;
  }

 private:
  // The start of the allocation (or lent area): the head, then the keys.
  void* Block() const {
    return m_aKey ? reinterpret_cast<unsigned char*>(m_aKey) - Head::Bytes(GetAllocSize()) : nullptr;
  }
  void CapacitySet(int capacity, bool lent) {
    m_nAllocWord = (m_nAllocWord & kOwnFlagBit) | static_cast<uint32_t>(capacity) | (lent ? kLentBit : 0);
  }

  K* m_aKey = nullptr;
  int m_nSize = 0;
  uint32_t m_nAllocWord = 0;  // the capacity and the two flags
};

// A text key of the hashed maps: the text (null for the null key) and the hash it is found by. The
// text is the key's own copy, or borrowed from storage that outlives the entry (the XML parser's
// text blocks): a borrowed text is never freed here.
class CStrMapKey {
 public:
  BSTR m_str = nullptr;

  // The hashes the maps key by use the low 63 bits (HashOf masks them); the top bit of the stored
  // hash tells whether the text is borrowed, so a key takes two words.
  static constexpr uint64_t kHashMask = ~(uint64_t{1} << 63);

  explicit CStrMapKey(const VxMapsDetail::KeySource& source)
      : m_nHash((source.hash & kHashMask) | (source.borrow ? ~kHashMask : 0)) {
    if (!source.p) return;
    if (source.borrow)
      m_str = const_cast<BSTR>(source.p);
    else
      m_str = source.n < 0 ? SysAllocString(source.p) : SysAllocStringLen(source.p, static_cast<UINT>(source.n));
  }
  ~CStrMapKey() {
    if (!Borrowed()) SysFreeString(m_str);
  }
  CStrMapKey(const CStrMapKey&) = delete;
  CStrMapKey& operator=(const CStrMapKey&) = delete;

  unsigned int Length() const { return SysStringLen(m_str); }
  uint64_t Hash() const { return m_nHash & kHashMask; }
  bool Borrowed() const { return (m_nHash & ~kHashMask) != 0; }
  bool DestroysNothing() const { return Borrowed() || !m_str; }

 private:
  uint64_t m_nHash = 0;  // the hash, and the borrowed flag in its top bit
};
static_assert(sizeof(CStrMapKey) == 2 * sizeof(void*), "a map key is its text and its hash");

inline bool VxMapsDetail::CopyOk(const KeySource& source, const CStrMapKey& copy) { return !source.p || copy.m_str; }

// The common part of the hashed maps: text keys with their hashes, the fold flag of the hash, and
// the index, which exists only while the table has kIndexFrom entries or more and lies in front of
// the keys (so the map itself is no larger than a plain one). `bMulti` lets several entries share a
// key.
template <class V, bool bMulti>
class CStrIndexMapBase : public CSimpleMap2<CStrMapKey, V, true, VxMapsDetail::IndexHead> {
  using Base = CSimpleMap2<CStrMapKey, V, true, VxMapsDetail::IndexHead>;

 public:
  static constexpr int kIndexFrom = VxMapsDetail::kIndexFrom;

  // Letter case is folded by every map of the family; the flag lies in a spare bit of the capacity.
  CStrIndexMapBase() { this->OwnFlagSet(true); }
  ~CStrIndexMapBase() { RemoveAll(); }

  // The fold flag the keys are hashed with (1: letter case folded).
  BYTE Fold() const { return this->OwnFlag() ? 1 : 0; }
  void SetFold(bool fold) { this->OwnFlagSet(fold); }

  uint64_t HashOf(const char16_t* key, int length = -1) const {
    return StrHashW(key, Fold(), length) & CStrMapKey::kHashMask;
  }

  // The n-th (0-based) position whose key has that hash, or -1.
  int FindHashed(uint64_t hash, int n = 0) const {
    if (n < 0) return -1;
    if (const VxMapsDetail::HashIndex* index = Index(); index && index->built()) return index->Find(hash, n);
    const CStrMapKey* keys = this->Keys();
    for (int i = 0, count = this->GetSize(); i < count; ++i)
      if (keys[i].Hash() == hash && n-- == 0) return i;
    return -1;
  }

  BOOL RemoveAt(int position) {
    VxMapsDetail::Taken<CStrMapKey, V> taken;
    if (!this->TakeAt(position, taken)) return FALSE;
    Rehash();
    return TRUE;
  }

  // Removes the entries at these positions (in any order, repeats counted once) and builds the
  // index once for all of them; positions outside the table are skipped. The number removed.
  int RemoveAtEach(std::vector<int> positions) {
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    int removed = 0;
    for (const int position : positions) {  // from the back, so that the ones before stay in place
      VxMapsDetail::Taken<CStrMapKey, V> taken;
      if (this->TakeAt(position, taken)) ++removed;
    }
    if (removed) Rehash();
    return removed;
  }

  void RemoveAll() {
    IndexClear();
    Base::RemoveAll();
  }
  template <class Fn>
  void RemoveAllTaking(Fn take) {
    IndexClear();
    Base::RemoveAllTaking(take);
  }

  // Exchanges the whole contents with `other` (the fold flags stay; the indexes go with their
  // arrays): emptying a table this way allocates nothing.
  void SwapContents(CStrIndexMapBase& other) { this->SwapArrays(other); }

  // Whether lookups go through the index (else they compare the stored hashes).
  bool IndexBuilt() const {
    const VxMapsDetail::HashIndex* index = Index();
    return index && index->built();
  }

  // Builds the index again from the stored hashes (after positions changed); a table that became
  // small drops it.
  bool Rehash() {
    if (this->GetSize() < kIndexFrom) {
      IndexClear();
      return true;
    }
    VxMapsDetail::HashIndex& index = *Index();  // kIndexFrom entries or more: the table has one
    index.reset();
    const CStrMapKey* keys = this->Keys();
    const int count = this->GetSize();
    index.ReserveEmpty(count, bMulti);
    for (int i = 0; i < count; ++i) index.Add(keys[i].Hash(), i, !bMulti);
    return true;
  }

 protected:
  // Puts an entry at `position` (0..count; at count it is appended) without a presence test. With
  // `borrow` the key is `key` itself, a BSTR that outlives the entry. The value is made from
  // `value` (a V, or what a V is constructed from).
  template <class VS = V>
  BOOL Put(int position, const char16_t* key, int length, uint64_t hash, bool borrow, const VS& value) {
    const VxMapsDetail::KeySource source{key, length, hash, borrow};
    const bool append = position == this->GetSize();
    if (!(append ? this->Append(source, value) : this->InsertCopy(position, source, value))) return FALSE;
    if (!append || this->GetSize() == kIndexFrom)
      Rehash();
    else if (VxMapsDetail::HashIndex* index = Index(); index && index->built())
      index->Add(hash, position, !bMulti);
    return TRUE;
  }

  // The index record in front of the keys; null for a table with room for fewer than kIndexFrom.
  VxMapsDetail::HashIndex* Index() const { return static_cast<VxMapsDetail::HashIndex*>(this->HeadRecord()); }
  void IndexClear() {
    if (VxMapsDetail::HashIndex* index = Index()) index->clear();
  }
};

// An index that tables of the same keys at the same positions use in common (CStrHashMap's
// IndexShare and IndexAdopt) until each one's first change of its keys; it holds one reference.
class CStrHashIndexShare {
 public:
  CStrHashIndexShare() = default;
  CStrHashIndexShare(CStrHashIndexShare&& other) noexcept : m_index(other.m_index) { other.m_index = {}; }
  CStrHashIndexShare& operator=(CStrHashIndexShare&& other) noexcept {
    if (this != &other) {
      m_index.clear();
      m_index = other.m_index;
      other.m_index = {};
    }
    return *this;
  }
  ~CStrHashIndexShare() { m_index.clear(); }
  bool IsEmpty() const { return !m_index.built(); }

 private:
  template <class V>
  friend class CStrHashMap;
  VxMapsDetail::HashIndex m_index;
};

// One entry per key (per hash).
template <class V>
class CStrHashMap : public CStrIndexMapBase<V, false> {

 public:
  // Position of the key (`length` characters, or up to the terminator when negative), or -1.
  int FindIndex(const char16_t* key, int length = -1) const { return this->FindHashed(this->HashOf(key, length)); }
  int FindIndexSz(const char16_t* key) const { return FindIndex(key, -1); }

  BOOL Add(const char16_t* key, const V& value) {
    const uint64_t hash = this->HashOf(key);
    if (this->FindHashed(hash) != -1) return FALSE;
    return this->Put(this->GetSize(), key, -1, hash, false, value);
  }

  // The same with a key of `length` characters, copied once into the map.
  BOOL AddCounted(const char16_t* key, int length, const V& value) {
    if (!key || length < 0) return FALSE;
    const uint64_t hash = this->HashOf(key, length);
    if (this->FindHashed(hash) != -1) return FALSE;
    return this->Put(this->GetSize(), key, length, hash, false, value);
  }

  // For a caller that looked the key up by its hash (HashOf) and did not find it: the key is hashed
  // once for both. Appended, or inserted at `position` when that lies inside the table; with
  // `borrowed` (a BSTR that outlives the entry, of `length` characters) the key is not copied.
  // The value is a V, or VxMapsDetail::DefaultValue for an empty one.
  template <class VS = V>
  BOOL AddHashed(const char16_t* key, int length, uint64_t hash, const VS& value, int position = -1,
                 const char16_t* borrowed = nullptr) {
    if (!key || length < 0) return FALSE;
    const int at = position >= 0 && position < this->GetSize() ? position : this->GetSize();
    return borrowed ? this->Put(at, borrowed, length, hash, true, value) : this->Put(at, key, length, hash, false, value);
  }

  // Appends like AddHashed without indexing the entry: for a caller that fills a table and then
  // indexes it in one step (IndexAdopt or Rehash). Until then lookups compare the stored hashes.
  template <class VS = V>
  BOOL AppendUnindexed(const char16_t* key, int length, uint64_t hash, const VS& value, const char16_t* borrowed = nullptr) {
    if (!key || length < 0) return FALSE;
    this->IndexClear();
    const VxMapsDetail::KeySource source{borrowed ? borrowed : key, length, hash, borrowed != nullptr};
    return this->Append(source, value);
  }

  // Hands `share` (empty) a shared copy of this table's index for other tables of the same keys at
  // the same positions (this table keeps its own); false for a table without an index.
  bool IndexShare(CStrHashIndexShare& share) const {
    VxMapsDetail::HashIndex* index = this->Index();
    return index && share.IsEmpty() && index->ShareWith(share.m_index);
  }
  // Takes the shared index when it holds exactly this table's keys at their positions, else
  // builds an own one; true when shared.
  bool IndexAdopt(const CStrHashIndexShare& share) {
    VxMapsDetail::HashIndex* index = this->Index();
    const int count = this->GetSize();
    bool same = index && count >= this->kIndexFrom && share.m_index.size() == count;
    for (int i = 0; same && i < count; ++i) same = share.m_index.Find(this->Keys()[i].Hash()) == i;
    if (same) {
      index->clear();
      if (share.m_index.ShareWith(*index)) return true;
    }
    this->Rehash();
    return false;
  }

  BOOL InsertAt(int position, const char16_t* key, const V& value) {
    const uint64_t hash = this->HashOf(key);
    if (position < 0 || position > this->GetSize() || this->FindHashed(hash) != -1) return FALSE;
    return this->Put(position, key, -1, hash, false, value);
  }

  BOOL Remove(const char16_t* key) {
    const int position = FindIndex(key);
    return position == -1 ? FALSE : this->RemoveAt(position);
  }

  // Name sets of the attribute-information scheme: every key of the other map, in its order, with
  // false for attribute names and true for child names. A name already present (or one for which
  // the arrays cannot grow) is skipped; returns the number appended.
  template <class M>
  int AddAttributeNames(const M& attributes)
    requires std::is_same_v<V, bool>
  {
    return AddNames(attributes, false);
  }
  template <class M>
  int AddNodeNames(const M& nodes)
    requires std::is_same_v<V, bool>
  {
    return AddNames(nodes, true);
  }

 private:
  template <class M>
  int AddNames(const M& from, bool value) {
    int added = 0;
    for (int i = 0; i < from.GetSize(); ++i)
      if (Add(from.GetKeyAt(i).m_str, value)) ++added;
    return added;
  }
};

// Several entries per key; a key's positions are found in ascending order.
template <class V>
class CStrHashMultiMap : public CStrIndexMapBase<V, true> {
 public:
  int FindFirst(const char16_t* key) const { return FindIndexNth(key, -1, 0); }

  // The n-th (0-based) position of the key, or -1.
  int FindIndexNth(const char16_t* key, int length, int n) const {
    return this->FindHashed(this->HashOf(key, length), n);
  }

  // First position whose value holds that very object.
  template <class P>
  int FindVal(const P* object) const {
    for (int i = 0; i < this->GetSize(); ++i)
      if (VxMapsDetail::Holds(this->GetValueAt(i), object)) return i;
    return -1;
  }

  template <class VS = V>
  BOOL Add(const char16_t* key, const VS& value) {
    return this->Put(this->GetSize(), key, -1, this->HashOf(key), false, value);
  }

  // Appends an entry whose key `borrowed` is a BSTR that outlives the entry (not copied).
  template <class VS = V>
  BOOL AddBorrowed(BSTR borrowed, const VS& value) {
    return this->Put(this->GetSize(), borrowed, -1, this->HashOf(borrowed), borrowed != nullptr, value);
  }

  BOOL InsertAt(int position, const char16_t* key, const V& value) {
    if (position < 0 || position > this->GetSize()) return FALSE;
    return this->Put(position, key, -1, this->HashOf(key), false, value);
  }

  // Replaces key and value of the entry in place (a child renamed in its parent).
  BOOL SetAtIndex(int position, const char16_t* key, const V& value) {
    if (position < 0 || position >= this->GetSize()) return FALSE;
    VxMapsDetail::Staged<CStrMapKey> stagedKey(VxMapsDetail::KeySource{key, -1, this->HashOf(key), false});
    VxMapsDetail::Staged<V> stagedValue(value);
    if (!stagedKey.Ok() || !stagedValue.Ok()) return FALSE;
    VxMapsDetail::Taken<CStrMapKey, V> old;
    CStrMapKey* const keySlot = this->Keys() + position;
    V* const slot = this->Values() + position;
    old.From(keySlot, slot);
    stagedKey.MoveTo(keySlot);
    stagedValue.MoveTo(slot);
    this->Rehash();
    return TRUE;
  }

  BOOL Remove(const char16_t* key) {
    const int position = FindFirst(key);
    return position == -1 ? FALSE : this->RemoveAt(position);
  }
};

static_assert(sizeof(CSimpleMap2<int, int, true>) == sizeof(void*) + 8, "a map is its key array, count and capacity");
static_assert(sizeof(CStrHashMap<int>) == sizeof(void*) + 8, "a hashed map keeps its index in front of its keys");
