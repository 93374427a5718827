// Colour conversions of the image library over libyuv where it computes the same operation (its
// "ARGB" is B G R A in memory, its "RGB24" B G R), and own loops for what it lacks: the field-aware
// 4:2:0 conversion, NV12 to 4:2:2, 4:2:2 to NV12 and BT.709 BGR(A) to 4:2:0.
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ippcc.h"

namespace {

// Zero counts as bad along with negative values. libyuv reads a negative height as a request to
// turn the picture upside down, so sizes below 1 must be refused before any call into it.
bool BadSize(IppiSize roi) { return roi.width <= 0 || roi.height <= 0; }
// Each pointer deduces its own type, so sample pointers and arrays of plane pointers can be
// checked in one call.
template <class... P>
bool AnyNull(const P*... p) {
  // The fold is true as soon as one pointer of the list is null.
  return ((p == nullptr) || ...);
}
// The status of a call: null pointers first, then the size, then libyuv's own result.
#define IPP_CHECK(sizeArg, ...)                              \
  do {                                                       \
    if (AnyNull(__VA_ARGS__)) return ippStsNullPtrErr;       \
    if (BadSize(sizeArg)) return ippStsSizeErr;              \
  } while (0)
// libyuv reports success as 0. Any other result becomes the one general error, so its own codes do
// not reach the caller.
IppStatus FromYuv(int r) { return r == 0 ? ippStsNoErr : ippStsErr; }

// Writes `alpha` into every fourth byte of a BGRA area (libyuv writes 255).
void AlphaSet(Ipp8u* dst, int step, IppiSize roi, Ipp8u alpha) {
  // The conversions that run before this have already written 255, so an opaque picture needs no
  // second pass over its pixels.
  if (alpha == 255) return;
  // The step counts bytes and may exceed 4 * width. Only byte 3 of each pixel is written; the
  // colour bytes and any padding behind the row stay as they are.
  for (int y = 0; y < roi.height; ++y, dst += step)
    for (int x = 0; x < roi.width; ++x) dst[4 * x + 3] = alpha;
}

// Planar 4:2:0 or 4:2:2 to packed 4:2:2 of a whole picture: a picture larger than a core's
// cache is written with streaming stores, which do not read the target's lines first nor push
// the pictures being decoded out of the cache (the target is read again only when it is shown);
// smaller pictures, odd widths and targets that are not 16-byte aligned go to libyuv, which
// writes the same bytes.
enum class ePacked { UYVY, YUY2 };
// 1 MiB of packed output at two bytes a pixel: 1280 x 720 makes 1,843,200 bytes and is streamed,
// 720 x 576 makes 829,440 and goes to libyuv.
constexpr size_t kStreamingBytes = 1u << 20;

#if defined(__SSE2__)
// One row of 16-byte aligned output, two pixels of four bytes per chroma pair.
void PackedRowStreamed(const Ipp8u* y, const Ipp8u* u, const Ipp8u* v, Ipp8u* d, int width, ePacked order) {
  // x counts luma samples and is shared by both loops, so the second one goes on where the vector
  // loop stopped.
  int x = 0;
  const bool uyvy = order == ePacked::UYVY;
  // One pass takes 32 luma samples with 16 of each chroma plane and writes 64 bytes. The bound
  // keeps every load inside the row: a width of 720 runs 22 passes and leaves 16 pixels to the
  // loop below.
  for (; x + 32 <= width; x += 32) {
    // The sources are loaded unaligned because only the target's alignment is checked by the
    // caller.
    const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16));
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
    const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
    // Interleaves the chroma to U0 V0 U1 V1 and so on. c0 holds the eight pairs that belong to y0,
    // c1 the eight that belong to y1.
    const __m128i c0 = _mm_unpacklo_epi8(cb, cr), c1 = _mm_unpackhi_epi8(cb, cr);
    // 2 * x is a multiple of 64 here, so `out` stays 16-byte aligned if the row start is. The
    // streaming stores below fault on an unaligned address.
    auto* out = reinterpret_cast<__m128i*>(d + 2 * x);
    if (uyvy) {
      // The first operand of an unpack lands in the lower byte of each pair, so chroma first gives
      // U0 Y0 V0 Y1.
      _mm_stream_si128(out, _mm_unpacklo_epi8(c0, y0));
      _mm_stream_si128(out + 1, _mm_unpackhi_epi8(c0, y0));
      _mm_stream_si128(out + 2, _mm_unpacklo_epi8(c1, y1));
      _mm_stream_si128(out + 3, _mm_unpackhi_epi8(c1, y1));
    } else {
      // The same unpacks with the operands exchanged, which puts luma first: Y0 U0 Y1 V0.
      _mm_stream_si128(out, _mm_unpacklo_epi8(y0, c0));
      _mm_stream_si128(out + 1, _mm_unpackhi_epi8(y0, c0));
      _mm_stream_si128(out + 2, _mm_unpacklo_epi8(y1, c1));
      _mm_stream_si128(out + 3, _mm_unpackhi_epi8(y1, c1));
    }
  }
  // The up to 30 pixels left over, one pair at a time with ordinary stores. y[x + 1] stays inside
  // the row because the caller lets only even widths through.
  for (; x < width; x += 2) {
    Ipp8u* pair = d + 2 * x;
    if (uyvy) pair[0] = u[x / 2], pair[1] = y[x], pair[2] = v[x / 2], pair[3] = y[x + 1];
    else pair[0] = y[x], pair[1] = u[x / 2], pair[2] = y[x + 1], pair[3] = v[x / 2];
  }
}
#endif

