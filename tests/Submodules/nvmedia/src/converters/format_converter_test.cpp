// The format converter's own rules over small pictures and sample blocks: frames of other kinds
// passed or refused, the drain with its one end-of-stream unit, re-initialisation on a new segment,
// an earlier time or a format change (with the leftovers of the old engine first), the engine
// chosen, audio cut into blocks (also when nothing needs converting), outputs trimmed to the
// segment, the input's properties on the outputs, ConversionSet, flush, ConverterInit and close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConverterTestKit.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::av_lib::test {
namespace {

using nvkit::testing::TraceCapture;

// Feeds small made-up pictures and sample blocks to the converter and checks the frames or error
// it returns, the input and output frames it remembers, and the trace lines it writes. Picture i
// of a 25 fps source has the time i * 400000 in 100 ns units, which the expected times rest on. A
// graph with the reverse filter holds its pictures, so tests can see what a drain, a flush or a
// re-initialisation does with them. Counting lines in a TraceCapture shows how often an engine or
// graph was built, so the capture starts before the converter is made.
const NvVideoFormat k64p25 = Video("yuv420p", 64, 36, k25);
const NvVideoFormat k32p25 = Video("yuv420p", 32, 18, k25);
const NvAudioFormat kS16 = Audio("s16", 2, 44100, "stereo");
const NvAudioFormat kFltp48 = Audio("fltp", 2, 48000, "stereo");

NvFormat VideoTarget(const NvVideoFormat& video) { return NvFormat::FromVideo(&video); }

std::shared_ptr<const IMediaFrame> EndOfStreamOf(const std::shared_ptr<const IMediaFrame>& frame) {
  // Marks a copy of a frame that has already been converted; the converter is to take it as the
  // end and not as one more picture.
  return frame->Clone(nullptr, {}, nullptr, NvMediaFlags::kEndOfStream);
}

std::shared_ptr<const INode> PropsOf(const std::shared_ptr<const IMediaFrame>& frame) {
  return frame->PrivatePropsGetConst();
}

TEST(FormatConverterAV, PassesRefusesOrBypassesOtherKinds) {
  const auto video = VideoIn(k64p25, 0);
  const auto audio = AudioIn(kS16, 100, 0);
  struct Case {
    const char* what;
    NvFormat target;
    std::shared_ptr<const IMediaFrame> frame;
    std::vector<std::pair<std::string, NvValue>> settings;
    std::shared_ptr<const INode> hints;
    std::error_code error;  // none: the frame passes alone
  } cases[] = {
      {"empty target, video", NvFormat(), video, {}, nullptr, {}},
      {"empty target, audio", NvFormat(), audio, {}, nullptr, {}},
      {"video target, audio", VideoTarget(k32p25), audio, {}, nullptr, Code(NvError::WrongMediatype)},
      {"bypass in the hints", VideoTarget(k32p25), audio, {}, Props({{"bypass_other_types", NvValue(true)}}), {}},
      {"bypass in the settings", VideoTarget(k32p25), audio, {{"bypass_other_types", NvValue(true)}}, nullptr, {}},
      {"hints before the settings", VideoTarget(k32p25), audio, {{"bypass_other_types", NvValue(true)}},
       Props({{"bypass_other_types", NvValue(false)}}), Code(NvError::WrongMediatype)},
      {"audio target, video", NvFormat::FromAudio(&kFltp48), video, {}, nullptr, Code(NvError::WrongMediatype)},
  };
  // Hints win over settings: the case with bypass true in the settings and false in the hints is
  // refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto converter = Converter(c.target, c.settings);
    auto result = Convert(*converter, c.frame, c.hints);
    // A default std::error_code is false, so the cases with {} go on to the frame checks.
    if (c.error) {
      EXPECT_EQ(result.Error(), c.error);
      continue;
    }
    const MediaFrames frames = Frames(std::move(result));
    ASSERT_EQ(frames.size(), 1u);
    // The pointers are compared, so the frame has to pass as it is and not as a copy.
    EXPECT_EQ(frames[0], c.frame);
    EXPECT_FALSE(converter->InputFrameGet());
  }
}

