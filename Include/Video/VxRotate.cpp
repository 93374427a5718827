// The quarter turn of a picture: the fit of the turned source into the output (letter-box by
// default), the linear resize where the sizes differ, the turn itself plane by plane (chroma planes
// and fields as bands of a band crew) and the new frame around it.
#include <ipp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"
#include "win/bands.h"
#include "atlbase.h"

using namespace VxConverterImpl;

namespace {

constexpr DWORD kWaitLimitMs = 10000;
constexpr HRESULT kClassCreateFailed = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

// One piece of a turn (a plane or a field of a plane): resized into its work area where the turned
// source does not have the target's size, then turned into the target.
struct TurnPiece {
  const BYTE* src = nullptr;
  INT srcStep = 0;
  IppiSize srcSize{};
  BYTE* dst = nullptr;
  INT dstStep = 0;
  IppiSize dstSize{};
  BYTE* work = nullptr;  // (dstSize.height x channels) x dstSize.width bytes when a resize is needed
  INT channels = 1;
  bool right = true;

  bool NeedsResize() const { return srcSize.width != dstSize.height || srcSize.height != dstSize.width; }
  size_t WorkBytes() const {
    return NeedsResize() ? static_cast<size_t>(dstSize.height) * channels * dstSize.width : 0;
  }
};

// Resized into the work area where needed, then turned: clockwise (right) the target (x, y) takes the
// source (y, H - 1 - x).
void Turn(const TurnPiece& piece) {
  const BYTE* src = piece.src;
  INT step = piece.srcStep;
  IppiSize size = piece.srcSize;
  if (piece.NeedsResize()) {
    const IppiSize turned = {piece.dstSize.height, piece.dstSize.width};
    const INT workStep = turned.width * piece.channels;
    ResizePlaneLinear(src, step, size, piece.work, workStep, turned, piece.channels);
    src = piece.work, step = workStep, size = turned;
  }
  auto turn = piece.channels == 1 ? ippiRotateQuarter_8u_C1R
                                  : piece.channels == 3 ? ippiRotateQuarter_8u_C3R : ippiRotateQuarter_8u_C4R;
  turn(src, step, size, piece.dst, piece.dstStep, piece.right ? 1 : 0);
}

void WarnSlowTurn(uint32_t ms) {
  VX_TRACE_AT(kConverterSource, eVxLL_Warning, "VxConverter::RotateScale",
              u"RotateScale: workers still running after %u ms, waiting for them", ms);
}

// Every piece as a band, piece 0 on this thread; the work areas are released only after every
// piece has finished, however late.
void TurnAll(std::vector<TurnPiece>& pieces) {
  corvane::win::BandsRun(
      static_cast<int>(pieces.size()), [&pieces](int i) { Turn(pieces[i]); }, kWaitLimitMs, WarnSlowTurn);
}

// Pieces of one plane: the whole plane, or its two fields with doubled steps.
void AddPlane(std::vector<TurnPiece>& pieces, const BYTE* src, INT srcStep, IppiSize srcSize, BYTE* dst, INT dstStep,
              IppiSize dstSize, INT channels, bool right, bool interlaced) {
  if (!interlaced) {
    pieces.push_back({src, srcStep, srcSize, dst, dstStep, dstSize, nullptr, channels, right});
    return;
  }
  for (int f = 0; f < 2; ++f)
    pieces.push_back({src + static_cast<ptrdiff_t>(f) * srcStep, 2 * srcStep, {srcSize.width, (srcSize.height - f + 1) / 2},
                      dst + static_cast<ptrdiff_t>(f) * dstStep, 2 * dstStep, {dstSize.width, (dstSize.height - f + 1) / 2},
                      nullptr, channels, right});
}

// One work block for every piece that needs a resize, carved into disjoint areas.
HRESULT WorkAreas(std::vector<TurnPiece>& pieces, CBLOBHolder<CHeapAlloc>& work, size_t extra, BYTE** extraArea) {
  size_t total = extra;
  for (const TurnPiece& p : pieces) total += (p.WorkBytes() + 15) & ~size_t{15};
  if (total == 0) return S_OK;
  if (total > 0xFFFFFFF0ull || FAILED(work.SizeSet(static_cast<DWORD>(total)))) return E_OUTOFMEMORY;
  BYTE* at = work.Data();
  if (extraArea) *extraArea = at;
  at += (extra + 15) & ~size_t{15};
  for (TurnPiece& p : pieces) {
    if (!p.WorkBytes()) continue;
    p.work = at;
    at += (p.WorkBytes() + 15) & ~size_t{15};
  }
  return S_OK;
}

// The planes of a planar picture in Y, U, V order, with their sizes.
struct Planes {
  BYTE* p[3] = {};
  INT s[3] = {};
  IppiSize size[3] = {};
};
Planes PlanarOf(const QV_VID_PTR& vp, DWORD fcc) {
  Planes out;
  const bool swap = fcc == kYV12 || fcc == kYV16;
  for (int i = 0; i < 3; ++i) {
    const int q = swap && i ? 3 - i : i;
    out.p[i] = Ptr(vp.lpVideoPlanes[q]);
    out.s[i] = vp.cbVideoRowBytes[q];
    out.size[i] = {vp.szVideoPlanes[q].cx, vp.szVideoPlanes[q].cy};
  }
  return out;
}
// A planar 4:2:2 picture of w x h laid out at `at`.
Planes Planar422(BYTE* at, INT w, INT h) {
  Planes out;
  const INT cw = (w + 1) / 2;
  out.p[0] = at, out.s[0] = w, out.size[0] = {w, h};
  out.p[1] = at + static_cast<ptrdiff_t>(w) * h, out.s[1] = cw, out.size[1] = {cw, h};
  out.p[2] = out.p[1] + static_cast<ptrdiff_t>(cw) * h, out.s[2] = cw, out.size[2] = {cw, h};
  return out;
}
size_t Planar422Bytes(INT w, INT h) { return static_cast<size_t>(w) * h + 2ull * ((w + 1) / 2) * h; }

bool PropsUsable(const VX_VID_PROPS& p) {
  return p.eVideoFormat != eVxVF_Disabled && (p.eVideoFormat > 0 || (p.nWidth && p.nHeight && p.fccType));
}

// After a counter-clockwise turn: the first two rows of every plane and, at the start of every row,
// the bytes of the first two luma pixels are set to black.
void BlackenLeftEdges(Planes& out, DWORD fcc) {
  const BYTE value[3] = {16, 128, 128};
  for (int i = 0; i < 3; ++i) {
    if (!out.p[i]) continue;
    const INT lumaPerByte = out.size[0].width / std::max<INT>(1, out.size[i].width);
    const INT edge = std::min<INT>(out.size[i].width, std::max<INT>(1, 2 / std::max<INT>(1, lumaPerByte)));
    for (INT y = 0; y < out.size[i].height; ++y) {
      BYTE* row = out.p[i] + static_cast<ptrdiff_t>(y) * out.s[i];
      std::memset(row, value[i], static_cast<size_t>(y < 2 ? out.size[i].width : edge));
    }
  }
}

HRESULT TurnRgb(const QV_VID_PTR& in, const QV_VID_PTR& out, const VX_VID_PROPS& pin, const VX_VID_PROPS& pout,
                bool right, bool interlaced) {
  const DWORD fcc = Fcc(pin.fccType);
  const INT channels = fcc == kRGB24 ? 3 : (fcc == kRGB32 || fcc == kARGB32) ? 4 : 0;
  if (!channels) return E_NOTIMPL;
  std::vector<TurnPiece> pieces;
  AddPlane(pieces, Ptr(in.lpVideoPlanes[0]), in.cbVideoRowBytes[0], {in.szVideoPlanes[0].cx, std::abs(in.szVideoPlanes[0].cy)},
           Ptr(out.lpVideoPlanes[0]), out.cbVideoRowBytes[0], {out.szVideoPlanes[0].cx, std::abs(out.szVideoPlanes[0].cy)},
           channels, right, interlaced);
  CBLOBHolder<CHeapAlloc> work;
  if (FAILED(WorkAreas(pieces, work, 0, nullptr))) return E_OUTOFMEMORY;
  TurnAll(pieces);
  return S_OK;
}

HRESULT TurnYuv(const QV_VID_PTR& in, const QV_VID_PTR& out, const VX_VID_PROPS& pin, const VX_VID_PROPS& pout,
                bool right, bool interlaced) {
  const DWORD fccIn = Fcc(pin.fccType), fccOut = Fcc(pout.fccType);
  if (fccIn == kNV12 || fccOut == kNV12) {
    VX_CONV_FAIL("fccType != eQvCC_NV12");
    return E_NOTIMPL;
  }
  const bool packedIn = VxConverter::IsPackedYUV(fccIn), packedOut = VxConverter::IsPackedYUV(fccOut);
  if ((!packedIn && !VxConverter::IsPlanar(fccIn)) || (!packedOut && !VxConverter::IsPlanar(fccOut))) return E_NOTIMPL;
  const INT sw = in.szVideoPlanes[0].cx, sh = std::abs(in.szVideoPlanes[0].cy);
  const INT dw = out.szVideoPlanes[0].cx, dh = std::abs(out.szVideoPlanes[0].cy);

  // Packed pictures go through planar 4:2:2 in the work block: the source first, then the target.
  const size_t srcBytes = packedIn ? Planar422Bytes(sw, sh) : 0, dstBytes = packedOut ? Planar422Bytes(dw, dh) : 0;
  CBLOBHolder<CHeapAlloc> planarWork;
  if (srcBytes + dstBytes) {
    if (srcBytes + dstBytes > 0xFFFFFFF0ull || FAILED(planarWork.SizeSet(static_cast<DWORD>(srcBytes + dstBytes))))
      return E_OUTOFMEMORY;
  }
  Planes src = packedIn ? Planar422(planarWork.Data(), sw, sh) : PlanarOf(in, fccIn);
  Planes dst = packedOut ? Planar422(planarWork.Data() + srcBytes, dw, dh) : PlanarOf(out, fccOut);
  if (packedIn) {
    Ipp8u* planes[3] = {src.p[0], src.p[1], src.p[2]};
    int steps[3] = {src.s[0], src.s[1], src.s[2]};
    const LPBYTE packed = Ptr(in.lpVideoPlanes[0]);
    if (fccIn == kYVYU) std::swap(planes[1], planes[2]);
    if (fccIn == kYUY2 || fccIn == kYVYU)
      ippiYCbCr422_8u_C2P3R(packed, in.cbVideoRowBytes[0], planes, steps, {sw, sh});
    else
      ippiCbYCr422ToYCbCr422_8u_C2P3R(packed, in.cbVideoRowBytes[0], planes, steps, {sw, sh});
  }
  // Chroma planes first so that the luma plane (piece 0) is turned on this thread.
  std::vector<TurnPiece> pieces;
  AddPlane(pieces, src.p[0], src.s[0], src.size[0], dst.p[0], dst.s[0], dst.size[0], 1, right, interlaced);
  for (int i = 1; i < 3; ++i)
    AddPlane(pieces, src.p[i], src.s[i], src.size[i], dst.p[i], dst.s[i], dst.size[i], 1, right, interlaced);
  CBLOBHolder<CHeapAlloc> work;
  if (FAILED(WorkAreas(pieces, work, 0, nullptr))) return E_OUTOFMEMORY;
  TurnAll(pieces);
  if (!right) BlackenLeftEdges(dst, fccOut);
  if (packedOut) {
    const Ipp8u* planes[3] = {dst.p[0], dst.p[1], dst.p[2]};
    int steps[3] = {dst.s[0], dst.s[1], dst.s[2]};
    const LPBYTE packed = Ptr(out.lpVideoPlanes[0]);
    if (fccOut == kYVYU) std::swap(planes[1], planes[2]), std::swap(steps[1], steps[2]);
    if (fccOut == kYUY2 || fccOut == kYVYU)
      ippiYCbCr422_8u_P3C2R(planes, steps, packed, out.cbVideoRowBytes[0], {dw, dh});
    else
      ippiYCbCr422ToCbYCr422_8u_P3C2R(planes, steps, packed, out.cbVideoRowBytes[0], {dw, dh});
  }
  return S_OK;
}

}  // namespace

