// Reading through the input handler: the order of the last frames and end-of-stream units at the
// end of the file, end units of undecoded streams, an out point, a seek FFmpeg refuses, and
// packets of streams that are not delivered.
#include "SourceTestKit.h"

#include "support/Support.h"

namespace nvkit::testing {
namespace {

std::string Clip() {
  return av_lib::test::ClipMake("source_reading.nut",
                                "-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000:duration=6 -c:v mpeg4 -bf 2 -c:a pcm_s16le");
}

Made Opened(const std::string& url, const std::string& settings, const char* type = "av_demultiplexer") {
  Made made = MakeSource(type);
  EXPECT_TRUE(made.source);
  if (made.source) {
    auto opened = made.source->Init(url, Json(settings), {});
    EXPECT_FALSE(opened.Error()) << opened.Error().message();
  }
  return made;
}

// "v", "a", "V!" / "A!" for end units (upper case) of the units' streams, from the first end unit on.
std::string TailPattern(const std::vector<UnitPtr>& units) {
  std::string pattern;
  bool ended = false;
  for (const UnitPtr& unit : units) {
    const bool end = IsEndOfStream(unit, false);
    ended = ended || end;
    if (!ended) continue;
    const char kind = StreamIndexOf(unit) == 0 ? 'v' : 'a';
    pattern += end ? std::string(1, static_cast<char>(kind - 32)) + "!" : std::string(1, kind);
  }
  return pattern;
}

std::string Squeezed(const std::string& pattern) {
  std::string out;
  for (char c : pattern)
    if (out.empty() || out.back() != c || c == '!') out += c;
  return out;
}

TEST(MediaSourceAVReading, EndsStreamByStreamThenAnswersEndOfFile) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  struct Case {
    const char* name;
    const char* settings;
    const char* tail;  // repeated unit kinds squeezed
  };
  const Case cases[] = {
      // The first stream's remaining frames, its end, then the second's.
      {"decoded", R"({"video":{"av_decode":true},"audio":{"av_decode":true}})", "V!A!"},
      {"undecoded", "", "V!A!"},
      {"decoded video, sound as packets", R"({"video":{"av_decode":true}})", "V!A!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made made = Opened(clip, c.settings);
    ASSERT_TRUE(made.source);
    const Pulled pulled = PullAll(*made.source);
    EXPECT_EQ(pulled.end, make_error_code(NvError::EndOfFile));
    EXPECT_EQ(Squeezed(TailPattern(pulled.units)), c.tail);
    EXPECT_EQ(made.events->Of(MediaEvent::kEOFReached).size(), 1u);
    // Every later call answers the end again, with the event, and gives no second end unit.
    EXPECT_EQ(made.source->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::EndOfFile));
    EXPECT_EQ(made.events->Of(MediaEvent::kEOFReached).size(), 2u);
    size_t ends = 0;
    for (const UnitPtr& unit : pulled.units) ends += IsEndOfStream(unit, false) ? 1 : 0;
    EXPECT_EQ(ends, 2u);
  }
}

TEST(MediaSourceAVReading, OutPointEndsEachStreamOnce) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  Made made = Opened(clip, R"({"out":5.0,"video":{"av_decode":true},"audio":{"av_decode":true}})");
  ASSERT_TRUE(made.source);
  const Pulled pulled = PullAll(*made.source);
  EXPECT_EQ(pulled.end, make_error_code(NvError::EndOfFile));
  size_t videoFrames = 0;
  std::map<uint32_t, int> ends;
  for (const UnitPtr& unit : pulled.units) {
    if (IsEndOfStream(unit, false)) {
      ++ends[StreamIndexOf(unit)];
      continue;
    }
    const NvTime* time = unit->TimeGet();
    ASSERT_TRUE(time && time->base);
    EXPECT_LT(static_cast<double>(time->ts) * time->base->num / time->base->den, 5.0);
    videoFrames += StreamIndexOf(unit) == 0 ? 1 : 0;
  }
  EXPECT_EQ(videoFrames, 125u);
  EXPECT_EQ(ends, (std::map<uint32_t, int>{{0, 1}, {1, 1}}));
  const auto eof = made.events->Of(MediaEvent::kEOFReached);
  ASSERT_EQ(eof.size(), 1u);
  EXPECT_DOUBLE_EQ(eof[0]->ValueGetConst(NvKey("out")).value.ToDouble(0), 5.0);
}

TEST(MediaSourceAVReading, RefusedSeekIsRecordedAndReadingGoesOn) {
  // The lavfi device cannot seek.
  Made made = Opened("lavfi://testsrc2=size=160x120:rate=25", "", "av_input_device");
  ASSERT_TRUE(made.source);
  ASSERT_TRUE(made.source->MediaGet(std::nullopt, nullptr).HasValue());
  auto next = made.source->MediaGet(std::nullopt, Json(R"({"pos":3.5,"out":9.0})"));
  EXPECT_TRUE(next.HasValue());
  const auto stat = made.source->StatGet({});
  EXPECT_EQ(ValueAtPath(stat, "error::avformat_seek_file::counter").ToInt64(0), 1);
  EXPECT_DOUBLE_EQ(ValueAtPath(stat, "error::avformat_seek_file::pos_sec").ToDouble(0), 3.5);
  // The old segment stays: no out point came in.
  ASSERT_TRUE(next.Value()->TimeGet());
  EXPECT_FALSE(next.Value()->TimeGet()->seg.end);
}

TEST(MediaSourceAVReading, PacketsOfStreamsNotDeliveredAreNotCounted) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  std::string probed;
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + clip +
          "'",
      &probed));
  Made made = Opened(clip, R"({"av_stream_indexes":[0]})");
  ASSERT_TRUE(made.source);
  const Pulled pulled = PullAll(*made.source);
  EXPECT_EQ(pulled.end, make_error_code(NvError::EndOfFile));
  // Every video packet and the empty one of the end.
  EXPECT_EQ(made.source->StatGet({})->ValueGetConst(NvKey("packets_read")).value.ToInt64(0), std::stoll(probed) + 1);
  EXPECT_EQ(pulled.units.size(), static_cast<size_t>(std::stoll(probed)) + 1);
}

}  // namespace
}  // namespace nvkit::testing
