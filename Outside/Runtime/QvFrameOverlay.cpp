// The frame's overlays: solid rectangles of a named colour and pictures of other frames, blended
// into its picture at an opacity.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Base/VxColors.h"
#include "Base/VxPlanes.h"
#include "Base/VxStrUtil.h"
#include "QvFrame.h"
#include "QvFrameDraw.h"
#include "Video/VxConverter.h"

namespace corvane::runtime {

namespace {

// The overlay's picture as 32-bit ARGB rows, top row first.
struct OverlayPicture {
  LONG width = 0, height = 0;
  SHORT aspectX = 0, aspectY = 0;  // display aspect, 0 when unknown
  std::vector<BYTE> bgra;
};

HRESULT OverlayPictureGet(IQvFrame* overlay, OverlayPicture* out) {
  VX_AV_PROPS props{};
  HRESULT hr = overlay->QvAVPropsGet(&props, nullptr);
  if (FAILED(hr)) return hr;
  QV_VID_PTR planes{};
  hr = overlay->QvVideoGetBytesEx(&planes);
  if (FAILED(hr) || !planes.lpVideoPlanes[0]) return FAILED(hr) ? hr : E_INVALIDARG;
  out->width = props.vidProps.nWidth;
  out->height = std::abs(props.vidProps.nHeight);
  out->aspectX = props.vidProps.nAspectX, out->aspectY = props.vidProps.nAspectY;
  if (out->width <= 0 || out->height <= 0 || out->width > 16384 || out->height > 16384) return E_INVALIDARG;
  out->bgra.assign(static_cast<size_t>(out->width) * out->height * 4, 0);
  VX_VID_PROPS target = props.vidProps;
  target.fccType = eQvCC_ARGB32;
  target.nHeight = -out->height;
  target.nRowBytes = out->width * 4;
  QV_VID_PTR dst{};
  FramePlanesSetup(&dst, &target, out->bgra.data(), true);
  // A frame's record is top row first already; the copy keeps the source's alpha where it has one.
  VX_VID_PROPS source = props.vidProps;
  if (source.nHeight > 0 && VxConverter::IsRGB(static_cast<DWORD>(source.fccType))) source.nHeight = -source.nHeight;
  hr = VxConverter::CopyFrameCC_VidPtr(&planes, &dst, &source, &target, 0, 1);
  if (FAILED(hr)) return hr;
  if (source.fccType != eQvCC_ARGB32)
    for (size_t i = 3; i < out->bgra.size(); i += 4) out->bgra[i] = 255;  // no alpha: opaque
  return S_OK;
}

QvFieldRows FieldRowsOf(eQvOverlayFlags flags) {
  const bool first = (flags & eQvOF_FirstField) != 0, second = (flags & eQvOF_SecondField) != 0;
  if (first == second) return QvFieldRows::All;  // neither or both: the whole picture
  return first ? QvFieldRows::First : QvFieldRows::Second;
}

}  // namespace

HRESULT CQvFrame::OverlayDraw(IQvFrame* overlay, const QV_RECT* rect, eQvOverlayFlags flags, double alpha,
                              LPCWSTR props) {
  OverlayPicture picture;
  DWORD color = 0;
  if (overlay) {
    // Read before this frame's lock is taken: the overlay may be this very frame.
    const HRESULT hr = OverlayPictureGet(overlay, &picture);
    if (FAILED(hr)) return hr;
  } else {
    std::u16string text;
    if (!OptionValueGet(props, u"color", &text)) return E_INVALIDARG;
    color = ColorFromStr(text.c_str(), 0xFF000000);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_video || m_bPlain) return E_UNEXPECTED;
  const VX_VID_PROPS& vid = m_props.vidProps;
  const LONG width = vid.nWidth, height = std::abs(vid.nHeight);
  const QV_RECT whole{0, 0, 0, 0, eQvRT_Absolute};
  RECT target = QvRectToPixels(rect ? *rect : whole, width, height, overlay ? picture.width : width,
                               overlay ? picture.height : height);
  if (overlay && !(flags & eQvOF_NoAR))  // keep the picture's aspect ratio inside the rectangle
    target = QvRectFit(target, QvPictureShape(picture.aspectX, picture.aspectY, picture.width, picture.height,
                                              vid.nAspectX, vid.nAspectY, width, height));
  QvDrawLayer layer;
  const bool any = overlay ? QvLayerPicture(&layer, target, width, height, picture.bgra.data(), picture.width * 4,
                                            picture.width, picture.height, alpha)
                           : QvLayerSolid(&layer, target, width, height, color, alpha);
  if (!any) return S_FALSE;  // nothing of the rectangle is inside the picture
  QV_VID_PTR planes{};
  VidPtrLocked(&planes);
  return QvLayerBlend(layer, vid, planes, FieldRowsOf(flags));
}

STDMETHODIMP CQvFrame::QvOverlay(IQvFrame* _pOverlay, IQvFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                                 BSTR _bsProps) {
  if (!_pOverlay) return E_POINTER;
  if (_pMask) return E_NOTIMPL;  // the overlay's own alpha is the mask
  const QV_RECT at{static_cast<double>(_nPosX), static_cast<double>(_nPosY), 0, 0, eQvRT_Absolute};
  return OverlayDraw(_pOverlay, &at, eQvOF_NoAR, _dblAlpha, _bsProps);  // at its own size
}

STDMETHODIMP CQvFrame::QvOverlayRect(IQvFrame* _pOverlay, IQvFrame* _pMask, QV_RECT* _pRect, eQvOverlayFlags _eFlags,
                                     DOUBLE _dblAlpha, BSTR _bsProps) {
  if (_pMask) return E_NOTIMPL;
  return OverlayDraw(_pOverlay, _pRect, _eFlags, _dblAlpha, _bsProps);
}

}  // namespace corvane::runtime
