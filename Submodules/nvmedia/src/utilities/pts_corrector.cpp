/*
 * Corrects each timestamp by testing two offsets, the group's master first and then the stream's
 * own, for a plausible step from the previous corrected time. PtsCorrectorSync looks up the master
 * and the corrector under its lock and corrects outside it, except for a stream's first unit,
 * which stays under the exclusive lock. A changed offset goes back to the master for the group's
 * other streams to try. The step statistics, once seeded, grow only from units whose offset held.
 */
#include "src/utilities/pts_corrector.h"

#include <algorithm>
#include <cfloat>
#include <mutex>

#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Utils.h"

namespace nvkit {
namespace {

constexpr const char* kSource = "utilities/pts_corrector";
constexpr uint64_t kLongWindow = 5000;
constexpr uint64_t kShortWindow = 500;

template <class... Args>
void CorrectorLog(int line, const char* function, const char* format, const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(6)) log.Trace(6, line, kSource, function, format, args...);
}

void StepAdd(ValueStats& stats, int64_t step) { stats.Add(static_cast<double>(step), 2, kBandBoth); }

long long Ll(int64_t value) { return static_cast<long long>(value); }

// A time in seconds; the missing time reads as the smallest positive double.
double Seconds(int64_t time, double unitsPerSecond) {
  // DBL_MIN is so small that "%.3f" prints a missing time as 0.000, just like a real zero.
  return time == kNoTime ? DBL_MIN : static_cast<double>(time) / unitsPerSecond;
}

}  // namespace

PtsCorrector::PtsCorrector(int64_t start, int64_t nominalStep, uint64_t minSamples, double jumpFactor, int64_t maxJump)
    : last_pts_(start),
      offset_(kNoTime),
      nominal_step_(nominalStep),
      jump_factor_(jumpFactor),
      max_jump_(maxJump),
      min_samples_(std::max<uint64_t>(minSamples, 1)),
      step_stats_(kLongWindow, kShortWindow) {
  // The seed lets an early jump already land one nominal step after the previous unit.
  if (nominal_step_ > 0) StepAdd(step_stats_, nominal_step_);
}

int64_t PtsCorrector::AverageStep() const {
  return static_cast<int64_t>(step_stats_.mean.average.load(std::memory_order_relaxed));
}

int64_t PtsCorrector::StepJump(int64_t step) const {
  // A step of zero or less is a jump unless it equals the average: -100 with an average of 40
  // gives -140. Callers only test the result for zero.
  if (step <= 0) return step - AverageStep();
  // Without a nominal step, forward steps pass until enough samples exist to judge them by.
  if (nominal_step_ == 0 && step_stats_.mean.samples.load(std::memory_order_relaxed) < min_samples_) return 0;
  if (!(jump_factor_ > 0) && max_jump_ <= 0) return 0;
  // A step must exceed both limits: with a floor average of 40, a factor of 3 and a maximum of
  // 100, the limit is 120, so 130 jumps and 110 does not.
  const auto minimum = static_cast<int64_t>(step_stats_.floor.average.load(std::memory_order_relaxed) * jump_factor_);
  return step > std::max(max_jump_, minimum) ? step : 0;
}

PtsCorrector::Proposal PtsCorrector::ProposeOffset(int64_t pts, int64_t candidate) const {
  // With no offset yet, the unit lands on the last time, or keeps its timestamp if there is none.
  // The jump of 1 lets Correct adopt this offset when the master's does not fit.
  if (candidate == kNoTime) return {last_pts_ == kNoTime ? 0 : last_pts_ - pts, 1};
  if (last_pts_ != kNoTime) {
    // With a last time of 1000, an average of 40 and a jump to 5000, the offset becomes -3960 and
    // the unit lands on 1040.
    if (const int64_t jump = StepJump(pts + candidate - last_pts_)) return {AverageStep() + last_pts_ - pts, jump};
  }
  return {candidate, 0};
}

std::pair<int64_t, bool> PtsCorrector::Correct(int64_t pts, int64_t master) {
  if (master == kNoTime) master = offset_;
  const Proposal byMaster = ProposeOffset(pts, master);
  const Proposal byOwn = ProposeOffset(pts, offset_);
  bool changed = false;
  // A master moved by another stream is adopted only once it fits here. With a master of -3960, an
  // own offset of 0 and a last time of 980, timestamp 1020 would go backwards, so the own offset
  // stays; a later 5010 gives 1050 and takes the master.
  if (byMaster.offset == byOwn.offset || byMaster.jump == 0) {
    changed = byMaster.offset != offset_;
    offset_ = byMaster.offset;
  } else if (byOwn.jump != 0) {
    // Two jumps from set offsets propose the same value and take the branch above, so this one
    // serves a stream whose own offset is still missing.
    offset_ = byOwn.offset;
    changed = true;
  }
  // Only the steps of units whose offset held are sampled.
  if (!changed) StepAdd(step_stats_, pts + offset_ - last_pts_);
  // Must follow the sampling, which measures from the previous corrected time.
  last_pts_ = pts + offset_;
  return {last_pts_, changed};
}

PtsCorrectorSync::PtsCorrectorSync(int64_t ptsStart, uint64_t minSamples, double jumpFactor, int64_t maxJump)
    : pts_start_(ptsStart), min_samples_(std::max<uint64_t>(minSamples, 1)), jump_factor_(jumpFactor), max_jump_(maxJump) {
  CorrectorLog(__LINE__, "nvkit::PtsCorrectorSync::PtsCorrectorSync", "(%p) pts_start:%zd", static_cast<const void*>(this),
               static_cast<ssize_t>(pts_start_));
}

