/*
 * Copies, scales, mirrors, rotates and converts Direct3D 11 textures, by shader draws or by the
 * D3D11 video processor. DXV_Copy first tries DX_TextureCopyRGB, which ends in a plain copy or in
 * DX_TextureTransformRGB, and turns to DXV_CopyYUV when that fails. DXV_CopyYUV holds
 * m_csProcessor while _Init makes or keeps a processor, StreamStateApply sets the rectangles and
 * the blit runs. Reductions read a mip-mapped cut that stays attached to the source texture for
 * the next draw. QvFrame_CombineFields pairs fields across calls through m_qpFieldPending.
 * Processors are shared by name through a locked map.
 */
#include "DirectX/DX11VideoProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <limits>

#include "Base/VxAudioCalc.h"
#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Base/VxSettings.h"
#include "DirectX/DXDevice.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/DXShaders.h"
#include "DirectX/DXTexture.h"
#include "d3d11cpu.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DX11VideoProcessor";

// The values are bits: both together (3) turn the picture by 180 degrees, and the mirrors of two
// sides combine by exclusive or.
enum eMirror : UINT { eM_None = 0, eM_Horizontal = 1, eM_Vertical = 2 };

// The PS_FLIP_CONVERT constants: fHorzFlip, fVertFlip, fHeight, fFieldShift, then vecR, vecG,
// vecB, vecA and vecShift.
struct FlipConvertConstants {
  FLOAT fHorzFlip, fVertFlip, fHeight, fFieldShift;
  FLOAT matrix[20];
};
// 24 floats make 96 bytes, six shader registers of 16: the four scalars fill the first, the matrix
// rows and the shift the other five. A constant buffer's size has to be a multiple of 16, and a
// field added in the middle would move every register after it.
static_assert(sizeof(FlipConvertConstants) == 96);

// Exchanges reversed sides; the mirror flags of what was exchanged.
UINT Normalise(RECT& r) {
  // Each swap and its flag are one comma expression under the `if`, so a flag is set only with its
  // swap. {100, 0, 0, 50} becomes {0, 0, 100, 50} with eM_Horizontal; a rectangle with equal sides
  // stays as it is.
  UINT flags = eM_None;
  if (r.left > r.right) std::swap(r.left, r.right), flags |= eM_Horizontal;
  if (r.top > r.bottom) std::swap(r.top, r.bottom), flags |= eM_Vertical;
  return flags;
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// The levels of the cut a reduction by `q` takes; below 2 no cut.
INT MipLevelsFor(double q) { return q > 1.05 ? INT(std::log2(q) + 1.33) : 1; }

// What a cut was made of: the source's rectangle, the levels, the full-size levels it goes without
// and the source's write count then.
struct CutKey {
  RECT rect;
  INT levels;
  INT skipped;
  UINT64 writes;
  bool operator==(const CutKey& o) const {
    return rect.left == o.rect.left && rect.top == o.rect.top && rect.right == o.rect.right &&
           rect.bottom == o.rect.bottom && levels == o.levels && skipped == o.skipped && writes == o.writes;
  }
};

// Lets go of a cut that no longer serves its source, taking over the caller's reference: an
// allocator's cut goes back into the cache, where the next cut of that size takes it again, unless
// a draw still holds it.
void CutLetGo(ID3D11Texture2D* source, ID3D11Texture2D* cut) {
  // Clearing the entry first drops the source's own reference, so that no later lookup finds this
  // cut.
  source->SetPrivateDataInterface(DX_TagGuid(DX_TAG_CUT), nullptr);
  CComPtr<IUnknown> allocator;
  const bool pooled = SUCCEEDED(DX_TextureAllocatorGet(cut, &allocator)) && allocator;
  // The holder is made before the caller's reference goes, so the texture has an owner throughout;
  // releasing the holder at the end gives up this function's last hold on it.
  DX11Texture* holder = DX11TextureNew(cut, !pooled);
  cut->Release();
  if (holder) holder->Release();
}

// The cut kept on the source for the key, held as an external texture; empty when there is none or
// it was made of another rectangle or before the source's last write (then it is let go).
CAutoObj<DX11Texture> KeptCut(ID3D11Texture2D* source, const CutKey& key) {
  CAutoObj<DX11Texture> holder;
  IUnknown* stored = nullptr;
  UINT size = sizeof stored;
  // A write count of 0 means that nothing can tell whether the source has changed, so no cut is
  // looked up, just as CutKeep stores none.
  if (key.writes == 0 || FAILED(source->GetPrivateData(DX_TagGuid(DX_TAG_CUT), &size, &stored)) || !stored)
    return holder;
  ID3D11Texture2D* cut = nullptr;
  stored->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&cut));
  // GetPrivateData adds a reference to an interface it returns. It is given back here, once
  // QueryInterface has taken one for `cut`.
  stored->Release();
  if (!cut) return holder;
  CutKey made{};
  UINT bytes = sizeof made;
  // A cut without a key, with a key of another size or with any differing field is dropped at
  // once. The source has one slot for a cut, so two rectangles reduced in turn from the same
  // source replace each other's cut.
  if (FAILED(cut->GetPrivateData(DX_TagGuid(DX_TAG_CUT_OF), &bytes, &made)) || bytes != sizeof made ||
      !(made == key)) {
    CutLetGo(source, cut);
    return holder;
  }
  DX11Texture* texture = DX11TextureNew(cut, true);
  cut->Release();
  holder.Set(texture);
  texture->Release();
  return holder;
}

// The most levels of the full-size chain that a reduction by `q` of the rectangle never reads: its
// draw takes levels floor(log2 q) and below only, and each level left out must halve exactly (sides
// that every step halves, 8-bit channels, which a mip chain averages bytewise). 0: the whole chain.
INT CutLevelsSkipped(const D3D11_TEXTURE2D_DESC& source, const RECT& s, double q, INT levels) {
  // For other formats the answer is 0, and DX_TextureTransformRGB then cuts the rectangle at full
  // size.
  const bool eightBit = source.Format == DXGI_FORMAT_B8G8R8A8_UNORM || source.Format == DXGI_FORMAT_R8G8B8A8_UNORM;
  if (!eightBit) return 0;
  INT skipped = 0;
  // With q = 4, 3 levels and a 400x200 rectangle the loop passes for 2 and for 4 and stops at
  // skipped = 2, since one level has to remain. A width of 402 divides by 2 but not by 4, so it
  // stops at 1.
  while (skipped + 1 < levels && q >= double(2 << skipped) && Width(s) % (2 << skipped) == 0 &&
         Height(s) % (2 << skipped) == 0)
    ++skipped;
  return skipped;
}

// The chain of a reduction's cut without its `skipped` full-size levels: its first level the
// rectangle halved that many times straight from the source, in one pass and with the mip chain's
// sums, the levels below made from it. The levels that such a draw never reads are not made.
HRESULT ReducedCut(ID3D11Texture2D* source, const RECT& s, INT levels, INT skipped, DX11Texture** out) {
  // The 400x200 rectangle with 2 of 3 levels skipped gives a 100x50 cut with one level. The shifts
  // lose nothing, because CutLevelsSkipped accepted only sides that divide evenly.
  const RECT part{0, 0, Width(s) >> skipped, Height(s) >> skipped};
  DX11Texture* created = nullptr;
  if (const HRESULT hr = DX_TextureCutCreate(source, &part, &created, levels - skipped); FAILED(hr)) return hr;
  CAutoObj<DX11Texture> made{CAutoObjAdopt<DX11Texture>{created}};
  CComPtr<ID3D11Texture2D> cut = DX11TextureTexGet(made);
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, cut);
  {
    // The device lock covers just the halving. The scope ends it before the caller takes the lock
    // again for its draw.
    DX_MTLock lock(device);
    if (const HRESULT hr = D3D11Cpu_TextureHalved(source, &s, UINT(skipped), cut); FAILED(hr)) return hr;
  }
  *out = made.Get();
  return S_OK;
}

// Keeps the cut on the source for the next reduction of the same rectangle.
void CutKeep(ID3D11Texture2D* source, ID3D11Texture2D* cut, const CutKey& key) {
  if (key.writes == 0 || !cut) return;
  // The key goes onto the cut and the cut onto the source. SetPrivateDataInterface takes a
  // reference of its own, so the cut lives on after the caller's holder ends, and a cut stored
  // before under the same tag is released.
  cut->SetPrivateData(DX_TagGuid(DX_TAG_CUT_OF), sizeof key, &key);
  source->SetPrivateDataInterface(DX_TagGuid(DX_TAG_CUT), cut);
}
}  // namespace

