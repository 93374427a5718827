// The queued overlay: requests composed into their regions of a full-size target, the statuses of
// futures against deadlines on the test clock, the refusals, and the scale-and-place helper.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "VideoTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Time.h"
#include "src/av_video/av_overlay_impl.h"
#include "win/testhooks.h"

namespace nvkit::av_lib::test {
namespace {

using impl::AVImageOverlayAsync;

constexpr int64_t kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in system time
// System time counts in units of 100 ns, so an hour is 3600 x 10,000,000.
constexpr int64_t kHour = 36000000000LL;

// Rows are stepped by linesize and not by width, because FFmpeg may pad each row for alignment.
int Luma(const AVFrame* frame, int x, int y) { return frame->data[0][static_cast<ptrdiff_t>(y) * frame->linesize[0] + x]; }

// A flat square handed over as shared and read-only. The deleter has to cast the const away
// because av_frame_free takes a pointer to a writable frame pointer; it also accepts null, in case
// the picture couldn't be allocated.
std::shared_ptr<const AVFrame> Block(int luma, int size = 64) {
  AVFramePtr frame = FlatPicture(AV_PIX_FMT_YUV420P, size, size, {luma, 128, 128});
  return std::shared_ptr<const AVFrame>(frame.release(), [](const AVFrame* f) {
    AVFrame* owned = const_cast<AVFrame*>(f);
    av_frame_free(&owned);
  });
}

// The background luma is 16 and the tests draw with other values, so a 16 read back means that
// nothing was drawn there. The check is an EXPECT because ASSERT can't be used in a function that
// returns a value.
std::unique_ptr<AVImageOverlayAsync> WithTarget(int width = 1920, int height = 1080) {
  auto overlay = AVImageOverlayAsync::Create(nullptr);
  AVFramePtr target = FlatPicture(AV_PIX_FMT_YUV420P, width, height, {16, 128, 128});
  EXPECT_TRUE(overlay->SetTargetImage(target));
  return overlay;
}

// The value is set before the promise goes away, so the shared state keeps it and the future is
// ready at once. It is shared so that it can be copied into the case table and on into the queue.
ScaledImageFuture Ready(ScaledImage value) {
  std::promise<ScaledImage> promise;
  promise.set_value(std::move(value));
  return promise.get_future().share();
}

TEST(AVImageOverlayAsyncTest, RegionIsComposedIntoTheFullTarget) {
  auto overlay = WithTarget();
  // The position counts from the region's corner, not from the picture's: 100 + 10 and 50 + 10 put
  // the 64-pixel block at x 110 to 173 and y 60 to 123. The samples below test both corners, the
  // pixel just left of the block, and (10, 10), where it would lie if the region were ignored.
  ASSERT_EQ(overlay->OverlayPut({}, Block(200), {10, 10}, {}, {100, 50, 740, 410}).Value(), 1u);
  auto composed = overlay->GetComposedImage(std::nullopt);
  ASSERT_TRUE(composed) << composed.Error().message();
  const AVFrame* image = composed.Value().image.get();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1920);
  EXPECT_EQ(image->height, 1080);
  EXPECT_EQ(Luma(image, 110, 60), 200);   // the position is inside the region
  EXPECT_EQ(Luma(image, 173, 123), 200);
  EXPECT_EQ(Luma(image, 109, 60), 16);
  EXPECT_EQ(Luma(image, 10, 10), 16);
  EXPECT_EQ(composed.Value().statuses, std::vector<OverlayStatus>{OverlayStatus::kDirect});
}

TEST(AVImageOverlayAsyncTest, StatusesAgainstTheDeadline) {
  // This promise has to outlive all cases. Destroying it unfulfilled would make the future ready
  // with a broken-promise exception, and the late cases would no longer be late.
  std::promise<ScaledImage> never;
  const ScaledImageFuture pending = never.get_future().share();
  const struct {
    const char* name;
    ScaledImageFuture future;
    std::shared_ptr<const AVFrame> direct;
    OverlayStatus status;
    int luma;  // at the block's place; 16 when nothing was drawn
  } cases[] = {
      {"no future", {}, Block(60), OverlayStatus::kDirect, 60},
      {"ready future", Ready(Block(90)), Block(60), OverlayStatus::kNewFrame, 90},
      {"late with a direct image", pending, Block(60), OverlayStatus::kTimeoutDirect, 60},
      {"late without a direct image", pending, nullptr, OverlayStatus::kTimeoutOrError, 16},
      {"failed future", Ready(make_error_code(NvError::Expired)), Block(60), OverlayStatus::kTimeoutOrError, 60},
  };
  // The deadline lies an hour ahead of the real clock, and the test clock two hours ahead.
  const int64_t deadline = SystemTimeNow() - kUnixEpoch + kHour;
  CorvaneTestSetSystemTimeShift(2 * kHour);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new overlay, because a composition gives the target away.
    auto overlay = WithTarget(256, 256);
    ASSERT_TRUE(overlay->OverlayPut(c.future, c.direct, {0, 0}, {}, {}));
    auto composed = overlay->GetComposedImage(deadline);
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed.Value().statuses, std::vector<OverlayStatus>{c.status});
    EXPECT_EQ(Luma(composed.Value().image.get(), 5, 5), c.luma);
  }
  // The shift applies beyond this test, so it is set back to zero for those that follow.
  CorvaneTestSetSystemTimeShift(0);
}

