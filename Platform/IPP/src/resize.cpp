// Resize of 8-bit pixels: separable filters over pixel centres with a replicated border, computed
// in float with SSE: per target row a vertical pass into a row of sums, then a horizontal pass
// over it. The horizontal weights are computed once per call into the work buffer, the vertical
// ones per target row. Linear reductions and whole-ratio super-sampling go to libyuv.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include <emmintrin.h>
#include <xmmintrin.h>

#include <libyuv/scale.h>

#include "ippi.h"
#include "resize_fixed.h"

namespace {

constexpr uint32_t kResizeMagic = 0x5a495352;  // "RSIZ"

bool Known(int32_t interpolation) {
  return interpolation == ippNearest || interpolation == ippLinear || interpolation == ippCubic ||
         interpolation == ippSuper || interpolation == ippLanczos;
}

// Taps of one dimension: how many source samples feed one target sample.
int32_t Taps(int32_t interpolation, int32_t srcLen, int32_t dstLen) {
  switch (interpolation) {
    case ippNearest: return 1;
    case ippLinear: return 2;
    case ippCubic: return 4;
    case ippLanczos: return 6;
    default: return static_cast<int32_t>(std::ceil(static_cast<double>(srcLen) / dstLen)) + 1;  // super
  }
}

double CubicBC(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2.0)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0.0;
}

double Lanczos(double x, double lobes) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= lobes) return 0.0;
  const double px = std::numbers::pi * x;
  return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

int32_t Clamp(int64_t i, int32_t len) { return i < 0 ? 0 : (i >= len ? len - 1 : static_cast<int32_t>(i)); }

}  // namespace

struct IppiResizeSpec_32f {
  uint32_t magic;
  int32_t interpolation;
  IppiSize src;
  IppiSize dst;
  float b;
  float c;
  uint32_t lobes;
};

