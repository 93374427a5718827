/*
 * Holds the table of standard video formats at compile time and answers questions about a format
 * by looking up the low byte of its value. VidPropsInit turns a table row into a record, and
 * VideoFormatDetect goes the other way, from size, rate and interlace back to a row.
 * VidPropsRowBytesFix uses both to normalise a record in place, and VidPropsEqual compares records
 * only after normalising copies of them. The remaining functions derive aspect, field order,
 * duration and byte sizes from a record, mostly falling back to the table or a fixed default where
 * a field is unset.
 */
#include "Base/VxVideoFormat.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\Base\\VxHelpers";

// Builds one row from a bare id: the id is pasted into the enum constant and also stringised into
// the constant name, so the two cannot drift apart. The rate stays a fraction, which keeps
// 30000/1001 exact.
#define VF_ROW(id, name, num, den, il, w, h, ax, ay, cls, blank) \
  {eVxVF_##id, u##name, u"eVxVF_" #id, num, den, static_cast<eVxInterlace>(il), w, h, ax, ay, cls, blank}
// Rows sharing size, aspect, class and blanking.
#define VF_SD(id, name, num, den, il, ax, ay, blank) VF_ROW(id, name, num, den, il, 720, 486, ax, ay, 0, blank)
// Fixed to interlace 3 (progressive); 720 lines plus 30 of blanking gives the 750 that tolerant
// detection accepts.
#define VF_720(id, name, num, den) VF_ROW(id, name, num, den, 3, 1280, 720, 16, 9, 1, 30)
// Takes the interlace as an argument because this size has both interlaced and progressive rows;
// 1080 + 45 gives 1125 lines.
#define VF_1080(id, name, num, den, il) VF_ROW(id, name, num, den, il, 1920, 1080, 16, 9, 1, 45)
#define VF_2KDCI(id, name, num, den) VF_ROW(id, name, num, den, 3, 2048, 1080, 256, 135, 2, 0)
#define VF_2K(id, name, num, den) VF_ROW(id, name, num, den, 3, 2048, 1556, 239, 100, 2, 0)
#define VF_UHD(id, name, num, den, il, cls) VF_ROW(id, name, num, den, il, 3840, 2160, 16, 9, cls, 0)
#define VF_4KDCI(id, name, num, den, cls) VF_ROW(id, name, num, den, 3, 4096, 2160, 256, 135, cls, 0)
#define VF_8KUHD(id, name, num, den) VF_ROW(id, name, num, den, 3, 7680, 4320, 16, 9, 16, 0)
#define VF_8KDCI(id, name, num, den) VF_ROW(id, name, num, den, 3, 8192, 4320, 256, 135, 32, 0)

// The position of a row is its format value, and VideoFormatDetect names rows by these positions.
// Interlaced rows hold the frame rate, not the field rate: HD1080-50i is stored as 25/1. Custom
// and Disabled use 0/1, so their rate is 0 without a division by zero.
constexpr VX_VIDEO_FORMAT_ROW kRows[kVideoFormatRows] = {
    VF_ROW(Custom, "Custom", 0, 1, 0, 0, 0, 0, 0, -1, 0),
    VF_SD(NTSC, "NTSC", 30000, 1001, 2, 4, 3, 39),
    VF_SD(NTSC_2398p, "NTSC-23p", 24000, 1001, 3, 4, 3, 39),
    VF_SD(NTSC_16x9, "NTSC-16x9", 30000, 1001, 2, 16, 9, 39),
    VF_ROW(PAL, "PAL", 25, 1, 1, 720, 576, 4, 3, 0, 49),
    VF_ROW(PAL_16x9, "PAL-16x9", 25, 1, 1, 720, 576, 16, 9, 0, 49),
    VF_720(HD720_50p, "HD720-50p", 50, 1),
    VF_720(HD720_5994p, "HD720-59p", 60000, 1001),
    VF_720(HD720_60p, "HD720-60p", 60, 1),
    VF_1080(HD1080_2398p, "HD1080-23p", 24000, 1001, 3),
    VF_1080(HD1080_24p, "HD1080-24p", 24, 1, 3),
    VF_1080(HD1080_25p, "HD1080-25p", 25, 1, 3),
    VF_1080(HD1080_2997p, "HD1080-29p", 30000, 1001, 3),
    VF_1080(HD1080_30p, "HD1080-30p", 30, 1, 3),
    VF_1080(HD1080_50i, "HD1080-50i", 25, 1, 1),
    VF_1080(HD1080_5994i, "HD1080-59i", 30000, 1001, 1),
    VF_1080(HD1080_60i, "HD1080-60i", 30, 1, 1),
    VF_1080(HD1080_50p, "HD1080-50p", 50, 1, 3),
    VF_1080(HD1080_5994p, "HD1080-59p", 60000, 1001, 3),
    VF_1080(HD1080_60p, "HD1080-60p", 60, 1, 3),
    VF_1080(HD1080_9590p, "HD1080-95p", 96000, 1001, 3),
    VF_1080(HD1080_96p, "HD1080-96p", 96, 1, 3),
    VF_1080(HD1080_100p, "HD1080-100p", 100, 1, 3),
    VF_1080(HD1080_11988p, "HD1080-119p", 120000, 1001, 3),
    VF_1080(HD1080_120p, "HD1080-120p", 120, 1, 3),
    VF_2KDCI(2K_DCI_2398p, "2K-DCI-23p", 24000, 1001),
    VF_2KDCI(2K_DCI_24p, "2K-DCI-24p", 24, 1),
    VF_2KDCI(2K_DCI_25p, "2K-DCI-25p", 25, 1),
    VF_2KDCI(2K_DCI_2997p, "2K-DCI-29p", 30000, 1001),
    VF_2KDCI(2K_DCI_30p, "2K-DCI-30p", 30, 1),
    VF_2KDCI(2K_DCI_4795p, "2K-DCI-47p", 48000, 1001),
    VF_2KDCI(2K_DCI_48p, "2K-DCI-48p", 48, 1),
    VF_2KDCI(2K_DCI_50p, "2K-DCI-50p", 50, 1),
    VF_2KDCI(2K_DCI_5994p, "2K-DCI-59p", 60000, 1001),
    VF_2KDCI(2K_DCI_60p, "2K-DCI-60p", 60, 1),
    VF_2KDCI(2K_DCI_9590p, "2K-DCI-95p", 96000, 1001),
    VF_2KDCI(2K_DCI_96p, "2K-DCI-96p", 96, 1),
    VF_2KDCI(2K_DCI_100p, "2K-DCI-100p", 100, 1),
    VF_2KDCI(2K_DCI_11988p, "2K-DCI-119p", 120000, 1001),
    VF_2KDCI(2K_DCI_120p, "2K-DCI-120p", 120, 1),
    VF_2K(2K_2398p, "2K-23p", 24000, 1001),
    VF_2K(2K_24p, "2K-24p", 24, 1),
    VF_2K(2K_25p, "2K-25p", 25, 1),
    VF_UHD(4K_UHD_50i, "4K-UHD-50i", 25, 1, 1, 4),
    VF_UHD(4K_UHD_5994i, "4K-UHD-59i", 30000, 1001, 1, 4),
    VF_UHD(4K_UHD_60i, "4K-UHD-60i", 30, 1, 1, 4),
    VF_UHD(4K_UHD_2398p, "4K-UHD-23p", 24000, 1001, 3, 4),
    VF_UHD(4K_UHD_24p, "4K-UHD-24p", 24, 1, 3, 4),
    VF_UHD(4K_UHD_25p, "4K-UHD-25p", 25, 1, 3, 4),
    VF_UHD(4K_UHD_2997p, "4K-UHD-29p", 30000, 1001, 3, 4),
    VF_UHD(4K_UHD_30p, "4K-UHD-30p", 30, 1, 3, 4),
    VF_4KDCI(4K_DCI_2398p, "4K-DCI-23p", 24000, 1001, 4),
    VF_4KDCI(4K_DCI_24p, "4K-DCI-24p", 24, 1, 4),
    VF_4KDCI(4K_DCI_25p, "4K-DCI-25p", 25, 1, 4),
    VF_4KDCI(4K_DCI_2997p, "4K-DCI-29p", 30000, 1001, 4),
    VF_4KDCI(4K_DCI_30p, "4K-DCI-30p", 30, 1, 4),
    VF_4KDCI(4K_DCI_4795p, "4K-DCI-47p", 48000, 1001, 4),
    VF_4KDCI(4K_DCI_48p, "4K-DCI-48p", 48, 1, 4),
    VF_UHD(4K_UHD_50p, "4K-UHD-50p", 50, 1, 3, 8),
    VF_UHD(4K_UHD_5994p, "4K-UHD-59p", 60000, 1001, 3, 8),
    VF_UHD(4K_UHD_60p, "4K-UHD-60p", 60, 1, 3, 8),
    VF_UHD(4K_UHD_9590p, "4K-UHD-95p", 96000, 1001, 3, 8),
    VF_UHD(4K_UHD_96p, "4K-UHD-96p", 96, 1, 3, 8),
    VF_UHD(4K_UHD_100p, "4K-UHD-100p", 100, 1, 3, 8),
    VF_UHD(4K_UHD_11988p, "4K-UHD-119p", 120000, 1001, 3, 8),
    VF_UHD(4K_UHD_120p, "4K-UHD-120p", 120, 1, 3, 8),
    VF_4KDCI(4K_DCI_50p, "4K-DCI-50p", 50, 1, 8),
    VF_4KDCI(4K_DCI_5994p, "4K-DCI-59p", 60000, 1001, 8),
    VF_4KDCI(4K_DCI_60p, "4K-DCI-60p", 60, 1, 8),
    VF_4KDCI(4K_DCI_9590p, "4K-DCI-95p", 96000, 1001, 8),
    VF_4KDCI(4K_DCI_96p, "4K-DCI-96p", 96, 1, 8),
    VF_4KDCI(4K_DCI_100p, "4K-DCI-100p", 100, 1, 8),
    VF_4KDCI(4K_DCI_11988p, "4K-DCI-119p", 120000, 1001, 8),
    VF_4KDCI(4K_DCI_120p, "4K-DCI-120p", 120, 1, 8),
    VF_8KUHD(8K_UHD_2398p, "8K-UHD-2398p", 24000, 1001),
    VF_8KUHD(8K_UHD_24p, "8K-UHD-24p", 24, 1),
    VF_8KUHD(8K_UHD_25p, "8K-UHD-25p", 25, 1),
    VF_8KUHD(8K_UHD_2997p, "8K-UHD-2997p", 30000, 1001),
    VF_8KUHD(8K_UHD_30p, "8K-UHD-30p", 30, 1),
    VF_8KUHD(8K_UHD_4795p, "8K-UHD-4795p", 48000, 1001),
    VF_8KUHD(8K_UHD_48p, "8K-UHD-48p", 48, 1),
    VF_8KUHD(8K_UHD_50p, "8K-UHD-50p", 50, 1),
    VF_8KUHD(8K_UHD_5994p, "8K-UHD-5994p", 60000, 1001),
    VF_8KUHD(8K_UHD_60p, "8K-UHD-60p", 60, 1),
    VF_8KDCI(8K_DCI_2398p, "8K-DCI-2398p", 24000, 1001),
    VF_8KDCI(8K_DCI_24p, "8K-DCI-24p", 24, 1),
    VF_8KDCI(8K_DCI_25p, "8K-DCI-25p", 25, 1),
    VF_8KDCI(8K_DCI_2997p, "8K-DCI-2997p", 30000, 1001),
    VF_8KDCI(8K_DCI_30p, "8K-DCI-30p", 30, 1),
    VF_8KDCI(8K_DCI_4795p, "8K-DCI-4795p", 48000, 1001),
    VF_8KDCI(8K_DCI_48p, "8K-DCI-48p", 48, 1),
    VF_8KDCI(8K_DCI_50p, "8K-DCI-50p", 50, 1),
    VF_8KDCI(8K_DCI_5994p, "8K-DCI-5994p", 60000, 1001),
    VF_8KDCI(8K_DCI_60p, "8K-DCI-60p", 60, 1),
    VF_ROW(Disabled, "Disabled", 0, 1, 0, 0, 0, 0, 0, -1, 0),
};

#undef VF_ROW
#undef VF_SD
#undef VF_720
#undef VF_1080
#undef VF_2KDCI
#undef VF_2K
#undef VF_UHD
#undef VF_4KDCI
#undef VF_8KUHD
#undef VF_8KDCI

// Evaluated by the compiler for the assertion below, so a row inserted, dropped or swapped against
// the enum stops the build instead of shifting lookups.
constexpr bool RowsInOrder() {
  for (int i = 0; i < kVideoFormatRows; ++i)
    if (kRows[i].eFormat != i) return false;
  return true;
}
static_assert(RowsInOrder(), "every row sits at its own format value");

// Reports a null record through the assertion report; true when the record is there.
#define VX_PROPS_GIVEN(p) \
  ((p) != nullptr || (_ASSERT_IMPL::__AssertEx(false, kSource, __LINE__, "_pVidProps"), false))

constexpr DWORD Code(LONG fcc) { return static_cast<DWORD>(fcc); }
// Flag bits above the low byte of a format value; VideoFormatRow masks them off, so a 3D format
// shares the row of its flat one.
constexpr LONG kFull3D = 0x1000, kSideBySide = 0x200, kTopBottom = 0x400;

double RowRate(const VX_VIDEO_FORMAT_ROW& row) {
  return static_cast<double>(row.nRateNum) / static_cast<double>(row.nRateDen);
}
// The tolerance is narrow enough to keep 24000/1001 (23.976) apart from 24, and 30000/1001 (29.97)
// apart from 30.
bool Near(double a, double b) { return std::fabs(a - b) < 0.01; }
LONG Abs(LONG v) { return v < 0 ? -v : v; }

// The first candidate whose rate and interlace fit the record.
eVxVideoFormat MatchRate(const VX_VID_PROPS& p, std::initializer_list<int> candidates) {
  // Order matters when the record's interlace is 0, as that accepts rows of either scan type and
  // the first rate match wins. A record with interlace 2 does not match rows holding 1 or 3, even
  // at the same rate.
  for (int c : candidates) {
    const VX_VIDEO_FORMAT_ROW& row = kRows[c];
    if (Near(RowRate(row), p.dblRate) && (p.eInterlace == 0 || p.eInterlace == row.eInterlace))
      return row.eFormat;
  }
  return eVxVF_Custom;
}
eVxVideoFormat MatchRange(const VX_VID_PROPS& p, int first, int last) {
  // Tries the rows in ascending order, both ends included. A result of 0 (Custom) means no match,
  // so the search goes on.
  for (int c = first; c <= last; ++c) {
    const eVxVideoFormat f = MatchRate(p, {c});
    if (f) return f;
  }
  return eVxVF_Custom;
}
}  // namespace

