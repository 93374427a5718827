// A block of texts that the XML parser writes once and the nodes it makes read for as long as they
// live: names, attribute values and character data stand one after the other in the form of a BSTR
// (length before the text, a terminating zero after it), so that a tree's texts cost one allocation
// per block instead of one per text. The parser also makes its nodes in the blocks (Allocate), so
// that a tree's nodes are not allocated one by one either. Every node whose texts or memory lie in
// a block holds a reference to it; the block goes with the last of them, so a node kept after its
// tree still reads its texts. Only the thread that parses stores into a block; a text changed
// later leaves it for the heap.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "objbase.h"

namespace XMLParse {

class XMLTextBlock {
 public:
  // The size of the blocks the parser makes: small enough that a node kept after its tree keeps
  // little memory with it, large enough that a block serves dozens of nodes.
  static constexpr size_t kParserBytes = 32 * 1024;
  // How much memory of released blocks of the parser's size stays kept for new blocks (see Create).
  static constexpr size_t kKeptBytes = 64u << 20;

  // A new block of at least `bytes` bytes of room, with one reference for the caller; null when
  // memory is refused. A block of the parser's size takes the memory of one released before while
  // any is kept: fresh memory costs the process a page fault per 4 KB on its first write, about as
  // much as parsing the text that fills it.
  static XMLTextBlock* Create(size_t bytes);
  // Gives the memory of every kept block back to the heap.
  static void KeptFree();
  // How many released blocks are kept now.
  static size_t KeptCount();
  void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
  // Gives `count` references back at once.
  void Release(long count = 1);
  // References the filling thread takes ahead in one step, for the nodes it is about to make in the
  // block: AddRefFilling hands one of them out (an atomic step only once they are used up), and
  // ReturnPrepaid gives back those left. Only the filling thread calls these.
  void Prepay(long count);
  void AddRefFilling() {
    if (m_nPrepaid > 0)
      --m_nPrepaid;
    else
      AddRef();
  }
  void ReturnPrepaid();

  // A copy of `length` characters of `text` in BSTR form (SysStringLen reads its length), owned by
  // the block; null when the block has no room left for it. The texts of a block never change, so
  // an equal text stored a little before serves again (attribute names and many values repeat
  // from one element to the next).
  BSTR Store(LPCWSTR text, size_t length) {
    const size_t slot = length ? SharedSlot(text, length) : 0;
    if (length)
      if (BSTR shared = SharedFind(slot, text, length)) return shared;
    const size_t needed = Needed(length);
    if (needed > Room() || length > 0x3FFFFFF0u) return nullptr;
    BYTE* at = Data() + m_nUsed;
    m_nUsed += needed;
    const auto bytes = static_cast<uint32_t>(length * 2);
    std::memcpy(at, &bytes, 4);
    if (length) std::memcpy(at + 4, text, bytes);
    // The terminator, and the padding to 4 bytes that an even length leaves (fixed-size stores).
    static constexpr char16_t kZeros[2] = {};
    std::memcpy(at + 4 + bytes, kZeros, 2);
    if (needed - 4 - bytes == 4) std::memcpy(at + 6 + bytes, kZeros, 2);
    const auto offset = static_cast<size_t>(at + 4 - Data());
    if (length && offset <= UINT16_MAX) m_aShared[slot] = static_cast<uint16_t>(offset);
    return reinterpret_cast<BSTR>(at + 4);
  }
  // `bytes` of raw memory, 8-byte aligned, owned by the block; null when it has no room left.
  void* Allocate(size_t bytes) {
    // Texts leave the fill at 4-byte alignment; raw memory starts at the next 8 bytes.
    const size_t start = (m_nUsed + 7) & ~size_t{7};
    const size_t needed = (bytes + 7) & ~size_t{7};
    if (start > m_nCapacity || needed > m_nCapacity - start || needed < bytes) return nullptr;
    BYTE* at = Data() + start;
    m_nUsed = start + needed;
    return at;
  }
  // What one text of `length` characters takes of a block: its length, its characters and the
  // terminator, at 4-byte alignment. Raw memory (Allocate) may take up to 4 bytes more for its own
  // alignment.
  static size_t Needed(size_t length) { return (4 + 2 * length + 2 + 3) & ~size_t{3}; }
  size_t Room() const { return m_nCapacity - m_nUsed; }

  XMLTextBlock(const XMLTextBlock&) = delete;
  XMLTextBlock& operator=(const XMLTextBlock&) = delete;

 private:
  explicit XMLTextBlock(size_t capacity) : m_nCapacity(capacity) {}
  ~XMLTextBlock() = default;

  // Where the texts that may serve again start, by a hash of their length and a few characters:
  // the offset of their characters in the block, 0 for none (a text further on than an offset
  // holds is not shared).
  static constexpr size_t kSharedSlots = 128;
  static size_t SharedSlot(LPCWSTR text, size_t length) {
    const size_t h = length * 0x9E37u + text[0] * 31u + text[length - 1] * 7u + text[length / 2];
    return (h ^ (h >> 5)) % kSharedSlots;
  }
  BSTR SharedFind(size_t slot, LPCWSTR text, size_t length) {
    const size_t at = m_aShared[slot];
    if (!at) return nullptr;
    BYTE* chars = Data() + at;
    uint32_t bytes;
    std::memcpy(&bytes, chars - 4, 4);
    if (bytes != length * 2 || std::memcmp(chars, text, bytes) != 0) return nullptr;
    return reinterpret_cast<BSTR>(chars);
  }

  std::atomic<long> m_nRefs{1};
  size_t m_nUsed = 0;
  size_t m_nCapacity;
  long m_nPrepaid = 0;  // references taken ahead by the filling thread, not yet handed out
  uint16_t m_aShared[kSharedSlots] = {};
  BYTE* Data() { return reinterpret_cast<BYTE*>(this + 1); }
};

// A counted hold on a block (empty by default).
class XMLTextBlockRef {
 public:
  XMLTextBlockRef() = default;
  // Takes over the caller's reference.
  static XMLTextBlockRef Adopt(XMLTextBlock* block) {
    XMLTextBlockRef ref;
    ref.m_pBlock = block;
    return ref;
  }
  XMLTextBlockRef(const XMLTextBlockRef& other) : m_pBlock(other.m_pBlock) {
    if (m_pBlock) m_pBlock->AddRef();
  }
  XMLTextBlockRef& operator=(const XMLTextBlockRef& other) {
    XMLTextBlockRef copy(other);
    std::swap(m_pBlock, copy.m_pBlock);
    return *this;
  }
  ~XMLTextBlockRef() {
    if (m_pBlock) m_pBlock->Release();
  }
  XMLTextBlock* Get() const { return m_pBlock; }

 private:
  XMLTextBlock* m_pBlock = nullptr;
};

}  // namespace XMLParse