// False when the picture is left to libyuv. `chromaShift` 1: a chroma row serves two rows.
bool PackedStreamed(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi,
                    int chromaShift, ePacked order) {
#if defined(__SSE2__)
  // Widened before multiplying, so the product of a large picture is not formed in 32-bit int.
  const size_t bytes = static_cast<size_t>(roi.width) * 2 * static_cast<size_t>(roi.height);
  // Both the first address and the step must be multiples of 16, otherwise some later row would
  // start unaligned and the streaming stores would fault. The tests come before the first write,
  // so a false return leaves the target untouched for libyuv.
  if (bytes < kStreamingBytes || roi.width % 2 != 0 || reinterpret_cast<uintptr_t>(pDst) % 16 != 0 ||
      dstStep % 16 != 0)
    return false;
  for (int r = 0; r < roi.height; ++r) {
    // With shift 0 every row has its own chroma row. With shift 1 rows 0 and 1 read chroma row 0,
    // rows 2 and 3 read row 1, and an odd last row still finds its own: row 4 of 5 reads chroma
    // row 2.
    const int c = r >> chromaShift;
    // The row offsets are computed in ptrdiff_t, as int could overflow on large planes.
    PackedRowStreamed(pSrc[0] + static_cast<ptrdiff_t>(r) * srcStep[0], pSrc[1] + static_cast<ptrdiff_t>(c) * srcStep[1],
                      pSrc[2] + static_cast<ptrdiff_t>(c) * srcStep[2], pDst + static_cast<ptrdiff_t>(r) * dstStep,
                      roi.width, order);
  }
  _mm_sfence();  // the streamed lines are visible before the picture is handed on
  return true;
#else
  // Without SSE2 every picture takes the libyuv path, so callers need no build switch of their
  // own.
  return false;
#endif
}

// Two rows' chroma averaged with rounding.
inline Ipp8u Avg(Ipp8u a, Ipp8u b) { return static_cast<Ipp8u>((a + b + 1) >> 1); }

// Packed 4:2:2 rows to 4:2:0 planes where the chroma of output row r comes from input rows
// `rowA(r)` and `rowB(r)`: the progressive form averages rows 2r and 2r+1.
template <class RowOf>
void PackedTo420(const Ipp8u* src, int srcStep, bool chromaFirst, Ipp8u* y, int yStep, Ipp8u* u, int uStep,
                 Ipp8u* v, int vStep, IppiSize roi, RowOf rowsOf) {
  // Byte positions inside a four-byte pixel pair: U Y V Y when chroma comes first, else Y U Y V.
  // Luma repeats every two bytes, each chroma sample every four.
  const int yo = chromaFirst ? 1 : 0, uo = chromaFirst ? 0 : 1, vo = chromaFirst ? 2 : 3;
  // Luma is copied row for row and is the same whichever rows `rowsOf` pairs for the chroma.
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* row = src + static_cast<ptrdiff_t>(r) * srcStep;
    Ipp8u* yr = y + static_cast<ptrdiff_t>(r) * yStep;
    for (int x = 0; x < roi.width; ++x) yr[x] = row[2 * x + yo];
  }
  // The division rounds down, so the number of chroma rows is right only for an even height. The
  // caller here passes a multiple of four.
  for (int c = 0; c < roi.height / 2; ++c) {
    // Both row numbers are used unchecked, so `rowsOf` must return rows inside the picture for
    // every c below height / 2.
    const auto [ra, rb] = rowsOf(c);
    const Ipp8u* a = src + static_cast<ptrdiff_t>(ra) * srcStep;
    const Ipp8u* b = src + static_cast<ptrdiff_t>(rb) * srcStep;
    Ipp8u* ur = u + static_cast<ptrdiff_t>(c) * uStep;
    Ipp8u* vr = v + static_cast<ptrdiff_t>(c) * vStep;
    // One step is one pixel pair, four source bytes, and yields one sample for each chroma plane.
    // Halves round up: 10 and 11 average to 11.
    for (int x = 0; x < roi.width / 2; ++x) {
      ur[x] = Avg(a[4 * x + uo], b[4 * x + uo]);
      vr[x] = Avg(a[4 * x + vo], b[4 * x + vo]);
    }
  }
}

