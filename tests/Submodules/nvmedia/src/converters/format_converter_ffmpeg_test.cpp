// The format converter against ffmpeg on the same clips: 1080p25 to 720p UYVY through the direct
// scaler (1 and 8 threads) and through the graph it built, 44.1 kHz 16-bit stereo to 48 kHz planar
// float in 1024-sample frames, and the frame factory's I420 frames through the bridge, the scaler
// and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ConverterTestKit.h"
#include "FramesTest.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

namespace nvkit::av_lib::test {
namespace {

using nvkit::testing::TraceCapture;

// Runs generated clips through the converter and through the ffmpeg command and compares the
// results, by MD5 for pictures and within a tolerance for samples. The picture tests share
// Clip1080, which holds the decoded input and ffmpeg's reference sums. Where a test needs to know
// which engine ran, it starts a TraceCapture before making the converter and reads the graph text
// from the captured lines with GraphText(); two tests hand that text back to ffmpeg to get their
// reference.
const NvVideoFormat k1080 = Video("yuv420p", 1920, 1080, k25);
const NvVideoFormat k720Uyvy = Video("uyvy422", 1280, 720, k25);

// Six 1080p25 yuv420p pictures, decoded, and ffmpeg's MD5s of them scaled to 720p UYVY (bicubic).
struct Clip1080 {
  // Members initialise in the order they are declared, so path has to stay first: the two lists
  // below read it. An empty path leaves both lists empty and Ready() false.
  std::string path =
      ClipMake("p1080x6.nut", "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 6 -pix_fmt yuv420p -c:v rawvideo");
  std::vector<AVFramePtr> pictures = path.empty() ? std::vector<AVFramePtr>() : DecodeFrames(path);
  std::vector<std::string> scaled =
      path.empty() ? std::vector<std::string>()
                   : FfmpegMd5s("-i '" + path + "' -vf scale=1280:720:flags=bicubic -pix_fmt uyvy422");

