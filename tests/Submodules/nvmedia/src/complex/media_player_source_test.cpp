// The media player's sources: the handler description they build, conversion and loop set-up,
// preparation with its preloaded first unit, and the pacing of units against the clock, over
// scripted handlers on a clock that jumps to each wait's target (or a manual one where a wait must
// be seen to block).
#include <future>
#include <thread>

#include "PlayerTestKit.h"
#include "nvkit/node/NodePath.h"

namespace nvkit::testing {
namespace {

using Source = impl::MediaPlayer::MediaSource_;
using PlayerMedia = IMediaPlayerControl::PlayerMedia;

// Each record gets a fresh uid, so two records with the same URL still count as different media.
// The in point belongs to the media itself, while a start position is passed separately; the
// position cases below depend on that split.
PlayerMedia RecordOf(const std::string& url, std::optional<double> in = {}) {
  PlayerMedia record;
  record.media = MediaOf(url, NextUid());
  record.media.in = in;
  return record;
}

NvValue At(const std::shared_ptr<const INode>& node, std::string_view key) { return node->ValueGetConst(NvKey(key)).value; }

// The handler's name is a fixed prefix plus the last part of the path. Both backslash and slash
// end a directory, and a URL with no directory is taken whole. The source itself keeps the full
// URL.
TEST(MediaPlayerSourceDesc, HandlerNamesInAndPositions) {
  const struct {
    std::string url;
    std::string name;
  } names[] = {{"D:\\media\\clip.mp4", "av_demux_dec_clip.mp4"},
               {"/mnt/media/clip.ts", "av_demux_dec_clip.ts"},
               {"clip.mxf", "av_demux_dec_clip.mxf"}};
  for (const auto& n : names) {
    auto desc = impl::SourceHandlerDesc(RecordOf(n.url), {}, {}, nullptr, nullptr);
    ASSERT_TRUE(desc.HasValue());
    EXPECT_EQ(desc.Value().name, n.name);
    EXPECT_EQ(std::get<std::string>(desc.Value().handler), "av_demultiplexer");
    EXPECT_EQ(std::get<std::string>(desc.Value().source), n.url);
    EXPECT_TRUE(At(desc.Value().init_props, "av_src_decode_vid").ToBool(false));
  }
  // The start position counts from the in point, but the handler's "pos" counts from the beginning
  // of the file: in 10.0 and position 2.5 give pos 12.5. With no in point, pos is 2.5 as it
  // stands. With neither, both properties stay absent instead of becoming 0.
  const struct {
    std::optional<double> in, pos;
    std::optional<double> in_prop, pos_prop;
  } points[] = {{10.0, 2.5, 10.0, 12.5}, {{}, 2.5, {}, 2.5}, {{}, {}, {}, {}}};
  for (const auto& p : points) {
    auto desc = impl::SourceHandlerDesc(RecordOf("clip.mp4", p.in), p.pos, {}, nullptr, nullptr);
    ASSERT_TRUE(desc.HasValue());
    EXPECT_EQ(At(desc.Value().init_props, "in").GetDouble(), p.in_prop);
    EXPECT_EQ(At(desc.Value().init_props, "pos").GetDouble(), p.pos_prop);
  }
  // An empty URL is refused while the description is built, before any handler exists.
  // PreparationFailures below reaches the same error through PrepareHandler.
  EXPECT_EQ(impl::SourceHandlerDesc(RecordOf(""), {}, {}, nullptr, nullptr).Error(),
            make_error_code(NvError::InvalidArgument));
}

// A converter is added for conversion properties or for a format that names audio, and buffers for
// buffer properties. The converter comes first in the list, so the order of the expected names
// matters as well as their presence.
TEST(MediaPlayerSourceDesc, WrappersByFormatPropsAndBuffers) {
  NvFormat audioOnly;
  audioOnly.audio.emplace().sample_rate = 48000;
  // An audio format that is present but has no fields set. It still asks for a converter, yet
  // leaves no "audio_format" node in it, as the last case expects.
  NvFormat emptyAudio;
  emptyAudio.audio.emplace();
  INode::Batch force{{NvKey("force"), NvValue(true)}};
  const auto forceProps = NodeCreateMap(force);
  INode::Batch sizes{{NvKey("active_buffers_min"), NvValue(3)}};
  const auto buffers = NodeCreateMap(sizes);
  const struct {
    NvFormat format;
    std::shared_ptr<INode> conversion;
    std::shared_ptr<INode> buffers;
    std::vector<std::string> wrappers;
    bool audioFormat;
  } cases[] = {{{}, nullptr, nullptr, {}, false},
               {{}, nullptr, buffers, {"stream_buffers_out"}, false},
               {{}, forceProps, buffers, {"av_converter", "stream_buffers_out"}, false},
               {audioOnly, nullptr, nullptr, {"av_converter"}, true},
               {emptyAudio, nullptr, nullptr, {"av_converter"}, false}};
  for (const auto& c : cases) {
    auto desc = impl::SourceHandlerDesc(RecordOf("clip.mp4"), {}, c.format, c.conversion, c.buffers);
    ASSERT_TRUE(desc.HasValue());
    std::vector<std::string> types;
    bool audioFormat = false, videoFormat = false;
    const auto& wrappers = desc.Value().wrappers;
    // Wrappers are stored under the index keys 0, 1, 2 and so on, in the order checked here. The
    // list is read in the case without wrappers too, so the builder has to give an empty node
    // there and not null.
    for (uint64_t i = 0; i < wrappers->ValuesCount(); ++i) {
      const auto entry = wrappers->ValueGetConst(NvKey(i)).value.ToConstNode();
      types.push_back(entry->ValueGetConst(NvKey("wrapper_type")).value.ToString(""));
      NvKeyPath audio{NvKey("audio"), NvKey("audio_format")};
      NvKeyPath video{NvKey("video"), NvKey("video_format")};
      // The flags gather over the wrappers of one description, so a format found in one entry is
      // enough. No case sets a video format, so a video node in any entry is a failure.
      audioFormat |= NodeAtPath(entry, audio) != nullptr;
      videoFormat |= NodeAtPath(entry, video) != nullptr;
    }
    EXPECT_EQ(types, c.wrappers);
    EXPECT_EQ(audioFormat, c.audioFormat);
    EXPECT_FALSE(videoFormat);
  }
}

// Time moves when a source waits or a test calls Set on the generator. Reading clock_ after a call
// therefore tells how long that call waited, to the tick, without real delays.
class MediaPlayerSource : public ::testing::Test {
 protected:
  // Gives a source that is not yet prepared. Without a start the record's start time stays unset,
  // which differs from a start of 0: a set start paces the units from that time.
  std::shared_ptr<Source> Make(const Script& script, std::optional<int64_t> start = {}) {
    handler_ = std::make_shared<ScriptedHandler>(script, "scripted");
    PlayerMedia record = RecordOf("clip_" + std::to_string(NextUid()));
    record.props.start_time = start;
    return Source::CreateWithHandler(clock_, std::move(record), handler_);
  }
  // Prepares on the calling thread, so the source is ready on return and its first unit is already
  // preloaded. EXPECT is used because the ASSERT macros return without a value and do not compile
  // in a function that returns one.
  std::shared_ptr<Source> Ready(const Script& script, std::optional<int64_t> start = {}) {
    auto source = Make(script, start);
    EXPECT_FALSE(source->PrepareHandler(true, false, {}));
    return source;
  }
  std::shared_ptr<INode> Timeout(uint64_t ms) {
    INode::Batch values{{NvKey("timeout_msec"), NvValue(ms)}};
    return NodeCreateMap(values);
  }
  // Counts the captured lines that contain the text, so a line holding it twice counts once. Lines
  // from earlier steps are included until TraceCapture::Clear is called.
  static size_t Count(const std::string& text) {
    size_t n = 0;
    for (const auto& line : TraceCapture::Lines())
      if (std::string(line.text.begin(), line.text.end()).find(text) != std::string::npos) ++n;
    return n;
  }

