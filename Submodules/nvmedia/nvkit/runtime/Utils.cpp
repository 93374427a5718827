/*
 * Turns numbers into 32-bit rationals, compares and splits texts byte by byte, loads files, prints
 * the time of day and locates the running modules. Case-insensitive comparisons go through
 * str_is_same down to one ASCII folding helper, so the locale has no influence on them. The path
 * getters share ModulePath and pass its error on instead of throwing it away. The functions keep
 * no state of their own between calls, and optional output pointers are written only when the
 * caller gives them.
 */
#include "nvkit/runtime/Utils.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <numeric>
#include <sstream>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Time.h"
#include "windows.h"
#include "win/utf.h"

namespace nvutils {

namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 sequences stay intact.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameChar(char a, char b, bool ignoreCase) { return ignoreCase ? LowerAscii(a) == LowerAscii(b) : a == b; }

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

nvkit::nvbase::NvResult<std::filesystem::path> ModulePath(HMODULE module) {
  std::u16string buffer(4096, u'\0');
  const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A return equal to the buffer size means the path was cut off, so it counts as a failure just
  // like 0.
  if (n == 0 || n >= buffer.size()) return {nvkit::make_com_error_code(HRESULT_FROM_WIN32(GetLastError()))};
  buffer.resize(n);
  return std::filesystem::path(corvane::win::ToUtf8(buffer));
}

}  // namespace

// The signs stay where they were, since g is positive: (6, -4) gives 3:-2 and 2. Clamping comes
// after the division, so 90000:3003 fits as 30000:1001.
std::pair<Rational, int64_t> reduce(int64_t a, int64_t b) {
  const int64_t g = std::gcd(a, b);
  if (g == 0) return {Rational{0, 0}, 0};
  return {Rational{Clamp32(a / g), Clamp32(b / g)}, g};
}

Rational dbl2rat(double x, std::vector<Rational> candidates, double tolerance) {
  // NaN would slip past the range test below and reach the integer cast.
  if (!std::isfinite(x)) return {0, 1};
  const Rational* best = nullptr;
  double bestError = 0;
  for (const Rational& c : candidates) {
    if (c.den == 0) continue;
    const double error = std::fabs(x - static_cast<double>(c.num) / c.den);
    // The strict comparison lets the earlier candidate win a tie.
    if (error <= tolerance && (!best || error < bestError)) {
      best = &c;
      bestError = error;
    }
  }
  if (best) return *best;
  // Convergents h/k of the continued fraction of x, until one lies within the tolerance.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double rest = x;
  // With x = 29.97 and tolerance 0.001 the steps give 29/1, 30/1, then 989/33, which is off by
  // about 0.0003 and ends the loop.
  for (int step = 0; step < 64; ++step) {
    const double whole = std::floor(rest);
    if (std::fabs(whole) > INT32_MAX) break;
    const auto a = static_cast<int64_t>(whole);
    const int64_t h2 = a * h1 + h0, k2 = a * k1 + k0;
    // Leaving before the shift keeps the last convergent that fits 32 bits, even if it misses the
    // tolerance.
    if (std::llabs(h2) > INT32_MAX || k2 > INT32_MAX) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    if (std::fabs(x - static_cast<double>(h1) / static_cast<double>(k1)) <= tolerance) break;
    const double frac = rest - whole;
    // A whole rest has no further terms, and its reciprocal would divide by zero.
    if (frac <= 0) break;
    rest = 1.0 / frac;
  }
  // The denominator is still 0 only if the very first whole part was out of range; 3e9 ends as
  // 2147483647:1.
  if (k1 == 0) return {Clamp32(static_cast<int64_t>(std::llround(x))), 1};
  return {static_cast<int32_t>(h1), static_cast<int32_t>(k1)};
}

std::string str_format_captured(const char* format, const corvane::win::FormatArg* args, size_t count) {
  return format ? corvane::win::detail::PrintStringA(format, args, count) : std::string();
}

std::string str_snake_case(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += LowerAscii(c);
    } else {
      out += c;
    }
  }
  return out;
}