namespace {

// The first source sample (not clamped) and the weights for target index `d` of one dimension.
int64_t Weights(const IppiResizeSpec_32f& s, int32_t srcLen, int32_t dstLen, int32_t taps, int32_t d, float* w) {
  const double ratio = static_cast<double>(srcLen) / dstLen;
  if (s.interpolation == ippNearest) {
    w[0] = 1.0f;
    return static_cast<int64_t>(std::floor((d + 0.5) * ratio));
  }
  if (s.interpolation == ippSuper) {
    const double start = d * ratio, end = (d + 1) * ratio;
    const int64_t first = static_cast<int64_t>(std::floor(start));
    for (int32_t k = 0; k < taps; ++k) {
      const double lo = std::max(start, static_cast<double>(first + k));
      const double hi = std::min(end, static_cast<double>(first + k + 1));
      w[k] = hi > lo ? static_cast<float>((hi - lo) / ratio) : 0.0f;
    }
    return first;
  }
  const double x = (d + 0.5) * ratio - 0.5;
  const int64_t base = static_cast<int64_t>(std::floor(x)) - (taps / 2 - 1);
  double wk[6];
  double sum = 0.0;
  for (int32_t k = 0; k < taps; ++k) {
    const double t = x - static_cast<double>(base + k);
    wk[k] = s.interpolation == ippLinear  ? std::max(0.0, 1.0 - std::fabs(t))
            : s.interpolation == ippCubic ? CubicBC(t, s.b, s.c)
                                          : Lanczos(t, s.lobes);
    sum += wk[k];
  }
  for (int32_t k = 0; k < taps; ++k) w[k] = static_cast<float>(wk[k] / sum);
  return base;
}

// Horizontal taps are padded to whole groups of 4 (zero weights); the row of vertical sums carries
// `pad` replicated pixels on both sides, so that every tap of every target pixel reads a valid sum.
inline int32_t Padded(int32_t taps) { return (taps + 3) & ~3; }
inline int32_t PadPixels(int32_t taps) { return Padded(taps) + 4; }

struct Layout {
  int32_t tx, ty, txp, pad;
  int64_t hIdx, hW, vW, tmp, ring, ringStride, total;  // byte offsets from the 16-byte aligned start
  int32_t ringRows;
};

Layout LayoutFor(const IppiResizeSpec_32f& s, int32_t channels) {
  Layout l{};
  l.tx = Taps(s.interpolation, s.src.width, s.dst.width);
  l.ty = Taps(s.interpolation, s.src.height, s.dst.height);
  l.txp = Padded(l.tx);
  l.pad = PadPixels(l.tx);
  auto align = [](int64_t v) { return (v + 15) & ~int64_t{15}; };
  l.hIdx = 0;
  l.hW = align(int64_t{s.dst.width} * 4);
  l.vW = l.hW + align(int64_t{s.dst.width} * l.txp * 4);
  l.tmp = l.vW + align(int64_t{l.ty} * 4);
  const int64_t row = (int64_t{s.src.width} + 2 * l.pad) * channels + 8;
  l.ring = l.tmp + align(row * 4);
  l.ringRows = l.ty + 1;
  l.ringStride = align((int64_t{s.dst.width} * channels + 4) * 4);
  l.total = l.ring + l.ringRows * l.ringStride + 16;  // room to align the caller's block
  return l;
}

// ---- One channel in 16-bit fixed point ----
// Linear, cubic, Lanczos and super-sampled planes of 1- or 4-byte pixels (up to 8 taps): weights in 1/16384, each source row filtered horizontally once
// into a ring of rows of 16-bit sums in 1/64 (room for the overshoot of negative lobes), then the
// vertical taps over those rows with 32-bit sums. Both passes take pairs of 16-bit products at a
// time (pmaddwd).

using corvane::ipp_resize::kFixBits;
using corvane::ipp_resize::kMidBits;
constexpr int32_t kFixPad = 16;  // replicated bytes on both sides of a source row

bool FixedPath(const IppiResizeSpec_32f& s, int32_t channels) {
  if (channels != 1 && channels != 4) return false;
  if (s.interpolation != ippLinear && s.interpolation != ippCubic && s.interpolation != ippLanczos &&
      s.interpolation != ippSuper)
    return false;
  return Taps(s.interpolation, s.src.width, s.dst.width) <= 8 && Taps(s.interpolation, s.src.height, s.dst.height) <= 8;
}

struct FixedLayout {
  int32_t tx, ty, txp, width, channels, ringRows;  // width: target pixels rounded up to 16
  int64_t hStart, hW, shuffle, row, ring, ringStride, total;
};

FixedLayout FixedLayoutFor(const IppiResizeSpec_32f& s, int32_t channels) {
  FixedLayout l{};
  l.channels = channels;
  l.tx = Taps(s.interpolation, s.src.width, s.dst.width);
  l.ty = Taps(s.interpolation, s.src.height, s.dst.height);
  l.txp = l.tx <= 4 ? 4 : 8;
  l.width = (s.dst.width + 15) & ~15;
  auto align = [](int64_t v) { return (v + 15) & ~int64_t{15}; };
  l.hStart = 0;
  l.hW = align(int64_t{l.width} * 4);
  l.shuffle = l.hW + align(int64_t{l.width} * l.txp * 2);
  l.row = l.shuffle + align(int64_t{l.width} * 4);
  l.ring = l.row + align((int64_t{s.src.width} + 2 * kFixPad) * channels);
  l.ringRows = l.ty + 1;
  l.ringStride = align(int64_t{l.width} * channels * 2);
  l.total = l.ring + l.ringRows * l.ringStride + 16;
  return l;
}

int64_t BufferBytes(const IppiResizeSpec_32f& s, int32_t channels) {
  const int64_t plain = LayoutFor(s, channels).total;
  return FixedPath(s, channels) ? std::max(plain, FixedLayoutFor(s, channels).total) : plain;
}

// Float weights of one target sample as 16-bit fixed point summing to exactly 1 (the rounding left
// over goes to the largest weight).
void FixWeights(const float* w, int32_t taps, int32_t padded, int16_t* out) {
  int32_t sum = 0, largest = 0;
  for (int32_t k = 0; k < padded; ++k) {
    out[k] = k < taps ? static_cast<int16_t>(std::lround(w[k] * (1 << kFixBits))) : 0;
    sum += out[k];
    if (k < taps && std::abs(w[k]) > std::abs(w[largest])) largest = k;
  }
  out[largest] = static_cast<int16_t>(out[largest] + ((1 << kFixBits) - sum));
}

inline __m128i Load32(const Ipp8u* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Horizontal pass of 4-tap weights (2-tap filters padded): four target samples a step.
void FixedHorizontal4(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out) {
  const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi32(1 << (kFixBits - kMidBits - 1));
  for (int32_t x = 0; x < width; x += 4) {
    const __m128i a = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load32(row + start[x]), Load32(row + start[x + 1])), z);
    const __m128i b = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load32(row + start[x + 2]), Load32(row + start[x + 3])), z);
    const __m128i ma = _mm_madd_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(w + int64_t{x} * 4)));
    const __m128i mb = _mm_madd_epi16(b, _mm_load_si128(reinterpret_cast<const __m128i*>(w + int64_t{x} * 4 + 8)));
    const __m128 fa = _mm_castsi128_ps(ma), fb = _mm_castsi128_ps(mb);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i sum = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), round), kFixBits - kMidBits);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(sum, sum));
  }
}

