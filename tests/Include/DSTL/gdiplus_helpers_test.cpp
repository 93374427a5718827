// The generator's GDI+ drawing: colour lists, shapes, fonts and text layout, and GetGraphics_ARGB32
// against cairo and pango drawing the same geometry.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "DSTL/Old/GDIPlusHelpers.h"
#include "LogCapture.h"
#include "XML/XMLNode.h"
#include "win/utf.h"

namespace {

using namespace Gdiplus;
using namespace GDIHelper;

// Parses one XML literal into a fresh node and returns the pointer that holds it. Callers keep
// that pointer alive, in a local or for the length of one expression, while the drawing calls use
// the raw node from Peek(). A parse error is recorded as a test failure but does not stop the
// test.
XMLNodePtr Node(const char16_t* xml) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  EXPECT_EQ(S_OK, node.Peek()->ParseElement(xml, nullptr, false));
  return node;
}

// cairo's premultiplied BGRA rows of `draw` on a transparent surface, bottom row first as the
// generator's pictures are stored.
std::vector<BYTE> CairoBottomUp(int w, int h, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before a surface's pixels are read directly, since drawing may still be
  // pending.
  cairo_surface_flush(surface);
  std::vector<BYTE> out(static_cast<size_t>(w) * h * 4);
  // Output row y comes from surface row h - 1 - y, so the top line ends up last. The source steps
  // by cairo's stride and the output by w * 4, which keeps the output tightly packed even if cairo
  // pads its rows.
  for (int y = 0; y < h; ++y)
    std::copy_n(cairo_image_surface_get_data(surface) + (h - 1 - y) * cairo_image_surface_get_stride(surface), w * 4,
                out.data() + static_cast<size_t>(y) * w * 4);
  cairo_surface_destroy(surface);
  return out;
}

// Peak signal-to-noise ratio in decibels over the bytes of two pictures, transparent areas
// included. Equal pictures would divide by zero, so they score a flat 99. The limit of 40 used
// below means a mean squared error of 65025 / 10^4, about 6.5, or roughly 2.5 levels of 255 per
// byte.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII literals of these tests.
// The result goes into trace labels and nowhere else; text that may hold other characters needs
// the converters of win/utf.h.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

constexpr RECT kNoIndent{0, 0, 0, 0};
// With these borders a buffer needs the picture height + 4 rows, and rows of at least the picture
// width + 4 pixels. That is why a 200 x 100 picture is drawn into 104 rows and its first content
// pixel is at (2, 2).
constexpr RECT kBorders{2, 2, 2, 2};

// The separator picks the kind of gradient: a space runs horizontally, "/" vertically, "|" follows
// the path and "+" fills from the corners. Colours without a position are spread evenly, so four
// of them sit at 0, 1/3, 2/3 and 1.
TEST(GdiHelperColors, ListsBecomeStopsKindsAndDirections) {
  struct Case {
    const char16_t* list;
    // A colour holds alpha, blue, green, red from the high byte down, so Red is 0xFF0000FF. A
    // position after the first colour repeats that colour at 0: "Red:50 Blue" holds red from 0 to
    // 0.5 and then runs to blue. "Red:100 Blue" reaches 1 with red already, and blue gets no stop.
    std::vector<std::pair<DWORD, double>> stops;
    const char16_t* type;
    BYTE vertical;
  } cases[] = {
      {u"Red", {{0xFF0000FF, 1}}, u"", 0},
      {u"Red:50 Blue", {{0xFF0000FF, 0}, {0xFF0000FF, 0.5}, {0xFFFF0000, 1}}, u"", 0},
      {u"Red/Blue", {{0xFF0000FF, 0}, {0xFFFF0000, 1}}, u"", 1},
      {u"Red|Blue", {{0xFF0000FF, 0}, {0xFFFF0000, 1}}, u"path", 0},
      {u"White:30 Black", {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0.3}, {0xFF000000, 1}}, u"", 0},
      {u"Red Lime Blue", {{0xFF0000FF, 0}, {0xFF00FF00, 0.5}, {0xFFFF0000, 1}}, u"", 0},
      {u"Red+Lime Blue Yellow", {{0xFF0000FF, 0}, {0xFF00FF00, 1 / 3.0}, {0xFFFF0000, 2 / 3.0}, {0xFF00FFFF, 1}}, u"corners", 0},
      {u"Red:100 Blue", {{0xFF0000FF, 0}, {0xFF0000FF, 1}}, u"", 0},
      {u"Default Red", {{0xFF123456, 0}, {0xFF0000FF, 1}}, u"", 0},
  };
  for (const Case& c : cases) {
    FillDesc desc;
    // The last argument is the colour that the word Default stands for, which is why "Default Red"
    // starts with 0xFF123456.
    ASSERT_TRUE(ParseColors(c.list, &desc, 0xFF123456));
    SCOPED_TRACE(Narrow(c.list));
    // The sizes must agree before the loop below indexes both lists, so a mismatch ends the test
    // here.
    ASSERT_EQ(desc.stops.size(), c.stops.size());
    for (size_t i = 0; i < c.stops.size(); ++i) {
      EXPECT_EQ(desc.stops[i].color, c.stops[i].first) << i;
      EXPECT_NEAR(desc.stops[i].dblPos, c.stops[i].second, 1e-9) << i;
    }
    EXPECT_EQ(desc.type, std::u16string(c.type));
    EXPECT_EQ(desc.vertical, c.vertical);
  }
  FillDesc none;
  // A list of nothing but separators holds no colour and is reported by the return value.
  EXPECT_FALSE(ParseColors(u" ;, ", &none, 0));
}

