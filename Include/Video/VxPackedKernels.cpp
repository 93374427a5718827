// The packed-format row kernels and their table: library conversions where the image library has
// them, the converter's own kernels (v210, HDYC in BT.709, r210) otherwise, and two-step kernels
// through intermediate rows for the remaining pairs.
#include "Video/VxPackedKernels.h"

#include <ipp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxBlob.h"
#include "Base/VxLog.h"
#include "Video/VxConverterImpl.h"
#include "Base/VxSimdRows.h"

using namespace VxConverterImpl;

namespace {

// The widened product lets a negative step walk a bottom-up picture: y = 3 with a step of -1920
// gives p - 5760.
inline const Ipp8u* Row(const Ipp8u* p, int step, int y) { return p + static_cast<ptrdiff_t>(y) * step; }
inline Ipp8u* Row(Ipp8u* p, int step, int y) { return p + static_cast<ptrdiff_t>(y) * step; }

// Copies only the pixel bytes of each row, so the two steps may differ and the padding after a row
// is left alone. The copied ranges must not overlap, as memcpy requires.
IppStatus PlainCopy(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi, int bytesPerPixel) {
  if (!src || !dst) return ippStsNullPtrErr;
  for (int y = 0; y < roi.height; ++y)
    std::memcpy(Row(dst, dstStep, y), Row(src, srcStep, y), static_cast<size_t>(roi.width) * bytesPerPixel);
  return ippStsNoErr;
}
IppStatus Copy4(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) { return PlainCopy(s, ss, d, ds, roi, 4); }
IppStatus Copy3(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) { return PlainCopy(s, ss, d, ds, roi, 3); }
// Packed 4:2:2 rows hold whole pairs.
IppStatus Copy2(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  // A width of 5 is copied as 6 pixels, 12 bytes: the fifth pixel shares its U and V with a
  // partner and needs the complete 4-byte unit.
  return PlainCopy(s, ss, d, ds, {(roi.width + 1) / 2 * 2, roi.height}, 2);
}
// Fills the table's cells for RGB to v210, so that a pair of known groups still has a callable
// kernel. It fails without touching the target.
IppStatus Unsupported(const Ipp8u*, int, Ipp8u*, int, IppiSize) { return ippStsStepErr; }

// Intermediate rows for a two-step kernel: 16-byte aligned heap rows of `rowBytes` rounded up to 16.
class TwoStep {
 public:
  // The width is made even, then the row is rounded up to `align`. Width 5 at 2 bytes a pixel
  // gives 12 bytes and a step of 16; at 4 bytes a pixel with align 32 it gives 24 and a step of
  // 32.
  TwoStep(IppiSize roi, int bytesPerPixel, int align = 16)
      : step_(((roi.width + 1) / 2 * 2 * bytesPerPixel + align - 1) / align * align) {
    // The constructor can't return a failure, so it is kept in ok_; Ok() has to be asked before
    // Data() is used.
    ok_ = SUCCEEDED(buffer_.SizeSet(static_cast<DWORD>(step_) * static_cast<DWORD>(roi.height)));
  }
  bool Ok() const { return ok_; }
  Ipp8u* Data() const { return buffer_.Data(); }
  int Step() const { return step_; }

