#include "DirectX/DXFrameConvert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/DXTexture.h"
#include "Video/VxConverter.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DXFrameConvert";

constexpr LPCWSTR kMirrorTexts[] = {u"", u"horz", u"vert", u"both", nullptr};
constexpr LPCWSTR kTurnTexts[] = {u"right", u"left", nullptr};
enum eTurn : INT { eT_None = -1, eT_Right = 0, eT_Left = 1 };
constexpr LPCWSTR kBufferNames[] = {u"_buffer_", u"_buffer2_"};  // the results of fields 0 and 1

// The geometry settings of a call, read from the object's tree and its defaults.
struct Geometry {
  CComBSTR crop;
  DWORD borderColour = 0;
  INT mirror = 0;  // 0 none, 1 horizontal, 2 vertical, 3 both
  INT turn = eT_None;
};

Geometry GeometryRead(const XMLNodePtr& props, const XMLNodePtr& def) {
  using namespace XMLParse;
  Geometry g;
  const bool hasDef = !def.IsEmpty();
  PropsGetStr(props, u"crop", g.crop);
  if (!g.crop.Length() && hasDef) PropsGetStr(def, u"crop", g.crop);
  g.borderColour = PropsColorGet(props, u"border_color", hasDef ? PropsColorGet(def, u"border_color", 0) : 0);

  // "flip" wins over "mirror"; the defaults' "mirror" only when neither is set here.
  const INT mirror = PropsTextIndexGet(props, u"mirror", kMirrorTexts);
  const INT flip = PropsTextIndexGet(props, u"flip", kMirrorTexts);
  g.mirror = flip >= 0 ? flip : mirror;
  if (g.mirror < 0) g.mirror = hasDef ? std::max(PropsTextIndexGet(def, u"mirror", kMirrorTexts), 0) : 0;

  g.turn = PropsTextIndexGet(props, u"rotate", kTurnTexts);
  if (g.turn < 0 && hasDef) g.turn = PropsTextIndexGet(def, u"rotate", kTurnTexts);
  return g;
}

LONG Rounded(double v) { return static_cast<LONG>(v >= 0 ? v + 0.5 : v - 0.5); }

HRESULT SideDataSet(IUnknown* frame, LPCWSTR name, LONG size, LONGLONG value) {
  CComQIPtr<IQvSideData> side(frame);
  return side ? side->QvDataSet(CComBSTR(name), size, value) : E_NOINTERFACE;
}

// The display aspect of a picture of `width` x `height` whose pixels keep the shape they have in
// `from`, reduced.
void AspectKeep(const VX_VID_PROPS& from, VX_VID_PROPS& to) {
  if (from.nAspectX <= 0 || from.nAspectY <= 0 || from.nWidth <= 0 || !from.nHeight) return;
  long long x = 1LL * from.nAspectX * std::abs(from.nHeight) * to.nWidth;
  long long y = 1LL * from.nAspectY * from.nWidth * std::abs(to.nHeight);
  const long long d = std::gcd(x, y);
  to.nAspectX = LONG(x / d), to.nAspectY = LONG(y / d);
}

// The frame of a cut rectangle that reached past the picture (the cut kept only the part inside):
// a picture of the whole rectangle in the border colour, the kept part at its place in it, with
// the cut frame's time, sound and side data. The frame is left as it is when the cut already has
// the rectangle's size or its picture is not in memory.
void BorderAdd(CComPtr<IVxFrame>& working, const RECT& rect, DWORD colour) {
  VX_AV_PROPS av{};
  LONG samples = 0;
  BYTE* audio = nullptr;
  QV_VID_PTR inner{};
  FrameInfoGetPlanes(&av, working, &samples, &inner, &audio);
  const VX_VID_PROPS& kept = av.vidProps;
  const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
  if ((kept.nWidth == width && std::abs(kept.nHeight) == height) || !inner.lpVideoPlanes[0] || kept.nWidth <= 0)
    return;
  VX_AV_PROPS whole = av;
  VX_VID_PROPS& v = whole.vidProps;
  v.eVideoFormat = eVxVF_Custom;
  v.nWidth = width;
  v.nHeight = kept.nHeight < 0 ? -height : height;
  v.nRowBytes = FourCCRowBytes(static_cast<DWORD>(v.fccType), width);
  AspectKeep(kept, v);
  CComPtr<IUnknown> made;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&whole, 0, samples, LONGLONG(reinterpret_cast<uintptr_t>(audio)),
                                                   &made, CComBSTR(u"no_fill=true"))))
    return;
  CComQIPtr<IVxFrame> bordered(made);
  QV_VID_PTR outer{};
  if (!bordered || !FrameVidPtrGet(&outer, made)->lpVideoPlanes[0]) return;
  VxConverter::ColorFill(&v, &outer, INT(colour), 1.0);
  const LONG x = std::max<LONG>(0, -rect.left), y = std::max<LONG>(0, -rect.top);
  const RECT place{x, y, x + kept.nWidth, y + std::abs(kept.nHeight)};
  const VX_VID_PROPS placed = VxConverter::VidPtrCrop(&v, &place, &outer);
  if (FAILED(VxConverter::CopyFrameCC_VidPtr(&inner, &outer, &kept, &placed, -1, 1))) return;
  CComQIPtr<IQvFrame> from(working), to(made);
  VX_TIME time{};
  if (from && to && SUCCEEDED(from->QvTimeGet(&time))) to->QvTimeSet(&time);
  SideDataCopy(working, made, eSDC_All);
  working = bordered;
}

