// One output stream (MuxStream) and the ends of the output: the key-frame gate, the segment rules
// after an end of stream, packet times without dts or pts, the PNG choice for pictures with alpha,
// an encoder that holds its first frames, and the end of the whole output with a new segment after
// it.
#include "DestTestKit.h"

#include "../HandlerAvTestKit.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace nvkit::testing {
namespace {

using MuxStream = MediaDestAV::MuxStream;
constexpr AVRational kMs{1, 1000};

std::string Clip() {
  return av_lib::test::ClipMake("dest_streams.nut",
                                "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
                                "sine=sample_rate=48000:duration=1 -c:v mpeg4 -g 5 -c:a pcm_s16le");
}

std::shared_ptr<INode> Node(const char* name) { return NodeFactoryCreate(1, name); }

// The unit again with another time record.
std::shared_ptr<const IMediaUnit> Retimed(const std::shared_ptr<const IMediaUnit>& unit, const NvTime& time) {
  return unit->Clone(unit->UidsGet(), &time);
}

NvTime TimeOf(int64_t ts, uint64_t segment, std::optional<int64_t> start = {}) {
  NvTime time;
  time.ts = ts;
  time.seg.uid = segment;
  time.seg.start = start;
  return time;
}

TEST(MediaDestAVStreams, KeyFrameGateWaitsForTheFirstKeyPacketOnly) {
  test::ClipPackets clip(Clip());
  ASSERT_TRUE(clip.input);
  MuxStream video(0, nullptr);
  ASSERT_FALSE(video.Init(clip.streams[0], Node("props"), av_guess_format("nut", nullptr, nullptr), {}, Node("stat")));
  std::vector<std::shared_ptr<const IMediaPacket>> packets;
  for (int i = 0; i < 7; ++i) packets.push_back(clip.Next(0));
  // Packets 1..4 are not key packets (a key packet every 5 frames): the gate waits from packet 1 to 5.
  const std::vector<bool> expected{false, false, false, false, true, true};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(video.PassKeyFrame(packets[i + 1]), expected[i]) << i;
  // Audio packets and frames are never held.
  MuxStream audio(1, nullptr);
  ASSERT_FALSE(audio.Init(clip.streams[1], Node("props"), av_guess_format("nut", nullptr, nullptr), {}, Node("stat")));
  EXPECT_TRUE(audio.PassKeyFrame(clip.Next(1)));
}

TEST(MediaDestAVStreams, SegmentRulesAfterTheEnd) {
  test::ClipPackets clip(Clip());
  const auto packet = clip.Next(1);
  ASSERT_TRUE(packet);
  struct Case {
    const char* name;
    NvTime first;
    NvTime next;
    bool accepted;
  };
  const Case cases[] = {
      {"same segment", TimeOf(1000000, 7, 0), TimeOf(2000000, 7, 0), false},
      {"other segment id", TimeOf(1000000, 7, 0), TimeOf(2000000, 8, 0), true},
      {"other segment start", TimeOf(1000000, 7, 0), TimeOf(2000000, 7, 500000), true},
      {"earlier time, same id and start", TimeOf(1000000, 7, 0), TimeOf(500000, 7, 0), true},
      {"earlier time without starts", TimeOf(1000000, 7), TimeOf(500000, 7), false},
      {"no segment id", TimeOf(1000000, 0), TimeOf(2000000, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuxStream stream(0, nullptr);
    ASSERT_FALSE(stream.Init(clip.streams[1], Node("props"), av_guess_format("nut", nullptr, nullptr), {}, Node("stat")));
    auto first = stream.PreparePackets(Retimed(packet, c.first), std::nullopt, kMs);
    ASSERT_TRUE(first.HasValue());
    EXPECT_EQ(first.Value().size(), 1u);
    // A pass-through stream has nothing to flush.
    EXPECT_EQ(stream.PreparePackets(nullptr, std::nullopt, kMs).Error(), make_error_code(NvError::StreamFinished));
    EXPECT_TRUE(stream.Eos());
    auto next = stream.PreparePackets(Retimed(packet, c.next), std::nullopt, kMs);
    EXPECT_EQ(next.HasValue(), c.accepted) << next.Error().message();
    EXPECT_EQ(stream.Eos(), !c.accepted);
  }
}

// Times in 100 ns go out in the stream's time base with the offset added; missing ones stay missing.
TEST(MediaDestAVStreams, PacketTimesWithoutDtsOrPts) {
  test::ClipPackets clip(Clip());
  const auto packet = clip.Next(1);
  ASSERT_TRUE(packet);
  struct Case {
    const char* name;
    int64_t ts;
    int64_t pkt_pts;  // negative: pts unknown
    std::optional<int64_t> offset;
    int64_t dts;
    int64_t pts;
  };
  const Case cases[] = {
      {"both", 20000000, 400000, int64_t{-10000000}, 1000, 1040},
      {"dts without pts", 20000000, -1, int64_t{-10000000}, 1000, AV_NOPTS_VALUE},
      {"no times", AV_NOPTS_VALUE, -1, int64_t{-10000000}, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"no offset", 20000000, 0, std::nullopt, 2000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool corrected : {false, true}) {
      MuxStream stream(0, corrected ? std::make_shared<PtsCorrectorSync>(kNoTime, 1, 0, 0) : nullptr);
      ASSERT_FALSE(stream.Init(clip.streams[1], Node("props"), av_guess_format("nut", nullptr, nullptr), {}, Node("stat")));
      NvTime time;
      time.ts = c.ts;
      NvTime::Packet extras;
      extras.pkt_flags = PacketFlags::Key;
      extras.pkt_pts = c.pkt_pts;
      time.details = extras;
      auto prepared = stream.PreparePackets(Retimed(packet, time), c.offset, kMs);
      ASSERT_TRUE(prepared.HasValue()) << prepared.Error().message();
      ASSERT_EQ(prepared.Value().size(), 1u);
      EXPECT_EQ(prepared.Value()[0]->dts, c.dts);
      EXPECT_EQ(prepared.Value()[0]->pts, c.pts);
    }
  }
}

TEST(MediaDestAVStreams, EncoderChoiceOfRawPictures) {
  struct Case {
    const char* format;
    const char* pixels;
    AVCodecID codec;
  };
  const Case cases[] = {
      {"image2", "rgba", AV_CODEC_ID_PNG},
      {"image2", "rgb24", AV_CODEC_ID_MJPEG},
      {"nut", "rgba", AV_CODEC_ID_MPEG4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.pixels);
    NvVideoFormat video;
    video.width = 64;
    video.height = 48;
    video.pixel_format = c.pixels;
    video.frame_rate = nvutils::Rational{25, 1};
    const auto unit = av_lib::test::StreamUnit(NvFormat::FromVideo(&video));
    MuxStream stream(0, nullptr);
    const std::shared_ptr<INode> stat = Node("stat");
    // FFmpeg 5.1's JPEG encoder names no colour ranges: limited-range pictures need "strict" -1.
    ASSERT_FALSE(stream.Init(unit, Json(R"({"strict":-1})"), av_guess_format(c.format, nullptr, nullptr), {}, stat))
        << NodeToJson(stat, JsonMode::kCompact);
    EXPECT_EQ(stream.CodecParams()->codec_id, c.codec);
  }
}

// An encoder that needs several frames before its first packet: those frames give no packet and no
// error; the end of the stream gives them all.
TEST(MediaDestAVStreams, DelayingEncoderGivesEmptyListsThenTheFlush) {
  Input input = OpenInput(Clip(), kDecodeAll);
  ASSERT_EQ(input.streams.size(), 2u);
  MuxStream stream(0, nullptr);
  ASSERT_FALSE(stream.Init(input.streams[0], Node("props"), av_guess_format("mp4", nullptr, nullptr), {}, Node("stat")));
  ASSERT_EQ(stream.CodecParams()->codec_id, AV_CODEC_ID_H264);
  size_t frames = 0;
  size_t packets = 0;
  size_t emptyFirst = 0;
  for (;;) {
    auto unit = input.made.source->MediaGet(std::nullopt, nullptr);
    if (!unit.HasValue() || !unit.Value() || IsEndOfStream(unit.Value(), false)) break;
    if (*unit.Value()->UidsGet().stm_uid != *input.streams[0]->UidsGet().stm_uid) continue;
    auto prepared = stream.PreparePackets(unit.Value(), std::nullopt, AVRational{1, 90000});
    ASSERT_TRUE(prepared.HasValue()) << prepared.Error().message();
    if (packets == 0 && prepared.Value().empty()) ++emptyFirst;
    packets += prepared.Value().size();
    ++frames;
  }
  EXPECT_GT(emptyFirst, 1u);
  auto flushed = stream.PreparePackets(nullptr, std::nullopt, AVRational{1, 90000});
  ASSERT_TRUE(flushed.HasValue());
  EXPECT_EQ(packets + flushed.Value().size(), frames);
}

// The last stream's end ends the output once; a unit of a new segment is written again, and an
// encoded stream opens its encoder anew for it.
TEST(MediaDestAVStreams, EndOfAllStreamsThenANewSegment) {
  const std::string clip = Clip();
  struct Case {
    const char* name;
    const char* source;
    const char* file;
  };
  const Case cases[] = {
      {"packets", "", "dest_segments.nut"},
      {"encoded", kDecodeAll, "dest_segments.ts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = TempPath(c.file);
    Input input = OpenInput(clip, c.source);
    MadeDest made = MakeDest();
    ASSERT_FALSE(made.dest->Open(OpenTarget(out), nullptr, input.streams).Error());
    std::vector<std::shared_ptr<const IMediaUnit>> units;
    std::vector<std::error_code> ends;
    for (;;) {
      auto unit = input.made.source->MediaGet(std::nullopt, nullptr);
      if (!unit.HasValue() || !unit.Value()) break;
      const std::error_code put = made.dest->MediaPut(unit.Value(), nullptr);
      if (IsEndOfStream(unit.Value(), false))
        ends.push_back(put);
      else
        units.push_back(unit.Value());
    }
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends.back(), make_error_code(NvError::EndOfFile));
    EXPECT_EQ(made.events->Of(MediaEvent::kEOFReached).size(), 1u);
    // A unit of the finished segment is refused (the output has ended) without a second event; the
    // same units in a new segment are written.
    EXPECT_EQ(made.dest->MediaPut(units.back(), nullptr), make_error_code(NvError::EndOfFile));
    EXPECT_EQ(made.events->Of(MediaEvent::kEOFReached).size(), 1u);
    for (const auto& unit : units) {
      NvTime time = *unit->TimeGet();
      time.seg.uid += 1000;
      const std::error_code put = made.dest->MediaPut(Retimed(unit, time), nullptr);
      ASSERT_FALSE(put) << put.message();
    }
    made.dest->Close();
    const auto counts = Probe(out, "stream=nb_read_frames", "-count_frames");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], "50");
  }
}

}  // namespace
}  // namespace nvkit::testing
