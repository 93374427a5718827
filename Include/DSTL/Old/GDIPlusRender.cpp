// One text or graphics item drawn into an ARGB32 picture: the node's path fitted into the content
// box by the scale mode and alignment (or the picture sized from it), cropped, drawn over its
// background, filled and outlined, and copied out bottom row first.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DSTL/Old/GDIPlusHelpers.h"
#include "DSTL/Old/GDIPlusText.h"
#include "Base/VxLog.h"
#include "XML/XMLProps.h"

namespace GDIHelper {

using namespace Gdiplus;

namespace {

// The three trace lines of a drawing go out under the function's own name.
constexpr char kTraceSource[] = "GDIHelper::GetGraphics_ARGB32";

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
double Round(double v) { return std::round(v); }

// The largest fit box a crop scales to: a float still holds its pixels.
constexpr double kFitMax = 1 << 24;

// The cuts of one direction and the fit box size they give.
struct Crop {
  double first = 0, second = 0;  // cut-left / cut-right (or top / bottom)
  // Stays equal to the box size when no cut counts, so an uncropped item goes through the same
  // fitting code.
  double fit = 0;                // the fit box size
  bool active = false;
  bool whole = false;  // the fractions remove everything (or leave too little to scale to)
};

// Enlarges the fit box so that what is left after the cuts still fills `size`. A cut above 1 is in
// pixels and is added; one between 0 and 1 is a share of the enlarged box. For a size of 200 with
// cuts of 0.25 and 20: grown is 220, share is 0.25, and 220 / 0.75 rounds to 293; a quarter of
// that (about 73) and 20 more come off, leaving 200.
Crop CutsOf(double size, double first, double second) {
  Crop c{first, second, size, false, false};
  // Without a box in this direction there is nothing to enlarge. The crop stays inactive and keeps
  // the size, and the caller then sizes the picture from its content.
  if (size < 1) return c;
  double grown = size, share = 0;
  for (double cut : {first, second}) {
    if (cut > 1) grown += Round(cut), c.active = true;
    else if (cut > 0 && cut < 1) share += cut, c.active = true;
  }
  if (share > 1) {
    c.whole = true;
    return c;
  }
  // Shares adding up to exactly 1 pass the test above and divide by zero here. The result is
  // infinity, which the limit below turns into `whole`.
  c.fit = Round(grown / (1 - share));
  // Shares that would scale past it leave nothing, as shares over the whole do.
  if (c.fit > kFitMax) {
    c.whole = true;
    return c;
  }
  c.first = first * c.fit;
  return c;
}

// The scale factors of a mode for the fit box over the content's box (outline included).
void ScaleOf(eCG_Scale mode, double sx, double sy, double* fx, double* fy) {
  // With content of 100 x 50 in a box of 300 x 100, sx is 3 and sy is 2: FitAR gives 2 and 2,
  // CoverAR 3 and 3 (overflowing the height), ExactFit 3 and 2, and both shrink modes 1 and 1.
  // Text mode fills the height and may narrow the line but does not widen it beyond its
  // proportions: sx 1 and sy 2 give 1 and 2, while sx 3 and sy 2 give 2 and 2.
  switch (mode) {
    case eCGS_FitAR: *fx = *fy = std::min(sx, sy); break;
    case eCGS_ExactFit: *fx = sx, *fy = sy; break;
    case eCGS_NoScale: *fx = *fy = 1; break;
    case eCGS_ShrinkToFit: *fx = std::min(1.0, sx), *fy = std::min(1.0, sy); break;
    case eCGS_ShrinkToFitAR: *fx = *fy = std::min(std::min(1.0, sx), std::min(1.0, sy)); break;
    case eCGS_CoverAR: *fx = *fy = std::max(sx, sy); break;
    case eCGS_Text: *fx = std::min(sx, sy), *fy = sy; break;
    default: *fx = sx, *fy = sy; break;
  }
}

// Skips transforms too small to see: below this limit 1000 pixels change by less than 0.1.
bool Differs(double f) { return std::fabs(f - 1) >= 0.0001; }

void Move(GraphicsPath* path, double dx, double dy) {
  Matrix m;
  m.Translate(REAL(dx), REAL(dy));
  path->Transform(&m);
}

void Scale(GraphicsPath* path, double fx, double fy) {
  Matrix m;
  m.Scale(REAL(fx), REAL(fy));
  path->Transform(&m);
}

// No pen is passed, so the box leaves out the stroke; callers add the outline width themselves.
RectF BoundsOf(const GraphicsPath& path) {
  RectF b;
  path.GetBounds(&b);
  return b;
}

// Fills the path with every brush of the description.
void Fill(Graphics& g, const FillDesc& desc, const GraphicsPath& path) {
  std::vector<std::unique_ptr<Brush>> brushes;
  // Passing `count` is what asks CreateBrushes for all four brushes of "mix"; each is then painted
  // over the whole path, on top of the one before.
  int count = 0;
  // S_FALSE (no colours or no usable picture) ends here too, so such a layer simply gets no fill
  // and the drawing goes on.
  if (CreateBrushes(desc, &path, &brushes, &count) != S_OK) return;
  for (const auto& brush : brushes) g.FillPath(brush.get(), &path);
}

// The outline pen: the first brush of the description ("mix" as "corners"); white when neither
// description has colours; none when only the fill has them.
std::unique_ptr<Pen> OutlinePen(const FillDesc& outline, const FillDesc& fill, const GraphicsPath& path, double width) {
  std::vector<std::unique_ptr<Brush>> brushes;
  std::unique_ptr<Pen> pen;
  if (CreateBrushes(outline, &path, &brushes) == S_OK && !brushes.empty())
    pen = std::make_unique<Pen>(brushes[0].get(), REAL(width));
  else if (fill.stops.empty() && fill.imgPath.empty())
    pen = std::make_unique<Pen>(Color(0xFFFFFFFF), REAL(width));
  if (pen) {
    pen->SetMiterLimit(1.4f);
    // Round joins keep the stroke within half its width of the path even at sharp corners, which
    // the placement by `outline / 2` counts on.
    pen->SetLineJoin(LineJoinRound);
  }
  return pen;
}

// What Paint needs for one item besides its path. The node and its background each get their own
// layer; a width of 0 or less means no stroke.
struct Layer {
  FillDesc fill, outline;
  double width = 0;
  // When false, the fill covers the inner half of the stroke, so an outline 4 pixels wide shows
  // about 2 pixels around an opaque shape.
  bool outlineTop = true;
};

// Fill and outline in the layer's order; `strokeExtra` runs just before the stroke.
void Paint(Graphics& g, const Layer& layer, const GraphicsPath& path, const std::function<void(Pen&)>& strokeExtra,
           double penScaleX = 1, double penScaleY = 1) {
  // Shared by both orders below. The pen is made anew from the path because the outline's brushes
  // are laid over that path.
  auto stroke = [&] {
    if (layer.width <= 0) return;
    std::unique_ptr<Pen> pen = OutlinePen(layer.outline, layer.fill, path, layer.width);
    if (!pen) return;
    // Scales the pen's nib and not the path, which has already been scaled. Unequal factors make
    // strokes across one axis thicker than across the other.
    if (penScaleX != 1 || penScaleY != 1) pen->ScaleTransform(REAL(penScaleX), REAL(penScaleY));
    if (strokeExtra) strokeExtra(*pen);
    g.DrawPath(pen.get(), &path);
  };
  if (layer.outlineTop) {
    Fill(g, layer.fill, path);
    stroke();
  } else {
    stroke();
    Fill(g, layer.fill, path);
  }
}

// `origin` is the drawn part's top-left in the picture.
void DrawBackground(Graphics& g, CoXMLNode* background, int picW, int picH, const RECT& indent, int align,
                    eCG_Scale scale, POINT origin) {
  // With "indent" set, the background keeps to the content area inside the indents; otherwise it
  // spans the picture, indents included.
  const bool useIndent = XMLParse::PropsBoolGet(background, u"indent", 0) != 0;
  SIZE box{picW - 1, picH - 1};
  if (useIndent) {
    box.cx -= indent.left + indent.right;
    box.cy -= indent.top + indent.bottom;
  }
  GraphicsPath path(FillModeWinding);
  // A background that yields no path is left out without failing the whole drawing.
  if (FAILED(GetPath(background, nullptr, &box, 1, align, &path, nullptr, scale == eCGS_NoScale ? 0 : 4, 0))) return;
  Layer layer;
  layer.width = XMLParse::PropsDoubleGet(background, u"outline", 0);
  layer.outlineTop = XMLParse::PropsBoolGet(background, u"outline-top", 1) != 0;
  ReadFillDesc(background, FillKind::Fill, &layer.fill, 0);
  ReadFillDesc(background, FillKind::Outline, &layer.outline, 0);
  RectF b = BoundsOf(path);
  // The background is stretched to its box in each direction separately, whatever the item's scale
  // mode; `scale` only affects the fit count passed to GetPath above.
  const double fx = box.cx / (b.Width + layer.width), fy = box.cy / (b.Height + layer.width);
  if (Differs(fx) || Differs(fy)) Scale(&path, fx, fy);
  // Scaling about the origin also shifts the path's corner, so the bounds are read again before
  // the move is worked out from them.
  b = BoundsOf(path);
  Move(&path, layer.width / 2 - b.X + 2 + (useIndent ? indent.left : 0) - origin.x,
       layer.width / 2 - b.Y + 2 + (useIndent ? indent.top : 0) - origin.y);
  Paint(g, layer, path, nullptr);
}

}  // namespace

HRESULT GetGraphics_ARGB32(CoXMLNode* node, CoXMLNode* background, const WCHAR* text, const RECT& indent,
                           const RECT& extra, PIC_PROPS* picProps, BYTE* buffer, double horzScale, eCG_Scale scaleMode,
                           int align, int rowAlign, DWORD defaultColor, bool straightAlpha, int frameHeight,
                           const RECT* window, bool* blank) {
  // 1. Checks.
  if (!picProps) return E_UNEXPECTED;
  if (extra.left < 0 || extra.top < 0 || extra.right < 0 || extra.bottom < 0) return E_INVALIDARG;
  // A window needs a picture whose size is already known, hence the format test: with no format
  // set, the properties may still be waiting to be filled in by step 8.
  if (window && (window->left < 0 || window->top < 0 || window->right <= window->left ||
                 window->bottom <= window->top || !picProps->fccType))
    return E_INVALIDARG;
  // With a window the buffer's rows hold only the window, so the row width is checked against that
  // and not against the full picture.
  const LONG drawnWidth = window ? window->right - window->left : picProps->nWidth;
  if (picProps->fccType && drawnWidth + extra.left + extra.right > picProps->nRowWidth) {
    VX_ASSERT_TEXT_AT("GDIHelper::GetGraphics_ARGB32", false,
                      "!picProps.fccType || picProps.nWidth + _rcExtraBorders.left + _rcExtraBorders.right <= "
                      "picProps.nRowWidth");
    return E_INVALIDARG;
  }
  if (picProps->fccType && picProps->fccType != eQvCC_ARGB32) return E_NOTIMPL;
  for (CoXMLNode* drawn : {node, background})
    if (const HRESULT hr = DrawingValuesCheck(drawn, frameHeight); FAILED(hr)) return hr;
  if (horzScale <= 0) horzScale = 1;
  const bool textNode = node && node->NameIs(u"text");

  // 2. Descriptions.
  Layer layer;
  layer.width = XMLParse::PropsDoubleGet(node, u"outline", 0);
  ReadFillDesc(node, FillKind::Fill, &layer.fill, defaultColor);
  ReadFillDesc(node, FillKind::Outline, &layer.outline, defaultColor);
  // By default text has its fill over the outline, which keeps thin letters readable under a wide
  // stroke, while shapes have the outline on top.
  layer.outlineTop = XMLParse::PropsBoolGet(node, u"outline-top", textNode ? 0 : 1) != 0;
  const bool scaleStrokes = XMLParse::PropsBoolGet(node, u"scale-strokes", 0) != 0;
  const double cutL = std::max(0.0, XMLParse::PropsDoubleGet(node, u"cut-left", 0));
  const double cutR = std::max(0.0, XMLParse::PropsDoubleGet(node, u"cut-right", 0));
  const double cutT = std::max(0.0, XMLParse::PropsDoubleGet(node, u"cut-top", 0));
  const double cutB = std::max(0.0, XMLParse::PropsDoubleGet(node, u"cut-bottom", 0));
  const double outline = layer.width;

  // 3-4. Content box and crop.
  const LONG absH = std::labs(picProps->nHeight);
  // A missing size gives 0, and indents wider than the picture give a negative value. Either one,
  // in either direction, sends the item to step 8 instead of the fitting in step 7.
  const double W = picProps->nWidth > 0 ? picProps->nWidth - indent.left - indent.right : 0;
  const double H = absH > 0 ? absH - indent.top - indent.bottom : 0;
  const Crop cx = CutsOf(W, cutL, cutR), cy = CutsOf(H, cutT, cutB);
  // The cuts leave nothing to show, so the call ends before any path is made, with the buffer,
  // `picProps` and `blank` untouched.
  if (cx.whole || cy.whole) return S_FALSE;
  const bool cropped = cx.active || cy.active;

  // 5. Path.
  GraphicsPath path(FillModeWinding);
  RectF layout;
  const SIZE fitBox{static_cast<LONG>(cx.fit), static_cast<LONG>(cy.fit)};
  HRESULT hr = GetPath(node, text, &fitBox, horzScale, align, &path, &layout, scaleMode == eCGS_NoScale ? 0 : 5,
                       frameHeight);
  if (FAILED(hr)) return hr;
  if (blank) *blank = path.GetPointCount() == 0 && !background;

  // 6. Alignment box.
  const bool hasLayout = layout.Width > 0 || layout.Height > 0;
  // Text is aligned by its layout rectangle and not by its ink, so the position does not depend on
  // which letters it holds. With "text-padding" off, the horizontal extent comes from the ink
  // instead.
  RectF boxAlign = hasLayout ? layout : BoundsOf(path);
  if (hasLayout && !XMLParse::PropsBoolGet(node, u"text-padding", 1)) {
    const RectF b = BoundsOf(path);
    boxAlign.X = b.X;
    boxAlign.Width = b.Width;
  }
  if (textNode) {
    // The spaces put around the format let " RTL " match it as a separate word at the start or end
    // too.
    const bool rtl = TextHasNoCase(u" " + std::u16string(XMLParse::PropsStrGetBuf(node, u"format", u"")) + u" ", u" RTL ") ||
                     TextHasNoCase(XMLParse::PropsStrGetBuf(node, u"format", u""), u"RIGNT-TO-LEFT");
    // The `else` matters: without it, a left alignment just turned into right would be turned
    // back. The path was laid out with the alignment as given; the swapped one serves the
    // placement below and the background.
    if (rtl && (align & eCGA_Left)) align = (align & ~eCGA_Left) | eCGA_Right;
    else if (rtl && (align & eCGA_Right)) align = (align & ~eCGA_Right) | eCGA_Left;
  }
  VX_TRACE_AT(kTraceSource, eVxLL_Trace, kTraceSource,
              u"GetGraphics_ARGB32() - SIZE: %d x %d (with cut: %d x %d) Path Pos: %.02f, %.02f Size: %.02f x %.02f\n",
              static_cast<int>(W), static_cast<int>(H), static_cast<int>(cx.fit), static_cast<int>(cy.fit),
              double(boxAlign.X), double(boxAlign.Y), double(boxAlign.Width), double(boxAlign.Height));

  double fx = 1, fy = 1, dx = 0, dy = 0;
  int picW = picProps->nWidth, picH = static_cast<int>(absH), rowWidth = picProps->nRowWidth;
  if (W >= 1 && H >= 1) {
    // 7. Fit into the given box. A box that is empty with the outline is not scaled.
    const double bw = boxAlign.Width + outline, bh = boxAlign.Height + outline;
    // The outline counts as part of the content, but the stroke is not scaled by default. For a
    // box of 200, a width of 96 and an outline of 4, the factor is 2 and the result takes 192 + 4
    // = 196; the remaining 4 pixels are shared out as slack.
    if (bw > 0 && bh > 0) ScaleOf(scaleMode, cx.fit / bw, cy.fit / bh, &fx, &fy);
    if (Differs(fx) || Differs(fy)) {
      Scale(&path, fx, fy);
      if (hasLayout) {
        const RectF b = BoundsOf(path);
        // The layout rectangle is not part of the path, so the transform does not reach it and it
        // has to follow by hand. Its height is kept at least that of the scaled ink.
        boxAlign.X = REAL(boxAlign.X * fx);
        boxAlign.Width = REAL(boxAlign.Width * fx);
        boxAlign.Height = std::max(REAL(boxAlign.Height * fy), b.Height);
      } else {
        boxAlign = BoundsOf(path);
      }
    }
    VX_TRACE_AT(kTraceSource, eVxLL_Trace, kTraceSource,
                u"GetGraphics_ARGB32() -  Outline:%.02f Scale: %.03f x %.03f : Path Pos: %.02f, %.02f Size: %.02f x "
                u"%.02f\n",
                outline, fx, fy, double(boxAlign.X), double(boxAlign.Y), double(boxAlign.Width), double(boxAlign.Height));
    const double slackX = cx.fit - (boxAlign.Width + outline), slackY = cy.fit - (boxAlign.Height + outline);
    // Centred example: a fit box of 200, a path 100 wide starting at X 5 and an outline of 4 leave
    // a slack of 96, so dx is -5 + 48 = 43. Step 10 adds half the outline, and without indents the
    // path runs from 50 to 150 and its stroke from 48 to 152.
    dx = -boxAlign.X + ((align & eCGA_Right) ? slackX : (align & eCGA_Left) ? 0 : slackX / 2);
    dy = -boxAlign.Y + ((align & eCGA_Bottom) ? slackY : (align & eCGA_Top) ? 0 : slackY / 2);
  } else {
    // 8. Size from the content.
    picW = indent.left + static_cast<int>(Round(boxAlign.Width - cutL - cutR + outline)) + indent.right;
    picH = indent.top + static_cast<int>(Round(boxAlign.Height - cutT - cutB + outline)) + indent.bottom;
    rowWidth = rowAlign > 0 ? (picW + extra.left + extra.right + 2 * rowAlign - 1) & ~(rowAlign - 1) : 0;
    *picProps = PIC_PROPS{eQvCC_ARGB32, picW, picH, rowWidth};
    dx = -boxAlign.X;
    dy = -boxAlign.Y;
  }
  // 9. Measuring only.
  if (!buffer) return hr;
  if (picW <= 0 || picH <= 0) return E_FAIL;
  // The part drawn: the window (inside the picture), else the whole picture.
  const RECT area = window ? *window : RECT{0, 0, picW, picH};
  if (area.right > picW || area.bottom > picH) return E_INVALIDARG;
  const int areaW = area.right - area.left, areaH = area.bottom - area.top;
  // Step 8 leaves the row width at 0 when no row alignment is asked for; here it grows to at least
  // the drawn pixels and their side borders.
  if (rowWidth < areaW + extra.left + extra.right) rowWidth = areaW + extra.left + extra.right;

  // 10. Placement.
  const double moveX = indent.left + dx + extra.left + outline / 2 - area.left;
  const double moveY = indent.top + dy + extra.top + outline / 2 - area.top;
  Move(&path, moveX, moveY);
  if (hasLayout) {
    boxAlign.X = REAL(boxAlign.X + moveX);
    boxAlign.Y = REAL(boxAlign.Y + moveY);
  } else {
    // From here on `boxAlign` only feeds the trace line below; the drawing uses the path itself.
    boxAlign = BoundsOf(path);
  }
  VX_TRACE_AT(kTraceSource, eVxLL_Trace, kTraceSource,
              u"GetGraphics_ARGB32() -  Outline:%.02f MOVE %.02f, %.02f: Path Pos: %.02f, %.02f Size: %.02f x %.02f\n",
              outline, moveX, moveY, double(boxAlign.X), double(boxAlign.Y), double(boxAlign.Width),
              double(boxAlign.Height));

  // 11. Surface.
  const int rows = extra.top + areaH + extra.bottom;
  // The bitmap is as wide as a buffer row, padding included, so step 16 can copy whole rows. The
  // buffer must hold `rowWidth` x `rows` pixels of 4 bytes.
  Bitmap bitmap(rowWidth, rows);
  if (bitmap.GetLastStatus() != Ok) return E_FAIL;
  Graphics g(&bitmap);
  g.SetSmoothingMode(XMLParse::PropsBoolGet(node, u"no-antialias", 0) ? SmoothingModeNone : SmoothingModeAntiAlias8x8);
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  if (textNode)
    g.SetTextRenderingHint(XMLParse::PropsBoolGet(node, u"antialias-hints", 1) ? TextRenderingHintAntiAliasGridFit
                                                                            : TextRenderingHintAntiAlias);

  // 12. Default colours.
  if (layer.fill.stops.empty() && layer.outline.stops.empty() && layer.fill.imgPath.empty() &&
      layer.outline.imgPath.empty())
    layer.fill.stops = {ColorStop{textNode ? defaultColor : 0x80FFFFFFu, 0}};
  // Must come after the default fill above: an outline colour set first would make that test fail,
  // and an item given only an outline width would lose its fill.
  if (outline > 0 && layer.outline.stops.empty() && layer.outline.imgPath.empty())
    layer.outline.stops = {ColorStop{textNode ? 0xFF000000u : 0xFFFFFFFFu, 0}};

  // 13. Background.
  if (background) DrawBackground(g, background, picW, picH, indent, align, scaleMode, {area.left, area.top});

  // 14. Crop clip.
  const RectF clip(REAL(indent.left + cx.first - area.left), REAL(indent.top + cy.first - area.top),
                   REAL(W - cx.first - cx.second), REAL(H - cy.first - cy.second));
  // Set only after the background is drawn, so the cuts take away from the item and not from what
  // lies behind it.
  if (cropped) g.SetClip(clip);

  // 15. Fill and outline; the cut edges outlined inside the path when asked.
  const bool outlineCuts = cropped && XMLParse::PropsBoolGet(node, u"outline-clip", 1) != 0;
  Paint(
      g, layer, path,
      [&](Pen& pen) {
        if (!outlineCuts) return;
        // Replaces the crop clip with the path, so the rectangle along the cut edges shows only
        // where the item has substance and not across the empty space around it.
        g.SetClip(&path);
        pen.SetAlignment(PenAlignmentInset);
        g.DrawRectangle(&pen, RectF(clip.X - 0.5f, clip.Y - 0.5f, clip.Width + 1, clip.Height + 1));
        // Both the clip and the pen must be put back: Paint strokes the path with this same pen
        // right after, and may fill after that, and both have to stay within the crop.
        g.SetClip(clip);
        pen.SetAlignment(PenAlignmentCenter);
      },
      scaleStrokes ? fx : 1, scaleStrokes ? fy : 1);

  // 16. Read back, bottom row first.
  BitmapData data{};
  const Rect all{0, 0, rowWidth, rows};
  // GDI+ converts to the requested format while locking, so the pixels need no premultiplying by
  // hand.
  if (bitmap.LockBits(&all, ImageLockModeRead, straightAlpha ? PixelFormat32bppARGB : PixelFormat32bppPARGB, &data) != Ok ||
      data.Stride == 0)
    return E_FAIL;
  // Buffer row 0 receives the bitmap's last row: with 3 rows, rows 0, 1, 2 come from 2, 1, 0. The
  // extra borders are flipped along with the rest, so the bottom border comes first.
  for (int i = 0; i < rows; ++i)
    std::memcpy(buffer + static_cast<size_t>(i) * data.Stride,
                static_cast<const BYTE*>(data.Scan0) + static_cast<size_t>(rows - 1 - i) * data.Stride,
                static_cast<size_t>(data.Stride));
  bitmap.UnlockBits(&data);
  return S_OK;
}

}  // namespace GDIHelper
