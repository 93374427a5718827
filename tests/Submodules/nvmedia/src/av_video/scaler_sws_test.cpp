// The libswscale scaler against ffmpeg's scale filter (MD5s of the same decoded pictures), field by
// field for interlaced targets, and its rounding, sizing, context and image rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterTestKit.h"
#include "VideoTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/av_video/av_scaler_impl.h"

namespace nvkit::av_lib::test {
namespace {

using impl::AVImageScalerSWS;

// Scales decoded clips and flat pictures with AVImageScalerSWS, where PutImage does the work for
// one picture and GetImage hands it out. Pixel results are compared by MD5 with ffmpeg's scale
// filter run on the same clip, so a change of algorithm or rounding shows up at once. The other
// tests look at sizes, formats and error codes, and several put more than once to the same scaler
// to see what carries over.
std::vector<std::string> ScaledMd5s(const std::string& clip, const std::string& filters, const std::string& pixFmt) {
  return FfmpegMd5s("-i '" + clip + "' -vf " + filters + " -pix_fmt " + pixFmt);
}

// One field of an interleaved picture, as a frame view over its lines.
std::string FieldMd5(const AVFrame* frame, int bottom) {
  // The clone shares the pixels but has its own size, pointers and strides, so the caller's frame
  // stays as it is.
  AVFramePtr view(av_frame_clone(frame));
  view->height /= 2;
  for (int i = 0; i < 4; ++i) {
    if (view->data[i] && bottom) view->data[i] += view->linesize[i];
    view->linesize[i] *= 2;
  }
  return FrameMd5(view.get());
}

// Eight threads by default, so tests that don't name a count run the threaded setup.
std::unique_ptr<AVImageScalerSWS> Scaler(int threads = 8) {
  return AVImageScalerSWS::Create(Props({{"threads", NvValue(threads)}}), {});
}


TEST(AVImageScalerSWSTest, MatchesFfmpegScaleFilter) {
  const std::string clip = PatternClip(640, 360);
  ASSERT_FALSE(clip.empty());
  const std::vector<AVFramePtr> frames = DecodeFrames(clip);
  ASSERT_EQ(frames.size(), 3u);
  // Each format runs with 1 and with 8 threads against the same reference, so splitting the work
  // must not change a single byte.
  const struct {
    const char* pix_fmt;
    int width, height, threads;
  } cases[] = {{"yuv420p", 1280, 720, 1}, {"yuv420p", 1280, 720, 8}, {"uyvy422", 1920, 1080, 1},
               {"uyvy422", 1920, 1080, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pix_fmt) + " threads " + std::to_string(c.threads));
    // Bicubic is named explicitly because the MD5s match only when both sides use the same
    // algorithm.
    const auto expected = ScaledMd5s(
        clip, "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":flags=bicubic", c.pix_fmt);
    ASSERT_EQ(expected.size(), frames.size());
    auto scaler = Scaler(c.threads);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_FALSE(scaler->PutImage(frames[i].get(), {}, Request(c.pix_fmt, c.width, c.height), 0));
      auto image = scaler->GetImage(0);
      ASSERT_TRUE(image);
      EXPECT_EQ(image.Value()->width, c.width);
      EXPECT_EQ(image.Value()->height, c.height);
      EXPECT_EQ(FrameMd5(image.Value().get()), expected[i]) << "frame " << i;
    }
  }
}

TEST(AVImageScalerSWSTest, InterlacedTargetScalesEachField) {
  const std::string clip = PatternClip(1920, 1080);
  ASSERT_FALSE(clip.empty());
  const std::vector<AVFramePtr> frames = DecodeFrames(clip);
  ASSERT_FALSE(frames.empty());
  // Each field of the 1080-line clip has 540 lines and is scaled to 288, half of the 576-line
  // target. Scaling the whole picture at once would mix lines of both fields and match neither
  // list.
  const auto top = ScaledMd5s(clip, "field=top,scale=720:288:flags=bicubic", "yuv420p");
  const auto bottom = ScaledMd5s(clip, "field=bottom,scale=720:288:flags=bicubic", "yuv420p");
  ASSERT_EQ(top.size(), frames.size());
  ASSERT_EQ(bottom.size(), frames.size());
  NvVideoFormat request = Request("", 720, 576);
  request.field_order = eNvFieldsOrder::TopFirst;
  auto scaler = Scaler();
  for (size_t i = 0; i < frames.size(); ++i) {
    // The flags and colours below are set on a clone, which leaves the decoded frame unchanged.
    AVFramePtr input(av_frame_clone(frames[i].get()));
    // The input is marked interlaced with the top field first, in agreement with the field order
    // of the request.
    compat::FrameInterlaceSet(input.get(), true, true);
    input->color_primaries = AVCOL_PRI_BT709;
    input->colorspace = AVCOL_SPC_BT709;
    input->color_range = AVCOL_RANGE_MPEG;
    // Gives 0, 40 and 80, so a time kept from an earlier picture would be noticed.
    input->pts = 40 * static_cast<int64_t>(i);
    ASSERT_FALSE(scaler->PutImage(input.get(), {}, request, 0));
    auto image = scaler->GetImage(0);
    ASSERT_TRUE(image);
    const AVFrame* out = image.Value().get();
    ASSERT_EQ(out->width, 720);
    ASSERT_EQ(out->height, 576);
    EXPECT_EQ(FieldMd5(out, 0), top[i]) << "frame " << i;
    EXPECT_EQ(FieldMd5(out, 1), bottom[i]) << "frame " << i;
    EXPECT_TRUE(compat::FrameInterlaced(out));
    EXPECT_TRUE(compat::FrameTopFieldFirst(out));
    EXPECT_EQ(out->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(out->colorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(out->color_range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(out->pts, input->pts);
  }
}

AVFramePtr Picture(int width, int height, AVColorRange range = AVCOL_RANGE_MPEG) {
  AVFramePtr frame = FlatPicture(AV_PIX_FMT_YUV420P, width, height);
  frame->color_range = range;
  return frame;
}

TEST(AVImageScalerSWSTest, TargetSizes) {
  // A side of 0 is derived from the other by the source's aspect: 1280 * 1080 / 1920 = 720, and
  // 540 * 1920 / 1080 = 960. Only subsampled formats are rounded to even sizes, so yuv444p keeps
  // 1919x1079.
  const struct {
    const char* name;
    int src_w, src_h;
    NvVideoFormat request;
    int width, height;
  } cases[] = {
      {"rounded to the chroma grid", 1920, 1080, Request("yuv420p", 1919, 1079), 1920, 1080},
      {"width alone keeps the aspect", 1920, 1080, Request("", 1280, 0), 1280, 720},
      {"height alone keeps the aspect", 1920, 1080, Request("", 0, 540), 960, 540},
      {"empty request keeps the source", 640, 360, Request("", 0, 0), 640, 360},
      {"yuv444p is not rounded", 1920, 1080, Request("yuv444p", 1919, 1079), 1919, 1079},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scaler = Scaler();
    ASSERT_FALSE(scaler->PutImage(Picture(c.src_w, c.src_h).get(), {}, c.request, 0));
    // The target size is already settled after the put, before the image is fetched.
    EXPECT_EQ(scaler->TargetFormat().width, c.width);
    EXPECT_EQ(scaler->TargetFormat().height, c.height);
    auto image = scaler->GetImage(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.Value()->width, c.width);
    EXPECT_EQ(image.Value()->height, c.height);
  }
}

TEST(AVImageScalerSWSTest, CropIsAppliedBeforeScaling) {
  auto scaler = Scaler();
  const AVFramePtr picture = Picture(640, 360);
  // The first and third crop values shorten the width, 640 - 10 - 30 = 600, the second and fourth
  // the height, 360 - 20 - 40 = 300. SourceFormat reports the size after the crop.
  ASSERT_FALSE(scaler->PutImage(picture.get(), {10, 20, 30, 40}, Request("", 0, 0), 0));
  EXPECT_EQ(scaler->SourceFormat().width, 600);
  EXPECT_EQ(scaler->SourceFormat().height, 300);
  EXPECT_EQ(picture->width, 640);  // the caller's image is untouched
}

TEST(AVImageScalerSWSTest, Refusals) {
  auto scaler = Scaler();
  EXPECT_EQ(scaler->GetImage(0).Error(), make_error_code(NvError::NotReady));
  EXPECT_EQ(scaler->PutImage(nullptr, {}, {}, 0), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(scaler->PutImage(Picture(64, 64).get(), {}, Request("no_such_format", 32, 32), 0),
            make_error_code(NvError::InvalidFormat));
  // Cropping 40 + 40 from a width of 64 leaves nothing, and the refusal comes back as an FFmpeg
  // error code.
  EXPECT_TRUE(IsAVError(scaler->PutImage(Picture(64, 64).get(), {40, 0, 40, 0}, {}, 0)));
  // None of the refused puts leaves an image behind, so the error is the same as before the first
  // put.
  EXPECT_EQ(scaler->GetImage(0).Error(), make_error_code(NvError::NotReady));
}

TEST(AVImageScalerSWSTest, ImageIsTakenOnceUnlessPeeked) {
  auto scaler = Scaler();
  ASSERT_FALSE(scaler->PutImage(Picture(64, 64).get(), {}, Request("", 32, 32), 0));
  // Peeking leaves the image in the scaler, so the plain GetImage after it still succeeds.
  auto peeked = scaler->GetImage(kScalerGetPeek);
  auto taken = scaler->GetImage(0);
  ASSERT_TRUE(peeked);
  ASSERT_TRUE(taken);
  // Equal pointers mean shared pixels: writing into one of the two frames would change the other.
  EXPECT_EQ(peeked.Value()->data[0], taken.Value()->data[0]);  // one picture, two references
  auto again = scaler->GetImage(0);
  EXPECT_FALSE(again);
  // An image already taken thus differs from a scaler that never had a successful put, which
  // answers NotReady.
  EXPECT_FALSE(again.Error());  // no image yet: a result without a value or a code
}

TEST(AVImageScalerSWSTest, FormatsFollowTheInputNotTheRequestColours) {
  auto scaler = Scaler();
  NvVideoFormat request = Request("", 32, 32);
  ASSERT_FALSE(scaler->PutImage(Picture(64, 64).get(), {}, request, 0));
  EXPECT_EQ(scaler->SourceFormat().color_range, ColorRange::MPEG);
  request.color_range = ColorRange::JPEG;  // colour fields of a request are not applied
  ASSERT_FALSE(scaler->PutImage(Picture(64, 64).get(), {}, request, 0));
  EXPECT_EQ(scaler->TargetFormat().color_range, ColorRange::MPEG);
  // The same scaler must notice that the input's range has changed and report it for both source
  // and target.
  ASSERT_FALSE(scaler->PutImage(Picture(64, 64, AVCOL_RANGE_JPEG).get(), {}, request, 0));
  EXPECT_EQ(scaler->SourceFormat().color_range, ColorRange::JPEG);
  EXPECT_EQ(scaler->TargetFormat().color_range, ColorRange::JPEG);
  // Reset drops the waiting image as well as the formats, so the source format reads as empty
  // again.
  scaler->Reset();
  EXPECT_EQ(scaler->GetImage(0).Error(), make_error_code(NvError::NotReady));
  const NvVideoFormat source = scaler->SourceFormat();
  EXPECT_TRUE(NvVideoFormat::IsEmpty(&source));
}

}  // namespace
}  // namespace nvkit::av_lib::test
