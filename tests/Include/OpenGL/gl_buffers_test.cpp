// Frame buffers and picture transfers: the depth and stencil buffers of each form, multisampling
// limited to the driver's maximum, the resolve on the finishing unbind, the refusal of a buffer
// that cannot be drawn into, and pictures that go up and come back byte for byte.
#include <cstring>
#include <numeric>

#include "GLTestContext.h"
#include "LogCapture.h"

namespace {

using corvane::test::LogCapture;
using gltest::GLTest;
using gltest::Props;
using gltest::TextureBytes;

GLuint Attached(GLenum attachment) {
  GLint name = 0;
  glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT,
                                           &name);
  return static_cast<GLuint>(name);
}

void FullQuad(float y0, float y1) {
  glBegin(GL_QUADS);
  glVertex2f(-1, y0);
  glVertex2f(1, y0);
  glVertex2f(1, y1);
  glVertex2f(-1, y1);
  glEnd();
}

// Marks the top half in the stencil, then draws red where the stencil is not marked.
void DrawRedOutsideStencilledTop() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_STENCIL_TEST);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  FullQuad(0, 1);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilFunc(GL_NOTEQUAL, 1, 1);
  glColor4f(1, 0, 0, 1);
  FullQuad(-1, 1);
  glDisable(GL_STENCIL_TEST);
}

TEST_F(GLTest, FrameBufferFormsCarryTheirDepthAndStencil) {
  struct Case {
    const char* name;
    eGLFBufferForm form;
    bool withProps;
    const char16_t* stencil;
    bool depth, hasStencil;
  } cases[] = {
      {"no props", eGLFBufferForm::WithDepth, false, nullptr, true, true},
      {"stencil true", eGLFBufferForm::WithDepth, true, u"true", true, true},
      {"stencil false", eGLFBufferForm::WithDepth, true, u"false", true, false},
      {"colour only", eGLFBufferForm::ColourOnly, false, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GLFBuffer fb(c.form);
    XMLNodePtr props = c.withProps ? Props({{u"stencil", c.stencil}}) : XMLNodePtr();
    ASSERT_EQ(S_OK, fb.Init(8, 8, GL_LINEAR, GL_RGBA8, props.Peek()));
    ASSERT_EQ(S_OK, fb.BindBuffer(true, true));
    EXPECT_EQ(c.depth, Attached(GL_DEPTH_ATTACHMENT_EXT) != 0);
    EXPECT_EQ(c.hasStencil, Attached(GL_STENCIL_ATTACHMENT_EXT) != 0);
    DrawRedOutsideStencilledTop();
    ASSERT_EQ(S_OK, fb.BindBuffer(false, true));
    const auto bytes = TextureBytes(fb);
    EXPECT_EQ(255, bytes[0]) << "bottom row drawn";
    // With a stencil buffer the marked top rows keep the cleared black; without one the test passes
    // everywhere and the top is red as well.
    EXPECT_EQ(c.hasStencil ? 0 : 255, bytes[(7 * 8) * 4]) << "top row";
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  }
}

TEST_F(GLTest, FrameBufferInitAgainOnlyChangesWhatDiffers) {
  GLFBuffer fb(eGLFBufferForm::WithDepth);
  ASSERT_EQ(S_OK, fb.Init(16, 8, GL_LINEAR, GL_RGBA8));
  const GLuint fbo = fb.FrameBuffer(), tex = fb.GetTextureID();
  EXPECT_EQ(S_FALSE, fb.Init(16, 8, GL_NEAREST, GL_RGBA8));
  EXPECT_EQ(fbo, fb.FrameBuffer());
  EXPECT_EQ(tex, fb.GetTextureID());
  EXPECT_EQ(static_cast<GLenum>(GL_NEAREST), fb.GetFilter());
  GLint minFilter = 0;
  fb.Bind(true, 0);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  fb.Bind(false, 0);
  EXPECT_EQ(GL_NEAREST, minFilter);
  EXPECT_EQ(S_OK, fb.Init(32, 8, GL_NEAREST, GL_RGBA8));  // another size: made again
  EXPECT_EQ(32, fb.GetWidth());
  fb.Close();
  EXPECT_EQ(E_UNEXPECTED, fb.BindBuffer(true, false));
}

TEST_F(GLTest, BufferThatCannotBeDrawnIntoIsRefusedWithItsStatus) {
  LogCapture log;
  GLFBuffer fb;
  // A shared-exponent texture is no colour-renderable format: the buffer is incomplete.
  EXPECT_EQ(E_FAIL, fb.Init(8, 8, GL_NEAREST, GL_RGB9_E5));
  EXPECT_EQ(0u, fb.FrameBuffer());
  EXPECT_FALSE(fb.IsInit());
  bool logged = false;
  for (const auto& line : log.Lines())
    logged |= line.text.find(u"###Err###") != std::u16string::npos &&
              line.text.find(u"Setup FBO failed.") != std::u16string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(S_OK, fb.Init(8, 8, GL_NEAREST, GL_RGBA8));  // the same object is fine afterwards
}

TEST_F(GLTest, MultisampleCountIsLimitedToTheDriverAndResolvedOnTheFinishingUnbind) {
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES_EXT, &maxSamples);
  struct Case {
    const char16_t* fsaa;
    int requested;
    int samples;
  } cases[] = {{u"8", 8, std::min(8, maxSamples)}, {u"0", 0, 0}, {nullptr, 8, std::min(8, maxSamples)}};
  for (const Case& c : cases) {
    LogCapture log;
    GLFBufferFSAA fb;
    XMLNodePtr props = c.fsaa ? Props({{u"opengl.FSAA", c.fsaa}}) : XMLNodePtr();
    ASSERT_EQ(S_OK, fb.Init(8, 8, props.Peek()));
    EXPECT_EQ(c.samples, fb.Samples());
    const std::u16string line = u"GLFBufferFSAA::Init() - 8 x 8 request multisample:" +
                                std::u16string(c.requested == 8 ? u"8" : u"0") + u" max:";
    EXPECT_EQ(1u, log.Matching(line).size());
    EXPECT_EQ(S_FALSE, fb.Init(8, 8, props.Peek()));

    ASSERT_EQ(S_OK, fb.BindBuffer(true, true));
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(S_OK, fb.BindBuffer(false, false));
    EXPECT_EQ(0, TextureBytes(fb)[2]) << "no resolve without finishing";
    ASSERT_EQ(S_OK, fb.BindBuffer(true, false));
    ASSERT_EQ(S_OK, fb.BindBuffer(false, true));
    EXPECT_EQ(255, TextureBytes(fb)[2]) << "resolved";
  }
}

