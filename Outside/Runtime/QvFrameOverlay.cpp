// The frame's overlays: solid rectangles of a named colour and pictures of other frames (a part of
// them, mirrored, turned, through a mask), blended into its picture at an opacity.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Base/VxAlphaFill.h"
#include "Base/VxColors.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxPlanes.h"
#include "Base/VxStrUtil.h"
#include "QvFrame.h"
#include "QvFrameDraw.h"
#include "QvFramePaint.h"
#include "Video/VxConverter.h"
#include "dshow/errors.h"
#include "win/text.h"

namespace corvane::runtime {

namespace {

QvFieldRows FieldRowsOf(eQvOverlayFlags flags) {
  const bool first = (flags & eQvOF_FirstField) != 0, second = (flags & eQvOF_SecondField) != 0;
  if (first == second) return QvFieldRows::All;  // neither or both: the whole picture
  return first ? QvFieldRows::First : QvFieldRows::Second;
}

double OptionNumber(LPCWSTR options, std::u16string_view name, double fallback) {
  std::u16string text;
  if (!OptionValueGet(options, name, &text) || text.empty()) return fallback;
  return wcstod(text.c_str(), nullptr);
}

bool OptionTrue(LPCWSTR options, std::u16string_view name) {
  std::u16string text;
  return OptionValueGet(options, name, &text) && StrIsTrue(text.c_str());
}

// The part of the picture that "src.*" names, clipped to it; the whole picture without them.
RECT SourceRect(const QvPicture& picture, LPCWSTR options) {
  const LONG x = std::lround(OptionNumber(options, u"src.x", 0)), y = std::lround(OptionNumber(options, u"src.y", 0));
  const LONG w = std::lround(OptionNumber(options, u"src.w", picture.width - x));
  const LONG h = std::lround(OptionNumber(options, u"src.h", picture.height - y));
  return RECT{std::clamp<LONG>(x, 0, picture.width), std::clamp<LONG>(y, 0, picture.height),
              std::clamp<LONG>(x + std::max<LONG>(w, 0), 0, picture.width),
              std::clamp<LONG>(y + std::max<LONG>(h, 0), 0, picture.height)};
}

// The rectangle of a picture as an overlay shows it: its rows where they lie, or a mirrored copy.
struct PartView {
  const BYTE* bgra = nullptr;
  LONG stride = 0, width = 0, height = 0;
  SHORT aspectX = 0, aspectY = 0;
  std::vector<BYTE> copy;  // the mirrored rows, when "flip=" asks
};

// The rectangle of the picture, mirrored as "flip=" asks.
void PartGet(const QvPicture& picture, RECT part, LPCWSTR options, PartView* out) {
  std::u16string flip;
  OptionValueGet(options, u"flip", &flip);
  const bool both = _wcsicmp(flip.c_str(), u"both") == 0;
  const bool horz = both || _wcsicmp(flip.c_str(), u"horz") == 0, vert = both || _wcsicmp(flip.c_str(), u"vert") == 0;
  out->width = part.right - part.left, out->height = part.bottom - part.top;
  // The display aspect of the part: the picture's, in the proportion of the part's size.
  if (picture.aspectX > 0 && picture.aspectY > 0) {
    const double x = static_cast<double>(picture.aspectX) * out->width * picture.height;
    const double y = static_cast<double>(picture.aspectY) * out->height * picture.width;
    const double unit = std::max(x, y) / 10000;  // kept within SHORT
    out->aspectX = static_cast<SHORT>(std::max(1L, std::lround(x / unit)));
    out->aspectY = static_cast<SHORT>(std::max(1L, std::lround(y / unit)));
  }
  const BYTE* first = picture.bgra.data() + (static_cast<size_t>(part.top) * picture.width + part.left) * 4;
  const LONG stride = picture.width * 4;
  if (!horz && !vert) {
    out->bgra = first, out->stride = stride;
    return;
  }
  out->copy.resize(static_cast<size_t>(out->width) * out->height * 4);
  for (LONG y = 0; y < out->height; ++y) {
    const BYTE* from = first + static_cast<ptrdiff_t>(vert ? out->height - 1 - y : y) * stride;
    BYTE* to = out->copy.data() + static_cast<size_t>(y) * out->width * 4;
    if (!horz) {
      std::copy(from, from + 4 * out->width, to);
      continue;
    }
    for (LONG x = 0; x < out->width; ++x) std::copy(from + 4 * (out->width - 1 - x), from + 4 * (out->width - x), to + 4 * x);
  }
  out->bgra = out->copy.data(), out->stride = out->width * 4;
}

QvTurn TurnOf(LPCWSTR options) {
  QvTurn turn;
  turn.angle = OptionNumber(options, u"rotate.angle", 0);
  turn.scale = OptionNumber(options, u"rotate.scale", 1);
  turn.offsetX = OptionNumber(options, u"rotate.horz", 0);
  turn.offsetY = OptionNumber(options, u"rotate.vert", 0);
  turn.crop = OptionTrue(options, u"rotate.crop");
  return turn;
}

// An overlay picture drawn into the rectangle: at its own size straight from its rows, otherwise
// through a layer scaled or turned into place.
HRESULT PictureDraw(const VX_VID_PROPS& vid, const QV_VID_PTR& planes, const QvPicture& whole, const QV_RECT* rect,
                    eQvOverlayFlags flags, double alpha, LPCWSTR options) {
  const RECT part = SourceRect(whole, options);
  if (part.right <= part.left || part.bottom <= part.top) return S_FALSE;
  PartView picture;
  PartGet(whole, part, options, &picture);
  const LONG width = vid.nWidth, height = std::abs(vid.nHeight);
  const QV_RECT all{0, 0, 0, 0, eQvRT_Absolute};
  RECT target = QvRectToPixels(rect ? *rect : all, width, height, picture.width, picture.height);
  if (!(flags & eQvOF_NoAR))  // keep the picture's aspect ratio inside the rectangle
    target = QvRectFit(target, QvPictureShape(picture.aspectX, picture.aspectY, picture.width, picture.height,
                                              vid.nAspectX, vid.nAspectY, width, height));
  const QvTurn turn = TurnOf(options);
  const QvFieldRows rows = FieldRowsOf(flags);
  if (turn.angle == 0 && target.right - target.left == picture.width && target.bottom - target.top == picture.height)
    return QvPictureBlendOwnSize(vid, planes, picture.bgra, picture.stride, picture.width, picture.height, target.left,
                                 target.top, alpha, rows);
  QvDrawLayer layer;
  const bool any = turn.angle != 0 ? QvLayerTurned(&layer, target, width, height, picture.bgra, picture.stride,
                                                   picture.width, picture.height, turn, alpha)
                                   : QvLayerPicture(&layer, target, width, height, picture.bgra, picture.stride,
                                                    picture.width, picture.height, alpha);
  if (!any) return S_FALSE;  // nothing of the rectangle is inside the picture
  return QvLayerBlend(layer, vid, planes, rows);
}

}  // namespace

namespace {

// The picture's planes in memory: the frame's own, or those of a GPU frame locked for reading while
// the holder lives.
class PlanesHold {
 public:
  PlanesHold() = default;
  PlanesHold(const PlanesHold&) = delete;
  PlanesHold& operator=(const PlanesHold&) = delete;
  ~PlanesHold() {
    if (m_gpu) m_gpu->QvVideoUnlock();
  }
  HRESULT Take(IQvFrame* frame, VX_VID_PROPS* props, QV_VID_PTR* planes) {
    HRESULT hr = frame->QvVideoGetBytesEx(planes);
    if (SUCCEEDED(hr) && planes->lpVideoPlanes[0]) return hr;
    CComQIPtr<IQvFrameGPU> gpu(frame);
    if (!gpu) return FAILED(hr) ? hr : E_INVALIDARG;  // no picture
    hr = gpu->QvVideoLock(eQvLT_Read, 0, props, planes, nullptr);
    if (SUCCEEDED(hr)) m_gpu = gpu;
    return hr;
  }

