/*
 * Reads a client's argument text, a row of "/P7.Key=value" options, and works out log paths.
 * ParseClientArgs finds each option with NextOption, cuts out its key and value and passes them to
 * Apply, which checks the value and sets the field. Parsing never fails as a whole: an unknown key
 * or a bad value leaves the options as they were. Options apply from left to right, so a repeated
 * key ends with its last accepted value.
 */
#include "ZrLogOptions.h"

#include <cstdlib>
#include <system_error>

#include "win/text.h"
#include "win/utf.h"

namespace corvane::zrlog {
namespace {

constexpr std::u16string_view kOptionStart = u"/P7.";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Returns a narrower view of the same characters, so the result lives only as long as the caller's
// text.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && win::AsciiCaseCompare(s.substr(0, prefix.size()), prefix) == 0;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && win::AsciiCaseCompare(a, b) == 0;
}

// Position of the next option start (a "/P7." at the start of the text or after a blank) at or
// after `from`; npos when there is none.
size_t NextOption(std::u16string_view text, size_t from) {
  for (size_t i = from; i + kOptionStart.size() <= text.size(); ++i) {
    // The blank before it matters: the "/P7." inside "logs/P7.old" starts no option.
    if ((i == 0 || IsBlank(text[i - 1])) && StartsWithNoCase(text.substr(i), kOptionStart)) return i;
  }
  return std::u16string_view::npos;
}

// Decimal digits only (no sign); false when empty, malformed or above `max`.
bool ParseUnsigned(std::u16string_view s, uint64_t max, uint64_t* out) {
  s = Trim(s);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    const uint64_t d = static_cast<uint64_t>(c - u'0');
    // Tests for overflow before multiplying: with a max of 25, a 2 followed by 6 is refused as 2 >
    // (25 - 6) / 10, while 2 followed by 5 passes. The subtraction needs a max of at least 9,
    // which all callers here give.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Keys match in any case. A value that is refused leaves the field at its default or at what an
// earlier option set.
void Apply(ClientOptions& o, std::u16string_view key, std::u16string_view value) {
  uint64_t n = 0;
  if (EqualsNoCase(key, u"Pool")) {
    // 0 is refused, while other sizes outside the limits are moved to the nearest one.
    if (ParseUnsigned(value, UINT32_MAX, &n) && n > 0)
      o.poolKb = static_cast<uint32_t>(n < kMinPoolKb ? kMinPoolKb : (n > kMaxPoolKb ? kMaxPoolKb : n));
  } else if (EqualsNoCase(key, u"Trc.Verb")) {
    std::u16string_view v = Trim(value);
    if (!v.empty() && v.front() == u'-') {
      // A negative number counts as 0, so "-3" sets 0, but "-x" changes nothing.
      if (ParseUnsigned(v.substr(1), UINT32_MAX, &n)) o.verbosity = 0;
    } else if (ParseUnsigned(v, INT32_MAX, &n)) {
      o.verbosity = static_cast<int32_t>(n);
    }
  } else if (EqualsNoCase(key, u"Dir")) {
    // Dir and FileName may be set to empty, unlike Sink and Format, where an empty value is
    // ignored.
    o.dir = value;
  } else if (EqualsNoCase(key, u"FileName")) {
    o.fileName = value;
  } else if (EqualsNoCase(key, u"Roll")) {
    if (ParseSize(value, &n)) o.rollBytes = n;
  } else if (EqualsNoCase(key, u"Files")) {
    if (ParseUnsigned(value, UINT32_MAX, &n) && n > 0) o.files = static_cast<uint32_t>(n);
  } else if (EqualsNoCase(key, u"Sink")) {
    if (!value.empty()) o.sink = value;
  } else if (EqualsNoCase(key, u"Format")) {
    if (!value.empty()) o.format = value;
  }
}

}  // namespace

// Units are powers of 1024 in any case, with blanks allowed before them: "10 MB" gives 10 << 20 =
// 10485760. On false, bytes is left untouched.
bool ParseSize(std::u16string_view text, uint64_t* bytes) {
  text = Trim(text);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') ++digits;
  uint64_t n = 0;
  if (!ParseUnsigned(text.substr(0, digits), UINT64_MAX, &n) || n == 0) return false;
  const std::u16string_view unit = Trim(text.substr(digits));
  unsigned shift = 0;
  if (unit.empty() || EqualsNoCase(unit, u"b")) shift = 0;
  else if (EqualsNoCase(unit, u"kb") || EqualsNoCase(unit, u"k")) shift = 10;
  else if (EqualsNoCase(unit, u"mb") || EqualsNoCase(unit, u"m")) shift = 20;
  else if (EqualsNoCase(unit, u"gb") || EqualsNoCase(unit, u"g")) shift = 30;
  else return false;
  // Refuses a size whose shift would lose high bits; in gigabytes the largest number accepted is
  // 2^34 - 1.
  if (n > (UINT64_MAX >> shift)) return false;
  *bytes = n << shift;
  return true;
}

ClientOptions ParseClientArgs(std::u16string_view text) {
  ClientOptions o;
  size_t pos = NextOption(text, 0);
  while (pos != std::u16string_view::npos) {
    const size_t keyStart = pos + kOptionStart.size();
    // The key runs to the '=' (an option without one, or with a blank in its key, is skipped).
    size_t eq = keyStart;
    while (eq < text.size() && text[eq] != u'=' && !IsBlank(text[eq])) ++eq;
    if (eq >= text.size() || text[eq] != u'=') {
      // Goes on from where the key broke off, so the next well-formed option is still found.
      pos = NextOption(text, eq);
      continue;
    }
    const std::u16string_view key = text.substr(keyStart, eq - keyStart);
    size_t v = eq + 1;
    std::u16string_view value;
    size_t next;
    // A value in quotes runs to the closing quote, so it can hold blanks and even " /P7." without
    // starting another option.
    const size_t close = v < text.size() && text[v] == u'"' ? text.find(u'"', v + 1) : std::u16string_view::npos;
    if (close != std::u16string_view::npos) {
      value = text.substr(v + 1, close - v - 1);
      // Text between the closing quote and the next option is dropped.
      next = NextOption(text, close + 1);
    } else {
      // Without quotes the value runs to the next option, blanks included: "/P7.Dir=/var/my logs
      // /P7.Files=3" gives the folder "/var/my logs".
      next = NextOption(text, v);
      value = Trim(text.substr(v, next == std::u16string_view::npos ? std::u16string_view::npos : next - v));
      // Reached with a quote that was never closed, or one only at the end; the stray mark is not
      // part of the value.
      if (!value.empty() && value.front() == u'"') value.remove_prefix(1);
      if (!value.empty() && value.back() == u'"') value.remove_suffix(1);
    }
    Apply(o, key, value);
    pos = next;
  }
  return o;
}

// The first source that is set wins: the given folder, then the environment variable, then a
// "logs" folder beside the executable.
std::filesystem::path LogFolder(std::u16string_view dir) {
  if (!dir.empty()) return std::filesystem::path(win::PathToNative(dir));
  const char* env = std::getenv("CORVANE_LOGDIR");
  if (env && *env) return std::filesystem::path(env);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the executable's path the folder is relative to the current directory.
  if (ec) return std::filesystem::path("logs");
  return exe.parent_path() / "logs";
}

// Path separators and control characters become "_", so the prefix cannot lead into another
// folder: "cam/1" gives "cam_1".
std::string SafeFilePrefix(std::u16string_view prefix) {
  std::u16string safe(prefix);
  for (char16_t& c : safe)
    if (c == u'/' || c == u'\\' || c < 32 || c == 127) c = u'_';
  return win::ToUtf8(safe);
}

}  // namespace corvane::zrlog
