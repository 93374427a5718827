// The links' log lines: formatted only when the framework logger takes their level.
#pragma once
#include "nvkit/runtime/LoggerLibrary.h"

#define NVLINK_LOG(level, file, function, ...)                                         \
  do {                                                                                 \
    const ::nvkit::LoggerLibrary& nvlinkLog_ = ::nvkit::LoggerLibrary::Instance();     \
    if (nvlinkLog_.IsFit(level)) nvlinkLog_.Trace(level, __LINE__, file, function, __VA_ARGS__); \
  } while (0)
