// The scene geometry: placement of elements (anchors, flow positions, proportional sizes, the order
// of rotations), the camera's zoom, colours and gradients, shape texts, and the shapes' drawn
// outlines counted in pixels, with the piece cache.
#include <cmath>
#include <functional>
#include <string>
#include <tuple>

#include "Base/VxColors.h"
#include "GLTestContext.h"
#include "OpenGL/OGLPrimitivesM.h"

namespace {

using gltest::GLTest;
using Geometry = GLElementGeometry<CoXMLNode, XMLNodePtr>;

// Copies unit by unit, so it suits the ASCII names in these tables. The text must not be null,
// because its length is measured first.
std::string Narrow(const char16_t* text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); }

// Builds a node with the given attributes. Callers keep the returned pointer in a local variable
// for as long as they use what Peek() gives them.
XMLNodePtr Element(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"block");
  for (const auto& [name, value] : attributes) node.Peek()->AttrStringSet(XMLParse::XMLName(name), value, true);
  return node;
}

// A colour buffer of 100 pixels a unit: 256 x 144 pixels over -1.28..1.28 x -0.72..0.72.
class PrimitivesTest : public GLTest {
 protected:
  static constexpr int kW = 256, kH = 144;
  void SetUp() override {
    GLTest::SetUp();
    // The buffer is a GL object, so the base SetUp has to come first.
    ASSERT_EQ(S_OK, m_buffer.Init(kW, kH, GL_NEAREST, GL_RGBA8));
  }
  void TearDown() override {
    m_lists.Close();
    m_buffer.Close();
  }

  // Draws `draw` in white on transparent black under the unit projection; the bytes, bottom row
  // first.
  std::vector<unsigned char> Draw(const std::function<void()>& draw, bool ortho = true) {
    m_buffer.BindBuffer(true, false);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Every call sets up the state it depends on, so a draw that leaves blending, texturing or a
    // matrix changed does not disturb the next one. Without blending the alpha of the drawn colour
    // is stored as it is, and Lit and Count rely on that.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The depth range of -10..10 keeps elements placed in front of or behind z = 0 from being
    // clipped.
    if (ortho) glOrtho(-1.28, 1.28, -0.72, 0.72, -10, 10);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // The modelview matrix stays current when `draw` runs, so its transforms land there, and
    // ReadPlaced can read them back from an identity start.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    draw();
    m_buffer.BindBuffer(false, true);
    // An error raised by any GL call of the drawing fails the test here, not in some later one.
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    return gltest::TextureBytes(m_buffer);
  }

  // The pixel at scene point (x, y).
  static const unsigned char* At(const std::vector<unsigned char>& px, double x, double y) {
    // For example, (-0.795, 0.295) gives column 48 and row 101. Probes mostly end in 5 in the
    // third decimal, which is the middle of a pixel, so rounding cannot move them to a neighbour.
    // There is no range check: points must lie inside the buffer.
    const int i = static_cast<int>(std::floor((x + 1.28) * 100)), j = static_cast<int>(std::floor((y + 0.72) * 100));
    return &px[(static_cast<size_t>(j) * kW + i) * 4];
  }
  // Coverage is judged by alpha, not colour: the background has alpha 0, so black drawn with full
  // alpha still counts as lit.
  static bool Lit(const std::vector<unsigned char>& px, double x, double y) { return At(px, x, y)[3] > 128; }
  static int Count(const std::vector<unsigned char>& px) {
    int n = 0;
    // Starts at the first alpha byte and steps by one RGBA pixel.
    for (size_t i = 3; i < px.size(); i += 4) n += px[i] > 128;
    return n;
  }

  GLFBuffer m_buffer;
  GLLists m_lists;
};

// ---- placement ----

struct Placed {
  GLPoint3 centre;
  GLPoint3 size;
};

// GL matrices are stored by column, so elements 12 to 14 are the translation: where the element's
// own origin, its centre, ends up. Call it inside the drawing, before a pop takes the placement
// away. The size is only passed through.
Placed ReadPlaced(const GLPoint3& size) {
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  return {{m[12], m[13], m[14]}, size};
}

