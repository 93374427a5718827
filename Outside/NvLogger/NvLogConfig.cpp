/*
 * Finds the logger's level by scanning the configuration text for one key, without building a JSON
 * tree. The path is chosen first, then the file is read whole and scanned as one string.
 */
#include "NvLogConfig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::nvlogger {

namespace {

size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// The end of the string that starts at `at` (just after its opening quote): the closing quote.
size_t StringEnd(std::string_view text, size_t at) {
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return at;
}

}  // namespace

uint32_t ConfigLevelParse(std::string_view json, uint32_t fallback) {
  // Walks the text keeping the nesting depth, so that only a key of the outer object counts.
  int depth = 0;
  for (size_t at = 0; at < json.size(); ++at) {
    const char c = json[at];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const size_t end = StringEnd(json, at + 1);
      const std::string_view key = json.substr(at + 1, end - at - 1);
      // Jumping to the closing quote keeps brackets inside strings out of the depth count.
      at = end;
      if (depth != 1 || key != "level") continue;
      size_t value = SkipBlanks(json, end + 1);
      // A value that reads "level" has no colon after it, so {"a":"level","level":3} still gives
      // 3.
      if (value >= json.size() || json[value] != ':') continue;
      value = SkipBlanks(json, value + 1);
      uint32_t level = 0;
      size_t digits = 0;
      // Nine digits at most keep the sum within 32 bits; a longer number gives its first nine. A
      // quoted or negative value has no digit here and gives the fallback.
      while (value < json.size() && json[value] >= '0' && json[value] <= '9' && digits < 9) {
        level = level * 10 + static_cast<uint32_t>(json[value++] - '0');
        ++digits;
      }
      return digits ? level : fallback;
    }
  }
  return fallback;
}

uint32_t ConfigLevelLoad(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kDefaultLevel;
  std::ostringstream text;
  text << in.rdbuf();
  return ConfigLevelParse(text.str(), kDefaultLevel);
}

std::filesystem::path ConfigPath(const std::filesystem::path& moduleFile) {
  // A variable that is set but empty counts as unset.
  if (const char* named = std::getenv("CORVANE_NVLOG_CONFIG"); named && *named) return named;
  return moduleFile.parent_path() / "nvlog.config.json";
}

}  // namespace corvane::nvlogger
