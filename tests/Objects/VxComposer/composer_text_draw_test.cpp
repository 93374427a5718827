// The text kinds of the scene drawing: a `text` element's 40-character line drawn with 4x
// multisampling into a 1280 x 720 buffer against cairo's fill (the outline path filled) of the same string with the same face
// file, em and baseline (hinting off), and the text object kept in the element's slot.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GLTestContext.h"
#include "MixingBase_GPU.ipp"
#include "SceneText_GPU.h"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kAspect = 16.0 / 9.0;
constexpr char kLine[] = "Broadcast titles drawn as glyph outlines";  // 40 characters

class ComposerTextTest : public gltest::GLTest {
 protected:
  void TearDown() override {
    m_fonts.Close();
    m_lists.Close();
  }
  GLTextFontCache m_fonts{&gltest::SharedContext().Context()};
  GLLists m_lists;
};

// The grey bytes of cairo's fill of `text` with the face file at `em` pixels, the pen at (x, y).
std::vector<unsigned char> CairoLine(const std::string& file, int index, double em, double x, double y,
                                     const char* text) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<unsigned char> grey(static_cast<size_t>(kWidth) * kHeight);
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, file.c_str(), index, &face) != 0) return grey;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
  cairo_set_font_face(cr, font);
  cairo_set_font_size(cr, em);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, x, y);
  cairo_text_path(cr, text);  // the outlines filled where they lie, no glyph cache snapping
  cairo_fill(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < kHeight; ++row)
    for (int col = 0; col < kWidth; ++col) grey[row * kWidth + col] = data[row * stride + col * 4 + 1];
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_font_face_destroy(font);
  cairo_surface_destroy(surface);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return grey;
}

TEST_F(ComposerTextTest, ALineMatchesCairosFillOfTheSameFace) {
  XMLNodePtr props = gltest::Props({{u"opengl.FSAA", u"4"}});
  GLFBufferFSAA buffer;
  ASSERT_EQ(S_OK, buffer.Init(kWidth, kHeight, props.Peek()));
  buffer.BindBuffer(true, true);
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-kAspect, kAspect, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Light 0 as GL starts it (white from the front), whatever the tests before left: the text is
  // lit, and the comparison is of its shapes.
  const GLfloat front[] = {0, 0, 1, 0}, white[] = {1, 1, 1, 1}, none[] = {0, 0, 0, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, front);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_AMBIENT, none);
  glLightfv(GL_LIGHT0, GL_SPECULAR, none);
  const std::u16string line(kLine, kLine + sizeof kLine - 1);
  ElementPtr element = CoElement::ElementCreate(u"text", nullptr);
  ASSERT_EQ(S_OK, element.Peek()->ElementParseXML(
                      (u"<text scale='no-scale' face='DejaVu Sans'>" + line + u"</text>").c_str()));
  GLSceneDrawContext context;
  context.fonts = &m_fonts;
  context.lists = &m_lists;
  SceneTextDraw(context, element.Peek(), eSceneElement::Text, 0, 0, {0, 0, 0}, 1.0);
  buffer.BindBuffer(false, true);
  const std::vector<unsigned char> bytes = gltest::TextureBytes(buffer);
  std::shared_ptr<GLText> text = GLText::SlotGet(element.Peek());
  ASSERT_TRUE(text);
  ASSERT_EQ(1u, static_cast<size_t>(std::count_if(text->Runs().begin(), text->Runs().end(),
                                                   [](const auto& r) { return r->LineEnd(); })));
  // Where the drawing put the pen: the block centred on the origin, its baseline an ascent down.
  const double scale = text->Scale().y;
  const double bw = text->BlockWidth() * scale, bh = text->BlockHeight() * scale;
  const GLTextRun* run = text->Runs()[1].get();
  const double baseline = bh / 2 - run->ascent * run->LaidHeight() * scale;
  const double pixels = kHeight / 2.0;  // a scene unit
  const double x0 = (-bw / 2 + kAspect) * pixels, y0 = (1 - baseline) * pixels;
  GLTextFont* font = m_fonts.GetFont(u"DejaVu Sans", 0, false);
  ASSERT_NE(nullptr, font);
  HFONT gdi = CreateFontW(1000, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                          ANTIALIASED_QUALITY, 0, u"DejaVu Sans");
  std::string file;
  INT index = 0;
  ASSERT_TRUE(CorvaneFontFile(gdi, &file, &index, nullptr));
  DeleteObject(gdi);
  const std::vector<unsigned char> cairo = CairoLine(file, index, scale * pixels, x0, y0, kLine);
  // PSNR over the line's box.
  const int left = static_cast<int>(std::floor(x0)), right = static_cast<int>(std::ceil(x0 + bw * pixels));
  const int top = static_cast<int>(std::floor((1 - bh / 2) * pixels)), bottom = static_cast<int>(std::ceil((1 + bh / 2) * pixels));
  double squared = 0;
  int count = 0, lit = 0;
  for (int row = std::max(0, top); row < std::min(kHeight, bottom); ++row)
    for (int col = std::max(0, left); col < std::min(kWidth, right); ++col) {
      const int gl = bytes[((kHeight - 1 - row) * kWidth + col) * 4 + 1];
      const double d = gl - cairo[row * kWidth + col];
      squared += d * d;
      lit += gl > 128;
      ++count;
    }
  ASSERT_GT(count, 0);
  EXPECT_GT(lit, count / 20);
  const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / count));
 // 28.4 dB on llvmpipe, whose 4 samples a pixel give five levels of coverage on every edge.
  EXPECT_GE(psnr, 27.0) << "box " << left << "," << top << " - " << right << "," << bottom;
  buffer.Close();
}

