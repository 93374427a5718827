/*
 * Keeps two sample counters beside the byte storage of CRingBuffer: m_llBufferWriteMT, the
 * position just after the newest sample, and m_llBufferReadMT, the consumer's position. The
 * position of the oldest sample is derived from the write counter and the bytes held, so appending
 * bytes without advancing that counter would shift the time of everything stored. A timed write
 * turns its time into a position, closes the gap or trims the overlap, then appends. A timed read
 * first goes through ReadAtTimeCounted, which aligns the ring with the wanted position, and then
 * copies the bytes or splits them into planes.
 */
#include "Audio/AudioRing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "Helpers/MixDef.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\AudioRing";
constexpr int kMaxPlanes = 128;

// T supplies only the sample width: values are moved, not converted, so 32-bit floats can pass
// through the int32_t case. With 2 channels the input L0 R0 L1 R1 gives the planes L0 L1 and R0
// R1.
template <class T>
void Deinterleave(const BYTE* src, int channels, int samples, BYTE* const* planes) {
  const T* in = reinterpret_cast<const T*>(src);
  for (int s = 0; s < samples; ++s)
    for (int c = 0; c < channels; ++c) reinterpret_cast<T*>(planes[c])[s] = *in++;
}
template <class T>
void Interleave(const BYTE* const* planes, int channels, int samples, BYTE* dst) {
  T* out = reinterpret_cast<T*>(dst);
  for (int s = 0; s < samples; ++s)
    for (int c = 0; c < channels; ++c) *out++ = reinterpret_cast<const T*>(planes[c])[s];
}
// Three-byte samples are moved as bytes.
struct Sample24 {
  BYTE b[3];
};
// The templates step through memory by sizeof(T), so any padding here would break the three-byte
// stride.
static_assert(sizeof(Sample24) == 3);
}  // namespace

int AudioDeinterleave(const BYTE* src, int channels, int samples, int bytesPerSample, BYTE* const* planes) {
  if (!src || !planes) return -8;
  // Planes are checked before the first copy, so a missing one leaves the others unwritten.
  for (int c = 0; c < channels; ++c)
    if (!planes[c]) return -8;
  switch (bytesPerSample) {
    case 1: Deinterleave<BYTE>(src, channels, samples, planes); return 0;
    case 2: Deinterleave<SHORT>(src, channels, samples, planes); return 0;
    case 3: Deinterleave<Sample24>(src, channels, samples, planes); return 0;
    case 4: Deinterleave<int32_t>(src, channels, samples, planes); return 0;
    default: return -6;
  }
}

int AudioInterleave(const BYTE* const* planes, int channels, int samples, int bytesPerSample, BYTE* dst) {
  if (!dst || !planes) return -8;
  for (int c = 0; c < channels; ++c)
    if (!planes[c]) return -8;
  switch (bytesPerSample) {
    case 1: Interleave<BYTE>(planes, channels, samples, dst); return 0;
    case 2: Interleave<SHORT>(planes, channels, samples, dst); return 0;
    case 3: Interleave<Sample24>(planes, channels, samples, dst); return 0;
    case 4: Interleave<int32_t>(planes, channels, samples, dst); return 0;
    default: return -6;
  }
}

bool CRingBufferEx::Init(const WAVEFORMATEX* format, LONG lengthMs) {
  VX_ASSERT_TEXT_AT(kSource, format && CMTHelp::MTTestWaveFormatPCM(format) == S_OK,
                    "_pWF && AMHelp::IsWFValid( _pWF )");
  // Done before the null check, so that Init without a format leaves an empty ring with no format
  // instead of the previous one.
  Reset(true);
  if (!format) return false;
  m_waveFormatEx = *format;
  // Only the plain structure is copied, so no extra format bytes follow it.
  m_waveFormatEx.cbSize = 0;
  // Widened to 64 bits before multiplying: 192000 bytes/s times 20000 ms does not fit 32 bits. At
  // that rate 500 ms gives 96000 bytes.
  LONGLONG size = static_cast<LONGLONG>(lengthMs) * format->nAvgBytesPerSec / 1000;
  // At 176400 bytes/s with 4-byte blocks, 33 ms gives 5821 bytes, cut to 5820. Pieces that wrap at
  // the end of the ring then still split between frames.
  if (format->nBlockAlign) size -= size % format->nBlockAlign;  // whole sample frames only
  if (size <= 0 || size > 0x7FFFFFFF) {
    Free();
    return false;
  }
  return Alloc(static_cast<DWORD>(size));
}

