#include "Base/VxSimdRows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const VX_YUV_TO_BGRA_COEFS g_YuvToBgra709 = {128, 16, 128, 298, 459, -55, -137, 542};
const VX_BGRA_TO_YUV_COEFS g_BgraToYuv709 = {{16, 157, 47, 17}, {112, -87, -26, 129}, {-10, -102, 112, 129}};

namespace {

// The 16-bit lane arithmetic of the kernels: a product keeps its low 16 bits, adds saturate.
inline uint32_t Mul16(uint32_t s, uint32_t w) { return (s * w) & 0xFFFFu; }
inline uint32_t AddSat16(uint32_t a, uint32_t b) { return std::min<uint32_t>(a + b, 0xFFFFu); }
inline BYTE Clamp8(int32_t v) { return static_cast<BYTE>(std::clamp<int32_t>(v, 0, 255)); }

inline void Blend2(BYTE* out, const BYTE* a, const BYTE* b, INT from, INT to, WORD wa, WORD wb) {
  for (INT i = from; i < to; ++i)
    out[i] = static_cast<BYTE>(std::min<uint32_t>(AddSat16(Mul16(a[i], wa), Mul16(b[i], wb)) >> 8, 255));
}
inline void Blend3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT from, INT to, WORD wa, WORD wb,
                   WORD wc) {
  for (INT i = from; i < to; ++i) {
    const uint32_t s = AddSat16(AddSat16(Mul16(a[i], wa), Mul16(b[i], wb)), Mul16(c[i], wc));
    out[i] = static_cast<BYTE>(std::min<uint32_t>(s >> 8, 255));
  }
}
inline void FilterN(INT n, BYTE* out, const BYTE* const* rows, INT from, INT to, const WORD* w) {
  for (INT i = from; i < to; ++i) {
    uint32_t s = 0;
    for (INT k = 0; k < n; ++k) s = AddSat16(s, Mul16(rows[k][i], w[k]));
    out[i] = static_cast<BYTE>(std::min<uint32_t>(AddSat16(s, 255) >> 8, 255));
  }
}

// One UYVY pair (u, y0, v, y1) to two BGRA pixels; `count` is 1 or 2 pixels written.
inline void PairToBgra(BYTE* out, const BYTE* in, INT count, const VX_YUV_TO_BGRA_COEFS* k) {
  const int32_t u = in[0] - k->offU, v = in[2] - k->offV;
  for (INT p = 0; p < count; ++p) {
    const int32_t y = in[1 + 2 * p] - k->offY;
    out[4 * p + 0] = Clamp8((k->cY * y + k->cUB * u) >> 8);
    out[4 * p + 1] = Clamp8((k->cY * y + k->cUG * u + k->cVG * v) >> 8);
    out[4 * p + 2] = Clamp8((k->cY * y + k->cVR * v) >> 8);
    out[4 * p + 3] = 255;
  }
}
inline int32_t Dot(const BYTE* px, const SHORT* c) { return c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + c[3] * 255; }
// Two BGRA pixels p, q to one UYVY pair (alpha is taken as 255).
inline void PairToUyvy(BYTE* out, const BYTE* p, const BYTE* q, const VX_BGRA_TO_YUV_COEFS* k) {
  out[0] = Clamp8((Dot(p, k->u) + Dot(q, k->u)) >> 9);
  out[1] = Clamp8(Dot(p, k->y) >> 8);
  out[2] = Clamp8((Dot(p, k->v) + Dot(q, k->v)) >> 9);
  out[3] = Clamp8(Dot(q, k->y) >> 8);
}

inline INT Blocks(INT count, INT block) { return count > 0 ? count / block * block : 0; }

}  // namespace

INT StreamCopy16(void* dst, const void* src, size_t bytes) {
  const size_t blocks = bytes / 16;
#if defined(__SSE2__)
  auto* d = static_cast<__m128i*>(dst);
  const auto* s = static_cast<const BYTE*>(src);
  for (size_t i = 0; i < blocks; ++i)
    _mm_stream_si128(d + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i)));
  _mm_sfence();
#else
  std::memcpy(dst, src, blocks * 16);
#endif
  return 0;
}

INT RowsBlend2Simd(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb) {
  Blend2(out, a, b, 0, Blocks(count, 16), wa, wb);
  return 0;
}

INT RowsBlend3Simd(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc) {
  Blend3(out, a, b, c, 0, Blocks(count, 16), wa, wb, wc);
  return 0;
}

INT RowsFilterNSimd(INT n, BYTE* out, const BYTE* const* rows, INT count, const WORD* weights) {
  FilterN(n, out, rows, 0, Blocks(count, 16), weights);
  return 0;
}

INT YuvToBgraRowSimd(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  for (INT p = 0; p < Blocks(pixels, 8); p += 2) PairToBgra(bgra + 4 * p, uyvy + 2 * p, 2, k);
  return 0;
}

INT BgraToYuvRowSimd(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  for (INT p = 0; p < Blocks(pixels, 4); p += 2) PairToUyvy(uyvy + 2 * p, bgra + 4 * p, bgra + 4 * p + 4, k);
  return 0;
}

INT RowsBlend2(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb) {
  RowsBlend2Simd(out, a, b, count, wa, wb);
  Blend2(out, a, b, Blocks(count, 16), count, wa, wb);
  return 0;
}

INT RowsBlend3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc) {
  RowsBlend3Simd(out, a, b, c, count, wa, wb, wc);
  Blend3(out, a, b, c, Blocks(count, 16), count, wa, wb, wc);
  return 0;
}

INT RowsFilterN(INT taps, BYTE* out, const BYTE* base, const INT* offsets, INT count, const WORD* weights,
                INT stride) {
  if (taps <= 0 || !out || !base || !offsets || !weights || count <= 0) return 0;
  constexpr INT kMaxTaps = 64;
  const BYTE* rows[kMaxTaps];
  taps = std::min(taps, kMaxTaps);
  for (INT k = 0; k < taps; ++k)
    rows[k] = base + (stride ? static_cast<ptrdiff_t>(offsets[k]) * stride : static_cast<ptrdiff_t>(offsets[k]));
  switch (taps) {
    case 1:
      std::memmove(out, rows[0], static_cast<size_t>(count));
      return 0;
    case 2:
      return RowsBlend2(out, rows[0], rows[1], count, weights[0], weights[1]);
    case 3:
      return RowsBlend3(out, rows[0], rows[1], rows[2], count, weights[0], weights[1], weights[2]);
    default:
      RowsFilterNSimd(taps, out, rows, count, weights);
      FilterN(taps, out, rows, Blocks(count, 16), count, weights);
      return 0;
  }
}

INT YuvToBgraRow(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  if (!bgra || !uyvy || !k || pixels <= 0) return 0;
  YuvToBgraRowSimd(bgra, uyvy, pixels, k);
  for (INT p = Blocks(pixels, 8); p < pixels; p += 2)
    PairToBgra(bgra + 4 * p, uyvy + 2 * p, std::min<INT>(2, pixels - p), k);
  return 0;
}

INT BgraToYuvRow(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  if (!uyvy || !bgra || !k || pixels <= 0) return 0;
  BgraToYuvRowSimd(uyvy, bgra, pixels, k);
  for (INT p = Blocks(pixels, 4); p < pixels; p += 2) {
    const BYTE* q = p + 1 < pixels ? bgra + 4 * p + 4 : bgra + 4 * p;
    PairToUyvy(uyvy + 2 * p, bgra + 4 * p, q, k);
  }
  return 0;
}
