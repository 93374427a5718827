// The framework logger gate with stand-in entry points that keep every line, for tests that check
// trace lines: made in a fixture's SetUp (or a test), it takes every level and keeps the lines
// until its end, when the former entry points come back.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::testing {

struct TraceLine {
  uint32_t level;
  std::u16string text;
  std::string function;
  std::string source;  // the source file the line names
  int line = 0;        // the source line the trace gives
};

class TraceCapture {
 public:
  TraceCapture() {
    auto& log = LoggerLibrary::Instance();
    saved_ = {log.isFit, log.trace};
    Clear();
    log.isFit = &FitAll;
    log.trace = &Keep;
  }
  ~TraceCapture() {
    auto& log = LoggerLibrary::Instance();
    log.isFit = saved_.first;
    log.trace = saved_.second;
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // The lines so far (traces may come from any thread).
  static std::vector<TraceLine> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  static void Clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  static bool FitAll(uint32_t) { return true; }
  static void Keep(uint32_t level, const char16_t* text, int line, const char* source, const char* function) {
    std::lock_guard guard(lock_);
    lines_.push_back({level, text, function, source ? source : "", line});
  }

  std::pair<LoggerLibrary::IsFitEntry, LoggerLibrary::TraceEntry> saved_;
  static inline std::mutex lock_;
  static inline std::vector<TraceLine> lines_;
};

}  // namespace nvkit::testing