// The outline is taken out of the box before the shape is placed. For the circle in 200 x 100 with
// outline 4, the diameter is 100 - 4 = 96, the left edge (200 - 96) / 2 = 52 and the top 4 / 2 =
// 2. A negative size counts by its magnitude, as the ellipse of -60 shows.
TEST(GdiHelperShapes, GeometryOfTheShapeKinds) {
  struct Case {
    const char16_t* xml;
    int points;  // -1: not checked
    // Star and polygon stand on a circle of radius 50 around (50, 50), with one corner at the top.
    // The star's widest corners lie 50 * cos 18° = 47.55 from the middle, hence x 2.45 and width
    // 95.1. Two sides are raised to three, and that triangle is 2 * 50 * sin 60° = 86.6 wide and
    // 50 + 25 = 75 high.
    RectF bounds;
  } cases[] = {
      {u"<graphics type='circle' size-x='200' size-y='100' outline='4'/>", -1, {52, 2, 96, 96}},
      {u"<graphics type='star' size-x='100' size-y='100'/>", 10, {2.45f, 0, 95.1f, 90.45f}},
      {u"<graphics type='polygon' sides='2' size-x='100' size-y='100'/>", 3, {6.7f, 0, 86.6f, 75}},
      {u"<graphics type='ellipse' size-x='-60' size-y='30'/>", -1, {0, 0, 60, 30}},
      {u"<graphics type='block-1' size-x='200' size-y='50'/>", 6, {0, 0, 200, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.xml));
    XMLNodePtr node = Node(c.xml);
    GraphicsPath path;
    const SIZE box{0, 0};
    // The box is 0 x 0, so the size comes from the node's own size-x and size-y.
    ASSERT_EQ(GetPath(node.Peek(), nullptr, &box, 1, 0, &path, nullptr, 0, 0), S_OK);
    RectF b;
    path.GetBounds(&b);
    if (c.points >= 0) {
      EXPECT_EQ(path.GetPointCount(), c.points);
    }
    EXPECT_NEAR(b.X, c.bounds.X, 0.1);
    EXPECT_NEAR(b.Y, c.bounds.Y, 0.1);
    EXPECT_NEAR(b.Width, c.bounds.Width, 0.15);
    EXPECT_NEAR(b.Height, c.bounds.Height, 0.15);
  }
  // The default star's inner corners lie at 1 - 0.618034367 of the outer radius.
  XMLNodePtr star = Node(u"<graphics type='star' size-x='100' size-y='100'/>");
  GraphicsPath path;
  const SIZE box{0, 0};
  GetPath(star.Peek(), nullptr, &box, 1, 0, &path, nullptr, 0, 0);
  // Outer and inner corners alternate along the path, starting with an outer one, so point 1 is an
  // inner corner. Its distance from the centre should be 50 * 0.382, about 19.1.
  const PointF inner = path.Points()[1];
  EXPECT_NEAR(std::hypot(inner.X - 50, inner.Y - 50), 50 * (1 - 0.618034367), 1e-3);
  // A missing box is refused even though this star carries its own size; a box of 0 x 0 is the way
  // to say there is none.
  EXPECT_EQ(GetPath(star.Peek(), nullptr, nullptr, 1, 0, &path, nullptr, 0, 0), E_UNEXPECTED);
}

TEST(GdiHelperShapes, RoundRectRoundsOnlyTheNamedCornersUpToTwiceTheSide) {
  GraphicsPath one, all;
  const bool topLeft[4] = {true, false, false, false};
  // The two 80s are the full width and height of the corner's ellipse, not its radius. 80 is more
  // than the height of 50 but below twice that height, so with a single rounded corner it stays as
  // given.
  AddRoundRect(RectF(0, 0, 100, 50), 80, 80, &one, topLeft);
  AddRoundRect(RectF(0, 0, 100, 50), 80, 80, &all);
  // One corner may take arcs of up to twice the sides; four are limited to the sides.
  EXPECT_NEAR(one.Points()[0].X, 0, 1e-3);
  EXPECT_NEAR(one.Points()[0].Y, 40, 1e-3) << "the arc of height 80 starts at its middle";
  // With four rounded corners the arc height is cut from 80 to the side of 50, so the first arc
  // starts at 25.
  EXPECT_NEAR(all.Points()[0].Y, 25, 1e-3);
  // The other corners are exact: the top-right corner point is there.
  bool cornerFound = false;
  // The position of the square corner within the point list is not fixed by this test, so the
  // whole list is searched for a point near (100, 0).
  for (const PointF& p : one.Points()) cornerFound |= std::fabs(p.X - 100) < 0.01 && std::fabs(p.Y) < 0.01;
  EXPECT_TRUE(cornerFound);
}

// The "mix" type needs several brushes drawn over one another, four for two colours here. A caller
// that passes no count pointer gets a single brush instead, so code that can paint with one brush
// still gets a usable fill.
TEST(GdiHelperBrushes, KindsOfBrushFromDescriptions) {
  GraphicsPath path;
  path.AddRectangle(RectF(0, 0, 198, 98));
  struct Case {
    const char16_t* list;
    const char16_t* type;
    bool withCount;
    size_t brushes;
  } cases[] = {
      {u"Red", u"", true, 1}, {u"Red Blue", u"", true, 1}, {u"Red Blue", u"mix", true, 4},
      {u"Red Blue", u"mix", false, 1}, {u"Red|Blue", u"", true, 1},
  };
  for (const Case& c : cases) {
    FillDesc desc;
    ParseColors(c.list, &desc, 0);
    // The type is replaced after parsing, and just where a case names one. "Red|Blue" therefore
    // keeps the path type that its separator gave it.
    if (*c.type) desc.type = c.type;
    std::vector<std::unique_ptr<Brush>> brushes;
    int count = 0;
    EXPECT_EQ(CreateBrushes(desc, &path, &brushes, c.withCount ? &count : nullptr), S_OK);
    EXPECT_EQ(brushes.size(), c.brushes);
  }
  FillDesc empty;
  std::vector<std::unique_ptr<Brush>> brushes;
  // A description without stops is no error: S_FALSE tells the caller that there is nothing to
  // fill with.
  EXPECT_EQ(CreateBrushes(empty, &path, &brushes), S_FALSE);
  corvane::test::LogCapture log;
  // The description is empty here too, yet the result is E_POINTER and not S_FALSE, so the path is
  // checked before the stops. The log capture has to exist before this call in order to see the
  // assertion.
  EXPECT_EQ(CreateBrushes(empty, nullptr, &brushes), E_POINTER);
  EXPECT_EQ(log.Matching(u"pPath").size(), 1u) << "a missing path is reported as an assertion";
}

