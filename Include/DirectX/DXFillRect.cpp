#include "DirectX/DXFillRect.h"

#include <algorithm>
#include <atomic>
#include <cmath>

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
void GreyFor(LONG fcc, FLOAT out[4]) {
  const double g = 128.0 / 255.0;
  if (!Packed422(fcc)) {
    out[0] = out[1] = out[2] = static_cast<FLOAT>(g);
    out[3] = 1;
    return;
  }
  const auto y = static_cast<FLOAT>(0.257 * g + 0.504 * g + 0.098 * g + 0.0625);
  const auto cb = static_cast<FLOAT>(-0.148 * g - 0.291 * g + 0.439 * g + 0.5);
  const auto cr = static_cast<FLOAT>(0.439 * g - 0.368 * g - 0.071 * g + 0.5);
  if (fcc == eQvCC_YUY2) {
    out[0] = y, out[1] = cb, out[2] = y, out[3] = cr;
  } else {
    out[0] = cb, out[1] = y, out[2] = cr, out[3] = y;
  }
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

// The viewport and the quad of the fill: the whole texture, or the rectangle in texels with the
// same texture coordinates.
HRESULT FillGeometry(ID3D11DeviceContext* context, IUnknown* texture, const RECT* rect) {
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  const TexelExtent size = TexelSize(desc);
  HRESULT hr = S_OK;
  RECT viewport{0, 0, size.cx, size.cy};
  if (!rect || rect->left >= rect->right || rect->top >= rect->bottom) {
    hr = DX11Device::Vertext_DataSet(context, nullptr, nullptr);
  } else {
    viewport = TexelRect(*rect, PixelFormatOf(texture));
    const FLOAT w = static_cast<FLOAT>(size.cx), h = static_cast<FLOAT>(size.cy);
    const DX11Device::DX_QuadTexRect quad{0, viewport.left / w, viewport.top / h, viewport.right / w,
                                          viewport.bottom / h};
    hr = DX11Device::Vertext_DataSet(context, nullptr, &quad);
  }
  if (FAILED(hr)) return hr;
  DX11Device::Viewport_Set(context, viewport);
  // The neutral transform also for the whole texture: a cleared context holds no vertex constants.
  return DX11Device::VS_SetConstants(context, kNeutralTransform);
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

HRESULT FillDraw(IUnknown* texture, const FLOAT colour[4], double alpha) {
  FillConstants constants{};
  std::copy(colour, colour + 4, constants.color);
  constants.alpha = static_cast<FLOAT>(alpha);
  DX11Device::BlendState_Reset(texture);
  if (alpha >= 1) {
    return DX11Device::PixelShader_Execute(nullptr, texture, DXShaders::kPS_FillRect, &constants, sizeof constants, -1,
                                           1, nullptr, nullptr);
  }
  // The blend reads the old picture from a copy of it.
  return ShaderOverCopy(texture, DXShaders::kPS_FillRectBlend, &constants, sizeof constants);
}

// A draw into the rectangle of the texture under the device's multithread protection.
template <class Draw>
HRESULT RectDraw(IUnknown* texture, const RECT* rect, const Draw& draw) {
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
  HRESULT hr = FillGeometry(context, texture, rect);
  if (SUCCEEDED(hr)) hr = draw();
  if (SUCCEEDED(hr) && ObjectPropsBoolGet(nullptr, u"gpu.force_flush", 0) != 0) context->Flush();
  if (protect) protect->Leave();
  return hr;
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

HRESULT DX_TextureFillRect(IUnknown* texture, double alpha, const RECT* rect) {
  if (!texture) return E_INVALIDARG;
  FLOAT grey[4];
  GreyFor(PixelFormatOf(texture), grey);
  return DX_TextureFillRectColor(texture, grey, alpha, rect);
}

HRESULT DX_TextureFillRectColor(IUnknown* texture, const FLOAT colour[4], double alpha, const RECT* rect) {
  return RectDraw(texture, rect, [&] { return FillDraw(texture, colour, alpha); });
}

HRESULT DX_TextureShaderRun(IUnknown* texture, LPCSTR code, const void* constants, size_t constantsSize,
                            const RECT* rect) {
  return RectDraw(texture, rect, [&] {
    DX11Device::BlendState_Reset(texture);
    return ShaderOverCopy(texture, code, constants, constantsSize);
  });
}

HRESULT DX_FrameFillRect(IUnknown* frame, double alpha, const RECT* rect) {
  CComQIPtr<IQvFrameGPU> gpu(frame);
  if (!gpu) return E_INVALIDARG;
  HRESULT hr = E_INVALIDARG;
  for (LONG field = 0; field < 2; ++field) {
    CComPtr<IUnknown> texture;
    if (FAILED(gpu->QvVideoGetTexture(field, &texture, nullptr)) || !texture) break;
    hr = DX_TextureFillRect(texture, alpha, rect);
  }
  return hr;
}
