// The input handler on files made by ffmpeg: decoded frames against ffmpeg's framemd5 (whole clips
// and from 10 s on), subtitles against ffprobe, opening and stream selection, and reading to the
// end, to an out point and past a refused seek.
#include "SourceTestKit.h"

#include <fstream>
#include <map>

#include "support/Support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace nvkit::testing {
namespace {

using av_lib::AVFormatInputPtr;
using av_lib::test::ClipMake;

// Asks for frames from both streams; the tests that open with empty settings get packets instead,
// which is how the two decoding paths are compared.
constexpr const char* kDecodeBoth = R"({"video":{"av_decode":true},"audio":{"av_decode":true}})";

// The group length of 50 at 25 frames per second allows at most 2 s between key frames, and 10 s
// is frame 250, a multiple of 50, so the seek test's target sits on a regular key frame here.
std::string Mp4Clip() {
  // Mono AAC: its planar float frames hash as ffmpeg's packed pcm_f32le.
  return ClipMake("source_h264_aac.mp4",
                  "-f lavfi -i testsrc2=size=160x120:rate=25:duration=12 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000:duration=12 -c:v libx264 -preset ultrafast -g 50 -bf 2 "
                  "-pix_fmt yuv420p -c:a aac -ac 1");
}
// With groups of 12, frame 250 (10 s) is not a group start: 20 * 12 = 240, so the regular key
// frame before it lies at 9.6 s. A precise start at 10 s therefore has to decode from an earlier
// picture and drop those before the target, unlike in the MP4 clip.
std::string TsClip() {
  return ClipMake("source_mpeg2_mp2.ts",
                  "-f lavfi -i testsrc2=size=160x120:rate=25:duration=12 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000:duration=12 -c:v mpeg2video -g 12 -bf 2 -c:a mp2");
}
std::string NutClip() {
  return ClipMake("milestone.nut",
                  "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi "
                  "-i sine=frequency=1000:sample_rate=48000:duration=2 -c:v mpeg4 -pix_fmt yuv420p "
                  "-c:a pcm_s16le");
}
// Two programs of one video and one sound stream each.
std::string TwoProgramClip() {
  // The order of the four maps fixes the stream indexes: 0 and 1 are the picture and sound of
  // program 1, 2 and 3 those of program 2. The selection test's expected lists rest on this order.
  return ClipMake("source_two_programs.ts",
                  "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
                  "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=sample_rate=44100:duration=1 "
                  "-map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -c:a mp2 "
                  "-program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -f mpegts");
}

// A failed Init is a non-fatal test failure and the source is still returned, so the callers'
// check of made.source only guards against a missing handler, not against a refused open.
Made Opened(const std::string& url, const std::string& settings, const char* type = "av_demultiplexer") {
  Made made = MakeSource(type);
  EXPECT_TRUE(made.source);
  if (!made.source) return made;
  auto opened = made.source->Init(url, Json(settings), {});
  EXPECT_FALSE(opened.Error()) << url << ": " << opened.Error().message();
  return made;
}

// ---- against ffmpeg ----

// The clip's packets from the input handler through one "av_decoder" per stream, every unit taken
// at once.
std::vector<UnitPtr> DecodedByDecoders(const std::string& clip) {
  std::vector<UnitPtr> units;
  Made made = Opened(clip, "");
  if (!made.source) return units;
  // Keyed by stream uid, because that is what a unit carries to find its way back to the decoder
  // of its stream.
  std::map<uint64_t, std::shared_ptr<IMediaHandler>> decoders;
  for (const UnitPtr& stream : made.source->OutputStreamsGet({})) {
    auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", std::nullopt, nullptr, nullptr);
    EXPECT_TRUE(decoder);
    // The decoder has no url of its own: it gets an empty source and, as its single input, the
    // stream it is to decode. A refusal ends the helper with no units, which the frame comparison
    // then reports.
    if (!decoder || decoder.Value()->Init(std::monostate(), nullptr, {stream}).Error()) return units;
    decoders[*stream->UidsGet().stm_uid] = decoder.Value();
  }
  // Takes everything the decoder can give now. True means it has nothing more for the moment and
  // may be fed again; false means it answered with an error, which includes the end of its stream.
  const auto drain = [&units](IMediaHandler& decoder) {
    for (;;) {
      auto unit = decoder.MediaGet(std::nullopt, nullptr);
      if (unit.Error()) return false;
      if (!unit.HasValue()) return true;
      units.push_back(unit.Value());
    }
  };
  // FFmpeg's "try again" code is the one refusal that is not a failure: the decoder wants its
  // output taken before it accepts more input.
  const std::error_code full = av_lib::AVErrorCode(AVERROR(EAGAIN));
  for (;;) {
    auto unit = made.source->MediaGet(std::nullopt, nullptr);
    if (unit.Error()) break;
    // Neither a unit nor an error means nothing is ready yet, so the source is simply asked again.
    if (!unit.HasValue()) continue;
    // A unit whose uid was not among the listed output streams makes at() throw, so a wrongly
    // labelled packet cannot pass unnoticed.
    IMediaHandler& decoder = *decoders.at(*unit.Value()->UidsGet().stm_uid);
    // The same unit is offered again after each drain until the answer is something other than
    // "full"; moving on after one refusal would lose the packet and shift all later hashes.
    std::error_code put;
    while ((put = decoder.MediaPut(unit.Value(), nullptr)) == full) drain(decoder);
    EXPECT_FALSE(put) << put.message();
    drain(decoder);
  }
  // Decoders hold frames back for reordering, so after the source's end each is emptied until it
  // answers with an error. Only that ends the inner loop; "nothing now" asks again.
  for (auto& [uid, decoder] : decoders)
    while (drain(*decoder)) {
    }
  return units;
}

// Each clip is decoded twice, inside the input handler and through separate decoders, and both
// results are held against the same ffmpeg run. A mismatch on one path only tells which side to
// look at.
TEST(MediaSourceAV, DecodedFramesMatchFfmpegFrameForFrame) {
  struct Case {
    const char* name;
    std::string clip;
    // AAC decodes to float samples while framemd5 converts sound to 16 bit by default, so the
    // first case must name the float encoder or equal sound would hash differently. An empty text
    // keeps ffmpeg's default.
    const char* audioArgs;  // ffmpeg's audio encoder for framemd5
  };
  const Case cases[] = {{"h264/aac in mp4", Mp4Clip(), "-c:a pcm_f32le"},
                        {"mpeg2/mp2 in mpeg-ts", TsClip(), ""},
                        {"mpeg4/pcm in nut", NutClip(), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.clip.empty());
    Made made = Opened(c.clip, kDecodeBoth);
    ASSERT_TRUE(made.source);
    const Pulled pulled = PullAll(*made.source);
    EXPECT_EQ(pulled.end, make_error_code(NvError::EndOfFile));
    const std::vector<std::string> theirs = FfmpegHashLines("-i '" + c.clip + "' " + c.audioArgs);
    // Guards the comparisons below against two empty lists being equal. The shortest clip has 2 *
    // 25 = 50 pictures, so more than 50 lines also needs sound in the reference.
    ASSERT_GT(theirs.size(), 50u);
    const std::pair<const char*, std::vector<std::string>> paths[] = {
        {"decoded by the input", HashLines(pulled.units)}, {"as packets, by av_decoder", HashLines(DecodedByDecoders(c.clip))}};
    for (const auto& [path, ours] : paths) {
      SCOPED_TRACE(path);
      // Each stream is compared by itself, since the order in which pictures and sound alternate
      // may differ between the two programs without any frame being wrong.
      EXPECT_EQ(av_lib::test::LinesOfStream(ours, '0'), av_lib::test::LinesOfStream(theirs, '0'));
      EXPECT_EQ(av_lib::test::LinesOfStream(ours, '1'), av_lib::test::LinesOfStream(theirs, '1'));
    }
  }
}

// From 10 s (a frame boundary) on, the first pictures are ffmpeg's: through the "pos" hint on the
// MP4 and through a start "in" on the transport stream (its precise seek).
TEST(MediaSourceAV, SeekToTenSecondsGivesFfmpegsFirstPictures) {
  struct Case {
    const char* name;
    std::string clip;
    const char* startSettings;
    const char* hints;
    // ffmpeg's -ss counts from the input's start, which in the transport stream lies before the
    // first picture's time: the input's time then starts with that picture, as trim's does.
    bool sameStart;
  };
  // The two rows reach 10 s by different routes: the first opens at the beginning and passes the
  // position with the read call, the second has the start point already in the opening settings
  // and passes no hint.
  const Case cases[] = {
      {"pos hint on mp4", Mp4Clip(), R"({"video":{"av_decode":true}})", R"({"pos":10.0})", true},
      {"start in on mpeg-ts", TsClip(), R"({"video":{"av_decode":true},"in":10.0})", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.clip.empty());
    Made made = Opened(c.clip, c.startSettings);
    ASSERT_TRUE(made.source);
    // Only the first eight pictures matter, so reading is given a limit of 400 rather than run to
    // the end of the clip.
    const Pulled pulled = PullAll(*made.source, 400, Json(c.hints));
    const std::vector<std::string> ours = FirstOfStream(HashLines(pulled.units), '0', 8);
    const std::vector<std::string> seeked = FirstOfStream(FfmpegHashLines("-ss 10 -i '" + c.clip + "'"), '0', 8);
    // The trim filter decodes from the beginning and drops pictures by time, so this reference
    // does not depend on any seek being right.
    const std::vector<std::string> trimmed =
        FirstOfStream(FfmpegHashLines("-i '" + c.clip + "' -vf trim=start=10"), '0', 8);
    // Checking the size of this one list is enough: the input's list must equal it and so must
    // hold eight pictures too.
    ASSERT_EQ(trimmed.size(), 8u);
    EXPECT_EQ(ours, trimmed);
    if (c.sameStart) {
      EXPECT_EQ(ours, seeked);
    }
  }
}

TEST(MediaSourceAV, SubRipTrackDecodesToFfprobesTextsAndTimes) {
  const std::string srt = (corvane::test::ProgramTempDir() / "source_subtitles.srt").string();
  // The cues start at 500 ms and 2000 ms with a gap between them, so a wrong time base or a
  // swapped pair shows up in the times alone.
  std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,500\nFirst line\n\n2\n00:00:02,000 --> 00:00:03,250\nSecond\n";
  const std::string clip = ClipMake("source_subtitles.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -i '" +
                                                                srt + "' -c:v mpeg4 -c:s subrip");
  ASSERT_FALSE(clip.empty());
  // The ordinal -1 selects no video stream, so the units left to check are subtitle frames and the
  // end unit.
  Made made = Opened(clip, R"({"av_sub_stream_idx":[0],"av_video_stream_idx":[-1],"subtitle":{"av_decode":true}})");
  ASSERT_TRUE(made.source);
  const Pulled pulled = PullAll(*made.source);
  EXPECT_EQ(pulled.end, make_error_code(NvError::EndOfFile));
  std::vector<std::string> ours;
  for (const UnitPtr& unit : pulled.units) {
    if (IsEndOfStream(unit, false)) continue;
    const auto* frame = dynamic_cast<const IMediaFrame*>(unit.get());
    ASSERT_TRUE(frame);
    const NvSubtitle* subtitle = frame->SubtitleGet();
    ASSERT_TRUE(subtitle);
    const NvTime* time = unit->TimeGet();
    ASSERT_TRUE(time && time->base);
    // A subtitle's start is the unit's time plus the offset inside the subtitle, in milliseconds.
    // For the first cue the sum must come to 0.5 s, which the next statement rounds to 500 by
    // adding a half before cutting off the fraction.
    const double start = static_cast<double>(time->ts) * time->base->num / time->base->den +
                         subtitle->start_ms.value_or(0) / 1000.0;
    // Both text fields are joined because the words may arrive in either one. An ASS line carries
    // further fields around them, which is why the checks below search for the words instead of
    // comparing whole strings.
    ours.push_back(std::to_string(static_cast<int>(start * 1000 + 0.5)) + ":" + subtitle->text + subtitle->ass);
  }
  // ffprobe is asked for packet times only; the expected words come from the cues written above.
  std::string probed;
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffprobe -v error -select_streams s:0 -show_entries packet=pts_time -of csv=p=0 '" + clip + "'", &probed));
  std::vector<std::string> theirs;
  std::stringstream lines(probed);
  const char* texts[] = {"First line", "Second"};
  size_t i = 0;
  // The bound on i keeps the index inside the two texts. A printed time of 2.000000 becomes
  // "2000:Second".
  for (std::string line; std::getline(lines, line) && i < 2; ++i)
    theirs.push_back(std::to_string(static_cast<int>(std::stod(line) * 1000 + 0.5)) + ":" + texts[i]);
  ASSERT_EQ(theirs.size(), 2u);
  ASSERT_EQ(ours.size(), 2u);
  // The part before the first colon is the time in milliseconds, so times are compared exactly and
  // words by search.
  EXPECT_EQ(ours[0].substr(0, ours[0].find(':')), theirs[0].substr(0, theirs[0].find(':')));
  EXPECT_NE(ours[0].find("First line"), std::string::npos) << ours[0];
  EXPECT_EQ(ours[1].substr(0, ours[1].find(':')), theirs[1].substr(0, theirs[1].find(':')));
  EXPECT_NE(ours[1].find("Second"), std::string::npos) << ours[1];
}


// ---- opening ----

// The FFmpeg indexes of the delivered streams, in table order.
std::vector<uint32_t> Delivered(const MediaSourceAV& source) {
  std::vector<uint32_t> indexes;
  for (const UnitPtr& unit : source.OutputStreamsGet({})) indexes.push_back(StreamIndexOf(unit));
  return indexes;
}

TEST(MediaSourceAV, StreamSelectionOfProgramsPidsOrdinalsAndIndexes) {
  const std::string programs = TwoProgramClip();
  const std::string single = TsClip();
  ASSERT_FALSE(programs.empty() || single.empty());
  const AVFormatInputPtr probe = av_lib::test::InputOpen(programs);
  ASSERT_TRUE(probe);
  // The muxer assigns the pids, so the value is read from the file. In a transport stream FFmpeg
  // gives the pid as the stream's id.
  const std::string pid = std::to_string(probe->streams[3]->id);
  struct Case {
    const char* name;
    std::string clip;
    std::string settings;
    std::vector<uint32_t> streams;
  };
  // Naming a video ordinal lifts the first-program default: video ordinal 1 is stream 2, and the
  // sound of both programs stays, hence 1, 2, 3. Program numbers are those stored in the file,
  // positions count from 0, so number 2 and position 1 mean the same program; position 7 does not
  // exist and is passed over.
  const Case cases[] = {
      {"first program by default", programs, "", {0, 1}},
      {"second video ordinal across programs", programs, R"({"av_video_stream_idx":[1]})", {1, 2, 3}},
      {"no sound", programs, R"({"av_audio_stream_idx":[-1],"av_program_indexes":[0,1]})", {0, 2}},
      {"program by number", programs, R"({"av_program_nums":[2]})", {2, 3}},
      {"program by position, a text ignored", programs, R"({"av_program_indexes":["x",1,7]})", {2, 3}},
      {"by pid", programs, R"({"av_stream_pids":[)" + pid + "]}", {3}},
      {"by index, negatives ignored", single, R"({"av_stream_indexes":[-1,1]})", {1}},
      {"everything", single, "", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made made = Opened(c.clip, c.settings);
    ASSERT_TRUE(made.source);
    EXPECT_EQ(Delivered(*made.source), c.streams);
  }
}

TEST(MediaSourceAV, OpeningRecordsAndRefusals) {
  const std::string clip = TsClip();
  ASSERT_FALSE(clip.empty());
  {
    SCOPED_TRACE("Init twice");
    Made made = Opened(clip, "");
    // The refusal must leave the open source as it was, so the state is checked to be still Ready.
    EXPECT_EQ(made.source->Init(clip, nullptr, {}).Error(), make_error_code(NvError::BlankStateRequired));
    EXPECT_EQ(made.source->HandlerStateGet(), State::Ready);
    EXPECT_EQ(made.source->StatGet({})->ValueGetConst(NvKey("open_url")).value.ToString(""), clip);
    // The transport stream was corrected: the sound starts with the first video key frame, not
    // 80 ms before it as FFmpeg found.
    const auto stat = made.source->StatGet({});
    // The fallback values differ, 0 and 1, so two missing entries cannot count as equal start
    // times.
    EXPECT_EQ(ValueAtPath(stat, "av_context::av_streams::[1]::start_time").ToInt64(0),
              ValueAtPath(stat, "av_context::av_streams::[0]::start_time").ToInt64(1));
    // The same file opened by plain FFmpeg has different start times, which proves that the
    // equality above comes from the handler's correction and not from the clip.
    const AVFormatInputPtr probe = av_lib::test::InputOpen(clip);
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->streams[1]->start_time, probe->streams[0]->start_time);
  }
  {
    SCOPED_TRACE("never opened");
    Made made = MakeSource();
    ASSERT_TRUE(made.source);
    made.source->Close();
    EXPECT_EQ(made.source->HandlerStateGet(), State::Closed);
    EXPECT_EQ(made.source->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotInitialized));
  }
  struct Refusal {
    const char* name;
    IContainerScheme::Source url;
    const char* type;
    std::error_code error;
  };
  // Unusable arguments are answered with a generic EINVAL, while a file that cannot be opened
  // passes on FFmpeg's own error code; callers comparing codes must expect both categories.
  const Refusal refusals[] = {
      {"no url", IContainerScheme::Source(), "av_demultiplexer", std::error_code(EINVAL, std::generic_category())},
      {"device without class", IContainerScheme::Source(std::string("nothing")), "av_input_device",
       std::error_code(EINVAL, std::generic_category())},
      {"missing file", IContainerScheme::Source(std::string("/nonexistent/clip.ts")), "av_demultiplexer",
       av_lib::AVErrorCode(AVERROR(ENOENT))},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Made made = MakeSource(r.type);
    ASSERT_TRUE(made.source);
    EXPECT_EQ(made.source->Init(r.url, nullptr, {}).Error(), r.error);
    // The failed Init leaves the I/O state busy: a second one is refused until Close.
    EXPECT_FALSE(made.source->Init(clip, nullptr, {}).HasValue());
  }
  {
    SCOPED_TRACE("missing file recorded");
    Made made = MakeSource();
    made.source->Init(std::string("/nonexistent/clip.ts"), nullptr, {});
    EXPECT_EQ(ValueAtPath(made.source->StatGet({}), "error::avformat_open_input::counter").ToInt64(0), 1);
  }
}

