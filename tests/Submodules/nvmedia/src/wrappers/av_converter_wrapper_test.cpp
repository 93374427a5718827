// The "av_converter" wrapper: which units make a converter and at which end, end of stream, the
// queue of converted units and the seek, the drain of a handler that answers Repeat, the active
// push, run-time conversion changes, Init's streams, a race on a new stream; and its output held
// against the format converter called directly.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "ConverterTestKit.h"
#include "NvHandlerStub.h"
#include "WrapperTestKit.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/av_converter_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;
using av_lib::test::Audio;
using av_lib::test::Code;
using av_lib::test::LinesWith;
using av_lib::test::Props;
using av_lib::test::SamplesOf;
using av_lib::test::Text;
using av_lib::test::Video;
using Settings = std::vector<std::pair<std::string, NvValue>>;
using Objects = std::vector<std::shared_ptr<const IMediaObject>>;

// Drives the converter wrapper, built through the registered creator, around a fake handler that
// records what reaches it. Units travel two ways: MediaPut leads through the wrapper into
// Inner::puts, while Inner::units come back through MediaGet, and a stored callback plays the
// handler that pushes by itself. How often a converter is set up shows in the trace alone, so the
// tests count log lines by their text, and rewording such a line in the wrapper breaks them. A
// unit that has to pass untouched is compared by pointer; a converted one by sample count, format
// or MD5.
constexpr uint64_t kVideo = 1;
// Must differ from kVideo: conversions are kept per stream, and the test without settings expects
// exactly two "NO CONVERSION props:" lines, one for either id.
constexpr uint64_t kAudio = 2;

// The wrapped handler: keeps what is put and the hints of every get, answers puts from a list of
// answers (success when it runs out), gives out its list of units, pushes through what it is given.
class Inner final : public HandlerStub, public IActiveItem, public std::enable_shared_from_this<Inner> {
 public:
  // std::any_cast matches the stored type exactly, so the pointer is converted to
  // shared_ptr<IActiveItem> before it is stored; a stored shared_ptr<Inner> would not be found.
  // shared_from_this also needs the object to be owned by a shared_ptr, hence make_shared in the
  // tests.
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IActiveItem>) return std::shared_ptr<IActiveItem>(shared_from_this());
    return {};
  }
  // Keeps the streams as the wrapper hands them over, after any conversion, and answers with a
  // list prepared by the test. The two lists are independent, so a test can tell a changed input
  // from a changed result.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits& streams) override {
    init_streams = streams;
    return init_result;
  }
  // The unit is recorded before the answer is chosen, so refused attempts count too: one frame
  // answered Repeat, Repeat, success leaves three entries in puts. The lock is needed because the
  // racing test calls this from four threads.
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    std::lock_guard guard(lock_);
    puts.push_back(unit);
    if (put_answers.empty()) return {};
    const std::error_code answer = put_answers.front();
    put_answers.erase(put_answers.begin());
    return answer;
  }
  // Adds one entry to get_saw_pos per call, so its size is also the number of pulls that reached
  // the handler. Past the last unit it answers success with a null pointer, not an error. next_ is
  // not reset, so units appended later are given out from where the list stopped.
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>& hints) override {
    std::lock_guard guard(lock_);
    get_saw_pos.push_back(hints && hints->ValueGetConst(NvKey("pos")).value.HasValue());
    if (next_ < units.size()) return units[next_++];
    return std::shared_ptr<const IMediaUnit>();
  }
  // Ignores the ids asked for, so a test may pass arbitrary ones and still get the prepared list.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return outputs; }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t) const override {
    return outputs.empty() ? nullptr : outputs.front();
  }
  // Stores the wrapper's callback instead of starting anything. The test then calls push itself
  // and so decides when a unit arrives and sees the answer directly.
  bool ActivePushSet(ActivePush given) override {
    push = std::move(given);
    return true;
  }
  nvbase::NvResult<State> OnActiveStart(std::string_view) override { return State::Running; }
  nvbase::NvResult<State> OnActiveStop(std::string_view) override { return State::Ready; }

  Objects puts;
  std::vector<std::error_code> put_answers;
  std::vector<bool> get_saw_pos;
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  StreamUnits outputs;
  StreamUnits init_streams;
  StreamUnits init_result;
  ActivePush push;

 private:
  // Covers the two media calls. The tests read puts without it, which is sound because they do so
  // on the same thread or after the threads are joined.
  std::mutex lock_;
  size_t next_ = 0;
};

