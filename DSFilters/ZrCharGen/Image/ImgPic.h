// A picture of the pixel routines as planes over one buffer, with rows addressed as displayed
// (top row first, whatever the stored order) and the field view of one of its fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "TypeLib/ZRCHARGENLib.h"
#include "Video/ImgPicture.h"

struct ImgPic {
  BYTE* base = nullptr;
  DWORD fcc = 0;
  LONG width = 0, height = 0;  // height as a count of rows
  LONG rowWidth = 0;
  LONG offsets[3] = {}, pitches[3] = {};
  bool bottomUp = false;
  INT planes = 1;

  // False for an invalid record.
  static bool From(const BYTE* buffer, const PIC_PROPS* props, ImgPic* out, bool packedAsPlanar = false);
  // The alpha plane of a source: an 8-bit picture of its sizes in the given row order.
  static ImgPic AlphaOf(const BYTE* alpha, const PIC_PROPS* source, bool bottomUp);
  // Field 0 (stored rows 0, 2, ...) or 1 (1, 3, ...) as a picture of half the rows.
  ImgPic Field(INT field) const;
  // The record of the picture (the rectangle preparation works on it).
  PIC_PROPS Props() const { return PIC_PROPS{fcc, width, bottomUp || !Img_IsRGB(fcc) ? height : -height, rowWidth}; }
  // Start of row y of plane k, counted as displayed (chroma planes in chroma rows).
  BYTE* Row(INT k, LONG y) const {
    const LONG stored = k == 0 && bottomUp ? height - 1 - y : y;
    return base + offsets[k] + static_cast<ptrdiff_t>(stored) * pitches[k];
  }
  INT BytesPerPixel() const { return Img_Bits(fcc) / 8; }
  // Rows of a chroma plane per luma row (2 for 4:2:0).
  LONG ChromaRowStep() const { return Img_Is420(fcc) ? 2 : 1; }
};

// Row blend of the fill and border routines: d = min(255, (d x a + s x b) >> 8) over n bytes
// (a + b at most 255): 32 bytes at a time with AVX2 where the processor has it (and the core's
// SIMD level allows), else sixteen with SSE2, the tail by the same rule. The forms one by one for
// their checks (the AVX2 one only where the processor runs it).
void ImgBlendRow(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b);
void ImgBlendRowAvx2(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b);
void ImgBlendRowSse2(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b);
void ImgBlendRowScalar(BYTE* d, const BYTE* s, size_t n, uint32_t a, uint32_t b);

// Straight mix of packed 4:2:2 rows: every byte under the alpha of its pixel,
// d = (d (255 - a) + s a + 255) >> 8; sixteen pixels at a time with AVX2, else eight with SSE2,
// the tail by the same rule.
void ImgMixPackedStraight(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels);
void ImgMixPackedStraightAvx2(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels);
void ImgMixPackedStraightSse2(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels);
void ImgMixPackedStraightScalar(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels);
// The same for a premultiplied source under the global alpha `g` (1 to 256), `lumaFirst` for YUY2
// and YVYU: luma over the pixel's alpha, chroma over the mean of the pair's, in studio range.
void ImgMixPackedPremulSse2(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels, int g, bool lumaFirst);
void ImgMixPackedPremulScalar(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels, int g, bool lumaFirst);
