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

void XMLTextBlock::Release(long count) {
  if (m_nRefs.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  this->~XMLTextBlock();
  std::free(this);
}

void XMLTextBlock::Prepay(long count) {
  if (count <= 0) return;
  m_nRefs.fetch_add(count, std::memory_order_relaxed);
  m_nPrepaid += count;
}

void XMLTextBlock::ReturnPrepaid() {
  const long left = std::exchange(m_nPrepaid, 0);
  if (left > 0) Release(left);
}

void* XMLTextBlock::Allocate(size_t bytes) {
  // Texts leave the fill at 4-byte alignment; raw memory starts at the next 8 bytes.
  const size_t start = (m_nUsed + 7) & ~size_t{7};
  const size_t needed = (bytes + 7) & ~size_t{7};
  if (start > m_nCapacity || needed > m_nCapacity - start || needed < bytes) return nullptr;
  BYTE* at = Data() + start;
  m_nUsed = start + needed;
  return at;
}

BSTR XMLTextBlock::Store(LPCWSTR text, size_t length) {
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
  return reinterpret_cast<BSTR>(at + 4);
}

}  // namespace XMLParse
