// The image overlay against ffmpeg's overlay filter, its graph kept and rebuilt, and the alpha
// plane it gives overlays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NvTraceCapture.h"
#include "VideoTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/av_video/av_overlay_impl.h"

namespace nvkit::av_lib::test {
namespace {

using impl::AVImageOverlay;

// Composes pictures through AVImageOverlay and judges the result in two ways: against the MD5s
// ffmpeg gives for the same clips, or by single samples of flat pictures, whose values can be
// worked out by hand and are read through Sample. OverlayDescription and UpdateAlpha are also
// called directly, without a composer, to check the filter text and the alpha plane separately.
// How often the graph is built cannot be seen in the pictures, so that test counts trace lines
// while a TraceCapture is alive.
int Sample(const AVFrame* frame, int plane, int x, int y) {
  const uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
  // The row offset is in bytes, as linesize is, while x counts samples: x = 5 in a 10-bit plane
  // reads bytes 10 and 11 of the row.
  if (av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format))->comp[0].depth > 8)
    return reinterpret_cast<const uint16_t*>(row)[x];
  return row[x];
}

TEST(AVImageOverlayTest, MatchesFfmpegOverlayFilter) {
  const std::string base = PatternClip(1920, 1080);
  // The half-transparent source makes the comparison cover blending and not just copying. FFV1 is
  // lossless and keeps the alpha plane, so both sides blend the same overlay samples.
  const std::string overlay = ClipMake("overlay640x360.mkv",
                                       "-f lavfi -i testsrc2=size=640x360:rate=25:alpha=160 -frames:v 3 "
                                       "-pix_fmt yuva420p -c:v ffv1");
  ASSERT_FALSE(base.empty());
  ASSERT_FALSE(overlay.empty());
  // Position and format option must equal what the composer uses for a yuv420p base at {200, 100};
  // a difference in either changes every MD5.
  const auto expected = FfmpegMd5s("-i '" + base + "' -i '" + overlay +
                                   "' -filter_complex \"[0][1]overlay=x=200:y=100:format=yuv420\" -pix_fmt yuv420p");
  std::vector<AVFramePtr> bases = DecodeFrames(base);
  const std::vector<AVFramePtr> overlays = DecodeFrames(overlay);
  ASSERT_EQ(bases.size(), 3u);
  ASSERT_EQ(overlays.size(), 3u);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(overlays[0]->format, AV_PIX_FMT_YUVA420P);
  auto composer = AVImageOverlay::Create(nullptr);
  // One composer takes all three pairs, so the later frames also check that nothing left over from
  // an earlier one leaks into the picture.
  for (size_t i = 0; i < bases.size(); ++i) {
    auto composed = composer->OverlayFrame(bases[i], overlays[i].get(), {200, 100}, {});
    ASSERT_TRUE(composed) << composed.Error().message();
    EXPECT_FALSE(bases[i]);  // taken over
    EXPECT_EQ(FrameMd5(composed.Value().get()), expected[i]) << "frame " << i;
  }
}