TEST(FormatConverterAV, AnotherStreamIsRefusedAndChangesNothing) {
  auto converter = Converter(VideoTarget(k32p25));
  const auto first = VideoIn(k64p25, 0);
  ASSERT_EQ(Frames(Convert(*converter, first)).size(), 1u);
  const auto reference = converter->OutputFrameGet();
  // Same format and a later time, so the stream id 2002 alone is the reason for the refusal.
  EXPECT_EQ(Convert(*converter, VideoIn(k64p25, 1, {}, nullptr, 2002)).Error(), Code(NvError::WrongStream));
  EXPECT_EQ(converter->InputFrameGet(), first);
  // A refused frame must leave both remembered frames as they were.
  EXPECT_EQ(converter->OutputFrameGet(), reference);
}

// A graph that holds every picture until the end of its input.
std::unique_ptr<IFormatConverter> Holding(std::vector<std::pair<std::string, NvValue>> settings = {}) {
  // The filter gives pictures in reverse order but the times in rising order, so the tests expect
  // 0, 400000, 800000 and so on while the first picture out shows the last one fed.
  settings.emplace_back("av_filter_graph_desc", Text("reverse"));
  return Converter(VideoTarget(k64p25), std::move(settings));
}

TEST(FormatConverterAV, DrainGivesWhatTheEngineHeldAndOneEndOfStreamUnit) {
  auto fresh = Converter(VideoTarget(k32p25));
  // Without any input there is not even an end-of-stream unit, unlike the engine below that was
  // initialised but never fed.
  EXPECT_TRUE(Frames(Convert(*fresh, nullptr)).empty());
  // An engine made but never fed has nothing to give but the end.
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct scaler" : "graph");
    TraceCapture capture;
    std::vector<std::pair<std::string, NvValue>> settings;
    if (direct) settings.emplace_back("av_scaler_name", Text("sws_direct"));
    auto initialised = Converter(VideoTarget(k32p25), settings);
    // ConverterInit builds the engine from the picture's format but does not convert the picture,
    // so the drain must not give it.
    ASSERT_TRUE(initialised->ConverterInit(VideoIn(k64p25, 0)));
    const MediaFrames ended = Frames(Convert(*initialised, nullptr));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(IsEndOfStream(ended[0], false));
    // The end unit has the target's width, not the 64 of the input.
    EXPECT_EQ(ended[0]->FormatGet()->VideoConst()->width, 32);
    EXPECT_EQ(LinesWith(u"Frame_Get(aud_block:0, "), 0u);  // no failure line
  }

  for (const bool flagged : {false, true}) {
    SCOPED_TRACE(flagged ? "an end-of-stream frame" : "no frame");
    auto converter = Holding();
    std::shared_ptr<const IMediaFrame> last;
    for (int64_t i = 0; i < 4; ++i) {
      last = VideoIn(k64p25, i);
      EXPECT_TRUE(Frames(Convert(*converter, last)).empty());
    }
    const MediaFrames drained = Frames(Convert(*converter, flagged ? EndOfStreamOf(last) : nullptr));
    // Four pictures and one end unit, whichever way the end was given; the flagged copy adds no
    // fifth picture.
    ASSERT_EQ(drained.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_FALSE(IsEndOfStream(drained[i], true)) << i;
      EXPECT_EQ(TimeOf(drained[i]), static_cast<int64_t>(i) * 400000) << i;
    }
    const auto& end = drained.back();
    EXPECT_TRUE(IsEndOfStream(end, false));
    EXPECT_EQ(end->UidsGet().stm_uid, kStreamUid);
    EXPECT_TRUE(end->VideoPlanesGet().empty());
    EXPECT_EQ(end->FormatGet()->VideoConst()->width, 64);
    // The remembered output stays the last picture; the end unit does not replace it.
    EXPECT_EQ(converter->OutputFrameGet(), drained[3]);
  }
}