 private:
  CBLOBHolder<CHeapAlloc> buffer_;
  int step_;
  bool ok_ = false;
};

// src -(first)-> intermediate -(second)-> dst.
template <class First, class Second>
IppStatus Through(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi, int midBytesPerPixel,
                  First first, Second second, int align = 16) {
  // Holds the whole picture, not one row, and is freed when this call returns, after the second
  // step has read it.
  TwoStep mid(roi, midBytesPerPixel, align);
  if (!mid.Ok()) return ippStsMemAllocErr;
  const IppStatus a = first(src, srcStep, mid.Data(), mid.Step(), roi);
  // Negative statuses are errors, positive ones are warnings that let the conversion go on.
  // Stopping here keeps the second kernel from reading rows that were not filled.
  if (a < 0) return a;
  return second(mid.Data(), mid.Step(), dst, dstStep, roi);
}

// Binds the alpha argument to opaque, which gives the library call the five-argument form that
// Through needs for its steps.
IppStatus UyvyToBgra255(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return ippiCbYCr422ToBGR_8u_C2C4R(s, ss, d, ds, roi, 255);
}

// Goes through YUY2, then exchanges the byte order to UYVY; both layouts take 2 bytes a pixel,
// hence the 2 for the intermediate rows.
IppStatus Rgb24ToUyvy(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return Through(s, ss, d, ds, roi, 2, ippiBGRToYCbCr422_8u_C3C2R, ippiYCbCr422ToCbYCr422_8u_C2R);
}
IppStatus UyvyToRgb24(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return Through(s, ss, d, ds, roi, 2, ippiCbYCr422ToYCbCr422_8u_C2R, ippiYCbCr422ToBGR_8u_C2C3R);
}
IppStatus HdycToRgb24(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return Through(s, ss, d, ds, roi, 4, HdycToBgra, ippiCopy_8u_AC4C3R, 32);
}
IppStatus Rgb24ToHdyc(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return Through(s, ss, d, ds, roi, 4, ippiCopy_8u_C3AC4R, BgraToHdyc, 32);
}
IppStatus V210ToYuy2(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return Through(s, ss, d, ds, roi, 2, V210ToUyvy, ippiCbYCr422ToYCbCr422_8u_C2R);
}
IppStatus V210ToRgb24(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  // The second step is itself a two-step kernel, so two intermediate pictures exist at once, UYVY
  // and YUY2. A failed allocation of the inner one comes back as this kernel's status.
  return Through(s, ss, d, ds, roi, 2, V210ToUyvy, UyvyToRgb24);
}
IppStatus V210ToBgra(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return Through(s, ss, d, ds, roi, 2, V210ToUyvy, UyvyToBgra255);
}

// Groups of the table.
enum eGroup { kG_RGB32, kG_RGB24, kG_UYVY, kG_HDYC, kG_YUY2, kG_v210, kG_None };
// The result is an index into kTable. r210 shares the RGB32 group because it also takes 4 bytes a
// pixel; the table's kernels don't repack its 10-bit fields, which is the work of R210ToBgra and
// BgraToR210.
eGroup GroupOf(DWORD fcc) {
  if (fcc == kRGB32 || fcc == kARGB32 || fcc == kr210) return kG_RGB32;
  if (fcc == kRGB24) return kG_RGB24;
  if (fcc == kUYVY || fcc == kYVYU) return kG_UYVY;
  if (fcc == kHDYC) return kG_HDYC;
  if (fcc == kYUY2) return kG_YUY2;
  if (fcc == kv210) return kG_v210;
  return kG_None;
}

constexpr VX_PACKED_KERNEL K(VxPackedKernel k) { return {k, nullptr, 1}; }
// Here `kernel` is null, so a caller has to look at the multiplier or the pointers before calling.
// UYVY to RGB32 is such a cell.
constexpr VX_PACKED_KERNEL KA(VxPackedKernelAlpha k) { return {nullptr, k, -1}; }

// Rows are source groups and columns target groups, both in the order of eGroup: YUY2 to v210 is
// kTable[4][5], Yuy2ToV210. A new group needs a row, a column and an enumerator before kG_None,
// all at the same position.
const VX_PACKED_KERNEL kTable[6][6] = {
    // to RGB32, RGB24, UYVY, HDYC, YUY2, v210
    {K(Copy4), K(ippiCopy_8u_AC4C3R), K(ippiBGRToCbYCr422_8u_AC4C2R), K(BgraToHdyc), K(ippiBGRToYCbCr422_8u_AC4C2R),
     K(Unsupported)},
    {K(ippiCopy_8u_C3AC4R), K(Copy3), K(Rgb24ToUyvy), K(Rgb24ToHdyc), K(ippiBGRToYCbCr422_8u_C3C2R), K(Unsupported)},
    {KA(ippiCbYCr422ToBGR_8u_C2C4R), K(UyvyToRgb24), K(Copy2), K(Copy2), K(ippiCbYCr422ToYCbCr422_8u_C2R),
     K(UyvyToV210)},
    {K(HdycToBgra), K(HdycToRgb24), K(Copy2), K(Copy2), K(ippiCbYCr422ToYCbCr422_8u_C2R), K(UyvyToV210)},
    {KA(ippiYCbCr422ToBGR_8u_C2C4R), K(ippiYCbCr422ToBGR_8u_C2C3R), K(ippiYCbCr422ToCbYCr422_8u_C2R),
     K(ippiYCbCr422ToCbYCr422_8u_C2R), K(Copy2), K(Yuy2ToV210)},
    {K(V210ToBgra), K(V210ToRgb24), K(V210ToUyvy), K(V210ToUyvy), K(V210ToYuy2), K(V210ToV210)},
};

// Copying the bytes avoids any demand on the alignment of the row pointer.
inline DWORD Word(const Ipp8u* p) {
  DWORD w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void PutWord(Ipp8u* p, DWORD w) { std::memcpy(p, &w, 4); }

// 8-bit packed 4:2:2 (order given by the byte offsets of U, Y0, V, Y1) to v210: each 12 bytes become
// one group of 6 pixels with every component shifted left by 2.
IppStatus PackedToV210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi, const int order[4]) {
  if (!src || !dst) return ippStsNullPtrErr;
  // The width is taken in whole groups of 6; the last group reads only the row's own pairs and
  // repeats its last pair, so that the last row is never read past its end.
  const int groups = (roi.width + 5) / 6, pairs = (roi.width + 1) / 2;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = Row(src, srcStep, y);
    Ipp8u* d = Row(dst, dstStep, y);
    Ipp8u* const start = d;
    // A full 16-byte group is written even for a partial last one, so the target row needs groups
    // * 16 bytes: 32 for a width of 8.
    for (int g = 0; g < groups; ++g, s += 12, d += 16) {
      Ipp8u in[12];
      // Width 8 has 2 groups and 4 pairs, so the second group has min(3, 4 - 3) = 1 pair of its
      // own. It reads 4 bytes and repeats them twice. Since the groups are rounded up from the
      // same width, `have` is at least 1 and the repeat below has a pair to copy.
      const int have = std::min(3, pairs - 3 * g);
      std::memcpy(in, s, static_cast<size_t>(4 * have));
      for (int p = have; p < 3; ++p) std::memcpy(in + 4 * p, in + 4 * (have - 1), 4);
      DWORD c[12];  // U0 Y0 V0 Y1 U1 Y2 V1 Y3 U2 Y4 V2 Y5
      // The shift takes 8-bit levels to their 10-bit equivalents: 16 becomes 64 and 235 becomes
      // 940.
      for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 4; ++k) c[4 * p + k] = DWORD(in[4 * p + order[k]]) << 2;
      // Three components fill bits 0-9, 10-19 and 20-29, and the top two bits stay zero. With U =
      // V = 128 and Y0 = 235 the first word is 512 | 940 << 10 | 512 << 20 = 0x200EB200.
      for (int w = 0; w < 4; ++w) PutWord(d + 4 * w, c[3 * w] | c[3 * w + 1] << 10 | c[3 * w + 2] << 20);
    }
    VX_CONV_ASSERT(d <= start + std::abs(dstStep) || dstStep == 0, "pbOutput <= pDst + dstStep");
  }
  return ippStsNoErr;
}

}  // namespace

