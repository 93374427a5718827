// The rate control wrapper on a virtual clock: the pacing grid, the tolerance, late units and the
// reset they cause, end-of-stream resets and forward jumps, and the streams' keys.
#include <gtest/gtest.h>

#include "WrapperTestKit.h"
#include "nvkit/runtime/Data.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;

constexpr int64_t kMs = 10000;
constexpr int64_t kSec = 10000000;
constexpr int64_t kStep = 40 * kMs;

// A rate control wrapper over a recorder, on a clock whose time moves only when the wrapper waits
// (by exactly the wait) or when the test moves it. Each put's release time is kept.
class RateControl : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ClockBasic>(generator_, 0);
    auto events = std::shared_ptr<IData>(DataCreate());
    events->Set(InterfaceId<IClock>, std::shared_ptr<IClock>(clock_), {}, IData::kAppend);
    recorder_->onPut = [this](const std::shared_ptr<const IMediaObject>&) {
      released_.push_back(clock_->TimeGet());
      return std::error_code();
    };
    wrapper_ = std::static_pointer_cast<RateControlWrapper>(WrapperCreatorFor("rate_control")(
        WrapperTarget(std::shared_ptr<IMediaHandler>(recorder_)), NodeFactoryCreate(1, "rc"), events, nullptr));
    wrapper_->WaitHookSet([this](std::condition_variable&, std::unique_lock<std::mutex>&, int64_t micros, const bool&) {
      ++waits_;
      generator_.Advance(micros * 10);
    });
  }

  // Puts the unit; the time it was released.
  int64_t Put(const std::shared_ptr<const IMediaUnit>& unit) {
    EXPECT_FALSE(wrapper_->MediaPut(unit, nullptr));
    return released_.back();
  }
  size_t Streams() const { return wrapper_->RateStateGet()->rates.size(); }
  uint64_t LateCount(uint64_t stream) const { return wrapper_->RateStateGet()->rates.at(stream)->LateCountGet(); }

  ManualSyncGenerator generator_;
  std::shared_ptr<ClockBasic> clock_;
  std::shared_ptr<PutRecorder> recorder_ = std::make_shared<PutRecorder>();
  std::shared_ptr<RateControlWrapper> wrapper_;
  std::vector<int64_t> released_;
  int waits_ = 0;
};

TEST_F(RateControl, ReleasesUnitsOnTheirGrid) {
  for (int i = 0; i < 25; ++i) Put(TimedUnit(1, 100 * kSec + i * kStep));
  ASSERT_EQ(released_.size(), 25u);
  for (size_t i = 1; i < released_.size(); ++i) EXPECT_NEAR(released_[i] - released_[i - 1], kStep, kMs) << i;
  EXPECT_EQ(LateCount(1), 0u);
}

TEST_F(RateControl, UnitWithinToleranceGoesAtOnce) {
  EXPECT_EQ(Put(TimedUnit(1, 100 * kSec)), 0);
  EXPECT_EQ(Put(TimedUnit(1, 100 * kSec + kMs / 2)), 0);
  EXPECT_EQ(waits_, 0);
}

TEST_F(RateControl, FirstUnitLongAfterCreationIsDueAtOnceAndLate) {
  generator_.Advance(2 * kSec);
  EXPECT_EQ(Put(TimedUnit(1, 100 * kSec)), 2 * kSec);
  EXPECT_EQ(waits_, 0);
  EXPECT_EQ(LateCount(1), 1u);
  EXPECT_EQ(Put(TimedUnit(1, 100 * kSec + kStep)), 2 * kSec + kStep);
}

TEST_F(RateControl, LateOnEveryStreamResetsAndReanchors) {
  // Units come at half speed: each is already due when it comes.
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(Streams(), i == 0 ? 0u : 1u) << i;
    Put(TimedUnit(1, i * kStep));
    generator_.Advance(2 * kStep);
  }
  EXPECT_EQ(Streams(), 0u);
  EXPECT_FALSE(wrapper_->RateStateGet()->sync);
  // The next unit starts a new time line at the clock's time; the one after is paced on it.
  const int64_t now = clock_->TimeGet();
  EXPECT_EQ(Put(TimedUnit(1, 31 * kStep)), now);
  EXPECT_EQ(Put(TimedUnit(1, 32 * kStep)), now + kStep);
}

