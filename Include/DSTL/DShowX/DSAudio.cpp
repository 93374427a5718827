#include "DSTL/DShowX/DSAudio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSAudio";
constexpr LONGLONG kSecond = 10000000;

LONGLONG RateOf(const WAVEFORMATEX* format) {
  if (VX_ASSERT_AT(kSource, format != 0) != 1) return 0;
  if (VX_ASSERT_AT(kSource, format->nSamplesPerSec != 0) != 1) return 0;
  return format->nSamplesPerSec;
}
}  // namespace

LONGLONG DSAudio::PosToTime(LONGLONG position, const WAVEFORMATEX* format) {
  const LONGLONG rate = RateOf(format);
  if (!rate) return 0;
  return (position / rate) * kSecond + (position % rate) * kSecond / rate;
}

LONGLONG DSAudio::TimeToPos(LONGLONG time, const WAVEFORMATEX* format) {
  const LONGLONG rate = RateOf(format);
  if (!rate) return 0;
  return rate * (time / kSecond) + rate * (time % kSecond) / kSecond;
}

LONGLONG DSAudio::BytesToTime(LONGLONG bytes, const WAVEFORMATEX* format) {
  if (!format || !format->nAvgBytesPerSec) return 0;
  return bytes * kSecond / format->nAvgBytesPerSec;
}

CRingBuffer::~CRingBuffer() { Free(); }

void CRingBuffer::Reset() {
  m_nStart = 0;
  m_nEnd = -1;
}

void CRingBuffer::Free() {
  std::free(m_pbBuffer);
  m_pbBuffer = nullptr;
  m_cbSize = 0;
  Reset();
}

bool CRingBuffer::Alloc(DWORD size) {
  if (VX_ASSERT_AT(kSource, size > 0) != 1) return false;
  void* block = std::realloc(m_pbBuffer, size);
  if (!block) return false;
  m_pbBuffer = static_cast<BYTE*>(block);
  m_cbSize = size;
  Reset();
  return true;
}

bool CRingBuffer::Resize(DWORD size) {
  if (size == 0) return false;
  if (size == m_cbSize) return true;
  std::vector<BYTE> held(GetDataSize());
  const DWORD kept = Read(held.data(), static_cast<DWORD>(held.size()));
  if (!Alloc(size)) return false;
  return kept == 0 || Write(held.data(), 0, std::min(kept, size));
}

DWORD CRingBuffer::GetDataSize() const {
  if (IsEmpty()) return 0;
  if (m_nEnd > m_nStart) return static_cast<DWORD>(m_nEnd - m_nStart);
  return m_cbSize - static_cast<DWORD>(m_nStart) + static_cast<DWORD>(m_nEnd);
}

bool CRingBuffer::GetPointers(DWORD length, BYTE** first, DWORD* firstLength, BYTE** second,
                              DWORD* secondLength) const {
  const DWORD held = std::min(length, GetDataSize());
  const DWORD toEnd = m_cbSize - static_cast<DWORD>(m_nStart);
  const DWORD a = std::min(held, toEnd);
  if (first) *first = held ? m_pbBuffer + m_nStart : nullptr;
  if (firstLength) *firstLength = a;
  if (second) *second = held > a ? m_pbBuffer : nullptr;
  if (secondLength) *secondLength = held - a;
  return held > 0;
}

DWORD CRingBuffer::Read(BYTE* destination, DWORD length) const {
  BYTE *first = nullptr, *second = nullptr;
  DWORD a = 0, b = 0;
  if (!destination || !GetPointers(length, &first, &a, &second, &b)) return 0;
  std::memcpy(destination, first, a);
  if (b) std::memcpy(destination + a, second, b);
  return a + b;
}

bool CRingBuffer::Skip(DWORD length) {
  const DWORD held = GetDataSize();
  if (length >= held) {
    Reset();
    return true;
  }
  m_nStart = static_cast<LONG>((static_cast<DWORD>(m_nStart) + length) % m_cbSize);
  return true;
}

bool CRingBuffer::Write(const BYTE* data, int fill, DWORD length, DWORD* lost) {
  if (lost) *lost = 0;
  if (!m_pbBuffer) return false;
  if (VX_ASSERT_AT(kSource, length <= m_cbSize) != 1) return false;
  if (length == 0) return true;
  const DWORD held = GetDataSize();
  const DWORD free = m_cbSize - held;
  const DWORD end = IsEmpty() ? static_cast<DWORD>(m_nStart) : static_cast<DWORD>(m_nEnd) % m_cbSize;
  const DWORD a = std::min(length, m_cbSize - end);
  const BYTE value = fill == 1 ? 0x80 : 0;
  if (data) {
    std::memcpy(m_pbBuffer + end, data, a);
    std::memcpy(m_pbBuffer, data + a, length - a);
  } else {
    std::memset(m_pbBuffer + end, value, a);
    std::memset(m_pbBuffer, value, length - a);
  }
  const LONG newEnd = static_cast<LONG>((end + length) % m_cbSize);
  if (length > free) {
    // The write ran over the oldest bytes: the ring is full from the new end on.
    if (lost) *lost = length - free;
    m_nStart = newEnd;
  }
  m_nEnd = newEnd;
  return true;
}
