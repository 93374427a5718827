/*
 * Converts between time in 100 ns units, sample positions and bytes, fills buffers with a test
 * tone, and implements the byte ring. The conversions divide by the format's rate or block size
 * and return 0 where that is missing, so 0 can mean a refused format as well as a zero position.
 * WFFillTone checks its arguments first, turns levels into codes with WFLevelToSample and stores
 * them frame by frame. The ring's methods share one start and end pair: an end of -1 means empty,
 * an end equal to the start means full.
 */
#include "DSTL/DShowX/DSAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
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
  // Whole seconds and the remainder are converted apart, so that the product with 10^7 stays small
  // for long positions. At 44100 Hz, position 66150 gives 10000000 + 22050 x 10^7 / 44100 =
  // 15000000.
  return (position / rate) * kSecond + (position % rate) * kSecond / rate;
}

LONGLONG DSAudio::TimeToPos(LONGLONG time, const WAVEFORMATEX* format) { return TimeToSamples(time, format, false); }

LONGLONG DSAudio::TimeToSamples(LONGLONG time, const WAVEFORMATEX* format, bool roundUp) {
  const LONGLONG rate = RateOf(format);
  if (!rate) return 0;
  // Rounding up adds 10^7 - 1 before the division: at 48000 Hz a time of 1 gives 0 samples rounded
  // down, but 10047999 / 10^7 = 1 rounded up.
  return rate * (time / kSecond) + (rate * (time % kSecond) + (roundUp ? kSecond - 1 : 0)) / kSecond;
}

LONGLONG DSAudio::BytesToSamples(LONGLONG bytes, const WAVEFORMATEX* format) {
  if (!RateOf(format)) return 0;
  if (VX_ASSERT_AT(kSource, format->nBlockAlign != 0) != 1) return 0;
  // The result of this check is not tested, so a partial block is reported and then cut off: 10
  // bytes with a block of 4 give 2 samples.
  VX_ASSERT_AT(kSource, bytes % format->nBlockAlign == 0);
  return bytes / format->nBlockAlign;
}

LONGLONG DSAudio::TimeToBytes(LONGLONG time, const WAVEFORMATEX* format, bool roundUp) {
  if (!RateOf(format)) return 0;
  if (VX_ASSERT_AT(kSource, format->nBlockAlign != 0) != 1) return 0;
  // Going through whole samples keeps the result a multiple of the block size. For 10000 (1 ms) at
  // 44100 Hz and a block of 4, 44.1 samples become 44 or 45, that is 176 or 180 bytes.
  return TimeToSamples(time, format, roundUp) * format->nBlockAlign;
}

LONGLONG DSAudio::BytesToTime(LONGLONG bytes, const WAVEFORMATEX* format) {
  if (!format || !format->nAvgBytesPerSec) return 0;
  return bytes * kSecond / format->nAvgBytesPerSec;
}

LONGLONG WFBytesToTime(LONGLONG bytes, const WAVEFORMATEX* pWF) {
  if (VX_ASSERT_AT(kSource, pWF != 0) != 1) return 0;
  if (VX_ASSERT_AT(kSource, pWF->nAvgBytesPerSec != 0) != 1) return 0;
  return DSAudio::BytesToTime(bytes, pWF);
}

DWORD WFLevelToSample(double dblLevel, WORD wValidBitsPerSample, bool bPCM8) {
  VX_ASSERT_AT(kSource, -1.0 <= dblLevel && dblLevel <= 1.0);
  VX_ASSERT_AT(kSource, 4 <= wValidBitsPerSample || wValidBitsPerSample <= 32);
  if (bPCM8) {
    // Level 0.5 gives 64 + 128 = 192 and -1.0 gives 0; 1.0 would give 256, which no longer fits a
    // byte and is held at 255.
    const int code = static_cast<int>(dblLevel * 128.0) + 128;
    return static_cast<DWORD>(code >= 256 ? 255 : code);
  }
  const auto c = static_cast<int32_t>(std::round(dblLevel * 2147483647.0));
  // Full width leaves here because shifting a 32-bit value by 32 in the mask below is undefined.
  if (wValidBitsPerSample >= 32) return static_cast<DWORD>(c);
  const DWORD mask = (1u << wValidBitsPerSample) - 1u;
  DWORD code = static_cast<DWORD>(c >> (32 - wValidBitsPerSample)) & mask;
  // With 16 bits, level -1.0 shifts down to 0x8000 and is raised to 0x8001 (-32767), the mirror of
  // 0x7FFF for level 1.0.
  if (code == 1u << (wValidBitsPerSample - 1)) ++code;
  return code;
}