// A frame that has no format: every other answer is the inner frame's.
class FormatlessFrame final : public IMediaFrame, public std::enable_shared_from_this<FormatlessFrame> {
 public:
  // The inner frame must not be null: the getters below dereference it without a check.
  explicit FormatlessFrame(std::shared_ptr<const IMediaFrame> inner) : inner_(std::move(inner)) {}
  uint64_t UidGet() const override { return inner_->UidGet(); }
  std::any Query(uint64_t) override { return {}; }
  // Hands out this object and not the inner frame. Forwarding the query would give the caller the
  // inner frame, format included, and the test would no longer show what happens to a frame
  // without one.
  std::any QueryConst(uint64_t iid) const override {
    if (iid == InterfaceId<const IMediaFrame>) return std::shared_ptr<const IMediaFrame>(shared_from_this());
    if (iid == InterfaceId<const IMediaUnit>) return std::shared_ptr<const IMediaUnit>(shared_from_this());
    return {};
  }
  NvObjectType ObjectTypeGet() const override { return inner_->ObjectTypeGet(); }
  int64_t CreationTimeGet() const override { return inner_->CreationTimeGet(); }
  Uids UidsGet() const override { return inner_->UidsGet(); }
  NvMediaFlags FlagsGet() const override { return inner_->FlagsGet(); }
  const IData* DataGet() const override { return inner_->DataGet(); }
  const NvTime* TimeGet() const override { return inner_->TimeGet(); }
  const NvFormat* FormatGet() const override { return nullptr; }
  const NvStreamInfo* StreamInfoGet() const override { return inner_->StreamInfoGet(); }
  std::vector<NvProgram> ProgramsGet() const override { return inner_->ProgramsGet(); }
  // Both Clone overloads give null, so this frame suits paths that hand the object on as it is and
  // not ones that copy it.
  std::shared_ptr<IMediaUnit> Clone(const Uids&, const NvTime*, std::optional<NvMediaFlags>, const NvStreamInfo*,
                                    const std::vector<NvProgram>*, std::optional<int64_t>) const override {
    return nullptr;
  }
  std::shared_ptr<const INode> PropsGet(NvKeyPath path) const override { return inner_->PropsGet(std::move(path)); }
  std::shared_ptr<INode> PrivatePropsGet(NvKeyPath path, NodeKindOpt kind) const override {
    return inner_->PrivatePropsGet(std::move(path), kind);
  }
  std::shared_ptr<const INode> PrivatePropsGetConst(NvKeyPath path) const override {
    return inner_->PrivatePropsGetConst(std::move(path));
  }
  std::vector<NvPlaneV> VideoPlanesGet(std::any* holder) const override { return inner_->VideoPlanesGet(holder); }
  std::vector<NvPlaneA> AudioPlanesGet(std::any* holder) const override { return inner_->AudioPlanesGet(holder); }
  const NvSubtitle* SubtitleGet() const override { return inner_->SubtitleGet(); }
  std::vector<NvFrameSideData> SideDataGet(std::optional<FrameSideDataType> type) const override {
    return inner_->SideDataGet(type);
  }
  std::shared_ptr<IMediaFrame> Clone(const std::vector<NvFrameSideData>*, const Uids&, const NvTime*,
                                     std::optional<NvMediaFlags>, const NvStreamInfo*, const std::vector<NvProgram>*,
                                     std::optional<int64_t>) const override {
    return nullptr;
  }

 private:
  std::shared_ptr<const IMediaFrame> inner_;
};

// Takes the settings by value because it adds the wrapper type to them. The cast is unchecked and
// relies on the "av_converter" creator returning an AVConverterWrapper.
std::shared_ptr<AVConverterWrapper> Wrap(const std::shared_ptr<Inner>& inner, Settings settings = {}) {
  settings.emplace_back("wrapper_type", Text("av_converter"));
  const auto creator = WrapperCreatorFor("av_converter");
  return std::static_pointer_cast<AVConverterWrapper>(
      creator(WrapperTarget(std::shared_ptr<IMediaHandler>(inner)), Props(std::move(settings)), nullptr, nullptr));
}

// Gives a settings section that is present but has no keys, so that the case table can tell a
// section that exists from one that asks for something.
NvValue EmptyMap() { return NvValue::FromObject(NodeFactoryCreate(1)); }

// Half of 64 by 36 is the 32 by 18 target of the Init test, so a result of 32 there can come only
// from the conversion.
const NvVideoFormat kSmall = Video("yuv420p", 64, 36, av_lib::test::k25);

std::shared_ptr<const IMediaFrame> VideoFrame(int64_t index, uint64_t stream = kVideo,
                                              const NvVideoFormat& format = kSmall) {
  return av_lib::test::VideoIn(format, index, {}, nullptr, stream);
}

