#include "DirectX/DXFillRect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "DirectX/DXDevice.h"
#include "DirectX/DXTexture.h"

namespace DXShaders {

// The head both fills share: texture and sampler, the RECT_SIZE constants and the input record.
#define CORVANE_FILL_HEAD                      \
  "Texture2D tx : register( t0 );\n"           \
  "SamplerState sam : register( s0 );\n"       \
  "cbuffer RECT_SIZE : register (b0)\n"        \
  "{\n"                                        \
  "  float4 color;\n"                          \
  "  float alpha;\n"                           \
  "};\n"                                       \
  "struct PS_INPUT\n"                          \
  "{\n"                                        \
  "  float4 Pos : SV_POSITION;\n"              \
  "  float2 Tex : TEXCOORD0;\n"                \
  "  uint Index : TEXINDEX;\n"                 \
  "};\n"                                       \
  "float4 PS(PS_INPUT input) : SV_Target\n"    \
  "{\n"

const char kPS_FillRect[] = CORVANE_FILL_HEAD "  return color;\n}\n";
const char kPS_FillRectBlend[] =
    CORVANE_FILL_HEAD "  return color*alpha + tx.Sample(sam, input.Tex)*(1.0 - alpha);\n}\n";

#undef CORVANE_FILL_HEAD

// The border band in the colour at the alpha outside the box borderMin..borderMax (texture
// coordinates), the picture of the same pixel inside it.
const char kPS_Border[] =
    "Texture2D tx : register( t0 );\n"
    "SamplerState sam : register( s0 );\n"
    "cbuffer RECT_SIZE : register (b0)\n"
    "{\n"
    "  float4 color;\n"
    "  float2 borderMin;\n"
    "  float2 borderMax;\n"
    "  float alpha;\n"
    "  float2 txSize;\n"
    "};\n"
    "struct PS_INPUT\n"
    "{\n"
    "  float4 Pos : SV_POSITION;\n"
    "  float2 Tex : TEXCOORD0;\n"
    "  uint Index : TEXINDEX;\n"
    "};\n"
    "float4 PS(PS_INPUT input) : SV_Target\n"
    "{\n"
    "  float factor = step(borderMin.x,input.Tex.x)*step(input.Tex.x, borderMax.x)"
    "*step(borderMin.y, input.Tex.y)*step(input.Tex.y, borderMax.y);\n"
    "  factor = (1.0 - factor)*alpha;\n"
    "  return color*factor + tx.Sample(sam, input.Pos.xy/txSize)*(1.0 - factor);\n"
    "}\n";

}  // namespace DXShaders

namespace {

constexpr char kSource[] = "Include\\DirectX\\DXFillRect";
constexpr int kAttempts = 4;

// Formats whose unordered-access binding the device refused (127 and above share the last entry).
std::atomic<unsigned char> g_unorderedRefused[128];

std::atomic<unsigned char>& RefusalOf(DXGI_FORMAT format) {
  return g_unorderedRefused[std::min<UINT>(static_cast<UINT>(format), 127)];
}

struct TimeText {
  WCHAR text[64];
  explicit TimeText(LONGLONG t) { RefTimeToStr(t, text); }
  operator LPCWSTR() const { return text; }
};

// The fill constants: the colour (float4), then the alpha; 32 bytes.
struct FillConstants {
  FLOAT color[4];
  FLOAT alpha;
  FLOAT pad[3];
};
static_assert(sizeof(FillConstants) == 32);

constexpr FLOAT kNeutralTransform[8] = {0, 0, 0, 1, 1, 1, 0, 0};

LONG PixelFormatOf(IUnknown* texture) {
  LONGLONG format = eQvCC_ARGB32;
  DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &format);
  return static_cast<LONG>(format);
}

bool Packed422(LONG fcc) { return fcc == eQvCC_YUY2 || fcc == eQvCC_HDYC || fcc == eQvCC_UYVY; }

