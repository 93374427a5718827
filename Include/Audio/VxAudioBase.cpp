#include "Audio/VxAudioBase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "Audio/AudioResampler.ipp"
#include "Audio/VxChannelBits.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "win/text.h"

namespace {

constexpr const char* kSource = "Include\\Audio\\VxAudioBase";

// The locks of a source and a target buffer, always the lower address first, so that copies in
// opposite directions at the same time cannot wait on each other.
class BufferPairLock {
 public:
  BufferPairLock(CRITICAL_SECTION* a, CRITICAL_SECTION* b)
      : m_first(std::less<CRITICAL_SECTION*>()(a, b) ? a : b), m_second(std::less<CRITICAL_SECTION*>()(a, b) ? b : a) {}

 private:
  CAutoCS m_first;
  CAutoCS m_second;
};

// "%u Bytes" below 1 KB, else the value in KB, MB, GB or TB with thousandths of the remainder.
void SizeToStr(DWORD size, char16_t* text, size_t length) {
  if (size < 1024) {
    swprintf_s(text, length, u"%u Bytes", size);
    return;
  }
  static const char16_t* const kUnits[] = {u" KB", u" MB", u" GB", u" TB"};
  uint64_t value = size;
  int divisions = 0;
  while (value > 0xFFFFF && divisions < 3) {
    value = (value + 512) / 1024;
    ++divisions;
  }
  const uint64_t whole = value / 1024;
  const uint64_t thousandths = (value % 1024) * 1000 / 1024;
  char16_t number[64];
  swprintf_s(number, 64, u"%u", static_cast<DWORD>(whole));
  if (thousandths)
    swprintf_s(text, length, u"%ws.%03u%ws", number, static_cast<DWORD>(thousandths), kUnits[divisions]);
  else
    swprintf_s(text, length, u"%ws%ws", number, kUnits[divisions]);
}

// Resize of a channel block that keeps the bytes after `offset`: grows in place when the
// capacity holds size + offset (result 1); otherwise the live bytes move to the block start,
// reallocating when the capacity is below the size, and the offset becomes 0 (result 0).
HRESULT ResizeWithOffset(CBLOBHolder<CHeapAlloc>* block, DWORD size, DWORD* offset) {
  if (block->m_dwSize > *offset && block->m_dwCapacity >= static_cast<uint64_t>(size) + *offset) {
    block->m_dwSize = size + *offset;
    return 1;
  }
  const DWORD live = block->m_dwSize > *offset ? block->m_dwSize - *offset : 0;
  const DWORD keep = std::min(live, size);
  if (block->m_dwCapacity < size) {
    BYTE* data = nullptr;
    DWORD capacity = 0;
    if (!CHeapAlloc::Allocate(size, &data, &capacity)) {
      block->Free();
      return E_OUTOFMEMORY;
    }
    if (keep) std::memcpy(data, block->m_pData + *offset, keep);
    block->Free();
    block->m_pData = data;
    block->m_dwCapacity = capacity;
  } else if (keep && *offset) {
    std::memmove(block->m_pData, block->m_pData + *offset, keep);
  }
  block->m_dwSize = size;
  *offset = 0;
  return 0;
}

inline SHORT Sat16(double x) {
  const double r = std::nearbyint(x);
  return static_cast<SHORT>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}
inline int32_t Sat32(double x) {
  const double r = std::nearbyint(x);
  return static_cast<int32_t>(r > 2147483647.0 ? 2147483647.0 : r < -2147483648.0 ? -2147483648.0 : r);
}

LONG Packed(LONG bits) { return AudBytesPerSample(bits); }
LONG Planar(LONG bits) { return AudBytesPerSample(bits, true); }
bool Valid(const VX_AUD_PROPS& p) { return AudPropsIsSpecified(&p, true); }
bool IsSpecified(const VX_AUD_PROPS* p) { return p && Valid(*p); }

// Interleaved samples of format `src` into planar storage (floats when `toFloat`, else 16-bit),
// one plane per source channel.
void AudioToChannels(const VX_AUD_PROPS& src, const BYTE* data, LONG n, BYTE** planes, bool toFloat) {
  const LONG ch = src.nChannels;
  const LONG bits = src.nBitsPerSample;
  if (bits == 16 && !toFloat) {
    AudDeinterleave16s(reinterpret_cast<const SHORT*>(data), ch, n, reinterpret_cast<SHORT**>(planes));
    return;
  }
  if (bits == -32 && toFloat) {
    AudDeinterleave32f(reinterpret_cast<const float*>(data), ch, n, reinterpret_cast<float**>(planes));
    return;
  }
  const LONG packed = Packed(bits);
  for (LONG c = 0; c < ch; ++c) {
    BYTE* plane = planes[c];
    if (!plane) continue;
    const BYTE* in = data + static_cast<size_t>(c) * packed;
    for (LONG s = 0; s < n; ++s, in += static_cast<size_t>(ch) * packed) {
      if (toFloat) {
        float v;
        if (bits == 16) {
          SHORT x;
          std::memcpy(&x, in, 2);
          v = static_cast<float>(x / 32768.0);
        } else if (bits == 32) {
          int32_t x;
          std::memcpy(&x, in, 4);
          v = static_cast<float>(x / 2147483648.0);
        } else {  // 20 and 24 bits in 3 bytes
          const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(in[0]) << 8 | static_cast<uint32_t>(in[1]) << 16 |
                                                 static_cast<uint32_t>(in[2]) << 24) >> 8;
          v = static_cast<float>(x / 8388608.0);
        }
        reinterpret_cast<float*>(plane)[s] = v;
      } else {
        SHORT v;
        if (bits == 32) {
          int32_t x;
          std::memcpy(&x, in, 4);
          v = Sat16(x / 65536.0);
        } else if (bits == -32) {
          float x;
          std::memcpy(&x, in, 4);
          v = Sat16(static_cast<double>(x) * 32768.0);
        } else {  // 20 and 24 bits in 3 bytes
          const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(in[0]) << 8 | static_cast<uint32_t>(in[1]) << 16 |
                                                 static_cast<uint32_t>(in[2]) << 24) >> 8;
          v = Sat16(x / 256.0);
        }
        reinterpret_cast<SHORT*>(plane)[s] = v;
      }
    }
  }
}

