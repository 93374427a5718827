// Tests of format records and frames for usable content: whether a format code is defined, which
// parts of an AV record can be used, and whether a frame carries video, audio or only data. Frames
// are read with FrameAVPropsGet (Base/VxFrameHelpers.h).
#pragma once
#include "TypeLib/VxTypes.h"
#include "objbase.h"

// The data check of data-only frames (IID_QvFrameDataCheck): its second method, called with three
// zero arguments, succeeds when the frame carries data.
struct IQvFrameDataCheck : IUnknown {
  STDMETHOD(DataCheckReserved3)() PURE;
  STDMETHOD(DataCheck)(LONGLONG _llReserved1, LONGLONG _llReserved2, LONGLONG _llReserved3) PURE;
};

// Bit 0: the video is usable (a named format, or a width, height and FourCC, and not disabled);
// bit 1: the audio is usable. 0 for null.
INT AVPropsValidMask(const VX_AV_PROPS* props);

// Formats 0 to 93, and the stereo formats whose layout bits (0x200, 0x400, 0x1000) go with their
// 2D base: 720p and 1080p up to 30p with every layout, 1080i except top-and-bottom alone, 1080p
// 50 to 60 except full size.
bool VideoFormatIsValid(LONG format);
// The stereo layout bits of a format (value & 0x1600).
LONG VideoFormat3DLayout(LONG format);

// Content tests of a frame-information record (false for null).
bool FrameInfoHasVideo(const QV_FRAME_INFO* info);
bool FrameInfoHasAudio(const QV_FRAME_INFO* info);

bool FrameHasVideo(IUnknown* frame);
// True for a frame without video and audio whose data interface answers its check.
bool FrameIsDataOnly(IUnknown* frame);
