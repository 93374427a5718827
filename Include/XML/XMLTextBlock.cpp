#include "XML/XMLTextBlock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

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
  // In the module's own storage and never destroyed: trees may still be released while the process
  // exits.
  alignas(KeptBlocks) static unsigned char storage[sizeof(KeptBlocks)];
  static KeptBlocks* kept = new (storage) KeptBlocks;
  return *kept;
}

// Gives the kept memory back when the module unloads (or the process ends): nothing would reach it
// once the module's storage is gone. The list itself stays usable.
struct KeptRelease {
  ~KeptRelease() { Kept().FreeAll(); }
} g_keptRelease;

}  // namespace

XMLTextBlock* XMLTextBlock::Create(size_t bytes) {
  const size_t capacity = (bytes + 7) & ~size_t{7};
  void* memory = capacity == kParserBytes ? Kept().Take() : nullptr;
  if (!memory) memory = std::malloc(sizeof(XMLTextBlock) + capacity);
  if (!memory) return nullptr;
  return new (memory) XMLTextBlock(capacity);
}

void XMLTextBlock::Release(long count) {
  if (m_nRefs.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  const bool keep = m_nCapacity == kParserBytes;
  this->~XMLTextBlock();
  if (!keep || !Kept().Give(this)) std::free(this);
}

void XMLTextBlock::KeptFree() { Kept().FreeAll(); }

size_t XMLTextBlock::KeptCount() { return Kept().Count(); }

void XMLTextBlock::Prepay(long count) {
  if (count <= 0) return;
  m_nRefs.fetch_add(count, std::memory_order_relaxed);
  m_nPrepaid += count;
}

void XMLTextBlock::ReturnPrepaid() {
  const long left = std::exchange(m_nPrepaid, 0);
  if (left > 0) Release(left);
}

}  // namespace XMLParse
