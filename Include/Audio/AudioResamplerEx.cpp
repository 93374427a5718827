/*
 * Converts interleaved PCM blocks by splitting them into one plane per channel, folding surplus
 * channels, resampling each plane and interleaving the result. Convert drives these steps under
 * m_cs and calls Setup first when the formats or the scale differ from the last call; otherwise
 * the filters carry on, so one object should serve one stream. Planes hold 16-bit integers when
 * both formats are 16-bit and floats otherwise. ConvertTo wraps Convert with a fixed output format
 * and applies the speed afterwards to whole frames; it takes m_csEx before m_cs, and that order
 * must be kept.
 */
#include "Audio/AudioResamplerEx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxClock.h"
#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\AudioResampler";
constexpr HRESULT kHrBadFormat = static_cast<HRESULT>(0x80040248);

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
LONGLONG RoundHalfAway(double x) { return static_cast<LONGLONG>(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5)); }

// Partial bytes round up, so 20 bits take 3 bytes and share the 24-bit paths.
int BytesPer(const WAVEFORMATEX* f) { return f->wBitsPerSample / 8 + (f->wBitsPerSample % 8 ? 1 : 0); }
bool IsFloat(const WAVEFORMATEX* f) { return f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f->wBitsPerSample == 32; }

SHORT Sat16(float x) {
  // Full scale is asymmetric: 1.0 scales to 32768 and is clamped to 32767, while -1.0 fits exactly
  // as -32768.
  const float v = std::nearbyint(x * 32768.0f);
  return static_cast<SHORT>(std::clamp(v, -32768.0f, 32767.0f));
}
int32_t Sat24(float x) {
  const double v = std::nearbyint(static_cast<double>(x) * 8388608.0);
  return static_cast<int32_t>(std::clamp(v, -8388608.0, 8388607.0));
}
int32_t Sat32(float x) {
  // Double is needed because float cannot represent 2147483647; the upper limit would round to
  // 2147483648 and overflow the cast.
  const double v = std::nearbyint(static_cast<double>(x) * 2147483648.0);
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Adds plane `src` into plane `dst` (saturating for 16-bit samples).
void AddPlane(BYTE* dst, const BYTE* src, int samples, bool b16) {
  if (b16) {
    SHORT* d = reinterpret_cast<SHORT*>(dst);
    const SHORT* s = reinterpret_cast<const SHORT*>(src);
    // The sum is formed in int before clamping, so 30000 + 10000 gives 32767 instead of wrapping.
    // Float sums are not limited here; integer outputs are clamped later in FromPlanes.
    for (int i = 0; i < samples; ++i) d[i] = static_cast<SHORT>(std::clamp(d[i] + s[i], -32768, 32767));
  } else {
    float* d = reinterpret_cast<float*>(dst);
    const float* s = reinterpret_cast<const float*>(src);
    for (int i = 0; i < samples; ++i) d[i] += s[i];
  }
}

// Restarts a channel filter even when the rates are those it already has.
template <class T>
HRESULT Restart(TResampler<T>& resampler, DWORD inRate, DWORD outRate) {
  // Setting both rates to 0 makes the next Init see a change; with unchanged rates it would return
  // early and keep the old stream's history.
  resampler.Init(0, 0);
  return resampler.Init(inRate, outRate);
}
}  // namespace

CAudioResampler::CAudioResampler() { InitializeCriticalSection(&m_cs); }
CAudioResampler::~CAudioResampler() { DeleteCriticalSection(&m_cs); }

HRESULT CAudioResampler::CheckFormat(const WAVEFORMATEX* f) {
  const WORD bits = f->wBitsPerSample;
  if (bits != 16 && bits != 20 && bits != 24 && bits != 32) return kHrBadFormat;
  if (!f->nSamplesPerSec || !f->nChannels || f->nChannels > kMaxChannels) return kHrBadFormat;
  return S_OK;
}