// Grey (128/255 on every channel, opaque), in the texel order of a packed 4:2:2 format as
// studio-range BT.601 Y'CbCr.
// Red, green and blue (0..1) as studio-range BT.601 Y'CbCr packed in the texel order of a packed
// 4:2:2 format: Y, Cb, Y, Cr for YUY2, Cb, Y, Cr, Y for UYVY and HDYC.
void PackedTexel(LONG fcc, double r, double g, double b, FLOAT out[4]) {
  const auto y = static_cast<FLOAT>(0.257 * r + 0.504 * g + 0.098 * b + 0.0625);
  const auto cb = static_cast<FLOAT>(-0.148 * r - 0.291 * g + 0.439 * b + 0.5);
  const auto cr = static_cast<FLOAT>(0.439 * r - 0.368 * g - 0.071 * b + 0.5);
  if (fcc == eQvCC_YUY2) {
    out[0] = y, out[1] = cb, out[2] = y, out[3] = cr;
  } else {
    out[0] = cb, out[1] = y, out[2] = cr, out[3] = y;
  }
}

void GreyFor(LONG fcc, FLOAT out[4]) {
  const double g = 128.0 / 255.0;
  if (!Packed422(fcc)) {
    out[0] = out[1] = out[2] = static_cast<FLOAT>(g);
    out[3] = 1;
    return;
  }
  PackedTexel(fcc, g, g, g, out);
}