  // Both counts are checked because two empty lists would compare equal, and a test would pass
  // without converting a picture.
  bool Ready() const { return pictures.size() == 6 && scaled.size() == 6; }
};

std::string FrameMd5Of(const std::shared_ptr<const IMediaFrame>& frame) {
  auto unwrapped = frame::Unwrap(frame);
  EXPECT_TRUE(unwrapped && unwrapped.Value().frame);
  return unwrapped && unwrapped.Value().frame ? FrameMd5(unwrapped.Value().frame.get()) : std::string();
}

// The pictures through the converter, then its drain; the MD5 of every picture that came out.
std::vector<std::string> ConvertedMd5s(IFormatConverter& converter, const std::vector<AVFramePtr>& pictures) {
  std::vector<std::string> md5s;
  auto keep = [&](const MediaFrames& frames) {
    for (const auto& frame : frames)
      if (!IsEndOfStream(frame, true)) md5s.push_back(FrameMd5Of(frame));
  };
  for (size_t i = 0; i < pictures.size(); ++i) {
    // The clone has its own pts but refers to the same pixel buffers, so the shared pictures keep
    // their timestamps when they are run again with another thread count.
    AVFramePtr copy(av_frame_clone(pictures[i].get()));
    copy->pts = static_cast<int64_t>(i);
    keep(Frames(Convert(converter, Wrapped(std::move(copy), NvFormat::FromVideo(&k1080), AVRational{1, 25}))));
  }
  // A null frame drains the converter; pictures a graph still holds would otherwise be missing
  // from the end of the list.
  keep(Frames(Convert(converter, nullptr)));
  return md5s;
}

// The description of the first graph the captured lines built.
std::string GraphText() {
  for (const auto& line : nvkit::testing::TraceCapture::Lines()) {
    const size_t open = line.text.find(u") Graph(");
    if (open == std::u16string::npos) continue;
    // The marker is 8 characters long, and the text runs to the next "):": a line with ")
    // Graph(scale=1280:720):" gives "scale=1280:720".
    const size_t start = open + 8;
    const size_t end = line.text.find(u"):", start);
    return std::string(line.text.begin() + static_cast<ptrdiff_t>(start),
                       line.text.begin() + static_cast<ptrdiff_t>(end));
  }
  // Differs from an empty string, which means that a graph was built with an empty description, as
  // the audio test expects.
  return "(none)";
}

TEST(FormatConverterAVFfmpeg, DirectScalerEqualsTheScaleFilter) {
  const Clip1080 clip;
  ASSERT_TRUE(clip.Ready());
  for (const int threads : {1, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TraceCapture capture;
    auto converter = Converter(NvFormat::FromVideo(&k720Uyvy),
                               {{"av_scaler_name", Text("sws_direct")}, {"threads", NvValue(threads)}});
    EXPECT_EQ(ConvertedMd5s(*converter, clip.pictures), clip.scaled);
    EXPECT_EQ(GraphText(), "(none)");  // no graph was built
  }
}

TEST(FormatConverterAVFfmpeg, GraphEqualsFfmpegWithTheSameText) {
  const Clip1080 clip;
  ASSERT_TRUE(clip.Ready());
  NvVideoFormat target = k720Uyvy;
  target.color_space = ColorSpace::BT709;
  TraceCapture capture;
  auto converter = Converter(NvFormat::FromVideo(&target));
  const std::vector<std::string> ours = ConvertedMd5s(*converter, clip.pictures);
  const std::string description = GraphText();
  ASSERT_NE(description, "(none)");
  EXPECT_NE(description.find("scale="), std::string::npos) << description;
  // The fixture's sums are not the reference here, since the target also asks for BT709.
  // Passthrough keeps ffmpeg from dropping or repeating pictures to hold a constant rate.
  const std::vector<std::string> theirs =
      FfmpegMd5s("-i '" + clip.path + "' -vf '" + description + "' -pix_fmt uyvy422 -fps_mode passthrough");
  EXPECT_EQ(ours.size(), 6u);
  EXPECT_EQ(ours, theirs) << description;
}

TEST(FormatConverterAVFfmpeg, AudioResampledAsFfmpegWithTheSameGraphText) {
  const std::string clip =
      ClipMake("a44s16.nut", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(clip.empty());
  const std::vector<AVFramePtr> blocks = DecodeFrames(clip);
  ASSERT_FALSE(blocks.empty());
  const NvAudioFormat source = Audio("s16", 2, 44100, "stereo");
  const NvAudioFormat target = Audio("fltp", 2, 48000, "stereo");
  TraceCapture capture;
  auto converter = Converter(NvFormat::FromAudio(&target), {{"audio_samples_per_frame", NvValue(1024)}});
  MediaFrames out;
  int64_t first = 0;
  for (const AVFramePtr& block : blocks) {
    AVFramePtr copy(av_frame_clone(block.get()));
    // The time base is one sample, so pts is the count of samples sent before: after a first block
    // of 1024 the next starts at 1024.
    copy->pts = first;
    first += copy->nb_samples;
    for (const auto& frame :
         Frames(Convert(*converter, Wrapped(std::move(copy), NvFormat::FromAudio(&source), AVRational{1, 44100})))) {
      // Only the drain may give a shorter frame: 24000 samples a channel make 23 frames of 1024
      // and one of 448.
      EXPECT_EQ(SamplesOf(frame), 1024u);
      out.push_back(frame);
    }
  }
  const MediaFrames drained = Frames(Convert(*converter, nullptr));
  ASSERT_FALSE(drained.empty());
  // The last drained unit is the end of the stream and has no samples to compare.
  out.insert(out.end(), drained.begin(), drained.end() - 1);

  std::vector<float> ours;  // interleaved, as ffmpeg writes it
  for (const auto& frame : out) {
    const std::vector<NvPlaneA> planes = frame->AudioPlanesGet();
    ASSERT_EQ(planes.size(), 2u);
    const auto* left = reinterpret_cast<const float*>(planes[0].data);
    const auto* right = reinterpret_cast<const float*>(planes[1].data);
    for (int32_t s = 0; s < planes[0].size / 4; ++s) {
      ours.push_back(left[s]);
      ours.push_back(right[s]);
    }
  }
  std::string description = GraphText();
  ASSERT_NE(description, "(none)");
  EXPECT_EQ(description, "");  // the sink's formats do the converting
  // The anull filter passes samples through unchanged, so -ar and the codec do the converting, as
  // the sink does in the converter.
  if (description.empty()) description = "anull";
  std::string bytes;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "' -af '" + description +
                                            "' -ar 48000 -c:a pcm_f32le -f f32le -",
                                        &bytes));
  std::vector<float> theirs(bytes.size() / 4);
  std::memcpy(theirs.data(), bytes.data(), theirs.size() * 4);
  EXPECT_EQ(ours.size(), 48000u);  // 0.5 s of two channels
  ASSERT_EQ(ours.size(), theirs.size());
  double worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(ours[i] - theirs[i])));
  // One step of the 16-bit source is 1/32768, about 3e-5, so this bound allows float rounding but
  // not a sample that is a step off.
  EXPECT_LE(worst, 1e-6);
}