  TraceCapture trace_;
  // Members are initialised in the order they are declared, and clock_ is built from generator_,
  // so generator_ has to stay above it.
  JumpSyncGenerator generator_;
  std::shared_ptr<IClock> clock_ = std::make_shared<ClockBasic>(generator_, int64_t{0}, nullptr);
  // Holds the handler of the latest Make or Ready. A test that makes a second source loses the
  // first one's handler here and has to copy the pointer beforehand if it still needs it.
  std::shared_ptr<ScriptedHandler> handler_;
};

TEST_F(MediaPlayerSource, ConversionSetTwiceWithTheSameFormatIsSameFormat) {
  auto source = Ready(Script{});
  NvFormat wanted;
  wanted.audio.emplace().sample_rate = 44100;
  // The count is taken after preparation, so that a conversion made while preparing does not
  // disturb the check. The first call then adds one and the repeated call adds none.
  const int before = handler_->Conversions();
  auto first = source->ConversionSet(wanted, nullptr);
  ASSERT_TRUE(first.HasValue());
  EXPECT_TRUE(first.Value());
  EXPECT_EQ(handler_->Conversions(), before + 1);
  // The result says whether the conversion changed, not whether the call worked: a repeat succeeds
  // with false. Passing a properties node where the first call passed null does not make it a new
  // conversion.
  auto second = source->ConversionSet(wanted, NodeFactoryCreate(1));
  ASSERT_TRUE(second.HasValue());
  EXPECT_FALSE(second.Value());
  EXPECT_EQ(handler_->Conversions(), before + 1);
  EXPECT_TRUE(TraceHas("SAME FORMAT"));

  // A handler that offers no conversion makes the call fail with InvalidCast, although preparing
  // such a source succeeds.
  Script noConversion;
  noConversion.conversion = false;
  auto plain = Ready(noConversion);
  EXPECT_EQ(plain->ConversionSet(wanted, nullptr).Error(), make_error_code(NvError::InvalidCast));
}

TEST_F(MediaPlayerSource, LoopCountersKeepOrDropTheStartPositionAndCarryTheLoopOffset) {
  IMediaPlayerControl::PlayProps props;
  props.start_pos_sec = 2.5;
  // The start position applies to the first pass, counter 0. The source made for counter 1 drops
  // it, so a looped item does not skip its opening again on the next pass.
  for (size_t counter : {size_t{0}, size_t{1}}) {
    auto source = Source::Create(clock_, MediaOf("clip.mp4", 5), props, {}, nullptr, counter);
    const auto record = source->PlayerMediaCopy();
    EXPECT_EQ(record->props.start_pos_sec.has_value(), counter == 0);
    EXPECT_EQ(record->loop_counter, counter);
    EXPECT_TRUE(source->IsLooped());
    // The node is fetched once, before LoopOffsetSet, and shows 3.5 afterwards: the copied record
    // shares its metadata node with the source, and the offset is written in place. The fallback
    // of -1 tells a missing key from a real 0.0.
    const auto metadata = At(record->media.props, "user_metadata").ToConstNode();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(At(metadata, "loop_offset_sec").ToDouble(-1), 0.0);
    EXPECT_TRUE(source->LoopOffsetSet(3.5));
    EXPECT_EQ(At(metadata, "loop_offset_sec").ToDouble(-1), 3.5);
  }
  // No counter at all means not looped, which is different from counter 0. Such a source gets no
  // metadata node, so there is nowhere to put an offset and LoopOffsetSet answers false.
  auto plain = Source::Create(clock_, MediaOf("clip.mp4", 5), props, {}, nullptr, std::nullopt);
  EXPECT_FALSE(plain->IsLooped());
  EXPECT_FALSE(plain->LoopOffsetSet(3.5));
  EXPECT_FALSE(plain->PlayerMediaCopy()->media.props);
  EXPECT_EQ(plain->LoopEndOffsetGet(), 0.0);
}

TEST_F(MediaPlayerSource, PreparationPreloadsTheFirstUnitAndAnswersAlreadyReadyAfterwards) {
  auto source = Make(ScriptOf(3, true));
  std::vector<std::pair<std::error_code, bool>> calls;
  auto record = [&calls](std::error_code error, Source* prepared) { calls.emplace_back(error, prepared != nullptr); };
  ASSERT_FALSE(source->PrepareHandler(true, false, record));
  EXPECT_TRUE(source->IsReady());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].first);
  EXPECT_TRUE(calls[0].second);
  EXPECT_EQ(source->MainStreamUidGet(), handler_->VideoUid());  // video over audio
  // Taken after the preload. The MediaGet below accounts for one more read of the handler, so the
  // total of gets + 1 at the end shows that the second preparation read nothing.
  const int gets = handler_->Gets();
  auto first = source->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(first.HasValue());
  EXPECT_EQ(TimeOf(first.Value()), 0);  // the preloaded unit, not consumed by the preload
  EXPECT_EQ(StreamOf(first.Value()), handler_->VideoUid());