// Puts the pixel shader together from text pieces, so that a draw pays only for what it uses.
// `matrixCount` counts floats, not matrices; the order of the pieces is the order of the shader's
// source and has to stay: resources, constants, start, mirror, sample, matrix, end.
std::string DX_TransformRGBShaderText(bool mirror, size_t matrixCount) {
  using namespace DXShaders;
  std::string text = kPS_FlipConvert_Resources;
  // The constants are declared only when a later piece reads them; a plain scaling goes without
  // them.
  if (mirror || matrixCount) text += kPS_FlipConvert_Constants;
  text += kPS_FlipConvert_Begin;
  if (mirror) text += kPS_FlipConvert_Mirror;
  text += kPS_FlipConvert_Sample;
  const size_t bytes = matrixCount * sizeof(FLOAT);
  // 12 floats are 48 bytes and take the 3x4 form, 13 are 52 bytes and take the 4x4 form.
  // BlendMatrix divides short from long matrices at the same count, so the two limits have to
  // change together.
  if (bytes > 51)
    text += kPS_FlipConvert_Matrix4x4;
  else if (bytes > 0)
    text += kPS_FlipConvert_Matrix3x4;
  return text + kPS_FlipConvert_End;
}

namespace {
// The colour matrix of a copy blended at `alpha` (20 floats: rows vecR, vecG, vecB, vecA, then
// vecShift): the given one, a short one widened (each row's fourth value its channel's shift, alpha
// kept) or none as the identity; its alpha row and shift scaled by `alpha`.
std::vector<FLOAT> BlendMatrix(const FLOAT* matrix, size_t count, double alpha) {
  std::vector<FLOAT> m(20, 0.0f);
  // From 13 floats on the input already has the layout of rows and shift. It is copied as it
  // stands, what it lacks up to 20 stays zero, and anything beyond 20 is ignored.
  if (count >= 13) {
    std::copy(matrix, matrix + std::min<size_t>(count, 20), m.begin());
  } else {
    for (int row = 0; row < 3; ++row) {
      // The identity is written first and then overwritten by the values given, so a count of 0
      // leaves the identity. The fourth value of row 0, matrix[3], goes to m[16], the red entry of
      // vecShift.
      m[size_t(row) * 4 + size_t(row)] = 1.0f;
      for (int c = 0; c < 4 && size_t(row * 4 + c) < count; ++c) {
        const FLOAT value = matrix[row * 4 + c];
        if (c < 3) m[size_t(row) * 4 + size_t(c)] = value;
        else m[16 + size_t(row)] = value;
      }
    }
    // A short matrix says nothing about alpha, so alpha passes through with factor 1 before the
    // scaling below.
    m[15] = 1.0f;
  }
  // Indices 12 to 15 are the alpha row and 19 is the alpha shift. At alpha 0.25 an opaque pixel
  // leaves the shader with alpha 0.25 and its colour unscaled; the blend state then multiplies the
  // colour.
  for (size_t i : {size_t(12), size_t(13), size_t(14), size_t(15), size_t(19)}) m[i] *= FLOAT(alpha);
  return m;
}

// The blend of a copy over the destination by the copy's alpha.
CComPtr<ID3D11BlendState> AlphaBlendState(ID3D11Device* device) {
  D3D11_BLEND_DESC desc{};
  D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
  // Colour becomes source * a + destination * (1 - a). Alpha takes the source with factor ONE, so
  // a = 0.25 over an opaque destination gives 0.25 + 0.75 = 1 and the destination stays opaque.
  target.BlendEnable = TRUE;
  target.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  target.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  target.BlendOp = D3D11_BLEND_OP_ADD;
  target.SrcBlendAlpha = D3D11_BLEND_ONE;
  target.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  target.RenderTargetWriteMask = 0x0F;  // every channel
  CComPtr<ID3D11BlendState> state;
  if (device) device->CreateBlendState(&desc, &state);
  return state;
}
}  // namespace

// Draws a rectangle of one RGB texture into a rectangle of another, scaled, mirrored,
// colour-converted and blended as asked. Both rectangles are normalised and clipped first, and the
// mirror goes into the shader constants instead. Returns S_FALSE without drawing when clipping
// leaves nothing, and E_INVALIDARG for a null texture.
HRESULT DX_TextureTransformRGB(IUnknown* source, IUnknown* destination, const RECT* sourceRect,
                               const RECT* destinationRect, const FLOAT* matrix, size_t matrixCount,
                               const FLOAT* clearColour, IQvSideData* store, double alpha) {
  VX_ASSERT_TEXT_AT(kSource, source && destination, "_pTexSrc && _pTexDst");
  if (!source || !destination) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC src = DX_TextureDescGet(source), dst = DX_TextureDescGet(destination);
  VX_ASSERT_TEXT_AT(kSource, !DX_FormatIsVideo(src.Format) && !DX_FormatIsVideo(dst.Format),
                    "!DX_IsYUV(descTexSrc.Format) && !DX_IsYUV(descTexDst.Format)");
  // A count without a matrix is dropped here, so the copies further down never read through a null
  // pointer.
  if (!matrix) matrixCount = 0;
  const bool blend = alpha < 1.0;
  std::vector<FLOAT> blended;
  if (blend) {
    // Blending always needs a matrix, because the alpha is applied through its alpha row. The
    // vector has to outlive `matrix`, which points into it from here on. A negative alpha counts
    // as 0.
    blended = BlendMatrix(matrix, matrixCount, std::max(alpha, 0.0));
    matrix = blended.data();
    matrixCount = blended.size();
  }

  // The rectangles, normalised, with the mirrors their reversed sides ask for.
  RECT s{0, 0, LONG(src.Width), LONG(src.Height)};
  UINT sourceMirror = eM_None, destinationMirror = eM_None;
  // An empty source rectangle means the whole source, whereas an empty destination rectangle is a
  // position.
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
  // A mirror on both sides cancels out: reversing left and right in the source and in the
  // destination draws the picture the right way round. After Normalise the rectangles no longer
  // show a mirror, so these flags are its only record.
  const UINT mirror = sourceMirror ^ destinationMirror;

  FlipConvertConstants constants{};
  constants.fHorzFlip = (mirror & eM_Horizontal) ? 1.0f : 0.0f;
  constants.fVertFlip = (mirror & eM_Vertical) ? 1.0f : 0.0f;
  // The height is read here because `s` is set to zeros further down once a cut replaces the
  // source.
  constants.fHeight = FLOAT(Height(s));
  constants.fFieldShift = 0.75f;
  // The constants hold 20 floats, so a longer matrix is cut off instead of writing past the
  // struct; for a shorter one the remaining values stay zero.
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
  // sampler takes a level near the target size instead of skipping source pixels. The cut is kept
  // on the source and serves again while the source is not written.
  const double q = std::min(double(Width(s)) / Width(d), double(Height(s)) / Height(d));
  const INT levels = MipLevelsFor(q);
  const INT skipped = CutLevelsSkipped(src, s, q, levels);
  // The write count is read before the cut is made. If the source is written in between, the
  // stored key no longer matches at the next lookup and the cut is made again.
  CutKey key{s, levels, skipped, D3D11Cpu_TextureWrites(texture)};
  bool fresh = false;
  if (levels >= 2) {
    CAutoObj<DX11Texture> kept = KeptCut(texture, key);
    if (DX11TextureHas(kept)) {
      LONGLONG format = -1;
      // The pixel format tag is not part of the key, so a kept cut may carry an older one; the
      // source's present tag is copied onto it at each reuse. The -1 marks a source without a tag.
      DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &format);
      if (format != -1) DX_DataSet(DX11TextureTexGet(kept), static_cast<LONG>(format));
      held = kept;
    } else {
      DX11Texture* cut = nullptr;
      // With skipped levels the cut starts at the reduced size; otherwise the rectangle is copied
      // whole with its mip levels. Either way the sampler sees a texture that holds just the
      // rectangle.
      const HRESULT hr = skipped ? ReducedCut(texture, s, levels, skipped, &cut)
                                 : DX_TextureCut(DX11TextureTexGet(held), &s, &cut, levels);
      VX_ASSERT_TEXT_AT(kSource, cut, "cpTexCut");
      if (FAILED(hr)) return hr;
      held.Set(cut);
      cut->Release();
      fresh = true;
    }
    // The cut begins at the rectangle's corner, so the old source coordinates no longer apply. The
    // empty rectangle stands for the whole texture.
    s = {0, 0, 0, 0};
  }

  CComPtr<ID3D11Texture2D> drawn = DX11TextureTexGet(held);
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, drawn);
  DX_MTLock lock(device);
  // The blend state belongs to the device's immediate context and outlasts a draw. It is reset
  // before this draw against what an earlier one left, and after a blended draw so that the next
  // one does not blend.
  DX11Device::BlendState_Reset(drawn);
  if (blend) {
    CComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(&context);
    const CComPtr<ID3D11BlendState> state = AlphaBlendState(device);
    if (context && state) context->OMSetBlendState(state, nullptr, 0xFFFFFFFF);
  }
  DX11Device::Geometry_Set(drawn, destination, &s, &d, store);
  IUnknown* sources[] = {drawn};
  const HRESULT hr = DX11Device::PixelShader_Execute(sources, destination, text.c_str(), &constants, sizeof constants,
                                                     D3D11_FILTER_MIN_MAG_MIP_LINEAR, 0, store, clearColour);
  if (blend) DX11Device::BlendState_Reset(drawn);
  // Kept once drawn: its mips are made by then.
  if (fresh && SUCCEEDED(hr)) CutKeep(texture, drawn, key);
  return hr;
}

