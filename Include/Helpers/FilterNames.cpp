#include "Helpers/FilterNames.h"

#include <cstring>
#include <strings.h>

namespace corvane {
namespace {

constexpr const char* kWhitespace = " \n\t\r";

// One token as libavfilter's tokenizer reads it: leading blanks skipped, a backslash escapes the
// next character, '...' quotes, and trailing blanks outside quotes and escapes are cut. Stops at a
// character of `terms`.
std::string Token(const char** cursor, const char* terms) {
  const char* p = *cursor + std::strspn(*cursor, kWhitespace);
  std::string out;
  size_t kept = 0;  // the length that trailing blanks may not cut into
  while (*p && !std::strchr(terms, *p)) {
    const char c = *p++;
    if (c == '\\' && *p) {
      out += *p++;
      kept = out.size();
    } else if (c == '\'') {
      while (*p && *p != '\'') out += *p++;
      if (*p) {
        ++p;
        kept = out.size();
      }
    } else {
      out += c;
    }
  }
  while (out.size() > kept && std::strchr(kWhitespace, out.back())) out.pop_back();
  *cursor = p;
  return out;
}

void SkipBlanks(const char** cursor) { *cursor += std::strspn(*cursor, kWhitespace); }

// "[label]" groups; false when a label is not closed.
bool SkipLabels(const char** cursor) {
  while (**cursor == '[') {
    ++*cursor;
    Token(cursor, "]");
    if (**cursor != ']') return false;
    ++*cursor;
    SkipBlanks(cursor);
  }
  return true;
}

}  // namespace

std::vector<std::string> FilterNamesOf(const std::string& description) {
  std::vector<std::string> names;
  const char* cursor = description.c_str();
  SkipBlanks(&cursor);
  if (std::strncmp(cursor, "sws_flags=", 10) == 0) {
    const char* end = std::strchr(cursor, ';');
    if (!end) return names;
    cursor = end + 1;
  }
  char separator = 0;
  do {
    SkipBlanks(&cursor);
    if (!SkipLabels(&cursor)) break;
    std::string name = Token(&cursor, "=,;[");
    if (const size_t at = name.find('@'); at != std::string::npos) name.resize(at);
    if (!name.empty()) names.push_back(name);
    if (*cursor == '=') {
      ++cursor;
      Token(&cursor, "[],;");
    }
    if (!SkipLabels(&cursor)) break;
    SkipBlanks(&cursor);
    separator = *cursor;
    if (separator) ++cursor;
  } while (separator == ',' || separator == ';');
  return names;
}

std::optional<std::string> RefusedFilterOf(const std::string& description) {
  for (const std::string& name : FilterNamesOf(description))
    for (const char* refused : kRefusedFilters)
      if (strcasecmp(name.c_str(), refused) == 0) return name;
  return std::nullopt;
}

}  // namespace corvane