  // This call asks for the asynchronous way, yet the callback has already run when it returns: a
  // ready source answers at once and does not queue a task.
  ASSERT_FALSE(source->PrepareHandler(true, true, record));
  EXPECT_TRUE(TraceHas("ALREADY READY"));
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(handler_->Gets(), gets + 1);  // nothing preloaded again
}

TEST_F(MediaPlayerSource, AsyncPreparationIsBusyWhileQueuedOrRunning) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto source = Make(Script{});
  // Set before the preparation starts, so the task is sure to see it. The preload then hangs in
  // the handler's read, which keeps the preparation unfinished until the promise is fulfilled.
  handler_->during_get = [released] { released.wait(); };
  ASSERT_FALSE(source->PrepareHandler(true, true, {}));
  // Busy while the task has not installed the handler yet, else already prepared: never a second run.
  const std::error_code second = source->PrepareHandler(true, true, {});
  EXPECT_TRUE(second == make_error_code(NvError::Busy) || (!second && TraceHas("ALREADY READY"))) << second.message();
  release.set_value();
  corvane::test::Eventually([&] { return source->IsReady(); });
  EXPECT_TRUE(source->IsReady());
  // One read in total proves that a single preparation ran, whichever of the two answers the
  // second call got.
  EXPECT_EQ(handler_->Gets(), 1);
}

