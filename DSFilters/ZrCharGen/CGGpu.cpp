// The generator's GPU drawing helpers: frames made on the GPU from pictures in memory, the wait
// for a frame's GPU work, a frame's textures (one per field), and the border and colour fill
// drawn into them by pixel shaders.
#include <string>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "CoZrCharGen.h"
#include "DirectX/DXBase.h"
#include "DirectX/DXFillRect.h"
#include "DirectX/DXTexture.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CGGpu";

// The constants of the border shader (register b0).
struct RectSize {
  FLOAT color[4];
  FLOAT borderMin[2];
  FLOAT borderMax[2];
  FLOAT alpha;
  FLOAT txSize[2];
  FLOAT pad;
};
// Constant buffers are sized in multiples of 16 bytes. The members the shader declares end at byte
// 44, and `pad` fills the last register.
static_assert(sizeof(RectSize) == 48);

constexpr char kBorderHead[] =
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
    "\tfloat factor = ";
// Inside the border, factor 1 becomes weight 0 and the sampled texel comes back unchanged.
// Outside, the weight is alpha: 0.25 mixes a quarter of the colour with three quarters of the
// texture. Pos.xy counts target pixels, so dividing by txSize turns it into a 0 to 1 coordinate.
constexpr char kBorderTail[] =
    "\tfactor = (1.0 - factor)*alpha;\n"
    "\treturn color*factor + tx.Sample(sam, input.Pos.xy/txSize)*(1.0 - factor);\n}";

LONG PixelFormatOf(IUnknown* texture) {
  // ARGB32 stands unless the texture's tag overwrites it.
  LONGLONG format = eQvCC_ARGB32;
  DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &format);
  return static_cast<LONG>(format);
}

bool Packed422(LONG fcc) { return fcc == eQvCC_YUY2 || fcc == eQvCC_UYVY || fcc == eQvCC_HDYC; }

// Pixels a texel holds horizontally.
LONG PixelsPerTexel(LONG fcc) {
  if (Packed422(fcc)) return 2;
  return fcc == eQvCC_NV12 || fcc == eQvCC_RGB8 ? 4 : 1;
}

// The inside test of the selected sides (1 left, 2 top, 4 right, 8 bottom): 1 inside the border.
std::string BorderShader(BYTE sides) {
  std::string factor;
  const bool left = sides & 1, top = sides & 2, right = sides & 4, bottom = sides & 8;
  if (left && right)
    factor = "step(borderMin.x,input.Tex.x)*step(input.Tex.x, borderMax.x)";
  else if (left)
    factor = "step(borderMin.x,input.Tex.x)";
  else if (right)
    factor = "step(input.Tex.x, borderMax.x)";
  std::string vertical;
  if (top && bottom)
    vertical = "*step(borderMin.y, input.Tex.y)*step(input.Tex.y, borderMax.y)";
  else if (top)
    vertical = "*step(borderMin.y, input.Tex.y)";
  else if (bottom)
    vertical = "*step(input.Tex.y, borderMax.y)";
  // Each vertical term starts with "*" to join a horizontal one. With top or bottom alone that
  // operator would open the expression and the shader would not compile.
  if (factor.empty() && !vertical.empty()) vertical.erase(0, 1);
  factor += vertical;
  // With no side selected every pixel counts as inside, so the texture keeps its content.
  if (factor.empty()) factor = "1.0";
  return kBorderHead + factor + ";\n" + kBorderTail;
}

// The textures the field selector names: 0 texture 0; above 0 texture 1 (texture 0 without one);
// below 0 both.
template <class Draw>
HRESULT ForFields(IUnknown* frame, INT field, const Draw& draw) {
  ID3D11Texture2D* textures[2] = {nullptr, nullptr};
  // Callers see only two failures from here: E_NOINTERFACE for an object without the GPU
  // interface, and E_POINTER for everything else.
  if (const HRESULT hr = CCoCharGen::FrameTexturesGet(frame, textures); FAILED(hr)) return hr == E_NOINTERFACE ? hr : E_POINTER;
  CComPtr<ID3D11Texture2D> first, second;
  // Attach takes over the references FrameTexturesGet handed out without adding one, so they are
  // released on every return below.
  first.Attach(textures[0]);
  second.Attach(textures[1]);
  if (!first) return E_POINTER;
  if (field == 0 || (field > 0 && !second)) return draw(first.p);
  if (field > 0) return draw(second.p);
  HRESULT hr = draw(first.p);
  if (second) hr = draw(second.p);
  return hr;
}

}  // namespace

HRESULT CCoCharGen::GpuFrameCreate(const VX_AV_PROPS& props, const BYTE* pixels, IQvFrame** frame) {
  if (!frame) return E_POINTER;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  // `*frame` must be null or a reference the caller owns, since it is released here. It is cleared
  // at once so that a later failure leaves null, not a dangling pointer. Without a factory the old
  // frame is left in place.
  if (*frame) (*frame)->Release();
  *frame = nullptr;
  // The factory takes a non-const pointer; the copy keeps the caller's properties out of its
  // reach.
  VX_AV_PROPS copy = props;
  CComPtr<IUnknown> made;
  const HRESULT hr = factory->QvFrameCreateFromMem(&copy, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(pixels)), 0,
                                                   0, &made, CComBSTR(u"gpu=true"));
  if (FAILED(hr)) return hr;
  // A success code without an object is turned into a failure here, before `made` is dereferenced.
  if (!made) {
    VX_TRACE_AT(kSource, eVxLL_Error, "GpuFrameCreate", u"###Assert### %ls\n", u"cpQvFrame");
    return E_UNEXPECTED;
  }
  // The query adds the reference the caller receives; `made` drops its own on return.
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(frame));
}

