#include "CGPicture.h"

#include <cstdlib>

#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "Video/ImageConverterM.h"

namespace {

// One field as a picture of its own: every other row, from row `field`.
void FieldView(QV_VID_PTR& planes, INT field) {
  for (int p = 0; p < 4; ++p) {
    if (!planes.lpVideoPlanes[p]) continue;
    planes.lpVideoPlanes[p] += static_cast<LONGLONG>(field) * planes.cbVideoRowBytes[p];
    planes.cbVideoRowBytes[p] *= 2;
    planes.szVideoPlanes[p].cy = (planes.szVideoPlanes[p].cy + 1 - field) / 2;
  }
}

RECT FieldRect(const RECT& r) { return {r.left, r.top / 2, r.right, (r.bottom + 1) / 2}; }

}  // namespace

HRESULT PictureScale(CImageConverterM& scaler, const BYTE* from, BYTE* to, const VX_VID_PROPS& props,
                     const RECT* source, const RECT* target, INT quality, INT field) {
  QV_VID_PTR in{}, out{};
  FramePlanesSetup(&in, &props, const_cast<BYTE*>(from), false);
  FramePlanesSetup(&out, &props, to, false);
  IMG_PIC pic{static_cast<DWORD>(props.fccType), props.nWidth, props.nHeight,
              FourCCRowPixels(static_cast<DWORD>(props.fccType), props.nRowBytes)};
  RECT src{}, dst{};
  if (field >= 0) {
    FieldView(in, field);
    FieldView(out, field);
    pic.nHeight = (std::abs(props.nHeight) + 1 - field) / 2 * (props.nHeight < 0 ? -1 : 1);
    if (source) src = FieldRect(*source), source = &src;
    if (target) dst = FieldRect(*target), target = &dst;
  }
  const INT interpolation = ScalingQualityResolve(quality, &props, &props, field);
  return scaler.Convert(&in, &out, &pic, &pic, false, source, target, interpolation, 0);
}
