// The frame's conversions: QvConvert to another format, QvCut of a rectangle or a field, and the
// IVxFrame forms of cut and overlay.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Base/VxFourCC.h"
#include "QvConvert.h"
#include "QvFactory.h"
#include "QvFrame.h"

#include "Base/VxPlanes.h"
#include "Video/VxConverter.h"

namespace corvane::runtime {
namespace {

// The rectangle in pixels inside a picture of `width` x `rows`: relative rectangles are fractions
// of the picture, the others pixels. Empty when nothing of it lies inside.
RECT CutRect(const QV_RECT* rect, LONG width, LONG rows) {
  if (!rect) return RECT{0, 0, width, rows};
  const bool relative = rect->eType == eQvRT_Relative;
  const double sx = relative ? width : 1.0, sy = relative ? rows : 1.0;
  auto clampTo = [](double v, LONG high) { return std::clamp(static_cast<LONG>(std::lround(v)), LONG{0}, high); };
  RECT r{clampTo(rect->dblX * sx, width), clampTo(rect->dblY * sy, rows),
         clampTo((rect->dblX + rect->dblWidth) * sx, width), clampTo((rect->dblY + rect->dblHeight) * sy, rows)};
  if (r.right <= r.left || r.bottom <= r.top) r = RECT{};
  return r;
}

}  // namespace

STDMETHODIMP CQvFrame::QvConvert(VX_AV_PROPS* _pAVPropsTarget, IQvFrame** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (!_pAVPropsTarget) return E_POINTER;
  // One frame is a whole stream: the audio filter's tail is part of the result.
  QvConvertLine line;
  return line.Convert(this, *_pAVPropsTarget, XMLNodePtr(), true, _ppFrame);
}

STDMETHODIMP CQvFrame::QvCut(LONG _nField, QV_RECT* _pRect, IQvFrame** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  VX_AV_PROPS av{};
  QvAVPropsGet(&av, nullptr);
  QV_VID_PTR from{};
  if (QvVideoGetBytesEx(&from) != S_OK || !from.lpVideoPlanes[0] || av.vidProps.nWidth <= 0) return E_UNEXPECTED;
  VX_VID_PROPS props = av.vidProps;
  if (const int field = CutFieldOf(_nField); field >= 0) {
    // The frame's record runs top row first (a bottom-up RGB picture's too): the field's rows are
    // counted on it as on a top-down picture.
    if (from.cbVideoRowBytes[0] < 0) props.nHeight = -std::abs(props.nHeight);
    props = VxConverter::FieldPropsGet(&props, field, &from);
  }
  const RECT r = CutRect(_pRect, props.nWidth, std::abs(props.nHeight));
  if (r.right == 0) return E_INVALIDARG;
  const VX_VID_PROPS cut = VxConverter::VidPtrCrop(&props, &r, &from);
  VX_VID_PROPS own = cut;
  own.nRowBytes = FourCCRowBytes(static_cast<DWORD>(own.fccType), own.nWidth);
  own.eVideoFormat = eVxVF_Custom;
  CQvFactory* factory = CQvFactory::Instance();
  if (!factory) return E_UNEXPECTED;
  // Time, audio and side data as the source holds them; the picture is the rectangle's copy.
  CComPtr<CComObject<CQvFrame>> frame;
  HRESULT hr = factory->CloneFrame(static_cast<IQvFrame*>(this), eQvC_Audio | eQvC_Data | eQvC_Obj, eQvCC_Default,
                                   frame);
  // The copy writes every pixel of the rectangle: rows without padding need no clearing first.
  if (SUCCEEDED(hr)) hr = frame->InitVideo(own, nullptr, false, !VidPropsRowsWhole(&own));
  if (FAILED(hr)) return hr;
  QV_VID_PTR to{};
  frame->QvVideoGetBytesEx(&to);
  hr = VxConverter::CopyFrameCC_VidPtr(&from, &to, &cut, &own, -1, 1);
  if (FAILED(hr)) return hr;
  *_ppFrame = static_cast<IQvFrame*>(frame.Detach());
  return S_OK;
}

STDMETHODIMP CQvFrame::FrameCut(LONG _nField, QV_RECT* _pRect, IVxFrame** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  CComPtr<IQvFrame> cut;
  const HRESULT hr = QvCut(_nField, _pRect, &cut);
  if (FAILED(hr)) return hr;
  return cut->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(_ppFrame));
}

STDMETHODIMP CQvFrame::FrameOverlay(IVxFrame* _pOverlay, IVxFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                                    BSTR _bsProps) {
  CComQIPtr<IQvFrame> overlay(_pOverlay), mask(_pMask);
  if (_pOverlay && !overlay) return E_NOINTERFACE;
  if (_pMask && !mask) return E_NOINTERFACE;
  return QvOverlay(overlay, mask, _nPosX, _nPosY, _dblAlpha, _bsProps);
}

}  // namespace corvane::runtime
