// The filter processor handler on frames that the decoder handler makes from clips made by ffmpeg:
// the graph built once its inputs are known, the waiting frames, rebuilds on a format change with
// nothing lost, outputs' identities, commands, and the results held against ffmpeg's own filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HandlerAvTestKit.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::testing {
namespace {

using test::Clip;
using test::ClipPackets;
using test::Flagged;
using Units = std::vector<std::shared_ptr<const IMediaUnit>>;

Units Frames(const std::string& path, int index) {
  ClipPackets clip(path);
  auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", "dec", {}, {}).Value();
  decoder->Init({}, nullptr, {clip.streams[index]});
  return test::PutAll(*decoder, clip, index);  // the frames and the end unit
}

std::vector<std::string> Md5s(const Units& frames) {
  std::vector<std::string> md5s;
  for (const auto& unit : frames) {
    if (Flagged(*unit, NvMediaFlags::kEndOfStream)) continue;
    auto raw = av_lib::frame::Unwrap(std::dynamic_pointer_cast<const IMediaFrame>(unit));
    if (raw && raw.Value().frame) md5s.push_back(av_lib::test::FrameMd5(raw.Value().frame.get()));
  }
  return md5s;
}

// The MD5 fields of ffmpeg's framemd5 lines of its first stream.
std::vector<std::string> FfmpegMd5s(const std::string& args) {
  std::vector<std::string> md5s;
  for (const std::string& line : av_lib::test::FramemdLines(args)) {
    if (line[0] != '0') continue;
    md5s.push_back(line.substr(line.find_last_of(',') + 2));
  }
  return md5s;
}

class MediaProcessor : public ::testing::Test {
 protected:
  static std::shared_ptr<IMediaHandler> Make() {
    return HandlersFactoryGet()->CreateByType("av_processor", "proc", {}, {}).Value();
  }
  static std::shared_ptr<INode> Props(const char* json) { return NodeFromJson(std::string(json)).node; }
  // Every frame of output 0 now ready (and, at its end, nothing more).
  static Units Take(IMediaHandler& processor, uint64_t output = 0, std::error_code* last = nullptr) {
    Units units;
    for (;;) {
      auto got = processor.MediaGet(output, nullptr);
      if (!got.HasValue() || !got.Value()) {
        if (last) *last = got.Error();
        return units;
      }
      units.push_back(got.Value());
    }
  }
  static Units Run(IMediaHandler& processor, const Units& frames, std::error_code* last = nullptr) {
    Units out;
    for (const auto& frame : frames) {
      EXPECT_EQ(processor.MediaPut(frame, nullptr), std::error_code());
      const Units more = Take(processor, 0, last);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
};

TEST_F(MediaProcessor, OneInputGivesWhatFfmpegsFiltersGive) {
  const std::string path = Clip("video.nut");
  const Units frames = Frames(path, 0);
  auto processor = Make();
  auto init = processor->Init(std::string("hflip,eq=contrast=1.2"), nullptr, {});
  ASSERT_TRUE(init.HasValue());
  EXPECT_EQ(processor->HandlerStateGet(), State::WaitForData);
  EXPECT_EQ(processor->MediaGet(0, nullptr).Error(), make_error_code(NvError::InBlankState));
  std::error_code last;
  const Units out = Run(*processor, frames, &last);
  // The end frame ends the graph's input: the frames still inside come out, then one end unit of
  // the output's stream, then FFmpeg's end.
  EXPECT_EQ(last, av_lib::AVErrorCode(AVERROR_EOF));
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(Flagged(*out.back(), NvMediaFlags::kEndOfStream));
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const auto& unit) { return Flagged(*unit, NvMediaFlags::kEndOfStream); }),
            1);
  EXPECT_EQ(Md5s(out), FfmpegMd5s("-i '" + path + "' -vf hflip,eq=contrast=1.2"));
  EXPECT_EQ(processor->HandlerStateGet(), State::Ready);
  // Output 0 keeps the input's stream uid.
  ASSERT_EQ(processor->OutputStreamsGet({}).size(), 1u);
  EXPECT_EQ(processor->OutputStreamsGet({})[0]->UidsGet().stm_uid, frames.front()->UidsGet().stm_uid);
  EXPECT_EQ(processor->MediaGet(1, nullptr).Error(), make_error_code(NvError::InvalidIndex));
  // Init again while the graph stands; Close then Init starts afresh.
  EXPECT_EQ(processor->Init(std::string("null"), nullptr, {}).Error(), make_error_code(NvError::AlreadyInit));
  processor->Close();
  EXPECT_TRUE(processor->Init(std::string("vflip"), nullptr, {}).HasValue());
  EXPECT_EQ(processor->Init(std::string("no_such_filter"), nullptr, {}).Error(), av_lib::AVErrorCode(AVERROR(EINVAL)));
}