// The last owner going away while the preparation runs: the running task keeps the source until
// it ends, then the source closes its handler.
TEST_F(MediaPlayerSource, ASourceReleasedDuringItsPreparationClosesItsHandlerAfterIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto source = Make(ScriptOf(3));
  const auto handler = handler_;
  std::atomic<bool> entered{false};
  handler->during_get = [released, &entered] {
    entered = true;
    released.wait();
  };
  ASSERT_FALSE(source->PrepareHandler(true, true, {}));
  // Waits until the task is inside the handler's read. Without this the source could be released
  // while the task was still queued, which is a different case.
  corvane::test::Eventually([&] { return entered.load(); });
  ASSERT_TRUE(entered);
  source.reset();
  // The test has given up its pointer, but the handler is still open, because the running task
  // holds the source. Closing here would pull the handler away in the middle of its read.
  EXPECT_EQ(handler->Closes(), 0);
  release.set_value();
  corvane::test::Eventually([&] { return handler->Closes() != 0; });
  EXPECT_EQ(handler->Closes(), 1);
  EXPECT_EQ(handler->Gets(), 1);
}

TEST_F(MediaPlayerSource, PreparationFailures) {
  // A builder failure: the error, a null source for the callback, not ready.
  auto empty = Source::Create(clock_, MediaOf("", 5), {}, {}, nullptr, std::nullopt);
  std::error_code told;
  // Starts as true so that the check below proves the callback ran and was given a null source.
  bool withSource = true;
  auto record = [&](std::error_code error, Source* prepared) {
    told = error;
    withSource = prepared != nullptr;
  };
  EXPECT_EQ(empty->PrepareHandler(true, false, record), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(told, make_error_code(NvError::InvalidArgument));
  EXPECT_FALSE(withSource);
  EXPECT_FALSE(empty->IsReady());

  // A failing preload still ends ready.
  auto nothing = Make(ScriptOf(0, false, false));
  // The two reports differ here: the call returns no error, while the callback is told EndOfFile
  // from the preload. Code that needs to know about the preload has to look at the callback.
  EXPECT_FALSE(nothing->PrepareHandler(true, false, record));
  EXPECT_EQ(told, make_error_code(NvError::EndOfFile));
  EXPECT_TRUE(nothing->IsReady());
  EXPECT_TRUE(TraceHas("source_output->MediaGet() FAILED err:"));

  // A detached source prepares nothing and answers as an empty record.
  auto detached = Make(Script{});
  // Detaching hands back the record and the handler and, with true, closes the handler. From then
  // on each call below has to answer without either of them; the second Detach finds nothing to
  // give.
  auto [gone, handler] = detached->Detach(true);
  ASSERT_TRUE(gone);
  EXPECT_EQ(handler_->Closes(), 1);
  EXPECT_EQ(detached->PrepareHandler(true, false, {}), make_error_code(NvError::OperationAborted));
  EXPECT_EQ(detached->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::Closed));
  EXPECT_EQ(detached->PausedGet(std::nullopt, nullptr).Error(), make_error_code(NvError::Closed));
  EXPECT_EQ(detached->StartTimeSet(kNoTime, false), kNoTime);
  EXPECT_FALSE(detached->StartTimeIncrease(5));
  EXPECT_EQ(detached->NextFrameTimeCorrect(5), 0);
  EXPECT_EQ(detached->UrlGet(), "null");
  EXPECT_EQ(detached->UidGet(), 0u);
  EXPECT_FALSE(detached->PlayerMediaCopy());
  EXPECT_FALSE(detached->Detach(true).first);
}