// Horizontal pass of 8-tap weights (Lanczos): four target samples a step.
void FixedHorizontal8(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out) {
  const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi32(1 << (kFixBits - kMidBits - 1));
  for (int32_t x = 0; x < width; x += 4) {
    __m128i m[4];
    for (int32_t j = 0; j < 4; ++j) {
      const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + start[x + j])), z);
      m[j] = _mm_madd_epi16(px, _mm_load_si128(reinterpret_cast<const __m128i*>(w + int64_t{x + j} * 8)));
    }
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(m[0], m[1]), _mm_unpackhi_epi32(m[0], m[1]));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(m[2], m[3]), _mm_unpackhi_epi32(m[2], m[3]));
    const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(sum, round), kFixBits - kMidBits);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(v, v));
  }
}

// Vertical pass over `n` rows of 16-bit sums into bytes, eight samples a step (width a multiple of
// 8; `count` bytes written). `w` holds one weight a row.
void FixedVertical(const int16_t* const* rows, const int16_t* w, int32_t n, int32_t width, int32_t count, Ipp8u* out) {
  const __m128i z = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (kFixBits + kMidBits - 1));
  for (int32_t i = 0; i < width; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = lo;
    for (int32_t k = 0; k < n; k += 2) {
      const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i r1 = k + 1 < n ? _mm_load_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i)) : z;
      const int32_t pair = static_cast<int32_t>(static_cast<uint16_t>(w[k])) |
                           (k + 1 < n ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16) : 0);
      const __m128i wk = _mm_set1_epi32(pair);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), wk));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(r0, r1), wk));
    }
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), kFixBits + kMidBits);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), kFixBits + kMidBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), z);
    if (i + 8 <= count) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    } else if (i < count) {
      alignas(16) Ipp8u tail[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
      std::memcpy(out + i, tail, static_cast<size_t>(count - i));
    }
  }
}

// Horizontal pass of 4-byte pixels: per target pixel, pairs of taps with their channels interleaved
// (one pmaddwd gives the four channels' partial sums of two taps). Only the filter's own taps are
// read, not the zero-weight padding; two target pixels are stored a step (width is even).
void FixedHorizontalC4(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t txp, int32_t tx,
                       int32_t width, int16_t* out) {
  const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi32(1 << (kFixBits - kMidBits - 1));
  const int32_t pairs = (tx + 1) / 2;
  auto pixel = [&](int32_t x) {
    const Ipp8u* src = row + start[x];
    const int16_t* wt = w + int64_t{x} * txp;
    __m128i acc = round;
    for (int32_t p = 0; p < pairs; ++p) {
      const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8 * p));
      // Channel c of tap 2p beside channel c of tap 2p + 1, as 16-bit words.
      const __m128i paired = _mm_unpacklo_epi8(_mm_unpacklo_epi8(two, _mm_srli_epi64(two, 32)), z);
      int32_t pair;
      std::memcpy(&pair, wt + 2 * p, 4);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(paired, _mm_set1_epi32(pair)));
    }
    return _mm_srai_epi32(acc, kFixBits - kMidBits);
  };
  for (int32_t x = 0; x < width; x += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + int64_t{x} * 4), _mm_packs_epi32(pixel(x), pixel(x + 1)));
}

// Replicated border pixels of `n` bytes on both sides of a source row copied into `row`.
void PadRow(Ipp8u* row, const Ipp8u* src, int32_t width, int32_t n) {
  std::memcpy(row, src, static_cast<size_t>(width) * n);
  for (int32_t p = 1; p <= kFixPad; ++p) {
    std::memcpy(row - int64_t{p} * n, src, static_cast<size_t>(n));
    std::memcpy(row + (int64_t{width} + p - 1) * n, src + int64_t{width - 1} * n, static_cast<size_t>(n));
  }
}

// The fixed-point kernels of this processor: AVX2 where it has it, else SSE2.
struct FixedKernels {
  corvane::ipp_resize::HorizontalFn horizontal4, horizontal8;
  corvane::ipp_resize::VerticalFn vertical;
  bool avx2;
};
const FixedKernels& Kernels() {
  static const FixedKernels k = __builtin_cpu_supports("avx2")
                                    ? FixedKernels{corvane::ipp_resize::FixedHorizontal4Avx2,
                                                   corvane::ipp_resize::FixedHorizontal8Avx2,
                                                   corvane::ipp_resize::FixedVerticalAvx2, true}
                                    : FixedKernels{FixedHorizontal4, FixedHorizontal8, FixedVertical, false};
  return k;
}

