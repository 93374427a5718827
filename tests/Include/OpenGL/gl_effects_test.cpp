// The passes over element pictures and the transition steps: the mask's brightness and contrast,
// the work sizes of blur and pixelate, the passes keeping the picture's orientation, and the
// transitions' choice of picture, slides, pixelate blocks and the fade against ffmpeg's blend.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "GLTestContext.h"
#include "OpenGL/OGLEffects.h"
#include "support/Support.h"

namespace {

using gltest::GLTest;

// BGRA pictures as the transfers take them (rows top-down).
struct Picture {
  int width, height;
  std::vector<BYTE> bytes;
  PicProps Props() const { return {eQvCC_RGB32, width, -height, 0}; }
};

Picture Solid(int width, int height, BYTE b, BYTE g, BYTE r, BYTE a) {
  Picture p{width, height, {}};
  for (int i = 0; i < width * height; ++i) p.bytes.insert(p.bytes.end(), {b, g, r, a});
  return p;
}

// A row of grey pixels of the given levels.
Picture Greys(std::initializer_list<BYTE> levels, BYTE alpha = 255) {
  Picture p{static_cast<int>(levels.size()), 1, {}};
  for (BYTE level : levels) p.bytes.insert(p.bytes.end(), {level, level, level, alpha});
  return p;
}

class EffectsTest : public GLTest {
 protected:
  void TearDown() override {
    for (GLTexArray* t : m_textures) t->Close();
    for (GLTexArray* t : m_textures) t->Release();
    m_passes.Close();
    m_buffer.Close();
  }

  GLTexArray* Texture(const Picture& p) {
    auto* t = new GLTexArray;
    t->AddRef();
    m_textures.push_back(t);
    const PicProps props = p.Props();
    EXPECT_EQ(S_OK, t->SetPicture(&props, p.bytes.data(), GL_NEAREST, nullptr));
    return t;
  }
  // A frame buffer of one colour as a picture.
  GLFBuffer* Filled(int width, int height, float grey) {
    auto* b = new GLFBuffer;
    b->AddRef();
    m_textures.push_back(b);
    EXPECT_EQ(S_OK, b->Init(width, height, GL_LINEAR, GL_RGBA8));
    b->BindBuffer(true, false);
    glClearColor(grey, grey, grey, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    b->BindBuffer(false, true);
    return b;
  }
  // The picture a buffer holds, read as the transfers read it (same rows as `like`).
  static std::vector<BYTE> Read(GLTexArray* buffer, const Picture& like) {
    std::vector<BYTE> out(like.bytes.size());
    const PicProps props = like.Props();
    GLPBODownload down;
    EXPECT_EQ(S_OK, ReadPixels(&props, static_cast<GLFBuffer*>(buffer), &down, out.data()));
    return out;
  }

  std::vector<GLTexArray*> m_textures;
  GLEffectPasses m_passes;
  GLEffectBuffer m_buffer;
};

// ---- mask ----

TEST_F(EffectsTest, MaskBrightnessAndContrastShapeTheAlpha) {
  const Picture source = Solid(4, 1, 200, 100, 50, 255);
  const Picture mask = Greys({0, 64, 128, 255});
  struct Case {
    double brightness, contrast;
    int alpha[4];
  };
  const Case cases[] = {
      {1, 1, {0, 64, 128, 255}},       // alpha x luma
      {2, 1, {255, 255, 255, 255}},    // raised past white: the alpha stays
      {1, 0, {128, 128, 128, 128}},    // no contrast: 0.5 everywhere
      {0.5, 1, {0, 0, 0, 127}},        // lowered by half
      {1, 2, {0, 0, 128, 255}},        // stretched about the middle
  };
  for (const Case& c : cases) {
    GLTexArray* out = MaskPass(&m_passes, Texture(source), Texture(mask), {}, c.brightness, c.contrast);
    ASSERT_EQ(&m_passes.Work(0), out);
    const std::vector<BYTE> bytes = Read(out, source);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(c.alpha[i], bytes[i * 4 + 3], 1) << "b " << c.brightness << " c " << c.contrast << " at " << i;
      EXPECT_EQ(200, bytes[i * 4]) << "the colour stays";
      EXPECT_EQ(50, bytes[i * 4 + 2]);
    }
  }
}

TEST_F(EffectsTest, MaskCropsTheSourceAndKeepsItsRows) {
  // Crop: the right half of a row of four stretched over the output.
  const Picture row = Greys({0, 85, 170, 255});
  GLTexArray* out = MaskPass(&m_passes, Texture(row), Texture(Greys({255, 255, 255, 255})), {0.5, 0, 1, 1}, 1, 1);
  const std::vector<BYTE> bytes = Read(out, row);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i < 2 ? 170 : 255, bytes[i * 4]) << i;

