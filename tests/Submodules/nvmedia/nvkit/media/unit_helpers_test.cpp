// The unit helpers: flags and stream facts, link and media-type names, end-of-stream copies and
// repeats, lists kept one unit per stream, reading an output's streams and format, what handlers read
// from their init props, and starting an active output with callbacks.
#include <gtest/gtest.h>

#include "link_double.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/OutputStart.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::testing {

namespace {

using nvutils::Rational;

IMediaObjectsFactory& Factory() { return *ObjectsFactoryGet(); }

// Callers vary the width to get formats that differ: 128 makes a unit compare unequal to the
// default one, and 0 makes a video format that the validity checks in FromStreams and
// MasterStreamUid skip.
NvFormat VideoFormat(int32_t width = 64) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = width;
  video.height = 32;
  return format;
}

NvFormat AudioFormat() {
  NvFormat format;
  NvAudioFormat& audio = format.audio.emplace();
  audio.sample_format = "fltp";
  audio.channels = 2;
  audio.sample_rate = 48000;
  return format;
}

// Passing no stream leaves stm_uid empty, which the list and link name tests use for units that
// belong to no stream. Value() unwraps the factory's result, so the tests work directly with the
// unit.
std::shared_ptr<IMediaUnit> Unit(const NvFormat& format, std::optional<uint64_t> stream,
                                 std::vector<NvProgram> programs = {}, std::optional<NvStreamInfo> info = {}) {
  IMediaObject::Uids uids;
  uids.stm_uid = stream;
  // The value has a bit set above the low 32, so the program key check can tell that the upper
  // half is dropped: 0x100000005 must contribute just 5.
  uids.src_uid = 0x100000005;
  return Factory().UnitCreate(uids, format, info, {}, std::move(programs), nullptr).Value();
}

std::shared_ptr<IMediaFrame> Frame(const std::shared_ptr<IMediaUnit>& unit, const NvTime& time) {
  return Factory().FrameCreate(unit.get(), time, nullptr, {}, {}, {}).Value();
}

// Leaving dur empty gives a time that UnitRepeat has no step for, so it can't compute a next
// timestamp.
NvTime TimeAt(int64_t ts, std::optional<int64_t> dur = {}) {
  NvTime time;
  time.ts = ts;
  time.dur = dur;
  return time;
}

std::shared_ptr<INode> Props(INode::Batch batch) { return NodeCreateMap(batch); }

// An output over fixed stream units that records what MediaGet was asked.
class OutputDouble final : public IMediaOutput {
 public:
  // Serves both as the answer of OutputStreamsGet and as the list MediaGet looks units up in, so a
  // test sets up both by filling it.
  StreamUnits streams;
  // Grows with every MediaGet call, in call order, until a test clears it.
  std::vector<std::optional<uint64_t>> asked;
  // Holds the hints of the latest MediaGet call and is overwritten by the next, even with null.
  std::shared_ptr<INode> hints;
  // A plain function pointer, so a test can assign just lambdas without captures. While it is
  // null, MediaGet answers from streams.
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> (*answer)(std::optional<uint64_t>) = nullptr;

  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return streams; }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t) const override { return nullptr; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> stream,
                                                               const std::shared_ptr<INode>& given) override {
    // The request is recorded before the answer is chosen, so calls that end in an error are noted
    // too.
    asked.push_back(stream);
    hints = given;
    if (answer) return answer(stream);
    // A request without a stream is looked up as stream 0.
    return nvbase::NvResult<std::shared_ptr<const IMediaUnit>>(UnitListFind(streams, stream.value_or(0)).first);
  }
};

}  // namespace