// NV12 (or three 4:2:0 planes, `pairStep` 1) to packed 4:2:2: every chroma row serves two luma rows.
void Nv12ToPacked(const Ipp8u* y, int yStep, const Ipp8u* uv, int uvStep, Ipp8u* dst, int dstStep, IppiSize roi,
                  bool chromaFirst) {
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* yr = y + static_cast<ptrdiff_t>(r) * yStep;
    // The chroma row is repeated, not interpolated: luma rows 4 and 5 both read chroma row 2.
    const Ipp8u* c = uv + static_cast<ptrdiff_t>(r / 2) * uvStep;
    Ipp8u* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    // x is even, so it is also the byte offset of the pair's U, with V behind it: pixel 6 belongs
    // to pair 3, whose chroma lies at bytes 6 and 7.
    for (int x = 0; x < roi.width; x += 2) {
      // On an odd width the last pixel has no partner, and its luma is doubled to fill the pair.
      // The target row is then written up to the next whole pair: width 5 writes 12 bytes, not 10.
      const Ipp8u y0 = yr[x], y1 = x + 1 < roi.width ? yr[x + 1] : yr[x];
      if (chromaFirst) {
        d[2 * x] = c[x], d[2 * x + 1] = y0, d[2 * x + 2] = c[x + 1], d[2 * x + 3] = y1;
      } else {
        d[2 * x] = y0, d[2 * x + 1] = c[x], d[2 * x + 2] = y1, d[2 * x + 3] = c[x + 1];
      }
    }
  }
}

// BT.709 studio-range BGR(A) to 4:2:0 in 8.8 fixed point (the converter's BT.709 coefficients):
// Y = (16 B + 157 G + 47 R) / 256 + 16, chroma from the 2 x 2 block's sums.
void Bgr709To420(const Ipp8u* src, int srcStep, int bpp, Ipp8u* dst[3], const int dstStep[3], IppiSize roi) {
  // The 128 rounds to nearest before the shift. The weights add up to 220, so white gives (220 *
  // 255 + 128) >> 8 = 219, plus 16 = 235, and black gives 16, the two ends of studio range.
  auto luma = [](const Ipp8u* p) { return std::clamp(((16 * p[0] + 157 * p[1] + 47 * p[2] + 128) >> 8) + 16, 0, 255); };
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* s = src + static_cast<ptrdiff_t>(r) * srcStep;
    Ipp8u* y = dst[0] + static_cast<ptrdiff_t>(r) * dstStep[0];
    // bpp is 3 or 4 and only sets the distance between pixels. Bytes 0 to 2 are read, so a fourth
    // byte has no influence.
    for (int x = 0; x < roi.width; ++x) y[x] = static_cast<Ipp8u>(luma(s + bpp * x));
  }
  // A second pass over the source for the chroma, two rows at a time.
  for (int r = 0; r < roi.height; r += 2) {
    const Ipp8u* a = src + static_cast<ptrdiff_t>(r) * srcStep;
    // A last row without a partner is paired with itself, so nothing below the picture is read.
    // The callers in this file pass even sizes, for which this and the column clamp below change
    // nothing.
    const Ipp8u* b = r + 1 < roi.height ? a + srcStep : a;
    Ipp8u* u = dst[1] + static_cast<ptrdiff_t>(r / 2) * dstStep[1];
    Ipp8u* v = dst[2] + static_cast<ptrdiff_t>(r / 2) * dstStep[2];
    for (int x = 0; x < roi.width; x += 2) {
      // The column counterpart: the right neighbour is held at the last column.
      const int x1 = std::min(x + 1, roi.width - 1);
      int sb = 0, sg = 0, sr = 0;
      // Adds up the block's four pixels without dividing. Keeping the whole sum means that
      // rounding happens only once, in the shifts below.
      for (const Ipp8u* p : {a + bpp * x, a + bpp * x1, b + bpp * x, b + bpp * x1}) sb += p[0], sg += p[1], sr += p[2];
      // The shift by 10 is 8 bits of fixed point plus 2 for the sum of four pixels, and 512 is
      // half a unit. A block of pure blue has sb = 1020: (112 * 1020 + 512) >> 10 = 112, plus 128
      // = 240.
      u[x / 2] = static_cast<Ipp8u>(std::clamp(((112 * sb - 87 * sg - 26 * sr + 512) >> 10) + 128, 0, 255));
      // V has the same scaling, with red as the positive weight, so pure red gives 240 here.
      v[x / 2] = static_cast<Ipp8u>(std::clamp(((-10 * sb - 102 * sg + 112 * sr + 512) >> 10) + 128, 0, 255));
    }
  }
}

