// Row kernels over whole blocks, and the row helpers that finish the remaining bytes with the same
// arithmetic. 8-bit samples; weights are 16-bit; products keep their low 16 bits and sums saturate at
// 65535 before the shift (unless a kernel says otherwise). Every kernel has SSE2 and AVX2 forms where
// they pay and a scalar form that gives the same bytes; the form is chosen once at start-up from the
// processor's features.
#pragma once
#include <cstddef>

#include "windows.h"

// Copies bytes / 16 whole blocks of 16 bytes with streaming stores; `dst` must be 16-byte aligned.
// The caller copies the rest. Returns 0.
INT StreamCopy16(void* dst, const void* src, size_t bytes);

// Per byte of every whole 16-byte block: (a*wa +s b*wb) >> 8 ("+s" saturates at 65535). Returns 0.
INT MergeRows2(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb);
// The cross-fade of two rows by f / 256 (f in 0..256): (a*(256 - f) + b*f + 128) >> 8 on every byte
// of the row (whole 16-byte blocks with vectors, then the rest). Returns 0.
INT RowsMix(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD f);
// ((a*wa +s b*wb) +s c*wc) >> 8 over the whole 16-byte blocks. Returns 0.
INT MergeRows3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc);
// ((sum over k of rows[k]*weights[k], each add +s) +s 255) >> 8 over the whole 16-byte blocks. Returns 0.
INT MergeRowsN(INT n, BYTE* out, const BYTE* const* rows, INT count, const WORD* weights);

// Coefficients of packed 4:2:2 (UYVY order) to BGRA, in units of 1/256. The offsets are subtracted
// from U, Y and V first (128, 16, 128 for studio range).
struct VX_YUV_TO_BGRA_COEFS {
  SHORT offU, offY, offV;
  SHORT cY, cVR, cUG, cVG, cUB;
};
// Coefficients of BGRA to packed 4:2:2 (UYVY order): per output (Y, U, V) the weights of B, G, R and
// A, with A taken as 255 so that its weight carries the offset.
struct VX_BGRA_TO_YUV_COEFS {
  SHORT y[4];
  SHORT u[4];
  SHORT v[4];
};
extern const VX_YUV_TO_BGRA_COEFS g_YuvToBgra709;  // 298, 459, -55, -137, 542; offsets 128, 16, 128
extern const VX_BGRA_TO_YUV_COEFS g_BgraToYuv709;  // Y (16, 157, 47, 17), U (112, -87, -26, 129), V (-10, -102, 112, 129)

// Converts the whole groups of 8 pixels (16 bytes of UYVY) of a row to BGRA; returns 0.
INT UyvyToBgra(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k);
// Converts the whole groups of 4 pixels (16 bytes of BGRA) of a row to UYVY; returns 0.
INT BgraToUyvy(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k);

// Whole-row versions: the blocks above, then the remaining bytes or pixels with the same arithmetic.
// BlendMask8 and BlendAroundOffset over a whole row.
INT RowsBlendMask8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes);
INT RowsBlendAroundOffset(BYTE* dst, const BYTE* src, const WORD* destWeights, INT bytes, WORD a, INT r,
                          const BYTE* offsets4);
INT RowsBlend2(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb);
INT RowsBlend3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc);
// Rows are base + offsets[k] (offsets[k] * stride when stride is not 0). One tap copies its row, two
// and three taps blend as RowsBlend2 / RowsBlend3, more taps (up to 64) as MergeRowsN. Returns 0.
INT RowsFilterN(INT taps, BYTE* out, const BYTE* base, const INT* offsets, INT count, const WORD* weights,
                INT stride);
// One output row from `n` source rows base + lines[k] * step with 8-bit weights that sum to 255:
// with n <= 1 a copy of the first listed row, else per byte the sum of weight * byte (each add +s)
// divided by 255 and rounded to nearest, so that a flat picture keeps its level.
void LinesWeightedSum(INT n, BYTE* dst, const BYTE* base, const INT* lines, INT widthBytes, const BYTE* weights,
                      INT step);
// One row of packed 4:2:2 halved in both directions from two source rows of twice its pixels:
// every byte is (a + b + c + d + 2) >> 2 over its channel's two neighbouring samples in both rows
// (two luma samples, or the chroma of two pairs). `outPixels` is even; `chromaFirst` for UYVY order,
// else YUY2 order. Returns 0.
INT RowsHalvePacked422(BYTE* out, const BYTE* a, const BYTE* b, INT outPixels, bool chromaFirst);
// A row of an odd pixel count ends with a pixel converted as a pair with itself (the UYVY row holds
// whole pairs).
INT YuvToBgraRow(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k);
INT BgraToYuvRow(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k);

// Which instruction set the kernels use. Chosen at start-up (the best the processor has);
// VxSimdLevelSet switches it (capped at what the processor has) and returns the level in force, so
// that tests and benchmarks can hold the forms against each other.
enum eVxSimdLevel : INT {
  eVxSimd_Scalar = 0,
  eVxSimd_SSE2 = 1,
  eVxSimd_AVX2 = 2,
  eVxSimd_AVX512 = 3,  // AVX-512BW, where a kernel gains by it; AVX2 elsewhere
};
eVxSimdLevel VxSimdLevelGet();
eVxSimdLevel VxSimdLevelSet(eVxSimdLevel level);

