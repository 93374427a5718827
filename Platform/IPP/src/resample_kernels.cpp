// SSE2 and AVX2 (with FMA) dot products of the polyphase resampler. Four outputs run side by
// side and share one horizontal reduction; each output keeps two accumulators so that the
// additions of a row overlap.
#include "resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace corvane::ipp {
namespace {

// The start and the row of one output after another, without branches.
struct Cursor {
  explicit Cursor(const DotRun& run)
      : x(run.x), row(run.rows + static_cast<size_t>(run.phase) * static_cast<size_t>(run.stride)),
        rows(run.rows), phase(run.phase), phases(run.phases), stepWhole(run.stepWhole), stepPhase(run.stepPhase),
        stride(run.stride) {}
  void Next() {
    phase += stepPhase;
    const int32_t carry = phase >= phases;
    phase -= phases & -carry;
    x += stepWhole + carry;
    row = rows + static_cast<size_t>(phase) * static_cast<size_t>(stride);
  }
  const float* x;
  const float* row;
  const float* rows;
  int32_t phase, phases, stepWhole, stepPhase, stride;
};

// All ones in the lanes below `valid` of a group of `lanes`, zero above.
template <int kLanes>
void LaneMask(int32_t valid, uint32_t (&bits)[kLanes]) {
  for (int32_t i = 0; i < kLanes; ++i) bits[i] = i < valid ? 0xFFFFFFFFu : 0u;
}

// Values beyond these saturate whatever their rounding; clamping first keeps the conversion exact.
constexpr double kLow = -32769.0, kHigh = 32768.0;

// The scalar rest of a 16-bit chunk.
int32_t Round16Tail(const float* sums, int32_t from, int32_t n, double norm, double guard, int16_t* out,
                    int32_t* suspects, int32_t count) {
  for (int32_t j = from; j < n; ++j) {
    const double v = std::clamp(static_cast<double>(sums[j]) * norm, kLow, kHigh);
    const double r = std::nearbyint(v);
    if (0.5 - std::fabs(v - r) <= guard) suspects[count++] = j;
    out[j] = static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
  }
  return count;
}

void Scale32fTail(const float* sums, int32_t from, int32_t n, double norm, float* out) {
  for (int32_t j = from; j < n; ++j) out[j] = static_cast<float>(static_cast<double>(sums[j]) * norm);
}

// The lanes whose bit is set in a 4-bit mask, packed to the front.
struct LanePack {
  int32_t lanes[16][4];
  constexpr LanePack() : lanes() {
    for (int bits = 0; bits < 16; ++bits) {
      int n = 0;
      for (int lane = 0; lane < 4; ++lane)
        if (bits & (1 << lane)) lanes[bits][n++] = lane;
    }
  }
};
constexpr LanePack kLanePack;

// Appends the lanes of the group at j whose bit is set in `bits` to the suspects without a branch
// (a suspect is rare and unpredictable); four entries past the count may be written.
inline int32_t Suspects(int bits, int32_t j, int32_t* suspects, int32_t count) {
  const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanePack.lanes[bits]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(suspects + count), _mm_add_epi32(lanes, _mm_set1_epi32(j)));
  return count + __builtin_popcount(static_cast<unsigned>(bits));
}

// ---- SSE2 ----

inline __m128 MaskSse2(int32_t valid) {
  uint32_t bits[4];
  LaneMask(valid, bits);
  return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits)));
}

// Group q of four inputs, the ones past the taps zero.
inline __m128 MaskedQuad(const float* x, int32_t q, int32_t taps) {
  const __m128 xv = _mm_loadu_ps(x + 4 * q);
  const int32_t valid = taps - 4 * q;
  return valid >= 4 ? xv : _mm_and_ps(xv, MaskSse2(valid));
}

// The row's four-float groups alternate between two accumulators; the last two groups hold the
// masked tail.
inline __m128 Dot4(const float* x, const float* row, int32_t quads, __m128 maskLo, __m128 maskHi) {
  __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
  const int32_t body = quads - 2;
  for (int32_t q = 0; q < body; q += 2) {
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(row + 4 * q), _mm_loadu_ps(x + 4 * q)));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(row + 4 * q + 4), _mm_loadu_ps(x + 4 * q + 4)));
  }
  a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(row + 4 * body), _mm_and_ps(_mm_loadu_ps(x + 4 * body), maskLo)));
  a1 = _mm_add_ps(a1,
                  _mm_mul_ps(_mm_loadu_ps(row + 4 * body + 4), _mm_and_ps(_mm_loadu_ps(x + 4 * body + 4), maskHi)));
  return _mm_add_ps(a0, a1);
}