// The texels a picture rectangle covers: packed 4:2:2 holds two pixels to a texel, so the sides
// go outward to whole texels.
RECT TexelRect(const RECT& r, LONG fcc) {
  if (!Packed422(fcc)) return r;
  const auto down = [](LONG v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
  return RECT{down(r.left), r.top, -down(-r.right), r.bottom};
}

// The texture's size in texels (a YUY2 texture counts pixels in its description).
struct TexelExtent {
  LONG cx, cy;
};
TexelExtent TexelSize(const D3D11_TEXTURE2D_DESC& desc) {
  const LONG width = static_cast<LONG>(desc.Format == DXGI_FORMAT_YUY2 ? desc.Width / 2 : desc.Width);
  return TexelExtent{width, static_cast<LONG>(desc.Height)};
}

bool RotationActive(const DX_ROTATE_PARAMS* rotate) {
  constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
  return rotate && (std::fabs(rotate->fxAngle) > kEpsilon || std::fabs(rotate->fyAngle) > kEpsilon ||
                    std::fabs(rotate->fzAngle) > kEpsilon);
}

// Where a turned rectangle is drawn: the viewport (the rectangle, or grown about its centre so
// that the turned quad fits) and the VS_ROTATE constants. A scale of 0 fits the turned rectangle
// into the rectangle.
struct TurnPlace {
  RECT viewport;
  FLOAT vs[8];
};
TurnPlace TurnPlaceOf(const RECT& rect, const DX_ROTATE_PARAMS& rotate) {
  const double w = rect.right - rect.left, h = rect.bottom - rect.top;
  RECT bounds{};
  DX_RectRotateBoundsHalf(&bounds, &rect, rotate.fzAngle);
  const double bw = std::max<LONG>(1, bounds.right - bounds.left), bh = std::max<LONG>(1, bounds.bottom - bounds.top);
  double scale = rotate.fScale;
  if (std::fabs(scale) <= std::numeric_limits<float>::epsilon()) scale = std::min(w / bw, h / bh);
  TurnPlace place{rect, {rotate.fxAngle, rotate.fyAngle, rotate.fzAngle, 1, FLOAT(w), FLOAT(h), 0, 0}};
  double grow = 1;
  if (!rotate.bCrop) {
    grow = std::max(bw / w, bh / h);
    DX_RectScale(&place.viewport, &rect, grow);
  }
  place.vs[3] = FLOAT(scale / grow);
  return place;
}

// The viewport, the quad and the vertex constants of a draw: the whole texture; the rectangle in
// texels with the same texture coordinates; or, turned, the quad of the rectangle's texture
// coordinates turned and scaled inside its viewport.
HRESULT FillGeometry(ID3D11DeviceContext* context, IUnknown* texture, const RECT* rect,
                     const DX_ROTATE_PARAMS* rotate) {
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  const TexelExtent size = TexelSize(desc);
  if (!rect || rect->left >= rect->right || rect->top >= rect->bottom) {
    if (const HRESULT hr = DX11Device::Vertext_DataSet(context, nullptr, nullptr); FAILED(hr)) return hr;
    DX11Device::Viewport_Set(context, RECT{0, 0, size.cx, size.cy});
    // The neutral transform also for the whole texture: a cleared context holds no vertex constants.
    return DX11Device::VS_SetConstants(context, kNeutralTransform);
  }
  const LONG fcc = PixelFormatOf(texture);
  const RECT texels = TexelRect(*rect, fcc);
  const FLOAT w = static_cast<FLOAT>(size.cx), h = static_cast<FLOAT>(size.cy);
  const DX11Device::DX_QuadTexRect quad{0, texels.left / w, texels.top / h, texels.right / w, texels.bottom / h};
  if (const HRESULT hr = DX11Device::Vertext_DataSet(context, nullptr, &quad); FAILED(hr)) return hr;
  if (!RotationActive(rotate)) {
    DX11Device::Viewport_Set(context, texels);
    return DX11Device::VS_SetConstants(context, kNeutralTransform);
  }
  // Turned in picture pixels; the viewport then counts texels like the rectangle.
  const TurnPlace place = TurnPlaceOf(*rect, *rotate);
  DX11Device::Viewport_Set(context, TexelRect(place.viewport, fcc));
  return DX11Device::VS_SetConstants(context, place.vs);
}

// The shader with a copy of the old picture as its source.
HRESULT ShaderOverCopy(IUnknown* texture, LPCSTR code, const void* constants, size_t size) {
  CAutoObj<DX11Texture> copy;
  {
    DX11Texture* made = nullptr;
    if (const HRESULT hr = DX_TextureClone(texture, &made, 1, true); FAILED(hr)) return hr;
    copy.Set(made);
    made->Release();
  }
  CComPtr<ID3D11Texture2D> source = DX11TextureTexGet(copy);
  IUnknown* sources[] = {source, nullptr};
  return DX11Device::PixelShader_Execute(sources, texture, code, constants, size, D3D11_FILTER_MIN_MAG_MIP_POINT, 1,
                                         nullptr, nullptr);
}

HRESULT ShaderDraw(bool blend, IUnknown* texture, LPCSTR code, const void* constants, size_t size) {
  DX11Device::BlendState_Reset(texture);
  if (blend) return ShaderOverCopy(texture, code, constants, size);
  return DX11Device::PixelShader_Execute(nullptr, texture, code, constants, size, -1, 1, nullptr, nullptr);
}

// The fill's shader and constants: the colour, opaque from alpha 1 on, else blended over a copy of
// the old picture.
HRESULT ColourFill(IUnknown* texture, const FLOAT colour[4], double alpha, const RECT* rect,
                   const DX_ROTATE_PARAMS* rotate) {
  FillConstants constants{};
  std::copy(colour, colour + 4, constants.color);
  constants.alpha = static_cast<FLOAT>(alpha);
  const bool blend = alpha < 1;
  return DX_TextureFillRectEx(blend, texture, blend ? DXShaders::kPS_FillRectBlend : DXShaders::kPS_FillRect,
                              &constants, sizeof constants, rect, rotate);
}

// The frame's field textures: field 0, then field 1 when the first was there.
template <class Draw>
HRESULT ForFieldTextures(IUnknown* frame, HRESULT none, const Draw& draw) {
  CComQIPtr<IQvFrameGPU> gpu(frame);
  if (!gpu) return none;
  HRESULT hr = none;
  for (LONG field = 0; field < 2; ++field) {
    CComPtr<IUnknown> texture;
    if (FAILED(gpu->QvVideoGetTexture(field, &texture, nullptr)) || !texture) break;
    hr = draw(texture.p);
  }
  return hr;
}

// The border constants: the colour, the inner box in texture coordinates, the alpha and the
// texture's size in texels.
struct BorderConstants {
  FLOAT color[4];
  FLOAT borderMin[2];
  FLOAT borderMax[2];
  FLOAT alpha;
  FLOAT txSize[2];
  FLOAT pad;
};
static_assert(sizeof(BorderConstants) == 48);

LONG PixelsPerTexel(LONG fcc) {
  if (Packed422(fcc)) return 2;
  return fcc == eQvCC_NV12 || fcc == eQvCC_RGB8 ? 4 : 1;
}

BorderConstants BorderConstantsOf(IUnknown* texture, DWORD colour, LONG width, double alpha, const RECT* rect) {
  const LONG fcc = PixelFormatOf(texture);
  BorderConstants c{};
  DX_ShaderColour(fcc, colour, c.color);
  const TexelExtent size = TexelSize(DX_TextureDescGet(texture));
  const double w = size.cx, h = size.cy;
  const double rows = fcc == eQvCC_NV12 ? 1.5 : 1.0;
  const double dx = static_cast<double>(width / PixelsPerTexel(fcc)), dy = width * rows;
  if (rect) {
    const double left = rect->left / PixelsPerTexel(fcc), right = rect->right / PixelsPerTexel(fcc);
    const double top = rect->top * rows, bottom = rect->bottom * rows;
    c.borderMin[0] = FLOAT((left + dx) / w), c.borderMin[1] = FLOAT((top + dy) / h);
    c.borderMax[0] = FLOAT((right - dx) / w), c.borderMax[1] = FLOAT((bottom - dy) / h);
  } else {
    c.borderMin[0] = FLOAT(dx / w), c.borderMin[1] = FLOAT(dy / h);
    c.borderMax[0] = FLOAT(1 - dx / w), c.borderMax[1] = FLOAT(1 - dy / h);
  }
  c.alpha = FLOAT(alpha);
  c.txSize[0] = FLOAT(w), c.txSize[1] = FLOAT(h);
  return c;
}

}  // namespace

