// The overlay renderer: the target's states and conversion, the block pixel formats, the block
// cache across frames (one scale for an unchanged block, entries of blocks no longer put go), the
// states of drawn blocks, late and failed scales at a deadline, the composed frame's time, and the
// group walk into the renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "../links/LinkTestKit.h"
#include "VideoTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Time.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/complex/overlay/overlay_group.h"
#include "src/complex/overlay/overlay_renderer.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::impl;
using av_lib::AVFramePtr;
using av_lib::test::FlatPicture;

std::shared_ptr<IMediaFrame> Media(AVFramePtr frame) {
  auto wrapped = av_lib::frame::Wrap(std::move(frame), nullptr, AVRational{1, 25});
  EXPECT_TRUE(wrapped) << wrapped.Error().message();
  return wrapped ? wrapped.Value() : nullptr;
}

std::shared_ptr<IMediaFrame> Flat(AVPixelFormat format, int width, int height, std::vector<int> values) {
  return Media(FlatPicture(format, width, height, std::move(values)));
}

int LumaAt(const std::shared_ptr<IMediaFrame>& frame, int x, int y) {
  auto unwrapped = av_lib::frame::Unwrap(frame);
  const AVFrame* picture = unwrapped.Value().frame.get();
  return picture->data[0][static_cast<ptrdiff_t>(y) * picture->linesize[0] + x];
}

OverlayBlockDesc Desc(const std::shared_ptr<IMediaFrame>& image, double width, std::optional<uint64_t> uid,
                      Units units = Units::kRatio, double x = 0) {
  OverlayBlockDesc desc;
  desc.image = image;
  desc.destination.width = width;
  desc.destination.x = x;
  desc.destination.units = units;
  desc.uid = uid;
  return desc;
}

TEST(OverlayRenderer, TargetStatesAndConversion) {
  const auto renderer = OverlayRenderer::Create(nullptr);
  EXPECT_FALSE(renderer->GetTargetFormat());
  EXPECT_EQ(renderer->OverlayPut(Desc(Flat(AV_PIX_FMT_YUV420P, 64, 64, {1, 128, 128}), 0.5, 1), {}).Error(),
            make_error_code(NvError::NotReady));
  EXPECT_EQ(renderer->GetComposedImage(std::nullopt, nullptr).Error(), make_error_code(NvError::NotReady));
  const auto target = Flat(AV_PIX_FMT_YUV420P, 320, 180, {16, 128, 128});
  ASSERT_FALSE(renderer->SetTargetImage(target, false));
  EXPECT_EQ(renderer->SetTargetImage(target, false), make_error_code(NvError::WrongState));
  EXPECT_EQ(renderer->GetTargetFormat()->VideoConst()->pixel_format, "yuv420p");
  // No blocks: the target comes back unchanged.
  auto composed = renderer->GetComposedImage(std::nullopt, target);
  ASSERT_TRUE(composed) << composed.Error().message();
  EXPECT_EQ(LumaAt(composed.Value(), 100, 100), 16);
  EXPECT_FALSE(renderer->GetTargetFormat());

  // A format not drawn on is converted, synchronously or on the pool.
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async);
    ASSERT_FALSE(renderer->SetTargetImage(Flat(AV_PIX_FMT_NV12, 320, 180, {60, 128}), async));
    const auto format = renderer->GetTargetFormat();
    ASSERT_TRUE(format);
    const auto& supported = OverlayRenderer::SupportedFormats();
    EXPECT_NE(std::find(supported.begin(), supported.end(), av_get_pix_fmt(format->VideoConst()->pixel_format.c_str())),
              supported.end());
    composed = renderer->GetComposedImage(std::nullopt, nullptr);
    ASSERT_TRUE(composed) << composed.Error().message();
    EXPECT_EQ(LumaAt(composed.Value(), 10, 10), 60);
  }
  EXPECT_EQ(renderer->SetTargetImage(nullptr, false), make_error_code(NvError::WrongMediatype));
}

TEST(OverlayRenderer, BlockPixelFormats) {
  const std::tuple<AVPixelFormat, AVPixelFormat, AVPixelFormat> cases[] = {
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA420P},
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUVA420P},
      {AV_PIX_FMT_YUVA444P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P},
      {AV_PIX_FMT_YUVA422P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA422P},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_GBRAP, AV_PIX_FMT_RGB24, AV_PIX_FMT_GBRP},
      {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUVA444P, AV_PIX_FMT_YUVA422P10LE},
  };
  for (const auto& [target, source, expected] : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(target));
    EXPECT_EQ(BlockPixelFormat(target, source), expected);
  }
}

