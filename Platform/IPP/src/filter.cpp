// The general border filter (see ippi_filter.h).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "filter_avx2.h"
#include "ipps.h"
#include "ippi_filter.h"

// Filters 8-bit images with integer kernels: a general four-channel filter with a divisor and a
// choice of rounding, and a fixed 3 x 3 Gaussian for one, three or four channels. The general
// filter takes three calls in order: the size query tells the caller how much memory to provide,
// the init call fills the description there, and the filter call reads it with a scratch buffer.
// The filter adds up the weights' magnitudes to choose between 16-bit AVX2 sums, 32-bit sums and
// 64-bit sums. Both filters read source pixels around the region, so that memory must be readable.
struct IppiFilterBorderSpec {
  static constexpr uint32_t kMagic = 0x46424453;  // "FBDS": an initialised description
  uint32_t magic;
  IppiSize kernelSize;
  int32_t divisor;
  IppRoundMode round;
  Ipp16s kernel[1];  // kernelSize.width * kernelSize.height, row by row
};

namespace {

// The weights run on past the one-element array at the end of the struct, so the size counts from
// that array's offset. A 3 x 3 kernel adds 18 bytes to it.
size_t SpecBytes(IppiSize kernel) {
  return offsetof(IppiFilterBorderSpec, kernel) + sizeof(Ipp16s) * static_cast<size_t>(kernel.width) * kernel.height;
}

// Starts from the quotient toward zero and steps one away from zero when the remainder calls for
// it. A tie moves only an odd quotient under ippRndNear, but any quotient under the remaining
// mode: 5 / 2 gives 2 or 3, while -7 / 2 gives -4 in both. The step's sign comes from the
// operands, because a quotient of 0 has lost it.
int32_t Divide(int64_t sum, int32_t divisor, IppRoundMode round) {
  int64_t q = sum / divisor;  // toward zero
  const int64_t r = sum % divisor;
  if (round != ippRndZero && r != 0) {
    const int64_t twice = 2 * (r < 0 ? -r : r), d = divisor < 0 ? -divisor : divisor;
    const bool away = twice > d || (twice == d && (round == ippRndNear ? (q & 1) != 0 : true));
    if (away) q += ((sum < 0) != (divisor < 0)) ? -1 : 1;
  }
  return static_cast<int32_t>(q);
}

// One row of sums at a time in `buffer`: every kernel weight adds its row of source bytes, then
// each sum is divided. A 32-bit sum divided in double precision and truncated is the exact
// quotient toward zero (the quotient's nearest double never crosses an integer).
template <class Sum>
void FilterRows(const Ipp8u* src, int32_t srcStep, Ipp8u* dst, int32_t dstStep, IppiSize size,
                const IppiFilterBorderSpec& spec, Ipp8u* buffer) {
  const int32_t kw = spec.kernelSize.width, kh = spec.kernelSize.height;
  // The anchor leans to the upper left for even sizes: a width of 4 gives ax = 1, so a pixel reads
  // one neighbour to its left and two to its right.
  const int32_t ax = (kw - 1) / 2, ay = (kh - 1) / 2;
  Sum* sums = reinterpret_cast<Sum*>(buffer);
  const size_t rowSums = 4 * static_cast<size_t>(size.width);
  const double divisor = spec.divisor;
  // A double holds every 32-bit sum exactly, which 64-bit sums do not guarantee, so those go
  // through Divide even when truncating.
  const bool truncate = spec.round == ippRndZero && sizeof(Sum) == 4;
  for (int32_t y = 0; y < size.height; ++y) {
    std::memset(sums, 0, sizeof(Sum) * rowSums);
    for (int32_t j = 0; j < kh; ++j) {
      // Mirrored: the kernel's last row weighs the row above the pixel.
      const Ipp8u* row = src + static_cast<ptrdiff_t>(y - ay + j) * srcStep;
      for (int32_t i = 0; i < kw; ++i) {
        const Sum k = spec.kernel[static_cast<size_t>(kh - 1 - j) * kw + (kw - 1 - i)];
        // A zero weight saves a whole pass over the row, so sparse kernels cost only their nonzero
        // entries.
        if (k == 0) continue;
        const Ipp8u* px = row + static_cast<ptrdiff_t>(i - ax) * 4;
        for (size_t c = 0; c < rowSums; ++c) sums[c] += k * static_cast<Sum>(px[c]);
      }
    }
    Ipp8u* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
    if (truncate) {
      for (size_t c = 0; c < rowSums; ++c) {
        const double q = static_cast<double>(sums[c]) / divisor;
        out[c] = static_cast<Ipp8u>(q <= 0.0 ? 0 : q >= 255.0 ? 255 : static_cast<int32_t>(q));
      }
    } else {
      for (size_t c = 0; c < rowSums; ++c) {
        const int32_t v = Divide(sums[c], spec.divisor, spec.round);
        out[c] = static_cast<Ipp8u>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
}

}  // namespace

// The weights are not known yet, so the buffer is sized for the widest sums, 64-bit ones. The
// width limit keeps that size within int32_t: 2^24 pixels * 4 channels * 8 bytes is 2^29.
extern "C" IppStatus ippiFilterBorderGetSize(IppiSize kernelSize, IppiSize dstRoiSize, IppDataType dataType,
                                             IppDataType kernelType, int32_t numChannels, int32_t* pSpecSize,
                                             int32_t* pBufferSize) {
  if (!pSpecSize || !pBufferSize) return ippStsNullPtrErr;
  if (kernelSize.width <= 0 || kernelSize.height <= 0 || dstRoiSize.width <= 0 || dstRoiSize.height <= 0 ||
      static_cast<int64_t>(kernelSize.width) * kernelSize.height > 1 << 20 || dstRoiSize.width > (1 << 24))
    return ippStsSizeErr;
  if (dataType != ipp8u || kernelType != ipp16s) return ippStsDataTypeErr;
  if (numChannels != 4) return ippStsNumChannelsErr;
  *pSpecSize = static_cast<int32_t>(SpecBytes(kernelSize));
  *pBufferSize = static_cast<int32_t>(sizeof(int64_t) * 4 * static_cast<size_t>(dstRoiSize.width));  // one row of sums
  return ippStsNoErr;
}

// Copies the weights, so the caller's kernel is not needed afterwards. pSpec must have the size
// reported for this same kernelSize.
extern "C" IppStatus ippiFilterBorderInit_16s(const Ipp16s* pKernel, IppiSize kernelSize, int32_t divisor,
                                              IppDataType dataType, int32_t numChannels, IppRoundMode roundMode,
                                              IppiFilterBorderSpec* pSpec) {
  if (!pKernel || !pSpec) return ippStsNullPtrErr;
  if (kernelSize.width <= 0 || kernelSize.height <= 0) return ippStsSizeErr;
  if (dataType != ipp8u) return ippStsDataTypeErr;
  if (numChannels != 4) return ippStsNumChannelsErr;
  // Both the scalar and the vector rows divide by this value without testing it again.
  if (divisor == 0) return ippStsDivisorErr;
  if (roundMode != ippRndZero && roundMode != ippRndNear && roundMode != ippRndFinancial) return ippStsBadArgErr;
  pSpec->kernelSize = kernelSize;
  pSpec->divisor = divisor;
  pSpec->round = roundMode;
  std::memcpy(pSpec->kernel, pKernel, sizeof(Ipp16s) * static_cast<size_t>(kernelSize.width) * kernelSize.height);
  // Written after the other fields, so a call refused above does not mark the memory as
  // initialised.
  pSpec->magic = IppiFilterBorderSpec::kMagic;
  return ippStsNoErr;
}

// Source and destination must be separate for kernels of three or more rows: output rows are
// written while later rows still read the source rows above them.
extern "C" IppStatus ippiFilterBorder_8u_C4R(const Ipp8u* pSrc, int32_t srcStep, Ipp8u* pDst, int32_t dstStep,
                                             IppiSize dstRoiSize, IppiBorderType border, const Ipp8u borderValue[4],
                                             const IppiFilterBorderSpec* pSpec, Ipp8u* pBuffer) {
  (void)borderValue;  // unused with borders in memory
  if (!pSrc || !pDst || !pSpec || !pBuffer) return ippStsNullPtrErr;
  if (pSpec->magic != IppiFilterBorderSpec::kMagic) return ippStsContextMatchErr;
  if (dstRoiSize.width <= 0 || dstRoiSize.height <= 0) return ippStsSizeErr;
  if (srcStep < dstRoiSize.width * 4 || dstStep < dstRoiSize.width * 4) return ippStsStepErr;
  // A mask test, not an equality test: further flags may be set, but the in-memory bits must all
  // be there, since no border pixels are made up here.
  if ((border & ippBorderInMem) != ippBorderInMem) return ippStsBorderErr;
  const int32_t kw = pSpec->kernelSize.width, kh = pSpec->kernelSize.height;
  // Sums fit 32 bits whenever the kernel's weights do not exceed 2^31 / 255 in all (the size query
  // keeps the kernel small enough for 64 bits otherwise).
  int64_t reach = 0;
  // Negating a 16-bit weight happens in int, so -32768 becomes 32768 without overflow.
  for (int32_t i = 0; i < kw * kh; ++i) reach += pSpec->kernel[i] < 0 ? -pSpec->kernel[i] : pSpec->kernel[i];
  // Passes for a reach up to 128, as 128 * 255 = 32640 while 129 * 255 = 32895 is too much for 16
  // bits. A 1-2-1 Gaussian has a reach of 16. The vector rows only truncate, hence the test of the
  // rounding mode.
  if (reach * 255 < (int64_t{1} << 15) && pSpec->round == ippRndZero && FilterAvx2Available()) {
    // The kernel mirrored, as the rows take it.
    std::vector<Ipp16s> taps(pSpec->kernel, pSpec->kernel + static_cast<size_t>(kw) * kh);
    // Reversing the flat array mirrors the kernel in both directions at once.
    std::reverse(taps.begin(), taps.end());
    FilterRows16Avx2(pSrc, srcStep, pDst, dstStep, dstRoiSize, taps.data(), kw, kh, pSpec->divisor);
  } else if (reach * 255 < (int64_t{1} << 31)) {
    FilterRows<int32_t>(pSrc, srcStep, pDst, dstStep, dstRoiSize, *pSpec, pBuffer);
  } else {
    FilterRows<int64_t>(pSrc, srcStep, pDst, dstStep, dstRoiSize, *pSpec, pBuffer);
  }
  return ippStsNoErr;
}

namespace {

// The 3 x 3 Gaussian of `channels` interleaved channels; reads one pixel around the region.
IppStatus Gauss3x3(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi, IppiMaskSize mask,
                   int channels) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  if (mask != ippMskSize3x3) return ippStsMaskSizeErr;
  const ptrdiff_t c = channels;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* m = src + static_cast<ptrdiff_t>(y) * srcStep;
    const Ipp8u* u = m - srcStep;
    const Ipp8u* d = m + srcStep;
    Ipp8u* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
    // Counts samples, not pixels, so i - c and i + c are the same channel in the neighbouring
    // pixels.
    for (ptrdiff_t i = 0; i < roi.width * c; ++i) {
      const int sum =
          u[i - c] + 2 * u[i] + u[i + c] + 2 * (m[i - c] + 2 * m[i] + m[i + c]) + d[i - c] + 2 * d[i] + d[i + c];
      // The weights total 16, so adding 8 rounds to nearest with halves up. No clamp is needed: 16
      // * 255 + 8 = 4088, which shifts down to 255.
      out[i] = static_cast<Ipp8u>((sum + 8) >> 4);
    }
  }
  return ippStsNoErr;
}

}  // namespace

extern "C" IppStatus legacy90ippiFilterGauss_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                                    IppiSize roi, IppiMaskSize mask) {
  return Gauss3x3(pSrc, srcStep, pDst, dstStep, roi, mask, 1);
}

extern "C" IppStatus legacy90ippiFilterGauss_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                                    IppiSize roi, IppiMaskSize mask) {
  return Gauss3x3(pSrc, srcStep, pDst, dstStep, roi, mask, 3);
}

extern "C" IppStatus legacy90ippiFilterGauss_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                                    IppiSize roi, IppiMaskSize mask) {
  return Gauss3x3(pSrc, srcStep, pDst, dstStep, roi, mask, 4);
}
