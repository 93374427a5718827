#include "DSTL/CoTaskStringList.h"

#include <cstring>

namespace {
constexpr size_t kCharsStep = 8192;  // characters
constexpr size_t kIndexStep = 2048;  // bytes
constexpr size_t kIndexHead = 8;     // the count, padded to the first offset
}  // namespace

bool CoTaskStringList::Add(const WCHAR* text, size_t cch) {
  if (!text && cch != 0) return false;
  if (m_cchUsed + cch + 1 > m_cchCapacity) {
    size_t capacity = (m_cchUsed + cch) / kCharsStep * kCharsStep + kCharsStep;
    void* grown = CoTaskMemRealloc(m_pChars, capacity * sizeof(WCHAR));
    if (!grown) {
      Clear();
      return false;
    }
    m_pChars = static_cast<WCHAR*>(grown);
    m_cchCapacity = capacity;
  }
  if (!m_pIndex || m_cbIndexUsed + sizeof(uint64_t) > m_cbIndexCapacity) {
    size_t used = m_pIndex ? m_cbIndexUsed : kIndexHead;
    size_t capacity = (used + sizeof(uint64_t)) / kIndexStep * kIndexStep + kIndexStep;
    void* grown = CoTaskMemRealloc(m_pIndex, capacity);
    if (!grown) {
      Clear();
      return false;
    }
    if (!m_pIndex) {
      *static_cast<DWORD*>(grown) = 0;
      m_cbIndexUsed = kIndexHead;
    }
    m_pIndex = static_cast<BYTE*>(grown);
    m_cbIndexCapacity = capacity;
  }
  if (cch) std::memcpy(m_pChars + m_cchUsed, text, cch * sizeof(WCHAR));
  m_pChars[m_cchUsed + cch] = 0;
  uint64_t offset = m_cchUsed;
  std::memcpy(m_pIndex + m_cbIndexUsed, &offset, sizeof(offset));
  ++*reinterpret_cast<DWORD*>(m_pIndex);
  m_cchUsed += cch + 1;
  m_cbIndexUsed += sizeof(uint64_t);
  return true;
}

bool CoTaskStringList::AddSz(const WCHAR* text) { return Add(text, text ? wcslen(text) : 0); }

const WCHAR* CoTaskStringList::At(DWORD index) const {
  if (index >= Count()) return nullptr;
  uint64_t offset;
  std::memcpy(&offset, m_pIndex + kIndexHead + index * sizeof(uint64_t), sizeof(offset));
  return m_pChars + offset;
}

void* CoTaskStringList::Pack() const {
  const DWORD count = Count();
  // The pointers start at the first pointer-aligned place after the count.
  const size_t cbHead = count ? sizeof(WCHAR*) + count * sizeof(WCHAR*) : sizeof(DWORD);
  const size_t cbChars = m_cchUsed * sizeof(WCHAR);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(cbHead + cbChars));
  if (!block) return nullptr;
  *reinterpret_cast<DWORD*>(block) = count;
  if (count) {
    auto* chars = reinterpret_cast<WCHAR*>(block + cbHead);
    std::memcpy(chars, m_pChars, cbChars);
    auto** pointers = reinterpret_cast<WCHAR**>(block + sizeof(WCHAR*));
    for (DWORD i = 0; i < count; ++i) pointers[i] = chars + (At(i) - m_pChars);
  }
  return block;
}

void CoTaskStringList::Clear() {
  CoTaskMemFree(m_pChars);
  CoTaskMemFree(m_pIndex);
  m_pChars = nullptr;
  m_pIndex = nullptr;
  m_cchCapacity = m_cchUsed = 0;
  m_cbIndexCapacity = m_cbIndexUsed = 0;
}