TEST(OverlayRenderer, TheCacheAcrossFrames) {
  const auto renderer = OverlayRenderer::Create(nullptr);
  const auto block = Flat(AV_PIX_FMT_YUV420P, 640, 360, {200, 128, 128});
  const auto other = Flat(AV_PIX_FMT_YUV420P, 320, 180, {100, 128, 128});
  const auto frame = [&](std::vector<OverlayBlockDesc> descs) {
    EXPECT_FALSE(renderer->SetTargetImage(Flat(AV_PIX_FMT_YUV420P, 640, 360, {16, 128, 128}), false));
    std::vector<BlockCacheState> states;
    for (const auto& desc : descs) states.push_back(renderer->OverlayPut(desc, {}).Value().second);
    auto composed = renderer->GetComposedImage(std::nullopt, nullptr);
    EXPECT_TRUE(composed) << composed.Error().message();
    return std::pair{states, composed ? composed.Value() : nullptr};
  };
  // Frame 1: a scale is asked for the half-width block; a picture of the required size is drawn as it is.
  auto [states, image] = frame({Desc(block, 0.5, 1), Desc(other, 320, 2, Units::kPixels, 320)});
  EXPECT_EQ(states, (std::vector{BlockCacheState::kScaling, BlockCacheState::kDirect}));
  EXPECT_EQ(renderer->GetBlockStates(),
            (IOverlayRenderer::BlockStates{{1, BlockCacheState::kScaled}, {2, BlockCacheState::kDirect}}));
  EXPECT_EQ(LumaAt(image, 10, 10), 200);
  EXPECT_EQ(LumaAt(image, 330, 10), 100);
  EXPECT_EQ(LumaAt(image, 10, 200), 16);
  // Frame 2: the unchanged block is not scaled again; block 2 is not put and leaves the cache.
  std::tie(states, image) = frame({Desc(block, 0.5, 1)});
  EXPECT_EQ(states, std::vector{BlockCacheState::kScaled});
  // Drawn from the cached picture.
  EXPECT_EQ(renderer->GetBlockStates(), (IOverlayRenderer::BlockStates{{1, BlockCacheState::kDirect}}));
  EXPECT_EQ(LumaAt(image, 330, 10), 16);
  // Frame 3: one uid put twice is drawn twice, both at its last placement.
  std::tie(states, image) = frame({Desc(other, 160, 2, Units::kPixels), Desc(other, 160, 2, Units::kPixels, 400)});
  EXPECT_EQ(states, (std::vector{BlockCacheState::kScaling, BlockCacheState::kScaling}));
  EXPECT_EQ(LumaAt(image, 10, 10), 16);
  EXPECT_EQ(LumaAt(image, 410, 10), 100);
  EXPECT_EQ(LumaAt(image, 200, 10), 16);
  EXPECT_EQ(renderer->RemoveBlocks({7, 2}), std::vector<uint64_t>{2});
  EXPECT_TRUE(renderer->GetBlockStates().empty());
}

// The block scaler of the renderer, whose scales of the held uids stay unfinished until Release:
// the real scaler does the work, the test decides when its pictures arrive.
class HeldScaler final : public av_lib::IAVImageScalerAsync {
 public:
  void Hold(uint64_t uid) { held_.insert(static_cast<int64_t>(uid)); }
  // Ends every held scale with its picture, or with `error`.
  void Release(std::error_code error = {}) {
    for (auto& [promise, real] : waiting_) {
      const av_lib::ScaledImage& scaled = real.get();
      if (error || !scaled)
        promise.set_value(av_lib::ScaledImage(error ? error : scaled.Error()));
      else
        promise.set_value(av_lib::ScaledImage(scaled.Value()));
    }
    waiting_.clear();
    held_.clear();
  }
  // Waits until the uid's last scale that is not held has finished.
  void Finish(uint64_t uid) { last_.at(static_cast<int64_t>(uid)).wait(); }

  nvbase::NvResult<int64_t> PutImage(const AVFrame* image, const av_lib::ImageCrop& crop, const NvVideoFormat& target,
                                     std::optional<int64_t> uid, int32_t flags) override {
    return real_->PutImage(image, crop, target, uid, flags);
  }
  nvbase::NvResult<NvVideoFormat> TargetFormat(int64_t uid) const override { return real_->TargetFormat(uid); }
  nvbase::NvResult<av_lib::ScaledImageFuture> GetImage(int64_t uid) override {
    auto real = real_->GetImage(uid);
    if (!real) return real;
    if (!held_.count(uid)) return last_[uid] = real.Value();
    std::promise<av_lib::ScaledImage> promise;
    av_lib::ScaledImageFuture handed = promise.get_future().share();
    waiting_.emplace_back(std::move(promise), real.Value());
    return handed;
  }
  nvbase::NvResult<std::pair<av_lib::ScaledImageFuture, NvVideoFormat>> Take(int64_t uid) override {
    return real_->Take(uid);
  }
  std::vector<int64_t> Uids(bool all) const override { return real_->Uids(all); }
  size_t Clear() override { return real_->Clear(); }

