// The client argument text of the trace module ("/P7.Pool=16384 /P7.Dir=\"...\" ..."), read into
// options with the defaults for what is missing or unreadable (see P7_Client.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::zrlog {

inline constexpr uint32_t kDefaultPoolKb = 16384;
inline constexpr uint32_t kMinPoolKb = 16;
inline constexpr uint32_t kMaxPoolKb = 1048576;
inline constexpr uint64_t kDefaultRollBytes = 100ull << 20;
inline constexpr uint32_t kDefaultFiles = 10;
inline constexpr char16_t kDefaultFormat[] = u"[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms";

struct ClientOptions {
  uint32_t poolKb = kDefaultPoolKb;
  int32_t verbosity = 0;
  std::u16string dir;       // empty: the default folder
  std::u16string fileName;  // the file name prefix
  uint64_t rollBytes = kDefaultRollBytes;
  uint32_t files = kDefaultFiles;
  std::u16string sink = u"FileTxt";
  std::u16string format = kDefaultFormat;
};

ClientOptions ParseClientArgs(std::u16string_view text);

// "100mb", "2 KB", "4096": bytes; false for an empty, zero, malformed or overflowing text.
bool ParseSize(std::u16string_view text, uint64_t* bytes);

// The folder of the log files: `dir` when given, else $CORVANE_LOGDIR, else "logs" beside the
// executable.
std::filesystem::path LogFolder(std::u16string_view dir);

// The file name prefix with path separators and control characters replaced by '_'.
std::string SafeFilePrefix(std::u16string_view prefix);

}  // namespace corvane::zrlog