TEST(GdiHelperFonts, DescriptionsStylesAndLogicalFonts) {
  struct Case {
    const char16_t* in;
    // For these four, 1 adds the style, 0 removes it and -1 leaves the description as it is.
    // Styles are written back after the face name in a fixed spelling, so "Times bold" comes out
    // with "Bold", and an empty description takes the face Arial.
    int bold, italic, strike, underline;
    const char16_t* out;
  } cases[] = {
      {u"Arial Italic", 1, -1, -1, -1, u"Arial Bold Italic"},
      {u"Arial Underline", -1, -1, -1, 0, u"Arial"},
      {u"", -1, -1, 1, -1, u"Arial Strikeout"},
      {u"Times bold", -1, 1, -1, 1, u"Times Bold Italic Underline"},
  };
  for (const Case& c : cases) {
    std::u16string d = c.in;
    FontNameSetStyle(&d, c.bold, c.italic, c.strike, c.underline);
    EXPECT_EQ(d, std::u16string(c.out));
  }
  LOGFONTW log;
  FontNameToLogFont(u"DejaVu Sans Bold Strike", 30, &log);
  // 30 points at 96 dots per inch are 30 * 96 / 72 = 40 pixels. The minus sign is the LOGFONT way
  // of giving the em height rather than the height of the character cell.
  EXPECT_EQ(log.lfHeight, -40);
  EXPECT_EQ(log.lfWeight, FW_BOLD);
  EXPECT_EQ(log.lfStrikeOut, 1);
  EXPECT_EQ(log.lfQuality, 6);
  // The style words are taken off the name and turned into weight and flags, so the face name must
  // be left without them.
  EXPECT_EQ(std::u16string(log.lfFaceName), u"DejaVu Sans");
  // A null name and a size of 0 are both accepted and replaced by defaults: Arial with an em of 20
  // pixels.
  FontNameToLogFont(nullptr, 0, &log);
  EXPECT_EQ(log.lfHeight, -20);
  EXPECT_EQ(std::u16string(log.lfFaceName), u"Arial");
}

// The layout box of one text node.
RectF LayoutOf(const char16_t* xml, const char16_t* text, SIZE box = {0, 0}, int frameHeight = 1080) {
  XMLNodePtr node = Node(xml);
  GraphicsPath path;
  RectF layout;
  // The 5 is the number of passes the fitting search starts with. The trace test below reads it
  // back as "Cicle:5" and expects it to count down. A box side of 0 sets no limit in that
  // direction.
  EXPECT_EQ(DrawTextW(text, node.Peek(), &box, 0, &path, &layout, 5, frameHeight), S_OK);
  return layout;
}

// "size" is a share of the frame height, 3.75 % per unit: 2 * 0.0375 * 1080 = 81. With a frame
// height of 0 the result is that of 576 lines, 43.2. "font-size" is in points, so 30 gives 40
// pixels, and "font-height" is the em in pixels directly.
TEST(GdiHelperText, EmSizesLineSpacingAndWrapping) {
  const double lineShare = 2384.0 / 2048.0;  // DejaVu Sans: line height over em
  struct Case {
    const char16_t* xml;
    int frameHeight;
    double em;
  } cases[] = {
      {u"<text face='DejaVu Sans' size='2'/>", 1080, 81},
      {u"<text face='DejaVu Sans' size='2'/>", 0, 43.2},
      {u"<text face='DejaVu Sans' font-size='30'/>", 1080, 40},
      {u"<text face='DejaVu Sans' font-height='48'/>", 1080, 48},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(LayoutOf(c.xml, u"Hx", {0, 0}, c.frameHeight).Height / lineShare, c.em, 2.0) << c.em;
  const RectF one = LayoutOf(u"<text face='DejaVu Sans' font-height='40'/>", u"A\nB");
  const RectF spaced = LayoutOf(u"<text face='DejaVu Sans' font-height='40' line-spacing='1.5'/>", u"A\nB");
  // One line is about 40 * 1.164 = 46.6 pixels. Spacing 1.5 adds half of that to both lines, so
  // the difference is one whole line.
  EXPECT_NEAR(spaced.Height - one.Height, 40 * lineShare, 1.5) << "two lines each half a line taller";
  const RectF trailing = LayoutOf(u"<text face='DejaVu Sans' font-height='40'/>", u"A\n");
  EXPECT_NEAR(trailing.Height, one.Height, 1.0) << "a text ending in a line feed is a line taller";
  // Without " WB " the text keeps one line in a narrow box; with it, it wraps.
  const char16_t* words = u"one two three four five";
  const RectF kept = LayoutOf(u"<text face='DejaVu Sans' font-height='40'/>", words, {200, 0});
  const RectF wrapped = LayoutOf(u"<text face='DejaVu Sans' font-height='40' format=' WB '/>", words, {200, 0});
  EXPECT_GT(kept.Width, 300);
  // The layout box is a pixel wider than the text it holds, hence 201 for a box of 200.
  EXPECT_LE(wrapped.Width, 201);
  // The height of `one` covers two lines, so half of it is one line. More than 2.5 lines means
  // that the words took at least three.
  EXPECT_GT(wrapped.Height, 2.5 * one.Height / 2);
  // Fitting into a box's height: a tall paragraph of short words is laid out wider, so that it
  // grows less tall than wrapped at the box width.
  const char16_t* letters = u"a b c d e f g h i j k l m n o p q r s t u v w x y z";
  const RectF tall = LayoutOf(u"<text face='DejaVu Sans' font-height='40' format=' WB '/>", letters, {200, 0});
  // Same text and width as `tall`; the height of 100 is the sole difference and is what starts the
  // fitting search.
  const RectF fitted = LayoutOf(u"<text face='DejaVu Sans' font-height='40' format=' WB '/>", letters, {200, 100});
  EXPECT_GT(fitted.Width, 201);
  EXPECT_LT(fitted.Height, tall.Height);
}

// The text's outline points, as DrawTextW lays the node out.
std::vector<PointF> OutlineOf(const char16_t* xml, const char16_t* text) {
  XMLNodePtr node = Node(xml);
  GraphicsPath path;
  const SIZE box{0, 0};
  // The layout box is optional and left out here. With no box and no passes, the outline is that
  // of the plain text, neither wrapped nor fitted.
  EXPECT_EQ(DrawTextW(text, node.Peek(), &box, 0, &path, nullptr, 0, 1080), S_OK);
  return path.Points();
}

// The replacement is checked through the drawing: the text drawn with a code page must give the
// same outline as the expected text drawn without one. For 1252 the omega turns into "*", while é
// has a place in that page and stays.
TEST(GdiHelperText, ACodePageStarsTheCharactersItLacks) {
  struct Case {
    int codePage;
    const char16_t* text;
    const char16_t* drawn;
  } cases[] = {
      {1252, u"caf\u00E9 \u03A9", u"caf\u00E9 *"},       // Western: é kept, Ω not in the page
      {1251, u"\u0416\u0443\u043A \u00E9", u"\u0416\u0443\u043A *"},  // Cyrillic
      {1253, u"\u03B1\u03B2 \u0436", u"\u03B1\u03B2 *"},  // Greek
      {65001, u"\u03A9 \u0436", u"\u03A9 \u0436"},      // UTF-8 carries everything
      {65000, u"\u03A9 \u0436", u"\u03A9 \u0436"},      // so does UTF-7
      {437, u"\u03A9", u"\u03A9"},                      // a page not known here: the text as written
  };
  const std::u16string plain = u"<text face='DejaVu Sans' font-height='40'/>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::u16string paged =
        u"<text face='DejaVu Sans' font-height='40' codepage='" + corvane::win::ToUtf16(std::to_string(c.codePage)) + u"'/>";
    // Both nodes share face and height, so any difference in the points comes from the characters
    // alone and the coordinates can be compared without a wide tolerance.
    const std::vector<PointF> got = OutlineOf(paged.c_str(), c.text), want = OutlineOf(plain.c_str(), c.drawn);
    ASSERT_EQ(got.size(), want.size());
    // Two empty outlines would match as well and prove nothing.
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i].X, want[i].X);
      EXPECT_FLOAT_EQ(got[i].Y, want[i].Y);
    }
  }
}

