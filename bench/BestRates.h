// Our run against FFmpeg's in alternating rounds: the best rate of each.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace bench {

inline double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best rates of the two runs over `rounds` alternating rounds: `units` units each run.
inline std::pair<double, double> BestRates(double units, const std::function<void()>& ours,
                                           const std::function<void()>& theirs, int rounds) {
  double best[2] = {0, 0};
  for (int round = 0; round < rounds; ++round) {
    best[0] = std::max(best[0], units / Seconds(ours));
    best[1] = std::max(best[1], units / Seconds(theirs));
  }
  return {best[0], best[1]};
}

}  // namespace bench