// Row by row through a BGRA row: BGR sources and targets of libyuv calls that only take BGRA.
template <class Fn>
IppStatus ViaBgraRows(const Ipp8u* src, int srcStep, IppiSize roi, Fn perRow) {
  // A single row buffer is reused for the whole picture: four bytes per pixel and 64 spare bytes
  // behind them.
  std::vector<Ipp8u> row(static_cast<size_t>(roi.width) * 4 + 64);
  for (int r = 0; r < roi.height; ++r) {
    // Called with a height of 1, so the steps of 0 are never needed to reach a second row. The
    // source row is located here instead.
    libyuv::RGB24ToARGB(src + static_cast<ptrdiff_t>(r) * srcStep, 0, row.data(), 0, roi.width, 1);
    // The callback gets the row number because it has to find its own target row. The buffer holds
    // this row only until the next pass overwrites it, so the callback must not keep the pointer.
    perRow(row.data(), r);
  }
  // The results of the single-row calls are not collected; once past its checks, the caller gets
  // success.
  return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiYCbCr422ToBGR_8u_C2C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha) {
  IPP_CHECK(roi, pSrc, pDst);
  const int r = libyuv::YUY2ToARGB(pSrc, srcStep, pDst, dstStep, roi.width, roi.height);
  // Must follow the conversion, which writes 255 into every fourth byte and would wipe out an
  // alpha set earlier.
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

// The counterpart for sources whose bytes run U Y0 V Y1; colours and alpha are handled alike.
IppStatus ippiCbYCr422ToBGR_8u_C2C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha) {
  IPP_CHECK(roi, pSrc, pDst);
  const int r = libyuv::UYVYToARGB(pSrc, srcStep, pDst, dstStep, roi.width, roi.height);
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

// Goes through one BGRA row: YUY2 is unpacked to four bytes a pixel, then the fourth byte is
// dropped on the way to the target. The intermediate stays one row large whatever the height.
IppStatus ippiYCbCr422ToBGR_8u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  std::vector<Ipp8u> row(static_cast<size_t>(roi.width) * 4 + 64);
  for (int r = 0; r < roi.height; ++r) {
    // Both calls handle one row, so their steps are 0 and the row offsets are worked out here with
    // the caller's steps.
    libyuv::YUY2ToARGB(pSrc + static_cast<ptrdiff_t>(r) * srcStep, 0, row.data(), 0, roi.width, 1);
    libyuv::ARGBToRGB24(row.data(), 0, pDst + static_cast<ptrdiff_t>(r) * dstStep, 0, roi.width, 1);
  }
  return ippStsNoErr;
}

// The fourth source byte is not used; packed 4:2:2 has no place for alpha.
IppStatus ippiBGRToYCbCr422_8u_AC4C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  return FromYuv(libyuv::ARGBToYUY2(pSrc, srcStep, pDst, dstStep, roi.width, roi.height));
}

IppStatus ippiBGRToCbYCr422_8u_AC4C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  return FromYuv(libyuv::ARGBToUYVY(pSrc, srcStep, pDst, dstStep, roi.width, roi.height));
}

// Each BGR row is widened to BGRA first and then packed, so the same pixels give the same bytes as
// the four-byte form above.
IppStatus ippiBGRToYCbCr422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  return ViaBgraRows(pSrc, srcStep, roi, [&](const Ipp8u* bgra, int r) {
    // The lambda captures by reference, which holds because ViaBgraRows calls it before returning
    // and does not store it.
    libyuv::ARGBToYUY2(bgra, 0, pDst + static_cast<ptrdiff_t>(r) * dstStep, 0, roi.width, 1);
  });
}

// Treats two pixels as one 4-byte unit, so the unit count is half the width rounded up. Width 5
// makes 3 units, and 12 bytes are read and written per row.
IppStatus ippiYCbCr422ToCbYCr422_8u_C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  static const uint8_t kSwap[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
  // Whole pairs as 4-byte units; the two bytes of each half change places.
  return FromYuv(libyuv::ARGBShuffle(pSrc, srcStep, pDst, dstStep, kSwap, (roi.width + 1) / 2, roi.height));
}

// Exchanging the bytes of each half is its own inverse, so the opposite direction is the same
// operation, and the checks are made there too.
IppStatus ippiCbYCr422ToYCbCr422_8u_C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  return ippiYCbCr422ToCbYCr422_8u_C2R(pSrc, srcStep, pDst, dstStep, roi);
}

// Widens B G R to B G R A. The added byte is written as 255, so whatever alpha the target held
// before is lost.
IppStatus ippiCopy_8u_C3AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  return FromYuv(libyuv::RGB24ToARGB(pSrc, srcStep, pDst, dstStep, roi.width, roi.height));
}

// The reverse: the fourth byte is dropped, the three colour bytes are copied unchanged.
IppStatus ippiCopy_8u_AC4C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  return FromYuv(libyuv::ARGBToRGB24(pSrc, srcStep, pDst, dstStep, roi.width, roi.height));
}

// Splits packed pixels into planes in the order Y, U, V. The chroma planes keep the full height
// and have half the width, rounded up.
IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return FromYuv(libyuv::YUY2ToI422(pSrc, srcStep, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2],
                                    roi.width, roi.height));
}

// Only the source's byte order differs from the function above; the planes still come out as Y, U,
// V.
IppStatus ippiCbYCr422ToYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return FromYuv(libyuv::UYVYToI422(pSrc, srcStep, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2],
                                    roi.width, roi.height));
}

