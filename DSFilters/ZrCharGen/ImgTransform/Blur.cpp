// See Blur.h.
#include "ImgTransform/Blur.h"

#include <algorithm>
#include <cstdlib>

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

// One output row from the column sums: a running sum along the row of `w` units starting `ax`
// units to the left of each output unit, the edge columns repeated.
void RowWrite(const uint32_t* columns, BYTE* out, LONG units, LONG w, LONG ax, const AreaDivider& divide) {
  uint32_t sum[kUnitBytes] = {};
  const auto column = [&](LONG x, int c) { return columns[std::clamp<LONG>(x, 0, units - 1) * kUnitBytes + c]; };
  for (LONG x = -ax; x < w - ax; ++x)
    for (int c = 0; c < kUnitBytes; ++c) sum[c] += column(x, c);
  // The window slides right: the columns that enter and leave stay inside the row from here on
  // except near the edges, where the clamped forms run.
  const LONG inner0 = ax + 1, inner1 = units - (w - ax);
  LONG x = 0;
  const auto step = [&](LONG at, bool clamped) {
    for (int c = 0; c < kUnitBytes; ++c) {
      out[at * kUnitBytes + c] = divide(sum[c]);
      const LONG enter = at + 1 + w - 1 - ax, leave = at - ax;
      sum[c] += clamped ? column(enter, c) - column(leave, c)
                        : columns[enter * kUnitBytes + c] - columns[leave * kUnitBytes + c];
    }
  };
  for (; x < std::min(inner0, units); ++x) step(x, true);
  for (; x < inner1; ++x) step(x, false);
  for (; x < units; ++x) step(x, true);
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
  m_columns.assign(static_cast<size_t>(units) * kUnitBytes, 0);
  if (!src || !dst) return S_FALSE;
  ImgPic s, d;
  if (!ImgPic::From(src, srcProps, &s) || !ImgPic::From(dst, dstProps, &d)) return E_INVALIDARG;
  const size_t rowBytes = static_cast<size_t>(units) * kUnitBytes;
  const auto sourceRow = [&](LONG y) { return s.Row(0, std::clamp<LONG>(y, 0, rows - 1)); };
  // The column sums of the window over output row 0.
  uint32_t* columns = m_columns.data();
  for (LONG y = -ay; y < h - ay; ++y) {
    const BYTE* row = sourceRow(y);
    for (size_t i = 0; i < rowBytes; ++i) columns[i] += row[i];
  }
  const AreaDivider divide(static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
  for (LONG y = 0; y < rows; ++y) {
    RowWrite(columns, d.Row(0, y), units, w, ax, divide);
    const BYTE* enter = sourceRow(y + h - ay);
    const BYTE* leave = sourceRow(y - ay);
    for (size_t i = 0; i < rowBytes; ++i) columns[i] += static_cast<uint32_t>(enter[i]) - leave[i];
  }
  return S_OK;
}
