// The text of one log line, built by the client's line format ("[%tm] %mn %ti %lv ...").
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::zrlog {

struct LineFields {
  timespec time{};               // wall clock
  uint32_t threadId = 0;
  std::string_view threadName;   // as registered, UTF-8
  int32_t level = 0;
  std::string_view module;       // UTF-8
  const char* file = nullptr;
  uint32_t line = 0;
  const char* function = nullptr;
  std::u16string_view message;
};

class LineFormat {
 public:
  explicit LineFormat(std::u16string_view format);
  // Appends the line and its "\n" to `out` as UTF-8.
  void Append(std::string& out, const LineFields& f) const;
  bool UsesThreadName() const { return usesThreadName_; }

 private:
  enum class Part : uint8_t { Text, Time, Module, ThreadId, ThreadName, Level, File, Line, Function, Message };
  struct Element {
    Part part;
    std::string text;  // for Part::Text
  };
  std::vector<Element> elements_;
  bool usesThreadName_ = false;
};

// "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"; "LEVEL<n>" for other numbers.
std::string LevelName(int32_t level);
// UTF-16 appended as UTF-8 (an unpaired surrogate becomes U+FFFD).
void AppendUtf8(std::string& out, std::u16string_view text);
// Local time "YYYY-MM-DD HH:MM:SS.mmm".
void AppendLocalTime(std::string& out, const timespec& t);
// Makes the next local time conversions read TZ again.
void ResetLocalTimeCache();

}  // namespace corvane::zrlog
