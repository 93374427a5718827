// The trace line of the wrappers: nothing is formatted unless the logger takes the level.
#pragma once
#include <cstdint>

#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::impl::wrappers {

// Whether the logger takes the level: a line whose text costs something is built only then.
inline bool LogFit(uint32_t level) { return LoggerLibrary::Instance().IsFit(level); }

template <class... Args>
void WrapperLogAt(const char* source, uint32_t level, int line, const char* function, const char* format,
                  const Args&... args) {
  if (LogFit(level)) LoggerLibrary::Instance().Trace(level, line, source, function, format, args...);
}

// A line under the wrappers' common source.
template <class... Args>
void WrapperLog(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  WrapperLogAt("wrappers/media_handler_wrapper", level, line, function, format, args...);
}

}  // namespace nvkit::impl::wrappers