namespace VxConverter {

HRESULT RotateScale(const QV_VID_PTR* in, const QV_VID_PTR* out, const VX_VID_PROPS* propsIn,
                    const VX_VID_PROPS* propsOut, bool right, bool interlaced) {
  if (!VX_CONV_ASSERT(propsIn && propsOut, "_pInputPropsX && _pOutputPropsX")) return E_INVALIDARG;
  if (!VX_CONV_ASSERT(in && out && PlaneValid(*in, 0) && PlaneValid(*out, 0),
                      "Img_VidPtrValid(_pInputX) && Img_VidPtrValid(_pOutputX)"))
    return E_INVALIDARG;
  VX_VID_PROPS pin = *propsIn, pout = *propsOut;
  if (pin.eScaleType == eVxST_Default && pout.eScaleType == eVxST_Default) pout.eScaleType = eVxST_LetterBox;

  // The fit is worked out for the turned source and turned back into the source's coordinates.
  VX_VID_PROPS turned = pin;
  turned.nWidth = std::abs(pin.nHeight);
  turned.nHeight = -std::abs(pin.nWidth);
  std::swap(turned.nAspectX, turned.nAspectY);
  RECT srcRect{}, dstRect{};
  VidPropsFitRects(&turned, &pout, &srcRect, &dstRect);
  if (RectIsEmpty(&srcRect)) srcRect = {0, 0, turned.nWidth, std::abs(turned.nHeight)};
  if (RectIsEmpty(&dstRect)) dstRect = {0, 0, pout.nWidth, std::abs(pout.nHeight)};
  const RECT srcBack = {srcRect.top, srcRect.left, srcRect.bottom, srcRect.right};

  QV_VID_PTR ci = *in, co = *out;
  VX_VID_PROPS cpin = pin, cpout = pout;
  if (PropsUsable(pin)) cpin = VidPtrCrop(&pin, &srcBack, &ci);
  if (PropsUsable(pout)) cpout = VidPtrCrop(&pout, &dstRect, &co);

  // The whole output is black first, so that the bars around the fitted picture are black.
  VX_VID_PROPS fillProps = *propsOut;
  fillProps.nRowBytes = out->cbVideoRowBytes[0];
  ColorFill(&fillProps, out, static_cast<INT>(0xFF000000), 1.0);

  if (IsRGB(Fcc(pin.fccType))) return TurnRgb(ci, co, cpin, cpout, right, interlaced);
  return TurnYuv(ci, co, cpin, cpout, right, interlaced);
}

HRESULT Rotate90(bool right, IQvFrame* source, IQvFrame** out, const VX_VID_PROPS* propsOut) {
  if (!VX_CONV_ASSERT(source && out, "_pFrameSrc && _ppFrameOut")) return E_INVALIDARG;
  *out = nullptr;
  VX_AV_PROPS av{};
  LONG samples = 0;
  if (FAILED(source->QvAVPropsGet(&av, &samples)) || !PropsUsable(av.vidProps)) return static_cast<HRESULT>(0x80040248);
  const VX_VID_PROPS& src = av.vidProps;
  QV_VID_PTR inPtr{};
  FrameVidPtrGet(&inPtr, source);
  if (!VX_CONV_ASSERT(PlaneValid(inPtr, 0), "Img_VidPtrValid(&pVideoIn)")) return E_UNEXPECTED;
  auto orient = [](QV_VID_PTR& vp, LONG rowBytes) {
    if ((vp.cbVideoRowBytes[0] < 0) != (rowBytes < 0)) {
      vp.lpVideoPlanes[0] += static_cast<LONGLONG>(std::abs(vp.szVideoPlanes[0].cy) - 1) * vp.cbVideoRowBytes[0];
      vp.cbVideoRowBytes[0] = -vp.cbVideoRowBytes[0];
    }
  };
  orient(inPtr, src.nRowBytes);
  VX_TIME time{};
  source->QvTimeGet(&time);

  VX_VID_PROPS dst = src;
  if (propsOut && PropsUsable(*propsOut)) {
    dst = *propsOut;
    dst.fccType = src.fccType;
    dst.nRowBytes = FourCCRowBytes(Fcc(src.fccType), dst.nWidth);
  } else {
    dst.nWidth = std::abs(src.nHeight);
    dst.nHeight = src.nHeight < 0 ? -std::abs(src.nWidth) : std::abs(src.nWidth);
    std::swap(dst.nAspectX, dst.nAspectY);
    const INT rb = FourCCRowBytes(Fcc(src.fccType), dst.nWidth);
    dst.nRowBytes = src.nRowBytes < 0 ? -rb : rb;
    dst.eVideoFormat = eVxVF_Custom;
  }
  CComPtr<IQvFrame> made;
  HRESULT hr = FrameCreate(static_cast<INT>(VidPropsBufferSize(&dst)), &made);
  if (FAILED(hr)) return hr;
  VX_AV_PROPS outAv = av;
  outAv.vidProps = dst;
  made->QvAVPropsSet(&outAv, nullptr);
  LONG audioBytes = 0;
  LONGLONG audio = 0;
  if (SUCCEEDED(source->QvAudioGetBytes(&audioBytes, &audio)) && audio && audioBytes > 0)
    made->QvAudioSet(&av.audProps, audioBytes, audio);
  made->QvTimeSet(&time);
  QV_VID_PTR outPtr{};
  FrameVidPtrGet(&outPtr, made);
  orient(outPtr, dst.nRowBytes);

  hr = RotateScale(&inPtr, &outPtr, &src, &dst, right, FieldOrder(&src) != 0);
  if (FAILED(hr)) return hr;
  if (VxLogIsOpen()) {
    WCHAR text[1024];
    VX_TRACE_AT(kConverterSource, eVxLL_Trace, "VxConverter::Rotate90", u"OUT:%ws", FrameToStr(made, text));
  }
  *out = made.Detach();
  return S_OK;
}

}  // namespace VxConverter