 private:
  CComPtr<IQvFrameGPU> m_gpu;
};

}  // namespace

HRESULT QvPictureRead(IQvFrame* frame, QvPicture* out) {
  if (!frame || !out) return E_POINTER;
  VX_AV_PROPS props{};
  HRESULT hr = frame->QvAVPropsGet(&props, nullptr);
  if (FAILED(hr)) return hr;
  QV_VID_PTR planes{};
  PlanesHold hold;
  hr = hold.Take(frame, &props.vidProps, &planes);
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
  hr = VxConverter::CopyFrameCC_VidPtr(&planes, &dst, &source, &target, FrameColorSpaceGet(frame), 1);
  if (FAILED(hr)) return hr;
  out->alpha = source.fccType == eQvCC_ARGB32;
  if (!out->alpha) PixelsAlphaOpaque(out->bgra.data(), out->width * 4, out->width, out->height);  // no alpha: opaque
  return S_OK;
}

void QvPictureMaskApply(QvPicture* picture, const QvPicture& mask) {
  if (!picture || mask.width <= 0 || mask.height <= 0) return;
  for (LONG y = 0; y < picture->height; ++y) {
    const LONG my = std::min<LONG>(mask.height - 1, static_cast<LONG>(static_cast<LONGLONG>(y) * mask.height / picture->height));
    for (LONG x = 0; x < picture->width; ++x) {
      const LONG mx = std::min<LONG>(mask.width - 1, static_cast<LONG>(static_cast<LONGLONG>(x) * mask.width / picture->width));
      const BYTE* m = &mask.bgra[(static_cast<size_t>(my) * mask.width + mx) * 4];
      const int level = mask.alpha ? m[3] : (m[0] + m[1] + m[2] + 1) / 3;
      BYTE& a = picture->bgra[(static_cast<size_t>(y) * picture->width + x) * 4 + 3];
      a = static_cast<BYTE>((a * level + 127) / 255);
    }
  }
  picture->alpha = true;
}

HRESULT QvPictureOverlay(const VX_VID_PROPS& props, const QV_VID_PTR& planes, const QvPicture* overlay,
                         const QV_RECT* rect, eQvOverlayFlags flags, double alpha, LPCWSTR options) {
  const LONG width = props.nWidth, height = std::abs(props.nHeight);
  if (width <= 0 || height <= 0 || !planes.lpVideoPlanes[0]) return E_UNEXPECTED;
  if (overlay) return PictureDraw(props, planes, *overlay, rect, flags, alpha, options);
  std::u16string text;
  if (!OptionValueGet(options, u"color", &text)) return E_INVALIDARG;
  const QV_RECT all{0, 0, 0, 0, eQvRT_Absolute};
  const RECT target = QvRectToPixels(rect ? *rect : all, width, height, width, height);
  QvDrawLayer layer;
  if (!QvLayerSolid(&layer, target, width, height, ColorFromStr(text.c_str(), 0xFF000000), alpha))
    return S_FALSE;  // nothing of the rectangle is inside the picture
  return QvLayerBlend(layer, props, planes, FieldRowsOf(flags));
}

HRESULT QvPictureFill(const VX_VID_PROPS& props, const QV_VID_PTR& planes, DWORD color) {
  const LONG width = props.nWidth, height = std::abs(props.nHeight);
  if (width <= 0 || height <= 0 || !planes.lpVideoPlanes[0]) return E_UNEXPECTED;
  const DWORD fcc = static_cast<DWORD>(props.fccType);
  const int bytes = fcc == static_cast<DWORD>(eQvCC_RGB24) ? 3
                    : fcc == static_cast<DWORD>(eQvCC_RGB32) || fcc == static_cast<DWORD>(eQvCC_ARGB32) ? 4 : 0;
  if (!bytes) {  // YUV has no alpha: the colour over the picture
    QvDrawLayer layer;
    if (!QvLayerSolid(&layer, RECT{0, 0, width, height}, width, height, color, 1.0)) return S_FALSE;
    return QvLayerBlend(layer, props, planes);
  }
  const BYTE pixel[4] = {BYTE(color >> 16), BYTE(color >> 8), BYTE(color), BYTE(color >> 24)};
  for (LONG y = 0; y < height; ++y) {
    BYTE* row = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                static_cast<ptrdiff_t>(y) * planes.cbVideoRowBytes[0];
    for (LONG x = 0; x < width; ++x) std::copy(pixel, pixel + bytes, row + bytes * x);
  }
  return S_OK;
}

namespace {

// Options that leave the overlay whole, unmirrored and unturned.
bool OptionsPlain(LPCWSTR options) {
  if (!options || !*options) return true;
  std::u16string text;
  for (std::u16string_view name : {u"src.x", u"src.y", u"src.w", u"src.h", u"flip"})
    if (OptionValueGet(options, name, &text) && !text.empty()) return false;
  return OptionNumber(options, u"rotate.angle", 0) == 0;
}

// An ARGB32 frame in memory laid over another at its own size: its planes, read in place (top row
// first, as a frame hands them out).
struct DirectSource {
  const BYTE* bgra = nullptr;
  LONG stride = 0, width = 0, height = 0;
};

bool DirectSourceGet(IQvFrame* overlay, eQvOverlayFlags flags, LPCWSTR options, DirectSource* out) {
  if (!(flags & eQvOF_NoAR) || !OptionsPlain(options)) return false;
  VX_AV_PROPS props{};
  QV_VID_PTR planes{};
  // A picture in a texture hands out no planes here.
  if (FAILED(overlay->QvAVPropsGet(&props, nullptr)) || props.vidProps.fccType != eQvCC_ARGB32 ||
      overlay->QvVideoGetBytesEx(&planes) != S_OK || !planes.lpVideoPlanes[0])
    return false;
  out->bgra = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0]));
  out->stride = planes.cbVideoRowBytes[0];
  out->width = props.vidProps.nWidth, out->height = std::abs(props.vidProps.nHeight);
  return out->width > 0 && out->height > 0 && std::abs(out->stride) >= 4 * out->width;  // bottom-up: negative
}

}  // namespace