void DotFloatSse2(const DotRun& run, float* sums) {
  const int32_t quads = run.stride / 4;
  const __m128 maskLo = MaskSse2(run.taps - 4 * (quads - 2));
  const __m128 maskHi = MaskSse2(run.taps - 4 * (quads - 1));
  Cursor c(run);
  const int32_t count = run.count;
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    __m128 s0 = Dot4(c.x, c.row, quads, maskLo, maskHi);
    c.Next();
    __m128 s1 = Dot4(c.x, c.row, quads, maskLo, maskHi);
    c.Next();
    __m128 s2 = Dot4(c.x, c.row, quads, maskLo, maskHi);
    c.Next();
    __m128 s3 = Dot4(c.x, c.row, quads, maskLo, maskHi);
    c.Next();
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    _mm_storeu_ps(sums + j, _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
  }
  for (; j < count; ++j) {
    const __m128 s = Dot4(c.x, c.row, quads, maskLo, maskHi);
    c.Next();
    const __m128 pairs = _mm_add_ps(s, _mm_movehl_ps(s, s));
    sums[j] = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
}

double DotDoubleSse2(const float* x, const float* row, int32_t stride, int32_t taps) {
  // The low pair of group q goes to accumulator 2q mod 4, the high pair to the next.
  __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
  auto add = [&](int32_t q, __m128d& lo, __m128d& hi) {
    const __m128 xv = MaskedQuad(x, q, taps);
    const __m128 wv = _mm_loadu_ps(row + 4 * q);
    lo = _mm_add_pd(lo, _mm_mul_pd(_mm_cvtps_pd(wv), _mm_cvtps_pd(xv)));
    hi = _mm_add_pd(hi, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(wv, wv)), _mm_cvtps_pd(_mm_movehl_ps(xv, xv))));
  };
  const int32_t quads = stride / 4;  // even
  for (int32_t q = 0; q < quads; q += 2) {
    add(q, a0, a1);
    add(q + 1, a2, a3);
  }
  const __m128d s = _mm_add_pd(_mm_add_pd(a0, a1), _mm_add_pd(a2, a3));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// A product is rounded once, then added into its accumulator with every later group, then the
// two accumulators meet and the transposed sum adds two more.
int32_t FloatDepthSse2(int32_t stride) { return stride / 8 + 4; }
// Exact products; additions per accumulator, the tree of four and the last pair.
int32_t DoubleDepthSse2(int32_t stride) { return (stride / 4 + 1) / 2 + 3; }

int32_t WidenSse2(const int16_t* src, int32_t n, float* dst) {
  __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    hi = _mm_max_epi16(hi, v);
    lo = _mm_min_epi16(lo, v);
    const __m128i v0 = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i v1 = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(v0));
    _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(v1));
  }
  int16_t his[8], los[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(his), hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(los), lo);
  int32_t top = 0;
  for (int k = 0; k < 8; ++k) top = std::max({top, static_cast<int32_t>(his[k]), -static_cast<int32_t>(los[k])});
  for (; i < n; ++i) {
    dst[i] = src[i];
    top = std::max(top, src[i] < 0 ? -static_cast<int32_t>(src[i]) : static_cast<int32_t>(src[i]));
  }
  return top;
}

void Scale32fSse2(const float* sums, int32_t n, double norm, float* out) {
  const __m128d k = _mm_set1_pd(norm);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 s = _mm_loadu_ps(sums + j);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(s), k));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), k));
    _mm_storeu_ps(out + j, _mm_movelh_ps(lo, hi));
  }
  Scale32fTail(sums, j, n, norm, out);
}

// Rounds two doubles below 2^51 in magnitude in the current rounding mode: adding and taking away
// 1.5 x 2^52 leaves no fraction bits.
inline __m128d RoundSse2(__m128d v) {
  const __m128d magic = _mm_set1_pd(6755399441055744.0);
  return _mm_sub_pd(_mm_add_pd(v, magic), magic);
}

