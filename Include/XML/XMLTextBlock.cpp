#include "XML/XMLTextBlock.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace XMLParse {

static_assert(sizeof(XMLTextBlock) % 8 == 0, "the texts of a block start 8-byte aligned");

XMLTextBlock* XMLTextBlock::Create(size_t bytes) {
  const size_t capacity = (bytes + 7) & ~size_t{7};
  void* memory = std::malloc(sizeof(XMLTextBlock) + capacity);
  if (!memory) return nullptr;
  return new (memory) XMLTextBlock(capacity);
}

void XMLTextBlock::Release() {
  if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  this->~XMLTextBlock();
  std::free(this);
}

void* XMLTextBlock::Allocate(size_t bytes) {
  const size_t needed = (bytes + 7) & ~size_t{7};
  if (needed > Room() || needed < bytes) return nullptr;
  BYTE* at = Data() + m_nUsed;
  m_nUsed += needed;
  return at;
}

BSTR XMLTextBlock::Store(LPCWSTR text, size_t length) {
  const size_t needed = Needed(length);
  if (needed > Room() || length > 0x3FFFFFF0u) return nullptr;
  BYTE* at = Data() + m_nUsed;
  m_nUsed += needed;
  const auto bytes = static_cast<uint32_t>(length * 2);
  std::memset(at, 0, 4);
  std::memcpy(at + 4, &bytes, 4);
  if (length) std::memcpy(at + 8, text, bytes);
  std::memset(at + 8 + bytes, 0, needed - 8 - bytes);
  return reinterpret_cast<BSTR>(at + 8);
}

}  // namespace XMLParse