TEST_F(RateControl, OneLateStreamBesideAWaitingOneResetsNothing) {
  for (int i = 0; i < 40; ++i) {
    Put(TimedUnit(1, 10 * kSec + i * kStep));
    Put(TimedUnit(2, 10 * kSec + (i - 5) * kStep));
  }
  EXPECT_EQ(Streams(), 2u);
  EXPECT_EQ(LateCount(1), 0u);
  EXPECT_EQ(LateCount(2), 40u);
  // Stream 1 held its grid throughout.
  EXPECT_EQ(released_.back(), 39 * kStep);
}

TEST_F(RateControl, EndOfStreamWithTimeResetsUnpaced) {
  Put(TimedUnit(1, 0));
  Put(TimedUnit(1, kStep));
  const int waits = waits_;
  // An untimed end of stream resets nothing; a timed one resets and is not paced, however far ahead.
  Put(TimedUnit(1, kNoTime, NvMediaFlags::kEndOfStream));
  EXPECT_EQ(Streams(), 1u);
  EXPECT_EQ(Put(TimedUnit(1, 60 * kSec, NvMediaFlags::kEndOfStream)), kStep);
  EXPECT_EQ(waits_, waits);
  EXPECT_EQ(Streams(), 0u);
  EXPECT_EQ(recorder_->Units().size(), 4u);
}

TEST_F(RateControl, ForwardJumpIsCorrectedOnlyAfterTenSteps) {
  struct Case {
    int regular;
    int64_t expected_wait;
  };
  // Eleven regular units give ten sampled steps: the jump lands one step on. Fewer: it is waited out.
  for (const Case c : {Case{11, kStep}, Case{5, 6 * kSec + kStep}}) {
    SCOPED_TRACE(c.regular);
    SetUp();
    for (int i = 0; i < c.regular; ++i) Put(TimedUnit(1, i * kStep));
    const int64_t before = clock_->TimeGet();
    EXPECT_NEAR(Put(TimedUnit(1, c.regular * kStep + 6 * kSec)) - before, c.expected_wait, 1);
  }
}

TEST_F(RateControl, UnitWithoutUidsIsStreamZero) {
  Put(TimedUnit(std::nullopt, 5 * kSec));
  EXPECT_EQ(Streams(), 1u);
  EXPECT_EQ(LateCount(0), 1u);
}

TEST(RateControlWrapper, WithoutWrappedHandlerPacesThenAnswersBlank) {
  ManualSyncGenerator generator;
  auto clock = std::make_shared<ClockBasic>(generator, 0);
  auto events = std::shared_ptr<IData>(DataCreate());
  events->Set(InterfaceId<IClock>, std::shared_ptr<IClock>(clock), {}, IData::kAppend);
  auto wrapper = std::static_pointer_cast<RateControlWrapper>(WrapperCreatorFor("rate_control")(
      WrapperTarget(std::shared_ptr<IMediaHandler>()), NodeFactoryCreate(1, "rc"), events, nullptr));
  wrapper->WaitHookSet([&generator](std::condition_variable&, std::unique_lock<std::mutex>&, int64_t micros,
                                    const bool&) { generator.Advance(micros * 10); });
  EXPECT_EQ(wrapper->MediaPut(TimedUnit(1, 0), nullptr), make_error_code(NvError::InBlankState));
  EXPECT_EQ(wrapper->MediaPut(TimedUnit(1, kStep), nullptr), make_error_code(NvError::InBlankState));
  EXPECT_EQ(clock->TimeGet(), kStep);
}

}  // namespace
}  // namespace nvkit::testing
