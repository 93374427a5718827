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

}  // namespace XMLParse
