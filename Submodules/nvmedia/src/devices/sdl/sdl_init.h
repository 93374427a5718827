// The process-wide start of SDL's audio subsystem, shared by every SDL device object: the first
// object starts it, the last one stops it, both on one worker thread; SDL_Quit runs at unload.
#pragma once
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::impl {

class SdlInit {
 public:
  SdlInit();
  ~SdlInit();
  SdlInit(const SdlInit&) = delete;
  SdlInit& operator=(const SdlInit&) = delete;
};

// A line of the SDL layer's log under its source file.
template <class... Args>
void SdlLog(uint32_t level, int line, const char* file, const char* function, const char* format,
            const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, file, function, format, args...);
}

}  // namespace nvkit::impl