TEST(FormatConverterAV, NewSegmentOrEarlierTimeReinitialisesWithTheLeftoversFirst) {
  struct Case {
    const char* what;
    uint64_t segment;
    // Compared with picture 2, the last one fed: 3 is later at 1200000, 1 goes back to 400000.
    int64_t index;
    bool discard;
    bool forced;
  } cases[] = {
      {"same segment, later", 7, 3, false, false},
      {"same segment, earlier", 7, 1, false, true},
      {"another segment", 8, 3, false, true},
      {"earlier, leftovers discarded", 7, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture capture;
    auto converter = Holding({{"discard_for_format_changes", NvValue(c.discard)}});
    const NvTime::Segment segment{0, std::nullopt, 7};
    for (int64_t i = 0; i < 3; ++i) Frames(Convert(*converter, VideoIn(k64p25, i, segment)));
    // Counted before the switch, so the check below sees only what the next picture adds.
    const size_t inits = LinesWith(u"Init/Reinit ");
    const auto next = VideoIn(k64p25, c.index, NvTime::Segment{0, std::nullopt, c.segment});
    const MediaFrames frames = Frames(Convert(*converter, next));
    // The first engine is logged without FORCE, so this count is that of the forced switch alone.
    EXPECT_EQ(LinesWith(u"Init/Reinit FORCE Format:"), c.forced ? 1u : 0u);
    EXPECT_EQ(LinesWith(u"Init/Reinit "), inits + (c.forced ? 1 : 0));
    EXPECT_EQ(converter->InputFrameGet(), next);
    // The old engine's three pictures come out at the switch unless discarded; the new engine holds
    // the new one.
    ASSERT_EQ(frames.size(), c.forced && !c.discard ? 3u : 0u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(TimeOf(frames[i]), static_cast<int64_t>(i) * 400000);
      // Leftovers keep the segment they were fed with, also when the new picture belongs to
      // segment 8.
      EXPECT_EQ(frames[i]->TimeGet()->seg.uid, 7u);
    }
  }
}

TEST(FormatConverterAV, FormatChangeRefusedOnlyWithNoFormatChanges) {
  const NvVideoFormat small = Video("yuv420p", 48, 26, k25);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, NvValue>> settings;
    std::shared_ptr<const INode> hints;
    bool refused;
  } cases[] = {
      {"hints true", {}, Props({{"no_format_changes", NvValue(true)}}), true},
      {"settings true", {{"no_format_changes", NvValue(true)}}, nullptr, true},
      {"hints false over settings true", {{"no_format_changes", NvValue(true)}},
       Props({{"no_format_changes", NvValue(false)}}), false},
      {"not set", {}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture capture;
    auto converter = Converter(VideoTarget(k32p25), c.settings);
    const auto first = VideoIn(k64p25, 0);
    ASSERT_EQ(Frames(Convert(*converter, first)).size(), 1u);
    const auto changed = VideoIn(small, 1);
    auto result = Convert(*converter, changed, c.hints);
    if (c.refused) {
      EXPECT_EQ(result.Error(), Code(NvError::NotSupportChanges));
      // A refusal keeps the old input as the reference, so the next 64x36 picture is no change and
      // needs no new engine.
      EXPECT_EQ(converter->InputFrameGet(), first);
      // The old engine still converts the old format.
      EXPECT_EQ(Frames(Convert(*converter, VideoIn(k64p25, 2))).size(), 1u);
      continue;
    }
    const MediaFrames frames = Frames(std::move(result));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->FormatGet()->VideoConst()->width, 32);
    EXPECT_EQ(converter->InputFrameGet(), changed);
    EXPECT_EQ(LinesWith(u"Init/Reinit Format:"), 1u);
  }
}