// Compositing kernels. BGRA pixels are B, G, R, A; packed 4:2:2 is UYVY (U, Y0, V, Y1) or YUY2 (Y0, U,
// Y1, V). A mask holds one weight per pixel (per byte for the single-channel kernels). A "4-position"
// argument holds one 16-bit value per byte position of a 4-byte group (B, G, R, A or U, Y, V, Y).
// Only whole blocks are processed (the block is given per kernel); every kernel returns 0.

// 16 pixels: B, G, R copied, A = mask.
INT AlphaFromMask(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels);
// 4 pixels: colour = min(c * f, 65535) >> 8 with f = 65280 / a rounded to nearest (0 for a = 0);
// alpha unchanged.
INT Unpremultiply(BYTE* out, const BYTE* bgra, INT pixels);
// 8 pixels: every byte = (s * (m >> 1)) >> 7.
INT ScaleByMask(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels);
// 16 bytes: min(s * w, 65535) >> 8.
INT ScaleChannels(BYTE* out, const BYTE* in, INT bytes, const WORD* weights4);
// 8 pixels, in place: (d * (255 - m) +s s * m +s 255) >> 8 on all four bytes.
INT BlendMaskBgra(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels);
// 8 pixels: (d * (255 - m) +s s * L +s 255) >> 8.
INT BlendMaskLevelBgra(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4);
// 16 bytes, one mask byte per data byte: (d * (255 - m) +s s * m +s 255) >> 8.
INT BlendMask8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes);
// 16 bytes: (d * (255 - m) +s s * L +s 255) >> 8.
INT BlendMaskLevel8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes, const WORD* level4);
// 16 bytes: with d' = max(d - o, 0), s' = max(s - o, 0): ((d' * (255 - m) +s s' * L +s 255) >> 8) + o,
// saturated at 255. `offsets4` holds one offset byte per byte position.
INT BlendMaskLevelOffset8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes, const WORD* level4,
                          const BYTE* offsets4);
// 8 pixels: per pair with masks m0, m1 the chroma weight is c = (m0 + m1) >> 1 and the bytes blend as
// (d * (255 - w) +s s * w +s 255) >> 8 with w = c, m0, c, m1 (UYVY) or m0, c, m1, c (YUY2).
INT BlendMaskUyvy(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels);
INT BlendMaskYuy2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels);
// As above with every mask weight first replaced by (m * L) >> 8 (L of the luma byte's position).
INT BlendMaskLevelUyvy(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4);
INT BlendMaskLevelYuy2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4);
// 8 pixels: premultiplied "over" in studio-range YUV with the half level h (0..128): m' = (m * h) >> 7,
// chroma weights as above give w, the destination weight is (256 - w) >> 1, and
// result = ((((d - o) * dw) +s ((s - o) * h)) + 127) >> 7 + o (signed 16-bit saturation), clamped.
INT OverLevelUyvy(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* halfLevel4,
                  const WORD* offsets4);
INT OverLevelYuy2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* halfLevel4,
                  const WORD* offsets4);
// 16 bytes: (min(a * wa, 65535) +s min(b * wb, 65535)) >> 8; the three pointers advance past the
// bytes processed.
INT WeightedSum2(BYTE*& out, const BYTE*& a, const BYTE*& b, INT bytes, const WORD* wa4, const WORD* wb4);
// 16 bytes, signed: ((a - 128) * wa +ss (b - 128) * wb) >> 8, + 128, clamped ("+ss" and every product
// saturate to 16 bits).
INT WeightedSum2Centred(BYTE* out, const BYTE* a, const BYTE* b, INT bytes, const SHORT* wa4, const SHORT* wb4);
// 16 bytes: wa' = (wa >> 1) + (1 when wa and wb are both odd), wb' = wb >> 1;
// ((a - o) * wa' +ss (b - o) * wb') >> 7, + o, clamped.
INT WeightedSum2Offset(BYTE* out, const BYTE* a, const BYTE* b, INT bytes, const WORD* wa4, const WORD* wb4,
                       const SHORT* offsets4);
// 16 bytes: (min(s * w, 65535) >> 8) + o, clamped.
INT ScaleAddOffset(BYTE* out, const BYTE* in, INT bytes, const WORD* weights4, const SHORT* offsets4);
// 16 bytes: ((s - o) * (w >> 1)) >> 7, + o (signed 16-bit saturation), clamped.
INT ScaleAroundOffset(BYTE* out, const BYTE* in, INT bytes, const WORD* weights4, const SHORT* offsets4);
// 8 bytes: clamp(((wd * (d - o) + a * (s - o) + r) >> 8) + o, 0, 255) in 32-bit arithmetic, with one
// destination weight per byte (0..256), the added weight a (0..256), the rounding r and one offset per
// byte position (o of byte i is offsets4[i & 3]). In place on dst.
INT BlendAroundOffset(BYTE* dst, const BYTE* src, const WORD* destWeights, INT bytes, WORD a, INT r,
                      const BYTE* offsets4);
// 4 pixels of 4 bytes (16 sums): out[i] = in[i] + (b[i] - a[i]); both sum arrays 16-byte aligned.
INT ColumnSumUpdate(INT* outSums, const INT* inSums, const BYTE* a, const BYTE* b, INT pixels);
// One step per 4 outputs: out byte j = clamp(low 32 bits of table[sums[j]], 0, 255), then sums[j] +=
// entering[j] - leaving[j] (both advance by 4 values a step). `sums` (4 values, 16-byte aligned) holds
// the final sums on return.
INT BoxSumLookup(INT* sums, const INT* leaving, const INT* entering, BYTE* out, INT steps, const LONGLONG* table);