// ---- the video processor object ----

namespace {
// The order is the preference: FormatDIChoose takes the first one the processor accepts in both
// directions.
constexpr DXGI_FORMAT kFormatsDI[] = {DXGI_FORMAT_YUY2, DXGI_FORMAT_NV12, DXGI_FORMAT_AYUV, DXGI_FORMAT_P010,
                                      DXGI_FORMAT_P016};
constexpr UINT kStreamFilters = 8;
// Entry 0 is the output's colour space, entries 1 to 16 those of input streams 0 to 15.
constexpr UINT kColourSpaces = 17;

// Processing usage, full-range RGB, BT.709, conventional YCbCr, nominal range 16-235.
D3D11_VIDEO_PROCESSOR_COLOR_SPACE ColourSpaceDefault() {
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE cs{};
  cs.Usage = 1, cs.RGB_Range = 0, cs.YCbCr_Matrix = 1, cs.YCbCr_xvYCC = 0, cs.Nominal_Range = 1;
  return cs;
}

// A rectangle with both sides set, its reversed sides exchanged; false for an empty one.
bool UsableNormalised(const RECT* in, RECT& out) {
  if (!in || in->left == in->right || in->top == in->bottom) return false;
  out = *in;
  Normalise(out);
  return true;
}
}  // namespace

// Without an output texture the output size is 0x0. The frame rates are a nominal 1/1, and the
// frame format is progressive whatever the input holds.
D3D11_VIDEO_PROCESSOR_CONTENT_DESC DXV_ContentDescMake(IUnknown* input, IUnknown* output, D3D11_VIDEO_USAGE usage) {
  const D3D11_TEXTURE2D_DESC in = DX_TextureDescGet(input);
  const D3D11_TEXTURE2D_DESC out = output ? DX_TextureDescGet(output) : D3D11_TEXTURE2D_DESC{};
  return {D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {1, 1}, in.Width, in.Height, {1, 1}, out.Width, out.Height, usage};
}

template <class T>
DXV11ProcessorBase<T>::DXV11ProcessorBase()
    : m_eUsage(ObjectPropsBoolGet(nullptr, u"gpu.high_quality_scaling", 1) ? D3D11_VIDEO_USAGE_OPTIMAL_QUALITY
                                                                         : D3D11_VIDEO_USAGE_OPTIMAL_SPEED) {
  // Close leaves the colour spaces alone, so the values set here last through a change of device
  // and _Init hands them to each new processor.
  for (auto& cs : m_arrColorSpace) cs = ColourSpaceDefault();
  ShaderContextMake();
}

// A side-data store of the processor's own for the shaders and vertex buffers of its copies.
template <class T>
void DXV11ProcessorBase<T>::ShaderContextMake() {
  const HRESULT hr = CoCreateInstance(CLSID_QvSideData, nullptr, CLSCTX_ALL, IID_IQvSideData,
                                      reinterpret_cast<void**>(&m_cpShaderContext));
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
}

// For a derived object this is the second Close, after the derived destructor's own. Each step can
// be repeated: released pointers are empty, and delete[] accepts null.
template <class T>
DXV11ProcessorBase<T>::~DXV11ProcessorBase() {
  Close();
}

// _Init fills all four members and Close empties them. The enumerator and the device are set last,
// so a processor that is only partly set up does not count as initialised.
template <class T>
bool DXV11ProcessorBase<T>::_IsInit() const {
  return m_cpDXV11ProcessorEnumerator && m_cpDXV11Processor && m_cpDXV11Device && m_cpDXV11Context;
}

template <class T>
void DXV11ProcessorBase<T>::Close() {
  m_cpDXV11Device.Release();
  m_cpDXV11Context.Release();
  m_cpDXV11Processor.Release();
  m_cpDXV11ProcessorEnumerator.Release();
  m_Caps = {};
  delete[] m_pRateCaps;
  // _Init expects a null pointer here before it allocates the array anew.
  m_pRateCaps = nullptr;
  m_cpShaderContext.Release();
}

// Makes the video processor for a device and frame format, or keeps the present one: S_OK means a
// new processor, S_FALSE that the old one serves on. DXV_CopyYUV calls it for each blit with
// m_csProcessor held, so the S_FALSE path is the usual one.
template <class T>
HRESULT DXV11ProcessorBase<T>::_Init(ID3D11Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) {
  constexpr const char* kFunction = "DXV11ProcessorBase<class DXV11Processor>::_Init";
  VX_ASSERT_TEXT_AT(kSource, device && desc, "_pD3D11Device && _pVPDesc");
  if (!device || !desc) return E_INVALIDARG;
  CComQIPtr<ID3D11VideoDevice> videoDevice(device);
  VX_ASSERT_TEXT_AT(kSource, videoDevice, "qpDXV11Device");
  CComPtr<ID3D11DeviceContext> immediate;
  device->GetImmediateContext(&immediate);
  CComQIPtr<ID3D11VideoContext> videoContext(immediate.p);
  VX_ASSERT_TEXT_AT(kSource, videoContext, "qpDXV11Context");
  if (!videoDevice || !videoContext) return E_NOINTERFACE;

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC old{};
  if (m_cpDXV11ProcessorEnumerator) {
    m_cpDXV11ProcessorEnumerator->GetVideoProcessorContentDesc(&old);
    // Only the device and the frame format decide. Going from 1920x1080 to 1280x720 keeps the
    // processor, since the sizes in the description are not compared.
    if (m_cpDXV11Device.IsEqualObject(device) && old.InputFrameFormat == desc->InputFrameFormat) {
      VX_ASSERT_TEXT_AT(kSource, _IsInit(), "_IsInit()");
      return S_FALSE;
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"INIT/REINIT: FrameFormat:%d->%d", INT(old.InputFrameFormat),
              INT(desc->InputFrameFormat));
  // The cast runs the derived class's Close, which also drops its held object and input queue; the
  // base version alone would leave them in place.
  static_cast<T*>(this)->Close();

  // The enumerator stays in a local until the processor exists and is set up, so a failure on the
  // way leaves the object closed.
  CComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  HRESULT hr = videoDevice->CreateVideoProcessorEnumerator(desc, &enumerator);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"qpDXV11Device->CreateVideoProcessorEnumerator() FAILED hr=%08X",
                UINT(hr));
    return hr;
  }
  // The caps have to come first: they give the length of the rate array here and the stream counts
  // used in DefaultsSet and for the colour spaces.
  enumerator->GetVideoProcessorCaps(&m_Caps);
  VX_ASSERT_TEXT_AT(kSource, m_pRateCaps == nullptr, "m_pRateCaps == 0");
  m_pRateCaps = new D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS[m_Caps.RateConversionCapsCount]{};
  for (UINT i = 0; i < m_Caps.RateConversionCapsCount; ++i)
    enumerator->GetVideoProcessorRateConversionCaps(i, &m_pRateCaps[i]);

  hr = videoDevice->CreateVideoProcessor(enumerator, 0, &m_cpDXV11Processor);
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
  if (FAILED(hr)) {
    static_cast<T*>(this)->Close();
    return hr;
  }
  // DefaultsSet talks to the processor through this member, so it has to be set before the call.
  m_cpDXV11Context = videoContext;
  DefaultsSet(*desc);
  m_eFormatDI = FormatDIChoose(enumerator);

  m_cpDXV11ProcessorEnumerator = enumerator;
  m_cpDXV11Device = videoDevice;
  VX_ASSERT_TEXT_AT(kSource, _IsInit(), "_IsInit()");
  // The close let the shaders of the earlier device go; the new device's get a store of their own.
  if (!m_cpShaderContext) ShaderContextMake();
  // A new processor has no rectangles set yet. Forgetting the remembered ones makes
  // StreamStateApply send them again, even if the next blit uses the same ones as the last.
  m_rcStreamSource = {}, m_rcStreamTarget = {}, m_bStreamClear = 0;

  m_cpDXV11Context->VideoProcessorSetOutputColorSpace(m_cpDXV11Processor, &m_arrColorSpace[0]);
  // One entry of the array is the output's, so at most 16 streams get a colour space, even when
  // the processor reports more stream states.
  const UINT streams = std::min<UINT>(m_Caps.MaxStreamStates, kColourSpaces - 1);
  for (UINT i = 0; i < streams; ++i)
    m_cpDXV11Context->VideoProcessorSetStreamColorSpace(m_cpDXV11Processor, i, &m_arrColorSpace[i + 1]);
  return S_OK;
}

