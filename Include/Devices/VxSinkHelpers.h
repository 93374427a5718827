// Frame, time and timecode helpers of the DirectShow sink: frames of the frame factory made or made
// to suit a receiver, times in units of a rational, and the timecode as the statistics describe it.
#pragma once
#include <string>

#include "Helpers/VxTimecode.h"
#include "TypeLib/Internal.h"
#include "TypeLib/VxTypes.h"

namespace VxSinkHelpers {

// A plain frame with a video buffer of `size` bytes. CO_E_CLASS_CREATE_FAILED without the frame
// factory, E_UNEXPECTED when it gives no frame.
HRESULT FrameCreatePlain(LONG size, IVxFrame_I** out);
// A frame of the properties with room for `samples` audio sample frames and no data written, made
// with the factory's option text (the sink passes "gpu=false"). E_UNEXPECTED without the factory or
// a frame.
HRESULT FrameCreateFromMem(const VX_AV_PROPS* props, LONG samples, IVxFrame_I** out, LPCWSTR options);
// With `keep`, keeps a frame of this process that suits the wanted pixel format (0: any) and the
// side that eQvC_ForceCPU (0x1000) or eQvC_ForceGPU (0x2000) asks for; a kept CPU frame of another
// format of the family is relabelled. Otherwise, or when it does not suit, the frame is replaced by
// the factory's clone of `kind` in the wanted format. S_FALSE kept, S_OK replaced (the caller's
// reference released), an error otherwise (the frame left as it was).
HRESULT FrameMakeCompatible(bool keep, IVxFrame_I** frame, eVxFrameClone kind, DWORD fourcc);

// A time base: one unit lasts numerator / denominator seconds.
struct Rational {
  LONGLONG numerator;
  LONGLONG denominator;
};

constexpr LONGLONG kNoTime = static_cast<LONGLONG>(0x8000000000000000ull);

// The time in 100-ns units, rounded half away from zero. kNoTime stays kNoTime; a missing rational
// or one with a zero part leaves the time unchanged.
LONGLONG TimeFromRational(LONGLONG time, const Rational* rate);

// 30, 25 or 24 from the timecode's rate flags (the highest set wins), 0 without one.
int TimecodeRateFromFlags(LONG flags);

// The statistics text of a timecode (Helpers/VxTimecode.h).
using ::TimecodeStatText;

}  // namespace VxSinkHelpers