const VX_VIDEO_FORMAT_ROW* VideoFormatTable() { return kRows; }

const VX_VIDEO_FORMAT_ROW* VideoFormatRow(LONG format) {
  // The mask also makes the index non-negative: -1 becomes 255, which lies past the table and
  // gives null.
  const LONG index = format & 0xFF;
  return index < kVideoFormatRows ? &kRows[index] : nullptr;
}

double FrameRateFromFormat(LONG format) {
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format);
  return row ? RowRate(*row) : 0.0;
}

INT VideoFormatClass(LONG format) {
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format);
  return row ? row->nClass : -1;
}

std::pair<LONG, LONG> VideoFormatSize(LONG format) {
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format);
  if (!row) return {0, 0};
  LONG w = row->nWidth, h = row->nHeight;
  // For example 0x1200 | 14 (HD1080-50i, side by side) gives 3840 x 1080. Without 0x1000 the two
  // packing bits leave the size alone.
  if (format & kFull3D) {
    if (format & kSideBySide) w *= 2;
    if (format & kTopBottom) h *= 2;
  }
  return {w, h};
}

std::pair<SHORT, SHORT> VideoFormatAspect(LONG format) {
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format);
  return row ? std::pair<SHORT, SHORT>{row->nAspectX, row->nAspectY} : std::pair<SHORT, SHORT>{0, 0};
}