// Stream-information frames (as a pipeline's links hand them first) describe the stream only: the
// graph filters none of them, before it is built or after.
TEST_F(MediaProcessor, StreamInformationFramesAreNotFiltered) {
  const std::string path = Clip("video.nut");
  const Units frames = Frames(path, 0);
  ASSERT_GT(frames.size(), 3u);
  const auto info = [&](size_t i) {
    return frames[i]->Clone(frames[i]->UidsGet(), frames[i]->TimeGet(), NvMediaFlags::kStreamInfo);
  };
  Units withInfo{info(0)};
  withInfo.insert(withInfo.end(), frames.begin(), frames.begin() + 2);
  withInfo.push_back(info(2));
  withInfo.insert(withInfo.end(), frames.begin() + 2, frames.end());
  auto processor = Make();
  ASSERT_TRUE(processor->Init(std::string("hflip"), nullptr, {}).HasValue());
  EXPECT_EQ(Md5s(Run(*processor, withInfo)), FfmpegMd5s("-i '" + path + "' -vf hflip"));
}

TEST_F(MediaProcessor, ASourceOnlyGraphIsBuiltAtInitUnderItsOwnSource) {
  auto processor = Make();
  auto init = processor->Init(std::string("testsrc2=size=64x48:rate=25,trim=end_frame=3"), nullptr, {});
  ASSERT_TRUE(init.HasValue());
  EXPECT_EQ(processor->HandlerStateGet(), State::Ready);
  ASSERT_EQ(processor->OutputStreamsGet({}).size(), 1u);
  const auto stream = processor->OutputStreamsGet({})[0];
  ASSERT_TRUE(stream->UidsGet().src_uid);
  std::error_code last;
  const Units out = Take(*processor, 0, &last);
  // Three pictures, then the stream's end unit, then FFmpeg's end.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(Flagged(*out.back(), NvMediaFlags::kEndOfStream));
  EXPECT_EQ(last, av_lib::AVErrorCode(AVERROR_EOF));
  EXPECT_EQ(Md5s(out), FfmpegMd5s("-f lavfi -i testsrc2=size=64x48:rate=25,trim=end_frame=3"));
  for (const auto& frame : out) EXPECT_EQ(frame->UidsGet().src_uid, stream->UidsGet().src_uid);
  // A later build keeps the own source.
  processor->Close();
  ASSERT_TRUE(processor->Init(std::string("testsrc2=size=32x24"), nullptr, {}).HasValue());
  EXPECT_EQ(processor->OutputStreamsGet({})[0]->UidsGet().src_uid, stream->UidsGet().src_uid);
}

TEST_F(MediaProcessor, TwoInputsWaitForEachOtherAndStackAsFfmpegDoes) {
  const std::string path = Clip("video.nut");
  const std::string other = Clip("bars.nut");
  const Units left = Frames(path, 0);
  const Units right = Frames(other, 0);
  ASSERT_EQ(left.size(), right.size());
  auto processor = Make();
  ASSERT_TRUE(processor->Init(std::string("[0:v][1:v]hstack"), nullptr, {}));
  // Frames of the first input only replace each other until the second input's first frame.
  EXPECT_EQ(processor->MediaPut(left[0], nullptr), std::error_code());
  EXPECT_EQ(processor->MediaGet(0, nullptr).Error(), make_error_code(NvError::InBlankState));
  // An audio frame has no input here.
  const Units audio = Frames(path, 1);
  EXPECT_EQ(processor->MediaPut(audio[0], nullptr), make_error_code(NvError::WrongStream));
  EXPECT_EQ(processor->MediaPut(right[0], nullptr), std::error_code());
  // Once built, a third video stream is refused as not initialised.
  const Units third = Frames(Clip("subs.mkv"), 0);
  EXPECT_EQ(processor->MediaPut(third[0], nullptr), make_error_code(NvError::StreamNotInitialized));
  Units out = Take(*processor);
  for (size_t i = 1; i < left.size(); ++i) {
    ASSERT_EQ(processor->MediaPut(left[i], nullptr), std::error_code()) << i;
    ASSERT_EQ(processor->MediaPut(right[i], nullptr), std::error_code()) << i;
    const Units more = Take(*processor);
    out.insert(out.end(), more.begin(), more.end());
  }
  // The clips' own times meet in the graph (the first clip starts a frame late): ffmpeg keeps them too.
  EXPECT_EQ(Md5s(out),
            FfmpegMd5s("-copyts -i '" + path + "' -i '" + other + "' -filter_complex '[0:v][1:v]hstack'"));
}