std::string str_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string str_append(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    // Testing the output, not the index, avoids a leading separator after skipped empty texts.
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

bool str_is_same(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameChar(a[i], b[i], ignoreCase)) return false;
  return true;
}

int64_t str_find(std::string_view text, std::string_view part, bool ignoreCase, size_t start) {
  // The start is checked first so that the subtraction cannot wrap. An empty part matches at
  // start, even at the end of the text.
  if (start > text.size() || part.size() > text.size() - start) return -1;
  for (size_t i = start; i + part.size() <= text.size(); ++i)
    if (str_is_same(text.substr(i, part.size()), part, ignoreCase)) return static_cast<int64_t>(i);
  return -1;
}

bool str_is_prefix(std::string_view text, std::string_view prefix, std::string* rest) {
  if (prefix.size() > text.size() || !str_is_same(text.substr(0, prefix.size()), prefix, true)) return false;
  if (rest) *rest = text.substr(prefix.size());
  return true;
}

bool str_is_postfix(std::string_view text, std::string_view suffix, std::string* rest) {
  if (suffix.size() > text.size() || text.substr(text.size() - suffix.size()) != suffix) return false;
  if (rest) *rest = text.substr(0, text.size() - suffix.size());
  return true;
}

// An empty file also yields an empty text, but leaves `error` untouched.
std::string str_load(const std::filesystem::path& path, int /*mode*/, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path.string();
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + path.string();
    return {};
  }
  return text.str();
}

std::string str_time_now(bool utc, bool milliseconds, int64_t offsetMs) {
  // 100-ns units since 1601 to milliseconds since 1970.
  const int64_t ms = (nvkit::SystemTimeNow() - 116444736000000000LL) / 10000 + offsetMs;
  // Rounds down for times before 1970 too, keeping the millisecond part in 0..999: -1 ms becomes
  // second -1 and 999 ms.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    // localtime_r need not read TZ itself.
    tzset();
    localtime_r(&seconds, &parts);
  }
  const int msPart = static_cast<int>(ms - static_cast<int64_t>(seconds) * 1000);
  return milliseconds ? str_format("%.2d:%.2d:%.2d.%.3d", parts.tm_hour, parts.tm_min, parts.tm_sec, msPart)
                      : str_format("%.2d:%.2d:%.2d", parts.tm_hour, parts.tm_min, parts.tm_sec);
}

bool is_protocol(std::string_view url, std::string* protocol, std::string* rest) {
  if (url.size() <= 2) return false;
  const size_t at = url.find("://");
  if (at == std::string_view::npos) return false;
  if (protocol) *protocol = url.substr(0, at);
  if (rest) *rest = url.substr(at + 3);
  return true;
}

// Splits into locals, so `rest` is unchanged without a match.
size_t is_protocols(std::string_view url, const std::vector<std::string>& protocols, std::string* rest) {
  std::string protocol, after;
  if (!is_protocol(url, &protocol, &after)) return 0;
  for (size_t i = 0; i < protocols.size(); ++i) {
    if (str_is_same(protocol, protocols[i], false)) {
      if (rest) *rest = std::move(after);
      return i + 1;
    }
  }
  return 0;
}

nvkit::nvbase::NvResult<std::filesystem::path> GetCurrentProcessPath() { return ModulePath(nullptr); }

nvkit::nvbase::NvResult<std::filesystem::path> GetCurrentProcessFilename() {
  auto path = GetCurrentProcessPath();
  if (!path) return path;
  return path.Value().filename();
}

nvkit::nvbase::NvResult<std::filesystem::path> GetCurrentProcessFolder() {
  auto path = GetCurrentProcessPath();
  if (!path) return path;
  return path.Value().parent_path();
}

nvkit::nvbase::NvResult<std::filesystem::path> GetLibraryFolder() {
  HMODULE self = nullptr;
  // The function's own address identifies the module; the reference count is left alone, so no
  // release is due.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&GetLibraryFolder), &self))
    return {nvkit::make_com_error_code(HRESULT_FROM_WIN32(GetLastError()))};
  auto path = ModulePath(self);
  if (!path) return path;
  return path.Value().parent_path();
}

}  // namespace nvutils
