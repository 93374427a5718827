// Row kernels over whole 16-byte blocks, and the row helpers that finish the remaining bytes with the
// same arithmetic. 8-bit samples; weights are 16-bit; sums saturate at 65535 before the shift.
#pragma once
#include <cstddef>

#include "windows.h"

// Copies bytes / 16 whole blocks of 16 bytes with streaming stores; `dst` must be 16-byte aligned.
// The caller copies the rest. Returns 0.
INT StreamCopy16(void* dst, const void* src, size_t bytes);

// Per byte of every whole 16-byte block: (a*wa +s b*wb) >> 8 ("+s" saturates at 65535). Returns 0.
INT RowsBlend2Simd(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb);
// ((a*wa +s b*wb) +s c*wc) >> 8 over the whole 16-byte blocks. Returns 0.
INT RowsBlend3Simd(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc);
// ((sum over k of rows[k]*weights[k], each add +s) +s 255) >> 8 over the whole 16-byte blocks. Returns 0.
INT RowsFilterNSimd(INT n, BYTE* out, const BYTE* const* rows, INT count, const WORD* weights);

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
INT YuvToBgraRowSimd(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k);
// Converts the whole groups of 4 pixels (16 bytes of BGRA) of a row to UYVY; returns 0.
INT BgraToYuvRowSimd(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k);

// Whole-row versions: the blocks above, then the remaining bytes or pixels with the same arithmetic.
INT RowsBlend2(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb);
INT RowsBlend3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc);
// Rows are base + offsets[k] (offsets[k] * stride when stride is not 0). One tap copies its row, two
// and three taps blend as RowsBlend2 / RowsBlend3, more taps (up to 64) as RowsFilterNSimd. Returns 0.
INT RowsFilterN(INT taps, BYTE* out, const BYTE* base, const INT* offsets, INT count, const WORD* weights,
                INT stride);
// A row of an odd pixel count ends with a pixel converted as a pair with itself (the UYVY row holds
// whole pairs).
INT YuvToBgraRow(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k);
INT BgraToYuvRow(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k);
