// The settings of the frame converter (VxConverterRC2::ConvertFrame, defined in VxFrameConverter.cpp):
// field indexes, mirror modes, the "crop" and "mirror" texts and the scale type it chooses.
#pragma once
#include "TypeLib/VxTypes.h"
#include "windows.h"

// Field index of a conversion: the first or second field alone, or the whole frame (2 and above).
enum eVxConvField : UINT {
  eVxCF_Field1 = 0,
  eVxCF_Field2 = 1,
  eVxCF_Frame = 2,
};

// Mirror modes of the "mirror" setting ("horz", "vert", "both"; the empty text 0; -1 unset).
enum eVxMirrorMode : INT {
  eVxMM_Unset = -1,
  eVxMM_None = 0,
  eVxMM_Horizontal = 1,
  eVxMM_Vertical = 2,
  eVxMM_Both = 3,
};

namespace VxFrameConvert {
// The mode of a "mirror" text (compared without case); eVxMM_Unset for null or another text.
eVxMirrorMode MirrorModeOf(LPCWSTR text);
// The margins of a "crop" text (left, top, right, bottom): one to four numbers, each with an
// optional unit "%", "px" or "pt" (px and pt are pixels); any other character separates numbers.
// One number is every side's margin; of two or three, the missing margins are 0. A percentage p becomes p * reference / 100 (a reference of -1 gives the
// fraction form -p/100 that the browser view reads as a share of its size). E_INVALIDARG for a null
// or empty text and for a text that holds no number.
HRESULT CropParse(LPCWSTR text, double margins[4], double reference);
// The frame converter's form: the numbers in whole pixels (a percentage as its number), truncated
// toward zero, missing margins 0 (also for one number, as its stored settings read). False when
// the text holds no number.
bool CropParse(LPCWSTR text, INT margins[4]);
// The scale type a conversion of `in` into `out` takes when neither names one: no scaling for
// large pictures of nearly the same width and shape (see the source), else letter-box or crop by
// the display aspects. `whole` is the call's "threaded or whole frame" condition and `view` the
// source being a view into a larger buffer.
eVxScaleType ScaleTypeChoose(const VX_VID_PROPS* in, const VX_VID_PROPS* out, bool whole, bool view);
}  // namespace VxFrameConvert