void CRingBufferEx::Reset(bool clearFormat) {
  CRingBuffer::Reset();
  m_llBufferReadMT = m_llBufferWriteMT = 0;
  if (clearFormat) m_waveFormatEx = WAVEFORMATEX{};
}

LONGLONG CRingBufferEx::PosOf(LONGLONG time) const { return DSAudio::TimeToPos(time, &m_waveFormatEx); }

// Write position less the samples held: with the write position at 48000 and 4000 bytes of 4-byte
// blocks stored, the first sample is 47000. An empty ring gives the write position itself.
LONGLONG CRingBufferEx::FirstPos() const {
  return Block() ? m_llBufferWriteMT - GetDataSize() / Block() : m_llBufferWriteMT;
}

LONGLONG CRingBufferEx::ReadTime() const {
  return m_waveFormatEx.nAvgBytesPerSec ? DSAudio::PosToTime(m_llBufferReadMT, &m_waveFormatEx) : 0;
}
LONGLONG CRingBufferEx::StartTime() const {
  return m_waveFormatEx.nAvgBytesPerSec ? DSAudio::PosToTime(FirstPos(), &m_waveFormatEx) : 0;
}
LONGLONG CRingBufferEx::WriteTime() const {
  return m_waveFormatEx.nAvgBytesPerSec ? DSAudio::PosToTime(m_llBufferWriteMT, &m_waveFormatEx) : 0;
}

LPCWSTR CRingBufferEx::StateText(LPWSTR buffer, size_t size) const {
  WCHAR r[64], s[64], w[64];
  _snwprintf_s(buffer, size, size - 1, u"%s R:%s S:%s W:%s", u"ARing", RefTimeToStr(ReadTime(), r),
               RefTimeToStr(StartTime(), s), RefTimeToStr(WriteTime(), w));
  return buffer;
}

// Appends bytes only. The caller must move m_llBufferWriteMT by the same number of samples, or
// FirstPos goes wrong.
bool CRingBufferEx::WriteSilence(LONGLONG samples) {
  return CRingBuffer::Write(nullptr, SilenceByte() == 0x80 ? 1 : 0, static_cast<DWORD>(samples * Block()));
}

bool CRingBufferEx::PutAtTime(LONGLONG time, const BYTE* data, DWORD bytes, bool fromWritePos) {
  VX_ASSERT_AT(kSource, m_waveFormatEx.nAvgBytesPerSec);
  if (!Block()) return false;
  const LONGLONG b = time == VX_TIME_NONE ? m_llBufferWriteMT : PosOf(time);
  // Both counters at 0 stand for a ring that has had no position yet, as after Reset.
  const bool positioned = m_llBufferWriteMT != 0 || m_llBufferReadMT != 0;
  if (IsEmpty() && !(fromWritePos && positioned)) m_llBufferReadMT = m_llBufferWriteMT = b;
  const LONGLONG d = b - m_llBufferWriteMT;
  // With the write position at 48000, a block at 48480 gets 480 samples of silence before it. A
  // block at 48200 is within the jitter: it is appended directly at 48000 and its own position is
  // ignored.
  if (d > kJitter) {
    if (d < static_cast<LONGLONG>(GetSize() / Block()))
      WriteSilence(d);
    else
      CRingBuffer::Reset();
    // Set in both cases: after the silence it equals the sum, and after a gap as long as the ring
    // the emptied storage restarts at the block's position.
    m_llBufferWriteMT = b;
  } else if (d < -kJitter) {
    // The head of the block overlaps stored audio.
    const LONGLONG skip = -d * Block();
    // The whole block lies in audio already stored, which counts as success with nothing written.
    // Otherwise, at d = -300 and 4-byte blocks, the first 1200 bytes are skipped.
    if (skip >= bytes) return true;
    if (data) data += skip;
    bytes -= static_cast<DWORD>(skip);
  }
  const bool ok = data ? CRingBuffer::Write(data, 0, bytes) : WriteSilence(bytes / Block());
  if (ok) m_llBufferWriteMT += bytes / Block();
  return ok;
}

