// The standard video formats and the operations on VX_VID_PROPS records: filling a record from a
// format, detecting the format of a record, normalising, comparing, aspect, field order and frame
// duration. No state; null records give neutral results.
#pragma once
#include <utility>

#include "TypeLib/VxTypes.h"

// One row of the video format table, indexed by the low byte of eVxVideoFormat (0 to 94).
struct VX_VIDEO_FORMAT_ROW {
  eVxVideoFormat eFormat;
  const char16_t* pszName;      // short name, "HD1080-50i"
  const char16_t* pszEnumName;  // constant name, "eVxVF_HD1080_50i"
  DWORD nRateNum;
  DWORD nRateDen;
  eVxInterlace eInterlace;
  LONG nWidth;
  LONG nHeight;
  SHORT nAspectX;
  SHORT nAspectY;
  INT nClass;     // 0 SD, 1 HD, 2 2K, 4 4K up to 30 fps, 8 4K above, 16 8K UHD, 32 8K DCI; -1 none
  INT nBlanking;  // lines a picture may carry above the table height
};

inline constexpr INT kVideoFormatRows = 95;

// The row of a format's low byte; null above 94.
const VX_VIDEO_FORMAT_ROW* VideoFormatRow(LONG format);
// The whole table, kVideoFormatRows rows in the order of eVxVideoFormat.
const VX_VIDEO_FORMAT_ROW* VideoFormatTable();
// Row facts with the fallback used when there is no row.
double FrameRateFromFormat(LONG format);  // 0.0
INT VideoFormatClass(LONG format);        // -1
// Width and height; the 3D full-size bit 0x1000 doubles the width with 0x200 (side by side) and the
// height with 0x400 (top and bottom). (0, 0) without a row.
std::pair<LONG, LONG> VideoFormatSize(LONG format);
std::pair<SHORT, SHORT> VideoFormatAspect(LONG format);  // (0, 0)
INT VideoFormatBlanking(LONG format);                    // 0
eVxInterlace VideoFormatInterlace(LONG format);          // 0

// 1, 2 and 3 stay; every other value gives 0.
eVxInterlace InterlaceNormalize(LONG interlace);

// Fills `props` from the table (all zero for format 0). With `defaultFcc` a FourCC of 0 becomes UYVY
// for standard definition and HDYC otherwise; RGB pictures get a negative (top-down) height; an
// interlace of 0 takes the table's.
void VidPropsInit(VX_VID_PROPS* props, LONG format, DWORD fcc, LONG interlace, bool defaultFcc);

// The standard format that the record's size, aspect, rate and interlace match, or 0. Tolerant
// detection (strict false) accepts heights up to the format's total lines.
eVxVideoFormat VideoFormatDetect(const VX_VID_PROPS* props, bool strict);

bool VidPropsIsDisabled(const VX_VID_PROPS* props);

// Row bytes of the record's FourCC and width; 0 for null.
INT VidPropsRowBytes(const VX_VID_PROPS* props);

// Normalises the record in place (format, sizes, signs, row bytes, aspect) and returns its final
// format. `conform` fits the record to its format's table row.
eVxVideoFormat VidPropsRowBytesFix(VX_VID_PROPS* props, bool conform, bool defaultFcc);

bool VidPropsIsValid(const VX_VID_PROPS* props, bool strict);
bool VidPropsIsSpecified(const VX_VID_PROPS* props);  // VidPropsIsValid(props, false)

// A picture's FourCC, width, height and row width in pixels (0 = the width).
struct VX_PICTURE_SIZE {
  eQvCC fccType;
  LONG nWidth;
  LONG nHeight;
  LONG nRowPixels;
};
// Byte size of the picture (64-bit, so large pictures never wrap); 0 for null or a negative width.
ULONGLONG VidPropsImageSize(const VX_PICTURE_SIZE* size);

// Compares two records after normalising copies. Mode 0: size, FourCC and signed height; 1: size;
// 2: size and FourCC; 3: also row bytes; 4: size ignoring the FourCC and the height's sign. All modes
// also compare interlace, aspect (unless unknown or ignored) and format or rate.
bool VidPropsEqual(const VX_VID_PROPS* a, const VX_VID_PROPS* b, INT mode);
// 1 both equal, -1 only the video differs, -2 only the audio differs, -3 both (or a null record).
INT AVPropsCompare(const VX_AV_PROPS* a, const VX_AV_PROPS* b);

double VidPropsAspect(const VX_VID_PROPS* props);       // display aspect; 1.0 for null
double VidPropsPixelAspect(const VX_VID_PROPS* props);  // 1.0 for null or an empty size
INT VidPropsFieldOrder(const VX_VID_PROPS* props);      // 1 first field first, -1 second, 0 progressive
bool VidPropsIsHD(const VX_VID_PROPS* props);
bool VidPropsIsBottomUp(const VX_VID_PROPS* props);
// Frame duration in 100-ns units, snapped to the standard durations; 166666 without a rate.
LONGLONG FrameDurationFromProps(const VX_VID_PROPS* props);
// The 8-bit mask picture (RGB8, top-down) of the same size as `in`; cleared for a null `in`.
void VidPropsToMask8(VX_VID_PROPS* out, const VX_VID_PROPS* in);
// Pixels held by the record's row bytes for its FourCC; 0 for null.
INT VidPropsRowPixels(const VX_VID_PROPS* props);
