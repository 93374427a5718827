// The decoder tests' media are made once by ffmpeg (FfmpegMakeOnce of the test support): a run
// that fails leaves no file that a later call would take for made.
#include <filesystem>
#include <string>

#include "FileFFMTestSupport.h"

namespace corvane::test::fileffm {
namespace {

TEST(TestMedia, AFailedFfmpegRunLeavesNothingForALaterCallToTakeForMade) {
  const std::filesystem::path dir = MakeTempDir("media");
  const std::filesystem::path out = dir / "clip.mp4";
  const std::string clip = "-f lavfi -i testsrc2=size=64x64:rate=25 -t 0.2 -c:v libx264 -preset ";
  // ffmpeg creates its output file before it refuses the preset.
  EXPECT_FALSE(FfmpegMakeOnce(out, clip + "nosuch"));
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a failed run left a file behind";
  ASSERT_TRUE(FfmpegMakeOnce(out, clip + "ultrafast"));
  EXPECT_EQ(1, ProbeOf(out).video);
  EXPECT_TRUE(FfmpegMakeOnce(out, clip + "nosuch")) << "made once: an existing file is kept";
}

}  // namespace
}  // namespace corvane::test::fileffm
