/*
 * Turns one source frame, or two frames woven together, into a frame of the requested format.
 * ConvertFrame drives the path: PrepareSource crops, rotates and weaves, Convert clones or
 * converts, and MirrorResult flips the picture last. Pixel buffers may be shared between source
 * and result, so a privateCopy flag travels from Convert to MirrorResult to say whether the pixels
 * may be changed in place. Settings arrive as XML text and are read by small parsers, which also
 * serve callers outside this path. Failures travel back as HRESULTs, and interim frames are held
 * by smart pointers that release them on every return.
 */
#include "Video/VxFrameConverter.h"

#include "Video/VxConverterRC2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "Video/ImageConverterM.h"
#include "Video/VxConverterImpl.h"
#include "Video/VxPackedKernels.h"
#include "XML/XMLProps.h"
#include "dshow/errors.h"

using namespace VxConverterImpl;

namespace VxFrameConvert {

namespace {

// The loop stops at the end of the shorter text, so the last comparison is true only when both
// ended together: "hor" does not match "horz".
bool SameTextI(LPCWSTR a, LPCWSTR b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  return *a == *b;
}

bool Interlaced(const VX_VID_PROPS& p) { return VxConverter::FieldOrder(&p) != 0; }

}  // namespace

// Null and unknown texts give -1 and the empty text gives 0. ConvertFrame mirrors only for modes
// above 0, so none of these flips the picture.
eVxMirrorMode MirrorModeOf(LPCWSTR text) {
  if (!text) return eVxMM_Unset;
  if (!*text) return eVxMM_None;
  if (SameTextI(text, u"horz")) return eVxMM_Horizontal;
  if (SameTextI(text, u"vert")) return eVxMM_Vertical;
  if (SameTextI(text, u"both")) return eVxMM_Both;
  return eVxMM_Unset;
}

// The numbers of a crop text in order (missing ones 0); how many were read.
static INT MarginsRead(LPCWSTR text, double margins[4], double reference) {
  std::fill_n(margins, 4, 0.0);
  if (!text || !*text) return 0;
  INT count = 0;
  for (const char16_t* p = text; *p && count < 4;) {
    // A minus counts as a sign only directly before a digit. In "10-20" the dash therefore makes
    // the second number -20, while in "10 - 20" it is skipped as a separator.
    const bool minus = *p == u'-' && p[1] >= u'0' && p[1] <= u'9';
    if (!minus && (*p < u'0' || *p > u'9')) {
      ++p;
      continue;
    }
    if (minus) ++p;
    double v = 0;
    // The cap is applied at each digit, so a very long number stays at 1000000 and the INT form of
    // CropParse can cast it without overflow.
    for (; *p >= u'0' && *p <= u'9'; ++p) v = std::min(v * 10 + (*p - u'0'), 1e6);
    if (*p == u'.')
      for (double scale = 0.1; *++p >= u'0' && *p <= u'9'; scale /= 10) v += (*p - u'0') * scale;
    while (*p == u' ') ++p;
    // The unit is applied after the fraction has been added: "12.5%" with a reference of 200 gives
    // 12.5 * 200 / 100 = 25. Spaces between number and unit have already been skipped.
    if (*p == u'%') v = v * reference / 100, ++p;
    else if ((p[0] == u'p' || p[0] == u'P') && (p[1] == u'x' || p[1] == u'X' || p[1] == u't' || p[1] == u'T'))
      p += 2;
    margins[count++] = minus ? -v : v;
  }
  return count;
}

HRESULT CropParse(LPCWSTR text, double margins[4], double reference) {
  const INT count = MarginsRead(text, margins, reference);
  // The count tells a lone "10", which becomes 10 on all four sides, from "10 0 0 0", which leaves
  // the same array but must stay as it is.
  if (count == 1) std::fill_n(margins + 1, 3, margins[0]);
  return count > 0 ? S_OK : E_INVALIDARG;
}

bool CropParse(LPCWSTR text, INT margins[4]) {
  double m[4];
  // A reference of 100 cancels the division by 100, so "5%" yields 5 just as "5px" does.
  const bool parsed = MarginsRead(text, m, 100.0) > 0;
  for (int i = 0; i < 4; ++i) margins[i] = static_cast<INT>(m[i]);
  return parsed;
}

eVxScaleType ScaleTypeChoose(const VX_VID_PROPS* in, const VX_VID_PROPS* out, bool whole, bool view) {
  if (!in || !out) return eVxST_LetterBox;
  const LONG hin = std::abs(in->nHeight), hout = std::abs(out->nHeight);
  VX_VID_PROPS a = *in, b = *out;
  // Rate, aspect and standard format are blanked in the copies, so the VidPropsEqual test below
  // looks only at the remaining properties. The originals stay intact for the aspect tests.
  a.dblRate = b.dblRate = 0, a.nAspectX = a.nAspectY = b.nAspectX = b.nAspectY = 0;
  a.eVideoFormat = b.eVideoFormat = eVxVF_Custom;
  // All conditions must hold. With square pixels and the same scan type, 1920x1080 into 2048x1080
  // passes: the width grows by 128, within the limit of 2048 / 10 = 204. An output smaller in
  // either direction never passes, since an unscaled picture would not fit into it.
  const bool noScale = !view && whole && in->nWidth >= 1100 && out->nWidth >= 1280 && out->nWidth >= in->nWidth &&
                       hout >= hin && !VidPropsEqual(&a, &b, 0) &&
                       std::abs(out->nWidth - in->nWidth) <= out->nWidth / 10 &&
                       std::abs(VidPropsPixelAspect(in) - VidPropsPixelAspect(out)) < 0.01 &&
                       Interlaced(*in) == Interlaced(*out);
  if (noScale) return eVxST_NoScale;
  if (VidPropsAspect(in) >= VidPropsAspect(out)) return eVxST_LetterBox;
  // Here the source is narrower in shape than the output. It is cropped unless the output has over
  // 60 rows fewer: 576 rows into 1080 crops, but 576 into 480 gives 540 < 576 and so letter-box.
  return hout + 60 < hin ? eVxST_LetterBox : eVxST_Crop;
}

}  // namespace VxFrameConvert

