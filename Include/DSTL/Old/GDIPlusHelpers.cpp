// Shapes, colour lists, fill descriptions and brushes of the generator's pictures.
#include "DSTL/Old/GDIPlusHelpers.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "Base/VxColors.h"
#include "Base/VxLog.h"
#include "DSTL/Old/GDIPlusText.h"
#include "Video/GDIPlusHelpersM.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"

namespace GDIHelper {

using namespace Gdiplus;

namespace {
constexpr double kPi = 3.14159265358979323846;

// 0xAABBGGRR into GDI+'s 0xAARRGGBB.
Color ToGdiplus(DWORD c) { return Color(static_cast<ARGB>(ColorSwapRB(c))); }

bool IsSeparator(WCHAR c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' || c == u';' || c == u','; }
// Markers end a colour as separators do, so "a/b" is two colours. A minus only separates, as
// TakeMarker gives it no meaning.
bool EndsToken(WCHAR c) { return IsSeparator(c) || std::u16string_view(u"*+-/:|").find(c) != std::u16string_view::npos; }

// The character that ended a token or its place may pick the gradient's kind.
void TakeMarker(WCHAR c, FillDesc* desc) {
  // Slash sets the direction and leaves the type alone; the other three overwrite the type, so the
  // last of them in a list wins.
  switch (c) {
    case u'/': desc->vertical = 1; break;
    case u'|': desc->type = u"path"; break;
    case u'*': desc->type = u"center"; break;
    case u'+': desc->type = u"corners"; break;
    default: break;
  }
}

double Round(double v) { return std::round(v); }  // half away from zero
}  // namespace

// Returns the encoder's index, or -1 with `clsid` untouched. The MIME type is compared exactly,
// including case.
int GetEncoderClsid(const WCHAR* mimeType, CLSID* clsid) {
  if (!mimeType || !clsid) return -1;
  UINT count = 0, size = 0;
  if (GetImageEncodersSize(&count, &size) != Ok || count == 0 || size == 0) return -1;
  // `size` is in bytes and also covers the strings that the entries point to, so it exceeds count
  // entries. The extra element makes up for the division rounding down.
  std::vector<ImageCodecInfo> encoders(size / sizeof(ImageCodecInfo) + 1);
  if (GetImageEncoders(count, size, encoders.data()) != Ok) return -1;
  for (UINT i = 0; i < count; ++i) {
    if (!encoders[i].MimeType || std::u16string_view(encoders[i].MimeType) != mimeType) continue;
    *clsid = encoders[i].Clsid;
    return static_cast<int>(i);
  }
  return -1;
}

// Only the first image of the loaded sequence is used. `props` is optional and is written on
// success only.
HRESULT LoadImageFile(const WCHAR* path, bool straightAlpha, CBLOBHolder<CCoTaskAlloc>& holder, PIC_PROPS* props) {
  if (!path || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  CSimpleArray<CComPtr<CImageSeqItem>> images;
  if (const HRESULT hr = LoadImageSeq(path, nullptr, straightAlpha, images, true); FAILED(hr)) return hr;
  CImageSeqItem& first = *images[0];
  holder.Attach(first.Detach());
  const GDI_IMAGE_DESC& desc = first.m_desc;
  if (props) *props = PIC_PROPS{static_cast<DWORD>(desc.fcc), desc.nWidth, desc.nHeight, desc.nLineWidth};
  return S_OK;
}

// Turns a list such as "a;b:30;c" into stops at 0, 0.3 and 1. Without any colour it returns false
// and keeps the former stops, though markers already met have taken effect on `desc`.
bool ParseColors(const WCHAR* list, FillDesc* desc, DWORD defaultColor) {
  if (!list || !desc) return false;
  std::vector<ColorStop> stops;
  std::vector<bool> open;  // the stop's place was not given
  const std::u16string_view text(list);
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && !EndsToken(text[i])) ++i;
    if (i == start) {  // a marker standing alone
      TakeMarker(text[i++], desc);
      continue;
    }
    // A colour is cut to 63 characters; the rest of a longer one is skipped, not read as a further
    // colour.
    const std::u16string token(text.substr(start, std::min<size_t>(i - start, 63)));
    ColorStop stop{ColorFromStr(token.c_str(), defaultColor), 0};
    bool placeGiven = false;
    if (i < text.size() && text[i] == u':') {
      ++i;
      const size_t numberStart = i;
      while (i < text.size() && (std::iswdigit(text[i]) || text[i] == u'.')) ++i;
      const std::string number(text.begin() + static_cast<ptrdiff_t>(numberStart), text.begin() + static_cast<ptrdiff_t>(i));
      // Places are percentages: 30 becomes 0.3, 150 is held at 1, and a colon without a number
      // gives 0.
      stop.dblPos = std::clamp(number.empty() ? 0.0 : std::atof(number.c_str()) / 100.0, 0.0, 1.0);
      // A place of 0 after the first stop counts as open.
      placeGiven = !stops.empty() ? stop.dblPos > 0 : true;
    }
    // The character that ended the colour or its place is tested as a marker before being stepped
    // over; otherwise the slash in "a/b" would be lost.
    if (i < text.size()) TakeMarker(text[i], desc);
    if (i < text.size()) ++i;
    stops.push_back(stop);
    open.push_back(!placeGiven);
    // A stop at 100 percent ends the gradient, so in "a:0,b:100,c" the last colour is not read.
    if (placeGiven && stop.dblPos >= 1) break;
  }
  if (stops.empty()) return false;
  // The first stop starts the gradient: an open one of several lies at 0 (a single colour stays
  // one stop, a solid fill).
  if (open[0] && stops.size() > 1) {
    stops[0].dblPos = 0;
    open[0] = false;
  } else if (!open[0] && stops[0].dblPos > 0.001) {
    // A first stop given at 0.3 gets a copy of its colour at 0. With the copy added at 1 below,
    // the stops span the full range that GDI+ interpolation colours require.
    stops.insert(stops.begin(), ColorStop{stops[0].color, 0});
    open.insert(open.begin(), false);
  }
  if (open.back()) {
    stops.back().dblPos = 1;
    open.back() = false;
  } else if (stops.back().dblPos != 1) {
    // A single colour with a place also comes through here: "a:50" ends as three stops of one
    // colour at 0, 0.5 and 1, and so is built as a gradient, not as a solid fill.
    stops.push_back(ColorStop{stops.back().color, 1});
    open.push_back(false);
  }
  // Open places spread evenly between the given ones around them.
  for (size_t a = 0; a < stops.size();) {
    // `b` finds the next stop with a known place. The last stop has one by now, so open stops
    // always lie between two known ones: 0, open, open, 0.6 becomes 0, 0.2, 0.4, 0.6.
    size_t b = a + 1;
    while (b < stops.size() && open[b]) ++b;
    for (size_t k = a + 1; k < b && b < stops.size(); ++k)
      stops[k].dblPos = stops[a].dblPos + (stops[b].dblPos - stops[a].dblPos) * double(k - a) / double(b - a);
    a = b;
  }
  desc->stops = std::move(stops);
  return true;
}

// Resets `desc`, then reads the attributes of a fill or an outline from the node or its colour
// child. No node or no colour list is still a success with no stops; false means no `desc` or a
// list without a colour.
bool ReadFillDesc(CoXMLNode* node, FillKind kind, FillDesc* desc, DWORD defaultColor) {
  if (!desc) return false;
  *desc = FillDesc{};
  if (!node) return true;
  const bool fill = kind == FillKind::Fill;
  const WCHAR* colorName = fill ? u"color" : u"outline-color";
  CoXMLNode* from = node;
  const WCHAR* list = XMLParse::PropsStrGetBuf(node, colorName);
  // Declared outside the block because `from` may point to this child until the last attribute is
  // read.
  XMLNodePtr child;
  if (!list) {
    // A child of the same name (or "fill-color") holds the list and every further attribute.
    if (node->NodeGetByPath(child, colorName, false) && child.Peek()) from = child.Peek();
    else if (fill && node->NodeGetByPath(child, u"fill-color", false) && child.Peek()) from = child.Peek();
    if (from != node) list = XMLParse::PropsStrGetBuf(from, u"fill", XMLParse::PropsStrGetBuf(from, u"value"));
  }
  const WCHAR* img = XMLParse::PropsStrGetBuf(from, fill ? u"img" : u"outline-img");
  if (fill && (!img || !*img)) img = XMLParse::PropsStrGetBuf(from, u"path");
  if (img) desc->imgPath = img;
  double angle = 0;
  if (fill) {
    if (const WCHAR* wrap = XMLParse::PropsStrGetBuf(from, u"img-wrap")) desc->imgWrap = wrap;
    if (const WCHAR* scale = XMLParse::PropsStrGetBuf(from, u"img-scale")) desc->imgScale = scale;
    desc->gamma = XMLParse::PropsBoolGet(from, u"gamma", 0) != 0;
    if (const WCHAR* type = XMLParse::PropsStrGetBuf(from, u"type")) desc->type = type;
    desc->repX = XMLParse::PropsDoubleGet(from, u"rep-x", 0);
    desc->repY = XMLParse::PropsDoubleGet(from, u"rep-y", 0);
    // One "center" value serves as the default for both axes, and either axis can still override
    // it.
    const double center = XMLParse::PropsDoubleGet(from, u"center", 0);
    desc->centerX = XMLParse::PropsDoubleGet(from, u"center-x", center);
    desc->centerY = XMLParse::PropsDoubleGet(from, u"center-y", center);
    angle = XMLParse::PropsDoubleGet(from, u"color-angle", 0);
  } else {
    angle = XMLParse::PropsDoubleGet(from, u"outline-angle", 0);
  }
  // Fractions of a degree are cut off before the sign is tested. An angle of -45 becomes 45 with
  // the scalable flag set, while -0.5 becomes plain 0.
  desc->angle = static_cast<int>(angle);
  if (desc->angle < 0) {
    desc->angleScalable = 1;
    desc->angle = -desc->angle;
  }
  // A picture takes the place of the colour list, which is then not parsed; the description has no
  // stops to fall back on if that picture cannot be loaded.
  if (!desc->imgPath.empty() || !list) return true;
  // Parsed after the "type" attribute was read, so a marker in the list overrides that attribute.
  return ParseColors(list, desc, defaultColor);
}

namespace {

bool HasNoCase(const std::u16string& text, std::u16string_view word) { return TextHasNoCase(text, word); }

// Null with `hr` unchanged means there is no usable picture, and the caller goes on to the colour
// stops. Only a failing brush sets an error.
std::unique_ptr<Brush> TextureOf(const FillDesc& desc, const RectF& bounds, HRESULT* hr) {
  std::unique_ptr<Bitmap> picture(Bitmap::FromFile(desc.imgPath.c_str()));
  if (!picture || picture->GetLastStatus() != Ok || !picture->GetWidth() || !picture->GetHeight()) return nullptr;
  // "XY" is looked for first because it also contains "X" and "Y", and either of those tests would
  // otherwise claim it.
  const WrapMode wrap = HasNoCase(desc.imgWrap, u"XY")      ? WrapModeTileFlipXY
                        : HasNoCase(desc.imgWrap, u"X")     ? WrapModeTileFlipX
                        : HasNoCase(desc.imgWrap, u"Y")     ? WrapModeTileFlipY
                        : HasNoCase(desc.imgWrap, u"clamp") ? WrapModeClamp
                                                            : WrapModeTile;
  auto brush = std::make_unique<TextureBrush>(picture.get(), wrap);
  if (brush->GetLastStatus() != Ok) {
    *hr = E_UNEXPECTED;
    return nullptr;
  }
  const double iw = picture->GetWidth(), ih = picture->GetHeight();
  // Factors that fit the picture to each side. For a 100 x 100 picture in 200 x 100 bounds they
  // are 2 and 1: covering uses 2 for both axes, "fit-ar" uses 1, and an unknown word keeps the
  // picture's own size.
  const double fx = bounds.Width / iw, fy = bounds.Height / ih;
  const std::u16string& s = desc.imgScale;
  double sx = 1, sy = 1;
  if (s.empty() || TextIsNoCase(s, u"cover-ar")) sx = sy = std::max(fx, fy);
  else if (TextIsNoCase(s, u"exact-fit")) sx = fx, sy = fy;
  else if (TextIsNoCase(s, u"fit-ar")) sx = sy = std::min(fx, fy);
  else if (TextIsNoCase(s, u"width") || TextIsNoCase(s, u"X")) sx = fx;
  else if (TextIsNoCase(s, u"height") || TextIsNoCase(s, u"Y")) sy = fy;
  if (sx != 1 || sy != 1) brush->ScaleTransform(REAL(sx), REAL(sy));
  // GDI+ puts a new transform in front of the earlier ones by default, so the picture is turned
  // first and scaled afterwards.
  if (desc.angle) brush->RotateTransform(REAL(desc.angle));
  return brush;
}

// Stops as GDI+ colours and float places, reversed for the kinds whose first colour is the centre.
void StopsOf(const FillDesc& desc, bool reversed, std::vector<Color>* colors, std::vector<REAL>* places) {
  for (const ColorStop& s : desc.stops) {
    colors->push_back(ToGdiplus(s.color));
    places->push_back(REAL(reversed ? 1 - s.dblPos : s.dblPos));
  }
  // Mirrored places run downward (0, 0.3, 1 becomes 1, 0.7, 0), while GDI+ wants them rising from
  // 0. Both lists are reversed together so that colours and places stay paired.
  if (reversed) {
    std::reverse(colors->begin(), colors->end());
    std::reverse(places->begin(), places->end());
  }
}

// Expects four colours; `shift` picks the ARGB channel: 24 alpha, 16 red, 8 green, 0 blue.
BYTE AverageChannel(const Color* c, int shift) {
  double sum = 0;
  for (int k = 0; k < 4; ++k) sum += (c[k].GetValue() >> shift) & 0xFF;
  return static_cast<BYTE>(std::lround(sum / 4));
}

std::unique_ptr<Brush> CornersBrush(const FillDesc& desc, const RectF& b) {
  const PointF corners[4] = {{b.X, b.Y}, {b.X + b.Width, b.Y}, {b.X + b.Width, b.Y + b.Height}, {b.X, b.Y + b.Height}};
  auto brush = std::make_unique<PathGradientBrush>(corners, 4);
  Color colors[4];
  // Colours go clockwise from the top left, and missing ones repeat the last: two stops A and B
  // give A, B, B, B. At least one stop is needed, since the index is taken from the size minus 1.
  for (size_t k = 0; k < 4; ++k) colors[k] = ToGdiplus(desc.stops[std::min(k, desc.stops.size() - 1)].color);
  INT count = 4;
  brush->SetSurroundColors(colors, &count);
  brush->SetCenterColor(Color(AverageChannel(colors, 24), AverageChannel(colors, 16), AverageChannel(colors, 8),
                              AverageChannel(colors, 0)));
  brush->SetGammaCorrection(desc.gamma);
  return brush;
}

// Makes four brushes, one per corner, that fade from the corner's colour to transparent so that
// they can be laid over each other. The places of the stops are not used.
void MixBrushes(const FillDesc& desc, const RectF& b, std::vector<std::unique_ptr<Brush>>* out) {
  const size_t n = desc.stops.size();
  // Two stops A and B give A, B, A, B clockwise from the top left; three give A, B, C, B.
  const DWORD c[4] = {desc.stops[0].color, desc.stops[std::min<size_t>(1, n - 1)].color,
                      n >= 3 ? desc.stops[2].color : desc.stops[0].color,
                      n >= 4 ? desc.stops[3].color : desc.stops[std::min<size_t>(1, n - 1)].color};
  const PointF corner[4] = {{b.X, b.Y}, {b.X + b.Width, b.Y}, {b.X + b.Width, b.Y + b.Height}, {b.X, b.Y + b.Height}};
  std::unique_ptr<Brush> made[4];
  for (int k = 0; k < 4; ++k) {
    GraphicsPath area;
    // Twice the bounds' size and centred on the corner, so the fade reaches full transparency at
    // the two sides opposite that corner.
    area.AddRectangle(RectF(corner[k].X - b.Width, corner[k].Y - b.Height, 2 * b.Width, 2 * b.Height));
    auto brush = std::make_unique<PathGradientBrush>(&area);
    brush->SetCenterPoint(corner[k]);
    brush->SetCenterColor(ToGdiplus(c[k]));
    const Color clear(0);
    INT one = 1;
    brush->SetSurroundColors(&clear, &one);
    // Bends the fade by corner: at 0.5 it is linear. With centerX 0.1 and centerY 0.05 the share
    // goes from 0.6 for the first corner down to 0.45 for the fourth.
    const REAL q = REAL(0.5 + desc.centerX - k * desc.centerY);
    const REAL factors[3] = {0, q, 1};
    const REAL places[3] = {0, 1 - q, 1};
    brush->SetBlend(factors, places, 3);
    made[k] = std::move(brush);
  }
  // Top-left, bottom-right, top-right, bottom-left.
  for (int k : {0, 2, 1, 3}) out->push_back(std::move(made[k]));
}

}  // namespace

// Tries the picture first, then a single colour, then the gradient kinds. S_FALSE means there is
// nothing to paint with; the list is then empty and `count` is not written. Passing `count` also
// tells that the caller can take several brushes.
HRESULT CreateBrushes(const FillDesc& desc, const GraphicsPath* path, std::vector<std::unique_ptr<Brush>>* brushes,
                      int* count) {
  if (!path) {
    VX_ASSERT_TEXT_AT("Include\\DSTL\\Old\\GDIPlusHelpers", false, "pPath");
    return E_POINTER;
  }
  if (!brushes) return E_POINTER;
  brushes->clear();
  RectF bounds;
  path->GetBounds(&bounds);
  // The margin also keeps the rectangle from having no width or height for a flat path, from which
  // GDI+ could not build a linear gradient.
  bounds.Width += 2;
  bounds.Height += 2;
  HRESULT hr = S_OK;
  if (!desc.imgPath.empty()) {
    if (auto texture = TextureOf(desc, bounds, &hr)) {
      brushes->push_back(std::move(texture));
    } else if (FAILED(hr)) {
      return hr;
    }
  }
  if (brushes->empty() && desc.stops.empty()) return S_FALSE;
  if (brushes->empty() && desc.stops.size() == 1) brushes->push_back(std::make_unique<SolidBrush>(ToGdiplus(desc.stops[0].color)));
  if (brushes->empty()) {
    const bool radial = TextIsNoCase(desc.type, u"path") || TextIsNoCase(desc.type, u"center");
    std::vector<Color> colors;
    std::vector<REAL> places;
    StopsOf(desc, radial, &colors, &places);
    if (radial) {
      GraphicsPath round;
      // An ellipse larger by the root of 2 passes through the corners of the bounds, so the
      // gradient covers them whole: for a 100 x 100 box its radius is 70.7, the distance from
      // centre to corner.
      const double grow = std::sqrt(2.0);
      round.AddEllipse(RectF(REAL(bounds.X + bounds.Width / 2 - bounds.Width * grow / 2),
                             REAL(bounds.Y + bounds.Height / 2 - bounds.Height * grow / 2),
                             REAL(bounds.Width * grow), REAL(bounds.Height * grow)));
      // For "path" the colours follow the outline of the shape itself, for "center" they follow
      // the ellipse.
      auto brush = std::make_unique<PathGradientBrush>(TextIsNoCase(desc.type, u"path") ? path : &round);
      const Color surround = ToGdiplus(desc.stops[0].color);
      INT one = 1;
      brush->SetSurroundColors(&surround, &one);
      brush->SetInterpolationColors(colors.data(), places.data(), static_cast<INT>(colors.size()));
      brush->SetGammaCorrection(desc.gamma);
      // The offsets are shares of the bounds: 0.25 on a width of 100 moves the centre 25 to the
      // right. With both at 0 the brush keeps its own centre.
      if (desc.centerX != 0 || desc.centerY != 0)
        brush->SetCenterPoint(PointF(REAL(bounds.X + bounds.Width / 2 + bounds.Width * desc.centerX),
                                     REAL(bounds.Y + bounds.Height / 2 + bounds.Height * desc.centerY)));
      brushes->push_back(std::move(brush));
    } else if (TextIsNoCase(desc.type, u"mix") && count) {
      MixBrushes(desc, bounds, brushes);
    } else if (TextIsNoCase(desc.type, u"mix") || TextIsNoCase(desc.type, u"corners")) {
      // The single-brush form, which "mix" also takes when the caller passed no `count`.
      brushes->push_back(CornersBrush(desc, bounds));
    } else {
      RectF rect = bounds;
      // A repeat of 4 makes the gradient a quarter as wide, and the wrap mode fills the rest with
      // further copies.
      if (desc.repX > 0) rect.Width = REAL(rect.Width / desc.repX);
      if (desc.repY > 0) rect.Height = REAL(rect.Height / desc.repY);
      auto brush = std::make_unique<LinearGradientBrush>(rect, colors.front(), colors.back(),
                                                         REAL(desc.angle + (desc.vertical ? 90 : 0)),
                                                         desc.angleScalable ? TRUE : FALSE);
      // Neighbouring copies are mirrored, so equal colours meet at the seams instead of the last
      // one against the first.
      brush->SetWrapMode(WrapModeTileFlipXY);
      brush->SetInterpolationColors(colors.data(), places.data(), static_cast<INT>(colors.size()));
      brush->SetGammaCorrection(desc.gamma);
      brushes->push_back(std::move(brush));
    }
  }
  if (count) *count = static_cast<int>(brushes->size());
  return S_OK;
}

// Appends a closed rectangle with rounded corners. `a` and `b` are the width and height of the
// ellipse the corner arcs are cut from, thus twice the radius: up to 1 they are shares of the
// shorter side, above that absolute sizes.
void AddRoundRect(const RectF& r, double a, double b, GraphicsPath* path, const bool* corners) {
  if (!path) return;
  const double s = std::min(r.Width, r.Height);
  double aw = a <= 1 ? a * s : a, ah = b <= 1 ? b * s : b;
  const bool* f = corners;
  // Flags 0 to 3 go clockwise from the top left, so an even and an odd one together are neighbours
  // sharing a side, and the ellipse may be no larger than that side. A lone corner or two opposite
  // ones may use the whole side as radius.
  const double g = !f || ((f[0] || f[2]) && (f[1] || f[3])) ? 1 : 2;
  aw = std::min(aw, g * r.Width);
  ah = std::min(ah, g * r.Height);
  if (a == b) aw = ah = std::min(aw, ah);
  const REAL w = REAL(aw), h = REAL(ah);
  auto corner = [&](int k, REAL x, REAL y, REAL exactX, REAL exactY, REAL start) {
    // A square corner is drawn as a tiny arc at the exact point, so the path has four arcs in
    // either case and GDI+ joins them with the straight sides.
    if (!f || f[k]) path->AddArc(x, y, w, h, start, 90);
    else path->AddArc(exactX, exactY, 0.001f, 0.001f, start, 90);
  };
  path->StartFigure();
  corner(0, r.X, r.Y, r.X, r.Y, 180);
  corner(1, r.X + r.Width - w, r.Y, r.X + r.Width, r.Y, 270);
  corner(2, r.X + r.Width - w, r.Y + r.Height - h, r.X + r.Width, r.Y + r.Height, 0);
  corner(3, r.X, r.Y + r.Height - h, r.X, r.Y + r.Height, 90);
  path->CloseFigure();
}

namespace {

// Which corners the "corners" list names (all four without a list).
void ReadCorners(CoXMLNode* node, bool* flags) {
  // A list that is present but empty names no corner and leaves the four flags off, unlike a
  // missing list. Unknown words are ignored.
  const WCHAR* list = XMLParse::PropsStrGetBuf(node, u"corners");
  if (!list) {
    std::fill_n(flags, 4, true);
    return;
  }
  std::fill_n(flags, 4, false);
  const std::u16string_view text(list);
  static const std::u16string_view names[4][2] = {
      {u"top-left", u"0"}, {u"top-right", u"1"}, {u"bottom-right", u"2"}, {u"bottom-left", u"3"}};
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    const std::u16string_view word = text.substr(start, i - start);
    for (int k = 0; k < 4; ++k)
      if (word == names[k][0] || word == names[k][1]) flags[k] = true;
  }
}

// Points on the ellipse inside the rect, starting at the top and going clockwise because y points
// down. In a 100 x 100 rect a triangle starts at (50, 0) and goes on to about (93.3, 75). A
// positive `innerShare` adds an inner point halfway after each outer one.
std::vector<PointF> RegularPoints(const RectF& r, int n, double innerShare) {
  std::vector<PointF> pts;
  const double cx = r.X + r.Width / 2.0, cy = r.Y + r.Height / 2.0;
  for (int i = 0; i < n; ++i) {
    const double a = i * 2 * kPi / n - kPi / 2;
    pts.emplace_back(REAL(cx + r.Width / 2.0 * std::cos(a)), REAL(cy + r.Height / 2.0 * std::sin(a)));
    if (innerShare > 0) {
      const double b = a + kPi / n;
      pts.emplace_back(REAL(cx + innerShare * r.Width / 2.0 * std::cos(b)),
                       REAL(cy + innerShare * r.Height / 2.0 * std::sin(b)));
    }
  }
  return pts;
}

// The flags mean something else here than for rounded rectangles: in a wide shape 0 and 1 form the
// left end, 2 and 3 the right. Both set give a point, one a slant, none a straight edge. A tall
// shape has points at the top and bottom whatever the flags.
void AddBlock1(const RectF& r, const bool* f, GraphicsPath* path) {
  const REAL x = r.X, y = r.Y, w = r.Width, h = r.Height;
  std::vector<PointF> p;
  if (w > h) {
    if (f[0] && f[1]) p = {{x + h / 2, y + h}, {x, y + h / 2}, {x + h / 2, y}};
    else if (f[0]) p = {{x + h, y + h}, {x, y}};
    else if (f[1]) p = {{x, y + h}, {x + h, y}};
    else p = {{x, y + h}, {x, y}};
    if (f[2] && f[3]) p.insert(p.end(), {{x + w - h / 2, y}, {x + w, y + h / 2}, {x + w - h / 2, y + h}});
    else if (f[2]) p.insert(p.end(), {{x + w - h, y}, {x + w, y + h}});
    else if (f[3]) p.insert(p.end(), {{x + w, y}, {x + w - h, y + h}});
    else p.insert(p.end(), {{x + w, y}, {x + w, y + h}});
  } else {
    p = {{x, y + w / 2}, {x + w / 2, y}, {x + w, y + w / 2}, {x + w, y + h - w / 2}, {x + w / 2, y + h}, {x, y + h - w / 2}};
  }
  path->StartFigure();
  path->AddLines(p.data(), static_cast<INT>(p.size()));
  path->CloseFigure();
}

// Each entry holds the x, y, width and height of the ellipse, then start angle and sweep. GDI+
// links consecutive arcs with straight lines, so the entries must follow the outline.
void AddArcs(GraphicsPath* path, std::initializer_list<std::array<REAL, 6>> arcs) {
  path->StartFigure();
  for (const auto& a : arcs) path->AddArc(a[0], a[1], a[2], a[3], a[4], a[5]);
  path->CloseFigure();
}

void AddShape(CoXMLNode* node, const std::u16string& type, const RectF& r, GraphicsPath* path) {
  const REAL x = r.X, y = r.Y, w = r.Width, h = r.Height;
  bool corners[4];
  ReadCorners(node, corners);
  const int sidesRead = XMLParse::PropsIntGet(node, u"sides", 0);
  // A missing or zero count means 5; any other is raised to at least 3, so 1 and -4 both give 3.
  const int sides = sidesRead == 0 ? 5 : std::max(3, sidesRead);
  const PointF six[6] = {{x + h / 2, y + h}, {x, y + h / 2}, {x + h / 2, y}, {x + w - h / 2, y}, {x + w, y + h / 2}, {x + w - h / 2, y + h}};
  if (TextIsNoCase(type, u"block-1")) {
    AddBlock1(r, corners, path);
  } else if (TextIsNoCase(type, u"block-2")) {
    if (w > h) AddArcs(path, {{x, y, h, h, 90, 180}, {x + w - h, y, h, h, 270, 180}});
    else AddArcs(path, {{x, y, w, w, 180, 180}, {x, y + h - w, w, w, 0, 180}});
  } else if (TextIsNoCase(type, u"block-3")) {
    // Quarter circles with the shorter side as radius round the top left and bottom right; the
    // other two corners stay sharp. "block-4" rounds the opposite pair.
    if (w > h) AddArcs(path, {{x, y, 2 * h, 2 * h, 180, 90}, {x + w - 2 * h, y - h, 2 * h, 2 * h, 0, 90}});
    else AddArcs(path, {{x, y, 2 * w, 2 * w, 180, 90}, {x - w, y + h - 2 * w, 2 * w, 2 * w, 0, 90}});
  } else if (TextIsNoCase(type, u"block-4")) {
    if (w > h) AddArcs(path, {{x, y - h, 2 * h, 2 * h, 90, 90}, {x + w - 2 * h, y, 2 * h, 2 * h, 270, 90}});
    else AddArcs(path, {{x - w, y, 2 * w, 2 * w, 270, 90}, {x, y + h - 2 * w, 2 * w, 2 * w, 90, 90}});
  } else if (TextIsNoCase(type, u"block-5")) {
    path->AddClosedCurve(six, 6, REAL(XMLParse::PropsDoubleGet(node, u"tension", 0.15)));
  } else if (TextIsNoCase(type, u"block-6")) {
    const REAL tension = REAL(XMLParse::PropsDoubleGet(node, u"tension", 1.5));
    path->StartFigure();
    // The left and the right three points are curved separately, so the long sides between them
    // stay straight, unlike the one closed curve of "block-5".
    path->AddCurve(six, 3, tension);
    path->AddCurve(six + 3, 3, tension);
    path->CloseFigure();
  } else if (TextIsNoCase(type, u"ellipse")) {
    path->AddEllipse(r);
  } else if (TextIsNoCase(type, u"circle")) {
    const REAL d = std::min(w, h);
    path->AddEllipse(x + (w - d) / 2, y + (h - d) / 2, d, d);
  } else if (TextIsNoCase(type, u"triangle") || TextIsNoCase(type, u"polygon")) {
    const auto pts = RegularPoints(r, TextIsNoCase(type, u"triangle") ? 3 : sides, 0);
    path->AddPolygon(pts.data(), static_cast<INT>(pts.size()));
  } else if (TextIsNoCase(type, u"star")) {
    const double given = XMLParse::PropsDoubleGet(node, u"star-inset", 0);
    const double inset = given > 0 && given <= 1 ? given
                         : sides == 5          ? 0.618034367
                         : sides == 6          ? 0.42
                         : sides == 3          ? 0.8
                                               : 0.5;
    // The inset is measured from the outer points, so 0.618 puts the inner ones at 0.382 of the
    // radius. An inset of 1 gives a share of 0, which adds no inner points and leaves a plain
    // polygon.
    const auto pts = RegularPoints(r, sides, 1 - inset);
    path->AddPolygon(pts.data(), static_cast<INT>(pts.size()));
  } else {
    // Also reached by unknown types, which become a rectangle, rounded if "round-corners" is above
    // 0. A "round-rect" without a size uses 0.15 of the shorter side.
    const double round = XMLParse::PropsDoubleGet(node, u"round-corners", 0);
    const bool roundRect = TextIsNoCase(type, u"round-rect");
    if (roundRect || round > 0) {
      const double size = roundRect && round <= 0 ? 0.15 : round;
      AddRoundRect(r, size, size, path, corners);
    } else {
      path->AddRectangle(r);
    }
  }
}

}  // namespace

