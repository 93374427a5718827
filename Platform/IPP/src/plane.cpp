// Whole-plane set, copy, multiply and add by constants, channel swaps, mirror, quarter turns and alpha
// composition of 8-bit samples: libyuv where it does the same (set, copy, swaps, 1- and 4-byte quarter
// turns), plain loops the compiler vectorises otherwise.
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/rotate_argb.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ippi_plane.h"
#include "scale_round.h"

namespace {

// Runs whole-plane operations on 8-bit samples, plus one mirror for 16-bit samples: fill, copy,
// scaled arithmetic, channel reordering, mirroring, quarter turns and alpha blending. The exported
// functions test their pointers and the region first, then hand the plane to libyuv or walk it row
// by row. Steps are in bytes and regions in pixels, so loops over interleaved data multiply the
// width by the channel count. Scaled results share one rounding and saturating helper. No state is
// kept between calls.
IppStatus Check(const void* p, IppiSize roi) {
  if (!p) return ippStsNullPtrErr;
  return roi.width <= 0 || roi.height <= 0 ? ippStsSizeErr : ippStsNoErr;
}
// The product is taken in ptrdiff_t, so the offset of a far row does not overflow int.
inline Ipp8u* Row(Ipp8u* base, int step, int y) { return base + static_cast<ptrdiff_t>(y) * step; }

// Repeats a pixel of `n` bytes over every row.
IppStatus SetPattern(const Ipp8u* value, int n, Ipp8u* dst, int step, IppiSize roi) {
  if (!value) return ippStsNullPtrErr;
  if (const IppStatus s = Check(dst, roi)) return s;
  // The pattern is laid out once and then copied to each row. The copy covers roi.width * n bytes,
  // so padding up to the step keeps its contents.
  std::vector<Ipp8u> row(static_cast<size_t>(roi.width) * n);
  for (int x = 0; x < roi.width; ++x) std::memcpy(&row[static_cast<size_t>(x) * n], value, static_cast<size_t>(n));
  for (int y = 0; y < roi.height; ++y) std::memcpy(Row(dst, step, y), row.data(), row.size());
  return ippStsNoErr;
}

// value / 2^scale rounded half to even, saturated to 0..255.
inline Ipp8u ScaleRound(uint32_t value, int scale) { return static_cast<Ipp8u>(ipp_detail::ScaleRoundTo(value, scale, 255)); }

IppStatus AddPattern(const Ipp8u* value, int n, Ipp8u* dst, int step, IppiSize roi, int scale) {
  if (!value) return ippStsNullPtrErr;
  if (const IppStatus s = Check(dst, roi)) return s;
  for (int y = 0; y < roi.height; ++y) {
    Ipp8u* d = Row(dst, step, y);
    // x counts samples, so x % n picks the channel: with n = 3, sample 4 takes value[1]. The sum
    // is formed in 32 bits before scaling, so 200 + 100 becomes 150 at scale 1 and saturates to
    // 255 at scale 0.
    for (int x = 0; x < roi.width * n; ++x) d[x] = ScaleRound(uint32_t(d[x]) + value[x % n], scale);
  }
  return ippStsNoErr;
}

// Mirrors pixels of `n` samples of type T in place (the step in bytes).
template <class T>
IppStatus Mirror(T* p, int step, IppiSize roi, IppiAxis flip, int n) {
  if (const IppStatus s = Check(p, roi)) return s;
  // The step is in bytes whatever T is, so the row address is worked out on a byte pointer and
  // cast back.
  auto row = [&](int y) { return reinterpret_cast<T*>(reinterpret_cast<Ipp8u*>(p) + static_cast<ptrdiff_t>(y) * step); };
  const size_t rowSamples = static_cast<size_t>(roi.width) * n;
  // A vertical axis exchanges columns and a horizontal one exchanges rows. ippAxsBoth runs both
  // blocks, which amounts to a half turn.
  if (flip == ippAxsVertical || flip == ippAxsBoth) {
    for (int y = 0; y < roi.height; ++y) {
      T* r = row(y);
      // Swaps n samples at a time, so channels keep their order within a pixel. The indices stop
      // on meeting: a width of 5 swaps 0 with 4 and 1 with 3, and leaves 2.
      for (int a = 0, b = roi.width - 1; a < b; ++a, --b) std::swap_ranges(r + a * n, r + a * n + n, r + b * n);
    }
  }
  if (flip == ippAxsHorizontal || flip == ippAxsBoth) {
    for (int a = 0, b = roi.height - 1; a < b; ++a, --b) std::swap_ranges(row(a), row(a) + rowSamples, row(b));
  }
  return ippStsNoErr;
}

// Quarter turns of 3-byte pixels (libyuv has none for them).
void TurnC3(const Ipp8u* src, int srcStep, IppiSize size, Ipp8u* dst, int dstStep, bool clockwise) {
  // The loops walk the destination, whose rows and columns are exchanged: it is size.height pixels
  // wide and size.width rows tall.
  for (int y = 0; y < size.width; ++y) {
    Ipp8u* d = Row(dst, dstStep, y);
    for (int x = 0; x < size.height; ++x) {
      // For a source 3 wide and 2 tall turned clockwise, destination x = 1, y = 2 reads sx = 2, sy
      // = 0: the top right corner lands at the bottom right.
      const int sx = clockwise ? y : size.width - 1 - y, sy = clockwise ? size.height - 1 - x : x;
      std::memcpy(d + 3 * x, src + static_cast<ptrdiff_t>(sy) * srcStep + 3 * sx, 3);
    }
  }
}

}  // namespace