// Every input stream progressive or as described without automatic processing, a black RGB
// background, stream 0's filters off.
template <class T>
void DXV11ProcessorBase<T>::DefaultsSet(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) {
  for (UINT i = 0; i < m_Caps.MaxInputStreams; ++i) {
    m_cpDXV11Context->VideoProcessorSetStreamAutoProcessingMode(m_cpDXV11Processor, i, FALSE);
    m_cpDXV11Context->VideoProcessorSetStreamFrameFormat(m_cpDXV11Processor, i, desc.InputFrameFormat);
  }
  const D3D11_VIDEO_COLOR black{};
  // FALSE says that the colour is given as RGB, not YCbCr. This is the background that appears
  // around the picture when _RectsSet leaves the output rectangle open.
  m_cpDXV11Context->VideoProcessorSetOutputBackgroundColor(m_cpDXV11Processor, FALSE, &black);
  for (UINT f = 0; f < kStreamFilters; ++f)
    m_cpDXV11Context->VideoProcessorSetStreamFilter(m_cpDXV11Processor, 0, D3D11_VIDEO_PROCESSOR_FILTER(f), FALSE, 0);
}

// The first candidate the processor takes both as input and output; 0 when none does.
template <class T>
DXGI_FORMAT DXV11ProcessorBase<T>::FormatDIChoose(ID3D11VideoProcessorEnumerator* enumerator) {
  constexpr const char* kFunction = "DXV11ProcessorBase<class DXV11Processor>::_Init";
  constexpr UINT kBoth = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT | D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT;
  for (const DXGI_FORMAT format : kFormatsDI) {
    // The flags start at 0, so a failed query counts as no support, and the trace then names both
    // directions as missing.
    UINT flags = 0;
    enumerator->CheckVideoProcessorFormat(format, &flags);
    if (flags == kBoth) {
      VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"%ws(%d) Format supported for INPUT/OUTPUT - use for DI",
                  DX_FormatName(format), INT(format));
      return format;
    }
    VX_TRACE_AT(kSource, eVxLL_Warning, kFunction, u"%ws(%d) Format NOT supported for %ws %ws - SKIP for DI",
                DX_FormatName(format), INT(format),
                (flags & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) ? u"" : u"INPUT",
                (flags & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT) ? u"" : u"OUTPUT");
  }
  return DXGI_FORMAT_UNKNOWN;
}

template <class T>
HRESULT DXV11ProcessorBase<T>::_CreateInputView(ID3D11Texture2D* texture, ID3D11VideoProcessorInputView** view) {
  VX_ASSERT_TEXT_AT(kSource, m_cpDXV11Device && m_cpDXV11ProcessorEnumerator,
                    "m_cpDXV11Device && m_cpDXV11ProcessorEnumerator");
  if (!m_cpDXV11Device || !m_cpDXV11ProcessorEnumerator) return E_UNEXPECTED;
  // A FourCC of 0 takes the texture's own format; the view shows mip level 0 of array slice 0.
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc{0, D3D11_VPIV_DIMENSION_TEXTURE2D, {{0, 0}}};
  return m_cpDXV11Device->CreateVideoProcessorInputView(texture, m_cpDXV11ProcessorEnumerator, &desc, view);
}

template <class T>
HRESULT DXV11ProcessorBase<T>::_CreateOutputView(ID3D11Texture2D* texture, ID3D11VideoProcessorOutputView** view) {
  VX_ASSERT_TEXT_AT(kSource, m_cpDXV11Device && m_cpDXV11ProcessorEnumerator,
                    "m_cpDXV11Device && m_cpDXV11ProcessorEnumerator");
  if (!m_cpDXV11Device || !m_cpDXV11ProcessorEnumerator) return E_UNEXPECTED;
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC desc{D3D11_VPOV_DIMENSION_TEXTURE2D, {{0}}};
  return m_cpDXV11Device->CreateVideoProcessorOutputView(texture, m_cpDXV11ProcessorEnumerator, &desc, view);
}

// Sets stream 0's rectangles. A missing or empty one switches its setting off, which means the
// whole surface. Reversed sides are only exchanged here, so this path carries no mirror.
template <class T>
bool DXV11ProcessorBase<T>::_RectsSet(const RECT* source, const RECT* destination, bool fillOutside) {
  VX_ASSERT_TEXT_AT(kSource, _IsInit(), "_IsInit()");
  if (!_IsInit()) return false;
  RECT s{}, d{};
  const bool useSource = UsableNormalised(source, s);
  m_cpDXV11Context->VideoProcessorSetStreamSourceRect(m_cpDXV11Processor, 0, useSource, useSource ? &s : nullptr);
  if (UsableNormalised(destination, d)) {
    m_cpDXV11Context->VideoProcessorSetStreamDestRect(m_cpDXV11Processor, 0, TRUE, &d);
    // With `fillOutside` the output rectangle is off: the processor writes the whole target and
    // paints the background around `d`. Without it the output is limited to `d`, and the pixels
    // outside keep their content.
    m_cpDXV11Context->VideoProcessorSetOutputTargetRect(m_cpDXV11Processor, !fillOutside, fillOutside ? nullptr : &d);
  } else {
    m_cpDXV11Context->VideoProcessorSetStreamDestRect(m_cpDXV11Processor, 0, FALSE, nullptr);
    m_cpDXV11Context->VideoProcessorSetOutputTargetRect(m_cpDXV11Processor, FALSE, nullptr);
  }
  return true;
}

// Makes `texture` a render target described like the input, with another size or format where
// given. A texture that already fits is kept with its content, so a caller can pass the same
// holder again and again.
template <class T>
HRESULT DXV11ProcessorBase<T>::_CreateOutputTex(IUnknown* input, CAutoObj<DX11Texture>& texture, LONG width,
                                                LONG height, DXGI_FORMAT format) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, input);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  if (!device) return E_UNEXPECTED;
  D3D11_TEXTURE2D_DESC want = DX_TextureDescGet(input);
  if (format != DXGI_FORMAT_UNKNOWN) want.Format = format;
  // The sign of the height is ignored. The widening to LONGLONG comes before abs, because the
  // smallest LONG has no positive counterpart; that value counts as 0.
  const LONGLONG h = height == std::numeric_limits<LONG>::min() ? 0 : std::abs(LONGLONG(height));
  // Both sides have to be given, or the input's size stays: DXV_Mirror and DXV_Convert pass 0, 0
  // for that.
  if (width > 0 && h > 0) want.Width = UINT(width), want.Height = UINT(h);
  want.Usage = D3D11_USAGE_DEFAULT;
  want.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  want.CPUAccessFlags = 0;
  want.MiscFlags = D3D11_RESOURCE_MISC_SHARED;

  if (CComPtr<ID3D11Texture2D> held = DX11TextureTexGet(texture)) {
    D3D11_TEXTURE2D_DESC have{};
    held->GetDesc(&have);
    // The description consists of 4-byte fields without padding, so comparing bytes is comparing
    // fields. A single difference, such as another bind flag, makes a new texture.
    if (std::memcmp(&have, &want, sizeof want) == 0) return S_OK;
  }
  texture.Release();
  const HRESULT hr = DX_TextureCreate(device, texture, &want);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "DXV11ProcessorBase<class DXV11Processor>::_CreateOutputTex",
                u"DX11Texture::Create(%ws) FAILED hr=%08X", DX_TextureDescText(&want).m_str, UINT(hr));
    VX_ASSERT_TEXT_AT(kSource, false, "!\"_CreateOutputTex::CreateTexture2D\"");
    texture.Release();
    return hr;
  }
  return S_OK;
}