namespace {
constexpr double kTwoPi = 6.283185307179586;

// Stores the low byte first, as PCM expects: code 0x8001 in two bytes becomes 01 80.
void SamplePut(BYTE* out, DWORD code, WORD bytes) {
  for (WORD b = 0; b < bytes; ++b) out[b] = static_cast<BYTE>(code >> (8 * b));
}

// The checks of WFFillTone's arguments, each asserted with its condition.
HRESULT FillToneCheck(const WAVEFORMATEX* pWF, DWORD cbLen, DWORD dwFreqHz, double dblLevel, WORD* validBits) {
  if (VX_ASSERT_AT(kSource, pWF->wFormatTag == 1 || pWF->wFormatTag == 0xFFFE) != 1) return E_INVALIDARG;
  const WORD wBits = pWF->wBitsPerSample;
  WORD wValidBits = wBits;
  if (pWF->wFormatTag == 1) {
    if (VX_ASSERT_AT(kSource, wBits == 8 || wBits == 16) != 1) return E_INVALIDARG;
  } else {
    if (VX_ASSERT_AT(kSource, wBits == 8 || wBits == 16 || wBits == 24 || wBits == 32) != 1) return E_INVALIDARG;
    if (VX_ASSERT_AT(kSource, sizeof(WAVEFORMATEX) + sizeof(WORD) < pWF->cbSize) != 1) return E_INVALIDARG;
    wValidBits = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pWF)->Samples.wValidBitsPerSample;
    if (VX_ASSERT_AT(kSource, wValidBits <= wBits) != 1) return E_INVALIDARG;
  }
  // Checked before the block size, because a channel count above 0 and at least 8 bits make the
  // accepted nBlockAlign non-zero, and the next checks and WFFillTone divide by it.
  if (VX_ASSERT_AT(kSource, pWF->nChannels > 0) != 1) return E_INVALIDARG;
  if (VX_ASSERT_AT(kSource, pWF->nBlockAlign == (pWF->nChannels * wBits)/8) != 1) return E_INVALIDARG;
  if (VX_ASSERT_AT(kSource, (cbLen % pWF->nBlockAlign) == 0) != 1) return E_INVALIDARG;
  // The limit of half the rate is exclusive: 24000 Hz is refused at 48000. It also guarantees a
  // non-zero rate for the sine branch, which divides by it.
  if (VX_ASSERT_AT(kSource, dwFreqHz == (DWORD)-1 || dwFreqHz < pWF->nSamplesPerSec/2) != 1) return E_INVALIDARG;
  if (VX_ASSERT_AT(kSource, -1.0 <= dblLevel && dblLevel <= 1.0) != 1) return E_INVALIDARG;
  *validBits = wValidBits;
  return S_OK;
}
}  // namespace

