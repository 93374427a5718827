// GPU video conversion: 4:2:2 frames to RGBA (on the GPU or the processor) against ffmpeg's
// conversion with the matching matrix, RGBA back to packed 4:2:2, premultiplied alpha undone, the
// field buffers of interlaced sources in their order, output fields written through the stencil,
// and the read pipeline lagging by its download steps.
#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>

#include "GLTestContext.h"
#include "OpenGL/OGLMemoryM.h"
#include "support/Support.h"

namespace {

using gltest::GLTest;

constexpr int kW = 1920, kH = 1080;

std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes(std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

const std::filesystem::path& MediaDir() {
  static const std::filesystem::path dir = corvane::test::MakeTempDir("conv");
  return dir;
}

// One 1080p testsrc2 picture in the pixel format, made by ffmpeg once per program.
std::filesystem::path SourceFile(const std::string& pixFmt) {
  const std::filesystem::path out = MediaDir() / (pixFmt + ".raw");
  EXPECT_TRUE(corvane::test::FfmpegMakeOnce(out, "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 1 -pix_fmt " + pixFmt +
                                                     " -f rawvideo"))
      << out;
  return out;
}

std::vector<unsigned char> Source(const std::string& pixFmt) { return ReadFile(SourceFile(pixFmt)); }

// ffmpeg's conversion of the source picture of `from` to `to` through the scale filter `scale`.
std::vector<unsigned char> Reference(const std::string& from, const std::string& to, const std::string& scale) {
  const std::filesystem::path out = MediaDir() / (from + "-" + to + "-" + std::to_string(std::hash<std::string>{}(scale)));
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt " + from + " -s 1920x1080 -i " +
                          SourceFile(from).string() + " -vf " + scale + " -pix_fmt " + to + " -f rawvideo " +
                          out.string();
  EXPECT_TRUE(corvane::test::RunCommand(cmd)) << cmd;
  return ReadFile(out);
}

double Psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / std::max<size_t>(n, 1);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

VX_VID_PROPS Props(eQvCC fcc, int w, int h, eVxInterlace interlace = eVxI_Progressive) {
  VX_VID_PROPS p{};
  p.fccType = fcc;
  p.nWidth = w;
  p.nHeight = h;
  const bool yuv = fcc == eQvCC_UYVY || fcc == eQvCC_YUY2 || fcc == eQvCC_HDYC;
  p.nRowBytes = yuv ? w * 2 : w * (fcc == eQvCC_RGB24 ? 3 : 4);
  p.eInterlace = interlace;
  return p;
}

// The RGBA bytes, top row first, of an upright buffer read as BGRA from its bottom row.
std::vector<unsigned char> TopDownRgba(GLFBuffer& buffer) {
  const int w = buffer.GetWidth(), h = buffer.GetHeight();
  const PicProps props{eQvCC_RGB32, w, h, 0};
  std::vector<unsigned char> bgra(static_cast<size_t>(w) * h * 4), rgba(bgra.size());
  GLPBODownload pbo;
  EXPECT_EQ(S_OK, ReadPixels(&props, &buffer, &pbo, bgra.data()));
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = bgra.data() + static_cast<size_t>(h - 1 - y) * w * 4;
    unsigned char* out = rgba.data() + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      out[4 * x] = in[4 * x + 2];
      out[4 * x + 1] = in[4 * x + 1];
      out[4 * x + 2] = in[4 * x];
      out[4 * x + 3] = in[4 * x + 3];
    }
  }
  return rgba;
}

TEST_F(GLTest, YuvFramesBecomeRgbaAsFfmpegConvertsThem) {
  struct Case {
    const char* pixFmt;
    eQvCC fcc;
    const char* matrix;  // of the reference
    bool matches;
  } cases[] = {
      {"uyvy422", eQvCC_UYVY, "bt601", true},
      {"yuyv422", eQvCC_YUY2, "bt601", true},
      {"uyvy422", eQvCC_HDYC, "bt709", true},   // the same bytes, another matrix
      {"uyvy422", eQvCC_HDYC, "bt601", false},  // BT.709 held against BT.601 falls far below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixFmt << " as " << std::hex << c.fcc << " vs " << c.matrix);
    const std::vector<unsigned char> frame = Source(c.pixFmt);
    ASSERT_EQ(static_cast<size_t>(kW * kH * 2), frame.size());
    GLImageUpload upload;
    const VX_VID_PROPS props = Props(c.fcc, kW, kH);
    // After other pictures, so that the buffer given is the last one written of the ring (on a
    // processor renderer BT.601 pictures are converted on the processor, BT.709 ones by the pass).
    const std::vector<unsigned char> black(frame.size(), 16);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(S_OK, upload.PutImage(&props, black.data(), GL_LINEAR, 1.0f));
    ASSERT_EQ(S_OK, upload.PutImage(&props, frame.data(), GL_LINEAR, 1.0f));
    GLFBuffer* rgba = upload.GetBuffer(0, 0);
    ASSERT_NE(nullptr, rgba);
    const double psnr =
        Psnr(TopDownRgba(*rgba), Reference(c.pixFmt, "rgba", std::string("scale=in_color_matrix=") + c.matrix));
    if (c.matches)
      EXPECT_GE(psnr, 40.0);
    else
      EXPECT_LT(psnr, 30.0);
    upload.Close();
  }
}

