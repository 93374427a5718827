#include "Video/VxFrameConverter.h"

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

bool SameTextI(LPCWSTR a, LPCWSTR b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  return *a == *b;
}

bool Interlaced(const VX_VID_PROPS& p) { return VxConverter::FieldOrder(&p) != 0; }

}  // namespace

eVxMirrorMode MirrorModeOf(LPCWSTR text) {
  if (!text) return eVxMM_Unset;
  if (!*text) return eVxMM_None;
  if (SameTextI(text, u"horz")) return eVxMM_Horizontal;
  if (SameTextI(text, u"vert")) return eVxMM_Vertical;
  if (SameTextI(text, u"both")) return eVxMM_Both;
  return eVxMM_Unset;
}

bool CropParse(LPCWSTR text, INT margins[4]) {
  std::fill_n(margins, 4, 0);
  if (!text) return false;
  INT count = 0;
  for (const char16_t* p = text; *p && count < 4;) {
    const bool minus = *p == u'-' && p[1] >= u'0' && p[1] <= u'9';
    if (!minus && (*p < u'0' || *p > u'9')) {
      ++p;
      continue;
    }
    if (minus) ++p;
    LONGLONG v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) v = std::min<LONGLONG>(v * 10 + (*p - u'0'), 1000000);
    if (*p == u'.')
      for (++p; *p >= u'0' && *p <= u'9'; ++p) {
      }
    margins[count++] = static_cast<INT>(minus ? -v : v);
  }
  return count > 0;
}

eVxScaleType ScaleTypeChoose(const VX_VID_PROPS* in, const VX_VID_PROPS* out, bool whole, bool view) {
  if (!in || !out) return eVxST_LetterBox;
  const LONG hin = std::abs(in->nHeight), hout = std::abs(out->nHeight);
  VX_VID_PROPS a = *in, b = *out;
  a.dblRate = b.dblRate = 0, a.nAspectX = a.nAspectY = b.nAspectX = b.nAspectY = 0;
  a.eVideoFormat = b.eVideoFormat = eVxVF_Custom;
  const bool noScale = !view && whole && in->nWidth >= 1100 && out->nWidth >= 1280 && out->nWidth >= in->nWidth &&
                       hout >= hin && !VidPropsEqual(&a, &b, 0) &&
                       std::abs(out->nWidth - in->nWidth) <= out->nWidth / 10 &&
                       std::abs(VidPropsPixelAspect(in) - VidPropsPixelAspect(out)) < 0.01 &&
                       Interlaced(*in) == Interlaced(*out);
  if (noScale) return eVxST_NoScale;
  if (VidPropsAspect(in) >= VidPropsAspect(out)) return eVxST_LetterBox;
  return hout + 60 < hin ? eVxST_LetterBox : eVxST_Crop;
}

}  // namespace VxFrameConvert

namespace {

using namespace VxFrameConvert;
using VxConverter::FieldOrder;

constexpr HRESULT kErrorTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
constexpr HRESULT kErrorEmpty = HRESULT_FROM_WIN32(ERROR_EMPTY);

// ---- frames ----

struct FramePicture {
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

template <class Q>
CComPtr<Q> As(IUnknown* object) {
  CComPtr<Q> q;
  if (object) object->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&q));
  return q;
}

// A new plain frame of the factory with a video buffer for `props`, as the internal interface.
HRESULT NewFrame(const VX_VID_PROPS& props, CComPtr<IVxFrame_I>& out) {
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
  av.vidProps = video;
  av.bLocked = 0;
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
  QV_RECT rect{static_cast<double>(r.left), static_cast<double>(r.top), static_cast<double>(r.right - r.left),
               static_cast<double>(r.bottom - r.top), eQvRectType{}};
  CComPtr<IVxFrame> cut;
  const HRESULT hr = frame->FrameCut(-1, &rect, &cut);
  if (hr != E_NOTIMPL) {
    if (FAILED(hr)) return hr;
    out = As<IVxFrame_I>(cut);
    return out ? S_OK : E_NOINTERFACE;
  }
  FramePicture p = PictureOf(frame);
  QV_VID_PTR from = p.vp;
  const VX_VID_PROPS cropped = VxConverter::VidPtrCrop(&p.av.vidProps, &r, &from);
  VX_VID_PROPS props = cropped;
  props.nRowBytes = FourCCRowBytes(Fcc(props.fccType), props.nWidth);
  if (const HRESULT made = NewFrame(props, out); FAILED(made)) return made;
  FrameDressAs(out, frame, props, true);
  QV_VID_PTR to{};
  FrameVidPtrGet(&to, out);
  return VxConverter::CopyFrameCC_VidPtr(&from, &to, &cropped, &props, -1, 1);
}

