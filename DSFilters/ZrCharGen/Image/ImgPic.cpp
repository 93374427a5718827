/*
 * Turns a picture record and its buffer into a view of planes, derives alpha and field views, and
 * blends byte rows under two weights. The views own no pixels: each points into the caller's
 * buffer and must not outlive it. A field view changes only the height, offsets and pitches, so
 * rows are addressed in it as in a whole picture. The blend enters through a dispatcher that picks
 * the widest form the SIMD level allows; each wide form passes its leftover bytes to the next
 * narrower one, down to the scalar loop.
 */
#include "ImgPic.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#include "Base/VxSimdRows.h"

bool ImgPic::From(const BYTE* buffer, const PIC_PROPS* props, ImgPic* out, bool packedAsPlanar) {
  // Built in a local, so a failed layout leaves the caller's picture untouched.
  ImgPic p;
  if (!buffer || !props || !Img_PlaneLayout(props, p.offsets, p.pitches, &p.bottomUp, packedAsPlanar)) return false;
  p.base = const_cast<BYTE*>(buffer);
  p.fcc = props->fccType;
  p.width = props->nWidth, p.height = std::abs(props->nHeight), p.rowWidth = Img_RowWidth(props);
  p.planes = p.pitches[1] == 0 ? 1 : 3;
  *out = p;
  return true;
}

ImgPic ImgPic::AlphaOf(const BYTE* alpha, const PIC_PROPS* source, bool bottomUp) {
  ImgPic p;
  // The height of 1 or -1 only carries the row order into the layout; the real row count comes
  // from the source below.
  const PIC_PROPS props{static_cast<DWORD>(eQvCC_RGB8), source->nWidth, bottomUp ? 1 : -1, source->nRowWidth};
  Img_PlaneLayout(&props, p.offsets, p.pitches, nullptr);
  p.base = const_cast<BYTE*>(alpha);
  p.fcc = props.fccType;
  p.width = source->nWidth, p.height = std::abs(source->nHeight), p.rowWidth = Img_RowWidth(source);
  p.bottomUp = bottomUp;
  return p;
}

ImgPic ImgPic::Field(INT field) const {
  // A view row spans two stored rows; field 1 starts one stored row further.
  ImgPic v = *this;
  // An odd last row belongs to neither field: 5 stored rows give two fields of 2.
  v.height = height / 2;
  for (INT k = 0; k < planes; ++k) {
    // With a pitch of 720, field 1 starts at byte 720 and steps by 1440, which meets stored rows
    // 1, 3, 5.
    if (field == 1) v.offsets[k] += pitches[k];
    v.pitches[k] = 2 * pitches[k];
  }
  return v;
}

void ImgBlendRowScalar(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b) {
  // The shift truncates: 200 under a = 155 and 100 under b = 100 give 41000 >> 8 = 160.
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<BYTE>(std::min<uint32_t>((d[i] * a + s[i] * b) >> 8, 255));
}

void ImgBlendRowSse2(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b) {
  // a + b <= 255 keeps every sum below 65536, so the 16-bit lanes need no widening.
  const __m128i wa = _mm_set1_epi16(static_cast<short>(a)), wb = _mm_set1_epi16(static_cast<short>(b));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // The shift must be the logical one, as sums above 32767 would count as negative in an
    // arithmetic shift.
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), wa),
                                                    _mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), wb)),
                                      8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), wa),
                                                    _mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), wb)),
                                      8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
  }
  ImgBlendRowScalar(d + i, s + i, n - i, a, b);
}

__attribute__((target("avx2"))) void ImgBlendRowAvx2(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b) {
  // The SSE2 rule on 32 bytes: the unpacks and the pack work within each 16-byte lane alike.
  const __m256i wa = _mm256_set1_epi16(static_cast<short>(a)), wb = _mm256_set1_epi16(static_cast<short>(b));
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), wa),
                                                          _mm256_mullo_epi16(_mm256_unpacklo_epi8(sv, zero), wb)),
                                         8);
    const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), wa),
                                                          _mm256_mullo_epi16(_mm256_unpackhi_epi8(sv, zero), wb)),
                                         8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(lo, hi));
  }
  ImgBlendRowSse2(d + i, s + i, n - i, a, b);
}

void ImgBlendRow(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b) {
  // The check must come first, since the AVX2 form faults on a processor without it. A row of 60
  // bytes is then done as 32, 16 and 12.
  if (VxSimdLevelGet() >= eVxSimd_AVX2) return ImgBlendRowAvx2(d, s, n, a, b);
  ImgBlendRowSse2(d, s, n, a, b);
}
