// The input format context functions on media made by ffmpeg: the precise and the plain seek, the
// reference stream of audio-only and stream-less inputs, the reading passes over one and two video
// streams and over a file smaller than one block, the start correction of a transport stream whose
// program starts before its first key frame, packet times from the start and the bit-rate sum.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AvTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_format_context.h"
#include "support/Support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace nvkit::av_lib {
namespace {

namespace fc = format_context;

// ffprobe's packets of the first video stream: (pts in seconds, byte position, key frame).
struct ProbedPacket {
  double pts;
  int64_t pos;
  bool key;
};
std::vector<ProbedPacket> ProbeVideoPackets(const std::string& path) {
  std::string text;
  std::vector<ProbedPacket> packets;
  if (!corvane::test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,pos,flags -of "
                                 "csv=p=0 '" + path + "'",
                                 &text))
    return packets;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream fields(line);
    std::string pts, pos, flags;
    if (!std::getline(fields, pts, ',') || !std::getline(fields, pos, ',') || !std::getline(fields, flags, ',')) continue;
    packets.push_back({std::stod(pts), std::stoll(pos), flags.find('K') != std::string::npos});
  }
  return packets;
}

std::string TransportStream() {
  return test::ClipMake("format_context.ts",
                        "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi -i "
                        "sine=frequency=440:sample_rate=48000:duration=4 -c:v mpeg2video -g 12 -bf 2 -c:a mp2");
}

// The byte position of the first video packet read from where the input stands.
int64_t NextVideoPosition(AVFormatContext* context) {
  const AVPacketPtr packet(av_packet_alloc());
  while (av_read_frame(context, packet.get()) >= 0) {
    const bool video = context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const int64_t pos = packet->pos;
    av_packet_unref(packet.get());
    if (video) return pos;
  }
  return -1;
}

TEST(FormatContext, TransportStreamSeekLandsOnTheLastKeyFrameAtOrBeforeTheTarget) {
  const std::string clip = TransportStream();
  ASSERT_FALSE(clip.empty());
  const std::vector<ProbedPacket> probed = ProbeVideoPackets(clip);
  ASSERT_GT(probed.size(), 50u);
  struct Case {
    const char* name;
    double target;  // seconds after the reference stream's start
    std::optional<bool> precise;
  };
  const Case cases[] = {{"default precise", 2.3, {}}, {"forced precise", 1.1, true}, {"at a key frame", 0.96, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AVFormatInputPtr input = test::InputOpen(clip);
    ASSERT_TRUE(input);
    const auto [start, index] = fc::SeekStreamStart(input.get());
    ASSERT_EQ(index, 0);
    const double startSeconds = static_cast<double>(start) * av_q2d(input->streams[0]->time_base);
    int64_t expected = -1;
    for (const ProbedPacket& packet : probed)
      if (packet.key && packet.pts <= startSeconds + c.target + 1e-6) expected = packet.pos;
    const auto seek = fc::ContextSeekToTime(input.get(), static_cast<int64_t>(c.target * 1e7), c.precise);
    ASSERT_TRUE(seek) << seek.Error().message();
    EXPECT_EQ(seek.Value().stream_index, 0);
    EXPECT_EQ(NextVideoPosition(input.get()), expected);
  }
}

TEST(FormatContext, PlainSeekIsTheTimestampSeekAlone) {
  const std::string clip = TransportStream();
  ASSERT_FALSE(clip.empty());
  const AVFormatInputPtr plain = test::InputOpen(clip);
  const AVFormatInputPtr reference = test::InputOpen(clip);
  ASSERT_TRUE(plain && reference);
  const int64_t time = 23000000;
  ASSERT_TRUE(fc::ContextSeekToTime(plain.get(), time, false));
  const auto [timestamp, index] = SeekTimestamp(reference.get(), time);
  ASSERT_GE(avformat_seek_file(reference.get(), index, 0, timestamp, timestamp, AVSEEK_FLAG_BACKWARD), 0);
  EXPECT_EQ(NextVideoPosition(plain.get()), NextVideoPosition(reference.get()));
}

TEST(FormatContext, ReferenceStreamOfAudioOnlyAndOfStreamlessInputs) {
  // Two sound streams without a program, the first starting 0.3 s after the second.
  const std::string audio = test::ClipMake(
      "format_context_audio.nut", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -itsoffset 0.3 -f lavfi "
                                  "-i sine=frequency=880:sample_rate=48000:duration=2 -map 1:a -map 0:a -c:a pcm_s16le");
  const std::string subtitles = (corvane::test::ProgramTempDir() / "format_context.srt").string();
  {
    std::ofstream(subtitles) << "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n2\n00:00:02,000 --> 00:00:03,000\nTwo\n";
  }
  ASSERT_FALSE(audio.empty());
  {
    const AVFormatInputPtr input = test::InputOpen(audio);
    ASSERT_TRUE(input);
    // The second stream starts first.
    const auto [start, index] = fc::SeekStreamStart(input.get());
    EXPECT_EQ(index, 1);
    EXPECT_EQ(start, input->streams[1]->start_time);
    const auto seek = fc::ContextSeekToTime(input.get(), 10000000, true);
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek.Value().stream_index, 1);
  }
  {
    const AVFormatInputPtr input = test::InputOpen(subtitles);
    ASSERT_TRUE(input);
    const auto [start, index] = fc::SeekStreamStart(input.get());
    EXPECT_EQ(index, -1);
    EXPECT_EQ(start, input->start_time);
    const int64_t time = 20000000;
    const auto seek = fc::ContextSeekToTime(input.get(), time);
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek.Value().stream_index, -1);
    EXPECT_EQ(seek.Value().timestamp, time / 10 + (input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time));
  }
  EXPECT_EQ(fc::ContextSeekToTime(nullptr, 0).Error(), make_error_code(nvkit::NvError::InvalidArgument));
  EXPECT_TRUE(fc::CorrectStartEndTimes(nullptr, true, true).empty());
}

