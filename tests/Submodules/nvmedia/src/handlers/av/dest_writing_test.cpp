// What the output handler writes: a lossless run equal to the input frame for frame, packets
// remuxed as ffmpeg remuxes them, the start offset of the whole output, the MPEG-TS mux rate, a
// muxer option refused, and a write function against a file.
#include "DestTestKit.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../HandlerAvTestKit.h"

namespace nvkit::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// One encoder handler per stream between the input and the output: frames in, packets out.
struct Encoders {
  std::map<uint64_t, std::shared_ptr<IMediaHandler>> by_stream;
  StreamUnits outputs;
};

Encoders OpenEncoders(const StreamUnits& streams, const std::string& settings) {
  Encoders encoders;
  for (const auto& stream : streams) {
    auto made = HandlersFactoryGet()->CreateByType("av_encoder", "encoder", nullptr, nullptr);
    EXPECT_TRUE(made.HasValue());
    if (!made.HasValue()) continue;
    auto opened = made.Value()->Init(std::monostate(), Json(settings), {stream});
    EXPECT_FALSE(opened.Error()) << opened.Error().message();
    for (const auto& output : made.Value()->OutputStreamsGet({})) encoders.outputs.push_back(output);
    encoders.by_stream[*stream->UidsGet().stm_uid] = made.Value();
  }
  return encoders;
}

// The input's frames through the encoders into the output; MediaPut's last answer.
std::error_code EncodeInto(IMediaHandler& source, Encoders& encoders, MediaDestAV& dest) {
  std::error_code last;
  for (;;) {
    auto unit = source.MediaGet(std::nullopt, nullptr);
    if (!unit.HasValue() || !unit.Value()) break;
    IMediaHandler& encoder = *encoders.by_stream.at(*unit.Value()->UidsGet().stm_uid);
    EXPECT_FALSE(encoder.MediaPut(unit.Value(), nullptr));
    for (const auto& packet : test::Drain(encoder)) last = dest.MediaPut(packet, nullptr);
  }
  return last;
}

TEST(MediaDestAVWriting, LosslessRunKeepsEveryFrameHash) {
  const std::string clip = av_lib::test::ClipMake(
      "dest_lossless_in.nut",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
      "-c:v mpeg4 -c:a pcm_s24le");
  ASSERT_FALSE(clip.empty());
  Input input = OpenInput(clip, kDecodeAll);
  Encoders encoders =
      OpenEncoders(input.streams, R"({"video":{"av_codec_name":"ffv1"},"audio":{"av_codec_name":"pcm_s24le"}})");
  ASSERT_EQ(encoders.outputs.size(), 2u);
  const std::string out = TempPath("dest_lossless.mkv");
  MadeDest made = MakeDest();
  auto opened = made.dest->Open(OpenTarget(out), nullptr, encoders.outputs);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  EXPECT_TRUE(opened.Value().empty());
  EXPECT_EQ(EncodeInto(*input.made.source, encoders, *made.dest), make_error_code(NvError::EndOfFile));
  made.dest->Close();
  EXPECT_EQ(Probe(out, "stream=codec_name"), (std::vector<std::string>{"ffv1", "pcm_s24le"}));
  const auto expected = FfmpegHashLines("-i '" + clip + "'");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(FfmpegHashLines("-i '" + out + "'"), expected);
}

// Packets passed through: the same packets in the same order as ffmpeg's own remux.
TEST(MediaDestAVWriting, RemuxedPacketsMatchFfmpegsCopy) {
  const std::string clip = av_lib::test::ClipMake(
      "dest_remux_in.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 "
      "-c:v libx264 -preset ultrafast -g 12 -c:a aac");
  ASSERT_FALSE(clip.empty());
  const std::string reference = TempPath("dest_remux_ref.ts");
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + clip + "' -c copy -f mpegts '" +
                                        reference + "'"));
  const std::string out = TempPath("dest_remux.ts");
  const Written written = Transfer(clip, "", out, "");
  ASSERT_FALSE(written.init) << written.init.message();
  EXPECT_EQ(written.put, make_error_code(NvError::EndOfFile));
  const auto expected = CopyCrcLines(reference);
  ASSERT_GT(expected.size(), 100u);
  EXPECT_EQ(CopyCrcLines(out), expected);
}

// The clip's packets in file order as units of its streams, with the file's own times and the
// segment given (no segment start unless set).
std::vector<std::shared_ptr<const IMediaUnit>> FilePackets(test::ClipPackets& clip) {
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  for (;;) {
    av_lib::AVPacketPtr packet(av_packet_alloc());
    if (av_read_frame(clip.input.get(), packet.get()) < 0) break;
    const int index = packet->stream_index;
    auto wrapped = av_lib::packet::Wrap(std::move(packet), clip.streams[index].get(),
                                        clip.input->streams[index]->time_base, clip.segment);
    if (wrapped) units.push_back(wrapped.Value());
  }
  return units;
}