TEST_F(GLTest, RgbaPicturesBecomePacked422AsFfmpegConvertsThem) {
  std::vector<unsigned char> bgra = Source("rgba");
  ASSERT_EQ(static_cast<size_t>(kW * kH * 4), bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  GLImageUpload upload;
  const VX_VID_PROPS rgb = Props(eQvCC_RGB32, kW, -kH);  // top-down rows
  ASSERT_EQ(S_OK, upload.PutImage(&rgb, bgra.data(), GL_LINEAR, 1.0f));
  struct Case {
    eQvCC fcc;
    const char* pixFmt;
    const char* matrix;
  } cases[] = {{eQvCC_UYVY, "uyvy422", "bt601"}, {eQvCC_HDYC, "uyvy422", "bt709"}, {eQvCC_YUY2, "yuyv422", "bt601"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixFmt);
    GLImageDownload download;
    const VX_VID_PROPS out = Props(c.fcc, kW, kH);
    ASSERT_EQ(S_OK, download.CopyFromGLMemory(upload.GetBuffer(0, 0), &out, -1, nullptr));
    // A processor renderer's BT.601 frames are packed on the processor, with no conversion buffer.
    EXPECT_EQ(GLImageUpload::ConvertsOnProcessor(out) ? 0 : kW / 2, download.ConversionBuffer().GetWidth());
    std::vector<unsigned char> packed(static_cast<size_t>(kW) * kH * 2);
    ASSERT_EQ(S_OK, download.ReadBack(&out, nullptr, nullptr));
    ASSERT_EQ(S_OK, download.ReadBack(&out, packed.data(), nullptr));
    EXPECT_GE(Psnr(packed, Reference("rgba", c.pixFmt, std::string("scale=out_color_matrix=") + c.matrix)), 40.0);
  }
}

// A frame whose rows are longer than its pixels (a cropped or aligned picture) converts as the
// same picture packed tightly (RGB24 rows on 4 bytes): the padding is skipped, never read as pixels.
TEST_F(GLTest, PaddedRowsUploadAsTheirPixelsAlone) {
  struct Case {
    eQvCC fcc;
    int width, bytesPerPixel, rowBytes;
  } cases[] = {
      {eQvCC_UYVY, 64, 2, 64 * 2 + 64},
      {eQvCC_RGB32, 30, 4, 30 * 4 + 8},
      {eQvCC_RGB24, 62, 3, 192},  // 186 bytes of pixels, tight rows of 188
      {eQvCC_RGB24, 62, 3, 200},
  };
  constexpr int kRows = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fcc << std::dec << " rows of " << c.rowBytes << " bytes");
    const int pixelBytes = c.width * c.bytesPerPixel, tightBytes = (pixelBytes + 3) & ~3;
    const auto rows = [&](int rowBytes) {
      std::vector<unsigned char> picture(static_cast<size_t>(rowBytes) * kRows, 0xFF);
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < pixelBytes; ++x)
          picture[static_cast<size_t>(y) * rowBytes + x] = static_cast<unsigned char>(16 + (y * 131 + x * 37) % 220);
      return picture;
    };
    const auto converted = [&](const std::vector<unsigned char>& picture, int rowBytes) {
      GLImageUpload upload;
      VX_VID_PROPS props = Props(c.fcc, c.width, kRows);
      props.nRowBytes = rowBytes;
      EXPECT_EQ(S_OK, upload.PutImage(&props, picture.data(), GL_LINEAR, 1.0f));
      GLFBuffer* rgba = upload.GetBuffer(0, 0);
      return rgba ? TopDownRgba(*rgba) : std::vector<unsigned char>{};
    };
    const std::vector<unsigned char> tight = converted(rows(tightBytes), tightBytes);
    ASSERT_EQ(static_cast<size_t>(c.width) * kRows * 4, tight.size());
    EXPECT_EQ(tight, converted(rows(c.rowBytes), c.rowBytes));
  }
}