// The source rows of one target row with their non-zero fixed-point weights.
struct VerticalTaps {
  int32_t n = 0;
  int32_t src[8];
  int16_t w[8];
  VerticalTaps(const IppiResizeSpec_32f& s, int32_t taps, int32_t dy) {
    float wf[8];
    std::fill_n(wf, 8, 0.0f);
    const int64_t first = Weights(s, s.src.height, s.dst.height, taps, dy, wf);
    int16_t wv[8];
    FixWeights(wf, taps, taps, wv);
    for (int32_t k = 0; k < taps; ++k) {
      if (wv[k] == 0) continue;
      src[n] = Clamp(first + k, s.src.height);
      w[n++] = wv[k];
    }
  }
  // Two rows with positive weights: the vertical kernel's interpolation step.
  bool IsLerp() const { return n == 2 && w[0] > 0 && w[1] > 0; }
};

IppStatus ResizeFixed(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint offset, IppiSize size,
                      const IppiResizeSpec_32f& s, Ipp8u* pBuffer, int32_t channels) {
  const FixedLayout l = FixedLayoutFor(s, channels);
  Ipp8u* base = pBuffer + ((16 - reinterpret_cast<uintptr_t>(pBuffer) % 16) % 16);
  auto* hStart = reinterpret_cast<int32_t*>(base + l.hStart);
  auto* hW = reinterpret_cast<int16_t*>(base + l.hW);
  Ipp8u* row = base + l.row + kFixPad * channels;
  auto* ring = reinterpret_cast<int16_t*>(base + l.ring);
  const int32_t width = (size.width + 15) & ~15;
  // Horizontal taps of the tile's target samples; the samples beyond the tile (up to a multiple
  // of 16) repeat its last one.
  float wf[8];
  for (int32_t x = 0; x < width; ++x) {
    const int32_t dx = offset.x + std::min(x, size.width - 1);
    std::fill_n(wf, 8, 0.0f);
    const int64_t first = Weights(s, s.src.width, s.dst.width, l.tx, dx, wf);
    FixWeights(wf, l.tx, l.txp, hW + int64_t{x} * l.txp);
    hStart[x] = static_cast<int32_t>(first * channels);  // first >= -taps for any geometry
  }
  // With AVX2, groups of 8 samples whose 4 taps lie within 16 bytes of the group's first start
  // take their taps with one byte shuffle instead of eight loads.
  const FixedKernels& kernels = Kernels();
  Ipp8u* shuffle = base + l.shuffle;
  bool shuffled = kernels.avx2 && l.txp == 4 && channels == 1;
  for (int32_t x = 0; shuffled && x < width; ++x) {
    const int32_t offset = hStart[x] - hStart[x & ~7];
    shuffled = offset >= 0 && offset + 3 <= 15;
    for (int32_t t = 0; t < 4; ++t) shuffle[int64_t{x} * 4 + t] = static_cast<Ipp8u>(offset + t);
  }
  // With AVX2, 4-byte pixels of a two-tap filter go four at a time, each with its two weights
  // packed in one 32-bit word (kept where the one-channel shuffles would be).
  const bool pairedC4 = kernels.avx2 && channels == 4 && l.tx <= 2;
  auto* pairs = reinterpret_cast<int32_t*>(shuffle);
  for (int32_t x = 0; pairedC4 && x < width; ++x) std::memcpy(pairs + x, hW + int64_t{x} * l.txp, 4);
  std::vector<int64_t> tags(static_cast<size_t>(l.ringRows), -1);
  // The ring slot of source row r, filtered horizontally unless it already holds r.
  auto filtered = [&](int32_t r) {
    int16_t* slot = ring + static_cast<int64_t>(r % l.ringRows) * (l.ringStride / 2);
    if (tags[r % l.ringRows] == r) return slot;
    PadRow(row, pSrc + int64_t{r} * srcStep, s.src.width, channels);
    if (pairedC4)
      corvane::ipp_resize::FixedHorizontalC4PairAvx2(row, hStart, pairs, width, slot);
    else if (channels == 4)
      FixedHorizontalC4(row, hStart, hW, l.txp, l.tx, width, slot);
    else if (shuffled)
      corvane::ipp_resize::FixedHorizontal4ShuffleAvx2(row, hStart, shuffle, hW, width, slot);
    else
      (l.txp == 4 ? kernels.horizontal4 : kernels.horizontal8)(row, hStart, hW, width, slot);
    tags[r % l.ringRows] = r;
    return slot;
  };
  const int32_t count = size.width * channels;
  for (int32_t y = 0; y < size.height; ++y) {
    const VerticalTaps taps(s, l.ty, offset.y + y);
    const int16_t* rows[8];
    for (int32_t k = 0; k < taps.n; ++k) rows[k] = filtered(taps.src[k]);
    Ipp8u* out = pDst + int64_t{y} * dstStep;
    // A linear step that the next target row takes from the same two source rows: both at once.
    if (kernels.avx2 && y + 1 < size.height && taps.IsLerp()) {
      const VerticalTaps next(s, l.ty, offset.y + y + 1);
      if (next.IsLerp() && next.src[0] == taps.src[0] && next.src[1] == taps.src[1]) {
        const int16_t w1[2] = {taps.w[1], next.w[1]};
        Ipp8u* const outs[2] = {out, out + dstStep};
        corvane::ipp_resize::FixedVerticalLerp2Avx2(rows[0], rows[1], w1, width * channels, count, outs);
        ++y;
        continue;
      }
    }
    kernels.vertical(rows, taps.w, taps.n, width * channels, count, out);
  }
  return ippStsNoErr;
}