HRESULT DX_TextureFlush(IUnknown* textureOrDevice) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, textureOrDevice, &context);
  if (!context) return E_NOINTERFACE;
  context->ClearState();
  context->Flush();
  return S_OK;
}

HRESULT DX_TextureCreate(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* desc, ID3D11Texture2D** texture) {
  if (!device || !desc || !texture) return E_INVALIDARG;
  VzUzaro clock;
  clock.TimeSet(0);
  D3D11_TEXTURE2D_DESC wanted = *desc;
  int attempt = 0;
  for (;;) {
    if (RefusalOf(wanted.Format).load()) wanted.BindFlags &= ~static_cast<UINT>(D3D11_BIND_UNORDERED_ACCESS);
    const HRESULT hr = device->CreateTexture2D(&wanted, nullptr, texture);
    const CComBSTR text = DX_TextureDescText(&wanted);
    if (hr == E_OUTOFMEMORY) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "DX_TextureCreate",
                  u"_pDevice->CreateTexture2D(%ws) E_OUTOFMEMORY Attempt:%d/%d Clock:%ws", text.m_str, attempt,
                  kAttempts, (LPCWSTR)TimeText(clock.TimeGet()));
      if (++attempt >= kAttempts) return E_OUTOFMEMORY;
      DX_TextureFlush(device);
      continue;
    }
    if (hr == E_INVALIDARG && (wanted.BindFlags & D3D11_BIND_UNORDERED_ACCESS)) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "DX_TextureCreate",
                  u"_pDevice->CreateTexture2D(%ws) D3D11_BIND_UNORDERED_ACCESS Attempt:%d/%d Clock:%ws", text.m_str,
                  attempt, kAttempts, (LPCWSTR)TimeText(clock.TimeGet()));
      VX_ASSERT_TEXT_AT(kSource, false, "DX_TextureCreate() - Not support D3D11_BIND_UNORDERED_ACCESS");
      RefusalOf(wanted.Format).store(1);
      continue;
    }
    if (FAILED(hr) || attempt > 0)
      VX_TRACE_AT(kSource, eVxLL_Warning, "DX_TextureCreate",
                  u"_pDevice->CreateTexture2D(%ws) hr=%08X Attempt:%d/%d Clock:%ws", text.m_str, hr, attempt, kAttempts,
                  (LPCWSTR)TimeText(clock.TimeGet()));
    return hr;
  }
}

