// The times correction wrapper: segments joined into one time line, gaps kept or closed, overlaps
// passed or dropped, overlapping audio cut, clock restarts, the correction side and Close.
#include <gtest/gtest.h>

#include "NvTraceCapture.h"
#include "WrapperTestKit.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;

// Times are counted in ticks of 100 ns, so kFrame is 400,000 ticks, the step of 25 fps video.
// Everything stays in integers; only divisions by a sample rate round.
constexpr int64_t kSec = 10000000;
constexpr int64_t kMs = 10000;
constexpr int64_t kFrame = 40 * kMs;
constexpr int64_t kHour = 3600 * kSec;

// Builds the wrapper by its registered name and initializes it, so a test only has to put or get
// units. The extra settings go in after the side. The cast is unchecked and relies on the name
// yielding this very type.
std::shared_ptr<TimesCorrectorWrapper> Corrector(const std::shared_ptr<IMediaHandler>& inner, const char* side,
                                                 INode::Batch settings = {}) {
  auto config = NodeFactoryCreate(1, "tc");
  config->ValueSet(NvKey("correction_side"), NvValue::FromString(side));
  config->ValuesSet(settings);
  auto wrapper = std::static_pointer_cast<TimesCorrectorWrapper>(
      WrapperCreatorFor("times_corrector")(WrapperTarget(inner), config, nullptr, nullptr));
  auto initProps = NodeFactoryCreate(1, "init");
  // The output time line begins at 10 s. Every expected time in these tests counts from there,
  // while the units themselves start at zero or at one hour.
  initProps->ValueSet(NvKey("in"), NvValue(10.0));
  // Only the error kind fails here; a result that carries some other status still counts as
  // initialized.
  EXPECT_NE(wrapper->Init({}, initProps, {}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  return wrapper;
}

// A unit without a time becomes kNoTime, so the comparison fails with a visible value instead of
// the test reading an empty optional.
int64_t TimeOf(const std::shared_ptr<const IMediaObject>& unit) { return UnitTime(unit).value_or(kNoTime); }

uint64_t SamplesOf(const std::shared_ptr<const IMediaObject>& unit) {
  const auto info = AudioFrameInfo(unit);
  return info ? info->samples : 0;
}

// Looks for a substring in the lines captured since the last Clear, so "OUT" also matches a line
// holding "OUT (GAP:+0.000)". Use a longer tag where that difference matters.
bool Logged(const std::string& tag) {
  for (const auto& line : TraceCapture::Lines()) {
    if (std::string(line.text.begin(), line.text.end()).find(tag) != std::string::npos) return true;
  }
  return false;
}

// One unit put, the time it must come out at (none: dropped), a log tag and the samples it keeps.
struct Step {
  std::shared_ptr<const IMediaUnit> unit;
  std::optional<int64_t> out;
  // Null leaves the log unchecked for this step.
  const char* tag = nullptr;
  // Zero leaves the sample count unchecked, as the video steps do.
  uint64_t samples = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  INode::Batch settings = {};
};

// Builds evenly spaced video steps that must keep their spacing: Frames(1, kHour, t10, 2) puts
// 3600.00 s and 3600.04 s and expects 10.00 s and 10.04 s.
std::vector<Step> Frames(uint64_t segment, int64_t from, int64_t out, int count) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) steps.push_back({VideoAt(1, from + i * kFrame, segment), out + i * kFrame});
  return steps;
}

// Appends steps to a copy of the case, so they run on the same wrapper and meet the clock the
// earlier frames left behind. Name and settings are kept.
Case Then(Case c, std::vector<Step> more) {
  c.steps.insert(c.steps.end(), more.begin(), more.end());
  return c;
}