  // Orientation: a picture of two rows comes out as it went in.
  Picture rows{2, 2, {10, 10, 10, 255, 20, 20, 20, 255, 200, 200, 200, 255, 250, 250, 250, 255}};
  out = MaskPass(&m_passes, Texture(rows), Texture(Solid(2, 2, 255, 255, 255, 255)), {}, 1, 1);
  EXPECT_EQ(rows.bytes, Read(out, rows));
}

TEST_F(EffectsTest, WithoutAUsableMaskTheSourceComesBackUntouched) {
  GLTexArray* source = Texture(Solid(4, 4, 1, 2, 3, 255));
  GLTexArray empty;
  EXPECT_EQ(source, MaskPass(&m_passes, source, nullptr, {}, 1, 1));
  EXPECT_EQ(source, MaskPass(&m_passes, source, &empty, {}, 1, 1));
  EXPECT_FALSE(m_passes.Work(0).IsInit());
}

// ---- blur and pixelate ----

TEST_F(EffectsTest, ScaledPassesWorkInTheShrunkenSize) {
  GLFBuffer* big = Filled(1920, 1080, 0.5f);
  ASSERT_EQ(S_OK, Blur(&m_passes, big, big, 4));
  EXPECT_EQ(480, m_passes.Work(0).GetWidth());
  EXPECT_EQ(270, m_passes.Work(0).GetHeight());
  ASSERT_EQ(S_OK, Pixelate(&m_passes, big, big, 129));
  EXPECT_EQ(14, m_passes.Work(0).GetWidth());
  EXPECT_EQ(8, m_passes.Work(0).GetHeight());
  // A flat picture stays flat through both.
  const Picture like = Solid(1920, 1080, 0, 0, 0, 0);
  const std::vector<BYTE> bytes = Read(big, like);
  EXPECT_NEAR(128, bytes[(540 * 1920 + 960) * 4], 1);
}

TEST_F(EffectsTest, GaussSpreadsAPointAndPixelateMakesBlocks) {
  Picture dot = Solid(9, 9, 0, 0, 0, 255);
  for (int c = 0; c < 3; ++c) dot.bytes[(4 * 9 + 4) * 4 + c] = 255;
  GLTexArray* source = Texture(dot);
  GLFBuffer out;
  ASSERT_EQ(S_OK, out.InitLike(*source));
  ASSERT_EQ(S_OK, Blur(&m_passes, source, &out, 0));
  EXPECT_STREQ("gauss", m_passes.BlurProgram(false)->Name().c_str());
  std::vector<BYTE> bytes = Read(&out, dot);
  const auto at = [&](int x, int y) { return static_cast<int>(bytes[(y * 9 + x) * 4]); };
  EXPECT_LT(at(4, 4), 64);     // four 3 x 3 passes leave little at the centre
  EXPECT_GT(at(4, 4), at(5, 4));
  EXPECT_GT(at(5, 4), at(5, 5));
  EXPECT_GT(at(6, 4), 0);      // spread at least two pixels
  EXPECT_EQ(at(3, 4), at(5, 4));  // symmetric
  out.Close();

  // Pixelate: a ramp of 8 pixels in blocks of 4 has two levels.
  Picture ramp = Greys({0, 30, 60, 90, 120, 150, 180, 210});
  GLFBuffer blocks;
  ASSERT_EQ(S_OK, Pixelate(&m_passes, Texture(ramp), &blocks, 4));
  bytes = Read(&blocks, ramp);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[(i / 4) * 16], bytes[i * 4]) << i;
  EXPECT_NE(bytes[0], bytes[16]);
  blocks.Close();
}

