/*
 * Chooses the matrix text for a GPU frame, trying the receiver's properties before the device's,
 * and passes it on to FrameRgbMatrixAttachText even when it is empty.
 */
#include "DirectX/DXRgbTransform.h"

#include "Base/VxFrameHelpers.h"
#include "Base/VxRgbMatrix.h"
#include "Base/VxSettings.h"
#include "XML/XMLProps.h"

BSTR ApplyRgbTransformMatrix(CComBSTR& out, IUnknown* frame, const XMLNodePtr& props, IUnknown* device) {
  out.Empty();
  if (FrameGPUKind(frame) == 0) return nullptr;
  CComBSTR setting;
  XMLParse::PropsGetStr(props, u"gpu.rgb_transform_matrix", setting);
  if (setting.Length() == 0 && device) ObjectPropStrGet(setting, device, u"gpu.rgb_transform_matrix");
  return FrameRgbMatrixAttachText(out, frame, setting);
}