// A picture of `fcc` whose bytes count up, rows of `rowPixels`.
std::vector<BYTE> Picture(const PicProps& props) {
  std::vector<BYTE> bytes(VidPropsImageSize(&props));
  std::iota(bytes.begin(), bytes.end(), BYTE{7});
  return bytes;
}

TEST_F(GLTest, PicturesComeBackByteForByte) {
  for (eQvCC fcc : {eQvCC_RGB24, eQvCC_RGB32, eQvCC_ARGB32}) {
    for (LONG extra : {0, 3}) {
      for (LONG height : {3, -3}) {
        SCOPED_TRACE(testing::Message() << "fcc " << std::hex << fcc << std::dec << " extra " << extra << " h " << height);
        const PicProps props{fcc, 5, height, 5 + extra};
        const std::vector<BYTE> picture = Picture(props);
        GLFBuffer fb;
        ASSERT_EQ(S_OK, fb.Init(5, 3, GL_NEAREST, GL_RGBA8));
        GLPBOUpload up;
        ASSERT_EQ(S_OK, up.UploadTex(&props, picture.data(), &fb));
        GLPBODownload down;
        std::vector<BYTE> back(picture.size(), 0);
        ASSERT_EQ(S_OK, ReadPixels(&props, &fb, &down, back.data()));
        const size_t bpp = fcc == eQvCC_RGB24 ? 3 : 4;
        const size_t stride = ((5 + extra) * bpp + 3) & ~size_t{3};
        for (size_t y = 0; y < 3; ++y)
          EXPECT_EQ(0, std::memcmp(picture.data() + y * stride, back.data() + y * stride, 5 * bpp)) << "row " << y;
      }
    }
  }
}

TEST_F(GLTest, TransfersRefuseOtherFormatsMissingPicturesAndOtherSizes) {
  GLFBuffer fb;
  ASSERT_EQ(S_OK, fb.Init(4, 2, GL_NEAREST, GL_RGBA8));
  ASSERT_EQ(S_OK, fb.BindBuffer(true, true));
  ASSERT_EQ(S_OK, fb.BindBuffer(false, false));
  GLPBODownload down;
  PicProps uyvy{eQvCC_UYVY, 4, 2, 0};
  std::vector<BYTE> dst(32, 0xAB);
  EXPECT_EQ(E_NOTIMPL, ReadPixels(&uyvy, &fb, &down, dst.data()));
  GLPBOUpload up;
  EXPECT_EQ(E_NOTIMPL, up.UploadTex(&uyvy, dst.data(), &fb));
  EXPECT_EQ(E_INVALIDARG, ReadPixels(nullptr, &fb, &down, dst.data()));
  EXPECT_EQ(E_INVALIDARG, up.UploadTex(nullptr, dst.data(), &fb));
  EXPECT_EQ(E_UNEXPECTED, down.Download(dst.data(), 32));  // nothing read yet

  PicProps rgb32{eQvCC_RGB32, 4, 2, 0};
  ASSERT_EQ(S_OK, ReadPixels(&rgb32, &fb, &down, nullptr));
  EXPECT_EQ(32u, down.Size());
  EXPECT_EQ(E_INVALIDARG, down.Download(dst.data(), 16));
  EXPECT_EQ(E_INVALIDARG, down.Download(nullptr, 32));
  for (BYTE b : dst) ASSERT_EQ(0xAB, b);
  PicProps smaller{eQvCC_RGB32, 2, 2, 0};
  EXPECT_EQ(E_INVALIDARG, ReadPixels(&smaller, nullptr, &down, dst.data()));
  for (BYTE b : dst) ASSERT_EQ(0xAB, b);
  EXPECT_EQ(S_OK, ReadPixels(&rgb32, nullptr, &down, dst.data()));
  EXPECT_EQ(0, dst[0]);  // the cleared buffer, read now
}

}  // namespace