IppStatus ippiYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  // Shift 0, since 4:2:2 planes have a chroma row for every luma row. On false nothing has been
  // written, and libyuv converts the whole picture.
  if (PackedStreamed(pSrc, srcStep, pDst, dstStep, roi, 0, ePacked::YUY2)) return ippStsNoErr;
  return FromYuv(libyuv::I422ToYUY2(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                    roi.width, roi.height));
}

IppStatus ippiYCbCr422ToCbYCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  if (PackedStreamed(pSrc, srcStep, pDst, dstStep, roi, 0, ePacked::UYVY)) return ippStsNoErr;
  return FromYuv(libyuv::I422ToUYVY(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                    roi.width, roi.height));
}

// The progressive form: libyuv combines the chroma of neighbouring rows, which would mix the two
// fields of an interlaced picture. The _Interlace_ function below keeps them apart.
IppStatus ippiYCbCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return FromYuv(libyuv::YUY2ToI420(pSrc, srcStep, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2],
                                    roi.width, roi.height));
}

IppStatus ippiCbYCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return FromYuv(libyuv::UYVYToI420(pSrc, srcStep, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2],
                                    roi.width, roi.height));
}

IppStatus ippiCbYCr422ToYCbCr420_Interlace_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3],
                                                    int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  // Chroma is built from groups of four rows, so an incomplete group at the bottom is cut off,
  // luma included: 1082 rows are converted as 1080 and the last two are left unwritten, without a
  // warning. Heights of 1 to 3 become 0 and are refused.
  roi.height &= ~3;
  if (roi.height == 0) return ippStsSizeErr;
  // Chroma row c of a group of four rows: rows 0 and 2 (first field) give chroma row 0, rows 1 and 3
  // (second field) chroma row 1.
  PackedTo420(pSrc, srcStep, true, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2], roi, [](int c) {
    // c / 2 picks the group of four and the low bit of c the field. c = 2 reads rows 4 and 6, c =
    // 3 rows 5 and 7. The largest c gives height - 1 as its second row, so the multiple of four
    // above keeps all reads inside the picture.
    const int base = (c / 2) * 4 + (c & 1);
    return std::pair<int, int>(base, base + 2);
  });
  return ippStsNoErr;
}

// The chroma goes to one plane of alternating U and V bytes, with its own step, instead of two
// planes.
IppStatus ippiYCbCr422ToYCbCr420_8u_C2P2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDstY, int dstYStep,
                                          Ipp8u* pDstCbCr, int dstCbCrStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDstY, pDstCbCr);
  return FromYuv(libyuv::YUY2ToNV12(pSrc, srcStep, pDstY, dstYStep, pDstCbCr, dstCbCrStep, roi.width, roi.height));
}

IppStatus ippiCbYCr422ToYCbCr420_8u_C2P2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDstY, int dstYStep,
                                          Ipp8u* pDstCbCr, int dstCbCrStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDstY, pDstCbCr);
  return FromYuv(libyuv::UYVYToNV12(pSrc, srcStep, pDstY, dstYStep, pDstCbCr, dstCbCrStep, roi.width, roi.height));
}

IppStatus ippiYCbCr420ToYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  // Shift 1: a 4:2:0 chroma row serves two output rows. Apart from that, the path is the one of
  // the 4:2:2 planes above.
  if (PackedStreamed(pSrc, srcStep, pDst, dstStep, roi, 1, ePacked::YUY2)) return ippStsNoErr;
  return FromYuv(libyuv::I420ToYUY2(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                    roi.width, roi.height));
}

IppStatus ippiYCbCr420ToCbYCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  if (PackedStreamed(pSrc, srcStep, pDst, dstStep, roi, 1, ePacked::UYVY)) return ippStsNoErr;
  return FromYuv(libyuv::I420ToUYVY(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                    roi.width, roi.height));
}

IppStatus ippiYCbCr420ToYCbCr422_8u_P2C2R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst);
  // `false` puts luma first, giving Y U Y V. This path has no streamed form and uses the loop at
  // any size.
  Nv12ToPacked(pSrcY, srcYStep, pSrcCbCr, srcCbCrStep, pDst, dstStep, roi, false);
  return ippStsNoErr;
}

IppStatus ippiYCbCr420ToCbYCr422_8u_P2C2R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst);
  // `true` puts chroma first, giving U Y V Y.
  Nv12ToPacked(pSrcY, srcYStep, pSrcCbCr, srcCbCrStep, pDst, dstStep, roi, true);
  return ippStsNoErr;
}

// Luma is copied and the two chroma planes are merged into one of U V pairs. No sample is changed,
// so the function below can undo it exactly.
IppStatus ippiYCbCr420_8u_P3P2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDstY, int dstYStep, Ipp8u* pDstCbCr,
                                int dstCbCrStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDstY, pDstCbCr);
  return FromYuv(libyuv::I420ToNV12(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDstY, dstYStep,
                                    pDstCbCr, dstCbCrStep, roi.width, roi.height));
}

