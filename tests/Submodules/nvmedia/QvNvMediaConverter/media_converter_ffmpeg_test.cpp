// The converter object held against ffmpeg: 1080p25 yuv420p pictures in factory frames scaled to
// 720p UYVY through the direct scaler equal ffmpeg's bicubic scale frame for frame; 44.1 kHz audio
// to 48 kHz gives 1920 samples per 40-ms picture; and the three choices the frame path makes where
// a step fails.
#include "MediaConverterTestKit.h"
#include "support/FfmpegMd5.h"

namespace corvane::test::mediaconv {
namespace {

constexpr LONGLONG kFrame = 400000;

class MediaConverterFfmpegTest : public PrivateEnvTest {};

TEST_F(MediaConverterFfmpegTest, FactoryFramesScaledTo720pUyvyEqualFfmpegsBicubicScale) {
  const std::string raw = FfmpegBytes(Dir(), "p1080.yuv",
                                      "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 6 -pix_fmt yuv420p -f rawvideo");
  ASSERT_EQ(6u * 1920 * 1080 * 3 / 2, raw.size());
  const std::string clip = (Dir() / "p1080.yuv").string();
  const std::vector<std::string> expected = FfmpegFramemd5(
      "-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i '" + clip + "' -vf scale=1280:720:flags=bicubic -pix_fmt uyvy422");
  ASSERT_EQ(6u, expected.size());
  CComPtr<IQvConverter> converter = NewConverter();
  Set(converter, u"video::nvmedia_conversion_props", u"{\"av_scaler_name\":\"sws_direct\"}");
  const VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 1280, 720);
  std::vector<std::string> ours;
  for (size_t i = 0; i < 6; ++i) {
    Converted out = Convert(converter, I420Frame(raw, i, 1920, 1080), &target);
    ASSERT_HR(S_OK, out.hr) << "picture " << i;
    EXPECT_EQ(static_cast<LONGLONG>(i) * kFrame, TimeOf(out.frame).rtStartTime);
    ours.push_back(UyvyMd5(out.frame));
  }
  EXPECT_EQ(expected, ours);
}

TEST_F(MediaConverterFfmpegTest, Audio441To48kHzGives1920SamplesPerPicture) {
  VX_AV_PROPS source = frames::AVProps(eQvCC_UYVY, 64, 32, 2);
  source.audProps.nSamplesPerSec = 44100;
  VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 64, 32);
  target.audProps = {2, 48000, 16, 0};
  CComPtr<IQvConverter> converter = NewConverter();
  LONG total = 0;
  for (int i = 0; i < 10; ++i) {
    Converted out = Convert(converter, Frame(source, i * kFrame, (i + 1) * kFrame, 0, 1764), &target);
    ASSERT_HR(S_OK, out.hr);
    EXPECT_EQ(48000, PropsOf(out.frame).audProps.nSamplesPerSec);
    // The resampler holds a few samples back at the start; from then on every picture gets 1920.
    if (i > 0) {
      EXPECT_EQ(1920, SamplesOf(out.frame)) << "picture " << i;
    }
    total += SamplesOf(out.frame);
  }
  EXPECT_GE(total, 9 * 1920);
}

// The frame path's choices where a step fails.
TEST_F(MediaConverterFfmpegTest, APictureWhoseAudioCannotBeReadLeavesOnceWithoutIt) {
  VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 32, 16);
  target.audProps = {2, 48000, 16, 0};
  CComPtr<IQvConverter> converter = NewConverter();
  for (int i = 0; i < 3; ++i) {
    // A source without sound under an audio target: the stream stays empty.
    Converted out = Convert(converter, Frame(frames::AVProps(eQvCC_UYVY, 64, 32), 5000000 + i * kFrame,
                                             5000000 + (i + 1) * kFrame),
                            &target);
    ASSERT_HR(S_OK, out.hr) << "picture " << i;
    EXPECT_EQ(5000000 + i * kFrame, TimeOf(out.frame).rtStartTime) << "each picture once, its time shifted once";
    EXPECT_EQ(0, SamplesOf(out.frame));
  }
}

TEST_F(MediaConverterFfmpegTest, AFrameThatCannotBeClonedEndsTheCallWithTheClonesFailure) {
  CComPtr<IQvConverter> converter = NewConverter();
  const VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 32, 16);
  CComPtr<IUnknown> plain = frames::PlainObject::Make();
  IQvFrame* held = nullptr;
  LONG rest = 5;
  const HRESULT hr = converter->ConverterFrameConvert(nullptr, reinterpret_cast<IQvFrame*>(plain.p),
                                                      const_cast<VX_AV_PROPS*>(&target), &held, &rest, nullptr);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(nullptr, held);
  EXPECT_EQ(5, rest) << "nothing queued, nothing counted";
}

}  // namespace
}  // namespace corvane::test::mediaconv