// A packet after the time limit ends a pass over one video stream; with two it is only skipped.
TEST(FormatContext, TimeLimitEndsThePassOfOneVideoStreamAndSkipsWithTwo) {
  const std::string one = TransportStream();
  const std::string two = test::ClipMake(
      "format_context_two_video.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi -i "
                                     "testsrc=size=160x120:rate=25:duration=4 -map 0:v -map 1:v -c:v mpeg2video -g 12");
  ASSERT_FALSE(one.empty() || two.empty());
  for (const auto& [clip, streams] : {std::pair{one, size_t{1}}, std::pair{two, size_t{2}}}) {
    SCOPED_TRACE(clip);
    const AVFormatInputPtr input = test::InputOpen(clip);
    ASSERT_TRUE(input);
    std::map<int32_t, AVPacketPtr> packets;
    const int64_t till = 5000000;  // 0.5 s, in the files' own timeline
    const int64_t size = avio_size(input->pb);
    const auto [start, index] = fc::SeekStreamStart(input.get());
    const int64_t limit = av_rescale_q(start, input->streams[index]->time_base, AVRational{1, 10000000}) + till;
    EXPECT_EQ(fc::VideoPacketsRead(input.get(), packets, true, 0, std::nullopt, limit, fc::kMaxPackets), streams);
    EXPECT_EQ(packets.size(), streams);
    const int64_t reached = avio_tell(input->pb);
    if (streams == 1)
      EXPECT_LT(reached, size / 2);
    else
      EXPECT_GT(reached, size * 9 / 10);
    for (const auto& [stream, packet] : packets)
      EXPECT_LE(av_rescale_q(packet->pts, input->streams[stream]->time_base, AVRational{1, 10000000}), limit);
    // The discard settings are back as they were.
    for (unsigned i = 0; i < input->nb_streams; ++i) EXPECT_EQ(input->streams[i]->discard, AVDISCARD_DEFAULT);
  }
}