// An ARGB32 overlay in memory that lands at its own size is blended from its own planes, without
// the copies and the float layer of the general road. S_OK or S_FALSE when done, E_NOTIMPL when
// the general road takes it.
HRESULT CQvFrame::OverlayDirect(IQvFrame* overlay, const QV_RECT* rect, eQvOverlayFlags flags, double alpha,
                                LPCWSTR options) {
  if (CComPtr<IQvFrame>(overlay).IsEqualObject(static_cast<IQvFrame*>(this))) return E_NOTIMPL;
  DirectSource source;
  if (!DirectSourceGet(overlay, flags, options, &source)) return E_NOTIMPL;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_video || m_bPlain) return E_UNEXPECTED;
  const VX_VID_PROPS& vid = m_props.vidProps;
  const QV_RECT all{0, 0, 0, 0, eQvRT_Absolute};
  const RECT target =
      QvRectToPixels(rect ? *rect : all, vid.nWidth, std::abs(vid.nHeight), source.width, source.height);
  if (target.right - target.left != source.width || target.bottom - target.top != source.height) return E_NOTIMPL;
  QV_VID_PTR planes{};
  VidPtrLocked(&planes);
  const HRESULT hr = QvPictureBlendOwnSize(vid, planes, source.bgra, source.stride, source.width, source.height,
                                           target.left, target.top, alpha, FieldRowsOf(flags));
  return hr == VFW_E_INVALIDSUBTYPE ? E_NOTIMPL : hr;
}