const VX_PACKED_KERNEL* PackedKernelGet(DWORD fccIn, DWORD fccOut) {
  const eGroup in = GroupOf(fccIn), out = GroupOf(fccOut);
  // kG_None equals 6, one past the last row and column, so it must be caught before indexing. The
  // pointer returned below refers to the static table and is not to be freed.
  if (in == kG_None || out == kG_None) return nullptr;
  return &kTable[in][out];
}

IppStatus V210ToUyvy(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  // Whole groups of 6 pixels; a row ending in 4 or 5 pixels converts 4 more, in 2 or 3 pixels 2 more.
  const int full = roi.width / 6, rest = roi.width % 6, tail = rest >= 4 ? 4 : rest >= 2 ? 2 : 0;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = Row(src, srcStep, y);
    Ipp8u* d = Row(dst, dstStep, y);
    const Ipp8u* const s0 = s;
    Ipp8u* const d0 = d;
    // Reads all 16 bytes of a group whatever `components` is, but writes only that many bytes. A
    // short tail thus needs a complete source group, while the target is not written past its
    // pixels.
    auto group = [&](int components) {
      Ipp8u c[12];
      for (int w = 0; w < 4; ++w) {
        const DWORD v = Word(s + 4 * w);
        // The two low bits of each 10-bit component are dropped without rounding: 943 becomes 235.
        // This undoes the shift of PackedToV210 exactly.
        c[3 * w] = static_cast<Ipp8u>((v >> 2) & 0xFF);
        c[3 * w + 1] = static_cast<Ipp8u>((v >> 12) & 0xFF);
        c[3 * w + 2] = static_cast<Ipp8u>((v >> 22) & 0xFF);
      }
      std::memcpy(d, c, static_cast<size_t>(components));
      s += 16, d += components;
    };
    for (int g = 0; g < full; ++g) group(12);
    // Two bytes a pixel: width 10 has one full group and a tail of 4, so it writes 12 + 8 = 20
    // bytes.
    if (tail) group(2 * tail);
    VX_CONV_ASSERT(s <= s0 + std::abs(srcStep) || srcStep == 0, "pbInput <= pSrc + srcStep");
    VX_CONV_ASSERT(d <= d0 + std::abs(dstStep) || dstStep == 0, "pbOutput <= pDst + dstStep");
  }
  return ippStsNoErr;
}

