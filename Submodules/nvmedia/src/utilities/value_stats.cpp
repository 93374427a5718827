/*
 * Computes running statistics from exponential averages without taking a lock. ValueStats::Add
 * feeds a sample to floor, ceiling and mean, gives the squared distance from the new mean to
 * variance, and then counts the sample if it lies outside the band. SampleWeight decides how far
 * an average moves, and ExpAverage::Add applies that move in a compare-and-swap loop. The averages
 * and counters are atomic one by one, not as a group, so Snapshot can mix figures from before and
 * after a concurrent Add. TimedValueStats::Tick takes its samples from a clock.
 */
#include "src/utilities/value_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nvkit/runtime/Utils.h"

namespace nvkit {

namespace {

constexpr uint64_t kUncountedSamples = 10;  // the band counters start after this many samples
constexpr double kWarmUpRatio = 1000;       // weights further apart than this skip the warm-up

// Window 500 gives 2/501, about 0.004. Windows 0 and 1 both give 1, where with default weights the
// average is simply the latest sample.
double MeanFactor(uint64_t shortWindow) { return 2.0 / static_cast<double>(std::max<uint64_t>(shortWindow + 1, 2)); }

// Window 0 falls back to the factor of window 500, so the variance stays smoothed even where the
// mean is not.
double VarianceFactor(uint64_t shortWindow) {
  return 2.0 / static_cast<double>(shortWindow == 0 ? 501 : shortWindow + 1);
}

// The weight of one sample: the base factor scaled by the rise or fall weight, at least that of a
// plain running mean while the average warms up (the first two samples set it outright). Written
// with products where it can: this runs four times per sample.
double SampleWeight(double rise, double fall, bool rising, double baseFactor, uint64_t before) {
  double weight = (rising ? rise : fall) * baseFactor;
  const double count = static_cast<double>(before + 1);
  // With a long window of 5000 the floor rises with weight 2/5002 and falls with 1, a ratio of
  // 2501, so after two samples it is past the warm-up.
  const bool warmUp = before < 2 || (rise < kWarmUpRatio * fall && fall < kWarmUpRatio * rise);
  // With equal weights and a base factor of 2/501, the third sample weighs 2/3 and the fourth 2/4;
  // from about sample 501 the base factor takes over.
  if (warmUp && weight * count < 2) weight = 2.0 / count;
  return std::min(weight, 1.0);
}

}  // namespace

double ExpAverage::Add(double x, std::optional<double> rise, std::optional<double> fall) {
  const double r = rise.value_or(1.0);
  const double f = fall.value_or(r);
  double current = average.load(std::memory_order_relaxed);
  // Returns the count without this sample, so concurrent adders each get a warm-up step of their
  // own.
  const uint64_t before = samples.fetch_add(1, std::memory_order_relaxed);
  const double weight = SampleWeight(r, f, x >= current, base_factor, before);
  double next = 0;
  // A failed exchange reloads `current`, and the next value is computed from it again, so a sample
  // added by another thread in between is kept.
  do {
    next = (1 - weight) * current + weight * x;
  } while (!average.compare_exchange_weak(current, next, std::memory_order_relaxed));
  last_sample.store(x, std::memory_order_relaxed);
  return next;
}

void ExpAverage::Reset() {
  // With the count at 0 the next two samples set the average outright, so the 0.0 stored below is
  // not blended in.
  samples.store(0, std::memory_order_relaxed);
  average.store(0.0, std::memory_order_relaxed);
  last_sample.store(0.0, std::memory_order_relaxed);
}

ValueStats::ValueStats(uint64_t longWindow, uint64_t shortWindow)
    : mean(MeanFactor(shortWindow)),
      floor(1.0),
      ceiling(1.0),
      variance(VarianceFactor(shortWindow)),
      drift_factor(2.0 / (static_cast<double>(longWindow) + 2)) {}

double ValueStats::Add(double x, double bandFactor, int bandFlags, std::optional<double> rise,
                       std::optional<double> fall) {
  // The base factor is 1, so these weights apply as they stand. With floor 10 and drift 2/5002, a
  // sample of 8 makes it 8 and a sample of 20 only about 10.004. The ceiling mirrors this.
  const double low = floor.Add(x, drift_factor, 1.0);
  const double high = ceiling.Add(x, 1.0, drift_factor);
  const double m = mean.Add(x, rise, fall);
  variance.Add((x - m) * (x - m));
  // The mean has already counted this sample, so the eleventh is the first to be judged. The
  // negated comparison also turns away a NaN factor.
  if (mean.samples.load(std::memory_order_relaxed) <= kUncountedSamples || !(bandFactor > 0) ||
      bandFlags == kBandNone)
    return m;
  // Starting at the opposite extremes lets the first band chosen below set both limits through max
  // and min.
  double hi = std::numeric_limits<double>::lowest();
  double lo = std::numeric_limits<double>::max();
  if (bandFlags & kBandAroundMean) {
    hi = m * bandFactor;
    lo = m / bandFactor;
  }
  if (bandFlags & kBandFromTracks) {
    // With both bands the wider limit wins: for factor 2, mean 40, floor 33 and ceiling 200, hi is
    // max(80, 100) = 100 and lo is min(20, 66) = 20.
    hi = std::max(hi, high / bandFactor);
    lo = low > 0 ? std::min(lo, low * bandFactor) : m / bandFactor;
  }
  if (x > hi)
    above_count.fetch_add(1, std::memory_order_relaxed);
  else if (x < lo)
    below_count.fetch_add(1, std::memory_order_relaxed);
  return m;
}

void ValueStats::Reset() {
  mean.Reset();
  floor.Reset();
  ceiling.Reset();
  variance.Reset();
  below_count.store(0, std::memory_order_relaxed);
  above_count.store(0, std::memory_order_relaxed);
}

ValueStats::Figures ValueStats::Snapshot() const {
  Figures figures;
  figures.last = mean.last_sample.load(std::memory_order_relaxed);
  figures.average = mean.average.load(std::memory_order_relaxed);
  figures.count = mean.samples.load(std::memory_order_relaxed);
  figures.floor = floor.average.load(std::memory_order_relaxed);
  figures.below = below_count.load(std::memory_order_relaxed);
  figures.ceiling = ceiling.average.load(std::memory_order_relaxed);
  figures.above = above_count.load(std::memory_order_relaxed);
  const double spread = variance.average.load(std::memory_order_relaxed);
  figures.deviation = spread > 0 ? std::sqrt(spread) : 0.0;
  return figures;
}

std::string ValueStats::Text(double scale) const {
  const Figures f = Snapshot();
  return nvutils::str_format("val:%.3f avg:%.3f(%zd) min:%.3f(%zd) max:%.3f(%zd) dev:%.3f", f.last / scale,
                             f.average / scale, f.count, f.floor / scale, f.below, f.ceiling / scale, f.above,
                             f.deviation / scale);
}

TimedValueStats::TimedValueStats(uint64_t longWindow, uint64_t shortWindow, const ISyncGenerator& generator)
    : ValueStats(longWindow, shortWindow), clock_{&generator, 0} {}

double TimedValueStats::Tick(double bandFactor, double* meanOut) {
  const std::optional<int64_t> lap = ClockAnchor::Lap(clock_);
  // A lap of 400000 becomes 40 ms. The fallback min() is the smallest positive normal double, not
  // a negative number, so a missing lap counts as almost zero.
  const double sample = lap ? static_cast<double>(*lap) / 10000.0 : std::numeric_limits<double>::min();
  // The one sample so far ran from the clock's origin: start again from this interval.
  if (mean.samples.load(std::memory_order_relaxed) == 1) {
    Reset();
    // Together with the Add below this brings the count to 2. With a single Add it would be 1
    // again, and the next call would reset once more.
    Add(sample, 2, kBandBoth);
  }
  const double m = Add(sample, bandFactor, kBandBoth);
  if (meanOut) *meanOut = m;
  return sample;
}

}  // namespace nvkit