// Planar storage into interleaved samples of the buffer's own format.
void ChannelsToAudio(const VX_AUD_PROPS& fmt, BYTE* const* planes, LONG n, BYTE* out) {
  const LONG ch = fmt.nChannels;
  const LONG bits = fmt.nBitsPerSample;
  if (bits == 16) {
    AudInterleave16s(reinterpret_cast<const SHORT* const*>(planes), ch, n, reinterpret_cast<SHORT*>(out));
    return;
  }
  if (bits == -32) {
    AudInterleave32f(reinterpret_cast<const float* const*>(planes), ch, n, reinterpret_cast<float*>(out));
    return;
  }
  const LONG packed = Packed(bits);
  for (LONG c = 0; c < ch; ++c) {
    const float* plane = reinterpret_cast<const float*>(planes[c]);
    BYTE* o = out + static_cast<size_t>(c) * packed;
    for (LONG s = 0; s < n; ++s, o += static_cast<size_t>(ch) * packed) {
      const double x = plane ? plane[s] : 0.0;
      if (bits == 32) {
        const int32_t v = Sat32(x * 2147483648.0);
        std::memcpy(o, &v, 4);
      } else {
        const double r = std::nearbyint(x * 8388608.0);
        const int32_t v = static_cast<int32_t>(r > 8388607 ? 8388607 : r < -8388608 ? -8388608 : r);
        o[0] = static_cast<BYTE>(v);
        o[1] = static_cast<BYTE>(v >> 8);
        o[2] = static_cast<BYTE>(v >> 16);
      }
    }
  }
}

}  // namespace

// ---- VxChannelsBuffer ----

VxChannelsBuffer::VxChannelsBuffer() { InitializeCriticalSection(&m_cs); }

VxChannelsBuffer::~VxChannelsBuffer() {
  Free();
  DeleteCriticalSection(&m_cs);
}

int VxChannelsBuffer::ChannelsCount() const {
  CAutoCS lock(&m_cs);
  return static_cast<int>(m_arrChannels.size());
}

DWORD VxChannelsBuffer::ChannelBytes() const {
  CAutoCS lock(&m_cs);
  if (m_arrChannels.empty()) return 0;
  const DWORD size = Block(0)->m_dwSize;
  return size > m_nStartOffset ? size - m_nStartOffset : 0;
}

DWORD VxChannelsBuffer::CapacityGet() const {
  CAutoCS lock(&m_cs);
  return m_arrChannels.empty() ? 0 : Block(0)->m_dwCapacity;
}

HRESULT VxChannelsBuffer::Alloc(int _cbChannelSize, int nChannels, bool zero) {
  CAutoCS lock(&m_cs);
  if (nChannels >= 0) SetChannelsCount_I(nChannels, false);
  if (_cbChannelSize > 5242880) {
    char16_t size[64];
    SizeToStr(static_cast<DWORD>(_cbChannelSize), size, 64);
    VX_TRACE_AT(kSource, 0, "VxChannelsBuffer::Alloc", u"WARNING !!! VxChannelsBuffer::Alloc() - TOO BIG ALLOCATION:%s\n",
                size);
  }
  if (VX_ASSERT_AT(kSource, (uint32_t)_cbChannelSize < m_uiMaxAllocSize) != 1) {
    VX_TRACE_AT(kSource, 4, "VxChannelsBuffer::Alloc",
                u"VxChannelsBuffer::Alloc() - allocated size (%d) is bigger than allowed (%u)", _cbChannelSize,
                m_uiMaxAllocSize);
    Free();
    return E_OUTOFMEMORY;
  }
  const DWORD size = static_cast<DWORD>(_cbChannelSize);
  m_nStartOffset = 0;
  DWORD target = (size + 0x5FFF) & ~static_cast<DWORD>(0x3FFF);
  if (!m_arrChannels.empty()) target = std::max(target, Block(0)->m_dwCapacity);
  for (size_t i = 0; i < m_arrChannels.size(); ++i) {
    CBLOBHolder<CHeapAlloc>* block = Block(static_cast<int>(i));
    if (block->m_dwCapacity != target) block->Free();
    if (block->m_dwCapacity < target && block->SizeSet(target) != S_OK) {
      Free();
      return E_OUTOFMEMORY;
    }
    block->m_dwSize = size;
    if (zero && size) std::memset(block->m_pData, 0, size);
  }
  return S_OK;
}

HRESULT VxChannelsBuffer::Realloc(int _cbChannelSize, int nChannels, bool zero) {
  CAutoCS lock(&m_cs);
  if (_cbChannelSize > 1048576) {
    char16_t size[64];
    SizeToStr(static_cast<DWORD>(_cbChannelSize), size, 64);
    VX_TRACE_AT(kSource, 0, "VxChannelsBuffer::Realloc",
                u"WARNING !!! VxChannelsBuffer::Realloc() - TOO BIG ALLOCATION:%s\n", size);
  }
  if (VX_ASSERT_AT(kSource, (uint32_t)_cbChannelSize < m_uiMaxAllocSize) != 1) {
    VX_TRACE_AT(kSource, 4, "VxChannelsBuffer::Realloc",
                u"VxChannelsBuffer::Realloc() - reallocated size (%d) is bigger than allowed (%u)", _cbChannelSize,
                m_uiMaxAllocSize);
    Free();
    return E_OUTOFMEMORY;
  }
  const DWORD size = static_cast<DWORD>(_cbChannelSize);
  // Without channels there is nothing to keep: new channels get the size asked for, rather than
  // channels without memory that ignore it.
  if (m_arrChannels.empty() && nChannels > 0) return Alloc(_cbChannelSize, nChannels, zero);
  if (nChannels >= 0 && nChannels < ChannelsCount()) SetChannelsCount_I(nChannels, false);
  if (!m_arrChannels.empty()) {
    const bool rounded = Block(0)->m_dwCapacity < size;
    const DWORD target = rounded ? (size + 0x5FFF) & ~static_cast<DWORD>(0x3FFF) : size;
    DWORD offsetAfter = m_nStartOffset;
    for (size_t i = 0; i < m_arrChannels.size(); ++i) {
      CBLOBHolder<CHeapAlloc>* block = Block(static_cast<int>(i));
      DWORD dwStartOffset = m_nStartOffset;
      const DWORD oldLive = block->m_dwSize > dwStartOffset ? block->m_dwSize - dwStartOffset : 0;
      const HRESULT hr = ResizeWithOffset(block, target, &dwStartOffset);
      if (FAILED(hr)) {
        Free();
        return hr;
      }
      if (rounded) {
        VX_ASSERT_AT(kSource, dwStartOffset == 0);
        block->m_dwSize = dwStartOffset + size;
      }
      const DWORD liveEnd = dwStartOffset + oldLive;
      if (zero && block->m_dwSize > liveEnd) std::memset(block->m_pData + liveEnd, 0, block->m_dwSize - liveEnd);
      offsetAfter = dwStartOffset;
    }
    m_nStartOffset = offsetAfter;
  }
  if (nChannels > ChannelsCount()) {
    const int r = SetChannelsCount_I(nChannels, true);
    if (r < 0) return r;
  }
  return S_OK;
}

