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

std::vector<FilterCall> FilterCallsOf(const std::string& description) {
  std::vector<FilterCall> calls;
  const char* cursor = description.c_str();
  SkipBlanks(&cursor);
  if (std::strncmp(cursor, "sws_flags=", 10) == 0) {
    const char* end = std::strchr(cursor, ';');
    if (!end) return calls;
    cursor = end + 1;
  }
  char separator = 0;
  do {
    SkipBlanks(&cursor);
    if (!SkipLabels(&cursor)) break;
    FilterCall call{Token(&cursor, "=,;["), {}};
    if (const size_t at = call.name.find('@'); at != std::string::npos) call.name.resize(at);
    if (*cursor == '=') {
      ++cursor;
      call.arguments = Token(&cursor, "[],;");
    }
    if (!call.name.empty()) calls.push_back(std::move(call));
    if (!SkipLabels(&cursor)) break;
    SkipBlanks(&cursor);
    separator = *cursor;
    if (separator) ++cursor;
  } while (separator == ',' || separator == ';');
  return calls;
}

std::vector<std::string> FilterNamesOf(const std::string& description) {
  std::vector<std::string> names;
  for (FilterCall& call : FilterCallsOf(description)) names.push_back(std::move(call.name));
  return names;
}

std::optional<std::string> RefusedFilterOf(const std::string& description) {
  for (const std::string& name : FilterNamesOf(description))
    for (const char* refused : kRefusedFilters)
      if (strcasecmp(name.c_str(), refused) == 0) return name;
  return std::nullopt;
}

}  // namespace corvane
