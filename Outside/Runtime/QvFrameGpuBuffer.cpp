// The picture of a GPU frame replaced through its side data: GPU operations that make a new
// texture for a frame (a turn, a mirror, a conversion) hand it over as the object "_buffer_"; cuts
// of a GPU frame's picture; text and overlays drawn on it; interlaced frames made of two fields.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "Base/VxVideoFormat.h"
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
  if (CutFieldOf(_nField) >= 0) {
    // One field: every other row, cut in memory as a CPU picture is and uploaded.
    CComPtr<IQvFrame> picture, cut;
    HRESULT hr = PictureRead(picture);
    if (SUCCEEDED(hr)) hr = picture->QvCut(_nField, _pRect, &cut);
    return FAILED(hr) ? hr : WithPicture(cut, _ppFrame);
  }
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

// ---- drawing ----

namespace {
// The frame as the CPU drawing reads it: a GPU frame's picture read back, any other frame itself.
HRESULT InMemory(IQvFrame* frame, CComPtr<IQvFrame>& out) {
  if (CQvFrameGPU* gpu = CQvFrameGPU::FromUnknown(frame)) return gpu->PictureRead(out);
  out = frame;
  return S_OK;
}
}  // namespace

STDMETHODIMP CQvFrameGPU::QvPrint(BSTR _bsText, DOUBLE _dblTextSize, QV_RECT* _pRect, eQvTextFlags _eFlags,
                                  BSTR _bsParam) {
  return DrawInMemory(
      [&](IQvFrame* picture) { return picture->QvPrint(_bsText, _dblTextSize, _pRect, _eFlags, _bsParam); });
}

namespace {
// `draw` with the overlay and the mask as the CPU drawing reads them.
HRESULT WithOverlayInMemory(IQvFrame* overlay, IQvFrame* mask,
                            const std::function<HRESULT(IQvFrame* overlay, IQvFrame* mask)>& draw) {
  CComPtr<IQvFrame> readOverlay, readMask;
  HRESULT hr = InMemory(overlay, readOverlay);
  if (SUCCEEDED(hr)) hr = InMemory(mask, readMask);
  return FAILED(hr) ? hr : draw(readOverlay, readMask);
}
}  // namespace

STDMETHODIMP CQvFrameGPU::QvOverlay(IQvFrame* _pOverlay, IQvFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                                    BSTR _bsProps) {
  return WithOverlayInMemory(_pOverlay, _pMask, [&](IQvFrame* overlay, IQvFrame* mask) {
    return DrawInMemory(
        [&](IQvFrame* picture) { return picture->QvOverlay(overlay, mask, _nPosX, _nPosY, _dblAlpha, _bsProps); });
  });
}

STDMETHODIMP CQvFrameGPU::QvOverlayRect(IQvFrame* _pOverlay, IQvFrame* _pMask, QV_RECT* _pRect,
                                        eQvOverlayFlags _eFlags, DOUBLE _dblAlpha, BSTR _bsProps) {
  return WithOverlayInMemory(_pOverlay, _pMask, [&](IQvFrame* overlay, IQvFrame* mask) {
    return DrawInMemory([&](IQvFrame* picture) {
      return picture->QvOverlayRect(overlay, mask, _pRect, _eFlags, _dblAlpha, _bsProps);
    });
  });
}

// ---- frames of two fields ----

namespace {
CComPtr<ID3D11Texture2D> FieldTextureOf(IUnknown* object) {
  CComPtr<ID3D11Texture2D> texture;
  if (CComQIPtr<IDX11Texture> wrapped(object); wrapped)
    wrapped->TextureGet(&texture);
  else if (CComQIPtr<ID3D11Texture2D> bare(object); bare)
    texture = bare;
  return texture;
}

// The frame's rows from the two field pictures: a row (of each plane) of parity `firstParity`
// belongs to the first field. A field picture of the frame's height gives the same row; one of
// half the height its row of that field.
void FieldsWeave(const QV_VID_PTR& frame, const QV_VID_PTR* fields[2], int firstParity) {
  for (int p = 0; p < 4 && frame.lpVideoPlanes[p]; ++p) {
    const LONG rows = frame.szVideoPlanes[p].cy;
    for (LONG r = 0; r < rows; ++r) {
      const QV_VID_PTR& from = *fields[(r % 2) == firstParity ? 0 : 1];
      if (!from.lpVideoPlanes[p]) continue;
      const LONG at = from.szVideoPlanes[p].cy == rows ? r : r / 2;
      if (at >= from.szVideoPlanes[p].cy) continue;
      const size_t bytes = size_t(std::min(std::abs(frame.cbVideoRowBytes[p]), std::abs(from.cbVideoRowBytes[p])));
      auto* dst = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(frame.lpVideoPlanes[p]));
      const auto* src = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(from.lpVideoPlanes[p]));
      std::memcpy(dst + ptrdiff_t(r) * frame.cbVideoRowBytes[p], src + ptrdiff_t(at) * from.cbVideoRowBytes[p], bytes);
    }
  }
}
}  // namespace

HRESULT GpuFrameFromFields(DWORD processID, const VX_AV_PROPS* props, IUnknown* first, IUnknown* second,
                           LONG audioSamples, LONGLONG audio, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!props || !first || audioSamples < 0) return E_INVALIDARG;
  const CComPtr<ID3D11Texture2D> textures[2] = {FieldTextureOf(first), second ? FieldTextureOf(second) : nullptr};
  if (!textures[0] || (second && !textures[1])) return E_NOINTERFACE;
  // Without a second picture (or with the first again) the first gives both fields.
  const bool two = textures[1] && textures[1] != textures[0];
  TextureRows rows[2];
  for (int f = 0; f < (two ? 2 : 1); ++f)
    if (const HRESULT hr = TextureRowsRead(textures[f], rows[f]); FAILED(hr)) return hr;
  const D3D11_TEXTURE2D_DESC& desc = rows[0].desc;
  if (two && (rows[1].desc.Format != desc.Format || rows[1].desc.Width != desc.Width ||
              rows[1].desc.Height != desc.Height))
    return E_INVALIDARG;
  // The frame's height: that of the properties, which the pictures have or halve.
  const UINT height = UINT(std::abs(props->vidProps.nHeight));
  if (height == 0 || (desc.Height != height && desc.Height * 2 != height)) return E_INVALIDARG;
  D3D11_TEXTURE2D_DESC frameDesc = desc;
  frameDesc.Height = height;
  LONGLONG fcc = props->vidProps.fccType;  // the pictures' own tag comes first
  DX_DataGet(textures[0], DX_TAG_PIXEL_FORMAT, &fcc);
  // Rows counted from the top: the first field in time holds the even rows unless the second field
  // is the top one.
  const int firstParity = VidPropsFieldOrder(&props->vidProps) < 0 ? 1 : 0;
  const QV_VID_PTR* fields[2] = {&rows[0].planes, &rows[two ? 1 : 0].planes};
  CComPtr<IDX11Texture> woven;
  HRESULT hr = TextureMake(frameDesc, LONG(fcc),
                           [&](const QV_VID_PTR& frame) { FieldsWeave(frame, fields, firstParity); }, woven);
  if (FAILED(hr)) return hr;
  return GpuFrameFromTexture(processID, props, woven, audioSamples, audio, out);
}

}  // namespace corvane::runtime
