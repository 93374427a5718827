// Completion of a wanted video format from the format of the incoming source: every field the
// wanted record leaves unset is taken from the source, with the pixel-format, sign and size rules
// that keep the result a picture the converters can produce.
#pragma once
#include "TypeLib/VxTypes.h"

// Writes into `out` the wanted record completed from `source` and returns `out`. No wanted record
// (or an all-zero one) gives the source, no source the wanted record, a disabled wanted format the
// wanted record unchanged. `defaultFourCC` gives a picture with size but no FourCC HDYC (720 lines
// and more) or UYVY. eVideoFormat and eGPUFlags always stay the wanted ones.
VX_VID_PROPS* VidPropsComplete(VX_VID_PROPS* out, const VX_VID_PROPS* wanted, const VX_VID_PROPS* source,
                               bool defaultFourCC);

// True when all 48 bytes of the two records are equal (false when either is null).
bool VidPropsIdentical(const VX_VID_PROPS* a, const VX_VID_PROPS* b);