// Rows of one parity of a picture as a progressive picture of half the height.
VX_VID_PROPS RowsOf(const VX_VID_PROPS& props, QV_VID_PTR* vp, INT parity) {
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
  if (IsRGBBottomUp(Fcc(props.fccType), props.nHeight, vp->cbVideoRowBytes[0])) TopRowFirst(vp);
}

// The rows of one parity of `from` into the rows of the same parity of `to`.
HRESULT WeaveRows(const FramePicture& from, const FramePicture& to, INT parity) {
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
  if (const HRESULT hr = WeaveRows(top, po, 0); FAILED(hr)) return hr;
  return WeaveRows(bottom, po, 1);
}

// Rows of every plane moved by one row inside their buffer: up (rows 1.. to 0..) or down.
void ShiftPicture(const QV_VID_PTR& vp, bool up) {
  for (int i = 0; i < 4; ++i) {
    if (!vp.lpVideoPlanes[i]) continue;
    const INT step = std::abs(vp.cbVideoRowBytes[i]);
    const LONG rows = std::abs(vp.szVideoPlanes[i].cy);
    if (rows < 2) continue;
    const LPBYTE lowest = Ptr(vp.lpVideoPlanes[i]) - (vp.cbVideoRowBytes[i] < 0 ? static_cast<ptrdiff_t>(rows - 1) * step : 0);
    const bool towardsStart = up == (vp.cbVideoRowBytes[i] > 0);
    const size_t bytes = static_cast<size_t>(rows - 1) * step;
    if (towardsStart)
      std::memmove(lowest, lowest + step, bytes);
    else
      std::memmove(lowest + step, lowest, bytes);
  }
}

// Mirrors the destination: in place when this call made it, else on a full clone of it.
void MirrorResult(CComPtr<IVxFrame_I>& dest, eVxMirrorMode mode, bool privateCopy) {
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

}  // namespace

CVxFrameConverter::CVxFrameConverter() {
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw HResultFromLastError();
}

CVxFrameConverter::~CVxFrameConverter() {
  FieldThreadsStop();
  m_cpFrameIn.Release();
  m_cpFrameOut.Release();
  DeleteCriticalSection(&m_cs);
}

bool CVxFrameConverter::FieldThreadsRunning() {
  return m_arrThreads[0].ThreadState() == eVxTS_Running && m_arrThreads[1].ThreadState() == eVxTS_Running;
}

void CVxFrameConverter::FieldThreadsStop() {
  // A field thread finishes the field it converts before it sees the stop: the engines and frames
  // it uses stay alive until it has ended.
  for (FieldThread& t : m_arrThreads) t.StopThread(INFINITE, false);
  for (HANDLE& h : m_arrDone)
    if (h) CloseHandle(h), h = nullptr;
}

void CVxFrameConverter::EnginesFree() {
  for (auto& e : m_arrEngines) e.Free();
}

DWORD CVxFrameConverter::WorkerThread(FieldThread* thread) {
  CVxFrameConverter* self = thread->Owner();
  const INT i = thread->Index();
  while (thread->IsRunning()) {
    const DWORD wait = WaitForSingleObject(thread->WakeEvent(), INFINITE);
    if (!thread->IsRunning()) break;
    VX_CONV_ASSERT(wait == WAIT_OBJECT_0, "dwWait == WAIT_OBJECT_0");
    self->m_arrResult[i] = E_UNEXPECTED;
    if (self->m_cpFrameIn && self->m_cpFrameOut)
      self->m_arrResult[i] = self->ConvertStep(static_cast<UINT>(i), true, self->m_nScaleQuality.load(), true);
    SetEvent(self->m_arrDone[i]);
  }
  // A waiter is never left hanging.
  if (self->m_arrDone[i]) SetEvent(self->m_arrDone[i]);
  return 0;
}