TEST_F(MediaPlayerSource, PrepareForNextLoopRaisesTheCounterAndPreparesAgain) {
  IMediaPlayerControl::PlayerMedia record = RecordOf("loop");
  record.loop_counter = 1;
  handler_ = std::make_shared<ScriptedHandler>(Script{}, "scripted");
  auto source = Source::CreateWithHandler(clock_, std::move(record), handler_);
  ASSERT_FALSE(source->PrepareHandler(true, false, {}));
  // From counter 1, the call with 2 gives 3. The new preparation may still be running when the
  // call returns, hence the wait for IsReady below.
  auto raised = source->PrepareForNextLoop(2);
  ASSERT_TRUE(raised.HasValue());
  EXPECT_EQ(raised.Value(), 3u);
  corvane::test::Eventually([&] { return source->IsReady(); });
  EXPECT_TRUE(source->IsReady());
  // Ready leaves the loop counter unset, so this source is not looped and has no next pass to
  // prepare.
  EXPECT_EQ(Ready(Script{})->PrepareForNextLoop(2).Error(), make_error_code(NvError::OperationAborted));
}

TEST_F(MediaPlayerSource, AnItemNotReadyAnswersNotReadyAfterTheTimeout) {
  auto source = Make(Script{});
  // With no timeout given, the wait lasts the default of one second. The clock starts at 0 and
  // stands at exactly kSec afterwards, reached in a single wait.
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotReady));
  EXPECT_EQ(clock_->TimeGet(), kSec);
  EXPECT_EQ(Count("WAIT start/ready BEGIN"), 1u);
}

TEST(MediaPlayerSourceManual, FinishedPreparationEndsTheReadinessWaitAtOnce) {
  ManualSyncGenerator generator;
  auto clock = std::make_shared<ClockBasic>(generator, int64_t{0}, nullptr);
  auto handler = std::make_shared<ScriptedHandler>(Script{}, "scripted");
  auto source = Source::CreateWithHandler(clock, RecordOf("clip"), handler);
  auto reading = std::async(std::launch::async, [&] { return source->MediaGet(std::nullopt, nullptr); });
  // The preparation must not start until the reader is really waiting, or the test would pass
  // without a wait to interrupt.
  corvane::test::Eventually([&] { return generator.WaitersCount() != 0; });
  ASSERT_EQ(generator.WaitersCount(), 1u);
  ASSERT_FALSE(source->PrepareHandler(true, false, {}));
  auto got = reading.get();
  ASSERT_TRUE(got.HasValue());
  // Nobody moves the manual clock, so time 0 shows that the finished preparation woke the reader
  // and not the timeout.
  EXPECT_EQ(clock->TimeGet(), 0);
}