TEST(FormatConverterAV, DirectScalerOnlyForPlainScalingWhenNamed) {
  const NvVideoFormat tff = Video("yuv420p", 64, 36, k25, eNvFieldsOrder::TopFirst);
  // The scaler's name is not enough: another frame rate or a field-ordered source going to
  // progressive still takes the graph. A progressive source with a top-field-first target stays
  // direct, and 50001/2000 = 25.0005 counts as the same rate as 25.
  struct Case {
    const char* what;
    NvVideoFormat source;
    NvVideoFormat target;
    bool named;
    bool direct;
    size_t outputs;  // of two pictures
  } cases[] = {
      {"25 to 25, another size", k64p25, k32p25, true, true, 2},
      {"25 to 25 unnamed", k64p25, k32p25, false, false, 2},
      {"25 to 50", k64p25, Video("yuv420p", 32, 18, k50), true, false, 2},
      {"top field first to progressive", tff, k32p25, true, false, 1},
      {"progressive to top field first", k64p25, Video("yuv420p", 32, 18, k25, eNvFieldsOrder::TopFirst), true, true,
       2},
      {"25 to 25.0005", k64p25, Video("yuv420p", 32, 18, nvutils::Rational{50001, 2000}), true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture capture;
    std::vector<std::pair<std::string, NvValue>> settings;
    if (c.named) settings.emplace_back("av_scaler_name", Text("sws_direct"));
    auto converter = Converter(VideoTarget(c.target), settings);
    size_t outputs = 0;
    for (int64_t i = 0; i < 2; ++i) {
      const MediaFrames frames = Frames(Convert(*converter, VideoIn(c.source, i)));
      outputs += frames.size();
      for (const auto& frame : frames) {
        EXPECT_EQ(frame->FormatGet()->VideoConst()->width, 32);
        EXPECT_EQ(frame->VideoPlanesGet().at(0).width, 32);
      }
    }
    // One graph for two pictures: it is kept between calls. The line count is 0 when the direct
    // scaler did the work.
    EXPECT_EQ(LinesWith(u") Graph("), c.direct ? 0u : 1u);
    if (c.direct) {
      EXPECT_EQ(outputs, c.outputs);
    } else {
      // There is no drain, so this is a lower bound: 25 to 50 may give more than one output a
      // picture, and a graph may still hold one.
      EXPECT_GE(outputs, c.outputs);
    }
  }
}

TEST(FormatConverterAV, AudioCutIntoTheAskedBlocks) {
  struct Case {
    const char* what;
    NvAudioFormat source;
    std::vector<std::pair<std::string, NvValue>> settings;
    std::shared_ptr<const INode> hints;
    size_t block;
  } cases[] = {
      {"1024 in the settings", kS16, {{"audio_samples_per_frame", NvValue(1024)}}, nullptr, 1024},
      {"512 in the hints", kS16, {{"audio_samples_per_frame", NvValue(1024)}},
       Props({{"audio_samples_per_frame", NvValue(512)}}), 512},
      // Nothing to convert: still a graph, so the blocks are cut all the same.
      {"already the target format", kFltp48, {{"audio_samples_per_frame", NvValue(1024)}}, nullptr, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto converter = Converter(NvFormat::FromAudio(&kFltp48), c.settings);
    MediaFrames all;
    for (int i = 0; i < 10; ++i)
      for (const auto& frame : Frames(Convert(*converter, AudioIn(c.source, 1000, i * 1000), c.hints)))
        all.push_back(frame);
    ASSERT_FALSE(all.empty());
    for (const auto& frame : all) {
      // Before the drain only full blocks come out; a remainder stays inside until enough samples
      // follow.
      EXPECT_EQ(SamplesOf(frame), c.block);
      EXPECT_EQ(frame->FormatGet()->AudioConst()->sample_format, "fltp");
      EXPECT_EQ(frame->FormatGet()->AudioConst()->sample_rate, 48000);
    }
    const MediaFrames drained = Frames(Convert(*converter, nullptr));
    ASSERT_FALSE(drained.empty());
    EXPECT_TRUE(IsEndOfStream(drained.back(), false));
    size_t total = 0;
    for (const auto& frame : all) total += SamplesOf(frame);
    // i + 1 leaves out the last unit, the end of the stream, which has no samples.
    for (size_t i = 0; i + 1 < drained.size(); ++i) {
      EXPECT_LE(SamplesOf(drained[i]), c.block);
      total += SamplesOf(drained[i]);
    }
    // Ten blocks of 1000 samples at 44.1 kHz give 10884 at 48 kHz (10000 * 48000 / 44100, rounded
    // down), that is ten blocks of 1024 and a last one of 644.
    const size_t expected = c.source.sample_rate == 48000 ? 10000 : 10000 * 48000 / 44100;
    // The resampler may round at the edges, so two samples either way are allowed.
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(expected), 2.0);
  }
}

TEST(FormatConverterAV, AudioAlreadyInTheTargetFormatKeepsItsSamples) {
  auto converter = Converter(NvFormat::FromAudio(&kFltp48));
  std::vector<float> in, out;
  for (int i = 0; i < 3; ++i) {
    const auto frame = AudioIn(kFltp48, 1000, i * 1000);
    const NvPlaneA left = frame->AudioPlanesGet().at(0);
    in.insert(in.end(), reinterpret_cast<const float*>(left.data), reinterpret_cast<const float*>(left.data) + 1000);
    // No drain follows: with no block size asked for, all 3000 samples have to be out after the
    // third call.
    for (const auto& converted : Frames(Convert(*converter, frame))) {
      const NvPlaneA plane = converted->AudioPlanesGet().at(0);
      out.insert(out.end(), reinterpret_cast<const float*>(plane.data),
                 reinterpret_cast<const float*>(plane.data) + plane.size / 4);
    }
  }
  // Exact equality fits because nothing is resampled; only the first channel is compared.
  EXPECT_EQ(out, in);
}

TEST(FormatConverterAV, OutputsOutsideTheSegmentAreDropped) {
  TraceCapture capture;
  auto converter = Converter(VideoTarget(k32p25));
  const NvTime::Segment segment{2000000, 4000000, 9};  // 0.2 s to 0.4 s
  MediaFrames all;
  // Fifteen pictures, from 0 to 5600000, cover both sides of the segment: four dropped before it,
  // six kept and five dropped after it.
  for (int64_t i = 0; i < 15; ++i) {
    for (const auto& frame : Frames(Convert(*converter, VideoIn(k64p25, i, segment)))) all.push_back(frame);
    // There is a remembered output from the first picture on, although that picture's own output
    // is dropped for being before the segment.
    ASSERT_TRUE(converter->OutputFrameGet());
    EXPECT_LT(TimeOf(converter->OutputFrameGet()), 4000000) << i;
  }
  // 0.16 s ends at the segment start and stays; 0.12 s ends before it; 0.4 s is the end.
  std::vector<int64_t> times;
  for (const auto& frame : all) times.push_back(TimeOf(frame));
  EXPECT_EQ(times, (std::vector<int64_t>{1600000, 2000000, 2400000, 2800000, 3200000, 3600000}));
  EXPECT_EQ(LinesWith(u"AFTER segment_end:0.400"), 5u);
  EXPECT_EQ(LinesWith(u"BEFORE segment_start:0.200"), 4u);
  for (const auto& frame : all) EXPECT_EQ(frame->TimeGet()->seg.uid, 9u);
}

TEST(FormatConverterAV, InputPropertiesGoToEveryOutputOrToTheFirst) {
  const NvVideoFormat to50 = Video("yuv420p", 64, 36, k50);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, NvValue>> settings;
    bool everyOutput;
  } cases[] = {
      {"default", {}, true},
      {"duplicate_metadata true", {{"duplicate_metadata", NvValue(true)}}, true},
      {"duplicate_metadata false", {{"duplicate_metadata", NvValue(false)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto converter = Converter(VideoTarget(to50), c.settings);
    size_t checked = 0;
    for (int64_t i = 0; i < 5; ++i) {
      // The property carries the input's index, so an output that took another input's properties
      // shows up in the value check below.
      const auto props = Props({{"n", NvValue(static_cast<int64_t>(i))}});
      const auto input = VideoIn(k64p25, i, {}, NodeCopy(NvValue::FromConstObject(props), true, {}));
      const MediaFrames frames = Frames(Convert(*converter, input));
      for (size_t k = 0; k < frames.size(); ++k) {
        const auto own = PropsOf(frames[k]);
        // k counts the outputs of one call, so with duplicate_metadata off the first output of
        // each input still has the properties.
        const bool expected = c.everyOutput || k == 0;
        ASSERT_EQ(own != nullptr, expected) << "input " << i << " output " << k;
        if (!own) continue;
        NvKeyPath path = NvKeyPath::FromText("n");
        EXPECT_EQ(NodeValueGetAtPathConst(own, path).value.ToInt64(-1), i);
        EXPECT_NE(own, PropsOf(input));  // a copy
        checked += k > 0 ? 1 : 0;
      }
    }
    // The rate doubling gave later outputs of one input to check.
    if (c.everyOutput) {
      // Without this the default case would pass even if each input gave just one output and no
      // duplicate was ever looked at.
      EXPECT_GT(checked, 0u);
    }
  }
}

TEST(FormatConverterAV, ConversionSetKeepsTheEngineOrRebuildsIt) {
  auto converter = Converter(VideoTarget(k32p25));
  ASSERT_EQ(Frames(Convert(*converter, VideoIn(k64p25, 0))).size(), 1u);
  const auto reference = converter->OutputFrameGet();

  // The same target and no settings is no change: false comes back and the engine with its
  // remembered output stays.
  EXPECT_FALSE(converter->ConversionSet(VideoTarget(k32p25), nullptr).Value());
  EXPECT_EQ(converter->OutputFrameGet(), reference);

  NvFormat both = VideoTarget(k32p25);
  // A target may be video or audio but not both; the refusal must leave the old target, without
  // audio, in place.
  both.audio = kFltp48;
  EXPECT_EQ(converter->ConversionSet(both, nullptr).Error(), Code(NvError::UnsupportedMediatype));
  EXPECT_FALSE(converter->ConversionGet().first->audio);

  const NvVideoFormat tiny = Video("yuv420p", 16, 8, k25);
  auto settings = NodeCopy(NvValue::FromConstObject(Props({{"threads", NvValue(1)}})), true, {});
  EXPECT_TRUE(converter->ConversionSet(VideoTarget(tiny), settings).Value());
  // Rebuilt from the last input at once.
  ASSERT_TRUE(converter->OutputFrameGet());
  EXPECT_NE(converter->OutputFrameGet(), reference);
  EXPECT_EQ(converter->OutputFrameGet()->FormatGet()->VideoConst()->width, 16);
  const MediaFrames frames = Frames(Convert(*converter, VideoIn(k64p25, 1)));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->FormatGet()->VideoConst()->width, 16);

  // New settings alone change the conversion; keys they do not name stay.
  auto more = NodeCopy(NvValue::FromConstObject(Props({{"duplicate_metadata", NvValue(false)}})), true, {});
  EXPECT_TRUE(converter->ConversionSet(VideoTarget(tiny), more).Value());
  const auto [target, own] = converter->ConversionGet();
  EXPECT_EQ(target->VideoConst()->width, 16);
  EXPECT_EQ(own->NameGet(), "media_converter_av");
  NvKeyPath threads = NvKeyPath::FromText("threads"), duplicate = NvKeyPath::FromText("duplicate_metadata");
  // The fallback values are the opposite of what is expected, 0 for threads and true for
  // duplicate_metadata, so a key that got lost fails here and does not pass by default.
  EXPECT_EQ(NodeValueGetAtPath(own, threads).value.ToInt32(0), 1);
  EXPECT_FALSE(NodeValueGetAtPath(own, duplicate).value.ToBool(true));
}

TEST(FormatConverterAV, FlushGivesTheFirstOfWhatTheGraphHeld) {
  auto converter = Converter(VideoTarget(k64p25), {{"av_filter_graph_desc", Text("reverse")}});
  for (int64_t i = 0; i < 3; ++i) EXPECT_TRUE(Frames(Convert(*converter, VideoIn(k64p25, i))).empty());
  // Flush ends the graph's input, which makes reverse give its pictures, and returns only the
  // first of them.
  const auto first = converter->ConverterFlush();
  ASSERT_TRUE(first);
  // The reversed order: the last picture's content first.
  EXPECT_EQ(first->VideoPlanesGet().at(0).data[0], VideoIn(k64p25, 2)->VideoPlanesGet().at(0).data[0]);
  // The other two are gone: only the end follows.
  const MediaFrames rest = Frames(Convert(*converter, nullptr));
  // Two pictures were still in the graph after the first; had the flush kept them, there would be
  // three units here.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(IsEndOfStream(rest[0], false));
}

TEST(FormatConverterAV, ConverterInitDescribesTheOutputAndRebuildsEachTime) {
  TraceCapture capture;
  auto converter = Converter(VideoTarget(Video("uyvy422", 32, 18, k25)));
  EXPECT_EQ(converter->ConverterInit(nullptr).Error(), Code(NvError::InvalidArgument));
  // The null input is refused before anything is built, so there is no output to remember.
  EXPECT_FALSE(converter->OutputFrameGet());

  const auto input = VideoIn(k64p25, 0);
  auto made = converter->ConverterInit(input);
  ASSERT_TRUE(made) << made.Error().message();
  const auto output = made.Value();
  const NvVideoFormat* video = output->FormatGet()->VideoConst();
  EXPECT_EQ(video->pixel_format, "uyvy422");
  EXPECT_EQ(video->width, 32);
  EXPECT_EQ(output->UidsGet().stm_uid, kStreamUid);
  // The ids come from the input, the pixel format and width from the target.
  EXPECT_EQ(output->UidsGet().src_uid, kSourceUid);
  EXPECT_EQ(converter->InputFrameGet(), input);
  EXPECT_EQ(converter->OutputFrameGet(), output);

  auto again = converter->ConverterInit(input);
  ASSERT_TRUE(again);
  // The same input again still gives a new output object; ConverterInit does not reuse the engine,
  // and the null call above adds nothing to the two counts below.
  EXPECT_NE(again.Value(), output);
  EXPECT_EQ(LinesWith(u"Init/Reinit FORCE "), 2u);
  EXPECT_EQ(LinesWith(u") Graph("), 2u);

  // Closing drops the engine and both remembered frames but keeps the target, so the next Convert
  // can build again without a ConversionSet.
  converter->ConverterClose();
  EXPECT_FALSE(converter->InputFrameGet());
  EXPECT_FALSE(converter->OutputFrameGet());
  EXPECT_EQ(converter->ConversionGet().first->VideoConst()->pixel_format, "uyvy422");
  EXPECT_EQ(Frames(Convert(*converter, VideoIn(k64p25, 1))).size(), 1u);  // a new engine after the close
}

TEST(FormatConverterAV, EngineFailureIsLoggedUnderTheInfoNodesName) {
  TraceCapture capture;
  auto info = NodeFactoryCreate(1, "conv1");
  auto converter = Converter(VideoTarget(k32p25), {{"av_filter_graph_desc", Text("no_such_filter")}}, info);
  // An empty path gives the node itself, a path to a missing key gives nothing.
  EXPECT_EQ(converter->ConverterInfoGet({}), info);
  EXPECT_FALSE(converter->ConverterInfoGet(NvKeyPath::FromText("missing")));
  auto result = Convert(*converter, VideoIn(k64p25, 0));
  EXPECT_EQ(result.KindGet(), nvbase::NvResult<MediaFrames>::Kind::kError);
  EXPECT_TRUE(result.Error());
  // The info node's name in brackets tells in the log which converter failed.
  EXPECT_EQ(LinesWith(u"(conv1) InitProcessor_("), 1u);
  EXPECT_FALSE(converter->OutputFrameGet());
  EXPECT_FALSE(converter->InputFrameGet());

  // An info node that is no map is not taken.
  std::vector<NvValue> values;
  auto array = NodeCreateArray(values, "list");
  auto other = Converter(VideoTarget(k32p25), {}, array);
  ASSERT_TRUE(other->ConverterInfoGet({}));
  // The converter makes an info node of its own in place of the array, so ConverterInfoGet({})
  // still has something to return.
  EXPECT_NE(other->ConverterInfoGet({}), array);
  EXPECT_EQ(other->ConverterInfoGet({})->NodeKind(), 1);
}

}  // namespace
}  // namespace nvkit::av_lib::test