INT VideoFormatBlanking(LONG format) {
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format);
  return row ? row->nBlanking : 0;
}

eVxInterlace VideoFormatInterlace(LONG format) {
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format);
  return row ? row->eInterlace : eVxI_Default;
}

eVxInterlace InterlaceNormalize(LONG interlace) {
  return interlace >= 1 && interlace <= 3 ? static_cast<eVxInterlace>(interlace) : eVxI_Default;
}

void VidPropsInit(VX_VID_PROPS* props, LONG format, DWORD fcc, LONG interlace, bool defaultFcc) {
  if (!props) return;
  *props = VX_VID_PROPS{};
  // Format 0 ends here with a cleared record; the FourCC and interlace arguments are not stored.
  if (format == 0) return;
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format);
  // Must come before the height and row bytes, which both depend on the final FourCC. A format
  // without a row gets HDYC too.
  if (defaultFcc && fcc == 0) fcc = Code(row && row->nClass == 0 ? eQvCC_UYVY : eQvCC_HDYC);
  // The full value is stored, 3D bits included, so later size lookups still see them.
  props->eVideoFormat = static_cast<eVxVideoFormat>(format);
  props->fccType = static_cast<eQvCC>(fcc);
  const auto [w, h] = VideoFormatSize(format);
  props->nWidth = w;
  props->nHeight = FourCCIsRGB(fcc) ? -h : h;
  if (row) {
    props->dblRate = RowRate(*row);
    props->nAspectX = row->nAspectX;
    props->nAspectY = row->nAspectY;
  }
  // A non-zero argument wins over the table and is stored unchecked; InterlaceNormalize is not
  // applied here.
  props->eInterlace = static_cast<eVxInterlace>(interlace ? interlace : (row ? row->eInterlace : 0));
  // Uses the width from VideoFormatSize, so a side-by-side full-size picture gets rows of double
  // length.
  props->nRowBytes = FourCCRowBytes(fcc, w);
}