// `count` float planar stereo samples at 48 kHz from sample `first` on.
std::shared_ptr<const IMediaFrame> AudioFrame(int count, int64_t first = 0, uint64_t stream = kAudio,
                                              const NvAudioFormat& format = Audio("fltp", 2, 48000)) {
  av_lib::AVFramePtr block = av_lib::AllocAudioFrame(&format, count);
  // Writes float values into two separate planes, so the format given must be planar float with
  // two channels, whatever its sample rate. Another sample type or a packed layout would not match
  // these writes.
  for (int c = 0; c < 2; ++c)
    std::fill_n(reinterpret_cast<float*>(block->extended_data[c]), count, 0.25f);
  // The time base below is one over the sample rate, so the time stamp is simply the index of the
  // first sample: 512 at 48 kHz means about 10.7 ms. Consecutive blocks must therefore advance
  // `first` by their sample count to be continuous.
  block->pts = first;
  return av_lib::test::Wrapped(std::move(block), NvFormat::FromAudio(&format), AVRational{1, format.sample_rate}, {},
                               nullptr, stream);
}

// Changes the flags and keeps the payload and the stream, so the wrapper sees an end of stream
// that still carries samples or a picture.
std::shared_ptr<const IMediaFrame> EndOf(const std::shared_ptr<const IMediaFrame>& frame) {
  return frame->Clone(nullptr, IMediaObject::Uids{}, nullptr, NvMediaFlags::kEndOfStream);
}

bool Eos(const std::shared_ptr<const IMediaObject>& unit) { return IsEndOfStream(unit, false); }

size_t Samples(const std::shared_ptr<const IMediaObject>& unit) {
  return SamplesOf(QueryConstPtr<IMediaFrame>(unit));
}

// Null for a unit without a format as well as for one without a video part, so tests that are not
// sure of the result check it before they read a field.
const NvVideoFormat* VideoOf(const std::shared_ptr<const IMediaObject>& unit) {
  const NvFormat* format = UnitFormat(unit);
  return format ? format->VideoConst() : nullptr;
}

class AVConverterWrapperTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so counted lines start at zero there. Declared
  // before the handler, the capture is built first and destroyed last.
  TraceCapture trace_;
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

TEST_F(AVConverterWrapperTest, UnitsThatMakeNoConverterPassUnchanged) {
  // A chunk, a packet and a frame without a format pass both ends and make no entry, even where
  // the settings would convert them.
  {
    // The settings do ask for a video conversion, so what passes below passes because of the kind
    // of unit and not for want of a target.
    const auto converting = Wrap(inner_, {{"video::video_format::pixel_format", Text("uyvy422")}});
    const uint8_t bytes[3] = {1, 2, 3};
    const std::shared_ptr<const IMediaObject> chunk =
        ObjectsFactoryGet()->ChunkCreate(sizeof(bytes), bytes, {}, std::nullopt, std::nullopt, nullptr).Value();
    const auto packet = TimedUnit(kVideo, 0);
    const auto formatless = std::make_shared<FormatlessFrame>(VideoFrame(0));
    // The calls return std::error_code, which converts to false on success; EXPECT_FALSE around a
    // put means that it worked.
    for (const auto& unit : Objects{chunk, packet, formatless}) EXPECT_FALSE(converting->MediaPut(unit, nullptr));
    EXPECT_EQ(inner_->puts, (Objects{chunk, packet, formatless}));
    inner_->units = {packet, formatless};
    EXPECT_EQ(converting->MediaGet(std::nullopt, nullptr).Value(), packet);
    EXPECT_EQ(converting->MediaGet(std::nullopt, nullptr).Value(), formatless);
    EXPECT_EQ(LinesWith(u"ConverterInit"), 0u);
    EXPECT_EQ(LinesWith(u"NO CONVERSION"), 0u);  // no table entry, no log line
  }
  // A new handler drops the three units recorded above, which would otherwise spoil the comparison
  // of the whole list. The trace is not cleared, which is harmless since the block above proved
  // that it holds none of the counted lines.
  inner_ = std::make_shared<Inner>();
  const auto wrapper = Wrap(inner_);

  // Without settings each stream logs its missing conversion once, then every frame.
  const Objects frames = {VideoFrame(0), AudioFrame(256), VideoFrame(1), AudioFrame(256, 256), EndOf(VideoFrame(2))};
  for (const auto& frame : frames) EXPECT_FALSE(wrapper->MediaPut(frame, nullptr));
  const Objects expected = frames;
  EXPECT_EQ(inner_->puts, expected);  // the very objects, in order
  EXPECT_EQ(LinesWith(u"NO CONVERSION props:"), 2u);
  // The bracket keeps this pattern from matching the "props:" lines. Five frames give five lines,
  // the end of stream among them.
  EXPECT_EQ(LinesWith(u" NO CONVERSION ("), frames.size());
  // The pass-through entry outlives the end of the stream.
  EXPECT_FALSE(wrapper->MediaPut(VideoFrame(3), nullptr));
  EXPECT_EQ(inner_->puts.size(), expected.size() + 1);
  EXPECT_EQ(LinesWith(u"NO CONVERSION props:"), 2u);
}