// Units from 5 s on: the first unit's time (or the segment start) becomes the whole output's origin.
TEST(MediaDestAVWriting, FirstUnitTimeBecomesTheOutputsOrigin) {
  const std::string clip = av_lib::test::ClipMake(
      "dest_offset_in.nut",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
      "-c:v mpeg4 -c:a pcm_s16le -output_ts_offset 5");
  ASSERT_FALSE(clip.empty());
  struct Case {
    const char* settings;
    std::optional<int64_t> segment_start;
    double start;  // of the output's first stream; the other keeps its distance
  };
  const Case cases[] = {
      {"", std::nullopt, 0.0},
      // No segment start on the units: the first unit's time is taken.
      {R"({"av_mux_use_segment_times":true})", std::nullopt, 0.0},
      {R"({"av_mux_use_segment_times":true})", int64_t{40000000}, 1.0},
      {R"({"av_mux_correct_start_pts":false})", std::nullopt, 5.0},
  };
  const auto inputStarts = Probe(clip, "stream=start_time");
  ASSERT_EQ(inputStarts.size(), 2u);
  ASSERT_NEAR(std::stod(inputStarts[0]), 5.0, 0.001);
  const double inputGap = std::stod(inputStarts[1]) - std::stod(inputStarts[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.segment_start ? " with a segment start" : ""));
    test::ClipPackets packets(clip, 4242);
    packets.segment.start = c.segment_start;
    const std::string out = TempPath("dest_offset.nut");
    std::filesystem::remove(out);
    MadeDest made = MakeDest();
    ASSERT_FALSE(made.dest->Open(OpenTarget(out), Json(c.settings), packets.streams).Error());
    for (const auto& unit : FilePackets(packets)) ASSERT_FALSE(made.dest->MediaPut(unit, nullptr));
    made.dest->Close();
    const auto starts = Probe(out, "stream=start_time");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NEAR(std::stod(starts[0]), c.start, 0.001);
    EXPECT_NEAR(std::stod(starts[1]) - std::stod(starts[0]), inputGap, 0.001);
  }
}

// The packet times of the file's video stream in seconds, in file order.
std::vector<double> VideoPacketTimes(const std::string& path) {
  std::string text;
  corvane::test::RunCommand("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + path +
                                "'",
                            &text);
  std::vector<double> times;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  return times;
}