// ---- operations between textures ----

namespace {
// DX_TextureCopyRGB returns this for a YUV format it cannot copy directly. DXV_Copy goes on to the
// video processor after any failure, not just this one.
constexpr HRESULT kNeedsVideoProcessor = static_cast<HRESULT>(0x80040248);
constexpr LONG kRegionLimit = 65535;

// The texture of a texture or a texture object.
CComPtr<ID3D11Texture2D> TextureOf(IUnknown* object) {
  CComPtr<ID3D11Texture2D> texture;
  if (!object) return texture;
  if (SUCCEEDED(object->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)))) return texture;
  if (CComQIPtr<IDX11Texture> wrapper(object); wrapper) wrapper->TextureGet(&texture);
  return texture;
}

// Only equal sides make a rectangle empty. One with left > right is not empty: its reversed sides
// ask for a mirror.
bool Empty(const RECT& r) { return r.left == r.right || r.top == r.bottom; }
RECT Whole(const D3D11_TEXTURE2D_DESC& d) { return {0, 0, LONG(d.Width), LONG(d.Height)}; }
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// The rectangle with the sides the mirror flags name exchanged again.
RECT Reversed(RECT r, UINT mirror) {
  if (mirror & eM_Horizontal) std::swap(r.left, r.right);
  if (mirror & eM_Vertical) std::swap(r.top, r.bottom);
  return r;
}

// The target rectangle of a copy: the whole target without `given`; a given empty one a position
// where a rectangle of the source's size lands; any other normalised (its mirror in `mirror`).
RECT TargetRect(const RECT* given, const RECT& source, const D3D11_TEXTURE2D_DESC& target, UINT* mirror) {
  if (mirror) *mirror = eM_None;
  if (!given) return Whole(target);
  if (Empty(*given))
    return {given->left, given->top, given->right + Width(source), given->bottom + Height(source)};
  RECT r = *given;
  const UINT m = Normalise(r);
  if (mirror) *mirror = m;
  return r;
}

HRESULT ClearBlack(IUnknown* texture) {
  const FLOAT black[4] = {0, 0, 0, 0};
  return DX_TextureClear(texture, black);
}
}  // namespace

// Copies between textures by the cheapest way that serves: a plain region copy when nothing about
// the pixels changes, otherwise a shader draw. Null or empty `rcSrc` means the whole source. For
// YUV formats only the plain copy is possible here.
HRESULT DX_TextureCopyRGB(IUnknown* source, IUnknown* target, const RECT* rcSrc, const RECT* rcDst, bool clear,
                          const DX_RgbOps* ops, IQvSideData* store) {
  CComPtr<ID3D11Texture2D> src = TextureOf(source), dst = TextureOf(target);
  if (!src || !dst) return E_INVALIDARG;
  VX_ASSERT_TEXT_AT(kSource, DX_IsSameDevice(src, dst), "DX_IsSameDevice(_pTextureSrc, _pTextureDst)");
  const D3D11_TEXTURE2D_DESC sd = DX_TextureDescGet(src), td = DX_TextureDescGet(dst);
  RECT s = Whole(sd);
  UINT sourceMirror = eM_None, targetMirror = eM_None;
  if (rcSrc && !Empty(*rcSrc)) {
    s = *rcSrc;
    sourceMirror = Normalise(s);
  }
  const RECT d = TargetRect(rcDst, s, td, &targetMirror);
  // A target rectangle that covers everything leaves nothing to clear, so the extra pass is saved.
  // `d` is already normalised, so a mirrored full-size rectangle counts as well.
  if (d.left == 0 && d.top == 0 && d.right == LONG(td.Width) && d.bottom == LONG(td.Height)) clear = false;
  const bool noOps = !ops || ops->empty();

  // Equal mirrors on both sides cancel out, so such a copy needs no draw. This test stands before
  // the YUV check so that copies between equal YUV formats still end here.
  if (sd.Format == td.Format && sourceMirror == targetMirror && Width(s) == Width(d) && Height(s) == Height(d) &&
      noOps) {
    // The clear has to come first, because it wipes the whole target including the place of the
    // copy.
    if (clear) ClearBlack(dst);
    auto limited = [](LONG v) { return INT(std::clamp<LONG>(v, 0, kRegionLimit)); };
    const DX_CopyRegion region{limited(s.left), limited(s.top), limited(d.left), limited(d.top),
                               INT(Width(s)), INT(Height(s)), 0};
    return DX_TextureCopy(src, dst, &region);
  }
  if (DX_FormatIsVideo(sd.Format) || DX_FormatIsVideo(td.Format)) return kNeedsVideoProcessor;

  // DX_TextureTransformRGB finds the mirror from reversed sides, so the sides that were exchanged
  // above are turned back before the call.
  const RECT drawnSource = Reversed(s, sourceMirror), drawnTarget = Reversed(d, targetMirror);
  const FLOAT black[4] = {0, 0, 0, 0};
  return DX_TextureTransformRGB(src, dst, &drawnSource, &drawnTarget, noOps ? nullptr : ops->data(),
                                noOps ? 0 : ops->size(), clear ? black : nullptr, store);
}

namespace {
// The PS_ROTATE constants.
struct RotateConstants {
  FLOAT fAngle, fWidthSrc, fHeightSrc, fWidthDst, fHeightDst;
};
static_assert(sizeof(RotateConstants) == 20);
}  // namespace

// Draws the source turned by 90 degrees into the target rectangle, or into the whole target
// without one. Returns S_FALSE when nothing of it lies inside the target. The caller provides a
// target with the sides swapped, as DXV_Rotate90 does.
HRESULT DX_TextureRotate90(bool left, IUnknown* source, IUnknown* target, const RECT* rcDst, IQvSideData* store) {
  CComPtr<ID3D11Texture2D> src = TextureOf(source), dst = TextureOf(target);
  VX_ASSERT_TEXT_AT(kSource, src && dst, "_pTexSrc && _pTexDst");
  if (!src || !dst) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC sd = DX_TextureDescGet(src), td = DX_TextureDescGet(dst);
  VX_ASSERT_TEXT_AT(kSource, !DX_FormatIsVideo(sd.Format) && !DX_FormatIsVideo(td.Format),
                    "DX_IsRGB(descTexSrc.Format) && DX_IsRGB(descTexDst.Format)");
  RECT s = Whole(sd);
  RECT d = TargetRect(rcDst, s, td, nullptr);
  // Clipped to the target, the source reduced in proportion.
  const DX_SIZE size{LONG(td.Width), LONG(td.Height)};
  // The arguments stand the other way round than in DX_TextureTransformRGB: here the target
  // rectangle is held against the target's size and the source follows.
  if (!DX_RectsClip(&d, &s, &size) || Empty(s) || Empty(d)) return S_FALSE;

  const RotateConstants constants{left ? 90.0f : -90.0f, FLOAT(Width(s)), FLOAT(Height(s)), FLOAT(Width(d)),
                                  FLOAT(Height(d))};
  DX_MTLock lock(src);
  DX11Device::BlendState_Reset(src);
  DX11Device::Geometry_Set(src, dst, &s, &d, store);
  IUnknown* sources[] = {src};
  // Point sampling takes each pixel as it is; a quarter turn at equal size needs no mixing of
  // neighbours.
  return DX11Device::PixelShader_Execute(sources, dst, DXShaders::kPS_Rotate, &constants, sizeof constants,
                                         D3D11_FILTER_MIN_MAG_MIP_POINT, 0, store, nullptr);
}

// Reorders packed 4:2:2 data from U Y0 V Y1 to Y0 U Y1 V over the whole texture. Each source texel
// carries two pixels, so point sampling is needed: a filter would mix the values of neighbouring
// pairs.
HRESULT DX_TextureUYVYToYUY2(IUnknown* source, IUnknown* target, IQvSideData* store) {
  CComPtr<ID3D11Texture2D> src = TextureOf(source), dst = TextureOf(target);
  VX_ASSERT_TEXT_AT(kSource, src && dst, "_pTexSrc && _pTexDst");
  if (!src || !dst) return E_POINTER;
  // Bytes U Y0 V Y1 read as b g r a from a BGRA texture, as r g b a from any other.
  const DXGI_FORMAT format = DX_TextureDescGet(src).Format;
  const bool bgra = format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM ||
                    format == DXGI_FORMAT_B8G8R8A8_TYPELESS || format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
  DX_MTLock lock(src);
  DX11Device::BlendState_Reset(src);
  DX11Device::Geometry_Set(src, dst, nullptr, nullptr, store);
  IUnknown* sources[] = {src};
  return DX11Device::PixelShader_Execute(sources, dst, bgra ? DXShaders::kPS_UYVYtoYUY2 : DXShaders::kPS_UYVYtoYUY2_RGBA,
                                         nullptr, 0,
                                         D3D11_FILTER_MIN_MAG_MIP_POINT, 0, store, nullptr);
}