HRESULT CVxFrameConverter::FieldThreadsStart() {
  for (int i = 0; i < 2; ++i) {
    if (!m_arrDone[i] && !(m_arrDone[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr))) return HResultFromLastError();
    if (m_arrThreads[i].ThreadState() != eVxTS_Running)
      if (const HRESULT hr = m_arrThreads[i].StartThread(this, i); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CVxFrameConverter::FieldThreadsWait() {
  EnterCriticalSection(&m_cs);
  HRESULT hr = S_OK;
  if (!m_cpFrameOut) {
    hr = kErrorEmpty;
  } else {
    const DWORD wait = WaitForMultipleObjects(2, m_arrDone, TRUE, INFINITE);
    m_cpFrameIn.Release();
    if (wait == WAIT_TIMEOUT)
      hr = kErrorTimeout;
    else if (!VX_CONV_ASSERT(wait == WAIT_OBJECT_0 || wait == WAIT_OBJECT_0 + 1,
                             "dwWait == WAIT_OBJECT_0 || dwWait == WAIT_OBJECT_0 + 1"))
      hr = E_UNEXPECTED;
    else
      hr = FAILED(m_arrResult[0]) ? m_arrResult[0] : FAILED(m_arrResult[1]) ? m_arrResult[1] : S_OK;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

// The source of a conversion: both frames cut by "crop" and turned by "rotate", then woven into
// one frame when the second frame is alike.
HRESULT CVxFrameConverter::PrepareSource(IVxFrame_I* sourceF1, IVxFrame_I* sourceF2, const VX_VID_PROPS* propsOut,
                                         CoXMLNode* props, CComPtr<IVxFrame_I>& out) {
  VX_CONV_ASSERT(sourceF1, "_pSourceF1 && _ppSource");
  CComPtr<IVxFrame_I> f[2] = {sourceF1, sourceF2};
  CComBSTR crop, rotate;
  if (props) XMLParse::PropsGetStr(props, u"crop", crop), XMLParse::PropsGetStr(props, u"rotate", rotate);
  INT m[4];
  if (CropParse(StrOr(crop), m) && (m[0] || m[1] || m[2] || m[3])) {
    for (auto& frame : f) {
      if (!frame) continue;
      const VX_VID_PROPS p = PictureOf(frame).av.vidProps;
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
    if (VidPropsEqual(&a, &b, 0)) return Weave(f[0], f[1], propsOut, out);
  }
  out = f[0];
  return S_OK;
}

HRESULT CVxFrameConverter::OutputFrameCreate(const VX_VID_PROPS* propsOut) {
  VX_CONV_ASSERT(!m_cpFrameOut, "!m_cpFrameOut");
  m_cpFrameOut.Release();
  CComPtr<IVxFrame_I> frame;
  if (const HRESULT hr = NewFrame(*propsOut, frame); FAILED(hr)) return hr;
  VX_AV_PROPS av{};
  m_cpFrameIn->FrameAVPropsGet(&av);
  VX_AV_PROPS made{};
  made.vidProps = *propsOut;
  made.ancData = av.ancData;
  frame->FrameAVPropsSet(&made);
  VX_TIME time{};
  m_cpFrameIn->FrameTimeGet(&time);
  frame->FrameTimeSet(&time);
  m_cpFrameOut = frame;
  return S_OK;
}

// The unchanged case: a clone of the source in the output's pixel format; a full copy when it is
// to be mirrored.
HRESULT CVxFrameConverter::CloneUnchanged(const VX_VID_PROPS* propsOut, eVxMirrorMode mirror,
                                          CComPtr<IVxFrame_I>& dest) {
  const eVxFrameClone type = mirror > 0 ? eQvC_Full : eQvC_VideoRef_Audio;
  CComPtr<IVxFrame> clone;
  if (const HRESULT hr = m_cpFrameIn->FrameClone(&clone, type, propsOut->fccType); FAILED(hr)) return hr;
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
  av.vidProps.nRowBytes = rowBytes;
  if (negative && av.vidProps.nHeight > 0) av.vidProps.nHeight = -av.vidProps.nHeight;
  dest->FrameAVPropsSet(&av);
  return S_OK;
}

// Both fields on the field threads, the caller waiting for them under the object lock.
HRESULT CVxFrameConverter::ConvertFields() {
  if (const HRESULT hr = FieldThreadsStart(); FAILED(hr)) return hr;
  for (HANDLE h : m_arrDone) ResetEvent(h);
  for (FieldThread& t : m_arrThreads) t.WakeThread();
  return FieldThreadsWait();
}

HRESULT CVxFrameConverter::Convert(const VX_VID_PROPS* propsOut, UINT field, bool fieldWise, eVxMirrorMode mirror,
                                   CComPtr<IVxFrame_I>& dest, bool& privateCopy) {
  const VX_VID_PROPS in = PictureOf(m_cpFrameIn).av.vidProps;
  VX_VID_PROPS same = in;
  same.fccType = propsOut->fccType;
  same.dblRate = propsOut->dblRate;
  same.nRowBytes = 0;
  if (field >= eVxCF_Frame && VidPropsEqual(&same, propsOut, 0)) {
    const HRESULT hr = CloneUnchanged(propsOut, mirror, dest);
    // A clone into another pixel format that the factory cannot make is converted instead.
    if (SUCCEEDED(hr) || in.fccType == propsOut->fccType) {
      privateCopy = mirror > 0;
      return hr;
    }
  }
  if (const HRESULT hr = OutputFrameCreate(propsOut); FAILED(hr)) return hr;
  const INT sourceOrder = FieldOrder(&in);
  if (fieldWise && field >= eVxCF_Frame && sourceOrder != 0 && m_nScaleQuality.load() < 10) {
    if (const HRESULT hr = ConvertFields(); FAILED(hr)) return hr;
    const INT outOrder = FieldOrder(propsOut);
    if (outOrder != sourceOrder && outOrder != 0) ShiftPicture(PictureOf(m_cpFrameOut).vp, outOrder > 0);
  } else if (const HRESULT hr = ConvertStep(field, false, m_nScaleQuality.load(), fieldWise); FAILED(hr)) {
    return hr;
  }
  dest = m_cpFrameOut;
  privateCopy = true;
  return S_OK;
}

HRESULT CVxFrameConverter::ConvertStep(UINT field, bool threaded, INT quality, bool fieldWise) {
  if (!VX_CONV_ASSERT(m_cpFrameIn && m_cpFrameOut, "m_cpFrameIn && m_cpFrameOut")) return E_UNEXPECTED;
  FramePicture in = PictureOf(m_cpFrameIn), out = PictureOf(m_cpFrameOut);
  VX_CONV_ASSERT(in.videoBytes > 0, "cbVideoIn > 0");
  VX_CONV_ASSERT(out.videoBytes > 0, "cbVideoOut > 0");
  VX_VID_PROPS& pin = in.av.vidProps;
  VX_VID_PROPS& pout = out.av.vidProps;
  const bool isField = field < eVxCF_Frame;
  if (pin.eScaleType == eVxST_Default) pin.eScaleType = pout.eScaleType;
  if (pin.eScaleType == eVxST_Default) {
    LONG offset = 0;
    FrameFieldGet(m_cpFrameIn, &offset);
    pin.eScaleType = ScaleTypeChoose(&pin, &pout, threaded || !isField, offset != 0);
  }
  const bool rgbIn = VxConverter::IsRGB(Fcc(pin.fccType));
  INT colourSpace = -1;
  if (!rgbIn)
    colourSpace = FrameColorSpaceGet(m_cpFrameIn);
  else if (!VxConverter::IsRGB(Fcc(pout.fccType)))
    colourSpace = FrameColorSpaceGet(m_cpFrameOut);
  if (isField && pin.eScaleType == eVxST_NoScale && quality < 10) quality += 10;
  const INT wise = fieldWise ? 1 : 0;
  if (isField && !threaded && quality >= 10) {
    QV_VID_PTR view = out.vp;
    VxConverter::FieldPropsGet(&pout, static_cast<INT>(field), &view);
    return VxConverter::ConvertFrame_Format(&m_arrEngines[field], &in.vp, nullptr, field == 0 ? &view : nullptr,
                                            field == 1 ? &view : nullptr, &pin, &pout, quality, colourSpace,
                                            VxConverter::eVxCE_Both, wise);
  }
  if (isField) {
    const INT srcOrder = FieldOrder(&pin);
    VX_CONV_ASSERT(srcOrder != 0, "IsInterlaced( &avPropsIn.vidProps )");
    pin = VxConverter::FieldPropsGet(&pin, static_cast<INT>(field), &in.vp);
    if (threaded) {
      const INT outOrder = FieldOrder(&pout);
      const INT target = outOrder != 0 && outOrder != srcOrder ? 1 - static_cast<INT>(field) : static_cast<INT>(field);
      pout = VxConverter::FieldPropsGet(&pout, target, &out.vp);
    }
  }
  return VxConverter::ConvertFrame_Format(&m_arrEngines[field == 1 ? 1 : 0], &in.vp, &out.vp, nullptr, nullptr, &pin,
                                          &pout, quality, colourSpace, VxConverter::eVxCE_Both, wise);
}

HRESULT CVxFrameConverter::ConvertFrame(IVxFrame_I* sourceF1, IVxFrame_I* sourceF2, const VX_VID_PROPS* propsOut,
                                        UINT field, IVxFrame_I** dest, XMLNodePtr props) {
  if (!VX_CONV_ASSERT(sourceF1 && dest, "_pSourceF1 && _ppDest")) return E_POINTER;
  *dest = nullptr;
  const XMLParse::XMLPropsRoot root(props);
  CoXMLNode* tree = root;
  CComPtr<IVxFrame_I> source;
  if (const HRESULT hr = PrepareSource(sourceF1, sourceF2, propsOut, tree, source); FAILED(hr)) return hr;
  VX_CONV_ASSERT(source, "cpFrameIn");
  CComBSTR mirrorText;
  if (tree) XMLParse::PropsGetStr(tree, u"mirror", mirrorText);
  const eVxMirrorMode mirror = MirrorModeOf(StrOr(mirrorText));
  CComPtr<IVxFrame_I> result = source;
  bool privateCopy = false;
  if (propsOut) {
    EnterCriticalSection(&m_cs);
    m_cpFrameIn = source;
    const INT quality = tree ? XMLParse::PropsIntGet(tree, u"scaling_quality", 0) : 0;
    const VX_VID_PROPS in = PictureOf(source).av.vidProps;
    m_nScaleQuality.store(ScalingQualityResolve(quality, &in, propsOut, static_cast<INT>(field)));
    const bool fieldWise = !(tree && XMLParse::PropsBoolGet(tree, u"scaling_deinterlace_first", 0));
    result.Release();
    const HRESULT hr = Convert(propsOut, field, fieldWise, mirror, result, privateCopy);
    m_cpFrameIn.Release();
    m_cpFrameOut.Release();
    LeaveCriticalSection(&m_cs);
    if (FAILED(hr)) return hr;
  }
  VX_CONV_ASSERT(result, "cpFrameDest");
  if (mirror > 0) MirrorResult(result, mirror, privateCopy);
  if (propsOut && std::abs(PictureOf(sourceF1).av.vidProps.dblRate - propsOut->dblRate) < 0.01)
    SideDataCopy(sourceF1, result, eSDC_All);
  CrtmCopy(source, result);
  *dest = result.Detach();
  return S_OK;
}