TEST_F(GLTest, PremultipliedArgbArrivesStraight) {
  // B G R A: red 0.25 premultiplied with alpha 0.5.
  const unsigned char pixel[4 * 4] = {0, 0, 64, 128, 0, 0, 64, 128, 0, 0, 64, 128, 0, 0, 64, 128};
  GLImageUpload upload;
  const VX_VID_PROPS props = Props(eQvCC_ARGB32, 2, 2);
  ASSERT_EQ(S_OK, upload.PutImage(&props, pixel, GL_NEAREST, 1.0f));
  const std::vector<unsigned char> rgba = TopDownRgba(*upload.GetBuffer(0, 0));
  EXPECT_NEAR(128, rgba[0], 1);
  EXPECT_EQ(0, rgba[1]);
  EXPECT_NEAR(128, rgba[3], 1);
}

TEST_F(GLTest, SourceSetUpFollowsSizeFormatAndInterlacing) {
  GLImageUpload upload;
  const VX_VID_PROPS progressive = Props(eQvCC_UYVY, kW, kH);
  EXPECT_EQ(S_OK, upload.InitUpload(&progressive, GL_LINEAR, 1.0f, nullptr));
  EXPECT_EQ(960, upload.RawTextures().GetWidth());
  EXPECT_EQ(1080, upload.RawTextures().GetHeight());
  // A processor renderer copies pictures it converted itself into a ring of four.
  EXPECT_EQ(GLImageUpload::ConvertsOnProcessor(progressive) ? 4 : 2, upload.UsedBuffers());
  EXPECT_EQ(S_FALSE, upload.InitUpload(&progressive, GL_LINEAR, 0.5f, nullptr));
  EXPECT_EQ(nullptr, upload.GetBuffer(0, 0));  // nothing converted yet
  const VX_VID_PROPS interlaced = Props(eQvCC_UYVY, kW, kH, eVxI_Field1First);
  EXPECT_EQ(S_OK, upload.InitUpload(&interlaced, GL_LINEAR, 1.0f, nullptr));
  EXPECT_EQ(3, upload.UsedBuffers());
  const VX_VID_PROPS nv12 = Props(eQvCC_NV12, kW, kH);
  EXPECT_EQ(E_NOTIMPL, upload.InitUpload(&nv12, GL_LINEAR, 1.0f, nullptr));
  upload.Close();
  EXPECT_EQ(-1, upload.UsedBuffers());
  EXPECT_EQ(E_UNEXPECTED, upload.PutImage(&progressive, nullptr, GL_LINEAR, 1.0f));
}

// An 8 x 8 RGB32 top-down picture: even rows red, odd rows blue.
std::vector<unsigned char> StripedRows() {
  std::vector<unsigned char> bgra(8 * 8 * 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      unsigned char* p = bgra.data() + (y * 8 + x) * 4;
      p[0] = y % 2 ? 255 : 0;
      p[2] = y % 2 ? 0 : 255;
      p[3] = 255;
    }
  return bgra;
}