TEST_F(AVConverterWrapperTest, SettingsDecideWhichStreamsConvert) {
  struct Case {
    const char* name;
    Settings settings;
    std::shared_ptr<const IMediaFrame> frame;
    size_t outputs;  // frames the wrapped handler gets
    bool converted;  // a converter was set up
  };
  // A converted frame of 1024 samples with 256 asked per frame gives 1024 / 256 = 4 outputs. The
  // empty sections show that a section's mere presence sets up no converter.
  const std::vector<Case> cases = {
      {"empty video settings", {{"video", EmptyMap()}}, VideoFrame(0), 1, false},
      {"a video target", {{"video::video_format::pixel_format", Text("uyvy422")}}, VideoFrame(0), 1, true},
      {"audio settings do not touch video", {{"audio::audio_samples_per_frame", NvValue(256)}}, VideoFrame(0), 1, false},
      {"audio_samples_per_frame alone", {{"audio::audio_samples_per_frame", NvValue(256)}}, AudioFrame(1024), 4, true},
      {"empty audio settings", {{"audio", EmptyMap()}}, AudioFrame(1024), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count of ConverterInit lines is checked per case, and without clearing, the lines of
    // earlier cases would add up.
    TraceCapture::Clear();
    const auto inner = std::make_shared<Inner>();
    const auto wrapper = Wrap(inner, c.settings);
    EXPECT_FALSE(wrapper->MediaPut(c.frame, nullptr));
    ASSERT_EQ(inner->puts.size(), c.outputs);
    // Compares pointers: without a conversion the handler must receive the very same object, and
    // with one it must receive another.
    EXPECT_EQ(inner->puts.front() == c.frame, !c.converted);
    EXPECT_EQ(LinesWith(u"format_converter->ConverterInit()="), c.converted ? 1u : 0u);
    if (c.outputs > 1) {
      for (const auto& out : inner->puts) EXPECT_EQ(Samples(out), 256u);
    }
  }
  // The run-time settings win key by key: their "video_format" replaces the own one whole.
  const auto wrapper = Wrap(inner_, {{"video::video_format::pixel_format", Text("uyvy422")},
                                     {"video::video_format::width", NvValue(32)}});
  const auto runTime = std::const_pointer_cast<INode>(Props({{"video::video_format::pixel_format", Text("rgb24")}}));
  ASSERT_TRUE(wrapper->ConversionSet(std::nullopt, runTime).Value());
  EXPECT_FALSE(wrapper->MediaPut(VideoFrame(0), nullptr));
  ASSERT_EQ(inner_->puts.size(), 1u);
  const NvVideoFormat* out = VideoOf(inner_->puts[0]);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixel_format, "rgb24");
  // 64 is the width of the input frame. The own settings ask for 32, but that width went away
  // together with the "video_format" it belonged to; merging inside that section would have given
  // 32 here.
  EXPECT_EQ(out->width, 64);
}

TEST_F(AVConverterWrapperTest, EndOfStreamFlushesAndRemovesTheConverter) {
  const auto wrapper = Wrap(inner_, {{"audio::audio_samples_per_frame", NvValue(1024)}});
  // 512 samples are half of the 1024 asked for, so the put succeeds while nothing can be passed on
  // yet.
  EXPECT_FALSE(wrapper->MediaPut(AudioFrame(512), nullptr));
  EXPECT_TRUE(inner_->puts.empty());  // held by the converter
  EXPECT_FALSE(wrapper->MediaPut(EndOf(AudioFrame(16, 512)), nullptr));
  ASSERT_EQ(inner_->puts.size(), 2u);
  // The flush gives the 512 samples held so far. The 16 samples of the end frame are not added,
  // otherwise this would be 528. The end itself follows as a unit of its own, after the data.
  EXPECT_EQ(Samples(inner_->puts[0]), 512u);
  EXPECT_TRUE(Eos(inner_->puts[1]));
  EXPECT_EQ(LinesWith(u"EOS -> RemoveConverter=REMOVE"), 1u);
  // A second end of stream finds no entry and gives nothing; the next frame makes a new converter.
  EXPECT_FALSE(wrapper->MediaPut(EndOf(AudioFrame(16, 528)), nullptr));
  EXPECT_EQ(inner_->puts.size(), 2u);
  EXPECT_EQ(LinesWith(u"format_converter->ConverterInit()="), 1u);
  EXPECT_FALSE(wrapper->MediaPut(AudioFrame(1024, 1024), nullptr));
  ASSERT_EQ(inner_->puts.size(), 3u);
  // The new converter starts empty, so 1024 samples make one full frame at once with nothing left
  // from before the end.
  EXPECT_EQ(Samples(inner_->puts[2]), 1024u);
  EXPECT_EQ(LinesWith(u"format_converter->ConverterInit()="), 2u);
}