HRESULT CQvFrame::OverlayDraw(IQvFrame* overlay, IQvFrame* mask, const QV_RECT* rect, eQvOverlayFlags flags,
                              double alpha, LPCWSTR props) {
  if (overlay && !mask) {
    const HRESULT hr = OverlayDirect(overlay, rect, flags, alpha, props);
    if (hr != E_NOTIMPL) return hr;
  }
  // Read before this frame's lock is taken: the overlay or the mask may be this very frame.
  QvPicture picture;
  if (overlay) {
    HRESULT hr = QvPictureRead(overlay, &picture);
    if (FAILED(hr)) return hr;
    if (mask) {
      QvPicture shape;
      hr = QvPictureRead(mask, &shape);
      if (FAILED(hr)) return hr;
      QvPictureMaskApply(&picture, shape);
    }
  }
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_video || m_bPlain) return E_UNEXPECTED;
  QV_VID_PTR planes{};
  VidPtrLocked(&planes);
  return QvPictureOverlay(m_props.vidProps, planes, overlay ? &picture : nullptr, rect, flags, alpha, props);
}

STDMETHODIMP CQvFrame::QvOverlay(IQvFrame* _pOverlay, IQvFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                                 BSTR _bsProps) {
  if (!_pOverlay) return E_POINTER;
  const QV_RECT at{static_cast<double>(_nPosX), static_cast<double>(_nPosY), 0, 0, eQvRT_Absolute};
  return OverlayDraw(_pOverlay, _pMask, &at, eQvOF_NoAR, _dblAlpha, _bsProps);  // at its own size
}

STDMETHODIMP CQvFrame::QvOverlayRect(IQvFrame* _pOverlay, IQvFrame* _pMask, QV_RECT* _pRect, eQvOverlayFlags _eFlags,
                                     DOUBLE _dblAlpha, BSTR _bsProps) {
  if (_pMask && !_pOverlay) return E_INVALIDARG;  // a colour is not drawn through a mask
  return OverlayDraw(_pOverlay, _pMask, _pRect, _eFlags, _dblAlpha, _bsProps);
}

}  // namespace corvane::runtime