TEST(GdiHelperRender, TraceLinesOfTheFitAndThePlacement) {
  // The capture has to start before the drawing, as it collects the lines written while it exists.
  corvane::test::LogCapture log;
  XMLNodePtr rect = Node(u"<graphics size-x='100' size-y='50' outline='2'/>");
  // The fields are the format tag, the width, the height and the row width in pixels. The row
  // takes 200 + 2 + 2 = 204 pixels and has 4 to spare; the buffer is counted with the full 208.
  PIC_PROPS props{0x773C9AC0, 200, 100, 208};
  std::vector<BYTE> rows(208 * 104 * 4);
  ASSERT_EQ(GetGraphics_ARGB32(rect.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, rows.data(), 1, eCGS_FitAR,
                               0, 16, 0, false, 576),
            S_OK);
  // The rectangle (1, 1, 98, 48) with its outline of 2 is scaled by 2 into 200 x 100, centred, and
  // moved in by the border and half the outline.
  const std::vector<std::u16string> expected = {
      u"GetGraphics_ARGB32() - SIZE: 200 x 100 (with cut: 200 x 100) Path Pos: 1.00, 1.00 Size: 98.00 x 48.00\n",
      u"GetGraphics_ARGB32() -  Outline:2.00 Scale: 2.000 x 2.000 : Path Pos: 2.00, 2.00 Size: 196.00 x 96.00\n",
      u"GetGraphics_ARGB32() -  Outline:2.00 MOVE 2.00, 2.00: Path Pos: 4.00, 4.00 Size: 196.00 x 96.00\n",
  };
  // The whole list is compared, so an extra line, a missing one or another order fails as well.
  // The outline stays at 2.00 in all three lines because the fit scales the path and not the pen:
  // 98 * 2 + 2 still leaves it inside 200.
  EXPECT_EQ(log.Matching(u"GetGraphics_ARGB32() - "), expected);
  for (const auto& line : log.Lines()) {
    if (line.text.starts_with(u"GetGraphics_ARGB32")) {
      EXPECT_EQ(line.source, "GDIHelper::GetGraphics_ARGB32");
    }
  }

  // The fitting search of a wrapped paragraph: the first line before it, then one per pass, each
  // with one pass less.
  const RectF fitted =
      LayoutOf(u"<text face='DejaVu Sans' font-height='40' format=' WB '/>", u"a b c d e f g h i j k l m n o p", {200, 100});
  const std::vector<std::u16string> passes = log.Matching(u"GDIPlusHelpers::DrawText() Cicle:");
  // The first line is written before the search, so at least two are needed to show that a pass
  // took place.
  ASSERT_GE(passes.size(), 2u);
  EXPECT_TRUE(passes[0].starts_with(u"GDIPlusHelpers::DrawText() Cicle:5 ")) << corvane::win::ToUtf8(passes[0]);
  EXPECT_NE(passes[0].find(u" SIZE:200.00 x 100.00 "), std::u16string::npos) << corvane::win::ToUtf8(passes[0]);
  for (size_t i = 1; i < passes.size(); ++i) {
    // The number falls by one per line: passes[1] must say 4, passes[2] must say 3.
    const std::u16string cicle = u"Cicle:" + corvane::win::ToUtf16(std::to_string(5 - static_cast<int>(i))) + u" ";
    EXPECT_NE(passes[i].find(cicle), std::u16string::npos) << corvane::win::ToUtf8(passes[i]);
  }
  char bounds[64];
  // Two decimals, the same form in which the trace line writes the bounds, so that the text can be
  // searched for literally.
  std::snprintf(bounds, sizeof bounds, "Bounds:%.2f x %.2f ", fitted.Width, fitted.Height);
  EXPECT_NE(passes.back().find(corvane::win::ToUtf16(bounds)), std::u16string::npos)
      << "the last pass measured the layout handed out: " << corvane::win::ToUtf8(passes.back());
}

