// Text printed on a frame's picture: the text is drawn with pango (through the GDI+ layer) into a
// box of its own, which is then blended into the picture.
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "Base/VxColors.h"
#include "Base/VxStrUtil.h"
#include "QvFrame.h"
#include "QvFrameDraw.h"
#include "QvFramePaint.h"
#include "Video/VxGdipColor.h"

namespace corvane::runtime {
namespace {

// A font's size against one row of the 20-row grid: its lines (about 1.2 times the size) fill a row.
constexpr double kFontPerRow = 0.8;

// The face asked for when it is installed, else a monospace one (the faces callers name are
// fixed-width ones of another system).
// Whether each face asked for is installed is looked up once: the look lists the installed fonts,
// and a burn-in prints on every frame.
std::u16string FaceOf(LPCWSTR params) {
  std::u16string face;
  if (!OptionValueGet(params, u"face", &face) || face.empty()) return u"Sans";
  static std::mutex lock;
  static std::map<std::u16string, bool> installed;
  std::lock_guard<std::mutex> hold(lock);
  auto [at, added] = installed.try_emplace(face, false);
  if (added) at->second = Gdiplus::FontFamily(face.c_str()).GetLastStatus() == Gdiplus::Ok;
  return at->second ? face : u"monospace";
}

LONG FloorEven(double v) { return static_cast<LONG>(std::floor(v / 2)) * 2; }
LONG CeilEven(double v) { return static_cast<LONG>(std::ceil(v / 2)) * 2; }

struct Box {
  double left, top, right, bottom;
};

// The text's box in the area: at its top-left corner, or centred.
Box BoxPlace(double boxWidth, double boxHeight, RECT area, eQvTextFlags flags) {
  double left = area.left, top = area.top;
  if (flags == eQvTF_Center) {
    left += ((area.right - area.left) - boxWidth) / 2;
    top += ((area.bottom - area.top) - boxHeight) / 2;
  }
  return {left, top, left + boxWidth, top + boxHeight};
}

// The part of the box that is drawn: clipped to the area (when it has a size), its edges moved out
// to even pixels, clipped to the picture.
RECT BoxDrawn(Box box, RECT area, bool clip, LONG width, LONG height) {
  if (clip) {
    box.left = std::max<double>(box.left, area.left), box.top = std::max<double>(box.top, area.top);
    box.right = std::min<double>(box.right, area.right), box.bottom = std::min<double>(box.bottom, area.bottom);
  }
  return RECT{std::max<LONG>(FloorEven(box.left), 0), std::max<LONG>(FloorEven(box.top), 0),
              std::min(CeilEven(box.right), width), std::min(CeilEven(box.bottom), height)};
}

}  // namespace

HRESULT QvPicturePrint(const VX_VID_PROPS& props, const QV_VID_PTR& planes, LPCWSTR text, double size,
                       const QV_RECT* rect, eQvTextFlags flags, LPCWSTR params, RECT* box) {
  if (box) *box = RECT{};
  const LONG width = props.nWidth, height = std::abs(props.nHeight);
  if (width <= 0 || height <= 0 || !planes.lpVideoPlanes[0]) return E_UNEXPECTED;
  if (!(size > 0) || size > 100) return E_INVALIDARG;
  if (!text || !*text) return S_FALSE;

  const std::u16string face = FaceOf(params);
  const double pixels = size * height / 20 * kFontPerRow;
  const Gdiplus::Font font(face.c_str(), static_cast<Gdiplus::REAL>(pixels), Gdiplus::FontStyleRegular,
                           Gdiplus::UnitPixel);
  Gdiplus::Bitmap probe(1, 1);
  const Gdiplus::Graphics measure(&probe);
  Gdiplus::RectF extent;
  if (measure.MeasureString(text, -1, &font, Gdiplus::PointF(), &extent) != Gdiplus::Ok) return E_FAIL;
  const double margin = std::round(pixels / 8);

  // The area: the rectangle, or the whole picture; a rectangle without a size places the box only.
  const QV_RECT all{0, 0, static_cast<double>(width), static_cast<double>(height), eQvRT_Absolute};
  const QV_RECT& asked = rect ? *rect : all;
  const bool sized = asked.dblWidth > 0 && asked.dblHeight > 0;
  const double boxWidth = extent.Width + 2 * margin, boxHeight = extent.Height + 2 * margin;
  const RECT area = QvRectToPixels(asked, width, height, static_cast<LONG>(std::ceil(boxWidth)),
                                   static_cast<LONG>(std::ceil(boxHeight)));
  const Box whole = BoxPlace(boxWidth, boxHeight, area, flags);
  const RECT drawn = BoxDrawn(whole, area, sized, width, height);
  const LONG w = drawn.right - drawn.left, h = drawn.bottom - drawn.top;
  if (w <= 0 || h <= 0) return S_FALSE;

  Gdiplus::Bitmap bitmap(w, h);
  Gdiplus::Graphics graphics(&bitmap);
  std::u16string background;
  OptionValueGet(params, u"bg-color", &background);
  graphics.Clear(GdipColor(ColorFromStr(background.c_str(), 0)));
  const Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
  // The text keeps its place in the whole box; the bitmap is the drawn part of that box.
  const double x = whole.left + margin - drawn.left, y = whole.top + margin - drawn.top;
  if (graphics.DrawString(text, -1, &font, Gdiplus::PointF(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y)),
                          &white) != Gdiplus::Ok)
    return E_FAIL;

  Gdiplus::BitmapData data{};
  const Gdiplus::Rect lock{0, 0, w, h};
  if (bitmap.LockBits(&lock, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &data) != Gdiplus::Ok)
    return E_FAIL;
  QvDrawLayer layer;
  const bool any = QvLayerPicture(&layer, drawn, width, height, static_cast<const BYTE*>(data.Scan0), data.Stride, w,
                                  h, 1.0);
  bitmap.UnlockBits(&data);
  if (!any) return S_FALSE;
  const HRESULT hr = QvLayerBlend(layer, props, planes);
  if (SUCCEEDED(hr) && box) *box = drawn;
  return hr;
}

STDMETHODIMP CQvFrame::QvPrint(BSTR _bsText, DOUBLE _dblTextSize, QV_RECT* _pRect, eQvTextFlags _eFlags, BSTR _bsParam) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_video || m_bPlain) return E_UNEXPECTED;
  QV_VID_PTR planes{};
  VidPtrLocked(&planes);
  return QvPicturePrint(m_props.vidProps, planes, _bsText, _dblTextSize, _pRect, _eFlags, _bsParam);
}

}  // namespace corvane::runtime
