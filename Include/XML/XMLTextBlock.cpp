#include "XML/XMLTextBlock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sanitizer/asan_interface.h>

namespace XMLParse {

static_assert(sizeof(XMLTextBlock) % 8 == 0, "the texts of a block start 8-byte aligned");

namespace {

constexpr size_t kKeptMemoryBytes = sizeof(XMLTextBlock) + XMLTextBlock::kParserBytes;

// The memory of released blocks of the parser's size, a list through the memory itself, at most
// kKeptBytes of it. A kept block is poisoned for the address sanitizer but for its link, so a node
// read after its tree went is still caught.
class KeptBlocks {
 public:
  void* Take() {
    Free* first;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      first = m_pFirst;
      if (!first) return nullptr;
      m_pFirst = first->next;
      --m_nCount;
    }
    ASAN_UNPOISON_MEMORY_REGION(first, kKeptMemoryBytes);
    return first;
  }
  // False when the list is full: the caller frees the memory.
  bool Give(void* memory) {
    auto* free = static_cast<Free*>(memory);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_nCount >= XMLTextBlock::kKeptBytes / kKeptMemoryBytes) return false;
    free->next = m_pFirst;
    ASAN_POISON_MEMORY_REGION(free + 1, kKeptMemoryBytes - sizeof(Free));
    m_pFirst = free;
    ++m_nCount;
    return true;
  }
  void FreeAll() {
    Free* first;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      first = m_pFirst;
      m_pFirst = nullptr;
      m_nCount = 0;
    }
    while (first) {
      Free* next = first->next;
      ASAN_UNPOISON_MEMORY_REGION(first, kKeptMemoryBytes);
      std::free(first);
      first = next;
    }
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nCount;
  }

 private:
  struct Free {
    Free* next;
  };
  std::mutex m_lock;
  Free* m_pFirst = nullptr;
  size_t m_nCount = 0;
};

KeptBlocks& Kept() {
  // Never destroyed: trees may still be released while the process exits.
  static KeptBlocks* kept = new KeptBlocks;
  return *kept;
}

}  // namespace

XMLTextBlock* XMLTextBlock::Create(size_t bytes) {
  const size_t capacity = (bytes + 7) & ~size_t{7};
  void* memory = capacity == kParserBytes ? Kept().Take() : nullptr;
  if (!memory) memory = std::malloc(sizeof(XMLTextBlock) + capacity);
  if (!memory) return nullptr;
  return new (memory) XMLTextBlock(capacity);
}

void XMLTextBlock::Release() {
  if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const bool keep = m_nCapacity == kParserBytes;
  this->~XMLTextBlock();
  if (!keep || !Kept().Give(this)) std::free(this);
}

void XMLTextBlock::KeptFree() { Kept().FreeAll(); }

size_t XMLTextBlock::KeptCount() { return Kept().Count(); }

void* XMLTextBlock::Allocate(size_t bytes) {
  // Texts leave the fill at 4-byte alignment; raw memory starts at the next 8 bytes.
  const size_t start = (m_nUsed + 7) & ~size_t{7};
  const size_t needed = (bytes + 7) & ~size_t{7};
  if (start > m_nCapacity || needed > m_nCapacity - start || needed < bytes) return nullptr;
  BYTE* at = Data() + start;
  m_nUsed = start + needed;
  return at;
}

BSTR XMLTextBlock::SharedFind(size_t slot, LPCWSTR text, size_t length) {
  const size_t at = m_aShared[slot];
  if (!at) return nullptr;
  BYTE* chars = Data() + at;
  uint32_t bytes;
  std::memcpy(&bytes, chars - 4, 4);
  if (bytes != length * 2 || std::memcmp(chars, text, bytes) != 0) return nullptr;
  return reinterpret_cast<BSTR>(chars);
}

BSTR XMLTextBlock::Store(LPCWSTR text, size_t length) {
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
  std::memset(at + 4 + bytes, 0, needed - 4 - bytes);
  const auto offset = static_cast<size_t>(at + 4 - Data());
  if (length && offset <= UINT16_MAX) m_aShared[slot] = static_cast<uint16_t>(offset);
  return reinterpret_cast<BSTR>(at + 4);
}

}  // namespace XMLParse