template <class T>
HRESULT DXV11ProcessorBase<T>::DXV_Rotate90(bool left, IUnknown* source, DX11Texture** out) {
  constexpr const char* kFunction = "DXV11ProcessorBase<class DXV11Processor>::DXV_Rotate90";
  const D3D11_TEXTURE2D_DESC sd = DX_TextureDescGet(TextureOf(source));
  CAutoObj<DX11Texture> made;
  // Height and width change places: a 1920x1080 source gets a 1080x1920 result of the same format.
  const HRESULT hr = _CreateOutputTex(TextureOf(source), made, LONG(sd.Height), LONG(sd.Width), sd.Format);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"_CreateOutputTex(Input:%ws) FAILED hr=%08X",
                DX_TextureText(TextureOf(source)).m_str, UINT(hr));
    return hr;
  }
  DX_TextureRotate90(left, source, DX11TextureTexGet(made), nullptr, m_cpShaderContext);
  if (!out) return E_POINTER;
  *out = made.Get();
  return S_OK;
}

// Mirrors by `mode`, whose bits are those of eMirror. Without a target the source itself is
// mirrored: a texture cannot be read and drawn to in one draw, so the picture goes into a
// temporary one and is copied back.
template <class T>
HRESULT DXV11ProcessorBase<T>::DXV_Mirror(INT mode, IUnknown* source, IUnknown* target) {
  CAutoObj<DX11Texture> made;
  CComPtr<ID3D11Texture2D> dst = TextureOf(target);
  if (!target) {
    const HRESULT hr = _CreateOutputTex(TextureOf(source), made, 0, 0, DXGI_FORMAT_UNKNOWN);
    if (FAILED(hr)) return hr;
    dst = DX11TextureTexGet(made);
  }
  LONGLONG inCache = 0;
  DX_DataGet(dst, DX_TAG_IN_CACHE, &inCache);
  VX_ASSERT_TEXT_AT(kSource, inCache == 0, "DX_DataGet(pTexDst, \"_in_cache_\") == 0");
  RECT r = Whole(DX_TextureDescGet(dst));
  // The mirror is asked for by reversed sides alone: mode 3 on a 1920x1080 target gives {1920,
  // 1080, 0, 0}, which DX_TextureCopyRGB turns back into flags.
  if (mode & eM_Horizontal) std::swap(r.left, r.right);
  if (mode & eM_Vertical) std::swap(r.top, r.bottom);
  const HRESULT hr = DXV_Copy(source, dst, &r, false, nullptr);
  if (SUCCEEDED(hr) && !target) DX_TextureCopy(dst, TextureOf(source), nullptr);
  return hr;
}

// Converts into a new B8G8R8A8 texture of the source's size, with the operations applied on the
// way. `out` receives the texture only after the copy has succeeded.
template <class T>
HRESULT DXV11ProcessorBase<T>::DXV_Convert(IUnknown* source, DX11Texture** out, const DX_RgbOps* ops) {
  constexpr const char* kFunction = "DXV11ProcessorBase<class DXV11Processor>::DXV_Convert";
  CAutoObj<DX11Texture> made;
  HRESULT hr = _CreateOutputTex(TextureOf(source), made, 0, 0, DXGI_FORMAT_B8G8R8A8_UNORM);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"_CreateOutputTex(Input:%ws) FAILED hr=%08X",
                DX_TextureText(TextureOf(source)).m_str, UINT(hr));
    return hr;
  }
  CComPtr<ID3D11Texture2D> converted = DX11TextureTexGet(made);
  hr = DXV_Copy(source, converted, nullptr, true, ops);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"DXV_Convert(%ws->%ws format) FAILED hr=%08X",
                DX_TextureText(TextureOf(source)).m_str, DX_TextureText(converted).m_str, UINT(hr));
    return hr;
  }
  if (!out) return E_POINTER;
  *out = made.Get();
  return S_OK;
}

// Copies the whole source into the target rectangle, whatever the formats. The RGB way is tried
// first; after its failure the video processor takes over, and colour operations, which it does
// not do, get a shader step of their own.
template <class T>
HRESULT DXV11ProcessorBase<T>::DXV_Copy(IUnknown* source, IUnknown* target, const RECT* rcDst, bool clear,
                                        const DX_RgbOps* ops) {
  CComPtr<ID3D11Texture2D> src = TextureOf(source), dst = TextureOf(target);
  if (!src || !dst) return E_INVALIDARG;
  // DXV_CopyYUV may reinitialise the processor, and Close then releases the member. This reference
  // keeps the store alive for the RGB step that follows.
  CComPtr<IQvSideData> store = m_cpShaderContext;  // held for the call
  HRESULT hr = DX_TextureCopyRGB(src, dst, nullptr, rcDst, clear, ops, store);
  if (hr >= 0) return hr;
  if (!ops || ops->empty()) return DXV_CopyYUV(src, dst, rcDst, clear);

  const bool yuvIn = DX_FormatIsVideo(DX_TextureDescGet(src).Format);
  const bool yuvOut = DX_FormatIsVideo(DX_TextureDescGet(dst).Format);
  if (yuvIn && yuvOut) {
    VX_ASSERT_TEXT_AT(kSource, false,
                      "DXV_Copy - for YUV textures  eRGB_Operation/pfDXVConvertMatrix4x3 NOT IMPLEMENTED");
    return DXV_CopyYUV(src, dst, rcDst, clear);
  }
  // Through an RGB intermediate of the RGB side's description, the operations on the RGB step.
  CComPtr<DX11Texture> between;
  // The RGB side is the model for the intermediate: the target for YUV input, the source for YUV
  // output.
  hr = DX_TextureClone(yuvIn ? dst : src, &between, 0);
  if (FAILED(hr)) return hr;
  CComPtr<ID3D11Texture2D> middle = TextureOf(between);
  if (yuvIn) {
    // The first step fills the whole intermediate. The target rectangle and the clear belong to
    // the last step alone, in both directions, so that the placing is done once.
    hr = DXV_CopyYUV(src, middle, nullptr, false);
    VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
    if (SUCCEEDED(hr)) hr = DX_TextureCopyRGB(middle, dst, nullptr, rcDst, clear, ops, store);
  } else {
    hr = DX_TextureCopyRGB(src, middle, nullptr, nullptr, false, ops, store);
    VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
    if (SUCCEEDED(hr)) hr = DXV_CopyYUV(middle, dst, rcDst, clear);
  }
  return hr;
}

