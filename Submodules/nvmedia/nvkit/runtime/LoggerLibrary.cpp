#include "nvkit/runtime/LoggerLibrary.h"

#include <utility>

#include "windows.h"

namespace nvkit {

LoggerLibrary::LoggerLibrary(const char16_t* moduleName) {
  HMODULE module = LoadLibraryW(moduleName);
  if (!module) return;
  module_ = module;
  isFit = reinterpret_cast<IsFitEntry>(GetProcAddress(module, "NvLogger_IsFit"));
  trace = reinterpret_cast<TraceEntry>(GetProcAddress(module, "NvLogger_Trace"));
  flush = reinterpret_cast<FlushEntry>(GetProcAddress(module, "NvLogger_Flush"));
}

LoggerLibrary& LoggerLibrary::Instance() {
  // Never destroyed: lines written while the process ends still find it.
  static LoggerLibrary& instance = *new LoggerLibrary(u"nvlogger.dll");
  return instance;
}

// Each entry is read once: a test's capture may swap the entries while other threads log.
bool LoggerLibrary::IsFit(uint32_t level) const {
  const IsFitEntry entry = isFit;
  return entry && entry(level);
}

std::string LoggerLibrary::CutWhole(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  // The first byte left out must not continue a character that the kept part begins.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

void LoggerLibrary::TraceText(uint32_t level, int line, const char* file, const char* function,
                              std::string text) const {
  const TraceEntry entry = trace;
  if (!entry) return;
  text = CutWhole(std::move(text), kTextLimit - 1);
  std::u16string wide;
  if (!text.empty()) {
    wide.resize(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  entry(level, wide.empty() ? u" " : wide.c_str(), line, file, function);
}

void LoggerLibrary::Flush() const {
  if (const FlushEntry entry = flush) entry();
}

}  // namespace nvkit