TEST_F(MediaProcessor, ARebuildForTheSecondInputKeepsTheOutputsIdentity) {
  const Units left = Frames(Clip("video.nut"), 0);
  const Units right = Frames(Clip("bars.nut"), 0);
  const Units uyvy = Frames(Clip("uyvy.nut"), 0);
  auto processor = Make();
  ASSERT_TRUE(processor->Init(std::string("[0:v][1:v]hstack"), nullptr, {}));
  ASSERT_EQ(processor->MediaPut(left[0], nullptr), std::error_code());
  ASSERT_EQ(processor->MediaPut(right[0], nullptr), std::error_code());
  const auto before = processor->OutputStreamsGet({})[0];
  ASSERT_TRUE(before);
  // The second input's stream changes its pixel format: the graph is rebuilt from that frame alone.
  const auto changed = std::dynamic_pointer_cast<const IMediaFrame>(uyvy[1])->Clone(right[0]->UidsGet());
  ASSERT_EQ(processor->MediaPut(changed, nullptr), std::error_code());
  const auto after = processor->OutputStreamsGet({})[0];
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->UidsGet().stm_uid, before->UidsGet().stm_uid);
  EXPECT_EQ(after->UidsGet().src_uid, before->UidsGet().src_uid);
}

TEST_F(MediaProcessor, AudioThroughASinkOfOtherRatesIsFfmpegsSampleForSample) {
  const std::string path = Clip("tone.mp3");  // 44.1 kHz
  const Units frames = Frames(path, 0);
  auto processor = Make();
  ASSERT_TRUE(processor->Init(std::string("volume=0.5"), Props(R"({"av_sample_rates":[48000],"av_sample_formats":["flt"]})"), {}));
  const Units out = Run(*processor, frames);
  ASSERT_FALSE(out.empty());
  av_lib::test::Md5 md5;
  uint64_t bytes = 0;
  for (const auto& unit : out) {
    EXPECT_EQ(unit->FormatGet()->AudioConst()->sample_rate, 48000);
    for (const NvPlaneA& plane : std::dynamic_pointer_cast<const IMediaFrame>(unit)->AudioPlanesGet()) {
      md5.Add(plane.data, static_cast<size_t>(plane.size));
      bytes += static_cast<uint64_t>(plane.size);
    }
  }
  std::string expected;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + path +
                                            "' -af volume=0.5 -ar 48000 -c:a pcm_f32le -f f32le - | md5sum",
                                        &expected));
  EXPECT_EQ(md5.Hex(), expected.substr(0, 32)) << bytes << " bytes";
}

TEST_F(MediaProcessor, AFormatChangeRebuildsTheGraphLosingNoFrame) {
  const Units small = Frames(Clip("video.nut"), 0);
  const Units uyvy = Frames(Clip("uyvy.nut"), 0);
  auto processor = Make();
  ASSERT_TRUE(processor->Init(std::string("hflip"), nullptr, {}));
  Units mixed(small.begin(), small.begin() + 5);
  // The second clip's frames come as the same stream, in another pixel format.
  for (size_t i = 0; i < 5; ++i)
    mixed.push_back(std::dynamic_pointer_cast<const IMediaFrame>(uyvy[i])->Clone(small.front()->UidsGet()));
  const Units out = Run(*processor, mixed);
  // The old graph's frames come first and whole, then the new graph's, as ffmpeg filters each clip.
  std::vector<std::string> expected = FfmpegMd5s("-i '" + Clip("video.nut") + "' -vf hflip -frames:v 5");
  const std::vector<std::string> second = FfmpegMd5s("-i '" + Clip("uyvy.nut") + "' -vf hflip -frames:v 5");
  expected.insert(expected.end(), second.begin(), second.end());
  ASSERT_EQ(expected.size(), 10u);
  EXPECT_EQ(Md5s(out), expected);
}