eVxVideoFormat VideoFormatDetect(const VX_VID_PROPS* props, bool strict) {
  if (!VX_PROPS_GIVEN(props)) return eVxVF_Custom;
  const VX_VID_PROPS& p = *props;
  const LONG g = Abs(p.nHeight);
  // The stored aspect comes first, then width over height, then 16:9 when there is no height to
  // divide by. Only the 720-wide formats use this value below.
  const double a = p.nAspectX > 0 && p.nAspectY > 0 ? static_cast<double>(p.nAspectX) / p.nAspectY
                   : g != 0                         ? static_cast<double>(p.nWidth) / g
                                                    : 16.0 / 9.0;
  // The numbers passed to MatchRate and MatchRange are table positions. The assertion on the row
  // order does not cover them, so a change to the table or enum means updating these lists as
  // well.
  switch (p.nWidth) {
    case 720:
      if (g < 480) return eVxVF_Custom;
      // Has to precede the 486/525 limit, which would reject 576 lines. The threshold 1.4
      // separates 4:3 (1.33) from 16:9 (1.78).
      if (g >= 576 && g <= (strict ? 576 : 615) && Near(p.dblRate, 25.0))
        return a > 1.4 ? eVxVF_PAL_16x9 : eVxVF_PAL;
      if (g > (strict ? 486 : 525)) return eVxVF_Custom;
      // The 720-wide cases go by height, rate and aspect without looking at the interlace. Heights
      // from 480 are accepted although the table says 486.
      if (Near(p.dblRate, 30000.0 / 1001)) return a > 1.4 ? eVxVF_NTSC_16x9 : eVxVF_NTSC;
      if (Near(p.dblRate, 24000.0 / 1001)) return eVxVF_NTSC_2398p;
      return eVxVF_Custom;
    case 1280:
      if (g < 720 || g > (strict ? 720 : 750)) return eVxVF_Custom;
      return MatchRate(p, {7, 8, 6});
    case 1920:
      if (g < 1080 || g > (strict ? 1080 : 1125)) return eVxVF_Custom;
      // Interlaced rows stand before their progressive twins: 25 fps with interlace 0 finds row 14
      // (HD1080-50i) before row 11 (HD1080-25p). Rows 17 to 24 hold the higher progressive rates.
      if (eVxVideoFormat f = MatchRate(p, {9, 10, 14, 11, 15, 12, 16, 13})) return f;
      return MatchRange(p, 17, 24);
    case 2048:
      if (g == 1080) return MatchRange(p, 25, 39);
      if (g == 1556) return MatchRange(p, 40, 42);
      return eVxVF_Custom;
    case 3840:
      if (g != 2160) return eVxVF_Custom;
      // Here the progressive rows come first, so 25 fps with interlace 0 gives row 48
      // (4K-UHD-25p), not row 43 (4K-UHD-50i).
      if (eVxVideoFormat f = MatchRate(p, {46, 47, 48, 49, 50, 43, 44, 45})) return f;
      return MatchRange(p, 58, 65);
    case 4096:
      if (g != 2160) return eVxVF_Custom;
      // Two ranges, because the table places the faster UHD rows 58 to 65 between the slower and
      // faster DCI rows.
      if (eVxVideoFormat f = MatchRange(p, 51, 57)) return f;
      return MatchRange(p, 66, 73);
    case 7680:
      // These rows are all progressive with distinct rates, so at most one can match and the order
      // does not change the result.
      if (g != 4320) return eVxVF_Custom;
      return MatchRate(p, {75, 74, 76, 78, 77, 80, 79, 81, 83, 82});
    case 8192:
      if (g != 4320) return eVxVF_Custom;
      return MatchRate(p, {85, 84, 86, 88, 87, 90, 89, 91, 93, 92});
    default: return eVxVF_Custom;
  }
}

