// See Blur.h.
#include "ImgTransform/Blur.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "Base/VxLog.h"
#include "Image/ImgPic.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\ImgTransform\\Blur";
constexpr int kUnitBytes = 4;  // one pixel of 32 bits, or one pixel pair of packed 4:2:2

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

bool IsPacked422(DWORD fcc) {
  return fcc == Code(eQvCC_UYVY) || fcc == Code(eQvCC_YUY2) || fcc == Code(eQvCC_YVYU) || fcc == Code(eQvCC_HDYC);
}
bool Is32Bit(DWORD fcc) { return fcc == Code(eQvCC_ARGB32) || fcc == Code(eQvCC_RGB32); }

// Exact division of a window sum by the window's area without a divide: (sum x m) >> 56 with
// m = floor(2^56 / area) + 1 is exact while 255 x area^2 < 2^56 (windows up to 16 million pixels);
// larger windows divide.
struct AreaDivider {
  explicit AreaDivider(uint64_t area)
      : area(area), multiplier((uint64_t{1} << 56) / area + 1), exact(255 * area <= (uint64_t{1} << 56) / area) {}
  BYTE operator()(uint32_t sum) const {
    return static_cast<BYTE>(exact ? (uint64_t{sum} * multiplier) >> 56 : sum / area);
  }
  uint64_t area, multiplier;
  bool exact;
};

// Windows up to this area divide in single precision, four channels at once: (sum + 0.5) / area
// lies at least 0.5 / area from a whole number, further than the float's error for these sums
// (below 2^23), so truncation gives the exact quotient.
constexpr uint64_t kFloatAreaMax = 8192;

// One output row from the column sums (`columns` points at unit 0 of a row padded by the window on
// both sides with copies of the edge columns): a running sum along the row of `w` units starting
// `ax` units to the left of each output unit.
void RowWrite(const uint32_t* columns, BYTE* out, LONG units, LONG w, LONG ax, const AreaDivider& divide) {
  const uint32_t* leave = columns - static_cast<ptrdiff_t>(ax) * kUnitBytes;
  const uint32_t* enter = leave + static_cast<ptrdiff_t>(w) * kUnitBytes;
  __m128i sum = _mm_setzero_si128();
  for (LONG j = 0; j < w; ++j) sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + j * 4)));
  if (divide.area <= kFloatAreaMax) {
    const __m128 inverse = _mm_set1_ps(1.0f / static_cast<float>(divide.area)), half = _mm_set1_ps(0.5f);
    for (LONG x = 0; x < units; ++x) {
      const __m128 q = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), half), inverse);
      const __m128i q32 = _mm_cvttps_epi32(q);
      const __m128i q16 = _mm_packs_epi32(q32, q32);
      const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(q16, q16));
      std::memcpy(out + x * kUnitBytes, &packed, kUnitBytes);
      sum = _mm_add_epi32(sum, _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + x * 4)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + x * 4))));
    }
    return;
  }
  alignas(16) uint32_t lanes[kUnitBytes];
  for (LONG x = 0; x < units; ++x) {
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    for (int c = 0; c < kUnitBytes; ++c) out[x * kUnitBytes + c] = divide(lanes[c]);
    sum = _mm_add_epi32(sum, _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + x * 4)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + x * 4))));
  }
}

// The padding on both sides of a row of column sums: copies of its edge columns.
void EdgesRepeat(uint32_t* columns, LONG units, LONG pad) {
  for (LONG j = 1; j <= pad; ++j) {
    std::memcpy(columns - j * kUnitBytes, columns, kUnitBytes * sizeof(uint32_t));
    std::memcpy(columns + (units - 1 + j) * kUnitBytes, columns + (units - 1) * kUnitBytes,
                kUnitBytes * sizeof(uint32_t));
  }
}

}  // namespace

size_t CBlur::WorkSize(const PIC_PROPS& props) {
  const size_t bytes = static_cast<size_t>(std::abs(props.nHeight)) * static_cast<size_t>(std::max<LONG>(props.nWidth, 0)) * 16;
  return (bytes + 511) / 512 * 512 * 2;
}

HRESULT CBlur::Blur(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps, INT width,
                    INT height, const POINT* anchor) {
  if (!srcProps || !dstProps || srcProps->fccType != dstProps->fccType) return E_INVALIDARG;
  const DWORD fcc = srcProps->fccType;
  if (fcc == Code(eQvCC_RGB24)) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"x64 BLUR RGB24 NOT IMPL\"");
    return E_NOTIMPL;
  }
  const bool packed = IsPacked422(fcc);
  if (!packed && !Is32Bit(fcc)) return E_NOTIMPL;
  const LONG units = std::min(srcProps->nWidth, dstProps->nWidth) / (packed ? 2 : 1);
  const LONG rows = std::min(std::abs(srcProps->nHeight), std::abs(dstProps->nHeight));
  if (units <= 0 || rows <= 0) return S_FALSE;
  // The window in units, limited to the picture and at least 2 each way; the anchor inside it.
  const LONG w = std::max<LONG>(2, std::min<LONG>(packed ? width / 2 : width, units));
  const LONG h = std::max<LONG>(2, std::min<LONG>(height, rows));
  LONG ax = anchor ? (packed ? anchor->x / 2 : anchor->x) : w / 2;
  LONG ay = anchor ? anchor->y : h / 2;
  ax = std::clamp<LONG>(ax, 1, w - 1);
  ay = std::clamp<LONG>(ay, 1, h - 1);
  // The column sums of a row, padded by the window on both sides.
  m_columns.assign(static_cast<size_t>(units + 2 * w) * kUnitBytes, 0);
  if (!src || !dst) return S_FALSE;
  ImgPic s, d;
  if (!ImgPic::From(src, srcProps, &s) || !ImgPic::From(dst, dstProps, &d)) return E_INVALIDARG;
  const size_t rowBytes = static_cast<size_t>(units) * kUnitBytes;
  const auto sourceRow = [&](LONG y) { return s.Row(0, std::clamp<LONG>(y, 0, rows - 1)); };
  // The column sums of the window over output row 0.
  uint32_t* columns = m_columns.data() + static_cast<size_t>(w) * kUnitBytes;
  for (LONG y = -ay; y < h - ay; ++y) {
    const BYTE* row = sourceRow(y);
    for (size_t i = 0; i < rowBytes; ++i) columns[i] += row[i];
  }
  const AreaDivider divide(static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
  for (LONG y = 0; y < rows; ++y) {
    EdgesRepeat(columns, units, w);
    RowWrite(columns, d.Row(0, y), units, w, ax, divide);
    const BYTE* enter = sourceRow(y + h - ay);
    const BYTE* leave = sourceRow(y - ay);
    for (size_t i = 0; i < rowBytes; ++i) columns[i] += static_cast<uint32_t>(enter[i]) - leave[i];
  }
  return S_OK;
}