TEST(AVImageOverlayAsyncTest, QueueAndTargetRules) {
  auto overlay = WithTarget(256, 256);
  EXPECT_EQ(overlay->TargetFormat().width, 256);
  // A request needs at least one source of pixels, a future or a direct image.
  EXPECT_EQ(overlay->OverlayPut({}, nullptr, {}, {}, {}).Error(), make_error_code(NvError::InvalidArgument));
  auto first = overlay->GetComposedImage(std::nullopt);  // empty queue: the target as it was
  ASSERT_TRUE(first);
  ASSERT_TRUE(first.Value().image);
  EXPECT_EQ(Luma(first.Value().image.get(), 5, 5), 16);
  EXPECT_TRUE(first.Value().statuses.empty());
  // The first composition handed the target out, so the second succeeds with no image. Callers
  // have to test the image as well as the result.
  auto second = overlay->GetComposedImage(std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.Value().image);
  ASSERT_TRUE(overlay->OverlayPut({}, Block(60), {}, {}, {}));
  // A request may be queued without a target, but composing it then fails. An empty queue without
  // a target, as just above, is no error.
  EXPECT_EQ(overlay->GetComposedImage(std::nullopt).Error(), make_error_code(NvError::OperationAborted));

  AVFramePtr audio(av_frame_alloc());
  audio->format = AV_SAMPLE_FMT_S16;
  audio->nb_samples = 64;
  audio->sample_rate = 48000;
  // For audio, av_frame_get_buffer works out the size from format, sample count and channel
  // layout, so all three must be set first.
  av_channel_layout_default(&audio->ch_layout, 2);
  ASSERT_GE(av_frame_get_buffer(audio.get(), 0), 0);
  EXPECT_EQ(overlay->SetTargetImage(audio).Error(), make_error_code(NvError::UnsupportedMediatype));
  EXPECT_TRUE(audio);  // the caller keeps it
  const NvVideoFormat none = overlay->TargetFormat();  // the target went with the failed composition
  EXPECT_TRUE(NvVideoFormat::IsEmpty(&none));
}

TEST(AVImageOverlayAsyncTest, OverlayWithScalePutScalesAndPlacesOnThePool) {
  auto scaler = impl::AVImageScalerAsync::Create(nullptr, {});
  auto overlay = AVImageOverlayAsync::Create(nullptr);
  // Alpha is 255 throughout, so the blend gives exactly 200 and the edges can be checked with
  // plain equality.
  const AVFramePtr image = FlatPicture(AV_PIX_FMT_YUVA420P, 640, 360, {200, 128, 128, 255});
  impl::OverlayPlacement placement;
  placement.position = {100, 100};
  placement.width = 320;
  placement.height = 180;
  // The helper takes the scaled picture's pixel format from the target, so it can't start before a
  // target is set. The same call succeeds below once there is one.
  EXPECT_EQ(impl::OverlayWithScalePut(overlay.get(), scaler.get(), image.get(), placement, {}, nullptr, std::nullopt)
                .Error(),
            make_error_code(NvError::NotReady));
  EXPECT_EQ(impl::OverlayWithScalePut(nullptr, scaler.get(), image.get(), placement, {}, nullptr, std::nullopt).Error(),
            make_error_code(NvError::InvalidArgument));
  AVFramePtr target = FlatPicture(AV_PIX_FMT_YUV420P, 1920, 1080, {16, 128, 128});
  ASSERT_TRUE(overlay->SetTargetImage(target));
  auto put = impl::OverlayWithScalePut(overlay.get(), scaler.get(), image.get(), placement, {}, nullptr, std::nullopt);
  ASSERT_TRUE(put) << put.Error().message();
  EXPECT_EQ(put.Value().second, 1u);
  // get waits until the scaler has finished. The composition after it therefore finds the future
  // ready and reports kNewFrame, whatever the speed of the machine.
  const ScaledImage& scaled = put.Value().first.get();
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled.Value()->width, 320);
  EXPECT_EQ(scaled.Value()->format, AV_PIX_FMT_YUVA420P);  // the alpha variant of the target's format
  auto composed = overlay->GetComposedImage(std::nullopt);
  ASSERT_TRUE(composed);
  EXPECT_EQ(composed.Value().statuses, std::vector<OverlayStatus>{OverlayStatus::kNewFrame});
  const AVFrame* out = composed.Value().image.get();
  EXPECT_EQ(Luma(out, 100, 100), 200);
  // The picture is 320 x 180 at (100, 100), so its last pixel is (419, 279). One step further, and
  // one step before the first pixel, the background must be untouched.
  EXPECT_EQ(Luma(out, 419, 279), 200);
  EXPECT_EQ(Luma(out, 420, 280), 16);
  EXPECT_EQ(Luma(out, 99, 99), 16);
}

}  // namespace
}  // namespace nvkit::av_lib::test