namespace {

using namespace VxFrameConvert;
using VxConverter::FieldOrder;


// ---- frames ----

struct FramePicture {
  // The picture holds no reference to its frame, so the frame must stay alive while the plane
  // pointers in `vp` are used.
  VX_AV_PROPS av{};
  QV_VID_PTR vp{};
  LONG videoBytes = 0;
};

FramePicture PictureOf(IVxFrame* frame) {
  FramePicture p;
  if (!frame) return p;
  frame->FrameAVPropsGet(&p.av);
  FrameVidPtrGet(&p.vp, frame);
  LONGLONG address = 0;
  frame->FrameVideoGetBytes(&p.videoBytes, &address);
  return p;
}

// The returned pointer owns the reference that QueryInterface adds. It is null for a null object
// or a missing interface, which callers that need the interface report as E_NOINTERFACE.
template <class Q>
CComPtr<Q> As(IUnknown* object) {
  CComPtr<Q> q;
  if (object) object->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&q));
  return q;
}

// A new plain frame of the factory with a video buffer for `props`, as the internal interface.
HRESULT NewFrame(const VX_VID_PROPS& props, CComPtr<IVxFrame_I>& out) {
  // The size is checked in 64 bits because FrameCreate takes an INT; a size above 0x7FFFFFFF would
  // turn negative in the cast.
  const ULONGLONG bytes = VidPropsBufferSize(&props);
  if (bytes == 0 || bytes > 0x7FFFFFFFull) return E_INVALIDARG;
  CComPtr<IQvFrame> frame;
  if (const HRESULT hr = FrameCreate(static_cast<INT>(bytes), &frame); FAILED(hr)) return hr;
  out = As<IVxFrame_I>(frame);
  return out ? S_OK : E_NOINTERFACE;
}

