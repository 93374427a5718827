// The filter-graph scaler: one graph per scaler, resized by "w"/"h" commands (seen in the trace and
// in the output sizes), its rounding, and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "VideoTestKit.h"
#include "src/av_video/av_scaler_impl.h"

namespace nvkit::av_lib::test {
namespace {

using impl::AVImageScaler;

// Feeds flat pictures to AVImageScaler one at a time, each PutImage followed by a GetImage that
// pulls the scaled picture out of the graph. Output sizes alone cannot tell a resized graph from a
// rebuilt one, so CommandsSent reads the commands from the trace, which needs a live TraceCapture.
AVFramePtr Picture(int width, int height, int64_t pts) {
  return FlatPicture(AV_PIX_FMT_YUV420P, width, height, {100, 100, 100}, pts);
}


// The commands traced since the last call, as "w" and "h" letters in order.
std::string CommandsSent() {
  std::string sent;
  for (const auto& line : nvkit::testing::TraceCapture::Lines()) {
    if (line.text.find(u"AVImageScaler::PutImage::Command(w)") != std::u16string::npos) sent += 'w';
    if (line.text.find(u"AVImageScaler::PutImage::Command(h)") != std::u16string::npos) sent += 'h';
  }
  // Emptying the trace makes each call report only the commands sent since the one before.
  nvkit::testing::TraceCapture::Clear();
  return sent;
}

TEST(AVImageScalerTest, SizeChangesGoToTheGraphAsCommands) {
  nvkit::testing::TraceCapture capture;
  auto scaler = AVImageScaler::Create(nullptr, {});
  // A request of 0x0 means the source size. The first step sends nothing because the graph starts
  // at 640x360, the third must send both commands to get back from 1280x720, and the fourth
  // repeats the size and sends none.
  const struct {
    int width, height;
    const char* commands;
    int out_w, out_h;
  } steps[] = {
      {0, 0, "", 640, 360}, {1280, 720, "wh", 1280, 720}, {0, 0, "wh", 640, 360}, {0, 0, "", 640, 360}};
  int64_t pts = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height) + " at " + std::to_string(pts));
    ASSERT_FALSE(scaler->PutImage(Picture(640, 360, pts++).get(), {}, Request("uyvy422", step.width, step.height), 0));
    EXPECT_EQ(CommandsSent(), step.commands);
    auto image = scaler->GetImage(0);
    ASSERT_TRUE(image) << image.Error().message();
    EXPECT_EQ(image.Value()->width, step.out_w);
    EXPECT_EQ(image.Value()->height, step.out_h);
    EXPECT_EQ(image.Value()->format, AV_PIX_FMT_UYVY422);
  }
  EXPECT_EQ(scaler->SourceFormat().width, 640);
  EXPECT_EQ(scaler->TargetFormat().pixel_format, "uyvy422");
}

TEST(AVImageScalerTest, RequestRoundedToTheChromaGrid) {
  auto scaler = AVImageScaler::Create(nullptr, {});
  // 4:2:0 chroma needs even sizes, and the request is rounded up: 1919 to 1920 and 1079 to 1080.
  ASSERT_FALSE(scaler->PutImage(Picture(1920, 1080, 0).get(), {}, Request("yuv420p", 1919, 1079), 0));
  auto image = scaler->GetImage(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.Value()->width, 1920);
  EXPECT_EQ(image.Value()->height, 1080);
}

TEST(AVImageScalerTest, Refusals) {
  nvkit::testing::TraceCapture capture;
  auto scaler = AVImageScaler::Create(nullptr, {});
  EXPECT_EQ(scaler->GetImage(0).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(scaler->PutImage(nullptr, {}, {}, 0), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(scaler->PutImage(Picture(64, 64, 0).get(), {}, Request("no_such_format", 32, 32), 0),
            make_error_code(NvError::InvalidFormat));
  // The refused puts leave the scaler usable, and an empty format name is accepted.
  ASSERT_FALSE(scaler->PutImage(Picture(64, 64, 0).get(), {}, Request("", 32, 32), 0));
  ASSERT_TRUE(scaler->GetImage(0));
  // Cleared so that the trace line searched for below can only come from the next GetImage.
  nvkit::testing::TraceCapture::Clear();
  EXPECT_EQ(scaler->GetImage(0).Error(), make_error_code(NvError::Unexpected));  // nothing more to give
  bool traced = false;
  for (const auto& line : nvkit::testing::TraceCapture::Lines())
    traced |= line.level == 2 && line.text.find(u") Frame_Get()=") != std::u16string::npos;
  EXPECT_TRUE(traced);
  // Reset returns the scaler to the state before its first put, with the same error.
  scaler->Reset();
  EXPECT_EQ(scaler->GetImage(0).Error(), make_error_code(NvError::NotInitialized));
}

}  // namespace
}  // namespace nvkit::av_lib::test