int VxChannelsBuffer::SetChannelsCount_I(int _nChannels, bool alloc) {
  if (VX_ASSERT_AT(kSource, _nChannels <= (128)) != 1) _nChannels = kMaxChannels;
  if (_nChannels < 0) _nChannels = 0;
  const DWORD cbAllocSize = m_arrChannels.empty() ? 0 : Block(0)->m_dwCapacity;
  const DWORD cbChannelsResize = m_arrChannels.empty() ? 0 : Block(0)->m_dwSize;
  VX_ASSERT_AT(kSource, cbAllocSize >= cbChannelsResize);
  VX_TRACE_AT(kSource, 0, "VxChannelsBuffer::SetChannelsCount_I", u"Ch:%d->%d AllocNew:%d AllocSize:%d Size:%d(%d) Offset:%d",
              static_cast<int>(m_arrChannels.size()), _nChannels, alloc ? 1 : 0, cbAllocSize, cbChannelsResize,
              ChannelBytes(), m_nStartOffset);
  const bool grew = static_cast<int>(m_arrChannels.size()) < _nChannels;
  while (static_cast<int>(m_arrChannels.size()) < _nChannels) {
    auto* block = new (std::nothrow) CBLOBHolder<CHeapAlloc>;
    if (!block) {
      Free();
      return E_OUTOFMEMORY;
    }
    CAutoObj<CBLOBHolder<CHeapAlloc>> entry(block);
    if (alloc && cbAllocSize) {
      if (block->SizeSet(cbAllocSize) != S_OK) {
        Free();
        return E_OUTOFMEMORY;
      }
      block->m_dwSize = cbChannelsResize;
      if (cbChannelsResize) std::memset(block->m_pData, 0, cbChannelsResize);  // silent and aligned
    }
    m_arrChannels.push_back(entry);
  }
  while (static_cast<int>(m_arrChannels.size()) > _nChannels) m_arrChannels.pop_back();
  VX_ASSERT_TEXT_AT(kSource, static_cast<int>(m_arrChannels.size()) == _nChannels,
                    "m_arrChannels.GetSize() == _nChannels");
  return grew ? 0 : 1;
}

int VxChannelsBuffer::SetChannelsCount(int nChannels) {
  CAutoCS lock(&m_cs);
  return SetChannelsCount_I(nChannels, true);
}