// Blits through the video processor, for copies in which at least one side is YUV. Both textures
// have to be on the same device, and the processor follows the device of the source.
template <class T>
HRESULT DXV11ProcessorBase<T>::DXV_CopyYUV(IUnknown* source, IUnknown* target, const RECT* rcDst, bool clear) {
  constexpr const char* kFunction = "DXV11ProcessorBase<class DXV11Processor>::DXV_CopyYUV";
  CComPtr<ID3D11Texture2D> src = TextureOf(source), dst = TextureOf(target);
  if (!src || !dst) return E_INVALIDARG;
  const bool sameDevice = DX_IsSameDevice(src, dst);
  VX_ASSERT_TEXT_AT(kSource, sameDevice, "DX_IsSameDevice(_pTextureSrc, _pTextureDst)");
  if (!sameDevice) return E_UNEXPECTED;
  const D3D11_TEXTURE2D_DESC sd = DX_TextureDescGet(src), td = DX_TextureDescGet(dst);
  // The tag tells a byte order that the DXGI format cannot show. It stays 0 for an untagged
  // source, which then takes the normal way.
  LONGLONG tagged = 0;
  DX_DataGet(src, DX_TAG_PIXEL_FORMAT, &tagged);
  if ((LONG(tagged) == eQvCC_HDYC || LONG(tagged) == eQvCC_UYVY) && td.Format == DXGI_FORMAT_YUY2)
    return DX_TextureUYVYToYUY2(src, dst, m_cpShaderContext);
  const bool anyYuv = DX_FormatIsVideo(sd.Format) || DX_FormatIsVideo(td.Format);
  VX_ASSERT_TEXT_AT(kSource, anyYuv, "DX_IsYUV(descTexSrc.Format) || DX_IsYUV(descTexDst.Format)");
  if (!anyYuv) return E_INVALIDARG;

  // The target rectangle, kept inside the target.
  RECT place = TargetRect(rcDst, Whole(sd), td, nullptr);
  // A position {1800, 0, 1800, 0} with a 1920x1080 source gives {1800, 0, 3720, 1080}; on a
  // 1920x1080 target it becomes {1800, 0, 1920, 1080}.
  place.left = std::max<LONG>(place.left, 0);
  place.top = std::max<LONG>(place.top, 0);
  if (td.Width > 0) place.right = std::min<LONG>(place.right, LONG(td.Width));
  if (td.Height > 0) place.bottom = std::min<LONG>(place.bottom, LONG(td.Height));
  if (place.left == 0 && place.top == 0 && (place.right >= LONG(td.Width) || Empty(place)) &&
      (place.bottom >= LONG(td.Height) || Empty(place)))
    clear = false;

  // Held until the return, because the processor, its remembered rectangles and the blit belong
  // together: another thread's _Init or rectangles in between would spoil this one. The device
  // lock is taken later, inside this one, and that order has to stay.
  CComCritSecLock<CComAutoCriticalSection> hold(m_csProcessor);
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC content = DXV_ContentDescMake(src, dst, m_eUsage);
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, src);
  HRESULT hr = _Init(device, &content);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"_Init(%ws,%ws) FAILED hr=%08X", DX_TextureText(src).m_str,
                DX_TextureText(dst).m_str, UINT(hr));
    return hr;
  }
  VX_ASSERT_TEXT_AT(kSource, m_cpDXV11Device && m_cpDXV11ProcessorEnumerator,
                    "m_cpDXV11Device && m_cpDXV11ProcessorEnumerator");
  if (!m_cpDXV11Device || !m_cpDXV11ProcessorEnumerator) return E_UNEXPECTED;
  CComPtr<ID3D11VideoProcessorInputView> input;
  hr = _CreateInputView(src, &input);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"_CreateInputView(%ws) FAILED hr=%08X", DX_TextureText(src).m_str,
                UINT(hr));
    return hr;
  }
  CComPtr<ID3D11VideoProcessorOutputView> output;
  hr = _CreateOutputView(dst, &output);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"_CreateOutputView(%ws) FAILED hr=%08X",
                DX_TextureText(dst).m_str, UINT(hr));
    return hr;
  }
  StreamStateApply(src, dst, place, clear);

  DX_MTLock lock(src);
  D3D11_VIDEO_PROCESSOR_STREAM stream{};
  stream.Enable = TRUE;
  stream.pInputSurface = input;
  // Output frame 0 with a single enabled stream; every blit stands alone, without past or future
  // frames.
  hr = m_cpDXV11Context->VideoProcessorBlt(m_cpDXV11Processor, output, 0, 1, &stream);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"qpDXV11Context->VideoProcessorBlt(%ws,%ws) FAILED hr=%08X",
                DX_TextureText(src).m_str, DX_TextureText(dst).m_str, UINT(hr));
    return hr;
  }
  DX_QueryIssue(dst);
  return S_OK;
}

// The stream rectangles of a blit, given to the processor only when they changed since the last one.
template <class T>
void DXV11ProcessorBase<T>::StreamStateApply(IUnknown* source, IUnknown* target, const RECT& place, bool clear) {
  RECT s{}, d{};
  // The relative rectangles are turned into pixels of these two textures. A `place` smaller than
  // the target overrides the relative target rectangle; one that covers the whole target leaves it
  // in force.
  DX_RectFromRelative(&s, source, &m_rcRelSource);
  DX_RectFromRelative(&d, target, &m_rcRelTarget);
  if (!SameRect(place, Whole(DX_TextureDescGet(target)))) d = place;
  // `clear` belongs to the comparison because it changes the output rectangle in _RectsSet even
  // when both rectangles are the same.
  if (SameRect(s, m_rcStreamSource) && SameRect(d, m_rcStreamTarget) && INT(clear) == m_bStreamClear) return;
  _RectsSet(&s, &d, clear);
  m_rcStreamSource = s, m_rcStreamTarget = d, m_bStreamClear = INT(clear);
}

// The member templates are defined in this source file, so this instantiation is what lets other
// files link against them.
template class DXV11ProcessorBase<DXV11Processor>;

// Close leaves the reference and the pending queue alone, so they are emptied here, the queue
// under its own lock. The base destructor then runs its own Close once more.
DXV11Processor::~DXV11Processor() {
  Close();
  m_cpReference.Release();
  m_queueInput.clear();
  CComCritSecLock<CComAutoCriticalSection> hold(m_csPending);
  m_queuePending.clear();
}

// Runs also from _Init whenever the device or the frame format changes, so what is cleared here is
// lost on each such change. The kept field and the pending queue survive it.
void DXV11Processor::Close() {
  DXV11ProcessorBase::Close();
  m_held.Set(nullptr);
  m_nCounter = 0;
  m_queueInput.clear();
}

// ---- field combining ----

namespace {
constexpr HRESULT kCannotCombine = 0x80040248;  // VFW_E_INVALID_MEDIA_TYPE

// What the combining reads of a field frame.
struct FieldInfo {
  VX_AV_PROPS props{};
  LONG samples = 0;
  LONG audioBytes = 0;
  LONGLONG audio = 0;
  VX_TIME time{};
  CComPtr<ID3D11Texture2D> texture;
};

FieldInfo FieldInfoOf(IQvFrame* frame) {
  FieldInfo info;
  frame->QvAVPropsGet(&info.props, &info.samples);
  frame->QvAudioGetBytes(&info.audioBytes, &info.audio);
  frame->QvTimeGet(&info.time);
  DX_FrameTextureGet(0, frame, &info.texture);
  return info;
}

bool IsPause(const VX_TIME& time) { return (time.eFFlags & eQvF_Pause) == eQvF_Pause; }

// Whether the field starts a new pair instead of ending the kept one.
bool PairBreaks(const FieldInfo& first, const FieldInfo& second) {
  if ((second.time.eFFlags & 0x31) == eQvF_Break) return true;
  return AVPropsCompare(&first.props, &second.props) != 1;
}

// The combined frame's properties: the second field's at half its rate in the field order.
VX_AV_PROPS CombinedProps(const FieldInfo& second, bool topFieldFirst) {
  VX_AV_PROPS props = second.props;
  props.vidProps.eVideoFormat = eVxVF_Custom;
  props.vidProps.eInterlace = topFieldFirst ? eVxI_Field1First : eVxI_Field2First;
  // Two fields make one frame: 50 fields a second give 25 frames, 59.94 give 29.97. The row bytes
  // are worked out again once format, interlacing and rate are changed.
  props.vidProps.dblRate = second.props.vidProps.dblRate / 2;
  VidPropsRowBytesFix(&props.vidProps, false, false);
  return props;
}

VX_TIME CombinedTime(const FieldInfo& first, const FieldInfo& second) {
  // Start and flags come from the first field and the end is the later of the two: 0 to 200000 and
  // 200000 to 400000 give 0 to 400000. The eQvF_Last flag counts only on the second field, as the
  // first always has a successor here.
  VX_TIME time = first.time;
  time.rtEndTime = std::max(first.time.rtEndTime, second.time.rtEndTime);
  time.eFFlags = eVxFrameFlags((first.time.eFFlags & ~eQvF_Last) | (second.time.eFFlags & eQvF_Last));
  return time;
}

// The first field's audio, then the second's, into the combined frame.
void CombinedAudioCopy(IQvFrame* out, const VX_AV_PROPS& props, const FieldInfo& first, const FieldInfo& second) {
  const LONG samples = first.samples + second.samples;
  if (!AudPropsIsSet(&props.audProps) || samples <= 0) return;
  VX_ASSERT_TEXT_AT(kSource, first.audio || second.audio, "ppbAudio[0] || ppbAudio[1]");
  LONG bytes = 0;
  LONGLONG buffer = 0;
  if (FAILED(out->QvAudioGetBytes(&bytes, &buffer)) || !buffer) return;
  VX_ASSERT_TEXT_AT(kSource, AudBytesToBlocks(&props.audProps, bytes) == samples,
                    "VxAudBytes2Samples(&avProps.audProps, cbAudioOut) == plAudioSamples[0] + plAudioSamples[1]");
  BYTE* to = reinterpret_cast<BYTE*>(buffer);
  // Both lengths are held to the room in the output: with 4000 bytes and two fields of 3000 the
  // first is copied whole and the second with 1000. A field without audio counts as 0 bytes, so
  // the second field's sound then starts at the beginning.
  const LONG firstBytes = std::min(first.audio ? first.audioBytes : 0, bytes);
  if (firstBytes > 0) std::memcpy(to, reinterpret_cast<const BYTE*>(first.audio), size_t(firstBytes));
  const LONG secondBytes = std::min(second.audio ? second.audioBytes : 0, bytes - firstBytes);
  if (secondBytes > 0) std::memcpy(to + firstBytes, reinterpret_cast<const BYTE*>(second.audio), size_t(secondBytes));
  if (CComQIPtr<IQvSideData> side(out); side) side->QvStrSet(CComBSTR(u"recalc_vu_meters"), CComBSTR(u"true"));
  WCHAR text[128];
  VX_TRACE_AT(kSource, eVxLL_Trace, "DXV11Processor::QvFrame_CombineFields", u"Copy Audio(%ws):%d+%d->%d samples",
              VxFormatText::AudPropsToStr(&props.audProps, text), first.samples, second.samples, samples);
}
}  // namespace