void ExpectPoint(const GLPoint3& want, const GLPoint3& got, const char* what) {
  EXPECT_NEAR(want.x, got.x, 1e-5) << what;
  EXPECT_NEAR(want.y, got.y, 1e-5) << what;
  EXPECT_NEAR(want.z, got.z, 1e-5) << what;
}

TEST_F(PrimitivesTest, TopLeftMeasuresFromTheParentsCornerInMatrixAndPixels) {
  const XMLNodePtr e = Element({{u"pos", u"TOP-LEFT"}, {u"x", u"0.1"}, {u"y", u"0.1"}, {u"w", u"0.25"}, {u"h", u"0.25"}});
  Placed placed{};
  // The parent is moved down by 0.5 to bring its top into the buffer.
  const auto px = Draw([&] {
    glTranslatef(0, -0.5f, 0);
    GLPoint3 size;
    // The parent spans -1..1, so fractions are doubled: x = 0.1 is 0.2 units and w = 0.25 is 0.5
    // units. The result is the anchor bits named by "pos".
    EXPECT_EQ(eGLP_Top | eGLP_Left, Geometry::PlaceElement(0, e.Peek(), &size));
    placed = ReadPlaced(size);
    // PlaneList draws from -1 to 1, so half the size is the scale that gives the full size.
    glScalef(size.x / 2, size.y / 2, 1);
    PlaneList(nullptr, 1);
  });
  // Corner 0.2 right of and below (-1, 1): the 0.5 square's centre at (-0.55, 0.55).
  ExpectPoint({-0.55f, 0.55f - 0.5f, 0}, placed.centre, "centre");
  ExpectPoint({0.5f, 0.5f, 2}, placed.size, "size");
  // After the shift the corner lies at (-0.8, 0.3). The probes are half a pixel inside it, then
  // half a pixel too far left, then half a pixel too high.
  EXPECT_TRUE(Lit(px, -0.795, 0.295));
  EXPECT_FALSE(Lit(px, -0.805, 0.295));
  EXPECT_FALSE(Lit(px, -0.795, 0.305));
  EXPECT_EQ(50 * 50, Count(px));
}

TEST_F(PrimitivesTest, FlowPositionsStartAtThePreviousBox) {
  // The previous box: 0.5 x 0.5 x 0.2, its front-top-left corner at (-0.8, 0.8, 0.1), its
  // back-bottom-right corner at (-0.3, 0.3, -0.1). The new one is 0.2 on every side.
  struct Case {
    const char16_t* pos;
    const char16_t* x;
    GLPoint3 centre;
  };
  // "next-h" starts at the right edge -0.3, so its centre is at -0.3 + 0.1 = -0.2, with the tops
  // level at 0.8 - 0.1 = 0.7. An x of 0.05 adds 0.1. "next-v" goes below, "next-z" behind.
  // "next-row" goes below but back to the parent's left edge (-1 + 0.1), and "next-col" goes to
  // the right but back to the parent's top (1 - 0.1).
  const Case cases[] = {
      {u"next-h", u"0", {-0.2f, 0.7f, 0}},    {u"next-h", u"0.05", {-0.1f, 0.7f, 0}},
      {u"next-v", u"0", {-0.7f, 0.2f, 0}},    {u"next-z", u"0", {-0.7f, 0.7f, -0.2f}},
      {u"next-row", u"0", {-0.9f, 0.2f, 0}},  {u"next-col", u"0", {-0.2f, 0.9f, 0}},
  };
  const XMLNodePtr first = Element({{u"pos", u"top-left"}, {u"x", u"0.1"}, {u"y", u"0.1"}, {u"w", u"0.25"},
                                    {u"h", u"0.25"}, {u"d", u"0.1"}});
  for (const Case& c : cases) {
    const XMLNodePtr next = Element({{u"pos", c.pos}, {u"x", c.x}, {u"w", u"0.1"}, {u"h", u"0.1"}, {u"d", u"0.1"}});
    // The cursor carries the previous box from one placement to the next. A new one for each case
    // keeps the cases apart.
    GLLayoutCursor cursor;
    Placed placed{};
    Draw([&] {
      GLPoint3 size;
      // The pop removes the first element's transform, so the second starts from the parent again
      // and knows the first through the cursor alone.
      glPushMatrix();
      Geometry::PlaceElement(0, first.Peek(), &size, nullptr, nullptr, &cursor);
      glPopMatrix();
      // Flow positions have no anchor, so the returned bits are 0.
      EXPECT_EQ(0, Geometry::PlaceElement(0, next.Peek(), &size, nullptr, nullptr, &cursor));
      placed = ReadPlaced(size);
    });
    ExpectPoint(c.centre, placed.centre, Narrow(c.pos).c_str());
  }
}