// Checks the sizes of a node without changing it, and one value out of range rejects the whole
// node. Negative sizes pass up to the same magnitude, as GetPath takes their absolute value.
HRESULT DrawingValuesCheck(CoXMLNode* node, int frameHeight) {
  if (!node) return S_OK;
  const double outline = XMLParse::PropsDoubleGet(node, u"outline", 0);
  const double sizeX = XMLParse::PropsDoubleGet(node, u"size-x", 0);
  const double sizeY = XMLParse::PropsDoubleGet(node, u"size-y", 0);
  const auto side = [](double v) { return std::isfinite(v) && std::fabs(v) <= kCGItemSideMax; };
  // A cut below 0 counts as none.
  const auto cut = [node](LPCWSTR name) {
    const double v = XMLParse::PropsDoubleGet(node, name, 0);
    return !std::isnan(v) && v <= kCGItemSideMax;
  };
  const bool allowed = TextSizesAllowed(TextSizesGet(node, frameHeight)) && std::isfinite(outline) &&
                       outline <= kCGOutlineMax && XMLParse::PropsIntGet(node, u"sides", 0) <= kCGSidesMax &&
                       side(sizeX) && side(sizeY) && cut(u"cut-left") && cut(u"cut-right") && cut(u"cut-top") &&
                       cut(u"cut-bottom");
  return allowed ? S_OK : ZR_E_OUT_OF_RANGE;
}