TEST(UnitHelpersTest, FlagsAndStreamFacts) {
  NvProgram program;
  program.program_num = 7;
  NvStreamInfo info;
  info.name = "main";
  info.idx = 4;
  const auto unit = Unit(VideoFormat(), 3, {program}, info);
  const auto eos = unit->Clone({}, nullptr, NvMediaFlags::kEndOfStream);
  // The second argument is the answer for a null unit. For real units the checks pass the opposite
  // of the expected result, so a helper that merely returned its default would fail here.
  EXPECT_TRUE(IsEndOfStream(eos, false));
  EXPECT_FALSE(IsEndOfStream(unit, true));
  EXPECT_TRUE(IsEndOfStream(nullptr, true));
  EXPECT_FALSE(IsDuplicated(unit, true));
  EXPECT_TRUE(IsDuplicated(nullptr, true));
  // A plain unit counts as stream info without the flag, while a frame does so once it carries
  // kStreamInfo.
  EXPECT_TRUE(IsStreamInfo(unit, false));
  const auto frame = Frame(unit, TimeAt(0));
  EXPECT_FALSE(IsStreamInfo(frame, true));
  EXPECT_TRUE(IsStreamInfo(frame->Clone({}, nullptr, NvMediaFlags::kStreamInfo), false));

  EXPECT_EQ(unit->FormatGet(), UnitFormat(unit));
  // The comparison is an ordering of formats: two nulls are equal, a null first argument gives 1
  // and a null second gives -1. A frame made from a unit shares its format and so compares equal
  // to it.
  EXPECT_EQ(0, UnitFormatCompare(nullptr, nullptr));
  EXPECT_EQ(0, UnitFormatCompare(unit, unit));
  EXPECT_EQ(1, UnitFormatCompare(nullptr, unit));
  EXPECT_EQ(-1, UnitFormatCompare(unit, nullptr));
  EXPECT_EQ(0, UnitFormatCompare(unit, frame));
  EXPECT_NE(0, UnitFormatCompare(unit, Unit(VideoFormat(128), 3)));

  NvFormat coded = VideoFormat();
  coded.video->codec.emplace().name = "h264";
  const auto codedUnit = Unit(coded, 3);
  EXPECT_EQ("h264", UnitCodecGet(codedUnit, false)->name);
  // With true, the codec is returned for a coded packet but not for a plain unit, even though the
  // unit's format names one.
  EXPECT_EQ(nullptr, UnitCodecGet(codedUnit, true));
  const auto packet = Factory().PacketCreate(codedUnit.get(), TimeAt(0), 0, nullptr, {}, {}, {}).Value();
  EXPECT_EQ("h264", UnitCodecGet(packet, true)->name);

  // The index comes from the stream info (4), not from the stream uid (3), and is empty when the
  // unit has no info.
  EXPECT_EQ(4u, StreamIndexGet(unit));
  EXPECT_EQ(std::nullopt, StreamIndexGet(codedUnit));
  // The bool tells whether the name came from the stream info. Without one, passing true builds a
  // name from media type and uid, "video_0003", and passing false gives an empty string.
  EXPECT_EQ(std::make_pair(std::string("main"), true), StreamNameGet(unit, true));
  EXPECT_EQ(std::make_pair(std::string("video_0003"), false), StreamNameGet(codedUnit, true));
  EXPECT_EQ(std::make_pair(std::string(), false), StreamNameGet(codedUnit, false));

  // The key packs the low 32 bits of the source uid above the program number: uid 0x100000005 and
  // program 7 give (5 << 32) | 7. An index past the unit's single program gives no key.
  EXPECT_EQ((uint64_t{5} << 32) | 7, ProgramKey(unit, 0));
  EXPECT_EQ(std::nullopt, ProgramKey(unit, 1));
  EXPECT_EQ(std::nullopt, ProgramKey(nullptr, 0));
}

