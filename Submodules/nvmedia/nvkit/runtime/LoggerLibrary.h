// The gate to the optional outside logger library (module "nvlogger"). Its entry points are looked
// up once; each is empty when the library is not there, and then nothing is logged. Callers ask
// IsFit with a line's level before they build any text:
//
//   auto& log = LoggerLibrary::Instance();
//   if (log.IsFit(6)) log.Trace(6, __LINE__, "links/active_link", "nvkit::ActiveLink::Put", "put %s", text);
//
// Levels: 2 errors, 3 warnings, 6 trace lines, 8 detailed trace.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "nvkit/runtime/Utils.h"

namespace nvkit {

class LoggerLibrary {
 public:
  using IsFitEntry = bool (*)(uint32_t level);
  using TraceEntry = void (*)(uint32_t level, const char16_t* text, int line, const char* file, const char* function);
  using FlushEntry = void (*)();
  // The longest text handed on, in bytes with a terminator.
  static constexpr size_t kTextLimit = 5000;

  // Loads the module of that name (as LoadLibraryW finds it) and looks up its entry points.
  explicit LoggerLibrary(const char16_t* moduleName);
  LoggerLibrary(const LoggerLibrary&) = delete;
  LoggerLibrary& operator=(const LoggerLibrary&) = delete;

  // The process-wide record of "nvlogger.dll", made on first use and kept to the end of the process.
  static LoggerLibrary& Instance();

  // Whether the library wants lines of the level; false without the library.
  bool IsFit(uint32_t level) const;
  // Formats printf-style (nvutils::str_format), cuts the text to kTextLimit - 1 bytes at a whole
  // UTF-8 character, makes it UTF-16 (an empty text becomes " ") and hands it on with the level, the
  // line, the source name and the function name. Nothing without the library or when IsFit refuses.
  template <class... A>
  void Trace(uint32_t level, int line, const char* file, const char* function, const char* format,
             const A&... args) const {
    if (!trace.load() || !format || !IsFit(level)) return;
    TraceText(level, line, file, function, nvutils::str_format(format, args...));
  }
  void Flush() const;

  // The UTF-8 text cut to at most `limit` bytes without splitting a character.
  static std::string CutWhole(std::string text, size_t limit);

  // The entry points (NvLogger_IsFit, NvLogger_Trace, NvLogger_Flush); null when absent. Atomic,
  // since a test's capture may swap them while other threads log.
  std::atomic<IsFitEntry> isFit{nullptr};
  std::atomic<TraceEntry> trace{nullptr};
  std::atomic<FlushEntry> flush{nullptr};

 private:
  // Cuts, converts and hands on a formatted text.
  void TraceText(uint32_t level, int line, const char* file, const char* function, std::string text) const;

  void* module_ = nullptr;
};

}  // namespace nvkit
