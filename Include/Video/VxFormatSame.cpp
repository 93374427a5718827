/*
 * Fills an open FourCC in a private copy, then lets VidPropsEqual decide.
 */
#include "Video/VxFormatSame.h"

#include "Base/VxVideoFormat.h"

bool VidPropsSameFormat(const VX_VID_PROPS& wanted, const VX_AV_PROPS& frame) {
  VX_VID_PROPS asked = wanted;
  if (asked.fccType == 0) asked.fccType = frame.vidProps.fccType;
  return VidPropsEqual(&asked, &frame.vidProps, 0);
}