bool VidPropsIsDisabled(const VX_VID_PROPS* props) { return props && props->eVideoFormat == eVxVF_Disabled; }

INT VidPropsRowBytes(const VX_VID_PROPS* props) {
  // Computed from the FourCC and width; the row bytes stored in the record, which may include
  // padding, are not consulted.
  return props ? FourCCRowBytes(Code(props->fccType), props->nWidth) : 0;
}

// Works in stages: rebuild the record from its format's row or detect a format, fill gaps when
// conforming, correct width and height for the pixel format, then settle the row bytes. Later
// stages rely on the FourCC and width left by earlier ones.
eVxVideoFormat VidPropsRowBytesFix(VX_VID_PROPS* props, bool conform, bool defaultFcc) {
  if (!VX_PROPS_GIVEN(props)) return eVxVF_Custom;
  VX_VID_PROPS& p = *props;
  if (p.eVideoFormat == eVxVF_Disabled) return eVxVF_Disabled;
  // Half an aspect counts as none; clearing both parts lets later code treat it as unknown.
  if (p.nAspectX == 0 || p.nAspectY == 0) p.nAspectX = p.nAspectY = 0;

  if (p.eVideoFormat != 0) {
    VX_VID_PROPS t;
    // Starts from a clean table record that replaces the whole of `p` below, so a field survives
    // only if it is passed in here or copied over afterwards.
    VidPropsInit(&t, p.eVideoFormat, Code(p.fccType), p.eInterlace, defaultFcc);
    if (t.dblRate == 0) return eVxVF_Custom;  // no table row: the record stays as it is
    t.eScaleType = p.eScaleType;
    t.eGPUFlags = p.eGPUFlags;
    // A negative rate means reversed playback; the direction is kept while the magnitude comes
    // from the table.
    if (p.dblRate < 0) t.dblRate = -t.dblRate;
    if (conform) {
      if (p.nHeight != 0) {
        const LONG tableH = Abs(t.nHeight), h = Abs(p.nHeight);
        const LONG low = p.eVideoFormat & 0xFF;
        // Heights within the blanking allowance are kept: for a 1080 format 1100 stays, while 1200
        // becomes 1080 with the record's sign. The 480 exception serves the three NTSC rows, whose
        // table height is 486.
        const bool fits = (h >= tableH && h <= tableH + VideoFormatBlanking(p.eVideoFormat)) ||
                          (low >= 1 && low <= 3 && h == 480);
        t.nHeight = fits ? p.nHeight : (p.nHeight < 0 ? -tableH : tableH);
      }
    } else {
      // Size and rate are all known, so the format is detected again and may become 0; with a
      // value missing, the given format stands.
      if (p.dblRate != 0 && p.nWidth != 0 && p.nHeight != 0) t.eVideoFormat = VideoFormatDetect(&p, false);
      if (p.nRowBytes != 0) t.nRowBytes = p.nRowBytes;
      if (p.nAspectX != 0 && p.nAspectY != 0) {
        t.nAspectX = p.nAspectX;
        t.nAspectY = p.nAspectY;
      }
      // A height of 1 or -1 carries only a direction: with a 1080-line format, -1 becomes -1080.
      // Larger magnitudes are taken as real heights.
      if (Abs(p.nHeight) >= 2)
        t.nHeight = p.nHeight;
      else if (p.nHeight != 0)
        t.nHeight = p.nHeight < 0 ? -Abs(t.nHeight) : Abs(t.nHeight);
      if (p.nWidth != 0) {
        t.nWidth = p.nWidth;
        // The row bytes from VidPropsInit belong to the table width, so they are recomputed for
        // the record's own width unless it brought its own.
        if (p.nRowBytes == 0) t.nRowBytes = FourCCRowBytes(Code(t.fccType), p.nWidth);
      }
      if (p.eInterlace != 0) t.eInterlace = p.eInterlace;
    }
    p = t;
  } else {
    // Conforming uses tolerant detection: 1920 x 1100 at 25 fps is recognised with `conform` and
    // gives 0 without it.
    p.eVideoFormat = VideoFormatDetect(&p, !conform);
  }

  if (conform && p.nWidth > 0 && p.nHeight != 0) {
    if (InterlaceNormalize(p.eInterlace) == 0) p.eInterlace = eVxI_Progressive;
    // Splits standard from high definition by line count: 576 lines give UYVY, 720 give HDYC.
    if (p.fccType == 0) p.fccType = Abs(p.nHeight) < 626 ? eQvCC_UYVY : eQvCC_HDYC;
  }

  const DWORD fcc = Code(p.fccType);
  // Non-RGB pictures get an even width (1921 becomes 1920) and a positive height. RGB keeps its
  // sign, except r210, which is forced to top-down.
  if (!FourCCIsRGB(fcc)) {
    p.nWidth &= ~1;
    p.nHeight = Abs(p.nHeight);
  } else if (fcc == Code(eQvCC_r210)) {
    p.nHeight = -Abs(p.nHeight);
  }

  const LONG tableInterlace = VideoFormatInterlace(p.eVideoFormat);
  const bool interlaced = p.eInterlace == eVxI_Field1First || p.eInterlace == eVxI_Field2First ||
                          (p.eInterlace == 0 && (tableInterlace == 1 || tableInterlace == 2));
  // Two fields need equal line counts, and 4:2:0 chroma covers lines in pairs, so the height must
  // be even. The magnitude is masked separately because -1081 & ~1 would give -1082 instead of
  // -1080.
  if (interlaced || fcc == Code(eQvCC_I420) || fcc == Code(eQvCC_NV12) || fcc == Code(eQvCC_YV12))
    p.nHeight = p.nHeight < 0 ? -(Abs(p.nHeight) & ~1) : (p.nHeight & ~1);

  const LONGLONG minimum = FourCCRowBytes(fcc, p.nWidth);
  const LONGLONG rowBytes = std::llabs(p.nRowBytes);  // 64-bit: the magnitude of INT_MIN fits
  // Zero row bytes mean unset and are not reported; a non-zero value below the minimum is
  // reported, then raised below.
  _ASSERT_IMPL::__AssertEx(p.nRowBytes == 0 || rowBytes >= minimum, kSource, __LINE__,
                           "_pVidProps->nRowBytes == 0 || ( ((_pVidProps->nRowBytes) >= 0)? "
                           "(_pVidProps->nRowBytes) : -(_pVidProps->nRowBytes) ) >= (int)Img_RowSizeM( "
                           "_pVidProps )");
  // Padding and sign survive: with a minimum of 3840, 4096 stays, 0 becomes 3840 and -100 becomes
  // -3840.
  const LONGLONG fixed = rowBytes > minimum ? rowBytes : minimum;
  p.nRowBytes = static_cast<LONG>(p.nRowBytes < 0 ? -fixed : fixed);
  return p.eVideoFormat;
}

