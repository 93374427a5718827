// The picture of a GPU frame replaced through its side data: GPU operations that make a new
// texture for a frame (a turn, a mirror, a conversion) hand it over as the object "_buffer_".
#include <string_view>

#include "QvFrameGpu.h"
#include "d3d11.h"

namespace corvane::runtime {

STDMETHODIMP CQvFrameGPU::QvObjSet(BSTR _bsName, IUnknown* _pObject) {
  if (_bsName && std::u16string_view(_bsName) == u"_buffer_") {
    CComQIPtr<IDX11Texture> texture(_pObject);
    CComPtr<ID3D11Texture2D> held;
    if (texture && SUCCEEDED(texture->TextureGet(&held)) && held) {
      VX_AV_PROPS props;
      QvAVPropsGet(&props, nullptr);
      return InitTexture(texture, &props.vidProps);
    }
  }
  return CQvFrame::QvObjSet(_bsName, _pObject);
}

}  // namespace corvane::runtime