IppStatus InitCommon(IppiSize srcSize, IppiSize dstSize, int32_t interpolation, IppiResizeSpec_32f* pSpec) {
  if (!pSpec) return ippStsNullPtrErr;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0) return ippStsSizeErr;
  if (interpolation == ippSuper && (dstSize.width > srcSize.width || dstSize.height > srcSize.height))
    return ippStsSizeErr;
  *pSpec = IppiResizeSpec_32f{kResizeMagic, interpolation, srcSize, dstSize, 0.0f, 0.0f, 0};
  return ippStsNoErr;
}

// Vertical pass of one target row: sums[x] = sum over k of w[k] * rows[k][x], n samples, 16 at a
// time in four float vectors.
void VerticalSums(const Ipp8u* const* rows, const float* w, int32_t taps, int64_t n, float* sums) {
  const __m128i z = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int32_t k = 0; k < taps; ++k) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
      const __m128 wk = _mm_set1_ps(w[k]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(wk, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z))));
      a1 = _mm_add_ps(a1, _mm_mul_ps(wk, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z))));
      a2 = _mm_add_ps(a2, _mm_mul_ps(wk, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z))));
      a3 = _mm_add_ps(a3, _mm_mul_ps(wk, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z))));
    }
    _mm_storeu_ps(sums + i, a0);
    _mm_storeu_ps(sums + i + 4, a1);
    _mm_storeu_ps(sums + i + 8, a2);
    _mm_storeu_ps(sums + i + 12, a3);
  }
  for (; i < n; ++i) {
    float v = 0.0f;
    for (int32_t k = 0; k < taps; ++k) v += w[k] * rows[k][i];
    sums[i] = v;
  }
}

// Four results to bytes: clamped to 0..255 (NaN to 0), then + 0.5 truncated.
inline void StoreBytes4(Ipp8u* out, __m128 v, int32_t count) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i i32 = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
  const __m128i i16 = _mm_packs_epi32(i32, i32);
  const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(i16, i16));
  std::memcpy(out, &packed, static_cast<size_t>(count));
}

// Four results kept as floats (the rows of a horizontal-first pass).
inline void StoreFloats4(float* out, __m128 v, int32_t count) {
  if (count == 4) return _mm_storeu_ps(out, v);
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  std::memcpy(out, f, sizeof(float) * static_cast<size_t>(count));
}
inline void Store4(Ipp8u* out, __m128 v, int32_t count) { StoreBytes4(out, v, count); }
inline void Store4(float* out, __m128 v, int32_t count) { StoreFloats4(out, v, count); }

// Horizontal pass of one channel: four target pixels at a time, each a dot product of its padded
// taps with consecutive sums, the four partial vectors transposed and added.
template <class Out>
void HorizontalC1(const float* sums, const int32_t* start, const float* w, int32_t txp, int32_t width, Out* out) {
  int32_t x = 0;
  for (; x < width; x += 4) {
    const int32_t count = std::min(4, width - x);
    __m128 m[4];
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t xx = x + std::min(j, count - 1);
      const float* src = sums + start[xx];
      const float* wt = w + int64_t{xx} * txp;
      __m128 acc = _mm_mul_ps(_mm_loadu_ps(src), _mm_load_ps(wt));
      for (int32_t t = 4; t < txp; t += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(src + t), _mm_load_ps(wt + t)));
      m[j] = acc;
    }
    _MM_TRANSPOSE4_PS(m[0], m[1], m[2], m[3]);
    Store4(out + x, _mm_add_ps(_mm_add_ps(m[0], m[1]), _mm_add_ps(m[2], m[3])), count);
  }
}