IppStatus UyvyToV210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  static const int kOrder[4] = {0, 1, 2, 3};
  return PackedToV210(src, srcStep, dst, dstStep, roi, kOrder);
}

IppStatus Yuy2ToV210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  static const int kOrder[4] = {1, 0, 3, 2};  // U at byte 1, Y0 at 0, V at 3, Y1 at 2
  return PackedToV210(src, srcStep, dst, dstStep, roi, kOrder);
}

IppStatus V210ToV210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  // A v210 row is padded to blocks of 48 pixels in 128 bytes, and the padding is copied too. Width
  // 1920 gives 40 blocks, 5120 bytes, passed as a width of 1-byte pixels; both rows must be that
  // long.
  return PlainCopy(src, srcStep, dst, dstStep, {(roi.width + 47) / 48 * 128, roi.height}, 1);
}

IppStatus BgraToHdyc(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  // The row function takes the target first, the reverse of the kernel's own argument order.
  for (int y = 0; y < roi.height; ++y) BgraToYuvRow(Row(dst, dstStep, y), Row(src, srcStep, y), roi.width, &g_BgraToYuv709);
  return ippStsNoErr;
}

IppStatus HdycToBgra(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  for (int y = 0; y < roi.height; ++y) YuvToBgraRow(Row(dst, dstStep, y), Row(src, srcStep, y), roi.width, &g_YuvToBgra709);
  return ippStsNoErr;
}

IppStatus GreyToBgra(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  // Unlike the kernels around it, this one refuses negative steps, so bottom-up pictures can't be
  // passed.
  if (!VX_CONV_ASSERT(src && srcStep > 0 && dstStep > 0 && roi.width > 0 && roi.height > 0, "pSrc && srcStep > 0 && dstStep > 0 && roiSize.width > 0 && roiSize.height > 0"))
    return ippStsBadArgErr;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = Row(src, srcStep, y);
    Ipp8u* d = Row(dst, dstStep, y);
    // Alpha takes the sample as well: 0x80 becomes 0x80808080, and black comes out with alpha 0.
    for (int x = 0; x < roi.width; ++x) std::memset(d + 4 * x, s[x], 4);
  }
  return ippStsNoErr;
}

DWORD R210WordToBgra(DWORD word) {
  auto c8 = [](DWORD c) {
    // Code 64 gives 0, 502 gives 128 and 940 gives 255. The clamp keeps codes outside 64..940 from
    // going negative or spilling into the neighbouring channel.
    const double v = std::clamp((static_cast<double>(c) - 64.0) * 0.291096, 0.0, 255.0) + 0.5;
    return static_cast<DWORD>(v);
  };
  return 0xFF000000u | c8((word >> 22) & 0x3FF) << 16 | c8((word >> 12) & 0x3FF) << 8 | c8((word >> 2) & 0x3FF);
}

IppStatus R210ToBgra(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = Row(src, srcStep, y);
    Ipp8u* d = Row(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) PutWord(d + 4 * x, R210WordToBgra(Word(s + 4 * x)));
  }
  return ippStsNoErr;
}

IppStatus BgraToR210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  // 0 becomes 64 and 255 becomes 940, so the result fits 10 bits and needs no mask before it is
  // shifted into place.
  auto c10 = [](Ipp8u c) { return static_cast<DWORD>(c * 3.435294 + 64 + 0.5); };
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = Row(src, srcStep, y);
    Ipp8u* d = Row(dst, dstStep, y);
    // The alpha byte is not read, and bits 0 and 1 of the word stay zero.
    for (int x = 0; x < roi.width; ++x)  // in place is fine: each word is read before it is written
      PutWord(d + 4 * x, c10(s[4 * x]) << 2 | c10(s[4 * x + 1]) << 12 | c10(s[4 * x + 2]) << 22);
  }
  return ippStsNoErr;
}