// The readiness wait ends `margin` before the start: a start exactly that far ahead needs no wait.
TEST_F(MediaPlayerSource, StartMarginsFollowTheTimeout) {
  // Times are in ticks of 100 ns. The margins equal half the timeout, at most 100 ms: 150 ms gives
  // 75 ms, which is 750000 ticks, and 201 ms would give 100.5 ms and is held to 1000000.
  const struct {
    uint64_t timeout;
    int64_t margin;
  } cases[] = {{0, 0}, {150, 750000}, {201, 1000000}, {1000, 1000000}, {5000, 1000000}};
  for (const auto& c : cases) {
    // Each margin is tried at its edge: a start exactly the margin ahead needs no wait, and one
    // tick more needs one.
    for (int64_t beyond : {int64_t{0}, int64_t{1}}) {
      // The source of the previous round may have moved the clock and left its own wait lines, so
      // both are reset before the next one.
      generator_.Set(0);
      TraceCapture::Clear();
      auto source = Ready(Script{}, c.margin + beyond);
      ASSERT_TRUE(source->MediaGet(std::nullopt, Timeout(c.timeout)).HasValue());
      EXPECT_EQ(Count("WAIT start/ready BEGIN"), beyond ? 1u : 0u) << c.timeout << " +" << beyond;
    }
  }
}

TEST_F(MediaPlayerSource, StartsAheadWaitAtMostTheTimeoutTwice) {
  // A start at 0.5 s is waited for until 0.4 s, the margin before it, and the unit is then held to
  // 0.5 s. A start at 5 s runs into the one-second timeout twice, once for the readiness and once
  // for the unit, so the unit comes back at 2 s, ahead of its start.
  const struct {
    int64_t start;
    int64_t returned;  // the clock when the first unit comes back
    std::string until;
  } cases[] = {{5000000, 5000000, "until:0.400"}, {5 * kSec, 2 * kSec, "until:1.000"}};
  for (const auto& c : cases) {
    generator_.Set(0);
    TraceCapture::Clear();
    auto source = Ready(Script{}, c.start);
    auto got = source->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(got.HasValue());
    EXPECT_EQ(TimeOf(got.Value()), 0);
    EXPECT_EQ(clock_->TimeGet(), c.returned);
    EXPECT_TRUE(TraceHas(c.until)) << c.until;
  }
}

TEST_F(MediaPlayerSource, OnlyTheMainStreamIsPacedAndLateUnitsComeAtOnce) {
  // The units come in the order video 0, audio 0, video 1, audio 1, video 2. Video is the main
  // stream, so audio passes without a wait and moves neither the next frame time nor the play
  // position.
  auto source = Ready(ScriptOf(3, true), 0);
  ASSERT_TRUE(source->MediaGet(std::nullopt, nullptr).HasValue());  // video 0
  EXPECT_EQ(source->NextFrameTimeGet(), kFrame25);
  auto audio = source->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(audio.HasValue());
  EXPECT_EQ(StreamOf(audio.Value()), handler_->AudioUid());
  EXPECT_EQ(clock_->TimeGet(), 0);
  EXPECT_EQ(source->NextFrameTimeGet(), kFrame25);
  EXPECT_EQ(source->PlayerMediaCopy()->play_pos_sec, 0.0);
  ASSERT_TRUE(source->MediaGet(std::nullopt, nullptr).HasValue());  // video 1, held to its time
  EXPECT_EQ(clock_->TimeGet(), kFrame25);
  EXPECT_EQ(source->PlayerMediaCopy()->play_pos_sec, 0.04);

  // Video 2 is due at 0.08 s, so at 10 s it is far behind. It is handed out without a wait and is
  // not dropped.
  generator_.Set(10 * kSec);
  TraceCapture::Clear();
  ASSERT_TRUE(source->MediaGet(std::nullopt, nullptr).HasValue());  // audio 1
  EXPECT_FALSE(TraceHas("NO WAIT FRAME"));
  ASSERT_TRUE(source->MediaGet(std::nullopt, nullptr).HasValue());  // video 2, late
  EXPECT_TRUE(TraceHas("NO WAIT FRAME"));
  EXPECT_EQ(clock_->TimeGet(), 10 * kSec);
}

