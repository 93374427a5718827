// Paths, matrices, pens, brushes, clips and text outlines: geometry kept as GDI+ keeps it, and
// what Graphics draws from it checked against cairo drawing the same shapes.
#include <cairo.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace Gdiplus;

// Blue comes first, as in the bytes of both the locked bitmaps and the cairo surfaces on a
// little-endian machine.
struct Px {
  int b, g, r, a;
};

// The bitmap's pixels locked in the format, top row first.
std::vector<BYTE> Pixels(Bitmap& bitmap, PixelFormat format = PixelFormat32bppPARGB) {
  BitmapData data{};
  Rect all{0, 0, static_cast<INT>(bitmap.GetWidth()), static_cast<INT>(bitmap.GetHeight())};
  EXPECT_EQ(bitmap.LockBits(&all, ImageLockModeRead, format, &data), Ok);
  // The result is packed: rows are copied one by one without the stride's padding, so pixel (x, y)
  // starts at (y * width + x) * 4. At() and Psnr() both rely on this.
  std::vector<BYTE> out(static_cast<size_t>(data.Width) * data.Height * 4);
  for (UINT y = 0; y < data.Height; ++y)
    std::copy_n(static_cast<const BYTE*>(data.Scan0) + y * data.Stride, data.Width * 4, out.data() + y * data.Width * 4);
  bitmap.UnlockBits(&data);
  return out;
}

// The buffer doesn't carry its width, so the caller must pass the width it was made with. Nothing
// checks the range of x and y.
Px At(const std::vector<BYTE>& pixels, int width, int x, int y) {
  const BYTE* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// cairo's premultiplied BGRA of the drawing made by `draw` on a transparent surface.
std::vector<BYTE> CairoReference(int w, int h, const std::function<void(cairo_t*)>& draw) {
  // ARGB32 is premultiplied, the same layout as PixelFormat32bppPARGB, which is the default of
  // Pixels(); the two buffers can therefore be compared byte for byte.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the surface's memory before that memory is read directly. The
  // surface owns the memory, so the rows are copied out before it is destroyed.
  cairo_surface_flush(surface);
  std::vector<BYTE> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::copy_n(cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface), w * 4,
                out.data() + static_cast<size_t>(y) * w * 4);
  cairo_surface_destroy(surface);
  return out;
}