TEST_F(PrimitivesTest, FlowChainsAndWithoutCursorFallsBackToTheCentre) {
  const XMLNodePtr first = Element({{u"pos", u"left"}, {u"w", u"0.1"}, {u"h", u"0.1"}});
  const XMLNodePtr next = Element({{u"pos", u"next-h"}, {u"w", u"0.1"}, {u"h", u"0.1"}});
  GLLayoutCursor cursor;
  Placed second{}, third{}, loose{};
  Draw([&] {
    GLPoint3 size;
    // The null entry stands for the first element, which is placed but not read. The other two use
    // the same "next-h" node, so the third shows that a flowed element moves the cursor on as
    // well.
    for (Placed* out : {static_cast<Placed*>(nullptr), &second, &third}) {
      glPushMatrix();
      Geometry::PlaceElement(0, (out ? next : first).Peek(), &size, nullptr, nullptr, &cursor);
      if (out) *out = ReadPlaced(size);
      glPopMatrix();
    }
    Geometry::PlaceElement(0, next.Peek(), &size);
    loose = ReadPlaced(size);
  });
  // The first 0.2 wide at the left edge ends at -0.8.
  ExpectPoint({-0.7f, 0, 0}, second.centre, "second");
  // The second element runs from -0.8 to -0.6, so the third is centred at -0.6 + 0.1.
  ExpectPoint({-0.5f, 0, 0}, third.centre, "third");
  ExpectPoint({0, 0, 0}, loose.centre, "no cursor");
}

TEST_F(PrimitivesTest, NegativeSizesKeepTheBaseProportions) {
  struct Case {
    const char16_t* w;
    const char16_t* h;
    GLPoint3 base;
    GLPoint3 size;
  };
  // Sizes are in units, with the parent 2 high. In the second case w = 0.5 x 2 = 1, h = 1 / 2 =
  // 0.5 and d = 0.5 x 1. In the third h = 2, w = 2 x 2 = 4 and d = 2 x 1. The last two cases reach
  // the same size by different rules, so both are needed.
  const Case cases[] = {
      {u"-1", u"0.5", {2, 1, 0}, {2, 1, 0}},      // w = h x base.x
      {u"0.5", u"-1", {2, 1, 1}, {1, 0.5f, 0.5f}},  // h = w / base.x, d = h x base.z
      {u"-1", u"-1", {2, 1, 1}, {4, 2, 2}},       // h from the parent, w and d from h
      {nullptr, nullptr, {2, 1, 1}, {4, 2, 2}},   // absent: the base size in parent units
  };
  for (const Case& c : cases) {
    const XMLNodePtr e = c.w ? Element({{u"w", c.w}, {u"h", c.h}, {u"d", u"-1"}}) : Element({});
    GLPoint3 size;
    Draw([&] { Geometry::PlaceElement(0, e.Peek(), &size, nullptr, &c.base); });
    ExpectPoint(c.size, size, "size");
  }
}

TEST_F(PrimitivesTest, RotatesAboutYThenXThenZ) {
  // The columns of the matrix are where the axes go: m[0..2] is the turned x axis and m[8..10] the
  // turned z axis. One axis is enough to tell the two orders of a pair of turns apart.
  float m[16];
  const XMLNodePtr yx = Element({{u"rv", u"90"}, {u"rh", u"90"}});
  Draw([&] {
    Geometry::PlaceElement(0, yx.Peek(), nullptr);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
  });
  // Ry(90) Rx(90) takes +z to -y (the other order would give +x).
  ExpectPoint({0, -1, 0}, {m[8], m[9], m[10]}, "z axis");
  // "rh" turns about Y, "rv" about X and "r" about Z. This pair leaves X out.
  const XMLNodePtr yz = Element({{u"r", u"90"}, {u"rh", u"90"}});
  Draw([&] {
    Geometry::PlaceElement(0, yz.Peek(), nullptr);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
  });
  // Ry(90) Rz(90) takes +x to +y (the other order would give -z).
  ExpectPoint({0, 1, 0}, {m[0], m[1], m[2]}, "x axis");
}