TEST(UnitHelpersTest, LinkAndMediaTypeNames) {
  NvFormat av = VideoFormat();
  av.audio = AudioFormat().audio;
  EXPECT_EQ("nullptr", ObjectLinkName(nullptr));
  EXPECT_EQ("video_0007", ObjectLinkName(Frame(Unit(VideoFormat(), 7), TimeAt(0))));
  // A unit with both audio and video parts gets both letters in place of a media type word,
  // followed by the same four-digit uid.
  EXPECT_EQ("a_v_0003", ObjectLinkName(Unit(av, 3)));
  EXPECT_EQ("audio", ObjectLinkName(Unit(AudioFormat(), std::nullopt)));
  // The uid is printed as a signed 32-bit number.
  EXPECT_EQ("audio_-001", ObjectLinkName(Unit(AudioFormat(), 0xFFFFFFFF)));

  struct Case {
    int32_t bits;
    const char* name;
  };
  // Audio with video makes a muxed name, and subtitles turn it into "avs_muxed". Otherwise audio
  // or video names the type even with subtitles beside it: 0x500 is audio plus subtitle and gives
  // "audio". An extra data bit changes nothing in 0xF00, and 0x00A has none of the four media
  // bits, so the caller's fallback "?" comes back.
  const Case cases[] = {{0x700, "avs_muxed"}, {0xF00, "avs_muxed"}, {0x300, "av_muxed"}, {0x200, "video"},
                        {0x100, "audio"},     {0x500, "audio"},     {0x600, "video"},    {0x400, "subtitle"},
                        {0x800, "data"},      {0x00A, "?"}};
  for (const Case& c : cases) EXPECT_EQ(c.name, MediaTypeName(static_cast<NvObjectType>(c.bits), "?")) << c.bits;
}

TEST(UnitHelpersTest, EndOfStreamCopiesAndRepeats) {
  const auto unit = Unit(VideoFormat(), 3);
  const auto eos = UnitAsEndOfStream(unit);
  EXPECT_NE(unit, eos);
  EXPECT_EQ(NvMediaFlags::kEndOfStream, eos->FlagsGet());
  // A unit that already has the flag is returned as the same object, not cloned again.
  EXPECT_EQ(eos, UnitAsEndOfStream(eos));
  EXPECT_EQ(nullptr, UnitAsEndOfStream(nullptr));

  NvTime time = TimeAt(400000, 400000);
  // The record starts at a duplicate count of 3, so one more repeat must give 4, and the timestamp
  // moves by one duration, 400000 + 400000 = 800000.
  time.details = NvTime::Frame{PictureType::TypeI, 3};
  const auto frame = Frame(unit, time);
  const auto duplicated = frame->Clone({}, nullptr, NvMediaFlags::kDuplicated);

  const auto [again, place] = UnitRepeat(duplicated);
  ASSERT_TRUE(again);
  EXPECT_EQ(SegmentPlace::NoSegment, place);
  EXPECT_EQ(NvMediaFlags::kDuplicated, again->FlagsGet());
  EXPECT_EQ(4, FramePartGet(again->TimeGet()).frame_dup_cnt);
  EXPECT_EQ(800000, again->TimeGet()->ts);

  // The second argument is how many durations to advance: 400000 + 3 * 400000 = 1600000. The
  // duplicate count still rises by one, from nothing to 1, because a single copy is made.
  const auto [first, firstPlace] = UnitRepeat(Frame(unit, TimeAt(400000, 400000)), 3);
  ASSERT_TRUE(first);
  EXPECT_EQ(1, FramePartGet(first->TimeGet()).frame_dup_cnt);
  EXPECT_EQ(1600000, first->TimeGet()->ts);
  EXPECT_TRUE(QueryConstPtr<IMediaFrame>(first));

  // Past the segment end: the end-of-stream copy at the unit's own time.
  NvTime last = TimeAt(400000, 400000);
  last.seg.start = 0;
  // The next timestamp would be 800000, which lies beyond this end of 600000, so no repeat fits in
  // the segment.
  last.seg.end = 600000;
  const auto lastFrame = Frame(unit, last);
  const auto [ended, endedPlace] = UnitRepeat(lastFrame);
  EXPECT_EQ(SegmentPlace::AfterEnd, endedPlace);
  EXPECT_EQ(NvMediaFlags::kEndOfStream, ended->FlagsGet());
  EXPECT_EQ(400000, ended->TimeGet()->ts);
  const auto eosFrame = lastFrame->Clone({}, nullptr, NvMediaFlags::kEndOfStream);
  // A frame already marked as end of stream is handed back unchanged, with no further copy.
  EXPECT_EQ(eosFrame, UnitRepeat(eosFrame).first);

  EXPECT_EQ(nullptr, UnitRepeat(unit).first);  // no time record
  EXPECT_EQ(nullptr, UnitRepeat(Frame(unit, TimeAt(0))).first);  // nothing to advance by
  EXPECT_EQ(nullptr, UnitRepeat(nullptr).first);
}