TEST_F(AVConverterWrapperTest, MediaGetQueuesHoldsAndSeeks) {
  // One frame that gives four: the rest come from the queue without the wrapped handler.
  const auto wrapper = Wrap(inner_, {{"audio::audio_samples_per_frame", NvValue(256)}});
  inner_->units = {AudioFrame(1024)};
  for (int i = 0; i < 4; ++i) {
    auto got = wrapper->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(got && got.Value());
    EXPECT_EQ(Samples(got.Value()), 256u);
  }
  // Four units came out for one pull, so three of the calls were answered from the queue.
  EXPECT_EQ(inner_->get_saw_pos.size(), 1u);

  // A converter that holds frames back is pulled until it gives; a seek drops the queue and the
  // position reaches the wrapped handler on the first pull only.
  const auto inner = std::make_shared<Inner>();
  const auto holding = Wrap(inner, {{"audio::audio_samples_per_frame", NvValue(1024)}});
  // The time stamps continue without a gap, 0, 512, 1024 and so on. Two blocks of 512 make one
  // output of 1024, which is why two pulls are expected for each get below.
  for (int i = 0; i < 12; ++i) inner->units.push_back(AudioFrame(512, 512 * i));
  auto first = holding->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(first && first.Value());
  EXPECT_EQ(Samples(first.Value()), 1024u);
  EXPECT_EQ(inner->get_saw_pos, std::vector<bool>({false, false}));
  const auto seek = std::const_pointer_cast<INode>(Props({{"pos", NvValue(0)}}));
  inner->get_saw_pos.clear();
  auto sought = holding->MediaGet(std::nullopt, seek);
  ASSERT_TRUE(sought && sought.Value());
  // The first pull carries the position and the second does not. With the position on both, the
  // handler would be asked to seek again in the middle of one request.
  EXPECT_EQ(inner->get_saw_pos, std::vector<bool>({true, false}));
  EXPECT_TRUE(seek->ValueGetConst(NvKey("pos")).value.HasValue());  // the caller's hints stay
  EXPECT_EQ(LinesWith(u"SEEK Clear deq:0"), 1u);

  // With units queued the seek drops them.
  inner_->units.push_back(AudioFrame(1024, 1024));
  // 1024 samples give four frames of 256: one is returned and three stay queued, which is the 3 in
  // the log line expected after the seek.
  ASSERT_TRUE(wrapper->MediaGet(std::nullopt, nullptr).Value());  // three more wait
  auto afterSeek = wrapper->MediaGet(std::nullopt, seek);
  EXPECT_EQ(LinesWith(u"SEEK Clear deq:3"), 1u);
  // An exhausted handler shows as success with a null unit. Had a queued frame survived the seek,
  // it would come back here instead.
  EXPECT_TRUE(afterSeek.HasValue() && !afterSeek.Value());  // the source has nothing left
}

TEST_F(AVConverterWrapperTest, RepeatDrainsTheHandlerIntoTheQueue) {
  const auto wrapper = Wrap(inner_);
  // The drained units are the wrapped handler's own streams, not the one put.
  const auto video = VideoFrame(0, 7), audio = AudioFrame(256);
  inner_->units = {video, audio};
  const auto repeat = Code(NvError::Repeat);
  // The put is tried, answered Repeat, one unit is pulled into the queue, and the same frame is
  // tried again. Two such rounds move the video and then the audio unit, and the third try
  // succeeds with the answers used up.
  inner_->put_answers = {repeat, repeat};
  EXPECT_FALSE(wrapper->MediaPut(VideoFrame(1), nullptr));
  EXPECT_EQ(inner_->puts.size(), 3u);  // the same frame three times
  // A caller asking for one stream gets that stream's unit, one asking for none the front unit.
  auto got = wrapper->MediaGet(kAudio, nullptr);
  EXPECT_EQ(got.Value(), audio);
  got = wrapper->MediaGet(std::nullopt, nullptr);
  EXPECT_EQ(got.Value(), video);
  // Still the two pulls made while draining: both gets were served from the queue, the first of
  // them past the video unit at its front.
  EXPECT_EQ(inner_->get_saw_pos.size(), 2u);

  // Nothing to drain twice in a row: Repeat, and the frames after it are not put.
  inner_->puts.clear();
  // The handler has no units left, so the pulls between the tries bring nothing and the wrapper
  // gives up after the second try. Without that limit a handler that keeps answering Repeat would
  // hold the caller in a loop. The third answer stays unused.
  inner_->put_answers = {repeat, repeat, repeat};
  EXPECT_EQ(wrapper->MediaPut(VideoFrame(2), nullptr), repeat);
  EXPECT_EQ(inner_->puts.size(), 2u);
  // Another failure is returned and logged.
  inner_->put_answers = {Code(NvError::WrongFormat)};
  EXPECT_EQ(wrapper->MediaPut(VideoFrame(3), nullptr), Code(NvError::WrongFormat));
  // One line for two failed puts: the Repeat above was returned without this log line.
  EXPECT_EQ(LinesWith(u"_dest_p->MediaPut()="), 1u);
}