TEST_F(PrimitivesTest, CameraZoomDoublesTheDrawnSize) {
  auto width = [&](const char16_t* zoom) {
    const XMLNodePtr camera = Element({});
    Geometry::CameraDefaults(camera.Peek());
    // Set after the defaults, so the zoom under test is the one that stands.
    camera.Peek()->AttrStringSet(XMLParse::XMLName(u"zoom"), zoom, true);
    const auto px = Draw(
        [&] {
          // Draw leaves the modelview matrix current and, without ortho, an identity projection.
          // The perspective is therefore multiplied into the modelview matrix, ahead of the
          // camera.
          gluPerspective(45, static_cast<double>(kW) / kH, 0.1, 100);
          Geometry::CameraView(0, camera.Peek(), -3, 0, 1);
          glScalef(0.25f, 0.25f, 1);
          PlaneList(nullptr, 1);
        },
        false);
    int n = 0;
    // Counts the lit pixels of the middle row, which is the drawn width of the plane.
    for (int i = 0; i < kW; ++i) n += px[(static_cast<size_t>(kH / 2) * kW + i) * 4 + 3] > 128;
    return n;
  };
  const int one = width(u"1"), two = width(u"2");
  // Without this, two empty pictures would pass the comparison below, as twice 0 is 0.
  ASSERT_GT(one, 4);
  // Each edge may fall on either side of a pixel centre, hence the tolerance of two pixels.
  EXPECT_NEAR(2.0 * one, two, 2);
}

// ---- colours ----

TEST(PrimitivesColourTest, AverageRoundsHalfUpPerByte) {
  struct Case {
    DWORD a, b, avg;
  };
  // 0xFF and 0 give 127.5, rounded up to 0x80, and 1 and 2 give 1.5, rounded up to 2. The case of
  // all 0xFF shows that no sum carries over into the next byte.
  const Case cases[] = {{0x000000FF, 0x00FF0000, 0x00800080}, {0x01010101, 0x02020202, 0x02020202},
                        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0x00000000, 0x00000000, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.avg, ColorAverage(c.a, c.b)) << std::hex << c.a << " " << c.b;
}

TEST_F(PrimitivesTest, SetColorBlendsOnlyForPartialAlphaOrWhenForced) {
  struct Case {
    DWORD colour;
    double factor;
    bool force;
    bool blend;
    bool visible;
  };
  // The top byte is alpha and the lowest byte red. The factor scales alpha only, so 0xFF with 0.5
  // is partial, and so is 0x80 with 1. A factor of 0 is reported as not visible.
  const Case cases[] = {{0xFF0000FF, 1, false, false, true},
                        {0xFF0000FF, 0.5, false, true, true},
                        {0x800000FF, 1, false, true, true},
                        {0xFF0000FF, 1, true, true, true},
                        {0xFF0000FF, 0, false, true, false}};
  for (const Case& c : cases) {
    // Switched off first, so blending found on afterwards was switched on by the call itself.
    glDisable(GL_BLEND);
    EXPECT_EQ(c.visible, SetColorValue(c.colour, c.factor, c.force));
    EXPECT_EQ(c.blend, glIsEnabled(GL_BLEND) == GL_TRUE) << std::hex << c.colour << " " << c.factor;
    float current[4];
    glGetFloatv(GL_CURRENT_COLOR, current);
    // The colour is set even when the call reports it as not visible; its alpha is then 0.
    EXPECT_NEAR((c.colour >> 24) / 255.0 * c.factor, current[3], 1e-6);
    EXPECT_NEAR(1.0, current[0], 1e-6);
  }
  glDisable(GL_BLEND);
}