TEST(UnitHelpersTest, ListsKeepOneUnitPerStream) {
  const auto video = Unit(VideoFormat(), 1);
  const auto audio = Unit(AudioFormat(), 2);
  const auto video2 = Unit(VideoFormat(128), 1);
  // The leading null checks that lookups step over empty entries while still counting them, so
  // video is found at index 1.
  StreamUnits list{nullptr, video};
  EXPECT_EQ(std::make_pair(std::shared_ptr<const IMediaUnit>(video), uint64_t{1}), UnitListFind(list, 1));
  // UINT64_MAX is the index reported when no unit has the stream.
  EXPECT_EQ(UINT64_MAX, UnitListFind(list, 2).second);

  EXPECT_FALSE(UnitListPut(list, nullptr, true));
  EXPECT_FALSE(UnitListPut(list, Unit(VideoFormat(), std::nullopt), true));
  // Stream 1 is already in the list, so without the replace flag the put is refused and the old
  // unit stays. With the flag the new unit takes over the same slot, keeping the order.
  EXPECT_FALSE(UnitListPut(list, video2, false));
  EXPECT_EQ(video, list[1]);
  EXPECT_TRUE(UnitListPut(list, video2, true));
  EXPECT_EQ(video2, list[1]);
  // Just the first audio unit goes in. The video unit's stream 1 is taken, and the second audio
  // unit finds stream 2 filled by the first one moments earlier. The size is then 3: the null,
  // video2 and audio.
  EXPECT_EQ(1u, UnitListPutAll(list, {audio, video, Unit(AudioFormat(), 2)}, false));
  EXPECT_EQ(3u, list.size());

  // The predicate below dereferences its unit without a check, so the leading null has to go
  // first.
  list.erase(list.begin());
  const StreamUnits videos =
      UnitListFilter(list, [](const auto& unit) { return unit->FormatGet()->video.has_value(); });
  EXPECT_EQ(StreamUnits{video2}, videos);
  // An empty std::function throws when it is called, which happens here because the list has
  // entries.
  EXPECT_THROW(UnitListFilter(list, {}), std::bad_function_call);

  StreamUnits first{video};
  const StreamUnits joined = UnitListConcat(std::move(first), {audio});
  EXPECT_EQ((StreamUnits{video, audio}), joined);
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): taken over, left empty

  const StreamUnits mixed{audio, nullptr, video, Unit(VideoFormat(), std::nullopt)};
  // The null entry is skipped, while the unit without a stream is reported as uid 0. The type
  // filter then drops audio stream 2.
  EXPECT_EQ((std::set<uint64_t>{0, 1, 2}), UnitListStreamUids(mixed));
  EXPECT_EQ((std::set<uint64_t>{0, 1}), UnitListStreamUids(mixed, NvObjectType::PropsVideo));
}

TEST(UnitHelpersTest, MasterStreamOrder) {
  NvTime master = TimeAt(0);
  master.rc = RateControl::kMasterFileStream;
  const auto audio1 = Unit(AudioFormat(), 1);
  const auto audio2 = Unit(AudioFormat(), 2);
  const auto video3 = Unit(VideoFormat(), 3);
  const auto video4 = Unit(VideoFormat(), 4);
  // Marked as master by its rate control and placed between the other units, so choosing it can't
  // come from its position.
  const auto masterAudio = Frame(Unit(AudioFormat(), 5), master);
  const auto noStream = Unit(VideoFormat(), std::nullopt);
  const auto invalidVideo = Unit(VideoFormat(0), 6);
  struct Case {
    StreamUnits units;
    std::optional<uint64_t> master;
  };
  // A unit marked as master wins over everything, including video. Next comes valid video, where
  // the last one wins (3 and 4 give 4), then audio, where the first wins (1 and 2 give 1). Null
  // units, units without a stream and video of width 0 don't count, so a list of just those has no
  // master.
  const Case cases[] = {
      {{audio1, video3}, 3},          {{audio1, audio2}, 1},        {{video3, video4}, 4},
      {{video3, audio1}, 3},          {{audio1, masterAudio, video4}, 5}, {{nullptr, noStream, invalidVideo}, {}},
      {{invalidVideo, audio2}, 2},    {{}, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].master, MasterStreamUid(cases[i].units)) << i;
}

