// The rate control wrapper: every timed unit is put onto one continuous time line (the stream
// correctors) and held until the clock reaches its corrected time, so that the wrapped handler
// receives the units in real time.
#include <algorithm>
#include <chrono>
#include <limits>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/runtime/Time.h"
#include "src/wrappers/media_handler_wrapper.h"
#include "src/wrappers/wrapper_log.h"

namespace nvkit::impl::wrappers {
namespace {

constexpr int64_t kTolerance = 10000;  // 1 ms: a unit this close to due goes at once
constexpr uint64_t kLateLimit = 30;    // more late units in a row on every stream re-anchor the time line

// The steady-clock instant `micros` from now, the largest instant where that would overflow.
std::chrono::steady_clock::time_point SteadyDeadline(int64_t micros) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now).count();
  return micros >= room ? Clock::time_point::max() : now + std::chrono::microseconds(micros);
}

}  // namespace

void NvRateBasic::SteadyWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t micros,
                             const bool& stopped) {
  cv.wait_until(lock, SteadyDeadline(micros), [&stopped] { return stopped; });
}

NvRateBasic::NvRateBasic(std::shared_ptr<IClock> clock, WaitHook wait) : clock_(std::move(clock)), wait_(std::move(wait)) {
  if (!wait_) wait_ = SteadyWait;
}

NvRateBasic::~NvRateBasic() {
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

int64_t NvRateBasic::Sync(int64_t target, int64_t tolerance) {
  if (!clock_ || target == kNoTime) return kNoTime;
  const int64_t start = clock_->TimeGet();
  int64_t now = start;
  std::unique_lock lock(mutex_);
  while (!stopped_ && now + tolerance < target) {
    const int64_t remaining = (target - now) / 10;  // microseconds
    if (remaining > 0) wait_(cv_, lock, remaining, stopped_);
    now = clock_->TimeGet();
  }
  const int64_t lead = target - start;
  if (lead > 0) {
    late_count_.store(0, std::memory_order_relaxed);
  } else {
    late_count_.fetch_add(1, std::memory_order_relaxed);
  }
  return lead;
}

std::pair<std::shared_ptr<NvRateBasic>, std::shared_ptr<PtsCorrectorSync>> RateControlWrapper::RateState::Get(
    uint64_t streamUid) {
  {
    std::shared_lock guard(lock);
    const auto found = rates.find(streamUid);
    if (found != rates.end() && sync) return {found->second, sync};
  }
  std::unique_lock guard(lock);
  if (!sync) sync = std::make_shared<PtsCorrectorSync>(clock->TimeGet() + start_delay, kCorrectorMinSamples, 0, max_jump);
  auto& rate = rates[streamUid];
  if (!rate) rate = std::make_shared<NvRateBasic>(clock, wait);
  return {rate, sync};
}

void RateControlWrapper::RateState::Reset() {
  std::map<uint64_t, std::shared_ptr<NvRateBasic>> released;
  std::shared_ptr<PtsCorrectorSync> dropped;
  std::unique_lock guard(lock);
  released.swap(rates);
  dropped.swap(sync);
}

uint64_t RateControlWrapper::RateState::LateCountMin() const {
  std::shared_lock guard(lock);
  if (rates.empty()) return 0;
  uint64_t least = std::numeric_limits<uint64_t>::max();
  for (const auto& [uid, rate] : rates) least = std::min(least, rate->LateCountGet());
  return least;
}

void RateControlWrapper::SetUp() {
  auto state = std::make_unique<RateState>();
  state->clock = DataObjectGet<IClock>(EventsDataGet().get(), InterfaceId<IClock>);
  // Without a clock of the pipeline: one of its own, reading 0 now.
  if (!state->clock) state->clock = std::make_shared<ClockBasic>(SyncGeneratorStd(), 0);
  rate_ = std::move(state);
}

void RateControlWrapper::Pace(const std::shared_ptr<const IMediaObject>& unit, int64_t pts) {
  if (IsEndOfStream(unit, false)) {
    rate_->Reset();
    return;
  }
  const auto uids = unit->UidsGet();
  const uint64_t stream = uids.stm_uid.value_or(0);
  const auto [pacer, sync] = rate_->Get(stream);
  const int64_t corrected = sync->Correct(stream, pts, uids.grp_uid.value_or(0)).first;
  pacer->Sync(corrected, kTolerance);
  if (rate_->LateCountMin() > kLateLimit) rate_->Reset();
}

std::error_code RateControlWrapper::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                             const std::shared_ptr<INode>& hints) {
  WrapperLog(6, __LINE__, "RateControlWrapper::MediaPut", "(%p):%s", static_cast<const void*>(this),
             ObjectDump(unit, true).c_str());
  // A wrapper made without its set-up (not through the creator) has no rate state: it only forwards.
  if (unit && rate_) {
    if (const auto pts = UnitTime(unit)) Pace(unit, *pts);
  }
  return MediaHandlerWrapper::MediaPut(unit, hints);
}

}  // namespace nvkit::impl::wrappers
