#include "Base/VxFormatChecks.h"

#include "Base/VxAudioCalc.h"
#include "Base/VxFrameHelpers.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

namespace {
constexpr LONG kLayoutBits = 0x200 | 0x400 | 0x1000;
}  // namespace

INT AVPropsValidMask(const VX_AV_PROPS* props) {
  if (!props) return 0;
  const VX_VID_PROPS& v = props->vidProps;
  INT mask = 0;
  if (v.eVideoFormat != eVxVF_Disabled &&
      (v.eVideoFormat > 0 || (v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0)))
    mask |= 1;
  if (AudPropsIsSpecified(&props->audProps, true)) mask |= 2;
  return mask;
}

bool VideoFormatIsValid(LONG format) {
  if (format >= 0 && format <= 93) return true;
  const LONG layout = format & kLayoutBits;
  if (layout == 0) return false;
  const LONG base = format & 0xFF;
  if (base >= 6 && base <= 13) return true;
  if (base >= 14 && base <= 16) return layout != 0x400;
  if (base >= 17 && base <= 19) return (layout & 0x1000) == 0;
  return false;
}

LONG VideoFormat3DLayout(LONG format) { return format & 0x1600; }

bool FrameInfoHasVideo(const QV_FRAME_INFO* info) {
  if (!info) return false;
  const VX_VID_PROPS& v = info->avProps.vidProps;
  return ((info->lpVideo != 0 && info->cbVideo > 8) || v.eGPUFlags != 0) && v.nWidth > 0 && v.nHeight != 0 &&
         v.fccType != 0;
}

bool FrameInfoHasAudio(const QV_FRAME_INFO* info) {
  if (!info) return false;
  const VX_AUD_PROPS& a = info->avProps.audProps;
  return info->lpAudio != 0 && info->cbAudio > 8 && a.nChannels > 0 && a.nBitsPerSample != 0 &&
         a.nSamplesPerSec > 0;
}

bool FrameHasVideo(IUnknown* frame) {
  QV_FRAME_INFO info;
  return frame && FrameInfoHasVideo(FrameAVPropsGet(&info, frame));
}

bool FrameIsDataOnly(IUnknown* frame) {
  if (!frame) return false;
  QV_FRAME_INFO info;
  FrameAVPropsGet(&info, frame);
  if (FrameInfoHasVideo(&info) || FrameInfoHasAudio(&info)) return false;
  CComPtr<IQvFrameDataCheck> check;
  if (FAILED(frame->QueryInterface(IID_QvFrameDataCheck, reinterpret_cast<void**>(&check))) || !check) return false;
  return SUCCEEDED(check->DataCheck(0, 0, 0));
}