TEST(UnitHelpersTest, OutputStreamsAndFormat) {
  OutputDouble output;
  output.streams = {Unit(VideoFormat(1280), 1), Unit(AudioFormat(), 2), Unit(VideoFormat(0), 3)};

  // Stream 3 has width 0, so asking for valid formats keeps the 1280 of stream 1. Without that
  // demand the later stream replaces the earlier one and the width is 0.
  const NvFormat valid = NvFormat::FromStreams(&output, true);
  EXPECT_EQ(1280, valid.video->width);
  EXPECT_EQ(48000, valid.audio->sample_rate);
  EXPECT_FALSE(valid.subtitle);
  EXPECT_EQ(0, NvFormat::FromStreams(&output, false).video->width);
  const NvFormat none = NvFormat::FromStreams(nullptr, false);
  EXPECT_FALSE(none.audio || none.video || none.subtitle);

  auto all = MediaGetAll(&output, true);
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ(output.streams[1], all[1].Value());
  EXPECT_EQ(nullptr, output.hints);  // take without a timeout: no hints
  EXPECT_EQ((std::vector<std::optional<uint64_t>>{1, 2, 3}), output.asked);

  // The double keeps adding to this list, so it is emptied to see the next call's requests alone.
  output.asked.clear();
  all = MediaGetAll(&output, false, std::nullopt, NvObjectType::Audio);
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(std::vector<std::optional<uint64_t>>{2}, output.asked);
  ASSERT_TRUE(output.hints);
  // The fallbacks 9 and 9 differ from the expected 0, so a missing timeout would not pass for a
  // stored zero. The bool checks also pass the opposite of what they expect.
  EXPECT_EQ(0u, output.hints->ValueGet("timeout_msec").value.ToUint64(9, 9));
  EXPECT_TRUE(output.hints->ValueGet("keep_media").value.ToBool(false));
  // Taking with a timeout does need hints: the 40 is passed on and keep_media is false.
  MediaGetAll(&output, true, 40);
  EXPECT_EQ(40u, output.hints->ValueGet("timeout_msec").value.ToUint64(0, 0));
  EXPECT_FALSE(output.hints->ValueGet("keep_media").value.ToBool(true));
}

TEST(UnitHelpersTest, MediaGetAsFrame) {
  EXPECT_EQ(make_error_code(NvError::NullPointer), MediaGetFrame(nullptr, {}, {}).Error());

  OutputDouble output;
  output.answer = [](std::optional<uint64_t>) {
    return nvbase::NvResult<std::shared_ptr<const IMediaUnit>>(make_error_code(NvError::Timeout));
  };
  EXPECT_EQ(make_error_code(NvError::Timeout), MediaGetFrame(&output, 1, {}).Error());
  // A default result is a success holding null, meaning no media and no error. It must come
  // through as such and not as a failed cast.
  output.answer = [](std::optional<uint64_t>) { return nvbase::NvResult<std::shared_ptr<const IMediaUnit>>(); };
  const auto none = MediaGetFrame(&output, 1, {});
  EXPECT_TRUE(none.HasValue());
  EXPECT_EQ(nullptr, none.Value());

  // Clearing the canned answer makes the double look units up in streams again.
  output.answer = nullptr;
  output.streams = {Unit(VideoFormat(), 1)};
  // The output delivers a unit here, but it is not a frame, and that is an error rather than a
  // null result.
  EXPECT_EQ(make_error_code(NvError::InvalidCast), MediaGetFrame(&output, 1, {}).Error());
  output.streams = {Frame(Unit(VideoFormat(), 1), TimeAt(0))};
  const auto frame = MediaGetFrame(&output, 1, {});
  ASSERT_TRUE(frame.HasValue());
  EXPECT_EQ(output.streams[0], frame.Value());
}