TEST_F(MediaPlayerSource, EndOfMediaAndDetachWhileReading) {
  auto source = Ready(ScriptOf(1, false, false), 0);
  ASSERT_TRUE(source->MediaGet(std::nullopt, nullptr).HasValue());
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::EndOfFile));

  auto detaching = Ready(Script{}, 0);
  // A raw pointer, because the source holds the handler: a shared pointer in the handler's
  // callback would make the two keep each other alive.
  Source* raw = detaching.get();
  // Set after Ready, since the preload reads the handler too and would have detached the source
  // during its preparation. The detach now falls in the middle of MediaGet, which has to answer
  // Closed although its read began on an open source.
  handler_->during_get = [raw] { raw->Detach(true); };
  EXPECT_EQ(detaching->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::Closed));
}

TEST_F(MediaPlayerSource, PausedFramesStandForWholeFrameTimes) {
  // At 30000/1001 a frame lasts 333666.67 ticks. The durations alternate so that three of them
  // make 1001000 ticks, exactly three frames, and rounding does not build up over a long pause.
  // Without a rate each paused frame stands for a single tick.
  const struct {
    std::optional<nvutils::Rational> rate;
    std::vector<int64_t> durations;
  } cases[] = {{nvutils::Rational{25, 1}, {400000, 400000, 400000}},
               {nvutils::Rational{30000, 1001}, {333667, 333666, 333667}},
               {std::nullopt, {1, 1, 1}}};
  for (const auto& c : cases) {
    Script script;
    script.rate = c.rate;
    auto source = Ready(script, 0);
    ASSERT_TRUE(source->MediaGet(std::nullopt, nullptr).HasValue());
    const int64_t next = source->NextFrameTimeGet();
    std::vector<int64_t> durations;
    for (int i = 0; i < 3; ++i) {
      auto paused = source->PausedGet(std::nullopt, nullptr);
      ASSERT_TRUE(paused.HasValue());
      durations.push_back(paused.Value().duration);
      EXPECT_EQ(FramePartGet(paused.Value().unit->TimeGet()).frame_dup_cnt, i + 1);
    }
    EXPECT_EQ(durations, c.durations);
    // A pause moves the next frame time and the start time by the same sum. The unit times stay as
    // they are, so the media goes on after the pause from where it stopped.
    EXPECT_EQ(source->NextFrameTimeGet(), next + durations[0] + durations[1] + durations[2]);
    EXPECT_EQ(*source->StartTimeGet(), durations[0] + durations[1] + durations[2]);
    // Asking for the paused frame of one particular stream is not supported, whatever the uid.
    EXPECT_EQ(source->PausedGet(NextUid(), nullptr).Error(), make_error_code(NvError::NotImplemented));
  }
  EXPECT_EQ(Make(Script{})->PausedGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotReady));
}

// Paused before its first unit went out: the time line starts from the preloaded picture's end.
TEST_F(MediaPlayerSource, AFirstPausedFrameSetsTheMissingNextFrameTime) {
  auto source = Ready(ScriptOf(3), 2 * kSec);
  // The preload alone does not set the next frame time; that takes a unit or a paused frame handed
  // out.
  ASSERT_EQ(source->NextFrameTimeGet(), kNoTime);
  auto paused = source->PausedGet(std::nullopt, nullptr);
  ASSERT_TRUE(paused.HasValue());
  EXPECT_TRUE(TraceHas("SET NEXT:2.040"));
  EXPECT_EQ(clock_->TimeGet(), kSec);  // held toward that time, one timeout at most
  // The first paused frame sets 2.04 s, the start plus one frame, and then adds its own 40 ms,
  // which gives 2.08 s.
  EXPECT_EQ(source->NextFrameTimeGet(), 2 * kSec + 2 * kFrame25);
  EXPECT_EQ(source->PlayerMediaCopy()->play_pos_sec, 0.0);
}