TEST(GdiHelperRender, ChecksSizingAndCrops) {
  XMLNodePtr rect = Node(u"<graphics size-x='40' size-y='20'/>");
  // Zeroed properties ask the call to choose the format and to take the size from the content. The
  // same variable is filled in by the sizing call further down.
  PIC_PROPS props{};
  EXPECT_EQ(GetGraphics_ARGB32(rect.Peek(), nullptr, nullptr, kNoIndent, kBorders, nullptr, nullptr, 1, eCGS_FitAR, 0,
                               16, 0, false, 576),
            E_UNEXPECTED);
  const RECT negative{-1, 0, 0, 0};
  EXPECT_EQ(GetGraphics_ARGB32(rect.Peek(), nullptr, nullptr, kNoIndent, negative, &props, nullptr, 1, eCGS_FitAR, 0,
                               16, 0, false, 576),
            E_INVALIDARG);
  // Same kind of picture with another format tag: the tag is checked although no buffer is passed.
  PIC_PROPS other{0x32595559, 40, 20, 44};
  EXPECT_EQ(GetGraphics_ARGB32(rect.Peek(), nullptr, nullptr, kNoIndent, kBorders, &other, nullptr, 1, eCGS_FitAR, 0,
                               16, 0, false, 576),
            E_NOTIMPL);
  // Sized from the content; a row alignment of 0 leaves the row width 0, 16 rounds it up.
  ASSERT_EQ(GetGraphics_ARGB32(rect.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, nullptr, 1, eCGS_FitAR, 0,
                               0, 0, false, 576),
            S_OK);
  EXPECT_EQ(props.fccType, 0x773C9AC0u);
  EXPECT_EQ(props.nWidth, 40);
  EXPECT_EQ(props.nHeight, 20);
  EXPECT_EQ(props.nRowWidth, 0);
  // The first sizing call has filled the properties in. They are cleared so that the next call
  // measures again instead of taking 40 x 20 as a given size.
  props = PIC_PROPS{};
  GetGraphics_ARGB32(rect.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, nullptr, 1, eCGS_FitAR, 0, 16, 0,
                     false, 576);
  EXPECT_EQ(props.nRowWidth, 64) << "(40 + 4 + 2 x 16 - 1) down to a multiple of 16";
  // Cuts that together take more than the whole leave the buffer as it was.
  XMLNodePtr cut = Node(u"<graphics cut-left='0.6' cut-right='0.5'/>");
  PIC_PROPS fixed{0x773C9AC0, 100, 50, 104};
  // The fill value 0xAB tells an untouched buffer from one that was cleared to 0, and the first
  // and last bytes are sampled for it below.
  std::vector<BYTE> buffer(104 * 54 * 4, 0xAB);
  EXPECT_EQ(GetGraphics_ARGB32(cut.Peek(), nullptr, nullptr, kNoIndent, kBorders, &fixed, buffer.data(), 1,
                               eCGS_ExactFit, 0, 16, 0, false, 576),
            S_FALSE);
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(buffer.back(), 0xAB);
  // So do shares of exactly the whole, or so near it that the fit box passes what a float holds; a
  // cut past the item side bound, or one that is no number, is refused.
  for (const char16_t* cuts : {u"cut-left='0.5' cut-right='0.5'", u"cut-top='0.9999999999'"}) {
    XMLNodePtr near = Node((u"<graphics " + std::u16string(cuts) + u" color='Red'/>").c_str());
    EXPECT_EQ(GetGraphics_ARGB32(near.Peek(), nullptr, nullptr, kNoIndent, kBorders, &fixed, buffer.data(), 1,
                                 eCGS_ExactFit, 0, 16, 0, false, 576),
              S_FALSE)
        << corvane::win::ToUtf8(cuts);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer.back(), 0xAB);
  }
  // The three values are far too large, one past the bound of 16384, and not a number. The check
  // by itself and the drawing call must refuse them with the same code.
  for (const char16_t* cuts : {u"cut-left='1e300'", u"cut-bottom='16385'", u"cut-right='nan'"}) {
    XMLNodePtr far = Node((u"<graphics " + std::u16string(cuts) + u"/>").c_str());
    EXPECT_EQ(DrawingValuesCheck(far.Peek(), 576), ZR_E_OUT_OF_RANGE) << corvane::win::ToUtf8(cuts);
    PIC_PROPS sized{};
    EXPECT_EQ(GetGraphics_ARGB32(far.Peek(), nullptr, nullptr, kNoIndent, kBorders, &sized, nullptr, 1, eCGS_FitAR, 0,
                                 0, 0, false, 576),
              ZR_E_OUT_OF_RANGE)
        << corvane::win::ToUtf8(cuts);
  }
  // The bound itself still passes, and it limits the upward direction only: a hugely negative cut
  // is accepted. The temporary node lives until the end of the full expression, so the raw pointer
  // is valid during the call.
  EXPECT_EQ(DrawingValuesCheck(Node(u"<graphics cut-left='16384' cut-top='-1e300'/>").Peek(), 576), S_OK);
  // A quarter cut on each side: the rectangle fills only the middle half of the content box.
  XMLNodePtr quarter = Node(u"<graphics cut-left='0.25' cut-right='0.25' color='Red'/>");
  ASSERT_EQ(GetGraphics_ARGB32(quarter.Peek(), nullptr, nullptr, kNoIndent, kBorders, &fixed, buffer.data(), 1,
                               eCGS_ExactFit, 0, 16, 0, false, 576),
            S_OK);
  // Takes x and y from the top left of the whole picture, borders included. The 54 rows are stored
  // bottom first, so the top line is row 53; byte 3 of a pixel is its alpha.
  auto alpha = [&](int x, int yTop) { return buffer[((53 - yTop) * 104 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(2 + 30, 27), 0) << "cut away on the left";
  EXPECT_EQ(alpha(2 + 60, 27), 255) << "kept in the middle";
  EXPECT_EQ(alpha(2 + 101, 27), 0) << "cut away on the right";
}

TEST(GdiHelperRender, AnEmptyAlignmentBoxIsNotScaled) {
  // A blank text aligned by its glyph bounds has a box of width 0: drawn unscaled, nothing inked.
  XMLNodePtr node = Node(u"<text face='DejaVu Sans' font-height='30' text-padding='0'/>");
  // An empty box would make a scaling mode divide by its width of 0, so the modes that fit the
  // content to the picture are each tried.
  for (eCG_Scale mode : {eCGS_FitAR, eCGS_ExactFit, eCGS_CoverAR, eCGS_Text}) {
    PIC_PROPS props{0x773C9AC0, 100, 50, 104};
    // Since the buffer starts as 0xAB, zeros afterwards show that the call cleared it throughout,
    // borders included.
    std::vector<BYTE> rows(104 * 54 * 4, 0xAB);
    ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, u" ", kNoIndent, kBorders, &props, rows.data(), 1, mode, 0, 16,
                                 0xFFFFFFFF, false, 576),
              S_OK);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](BYTE b) { return b == 0; })) << mode;
  }
}

// The measure tells when the drawing leaves the picture clear, which the generator then does not
// draw: a text of nothing or of blanks in any face and style that adds no line. A character, an
// underline, a shape or a background is ink.
TEST(GdiHelperRender, AMeasureTellsWhenTheDrawingIsClear) {
  XMLNodePtr frame = Node(u"<graphics type='rect' color='red'/>");
  const struct {
    const char16_t* xml;
    const char16_t* text;
    bool background;
    bool blank;
  } cases[] = {
      {u"<text face='DejaVu Sans' font-height='30'/>", u"", false, true},
      {u"<text face='DejaVu Sans' font-height='30' outline='3'/>", u"   ", false, true},
      {u"<text face='Liberation Sans' font-height='30'/>", u"", false, true},  // glyph by glyph
      {u"<text face='DejaVu Sans' font-height='30' force_gdi='1'/>", u" ", false, true},
      {u"<text face='DejaVu Sans' font-height='30'/>", u".", false, false},
      {u"<text face='Liberation Sans' font-height='30'/>", u"A", false, false},
      {u"<text face='DejaVu Sans Underline' font-height='30'/>", u"  ", false, false},
      {u"<text face='DejaVu Sans' font-height='30'/>", u"", true, false},
      {u"<graphics size-x='20' size-y='10'/>", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.xml) + " '" + (c.text ? Narrow(c.text) : "") + "'" + (c.background ? " on a frame" : ""));
    XMLNodePtr node = Node(c.xml);
    CoXMLNode* background = c.background ? frame.Peek() : nullptr;
    PIC_PROPS measured{0, 0, 0, 0};
    // Starts as the opposite of the expected answer, so a call that leaves the flag alone fails
    // the test.
    bool blank = !c.blank;
    // Without a buffer the call just measures: it fills in the size and the row width and sets the
    // flag. The second call below takes those properties over unchanged.
    ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), background, c.text, kNoIndent, kBorders, &measured, nullptr, 1,
                                 eCGS_NoScale, 0, 16, 0xFFFFFFFF, false, 576, nullptr, &blank),
              S_OK);
    EXPECT_EQ(blank, c.blank);
    // Even a text of nothing has a size, so a clear picture cannot be told from its width or
    // height.
    ASSERT_GT(measured.nWidth, 0);
    ASSERT_GT(measured.nHeight, 0);
    // The measured row width already includes the borders while the height does not, hence the + 4
    // for the rows alone.
    std::vector<BYTE> rows(static_cast<size_t>(measured.nRowWidth) * (measured.nHeight + 4) * 4, 0xAB);
    ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), background, c.text, kNoIndent, kBorders, &measured, rows.data(), 1,
                                 eCGS_NoScale, 0, 16, 0xFFFFFFFF, false, 576),
              S_OK);
    // Ties the flag to the pixels: a picture reported as clear must be 0 in every byte, and one
    // reported as inked must hold something.
    EXPECT_EQ(std::all_of(rows.begin(), rows.end(), [](BYTE b) { return b == 0; }), c.blank) << "the drawing";
  }
}

