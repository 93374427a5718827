#include "DirectX/DX11VideoProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxLog.h"
#include "DirectX/DXDevice.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/DXShaders.h"
#include "DirectX/DXTexture.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DX11VideoProcessor";

enum eMirror : UINT { eM_None = 0, eM_Horizontal = 1, eM_Vertical = 2 };

// The PS_FLIP_CONVERT constants: fHorzFlip, fVertFlip, fHeight, fFieldShift, then vecR, vecG,
// vecB, vecA and vecShift.
struct FlipConvertConstants {
  FLOAT fHorzFlip, fVertFlip, fHeight, fFieldShift;
  FLOAT matrix[20];
};
static_assert(sizeof(FlipConvertConstants) == 96);

// Exchanges reversed sides; the mirror flags of what was exchanged.
UINT Normalise(RECT& r) {
  UINT flags = eM_None;
  if (r.left > r.right) std::swap(r.left, r.right), flags |= eM_Horizontal;
  if (r.top > r.bottom) std::swap(r.top, r.bottom), flags |= eM_Vertical;
  return flags;
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// The levels of the cut a reduction by `q` takes; below 2 no cut.
INT MipLevelsFor(double q) { return q > 1.05 ? INT(std::log2(q) + 1.33) : 1; }
}  // namespace

std::string DX_TransformRGBShaderText(bool mirror, size_t matrixCount) {
  using namespace DXShaders;
  std::string text = kPS_FlipConvert_Resources;
  if (mirror || matrixCount) text += kPS_FlipConvert_Constants;
  text += kPS_FlipConvert_Begin;
  if (mirror) text += kPS_FlipConvert_Mirror;
  text += kPS_FlipConvert_Sample;
  const size_t bytes = matrixCount * sizeof(FLOAT);
  if (bytes > 51)
    text += kPS_FlipConvert_Matrix4x4;
  else if (bytes > 0)
    text += kPS_FlipConvert_Matrix3x4;
  return text + kPS_FlipConvert_End;
}

HRESULT DX_TextureTransformRGB(IUnknown* source, IUnknown* destination, const RECT* sourceRect,
                               const RECT* destinationRect, const FLOAT* matrix, size_t matrixCount,
                               const FLOAT* clearColour, IQvSideData* store) {
  VX_ASSERT_TEXT_AT(kSource, source && destination, "_pTexSrc && _pTexDst");
  if (!source || !destination) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC src = DX_TextureDescGet(source), dst = DX_TextureDescGet(destination);
  VX_ASSERT_TEXT_AT(kSource, !DX_FormatIsVideo(src.Format) && !DX_FormatIsVideo(dst.Format),
                    "!DX_IsYUV(descTexSrc.Format) && !DX_IsYUV(descTexDst.Format)");
  if (!matrix) matrixCount = 0;

  // The rectangles, normalised, with the mirrors their reversed sides ask for.
  RECT s{0, 0, LONG(src.Width), LONG(src.Height)};
  UINT sourceMirror = eM_None, destinationMirror = eM_None;
  if (sourceRect && sourceRect->left != sourceRect->right && sourceRect->top != sourceRect->bottom) {
    s = *sourceRect;
    sourceMirror = Normalise(s);
  }
  RECT d{0, 0, LONG(dst.Width), LONG(dst.Height)};
  if (destinationRect) {
    if (Width(*destinationRect) == 0 || Height(*destinationRect) == 0) {
      if (Width(s) && Height(s))  // a position: the source lands there unscaled
        d = {destinationRect->left, destinationRect->top, destinationRect->right + Width(s),
             destinationRect->bottom + Height(s)};
    } else {
      d = *destinationRect;
      destinationMirror = Normalise(d);
    }
  }
  const DX_SIZE size{LONG(src.Width), LONG(src.Height)};
  if (!DX_RectsClip(&s, &d, &size)) return S_FALSE;
  const UINT mirror = sourceMirror ^ destinationMirror;

  FlipConvertConstants constants{};
  constants.fHorzFlip = (mirror & eM_Horizontal) ? 1.0f : 0.0f;
  constants.fVertFlip = (mirror & eM_Vertical) ? 1.0f : 0.0f;
  constants.fHeight = FLOAT(Height(s));
  constants.fFieldShift = 0.75f;
  const size_t used = std::min<size_t>(matrixCount, 20);
  if (used) std::memcpy(constants.matrix, matrix, used * sizeof(FLOAT));
  const std::string text = DX_TransformRGBShaderText(mirror != eM_None, matrixCount);

  CComPtr<ID3D11Texture2D> texture;
  source->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture));
  CAutoObj<DX11Texture> held;
  if (DX11Texture* external = DX11TextureNew(texture, true)) {
    held.Set(external);
    external->Release();
  }

  // A marked reduction reads a mip-mapped cut of the source rectangle, so that the trilinear
  // sampler takes a level near the target size instead of skipping source pixels.
  const double q = std::min(double(Width(s)) / Width(d), double(Height(s)) / Height(d));
  const INT levels = MipLevelsFor(q);
  if (levels >= 2) {
    DX11Texture* cut = nullptr;
    const HRESULT hr = DX_TextureCut(DX11TextureTexGet(held), &s, &cut, levels);
    VX_ASSERT_TEXT_AT(kSource, cut, "cpTexCut");
    if (FAILED(hr)) return hr;
    held.Set(cut);
    cut->Release();
    s = {0, 0, 0, 0};
  }

  CComPtr<ID3D11Texture2D> drawn = DX11TextureTexGet(held);
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, drawn);
  DX_MTLock lock(device);
  DX11Device::BlendState_Reset(drawn);
  DX11Device::Geometry_Set(drawn, destination, &s, &d, store);
  IUnknown* sources[] = {drawn};
  return DX11Device::PixelShader_Execute(sources, destination, text.c_str(), &constants, sizeof constants,
                                         D3D11_FILTER_MIN_MAG_MIP_LINEAR, 0, store, clearColour);
}