TEST(AVImageOverlayTest, FormatOptionFollowsTheBase) {
  // Bases with alpha expect the option of the same layout without alpha, so the output loses that
  // plane. An empty option stands for no ":format=" part at all.
  const struct {
    const char* base;
    const char* option;
  } cases[] = {{"yuv420p", "yuv420"},       {"yuva422p", "yuv422"}, {"yuv444p10le", "yuv444p10"},
               {"gbrap", "gbrp"},           {"bgra", "rgb"},        {"yuvj420p", ""},
               {"nv12", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string description = impl::OverlayDescription(c.base);
    const std::string option = *c.option ? std::string(":format=") + c.option : std::string();
    // The text holds x=200:y=100 whatever the caller wants, since the function gets only the
    // base's format name.
    EXPECT_EQ(description, "[0:v] setpts=N [overlay_base];[1:v] setpts=N [overlay_image];"
                           "[overlay_base][overlay_image] overlay=x=200:y=100:repeatlast=0" +
                               option + " [out]");
  }
}

TEST(AVImageOverlayTest, OneGraphPerFormatsAndRebuiltAfterASizeChange) {
  nvkit::testing::TraceCapture capture;
  auto composer = AVImageOverlay::Create(nullptr);
  const AVFramePtr overlay = FlatPicture(AV_PIX_FMT_YUVA420P, 64, 64, {200, 128, 128, 255});
  // The first two bases share a size and the third differs, so three pictures need two graphs.
  // Distinct pts values show that each result carries the time of its own base.
  const struct {
    int width, height;
    int64_t pts;
  } bases[] = {{1920, 1080, 10}, {1920, 1080, 11}, {1280, 720, 12}};
  for (const auto& b : bases) {
    AVFramePtr base = FlatPicture(AV_PIX_FMT_YUV420P, b.width, b.height, {16, 128, 128}, b.pts);
    auto composed = composer->OverlayFrame(base, overlay.get(), {8, 8}, {});
    ASSERT_TRUE(composed) << composed.Error().message();
    EXPECT_EQ(composed.Value()->width, b.width);
    EXPECT_EQ(composed.Value()->pts, b.pts);
    // With alpha 255 the overlay's 200 replaces the base's 16 completely. (8, 8) is the overlay's
    // first sample and (7, 7) lies just outside, which pins the position to the pixel.
    EXPECT_EQ(Sample(composed.Value().get(), 0, 8, 8), 200);
    EXPECT_EQ(Sample(composed.Value().get(), 0, 7, 7), 16);
  }
  int builds = 0;
  std::vector<std::u16string> reinits;
  for (const auto& line : nvkit::testing::TraceCapture::Lines()) {
    // The counts rest on the wording of the trace messages; changing that text means changing
    // these searches too.
    if (line.text.find(u") base:") != std::u16string::npos) ++builds;
    if (line.text.find(u"-> REINIT(") != std::u16string::npos) {
      EXPECT_EQ(line.level, 3u);
      reinits.push_back(line.text);
    }
  }
  // The new size builds the graph again before any put (FFmpeg's video buffer sources take a frame of
  // another size without refusing it, and an overlay of another size would be drawn wrongly), so no
  // put is refused.
  EXPECT_TRUE(reinits.empty());
  EXPECT_EQ(builds, 2);
}

TEST(AVImageOverlayTest, UpdateAlphaPlanes) {
  // Half of 255 is 127.5: a freshly written plane is expected to hold 128, a multiplied one 127,
  // so the two paths round differently.
  const struct {
    const char* name;
    AVPixelFormat format;
    int alpha_in;
    double factor;
    bool replace;
    AVPixelFormat result;
    int alpha_out;
  } cases[] = {
      {"no alpha, half", AV_PIX_FMT_YUV420P, 0, 0.5, false, AV_PIX_FMT_YUVA420P, 128},
      {"own alpha multiplied", AV_PIX_FMT_YUVA420P, 255, 0.5, false, AV_PIX_FMT_YUVA420P, 127},
      {"own alpha replaced", AV_PIX_FMT_YUVA420P, 255, 0.5, true, AV_PIX_FMT_YUVA420P, 128},
      {"10-bit opaque", AV_PIX_FMT_YUV420P10LE, 0, 1.0, false, AV_PIX_FMT_YUVA420P10LE, 1023},
      {"gbrp transparent", AV_PIX_FMT_GBRP, 0, 0.0, false, AV_PIX_FMT_GBRAP, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Odd sizes make the subsampled chroma planes round up, to 17x9 for 4:2:0, while the alpha
    // plane must still cover all 33x17 samples. (32, 16) is its last one.
    AVFramePtr original = FlatPicture(c.format, 33, 17, {100, 128, 128, c.alpha_in});
    // The clone shares its buffers with the original, so multiplying the alpha in place would show
    // up in the original as well.
    AVFramePtr image(av_frame_clone(original.get()));
    auto updated = impl::UpdateAlpha(image.get(), {c.factor, c.replace, nullptr});
    ASSERT_TRUE(updated);
    EXPECT_EQ(image->format, c.result);
    for (const auto& [x, y] : {std::pair{0, 0}, {32, 16}, {17, 5}}) EXPECT_EQ(Sample(image.get(), 3, x, y), c.alpha_out);
    EXPECT_EQ(Sample(image.get(), 0, 32, 16), 100);
    // Formats without alpha have no plane 3, and sampling it would read through a null pointer.
    if (original->data[3]) {
      EXPECT_EQ(Sample(original.get(), 3, 0, 0), c.alpha_in);  // the shared data is kept
    }
  }
  AVFramePtr nv12 = FlatPicture(AV_PIX_FMT_NV12, 32, 32, {100, 128});
  EXPECT_EQ(impl::UpdateAlpha(nv12.get(), {0.5, false, nullptr}).Error(), make_error_code(NvError::NotSupported));
  EXPECT_EQ(impl::UpdateAlpha(nullptr, {0.5, false, nullptr}).Error(), make_error_code(NvError::InvalidArgument));
  // Without a factor there is nothing to do, and even nv12 is not refused. The result then has
  // neither a value nor an error code, so callers must look at Error() to tell this from a
  // failure.
  auto nothing = impl::UpdateAlpha(nv12.get(), {});
  EXPECT_FALSE(nothing);
  EXPECT_FALSE(nothing.Error());
}

TEST(AVImageOverlayTest, AlphaFactorOnTheOverlay) {
  const struct {
    const char* name;
    AVPixelFormat overlay;
    std::optional<double> factor;
    int luma;
  } cases[] = {
      {"yuv420p at half", AV_PIX_FMT_YUV420P, 0.5, 108},  // (216 * 128 + 0 * 127) / 255 rounded
      {"yuv420p opaque by default", AV_PIX_FMT_YUV420P, std::nullopt, 216},
      {"nv12 drawn without alpha", AV_PIX_FMT_NV12, 0.5, 216},
  };
  // UpdateAlpha refuses nv12, yet OverlayFrame must still succeed and draw it opaque, hence 216
  // despite the factor of 0.5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto composer = AVImageOverlay::Create(nullptr);
    // A base luma of 0 adds nothing to the blend, so the sample shows the overlay's share alone.
    AVFramePtr base = FlatPicture(AV_PIX_FMT_YUV420P, 256, 256, {0, 128, 128});
    const AVFramePtr overlay = FlatPicture(c.overlay, 64, 64, {216, 128, 128});
    auto composed = composer->OverlayFrame(base, overlay.get(), {0, 0}, {c.factor, false, nullptr});
    ASSERT_TRUE(composed) << composed.Error().message();
    EXPECT_NEAR(Sample(composed.Value().get(), 0, 10, 10), c.luma, 1);
    EXPECT_EQ(overlay->format, c.overlay);  // the caller's overlay is only read
  }
}

}  // namespace
}  // namespace nvkit::av_lib::test