TEST(GdiHelperRender, DefaultColoursAlphaFormsRowsAndBorders) {
  // A graphics node without colours: half-transparent white, premultiplied 0x80 in four bytes or
  // straight white with alpha 0x80; a top-aligned shape lands in the last rows of the buffer.
  XMLNodePtr node = Node(u"<graphics size-x='20' size-y='10'/>");
  PIC_PROPS props{0x773C9AC0, 40, 40, 44};
  std::vector<BYTE> buffer(44 * 44 * 4, 0xAB);
  ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, buffer.data(), 1,
                               eCGS_NoScale, eCGA_TopLeft, 16, 0, false, 576),
            S_OK);
  // Turns a position counted from the top left, borders included, into the address in the
  // bottom-first buffer. px(12, 7) is row 36, so its byte offset is (36 * 44 + 12) * 4 = 6384.
  auto px = [&](int x, int yTop) { return &buffer[((43 - yTop) * 44 + x) * 4]; };
  // The middle of the 20 x 10 shape, which starts at the border of 2.
  const BYTE* in = px(2 + 10, 2 + 5);
  EXPECT_EQ(in[0], 0x80);
  EXPECT_EQ(in[1], 0x80);
  EXPECT_EQ(in[2], 0x80);
  EXPECT_EQ(in[3], 0x80);
  EXPECT_EQ(px(2 + 10, 2 + 30)[3], 0) << "below the shape";
  // The picture with its borders is 44 x 44, so one index can run along the top rows and down the
  // left column.
  for (int i = 0; i < 44; ++i) {
    EXPECT_EQ(px(i, 0)[3], 0);
    EXPECT_EQ(px(0, i)[3], 0);
    EXPECT_EQ(px(i, 1)[3], 0) << "the two border rows stay transparent";
  }
  // Draws the same node into the same buffer, now with straight alpha. The buffer is not cleared
  // in between: an alpha of 0x80 afterwards shows that the old picture was replaced, since
  // blending over it would give about 0xC0.
  ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, buffer.data(), 1,
                               eCGS_NoScale, eCGA_TopLeft, 16, 0, true, 576),
            S_OK);
  // Straight alpha keeps the colour at full white. The premultiplied form above holds 255 * 128 /
  // 255 = 128, or 0x80, in the same byte.
  EXPECT_EQ(px(12, 7)[0], 0xFF);
  EXPECT_EQ(px(12, 7)[3], 0x80);
  // "outline" 3 without an outline colour: an opaque white outline.
  XMLNodePtr outlined = Node(u"<graphics size-x='20' size-y='10' outline='3'/>");
  ASSERT_EQ(GetGraphics_ARGB32(outlined.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, buffer.data(), 1,
                               eCGS_NoScale, eCGA_TopLeft, 16, 0, true, 576),
            S_OK);
  // One pixel in from the shape's left edge lies within the outline of 3, so the alpha is that of
  // the outline and not the 0x80 of the fill.
  EXPECT_EQ(px(2 + 1, 2 + 5)[3], 0xFF);
}

TEST(GdiHelperRender, CircleWithOutlineMatchesCairo) {
  XMLNodePtr node = Node(u"<graphics type='circle' size-x='200' size-y='100' outline='4'/>");
  PIC_PROPS props{0x773C9AC0, 200, 100, 204};
  std::vector<BYTE> buffer(204 * 104 * 4);
  ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, buffer.data(), 1,
                               eCGS_NoScale, 0, 16, 0, false, 576),
            S_OK);
  const auto ref = CairoBottomUp(204, 104, [](cairo_t* cr) {
    // The same circle by hand: the centre is the border of 2 plus half of 200 x 100, and the
    // radius to the middle of the line is (100 - 4) / 2 = 48.
    cairo_arc(cr, 102, 52, 48, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 128 / 255.0);
    // Keeps the path for the stroke below. The order matters too, as the opaque outline has to
    // cover the inner half of its width where the fill already lies.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
  });
  EXPECT_GE(Psnr(buffer, ref), 40.0);
}

TEST(GdiHelperRender, ThreeLineTextMatchesPangoOutlines) {
  XMLNodePtr node = Node(u"<text face='DejaVu Sans' font-height='48' format=' WB ' color='White'/>");
  const char16_t* text = u"Corvane\nplayout\ntitles";
  PIC_PROPS props{};
  // The width alone is given; the height stays 0 and is taken from the wrapped text by the
  // measuring call.
  props.nWidth = 600;
  ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, text, kNoIndent, kBorders, &props, nullptr, 1, eCGS_FitAR, 0,
                               16, 0xFFFFFFFF, false, 576),
            S_OK);
  ASSERT_GT(props.nWidth, 100);
  const int rows = props.nHeight + 4;
  std::vector<BYTE> buffer(static_cast<size_t>(props.nRowWidth) * rows * 4);
  ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, text, kNoIndent, kBorders, &props, buffer.data(), 1, eCGS_FitAR,
                               0, 16, 0xFFFFFFFF, false, 576),
            S_OK);
  const auto ref = CairoBottomUp(props.nRowWidth, rows, [](cairo_t* cr) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in pixels times PANGO_SCALE, so it matches font-height='48' without
    // depending on a resolution.
    pango_font_description_set_absolute_size(font, 48 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Corvane\nplayout\ntitles", -1);
    PangoRectangle logical;
    // Measured before a width is set, so this is the natural width of the longest line.
    pango_layout_get_extents(layout, nullptr, &logical);
    // Centred lines in the box one pixel wider than the text, at the 2-pixel border.
    pango_layout_set_width(layout, logical.width + PANGO_SCALE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    cairo_move_to(cr, 2, 2);
    // Adds the glyph outlines to the path instead of drawing the text, so that cairo fills plain
    // shapes just as the generator fills its text path.
    pango_cairo_layout_path(cr, layout);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    pango_font_description_free(font);
    g_object_unref(layout);
  });
  EXPECT_GE(Psnr(buffer, ref), 40.0);
}

}  // namespace