PtsCorrectorSync::Master PtsCorrectorSync::MasterGet(uint64_t groupKey) {
  {
    std::shared_lock guard(lock_);
    if (const auto found = masters_.find(groupKey); found != masters_.end()) return found->second;
  }
  // The shared lock is released before this one is taken, as a shared_mutex cannot be upgraded.
  // Another thread may have added the group meanwhile, hence the test for an empty entry.
  std::unique_lock guard(lock_);
  auto& master = masters_[groupKey];
  if (!master) master = std::make_shared<std::atomic<int64_t>>(kNoTime);
  return master;
}

// A stream's first unit: a new corrector (the object's first one starts at pts_start), which
// founds the group's master when the group has none yet. Runs under the exclusive lock.
std::pair<int64_t, int64_t> PtsCorrectorSync::FirstCorrect(uint64_t streamKey, int64_t pts, const Master& master) {
  // Read before the new corrector is stored. With a start of 0, a first timestamp of 9000 gets
  // offset -9000, and a second stream of that group maps 9100 to 100.
  const int64_t start = correctors_.empty() ? pts_start_ : kNoTime;
  auto corrector = std::make_shared<PtsCorrector>(start, 0, min_samples_, jump_factor_, max_jump_);
  const int64_t masterValue = master->load();
  const int64_t corrected = corrector->Correct(pts, masterValue).first;
  const int64_t offset = corrector->OffsetGet();
  if (masterValue == kNoTime) {
    master->exchange(offset);
    CorrectorLog(__LINE__, "nvkit::PtsCorrectorSync::Correct", "(%p) START FIRST SYNC(%llu) pts:%lld->%lld Offset/master:%lld",
                 static_cast<const void*>(this), static_cast<unsigned long long>(streamKey), Ll(pts), Ll(corrected),
                 Ll(offset));
  } else {
    CorrectorLog(__LINE__, "nvkit::PtsCorrectorSync::Correct",
                 "(%p) START NEXT SYNC(%llu) pts:%lld->%lld Offset:%lld master:%lld", static_cast<const void*>(this),
                 static_cast<unsigned long long>(streamKey), Ll(pts), Ll(corrected), Ll(offset), Ll(masterValue));
  }
  correctors_.emplace(streamKey, std::move(corrector));
  return {corrected, offset};
}

std::pair<int64_t, int64_t> PtsCorrectorSync::Correct(uint64_t streamKey, int64_t pts, uint64_t groupKey) {
  const Master master = MasterGet(groupKey);
  std::shared_ptr<PtsCorrector> corrector;
  {
    std::shared_lock guard(lock_);
    if (const auto found = correctors_.find(streamKey); found != correctors_.end()) corrector = found->second;
  }
  if (!corrector) {
    std::unique_lock guard(lock_);
    // Looked up again because another thread may have created the corrector between the two locks.
    const auto found = correctors_.find(streamKey);
    if (found == correctors_.end()) return FirstCorrect(streamKey, pts, master);
    corrector = found->second;
  }
  const int64_t masterValue = master->load();
  const auto [corrected, changed] = corrector->Correct(pts, masterValue);
  const int64_t offset = corrector->OffsetGet();
  if (changed) {
    CorrectorLog(__LINE__, "nvkit::PtsCorrectorSync::Correct", "(%p) UPDATE SYNC(%llu) pts:%lld->%lld master:%lld->%lld",
                 static_cast<const void*>(this), static_cast<unsigned long long>(streamKey), Ll(pts), Ll(corrected),
                 Ll(masterValue), Ll(offset));
    master->exchange(offset);
  } else {
    CorrectorLog(__LINE__, "nvkit::PtsCorrectorSync::Correct", "(%p) KEEP SYNC(%llu) pts:%lld->%lld master:%lld",
                 static_cast<const void*>(this), static_cast<unsigned long long>(streamKey), Ll(pts), Ll(corrected),
                 Ll(masterValue));
  }
  return {corrected, offset};
}

std::string PtsCorrectorSync::StateText(const PtsCorrectorSync& corrector, double unitsPerSecond) {
  // The lock protects the maps, not the correctors' values, which may move while the text is
  // built.
  std::shared_lock guard(corrector.lock_);
  std::string text = "master";
  for (const auto& [key, master] : corrector.masters_) {
    text += nvutils::str_format("(%d:%.3f)", static_cast<int>(key), Seconds(master->load(), unitsPerSecond));
  }
  text += " streams";
  bool first = true;
  int64_t previous = kNoTime;
  for (const auto& [key, stream] : corrector.correctors_) {
    const double offset = Seconds(stream->OffsetGet(), unitsPerSecond);
    const int64_t last = stream->LastPtsGet();
    if (first) {
      text += nvutils::str_format("[(%.3f) %.3f]", offset, Seconds(last, unitsPerSecond));
    } else {
      // Distance to the preceding stream in key order; it stays missing if either time is.
      const int64_t distance = last == kNoTime || previous == kNoTime ? kNoTime : last - previous;
      text += nvutils::str_format("[(%.3f) %.3f:%.3f]", offset, Seconds(last, unitsPerSecond),
                                  Seconds(distance, unitsPerSecond));
    }
    first = false;
    previous = last;
  }
  return text;
}

}  // namespace nvkit