// Splits the U V pairs back into separate planes at the same resolution.
IppStatus ippiYCbCr420_8u_P2P3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr, int srcCbCrStep,
                                Ipp8u* pDst[3], int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst, pDst[0], pDst[1], pDst[2]);
  return FromYuv(libyuv::NV12ToI420(pSrcY, srcYStep, pSrcCbCr, srcCbCrStep, pDst[0], dstStep[0], pDst[1], dstStep[1],
                                    pDst[2], dstStep[2], roi.width, roi.height));
}

IppStatus ippiYCbCr420To422_8u_P3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst[3], int dstStep[3],
                                   IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst, pDst[0], pDst[1], pDst[2]);
  // Each chroma row serves the two luma rows it covers.
  libyuv::CopyPlane(pSrc[0], srcStep[0], pDst[0], dstStep[0], roi.width, roi.height);
  // Chroma width rounded up, so the last column of an odd width keeps its colour: width 5 copies 3
  // samples.
  const int cw = (roi.width + 1) / 2;
  // Rows are repeated without filtering: target rows 0 and 1 both copy source row 0. Each plane
  // uses its own steps.
  for (int r = 0; r < roi.height; ++r)
    for (int p = 1; p < 3; ++p)
      std::memcpy(pDst[p] + static_cast<ptrdiff_t>(r) * dstStep[p], pSrc[p] + static_cast<ptrdiff_t>(r / 2) * srcStep[p],
                  static_cast<size_t>(cw));
  return ippStsNoErr;
}

// Only the chroma is halved in height; the luma plane is carried over at full size.
IppStatus ippiYCbCr422To420_8u_P3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst[3], int dstStep[3],
                                   IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst, pDst[0], pDst[1], pDst[2]);
  return FromYuv(libyuv::I422ToI420(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst[0],
                                    dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2], roi.width, roi.height));
}

// Does two things in one pass over the chroma: it splits the U V pairs into planes and repeats
// each row for two target rows.
IppStatus ippiYCbCr420ToYCbCr422_8u_P2P3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst, pDst[0], pDst[1], pDst[2]);
  libyuv::CopyPlane(pSrcY, srcYStep, pDst[0], dstStep[0], roi.width, roi.height);
  const int cw = (roi.width + 1) / 2;
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* c = pSrcCbCr + static_cast<ptrdiff_t>(r / 2) * srcCbCrStep;
    Ipp8u* u = pDst[1] + static_cast<ptrdiff_t>(r) * dstStep[1];
    Ipp8u* v = pDst[2] + static_cast<ptrdiff_t>(r) * dstStep[2];
    // Sample x of both planes comes from bytes 2 * x and 2 * x + 1 of the pair row.
    for (int x = 0; x < cw; ++x) u[x] = c[2 * x], v[x] = c[2 * x + 1];
  }
  return ippStsNoErr;
}

IppStatus ippiYCbCr422ToYCbCr420_8u_P3P2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDstY, int dstYStep,
                                          Ipp8u* pDstCbCr, int dstCbCrStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDstY, pDstCbCr);
  libyuv::CopyPlane(pSrc[0], srcStep[0], pDstY, dstYStep, roi.width, roi.height);
  const int cw = (roi.width + 1) / 2;
  // Rounded up, so an odd height still gets a chroma row for its last luma row.
  for (int c = 0; c < (roi.height + 1) / 2; ++c) {
    // The second row is held at the last one. With height 5, c = 2 averages row 4 with itself, and
    // Avg returns equal inputs unchanged.
    const int r0 = 2 * c, r1 = std::min(2 * c + 1, roi.height - 1);
    Ipp8u* d = pDstCbCr + static_cast<ptrdiff_t>(c) * dstCbCrStep;
    for (int x = 0; x < cw; ++x) {
      // U goes to the even bytes and V to the odd ones, each averaged from two rows of its own
      // plane. There is no averaging across columns, as 4:2:2 chroma already has half the width.
      d[2 * x] = Avg(pSrc[1][static_cast<ptrdiff_t>(r0) * srcStep[1] + x], pSrc[1][static_cast<ptrdiff_t>(r1) * srcStep[1] + x]);
      d[2 * x + 1] = Avg(pSrc[2][static_cast<ptrdiff_t>(r0) * srcStep[2] + x], pSrc[2][static_cast<ptrdiff_t>(r1) * srcStep[2] + x]);
    }
  }
  return ippStsNoErr;
}

IppStatus ippiYCbCr420ToBGR_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  const int r = libyuv::I420ToARGB(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                   roi.width, roi.height);
  // Comes last for the same reason as in the packed forms: the conversion fills the alpha byte
  // with 255.
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

IppStatus ippiYCbCr420ToBGR_8u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  return FromYuv(libyuv::I420ToRGB24(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                     roi.width, roi.height));
}

IppStatus ippiYCbCr420ToBGR_709_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                         IppiSize roi, Ipp8u alpha) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  // The matrix argument selects BT.709 studio range. Feeding BT.601 video through it, or the
  // reverse, shifts the colours without any error being reported.
  const int r = libyuv::I420ToARGBMatrix(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst,
                                         dstStep, &libyuv::kYuvH709Constants, roi.width, roi.height);
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

