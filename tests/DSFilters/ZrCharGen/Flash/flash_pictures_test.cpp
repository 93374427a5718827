// Outside check of the frame conversion: the frames of a movie made by ffmpeg, drawn into the
// surface as the control draws them (premultiplied B G R A through a lock), read top-down as ARGB32
// and held against ffmpeg's framemd5 of the movie, and read as UYVY, YUY2 and I420 and held against
// libswscale's BT.601 conversion of the same pictures: chroma averaged over its pixels (area filter,
// chroma sited between them), for I420 by fields (interlaced scaling).
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Flash/FlashPlayer.h"
#include "FlashSurfaceFixture.h"
#include "support/FfmpegMd5.h"

namespace {

using namespace corvane::test;

constexpr int kW = 320, kH = 240, kFrames = 4;

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Draws the player's current frame into the surface through a lock of the whole surface.
void DrawFrame(corvane::flash::FlashPlayer& player, FlashTestSurface& surface) {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  ASSERT_HR(S_OK, surface->Lock(nullptr, &desc, 0, nullptr));
  player.Draw(0, 0, kW, kH, static_cast<uint8_t*>(desc.lpSurface), desc.lPitch);
  surface->Unlock(nullptr);
}

TEST(FlashPictures, MovieFramesReadAsArgbMatchFfmpegAndAsYuvMatchLibswscale) {
  const auto dir = MakeTempDir("flpic");
  const std::string movie = (dir / "movie.swf").string();
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 "
                         "-c:v flv -q:v 2 -f swf " + movie));
  corvane::flash::FlashPlayer player;
  std::string error;
  ASSERT_TRUE(player.Load(movie, "", &error)) << error;
  ASSERT_EQ(kW, player.Width());
  ASSERT_EQ(kH, player.Height());
  player.Play();

  FlashTestSurface surface(kW, kH);
  struct Format {
    DWORD code;
    LONG stride;
    const char* ffmpeg;  // pixel format and filter of the reference
  } formats[] = {{kFccUYVY, kW * 2, "-vf scale=flags=area:out_h_chr_pos=128 -pix_fmt uyvy422"},
                 {kFccYUY2, kW * 2, "-vf scale=flags=area:out_h_chr_pos=128 -pix_fmt yuyv422"},
                 {kFccI420, kW, "-vf scale=interl=1:flags=area:out_h_chr_pos=128:out_v_chr_pos=128 -pix_fmt yuv420p"}};
  std::vector<BYTE> pictures;
  std::vector<std::vector<BYTE>> ours(std::size(formats));
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame > 0) {
      bool moved = false;
      player.Tick(&moved);
      ASSERT_TRUE(moved);
    }
    DrawFrame(player, surface);
    const std::vector<BYTE> argb = surface.Read(kFccARGB32, -kW * 4);
    pictures.insert(pictures.end(), argb.begin(), argb.end());
    for (size_t f = 0; f < std::size(formats); ++f) {
      const std::vector<BYTE> read = surface.Read(formats[f].code, formats[f].stride);
      ours[f].insert(ours[f].end(), read.begin(), read.end());
    }
  }
  const std::string raw = (dir / "frames.bgra").string();
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pictures.data()),
                                             static_cast<std::streamsize>(pictures.size()));
  std::vector<std::string> decoded = FfmpegFramemd5("-i " + movie + " -pix_fmt bgra");
  ASSERT_GE(decoded.size(), static_cast<size_t>(kFrames));
  decoded.resize(kFrames);
  EXPECT_EQ(decoded, FfmpegFramemd5("-f rawvideo -pix_fmt bgra -s 320x240 -i " + raw))
      << "the ARGB32 reads are the decoded frames";
  for (size_t f = 0; f < std::size(formats); ++f) {
    SCOPED_TRACE(formats[f].ffmpeg);
    const std::string out = (dir / ("reference" + std::to_string(f))).string();
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr0 -s 320x240 -i " + raw + " " +
                           formats[f].ffmpeg + " -f rawvideo " + out));
    const std::vector<BYTE> reference = ReadFile(out);
    ASSERT_EQ(ours[f].size(), reference.size());
    const size_t frameBytes = reference.size() / kFrames;
    for (int frame = 0; frame < kFrames; ++frame) {
      const auto begin = static_cast<std::ptrdiff_t>(frame * frameBytes);
      const std::vector<BYTE> a(ours[f].begin() + begin, ours[f].begin() + begin + frameBytes);
      const std::vector<BYTE> b(reference.begin() + begin, reference.begin() + begin + frameBytes);
      const double psnr = Psnr(a, b);
      EXPECT_GE(psnr, 45.0) << "frame " << frame;
    }
  }
}

}  // namespace
