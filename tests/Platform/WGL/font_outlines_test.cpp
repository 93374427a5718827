// wglUseFontOutlinesA: 256 lists of the DC's font whose advances and boxes are FreeType's in em
// units, fills that keep the holes of a glyph, an extrusion that spans its depth with side walls,
// the code page 1252 letters, and the refusals without a font or past byte 255.
#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wgl.h"
#include "windows.h"

namespace {

LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A window, its DC with a context made current, and a bold "DejaVu Sans" of height 1000 selected.
class FontOutlinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &PlainProc;
      wc.lpszClassName = u"CorvaneFontOutlinesTest";
      return RegisterClassW(&wc);
    }();
    ASSERT_NE(0, atom);
    hwnd_ = CreateWindowExW(0, u"CorvaneFontOutlinesTest", u"gl", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    dc_ = GetDC(hwnd_);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    pfd.cColorBits = 32;
    ASSERT_TRUE(SetPixelFormat(dc_, ChoosePixelFormat(dc_, &pfd), &pfd));
    rc_ = wglCreateContext(dc_);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    glewInit();
    font_ = CreateFontW(-1000, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                        ANTIALIASED_QUALITY, VARIABLE_PITCH, u"DejaVu Sans");
    ASSERT_NE(nullptr, font_);
    SelectObject(dc_, font_);
    base_ = glGenLists(256);
    // Without a surface all drawing, feedback included, needs a frame buffer of its own.
    glGenFramebuffersEXT(1, &fb_);
    glGenRenderbuffersEXT(1, &colour_);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colour_);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, 64, 64);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb_);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, colour_);
    glViewport(0, 0, 64, 64);
  }
  void TearDown() override {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteRenderbuffersEXT(1, &colour_);
    glDeleteFramebuffersEXT(1, &fb_);
    glDeleteLists(base_, 256);
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(rc_);
    DeleteObject(font_);
    ReleaseDC(hwnd_, dc_);
    DestroyWindow(hwnd_);
  }

  // FreeType's advance of a character of the selected face, in em units.
  double Advance(char32_t c) {
    std::string file;
    INT index = 0;
    CorvaneFontFile(font_, &file, &index, nullptr);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    double advance = -1;
    if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file.c_str(), index, &face) == 0 &&
        FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE) == 0)
      advance = static_cast<double>(face->glyph->advance.x) / face->units_per_EM;
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
    return advance;
  }

  // The window depths of the list's vertices drawn through glOrtho(-1, 2, -1, 2, -2, 2).
  std::vector<float> FeedbackDepths(GLuint list) {
    std::vector<GLfloat> buffer(1 << 20);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    SetView();
    glCallList(list);
    const GLint n = glRenderMode(GL_RENDER);
    std::vector<float> depths;
    for (GLint i = 0; i < n;) {
      const auto token = static_cast<GLint>(buffer[i++]);
      if (token != GL_POLYGON_TOKEN) break;
      const auto vertices = static_cast<GLint>(buffer[i++]);
      for (GLint v = 0; v < vertices; ++v, i += 3) depths.push_back(buffer[i + 2]);
    }
    return depths;
  }
  static void SetView() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 2, -1, 2, -2, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  HWND hwnd_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC rc_ = nullptr;
  HFONT font_ = nullptr;
  GLuint base_ = 0;
  GLuint fb_ = 0, colour_ = 0;
};