int32_t Round16Sse2(const float* sums, int32_t n, double norm, double guard, int16_t* out, int32_t* suspects) {
  const __m128d k = _mm_set1_pd(norm), low = _mm_set1_pd(kLow), high = _mm_set1_pd(kHigh);
  const __m128d half = _mm_set1_pd(0.5), g = _mm_set1_pd(guard), sign = _mm_set1_pd(-0.0);
  int32_t count = 0, j = 0;
  for (; j + 2 <= n; j += 2) {
    const __m128 s = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(sums + j)));
    const __m128d v = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_cvtps_pd(s), k), low), high);
    const __m128d r = RoundSse2(v);
    const __m128d margin = _mm_sub_pd(half, _mm_andnot_pd(sign, _mm_sub_pd(v, r)));
    count = Suspects(_mm_movemask_pd(_mm_cmple_pd(margin, g)), j, suspects, count);
    const __m128i words = _mm_packs_epi32(_mm_cvtpd_epi32(r), _mm_setzero_si128());
    const int32_t pair = _mm_cvtsi128_si32(words);
    std::memcpy(out + j, &pair, sizeof(pair));
  }
  return Round16Tail(sums, j, n, norm, guard, out, suspects, count);
}

// ---- AVX2 with FMA ----

#define CORVANE_AVX2 __attribute__((target("avx2,fma")))

CORVANE_AVX2 inline __m256 MaskAvx2(int32_t valid) {
  uint32_t bits[8];
  LaneMask(valid, bits);
  return _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits)));
}

// Eight-float blocks alternate between two accumulators; the masked last block goes to the second.
CORVANE_AVX2 inline __m256 Dot8(const float* x, const float* row, int32_t blocks, __m256 tail) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  const int32_t last = blocks - 1;
  int32_t b = 0;
  for (; b + 1 < last; b += 2) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 8 * b), _mm256_loadu_ps(x + 8 * b), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 8 * b + 8), _mm256_loadu_ps(x + 8 * b + 8), a1);
  }
  if (b < last) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 8 * b), _mm256_loadu_ps(x + 8 * b), a0);
  a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 8 * last), _mm256_and_ps(_mm256_loadu_ps(x + 8 * last), tail), a1);
  return _mm256_add_ps(a0, a1);
}

// The same for rows of 64 floats (the 62-tap filter), unrolled; the first products of the two
// accumulators round once as a fused addition to zero would.
CORVANE_AVX2 inline __m256 Dot64(const float* x, const float* row, __m256 tail) {
  __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(row), _mm256_loadu_ps(x));
  __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(row + 8), _mm256_loadu_ps(x + 8));
  a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 16), _mm256_loadu_ps(x + 16), a0);
  a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 24), _mm256_loadu_ps(x + 24), a1);
  a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 32), _mm256_loadu_ps(x + 32), a0);
  a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 40), _mm256_loadu_ps(x + 40), a1);
  a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 48), _mm256_loadu_ps(x + 48), a0);
  a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 56), _mm256_and_ps(_mm256_loadu_ps(x + 56), tail), a1);
  return _mm256_add_ps(a0, a1);
}

// The run's outputs, four at a time; `dot` gives one output's eight partial sums.
template <class Dot>
CORVANE_AVX2 inline void DotRunAvx2(const DotRun& run, float* sums, Dot dot) {
  Cursor c(run);
  const int32_t count = run.count;
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m256 s0 = dot(c.x, c.row);
    c.Next();
    const __m256 s1 = dot(c.x, c.row);
    c.Next();
    const __m256 s2 = dot(c.x, c.row);
    c.Next();
    const __m256 s3 = dot(c.x, c.row);
    c.Next();
    // Pairs, then fours within each half, then the two halves: output k in lane k.
    const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(s0, s1), _mm256_hadd_ps(s2, s3));
    _mm_storeu_ps(sums + j, _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)));
  }
  for (; j < count; ++j) {
    const __m256 s = dot(c.x, c.row);
    c.Next();
    const __m256 pairs = _mm256_hadd_ps(s, s);
    const __m256 h = _mm256_hadd_ps(pairs, pairs);
    sums[j] = _mm_cvtss_f32(_mm_add_ss(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)));
  }
}