bool VidPropsIsValid(const VX_VID_PROPS* props, bool strict) {
  if (!props) return false;
  const VX_VID_PROPS& p = *props;
  if (strict) {
    if (p.eVideoFormat == eVxVF_Disabled) return false;
    // A positive format other than Disabled is enough on its own, without a look at the size; a
    // custom record must bring size and FourCC itself.
    if (p.eVideoFormat > 0) return true;
    return p.eVideoFormat == 0 && p.nWidth >= 1 && p.nHeight != 0 && p.fccType != 0;
  }
  // One property that is set suffices here, so a Disabled record also passes this looser test.
  return p.dblRate > 0 || p.eVideoFormat != 0 || p.fccType != 0 || (p.nAspectX > 0 && p.nAspectY > 0) ||
         (p.nWidth > 0 && p.nHeight != 0) || p.eInterlace != 0;
}

bool VidPropsIsSpecified(const VX_VID_PROPS* props) { return VidPropsIsValid(props, false); }

ULONGLONG VidPropsImageSize(const VX_PICTURE_SIZE* size) {
  if (!size) return 0;
  const LONGLONG w = size->nRowPixels ? size->nRowPixels : size->nWidth;
  if (w < 0) return 0;
  // Widened before the negation, so the magnitude of the lowest LONG still fits.
  const LONGLONG h = size->nHeight < 0 ? -static_cast<LONGLONG>(size->nHeight) : size->nHeight;
  const DWORD fcc = Code(size->fccType);
  const LONGLONG bits = FourCCBitsPerPixel(fcc);
  // v210 stores rows in blocks of 48 pixels and 128 bytes: 1920 pixels take 40 blocks, 5120 bytes.
  if (fcc == Code(eQvCC_v210)) return static_cast<ULONGLONG>(h * ((w + 47) / 48) * 128);
  // Planar pictures are sized as a whole, without row padding: 1920 x 1080 at 12 bits gives
  // 3110400 bytes.
  if (FourCCIsPlanarYUV(fcc, true)) return static_cast<ULONGLONG>(h * bits * w / 8);
  // Rows are padded to 4 bytes: 101 pixels of 24 bits take 303 bytes, rounded up to 304.
  return static_cast<ULONGLONG>(h * ((w * bits / 8 + 3) & ~3LL));
}