TEST_F(FontOutlinesTest, BuildsTheListsWithFreeTypesAdvancesAndBoxes) {
  std::vector<GLYPHMETRICSFLOAT> gmf(256);
  ASSERT_TRUE(wglUseFontOutlinesA(dc_, 0, 256, base_, 0, 0, WGL_FONT_POLYGONS, gmf.data()));
  for (GLuint k = 0; k < 256; ++k) EXPECT_TRUE(glIsList(base_ + k)) << k;
  EXPECT_NEAR(Advance(U'X'), gmf['X'].gmfCellIncX, 1e-3);
  EXPECT_GT(gmf['X'].gmfBlackBoxX, 0.5f);
  EXPECT_NEAR(0.729, gmf['X'].gmfptGlyphOrigin.y, 0.05);  // the cap height of the face
  // Code page 1252: 0xE9 is "é", 0x80 the euro sign.
  EXPECT_NEAR(Advance(U'é'), gmf[0xE9].gmfCellIncX, 1e-3);
  EXPECT_NEAR(Advance(U'€'), gmf[0x80].gmfCellIncX, 1e-3);
  EXPECT_GT(gmf[0x80].gmfBlackBoxX, 0.1f);
  // Each list ends with its pen advance.
  SetView();
  glCallList(base_ + 'X');
  GLdouble matrix[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, matrix);
  EXPECT_NEAR(gmf['X'].gmfCellIncX, matrix[12], 1e-6);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

// Depth window of glOrtho's -2..2: eye z 0 lies at 0.5, -1 em at 0.75.
TEST_F(FontOutlinesTest, AnExtrudedGlyphSpansOneEmInDepthAndAFlatOneNone) {
  ASSERT_TRUE(wglUseFontOutlinesA(dc_, 'H', 1, base_ + 'H', 0, 0, WGL_FONT_POLYGONS, nullptr));
  std::vector<float> flat = FeedbackDepths(base_ + 'H');
  ASSERT_FALSE(flat.empty());
  EXPECT_NEAR(0.5f, *std::min_element(flat.begin(), flat.end()), 1e-4);
  EXPECT_NEAR(0.5f, *std::max_element(flat.begin(), flat.end()), 1e-4);
  ASSERT_TRUE(wglUseFontOutlinesA(dc_, 'H', 1, base_ + 'H', 0, 1.0f, WGL_FONT_POLYGONS, nullptr));
  std::vector<float> deep = FeedbackDepths(base_ + 'H');
  EXPECT_NEAR(0.5f, *std::min_element(deep.begin(), deep.end()), 1e-4);
  EXPECT_NEAR(0.75f, *std::max_element(deep.begin(), deep.end()), 1e-4);
  EXPECT_GT(deep.size(), 2 * flat.size()) << "front, back and side walls";
}

// The hole of an "O" stays empty and its ring is filled, at every fill rule the glyph contours
// could be misread with.
TEST_F(FontOutlinesTest, FillsKeepTheHolesOfAGlyph) {
  ASSERT_TRUE(wglUseFontOutlinesA(dc_, 'O', 1, base_ + 'O', 0, 0, WGL_FONT_POLYGONS, nullptr));
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 0.8, -0.02, 0.78, -1, 1);  // the "O" fills the buffer
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3f(1, 1, 1);
  glCallList(base_ + 'O');
  std::vector<unsigned char> pixels(64 * 64 * 4);
  glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  const auto lit = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * 64 + x) * 4] > 128; };
  EXPECT_FALSE(lit(32, 30)) << "the hole";
  int ring = 0;
  for (int x = 0; x < 64; ++x) ring += lit(x, 30);
  EXPECT_GE(ring, 8) << "the two sides of the ring";
}

TEST_F(FontOutlinesTest, RefusesWithoutAFontAndPastByte255) {
  EXPECT_FALSE(wglUseFontOutlinesA(dc_, 250, 10, base_, 0, 0, WGL_FONT_POLYGONS, nullptr));
  EXPECT_TRUE(wglUseFontOutlinesA(dc_, 'A', 1, base_, 0, 0, WGL_FONT_LINES, nullptr));
  HDC screen = GetDC(nullptr);
  EXPECT_FALSE(wglUseFontOutlinesA(screen, 0, 1, base_, 0, 0, WGL_FONT_POLYGONS, nullptr));
  ReleaseDC(nullptr, screen);
}

}  // namespace