// The host of the drawing: a scene and the object's properties.
struct TextHost {
  ElementPtr scene = CoElement::ElementCreate(u"m_scene", nullptr);
  XMLNodePtr props = XMLParse::XMLNodeNew(u"object");
  ElementPtr ActiveSceneGet_I() { return scene; }
  XMLNodePtr ObjectNode_I() { return props; }
  void SceneEventRaise_I(LPCWSTR, LPCWSTR) {}
};

// Lit pixels of the buffer's upper and lower halves, left and right of the middle.
struct Quarters {
  int topLeft = 0, topRight = 0, bottom = 0;
};
Quarters LitQuarters(GLTexArray& buffer) {
  const std::vector<unsigned char> bytes = gltest::TextureBytes(buffer);
  const int w = buffer.GetWidth(), h = buffer.GetHeight();
  Quarters q;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (bytes[(y * w + x) * 4 + 1] < 128) continue;
      if (y < h / 2) ++q.bottom;  // rows run bottom first
      else if (x < w / 2) ++q.topLeft;
      else ++q.topRight;
    }
  return q;
}

class ComposerTextSceneTest : public ComposerTextTest {
 protected:
  void SetUp() override {
    ComposerTextTest::SetUp();
    ASSERT_EQ(S_OK, m_buffer.Init(320, 180, GL_NEAREST, GL_RGBA8));
    m_context.fonts = &m_fonts;
    m_context.lists = &m_lists;
    m_context.fieldSeconds = 0.04;
  }
  void TearDown() override {
    m_buffer.Close();
    ComposerTextTest::TearDown();
  }
  template <class F>
  Quarters Draw(F draw) {
    m_buffer.BindBuffer(true, true);
    glViewport(0, 0, 320, 180);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-kAspect, kAspect, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    draw();
    m_buffer.BindBuffer(false, true);
    return LitQuarters(m_buffer);
  }
  CoElement* Add(const char16_t* id, const char16_t* type, const char16_t* props) {
    CoElement* layer = host.scene.Peek()->ElementNodeGet(u"foreground", true).Peek();
    CComPtr<IVxElement> child;
    EXPECT_EQ(S_OK, layer->ElementsAdd(CComBSTR(id), CComBSTR(type), CComBSTR(props), &child, 0));
    return CoElement::FromUnknown(child);
  }

  TextHost host;
  CSceneDrawXML_GPU<TextHost> drawing{&host};
  GLSceneDrawContext m_context;
  GLFBuffer m_buffer{eGLFBufferForm::WithDepth};
};

TEST_F(ComposerTextSceneTest, TheSceneDrawsTextKindsThroughTheirTextObjects) {
  CoElement* title = Add(u"title", u"text", u"face='DejaVu Sans' scale=no-scale");
  title->TextAppend(u"HHHH");
  CoElement* crawl = Add(u"crawl", u"crawl", u"y=-0.8 h=0.2");
  crawl->TextAppend(u"HHHHHHHHHHHHHHHHHHHH");
  const Quarters lit = Draw([&] { drawing.OnVMForeground(m_context, 0, 0); });
  std::shared_ptr<GLText> text = GLText::SlotGet(title);
  ASSERT_TRUE(text);
  EXPECT_EQ("HHHH|", text->LinesText());
  EXPECT_GT(lit.topLeft + lit.topRight + lit.bottom, 0);
  // The crawl moves by the field duration of each drawn field; the text object stays.
  for (int i = 1; i < 25; ++i) Draw([&] { drawing.OnVMForeground(m_context, i * 0.04, 0); });
  ASSERT_TRUE(GLText::SlotGet(crawl));
  EXPECT_NEAR(4.0, GLText::SlotGet(crawl)->Scrolled(), 1e-9);
  EXPECT_EQ(text, GLText::SlotGet(title));
  // Another eye does not move it.
  Draw([&] { drawing.OnVMForeground(m_context, 1, 1); });
  EXPECT_NEAR(4.0, GLText::SlotGet(crawl)->Scrolled(), 1e-9);
}

TEST_F(ComposerTextSceneTest, TheFrameRateLineSitsAtTheTopLeft) {
  GLContextBase gl;
  gl.SetAspect(kAspect);
  m_context.gl = &gl;
  const Quarters lit = Draw([&] { SceneFrameRateDraw(m_context, nullptr, u"2D HD1080-50i fps:25.00i"); });
  EXPECT_GT(lit.topLeft, 50);
  EXPECT_EQ(0, lit.bottom);
  EXPECT_LT(lit.topRight, lit.topLeft);
  // The object's "m-font" chooses the face and style.
  XMLNodePtr props = gltest::Props({{u"m-font::face", u"DejaVu Serif"}, {u"m-font::bold", u"true"}});
  Draw([&] { SceneFrameRateDraw(m_context, props.Peek(), u"fps"); });
  EXPECT_NE(nullptr, m_fonts.GetFont(u"DejaVu Serif", eGLTS_Bold, false));
}

}  // namespace
