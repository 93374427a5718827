// The output handler's opening and its files: refusals of Init and MediaPut, the protocol's default
// format, streams it cannot write, decklink's limits, AAC fed in its frame size, and decoded clips
// into four containers checked by ffprobe.
#include "DestTestKit.h"

#include <filesystem>

#include "../HandlerAvTestKit.h"
#include "support/Servers.h"

namespace nvkit::testing {
namespace {

// The expected values further down come from these numbers: 25 frames a second for 2 s give the 50
// frames, and the size, the 48000 Hz and the 2.0 s duration are compared as well. The sine source
// is mono, so -ac 2 is what makes the "2" channels true. Change a number here and the expected
// strings must follow.
std::string Clip() {
  return av_lib::test::ClipMake("dest_clip.nut",
                                "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v mpeg4 -q:v 3 -c:a pcm_s16le");
}

// Returns null when the factory refuses the format or the id, and callers pass the result on
// unchecked. A test that gets an unexpected refusal from the handler may therefore have handed it
// a null unit.
std::shared_ptr<const IMediaUnit> UnitOf(const NvFormat& format, uint64_t stream) {
  auto made = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{stream, {}, 77}, format, std::nullopt, {}, {}, nullptr);
  return made ? made.Value() : nullptr;
}

TEST(MediaDestAV, InitRefusesWithoutStreamsTargetOrBlankState) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  Input input = OpenInput(clip, kDecodeAll);
  ASSERT_EQ(input.streams.size(), 2u);
  const std::string out = TempPath("dest_refusals.nut");
  struct Case {
    const char* name;
    OpenTarget target;
    StreamUnits streams;
    std::error_code expected;
  };
  // An empty list and a list whose only unit has a blank format get the same answer. The last case
  // passes good streams, so the missing target is the one thing left to refuse.
  const Case cases[] = {
      {"no stream", OpenTarget(out), {}, make_error_code(NvError::StreamsNotSpecified)},
      {"no valid format", OpenTarget(out), {UnitOf(NvFormat{}, 5)}, make_error_code(NvError::StreamsNotSpecified)},
      {"no target", OpenTarget(), input.streams, make_error_code(NvError::OpenUrlMissed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new handler, so no case depends on the state the one before it left. The
    // handler must still be Blank after the refusal: these arguments are turned down before the
    // state moves.
    MadeDest made = MakeDest();
    ASSERT_TRUE(made.dest);
    EXPECT_EQ(made.dest->Open(c.target, nullptr, c.streams).Error(), c.expected);
    EXPECT_EQ(made.dest->HandlerStateGet(), State::Blank);
  }

  // A failed open keeps the I/O state until Close; after Close the handler stays closed.
  MadeDest made = MakeDest();
  // The target and streams are good, so the unknown muxer name alone makes FFmpeg's context
  // allocation fail, which the statistic counts once. The same handler then answers a faultless
  // Open in two ways: OperationAborted before Close, BlankStateRequired after it.
  auto failed = made.dest->Open(OpenTarget(out), Json(R"({"av_format_name":"no_such_muxer"})"), input.streams);
  EXPECT_TRUE(av_lib::IsAVError(failed.Error())) << failed.Error().message();
  EXPECT_EQ(StatAt(*made.dest, "error::avformat_alloc_output_context2::counter").ToInt64(0), 1);
  EXPECT_EQ(made.dest->Open(OpenTarget(out), nullptr, input.streams).Error(), make_error_code(NvError::OperationAborted));
  made.dest->Close();
  EXPECT_EQ(made.dest->HandlerStateGet(), State::Closed);
  EXPECT_EQ(made.dest->Open(OpenTarget(out), nullptr, input.streams).Error(),
            make_error_code(NvError::BlankStateRequired));

  // An open handler refuses a second Init; Close without Init ends closed.
  MadeDest open = MakeDest();
  ASSERT_FALSE(open.dest->Open(OpenTarget(out), nullptr, input.streams).Error());
  EXPECT_EQ(open.dest->HandlerStateGet(), State::Ready);
  EXPECT_EQ(open.dest->Open(OpenTarget(out), nullptr, input.streams).Error(),
            make_error_code(NvError::BlankStateRequired));
  open.dest->Close();
  MadeDest never = MakeDest();
  // Close on a handler that was not opened returns 0 and still moves it from Blank to Closed, so a
  // closed handler cannot be told from one that once ran.
  EXPECT_EQ(never.dest->Close(), 0);
  EXPECT_EQ(never.dest->HandlerStateGet(), State::Closed);
}

TEST(MediaDestAV, NetworkProtocolsDefaultToTransportStream) {
  const std::string clip = Clip();
  Input input = OpenInput(clip, "");
  ASSERT_FALSE(input.streams.empty());
  const std::string udp = "udp://127.0.0.1:" + std::to_string(corvane::test::FreeLoopbackPort(true));
  const std::string srt = "srt://127.0.0.1:" + std::to_string(corvane::test::FreeLoopbackPort(true));
  struct Case {
    std::string url;
    const char* settings;
    const char* format;
  };
  // The second case shows that the default gives way: a format named in the settings wins over the
  // protocol's mpegts. The third shows that settings without a format name leave the default in
  // place.
  const Case cases[] = {
      {udp, "", "mpegts"},
      {udp, R"({"av_format_name":"nut"})", "nut"},
      {srt, R"({"connect_timeout_msec":300})", "mpegts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.settings);
    MadeDest made = MakeDest();
    // The result of Open is left unchecked because the test starts no SRT listener, and the 300 ms
    // timeout is there to keep that connection attempt short. The format and the URL are read from
    // the statistics whatever Open answered, and before Close.
    made.dest->Open(OpenTarget(c.url), Json(c.settings), input.streams);
    EXPECT_EQ(StatAt(*made.dest, "av_context::av_format_name").ToString(""), c.format);
    EXPECT_EQ(StatAt(*made.dest, "open_url").ToString(""), c.url);
    made.dest->Close();
  }
}

TEST(MediaDestAV, StreamsWithoutCodecAreReturnedAndCounted) {
  const std::string clip = Clip();
  Input input = OpenInput(clip, "");
  ASSERT_EQ(input.streams.size(), 2u);
  // Only the codec name differs from a stream that can be written, so the name decides what
  // happens to this one.
  NvFormat unknown = *input.streams[0]->FormatGet();
  unknown.video->codec->name = "daala";
  const auto odd = UnitOf(unknown, 9901);
  MadeDest made = MakeDest();
  // One writable stream is enough for Open to succeed. Its value lists the streams left out, as
  // the very units passed in, so the caller can compare pointers.
  auto opened = made.dest->Open(OpenTarget(TempPath("dest_unknown.nut")), nullptr, {input.streams[0], odd});
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  ASSERT_EQ(opened.Value().size(), 1u);
  EXPECT_EQ(opened.Value()[0], odd);
  bool counted = false;
  const auto errors = made.dest->StatGet(NvKeyPath{NvKey("error")});
  ASSERT_TRUE(errors);
  // The key goes on after the parenthesis with text this test does not fix, so only its beginning
  // is compared: rfind with position 0 can match nowhere but at the start. A key without a name
  // counts as empty text and cannot match.
  errors->ValuesForEachConst([&](const NvKey& key, const INode::Timed&) {
    counted = counted || std::string(key.Name().value_or("")).rfind("avcodec_find_encoder/decoder(", 0) == 0;
    return false;
  });
  EXPECT_TRUE(counted);
  // Only unknown streams: nothing to write.
  MadeDest none = MakeDest();
  EXPECT_EQ(none.dest->Open(OpenTarget(TempPath("dest_unknown2.nut")), nullptr, {odd}).Error(),
            make_error_code(NvError::NoValidStreams));
}

// Units the handler cannot take: none, a unit of no stream or of a stream it does not write, and
// any unit while the output is not open (Init stopped after the streams were made).
TEST(MediaDestAV, MediaPutRefusals) {
  const std::string clip = Clip();
  Input input = OpenInput(clip, "");
  ASSERT_EQ(input.streams.size(), 2u);
  // This one unit is offered three times: to the open handler, to the same handler after Close,
  // and to one whose open failed. Since the unit stays the same, the different answers come from
  // the handler's state.
  auto unit = input.made.source->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(unit.HasValue() && unit.Value());
  MadeDest open = MakeDest();
  ASSERT_FALSE(open.dest->Open(OpenTarget(TempPath("dest_put_refusals.nut")), nullptr, input.streams).Error());
  EXPECT_EQ(open.dest->MediaPut(nullptr, nullptr), make_error_code(NvError::MissedStreamUid));
  // The format is one the handler accepts and only the stream id is foreign, so units are matched
  // to outputs by id and not by format.
  EXPECT_EQ(open.dest->MediaPut(UnitOf(*input.streams[0]->FormatGet(), 123456), nullptr),
            make_error_code(NvError::WrongStream));
  EXPECT_FALSE(open.dest->MediaPut(unit.Value(), nullptr));
  open.dest->Close();
  EXPECT_EQ(open.dest->MediaPut(unit.Value(), nullptr), make_error_code(NvError::NotReady));

  // Nothing listens on the port: the header is not written and the handler waits for data.
  MadeDest refused = MakeDest();
  const std::string url = "tcp://127.0.0.1:" + std::to_string(corvane::test::FreeLoopbackPort());
  EXPECT_TRUE(av_lib::IsAVError(
      refused.dest->Open(OpenTarget(url), Json(R"({"av_format_name":"mpegts"})"), input.streams).Error()));
  EXPECT_EQ(refused.dest->HandlerStateGet(), State::WaitForData);
  EXPECT_EQ(StatAt(*refused.dest, "error::avio_open::counter").ToInt64(0), 1);
  EXPECT_EQ(refused.dest->MediaPut(unit.Value(), nullptr), make_error_code(NvError::NotReady));
  refused.dest->Close();
  EXPECT_EQ(refused.dest->HandlerStateGet(), State::Closed);
}

// FFmpeg here has no "decklink" device: its open fails with FFmpeg's error, after the device's
// audio limits were set.
TEST(MediaDestAV, DecklinkLimitsAudioBeforeItsOpenFails) {
  Input input = OpenInput(Clip(), kDecodeAll);
  MadeDest made = MakeDest("av_output_device");
  const std::error_code error = made.dest->Open(OpenTarget("decklink://Card 1"), nullptr, input.streams).Error();
  EXPECT_TRUE(av_lib::IsAVError(error)) << error.message();
  EXPECT_EQ(StatAt(*made.dest, "error::avformat_alloc_output_context2::counter").ToInt64(0), 1);
  EXPECT_TRUE(StatAt(*made.dest, "error::all_tried").ToBool(false));
  // The limits are read after the failed open and before Close, so they outlive the failure. The
  // three layouts are FFmpeg's names for 2, 8 and 16 channels, and their order in the list is
  // checked too.
  const std::shared_ptr<INode> props = made.dest->PropsGet({});
  EXPECT_EQ(ValueAtPath(props, "av_sample_rates").ToInt64(0), 48000);
  EXPECT_EQ(ValueAtPath(props, "av_sample_formats").ToString(""), "s16");
  EXPECT_EQ(ValueAtPath(props, "av_channel_layouts[0]").ToString(""), "stereo");
  EXPECT_EQ(ValueAtPath(props, "av_channel_layouts[1]").ToString(""), "octagonal");
  EXPECT_EQ(ValueAtPath(props, "av_channel_layouts[2]").ToString(""), "hexadecagonal");
  made.dest->Close();
}

// MP3's frames of 1152 samples reach AAC's encoder of 1024 cut to its size: no sound is lost.
TEST(MediaDestAV, FixedFrameEncoderGetsFramesOfItsSize) {
  // The qualifier matters: test::Clip takes a file name, while the unqualified Clip above makes
  // the two-second video clip.
  const std::string clip = test::Clip("tone.mp3");
  ASSERT_FALSE(clip.empty());
  const std::string out = TempPath("dest_mp3.mp4");
  const Written written = Transfer(clip, R"({"audio":{"av_decode":true}})", out, "");
  ASSERT_FALSE(written.init) << written.init.message();
  const auto audio = Probe(out, "stream=codec_name,duration");
  ASSERT_EQ(audio.size(), 1u);
  // The probe line has the form "aac,1.000000": four characters for the codec and its comma, then
  // the duration. If each frame of 1152 samples were cut to 1024 and the rest dropped, a ninth of
  // the sound would go and about 0.89 s remain, well outside the 0.05 s allowed.
  EXPECT_EQ(audio[0].substr(0, 4), "aac,");
  EXPECT_NEAR(std::stod(audio[0].substr(4)), 1.0, 0.05);
}

// Decoded units into four containers: each default encoder writes the streams ffprobe reads back.
TEST(MediaDestAV, DecodedClipIntoContainersReadsBackInFfprobe) {
  const std::string clip = Clip();
  struct Case {
    const char* file;
    const char* video;  // codec name,width,height,frame rate,frames
    const char* audio;  // codec name,sample rate,channels
  };
  // Each string is compared with a whole line from ffprobe, so the fields must stay in ffprobe's
  // order. The codecs are the defaults of the FFmpeg in use, and a build with other encoders can
  // choose differently.
  const Case cases[] = {
      {"dest_decoded.mp4", "h264,320,240,25/1,50", "aac,48000,2"},
      {"dest_decoded.ts", "mpeg2video,320,240,25/1,50", "mp2,48000,2"},
      {"dest_decoded.mkv", "h264,320,240,25/1,50", "vorbis,48000,2"},
      {"dest_decoded.nut", "mpeg4,320,240,25/1,50", "vorbis,48000,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = TempPath(c.file);
    // Without this, a run that wrote nothing could be judged by the file of an earlier run.
    std::filesystem::remove(out);
    const Written written = Transfer(clip, kDecodeAll, out, "");
    ASSERT_FALSE(written.init) << written.init.message();
    // EndOfFile is the normal end of a complete transfer, not a failure.
    EXPECT_EQ(written.put, make_error_code(NvError::EndOfFile)) << written.put.message();
    // With -count_frames ffprobe decodes the stream to fill nb_read_frames, so the 50 counts
    // frames that really decode and not a number from a header.
    const auto video = Probe(out, "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-count_frames -select_streams v");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0], c.video);
    const auto audio = Probe(out, "stream=codec_name,sample_rate,channels", "-select_streams a");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0], c.audio);
    const auto duration = Probe(out, "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    // The margin of 0.15 s is just under four video frames of 40 ms, which leaves room for encoder
    // delay and padding.
    EXPECT_NEAR(std::stod(duration[0]), 2.0, 0.15);
  }
}

}  // namespace
}  // namespace nvkit::testing
