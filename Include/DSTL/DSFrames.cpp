#include "DSTL/DSFrames.h"

#include "Base/VxModule.h"
#include "atlbase.h"

HRESULT FrameCreateFromProps(const VX_VID_PROPS* props, IQvFrame** out, bool fill) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!props) return E_POINTER;
  VX_AV_PROPS av{};
  av.vidProps = *props;
  CComPtr<IUnknown> made;
  const HRESULT hr = FrameCreateFromMem(&av, 0, 0, &made, fill ? nullptr : u"no_fill=true");
  if (FAILED(hr)) return hr;
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}