TEST_F(MediaPlayerSource, StartTimeSetTakesTheNextTenMillisecondsOnceAndOverrides) {
  generator_.Set(12345678);
  auto source = Make(Script{});
  // 1.2345678 s is rounded up to the next 10 ms, a step of 100000 ticks, which gives 1.24 s. The
  // second call, at 2 s, returns the same value, because a start once set is kept unless the
  // override is asked for.
  EXPECT_EQ(source->StartTimeSet(kNoTime, false), 12400000);
  generator_.Set(20000000);
  EXPECT_EQ(source->StartTimeSet(kNoTime, false), 12400000);
  EXPECT_EQ(source->StartTimeSet(30000000, true), 30000000);
  EXPECT_TRUE(TraceHas("OVERRIDE "));
  EXPECT_EQ(source->StartTimeIncrease(5), 30000005);
  EXPECT_FALSE(Make(Script{})->StartTimeIncrease(5));
  // An immediate-switch mark is no start time to keep.
  auto immediate = Make(Script{}, kImmediateMark - 1);
  // Both the stored start and the one passed in lie just below the mark, so neither is used and
  // the clock decides. Its 2 s already falls on a 10 ms step and stays unchanged.
  EXPECT_EQ(immediate->StartTimeSet(kImmediateMark - 5, false), 20000000);
}

TEST_F(MediaPlayerSource, NextFrameTimeCorrectMovesToTheFrameGrid) {
  // The time asked for is rounded up to a whole number of steps from the next frame time. At 25
  // fps, 1.05 s lies between 1.04 s and 1.08 s and gives 1.08 s, a shift of 800000. A time before
  // the next frame changes nothing. Without a rate the step is 10 ms, so 10050001 becomes
  // 10100000.
  const struct {
    std::optional<nvutils::Rational> rate;
    int64_t start;  // so that the first unit's end, the next frame time, is 1 s
    int64_t asked;
    int64_t next;
    int64_t shift;
  } cases[] = {{nvutils::Rational{25, 1}, kSec - kFrame25, 10500000, 10800000, 800000},
               {nvutils::Rational{25, 1}, kSec - kFrame25, 9000000, kSec, 0},
               {std::nullopt, kSec - 10000, 10050001, 10100000, 100000}};
  for (const auto& c : cases) {
    generator_.Set(0);
    Script script;
    script.rate = c.rate;
    auto source = Ready(script, c.start);
    ASSERT_TRUE(source->MediaGet(std::nullopt, nullptr).HasValue());
    ASSERT_EQ(source->NextFrameTimeGet(), kSec);
    EXPECT_EQ(source->NextFrameTimeCorrect(c.asked), c.shift);
    EXPECT_EQ(source->NextFrameTimeGet(), c.next);
    // The start time moves by the same shift, which keeps the later units in line with the
    // corrected frame time.
    EXPECT_EQ(*source->StartTimeGet(), c.start + c.shift);
    // Asking for the time just reached moves nothing, so a repeated correction does not add up.
    EXPECT_EQ(source->NextFrameTimeCorrect(c.next), 0);
  }
  // Without a next frame time nothing moves.
  auto fresh = Ready(Script{}, 3 * kSec);
  EXPECT_EQ(fresh->NextFrameTimeCorrect(5 * kSec), 0);
  EXPECT_EQ(fresh->NextFrameTimeGet(), kNoTime);
  EXPECT_EQ(fresh->StartTimeGet(), 3 * kSec);
}

}  // namespace
}  // namespace nvkit::testing