// The connect deadline belongs to protocol URLs: a plain path opens whatever the deadline.
TEST(MediaSourceAV, ConnectDeadlineAppliesToProtocolUrlsOnly) {
  const std::string clip = TsClip();
  ASSERT_FALSE(clip.empty());
  struct Case {
    const char* name;
    std::string url;
    std::error_code error;
  };
  // The form "file:" with a plain path still counts as a file and opens; only the form with "//"
  // counts as a protocol URL and meets the deadline.
  const Case cases[] = {{"file path", clip, {}}, {"file protocol", "file:" + clip, {}},
                        {"file protocol url", "file://" + clip, make_error_code(NvError::NetTimeout)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made made = MakeSource("av_demultiplexer", R"({"connect_timeout_msec":0.001})");
    ASSERT_TRUE(made.source);
    // The deadline of 0.001 ms is one microsecond, so a 2 ms pause is far beyond it.
    corvane::test::SleepMs(2);
    EXPECT_EQ(made.source->Init(c.url, nullptr, {}).Error(), c.error);
  }
}

TEST(MediaSourceAV, ReadFunctionOpensAndReadsToTheEnd) {
  const std::string clip = TsClip();
  ASSERT_FALSE(clip.empty());
  auto file = std::make_shared<std::ifstream>(clip, std::ios::binary);
  Made made = MakeSource();
  ASSERT_TRUE(made.source);
  // The callback holds its own share of the file, so the stream lives as long as any copy of the
  // callback. At the end of the file the count of bytes read is 0, and that is what tells the
  // reader there is no more.
  const OpenReadCallback read = [file](uint8_t* buffer, int32_t size) {
    file->read(reinterpret_cast<char*>(buffer), size);
    return static_cast<int32_t>(file->gcount());
  };
  auto opened = made.source->Open(OpenTarget(read), Json(kDecodeBoth), {});
  ASSERT_FALSE(opened.Error()) << opened.Error().message();
  const Pulled pulled = PullAll(*made.source);
  EXPECT_EQ(pulled.end, make_error_code(NvError::EndOfFile));
  EXPECT_EQ(av_lib::test::LinesOfStream(HashLines(pulled.units), '0'),
            av_lib::test::LinesOfStream(FfmpegHashLines("-i '" + clip + "'"), '0'));
  // A write function is no source.
  Made writer = MakeSource();
  EXPECT_EQ(writer.source->Open(OpenTarget(OpenWriteCallback([](const uint8_t*, int32_t s) { return s; })), nullptr, {})
                .Error(),
            std::error_code(EINVAL, std::generic_category()));
}

TEST(MediaSourceAV, UnusableStreamsAreListedAndAloneRefuseTheOpen) {
  const std::string note = (corvane::test::ProgramTempDir() / "source_note.txt").string();
  std::ofstream(note) << "attached";
  // The attachment becomes a second stream, index 1, that has no media to decode. The Matroska
  // muxer refuses an attachment without a mimetype, hence the metadata.
  const std::string mixed = ClipMake("source_attachment.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                                              "-c:v mpeg4 -attach '" + note +
                                                              "' -metadata:s:t mimetype=text/plain");
  ASSERT_FALSE(mixed.empty());
  Made made = Opened(mixed, "");
  ASSERT_TRUE(made.source);
  EXPECT_EQ(Delivered(*made.source), (std::vector<uint32_t>{0}));
  NvKeyPath path = NvKeyPath::FromText("error::avformat_find_stream_info::not_ready_streams");
  const auto notReady = NodeAtPath(std::shared_ptr<const INode>(made.source->StatGet({})), path);
  ASSERT_TRUE(notReady);
  // Streams that are not ready are listed under their index as text, so the attachment is found at
  // "1".
  EXPECT_FALSE(notReady->ValueGetConst(NvKey("1")).value.IsEmptyOrFalse());
  // Only the attachment: nothing to deliver.
  Made alone = MakeSource();
  EXPECT_EQ(alone.source->Init(mixed, Json(R"({"av_stream_indexes":[1]})"), {}).Error(),
            make_error_code(NvError::NoReadyStreams));
}

TEST(MediaSourceAV, StreamUidsSurviveAReopenAndPosWrapsAroundOut) {
  const std::string clip = TsClip();
  ASSERT_FALSE(clip.empty());
  Made first = Opened(clip, "");
  const auto streams = first.source->PropsGet(NvKeyPath::FromText("av_streams"));
  ASSERT_TRUE(streams);
  // The stream table of the first source goes back in as JSON, and from it the second source takes
  // the uids instead of drawing new ones.
  const std::string settings =
      std::string(R"({"pos":12.0,"out":10.0,"video":{"av_decode":true},"av_streams":)") + NodeToJson(streams) + "}";
  Made second = Opened(clip, settings);
  std::vector<uint64_t> before, after;
  for (const UnitPtr& unit : first.source->OutputStreamsGet({})) before.push_back(*unit->UidsGet().stm_uid);
  for (const UnitPtr& unit : second.source->OutputStreamsGet({})) after.push_back(*unit->UidsGet().stm_uid);
  EXPECT_EQ(before, after);
  EXPECT_EQ(ValueAtPath(second.source->StatGet({}), "av_context::av_streams::[0]::av_stream_uid").ToUint64(0, 0),
            before[0]);
  // "pos" 12 within "out" 10 starts at 2 s.
  for (const UnitPtr& unit : PullAll(*second.source, 20).units) {
    // Only the first picture is checked, then the loop ends. Segment times count in units of 100
    // ns: 12 - 10 = 2 s, times 10,000,000 gives the expected 20,000,000.
    if (StreamIndexOf(unit) != 0 || IsEndOfStream(unit, false)) continue;
    ASSERT_TRUE(unit->TimeGet());
    EXPECT_EQ(unit->TimeGet()->seg.start, std::optional<int64_t>(20000000));
    break;
  }
}

}  // namespace
}  // namespace nvkit::testing