extern "C" {

// srcSize describes the source, so pDst needs srcSize.width rows of srcSize.height pixels. A zero
// `clockwise` turns by 270 degrees, which is a quarter turn the other way.
IppStatus ippiRotateQuarter_8u_C1R(const Ipp8u* pSrc, int srcStep, IppiSize srcSize, Ipp8u* pDst, int dstStep,
                                   int clockwise) {
  if (!pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, srcSize)) return s;
  libyuv::RotatePlane(pSrc, srcStep, pDst, dstStep, srcSize.width, srcSize.height,
                      clockwise ? libyuv::kRotate90 : libyuv::kRotate270);
  return ippStsNoErr;
}
IppStatus ippiRotateQuarter_8u_C3R(const Ipp8u* pSrc, int srcStep, IppiSize srcSize, Ipp8u* pDst, int dstStep,
                                   int clockwise) {
  if (!pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, srcSize)) return s;
  TurnC3(pSrc, srcStep, srcSize, pDst, dstStep, clockwise != 0);
  return ippStsNoErr;
}
IppStatus ippiRotateQuarter_8u_C4R(const Ipp8u* pSrc, int srcStep, IppiSize srcSize, Ipp8u* pDst, int dstStep,
                                   int clockwise) {
  if (!pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, srcSize)) return s;
  // Moves whole 4-byte pixels, so the channel order does not matter to it.
  libyuv::ARGBRotate(pSrc, srcStep, pDst, dstStep, srcSize.width, srcSize.height,
                     clockwise ? libyuv::kRotate90 : libyuv::kRotate270);
  return ippStsNoErr;
}

IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roi) {
  if (const IppStatus s = Check(pDst, roi)) return s;
  libyuv::SetPlane(pDst, dstStep, roi.width, roi.height, value);
  return ippStsNoErr;
}
// A pixel of three bytes has no single fill value, so the row pattern is used; SetPattern also
// does the pointer and size tests.
IppStatus ippiSet_8u_C3R(const Ipp8u value[3], Ipp8u* pDst, int dstStep, IppiSize roi) {
  return SetPattern(value, 3, pDst, dstStep, roi);
}
IppStatus ippiSet_8u_C4R(const Ipp8u value[4], Ipp8u* pDst, int dstStep, IppiSize roi) {
  return SetPattern(value, 4, pDst, dstStep, roi);
}

IppStatus ippiCopy_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  if (!pSrc) return ippStsNullPtrErr;
  // This must come before the libyuv call, which takes a negative height as a request to flip the
  // image.
  if (const IppStatus s = Check(pDst, roi)) return s;
  libyuv::CopyPlane(pSrc, srcStep, pDst, dstStep, roi.width, roi.height);
  return ippStsNoErr;
}

IppStatus ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  if (!pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  libyuv::ARGBCopy(pSrc, srcStep, pDst, dstStep, roi.width, roi.height);
  return ippStsNoErr;
}

// Extracts the first channel of each pixel. For another channel the caller passes pSrc moved on by
// its index, so pSrc + 2 yields the third.
IppStatus ippiCopy_8u_C4C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  if (!pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* src = pSrc + static_cast<ptrdiff_t>(y) * srcStep;
    Ipp8u* d = Row(pDst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = src[static_cast<ptrdiff_t>(x) * 4];
  }
  return ippStsNoErr;
}

// Writes one byte in four and leaves the other three alone, so four calls with pDst moved on by 0
// to 3 can interleave four planes.
IppStatus ippiCopy_8u_C1C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  if (!pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* src = pSrc + static_cast<ptrdiff_t>(y) * srcStep;
    Ipp8u* d = Row(pDst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[static_cast<ptrdiff_t>(x) * 4] = src[x];
  }
  return ippStsNoErr;
}