TEST(UnitHelpersTest, DescriptionsFromInitProps) {
  const auto openUrl = Props({{NvKey("open_url"), NvValue::FromString("a.mp4")}});
  // A URL in the target wins over open_url in the props, which is used when the target is empty. A
  // read callback has no URL, so without props the result is an empty string.
  EXPECT_EQ("b.mp4", OpenUrlGet(OpenTarget(std::string("b.mp4")), openUrl));
  EXPECT_EQ("a.mp4", OpenUrlGet(OpenTarget(), openUrl));
  EXPECT_EQ("", OpenUrlGet(OpenTarget(OpenReadCallback()), nullptr));

  // The URL is split at "://" into class and name. A URL without that separator, such as
  // "file.mp4", yields neither.
  const DeviceDesc plain = DeviceFromUrl("dshow://video=Cam", nullptr);
  EXPECT_EQ("dshow", plain.device_class);
  EXPECT_EQ("video=Cam", plain.device_name);
  // The av_device_name prop replaces the name part, while the class still comes from the URL.
  const DeviceDesc named =
      DeviceFromUrl("dshow://video=Cam", Props({{NvKey("av_device_name"), NvValue::FromString("audio=Mic")}}));
  EXPECT_EQ("dshow", named.device_class);
  EXPECT_EQ("audio=Mic", named.device_name);
  const DeviceDesc bare = DeviceFromUrl("file.mp4", nullptr);
  EXPECT_EQ("", bare.device_class);
  EXPECT_EQ("", bare.device_name);

  const auto props = Props({{NvKey("open_url"), NvValue::FromString("a.mp4")},
                            {NvKey("in"), NvValue(2)},
                            {NvKey("out"), NvValue(5)},
                            {NvKey("duration"), NvValue::FromString("7.5")}});
  // The range moves out of the props into the in and out fields, so the media gets its own copy of
  // the props without those two keys. The duration is parsed from text, "7.5" to 7.5, and also
  // stays in the copy.
  const auto media = MediaFromProps(OpenTarget(), props);
  ASSERT_TRUE(media);
  EXPECT_EQ("a.mp4", media->url);
  EXPECT_EQ(2.0, media->in);
  EXPECT_EQ(5.0, media->out);
  EXPECT_DOUBLE_EQ(7.5, media->duration);
  EXPECT_EQ(0u, media->reserved);
  ASSERT_TRUE(media->props);
  EXPECT_NE(props, media->props);
  EXPECT_FALSE(media->props->ValueGet("in").value.HasValue());
  EXPECT_FALSE(media->props->ValueGet("out").value.HasValue());
  EXPECT_TRUE(media->props->ValueGet("duration").value.HasValue());
  EXPECT_TRUE(props->ValueGet("in").value.HasValue());  // the caller's props stay whole
  // A range without any URL describes nothing to open, so no media is returned.
  EXPECT_FALSE(MediaFromProps(OpenTarget(), Props({{NvKey("in"), NvValue(2)}})));
  const auto urlOnly = MediaFromProps(OpenTarget(std::string("c.ts")), nullptr);
  ASSERT_TRUE(urlOnly);
  EXPECT_FALSE(urlOnly->in);
  EXPECT_EQ(0.0, urlOnly->duration);
}