// ---- transitions ----

TEST(EffectsEaseTest, EaseIsLinearWithoutAccelerationAndSymmetricWithIt) {
  for (double k : {0.0, 0.5, 1.0, 3.0}) {
    EXPECT_NEAR(0, TransitionEase(0, k), 1e-12);
    EXPECT_NEAR(1, TransitionEase(1, k), 1e-12);
    EXPECT_NEAR(0.5, TransitionEase(0.5, k), 1e-12);
    for (double x : {0.1, 0.3}) EXPECT_NEAR(1, TransitionEase(x, k) + TransitionEase(1 - x, k), 1e-12) << k;
  }
  EXPECT_DOUBLE_EQ(0.3, TransitionEase(0.3, 0));
  EXPECT_LT(TransitionEase(0.1, 3), 0.01);  // slow start
}

TEST_F(EffectsTest, OutsideTheChangeThePlainPictureIsDrawn) {
  GLTexArray* from = Texture(Solid(4, 4, 255, 0, 0, 255));
  GLTexArray* to = Texture(Solid(4, 4, 0, 0, 255, 255));
  EXPECT_EQ(from, TransitionDraw(&m_buffer, from, to, u"fade", 0));
  EXPECT_EQ(from, TransitionDraw(&m_buffer, from, to, u"blur", -0.5));
  EXPECT_EQ(to, TransitionDraw(&m_buffer, from, to, u"fade", 1));
  EXPECT_EQ(to, TransitionDraw(&m_buffer, from, to, u"slide-h", 1.5));
  EXPECT_FALSE(m_buffer.IsInit()) << "nothing rendered at the ends";
  GLTexArray empty;
  EXPECT_EQ(nullptr, TransitionDraw(&m_buffer, &empty, nullptr, u"fade", 0.5));
  EXPECT_EQ(&m_buffer, TransitionDraw(&m_buffer, from, to, u"fade", 0.5));
}

// The colour at the centre of the effect buffer, as 'o' (old), 'n' (new) or '?'.
char CentreOf(GLEffectBuffer& buffer, const Picture& like) {
  std::vector<BYTE> bytes(like.bytes.size());
  const PicProps props = like.Props();
  GLPBODownload down;
  ReadPixels(&props, &buffer, &down, bytes.data());
  const BYTE* p = &bytes[((like.height / 2) * like.width + like.width / 2) * 4];
  return p[0] > 200 && p[2] < 50 ? 'o' : p[2] > 200 && p[0] < 50 ? 'n' : '?';
}