TEST_F(AVConverterWrapperTest, ActivePushConverts) {
  auto wrapper = Wrap(inner_, {{"audio::audio_samples_per_frame", NvValue(256)}});
  Objects pushed;
  ASSERT_TRUE(wrapper->ActivePushSet([&](const std::shared_ptr<const IMediaObject>& unit) {
    pushed.push_back(unit);
    return std::optional<std::error_code>(std::error_code());
  }));
  ASSERT_TRUE(inner_->push);
  // The answer has three forms: an empty optional, an optional with a zero code for success, and
  // one with an error. Here all four converted frames were accepted.
  EXPECT_EQ(inner_->push(AudioFrame(1024)), std::optional<std::error_code>(std::error_code()));
  ASSERT_EQ(pushed.size(), 4u);
  EXPECT_EQ(Samples(pushed[3]), 256u);
  const uint8_t byte = 0;
  const auto chunk = ObjectsFactoryGet()->ChunkCreate(1, &byte, {}, std::nullopt, std::nullopt, nullptr).Value();
  // A chunk is refused on this path, whereas MediaPut passes it on unchanged.
  EXPECT_EQ(inner_->push(chunk), std::optional<std::error_code>(Code(NvError::InvalidCast)));
  // The caller's empty answer stops the loop and comes back.
  wrapper->ActivePushSet([&](const std::shared_ptr<const IMediaObject>& unit) -> std::optional<std::error_code> {
    pushed.push_back(unit);
    return std::nullopt;
  });
  pushed.clear();
  EXPECT_EQ(inner_->push(AudioFrame(1024, 1024)), std::nullopt);
  // 1024 samples would again give four frames, but the empty answer to the first one ends the
  // delivery.
  EXPECT_EQ(pushed.size(), 1u);
  // The copy stays callable whatever happens to inner_->push while the wrapper is destroyed.
  // Calling it afterwards must not touch the destroyed wrapper, so it has to notice that the
  // wrapper is gone.
  const auto push = inner_->push;
  wrapper.reset();
  EXPECT_EQ(push(AudioFrame(1024, 2048)), std::nullopt);  // the wrapper is gone
}

TEST_F(AVConverterWrapperTest, ConversionSetRebuildsOnlyOnChange) {
  const auto wrapper = Wrap(inner_);
  const auto conversion = QueryPtr<IFormatConversion>(std::static_pointer_cast<IMediaHandler>(wrapper));
  ASSERT_TRUE(conversion);
  // The value tells whether anything changed: no format and no settings, given to a wrapper that
  // has neither, is no change.
  EXPECT_FALSE(conversion->ConversionSet(std::nullopt, nullptr).Value());
  const NvAudioFormat s16 = Audio("s16", 2, 48000);
  const auto settings = std::const_pointer_cast<INode>(Props({{"audio::audio_samples_per_frame", NvValue(512)}}));
  EXPECT_TRUE(conversion->ConversionSet(NvFormat::FromAudio(&s16), settings).Value());
  const auto [format, props] = conversion->ConversionGet();
  ASSERT_TRUE(format);
  const NvFormat asked = NvFormat::FromAudio(&s16);
  EXPECT_EQ(NvFormat::Compare(&*format, &asked), 0);
  // Compares pointers, so both calls must return the same node; the next check compares the
  // contents with what was set.
  EXPECT_EQ(props, wrapper->ConversionGet().second);  // the node itself
  EXPECT_EQ(NodeCompare(props, settings), 0);

  EXPECT_FALSE(wrapper->MediaPut(AudioFrame(1024), nullptr));
  ASSERT_EQ(inner_->puts.size(), 2u);
  EXPECT_EQ(UnitFormat(inner_->puts[0])->AudioConst()->sample_format, "s16");
  // The format is a newly built object with equal contents, so the comparison has to be by value.
  // Taking it for a change would throw the running converter away together with the samples it
  // holds.
  EXPECT_FALSE(conversion->ConversionSet(NvFormat::FromAudio(&s16), settings).Value());
  EXPECT_FALSE(wrapper->MediaPut(AudioFrame(1024, 1024), nullptr));
  EXPECT_EQ(LinesWith(u"format_converter->ConverterInit()="), 1u);  // kept

  const NvAudioFormat s32 = Audio("s32", 2, 48000);
  EXPECT_TRUE(conversion->ConversionSet(NvFormat::FromAudio(&s32), settings).Value());
  inner_->puts.clear();
  EXPECT_FALSE(wrapper->MediaPut(AudioFrame(1024, 2048), nullptr));
  EXPECT_EQ(LinesWith(u"format_converter->ConverterInit()="), 2u);  // rebuilt
  ASSERT_FALSE(inner_->puts.empty());
  EXPECT_EQ(UnitFormat(inner_->puts[0])->AudioConst()->sample_format, "s32");
}