CORVANE_AVX2 void DotFloatAvx2(const DotRun& run, float* sums) {
  const int32_t blocks = run.stride / 8;
  const __m256 tail = MaskAvx2(run.taps - 8 * (blocks - 1));
  if (run.stride == 64)
    DotRunAvx2(run, sums, [tail](const float* x, const float* row) CORVANE_AVX2 { return Dot64(x, row, tail); });
  else
    DotRunAvx2(run, sums, [tail, blocks](const float* x, const float* row)
                              CORVANE_AVX2 { return Dot8(x, row, blocks, tail); });
}

CORVANE_AVX2 double DotDoubleAvx2(const float* x, const float* row, int32_t stride, int32_t taps) {
  // Group q of four products goes to accumulator q mod 4.
  auto product = [&](int32_t q, __m256d acc) CORVANE_AVX2 {
    return _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(row + 4 * q)), _mm256_cvtps_pd(MaskedQuad(x, q, taps)), acc);
  };
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  const int32_t quads = stride / 4;  // even
  int32_t q = 0;
  for (; q + 4 <= quads; q += 4) {
    a0 = product(q, a0);
    a1 = product(q + 1, a1);
    a2 = product(q + 2, a2);
    a3 = product(q + 3, a3);
  }
  if (q < quads) {
    a0 = product(q, a0);
    a1 = product(q + 1, a1);
  }
  const __m256d s = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
  const __m128d p = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
  return _mm_cvtsd_f64(_mm_add_sd(p, _mm_unpackhi_pd(p, p)));
}

CORVANE_AVX2 void Scale32fAvx2(const float* sums, int32_t n, double norm, float* out) {
  const __m256d k = _mm256_set1_pd(norm);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4)
    _mm_storeu_ps(out + j, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(sums + j)), k)));
  Scale32fTail(sums, j, n, norm, out);
}

CORVANE_AVX2 int32_t Round16Avx2(const float* sums, int32_t n, double norm, double guard, int16_t* out,
                                 int32_t* suspects) {
  const __m256d k = _mm256_set1_pd(norm), low = _mm256_set1_pd(kLow), high = _mm256_set1_pd(kHigh);
  const __m256d half = _mm256_set1_pd(0.5), g = _mm256_set1_pd(guard), sign = _mm256_set1_pd(-0.0);
  int32_t count = 0, j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d v =
        _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(sums + j)), k), low), high);
    const __m256d r = _mm256_round_pd(v, _MM_FROUND_CUR_DIRECTION);
    const __m256d margin = _mm256_sub_pd(half, _mm256_andnot_pd(sign, _mm256_sub_pd(v, r)));
    count = Suspects(_mm256_movemask_pd(_mm256_cmp_pd(margin, g, _CMP_LE_OQ)), j, suspects, count);
    const __m128i words = _mm_packs_epi32(_mm256_cvtpd_epi32(r), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), words);
  }
  return Round16Tail(sums, j, n, norm, guard, out, suspects, count);
}

// The fused products round once in their accumulator, with every later block, then the two
// accumulators meet and three more additions reduce the lanes.
int32_t FloatDepthAvx2(int32_t stride) { return (stride / 8 + 1) / 2 + 4; }
int32_t DoubleDepthAvx2(int32_t stride) { return (stride / 4 + 3) / 4 + 4; }

#undef CORVANE_AVX2

const DotKernel kSse2{&DotFloatSse2, &DotDoubleSse2, &FloatDepthSse2, &DoubleDepthSse2, &WidenSse2,
                    &Scale32fSse2,  &Round16Sse2};
const DotKernel kAvx2{&DotFloatAvx2, &DotDoubleAvx2, &FloatDepthAvx2, &DoubleDepthAvx2, &WidenSse2,
                    &Scale32fAvx2,  &Round16Avx2};

}  // namespace

const DotKernel* Sse2Kernel() { return &kSse2; }
const DotKernel* Avx2Kernel() { return &kAvx2; }

}  // namespace corvane::ipp

#else

namespace corvane::ipp {
const DotKernel* Sse2Kernel() { return nullptr; }
const DotKernel* Avx2Kernel() { return nullptr; }
}  // namespace corvane::ipp

#endif