HRESULT WFFillTone(BYTE* pBuf, DWORD cbLen, const WAVEFORMATEX* pWF, DWORD dwFreqHz, DWORD* pdwPhase, double dblLevel) {
  if (VX_ASSERT_AT(kSource, pBuf != 0) != 1) return E_POINTER;
  if (VX_ASSERT_AT(kSource, cbLen != 0) != 1) return E_POINTER;
  if (VX_ASSERT_AT(kSource, pWF != 0) != 1) return E_POINTER;
  WORD validBits = 0;
  if (const HRESULT hr = FillToneCheck(pWF, cbLen, dwFreqHz, dblLevel, &validBits); FAILED(hr)) return hr;
  const bool pcm8 = pWF->wFormatTag == 1 && pWF->wBitsPerSample == 8;
  const WORD bytes = pWF->wBitsPerSample / 8;
  const DWORD frames = cbLen / pWF->nBlockAlign;
  // The meaning of the phase depends on the branch: a sample index below the rate for a sine, a 0
  // or 1 flag for the square wave. A caller that changes the frequency should start again from 0.
  DWORD phase = pdwPhase ? *pdwPhase : 0;
  auto frameFill = [&](DWORD frame, DWORD code) {
    BYTE* out = pBuf + static_cast<size_t>(frame) * pWF->nBlockAlign;
    for (WORD c = 0; c < pWF->nChannels; ++c) SamplePut(out + c * bytes, code, bytes);
  };
  if (dwFreqHz == 0) {
    const DWORD code = WFLevelToSample(dblLevel, validBits, pcm8);
    for (DWORD f = 0; f < frames; ++f) frameFill(f, code);
    phase = 0;
  } else if (dwFreqHz == 0xFFFFFFFFu) {
    const bool low = phase != 0;
    const DWORD first = WFLevelToSample(low ? -dblLevel : dblLevel, validBits, pcm8);
    const DWORD second = WFLevelToSample(low ? dblLevel : -dblLevel, validBits, pcm8);
    // The second half of one buffer and the first half of the next share a level, so the signal
    // runs +, -, -, +, +, - and a half period lasts one buffer length. With an odd count the
    // second part gets the extra frame.
    for (DWORD f = 0; f < frames; ++f) frameFill(f, f < frames / 2 ? first : second);
    phase = low ? 0 : 1;
  } else {
    const DWORD rate = pWF->nSamplesPerSec;
    DWORD n = phase % rate;
    for (DWORD f = 0; f < frames; ++f) {
      frameFill(f, WFLevelToSample(dblLevel * std::sin(n * kTwoPi * dwFreqHz / rate), validBits, pcm8));
      // The frequency is a whole number of Hz, so the sine repeats exactly after `rate` samples
      // and the index can wrap without a jump.
      n = n + 1 == rate ? 0 : n + 1;
    }
    phase = n;
  }
  if (pdwPhase) *pdwPhase = phase;
  return S_OK;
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
  if (VX_ASSERT_TEXT_AT(kSource, size > 0, "cbSize > 0") != 1) return false;
  // When realloc fails the old block stays valid, and the size and indices have not been touched
  // yet, so the ring keeps its data.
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
  std::vector<BYTE> held;
  try {
    // The held bytes go through a copy because they may be wrapped at the old capacity and Alloc
    // resets the indices. Read does not remove them, so a failed Alloc loses nothing.
    held.resize(GetDataSize());
  } catch (const std::bad_alloc&) {
    VX_ASSERT_TEXT_AT(kSource, false, "pbTemp");
    return false;
  }
  const DWORD kept = Read(held.data(), static_cast<DWORD>(held.size()));
  if (!Alloc(size)) return false;
  return kept == 0 || Write(held.data(), 0, std::min(kept, size));
}

DWORD CRingBuffer::GetDataSize() const {
  if (IsEmpty()) return 0;
  if (m_nEnd > m_nStart) return static_cast<DWORD>(m_nEnd - m_nStart);
  // Covers the wrapped and the full ring. With a size of 8, start 6 and end 2 give 8 - 6 + 2 = 4
  // bytes, and start 3 with end 3 gives all 8.
  return m_cbSize - static_cast<DWORD>(m_nStart) + static_cast<DWORD>(m_nEnd);
}

bool CRingBuffer::GetPointers(DWORD length, BYTE** first, DWORD* firstLength, BYTE** second,
                              DWORD* secondLength) const {
  const DWORD held = std::min(length, GetDataSize());
  const DWORD toEnd = m_cbSize - static_cast<DWORD>(m_nStart);
  // The first piece stops at the end of the buffer: size 8, start 6 and 4 bytes wanted give 2
  // bytes from index 6 and 2 from index 0.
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
  // Emptying must go through Reset: moving the start onto the end would make the ring look full.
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
  if (VX_ASSERT_TEXT_AT(kSource, length <= m_cbSize, "cbLen <= m_cbSize") != 1) return false;
  // A zero length must leave before the end is stored, since an empty ring would otherwise get an
  // end equal to its start and count as full.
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
  // With size 8, start 2 and end 6, writing 6 bytes puts 2 at index 6 and 4 at index 0. The new
  // end is 4, 2 old bytes are lost, and the start moves to 4.
  const LONG newEnd = static_cast<LONG>((end + length) % m_cbSize);
  if (length > free) {
    // The write ran over the oldest bytes: the ring is full from the new end on.
    if (lost) *lost = length - free;
    m_nStart = newEnd;
  }
  m_nEnd = newEnd;
  return true;
}