DWORD CAudioResampler::SizeBound(const WAVEFORMATEX* in, const WAVEFORMATEX* out, DWORD cbIn, double scale) {
  // Rounds up generously. For 1764 bytes of 4-byte frames, 44100 to 48000 at scale 1: 441 frames
  // plus 1 is 442, aligned to 444, which scales to 483 and aligns to 484 frames, or 1936 bytes
  // with 4-byte output frames. Both block sizes and the input rate must be nonzero.
  const LONGLONG f = RoundHalfAway(static_cast<double>(cbIn) / in->nBlockAlign + 1);
  const double g = static_cast<double>(out->nSamplesPerSec) * ((f + 3) & ~3LL) * scale / in->nSamplesPerSec;
  const LONGLONG samples = (RoundHalfAway(g) + 3) & ~3LL;
  return static_cast<DWORD>(samples * out->nBlockAlign);
}

bool CAudioResampler::SameSetup(const WAVEFORMATEX* in, const WAVEFORMATEX* out, double scale) const {
  auto same = [](const WAVEFORMATEX& a, const WAVEFORMATEX* b) {
    return a.nChannels == b->nChannels && a.nSamplesPerSec == b->nSamplesPerSec &&
           a.wBitsPerSample == b->wBitsPerSample && a.wFormatTag == b->wFormatTag;
  };
  return same(m_wfIn, in) && same(m_wfOut, out) && m_dblScale == scale;
}

HRESULT CAudioResampler::Setup(const WAVEFORMATEX* in, const WAVEFORMATEX* out, double scale) {
  if (!in || !out || scale < 0.1 || scale > 10) return E_INVALIDARG;
  if (FAILED(CheckFormat(in)) || FAILED(CheckFormat(out))) return kHrBadFormat;
  // Convert calls this with m_cs already held, which works because a critical section can be
  // re-entered by its owning thread.
  EnterCriticalSection(&m_cs);
  // Clearing the formats first means a failed restart matches no valid format in SameSetup, so the
  // next Convert sets up again.
  m_wfIn = m_wfOut = WAVEFORMATEX{};
  const bool b16 = in->wBitsPerSample == 16 && out->wBitsPerSample == 16;
  const DWORD outRate = static_cast<DWORD>(RoundHalfAway(out->nSamplesPerSec * scale));
  // The smaller count is enough: surplus inputs are folded away before filtering, and surplus
  // outputs are not filtered.
  const int channels = std::min(in->nChannels, out->nChannels);
  HRESULT hr = S_OK;
  for (int i = 0; i < channels && SUCCEEDED(hr); ++i)
    hr = b16 ? Restart(m_res16s[i], in->nSamplesPerSec, outRate) : Restart(m_res32f[i], in->nSamplesPerSec, outRate);
  if (SUCCEEDED(hr)) {
    m_wfIn = *in;
    m_wfOut = *out;
    m_wfIn.cbSize = m_wfOut.cbSize = 0;
    m_dblScale = scale;
  }
  LeaveCriticalSection(&m_cs);
  return FAILED(hr) ? hr : S_OK;
}

void CAudioResampler::ToPlanes(const BYTE* data, int n, bool b16) {
  const int channels = m_wfIn.nChannels, width = BytesPer(&m_wfIn), block = m_wfIn.nBlockAlign;
  const bool isFloat = IsFloat(&m_wfIn);
  for (int c = 0; c < channels; ++c) {
    const BYTE* src = data + c * width;
    if (b16) {
      SHORT* dst = reinterpret_cast<SHORT*>(m_planesIn[c].data());
      for (int i = 0; i < n; ++i) std::memcpy(dst + i, src + i * block, 2);
      continue;
    }
    float* dst = reinterpret_cast<float*>(m_planesIn[c].data());
    for (int i = 0; i < n; ++i) {
      const BYTE* p = src + i * block;
      if (width == 2) {
        SHORT v;
        std::memcpy(&v, p, 2);
        dst[i] = v / 32768.0f;
      } else if (width == 3) {
        // The three bytes fill the top of the word so that the shift back extends the sign: FF FF
        // FF becomes FFFFFF00 and then -1.
        const int32_t v = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) >> 8;
        dst[i] = static_cast<float>(v / 8388608.0);
      } else if (isFloat) {
        std::memcpy(dst + i, p, 4);
      } else {
        int32_t v;
        std::memcpy(&v, p, 4);
        dst[i] = static_cast<float>(v / 2147483648.0);
      }
    }
  }
}