namespace {

// The picture of a graphics node drawn into 200 x 100 (2-pixel borders), straight alpha, top row
// first for reading.
struct Drawn {
  std::vector<BYTE> rows;  // bottom row first, as drawn
  // Takes x and y within the 200 x 100 content and adds the borders itself: At(0, 0) reads row
  // 101, column 2. The pointer goes into `rows` and is valid as long as this object is.
  const BYTE* At(int x, int yTop) const { return &rows[((103 - (yTop + 2)) * 204 + x + 2) * 4]; }
};

Drawn Draw(const char16_t* xml) {
  XMLNodePtr node = Node(xml);
  PIC_PROPS props{0x773C9AC0, 200, 100, 204};
  Drawn d;
  d.rows.assign(204 * 104 * 4, 0);
  // An exact fit stretches the shape over the full 200 x 100, so the tests can name pixels by
  // their place in the picture.
  EXPECT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, d.rows.data(), 1,
                               eCGS_ExactFit, 0, 16, 0, true, 576),
            S_OK);
  return d;
}

TEST(GdiHelperRender, GradientsByPixels) {
  // Four corners in the order top-left, top-right, bottom-right, bottom-left (B, G, R bytes).
  const Drawn corners = Draw(u"<graphics size-x='200' size-y='100'><color fill='Red Lime Blue Yellow' type='corners'/></graphics>");
  // The samples lie a pixel inside the corners and the ramps have already moved on a little, so
  // the limits are 220 and not 255.
  EXPECT_GT(corners.At(1, 1)[2], 220);
  EXPECT_GT(corners.At(198, 1)[1], 220);
  EXPECT_GT(corners.At(198, 98)[0], 220);
  // Yellow is green and red together, so this corner needs two checks.
  EXPECT_GT(corners.At(1, 98)[1], 220);
  EXPECT_GT(corners.At(1, 98)[2], 220);
  // Red|Blue follows the shape: red in the middle, blue at the edge.
  const Drawn path = Draw(u"<graphics size-x='200' size-y='100'><color fill='Red|Blue'/></graphics>");
  EXPECT_GT(path.At(100, 50)[2], 220);
  EXPECT_LT(path.At(100, 50)[0], 40);
  EXPECT_GT(path.At(100, 1)[0], 200);
  // A negative angle scales with the rectangle: -45 runs corner to corner, so the other two
  // corners take the middle of the ramp.
  const Drawn angled = Draw(u"<graphics size-x='200' size-y='100'><color fill='Red Blue' color-angle='-45'/></graphics>");
  EXPECT_NEAR(angled.At(198, 1)[2], 128, 20);
  EXPECT_NEAR(angled.At(1, 98)[0], 128, 20);
  EXPECT_GT(angled.At(1, 1)[2], 220);
}

TEST(GdiHelperRender, PictureWidthScaleStretchesTheTextureToTheBounds) {
  // A picture 100 pixels wide, red on its left half and blue on its right, written as PNG.
  Bitmap picture(100, 10);
  {
    // The inner block ends the Graphics object before the bitmap is saved, so that nothing drawn
    // through it is still pending.
    Graphics g(&picture);
    SolidBrush red(Color(255, 255, 0, 0)), blue(Color(255, 0, 0, 255));
    g.FillRectangle(&red, 0, 0, 50, 10);
    g.FillRectangle(&blue, 50, 0, 50, 10);
  }
  CLSID png;
  // The function returns an index, and a negative one means that no encoder was found for the
  // type.
  ASSERT_GE(GetEncoderClsid(u"image/png", &png), 0);
  const std::string file = testing::TempDir() + "gdip_helpers_halves.png";
  // Widened byte by byte, which holds for a path of plain ASCII characters.
  const std::u16string wide(file.begin(), file.end());
  ASSERT_EQ(picture.Save(wide.c_str(), &png), Ok);
  const std::u16string xml = u"<graphics size-x='198' size-y='20' color='' img='" + wide + u"' img-scale='width'/>";
  XMLNodePtr node = Node(xml.c_str());
  PIC_PROPS props{0x773C9AC0, 198, 20, 202};
  std::vector<BYTE> rows(202 * 24 * 4);
  ASSERT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, nullptr, kNoIndent, kBorders, &props, rows.data(), 1,
                               eCGS_NoScale, 0, 16, 0, true, 576),
            S_OK);
  // Reads the row 12 from the top, halfway down the 24 rows, with x counted from the left edge of
  // the shape.
  auto at = [&](int x) { return &rows[((23 - 12) * 202 + x + 2) * 4]; };
  // Stretched twice (200 / 100): x 60 reads the picture's x 30 (red), x 140 its x 70 (blue);
  // unstretched x 140 would be red again.
  EXPECT_GT(at(60)[2], 200);
  EXPECT_GT(at(140)[0], 200);
  EXPECT_LT(at(140)[2], 60);
  std::remove(file.c_str());
}

TEST(GdiHelperRender, RightToLeftTextTurnsLeftAlignmentRight) {
  // Average column of the picture, weighted by alpha, so that half-covered edge pixels count for
  // half. Adding up over whole rows makes the bottom-first order irrelevant. The result is in
  // buffer columns from 0 to 403.
  auto inkCentre = [](const char16_t* xml, int align) {
    XMLNodePtr node = Node(xml);
    PIC_PROPS props{0x773C9AC0, 400, 60, 404};
    std::vector<BYTE> rows(404 * 64 * 4);
    EXPECT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, u"AB", kNoIndent, kBorders, &props, rows.data(), 1,
                                 eCGS_NoScale, align, 16, 0xFFFFFFFF, true, 576),
              S_OK);
    double sum = 0, weight = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 404; ++x) {
        const double a = rows[(y * 404 + x) * 4 + 3];
        sum += a * x;
        weight += a;
      }
    return weight > 0 ? sum / weight : -1;
  };
  const char16_t* plain = u"<text face='DejaVu Sans' font-height='40'/>";
  const char16_t* rtl = u"<text face='DejaVu Sans' font-height='40' format=' RTL '/>";
  EXPECT_LT(inkCentre(plain, eCGA_Left), 100);
  EXPECT_GT(inkCentre(rtl, eCGA_Left), 300);
  // Centred text has no side to swap, so the direction must not move it beyond a few pixels.
  EXPECT_NEAR(inkCentre(rtl, eCGA_Center), inkCentre(plain, eCGA_Center), 3);
}

