// Scaling conversions: one input picture into a whole-frame or field output of another size,
// pixel format, interlace and 3D packing. The entry prepares both pictures (3D halves, NTSC line
// counts) and hands the scaling to the working-image scaler, the field-aware image converter or
// the 8-bit mask scaler; all three copy when no scaling is needed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxSimdRows.h"
#include "Base/VxVideoFormat.h"
#include "Video/ImageConverterM.h"
#include "Video/ImgResizer.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

using namespace VxConverterImpl;

VxConverter::CVxConvEngine::CVxConvEngine() : m_imageConverter(std::make_unique<CImageConverterM>()) {}
VxConverter::CVxConvEngine::~CVxConvEngine() = default;

void VxConverter::CVxConvEngine::Free() {
  for (auto& b : m_buffers) b.Free();
  for (auto& r : m_resizers) r = CImgResizer{};
  m_resizer8 = CImgResizer{};
  m_imageConverter->Close();
}

namespace VxConverter {

namespace {

constexpr LONG k3DFlags = kVxVF_3D_SideBySide | kVxVF_3D_TopBottom;
constexpr INT kBlack = static_cast<INT>(0xFF000000);

RECT WholeRect(const VX_VID_PROPS& p) { return RECT{0, 0, p.nWidth, std::abs(p.nHeight)}; }
bool SameSize(const RECT& a, const RECT& b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}
bool IsNTSC(LONG format) { return format == eVxVF_NTSC || format == eVxVF_NTSC_2398p || format == eVxVF_NTSC_16x9; }
bool BottomUp(const VX_VID_PROPS& p, const QV_VID_PTR& vp) {
  return IsRGBBottomUp(Fcc(p.fccType), p.nHeight, vp.cbVideoRowBytes[0]);
}
bool Valid(const QV_VID_PTR* vp) { return vp && ::Img_VidPtrValid(vp); }

// Horizontal and vertical divisors of plane i of a format.
void PlaneDivisors(DWORD fcc, int plane, INT* hd, INT* vd) {
  *hd = *vd = 1;
  if (plane == 0 || !IsPlanar(fcc)) return;
  if (fcc == kI420 || fcc == kYV12 || fcc == kI422 || fcc == kYV16) *hd = 2;
  if (fcc == kI420 || fcc == kYV12 || fcc == kNV12) *vd = 2;
}

// Bytes of the picture's width in plane i.
INT PlaneWidthBytes(DWORD fcc, INT width, int plane) {
  if (IsPlanar(fcc)) {
    INT hd, vd;
    PlaneDivisors(fcc, plane, &hd, &vd);
    return width / hd;
  }
  return static_cast<INT>(static_cast<LONGLONG>(width) * FourCCBitsPerPixel(fcc) / 8);
}

// Moves every plane down by `lines` picture lines (fewer for subsampled chroma) and shrinks it.
void CutTop(QV_VID_PTR* vp, DWORD fcc, INT lines) {
  for (int i = 0; i < 4; ++i) {
    if (!vp->lpVideoPlanes[i]) continue;
    INT hd, vd;
    PlaneDivisors(fcc, i, &hd, &vd);
    vp->lpVideoPlanes[i] += static_cast<LONGLONG>(lines / vd) * vp->cbVideoRowBytes[i];
    vp->szVideoPlanes[i].cy = std::max<LONG>(vp->szVideoPlanes[i].cy - lines / vd, 0);
  }
}

// Narrows a record to one half of a 3D picture: the left or right half of its columns, or the top
// or bottom half of its rows (for a bottom-up picture the bottom half comes first in memory).
void HalfOf(QV_VID_PTR* vp, const VX_VID_PROPS& props, bool sideBySide, bool second) {
  const DWORD fcc = Fcc(props.fccType);
  if (!sideBySide && BottomUp(props, *vp)) second = !second;
  for (int i = 0; i < 4; ++i) {
    if (!vp->lpVideoPlanes[i]) continue;
    if (sideBySide) {
      if (second) vp->lpVideoPlanes[i] += PlaneWidthBytes(fcc, props.nWidth, i) / 2;
      vp->szVideoPlanes[i].cx /= 2;
    } else {
      if (second) vp->lpVideoPlanes[i] += static_cast<LONGLONG>(vp->szVideoPlanes[i].cy / 2) * vp->cbVideoRowBytes[i];
      vp->szVideoPlanes[i].cy /= 2;
    }
  }
}

// The halved properties of a 3D picture, packing flags cleared.
VX_VID_PROPS HalfProps(const VX_VID_PROPS& props) {
  VX_VID_PROPS out = props;
  if (props.eVideoFormat & kVxVF_3D_SideBySide) out.nWidth /= 2;
  if (props.eVideoFormat & kVxVF_3D_TopBottom) out.nHeight /= 2;
  out.eVideoFormat = static_cast<eVxVideoFormat>(props.eVideoFormat & ~k3DFlags);
  return out;
}

// The records of one conversion: the input and up to three outputs (whole frame, field 1, field 2).
struct Records {
  QV_VID_PTR in{};
  QV_VID_PTR out[3]{};
  bool has[3]{};
};

void ForEachOutput(Records& r, auto&& f) {
  for (int i = 0; i < 3; ++i)
    if (r.has[i]) f(r.out[i], i);
}

HRESULT ConvertFrameFormat(CVxConvEngine* engine, Records r, VX_VID_PROPS in, VX_VID_PROPS out, INT quality,
                           INT colourSpace, INT eye, INT fieldWise);

// Both halves of a 3D output, one pass each.
HRESULT ConvertBothEyes(CVxConvEngine* engine, const Records& r, const VX_VID_PROPS& in, const VX_VID_PROPS& out,
                        INT quality, INT colourSpace, INT fieldWise) {
  for (INT e : {eVxCE_First, eVxCE_Second})
    if (const HRESULT hr = ConvertFrameFormat(engine, r, in, out, quality, colourSpace, e, fieldWise); FAILED(hr))
      return hr;
  return S_OK;
}

// A 3D side becomes the half that the eye selects.
void Select3DHalf(QV_VID_PTR* vp, VX_VID_PROPS* props, INT eye) {
  if (!(props->eVideoFormat & k3DFlags)) return;
  const bool sideBySide = (props->eVideoFormat & kVxVF_3D_SideBySide) != 0;
  HalfOf(vp, *props, sideBySide, eye == eVxCE_Second);
  *props = HalfProps(*props);
}

// Both sides NTSC: the pictures are brought to the common line count, the extra lines of a taller
// input dropped at its top, those of a taller output left black at its top.
void CorrectNTSC(Records& r, VX_VID_PROPS& in, VX_VID_PROPS& out) {
  if (!IsNTSC(in.eVideoFormat) || !IsNTSC(out.eVideoFormat)) return;
  VX_VID_PROPS ci{}, co{};
  INT cutIn = 0, cutOut = 0;
  SizeCorrect(&in, &out, &ci, &co, &cutIn, &cutOut);
  VX_CONV_ASSERT(ci.nHeight >= 0 ? ci.nHeight <= std::abs(in.nHeight) : -ci.nHeight <= std::abs(in.nHeight),
                 "( ((vidPropsInCorr.nHeight) >= 0)? (vidPropsInCorr.nHeight) : -(vidPropsInCorr.nHeight) ) <= "
                 "( ((_pVidPropsIn->nHeight) >= 0)? (_pVidPropsIn->nHeight) : -(_pVidPropsIn->nHeight) )");
  VX_CONV_ASSERT(co.nHeight >= 0 ? co.nHeight <= std::abs(out.nHeight) : -co.nHeight <= std::abs(out.nHeight),
                 "( ((vidPropsOutCorr.nHeight) >= 0)? (vidPropsOutCorr.nHeight) : -(vidPropsOutCorr.nHeight) ) <= "
                 "( ((_pVidPropsOut->nHeight) >= 0)? (_pVidPropsOut->nHeight) : -(_pVidPropsOut->nHeight) )");
  const INT extra = std::abs(out.nHeight) - std::abs(in.nHeight);
  const DWORD fccIn = Fcc(in.fccType), fccOut = Fcc(out.fccType);
  if (extra > 0) {
    ForEachOutput(r, [&](QV_VID_PTR& vp, int i) {
      VX_VID_PROPS fill = out;
      fill.nRowBytes = vp.cbVideoRowBytes[0];  // a field record steps over the other field's rows
      ColorFill(&fill, &vp, kBlack, 1.0);
      CutTop(&vp, fccOut, i == 0 ? cutOut : cutOut / 2);
    });
  } else if (extra < 0 && !BottomUp(in, r.in)) {
    VX_CONV_ASSERT(extra < 0, "nExtraLines < 0");
    CutTop(&r.in, fccIn, cutIn);
  }
  in.nHeight = ci.nHeight;
  out.nHeight = co.nHeight;
  in.eVideoFormat = out.eVideoFormat = eVxVF_Custom;
}

bool ImageConverterTakes(DWORD fcc) {
  return fcc == kI420 || fcc == kYV12 || fcc == kI422 || fcc == kYV16 || IsPackedYUV(fcc) || fcc == kRGB24 ||
         fcc == kRGB32 || fcc == kARGB32;
}

HRESULT ConvertFrameFormat(CVxConvEngine* engine, Records r, VX_VID_PROPS in, VX_VID_PROPS out, INT quality,
                           INT colourSpace, INT eye, INT fieldWise) {
  if ((out.eVideoFormat & k3DFlags) && eye == eVxCE_Both)
    return ConvertBothEyes(engine, r, in, out, quality, colourSpace, fieldWise);
  Select3DHalf(&r.in, &in, eye);
  if (out.eVideoFormat & k3DFlags) {
    const bool sideBySide = (out.eVideoFormat & kVxVF_3D_SideBySide) != 0;
    ForEachOutput(r, [&](QV_VID_PTR& vp, int) { HalfOf(&vp, out, sideBySide, eye == eVxCE_Second); });
    out = HalfProps(out);
  }
  CorrectNTSC(r, in, out);
  const INT interpolation = ResizeMethodFromQuality(quality);
  const QV_VID_PTR* o[3];
  for (int i = 0; i < 3; ++i) o[i] = r.has[i] ? &r.out[i] : nullptr;
  if (ScalerChoose(&in, &out, quality) == eVxCS_Kernels)
    return ConvertFrame3(engine, &r.in, o[0], o[1], o[2], &in, &out, colourSpace, interpolation, fieldWise);
  return ConvertFrame2(engine, &r.in, o[0], o[1], o[2], &in, &out, colourSpace, interpolation, fieldWise);
}

}  // namespace

eVxConvScaler ScalerChoose(const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality) {
  if (!propsIn || !propsOut) return eVxCS_Images;
  const DWORD fi = Fcc(propsIn->fccType), fo = Fcc(propsOut->fccType);
  if (!ImageConverterTakes(fi) || !ImageConverterTakes(fo)) return eVxCS_Images;
  if (quality >= 10) return eVxCS_Kernels;
  const bool reduces = std::abs(propsOut->nHeight) < std::abs(propsIn->nHeight);
  return reduces && ResizeMethodFromQuality(quality) > 4 && FieldOrder(propsIn) != 0 && FieldOrder(propsOut) != 0
             ? eVxCS_Kernels
             : eVxCS_Images;
}

void SizeCorrect(const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, VX_VID_PROPS* correctedIn,
                 VX_VID_PROPS* correctedOut, INT* cutIn, INT* cutOut) {
  if (!propsIn || !propsOut) return;
  VX_VID_PROPS ci = *propsIn, co = *propsOut;
  auto standard = [](const VX_VID_PROPS& p) -> LONG {
    VX_VID_PROPS s{};
    VidPropsInit(&s, p.eVideoFormat, static_cast<DWORD>(p.fccType), p.eInterlace, false);
    return std::abs(s.nHeight);
  };
  auto correct = [&](VX_VID_PROPS& c, LONG height) { c.nHeight = c.nHeight < 0 ? -height : height; };
  const bool ntscIn = IsNTSC(ci.eVideoFormat), ntscOut = IsNTSC(co.eVideoFormat);
  LONG hi = std::abs(ci.nHeight), ho = std::abs(co.nHeight);
  if (ntscIn) hi = std::min(hi, standard(ci));
  if (ntscOut) ho = std::min(ho, standard(co));
  if (ntscIn && ntscOut) hi = ho = std::min(hi, ho);
  correct(ci, hi);
  correct(co, ho);
  if (cutIn) *cutIn = propsIn->nHeight > 0 ? propsIn->nHeight - hi : 0;
  if (cutOut) *cutOut = propsOut->nHeight > 0 ? propsOut->nHeight - ho : 0;
  if (!IsRGB(Fcc(ci.fccType)) || !IsRGB(Fcc(co.fccType))) ci.nWidth &= ~1, co.nWidth &= ~1;
  if (correctedIn) *correctedIn = ci;
  if (correctedOut) *correctedOut = co;
}

HRESULT SizeCorrectVidPtr(QV_VID_PTR* vidPtr, const QV_VID_PTR* from, const VX_VID_PROPS* propsIn,
                          const VX_VID_PROPS* propsOut) {
  if (!vidPtr || !propsIn || !propsOut) return E_POINTER;
  if (from) *vidPtr = *from;
  VX_VID_PROPS co{};
  INT cutOut = 0;
  SizeCorrect(propsIn, propsOut, nullptr, &co, nullptr, &cutOut);
  const DWORD fcc = Fcc(propsOut->fccType);
  const bool mixed = !IsRGB(Fcc(propsIn->fccType)) || !IsRGB(fcc);
  if (mixed && (fcc == kRGB32 || fcc == kARGB32) && propsOut->nWidth > co.nWidth && vidPtr->lpVideoPlanes[0]) {
    const INT rows = std::abs(vidPtr->szVideoPlanes[0].cy);
    const size_t bytes = static_cast<size_t>(propsOut->nWidth - co.nWidth) * 4;
    for (INT y = 0; y < rows; ++y)
      std::memset(Ptr(vidPtr->lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * vidPtr->cbVideoRowBytes[0] + co.nWidth * 4, 0,
                  bytes);
  }
  if (cutOut > 0) CutTop(vidPtr, fcc, cutOut);
  return S_OK;
}

HRESULT ConvertFrame_Format(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* outF12,
                            const QV_VID_PTR* outF1, const QV_VID_PTR* outF2, const VX_VID_PROPS* propsIn,
                            const VX_VID_PROPS* propsOut, INT quality, INT colourSpace, INT eye, INT fieldWise) {
  const bool valid = propsIn && propsOut && Valid(input) && input->cbVideoRowBytes[0] == propsIn->nRowBytes &&
                     (Valid(outF12) || Valid(outF1) || Valid(outF2));
  if (!VX_CONV_ASSERT(valid, "_pVidPropsIn && _pVidPropsOut && Img_VidPtrValid(_pInput, _pVidPropsIn) && "
                             "(Img_VidPtrValid(_pOutputF12, _pVidPropsOut) || Img_VidPtrValid(_pOutputF1, _pVidPropsOut) || "
                             "Img_VidPtrValid(_pOutputF2, _pVidPropsOut))"))
    return E_POINTER;
  try {
    ImageLibInitOnce();
    VX_VID_PROPS in = *propsIn, out = *propsOut;
    VidPropsRowBytesFix(&in, false, false);
    VidPropsRowBytesFix(&out, false, false);
    Records r;
    r.in = *input;
    const QV_VID_PTR* outs[3] = {outF12, outF1, outF2};
    for (int i = 0; i < 3; ++i)
      if ((r.has[i] = Valid(outs[i]))) r.out[i] = *outs[i];
    return ConvertFrameFormat(engine, r, in, out, quality, colourSpace, eye, fieldWise);
  } catch (const std::exception& e) {
    VX_TRACE_AT(kConverterSource, eVxLL_Error, "VxConverter::ConvertFrame_Format",
                u"###Err### ConvertFrame_Format(%08X): Exception %hs", static_cast<unsigned>(input->lpVideoPlanes[0]),
                e.what());
    return kConvExceptionResult;
  }
}

// ---- The common frame of the two scalers ----

namespace {

// One picture pair to scale: the source (whole input, or its field) and one output record.
struct Target {
  QV_VID_PTR in, out;
  VX_VID_PROPS propsIn, propsOut;
  RECT src, dst;
  bool field;  // a field record of an interlaced output
};

// The rectangles of the scale type on the whole pictures; empty ones become the whole picture.
void RectsFor(const VX_VID_PROPS& in, const VX_VID_PROPS& out, RECT* src, RECT* dst) {
  *src = WholeRect(in), *dst = WholeRect(out);
  VidPropsFitRects(&in, &out, src, dst);
  if (RectIsEmpty(src)) *src = WholeRect(in);
  if (RectIsEmpty(dst)) *dst = WholeRect(out);
}

RECT HalfRows(const RECT& r) { return RECT{r.left, r.top / 2, r.right, r.bottom / 2}; }

// The targets of a call: the whole frame, or each field record fed from the input's field of the
// same index (the whole input when it is progressive). With `splitFields` a whole interlaced frame
// that changes height is scaled as its two fields, so that the fields never blend.
std::vector<Target> TargetsOf(const QV_VID_PTR* input, const QV_VID_PTR* const outs[3], const VX_VID_PROPS& in,
                              const VX_VID_PROPS& out, bool splitFields) {
  RECT src, dst;
  RectsFor(in, out, &src, &dst);
  const bool fieldsIn = FieldOrder(&in) != 0;
  std::vector<Target> targets;
  QV_VID_PTR fieldOuts[2]{};
  if (Valid(outs[0])) {
    const bool split = splitFields && fieldsIn && FieldOrder(&out) != 0 && std::abs(in.nHeight) != std::abs(out.nHeight);
    if (!split) {
      targets.push_back({*input, *outs[0], in, out, src, dst, false});
      return targets;
    }
    for (int f = 0; f < 2; ++f) fieldOuts[f] = *outs[0], FieldPropsGet(&out, f, &fieldOuts[f]);
  } else {
    for (int f = 0; f < 2; ++f)
      if (Valid(outs[f + 1])) fieldOuts[f] = *outs[f + 1];
  }
  for (int f = 0; f < 2; ++f) {
    if (!Valid(&fieldOuts[f])) continue;
    Target t{*input, fieldOuts[f], in, FieldPropsGet(&out, f, nullptr), src, HalfRows(dst), true};
    if (fieldsIn) t.propsIn = FieldPropsGet(&in, f, &t.in), t.src = HalfRows(src);
    targets.push_back(t);
  }
  return targets;
}

// Paints the output black where the destination rectangle does not reach.
void FillUncovered(const Target& t) {
  if (SameSize(t.dst, WholeRect(t.propsOut))) return;
  VX_VID_PROPS fill = t.propsOut;
  fill.nRowBytes = t.out.cbVideoRowBytes[0];
  ColorFill(&fill, &t.out, kBlack, 1.0);
}

// Equal rectangles are a colour-converting copy: a whole frame's rows map one to one whatever the
// field orders (a progressive picture into an interlaced frame of its size); a field record only
// with the same field structure. S_FALSE when the pair needs scaling (or the copy failed and
// scaling is tried instead).
HRESULT CopyIfUnscaled(const Target& t, INT colourSpace) {
  if (!SameSize(t.src, t.dst) || (t.field && FieldOrder(&t.propsIn) != FieldOrder(&t.propsOut))) return S_FALSE;
  QV_VID_PTR a = t.in, b = t.out;
  const VX_VID_PROPS ca = VidPtrCrop(&t.propsIn, &t.src, &a), cb = VidPtrCrop(&t.propsOut, &t.dst, &b);
  const DWORD fi = Fcc(ca.fccType), fo = Fcc(cb.fccType);
  const INT threads = (IsPackedYUV(fi) && IsPackedYUV(fo)) || FourCCBitsPerPixel(fi) == FourCCBitsPerPixel(fo) ? 6 : 1;
  const HRESULT hr = CopyFrameCC_VidPtr(&a, &b, &ca, &cb, colourSpace, threads);
  return SUCCEEDED(hr) ? hr : S_FALSE;
}

// A packed 4:2:2 pair of one format halved in both directions by the linear or the super-sampling
// filter: both give every byte the rounded mean of its channel's 2 x 2 box, which the row kernel
// makes straight from the source rows (the working images would split the picture into planes,
// scale each and pack it again, to the same bytes). The whole output is covered and the source's
// left edge falls on a pair.
bool HalvesPacked(const Target& t, INT interpolation) {
  constexpr INT kLinear = 2, kSuper = 8;
  const DWORD fcc = Fcc(t.propsIn.fccType);
  if (fcc != Fcc(t.propsOut.fccType) || !IsPackedYUV(fcc) || (interpolation != kLinear && interpolation != kSuper))
    return false;
  const LONG w = t.dst.right - t.dst.left, h = t.dst.bottom - t.dst.top;
  return SameSize(t.dst, WholeRect(t.propsOut)) && t.dst.left == 0 && t.dst.top == 0 && w > 0 && h > 0 && w % 2 == 0 &&
         t.src.left % 2 == 0 && t.src.right - t.src.left == 2 * w && t.src.bottom - t.src.top == 2 * h;
}

// The halvings of `targets`, row by row across them: the two fields of a frame read neighbouring
// source rows, so that the source is read in memory order.
void HalvePacked(const Target* targets, size_t count) {
  const DWORD fcc = Fcc(targets[0].propsIn.fccType);
  const bool chromaFirst = fcc == kUYVY || fcc == kHDYC;
  LONG rows = 0;
  for (size_t k = 0; k < count; ++k) rows = std::max(rows, targets[k].dst.bottom);
  for (LONG y = 0; y < rows; ++y)
    for (size_t k = 0; k < count; ++k) {
      const Target& t = targets[k];
      if (y >= t.dst.bottom) continue;
      const INT inStep = t.in.cbVideoRowBytes[0];
      const BYTE* top = Ptr(t.in.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(t.src.top + 2 * y) * inStep + 2 * t.src.left;
      BYTE* out = Ptr(t.out.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * t.out.cbVideoRowBytes[0];
      RowsHalvePacked422(out, top, top + inStep, t.dst.right, chromaFirst);
    }
}

LPWSTR PtrText(const QV_VID_PTR* vp, WCHAR (&text)[513]) {
  text[0] = 0;
  return vp ? VidPtrToStr(vp, text, 513) : text;
}

void TraceScale(const QV_VID_PTR* input, const QV_VID_PTR* const outs[3], const VX_VID_PROPS& in,
                const VX_VID_PROPS& out, bool threeOutputs) {
  if (!VxLogIsOpen()) return;
  WCHAR a[513], b[513], c[513], d[513], fi[16], fo[16];
  FourCCToStr(Fcc(in.fccType), fi);
  FourCCToStr(Fcc(out.fccType), fo);
  if (threeOutputs)
    VX_TRACE_AT(kConverterSource, eVxLL_Trace, "VxConverter::ConvertFrame2",
                u"VxConverter::ConvertFrame() SCALE pIn:{%s} (%s %dx%d) pOut:{%s},{%s},{%s} (%s %dx%d)", PtrText(input, a), fi,
                in.nWidth, in.nHeight, PtrText(outs[0], b), PtrText(outs[1], c), PtrText(outs[2], d), fo, out.nWidth,
                out.nHeight);
  else
    VX_TRACE_AT(kConverterSource, eVxLL_Trace, "VxConverter::ConvertFrame3",
                u"VxConverter::ConvertFrame() SCALE pIn:{%s} (%s %dx%d) pOut:{%s},{%s} (%s %dx%d)", PtrText(input, a), fi,
                in.nWidth, in.nHeight, PtrText(outs[0], b), PtrText(outs[1] ? outs[1] : outs[2], c), fo, out.nWidth,
                out.nHeight);
}

bool BothRGB8(const VX_VID_PROPS& in, const VX_VID_PROPS& out) {
  return Fcc(in.fccType) == kRGB8 && Fcc(out.fccType) == kRGB8;
}

HRESULT CheckScalerArgs(const QV_VID_PTR* input, const QV_VID_PTR* const outs[3], const VX_VID_PROPS* propsIn,
                        const VX_VID_PROPS* propsOut) {
  // The scalers address rows by the records' own steps (a decoder's rows may be padded).
  if (!propsIn || !propsOut || !Valid(input) || !(Valid(outs[0]) || Valid(outs[1]) || Valid(outs[2]))) return E_POINTER;
  return S_OK;
}

// RGB8 pairs go to the mask scaler, target by target.
HRESULT ScaleRGB8(CVxConvEngine* engine, const std::vector<Target>& targets, INT interpolation) {
  for (const Target& t : targets) {
    const HRESULT hr = ConvertFrame8(Ptr(t.in.lpVideoPlanes[0]), Ptr(t.out.lpVideoPlanes[0]), &t.propsIn, &t.propsOut,
                                     interpolation, engine);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

using ScaleFn = HRESULT (*)(CVxConvEngine& engine, const Target& t, INT interpolation, bool fieldWise);
HRESULT ScaleThroughImages(CVxConvEngine& e, const Target& t, INT interpolation, bool);

// Validation, RGB8 hand-off, copies of unscaled pairs, the trace line, the black bars, and the
// scaler for every target.
HRESULT ConvertCommon(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* const outs[3],
                      const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT colourSpace, INT interpolation,
                      INT fieldWise, ScaleFn scale, bool threeOutputs) {
  if (const HRESULT hr = CheckScalerArgs(input, outs, propsIn, propsOut); FAILED(hr)) return hr;
  CVxConvEngine local;
  CVxConvEngine& e = engine ? *engine : local;
  const std::vector<Target> targets = TargetsOf(input, outs, *propsIn, *propsOut, threeOutputs && fieldWise);
  if (BothRGB8(*propsIn, *propsOut)) return ScaleRGB8(&e, targets, interpolation);
  bool traced = false;
  auto trace = [&] {
    if (!traced) TraceScale(input, outs, *propsIn, *propsOut, threeOutputs), traced = true;
  };
  if (scale == ScaleThroughImages && !targets.empty() &&
      std::all_of(targets.begin(), targets.end(), [&](const Target& t) { return HalvesPacked(t, interpolation); })) {
    trace();
    HalvePacked(targets.data(), targets.size());
    return S_OK;
  }
  for (const Target& t : targets) {
    FillUncovered(t);
    if (const HRESULT copied = CopyIfUnscaled(t, colourSpace); copied != S_FALSE) {
      if (FAILED(copied)) return copied;
      continue;
    }
    trace();
    if (const HRESULT hr = scale(e, t, interpolation, fieldWise != 0); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Working-image scaling of one target (see ConvertFrame2).
HRESULT ScaleThroughImages(CVxConvEngine& e, const Target& t, INT interpolation, bool) {
  const VX_VID_PROPS& in = t.propsIn;
  const VX_VID_PROPS& out = t.propsOut;
  VxConvImage source, dest;
  HRESULT hr = IsRGB(Fcc(in.fccType)) && IsRGB(Fcc(out.fccType))
                   ? InitRGB(&source, &t.in, &in)
                   : InitFromVidPtr(&source, &t.in, &in, &e.Buffer(CVxConvEngine::eBuf_Source));
  if (FAILED(hr)) return hr;
  RegionSet(&source, &t.src);
  const DWORD fccOut = Fcc(out.fccType);
  const bool buffered = !IsRGB(fccOut) && (!IsPlanar(fccOut) || fccOut == kNV12);
  // The planar 4:2:2 picture of a buffered output holds two bytes a pixel, more than an NV12
  // output's own size.
  const ULONGLONG bytes = std::max<ULONGLONG>(VidPropsBufferSize(&out),
                                              2ull * std::max<LONG>(out.nWidth, 0) * std::abs(out.nHeight));
  if (IsRGB(fccOut)) {
    hr = InitRGB(&dest, &t.out, &out);
  } else if (!buffered) {
    hr = InitPlanar(&dest, &t.out, &out, nullptr);
  } else {
    CBLOBHolder<CHeapAlloc>& buffer = e.Buffer(CVxConvEngine::eBuf_Dest);
    if (bytes == 0 || bytes > 0xFFFFFFF0ull || FAILED(buffer.SizeSet(static_cast<DWORD>(bytes)))) return E_OUTOFMEMORY;
    VX_VID_PROPS planar = out;
    planar.fccType = eQvCC_YV16;
    planar.nRowBytes = out.nWidth;
    hr = InitPlanar(&dest, nullptr, &planar, buffer.Data());
  }
  if (FAILED(hr)) return hr;
  RegionSet(&dest, &t.dst);
  hr = ImageResize(&source, &dest, interpolation, std::min(interpolation, 2), &e.Buffer(CVxConvEngine::eBuf_Work),
                   e.Resizers());
  if (FAILED(hr) || !buffered) return hr;
  CBLOBHolder<CHeapAlloc>& temp = e.Buffer(CVxConvEngine::eBuf_Write);
  if (FAILED(temp.SizeSet(static_cast<DWORD>(bytes)))) return E_OUTOFMEMORY;
  return FromPlanarChecked(&dest, &t.out, &out, temp.Data());
}

IMG_PIC PicOf(const VX_VID_PROPS& p) { return IMG_PIC{Fcc(p.fccType), p.nWidth, p.nHeight, 0}; }

// Image-converter scaling of one target (see ConvertFrame3): a whole interlaced frame keeps its
// fields apart unless the caller asked for whole-frame scaling.
HRESULT ScaleThroughKernels(CVxConvEngine& e, const Target& t, INT interpolation, bool fieldWise) {
  const IMG_PIC a = PicOf(t.propsIn), b = PicOf(t.propsOut);
  const bool interlaced = fieldWise && !t.field && FieldOrder(&t.propsIn) != 0 && FieldOrder(&t.propsOut) != 0;
  return e.ImageConverter().Convert(&t.in, &t.out, &a, &b, interlaced, &t.src, &t.dst, interpolation, 0);
}

}  // namespace

HRESULT ConvertFrame2(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* outF12,
                      const QV_VID_PTR* outF1, const QV_VID_PTR* outF2, const VX_VID_PROPS* propsIn,
                      const VX_VID_PROPS* propsOut, INT colourSpace, INT interpolation, INT fieldWise) {
  const QV_VID_PTR* outs[3] = {outF12, outF1, outF2};
  return ConvertCommon(engine, input, outs, propsIn, propsOut, colourSpace, interpolation, fieldWise,
                       ScaleThroughImages, true);
}

HRESULT ConvertFrame3(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* outF12,
                      const QV_VID_PTR* outF1, const QV_VID_PTR* outF2, const VX_VID_PROPS* propsIn,
                      const VX_VID_PROPS* propsOut, INT colourSpace, INT interpolation, INT fieldWise) {
  const QV_VID_PTR* outs[3] = {outF12, outF1, outF2};
  return ConvertCommon(engine, input, outs, propsIn, propsOut, colourSpace, interpolation, fieldWise,
                       ScaleThroughKernels, false);
}

// ---- RGB8 masks ----

namespace {

void CopyRows8(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT width, INT rows) {
  for (INT y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStep, src + static_cast<ptrdiff_t>(y) * srcStep,
                static_cast<size_t>(width));
}

LPBYTE At8(LPBYTE base, INT step, const RECT& r) { return base + static_cast<ptrdiff_t>(r.top) * step + r.left; }

}  // namespace

HRESULT ConvertFrame8(LPBYTE input, LPBYTE output, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                      INT quality, CVxConvEngine* engine) {
  if (!input || !output || !propsIn || !propsOut) return E_POINTER;
  if (!VX_CONV_ASSERT(Fcc(propsIn->fccType) == kRGB8 && Fcc(propsOut->fccType) == kRGB8,
                      "_pVidPropsIn->fccType == eQvCC_RGB8 && _pVidPropsOut->fccType == eQvCC_RGB8"))
    return kConvNotRGB8;
  VX_VID_PROPS in = *propsIn, out = *propsOut;
  if (in.nRowBytes <= 0) in.nRowBytes = FourCCRowBytes(kRGB8, in.nWidth);
  if (out.nRowBytes <= 0) out.nRowBytes = FourCCRowBytes(kRGB8, out.nWidth);
  RECT src, dst;
  RectsFor(in, out, &src, &dst);
  const bool covers = SameSize(dst, WholeRect(out));
  const INT fi = FieldOrder(&in), fo = FieldOrder(&out);
  if (SameSize(src, dst) && (fi == 0 || fi == fo)) {
    if (!covers) ColorFillBuffer(&out, output, kBlack, 1.0);
    // One byte a pixel on both sides: the copy is the rows themselves.
    CopyRows8(At8(input, in.nRowBytes, src), in.nRowBytes, At8(output, out.nRowBytes, dst), out.nRowBytes,
              src.right - src.left, src.bottom - src.top);
    return S_OK;
  }
  if (VxLogIsOpen()) {
    WCHAR a[16], b[16];
    VX_TRACE_AT(kConverterSource, eVxLL_Trace, "VxConverter::ConvertFrame8",
                u"VxConverter::ConvertFrame() SCALE pIn:%08X (%s %dx%d) pOut:%08X (%s %dx%d)",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(input)), FourCCToStr(kRGB8, a), in.nWidth, in.nHeight,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(output)), FourCCToStr(kRGB8, b), out.nWidth,
                out.nHeight);
  }
  if (!covers)
    for (LONG y = 0; y < std::abs(out.nHeight); ++y)
      std::memset(output + static_cast<ptrdiff_t>(y) * out.nRowBytes, 0, static_cast<size_t>(out.nWidth));
  CImgResizer local;
  CImgResizer& resizer = engine ? engine->Resizer8() : local;
  const INT method = ResizeMethodFromQuality(quality);
  const IppiSize from{src.right - src.left, src.bottom - src.top}, to{dst.right - dst.left, dst.bottom - dst.top};
  IppStatus st = ippStsNoErr;
  if (fi == 0) {
    st = resizer.Setup(from, to, method, 1);
    if (st == ippStsNoErr)
      st = resizer.Run(At8(input, in.nRowBytes, src), in.nRowBytes, At8(output, out.nRowBytes, dst), out.nRowBytes);
  } else {
    // Field by field: half the rows at twice the step, the second field one row further on both
    // sides; one set-up serves both fields.
    st = resizer.Setup({from.width, from.height / 2}, {to.width, to.height / 2}, method, 1);
    for (int f = 0; f < 2 && st == ippStsNoErr; ++f) {
      const RECT s{src.left, src.top + f, src.right, src.bottom}, d{dst.left, dst.top + f, dst.right, dst.bottom};
      st = resizer.Run(At8(input, in.nRowBytes, s), 2 * in.nRowBytes, At8(output, out.nRowBytes, d), 2 * out.nRowBytes);
    }
  }
  if (st != ippStsNoErr) {
    VX_TRACE_AT(kConverterSource, eVxLL_Error, "VxConverter::ConvertFrame8", u"ippiResize_8u_C1R() FAILED res=%08X",
                static_cast<unsigned>(st));
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace VxConverter