BYTE* VxChannelsBuffer::ChannelPtr(int channel, DWORD offset) {
  CAutoCS lock(&m_cs);
  if (channel >= 0 && channel < static_cast<int>(m_arrChannels.size())) {
    const CBLOBHolder<CHeapAlloc>* block = Block(channel);
    const uint64_t position = static_cast<uint64_t>(m_nStartOffset) + offset;
    return position < block->m_dwCapacity ? block->m_pData + position : nullptr;
  }
  const DWORD bytes = ChannelBytes();
  try {
    if (m_silence.m_dwSize < bytes) m_silence.SizeSet(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!m_silence.Data()) return nullptr;
  if (bytes) std::memset(m_silence.m_pData, 0, bytes);
  return m_silence.m_pData;
}

BYTE** VxChannelsBuffer::PtrsCleared() {
  if (!m_arrPtrs)
    m_arrPtrs.reset(new BYTE*[kMaxChannels]());
  else
    std::fill_n(m_arrPtrs.get(), kMaxChannels, nullptr);
  return m_arrPtrs.get();
}

BYTE** VxChannelsBuffer::ChannelPtrs(DWORD offset, int count) {
  CAutoCS lock(&m_cs);
  BYTE** ptrs = PtrsCleared();
  if (count < 0) count = ChannelsCount();
  count = std::min(count, kMaxChannels);
  for (int i = 0; i < count; ++i) ptrs[i] = ChannelPtr(i, offset);
  return ptrs;
}

BYTE** VxChannelsBuffer::ChannelPtrsAll(DWORD offset, int* count) {
  CAutoCS lock(&m_cs);
  const int n = std::min(ChannelsCount(), kMaxChannels);
  if (count) *count = n;
  return n > 0 ? ChannelPtrs(offset, n) : nullptr;
}

BYTE** VxChannelsBuffer::ChannelPtrsList(const CSimpleArray<INT>& channels, DWORD offset) {
  CAutoCS lock(&m_cs);
  BYTE** ptrs = PtrsCleared();
  const int n = std::min(channels.GetSize(), kMaxChannels);
  for (int i = 0; i < n; ++i) ptrs[i] = ChannelPtr(channels[i], offset);
  return n > 0 ? ptrs : nullptr;
}

void VxChannelsBuffer::ChannelsCopyTo(VxChannelsBuffer* _pDestBuffer, int bytes) {
  if (VX_ASSERT_AT(kSource, _pDestBuffer) != 1) return;
  CopyBytes(_pDestBuffer, 0, bytes > 0 ? static_cast<DWORD>(bytes) : 0);
}

int VxChannelsBuffer::Consume(int n) {
  CAutoCS lock(&m_cs);
  if (n <= 0) return 0;
  const DWORD live = ChannelBytes();
  if (live == 0) {
    m_nStartOffset = 0;
    return 0;
  }
  if (static_cast<DWORD>(n) < live)
    m_nStartOffset += static_cast<DWORD>(n);
  else
    Reset();
  return n;
}

void VxChannelsBuffer::Reset() {
  CAutoCS lock(&m_cs);
  m_nStartOffset = 0;
  for (auto& entry : m_arrChannels) entry.Peek()->m_dwSize = 0;
}

void VxChannelsBuffer::Free() {
  CAutoCS lock(&m_cs);
  if (m_arrPtrs) std::fill_n(m_arrPtrs.get(), kMaxChannels, nullptr);
  SetChannelsCount_I(0, false);
  m_silence.Free();
  m_nStartOffset = 0;
}

void VxChannelsBuffer::CopyTo(VxChannelsBuffer* dst, int nChannels) { CopyBytes(dst, nChannels, 0); }

void VxChannelsBuffer::CopyBytes(VxChannelsBuffer* dst, int nChannels, DWORD limit) {
  if (!dst || dst == this) return;
  BufferPairLock lock(&m_cs, &dst->m_cs);
  if (nChannels == 0) nChannels = ChannelsCount();
  const DWORD stored = ChannelBytes();
  const DWORD bytes = limit == 0 || limit > stored ? stored : limit;
  if (FAILED(dst->Alloc(static_cast<int>(bytes), nChannels, false))) return;
  for (int i = 0; i < nChannels && bytes; ++i) {
    BYTE* to = dst->ChannelPtr(i, 0);
    const BYTE* from = ChannelPtr(i, 0);
    if (to && from) std::memcpy(to, from, bytes);
  }
}

void VxChannelsBuffer::ConvertTo32f(VxChannelsBuffer* dst) {
  if (!dst || dst == this) return;
  BufferPairLock lock(&m_cs, &dst->m_cs);
  const DWORD n = ChannelBytes() / 2;
  const int channels = ChannelsCount();
  if (FAILED(dst->Alloc(static_cast<int>(n * 4), channels, false))) return;
  for (int c = 0; c < channels && n; ++c) {
    const SHORT* in = reinterpret_cast<const SHORT*>(ChannelPtr(c, 0));
    float* out = reinterpret_cast<float*>(dst->ChannelPtr(c, 0));
    for (DWORD i = 0; i < n; ++i) out[i] = static_cast<float>(in[i] / 32768.0);
  }
}

void VxChannelsBuffer::ConvertTo16s(VxChannelsBuffer* dst) {
  if (!dst || dst == this) return;
  BufferPairLock lock(&m_cs, &dst->m_cs);
  const DWORD n = ChannelBytes() / 4;
  const int channels = ChannelsCount();
  if (FAILED(dst->Alloc(static_cast<int>(n * 2), channels, false))) return;
  for (int c = 0; c < channels && n; ++c) {
    const float* in = reinterpret_cast<const float*>(ChannelPtr(c, 0));
    SHORT* out = reinterpret_cast<SHORT*>(dst->ChannelPtr(c, 0));
    for (DWORD i = 0; i < n; ++i) out[i] = Sat16(static_cast<double>(in[i]) * 32768.0);
  }
}

bool VxChannelsBuffer::Downmix(int _nSetChannels, bool _b32f) {
  CAutoCS lock(&m_cs);
  if (VX_ASSERT_AT(kSource, _nSetChannels > 0) != 1) return false;
  const int count = ChannelsCount();
  if (_nSetChannels >= count || ChannelBytes() == 0) {
    SetChannelsCount_I(_nSetChannels, true);
    return false;
  }
  VX_ASSERT_AT(kSource, ChannelBytes() % ( _b32f ? 4 : 2) == 0);
  const DWORD n = ChannelBytes() / (_b32f ? 4 : 2);
  auto add = [&](int from, int into) {
    BYTE* a = ChannelPtr(from, 0);
    BYTE* b = ChannelPtr(into, 0);
    if (_b32f) {
      const float* x = reinterpret_cast<const float*>(a);
      float* y = reinterpret_cast<float*>(b);
      for (DWORD k = 0; k < n; ++k) y[k] += x[k];
    } else {
      const SHORT* x = reinterpret_cast<const SHORT*>(a);
      SHORT* y = reinterpret_cast<SHORT*>(b);
      for (DWORD k = 0; k < n; ++k) y[k] = static_cast<SHORT>(std::clamp(y[k] + x[k], -32768, 32767));
    }
  };
  if (_nSetChannels == 1) {
    for (int i = 1; i < count; ++i) add(i, 0);
  } else if (count == 3) {
    VX_ASSERT_AT(kSource, _nSetChannels == 2);
    add(2, 0);
    add(2, 1);
  } else if (count == 6 && _nSetChannels == 3) {
    add(3, 2);
  } else if (count == 6) {
    add(2, 0);
    add(2, 1);
    add(3, 0);
    add(3, 1);
    for (int i = std::max(4, _nSetChannels); i <= 5; ++i) add(i, i % 2);
  } else {
    for (int i = _nSetChannels; i < count; ++i) add(i, i % 2);
  }
  SetChannelsCount_I(_nSetChannels, false);
  return true;
}

// ---- VxAudioBuffer2 ----

VxAudioBuffer2::VxAudioBuffer2() {
  InitializeCriticalSection(&m_cs);
  InitializeCriticalSection(&m_csMarkers);
}

VxAudioBuffer2::~VxAudioBuffer2() {
  Reset(false);
  m_output.Free();
  m_chBuffer.Free();
  DeleteCriticalSection(&m_csMarkers);
  DeleteCriticalSection(&m_cs);
}

bool VxAudioBuffer2::IsFloat() const { return m_audProps.nBitsPerSample != 16; }

bool VxAudioBuffer2::HasFormat() const { return Valid(m_audProps) && m_chBuffer.ChannelsCount() > 0; }

void VxAudioBuffer2::FormatGet(VX_AUD_PROPS* props) const {
  if (props) *props = m_audProps;
}

LONG VxAudioBuffer2::BytesToSamples(DWORD _nBytes) const {
  const LONG nBPS = Planar(m_audProps.nBitsPerSample);
  if (nBPS <= 0 || m_audProps.nBitsPerSample == 0) {
    VX_ASSERT_AT(kSource, _nBytes == 0);
    return 0;
  }
  VX_ASSERT_AT(kSource, _nBytes % nBPS == 0);
  return static_cast<LONG>(_nBytes / static_cast<DWORD>(nBPS));
}

DWORD VxAudioBuffer2::SamplesToBytes(LONG nSamples) const {
  return nSamples > 0 ? static_cast<DWORD>(nSamples) * static_cast<DWORD>(Planar(m_audProps.nBitsPerSample)) : 0;
}

LONG VxAudioBuffer2::SamplesGet() const {
  if (m_audProps.nBitsPerSample == 0) return 0;
  return static_cast<LONG>(m_chBuffer.ChannelBytes() / static_cast<DWORD>(Planar(m_audProps.nBitsPerSample)));
}

LONGLONG VxAudioBuffer2::SamplesToTime(LONGLONG nSamples) const {
  return Valid(m_audProps) ? AudSamplesToTime(&m_audProps, nSamples) : 0;
}
LONGLONG VxAudioBuffer2::TimeToSamples(LONGLONG time) const {
  return Valid(m_audProps) ? AudTimeToSamples(&m_audProps, time) : 0;
}
LONGLONG VxAudioBuffer2::TimeToBytes(LONGLONG time) const {
  return Valid(m_audProps) ? AudTimeToBytes(&m_audProps, time) : 0;
}
double VxAudioBuffer2::AudioBufferDuration() const { return VxHelpers::AudioSamplesToTime(&m_audProps, SamplesGet()); }
LONGLONG VxAudioBuffer2::DurationGet() const { return Valid(m_audProps) ? VxRound(AudioBufferDuration()) : 0; }

BYTE* VxAudioBuffer2::ChannelPtr(int channel, LONG sampleOffset) {
  return m_chBuffer.ChannelPtr(channel, SamplesToBytes(sampleOffset));
}

HRESULT VxAudioBuffer2::Reserve(const VX_AUD_PROPS* _pAudProps, LONG _nSamples) {
  if (VX_ASSERT_AT(kSource, _pAudProps && _nSamples >= 0) != 1) return E_POINTER;
  if (VX_ASSERT_AT(kSource, IsSpecified( _pAudProps )) != 1) return E_INVALIDARG;
  m_audProps = *_pAudProps;
  const DWORD bytes = static_cast<DWORD>(_nSamples) * static_cast<DWORD>(Planar(_pAudProps->nBitsPerSample));
  if (m_chBuffer.ChannelsCount() == _pAudProps->nChannels && m_chBuffer.ChannelBytes() >= bytes) return S_OK;
  return m_chBuffer.Alloc(static_cast<int>(bytes), _pAudProps->nChannels, true);
}

LONG VxAudioBuffer2::FormatSet(const VX_AUD_PROPS* props) {
  if (!props) return -1;
  if (props->nChannels < 0) {
    m_chBuffer.Reset();
    m_calc.Reset();
    SyncClear();
    m_audProps = *props;
    return 0;
  }
  if (SamplesGet() == 0 || !Valid(m_audProps)) return Reserve(props, 0);
  const LONG channels = props->nChannels >= 1 ? props->nChannels : m_audProps.nChannels;
  if (props->nBitsPerSample != 0) {
    if (Planar(props->nBitsPerSample) != Planar(m_audProps.nBitsPerSample)) {
      VxChannelsBuffer converted;
      if (IsFloat())
        m_chBuffer.ConvertTo16s(&converted);
      else
        m_chBuffer.ConvertTo32f(&converted);
      converted.SetChannelsCount(channels);
      converted.CopyTo(&m_chBuffer);
      // The pending tails of the other sample type cannot be joined to this storage any more.
      m_resamplers16s.SetChannels(0);
      m_resamplers32f.SetChannels(0);
    }
    m_audProps.nBitsPerSample = props->nBitsPerSample;
  }
  if (props->nSamplesPerSec > 0 && props->nSamplesPerSec != m_audProps.nSamplesPerSec) {
    VxChannelsBuffer resampled;
    resampled.Alloc(0, channels, false);
    const DWORD from = static_cast<DWORD>(m_audProps.nSamplesPerSec);
    const DWORD to = static_cast<DWORD>(props->nSamplesPerSec);
    const HRESULT hr = IsFloat() ? m_resamplers32f.Resample(from, &m_chBuffer, to, &resampled, 0)
                                 : m_resamplers16s.Resample(from, &m_chBuffer, to, &resampled, 0);
    if (SUCCEEDED(hr)) {
      resampled.CopyTo(&m_chBuffer);
      m_audProps.nSamplesPerSec = props->nSamplesPerSec;
    }
  }
  if (props->nChannels > 0 && props->nChannels != m_audProps.nChannels) {
    m_chBuffer.SetChannelsCount(props->nChannels);
    m_audProps.nChannels = props->nChannels;
  }
  m_audProps.nTrackSplitBits = props->nTrackSplitBits;
  return SamplesGet();
}

void VxAudioBuffer2::ResamplersFlush() {
  // Only the set of the storage's sample type can hold a tail of this storage.
  if (IsFloat()) {
    m_resamplers16s.SetChannels(0);
    if (m_resamplers32f.GetSize()) {
      m_resamplers32f.Flush(&m_chBuffer, m_chBuffer.ChannelBytes());
      m_resamplers32f.SetChannels(0);
    }
  } else {
    m_resamplers32f.SetChannels(0);
    if (m_resamplers16s.GetSize()) {
      m_resamplers16s.Flush(&m_chBuffer, m_chBuffer.ChannelBytes());
      m_resamplers16s.SetChannels(0);
    }
  }
}

HRESULT VxAudioBuffer2::PutAudio(const VX_AUD_PROPS* _pAudProps, const void* data, LONG _cbAudio, bool adopt,
                                 bool downmix) {
  if (VX_ASSERT_AT(kSource, IsSpecified( _pAudProps )) != 1) return E_INVALIDARG;
  if (IsDisabled()) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  if (!Valid(m_audProps) || (adopt && SamplesGet() == 0)) {
    const HRESULT hr = Reserve(_pAudProps, 0);
    if (FAILED(hr)) return hr;
  }
  const VX_AUD_PROPS& src = *_pAudProps;
  const LONG n = AudBytesToBlocks(&src, _cbAudio);
  VX_ASSERT_AT(kSource, m_audProps.nChannels == m_chBuffer.ChannelsCount());
  // Nothing to add: a resampler called without input would give its held samples a second time.
  if (n <= 0) return S_OK;
  const bool toFloat = IsFloat();
  const DWORD planar = static_cast<DWORD>(Planar(m_audProps.nBitsPerSample));
  if (src.nSamplesPerSec == m_audProps.nSamplesPerSec && src.nChannels == m_audProps.nChannels) {
    ResamplersFlush();
    const DWORD old = m_chBuffer.ChannelBytes();
    const HRESULT hr = m_chBuffer.Realloc(static_cast<int>(old + static_cast<DWORD>(n) * planar), -1, !data);
    if (VX_ASSERT_HR_AT(kSource, hr) != 1) return hr;
    if (data) AudioToChannels(src, static_cast<const BYTE*>(data), n, m_chBuffer.ChannelPtrs(old), toFloat);
  } else {
    VxChannelsBuffer converted;
    HRESULT hr = converted.Alloc(static_cast<int>(static_cast<DWORD>(n) * planar), src.nChannels, !data);
    if (FAILED(hr)) return hr;
    if (data) AudioToChannels(src, static_cast<const BYTE*>(data), n, converted.ChannelPtrs(0), toFloat);
    if (downmix && m_chBuffer.ChannelsCount() < converted.ChannelsCount()) {
      const LONG bits = std::abs(m_audProps.nBitsPerSample);
      converted.Downmix(m_chBuffer.ChannelsCount(), bits >= 17 && bits <= 32);
    }
    const DWORD old = m_chBuffer.ChannelBytes();
    const DWORD from = static_cast<DWORD>(src.nSamplesPerSec);
    const DWORD to = static_cast<DWORD>(m_audProps.nSamplesPerSec);
    hr = toFloat ? m_resamplers32f.Resample(from, &converted, to, &m_chBuffer, old)
                 : m_resamplers16s.Resample(from, &converted, to, &m_chBuffer, old);
    if (FAILED(hr)) return hr;
  }
  VX_ASSERT_AT(kSource, m_audProps.nChannels == m_chBuffer.ChannelsCount());
  return S_OK;
}

LONG VxAudioBuffer2::CopyAudio(void* dst, LONG nSamples) {
  if (IsDisabled()) return 0;
  if (VX_ASSERT_AT(kSource, IsSpecified( &m_audProps )) != 1) return 0;
  const LONG have = SamplesGet();
  if (nSamples < 0) nSamples = have;
  if (!dst || nSamples == 0) return 0;
  const LONG taken = std::min(nSamples, have);
  const size_t block = static_cast<size_t>(m_audProps.nChannels) * Packed(m_audProps.nBitsPerSample);
  if (taken > 0) ChannelsToAudio(m_audProps, m_chBuffer.ChannelPtrs(0), taken, static_cast<BYTE*>(dst));
  if (nSamples > taken)
    std::memset(static_cast<BYTE*>(dst) + static_cast<size_t>(taken) * block, 0,
                static_cast<size_t>(nSamples - taken) * block);
  return taken;
}

LONG VxAudioBuffer2::AudioPtrGet(BYTE** data) {
  if (data) *data = nullptr;
  if (IsDisabled()) return 0;
  const LONG need = BytesNeeded(nullptr, -1);
  try {
    if (need > 0 && m_output.m_dwSize < static_cast<DWORD>(need)) m_output.SizeSet(static_cast<DWORD>(need));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (data) *data = m_output.Data();
  return m_output.Data() ? CopyAudio(m_output.Data(), -1) : 0;
}

LONG VxAudioBuffer2::BytesNeeded(const VX_AUD_PROPS* props, LONG nSamples) const {
  if (IsDisabled()) return 0;
  VX_AUD_PROPS audPropsOut = m_audProps;
  if (props) {
    if (!Valid(m_audProps) || props->nChannels < 0) {
      audPropsOut = *props;
    } else {
      audPropsOut = *props;
      if (audPropsOut.nChannels == 0) audPropsOut.nChannels = m_audProps.nChannels;
      if (audPropsOut.nSamplesPerSec <= 0) audPropsOut.nSamplesPerSec = m_audProps.nSamplesPerSec;
      if (audPropsOut.nBitsPerSample == 0) audPropsOut.nBitsPerSample = m_audProps.nBitsPerSample;
      if (audPropsOut.nTrackSplitBits == 0 && audPropsOut.nChannels == m_audProps.nChannels)
        audPropsOut.nTrackSplitBits = m_audProps.nTrackSplitBits;
    }
  }
  if (VX_ASSERT_AT(kSource, audPropsOut.nSamplesPerSec == m_audProps.nSamplesPerSec) != 1) return 0;
  if (nSamples < 1) nSamples = SamplesGet();
  if (!Valid(audPropsOut)) return 0;
  const LONGLONG bytes = static_cast<LONGLONG>(nSamples) * audPropsOut.nChannels * Packed(audPropsOut.nBitsPerSample);
  return static_cast<LONG>(std::min<LONGLONG>(bytes, INT_MAX));
}

LONG VxAudioBuffer2::RemoveAudio(LONG nSamples) {
  if (IsDisabled()) return 0;
  LONG removed;
  if (nSamples < 0) {
    removed = SamplesGet();
    m_chBuffer.Realloc(0);
  } else {
    removed = BytesToSamples(static_cast<DWORD>(m_chBuffer.Consume(static_cast<int>(SamplesToBytes(nSamples)))));
  }
  const LONGLONG keepLevels = TimeToSamples(-100000000);  // level data stays for ten seconds
  CAutoCS lock(&m_csMarkers);
  for (VxAudioSyncPoint& point : m_syncPoints) point.nPosition -= removed;
  std::erase_if(m_syncPoints, [keepLevels](const VxAudioSyncPoint& point) {
    return point.levels.IsEmpty() ? point.nPosition < 0 : point.nPosition < keepLevels;
  });
  return removed;
}

LONG VxAudioBuffer2::FrameAudioGet(IQvFrame* frame, const VX_AUD_PROPS* wanted, LONG nSamples, bool remove) {
  if (!frame) return -1;
  VX_AV_PROPS av{};
  LONG frameSamples = 0;
  frame->QvAVPropsGet(&av, &frameSamples);
  VX_AUD_PROPS base{};
  if (Valid(av.audProps))
    base = av.audProps;
  else if (!IsDisabled())
    base = m_audProps;
  VX_AUD_PROPS out = wanted ? *wanted : VX_AUD_PROPS{};
  if (Valid(base) && out.nChannels >= 0) {
    if (out.nChannels == 0) out.nChannels = base.nChannels;
    if (out.nSamplesPerSec < 1) out.nSamplesPerSec = base.nSamplesPerSec;
    if (out.nBitsPerSample == 0) out.nBitsPerSample = base.nBitsPerSample;
    if (out.nTrackSplitBits == 0 && out.nChannels == base.nChannels) out.nTrackSplitBits = base.nTrackSplitBits;
  }
  if (!Valid(out)) return -1;
  FormatSet(&out);
  LONG count = 0;
  if (nSamples != 0 && nSamples != -1) {
    count = std::abs(nSamples);
    m_calc.Reset();
  } else {
    VX_TIME time{};
    frame->QvTimeGet(&time);
    if (time.rtStartTime == time.rtEndTime) {
      const double rate = av.vidProps.dblRate > 0 ? av.vidProps.dblRate : 25.0;
      m_calc.BytesForRate(&out, rate, &count, false);
    } else {
      m_calc.BytesForFrame(&out, &time, &count);
    }
  }
  const LONG taken = std::min(SamplesGet(), count);
  const LONG give = nSamples < 0 ? count : taken;
  const LONG bytes = give > 0 ? BytesNeeded(&out, give) : 0;
  if (FAILED(frame->QvAudioSet(&out, bytes, 0))) return taken;
  if (bytes > 0) {
    LONG cb = 0;
    LONGLONG address = 0;
    frame->QvAudioGetBytes(&cb, &address);
    if (address && cb >= bytes) CopyAudio(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), give);
  }
  if (remove && taken > 0) RemoveAudio(taken);
  return taken;
}

void VxAudioBuffer2::SyncClear() {
  CAutoCS lock(&m_csMarkers);
  m_syncPoints.clear();
}

void VxAudioBuffer2::SyncPointAdd(LONG position, bool frameStart, CBLOBHolder<CHeapAlloc>* levels) {
  CAutoCS lock(&m_csMarkers);
  VxAudioSyncPoint point;
  point.nPosition = position;
  point.bFrameStart = frameStart;
  if (levels) point.levels.Set(levels);
  m_syncPoints.push_back(point);
}

std::vector<VxAudioSyncPoint> VxAudioBuffer2::SyncPointsGet() const {
  CAutoCS lock(&m_csMarkers);
  return m_syncPoints;
}

LONG VxAudioBuffer2::SyncMarkSet() {
  const LONG end = SamplesGet();
  CAutoCS lock(&m_csMarkers);
  for (VxAudioSyncPoint& point : m_syncPoints) point.bFrameStart = false;
  std::erase_if(m_syncPoints, [](const VxAudioSyncPoint& point) { return point.levels.IsEmpty(); });
  if (!m_syncPoints.empty() && m_syncPoints.back().nPosition == end) {
    m_syncPoints.back().bFrameStart = true;
  } else {
    VxAudioSyncPoint point;
    point.nPosition = end;
    point.bFrameStart = true;
    m_syncPoints.push_back(point);
  }
  return end;
}

LONG VxAudioBuffer2::FirstTimeGet() const {
  CAutoCS lock(&m_csMarkers);
  for (const VxAudioSyncPoint& point : m_syncPoints)
    if (point.bFrameStart && point.nPosition >= 0) return point.nPosition;
  return -1;
}

namespace {
// Q10 fixed point of a gain for the 16-bit mix.
SHORT GainQ10(double gain) {
  const double q = std::nearbyint(gain * 32767 * 0.03125);
  return static_cast<SHORT>(q > 32767 ? 32767 : q < -32768 ? -32768 : q);
}

// Weights the first n samples of a plane by gain + i x step; a constant 1.0 is left alone.
void GainApply(BYTE* plane, LONG n, double gain, double step, bool isFloat) {
  if (gain == 1.0 && step == 0.0) return;
  if (isFloat) {
    float* x = reinterpret_cast<float*>(plane);
    for (LONG i = 0; i < n; ++i) x[i] = static_cast<float>(x[i] * (gain + static_cast<double>(i) * step));
    return;
  }
  SHORT* x = reinterpret_cast<SHORT*>(plane);
  const SHORT constant = GainQ10(gain);
  for (LONG i = 0; i < n; ++i) {
    const int q = step == 0.0 ? constant : GainQ10(gain + static_cast<double>(i) * step);
    x[i] = Sat16(static_cast<double>(x[i]) * q / 1024.0);
  }
}

void PlaneAdd(BYTE* dst, const BYTE* src, LONG n, bool isFloat) {
  if (isFloat) {
    float* y = reinterpret_cast<float*>(dst);
    const float* x = reinterpret_cast<const float*>(src);
    for (LONG i = 0; i < n; ++i) y[i] += x[i];
    return;
  }
  SHORT* y = reinterpret_cast<SHORT*>(dst);
  const SHORT* x = reinterpret_cast<const SHORT*>(src);
  for (LONG i = 0; i < n; ++i) y[i] = static_cast<SHORT>(std::clamp(y[i] + x[i], -32768, 32767));
}
}  // namespace

LONG VxAudioBuffer2::AddFrom(VxAudioBuffer2* _pBufferAddFrom, double srcGain, double dstGain, double srcStep,
                             double dstStep) {
  if (VX_ASSERT_AT(kSource, _pBufferAddFrom) != 1) return E_INVALIDARG;
  const VX_AUD_PROPS audPropsAdd = _pBufferAddFrom->m_audProps;
  if (IsDisabled() || !Valid(audPropsAdd)) return 0;
  if (!Valid(m_audProps)) {
    const LONG count = _pBufferAddFrom->SamplesGet();
    if (srcGain == 1.0) {
      _pBufferAddFrom->m_chBuffer.CopyTo(&m_chBuffer);
      m_audProps = audPropsAdd;
      return count;
    }
    const HRESULT hr = Reserve(&audPropsAdd, count);
    if (FAILED(hr)) return hr;
  }
  if (VX_ASSERT_AT(kSource, audPropsAdd.nSamplesPerSec == m_audProps.nSamplesPerSec) != 1)
    return static_cast<LONG>(0xFFFFFFFF);
  const LONG n = std::min(SamplesGet(), _pBufferAddFrom->SamplesGet());
  if (srcGain < 0 || n == 0) return n;

  // The source at this buffer's storage width, in a work store unless it can be read as it is.
  const bool isFloat = IsFloat();
  VxChannelsBuffer work;
  VxChannelsBuffer* from = &_pBufferAddFrom->m_chBuffer;
  const bool plainSource = srcGain == 1.0 && srcStep == 0.0 && _pBufferAddFrom != this;
  if (_pBufferAddFrom->IsFloat() != isFloat) {
    if (isFloat)
      from->ConvertTo32f(&work);
    else
      from->ConvertTo16s(&work);
    from = &work;
  } else if (!plainSource) {
    const LONG nBPS_Add = Planar(audPropsAdd.nBitsPerSample);
    const LONG nBPS_Src = Planar(m_audProps.nBitsPerSample);
    VX_ASSERT_AT(kSource, nBPS_Add == nBPS_Src);
    from->ChannelsCopyTo(&work, static_cast<int>(SamplesToBytes(n)));
    from = &work;
  }
  if (dstStep <= -1.0) dstStep = -srcStep;

  int srcCount = 0;
  int dstCount = 0;
  BYTE** srcPlanes = from->ChannelPtrsAll(0, &srcCount);
  BYTE** dstPlanes = m_chBuffer.ChannelPtrsAll(0, &dstCount);
  const bool ppbChannelsSrcDst = srcPlanes && dstPlanes;
  if (VX_ASSERT_AT(kSource, ppbChannelsSrcDst) != 1) return n;
  for (int c = 0; c < std::min(srcCount, dstCount); ++c) {
    if (!srcPlanes[c] || !dstPlanes[c]) continue;
    if (from == &work) GainApply(srcPlanes[c], n, srcGain, srcStep, isFloat);
    GainApply(dstPlanes[c], n, dstGain, dstStep, isFloat);
    PlaneAdd(dstPlanes[c], srcPlanes[c], n, isFloat);
  }
  return n;
}

HRESULT VxAudioBuffer2::ResamplerTailFlush() {
  if (!Valid(m_audProps)) return S_FALSE;
  const LONG bits = Packed(m_audProps.nBitsPerSample) * 8;
  if (bits >= 24 && bits <= 39) {
    if (m_resamplers32f.GetSize()) m_resamplers32f.Flush(&m_chBuffer, m_chBuffer.ChannelBytes());
  } else if (m_resamplers16s.GetSize()) {
    m_resamplers16s.Flush(&m_chBuffer, m_chBuffer.ChannelBytes());
  }
  return S_OK;
}

LONG VxAudioBuffer2::StorageBytesToBytes(DWORD _nBytes) const {
  const LONG nBPS = Planar(m_audProps.nBitsPerSample);
  if (nBPS <= 0 || m_audProps.nBitsPerSample == 0) {
    VX_ASSERT_AT(kSource, _nBytes == 0);
    return 0;
  }
  VX_ASSERT_AT(kSource, _nBytes % nBPS == 0);
  const LONGLONG bytes = static_cast<LONGLONG>(_nBytes / static_cast<DWORD>(nBPS)) *
                         Packed(m_audProps.nBitsPerSample) * std::max<LONG>(m_audProps.nChannels, 0);
  return static_cast<LONG>(std::min<LONGLONG>(bytes, INT_MAX));
}

LONG VxAudioBuffer2::BytesGet() const { return StorageBytesToBytes(m_chBuffer.ChannelBytes()); }

void VxAudioBuffer2::Clear(bool all) {
  m_chBuffer.Reset();
  m_calc.Reset();
  if (all) {
    m_resamplers16s.SetChannels(0);
    m_resamplers32f.SetChannels(0);
    m_chBuffer.SetChannelsCount(0);
    m_audProps = VX_AUD_PROPS{};
  }
  SyncClear();
}

void VxAudioBuffer2::Reset(bool all) {
  Clear(all);
  m_chBuffer.Free();
  m_output.Free();
  if (m_audProps.nChannels > 0) m_chBuffer.SetChannelsCount(m_audProps.nChannels);
}

// ---- VxAudioBufferTime ----

HRESULT VxAudioBufferTime::Create(VxAudioBufferTime** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) VxAudioBufferTime;
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}