// Builds the outline of a text or shape in coordinates not yet stretched, then turns, flips and
// finally stretches it by `horzScale`. That order matters, as a turn after the stretch would give
// a different shape.
HRESULT GetPath(CoXMLNode* node, const WCHAR* text, const SIZE* box, double horzScale, int align, GraphicsPath* path,
                RectF* layoutBox, int fitCount, int frameHeight) {
  if (!box) return E_UNEXPECTED;
  if (!path) return E_POINTER;
  if (horzScale <= 0) horzScale = 1;
  const WCHAR* typeText = XMLParse::PropsStrGetBuf(node, u"type", u"");
  const std::u16string type = typeText ? typeText : u"";
  const bool block = TextHasNoCase(type, u"block-");
  const double baseW = block ? 512 : 256, baseH = block ? 64 : 256;
  const int sizeX = XMLParse::PropsIntGet(node, u"size-x", 0), sizeY = XMLParse::PropsIntGet(node, u"size-y", 0);
  // The box is divided by the scale because the path is stretched at the end: 300 at 1.5 is built
  // 200 wide. An empty box gives 256 (512 for blocks) before the stretch. "size-x" is not divided,
  // so it grows with the scale.
  double width = sizeX ? sizeX : Round((box->cx > 0 ? box->cx : Round(baseW * horzScale)) / horzScale);
  double height = sizeY ? sizeY : (box->cy > 0 ? box->cy : baseH);
  width = std::fabs(width);
  height = std::fabs(height);
  const double outline = XMLParse::PropsDoubleGet(node, u"outline", 0);
  // Drawn in by half the outline on each side, so a pen centred on the path stays inside the size:
  // 256 with an outline of 10 runs from 5 to 251.
  const RectF r(REAL(outline / 2), REAL(outline / 2), REAL(width - outline), REAL(height - outline));
  if (layoutBox) *layoutBox = RectF();

  std::u16string content = text ? text : u"";
  // A text node without content still takes the text branch; otherwise it would be drawn as a
  // rectangle.
  const bool textNode = node && node->NameIs(u"text");
  if (content.empty() && textNode) MarkupToText(node, content);
  if (!content.empty() || textNode) {
    const SIZE textBox{static_cast<LONG>(box->cx / horzScale), box->cy};
    if (const HRESULT hr = DrawTextW(content.c_str(), node, &textBox, align, path, layoutBox, fitCount, frameHeight);
        FAILED(hr))
      return hr;
  } else {
    AddShape(node, type, r, path);
  }
  if (const int rotate = XMLParse::PropsIntGet(node, u"rotate", 0)) {
    Matrix turn;
    turn.RotateAt(REAL(rotate), PointF(r.X + r.Width / 2, r.Y + r.Height / 2));
    path->Transform(&turn);
    // The box measured before the turn no longer fits the path, so it is handed back empty.
    if (layoutBox) *layoutBox = RectF();
  }
  const WCHAR* flipText = XMLParse::PropsStrGetBuf(node, u"flip", u"");
  const std::u16string flip = flipText ? flipText : u"";
  const bool fx = TextHasNoCase(flip, u"X"), fy = TextHasNoCase(flip, u"Y");
  if (fx || fy) {
    const RectF lb = layoutBox ? *layoutBox : RectF();
    const Matrix mirror(fx ? -1.f : 1.f, 0, 0, fy ? -1.f : 1.f, fx ? lb.X + lb.Width : 0, fy ? lb.Y + lb.Height : 0);
    path->Transform(&mirror);
  }
  if (horzScale != 1) {
    Matrix stretch;
    stretch.Scale(REAL(horzScale), 1);
    path->Transform(&stretch);
    // The box is stretched along with the path, so both stay in the same coordinates for the
    // caller.
    if (layoutBox) {
      layoutBox->X = REAL(layoutBox->X * horzScale);
      layoutBox->Width = REAL(layoutBox->Width * horzScale);
    }
  }
  return S_OK;
}

}  // namespace GDIHelper