bool VidPropsEqual(const VX_VID_PROPS* a, const VX_VID_PROPS* b, INT mode) {
  // Two null pointers count as equal, one null as different.
  if (!a || !b) return a == b;
  VX_VID_PROPS x = *a, y = *b;
  // Normalising the copies fills in defaults, so an unset FourCC in a record with a known format
  // equals the default written out. The caller's records stay unchanged.
  VidPropsRowBytesFix(&x, false, true);
  VidPropsRowBytesFix(&y, false, true);
  bool heights, fccs = true, rows = true;
  if (mode == 0) {
    heights = x.nHeight == y.nHeight;
    fccs = x.fccType == y.fccType;
  } else {
    heights = Abs(x.nHeight) == Abs(y.nHeight);
    if (mode != 4) {
      fccs = mode < 2 || x.fccType == y.fccType;
      rows = mode < 3 || x.nRowBytes == y.nRowBytes;
    }
  }
  // The aspect counts only if both records have one and neither ignores it. The pairs are compared
  // as numbers, so 16:9 and 32:18 differ.
  const bool aspectDiffers = x.nAspectX && x.nAspectY && y.nAspectX && y.nAspectY &&
                             x.eScaleType != eVxST_IgnoreAR && y.eScaleType != eVxST_IgnoreAR &&
                             (x.nAspectX != y.nAspectX || x.nAspectY != y.nAspectY);
  // A shared non-zero format settles the rate; otherwise the rates must lie within 0.01.
  const bool rates = (x.eVideoFormat != 0 && x.eVideoFormat == y.eVideoFormat) || Near(x.dblRate, y.dblRate);
  return !aspectDiffers && x.nWidth == y.nWidth && heights && fccs && rows && x.eInterlace == y.eInterlace &&
         rates;
}