IppStatus ippiMulC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor) {
  if (const IppStatus s = Check(pSrcDst, roi)) return s;
  for (int y = 0; y < roi.height; ++y) {
    Ipp8u* d = Row(pSrcDst, srcDstStep, y);
    // The product needs up to 16 bits before scaling: 200 * 128 = 25600, which a scale factor of 8
    // brings back to 100.
    for (int x = 0; x < roi.width; ++x) d[x] = ScaleRound(uint32_t(d[x]) * value, scaleFactor);
  }
  return ippStsNoErr;
}

IppStatus ippiAddC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor) {
  // A single value is a pattern of length one, so the address of the parameter serves as the
  // pattern.
  return AddPattern(&value, 1, pSrcDst, srcDstStep, roi, scaleFactor);
}
IppStatus ippiAddC_8u_C3IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor) {
  return AddPattern(value, 3, pSrcDst, srcDstStep, roi, scaleFactor);
}
IppStatus ippiAddC_8u_C4IRSfs(const Ipp8u value[4], Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor) {
  return AddPattern(value, 4, pSrcDst, srcDstStep, roi, scaleFactor);
}

IppStatus ippiAdd_8u_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi,
                             int scaleFactor) {
  if (!pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pSrcDst, roi)) return s;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* a = pSrc + static_cast<ptrdiff_t>(y) * srcStep;
    Ipp8u* d = Row(pSrcDst, srcDstStep, y);
    // Without scaling there is nothing to round, so a plain minimum does. The bytes are added as
    // int, so 200 + 100 reaches the clamp as 300 and does not wrap.
    if (scaleFactor == 0)
      for (int x = 0; x < roi.width; ++x) d[x] = static_cast<Ipp8u>(std::min(a[x] + d[x], 255));
    else
      for (int x = 0; x < roi.width; ++x) d[x] = ScaleRound(uint32_t(a[x]) + d[x], scaleFactor);
  }
  return ippStsNoErr;
}

IppStatus ippiSwapChannels_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                  const int dstOrder[4]) {
  if (!dstOrder || !pSrc) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  uint8_t shuffle[16];
  // The table covers four pixels: i & ~3 is the start of the pixel and dstOrder names the source
  // channel for each output channel. The order 2, 1, 0, 3 gives 2, 1, 0, 3, 6, 5, 4, 7 and so on.
  // Masking with 3 keeps each index inside its own pixel.
  for (int i = 0; i < 16; ++i) shuffle[i] = static_cast<uint8_t>((i & ~3) + (dstOrder[i & 3] & 3));
  libyuv::ARGBShuffle(pSrc, srcStep, pDst, dstStep, shuffle, roi.width, roi.height);
  return ippStsNoErr;
}

// Each output pixel draws only on the source pixel at the same place, which is what lets one
// buffer be both source and destination.
IppStatus ippiSwapChannels_8u_C4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, const int dstOrder[4]) {
  return ippiSwapChannels_8u_C4R(pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi, dstOrder);
}

IppStatus ippiMirror_8u_C1IR(Ipp8u* p, int step, IppiSize roi, IppiAxis flip) { return Mirror(p, step, roi, flip, 1); }
IppStatus ippiMirror_8u_C3IR(Ipp8u* p, int step, IppiSize roi, IppiAxis flip) { return Mirror(p, step, roi, flip, 3); }
IppStatus ippiMirror_8u_C4IR(Ipp8u* p, int step, IppiSize roi, IppiAxis flip) { return Mirror(p, step, roi, flip, 4); }
// One sample per pixel is now two bytes, but the step still counts bytes.
IppStatus ippiMirror_16u_C1IR(Ipp16u* p, int step, IppiSize roi, IppiAxis flip) { return Mirror(p, step, roi, flip, 1); }

IppStatus ippiMulC_8u_C4RSfs(const Ipp8u* pSrc, int srcStep, const Ipp8u value[4], Ipp8u* pDst, int dstStep,
                             IppiSize roi, int scaleFactor) {
  if (!pSrc || !value) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* a = pSrc + static_cast<ptrdiff_t>(y) * srcStep;
    Ipp8u* d = Row(pDst, dstStep, y);
    // x & 3 is the channel, so the fourth one is multiplied by value[3] like the rest; a caller
    // that wants it unchanged must pick a factor that cancels the scale.
    for (int x = 0; x < 4 * roi.width; ++x) d[x] = ScaleRound(uint32_t(a[x]) * value[x & 3], scaleFactor);
  }
  return ippStsNoErr;
}