TEST_F(PrimitivesTest, GradientLayoutsColourTheCorners) {
  const DWORD red = ColorFromName(u"red", 0), blue = ColorFromName(u"blue", 0);
  const DWORD avg = ColorAverage(red, blue);
  struct Case {
    const char16_t* text;
    DWORD corners[4];
  };
  // With "-" the first colour is at the bottom, with "|" on the right. "/" and "\" run from the
  // first colour's lower corner to the second's upper one, and the two corners off that diagonal
  // get the average. One colour fills all four corners, and a list of four names them in order.
  const Case cases[] = {{u"red-blue", {red, red, blue, blue}},
                        {u"red/blue", {red, avg, blue, avg}},
                        {u"red\\blue", {avg, red, avg, blue}},
                        {u"red|blue", {blue, red, red, blue}},
                        {u"red", {red, red, red, red}},
                        {u"red,blue,red,blue", {red, blue, red, blue}}};
  // Corners 0..3 run bottom-left, bottom-right, top-right, top-left of the whole buffer.
  const GLPoint3 quad[4] = {{-1.28f, -0.72f, 0}, {1.28f, -0.72f, 0}, {1.28f, 0.72f, 0}, {-1.28f, 0.72f, 0}};
  // The probes are the middles of the four corner pixels. They lie slightly inside the quad, so
  // the colours are already a little mixed, and the check allows a difference of 4.
  const double probe[4][2] = {{-1.275, -0.715}, {1.275, -0.715}, {1.275, 0.715}, {-1.275, 0.715}};
  for (const Case& c : cases) {
    const auto px = Draw([&] { GradientQuad(quad, c.text); });
    for (int k = 0; k < 4; ++k) {
      const unsigned char* p = At(px, probe[k][0], probe[k][1]);
      // Red is the lowest byte of the colour and the first byte of the pixel, so channel `ch` is
      // found at bit 8 x ch.
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(static_cast<int>((c.corners[k] >> (8 * ch)) & 0xFF), p[ch], 4)
            << Narrow(c.text) << " corner " << k << " channel " << ch;
    }
  }
  // An empty text draws nothing at all.
  EXPECT_EQ(0, Count(Draw([&] { GradientQuad(quad, u""); })));
}

// ---- shapes ----

