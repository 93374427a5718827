// Lock-free statistics of a stream of samples (frame intervals in ms, timestamp steps): a smoothed
// mean, a floor and a ceiling that follow extreme samples at once and drift back slowly, a smoothed
// variance, and counters of samples outside a band around the mean. TimedValueStats adds its own
// clock and samples the time between calls. Every user builds them with windows 5000 and 500.
// They stand beside the older core's VxAverage (Include/Base), which keeps windows of samples.
// Other names in use: the record is also called IntervalStats, and Tick AddIntervalSample.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "nvkit/runtime/Clock.h"

namespace nvkit {

// One exponential average. The fields are read directly by the users.
struct ExpAverage {
  explicit ExpAverage(double baseFactor) : base_factor(baseFactor) {}

  // Adds x with the weight for a rising (x at or above the average) or falling sample; the fall
  // weight defaults to the rise weight, the rise weight to 1. Returns the new average.
  double Add(double x, std::optional<double> rise = {}, std::optional<double> fall = {});
  void Reset();

  std::atomic<uint64_t> samples{0};
  std::atomic<double> average{0.0};
  std::atomic<double> last_sample{0.0};  // relaxed: adders on several threads keep any one of theirs
  double base_factor;
};

// Which band a sample is judged against once more than ten samples came in.
enum BandFlags : int {
  kBandNone = 0,
  kBandAroundMean = 1,  // mean times and divided by the band factor
  kBandFromTracks = 2,  // ceiling divided by and floor times the band factor
  kBandBoth = 3,
};

class ValueStats {
 public:
  struct Figures {
    double last = 0;
    double average = 0;
    uint64_t count = 0;
    double floor = 0;
    uint64_t below = 0;
    double ceiling = 0;
    uint64_t above = 0;
    double deviation = 0;  // square root of the variance average, 0 when it is not positive
  };

  ValueStats(uint64_t longWindow, uint64_t shortWindow);

  // Adds one sample; the weights go to the mean only. Returns the mean after this sample.
  double Add(double x, double bandFactor = 2, int bandFlags = kBandBoth, std::optional<double> rise = {},
             std::optional<double> fall = {});
  // Back to no samples: averages 0, the windows' factors kept, both band counters 0.
  void Reset();
  Figures Snapshot() const;
  // "val:... avg:...(n) min:...(below) max:...(above) dev:..." with every value divided by scale.
  std::string Text(double scale = 1.0) const;

  ExpAverage mean;
  ExpAverage floor;
  ExpAverage ceiling;
  ExpAverage variance;
  const double drift_factor;
  std::atomic<uint64_t> below_count{0};  // relaxed counters: concurrent adders lose no count
  std::atomic<uint64_t> above_count{0};
};

// A ValueStats over the time between calls, on its own clock. The clock's lap mark starts at the
// time source's origin, so the first interval is meaningless and the second call starts afresh.
class TimedValueStats : public ValueStats {
 public:
  TimedValueStats(uint64_t longWindow, uint64_t shortWindow, const ISyncGenerator& generator = SyncGeneratorStd());

  // Adds the time since the previous call, in ms, with the band factor and both bands; stores the
  // mean in `meanOut` when given. Returns the sample.
  double Tick(double bandFactor = 2, double* meanOut = nullptr);
  // Moves the clock's mark to now, so that the next Tick measures from here (a call's duration).
  void Mark() { ClockAnchor::Lap(clock_); }

 private:
  ClockAnchor clock_;
};

}  // namespace nvkit