bool CRingBufferEx::FillTo(LONGLONG time) {
  if (!Block()) return false;
  const LONGLONG b = PosOf(time);
  // There is no stored audio to extend, so both counters just move to the requested position.
  if (IsEmpty()) {
    m_llBufferReadMT = m_llBufferWriteMT = b;
    return false;
  }
  const LONGLONG d = b - m_llBufferWriteMT;
  if (d <= kJitter) return false;
  if (d < static_cast<LONGLONG>(GetSize() / Block()))
    WriteSilence(d);
  else
    CRingBuffer::Reset();
  m_llBufferWriteMT = b;
  return true;
}

DWORD CRingBufferEx::AvailableFrom(LONGLONG time) const {
  if (IsEmpty() || !Block()) return 0;
  // A time older than the first stored sample is raised to it, so audio already dropped is not
  // counted.
  const LONGLONG from = std::max(time == VX_TIME_NONE ? m_llBufferReadMT : PosOf(time), FirstPos());
  return from >= m_llBufferWriteMT ? 0 : static_cast<DWORD>((m_llBufferWriteMT - from) * Block());
}

DWORD CRingBufferEx::FreeAt(LONGLONG time) const {
  // An empty ring is free to move to the block's time, so no gap has to be deducted.
  if (IsEmpty()) return GetSize();
  const LONGLONG at = time == VX_TIME_NONE ? m_llBufferWriteMT : PosOf(time);
  // A 40000-byte ring holding 10000 bytes, asked about a time 500 samples ahead with 4-byte
  // blocks, has 40000 - 10000 - 2000 = 28000 bytes free. For a time before the write position the
  // difference is negative and adds room, since the overlap will not be stored.
  const LONGLONG free = static_cast<LONGLONG>(GetSize()) - GetDataSize() - (at - m_llBufferWriteMT) * Block();
  return free > 0 ? static_cast<DWORD>(std::min<LONGLONG>(free, 0xFFFFFFFF)) : 0;
}

void CRingBufferEx::Consume(DWORD cbLen) {
  if (!Block()) return;
  VX_ASSERT_AT(kSource, cbLen % m_waveFormatEx.nBlockAlign == 0);
  m_llBufferReadMT += cbLen / Block();
  const LONGLONG first = FirstPos();
  // Up to 16 samples may stay in front of the read position; beyond that the excess is skipped and
  // FirstPos meets the read position exactly.
  if (first + 16 >= m_llBufferReadMT) return;
  const LONGLONG drop = (m_llBufferReadMT - first) * Block();
  if (drop >= static_cast<LONGLONG>(GetDataSize())) {
    CRingBuffer::Reset();
    // The consumer went past the stored audio. The write position follows it, because in an empty
    // ring FirstPos equals the write position and must not lag behind the reader.
    m_llBufferWriteMT = m_llBufferReadMT;
  } else {
    Skip(static_cast<DWORD>(drop));
  }
  VX_ASSERT_AT(kSource, m_llBufferReadMT - FirstPos() < 16);
}

bool CRingBufferEx::DropBefore(LONGLONG time) {
  const LONGLONG b = PosOf(time);
  if (IsEmpty()) {
    m_llBufferReadMT = m_llBufferWriteMT = b;
    return true;
  }
  const LONGLONG l = b - FirstPos();
  // From a first sample at 1000, a time at position 1016 removes nothing and one at 1017 removes
  // 17 samples.
  if (l < 17) return false;
  if (static_cast<LONGLONG>(GetDataSize()) < l * Block()) {
    CRingBuffer::Reset();
    m_llBufferWriteMT = b;
  } else {
    Skip(static_cast<DWORD>(l * Block()));
  }
  return true;
}

bool CRingBufferEx::ReadAtTimeCounted(LONGLONG time, BYTE** buffer, DWORD* bytes, bool zeroFill, LONG* silence) {
  if (silence) *silence = 0;
  if (!buffer || !bytes || !Block()) return false;
  m_llBufferReadMT = time == VX_TIME_NONE ? FirstPos() : PosOf(time);
  const LONGLONG e = FirstPos() - m_llBufferReadMT;
  // Reading from 1000 when the first stored sample is 1480 needs 480 samples of silence, 1920
  // bytes with 4-byte blocks; of a 4096-byte request 2176 bytes then remain. The minimum covers a
  // span that ends before any stored audio. *buffer may be null, in which case the silence is only
  // counted.
  if (e > kJitter) {
    const DWORD n = static_cast<DWORD>(std::min<LONGLONG>(*bytes, e * Block()));
    if (zeroFill && *buffer) std::memset(*buffer, SilenceByte(), n);
    if (*buffer) *buffer += n;
    *bytes -= n;
    if (silence) *silence = static_cast<LONG>(n / Block());
  } else if (e < -kJitter) {
    // Stored audio before the read position is stale.
    const LONGLONG stale = -e * Block();
    if (stale > static_cast<LONGLONG>(GetDataSize()))
      Reset();
    else
      Skip(static_cast<DWORD>(stale));
  }
  return true;
}