// Cuts the margins of the "crop" text from the working frame; a frame the cut cannot take directly
// is cut from an I420 copy. Negative margins make the rectangle larger than the picture: the area
// outside takes the border colour (black without one).
void CropApply(CComPtr<IVxFrame>& working, const Geometry& g) {
  if (!g.crop.Length()) return;
  VX_AV_PROPS av{};
  working->FrameAVPropsGet(&av);
  const double size[2] = {double(av.vidProps.nWidth), double(std::abs(av.vidProps.nHeight))};
  double m[4] = {};
  if (FAILED(CropMarginsParse(g.crop, m, size))) return;
  if (!m[0] && !m[1] && !m[2] && !m[3]) return;

  const LONG left = Rounded(m[0]), top = Rounded(m[1]);
  const LONG right = LONG(size[0]) - Rounded(m[2]), bottom = LONG(size[1]) - Rounded(m[3]);
  QV_RECT rect{double(left), double(top), double(right - left), double(bottom - top), eQvRT_Absolute};
  if (g.borderColour) SideDataSet(working, u"border_color", 0, LONGLONG(g.borderColour));

  CComPtr<IVxFrame> cut;
  if (working->FrameCut(-1, &rect, &cut) != S_OK) {
    cut.Release();
    CComPtr<IVxFrame> planar;
    if (SUCCEEDED(working->FrameClone(&planar, eQvC_Video, eQvCC_I420)) && planar) planar->FrameCut(-1, &rect, &cut);
  }
  if (cut && !cut.IsEqualObject(working)) working = cut;
  if (cut && (left < 0 || top < 0 || right > LONG(size[0]) || bottom > LONG(size[1])))
    BorderAdd(working, RECT{left, top, right, bottom}, g.borderColour);
  SideDataSet(working, u"border_color", -1, 0);
}

// Exchanges the frame's aspect sides after a quarter turn, when its properties are usable.
void AspectTurn(IVxFrame* frame) {
  VX_AV_PROPS av{};
  frame->FrameAVPropsGet(&av);
  VX_VID_PROPS& v = av.vidProps;
  const bool valid = v.eVideoFormat != eVxVF_Disabled &&
                     (v.eVideoFormat > 0 || (v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0));
  if (!valid) return;
  std::swap(v.nAspectX, v.nAspectY);
  frame->FrameAVPropsSet(&av);
}

// A packed 4:2:2 picture held two pixels to an RGBA texel ("PixelFormat" UYVY or HDYC) as a YUY2
// texture of its own, which the video processor reads; the field itself for any other.
void PackedToYuy2(CAutoObj<DX11Texture>& field) {
  CComPtr<ID3D11Texture2D> texture = DX11TextureTexGet(field);
  LONGLONG tagged = 0;
  DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &tagged);
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  INT bits = 0;
  if ((LONG(tagged) != eQvCC_UYVY && LONG(tagged) != eQvCC_HDYC) || !DX_FormatBitsRGBA(desc.Format, &bits) || bits != 8)
    return;
  CComPtr<ID3D11Device> device;
  if (!DX_DeviceGet(&device, texture)) return;
  const D3D11_TEXTURE2D_DESC want{desc.Width * 2, desc.Height, 1, 1, DXGI_FORMAT_YUY2, {1, 0}, D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, D3D11_RESOURCE_MISC_SHARED};
  CAutoObj<DX11Texture> yuy2;
  if (FAILED(DX_TextureCreate(device, yuy2, &want))) return;
  if (SUCCEEDED(DX_TextureUYVYToYUY2(texture, DX11TextureTexGet(yuy2)))) field = yuy2;
}

// Mirror and turn of one field's texture on the GPU; the result texture, or an empty holder.
CAutoObj<DX11Texture> FieldTransform(DXV11Processor& processor, CAutoObj<DX11Texture> field, const Geometry& g) {
  // YUV pictures become B8G8R8A8 once, before the geometry.
  PackedToYuy2(field);
  if (DX_FormatIsVideo(DX_TextureDescGet(DX11TextureTexGet(field)).Format)) {
    DX11Texture* converted = nullptr;
    processor.DXV_Convert(DX11TextureTexGet(field), &converted, nullptr);
    VX_ASSERT_TEXT_AT(kSource, converted, "pTexCC");
    if (converted) {
      field.Set(converted);
      converted->Release();
    }
  }
  CAutoObj<DX11Texture> result = field;
  if (g.mirror > 0) {
    DX11Texture* clone = nullptr;
    if (SUCCEEDED(DX_TextureClone(DX11TextureTexGet(field), &clone, 0)) && clone) {
      result.Set(clone);
      clone->Release();
      processor.DXV_Mirror(g.mirror, DX11TextureTexGet(field), DX11TextureTexGet(result));
    }
  }
  if (g.turn >= 0) {
    DX11Texture* turned = nullptr;
    if (FAILED(processor.DXV_Rotate90(g.turn == eT_Left, DX11TextureTexGet(result), &turned)) || !turned)
      return {};
    result.Set(turned);
    turned->Release();
  }
  return result;
}

