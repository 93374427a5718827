// The trace line of the wrappers: nothing is formatted unless the logger takes the level.
#pragma once
#include <cstdint>

#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::impl::wrappers {

template <class... Args>
void WrapperLogAt(const char* source, uint32_t level, int line, const char* function, const char* format,
                  const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, source, function, format, args...);
}

// A line under the wrappers' common source.
template <class... Args>
void WrapperLog(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  WrapperLogAt("wrappers/media_handler_wrapper", level, line, function, format, args...);
}

}  // namespace nvkit::impl::wrappers