// A forward jump over the largest gap (10 s by default) is bridged once the stream's step is known
// from ten steps; a jump before that is the stream's own and stays.
TEST(MediaDestAVWriting, ForwardJumpsAreBridgedOnceTheStepIsKnown) {
  const std::string clip = av_lib::test::ClipMake(
      "dest_jump_in.nut", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mpeg4 -g 1");
  ASSERT_FALSE(clip.empty());
  constexpr double kJump = 12.0;
  struct Case {
    size_t jump_at;   // the first packet moved kJump seconds later
    double expected;  // the gap in the file before that packet
  };
  const Case cases[] = {{2, kJump + 0.04}, {16, 0.04}};
  for (const Case& c : cases) {
    SCOPED_TRACE("jump at packet " + std::to_string(c.jump_at));
    test::ClipPackets packets(clip);
    ASSERT_EQ(packets.streams.size(), 1u);
    const AVRational base = packets.input->streams[0]->time_base;
    const int64_t jump = av_rescale_q(static_cast<int64_t>(kJump * 1000), AVRational{1, 1000}, base);
    const std::string out = TempPath("dest_jump.nut");
    std::filesystem::remove(out);
    MadeDest made = MakeDest();
    ASSERT_FALSE(made.dest->Open(OpenTarget(out), nullptr, packets.streams).Error());
    for (size_t i = 0;; ++i) {
      av_lib::AVPacketPtr packet(av_packet_alloc());
      if (av_read_frame(packets.input.get(), packet.get()) < 0) break;
      if (i >= c.jump_at) {
        packet->pts += jump;
        packet->dts += jump;
      }
      auto wrapped = av_lib::packet::Wrap(std::move(packet), packets.streams[0].get(), base, packets.segment);
      ASSERT_TRUE(wrapped);
      ASSERT_FALSE(made.dest->MediaPut(wrapped.Value(), nullptr)) << i;
    }
    made.dest->Close();
    const std::vector<double> times = VideoPacketTimes(out);
    ASSERT_EQ(times.size(), 25u);
    for (size_t i = 1; i < times.size(); ++i)
      EXPECT_NEAR(times[i] - times[i - 1], i == c.jump_at ? c.expected : 0.04, 0.002) << i;
  }
}

TEST(MediaDestAVWriting, TransportStreamMuxRate) {
  const std::string clip = av_lib::test::ClipMake(
      "dest_two_audio.nut",
      "-f lavfi -i sine=sample_rate=48000:duration=2 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=2 "
      "-map 0 -map 1 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(clip.empty());
  struct Case {
    const char* settings;
    int64_t muxrate;     // the statistic; 0 for none
    const char* stat;    // the "succeeded" entry, or none
    double mbps;
  };
  const Case cases[] = {
      // Two streams of 96000 bit/s and 10 % over them.
      {R"({"av_mux_ts_rate_auto":true,"b":96000})", 211200, "succeeded::muxrate_auto_mbps", 0.2112},
      {R"({"av_mux_ts_rate_auto":true,"av_mux_ts_rate_overhead":50,"b":96000})", 288000,
       "succeeded::muxrate_auto_mbps", 0.288},
      {R"({"av_options":{"muxrate":300000},"b":96000})", 300000, "succeeded::muxrate_user_mbps", 0.3},
      // Neither: the statistic shows the streams' sum, which the muxer is not given.
      {R"({"b":96000})", 192000, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string out = TempPath("dest_muxrate.ts");
    std::filesystem::remove(out);
    Input input = OpenInput(clip, kDecodeAll);
    MadeDest made = MakeDest();
    const Written written = Feed(*input.made.source, *made.dest, out, c.settings, input.streams);
    ASSERT_FALSE(written.init) << written.init.message();
    EXPECT_EQ(StatAt(*made.dest, "av_context::muxrate").ToInt64(0), c.muxrate);
    if (c.stat) {
      EXPECT_DOUBLE_EQ(StatAt(*made.dest, c.stat).ToDouble(0), c.mbps);
    }
    if (!c.stat) continue;
    // ffmpeg's own transport stream of the same streams at that mux rate has the same rate.
    const std::string reference = TempPath("dest_muxrate_ref.ts");
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + clip +
                                          "' -map 0 -c:a mp2 -b:a 96000 -muxrate " + std::to_string(c.muxrate) +
                                          " -f mpegts '" + reference + "'"));
    const auto rate = Probe(out, "format=bit_rate");
    const auto expected = Probe(reference, "format=bit_rate");
    ASSERT_EQ(rate.size(), 1u);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_NEAR(std::stod(rate[0]), std::stod(expected[0]), std::stod(expected[0]) * 0.05);
  }
}

TEST(MediaDestAVWriting, RefusedMuxerOptionRetriesWithoutOptions) {
  const std::string clip = av_lib::test::ClipMake(
      "dest_two_audio.nut",
      "-f lavfi -i sine=sample_rate=48000:duration=2 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=2 "
      "-map 0 -map 1 -ac 2 -c:a pcm_s16le");
  const std::string out = TempPath("dest_refused_option.ts");
  Input input = OpenInput(clip, kDecodeAll);
  MadeDest made = MakeDest();
  const Written written =
      Feed(*input.made.source, *made.dest, out, R"({"av_options":{"mpegts_service_type":"no_such_type"}})",
           input.streams);
  ASSERT_FALSE(written.init) << written.init.message();
  EXPECT_EQ(StatAt(*made.dest, "error::avformat_write_header(dic)::counter").ToInt64(0), 1);
  EXPECT_FALSE(StatAt(*made.dest, "error::avformat_write_header::counter").HasValue());
  EXPECT_EQ(Probe(out, "stream=codec_name"), (std::vector<std::string>{"mp2", "mp2"}));
}

// The bytes of a write function are the bytes of the same output written to a file.
TEST(MediaDestAVWriting, WriteFunctionGetsTheFilesBytes) {
  const std::string clip = av_lib::test::ClipMake(
      "dest_remux_in.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 "
      "-c:v libx264 -preset ultrafast -g 12 -c:a aac");
  // A write function cannot move back, so the MP4 is fragmented in both runs.
  const char* settings = R"({"av_format_name":"mp4","av_options":{"movflags":"frag_keyframe+empty_moov"}})";
  const std::string file = TempPath("dest_by_url.mp4");
  ASSERT_FALSE(Transfer(clip, "", file, settings).init);
  std::string bytes;
  Input input = OpenInput(clip, "");
  MadeDest made = MakeDest();
  auto opened = made.dest->Open(OpenTarget(OpenWriteCallback([&](const uint8_t* data, int32_t size) {
                                  bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
                                  return size;
                                })),
                                Json(settings), input.streams);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  for (;;) {
    auto unit = input.made.source->MediaGet(std::nullopt, nullptr);
    if (!unit.HasValue() || !unit.Value()) break;
    made.dest->MediaPut(unit.Value(), nullptr);
  }
  made.dest->Close();
  const std::string expected = ReadAll(file);
  ASSERT_GT(expected.size(), 10000u);
  EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes against " << expected.size();
}

}  // namespace
}  // namespace nvkit::testing