TEST_F(MediaProcessor, OutputsTakeTheirOptionsAndKeepTheirUidsAcrossBuilds) {
  const Units frames = Frames(Clip("video.nut"), 0);
  struct Case {
    const char* description;
    const char* props;
    const char* label;  // of the output that reads the options
  };
  for (const Case& c : {Case{"split[v][w]", R"({"v":{"av_stream_uid":77}})", "v"},
                        // libavfilter names the open ends of an unlabelled chain "in" and "out".
                        Case{"null", R"({"av_stream_uid":77})", "out"}}) {
    auto processor = Make();
    ASSERT_TRUE(processor->Init(std::string(c.description), Props(c.props), {}));
    ASSERT_EQ(processor->MediaPut(frames[0], nullptr), std::error_code());
    for (const auto& stream : processor->OutputStreamsGet({})) {
      ASSERT_TRUE(stream);
      const bool reads = stream->StreamInfoGet()->name == c.label;
      EXPECT_EQ(stream->UidsGet().stm_uid == 77u, reads) << c.description << " [" << stream->StreamInfoGet()->name << "] " << stream->UidsGet().stm_uid.value_or(0);
      // The computed uid stays as the original one.
      if (reads) {
        EXPECT_NE(stream->StreamInfoGet()->org_uid.value_or(77), 77u) << c.description;
      }
    }
  }
  // Output 1 of a single input takes a uid derived from the input's, the same after a rebuild.
  auto processor = Make();
  ASSERT_TRUE(processor->Init(std::string("split[v][w]"), nullptr, {}));
  ASSERT_EQ(processor->MediaPut(frames[0], nullptr), std::error_code());
  const auto before = processor->OutputStreamsGet({})[1]->UidsGet().stm_uid;
  EXPECT_NE(before, frames[0]->UidsGet().stm_uid);
  const Units uyvy = Frames(Clip("uyvy.nut"), 0);
  ASSERT_EQ(processor->MediaPut(std::dynamic_pointer_cast<const IMediaFrame>(uyvy[0])->Clone(frames[0]->UidsGet()),
                                nullptr),
            std::error_code());
  EXPECT_EQ(processor->OutputStreamsGet({})[1]->UidsGet().stm_uid, before);
}

TEST_F(MediaProcessor, CommandsReachTheRunningFilters) {
  const Units frames = Frames(Clip("video.nut"), 0);
  auto processor = Make();
  ASSERT_TRUE(processor->Init(std::string("scale=320:240"), nullptr, {}));
  EXPECT_EQ(processor->CommandsExecute(Props(R"({"scale":[{"w":80}]})")).Error(),
            std::error_code(EAGAIN, std::generic_category()));
  EXPECT_EQ(processor->CommandsExecute(nullptr).Error(), std::error_code(EINVAL, std::generic_category()));
  ASSERT_EQ(processor->MediaPut(frames[0], nullptr), std::error_code());
  EXPECT_EQ(Take(*processor).front()->FormatGet()->VideoConst()->width, 320);
  const auto commands = Props(R"({"scale":[{"w":80,"h":60}],"nothing_here":[{"w":1}],"as_map":{"w":2}})");
  auto answer = processor->CommandsExecute(commands);
  ASSERT_TRUE(answer.HasValue());
  const auto list = impl::handlers::NodeBelow(commands, NvKeyPath::FromText("nothing_here"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ValueGet(NvKey(uint64_t{0})).value.ToNode()->ValueGetConst(NvKey("w")).value.ToString(std::string()),
            "error:" + std::to_string(static_cast<int>(NvError::NotFound)));
  ASSERT_EQ(processor->MediaPut(frames[1], nullptr), std::error_code());
  const Units after = Take(*processor);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back()->FormatGet()->VideoConst()->width, 80);
  EXPECT_EQ(after.back()->FormatGet()->VideoConst()->height, 60);
}

}  // namespace
}  // namespace nvkit::testing