TEST(TimesCorrector, CorrectionTable) {
  TraceCapture capture;
  const int64_t t10 = 10 * kSec;
  // Integer division gives 213,333 ticks and loses a third of one, which is why times are compared
  // with a tolerance of one tick.
  const int64_t audio = 1024 * kSec / 48000;  // one audio frame: 21.333 ms
  // Expected times follow from where the previous unit ended. Fifty frames of 40 ms last 2 s, so
  // the second segment begins at 12 s. A 0.5 s gap stays and the unit after it still logs an
  // offset; a 2 s gap is closed and the next unit logs zero, unless the limit is raised to 3 s.
  // Audio passed whole despite an overlap still advances the clock by all its samples: two frames
  // of 1024 put the next segment at t10 + 2 * audio. After the rate change, 441 samples at 44100
  // add 10 ms.
  const Case cases[] = {
      {"first segment", Frames(1, kHour, t10, 2)},
      Then({"second segment continues", Frames(1, kHour, t10, 50)},
           {{VideoAt(1, 0, 2), 12 * kSec, "NEW SEGMENT"}, {VideoAt(1, kFrame, 2), 12 * kSec + kFrame, "OUT"}}),
      Then({"small gap stays", Frames(1, kHour, t10, 3)},
           {{VideoAt(1, kHour + 3 * kFrame + 5 * kSec / 10, 1), t10 + 3 * kFrame + 5 * kSec / 10, "GAP offset"},
            {VideoAt(1, kHour + 4 * kFrame + 5 * kSec / 10, 1), t10 + 4 * kFrame + 5 * kSec / 10, "GAP offset"}}),
      Then({"large gap is closed", Frames(1, kHour, t10, 3)},
           {{VideoAt(1, kHour + 3 * kFrame + 2 * kSec, 1), t10 + 3 * kFrame, "CORRECT GAP"},
            {VideoAt(1, kHour + 4 * kFrame + 2 * kSec, 1), t10 + 4 * kFrame, "OUT (GAP:+0.000)"}}),
      Then({"within 10 us is on time", Frames(1, kHour, t10, 1)},
           {{VideoAt(1, kHour + kFrame + 50, 1), t10 + kFrame + 50, "OUT (GAP:+0.005)"}}),
      Then({"repeated frame passes", Frames(1, kHour, t10, 2)}, {{VideoAt(1, kHour + kFrame, 1), t10 + kFrame, "OVERLAP offset"}}),
      Then({"unit ending before the expected time is dropped", Frames(1, kHour, t10, 3)},
           {{VideoAt(1, kHour, 1), std::nullopt, "OVERLAP SKIP"}, {VideoAt(1, kHour + 3 * kFrame, 1), t10 + 3 * kFrame}}),
      // The trimmed frame starts 480 samples later; the clock counts 1024 + 544, which the next
      // segment's first unit shows.
      {"overlapping audio is cut",
       {{AudioAt(1, 0, 1, 1024), t10, nullptr, 1024},
        {AudioAt(1, audio - 10 * kMs, 1, 1024), t10 + audio, "CUT-OFF Audio:480", 544},
        {AudioAt(1, 0, 2, 1024), t10 + 1568 * kSec / 48000, "NEW SEGMENT", 1024}}},
      {"overlapping audio passes whole without the cut",
       {{AudioAt(1, 0, 1, 1024), t10, nullptr, 1024},
        {AudioAt(1, audio - 10 * kMs, 1, 1024), t10 + audio - 10 * kMs, "OVERLAP offset", 1024},
        {AudioAt(1, 0, 2, 1024), t10 + 2 * audio, nullptr, 1024}},
       {{NvKey("cut_off_audio"), NvValue(false)}}},
      {"audio overlapping by its whole length is dropped",
       {{AudioAt(1, 0, 1, 1024), t10, nullptr, 1024},
        {AudioAt(1, 1, 1, 480), std::nullopt, "OVERLAP SKIP"},
        {AudioAt(1, 2 * kSec, 1, 1024), t10 + audio, "CORRECT GAP", 1024}}},
      {"sample rate change restarts the clock",
       {{AudioAt(1, 0, 1, 1024), t10, nullptr, 1024},
        {AudioAt(1, audio, 1, 441, 44100), t10 + audio, nullptr, 441},
        {AudioAt(1, 0, 2, 1024), t10 + audio + 10 * kMs, "NEW SEGMENT", 1024}}},
      {"larger gap setting keeps a 2 s gap",
       Then({"", Frames(1, kHour, t10, 1)}, {{VideoAt(1, kHour + kFrame + 2 * kSec, 1), t10 + kFrame + 2 * kSec, "GAP offset"}})
           .steps,
       {{NvKey("max_time_gap_sec"), NvValue(3.0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own recorder and wrapper, since the clock and the current segment live on
    // from put to put.
    auto recorder = std::make_shared<PutRecorder>();
    auto wrapper = Corrector(recorder, "input", c.settings);
    // Units that should have reached the recorder so far. A kept step must add exactly one and a
    // dropped step none.
    size_t forwarded = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      // Without this, a tag logged by an earlier step could satisfy the check of the current one.
      TraceCapture::Clear();
      // A dropped unit is no error either: the put reports success and nothing is forwarded.
      EXPECT_FALSE(wrapper->MediaPut(step.unit, nullptr));
      const auto units = recorder->Units();
      if (!step.out) {
        EXPECT_EQ(units.size(), forwarded);
      } else {
        // Asserted rather than expected, because the checks below read the last unit and would
        // otherwise look at an older one or at an empty list.
        ASSERT_EQ(units.size(), ++forwarded);
        EXPECT_NEAR(TimeOf(units.back()), *step.out, 1);
        if (step.samples) {
          EXPECT_EQ(SamplesOf(units.back()), step.samples);
        }
        // Every output unit carries the output segment and keeps its stream.
        const NvTime* time = QueryConstPtr<IMediaUnit>(units.back())->TimeGet();
        EXPECT_EQ(time->seg.start, t10);
        EXPECT_EQ(units.back()->UidsGet().stm_uid, 1u);
      }
      if (step.tag) {
        EXPECT_TRUE(Logged(step.tag)) << step.tag;
      }
    }
  }
}

TEST(TimesCorrector, CorrectsOnlyTheChosenSide) {
  const std::vector<std::shared_ptr<const IMediaUnit>> units = {VideoAt(1, kHour, 1), VideoAt(1, kHour, 1),
                                                                VideoAt(1, kHour + kFrame, 1)};
  // "other" stands for an unknown text and must behave like "output".
  for (const char* side : {"input", "output", "other"}) {
    SCOPED_TRACE(side);
    const bool input = std::string(side) == "input";
    auto source = std::make_shared<ListSource>(units);
    auto recorder = std::make_shared<PutRecorder>();
    // Gets come from the source, puts go to the recorder: one handler of both kinds.
    struct Both final : HandlerStub {
      std::shared_ptr<ListSource> source;
      std::shared_ptr<PutRecorder> recorder;
      std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& h) override {
        return recorder->MediaPut(unit, h);
      }
      nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> s,
                                                                   const std::shared_ptr<INode>& h) override {
        return source->MediaGet(s, h);
      }
    };
    auto both = std::make_shared<Both>();
    both->source = source;
    both->recorder = recorder;
    auto wrapper = Corrector(both, side);
    // The same unit shows both outcomes: with the input side chosen it arrives at 10 s, otherwise
    // it passes with its own time of one hour.
    EXPECT_FALSE(wrapper->MediaPut(units[0], nullptr));
    EXPECT_EQ(TimeOf(recorder->Units().back()), input ? 10 * kSec : kHour);
    // On the output side the repeated second unit is an overlap that passes; the source's units
    // come out corrected one after another, then the empty answer.
    std::vector<int64_t> got;
    while (true) {
      auto unit = wrapper->MediaGet(std::nullopt, nullptr);
      ASSERT_TRUE(unit.HasValue());
      // The end of the list is a successful result holding a null unit, so this is the loop's
      // normal way out; an error stops the test at the assertion above.
      if (!unit.Value()) break;
      got.push_back(TimeOf(unit.Value()));
    }
    const std::vector<int64_t> expected = input ? std::vector<int64_t>{kHour, kHour, kHour + kFrame}
                                                : std::vector<int64_t>{10 * kSec, 10 * kSec, 10 * kSec + kFrame};
    EXPECT_EQ(got, expected);
  }
}

// Only the text "input" chooses the input side: the number 1 (the input side's value in the
// wrapper's own enum) is another value and leaves the output side.
TEST(TimesCorrector, OnlyTheTextInputChoosesTheInputSide) {
  // The match is exact: upper case and an absent value also fall back to the output side. The side
  // can be read right after creation, without Init.
  for (const auto& [value, side] : {std::pair{NvValue::FromString("input"), TimesCorrectorWrapper::CorrectionSide::kInput},
                                    std::pair{NvValue(int64_t{1}), TimesCorrectorWrapper::CorrectionSide::kOutput},
                                    std::pair{NvValue::FromString("INPUT"), TimesCorrectorWrapper::CorrectionSide::kOutput},
                                    std::pair{NvValue(), TimesCorrectorWrapper::CorrectionSide::kOutput}}) {
    auto config = NodeFactoryCreate(1, "tc");
    config->ValueSet(NvKey("correction_side"), value);
    auto wrapper = std::static_pointer_cast<TimesCorrectorWrapper>(WrapperCreatorFor("times_corrector")(
        WrapperTarget(std::shared_ptr<IMediaHandler>(std::make_shared<PutRecorder>())), config, nullptr, nullptr));
    EXPECT_EQ(wrapper->CorrectionSideGet(), side) << value.ToString("(none)");
  }
}

// The third unit lies one frame before the first and ends long before the expected time, so it is
// dropped. The third get must go on to the fourth unit instead of returning nothing: three gets
// use up four units, and the output shows no hole.
TEST(TimesCorrector, OutputSideSkipsDroppedUnits) {
  auto source = std::make_shared<ListSource>(std::vector<std::shared_ptr<const IMediaUnit>>{
      VideoAt(1, kHour, 1), VideoAt(1, kHour + kFrame, 1), VideoAt(1, kHour - kFrame, 1), VideoAt(1, kHour + 2 * kFrame, 1)});
  auto wrapper = Corrector(source, "output");
  std::vector<int64_t> got;
  for (int i = 0; i < 3; ++i) got.push_back(TimeOf(wrapper->MediaGet(std::nullopt, nullptr).Value()));
  EXPECT_EQ(got, (std::vector<int64_t>{10 * kSec, 10 * kSec + kFrame, 10 * kSec + 2 * kFrame}));
}

// Both streams advance by 40 ms per round, since 1920 samples at 48000 Hz last as long as one
// video frame. After five rounds the next units would come out at 10.2 s; after Close they start
// at 10 s again, though their segment is unchanged and their source times simply continue.
TEST(TimesCorrector, CloseStartsEveryStreamAtTheOutputStart) {
  auto recorder = std::make_shared<PutRecorder>();
  int closes = 0;
  struct Counting final : HandlerStub {
    // Points at the test's own counter, which can then be read after the wrapper is gone.
    int* closes;
    int64_t Close() override { return ++*closes; }
  };
  auto counting = std::make_shared<Counting>();
  counting->closes = &closes;
  {
    auto wrapper = Corrector(recorder, "input");
    for (int i = 0; i < 5; ++i) {
      wrapper->MediaPut(VideoAt(1, kHour + i * kFrame, 1), nullptr);
      wrapper->MediaPut(AudioAt(2, kHour + i * kFrame, 1, 1920), nullptr);
    }
    EXPECT_EQ(wrapper->Close(), 0);
    wrapper->MediaPut(VideoAt(1, kHour + 5 * kFrame, 1), nullptr);
    wrapper->MediaPut(AudioAt(2, kHour + 5 * kFrame, 1, 1920), nullptr);
    const auto units = recorder->Units();
    // The last two recorded units are the ones put after Close, video first and then audio.
    EXPECT_EQ(TimeOf(units[units.size() - 2]), 10 * kSec);
    EXPECT_EQ(TimeOf(units.back()), 10 * kSec);
  }
  // Close leaves the wrapped handler open; the wrapper's end closes it.
  {
    // The test keeps its own reference to the handler, so the close counted after this block comes
    // from the wrapper's destruction, not from the handler's.
    auto wrapper = Corrector(counting, "input");
    wrapper->Close();
    EXPECT_EQ(closes, 0);
  }
  // More than one close is accepted; only its absence fails.
  EXPECT_GT(closes, 0);
}

}  // namespace
}  // namespace nvkit::testing