TEST_F(AVConverterWrapperTest, InitConvertsBothEndsAndReturnsTheWrappedResult) {
  const auto wrapper = Wrap(inner_, {{"video::video_format::pixel_format", Text("uyvy422")},
                                     {"video::video_format::width", NvValue(32)},
                                     {"video::video_format::height", NvValue(18)}});
  NvVideoFormat coded = kSmall;
  // The codec is what makes this stream a compressed one; the picture format is otherwise the same
  // as that of the first stream.
  coded.codec.emplace().name = "h264";
  const auto compressed =
      ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{3, {}, {}}, NvFormat::FromVideo(&coded), {}, {}, {}, nullptr);
  const StreamUnits streams = {av_lib::test::StreamUnit(NvFormat::FromVideo(&kSmall)), compressed.Value()};
  const StreamUnits own = {TimedUnit(9, 0)};
  inner_->init_result = own;
  inner_->outputs = {VideoFrame(0, 5)};
  auto result = wrapper->Init(std::monostate{}, nullptr, streams);
  ASSERT_TRUE(result);
  // The handler's own answer has to come back as it is, though the streams on the way in were
  // converted.
  EXPECT_EQ(result.Value(), own);
  ASSERT_EQ(inner_->init_streams.size(), 2u);
  EXPECT_EQ(VideoOf(inner_->init_streams[0])->pixel_format, "uyvy422");
  EXPECT_EQ(inner_->init_streams[1], streams[1]);  // a compressed stream stays
  const StreamUnits outputs = wrapper->OutputStreamsGet({7, 8});
  ASSERT_EQ(outputs.size(), 1u);
  // The output list is converted, from width 64 to 32, while the single lookup below returns the
  // handler's object itself.
  EXPECT_EQ(VideoOf(outputs[0])->width, 32);
  EXPECT_EQ(wrapper->OutputStreamGet(5), inner_->outputs[0]);
  // One for the raw input stream and one for the output stream; the compressed stream adds none.
  EXPECT_EQ(LinesWith(u"CREATE("), 2u);
  // The output stream's converter is bound to the output end: its frames put at the input give nothing.
  EXPECT_FALSE(wrapper->MediaPut(VideoFrame(1, 5), nullptr));
  EXPECT_TRUE(inner_->puts.empty());
}

// A stream with an audio and a video part is converted as audio: with audio settings beside the
// video ones its stream unit does not take the video target.
TEST_F(AVConverterWrapperTest, AudioAndVideoStreamConvertsAsAudio) {
  NvFormat both = NvFormat::FromVideo(&kSmall);
  both.audio = Audio("fltp", 2, 48000);
  const auto stream = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{4, {}, {}}, both, {}, {}, {}, nullptr).Value();
  const Settings video = {{"video::video_format::pixel_format", Text("uyvy422")}};
  Settings withAudio = video;
  withAudio.emplace_back("audio::audio_samples_per_frame", NvValue(256));
  for (const bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "with audio settings" : "video settings only");
    const auto inner = std::make_shared<Inner>();
    // The wrapper is a temporary and is gone after this statement. The checks below read the
    // streams that `inner` kept.
    ASSERT_TRUE(Wrap(inner, audio ? withAudio : video)->Init(std::monostate{}, nullptr, {stream}).HasValue());
    ASSERT_EQ(inner->init_streams.size(), 1u);
    const NvVideoFormat* given = VideoOf(inner->init_streams[0]);
    // With audio settings present the video part keeps its yuv420p, because a samples-per-frame
    // target says nothing about pictures. The null check lets a missing video part count as not
    // converted.
    EXPECT_EQ(given && given->pixel_format == "uyvy422", !audio);
  }
}

TEST_F(AVConverterWrapperTest, RacingFirstFramesLeaveOneConverter) {
  const auto wrapper = Wrap(inner_, {{"video::video_format::pixel_format", Text("uyvy422")}});
  constexpr int kThreads = 4;
  // Lets the threads go together, so that several of them are likely to find no converter for the
  // stream at the same moment.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Built before the barrier, so that differing allocation times do not spread the threads out
      // again.
      const auto frame = VideoFrame(t);
      start.arrive_and_wait();
      EXPECT_FALSE(wrapper->MediaPut(frame, nullptr));
    });
  for (auto& thread : threads) thread.join();
  // A thread that loses the race has to use the winner's converter, and its frame must not be
  // lost: four puts, four outputs, one set-up.
  EXPECT_EQ(LinesWith(u"format_converter->ConverterInit()="), 1u);
  ASSERT_EQ(inner_->puts.size(), static_cast<size_t>(kThreads));
  for (const auto& out : inner_->puts) EXPECT_EQ(VideoOf(out)->pixel_format, "uyvy422");
}