TEST(FormatContext, LastPacketsOfAFileSmallerThanOneBlock) {
  const std::string clip = TransportStream();
  ASSERT_FALSE(clip.empty());
  const std::vector<ProbedPacket> probed = ProbeVideoPackets(clip);
  ASSERT_FALSE(probed.empty());
  const AVFormatInputPtr input = test::InputOpen(clip);
  ASSERT_TRUE(input);
  ASSERT_LT(avio_size(input->pb), fc::kBlockSize);
  const fc::VideoPacketsResult last =
      fc::LastVideoPackets(input.get(), 0, std::nullopt, std::nullopt, fc::kBlockSize, fc::kMaxPackets);
  EXPECT_EQ(last.video_streams, 1u);
  ASSERT_EQ(last.packets.count(0), 1u);
  // The latest by decode time: the last packet in file order.
  EXPECT_EQ(last.packets.at(0)->pos, probed.back().pos);
}

TEST(FormatContext, ProgramStartMovesToTheFirstKeyFrameAndThePositionStays) {
  // Audio starts the program at 1.4 s; the video's first key frame comes later.
  const std::string clip = test::ClipMake(
      "format_context_late_video.ts", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -itsoffset 0.07 "
                                      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -map 1:v -map 0:a -c:v "
                                      "mpeg2video -g 12 -c:a mp2");
  ASSERT_FALSE(clip.empty());
  const std::vector<ProbedPacket> probed = ProbeVideoPackets(clip);
  ASSERT_FALSE(probed.empty());
  const AVFormatInputPtr input = test::InputOpen(clip);
  ASSERT_TRUE(input);
  ASSERT_EQ(input->nb_programs, 1u);
  const AVProgram* program = input->programs[0];
  EXPECT_EQ(program->start_time, 1400000);
  // Read a little so that the position to keep is not the start.
  NextVideoPosition(input.get());
  const int64_t before = avio_tell(input->pb);
  const auto corrected = fc::CorrectStartEndTimes(input.get(), true, true);
  ASSERT_EQ(corrected.size(), 1u);
  EXPECT_EQ(corrected[0].first, input->streams[0]);
  EXPECT_EQ(corrected[0].second, program);
  EXPECT_EQ(program->start_time, static_cast<int64_t>(probed.front().pts * 1e6 + 0.5));
  EXPECT_EQ(avio_tell(input->pb), before);
  // Every stream of the program starts with the video's first packet now.
  EXPECT_EQ(av_rescale_q(input->streams[1]->start_time, input->streams[1]->time_base, AV_TIME_BASE_Q),
            program->start_time);
  // Packet times count from the corrected program start.
  ASSERT_GE(avformat_seek_file(input.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE), 0);
  const AVPacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0 && packet->stream_index != 0) av_packet_unref(packet.get());
  EXPECT_EQ(fc::PacketTimesFromStart(input.get(), packet.get(), 1000).second, 0);
}

TEST(FormatContext, BitRateSumOfTheMaskedTypes) {
  const std::string clip = TransportStream();
  ASSERT_FALSE(clip.empty());
  const AVFormatInputPtr input = test::InputOpen(clip);
  ASSERT_TRUE(input);
  const int64_t video = input->streams[0]->codecpar->bit_rate;
  const int64_t audio = input->streams[1]->codecpar->bit_rate;
  ASSERT_GT(audio, 0);
  EXPECT_EQ(fc::StreamsBitRate(input.get(), 1 << AVMEDIA_TYPE_AUDIO), std::make_pair(audio, true));
  EXPECT_EQ(fc::StreamsBitRate(input.get(), 1 << AVMEDIA_TYPE_VIDEO), std::make_pair(video, video > 0));
  input->streams[1]->discard = AVDISCARD_ALL;
  EXPECT_EQ(fc::StreamsBitRate(input.get(), 1 << AVMEDIA_TYPE_AUDIO), std::make_pair(int64_t{0}, true));
  EXPECT_EQ(fc::StreamsBitRate(nullptr, 0xff), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(fc::StreamsDiscardSet(input.get(), {AVDISCARD_DEFAULT}), 1u);
  EXPECT_EQ(fc::StreamsDiscardGet(input.get()), (std::vector<int32_t>{AVDISCARD_DEFAULT, AVDISCARD_ALL}));
}

}  // namespace
}  // namespace nvkit::av_lib
