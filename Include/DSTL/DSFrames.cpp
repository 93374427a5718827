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
  HRESULT hr = E_UNEXPECTED;
  if (fill) {
    hr = FrameCreateFromMem(&av, 0, 0, &made);
  } else if (IQvFactory* factory = QvFactory_Get()) {
    hr = factory->QvFrameCreateFromMem(&av, 0, 0, 0, &made, CComBSTR(u"no_fill=true"));
    if (SUCCEEDED(hr) && !made) hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) return hr;
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}