// The mask has one byte per pixel with its own step. Any nonzero value copies all four channels,
// and zero leaves the destination pixel as it was; there is no partial blending.
IppStatus ippiCopy_8u_C4MR(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                           const Ipp8u* pMask, int maskStep) {
  if (!pSrc || !pMask) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  for (int y = 0; y < roi.height; ++y) {
    const auto* a = reinterpret_cast<const uint32_t*>(pSrc + static_cast<ptrdiff_t>(y) * srcStep);
    const Ipp8u* m = pMask + static_cast<ptrdiff_t>(y) * maskStep;
    Ipp8u* d = Row(pDst, dstStep, y);
    for (int x = 0; x < roi.width; ++x)
      if (m[x]) std::memcpy(d + 4 * x, a + x, 4);
  }
  return ippStsNoErr;
}

}  // extern "C"

namespace {

// x * y / 255 rounded to nearest, for x, y in 0..255.
inline uint32_t Mul255(uint32_t x, uint32_t y) { return (x * y + 127) / 255; }

}  // namespace

extern "C" IppStatus ippiAlphaComp_8u_AC4R(const Ipp8u* pSrc1, int src1Step, const Ipp8u* pSrc2, int src2Step,
                                           Ipp8u* pDst, int dstStep, IppiSize roi, IppiAlphaType alphaType) {
  if (!pSrc1 || !pSrc2) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  if (alphaType != ippAlphaOverPremul && alphaType != ippAlphaOver) return ippStsBadArgErr;
  const bool premultiplied = alphaType == ippAlphaOverPremul;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* a = pSrc1 + static_cast<ptrdiff_t>(y) * src1Step;
    const Ipp8u* b = pSrc2 + static_cast<ptrdiff_t>(y) * src2Step;
    Ipp8u* d = Row(pDst, dstStep, y);
    for (int x = 0; x < 4 * roi.width; x += 4) {
      // What the upper pixel leaves uncovered: an alpha of 255 gives 0 and hides the lower pixel,
      // while 0 lets it through in full.
      const uint32_t keep = 255u - a[x + 3];
      if (premultiplied) {
        // With an upper value of 100 at alpha 128 over a lower 200, keep is 127 and the result is
        // 100 + 100 = 200. The clamp matters when a colour exceeds its alpha: 255 at alpha 0 over
        // 255 would give 510.
        for (int c = 0; c < 4; ++c) d[x + c] = static_cast<Ipp8u>(std::min<uint32_t>(a[x + c] + Mul255(b[x + c], keep), 255));
        continue;
      }
      // Straight colours: each side weighted by its own alpha, the lower one by what the upper leaves.
      const uint32_t lower = Mul255(b[x + 3], keep);
      // The sum is not divided by the resulting alpha, so colours come out already multiplied by
      // it. An upper 200 at alpha 128 over an opaque 100 gives 100 + 50 = 150.
      for (int c = 0; c < 3; ++c)
        d[x + c] = static_cast<Ipp8u>(std::min<uint32_t>(Mul255(a[x + c], a[x + 3]) + Mul255(b[x + c], lower), 255));
      d[x + 3] = static_cast<Ipp8u>(std::min<uint32_t>(a[x + 3] + lower, 255));
    }
  }
  return ippStsNoErr;
}

// The two constants stand in for per-pixel alpha: the fourth channel is blended like the others
// and never consulted as a weight.
extern "C" IppStatus ippiAlphaCompC_8u_C4R(const Ipp8u* pSrc1, int src1Step, Ipp8u alpha1, const Ipp8u* pSrc2,
                                           int src2Step, Ipp8u alpha2, Ipp8u* pDst, int dstStep, IppiSize roi,
                                           IppiAlphaType alphaType) {
  if (!pSrc1 || !pSrc2) return ippStsNullPtrErr;
  if (const IppStatus s = Check(pDst, roi)) return s;
  if (alphaType != ippAlphaPlus && alphaType != ippAlphaOver) return ippStsBadArgErr;
  // "over" with constants is "plus" with the lower alpha reduced by what the upper leaves.
  const uint32_t w1 = alpha1, w2 = alphaType == ippAlphaPlus ? alpha2 : Mul255(alpha2, 255u - alpha1);
  // The weights are fixed for the whole plane by now. With alphas 128 and 255, "plus" uses 128 and
  // 255, while "over" uses 128 and 127. Both products are added before the one rounded division,
  // and the clamp catches "plus" weights that total more than 255.
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* a = pSrc1 + static_cast<ptrdiff_t>(y) * src1Step;
    const Ipp8u* b = pSrc2 + static_cast<ptrdiff_t>(y) * src2Step;
    Ipp8u* d = Row(pDst, dstStep, y);
    for (int x = 0; x < 4 * roi.width; ++x)
      d[x] = static_cast<Ipp8u>(std::min<uint32_t>((a[x] * w1 + b[x] * w2 + 127) / 255, 255));
  }
  return ippStsNoErr;
}