// The frame's properties, picture and time on `target`; audio, ancillary data and side data too
// when `everything`.
void FrameDressAs(IVxFrame_I* target, IVxFrame* source, const VX_VID_PROPS& video, bool everything) {
  VX_AV_PROPS av{};
  source->FrameAVPropsGet(&av);
  // `video` describes the target's own buffer, whose format and row bytes can differ from the
  // source's, so it replaces the source's video properties before they are set.
  av.vidProps = video;
  av.bLocked = 0;
  // Without the audio samples the audio properties are cleared too, so that the target does not
  // describe sound it was not given.
  if (!everything) std::memset(&av.audProps, 0, sizeof(av.audProps));
  target->FrameAVPropsSet(&av);
  VX_TIME time{};
  source->FrameTimeGet(&time);
  target->FrameTimeSet(&time);
  if (!everything) return;
  if (CComPtr<IQvFrame> qs = As<IQvFrame>(source), qt = As<IQvFrame>(target); qs && qt) {
    LONG audioBytes = 0;
    LONGLONG audio = 0;
    if (SUCCEEDED(qs->QvAudioGetBytes(&audioBytes, &audio)) && audio && audioBytes > 0)
      qt->QvAudioSet(&av.audProps, audioBytes, audio);
  }
  SideDataCopy(source, target, eSDC_All);
}

// The rectangle of a frame as a frame of its own: the frame's own cut, or a copy of the rectangle
// when the frame cannot cut.
HRESULT FrameCutRect(IVxFrame_I* frame, const RECT& r, CComPtr<IVxFrame_I>& out) {
  // The RECT's edges become a position and a size: {10, 20, 1910, 1060} turns into 10, 20, 1900,
  // 1040.
  QV_RECT rect{static_cast<double>(r.left), static_cast<double>(r.top), static_cast<double>(r.right - r.left),
               static_cast<double>(r.bottom - r.top), eQvRectType{}};
  CComPtr<IVxFrame> cut;
  const HRESULT hr = frame->FrameCut(-1, &rect, &cut);
  // Only E_NOTIMPL leads on to the copy below; any other failure of the cut is final and goes back
  // to the caller.
  if (hr != E_NOTIMPL) {
    if (FAILED(hr)) return hr;
    out = As<IVxFrame_I>(cut);
    return out ? S_OK : E_NOINTERFACE;
  }
  FramePicture p = PictureOf(frame);
  QV_VID_PTR from = p.vp;
  const VX_VID_PROPS cropped = VxConverter::VidPtrCrop(&p.av.vidProps, &r, &from);
  VX_VID_PROPS props = cropped;
  // The new buffer's row bytes are computed from the cropped width, while `cropped` goes on
  // describing the source side of the copy.
  props.nRowBytes = FourCCRowBytes(Fcc(props.fccType), props.nWidth);
  if (const HRESULT made = NewFrame(props, out); FAILED(made)) return made;
  FrameDressAs(out, frame, props, true);
  QV_VID_PTR to{};
  FrameVidPtrGet(&to, out);
  return VxConverter::CopyFrameCC_VidPtr(&from, &to, &cropped, &props, -1, 1);
}

// Rows of one parity of a picture as a progressive picture of half the height.
VX_VID_PROPS RowsOf(const VX_VID_PROPS& props, QV_VID_PTR* vp, INT parity) {
  // Changes `vp` in place, so callers pass a copy. Doubling the row bytes steps over the other
  // field's rows, and parity 1 starts one row further down. An odd height gives the extra row to
  // parity 0: 5 rows split into 3 and 2.
  VX_VID_PROPS out = props;
  const LONG h = std::abs(props.nHeight);
  const LONG rows = (h + (parity ? 0 : 1)) / 2;
  out.nHeight = props.nHeight < 0 ? -rows : rows;
  out.nRowBytes *= 2;
  out.eInterlace = eVxI_Progressive;
  out.eVideoFormat = eVxVF_Custom;
  const DWORD fcc = Fcc(props.fccType);
  for (int i = 0; i < 4; ++i) {
    if (!vp->lpVideoPlanes[i]) continue;
    const bool half = i > 0 && (fcc == kI420 || fcc == kYV12 || fcc == kNV12);
    if (parity) vp->lpVideoPlanes[i] += vp->cbVideoRowBytes[i];
    vp->cbVideoRowBytes[i] *= 2;
    const LONG planeRows = std::abs(vp->szVideoPlanes[i].cy);
    vp->szVideoPlanes[i].cy = half ? (planeRows + (parity ? 0 : 1)) / 2 : (parity ? planeRows / 2 : (planeRows + 1) / 2);
  }
  return out;
}

