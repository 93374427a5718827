/*
 * Measures system time from construction to each text request. Trace logs what Text formats, and
 * the destructor calls Trace, so a trace that was not stopped leaves a closing line.
 */
#include "src/utilities/perf_counters.h"

#include <utility>

#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Utils.h"

namespace nvkit::nvperf {

TimeTrace::TimeTrace(std::string name, uint32_t level)
    : name_(std::move(name)), level_(level), start_(SystemTimeNow()) {}

TimeTrace::~TimeTrace() { Trace(); }

std::string TimeTrace::Text(const std::string& suffix, bool stop) {
  if (start_ == kStopped) return {};
  // Clock ticks divided by 10000 give milliseconds: a difference of 123456 prints as 12.346. This
  // must precede the stop, which overwrites the start.
  const double ms = static_cast<double>(SystemTimeNow() - start_) / 10000.0;
  if (stop) start_ = kStopped;
  if (name_.empty() && suffix.empty()) return nvutils::str_format("[%.3f ms]", ms);
  return nvutils::str_format("[%.3f ms] %s%s", ms, name_.c_str(), suffix.c_str());
}

void TimeTrace::Trace(const std::string& suffix, bool stop) {
  const std::string text = Text(suffix, stop);
  if (text.empty()) return;
  LoggerLibrary::Instance().Trace(level_, 43, "utilities/perf_counters", "nvkit::nvperf::TimeTrace::Trace", "%s",
                                  text.c_str());
}

}  // namespace nvkit::nvperf