IppStatus ippiYCbCr420ToBGR_709_8u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                         IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  // Three-byte pixels have no alpha, so there is no parameter for it and no pass after the
  // conversion.
  return FromYuv(libyuv::I420ToRGB24Matrix(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst,
                                           dstStep, &libyuv::kYuvH709Constants, roi.width, roi.height));
}

IppStatus ippiYCbCr422ToBGR_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  // 4:2:2 planes: every output row has its own chroma row, so the chroma planes must be as high as
  // the luma plane.
  const int r = libyuv::I422ToARGB(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                   roi.width, roi.height);
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

IppStatus ippiYCbCr422ToBGR_709_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                         IppiSize roi, Ipp8u alpha) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  const int r = libyuv::I422ToARGBMatrix(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst,
                                         dstStep, &libyuv::kYuvH709Constants, roi.width, roi.height);
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

IppStatus ippiYCbCrToBGR_420_8u_P2C4R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr, int srcCbCrStep,
                                      Ipp8u* pDst, int dstStep, IppiSize roi, Ipp8u alpha) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst);
  // NV12 source: luma and a plane of U V pairs, converted with libyuv's default BT.601
  // coefficients.
  const int r = libyuv::NV12ToARGB(pSrcY, srcYStep, pSrcCbCr, srcCbCrStep, pDst, dstStep, roi.width, roi.height);
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

IppStatus ippiYCbCrToBGR_420_8u_P2C3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr, int srcCbCrStep,
                                      Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst);
  return FromYuv(libyuv::NV12ToRGB24(pSrcY, srcYStep, pSrcCbCr, srcCbCrStep, pDst, dstStep, roi.width, roi.height));
}

IppStatus ippiYCbCrToBGR_709_420_8u_P2C4R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi, Ipp8u alpha) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst);
  // The same source layout with the BT.709 matrix.
  const int r = libyuv::NV12ToARGBMatrix(pSrcY, srcYStep, pSrcCbCr, srcCbCrStep, pDst, dstStep,
                                         &libyuv::kYuvH709Constants, roi.width, roi.height);
  AlphaSet(pDst, dstStep, roi, alpha);
  return FromYuv(r);
}

IppStatus ippiYCbCrToBGR_709_420_8u_P2C3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrcY, pSrcCbCr, pDst);
  return FromYuv(libyuv::NV12ToRGB24Matrix(pSrcY, srcYStep, pSrcCbCr, srcCbCrStep, pDst, dstStep,
                                           &libyuv::kYuvH709Constants, roi.width, roi.height));
}

}  // extern "C"

namespace {

// 4:2:0 targets take the even part of an odd size and report the size with the warning, leaving the
// last odd row or column as it was: converting it would write one chroma row or column past planes
// sized for the even part.
template <class Fn>
IppStatus Even420(IppiSize roi, Fn convert) {
  // Clearing the lowest bit rounds down to even: 1919 x 1079 is converted as 1918 x 1078.
  const IppiSize even{roi.width & ~1, roi.height & ~1};
  // A width or height of 1 becomes 0. There is nothing to convert then, so `convert` is not called
  // and the outcome counts as success, which the next line turns into the warning.
  const IppStatus done = even.width > 0 && even.height > 0 ? convert(even) : ippStsNoErr;
  // An error from `convert` takes precedence and is returned as it is. The warning replaces
  // success only, and the lowest bit of the OR is set when either dimension is odd. Callers must
  // therefore not take every non-zero status for a failure.
  return done == ippStsNoErr && ((roi.width | roi.height) & 1) ? ippStsDoubleSize : done;
}

}  // namespace

extern "C" {

IppStatus ippiBGRToYCbCr420_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  // The lambda must use `even`, not `roi`: with the full size libyuv would also write the chroma
  // of the odd row or column.
  return Even420(roi, [&](IppiSize even) {
    return FromYuv(libyuv::ARGBToI420(pSrc, srcStep, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2],
                                      even.width, even.height));
  });
}

IppStatus ippiBGRToYCbCr420_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return Even420(roi, [&](IppiSize even) {
    return FromYuv(libyuv::RGB24ToI420(pSrc, srcStep, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2],
                                       even.width, even.height));
  });
}

IppStatus ippiBGRToYCbCr420_709_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return Even420(roi, [&](IppiSize even) {
    // Four bytes per pixel. This uses the file's own BT.709 loop, while the plain form above goes
    // through libyuv.
    Bgr709To420(pSrc, srcStep, 4, pDst, dstStep, even);
    return ippStsNoErr;
  });
}

IppStatus ippiBGRToYCbCr420_709_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                         IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return Even420(roi, [&](IppiSize even) {
    // The same loop with three bytes per pixel, so equal colours give equal planes in both forms.
    Bgr709To420(pSrc, srcStep, 3, pDst, dstStep, even);
    return ippStsNoErr;
  });
}

// Takes the size as it is, without Even420: 4:2:2 has no vertical halving, and an odd width rounds
// the chroma width up.
IppStatus ippiBGRToYCbCr422_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  return FromYuv(libyuv::ARGBToI422(pSrc, srcStep, pDst[0], dstStep[0], pDst[1], dstStep[1], pDst[2], dstStep[2],
                                    roi.width, roi.height));
}