TEST_F(GLTest, FieldBuffersFollowTheSourceFieldOrder) {
  struct Case {
    eVxInterlace order;
    int firstPassField;
    bool firstBufferRed;
  } cases[] = {{eVxI_Field1First, 0, true}, {eVxI_Field2First, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    GLImageUpload upload;
    const VX_VID_PROPS props = Props(eQvCC_RGB32, 8, -8, c.order);
    const std::vector<unsigned char> picture = StripedRows();
    ASSERT_EQ(S_OK, upload.PutImage(&props, picture.data(), GL_NEAREST, 0.0f));
    EXPECT_EQ(c.firstPassField, upload.LastPassField(0));
    EXPECT_EQ(1 - c.firstPassField, upload.LastPassField(1));
    // The first field keeps the even rows (red) and fills the odd ones from them; rows 2..5 have
    // both neighbours inside the picture.
    const std::vector<unsigned char> first = TopDownRgba(*upload.GetBuffer(0, 0));
    const std::vector<unsigned char> second = TopDownRgba(*upload.GetBuffer(0, 1));
    for (int y = 2; y < 6; ++y) {
      EXPECT_EQ(c.firstBufferRed ? 255 : 0, first[(y * 8 + 3) * 4]) << "row " << y;
      EXPECT_EQ(c.firstBufferRed ? 0 : 255, second[(y * 8 + 3) * 4]) << "row " << y;
    }
    EXPECT_EQ(nullptr, upload.GetBuffer(0, -1));  // two of three buffers written
    ASSERT_EQ(S_OK, upload.PutImage(&props, picture.data(), GL_NEAREST, 0.0f));
    EXPECT_NE(nullptr, upload.GetBuffer(0, -1));
  }
}

// A 4 x 4 texture of one colour (B G R A bytes) in a frame buffer, upright.
void Fill(GLFBuffer& buffer, float r, float g, float b) {
  ASSERT_EQ(S_OK, buffer.Init(4, 4, GL_NEAREST, GL_RGBA8));
  buffer.BindBuffer(true, false);
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  buffer.BindBuffer(false, true);
}

TEST_F(GLTest, InterlacedOutputWritesEachFieldsRowsOnly) {
  GLFBuffer red, blue;
  Fill(red, 1, 0, 0);
  Fill(blue, 0, 0, 1);
  GLImageDownload download;
  const VX_VID_PROPS out = Props(eQvCC_RGB32, 4, -4, eVxI_Field1First);
  ASSERT_EQ(S_OK, download.CopyFromGLMemory(&red, &out, 0, nullptr));
  ASSERT_EQ(S_OK, download.CopyFromGLMemory(&blue, &out, 1, nullptr));
  EXPECT_TRUE(download.UsesProgram());
  std::vector<unsigned char> bgra(4 * 4 * 4, 0);
  ASSERT_EQ(S_OK, download.ReadBack(&out, bgra.data(), nullptr));
  for (int y = 0; y < 4; ++y) {
    const unsigned char* p = bgra.data() + y * 16;
    EXPECT_EQ(y % 2 ? 0 : 255, p[2]) << "red in the first field's row " << y;
    EXPECT_EQ(y % 2 ? 255 : 0, p[0]) << "blue in the second field's row " << y;
  }
  // A progressive RGB output needs no program.
  const VX_VID_PROPS frame = Props(eQvCC_RGB32, 4, -4);
  ASSERT_EQ(S_OK, download.CopyFromGLMemory(&red, &frame, -1, nullptr));
  EXPECT_FALSE(download.UsesProgram());
  EXPECT_EQ(E_INVALIDARG, download.CopyFromGLMemory(nullptr, &frame, -1, nullptr));
}

TEST_F(GLTest, ReadPipelineLagsByItsDownloadSteps) {
  GLFBuffer pictures[6];
  for (int i = 0; i < 6; ++i) Fill(pictures[i], i / 5.0f, 0, 0);
  const VX_VID_PROPS out = Props(eQvCC_RGB32, 4, -4);
  for (int steps : {0, 1, 2}) {
    SCOPED_TRACE(steps);
    GLImageDownload download;
    for (int cycle = 0; cycle < 6; ++cycle) {
      std::vector<unsigned char> frame(64, 0xEE);
      VX_TIME time{};
      time.rtStartTime = -1;
      if (steps >= 1) {
        ASSERT_EQ(S_OK, download.ReadBack(&out, frame.data(), &time));
      }
      if (steps >= 2) {
        ASSERT_EQ(S_OK, download.ReadBack(&out, nullptr, nullptr));
      }
      VX_TIME drawn{};
      drawn.rtStartTime = 1000 + cycle;
      ASSERT_EQ(S_OK, download.CopyFromGLMemory(&pictures[cycle], &out, -1, &drawn));
      if (steps <= 1) {
        ASSERT_EQ(S_OK, download.ReadBack(&out, nullptr, nullptr));
      }
      if (steps == 0) {
        ASSERT_EQ(S_OK, download.ReadBack(&out, frame.data(), &time));
      }
      if (cycle == 0 && steps >= 1) {
        EXPECT_EQ(0xEE, frame[0]) << "nothing to read yet: the frame is untouched";
        EXPECT_EQ(-1, time.rtStartTime);
        continue;
      }
      if (cycle < steps) continue;  // the pipeline is still filling
      const int shown = cycle - steps;
      EXPECT_EQ(1000 + shown, time.rtStartTime) << "cycle " << cycle;
      EXPECT_NEAR(shown * 51, frame[2], 1) << "cycle " << cycle;
    }
  }
}

}  // namespace