HRESULT DX_TextureFillRectEx(bool blend, IUnknown* texture, LPCSTR code, const void* constants, size_t constantsSize,
                             const RECT* rect, const DX_ROTATE_PARAMS* rotate) {
  if (!texture) return E_INVALIDARG;
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!DX_DeviceGet(&device, texture, &context) || !context) return E_UNEXPECTED;
  CComQIPtr<ID3D10Multithread> protect(device);
  VX_ASSERT_TEXT_AT(kSource, protect, "m_qpMTProtect");
  if (protect) {
    VX_ASSERT_TEXT_AT(kSource, protect->GetMultithreadProtected(), "m_qpMTProtect->GetMultithreadProtected()");
    protect->Enter();
  }
  HRESULT hr = FillGeometry(context, texture, rect, rotate);
  if (SUCCEEDED(hr)) hr = ShaderDraw(blend, texture, code, constants, constantsSize);
  if (SUCCEEDED(hr) && ObjectPropsBoolGet(nullptr, u"gpu.force_flush", 0) != 0) context->Flush();
  if (protect) protect->Leave();
  return hr;
}

HRESULT DX_TextureFillRect(IUnknown* texture, double alpha, const RECT* rect) {
  if (!texture) return E_INVALIDARG;
  FLOAT grey[4];
  GreyFor(PixelFormatOf(texture), grey);
  return ColourFill(texture, grey, alpha, rect, nullptr);
}

HRESULT DX_TextureFillRectColor(IUnknown* texture, const FLOAT colour[4], double alpha, const RECT* rect) {
  return ColourFill(texture, colour, alpha, rect, nullptr);
}

HRESULT DX_TextureShaderRun(IUnknown* texture, LPCSTR code, const void* constants, size_t constantsSize,
                            const RECT* rect) {
  return DX_TextureFillRectEx(true, texture, code, constants, constantsSize, rect, nullptr);
}

HRESULT DX_FrameFillRect(IUnknown* frame, double alpha, const RECT* rect) {
  return ForFieldTextures(frame, E_INVALIDARG, [&](IUnknown* texture) { return DX_TextureFillRect(texture, alpha, rect); });
}

void DX_ShaderColour(LONG fcc, DWORD colour, FLOAT out[4]) {
  const double r = (colour & 0xFF) / 255.0, g = ((colour >> 8) & 0xFF) / 255.0, b = ((colour >> 16) & 0xFF) / 255.0;
  const double a = ((colour >> 24) & 0xFF) / 255.0;
  if (!Packed422(fcc)) {
    out[0] = FLOAT(r), out[1] = FLOAT(g), out[2] = FLOAT(b), out[3] = FLOAT(a);
    return;
  }
  PackedTexel(fcc, r, g, b, out);
}

HRESULT DX_TextureClearRect(IUnknown* texture, double alpha) {
  if (!texture) return E_INVALIDARG;
  FLOAT black[4];
  DX_ShaderColour(PixelFormatOf(texture), 0, black);
  return ColourFill(texture, black, alpha, nullptr, nullptr);
}

HRESULT DX_FrameClear(IUnknown* frame, double alpha) {
  return ForFieldTextures(frame, E_INVALIDARG, [&](IUnknown* texture) { return DX_TextureClearRect(texture, alpha); });
}

HRESULT DX_TextureDrawBorder(IUnknown* texture, DWORD colour, LONG width, double alpha, const RECT* rect,
                             const DX_ROTATE_PARAMS* rotate) {
  if (!texture) return E_INVALIDARG;
  const BorderConstants constants = BorderConstantsOf(texture, colour, width, alpha, rect);
  return DX_TextureFillRectEx(true, texture, DXShaders::kPS_Border, &constants, sizeof constants, rect, rotate);
}

HRESULT DX_FrameDrawBorder(IUnknown* frame, DWORD colour, LONG width, double alpha, const RECT* rect,
                           const DX_ROTATE_PARAMS* rotate) {
  return ForFieldTextures(frame, E_POINTER, [&](IUnknown* texture) {
    return DX_TextureDrawBorder(texture, colour, width, alpha, rect, rotate);
  });
}