namespace VxConverterImpl {

IppStatus ResizePlaneLinear(const BYTE* src, INT srcStep, IppiSize srcSize, BYTE* dst, INT dstStep, IppiSize dstSize,
                            INT channels) {
  int32_t specSize = 0, initSize = 0, bufferSize = 0;
  IppStatus st = ippiResizeGetSize_8u(srcSize, dstSize, ippLinear, 0, &specSize, &initSize);
  if (st != ippStsNoErr) return st;
  auto* spec = reinterpret_cast<IppiResizeSpec_32f*>(ippsMalloc_8u(specSize));
  Ipp8u* buffer = nullptr;
  st = spec ? ippiResizeLinearInit_8u(srcSize, dstSize, spec) : ippStsMemAllocErr;
  if (st == ippStsNoErr) st = ippiResizeGetBufferSize_8u(spec, dstSize, static_cast<Ipp32u>(channels), &bufferSize);
  if (st == ippStsNoErr && !(buffer = ippsMalloc_8u(std::max(bufferSize, 1)))) st = ippStsMemAllocErr;
  if (st == ippStsNoErr) {
    auto run = channels == 1 ? ippiResizeLinear_8u_C1R : channels == 3 ? ippiResizeLinear_8u_C3R : ippiResizeLinear_8u_C4R;
    st = run(src, srcStep, dst, dstStep, {0, 0}, dstSize, ippBorderRepl, nullptr, spec, buffer);
  }
  ippsFree(buffer);
  ippsFree(spec);
  return st;
}

}  // namespace VxConverterImpl

HRESULT FrameCreate(INT size, IQvFrame** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return kClassCreateFailed;
  CComPtr<IUnknown> frame;
  const HRESULT hr = factory->QvFrameCreatePlain(size, &frame);
  if (FAILED(hr)) return hr;
  if (!frame) return E_UNEXPECTED;
  return frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}
