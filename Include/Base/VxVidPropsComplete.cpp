#include "Base/VxVidPropsComplete.h"

#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxVideoFormat.h"

namespace {
LONG Abs(LONG v) { return v < 0 ? -v : v; }
DWORD Code(eQvCC fcc) { return static_cast<DWORD>(fcc); }
bool IsZero(const VX_VID_PROPS& p) {
  static const VX_VID_PROPS zero{};
  return std::memcmp(&p, &zero, sizeof(p)) == 0;
}
bool IsPlanar420(DWORD fcc) {
  return fcc == Code(eQvCC_I420) || fcc == Code(eQvCC_YV12) || fcc == Code(eQvCC_NV12);
}
bool IsRGB(DWORD fcc) { return fcc != 0 && FourCCIsRGB(fcc); }
}  // namespace

VX_VID_PROPS* VidPropsComplete(VX_VID_PROPS* out, const VX_VID_PROPS* wanted, const VX_VID_PROPS* source,
                               bool defaultFourCC) {
  if (!out) return out;
  if (!wanted || IsZero(*wanted)) {
    *out = source ? *source : VX_VID_PROPS{};
    return out;
  }
  if (!source) {
    *out = *wanted;
    return out;
  }
  VX_VID_PROPS r = *wanted;
  if (r.eVideoFormat == eVxVF_Disabled) {
    *out = r;
    return out;
  }

  if (r.eInterlace == 0) r.eInterlace = source->eInterlace;

  if (r.fccType == 0) {
    DWORD fcc = Code(source->fccType);
    const LONG rowInterlace = VideoFormatInterlace(r.eVideoFormat);
    const bool interlaced = r.eInterlace == eVxI_Field1First || r.eInterlace == eVxI_Field2First ||
                            (r.eInterlace == 0 && (rowInterlace == 1 || rowInterlace == 2));
    // 4:2:0 cannot carry two fields apart; an interlaced result gets 4:2:2 planes.
    if (interlaced && IsPlanar420(fcc)) fcc = Code(eQvCC_YV16);
    r.fccType = static_cast<eQvCC>(fcc);
  }

  if (r.eScaleType == 0) r.eScaleType = source->eScaleType;

  if (wanted->nWidth == 0 || wanted->nHeight == 0) {
    r.nWidth = source->nWidth;
    r.nHeight = source->nHeight;
    if (source->nRowBytes != 0 && r.fccType == source->fccType)
      r.nRowBytes = source->nRowBytes;
    else
      r.nRowBytes = r.fccType != 0 ? FourCCRowBytes(Code(r.fccType), r.nWidth) : 0;
    if (IsRGB(Code(wanted->fccType)) && !IsRGB(Code(source->fccType)) && wanted->nHeight <= 0)
      r.nHeight = -Abs(r.nHeight);
  }

  if (IsRGB(Code(r.fccType)) && wanted->fccType == 0 && IsRGB(Code(source->fccType)) && source->nHeight < 0)
    r.nHeight = -Abs(r.nHeight);

  if (r.nAspectX == 0 || r.nAspectY == 0) {
    r.nAspectX = source->nAspectX;
    r.nAspectY = source->nAspectY;
  }
  if (!(r.dblRate > 0)) r.dblRate = source->dblRate;

  if (r.fccType == 0 && r.nWidth > 0 && r.nHeight != 0 && defaultFourCC)
    r.fccType = Abs(r.nHeight) >= 720 ? eQvCC_HDYC : eQvCC_UYVY;

  if (!IsRGB(Code(r.fccType))) {
    r.nWidth &= ~1;
    r.nHeight = Abs(r.nHeight);
  }
  if (r.nRowBytes == 0) r.nRowBytes = FourCCRowBytes(Code(r.fccType), r.nWidth);

  r.eVideoFormat = wanted->eVideoFormat;
  r.eGPUFlags = wanted->eGPUFlags;
  *out = r;
  return out;
}

bool VidPropsIdentical(const VX_VID_PROPS* a, const VX_VID_PROPS* b) {
  return a && b && std::memcmp(a, b, sizeof(VX_VID_PROPS)) == 0;
}