HRESULT CCoCharGen::ItemFrameFromMemory(const PIC_PROPS& picture, const BYTE* pixels, IQvFrame** frame) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_ARGB32;
  props.vidProps.nWidth = picture.nWidth;
  // The height goes in negative whichever sign the picture carries: 1080 and -1080 both become
  // -1080.
  props.vidProps.nHeight = -std::abs(picture.nHeight);
  // Bytes from one row to the next at 4 bytes a pixel. A row width above 0 wins over the picture
  // width: 1920 visible pixels in rows of 2048 give 8192.
  props.vidProps.nRowBytes = (picture.nRowWidth > 0 ? picture.nRowWidth : picture.nWidth) * 4;
  return GpuFrameCreate(props, pixels, frame);
}

void CCoCharGen::FrameWaitAsync(IUnknown* frame) {
  if (CComQIPtr<IQvFrame> qv(frame); qv) qv->QvWaitAsync();
}

// Hands out up to two textures as references the caller must release. Texture 0 is required. The
// second slot stays null when the frame has no second texture or it is not an ID3D11Texture2D, and
// the call still succeeds.
HRESULT CCoCharGen::FrameTexturesGet(IUnknown* frame, ID3D11Texture2D** textures) {
  CComQIPtr<IQvFrameGPU> gpu(frame);
  if (!gpu) return E_NOINTERFACE;
  CComPtr<IUnknown> first, second;
  if (FAILED(gpu->QvVideoGetTexture(0, &first, nullptr)) || !first) return HRESULT_FROM_WIN32(4306);
  if (FAILED(gpu->QvVideoGetTexture(1, &second, nullptr))) second.Release();
  // With a null array the call only tests whether the frame has texture 0.
  if (!textures) return S_OK;
  textures[0] = textures[1] = nullptr;
  if (const HRESULT hr = first->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&textures[0])); FAILED(hr))
    return hr;
  if (second) second->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&textures[1]));
  return S_OK;
}

// Generates the shader for the chosen sides and gives it the inner edge of the border as 0 to 1
// texture coordinates. A width of 10 on a whole 1920x1080 ARGB32 texture puts the inside between
// 10/1920 and 1 - 10/1920 across, and between 10/1080 and 1 - 10/1080 down.
HRESULT CCoCharGen::TextureBorderDraw(IUnknown* texture, DWORD colour, LONG width, double alpha, const RECT* rect,
                                      BYTE sides) {
  if (!texture) return E_INVALIDARG;
  const std::string code = BorderShader(sides);
  const LONG fcc = PixelFormatOf(texture);
  RectSize constants{};
  DX_ShaderColour(fcc, colour, constants.color);
  const LONG n = PixelsPerTexel(fcc);
  // Horizontal distances are counted in texels, with whole-number division: a width of 10 in YUY2
  // is 5. For NV12 vertical distances grow by half, so 10 becomes 15.
  const double dx = width / n, dy = fcc == eQvCC_NV12 ? width * 1.5 : width;
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  // A DXGI YUY2 texture reports its width in pixels, two to a texel. Halving it puts `w` in the
  // same unit as `dx`.
  const double w = desc.Format == DXGI_FORMAT_YUY2 ? desc.Width / 2.0 : desc.Width, h = desc.Height;
  if (!rect) {
    constants.borderMin[0] = FLOAT(dx / w), constants.borderMin[1] = FLOAT(dy / h);
    constants.borderMax[0] = FLOAT(1 - dx / w), constants.borderMax[1] = FLOAT(1 - dy / h);
  } else {
    const double scale = fcc == eQvCC_NV12 ? 1.5 : 1.0;
    // The rectangle's edges are converted like the border width, then moved inwards by it. In
    // YUY2, 100 to 500 becomes texels 50 to 250, and a width of 10 leaves 55 to 245 as the inside.
    const double left = rect->left / n, right = rect->right / n;
    const double top = rect->top * scale, bottom = rect->bottom * scale;
    constants.borderMin[0] = FLOAT((left + dx) / w), constants.borderMin[1] = FLOAT((top + dy) / h);
    constants.borderMax[0] = FLOAT((right - dx) / w), constants.borderMax[1] = FLOAT((bottom - dy) / h);
  }
  constants.alpha = FLOAT(alpha);
  constants.txSize[0] = FLOAT(w), constants.txSize[1] = FLOAT(h);
  // Only the constants were scaled; `rect` is passed on in the caller's own units.
  return DX_TextureShaderRun(texture, code.c_str(), &constants, sizeof constants, rect);
}

HRESULT CCoCharGen::FrameBorderDraw(IUnknown* frame, DWORD colour, LONG width, double alpha, const RECT* rect,
                                    BYTE sides, INT field) {
  return ForFields(frame, field, [&](ID3D11Texture2D* texture) {
    return TextureBorderDraw(texture, colour, width, alpha, rect, sides);
  });
}

HRESULT CCoCharGen::FrameColorFill(IUnknown* frame, DWORD colour, double alpha, const RECT* rect, INT field) {
  return ForFields(frame, field, [&](ID3D11Texture2D* texture) {
    FLOAT values[4];
    // Converted anew for each texture, since the shader values depend on the pixel format that
    // texture is tagged with.
    DX_ShaderColour(PixelFormatOf(texture), colour, values);
    return DX_TextureFillRectColor(texture, values, alpha, rect);
  });
}