void CAudioResampler::Fold(int in, int out, int n, bool b16) {
  if (in <= out) return;
  auto add = [&](int from, int into) { AddPlane(m_planesIn[into].data(), m_planesIn[from].data(), n, b16); };
  if (out == 1) {
    for (int c = 1; c < in; ++c) add(c, 0);
    return;
  }
  // Surround channels folded into the front (and, for 6 outputs or more, into the surrounds).
  struct Row {
    int source;
    // -1 marks an unused target slot.
    int into[2];
    int intoWide[2];  // instead of or besides `into` when the output has more than 5 channels
    bool replace;
  };
  static constexpr Row kRows[] = {
      {2, {0, 1}, {-1, -1}, false}, {3, {0, 1}, {-1, -1}, false}, {4, {0, -1}, {-1, -1}, false},
      {5, {1, -1}, {-1, -1}, false}, {6, {0, -1}, {4, -1}, false}, {7, {1, -1}, {5, -1}, false},
      {8, {0, 1}, {4, 5}, true},     {9, {0, -1}, {4, -1}, false}, {10, {1, -1}, {5, -1}, false},
  };
  for (const Row& row : kRows) {
    // A row applies only if the input has the source channel and the output lacks it. For 6 to 2
    // channels, 2 and 3 go to both fronts, 4 to the left plane 0 and 5 to plane 1. Targets are
    // always planes the output keeps, so no folded sum is folded again.
    if (in <= row.source || out > row.source) continue;
    const bool wide = out > 5;
    // For 8 to 6 channels, channel 6 is added to planes 0 and 4. For 9 to 6, the replace row sends
    // channel 8 to planes 4 and 5 only.
    if (!(wide && row.replace))
      for (int into : row.into)
        if (into >= 0) add(row.source, into);
    if (wide)
      for (int into : row.intoWide)
        if (into >= 0) add(row.source, into);
  }
}

HRESULT CAudioResampler::ResamplePlanes(int channels, int n, bool b16, int* produced) {
  *produced = 0;
  const DWORD inRate = m_wfIn.nSamplesPerSec;
  // Must be computed exactly as in Setup, since a different rate would make Resample restart the
  // filter and lose its history.
  const DWORD outRate = static_cast<DWORD>(RoundHalfAway(m_wfOut.nSamplesPerSec * m_dblScale));
  for (int c = 0; c < channels; ++c) {
    int got = 0;
    const HRESULT hr =
        b16 ? m_res16s[c].Resample(inRate, reinterpret_cast<const Ipp16s*>(m_planesIn[c].data()), n, outRate,
                                   reinterpret_cast<Ipp16s*>(m_planesOut[c].data()), &got)
            : m_res32f[c].Resample(inRate, reinterpret_cast<const Ipp32f*>(m_planesIn[c].data()), n, outRate,
                                   reinterpret_cast<Ipp32f*>(m_planesOut[c].data()), &got);
    if (FAILED(hr)) return hr;
    *produced = c == 0 ? got : std::min(*produced, got);
  }
  return S_OK;
}

void CAudioResampler::FromPlanes(BYTE* out, int n, bool b16) {
  const int channels = m_wfOut.nChannels, width = BytesPer(&m_wfOut), block = m_wfOut.nBlockAlign;
  const bool isFloat = IsFloat(&m_wfOut);
  for (int c = 0; c < channels; ++c) {
    BYTE* dst = out + c * width;
    if (b16) {
      const SHORT* src = reinterpret_cast<const SHORT*>(m_planesOut[c].data());
      for (int i = 0; i < n; ++i) std::memcpy(dst + i * block, src + i, 2);
      continue;
    }
    const float* src = reinterpret_cast<const float*>(m_planesOut[c].data());
    for (int i = 0; i < n; ++i) {
      BYTE* p = dst + i * block;
      if (width == 2) {
        const SHORT v = Sat16(src[i]);
        std::memcpy(p, &v, 2);
      } else if (width == 3) {
        const int32_t v = Sat24(src[i]);
        p[0] = static_cast<BYTE>(v);
        p[1] = static_cast<BYTE>(v >> 8);
        p[2] = static_cast<BYTE>(v >> 16);
      } else if (isFloat) {
        std::memcpy(p, src + i, 4);
      } else {
        const int32_t v = Sat32(src[i]);
        std::memcpy(p, &v, 4);
      }
    }
  }
}

