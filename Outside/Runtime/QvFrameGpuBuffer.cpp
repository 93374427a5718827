// The picture of a GPU frame replaced through its side data: GPU operations that make a new
// texture for a frame (a turn, a mirror, a conversion) hand it over as the object "_buffer_"; and
// cuts of a GPU frame's picture, made on the GPU.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "DirectX/DXHelpers.h"
#include "DirectX/DXTexture.h"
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

namespace {
// The rectangle in texels of a picture of `width` x `rows` pixels held `perTexel` pixels to a
// texel; edges on multiples of `align`. Empty when nothing of it lies inside.
RECT TexelRect(const QV_RECT* rect, LONG width, LONG rows, LONG perTexel, LONG align) {
  if (!rect) return RECT{0, 0, width / perTexel, rows};
  const bool relative = rect->eType == eQvRT_Relative;
  const double sx = relative ? width : 1.0, sy = relative ? rows : 1.0;
  auto at = [&](double v, LONG high) { return std::clamp(LONG(std::lround(v)), LONG{0}, high) / align * align; };
  RECT r{at(rect->dblX * sx, width), at(rect->dblY * sy, rows), at((rect->dblX + rect->dblWidth) * sx, width),
         at((rect->dblY + rect->dblHeight) * sy, rows)};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{};
  r.left /= perTexel, r.right /= perTexel;
  return r;
}
}  // namespace

STDMETHODIMP CQvFrameGPU::QvCut(LONG _nField, QV_RECT* _pRect, IQvFrame** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (_nField == 0 || _nField == 1) return E_NOTIMPL;
  CComPtr<IDX11Texture> object = TextureObject();
  CComPtr<ID3D11Texture2D> texture;
  if (!object || FAILED(object->TextureGet(&texture)) || !texture) return E_UNEXPECTED;
  VX_AV_PROPS av{};
  QvAVPropsGet(&av, nullptr);
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  const LONG width = av.vidProps.nWidth, rows = std::abs(av.vidProps.nHeight);
  if (width <= 0 || desc.Width == 0) return E_UNEXPECTED;
  const LONG perTexel = std::max<LONG>(1, width / LONG(desc.Width));
  const LONG align = (desc.Format == DXGI_FORMAT_NV12 || perTexel > 1) ? 2 : 1;
  const RECT r = TexelRect(_pRect, width, rows, perTexel, align);
  if (r.right == 0) return E_INVALIDARG;

  DX11Texture* cut = nullptr;
  HRESULT hr = DX_TextureCut(texture, &r, &cut, 1);
  if (FAILED(hr)) return hr;
  CComPtr<IDX11Texture> held;
  held.Attach(cut);
  CComPtr<CComObject<CQvFrameGPU>> frame;
  hr = Create(GetCurrentProcessId(), frame);
  if (SUCCEEDED(hr)) hr = frame->CopyFrom(*this, eQvC_Audio | eQvC_Data | eQvC_Obj);
  if (SUCCEEDED(hr)) hr = frame->InitTexture(held, &av.vidProps);
  if (FAILED(hr)) return hr;
  *_ppFrame = static_cast<IQvFrame*>(frame.Detach());
  return S_OK;
}

}  // namespace corvane::runtime