// The GPU path: each field's texture transformed and handed to the frame as its "_buffer_"
// ("_buffer2_" for a second field); the aspect turned once when a field was turned.
void GpuTransform(IVxFrame* working, const Geometry& g) {
  CAutoObj<DXV11Processor> processor = DXV11ProcessorThreadGet();
  DXV11Processor* p = processor.Peek();
  VX_ASSERT_TEXT_AT(kSource, p, "apProcessor");
  if (!p) return;
  bool turned = false;
  std::vector<CAutoObj<DX11Texture>> results;
  for (LONG field = 0; field < 2; ++field) {
    CAutoObj<DX11Texture> texture = DX11TextureFromFrame(working, field);
    if (!DX11TextureHas(texture)) continue;
    CAutoObj<DX11Texture> result = FieldTransform(*p, texture, g);
    results.push_back(result);
    if (!DX11TextureHas(result)) continue;
    turned |= g.turn >= 0;
  }
  if (turned) AspectTurn(working);
  CComQIPtr<IQvSideData> side(working);
  for (size_t i = 0; side && i < results.size(); ++i) {
    if (!DX11TextureHas(results[i])) continue;
    CComPtr<DX11Texture> object;
    object.Attach(results[i].Get());
    side->QvObjSet(CComBSTR(kBufferNames[i]), static_cast<IDX11Texture*>(object.p));
  }
}

// The CPU path: a mirrored full copy, then a quarter turn into a new frame.
void CpuTransform(CComPtr<IVxFrame>& working, const Geometry& g, const VX_VID_PROPS* vidPropsOut) {
  if (g.mirror > 0) {
    CComPtr<IVxFrame> clone;
    if (SUCCEEDED(working->FrameClone(&clone, eQvC_Full, eQvCC_Default)) && clone) {
      VX_AV_PROPS av{};
      clone->FrameAVPropsGet(&av);
      QV_VID_PTR planes{};
      FrameVidPtrGet(&planes, clone);
      VxConverter::MirrorFrame(&planes, &av.vidProps, g.mirror);
      working = clone;
    }
  }
  if (g.turn >= 0) {
    CComQIPtr<IQvFrame> source(working);
    CComPtr<IQvFrame> turned;
    if (source && SUCCEEDED(VxConverter::Rotate90(g.turn == eT_Right, source, &turned, vidPropsOut)) && turned &&
        !turned.IsEqualObject(source)) {
      CComQIPtr<IVxFrame> result(turned);
      if (result) working = result;
    }
  }
}

bool IsGpuFrame(IVxFrame* frame) {
  VX_AV_PROPS av{};
  frame->FrameAVPropsGet(&av);
  return av.vidProps.eGPUFlags != eGTF_CPU_Frame;
}

HRESULT Transform(IUnknown* frame, const VX_VID_PROPS* vidPropsOut, REFIID resultId, void** frameOut,
                  XMLNodePtr& props, XMLNodePtr& propsDef) {
  VX_ASSERT_TEXT_AT(kSource, !props.IsEmpty(), "_pProps");
  if (props.IsEmpty()) return E_INVALIDARG;
  CComQIPtr<IVxFrame> input(frame);
  if (!input) return E_NOINTERFACE;
  if (!frameOut) return E_POINTER;
  *frameOut = nullptr;

  const Geometry g = GeometryRead(props, propsDef);
  CComPtr<IVxFrame> working = input;
  CropApply(working, g);
  if (g.mirror > 0 || g.turn >= 0) {
    if (IsGpuFrame(input))
      GpuTransform(working, g);
    else
      CpuTransform(working, g, vidPropsOut);
  }
  return working->QueryInterface(resultId, frameOut);
}
}  // namespace

HRESULT FrameConvertDX11(IUnknown* frame, const VX_VID_PROPS* vidPropsOut, IVxFrame** frameOut, XMLNodePtr props,
                         XMLNodePtr propsDef) {
  const HRESULT hr = Transform(frame, vidPropsOut, IID_IVxFrame, reinterpret_cast<void**>(frameOut), props, propsDef);
  props.Release();
  propsDef.Release();
  return hr;
}

HRESULT FrameConvertDX11(IUnknown* frame, const VX_VID_PROPS*, IVxFrame_I** frameOut, XMLNodePtr props,
                         XMLNodePtr propsDef) {
  const HRESULT hr = Transform(frame, nullptr, IID_IVxFrame_I, reinterpret_cast<void**>(frameOut), props, propsDef);
  props.Release();
  propsDef.Release();
  return hr;
}