bool CRingBufferEx::ReadAtTime(LONGLONG time, BYTE* pbDst, DWORD cbDst) {
  if (VX_ASSERT_AT(kSource, pbDst != 0) != 1 || !Block()) return false;
  VX_ASSERT_AT(kSource, cbDst % m_waveFormatEx.nBlockAlign == 0);
  BYTE* dst = pbDst;
  DWORD left = cbDst;
  if (!ReadAtTimeCounted(time, &dst, &left, true, nullptr)) return false;
  // The span was filled by leading silence alone.
  if (left == 0) return true;
  const DWORD copied = Read(dst, left);
  if (copied < left) std::memset(dst + copied, SilenceByte(), left - copied);
  return true;
}

bool CRingBufferEx::ReadSplitAtTime(LONGLONG time, BYTE* const* ppbDst, LONG lSamples) {
  if (VX_ASSERT_AT(kSource, ppbDst != 0 && ppbDst[0] != 0) != 1) return false;
  if (VX_ASSERT_AT(kSource, lSamples >= 0) != 1 || !Block()) return false;
  const int channels = std::min<int>(m_waveFormatEx.nChannels, kMaxPlanes);
  // 20-bit samples travel in 3 bytes, like 24-bit ones.
  const int width = (m_waveFormatEx.wBitsPerSample + 7) / 8;
  if (VX_ASSERT_TEXT_AT(kSource, width >= 1 && width <= 4, "pfDeinterleave") != 1) return false;
  if (VX_ASSERT_TEXT_AT(kSource, channels > 0, "ppbDst != 0 && ch_num > 0") != 1) return false;
  VX_ASSERT_TEXT_AT(kSource, GetSize() % Block() == 0, "m_cbSize % nBlockAlign == 0");
  BYTE* planes[kMaxPlanes];
  // Copies of the caller's pointers, since they advance as each part of the span is written.
  for (int c = 0; c < channels; ++c) planes[c] = ppbDst[c];

  // Leading silence goes into every plane.
  DWORD bytes = static_cast<DWORD>(lSamples) * Block();
  // No interleaved destination exists here, so the alignment step only reports the leading
  // silence, and the planes are filled below.
  BYTE* none = nullptr;
  LONG silence = 0;
  if (!ReadAtTimeCounted(time, &none, &bytes, false, &silence)) return false;
  for (int c = 0; c < channels; ++c) {
    std::memset(planes[c], SilenceByte(), static_cast<size_t>(silence) * width);
    planes[c] += static_cast<size_t>(silence) * width;
  }
  BYTE *first = nullptr, *second = nullptr;
  DWORD a = 0, b = 0;
  // The stored span may wrap at the end of the ring and so arrives as two pieces, taken in order;
  // the planes advance past the first before the second is split.
  GetPointers(bytes, &first, &a, &second, &b);
  VX_ASSERT_TEXT_AT(kSource, a % m_waveFormatEx.nBlockAlign == 0, "cbSrc1 % nBlockAlign == 0");
  VX_ASSERT_TEXT_AT(kSource, b % m_waveFormatEx.nBlockAlign == 0, "cbSrc2 % nBlockAlign == 0");
  for (const auto& [piece, length] : {std::pair{first, a}, std::pair{second, b}}) {
    if (!piece || !length) continue;
    const int samples = static_cast<int>(length / Block());
    if (AudioDeinterleave(piece, channels, samples, width, planes) != 0) return false;
    for (int c = 0; c < channels; ++c) planes[c] += static_cast<size_t>(samples) * width;
  }
  // The tail that is not stored is silence.
  const LONG done = silence + static_cast<LONG>((a + b) / Block());
  // Of 1000 samples with 480 of leading silence and 400 stored, 120 remain to be silenced.
  for (int c = 0; c < channels; ++c)
    std::memset(planes[c], SilenceByte(), static_cast<size_t>(lSamples - done) * width);
  return true;
}