TEST(PrimitivesShapeTest, ParsesOptionsAndSideLetters) {
  struct Case {
    const char16_t* text;
    int sides, border, radius, v, outside;
  };
  // Sides are a bit mask: "t" is 2, "b" is 8, and "l" with "r" makes 5. Digits name the bit, so
  // "0-2" is 1 + 4 = 5 as well. "h" sets the radius just as "r" does, and ".5" reads as 0. "i"
  // gives 0 and "o" gives 1 for outside. Letters count only after a "-", so "ogen" has no options.
  const Case cases[] = {
      {u"rrect-r20", 0, -1, 20, -1, -1},       {u"box-lr", 5, -1, -1, -1, -1},
      {u"box-tb", 10, -1, -1, -1, -1},         {u"box-lr-i", 5, -1, -1, -1, 0},
      {u"rrect-o-B5-h12-v-3", 0, 5, 12, -3, 1}, {u"box-b", 8, -1, -1, -1, -1},
      {u"trect-0-2", 5, -1, -1, -1, -1},       {u"box-r.5-t", 2, -1, 0, -1, -1},
      {u"ogen", 0, -1, -1, -1, -1},            {u"", 0, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    // The values start at 0, so the -1 of an option that is not given must have been written by
    // the parser.
    int border = 0, radius = 0, v = 0, outside = 0;
    EXPECT_EQ(c.sides, ParseShape(c.text, &border, &radius, &v, &outside)) << Narrow(c.text);
    EXPECT_EQ(c.border, border);
    EXPECT_EQ(c.radius, radius);
    EXPECT_EQ(c.v, v);
    EXPECT_EQ(c.outside, outside);
  }
}

TEST_F(PrimitivesTest, ShapeOutlinesCoverTheirAreas) {
  constexpr double kPi = 3.14159265358979323846;
  // Segment area of the trect's left and right bulges over a chord of 0.5 at 30 degrees.
  const double a = 30 * kPi / 180, R = 0.25 / std::sin(a / 2);
  const double bulges = 2 * R * R / 2 * (a - std::sin(a)) * 1e4;
  struct Case {
    const char16_t* shape;
    double border;
    double area;  // in pixels
    double tolerance;
    GLPoint3 size;  // after drawing
    std::vector<std::pair<double, double>> lit, dark;
  };
  // The shape is 1 x 0.5 units, or 100 x 50 = 5000 pixels. Rounding with radius 20 cuts (4 - pi) x
  // 400 = 343 of them. Two side borders are 2 x 10 x 50 = 1000, and top and bottom 2 x 100 x 10 =
  // 2000. "ogen" loses four corner triangles with legs of 12.5, "hgen" four with legs of 25.
  // "star5" fills the plain rectangle.
  const Case cases[] = {
      // Corners of radius 0.2 = min(0.5, 0.25, 0.2), not the default 0.125.
      {u"rrect-r20", 0, 5000 - (4 - kPi) * 400, 25, {1, 0.5f, 0}, {{-0.44, -0.19}}, {{-0.455, -0.205}}},
      {u"box-lr", 0.1, 1000, 2, {1, 0.5f, 0}, {{-0.55, 0}, {0.55, 0.2}}, {{0, 0}, {0, 0.3}}},
      {u"box-tb", 0.1, 2000, 2, {1, 0.5f, 0}, {{0, 0.3}, {0, -0.3}}, {{0, 0}, {-0.55, 0}}},
      {u"box-lr-i", 0.1, 1000, 2, {0.8f, 0.5f, 0}, {{-0.45, 0}, {0.45, 0}}, {{-0.55, 0}, {0, 0}}},
      {u"ogen", 0, 5000 - 2 * 156.25, 20, {1, 0.5f, 0}, {{-0.49, -0.1}}, {{-0.49, -0.24}}},
      {u"hgen", 0, 5000 - 2 * 625, 20, {1, 0.5f, 0}, {{0, -0.24}, {-0.49, 0}}, {{-0.45, -0.24}}},
      {u"trect", 0, 5000 + bulges, 20, {1, 0.5f, 0}, {{-0.51, 0}, {0.51, 0}}, {{-0.51, 0.24}, {0, 0.26}}},
      // A ring of half the radius: the hole is 0.8 x 0.3 with corners of radius 0.1.
      {u"rrect-r20-b50", 0, 5000 - (4 - kPi) * 400 - (2400 - (4 - kPi) * 100), 30, {1, 0.5f, 0}, {{-0.49, 0}},
       {{0, 0}, {-0.39, 0}}},
      {u"star5", 0, 5000, 2, {1, 0.5f, 0}, {{-0.49, 0.24}}, {{-0.51, 0}}},
  };
  for (const Case& c : cases) {
    const std::string text = Narrow(c.shape);
    const char* name = text.c_str();
    // DrawShape may change the size, so each case starts with a new one. Of these cases the inner
    // border does: it takes 0.1 from each side, which leaves 0.8 of the width.
    GLPoint3 size{1, 0.5f, 0};
    // No fill colour is passed, so the box cases draw their borders alone and the middle stays
    // dark.
    const auto px = Draw([&] { DrawShape(c.shape, nullptr, &m_lists, nullptr, &size, nullptr, 0, c.border, false, -1); });
    EXPECT_NEAR(c.area, Count(px), c.tolerance) << name;
    ExpectPoint(c.size, size, name);
    for (const auto& [x, y] : c.lit) EXPECT_TRUE(Lit(px, x, y)) << name << " " << x << "," << y;
    for (const auto& [x, y] : c.dark) EXPECT_FALSE(Lit(px, x, y)) << name << " " << x << "," << y;
  }
}

TEST_F(PrimitivesTest, BoxFillTakesItsColourAndTheBordersTheCurrentOne) {
  const DWORD red = 0xFF0000FF;
  GLPoint3 size{1, 0.5f, 0};
  const auto px = Draw([&] { DrawShape(u"box-lr", nullptr, &m_lists, nullptr, &size, &red, 0, 0.1, false, -1); });
  const unsigned char* fill = At(px, 0, 0);
  const unsigned char* border = At(px, -0.55, 0);
  EXPECT_EQ(255, fill[0]);
  EXPECT_EQ(0, fill[1]);
  // The fill has no green, so full green here means the white current colour, not the red of the
  // fill.
  EXPECT_EQ(255, border[1]);
  // The fill's 100 x 50 pixels and the two outer borders of 10 x 50 lie side by side. An overlap
  // or a gap would change the sum.
  EXPECT_EQ(5000 + 1000, Count(px));
}

TEST_F(PrimitivesTest, AnchoredPositionNamesACornerOfTheShape) {
  GLPoint3 size{0.5f, 0.5f, 0};
  const GLPoint3 at{-1, 0.5f, 0};
  // With the top-left anchor `at` is that corner, so the square covers x from -1 to -0.5 and y
  // from 0.5 down to 0. The probes lie half a pixel inside two opposite corners and half a pixel
  // outside the first one.
  const auto px =
      Draw([&] { DrawShape(u"plane", nullptr, &m_lists, &at, &size, nullptr, eGLP_Top | eGLP_Left, 0, false, -1); });
  EXPECT_TRUE(Lit(px, -0.995, 0.495));
  EXPECT_TRUE(Lit(px, -0.505, 0.005));
  EXPECT_FALSE(Lit(px, -1.005, 0.495));
  EXPECT_FALSE(Lit(px, -0.995, 0.505));
}

TEST_F(PrimitivesTest, AShapeDrawnTwiceCompilesItsPiecesOnce) {
  GLPoint3 size{1, 0.5f, 0};
  const auto first = Draw([&] { DrawShape(u"rrect-r20", nullptr, &m_lists, nullptr, &size, nullptr, 0, 0, false, -1); });
  const int pieces = m_lists.GetSize();
  EXPECT_GE(pieces, 5);  // four corners and the strips' box
  const auto second = Draw([&] { DrawShape(u"rrect-r20", nullptr, &m_lists, nullptr, &size, nullptr, 0, 0, false, -1); });
  // The second drawing finds its pieces by key, so no list is added, and the comparison below
  // shows that replayed pieces give the same picture to the byte.
  EXPECT_EQ(pieces, m_lists.GetSize());
  EXPECT_EQ(first, second);
  // The keys are spelled out here, so a change to how DrawShape builds them has to be made here
  // too.
  EXPECT_NE(0u, m_lists.Get(u"corner-0-s16-2D-w0"));
  EXPECT_NE(0u, m_lists.Get(u"box-s1x1x0-s0"));
}

TEST_F(PrimitivesTest, OneTextureSpansTheRoundedOutline) {
  // Left half white, right half black: every piece's window keeps the halves where they are.
  GLTexArray texture;
  // With nearest filtering the two texels meet in a sharp edge at x = 0; linear filtering would
  // mix them around it.
  ASSERT_EQ(S_OK, texture.InitOne(2, 1, GL_NEAREST));
  const unsigned char pixels[8] = {255, 255, 255, 255, 0, 0, 0, 255};
  const PicProps props{eQvCC_RGB32, 2, 1, 0};
  ASSERT_EQ(S_OK, texture.SetPicture(&props, pixels, GL_NEAREST, nullptr));
  GLPoint3 size{1, 0.5f, 0};
  const auto px = Draw([&] {
    glEnable(GL_TEXTURE_2D);
    // Replace mode shows the texture's own colours, so each pixel tells which half of the picture
    // it came from.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    DrawShape(u"rrect-r20", &texture, &m_lists, nullptr, &size, nullptr, 0, 0, false, -1);
    glDisable(GL_TEXTURE_2D);
  });
  // The points lie in the side strips, towards the rounded corners and five pixels either side of
  // the middle. If a piece stretched the whole texture over itself, black would show up in the
  // left half or white in the right.
  for (const auto& [x, y, r] : {std::tuple{-0.45, 0.0, 255}, {-0.3, -0.22, 255}, {-0.05, 0.2, 255}, {0.05, 0.2, 0},
                                {0.45, 0.0, 0}, {0.3, -0.22, 0}}) {
    EXPECT_EQ(r, At(px, x, y)[0]) << x << "," << y;
    EXPECT_EQ(255, At(px, x, y)[3]) << x << "," << y;
  }
  texture.Close();
}

}  // namespace