// The I420 factory frame of a decoded picture.
CComPtr<IQvFrame> FactoryI420(const AVFrame* picture) {
  CComPtr<IQvFrame> frame =
      corvane::test::frames::MakeFrame(corvane::test::frames::AVProps(eQvCC_I420, picture->width, picture->height));
  if (!frame) return frame;
  QV_VID_PTR planes{};
  CComQIPtr<IQvFrameEx>(frame)->VideoPtrGet(&planes);
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? picture->height / 2 : picture->height;
    // I420 chroma is halved both ways: for 1920x1080, 540 rows of 960 bytes. Rows are copied
    // singly because the two sides have their own row strides.
    const int bytes = p ? picture->width / 2 : picture->width;
    for (int row = 0; row < rows; ++row)
      std::memcpy(reinterpret_cast<BYTE*>(planes.lpVideoPlanes[p]) + row * planes.cbVideoRowBytes[p],
                  picture->data[p] + row * picture->linesize[p], bytes);
  }
  return frame;
}

// The MD5 of the factory frame's UYVY rows.
std::string QvUyvyMd5(IQvFrame* frame, int width, int height) {
  QV_VID_PTR planes{};
  CComQIPtr<IQvFrameEx>(frame)->VideoPtrGet(&planes);
  Md5 md5;
  // UYVY takes two bytes a pixel, so 1280 pixels hash 2560 bytes; padding at the row's end stays
  // out, as it would change the sum.
  for (int row = 0; row < height; ++row)
    md5.Add(reinterpret_cast<const uint8_t*>(planes.lpVideoPlanes[0]) + row * planes.cbVideoRowBytes[0], width * 2);
  return md5.Hex();
}

TEST(FormatConverterAVFfmpeg, FactoryFramesThroughTheBridgeKeepTheScaleFiltersMd5s) {
  const Clip1080 clip;
  ASSERT_TRUE(clip.Ready());
  auto converter = Converter(NvFormat::FromVideo(&k720Uyvy), {{"av_scaler_name", Text("sws_direct")}});
  std::shared_ptr<IMediaFrame> previous;
  std::vector<std::string> ours;
  for (const AVFramePtr& picture : clip.pictures) {
    CComPtr<IQvFrame> qv = FactoryI420(picture.get());
    ASSERT_TRUE(qv);
    auto extracted = ExtractVideo(qv, previous, 0, std::nullopt);
    ASSERT_TRUE(extracted) << extracted.Error().message();
    previous = extracted.Value();
    qv.Release();  // the media frame keeps the factory frame
    const MediaFrames frames = Frames(Convert(*converter, previous));
    // No drain follows, so each picture has to come out of the call that took it in.
    ASSERT_EQ(frames.size(), 1u);
    auto back = CreateQvFrame(frames[0], nullptr, false);
    ASSERT_TRUE(back) << back.Error().message();
    VX_AV_PROPS props{};
    back.Value()->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(props.vidProps.fccType, eQvCC_UYVY);
    ours.push_back(QvUyvyMd5(back.Value(), 1280, 720));
  }
  EXPECT_EQ(ours, clip.scaled);
}

}  // namespace
}  // namespace nvkit::av_lib::test