TEST(UnitHelpersTest, OutputStartersLinkEveryStream) {
  // Its use count shows who holds the owner: 1 means just this test.
  const auto owner = std::make_shared<int>(1);
  int calls = 0;
  // A stream unit is not an active handler, so the cast fails before any link is made.
  EXPECT_EQ(make_error_code(NvError::InvalidCast),
            OutputStartWithCallback(Unit(VideoFormat(), 1),
                                    [&](auto&&...) { return ++calls, std::optional<ILink::OnDataRes>(); }, owner));
  EXPECT_EQ(make_error_code(NvError::InvalidCast), OutputStartWithCallback(nullptr, {}, owner));
  EXPECT_EQ(1, owner.use_count());  // nothing kept

  const auto handler = std::make_shared<ActiveHandlerDouble>();
  const auto video = Unit(VideoFormat(), 3);
  const auto audio = Unit(AudioFormat(), 12);
  handler->streams = {video, audio};
  // Stream 3 gets two frames and stream 12 one, so the delivered list shows both the order within
  // a stream and the order between streams.
  handler->units[3] = {Frame(video, TimeAt(0)), Frame(video, TimeAt(400000))};
  handler->units[12] = {Frame(audio, TimeAt(0))};
  std::vector<std::pair<uint64_t, int64_t>> delivered;
  const auto callback = [&](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                            std::optional<uint64_t>) {
    EXPECT_NE(nullptr, info);
    // Both dereferences rely on the queued frames having a stream uid and a timestamp.
    delivered.emplace_back(*unit->UidsGet().stm_uid, *UnitTime(unit));
    return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
  };
  EXPECT_EQ(std::error_code(), OutputStartWithCallback(handler, callback, owner));
  EXPECT_EQ((std::vector<std::pair<uint64_t, int64_t>>{{3, 0}, {3, 400000}, {12, 0}}), delivered);
  ASSERT_EQ(2u, handler->links.size());
  EXPECT_EQ("video_0003", handler->links[0]->PropsGet()->NameGet());
  EXPECT_EQ("audio_0012", handler->links[1]->PropsGet()->NameGet());
  // One reference is the test's own and two belong to the links, so clearing the links brings the
  // count back to 1.
  EXPECT_EQ(3, owner.use_count());  // each link keeps the owner
  handler->links.clear();
  EXPECT_EQ(1, owner.use_count());

  // The handler still delivers its queued frames, but the starter must hand this error back to its
  // caller.
  handler->startAnswer = make_error_code(NvError::NotSupported);
  std::vector<std::string> seen;
  const auto named = [&seen](std::string name) {
    return [&seen, name](const ILink::Info*, const std::shared_ptr<const IMediaObject>&, std::optional<uint64_t>) {
      seen.push_back(name);
      return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
    };
  };
  EXPECT_EQ(make_error_code(NvError::NotSupported),
            OutputStartByMediaType(handler, named("v"), named("a"), named("o"), owner));
  // Two video frames and one audio frame reach their own callbacks, and the callback for other
  // types stays unused.
  EXPECT_EQ((std::vector<std::string>{"v", "v", "a"}), seen);
}

TEST(UnitHelpersTest, DispatcherByMediaType) {
  std::vector<std::string> calls;
  const auto answering = [&calls](std::string name, bool answer) -> ILink::DataCallback {
    return [&calls, name, answer](const ILink::Info*, const std::shared_ptr<const IMediaObject>&,
                                  std::optional<uint64_t>) {
      calls.push_back(name);
      return answer ? std::optional<ILink::OnDataRes>(ILink::OnDataRes{}) : std::nullopt;
    };
  };
  // Just the last callback gives an answer, so a result from the dispatcher shows whose answer was
  // passed on.
  const auto dispatch = MediaTypeDispatcher(answering("v", false), answering("a", false), answering("o", true));
  EXPECT_TRUE(dispatch(nullptr, nullptr, std::nullopt));  // all three; the other callback's answer
  EXPECT_EQ((std::vector<std::string>{"v", "a", "o"}), calls);

  calls.clear();
  NvFormat av = VideoFormat();
  av.audio = AudioFormat().audio;
  // A unit with both parts goes to the video callback and then the audio one, but not to the
  // third. Neither answers, so the result is empty.
  EXPECT_FALSE(dispatch(nullptr, Unit(av, 1), std::nullopt));
  EXPECT_EQ((std::vector<std::string>{"v", "a"}), calls);

  calls.clear();
  // Empty callbacks are allowed: a video unit finds none to call, the audio callback is not used
  // in its place, and the result is empty.
  const auto onlyAudio = MediaTypeDispatcher({}, answering("a", true), {});
  EXPECT_FALSE(onlyAudio(nullptr, Unit(VideoFormat(), 1), std::nullopt));
  EXPECT_TRUE(calls.empty());
}

}  // namespace nvkit::testing