// A bottom-up RGB picture addressed from its top row.
void TopFirst(const VX_VID_PROPS& props, QV_VID_PTR* vp) {
  // Parity is counted from the top of the picture. In a bottom-up buffer the first row in memory
  // is the lowest one, so with an even height the two fields would otherwise change places.
  if (IsRGBBottomUp(Fcc(props.fccType), props.nHeight, vp->cbVideoRowBytes[0])) TopRowFirst(vp);
}

// The rows of one parity of `from` into the rows of the same parity of `to`.
HRESULT WeaveRows(const FramePicture& from, const FramePicture& to, INT parity) {
  // The plane pointers are copied because the steps below move them; the copies still address the
  // same pixels, so the writes land in the frame of `to`.
  QV_VID_PTR a = from.vp, b = to.vp;
  TopFirst(from.av.vidProps, &a);
  TopFirst(to.av.vidProps, &b);
  const VX_VID_PROPS pa = RowsOf(from.av.vidProps, &a, parity), pb = RowsOf(to.av.vidProps, &b, parity);
  const DWORD fi = Fcc(pa.fccType), fo = Fcc(pb.fccType);
  if (VxConverter::IsPlanar(fi) || VxConverter::IsPlanar(fo)) return VxConverter::CopyFrameCC_VidPtr(&a, &b, &pa, &pb, -1, 1);
  const VX_PACKED_KERNEL* k = PackedKernelGet(fi, fo);
  if (!k) return VFW_E_INVALIDSUBTYPE;
  const INT width = std::min(pa.nWidth, pb.nWidth);
  const INT rows = std::min(std::abs(a.szVideoPlanes[0].cy), std::abs(b.szVideoPlanes[0].cy));
  if (k->multiplier >= 0)
    return k->kernel(Ptr(a.lpVideoPlanes[0]), a.cbVideoRowBytes[0], Ptr(b.lpVideoPlanes[0]), b.cbVideoRowBytes[0],
                     {width, rows}) == ippStsNoErr
               ? S_OK
               : E_FAIL;
  // This kernel is called for one row at a time. The loop steps by the doubled row bytes, and each
  // call is given the row bytes of the undivided picture.
  for (INT y = 0; y < rows; ++y) {
    const IppStatus st = k->kernelAlpha(Ptr(a.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * a.cbVideoRowBytes[0],
                                        a.cbVideoRowBytes[0] / 2,
                                        Ptr(b.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * b.cbVideoRowBytes[0],
                                        b.cbVideoRowBytes[0] / 2, {width, 1}, 255);
    if (st != ippStsNoErr) return E_FAIL;
  }
  return S_OK;
}

// Two frames of one picture woven into one interlaced frame: the first frame in time gives the
// first field's rows (the bottom rows of a picture whose second field comes first).
HRESULT Weave(IVxFrame_I* a, IVxFrame_I* b, const VX_VID_PROPS* propsOut, CComPtr<IVxFrame_I>& out) {
  VX_CONV_ASSERT(propsOut && FieldOrder(propsOut) != 0, "IsInterlaced(_pVidPropsOut)");
  FramePicture pa = PictureOf(a), pb = PictureOf(b);
  VX_VID_PROPS props = pa.av.vidProps;
  if (propsOut) {
    props.eInterlace = propsOut->eInterlace;
    // A planar output format is taken over already here, so each field is converted on its own
    // into its rows. Converting after the weave would treat rows of two moments as one picture.
    if (VxConverter::IsPlanar(Fcc(propsOut->fccType))) {
      props.fccType = propsOut->fccType;
      props.nRowBytes = FourCCRowBytes(Fcc(props.fccType), props.nWidth);
    }
  }
  if (const HRESULT hr = NewFrame(props, out); FAILED(hr)) return hr;
  FrameDressAs(out, a, props, false);
  CrtmCopy(a, out);
  FramePicture po = PictureOf(out);
  const bool secondOnTop = propsOut && FieldOrder(propsOut) < 0;
  const FramePicture& top = secondOnTop ? pb : pa;
  const FramePicture& bottom = secondOnTop ? pa : pb;
  // Each frame gives only half its rows, and they keep their positions: rows 0, 2, 4 come from
  // `top` and rows 1, 3, 5 from `bottom`.
  if (const HRESULT hr = WeaveRows(top, po, 0); FAILED(hr)) return hr;
  return WeaveRows(bottom, po, 1);
}

// Mirrors the destination: in place when this call made it, else on a full clone of it.
void MirrorResult(CComPtr<IVxFrame_I>& dest, eVxMirrorMode mode, bool privateCopy) {
  // The pixels may still be shared with the caller's source, and flipping them in place would
  // change that frame as well. If no clone can be made, `dest` stays as it was, unmirrored.
  if (!privateCopy) {
    CComPtr<IVxFrame> clone;
    if (FAILED(dest->FrameClone(&clone, eQvC_Full, eQvCC_Default)) || !clone) return;
    CComPtr<IVxFrame_I> own = As<IVxFrame_I>(clone);
    if (!own) return;
    dest = own;
  }
  const FramePicture p = PictureOf(dest);
  VxConverter::MirrorFrame(&p.vp, &p.av.vidProps, mode);
}

LPCWSTR StrOr(const CComBSTR& s) { return s.m_str ? static_cast<LPCWSTR>(s.m_str) : nullptr; }

// Source preparation: both frames cut by "crop" and turned by "rotate", then woven into one frame
// when the second frame is alike.
HRESULT PrepareSource(IVxFrame_I* sourceF1, IVxFrame_I* sourceF2, const VX_VID_PROPS* propsOut, CoXMLNode* props,
                      CComPtr<IVxFrame_I>& out) {
  VX_CONV_ASSERT(sourceF1, "_pSourceF1 && _ppSource");
  CComPtr<IVxFrame_I> f[2] = {sourceF1, sourceF2};
  CComBSTR crop, rotate;
  if (props) XMLParse::PropsGetStr(props, u"crop", crop), XMLParse::PropsGetStr(props, u"rotate", rotate);
  INT m[4];
  if (CropParse(StrOr(crop), m) && (m[0] || m[1] || m[2] || m[3])) {
    for (auto& frame : f) {
      if (!frame) continue;
      const VX_VID_PROPS p = PictureOf(frame).av.vidProps;
      // Margins count inward from each side. "10 20 10 20" on 1920x1080 gives {10, 20, 1910,
      // 1060}, while a lone "10" moves only the left edge. Cropping comes before rotation, so the
      // sides are those of the unturned picture.
      const RECT r{m[0], m[1], p.nWidth - m[2], std::abs(p.nHeight) - m[3]};
      CComPtr<IVxFrame_I> cut;
      if (const HRESULT hr = FrameCutRect(frame, r, cut); FAILED(hr)) return hr;
      frame = cut;
    }
  }
  const bool right = rotate.m_str && SameTextI(rotate.m_str, u"right");
  if (right || (rotate.m_str && SameTextI(rotate.m_str, u"left"))) {
    for (auto& frame : f) {
      if (!frame) continue;
      CComPtr<IQvFrame> turned;
      if (const HRESULT hr = VxConverter::Rotate90(right, As<IQvFrame>(frame), &turned, propsOut); FAILED(hr)) return hr;
      frame = As<IVxFrame_I>(turned);
      if (!frame) return E_NOINTERFACE;
    }
  }
  if (f[1]) {
    VX_CONV_ASSERT(!f[0].IsEqualObject(f[1]), "!cpSourceF1.IsEqualObject(cpSourceF2)");
    const VX_VID_PROPS a = PictureOf(f[0]).av.vidProps, b = PictureOf(f[1]).av.vidProps;
    // The comparison uses the cropped and turned frames. When they differ, the second frame is
    // dropped and the first goes on alone.
    if (VidPropsEqual(&a, &b, 0)) return Weave(f[0], f[1], propsOut, out);
  }
  out = f[0];
  return S_OK;
}

// The unchanged case: a clone of the source in the output's pixel format (a full copy when it is
// to be mirrored) with the output's properties, keeping its own row bytes and a negative height.
HRESULT CloneUnchanged(IVxFrame_I* source, const VX_VID_PROPS* propsOut, eVxMirrorMode mirror,
                       CComPtr<IVxFrame_I>& dest) {
  // Mirroring writes to the pixels, so it needs a full copy; otherwise the clone may refer to the
  // source's video.
  const eVxFrameClone type = mirror > 0 ? eQvC_Full : eQvC_VideoRef_Audio;
  CComPtr<IVxFrame> clone;
  if (const HRESULT hr = source->FrameClone(&clone, type, propsOut->fccType); FAILED(hr)) return hr;
  dest = As<IVxFrame_I>(clone);
  if (!dest) return E_NOINTERFACE;
  VX_AV_PROPS av{};
  dest->FrameAVPropsGet(&av);
  VX_CONV_ASSERT(av.vidProps.nRowBytes == propsOut->nRowBytes && av.vidProps.nHeight == propsOut->nHeight,
                 "avPropsCnv.vidProps.nRowBytes == _pVidPropsOut->nRowBytes && avPropsCnv.vidProps.nHeight == "
                 "_pVidPropsOut->nHeight");
  const LONG rowBytes = av.vidProps.nRowBytes;
  const bool negative = av.vidProps.nHeight < 0;
  av.vidProps = *propsOut;
  // Row bytes and the sign of the height describe how the clone's buffer is laid out, so they must
  // survive the overwrite. A clone of height -1080 stays at -1080 when 1080 was asked for.
  av.vidProps.nRowBytes = rowBytes;
  if (negative && av.vidProps.nHeight > 0) av.vidProps.nHeight = -av.vidProps.nHeight;
  dest->FrameAVPropsSet(&av);
  return S_OK;
}

// The conversion into `propsOut`: the unchanged clone, or a new frame made by the converter object
// with the scale type and quality chosen here.
HRESULT Convert(VxConverterRC2& conv, IVxFrame_I* source, const VX_VID_PROPS* propsOut, UINT field, CoXMLNode* tree,
                eVxMirrorMode mirror, CComPtr<IVxFrame_I>& dest, bool& privateCopy) {
  const VX_VID_PROPS in = PictureOf(source).av.vidProps;
  VX_VID_PROPS same = in;
  // Pixel format and rate are taken from the output, so a source that differs only in these still
  // counts as unchanged. A single field never takes this way, even when all properties agree.
  same.fccType = propsOut->fccType;
  same.dblRate = propsOut->dblRate;
  same.nRowBytes = 0;
  if (field >= eVxCF_Frame && VidPropsEqual(&same, propsOut, 0)) {
    const HRESULT hr = CloneUnchanged(source, propsOut, mirror, dest);
    // A clone into another pixel format that the factory cannot make is converted instead.
    if (SUCCEEDED(hr) || in.fccType == propsOut->fccType) {
      // CloneUnchanged made a full copy exactly when a mirror mode is set, so only then may
      // MirrorResult work in place.
      privateCopy = mirror > 0;
      return hr;
    }
  }
  // The scale type the engine takes: the source's, else the output's, else chosen here (the output
  // frame keeps the properties asked for).
  VX_VID_PROPS out = *propsOut;
  if (in.eScaleType == eVxST_Default && out.eScaleType == eVxST_Default) {
    LONG offset = 0;
    // A nonzero offset marks the source as a view into a larger buffer, which rules out the
    // unscaled type in ScaleTypeChoose.
    FrameFieldGet(source, &offset);
    out.eScaleType = ScaleTypeChoose(&in, &out, field >= eVxCF_Frame, offset != 0);
  }
  const INT asked = tree ? XMLParse::PropsIntGet(tree, u"scaling_quality", 0) : 0;
  INT quality = ScalingQualityResolve(asked, &in, propsOut, static_cast<INT>(field));
  const eVxScaleType type = in.eScaleType != eVxST_Default ? in.eScaleType : out.eScaleType;
  // A field that is not scaled takes the field-aware path (the whole source into the one field).
  if (field < eVxCF_Frame && type == eVxST_NoScale && quality < 10) quality += 10;
  // Field-wise work is the default, also without any settings; only "scaling_deinterlace_first"
  // turns it off.
  const bool fieldWise = !(tree && XMLParse::PropsBoolGet(tree, u"scaling_deinterlace_first", 0));
  CComPtr<IQvFrame> made;
  if (const HRESULT hr = conv.ConvertToNewFrame(As<IQvFrame>(source), &out, field, quality, fieldWise, &made); FAILED(hr))
    return hr;
  dest = As<IVxFrame_I>(made);
  if (!dest) return E_NOINTERFACE;
  if (out.eScaleType != propsOut->eScaleType) {
    VX_AV_PROPS av{};
    dest->FrameAVPropsGet(&av);
    av.vidProps.eScaleType = propsOut->eScaleType;
    dest->FrameAVPropsSet(&av);
  }
  privateCopy = true;
  return S_OK;
}

}  // namespace

HRESULT VxConverterRC2::ConvertFrame(IVxFrame_I* sourceF1, IVxFrame_I* sourceF2, const VX_VID_PROPS* propsOut,
                                     UINT field, IVxFrame_I** dest, XMLNodePtr props) {
  if (!VX_CONV_ASSERT(sourceF1 && dest, "_pSourceF1 && _ppDest")) return E_POINTER;
  *dest = nullptr;
  const XMLParse::XMLPropsRoot root(props);
  // `tree` is a plain pointer obtained from `root`, so `root` has to stay in scope until the last
  // setting is read.
  CoXMLNode* tree = root;
  CComPtr<IVxFrame_I> source;
  if (const HRESULT hr = PrepareSource(sourceF1, sourceF2, propsOut, tree, source); FAILED(hr)) return hr;
  VX_CONV_ASSERT(source, "cpFrameIn");
  CComBSTR mirrorText;
  if (tree) XMLParse::PropsGetStr(tree, u"mirror", mirrorText);
  const eVxMirrorMode mirror = MirrorModeOf(StrOr(mirrorText));
  // Without `propsOut` the prepared source itself is the result, possibly the very frame passed
  // in. That is why `privateCopy` starts as false and a mirror then works on a clone.
  CComPtr<IVxFrame_I> result = source;
  bool privateCopy = false;
  if (propsOut) {
    result.Release();
    if (const HRESULT hr = Convert(*this, source, propsOut, field, tree, mirror, result, privateCopy); FAILED(hr))
      return hr;
  }
  VX_CONV_ASSERT(result, "cpFrameDest");
  // Mirroring can replace `result` by a clone, so it comes before the side data and CrtmCopy,
  // which must reach the final frame.
  if (mirror > 0) MirrorResult(result, mirror, privateCopy);
  // Side data comes from the first original frame, because a woven frame is built without it. The
  // rates must agree: 29.97 against 30 differs by 0.03 and copies nothing here, as do two 50 Hz
  // frames woven into 25.
  if (propsOut && std::abs(PictureOf(sourceF1).av.vidProps.dblRate - propsOut->dblRate) < 0.01)
    SideDataCopy(sourceF1, result, eSDC_All);
  CrtmCopy(source, result);
  *dest = result.Detach();
  // Detach has passed the reference on to the caller, who must release it.
  return S_OK;
}