HRESULT CAudioResampler::Convert(const WAVEFORMATEX* in, const WAVEFORMATEX* out, const BYTE* data, DWORD cbIn,
                                 BYTE* outBuffer, DWORD* cbOut, double scale) {
  if (!in || !out || !cbOut) return E_INVALIDARG;
  if (FAILED(CheckFormat(in)) || FAILED(CheckFormat(out)) || !in->nBlockAlign || !out->nBlockAlign)
    return kHrBadFormat;
  const DWORD bound = SizeBound(in, out, cbIn, scale);
  // The size query comes before the data check and the lock, so it needs no input and leaves the
  // stream alone.
  if (!outBuffer) {
    *cbOut = bound;
    return S_OK;
  }
  if (*cbOut < bound) return E_OUTOFMEMORY;
  if (!data) return E_POINTER;

  EnterCriticalSection(&m_cs);
  HRESULT hr = S_OK;
  if (!SameSetup(in, out, scale)) {
    hr = Setup(in, out, scale);
    VX_ASSERT_HR_AT(kSource, hr);
  }
  if (SUCCEEDED(hr)) {
    VX_ASSERT_AT(kSource, cbIn % (m_wfIn.nChannels * ((m_wfIn.wBitsPerSample + 7) / 8)) == 0);
    // A trailing partial frame is ignored. When n is 0, channels that have a filter take the
    // draining path of Resample.
    const int n = static_cast<int>(cbIn / in->nBlockAlign);
    const bool b16 = in->wBitsPerSample == 16 && out->wBitsPerSample == 16;
    const size_t sample = b16 ? 2 : 4;
    // Room for the filter's outputs of n inputs, with slack for the history it releases.
    const size_t room = static_cast<size_t>(std::ceil(n * static_cast<double>(out->nSamplesPerSec) * scale /
                                                      in->nSamplesPerSec)) + 64;
    // Output planes start as zeros, so channels that receive no resampled data come out silent:
    // stereo to 6 channels leaves planes 2 to 5 empty.
    for (int c = 0; c < std::max<int>(in->nChannels, out->nChannels); ++c) {
      if (c < in->nChannels) m_planesIn[c].assign(std::max<size_t>(n, 1) * sample, 0);
      if (c < out->nChannels) m_planesOut[c].assign(room * sample, 0);
    }
    ToPlanes(data, n, b16);
    Fold(in->nChannels, out->nChannels, n, b16);
    int produced = 0;
    hr = ResamplePlanes(std::min(in->nChannels, out->nChannels), n, b16, &produced);
    if (SUCCEEDED(hr)) {
      // Mono input fills the first two outputs alike.
      if (in->nChannels == 1 && out->nChannels > 1) m_planesOut[1] = m_planesOut[0];
      // Never more than the caller's buffer holds.
      produced = std::min<int>(produced, static_cast<int>(*cbOut / out->nBlockAlign));
      FromPlanes(outBuffer, produced, b16);
      *cbOut = static_cast<DWORD>(produced) * out->nBlockAlign;
    } else {
      // Any filtering error, lack of memory included, is reported as E_FAIL.
      hr = E_FAIL;
    }
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

CAudioResamplerEx::CAudioResamplerEx() { InitializeCriticalSection(&m_csEx); }
CAudioResamplerEx::~CAudioResamplerEx() { DeleteCriticalSection(&m_csEx); }

void CAudioResamplerEx::OutputFormatSet(const WAVEFORMATEX* _pWFOutput) {
  if (VX_ASSERT_AT(kSource, _pWFOutput) != 1) return;
  EnterCriticalSection(&m_csEx);
  // These 16 bytes are the fields before cbSize, so the source's cbSize is never read.
  std::memcpy(&m_waveOutput, _pWFOutput, 16);
  m_waveOutput.cbSize = 0;
  LeaveCriticalSection(&m_csEx);
}

void CAudioResamplerEx::ApplySpeed(DWORD* cbAudio, double speed) {
  const DWORD block = m_waveOutput.nBlockAlign;
  const LONGLONG n = *cbAudio / block;
  // Very short blocks can vanish: 1 frame at speed 4 rounds to 0 frames.
  const LONGLONG m = RoundHalfAway(n / speed);
  if (n == 0 || m == 0) {
    *cbAudio = 0;
    return;
  }
  // Growing keeps the converted frames but may move them, so data is taken only afterwards.
  if (static_cast<size_t>(m * block) > m_output.size()) m_output.resize(static_cast<size_t>(m * block));
  BYTE* data = m_output.data();
  if (m >= n) {
    // Slower: frames spread from the last one backwards, the frames between them silent.
    LONGLONG next = m;
    // Going backwards is essential in place, since each target lies at or after its source. With 4
    // frames and speed 0.5, m is 8: frames 3, 2, 1, 0 go to 6, 4, 2, 0 and the odd slots are
    // zeroed.
    for (LONGLONG i = n - 1; i >= 0; --i) {
      const LONGLONG at = i * m / n;
      std::memmove(data + at * block, data + i * block, block);
      std::memset(data + (at + 1) * block, 0, static_cast<size_t>((next - at - 1) * block));
      next = at;
    }
  } else {
    // Here the source is never before the target, so going forwards reads each frame before it is
    // overwritten. With 5 frames and speed 2, m is 3 and frames 0, 1 and 3 are kept.
    for (LONGLONG j = 0; j < m; ++j) std::memmove(data + j * block, data + (j * n / m) * block, block);
  }
  *cbAudio = static_cast<DWORD>(m * block);
}

const BYTE* CAudioResamplerEx::ConvertTo(const WAVEFORMATEX* _pWFInput, const BYTE* data, DWORD* _pcbAudio,
                                         double speed) {
  if (VX_ASSERT_AT(kSource, _pWFInput && _pcbAudio && _pWFInput->nAvgBytesPerSec) != 1) return nullptr;
  EnterCriticalSection(&m_csEx);
  const BYTE* result = nullptr;
  VX_ASSERT_AT(kSource, m_waveOutput.nAvgBytesPerSec && m_waveOutput.nSamplesPerSec && m_waveOutput.nChannels &&
                            m_waveOutput.nBlockAlign);
  VX_ASSERT_AT(kSource, _pWFInput->cbSize == 0);
  // On this path the caller's pointer and byte count go back unchanged and the filters do not see
  // the block.
  if (std::memcmp(_pWFInput, &m_waveOutput, 16) == 0 && _pWFInput->cbSize == m_waveOutput.cbSize && speed == 1.0) {
    result = data;
  } else if (m_waveOutput.nBlockAlign && _pWFInput->nBlockAlign && _pWFInput->nSamplesPerSec) {
    // Sized from the output format: the frames at the output rate and speed, plus slack, and never
    // less than the converter's own bound.
    const double frames = static_cast<double>(*_pcbAudio / _pWFInput->nBlockAlign) * m_waveOutput.nSamplesPerSec /
                          _pWFInput->nSamplesPerSec / (speed > 0 && speed < 1 ? speed : 1.0);
    const DWORD bound = SizeBound(_pWFInput, &m_waveOutput, *_pcbAudio, 1.0);
    // Convert refuses a buffer smaller than its bound, hence the maximum.
    DWORD size = std::max<DWORD>(static_cast<DWORD>((std::ceil(frames) + 512) * m_waveOutput.nBlockAlign), bound);
    // This overwrites the previous result, so data must not point into the buffer returned by an
    // earlier call.
    m_output.assign(size, 0);
    // The scale stays 1.0 whatever the speed, so a speed change does not restart the filters.
    if (SUCCEEDED(Convert(_pWFInput, &m_waveOutput, data, *_pcbAudio, m_output.data(), &size, 1.0))) {
      if (speed > 0) ApplySpeed(&size, speed);
      *_pcbAudio = size;
      // Fetched again because ApplySpeed may have reallocated the buffer.
      result = m_output.data();
    }
  }
  LeaveCriticalSection(&m_csEx);
  return result;
}