bool VxAudioBufferTime::DoubleIsSet() const { return VxRound(m_dblStartTime) != 0x80000000LL; }

LONGLONG VxAudioBufferTime::StartTimeGet() const { return DoubleIsSet() ? VxRound(m_dblStartTime) : VX_TIME_NONE; }

LONGLONG VxAudioBufferTime::EndTimeGet() const {
  return DoubleIsSet() ? VxRound(m_dblStartTime + AudioBufferDuration()) : VX_TIME_NONE;
}

LONG VxAudioBufferTime::RemoveAudio(LONG nSamples) {
  const bool traced = VxLogIsOpen();
  char16_t start[64] = u"", end[64] = u"";
  if (traced) {
    RefTimeToStr(StartTimeGet(), start);
    RefTimeToStr(EndTimeGet(), end);
    VX_TRACE_AT(kSource, 0, "VxAudioBufferTime::RemoveAudio", u"VxAudioBuffer::RemoveAudio(%d) Buffer:%s-%s (%d)\n",
                nSamples, start, end, SamplesGet());
  }
  const LONG removed = VxAudioBuffer2::RemoveAudio(nSamples);
  if (DoubleIsSet() && Valid(m_audProps))
    m_dblStartTime += static_cast<double>(removed) * VX_TIME_SECOND / m_audProps.nSamplesPerSec;
  if (traced) {
    RefTimeToStr(StartTimeGet(), start);
    RefTimeToStr(EndTimeGet(), end);
    VX_TRACE_AT(kSource, 0, "VxAudioBufferTime::RemoveAudio",
                u"VxAudioBuffer::RemoveAudio(%d) Buffer:%s-%s (%d) DONE\n", nSamples, start, end, SamplesGet());
  }
  return removed;
}