INT AVPropsCompare(const VX_AV_PROPS* a, const VX_AV_PROPS* b) {
  if (!a || !b) return -3;
  // Mode 0 leaves row bytes out, so a difference in padding alone is no video difference.
  const bool video = VidPropsEqual(&a->vidProps, &b->vidProps, 0);
  const bool audio = a->audProps.nChannels == b->audProps.nChannels &&
                     a->audProps.nBitsPerSample == b->audProps.nBitsPerSample &&
                     a->audProps.nSamplesPerSec == b->audProps.nSamplesPerSec;
  if (video && audio) return 1;
  if (audio) return -1;
  return video ? -2 : -3;
}

double VidPropsAspect(const VX_VID_PROPS* props) {
  if (!VX_PROPS_GIVEN(props)) return 1.0;
  if (props->nAspectX > 0 && props->nAspectY > 0) return static_cast<double>(props->nAspectX) / props->nAspectY;
  if (props->nHeight != 0) return static_cast<double>(props->nWidth) / Abs(props->nHeight);
  return 16.0 / 9.0;
}

// A picture without height has no pixel shape either: 1.0 rather than 0, which callers divide by.
double VidPropsPixelAspect(const VX_VID_PROPS* props) {
  if (!props || props->nWidth <= 0 || props->nHeight == 0) return 1.0;
  // Display aspect divided by the ratio of the stored size: 720 x 576 shown at 16:9 gives 576 *
  // 1.778 / 720 = 1.42. Without a stored aspect the result is 1.0.
  return Abs(props->nHeight) * VidPropsAspect(props) / props->nWidth;
}

INT VidPropsFieldOrder(const VX_VID_PROPS* props) {
  if (!props) return 0;
  const LONG r = props->eInterlace;
  // The table decides only when the record's own interlace is 0: then HD1080-50i gives 1 and NTSC
  // gives -1.
  const LONG t = VideoFormatInterlace(props->eVideoFormat);
  if (r == 3 || (r == 0 && t == 3)) return 0;
  if (r == 1 || (r == 0 && t == 1)) return 1;
  if (r == 2 || (r == 0 && t == 2)) return -1;
  return 0;
}

bool VidPropsIsHD(const VX_VID_PROPS* props) {
  // HDYC counts as HD at any size; otherwise the picture needs more than 625 lines, so PAL with
  // its blanking stays SD.
  return props && (props->fccType == eQvCC_HDYC || Abs(props->nHeight) > 625);
}

bool VidPropsIsBottomUp(const VX_VID_PROPS* props) {
  // Negative row bytes or a negative height rule out bottom-up, and RGB8 is excluded whatever its
  // sign.
  return props && FourCCIsRGB(Code(props->fccType)) && props->fccType != eQvCC_RGB8 && props->nHeight > 0 &&
         props->nRowBytes >= 0;
}

// A reversed rate (negative) has the same frame duration as the forward one.
LONGLONG FrameDurationFromProps(const VX_VID_PROPS* props) {
  if (!props) return 166666;
  const double d = FrameDurationNormalize(std::fabs(props->dblRate), 0);
  // Rounds to the nearest unit. The fallback 166666 is one frame at 60 fps (10000000 / 60), also
  // used for a zero or non-finite duration.
  return d > 0 && std::isfinite(d) ? static_cast<LONGLONG>(d + 0.5) : 166666;
}

INT VidPropsRowPixels(const VX_VID_PROPS* props) {
  return props ? FourCCRowPixels(Code(props->fccType), Abs(props->nRowBytes)) : 0;
}

void VidPropsToMask8(VX_VID_PROPS* out, const VX_VID_PROPS* in) {
  if (!out) return;
  if (!VX_PROPS_GIVEN(in)) {
    *out = VX_VID_PROPS{};
    return;
  }
  // Taken from the row bytes of `in`, so the mask row covers its padding pixels as well.
  const INT pixels = VidPropsRowPixels(in);
  *out = *in;
  out->fccType = eQvCC_RGB8;
  out->nHeight = -Abs(in->nHeight);
  if (!FourCCIsRGB(Code(in->fccType))) out->nWidth &= ~1;
  // One byte per pixel, rounded up to a multiple of 8: 1922 pixels give 1928 bytes.
  out->nRowBytes = (pixels + 7) & ~7;
}
