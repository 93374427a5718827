#include "XML/XMLWriteBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace XMLParse {

namespace {

// The first block: enough for a small node without growing.
constexpr size_t kFirstCapacity = 1024;

// The text grows without zeroing what it gains: the writers fill it, and what they leave is cut
// off before the text is handed over.
bool Resize(BSTR& text, size_t length) {
  if (length > UINT(-1) / sizeof(char16_t)) return false;
  return SysReAllocStringLenUnset(&text, static_cast<UINT>(length)) != FALSE;
}

}  // namespace

void XMLWriteBuffer::AppendLong(const char16_t* text, size_t length) {
  if (length > m_capacity - m_size) Grow(length);
  std::memcpy(m_text + m_size, text, length * sizeof(char16_t));
  m_size += length;
}

void XMLWriteBuffer::append(size_t count, char16_t c) {
  if (count > m_capacity - m_size) Grow(count);
  std::fill_n(m_text + m_size, count, c);
  m_size += count;
}

void XMLWriteBuffer::Grow(size_t more) {
  const size_t needed = m_size + more;
  if (needed < m_size) throw std::bad_alloc();
  // Growing by half keeps the number of moves logarithmic and what a large text holds in reserve
  // (and the heap zeroes for it) at a third at most; near the largest BSTR, the exact need.
  const size_t wanted = std::max({needed, m_capacity + m_capacity / 2, kFirstCapacity});
  if (!Resize(m_text, wanted) && (wanted == needed || !Resize(m_text, needed))) throw std::bad_alloc();
  m_capacity = SysStringLen(m_text);
}

BSTR XMLWriteBuffer::Detach() {
  BSTR text = nullptr;
  if (m_size > 0) {
    if (m_size < m_capacity && !Resize(m_text, m_size)) throw std::bad_alloc();
    text = m_text;
    m_text = nullptr;
  }
  SysFreeString(m_text);
  m_text = nullptr;
  m_size = m_capacity = 0;
  return text;
}

}  // namespace XMLParse