// Horizontal pass of 3 or 4 interleaved channels: one vector holds a pixel's channels.
template <class Out>
void HorizontalCn(const float* sums, const int32_t* start, const float* w, int32_t txp, int32_t tx, int32_t width,
                  int32_t channels, Out* out) {
  for (int32_t x = 0; x < width; ++x) {
    const float* src = sums + start[x];
    const float* wt = w + int64_t{x} * txp;
    __m128 acc = _mm_setzero_ps();
    for (int32_t t = 0; t < tx; ++t)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(src + int64_t{t} * channels), _mm_set1_ps(wt[t])));
    Store4(out + int64_t{x} * channels, acc, channels);
  }
}

// Samples of a row of bytes as floats.
void Widen(const Ipp8u* row, int64_t n, float* out) {
  const __m128i z = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
    _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)));
    _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)));
    _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)));
    _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)));
  }
  for (; i < n; ++i) out[i] = row[i];
}

// Vertical pass over rows already filtered horizontally, into bytes.
void VerticalFloats(const float* const* rows, const float* w, int32_t taps, int64_t n, Ipp8u* out) {
  for (int64_t i = 0; i < n; i += 4) {
    __m128 acc = _mm_setzero_ps();
    for (int32_t k = 0; k < taps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(rows[k] + i)));
    StoreBytes4(out + i, acc, static_cast<int32_t>(std::min<int64_t>(4, n - i)));
  }
}

// Replicated border pixels on both sides of a padded row of `samples` values.
void ReplicateBorders(float* row, int64_t samples, int32_t pad, int32_t channels) {
  for (int32_t p = 1; p <= pad; ++p)
    for (int32_t c = 0; c < channels; ++c) {
      row[-int64_t{p} * channels + c] = row[c];
      row[samples + int64_t{p - 1} * channels + c] = row[samples - channels + c];
    }
}

// Nearest neighbour: a copy of the chosen source pixel.
void NearestRow(const Ipp8u* row, const int32_t* start, int32_t width, int32_t channels, int32_t pad, Ipp8u* out,
                int32_t srcWidth) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t sx = Clamp(start[x] / channels - pad, srcWidth);
    std::memcpy(out + int64_t{x} * channels, row + int64_t{sx} * channels, static_cast<size_t>(channels));
  }
}

// libyuv computes linear reductions of one channel (pixel centres mapped as here, 2 taps, weights
// in 1/256), linear enlargements by exactly 2 in both directions (weights 9, 3, 3, 1 in 1/16 over
// pixel centres, the same sums as the fixed-point path) and super-sampling at whole ratios (boxes
// of equal weights): the whole target goes to it. Its other enlargements map the picture edge to
// edge, and its four-channel scaler samples otherwise (and has no box filter), so those stay here.
bool ResizeByLibyuv(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint offset, IppiSize size,
                    const IppiResizeSpec_32f& s, int32_t channels) {
  if (offset.x || offset.y || size.width != s.dst.width || size.height != s.dst.height) return false;
  if (channels != 1) return false;
  const bool reduces = s.dst.width <= s.src.width && s.dst.height <= s.src.height;
  const bool doubles = s.dst.width == 2 * int64_t{s.src.width} && s.dst.height == 2 * int64_t{s.src.height};
  libyuv::FilterMode mode;
  if (s.interpolation == ippLinear && (reduces || doubles))
    mode = libyuv::kFilterBilinear;
  else if (s.interpolation == ippSuper && s.src.width % s.dst.width == 0 && s.src.height % s.dst.height == 0)
    mode = libyuv::kFilterBox;
  else
    return false;
  libyuv::ScalePlane(pSrc, srcStep, s.src.width, s.src.height, pDst, dstStep, s.dst.width, s.dst.height, mode);
  return true;
}

