// The converter object held against ffmpeg: 1080p25 yuv420p pictures in factory frames scaled to
// 720p UYVY through the direct scaler equal ffmpeg's bicubic scale frame for frame; 44.1 kHz audio
// to 48 kHz gives 1920 samples per 40-ms picture; and the three choices the frame path makes where
// a step fails.
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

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

// Stereo s16 sample s of channel c: a pattern that tells every sample apart.
int16_t Sample(int64_t s, int c) { return static_cast<int16_t>((s * 37 + c * 5000) % 20000 - 10000); }

// 44.1 kHz samples [first, first + count) interleaved, as the frames carry them.
std::vector<int16_t> Interleaved(int64_t first, int count) {
  std::vector<int16_t> out(static_cast<size_t>(count) * 2);
  for (int s = 0; s < count; ++s)
    for (int c = 0; c < 2; ++c) out[s * 2 + c] = Sample(first + s, c);
  return out;
}

// The frame's interleaved samples.
std::vector<int16_t> SamplesIn(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG address = 0;
  if (!frame || FAILED(frame->QvAudioGetBytes(&bytes, &address)) || !address) return {};
  const auto* p = reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(address));
  return std::vector<int16_t>(p, p + bytes / 2);
}

TEST_F(MediaConverterFfmpegTest, Audio441To48kHzGives1920SamplesAPictureAndLibswresamplesSamples) {
  VX_AV_PROPS source = frames::AVProps(eQvCC_UYVY, 64, 32, 2);
  source.audProps.nSamplesPerSec = 44100;
  VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 64, 32);
  target.audProps = {2, 48000, 16, 0};
  CComPtr<IQvConverter> converter = NewConverter();
  constexpr int kPictures = 10, kIn = 1764;  // 40 ms at 44.1 kHz
  std::vector<int16_t> ours, input;
  for (int i = 0; i < kPictures; ++i) {
    CComPtr<IQvFrame> frame = Frame(source, i * kFrame, (i + 1) * kFrame, 0, kIn);
    const std::vector<int16_t> samples = Interleaved(static_cast<int64_t>(i) * kIn, kIn);
    input.insert(input.end(), samples.begin(), samples.end());
    LONG bytes = 0;
    LONGLONG address = 0;
    ASSERT_HR(S_OK, frame->QvAudioGetBytes(&bytes, &address));
    ASSERT_EQ(static_cast<LONG>(samples.size() * 2), bytes);
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), samples.data(), bytes);
    Converted out = Convert(converter, frame, &target);
    ASSERT_HR(S_OK, out.hr);
    EXPECT_EQ(48000, PropsOf(out.frame).audProps.nSamplesPerSec);
    // The resampler holds a few samples back at the start; from then on every picture gets 1920.
    if (i > 0) {
      EXPECT_EQ(1920, SamplesOf(out.frame)) << "picture " << i;
    }
    const std::vector<int16_t> got = SamplesIn(out.frame);
    ours.insert(ours.end(), got.begin(), got.end());
  }
  // libswresample driven directly: the same layouts, formats and rates, default options.
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  ASSERT_GE(swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_S16, 44100, 0, nullptr), 0);
  ASSERT_GE(swr_init(swr), 0);
  std::vector<int16_t> theirs(input.size() * 2);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
  uint8_t* outPlane = reinterpret_cast<uint8_t*>(theirs.data());
  const int made = swr_convert(swr, &outPlane, static_cast<int>(theirs.size() / 2), &in, static_cast<int>(input.size() / 2));
  swr_free(&swr);
  ASSERT_GT(made, 0);
  theirs.resize(static_cast<size_t>(made) * 2);
  ASSERT_GE(ours.size(), static_cast<size_t>(9 * 1920 * 2));
  const size_t common = std::min(ours.size(), theirs.size());
  EXPECT_GE(common, static_cast<size_t>(9 * 1920 * 2));
  EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + common, theirs.begin())) << "joined, the same samples";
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