 private:
  std::shared_ptr<av_lib::IAVImageScalerAsync> real_ =
      av_lib::impl::AVImageScalerAsync::Create(nullptr, OverlayRenderer::SupportedFormats());
  std::set<int64_t> held_;
  std::vector<std::pair<std::promise<av_lib::ScaledImage>, av_lib::ScaledImageFuture>> waiting_;
  std::map<int64_t, av_lib::ScaledImageFuture> last_;
};

// Three blocks in a row, each a quarter of the width: 1 at x 0, 2 at x 160, 3 at x 320. With the
// deadline passed, block 1's new scale is late and its previous picture is drawn (5), block 2 has
// none and is not drawn (4), and block 3, whose new picture came in time after a late block, is
// drawn from it while its cache keeps the scale (5). Without a deadline all three are taken in (3);
// a failed scale is state 4 and is asked again at the block's next put; a deadline ahead is waited
// for.
TEST(OverlayRenderer, LateAndFailedScalesAtTheDeadline) {
  const auto scaler = std::make_shared<HeldScaler>();
  const auto renderer = std::make_shared<OverlayRenderer>(scaler, av_lib::impl::AVImageOverlayAsync::Create(nullptr));
  const auto picture = [](int luma) { return Flat(AV_PIX_FMT_YUV420P, 640, 360, {luma, 128, 128}); };
  struct Put {
    uint64_t uid;
    int luma;
  };
  using States = IOverlayRenderer::BlockStates;
  const auto frame = [&](const std::vector<Put>& puts, std::optional<int64_t> deadline) {
    EXPECT_FALSE(renderer->SetTargetImage(Flat(AV_PIX_FMT_YUV420P, 640, 360, {16, 128, 128}), false));
    for (const Put& put : puts)
      EXPECT_TRUE(renderer->OverlayPut(Desc(picture(put.luma), 0.25, put.uid, Units::kRatio, 0.25 * (put.uid - 1)), {}));
    for (const Put& put : puts)
      if (put.uid == 3) scaler->Finish(3);
    auto composed = renderer->GetComposedImage(deadline, nullptr);
    EXPECT_TRUE(composed) << composed.Error().message();
    return composed ? std::vector{LumaAt(composed.Value(), 10, 10), LumaAt(composed.Value(), 170, 10),
                                  LumaAt(composed.Value(), 330, 10)}
                    : std::vector<int>{};
  };
  const int64_t passed = SystemTimeNow() - 10000000;

  EXPECT_EQ(frame({{1, 140}, {3, 60}}, std::nullopt), (std::vector{140, 16, 60}));
  EXPECT_EQ(renderer->GetBlockStates(), (States{{1, BlockCacheState::kScaled}, {3, BlockCacheState::kScaled}}));

  scaler->Hold(1);
  scaler->Hold(2);
  EXPECT_EQ(frame({{1, 150}, {2, 100}, {3, 80}}, passed), (std::vector{140, 16, 80}));
  EXPECT_EQ(renderer->GetBlockStates(), (States{{1, BlockCacheState::kPrevious},
                                                {2, BlockCacheState::kMissing},
                                                {3, BlockCacheState::kPrevious}}));

  // The same pictures again: no new scales; the ones still pending arrive and are taken in.
  scaler->Release();
  EXPECT_EQ(frame({{1, 150}, {2, 100}, {3, 80}}, std::nullopt), (std::vector{150, 100, 80}));
  EXPECT_EQ(renderer->GetBlockStates(), (States{{1, BlockCacheState::kScaled},
                                                {2, BlockCacheState::kScaled},
                                                {3, BlockCacheState::kScaled}}));

  scaler->Hold(2);
  ASSERT_TRUE(renderer->SetTargetImage(Flat(AV_PIX_FMT_YUV420P, 640, 360, {16, 128, 128}), false) == std::error_code());
  ASSERT_TRUE(renderer->OverlayPut(Desc(picture(90), 0.25, 2, Units::kRatio, 0.25), {}));
  scaler->Release(make_error_code(NvError::Unexpected));
  EXPECT_TRUE(renderer->GetComposedImage(std::nullopt, nullptr));
  EXPECT_EQ(renderer->GetBlockStates(), (States{{2, BlockCacheState::kMissing}}));

  // The failed scale is not kept: the next picture is scaled, and a deadline ahead is waited for.
  scaler->Hold(2);
  ASSERT_TRUE(renderer->SetTargetImage(Flat(AV_PIX_FMT_YUV420P, 640, 360, {16, 128, 128}), false) == std::error_code());
  ASSERT_TRUE(renderer->OverlayPut(Desc(picture(110), 0.25, 2, Units::kRatio, 0.25), {}));
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    scaler->Release();
  });
  auto composed = renderer->GetComposedImage(SystemTimeNow() + 50000000, nullptr);
  late.join();
  ASSERT_TRUE(composed);
  EXPECT_EQ(LumaAt(composed.Value(), 170, 10), 110);
  EXPECT_EQ(renderer->GetBlockStates(), (States{{2, BlockCacheState::kScaled}}));
}

