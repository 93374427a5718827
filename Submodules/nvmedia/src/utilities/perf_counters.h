// How long a step took, as a trace line: a TimeTrace starts at construction (system time) and
// writes "[12.346 ms] Name" when it ends, or earlier through Trace with a suffix and an optional stop.
#pragma once
#include <cstdint>
#include <string>

namespace nvkit::nvperf {

class TimeTrace {
 public:
  TimeTrace(std::string name, uint32_t level);
  ~TimeTrace();
  TimeTrace(const TimeTrace&) = delete;
  TimeTrace& operator=(const TimeTrace&) = delete;

  // "[%.3f ms] <name><suffix>" with the milliseconds since the start; empty once stopped. A stop
  // request ends the trace, so later texts (and the destructor's line) are empty.
  std::string Text(const std::string& suffix = {}, bool stop = false);
  // Writes Text(suffix, stop) through the framework logger at the trace's level when not empty.
  void Trace(const std::string& suffix = {}, bool stop = false);

 private:
  static constexpr int64_t kStopped = INT64_MIN;

  std::string name_;
  uint32_t level_;
  int64_t start_;
};

}  // namespace nvkit::nvperf