// Takes one field at a time and gives a frame for every two. Fields A, B, C, D of one stream
// return S_FALSE, the frame AB, S_FALSE and the frame CD; `out` is written only for a finished
// pair. A field that cannot be combined also drops the kept one.
HRESULT DXV11Processor::QvFrame_CombineFields(IUnknown* frame, bool topFieldFirst, IQvFrame** out) {
  static constexpr char kFunction[] = "DXV11Processor::QvFrame_CombineFields";
  CComQIPtr<IQvFrame> field(frame);
  if (!field || !out) return E_POINTER;
  const FieldInfo second = FieldInfoOf(field);
  // Rates up to 40 are taken as whole frames: 50 or 59.94 pass, 25 or 29.97 are refused.
  if (!VidPropsIsValid(&second.props.vidProps, false) || second.props.vidProps.dblRate <= 40.0 || !second.texture) {
    m_qpFieldPending.Release();
    return kCannotCombine;
  }
  const FieldInfo first = m_qpFieldPending ? FieldInfoOf(m_qpFieldPending) : FieldInfo{};
  if (!m_qpFieldPending || PairBreaks(first, second)) {
    WCHAR text[256] = u"";
    if (m_qpFieldPending) FrameToStr(m_qpFieldPending, text);
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"Reset:%ws", text);
    // The new field replaces the kept one, which never becomes part of a frame, and waits for its
    // partner.
    m_qpFieldPending = field;
    return S_FALSE;
  }
  VX_ASSERT_TEXT_AT(kSource, first.texture && second.texture, "apTexIn[0] && apTexIn[1]");
  // A frozen picture (two pause frames, or one texture twice) is one texture for both fields.
  const bool one = (IsPause(first.time) && IsPause(second.time)) || first.texture == second.texture;
  VX_AV_PROPS props = CombinedProps(second, topFieldFirst);
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> made;
  HRESULT hr = factory ? factory->QvFrameCreateFromFields(&props, first.texture, one ? nullptr : second.texture.p,
                                                          first.samples + second.samples, 0, &made, nullptr)
                       : E_UNEXPECTED;
  CComQIPtr<IQvFrame> combined(made);
  if (SUCCEEDED(hr) && !combined) hr = E_NOINTERFACE;
  // After a failure the kept field is dropped too, so the next call starts a new pair instead of
  // trying the same one again.
  if (FAILED(hr)) {
    m_qpFieldPending.Release();
    return hr;
  }
  VX_ASSERT_TEXT_AT(kSource, !((second.time.eFFlags & eQvF_Break) != 0),
                    "!(((&arrTime[1])->eFFlags & eQvF_Break) != 0)");
  VX_TIME time = CombinedTime(first, second);
  combined->QvTimeSet(&time);
  {
    WCHAR a[128], b[128], c[128];
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"Time:%ws+%ws->%ws", FrameTimeToStr(&first.time, a),
                FrameTimeToStr(&second.time, b), FrameTimeToStr(&time, c));
  }
  CombinedAudioCopy(combined, props, first, second);
  constexpr LONG kSide = eSDC_Strings | eSDC_Data | eSDC_Objects;
  SideDataCopy(m_qpFieldPending, combined, kSide);
  SideDataCopy(field, combined, kSide);
  // Released only now, because `first.audio` points into this frame and its side data has just
  // been read. The next field then begins a new pair.
  m_qpFieldPending.Release();
  return combined->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

// ---- the processor map ----

HRESULT DXV11ProcessorCreate(DXV11Processor** object) {
  VX_ASSERT_TEXT_AT(kSource, object, "_ppObject");
  if (!object) return E_POINTER;
  *object = new DXV11Processor;
  (*object)->AddRef();
  return S_OK;
}

// Made at the first call, which C++ keeps to one thread; all later calls get the same map.
CNamedPtrMap_GC<DXV11Processor>& DXV11ProcessorMap() {
  static CNamedPtrMap_GC<DXV11Processor> map;
  return map;
}

namespace {
// The holder stored under `name`, or an empty one.
CAutoObj<DXV11Processor> Lookup(CNamedPtrMap_GC<DXV11Processor>& map, const char16_t* name) {
  // The holder is copied while the read lock is held, so the entry cannot be removed between the
  // search and the copy.
  CRWSynchroLock read(map.m_Lock, false);
  const int position = map.m_Entries.FindIndexSz(name);
  return position == -1 ? CAutoObj<DXV11Processor>() : CAutoObj<DXV11Processor>(map.m_Entries.GetValueAt(position));
}

// Adds a new processor under `name` unless another thread did first; false when the map is full.
bool AddNew(CNamedPtrMap_GC<DXV11Processor>& map, const char16_t* name) {
  // Declared before the lock and so destroyed after it: a processor that turns out not to be
  // needed goes away once the map is free again.
  CComPtr<DXV11Processor> made;
  CRWSynchroLock write(map.m_Lock, true);
  if (FAILED(DXV11ProcessorCreate(&made))) return false;
  // The map was unlocked since Lookup, so the name is searched once more. Finding it counts as
  // success, and the other thread's processor is used.
  if (map.m_Entries.FindIndexSz(name) != -1) return true;
  return map.m_Entries.Add(name, CAutoObj<DXV11Processor>(made.p)) != FALSE;
}
}  // namespace

// Finds the processor of that name or makes it. A null or empty name gives an empty holder, and so
// does a map that accepts no entry within the attempts.
CAutoObj<DXV11Processor> DXV11ProcessorGet(const char16_t* name) {
  if (!name || !*name) return {};
  CNamedPtrMap_GC<DXV11Processor>& map = DXV11ProcessorMap();
  map.EnsureCollector();
  // A new name usually takes two rounds: the first misses and adds, the second finds. Adding and
  // finding are separate steps, and an entry may be removed between them, hence the further
  // attempts.
  for (int attempt = 0; attempt < 32; ++attempt) {
    CAutoObj<DXV11Processor> found = Lookup(map, name);
    if (DXV11Processor* processor = found.Peek()) {
      processor->KeepTimeSet(0);
      return found;
    }
    AddNew(map, name);
  }
  return {};
}

void DXV11ProcessorMapReset(bool stopCollector) {
  CNamedPtrMap_GC<DXV11Processor>& map = DXV11ProcessorMap();
  // The collector is stopped before the write lock is taken. The stop waits without limit, so
  // waiting with the lock held would hang if the collector needed the lock to finish.
  if (stopCollector) DXV11ProcessorCollectorStop();
  CRWSynchroLock write(map.m_Lock, true);
  map.m_Entries.RemoveAll();
}

void DXV11ProcessorCollectorStart() { DXV11ProcessorMap().EnsureCollector(); }

void DXV11ProcessorCollectorStop() { DXV11ProcessorMap().m_Collector.StopThread(INFINITE, false); }

// Gives each thread a processor of its own, named by its thread id: id 4660 becomes "0x00001234".
// Windows reuses ids, so a later thread may find the processor of one that has ended.
CAutoObj<DXV11Processor> DXV11ProcessorThreadGet() {
  char16_t name[16];
  const std::string text = [] {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", unsigned(GetCurrentThreadId()));
    return std::string(buffer);
  }();
  size_t i = 0;
  // The text holds ASCII only, so each char widens directly to a char16_t. The bound leaves room
  // for the terminating zero; the name's 10 characters fit well within 16.
  for (; i < text.size() && i + 1 < std::size(name); ++i) name[i] = char16_t(text[i]);
  name[i] = 0;
  return DXV11ProcessorGet(name);
}