IppStatus ippiBGRToYCbCr422_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst, pDst[0], pDst[1], pDst[2]);
  // Since every row of 4:2:2 has its own chroma, rows can be converted independently; 4:2:0 output
  // could not be made one row at a time this way.
  return ViaBgraRows(pSrc, srcStep, roi, [&](const Ipp8u* bgra, int r) {
    libyuv::ARGBToI422(bgra, 0, pDst[0] + static_cast<ptrdiff_t>(r) * dstStep[0], 0,
                       pDst[1] + static_cast<ptrdiff_t>(r) * dstStep[1], 0,
                       pDst[2] + static_cast<ptrdiff_t>(r) * dstStep[2], 0, roi.width, 1);
  });
}

}  // extern "C"

extern "C" IppStatus ippiYCbCr422ToBGR_8u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                                IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  return FromYuv(libyuv::I422ToRGB24(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep,
                                     roi.width, roi.height));
}

extern "C" IppStatus ippiBGRToYCbCr420_8u_AC4P2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDstY, int dstYStep,
                                                 Ipp8u* pDstCbCr, int dstCbCrStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDstY, pDstCbCr);
  // NV12 output follows the same rule for odd sizes as the planar 4:2:0 targets, including the
  // warning.
  return Even420(roi, [&](IppiSize even) {
    return FromYuv(libyuv::ARGBToNV12(pSrc, srcStep, pDstY, dstYStep, pDstCbCr, dstCbCrStep, even.width, even.height));
  });
}

namespace {

// Row by row through a BGRA row: each source row unpacked by `unpack` (libyuv's YUY2 or RGB24 to
// ARGB), then packed to 16-bit words by `pack` (libyuv's ARGB to RGB565 or ARGB1555).
template <class Unpack, class Pack>
IppStatus WordsViaBgraRows(IppiSize roi, const Ipp8u* src, int srcStep, Ipp16u* dst, int dstStep, Unpack unpack,
                           Pack pack) {
  // One BGRA row, reused for every source row, with the same spare bytes as in ViaBgraRows.
  std::vector<Ipp8u> row(static_cast<size_t>(roi.width) * 4 + 64);
  for (int r = 0; r < roi.height; ++r) {
    // `unpack` and `pack` share libyuv's usual parameter order of source, step, target, step,
    // width, height, so its functions can be passed directly.
    unpack(src + static_cast<ptrdiff_t>(r) * srcStep, 0, row.data(), 0, roi.width, 1);
    // dstStep counts bytes, so the offset is added to a byte pointer. Added to the 16-bit pointer
    // it would reach twice as far.
    pack(row.data(), 0, reinterpret_cast<Ipp8u*>(dst) + static_cast<ptrdiff_t>(r) * dstStep, 0, roi.width, 1);
  }
  return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus legacy90ippiYCbCr420ToBGR565_8u16u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp16u* pDst, int dstStep,
                                                 IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  // The step is passed on in bytes, which is what libyuv expects for 16-bit pixels too. Blue ends
  // up in the lowest five bits of each word.
  return FromYuv(libyuv::I420ToRGB565(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2],
                                      reinterpret_cast<Ipp8u*>(pDst), dstStep, roi.width, roi.height));
}

IppStatus legacy90ippiYCbCr420ToBGR555_8u16u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp16u* pDst, int dstStep,
                                                 IppiSize roi) {
  IPP_CHECK(roi, pSrc, pSrc[0], pSrc[1], pSrc[2], pDst);
  // Five bits per colour; the top bit of the word is the alpha bit of libyuv's ARGB1555.
  return FromYuv(libyuv::I420ToARGB1555(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2],
                                        reinterpret_cast<Ipp8u*>(pDst), dstStep, roi.width, roi.height));
}

IppStatus legacy90ippiYCbCr422ToBGR565_8u16u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                                 IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  // Packed YUY2 is first converted to BGRA and then reduced to 5, 6 and 5 bits, one row at a time.
  return WordsViaBgraRows(roi, pSrc, srcStep, pDst, dstStep, libyuv::YUY2ToARGB, libyuv::ARGBToRGB565);
}

IppStatus legacy90ippiYCbCr422ToBGR555_8u16u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                                 IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  // The unpacked row carries alpha 255, so the top bit of every word is set.
  return WordsViaBgraRows(roi, pSrc, srcStep, pDst, dstStep, libyuv::YUY2ToARGB, libyuv::ARGBToARGB1555);
}

IppStatus legacy90ippiBGRToBGR565_8u16u_C3R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) {
  IPP_CHECK(roi, pSrc, pDst);
  // No colour matrix is involved here: BGR is widened to BGRA and then cut down to 16 bits.
  return WordsViaBgraRows(roi, pSrc, srcStep, pDst, dstStep, libyuv::RGB24ToARGB, libyuv::ARGBToRGB565);
}

}  // extern "C"