IppStatus Resize(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint offset, IppiSize size,
                 const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer, int32_t interpolation, int32_t channels) {
  if (!pSrc || !pDst || !pSpec || !pBuffer) return ippStsNullPtrErr;
  if (pSpec->magic != kResizeMagic || pSpec->interpolation != interpolation) return ippStsContextMatchErr;
  const IppiResizeSpec_32f& s = *pSpec;
  if (size.width <= 0 || size.height <= 0 || offset.x < 0 || offset.y < 0 ||
      int64_t{offset.x} + size.width > s.dst.width || int64_t{offset.y} + size.height > s.dst.height)
    return ippStsSizeErr;
  if (ResizeByLibyuv(pSrc, srcStep, pDst, dstStep, offset, size, s, channels)) return ippStsNoErr;
  if (FixedPath(s, channels)) return ResizeFixed(pSrc, srcStep, pDst, dstStep, offset, size, s, pBuffer, channels);
  const Layout l = LayoutFor(s, channels);
  Ipp8u* base = pBuffer + ((16 - reinterpret_cast<uintptr_t>(pBuffer) % 16) % 16);
  auto* hStart = reinterpret_cast<int32_t*>(base + l.hIdx);
  auto* hW = reinterpret_cast<float*>(base + l.hW);
  auto* vW = reinterpret_cast<float*>(base + l.vW);
  auto* tmp = reinterpret_cast<float*>(base + l.tmp);
  // Horizontal taps of the tile's target pixels, as float offsets into the padded row of sums.
  for (int32_t x = 0; x < size.width; ++x) {
    float* w = hW + int64_t{x} * l.txp;
    std::fill_n(w, l.txp, 0.0f);
    const int64_t first = Weights(s, s.src.width, s.dst.width, l.tx, offset.x + x, w);
    hStart[x] = static_cast<int32_t>((first + l.pad) * channels);  // first >= -taps for any geometry
  }
  const int64_t rowSamples = int64_t{s.src.width} * channels;
  float* sums = tmp + int64_t{l.pad} * channels;
  // Taps of one target row; super-sampling by a large ratio has many.
  std::vector<const Ipp8u*> rows(static_cast<size_t>(l.ty));
  std::vector<float> rowW(static_cast<size_t>(l.ty));
  std::vector<const float*> frows(static_cast<size_t>(l.ty));
  // Enlarging vertically filters fewer rows horizontally when the horizontal pass comes first.
  const bool horizontalFirst = s.dst.height > s.src.height;
  float* ring = reinterpret_cast<float*>(base + l.ring);
  const int64_t ringStride = l.ringStride / 4;
  std::vector<int64_t> tags(static_cast<size_t>(l.ringRows), -1);
  for (int32_t y = 0; y < size.height; ++y) {
    const int64_t first = Weights(s, s.src.height, s.dst.height, l.ty, offset.y + y, vW);
    Ipp8u* out = pDst + int64_t{y} * dstStep;
    if (s.interpolation == ippNearest) {
      NearestRow(pSrc + int64_t{Clamp(first, s.src.height)} * srcStep, hStart, size.width, channels, l.pad, out,
                 s.src.width);
      continue;
    }
    if (horizontalFirst) {
      // Enlarging vertically: each source row is filtered horizontally once, into a ring of rows.
      int32_t n = 0;
      for (int32_t k = 0; k < l.ty; ++k) {
        if (vW[k] == 0.0f) continue;
        const int32_t r = Clamp(first + k, s.src.height);
        float* slot = ring + static_cast<int64_t>(r % l.ringRows) * ringStride;
        if (tags[r % l.ringRows] != r) {
          Widen(pSrc + int64_t{r} * srcStep, rowSamples, sums);
          ReplicateBorders(sums, rowSamples, l.pad, channels);
          if (channels == 1)
            HorizontalC1(tmp, hStart, hW, l.txp, size.width, slot);
          else
            HorizontalCn(tmp, hStart, hW, l.txp, l.tx, size.width, channels, slot);
          tags[r % l.ringRows] = r;
        }
        frows[n] = slot;
        rowW[n++] = vW[k];
      }
      VerticalFloats(frows.data(), rowW.data(), n, int64_t{size.width} * channels, out);
      continue;
    }
    int32_t n = 0;
    for (int32_t k = 0; k < l.ty; ++k) {
      if (vW[k] == 0.0f) continue;
      rows[n] = pSrc + int64_t{Clamp(first + k, s.src.height)} * srcStep;
      rowW[n++] = vW[k];
    }
    VerticalSums(rows.data(), rowW.data(), n, rowSamples, sums);
    ReplicateBorders(sums, rowSamples, l.pad, channels);
    if (channels == 1)
      HorizontalC1(tmp, hStart, hW, l.txp, size.width, out);
    else
      HorizontalCn(tmp, hStart, hW, l.txp, l.tx, size.width, channels, out);
  }
  return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               Ipp32u antialiasing, int32_t* pSpecSize, int32_t* pInitBufSize) {
  if (!pSpecSize || !pInitBufSize) return ippStsNullPtrErr;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0) return ippStsSizeErr;
  if (!Known(interpolation)) return ippStsInterpolationErr;
  if (antialiasing) return ippStsBadArgErr;  // not used by this system
  if (interpolation == ippSuper && (dstSize.width > srcSize.width || dstSize.height > srcSize.height))
    return ippStsSizeErr;
  *pSpecSize = static_cast<int32_t>(sizeof(IppiResizeSpec_32f));
  *pInitBufSize = (interpolation == ippCubic || interpolation == ippLanczos) ? 64 : 0;
  return ippStsNoErr;
}

IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int32_t* pBufSize) {
  if (!pSpec || !pBufSize) return ippStsNullPtrErr;
  if (pSpec->magic != kResizeMagic) return ippStsContextMatchErr;
  if (numChannels != 1 && numChannels != 3 && numChannels != 4) return ippStsBadArgErr;
  if (dstSize.width <= 0 || dstSize.height <= 0 || dstSize.width > pSpec->dst.width ||
      dstSize.height > pSpec->dst.height)
    return ippStsSizeErr;
  const int64_t total = BufferBytes(*pSpec, static_cast<int32_t>(numChannels));
  if (total > std::numeric_limits<int32_t>::max()) return ippStsSizeErr;
  *pBufSize = static_cast<int32_t>(total);
  return ippStsNoErr;
}

IppStatus ippiResizeNearestInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return InitCommon(srcSize, dstSize, ippNearest, pSpec);
}
IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return InitCommon(srcSize, dstSize, ippLinear, pSpec);
}
IppStatus ippiResizeSuperInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return InitCommon(srcSize, dstSize, ippSuper, pSpec);
}
IppStatus ippiResizeCubicInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32f valueB, Ipp32f valueC,
                                 IppiResizeSpec_32f* pSpec, Ipp8u* pInitBuf) {
  if (!pInitBuf) return ippStsNullPtrErr;
  const IppStatus st = InitCommon(srcSize, dstSize, ippCubic, pSpec);
  if (st == ippStsNoErr) {
    pSpec->b = valueB;
    pSpec->c = valueC;
  }
  return st;
}
IppStatus ippiResizeLanczosInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32u numLobes, IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pInitBuf) {
  if (!pInitBuf) return ippStsNullPtrErr;
  if (numLobes != 2 && numLobes != 3) return ippStsBadArgErr;
  const IppStatus st = InitCommon(srcSize, dstSize, ippLanczos, pSpec);
  if (st == ippStsNoErr) pSpec->lobes = numLobes;
  return st;
}

#define CORVANE_RESIZE_PLAIN(name, interp, ch)                                                             \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstOffset,     \
                 IppiSize dstSize, const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer) {                      \
    return Resize(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer, interp, ch);           \
  }
// Only the replicated border is implemented; it is the one this system asks for.
#define CORVANE_RESIZE_BORDER(name, interp, ch)                                                            \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstOffset,     \
                 IppiSize dstSize, IppiBorderType border, const Ipp8u*, const IppiResizeSpec_32f* pSpec,   \
                 Ipp8u* pBuffer) {                                                                         \
    if (border != ippBorderRepl) return ippStsBadArgErr;                                                   \
    return Resize(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer, interp, ch);           \
  }
CORVANE_RESIZE_PLAIN(ippiResizeNearest_8u_C1R, ippNearest, 1)
CORVANE_RESIZE_PLAIN(ippiResizeNearest_8u_C3R, ippNearest, 3)
CORVANE_RESIZE_PLAIN(ippiResizeNearest_8u_C4R, ippNearest, 4)
CORVANE_RESIZE_PLAIN(ippiResizeSuper_8u_C1R, ippSuper, 1)
CORVANE_RESIZE_PLAIN(ippiResizeSuper_8u_C3R, ippSuper, 3)
CORVANE_RESIZE_PLAIN(ippiResizeSuper_8u_C4R, ippSuper, 4)
CORVANE_RESIZE_BORDER(ippiResizeLinear_8u_C1R, ippLinear, 1)
CORVANE_RESIZE_BORDER(ippiResizeLinear_8u_C3R, ippLinear, 3)
CORVANE_RESIZE_BORDER(ippiResizeLinear_8u_C4R, ippLinear, 4)
CORVANE_RESIZE_BORDER(ippiResizeCubic_8u_C1R, ippCubic, 1)
CORVANE_RESIZE_BORDER(ippiResizeCubic_8u_C3R, ippCubic, 3)
CORVANE_RESIZE_BORDER(ippiResizeCubic_8u_C4R, ippCubic, 4)
CORVANE_RESIZE_BORDER(ippiResizeLanczos_8u_C1R, ippLanczos, 1)
CORVANE_RESIZE_BORDER(ippiResizeLanczos_8u_C3R, ippLanczos, 3)
CORVANE_RESIZE_BORDER(ippiResizeLanczos_8u_C4R, ippLanczos, 4)

}  // extern "C"
