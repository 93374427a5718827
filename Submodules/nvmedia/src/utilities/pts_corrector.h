// Timestamp correctors: turn the timestamps of media units into one continuous output time line.
// PtsCorrector follows one stream: an offset added to every timestamp, moved when a step is
// implausible (backwards, or a forward jump over a limit) so that the unit lands one average step
// after the previous one. PtsCorrectorSync keeps one corrector per stream and one shared offset
// (the master) per group of streams, so that the streams of one source move together.
// They stand beside the older core's VxTimeCorrector: other rules, nothing shared.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "src/utilities/value_stats.h"

namespace nvkit {

// The steps a corrector samples before it judges a forward jump: earlier steps are the stream's own.
constexpr uint64_t kCorrectorMinSamples = 10;

// One stream's corrector. Not locked: one stream is corrected by one thread at a time; its offset and
// last time are atomic because the state text reads them from other threads.
class PtsCorrector {
 public:
  PtsCorrector(int64_t start, int64_t nominalStep, uint64_t minSamples, double jumpFactor, int64_t maxJump);

  // The corrected timestamp and whether the offset changed; `master` missing uses the own offset.
  std::pair<int64_t, bool> Correct(int64_t pts, int64_t master);
  int64_t OffsetGet() const { return offset_; }
  int64_t LastPtsGet() const { return last_pts_; }

 private:
  struct Proposal {
    int64_t offset = 0;
    int64_t jump = 0;
  };
  int64_t StepJump(int64_t step) const;
  Proposal ProposeOffset(int64_t pts, int64_t candidate) const;
  int64_t AverageStep() const;

  std::atomic<int64_t> last_pts_;
  std::atomic<int64_t> offset_;
  int64_t nominal_step_;
  double jump_factor_;
  int64_t max_jump_;
  uint64_t min_samples_;
  ValueStats step_stats_;
};

class PtsCorrectorSync {
 public:
  PtsCorrectorSync(int64_t ptsStart, uint64_t minSamples, double jumpFactor, int64_t maxJump);

  // The corrected timestamp of a stream's unit and the stream corrector's offset after the call.
  // Callers pass 0 for a stream or group uid the unit lacks.
  std::pair<int64_t, int64_t> Correct(uint64_t streamKey, int64_t pts, uint64_t groupKey);

  // "master(key:seconds)... streams[(offset) last]..." with times divided by `unitsPerSecond`.
  static std::string StateText(const PtsCorrectorSync& corrector, double unitsPerSecond);

 private:
  using Master = std::shared_ptr<std::atomic<int64_t>>;
  Master MasterGet(uint64_t groupKey);
  std::pair<int64_t, int64_t> FirstCorrect(uint64_t streamKey, int64_t pts, const Master& master);

  const int64_t pts_start_;
  const uint64_t min_samples_;
  const double jump_factor_;
  const int64_t max_jump_;
  mutable std::shared_mutex lock_;
  std::map<uint64_t, std::shared_ptr<PtsCorrector>> correctors_;
  std::map<uint64_t, Master> masters_;
};

}  // namespace nvkit