HRESULT VxAudioBuffer2Create(VxAudioBuffer2** _ppObject) {
  if (VX_ASSERT_AT(kSource, _ppObject) != 1) return E_POINTER;
  *_ppObject = new (std::nothrow) VxAudioBuffer2;
  if (!*_ppObject) return E_OUTOFMEMORY;
  (*_ppObject)->AddRef();
  return S_OK;
}

double VxHelpers::GainToDb(double gain) { return 20.0 * std::log10(gain); }
double VxHelpers::DbToGain(double db) { return std::pow(10.0, db / 20.0); }

INT ChannelListGet(INT count, LPCWSTR text, CSimpleArray<INT>& list, INT* largest) {
  list.RemoveAll();
  if (count <= 0) return -1;
  INT top = 0;
  if (text && *text) {
    IntListFromString(text, list);
    for (int i = 0; i < list.GetSize(); ++i) top = std::max(top, list[i]);
  }
  if (list.GetSize() == 0) {
    for (INT i = 0; i < count; ++i) list.Add(i);
    top = count - 1;
  }
  if (largest) *largest = top;
  return list.GetSize();
}

double VxHelpers::AudioSamplesToTime(const VX_AUD_PROPS* props, LONGLONG nSamples) {
  if (!props || !Valid(*props)) return 0;
  return static_cast<double>(nSamples) * VX_TIME_SECOND / props->nSamplesPerSec;
}

template class TChannelResamplers<Ipp16s>;
template class TChannelResamplers<Ipp32f>;