// Peak signal-to-noise ratio in decibels over all four channels. Both buffers must have the same
// size and not be empty. Identical buffers would divide by zero, so they get 99. The limit of 40
// used by the callers means a mean squared error of at most 255 * 255 / 10000, about 6.5, or
// roughly 2.5 levels a byte.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The first two cases build the same mapping from opposite call orders: (1, 1) is moved to (11, 1)
// and then scaled by 2 and 3 to (22, 3). Append puts the new step after the existing ones; the
// default puts it before them.
TEST(GdiplusMatrix, OrderAndInverse) {
  struct Case {
    const char* name;
    std::function<void(Matrix&)> build;
    PointF in, want;
  } cases[] = {
      {"translate then scale (append)", [](Matrix& m) { m.Translate(10, 0); m.Scale(2, 3, MatrixOrderAppend); },
       {1, 1}, {22, 3}},
      {"scale then translate (prepend puts the translate first)", [](Matrix& m) { m.Scale(2, 3); m.Translate(10, 0); },
       {1, 1}, {22, 3}},
      {"rotate 90 turns x onto y", [](Matrix& m) { m.Rotate(90); }, {1, 0}, {0, 1}},
      {"rotate at a centre keeps the centre", [](Matrix& m) { m.RotateAt(90, PointF(5, 5)); }, {5, 5}, {5, 5}},
      {"rotate at a centre", [](Matrix& m) { m.RotateAt(180, PointF(5, 5)); }, {6, 5}, {4, 5}},
  };
  for (const Case& c : cases) {
    Matrix m;
    c.build(m);
    const PointF got = m.Apply(c.in);
    EXPECT_NEAR(got.X, c.want.X, 1e-4) << c.name;
    EXPECT_NEAR(got.Y, c.want.Y, 1e-4) << c.name;
    // Invert works in place, so it runs on a copy. Mapping the result back must give the input
    // again.
    Matrix back = m;
    ASSERT_EQ(back.Invert(), Ok) << c.name;
    const PointF again = back.Apply(got);
    EXPECT_NEAR(again.X, c.in.X, 1e-4) << c.name;
    EXPECT_NEAR(again.Y, c.in.Y, 1e-4) << c.name;
  }
  // The second row is all zero, so the determinant is 1 * 0 - 0 * 0 = 0 and no inverse exists.
  Matrix flat(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(flat.Invert(), InvalidParameter);
}

TEST(GdiplusPath, FiguresKeepTheirPointsTypesAndBounds) {
  GraphicsPath path;
  ASSERT_EQ(path.AddRectangle(RectF(1, 2, 10, 20)), Ok);
  ASSERT_EQ(path.AddEllipse(RectF(100, 100, 40, 20)), Ok);
  // The rectangle gives 4 points. The ellipse gives 13: one start point and four Bezier pieces of
  // three points each.
  ASSERT_EQ(path.GetPointCount(), 4 + 13);
  std::vector<BYTE> types(static_cast<size_t>(path.GetPointCount()));
  path.GetPathTypes(types.data(), path.GetPointCount());
  EXPECT_EQ(types[0], PathPointTypeStart);
  // A closed figure doesn't repeat its first point; the close flag is added to the type of its
  // last one.
  EXPECT_EQ(types[3], PathPointTypeLine | PathPointTypeCloseSubpath);
  EXPECT_EQ(types[4], PathPointTypeStart);
  EXPECT_EQ(types[5], PathPointTypeBezier);
  EXPECT_EQ(types.back(), PathPointTypeBezier | PathPointTypeCloseSubpath);
  RectF bounds;
  GraphicsPath ellipse;
  ellipse.AddEllipse(RectF(100, 100, 40, 20));
  ellipse.GetBounds(&bounds);
  EXPECT_NEAR(bounds.X, 100, 0.05);
  EXPECT_NEAR(bounds.Width, 40, 0.1);
  EXPECT_NEAR(bounds.Height, 20, 0.1);
  // A pen grows the bounds by half its width; a matrix moves them.
  const Pen pen(Color(255, 0, 0, 0), 4);
  Matrix shift;
  shift.Translate(-100, 5);
  ellipse.GetBounds(&bounds, &shift, &pen);
  // X is 100 - 100 - 2 = -2, Y is 100 + 5 - 2 = 103 and the width is 40 + 2 * 2 = 44.
  EXPECT_NEAR(bounds.X, -2, 0.05);
  EXPECT_NEAR(bounds.Y, 103, 0.05);
  EXPECT_NEAR(bounds.Width, 44, 0.1);
  // Points and types go out and come back as the same path.
  std::vector<PointF> points(static_cast<size_t>(path.GetPointCount()));
  path.GetPathPoints(points.data(), path.GetPointCount());
  const GraphicsPath copy(points.data(), types.data(), path.GetPointCount(), FillModeWinding);
  EXPECT_EQ(copy.GetPointCount(), path.GetPointCount());
  EXPECT_EQ(copy.GetFillMode(), FillModeWinding);
}

TEST(GdiplusPath, ArcsCurvesAndJoinedPaths) {
  // A quarter arc of a circle ends where its angles say.
  GraphicsPath arc;
  // Angles start at the positive x axis and grow towards positive y, which points down. The arc
  // therefore runs from (100, 50) at 0 degrees to (50, 100) at 90.
  arc.AddArc(RectF(0, 0, 100, 100), 0, 90);
  PointF last;
  arc.GetLastPoint(&last);
  EXPECT_NEAR(last.X, 50, 1e-3);
  EXPECT_NEAR(last.Y, 100, 1e-3);
  EXPECT_NEAR(arc.Points()[0].X, 100, 1e-3);
  // A cardinal curve passes through its points; tension 0 is the polygon.
  const PointF pts[] = {{0, 0}, {50, 40}, {100, 0}};
  GraphicsPath curve;
  curve.AddCurve(pts, 3, 0.5f);
  // Three points make two Bezier pieces: 1 + 2 * 3 = 7 points. The given points stand at indices
  // 0, 3 and 6, with control points between them.
  ASSERT_EQ(curve.GetPointCount(), 7);
  EXPECT_NEAR(curve.Points()[3].X, 50, 1e-4);
  EXPECT_NEAR(curve.Points()[3].Y, 40, 1e-4);
  GraphicsPath straight;
  straight.AddCurve(pts, 3, 0);
  // With no tension the control points fall on the ends of their piece, so the first one has the x
  // of the start point.
  EXPECT_NEAR(straight.Points()[1].X, 0, 1e-4);
  // AddPath joins the first figure only when asked.
  GraphicsPath a, b;
  a.AddLine(0, 0, 10, 0);
  b.AddLine(20, 0, 30, 0);
  GraphicsPath joined(a), apart(a);
  joined.AddPath(&b, TRUE);
  apart.AddPath(&b, FALSE);
  // Index 2 is the first point of b. Joining turns its start into a line from the end of a;
  // otherwise it begins a new figure.
  EXPECT_EQ(joined.Types()[2], PathPointTypeLine);
  EXPECT_EQ(apart.Types()[2], PathPointTypeStart);
  Matrix scale;
  scale.Scale(2, 1);
  joined.Transform(&scale);
  // Point 3 is the end of b, (30, 0), and doubling x gives 60.
  EXPECT_NEAR(joined.Points()[3].X, 60, 1e-4);
}

TEST(GdiplusDraw, FillsAndOutlinesMatchCairo) {
  const int w = 64, h = 48;
  struct Case {
    const char* name;
    std::function<void(Graphics&)> ours;
    std::function<void(cairo_t*)> cairo;
  } cases[] = {
      {"ellipse filled",
       [](Graphics& g) {
         GraphicsPath p;
         p.AddEllipse(RectF(4, 4, 50, 30));
         SolidBrush brush(Color(255, 200, 40, 10));
         g.FillPath(&brush, &p);
       },
       [](cairo_t* cr) {
         // cairo has no ellipse call, so a unit circle is scaled to the radii 25 and 15 about the
         // centre (4 + 25, 4 + 15). The path keeps its shape when the matrix is restored before
         // the fill.
         cairo_save(cr);
         cairo_translate(cr, 29, 19);
         cairo_scale(cr, 25, 15);
         cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
         cairo_restore(cr);
         cairo_set_source_rgba(cr, 200 / 255.0, 40 / 255.0, 10 / 255.0, 1);
         cairo_fill(cr);
       }},
      {"rectangle outlined with round joins",
       [](Graphics& g) {
         Pen pen(Color(128, 255, 255, 255), 6);
         pen.SetLineJoin(LineJoinRound);
         g.DrawRectangle(&pen, RectF(10, 10, 40, 20));
       },
       [](cairo_t* cr) {
         cairo_rectangle(cr, 10, 10, 40, 20);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_set_line_width(cr, 6);
         cairo_set_source_rgba(cr, 1, 1, 1, 128 / 255.0);
         cairo_stroke(cr);
       }},
  };
  for (const Case& c : cases) {
    Bitmap bitmap(w, h);
    Graphics g(&bitmap);
    g.SetSmoothingMode(SmoothingModeAntiAlias8x8);
    // The half offset puts pixel edges on whole coordinates, as cairo has them. Without it the
    // shapes would lie half a pixel apart and their edges would differ.
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    c.ours(g);
    EXPECT_GE(Psnr(Pixels(bitmap), CairoReference(w, h, c.cairo)), 40.0) << c.name;
  }
}

// Half white is stored premultiplied as 0xFF * 0x80 / 0xFF = 0x80 in each colour channel. A
// straight read divides by alpha and gives 0xFF again, and that read must leave the stored bytes
// as they were.
TEST(GdiplusDraw, PremultipliedPixelsReadUnchangedStraightOnesConvertOnce) {
  Bitmap bitmap(4, 4);
  Graphics g(&bitmap);
  SolidBrush half(Color(0x80, 0xFF, 0xFF, 0xFF));
  GraphicsPath all;
  all.AddRectangle(RectF(0, 0, 4, 4));
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  ASSERT_EQ(g.FillPath(&half, &all), Ok);
  const Px p = At(Pixels(bitmap, PixelFormat32bppPARGB), 4, 1, 1);
  EXPECT_EQ(p.b, 0x80);
  EXPECT_EQ(p.r, 0x80);
  EXPECT_EQ(p.a, 0x80);
  const Px s = At(Pixels(bitmap, PixelFormat32bppARGB), 4, 1, 1);
  EXPECT_EQ(s.b, 0xFF);
  EXPECT_EQ(s.a, 0x80);
  // Straight again, and premultiplied once more: the same bytes as before.
  EXPECT_EQ(At(Pixels(bitmap, PixelFormat32bppPARGB), 4, 1, 1).g, 0x80);
}

TEST(GdiplusDraw, InsetPenStaysInsideAndClipsRestoreAsRegions) {
  const int w = 40, h = 40;
  Bitmap bitmap(w, h);
  Graphics g(&bitmap);
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  Region saved;
  g.GetClip(&saved);
  EXPECT_TRUE(saved.IsInfinite());
  g.SetClip(RectF(0, 0, 20, 40));
  SolidBrush red(Color(255, 255, 0, 0));
  g.FillRectangle(&red, RectF(0, 0, 40, 40));
  // Setting the saved infinite region lifts the clip at x 20; otherwise the rectangle drawn next,
  // which starts at x 24, would be cut away entirely.
  g.SetClip(&saved);
  Pen pen(Color(255, 0, 0, 255), 4);
  pen.SetAlignment(PenAlignmentInset);
  g.DrawRectangle(&pen, RectF(24, 10, 12, 20));
  const std::vector<BYTE> px = Pixels(bitmap);
  EXPECT_EQ(At(px, w, 10, 5).r, 255) << "inside the clip";
  EXPECT_EQ(At(px, w, 30, 5).a, 0) << "outside the clip";
  EXPECT_EQ(At(px, w, 25, 20).b, 255) << "the inset stroke's inner side";
  // An inset stroke covers x 24 to 28, while a centred one would cover 22 to 26 and ink pixel 23.
  // Pixel 25 is painted in both cases, so this check is the one that tells them apart.
  EXPECT_EQ(At(px, w, 23, 20).a, 0) << "nothing outside the figure";
}

TEST(GdiplusBrush, GradientsAndTexturesPaintTheirColoursWhereTheyBelong) {
  const int w = 100, h = 50;
  const RectF box(0, 0, REAL(w), REAL(h));
  // Each call paints the whole box on a fresh bitmap, so no brush blends over the result of an
  // earlier one.
  auto paint = [&](const Brush& brush) {
    Bitmap bitmap(w, h);
    Graphics g(&bitmap);
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    GraphicsPath all;
    all.AddRectangle(box);
    EXPECT_EQ(g.FillPath(&brush, &all), Ok);
    return Pixels(bitmap, PixelFormat32bppARGB);
  };
  {
    LinearGradientBrush across(box, Color(255, 255, 0, 0), Color(255, 0, 0, 255), 0);
    const auto px = paint(across);
    // Pixel 0 is sampled near its centre, about 0.5% along the gradient, so its red is near 254
    // rather than exactly 255; the limits leave room for that.
    EXPECT_GT(At(px, w, 0, 25).r, 245);
    EXPECT_GT(At(px, w, 99, 25).b, 245);
    LinearGradientBrush down(box, Color(255, 255, 0, 0), Color(255, 0, 0, 255), 90);
    const auto py = paint(down);
    EXPECT_GT(At(py, w, 50, 0).r, 240);
    EXPECT_GT(At(py, w, 50, 49).b, 240);
    // A scalable 45 degrees runs corner to corner: the other two corners take the middle colour.
    LinearGradientBrush diagonal(box, Color(255, 255, 0, 0), Color(255, 0, 0, 255), 45, TRUE);
    const auto pd = paint(diagonal);
    EXPECT_NEAR(At(pd, w, 99, 0).r, 128, 8);
    EXPECT_NEAR(At(pd, w, 0, 49).b, 128, 8);
    // Interpolation colours: green in the middle.
    const Color colors[] = {Color(255, 255, 0, 0), Color(255, 0, 255, 0), Color(255, 0, 0, 255)};
    const REAL at[] = {0, 0.5f, 1};
    // The list replaces the brush's two end colours. Its positions run from 0 to 1, one for each
    // colour. Pixel 50 lies at about 0.505, just past pure green.
    across.SetInterpolationColors(colors, at, 3);
    EXPECT_GT(At(paint(across), w, 50, 25).g, 240);
  }
  {
    GraphicsPath shape;
    shape.AddRectangle(box);
    PathGradientBrush corners(&shape);
    const Color four[] = {Color(255, 255, 0, 0), Color(255, 0, 255, 0), Color(255, 0, 0, 255), Color(255, 255, 255, 0)};
    // One colour goes to each point of the rectangle, clockwise from the top left. The count is
    // passed by pointer, so it needs a variable. The last corner is yellow, which is why both its
    // green and its red are checked below.
    INT count = 4;
    ASSERT_EQ(corners.SetSurroundColors(four, &count), Ok);
    corners.SetCenterColor(Color(255, 128, 128, 64));
    const auto px = paint(corners);
    EXPECT_GT(At(px, w, 0, 0).r, 230);
    EXPECT_GT(At(px, w, 99, 0).g, 230);
    EXPECT_GT(At(px, w, 99, 49).b, 230);
    EXPECT_GT(At(px, w, 0, 49).g, 230);
    EXPECT_GT(At(px, w, 0, 49).r, 230);
    // The centre is told by blue: its own 64 lies well away from the 0 and 255 of the corners.
    EXPECT_NEAR(At(px, w, 50, 25).b, 64, 10);
  }
  {
    Bitmap picture(2, 1);
    Graphics pg(&picture);
    SolidBrush white(Color(255, 255, 255, 255));
    // Only the left of the two pixels is painted; the right one stays transparent, so alpha alone
    // shows which texel was drawn.
    pg.FillRectangle(&white, 0, 0, 1, 1);
    TextureBrush texture(&picture, WrapModeTile);
    // Each texel becomes 10 wide and 50 high, so a tile is 20 wide. The middles at x 5, 15 and 25
    // are the white texel, the transparent one, and the white one of the second tile.
    texture.ScaleTransform(10, 50);
    const auto px = paint(texture);
    // Texels are smoothed into their neighbours (bilinear), so their middles are compared.
    EXPECT_GT(At(px, w, 5, 25).a, 200);
    EXPECT_LT(At(px, w, 15, 25).a, 50);
    EXPECT_GT(At(px, w, 25, 25).a, 200);
    // Every second tile is flipped: from x 20 to 40 the transparent texel comes first, with its
    // middle at 25, and the white one follows at 35.
    TextureBrush mirrored(&picture, WrapModeTileFlipX);
    mirrored.ScaleTransform(10, 50);
    const auto pm = paint(mirrored);
    EXPECT_LT(At(pm, w, 25, 25).a, 50) << "the mirrored copy starts with the transparent pixel";
    EXPECT_GT(At(pm, w, 35, 25).a, 200);
  }
}

TEST(GdiplusText, OutlinesAreCairosAndMeasuresWrap) {
  const FontFamily family(u"DejaVu Sans");
  ASSERT_EQ(family.GetLastStatus(), Ok);
  EXPECT_EQ(family.GetEmHeight(FontStyleRegular), 2048);
  EXPECT_EQ(family.GetLineSpacing(FontStyleRegular), 2384);
  EXPECT_FALSE(FontFamily::GenericSansSerif()->Name().empty());
  const int w = 160, h = 60;
  // Winding is also cairo's default fill rule, so overlapping contours are filled alike on both
  // sides.
  GraphicsPath path(FillModeWinding);
  ASSERT_EQ(path.AddString(u"Corvane", -1, &family, FontStyleRegular, 40, PointF(5, 3), nullptr), Ok);
  Bitmap bitmap(w, h);
  Graphics g(&bitmap);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  SolidBrush white(Color(255, 255, 255, 255));
  g.FillPath(&white, &path);
  const auto ref = CairoReference(w, h, [](cairo_t* cr) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in device units, not points, so no resolution enters and it equals the
    // 40 given to AddString.
    pango_font_description_set_absolute_size(font, 40 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Corvane", -1);
    // Pango lays the path out from the current point, taken as the top left corner of the layout,
    // which matches the origin passed to AddString.
    cairo_move_to(cr, 5, 3);
    pango_cairo_layout_path(cr, layout);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    pango_font_description_free(font);
    g_object_unref(layout);
  });
  EXPECT_GE(Psnr(Pixels(bitmap), ref), 40.0);
  // Outlines far from the origin are all there (none left out for lying off a surface).
  GraphicsPath far;
  far.AddString(u"WW\nWW", -1, &family, FontStyleRegular, 40, PointF(3000, 2000), nullptr);
  RectF farBounds;
  far.GetBounds(&farBounds);
  EXPECT_NEAR(farBounds.X, 3000, 5);
  EXPECT_GT(farBounds.Width, 60);
  // A line advances by 2384 / 2048 * 40, about 46.6, so only a second line can bring the bounds
  // past 70.
  EXPECT_GT(farBounds.Height, 70) << "both lines";

  // Wrapped in a narrow rectangle the text takes more lines than without a width; no-wrap keeps
  // one line; centred text sits in the middle.
  const Font font(&family, 20, FontStyleRegular, UnitPixel);
  RectF one, wrapped, nowrap;
  INT lines = 0;
  // A width or height of 0 sets no limit in that direction, so this is the unwrapped measure.
  g.MeasureString(u"one two three four", -1, &font, RectF(0, 0, 0, 0), nullptr, &one, nullptr, &lines);
  EXPECT_EQ(lines, 1);
  g.MeasureString(u"one two three four", -1, &font, RectF(0, 0, 80, 0), nullptr, &wrapped, nullptr, &lines);
  EXPECT_GE(lines, 2);
  EXPECT_LE(wrapped.Width, 80);
  StringFormat noWrap(StringFormatFlagsNoWrap);
  noWrap.SetAlignment(StringAlignmentCenter);
  g.MeasureString(u"one two three four", -1, &font, RectF(0, 0, 80, 0), &noWrap, &nowrap, nullptr, &lines);
  EXPECT_EQ(lines, 1);
  // The text is wider than 80, as the wrapping above shows, yet it stays centred on 80 / 2 = 40
  // and hangs over both sides.
  EXPECT_NEAR(nowrap.X + nowrap.Width / 2, 40, 1);
  LOGFONTW log{};
  const Font bold(&family, 30, FontStyleBold | FontStyleUnderline, UnitPoint);
  ASSERT_EQ(bold.GetLogFontW(&g, &log), Ok);
  // 30 points at 96 dots an inch are 30 * 96 / 72 = 40 pixels; the minus sign marks the height as
  // the em, not the cell.
  EXPECT_EQ(log.lfHeight, -40);
  EXPECT_EQ(log.lfWeight, FW_BOLD);
  EXPECT_EQ(log.lfUnderline, 1);
  EXPECT_EQ(std::u16string(log.lfFaceName), u"DejaVu Sans");
}

}  // namespace