TEST(GdiHelperRender, FourThreadsDrawTheSameText) {
  // Each run parses its own node and owns its buffer. What the threads share is the state inside
  // the drawing code and the libraries below it, which is what this test puts under load.
  auto draw = [] {
    XMLNodePtr node = Node(u"<text face='DejaVu Sans' font-height='30' format=' WB ' color='Yellow' outline='2'/>");
    PIC_PROPS props{0x773C9AC0, 300, 120, 304};
    std::vector<BYTE> rows(304 * 124 * 4);
    GetGraphics_ARGB32(node.Peek(), nullptr, u"four threads at once", kNoIndent, kBorders, &props, rows.data(), 1,
                       eCGS_FitAR, 0, 16, 0xFFFFFFFF, false, 576);
    return rows;
  };
  // Drawn before any thread starts, so the reference cannot be affected by the others.
  const std::vector<BYTE> alone = draw();
  std::vector<std::vector<BYTE>> results(4);
  std::vector<std::thread> threads;
  // Each thread writes to its own element. `results` has its full size from the start, so the
  // references stay valid while the threads run.
  for (auto& r : results) threads.emplace_back([&r, &draw] { r = draw(); });
  // Joining comes before the comparison, as the elements may be read only once their threads are
  // done.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r == alone);
}

}  // namespace

namespace {

// Builds the logical font by the same route as the generator, with the size in points: 36 becomes
// an em of 48 pixels.
LOGFONTW DejaVu(double points) {
  LOGFONTW log;
  FontNameToLogFont(u"DejaVu Sans", points, &log);
  return log;
}

TEST(GdiHelperGlyphs, KerningNarrowsAVAndLinesWrapAtTheWidth) {
  GlyphOutlineText glyphs;
  glyphs.SetFont(DejaVu(36));  // 48 pixels
  // The second argument is the character that follows, with 0 for none. The advance belongs to the
  // first character, so kerning shows up as a smaller step after the A.
  const int alone = glyphs.GlyphAdvance(u'A', 0);
  const int kerned = glyphs.GlyphAdvance(u'A', u'V');
  ASSERT_GT(alone, 0);
  EXPECT_LT(kerned, alone) << "the font's pair A V moves them together";
  GraphicsPath path;
  RectF box;
  EXPECT_EQ(glyphs.AddText(&path, u"AV", RectF(0, 0, 0, 0), &box), 2);
  // The box is the sum of the steps: A followed by V, then V followed by nothing. The empty
  // rectangle passed in sets no width to wrap at.
  EXPECT_EQ(box.Width, kerned + glyphs.GlyphAdvance(u'V', 0));
  EXPECT_GT(path.GetPointCount(), 8);
  // In 100 pixels the character that would pass the width starts the next line at the left edge.
  GraphicsPath wrapped;
  RectF two;
  glyphs.AddText(&wrapped, u"WWW", RectF(0, 0, 100, 0), &two);
  EXPECT_LE(two.Width, 100);
  // `box` is one line high, so 1.9 of it can be reached only with a second line.
  EXPECT_GT(two.Height, 1.9 * box.Height);
  RectF b;
  wrapped.GetBounds(&b);
  EXPECT_LT(b.X, 5);
}

// The text node drawn into a 400 x 80 picture, fitted.
std::vector<BYTE> DrawText(const char16_t* xml) {
  XMLNodePtr node = Node(xml);
  PIC_PROPS props{0x773C9AC0, 400, 80, 404};
  std::vector<BYTE> rows(404 * 84 * 4);
  EXPECT_EQ(GetGraphics_ARGB32(node.Peek(), nullptr, u"Corvane", kNoIndent, kBorders, &props, rows.data(), 1,
                               eCGS_FitAR, 0, 16, 0xFFFFFFFF, false, 576),
            S_OK);
  return rows;
}

// The box of the pixels more than half covered.
RECT InkBox(const std::vector<BYTE>& rows) {
  // Starts inside out, beyond the 404 x 84 picture, so that the first inked pixel sets all four
  // sides. Without ink it stays inside out, with right below left.
  RECT ink{999, 999, -1, -1};
  for (int y = 0; y < 84; ++y)
    for (int x = 0; x < 404; ++x)
      if (rows[(y * 404 + x) * 4 + 3] > 128) {
        ink.left = std::min<LONG>(ink.left, x), ink.right = std::max<LONG>(ink.right, x);
        // Rows are counted in the buffer, bottom row first, so `top` is the lowest inked line of
        // the picture. The comparison below takes both boxes in the same way, so this does not
        // matter there.
        ink.top = std::min<LONG>(ink.top, y), ink.bottom = std::max<LONG>(ink.bottom, y);
      }
  return ink;
}

TEST(GdiHelperGlyphs, GdiAndGlyphOutlinesLieWhereTheGdiplusOnesDo) {
  // GDI+ lays text out on pango's whole-pixel advances, GDI and the glyph outlines on FreeType's
  // unhinted ones: the outlines agree to a pixel or two, not sample for sample.
  const RECT gdiplus = InkBox(DrawText(u"<text face='DejaVu Sans' font-size='36'/>"));
  // The two attributes send the same text through GDI outlines and through the glyph-by-glyph
  // path; face and size stay as in the GDI+ drawing.
  for (const char16_t* xml : {u"<text face='DejaVu Sans' font-size='36' force_gdi='1'/>",
                              u"<text face='DejaVu Sans' font-size='36' use-glyph='1'/>"}) {
    SCOPED_TRACE(Narrow(xml));
    const RECT other = InkBox(DrawText(xml));
    // Shows that the reference holds a real word: an empty ink box would give -1 - 999 = -1000
    // here.
    EXPECT_GT(gdiplus.right - gdiplus.left, 200);
    EXPECT_NEAR(other.left, gdiplus.left, 3);
    EXPECT_NEAR(other.right, gdiplus.right, 3);
    EXPECT_NEAR(other.top, gdiplus.top, 2);
    EXPECT_NEAR(other.bottom, gdiplus.bottom, 2);
  }
}

}  // namespace