// The composed frame takes the target frame's segment when the target frame holds a time, and the
// trace line names that form.
TEST(OverlayRenderer, ComposedFrameKeepsTheTargetsTime) {
  const struct {
    int64_t pts;
    std::optional<uint64_t> segment;  // the composed frame's segment uid
    const char* form;
  } cases[] = {
      {12, 9, "frame(src_time_p):"},
      {AV_NOPTS_VALUE, std::nullopt, "frame:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const auto renderer = OverlayRenderer::Create(nullptr);
    auto target = av_lib::frame::Wrap(FlatPicture(AV_PIX_FMT_YUV420P, 320, 180, {16, 128, 128}, c.pts), nullptr,
                                      AVRational{1, 25}, NvTime::Segment{0, 400000000, 9});
    ASSERT_TRUE(target);
    ASSERT_FALSE(renderer->SetTargetImage(target.Value(), false));
    LogCapture log;
    auto composed = renderer->GetComposedImage(std::nullopt, nullptr);
    ASSERT_TRUE(composed) << composed.Error().message();
    const auto lines = log.With("pts_out:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().text.find(c.form), std::string::npos) << lines.front().text;
    EXPECT_EQ(composed.Value()->TimeGet()->ts, c.pts);
    EXPECT_EQ(composed.Value()->TimeGet()->seg.uid, c.segment.value_or(0));
    EXPECT_EQ(composed.Value()->TimeGet()->seg.end, c.segment ? std::optional<int64_t>(400000000) : std::nullopt);
  }
}

TEST(OverlayRenderer, GroupTreesWalkedIntoTheRenderer) {
  const auto renderer = OverlayRenderer::Create(nullptr);
  const auto root = CreateOverlayGroup({}, nullptr, std::nullopt, "root");
  OverlayProps half;
  half.dst_rect.width = 0.5;
  const auto picture = Flat(AV_PIX_FMT_YUV420P, 320, 180, {200, 128, 128});
  const auto a = CreateOverlayBlock(half, picture, std::nullopt, "a");
  const auto blank = CreateOverlayBlock({}, nullptr, std::nullopt, "blank");
  OverlayProps none;  // rounds to no pixels
  none.dst_rect.width = 0.1;
  none.dst_rect.height = 0.1;
  none.dst_rect.units = Units::kPixels;
  const auto empty = CreateOverlayGroup(none, nullptr, std::nullopt, "empty");
  ASSERT_TRUE(empty->BlockAdd(CreateOverlayBlock(half, picture, std::nullopt, "hidden"), std::nullopt).HasValue());
  for (const std::shared_ptr<IOverlayBlock>& member : {a, blank, std::shared_ptr<IOverlayBlock>(empty)})
    ASSERT_TRUE(root->BlockAdd(member, std::nullopt).HasValue());
  EXPECT_EQ(RenderGroupTree(nullptr, root, {}).Error(), make_error_code(NvError::NullPointer));
  EXPECT_EQ(RenderGroupTree(renderer.get(), root, {}).Error(), make_error_code(NvError::NotReady));
  ASSERT_FALSE(renderer->SetTargetImage(Flat(AV_PIX_FMT_YUV420P, 640, 360, {16, 128, 128}), false));
  EXPECT_EQ(RenderGroupTree(renderer.get(), blank, {}).Error(), make_error_code(NvError::NotReady));
  EXPECT_EQ(RenderGroupTree(renderer.get(), empty, {}).Error(), make_error_code(NvError::IsEmpty));
  // Only block a is drawn: the blank one has no picture and the empty group is skipped.
  EXPECT_EQ(RenderGroupTree(renderer.get(), root, {}).Value(), 1u);
  const auto composed = renderer->GetComposedImage(std::nullopt, nullptr);
  ASSERT_TRUE(composed);
  EXPECT_EQ(LumaAt(composed.Value(), 300, 160), 200);
  EXPECT_EQ(LumaAt(composed.Value(), 330, 10), 16);
  EXPECT_EQ(renderer->GetBlockStates().count(a->UidGet()), 1u);
  EXPECT_EQ(GroupsGet(root).size(), 1u);
  EXPECT_EQ(GroupFindByUid(root, empty->UidGet(), false), empty);
  EXPECT_EQ(GroupFindByUid(root, a->UidGet(), false), nullptr);
}

struct OutsideBlock {
  const char* pattern;
  double width;
  Anchor anchor;
  std::optional<double> alpha;
};

// The blocks composed by the renderer onto the first bars picture against ffmpeg's filters on the
// same pictures; the PSNR.
double RendererAgainstFfmpeg(const std::vector<OutsideBlock>& blocks, const std::string& filters) {
  const std::string bars = av_lib::test::PatternClip(1920, 1080, "yuv420p", "smptehdbars");
  std::string command = "ffmpeg -nostdin -v error -i '" + bars + "'";
  for (const OutsideBlock& block : blocks)
    command += " -i '" + av_lib::test::PatternClip(1920, 1080, "yuv420p", block.pattern) + "'";
  std::string expected;
  command += " -filter_complex \"" + filters + "\" -frames:v 1 -f rawvideo -pix_fmt yuv420p -";
  if (!corvane::test::RunCommand(command, &expected))
    return -1;
  auto first = [](const std::string& clip) {
    std::vector<AVFramePtr> frames = av_lib::test::DecodeFrames(clip);
    return frames.empty() ? nullptr : Media(std::move(frames.front()));
  };
  const auto renderer = OverlayRenderer::Create(nullptr);
  if (renderer->SetTargetImage(first(bars), true)) return -1;
  for (const OutsideBlock& block : blocks) {
    OverlayBlockDesc desc = Desc(first(av_lib::test::PatternClip(1920, 1080, "yuv420p", block.pattern)), block.width,
                                 std::nullopt);
    desc.destination.anchor = block.anchor;
    desc.alpha.alpha_value = block.alpha;
    if (!renderer->OverlayPut(desc, {})) return -1;
  }
  const auto composed = renderer->GetComposedImage(std::nullopt, nullptr);
  if (!composed) return -1;
  auto picture = av_lib::frame::Unwrap(composed.Value());
  if (!picture || !picture.Value().frame || picture.Value().frame->format != AV_PIX_FMT_YUV420P) return -1;
  return av_lib::test::Psnr(picture.Value().frame.get(), expected);
}

TEST(OverlayRenderer, MatchesFfmpegOverlay) {
  const struct {
    const char* name;
    std::vector<OutsideBlock> blocks;
    const char* filters;
  } cases[] = {
      {"half width, top left", {{"testsrc2", 0.5, Anchor::kTopLeft, std::nullopt}},
       "[1]scale=960:540[a];[0][a]overlay=0:0:format=yuv420"},
      {"a third, bottom right, alpha 0.5", {{"mandelbrot", 1.0 / 3, Anchor::kBottomRight, 128.0 / 255}},
       "[1]format=yuva420p,scale=640:360,lut=a=128[b];[0][b]overlay=W-640:H-360:format=yuv420"},
  };
  for (const auto& c : cases) {
    const double psnr = RendererAgainstFfmpeg(c.blocks, c.filters);
    std::printf("renderer against ffmpeg overlay, %s: PSNR %.2f dB\n", c.name, psnr);
    EXPECT_GE(psnr, 60.0) << c.name;
  }
}

// Both blocks in one frame: the compositor builds its overlay graph again for the second block
// (640x360 with alpha) rather than drawing it through the one built for the first (960x540, no alpha).
TEST(OverlayRenderer, MatchesFfmpegOverlayOfTwoBlocks) {
  const double psnr = RendererAgainstFfmpeg(
      {{"testsrc2", 0.5, Anchor::kTopLeft, std::nullopt}, {"mandelbrot", 1.0 / 3, Anchor::kBottomRight, 128.0 / 255}},
      "[1]scale=960:540[a];[2]format=yuva420p,scale=640:360,lut=a=128[b];[0][a]overlay=0:0:format=yuv420[x];"
      "[x][b]overlay=W-640:H-360:format=yuv420");
  std::printf("renderer against ffmpeg overlay, two blocks: PSNR %.2f dB\n", psnr);
  EXPECT_GE(psnr, 60.0);
}

}  // namespace
}  // namespace nvkit::testing