TEST_F(EffectsTest, RepeatedSlidesPassTheirWidthsAndEndOnTheNewPicture) {
  const Picture old = Solid(32, 18, 255, 0, 0, 255), neu = Solid(32, 18, 0, 0, 255, 255);
  GLTexArray* from = Texture(old);
  GLTexArray* to = Texture(neu);
  struct Case {
    const char16_t* name;
    std::string sequence;
  };
  const Case cases[] = {{u"slide-rep-h", "onon"}, {u"slide-rep-v", "onon"}, {u"slide-rep-h-2", "ononon"},
                        {u"slide-h", "on"},      {u"SLIDE-H", "on"}};
  for (const Case& c : cases) {
    std::string seen;
    for (int i = 1; i < 200; ++i) {
      ASSERT_EQ(&m_buffer, TransitionDraw(&m_buffer, from, to, c.name, i / 200.0));
      const char now = CentreOf(m_buffer, old);
      if (now != '?' && (seen.empty() || seen.back() != now)) seen += now;
    }
    EXPECT_EQ(c.sequence, seen) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

TEST_F(EffectsTest, SlidesMoveTheOldPictureOutTowardsLeftAndBottom) {
  const Picture old = Solid(32, 18, 255, 0, 0, 255), neu = Solid(32, 18, 0, 0, 255, 255);
  GLTexArray* from = Texture(old);
  GLTexArray* to = Texture(neu);
  // The buffer as drawn (rows bottom first): red is the new picture.
  const auto pixel = [&](int x, int y) {
    const std::vector<unsigned char> bytes = gltest::TextureBytes(m_buffer);
    return bytes[(y * 32 + x) * 4] > 200 ? 'n' : 'o';
  };
  // A quarter through: the new picture fills the right quarter, or (vertically) the top quarter.
  for (const char16_t* name : {u"slide-h", u"Slide-H"}) {
    TransitionDraw(&m_buffer, from, to, name, 0.25);
    EXPECT_EQ('o', pixel(20, 9));
    EXPECT_EQ('n', pixel(28, 9));
  }
  TransitionDraw(&m_buffer, from, to, u"slide-v", 0.25);
  EXPECT_EQ('n', pixel(16, 16));
  EXPECT_EQ('o', pixel(16, 8));
}

TEST_F(EffectsTest, PixelateBlocksFollowTheProgress) {
  GLFBuffer* from = Filled(1920, 1080, 0.2f);
  GLFBuffer* to = Filled(1920, 1080, 0.8f);
  struct Case {
    double t;
    int width, height;  // the work buffer: the picture over the block size
  };
  for (const Case& c : {Case{0.5, 14, 8}, Case{0.01, 480, 270}}) {
    ASSERT_EQ(&m_buffer, TransitionDraw(&m_buffer, from, to, u"pixelate", c.t));
    EXPECT_EQ(c.width, m_buffer.Passes().Work(0).GetWidth()) << c.t;
    EXPECT_EQ(c.height, m_buffer.Passes().Work(0).GetHeight()) << c.t;
  }
  ASSERT_EQ(&m_buffer, TransitionDraw(&m_buffer, from, to, u"blur", 0.5));
  EXPECT_EQ(9, m_buffer.Passes().Work(0).GetWidth());  // 1920 / 200
}

TEST_F(EffectsTest, AFadeOfTwoPicturesAtTheMiddleIsTheirAverage) {
  const std::string size = "s=64x36";
  const auto frame = [&](const std::string& filter) {
    std::string bytes;
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error " + filter +
                                          " -frames:v 1 -pix_fmt bgra -f rawvideo -", &bytes));
    return std::vector<BYTE>(bytes.begin(), bytes.end());
  };
  const std::string a = "-f lavfi -i testsrc=" + size + ":r=1", b = "-f lavfi -i smptebars=" + size + ":r=1";
  // Both through the planar RGB the blend works in, so that only the blend differs.
  Picture pa{64, 36, frame(a + " -vf format=gbrp")}, pb{64, 36, frame(b + " -vf format=gbrp")};
  const std::vector<BYTE> average =
      frame(a + " " + b + " -filter_complex '[0]format=gbrp[x];[1]format=gbrp[y];[x][y]blend=all_mode=average'");
  ASSERT_EQ(64u * 36 * 4, pa.bytes.size());
  ASSERT_EQ(pa.bytes.size(), pb.bytes.size());
  ASSERT_EQ(pa.bytes.size(), average.size());
  ASSERT_EQ(&m_buffer, TransitionDraw(&m_buffer, Texture(pa), Texture(pb), u"fade", 0.5));
  const std::vector<BYTE> mine = Read(&m_buffer, pa);
  int worst = 0;
  for (size_t i = 0; i < mine.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(mine[i] - average[i]));
  EXPECT_LE(worst, 1);
  EXPECT_EQ(255, mine[3]);
}

TEST_F(EffectsTest, AMaskThatVanishesFadesTowardsWhite) {
  const Picture black = Solid(4, 4, 0, 0, 0, 255);
  // Old only, no element: white at alpha f under the old picture at 1 - t.
  ASSERT_EQ(&m_buffer, TransitionDraw(&m_buffer, Texture(black), nullptr, nullptr, 0.25));
  std::vector<BYTE> bytes = Read(&m_buffer, black);
  EXPECT_NEAR(64, bytes[0], 2);  // 0.75 x 0 + 0.25 x 255
  // With an element the one picture fades over the cleared buffer.
  ASSERT_EQ(&m_buffer, TransitionDraw(&m_buffer, Texture(Solid(4, 4, 255, 255, 255, 255)), nullptr, u"fade", 0.25));
  bytes = Read(&m_buffer, black);
  EXPECT_NEAR(191, bytes[3], 2);
}

}  // namespace