TEST_F(AVConverterWrapperTest, NoWrappedHandlerIsBlankState) {
  // Built from a description and not from a handler, so there is nothing to forward to; both
  // directions must answer with an error.
  WrapperTarget target(IContainerScheme::ItemDesc{});
  const auto wrapper = WrapperCreatorFor("av_converter")(std::move(target), Props({}), nullptr, nullptr);
  EXPECT_EQ(wrapper->MediaPut(VideoFrame(0), nullptr), Code(NvError::InBlankState));
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Error(), Code(NvError::InBlankState));
}

// ---- against the format converter called directly ----

std::string Md5Of(const std::shared_ptr<const IMediaObject>& unit) {
  // The result has to stay in a variable, because it owns the frame whose raw pointer is hashed.
  auto unwrapped = av_lib::frame::Unwrap(QueryConstPtr<IMediaFrame>(unit));
  return unwrapped && unwrapped.Value().frame ? av_lib::test::FrameMd5(unwrapped.Value().frame.get()) : std::string();
}

TEST_F(AVConverterWrapperTest, VideoEqualsTheConverterCalledDirectly) {
  const NvVideoFormat input = Video("yuv420p", 1920, 1080, av_lib::test::k25);
  const NvVideoFormat target = Video("uyvy422", 1280, 720, av_lib::test::k25);
  const auto wrapper = Wrap(inner_, {{"video::video_format::pixel_format", Text("uyvy422")},
                                     {"video::video_format::width", NvValue(1280)},
                                     {"video::video_format::height", NvValue(720)},
                                     {"video::video_format::frame_rate", NvValue(25)}});
  // The target has to match the four settings above in pixel format, size and frame rate,
  // otherwise the hashes compare different conversions.
  auto direct = av_lib::test::Converter(NvFormat::FromVideo(&target));
  std::vector<std::string> ours, theirs;
  for (int i = 0; i < 3; ++i) {
    const auto frame = VideoFrame(i, kVideo, input);
    EXPECT_FALSE(wrapper->MediaPut(frame, nullptr));
    for (const auto& out : av_lib::test::Frames(av_lib::test::Convert(*direct, frame))) theirs.push_back(Md5Of(out));
  }
  for (const auto& out : inner_->puts) {
    ASSERT_TRUE(VideoOf(out));
    EXPECT_EQ(VideoOf(out)->pixel_format, "uyvy422");
    EXPECT_EQ(VideoOf(out)->width, 1280);
    ours.push_back(Md5Of(out));
  }
  // Checked beside the comparison because two empty lists would be equal as well.
  EXPECT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours, theirs);
}

TEST_F(AVConverterWrapperTest, AudioIsResampledIntoFramesOfTheAskedSize) {
  const auto wrapper = Wrap(inner_, {{"audio::audio_format::sample_format", Text("s16")},
                                     {"audio::audio_format::sample_rate", NvValue(48000)},
                                     {"audio::audio_samples_per_frame", NvValue(1024)}});
  const NvAudioFormat input = Audio("fltp", 2, 44100);
  // 441 samples at 44.1 kHz last 10 ms, so 50 blocks are half a second, or 24000 samples at 48
  // kHz. That makes 23 frames of 1024 and a rest of 448 for the flush.
  constexpr int kBlock = 441, kBlocks = 50;
  for (int i = 0; i < kBlocks; ++i) EXPECT_FALSE(wrapper->MediaPut(AudioFrame(kBlock, i * kBlock, kAudio, input), nullptr));
  const size_t beforeEnd = inner_->puts.size();
  // Set below the 23 full frames, as the resampler may still hold some samples back at this point.
  EXPECT_GT(beforeEnd, 20u);
  EXPECT_FALSE(wrapper->MediaPut(EndOf(AudioFrame(kBlock, kBlocks * kBlock, kAudio, input)), nullptr));
  ASSERT_TRUE(Eos(inner_->puts.back()));
  size_t total = 0;
  // Stops one short of the list's end, because the last unit is the end of stream and does not
  // count as output.
  for (size_t i = 0; i + 1 < inner_->puts.size(); ++i) {
    const NvAudioFormat* format = UnitFormat(inner_->puts[i])->AudioConst();
    EXPECT_EQ(format->sample_format, "s16");
    EXPECT_EQ(format->sample_rate, 48000);
    if (i < beforeEnd) {
      EXPECT_EQ(Samples(inner_->puts[i]), 1024u) << i;  // the flush at the end may be short
    }
    total += Samples(inner_->puts[i]);
  }
  const double expected = kBlock * kBlocks * 48000.0 / 44100.0;
  // The end frame's own 441 samples are left out of the expected number; converted, they would add
  // 480 and exceed the tolerance of 64.
  EXPECT_NEAR(static_cast<double>(total), expected, 64.0);
}

}  // namespace
}  // namespace nvkit::testing
