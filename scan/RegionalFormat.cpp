// Regional numbers, dates and times.
#include "RegionalFormat.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <sstream>

namespace corvane::scan {
namespace {

// Turns numbers and time points into text, either in a locale's form or in a fixed form that no
// region changes. Numbers are written by std::to_chars, which ignores locales and uses '.', and
// WithSeparator then swaps in the separator that the constructor read from the locale. Time points
// are broken down to local time here first; Put then asks the locale for a date or time form,
// while Iso8601Local lays out its own digits.
std::tm LocalTm(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// A text that does not fit the 64 characters makes to_chars fail and comes back as "0", as 1e80 in
// fixed form would. to_chars writes no terminator, so the string is built up to `end`.
std::string ToChars(double value, std::chars_format format, int precision) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, format, precision);
  if (ec != std::errc()) return "0";
  return std::string(text, end);
}

}  // namespace

RegionalFormat::RegionalFormat(const std::locale& locale) : m_locale(locale) {
  m_decimal = std::use_facet<std::numpunct<char>>(m_locale).decimal_point();
}

std::string RegionalFormat::WithSeparator(std::string text) const {
  for (char& c : text)
    if (c == '.') c = m_decimal;
  return text;
}

std::string FixedPoint(double value, int decimals) {
  // NaN and infinity count as 0 but keep their decimals: with 1 decimal they give "0.0".
  return ToChars(std::isfinite(value) ? value : 0.0, std::chars_format::fixed, decimals);
}

std::string RegionalFormat::Fixed(double value, int decimals, bool point) const {
  std::string text = FixedPoint(value, decimals);
  return point ? text : WithSeparator(std::move(text));
}

std::string RegionalFormat::General(double value) const {
  if (!std::isfinite(value)) return "0";
  // 15 significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", with a comma in a region
  // that uses one.
  return WithSeparator(ToChars(value, std::chars_format::general, 15));
}

std::string RegionalFormat::Put(const std::tm& tm, char spec) const {
  std::ostringstream out;
  // The facet is handed this stream as its formatting context, so the stream must carry the same
  // locale.
  out.imbue(m_locale);
  std::use_facet<std::time_put<char>>(m_locale).put(std::ostreambuf_iterator<char>(out), out, ' ', &tm, spec);
  return out.str();
}

std::string RegionalFormat::DateLongTime(std::chrono::system_clock::time_point when) const {
  const std::tm tm = LocalTm(when);
  return Put(tm, 'x') + " " + Put(tm, 'X');
}

std::string RegionalFormat::DateShortTime(std::chrono::system_clock::time_point when) const {
  const std::tm tm = LocalTm(when);
  // The region's time form without its seconds: the separator and two digits after the minutes.
  std::string time = Put(tm, 'X');
  char seconds[8];
  std::snprintf(seconds, sizeof seconds, "%02d", tm.tm_sec);
  char minutes[8];
  std::snprintf(minutes, sizeof minutes, "%02d", tm.tm_min);
  // Looks for the minutes with the seconds right behind them: 14:05:09 matches "05" at 3 and
  // becomes "14:05". In 05:05:09 the hour matches first, but "05" follows it instead of "09", so
  // the search goes on. A form with no such match keeps its text.
  for (size_t m = time.find(minutes); m != std::string::npos; m = time.find(minutes, m + 1)) {
    // The length test comes first, as it keeps the two reads after it inside the text.
    const bool secondsFollow = m + 5 <= time.size() && !std::isdigit(static_cast<unsigned char>(time[m + 2])) &&
                               time.compare(m + 3, 2, seconds) == 0;
    if (secondsFollow) {
      time.erase(m + 2, 3);
      break;
    }
  }
  return Put(tm, 'x') + " " + time;
}

std::string Iso8601Local(std::chrono::system_clock::time_point when) {
  const std::tm tm = LocalTm(when);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  std::string out = text;
  const long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
  if (offset == 0) return out + "Z";
  // The sign is written apart, so the division works on the absolute value: -210 minutes become
  // "-03:30".
  const long a = std::labs(offset);
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 60, a % 60);
  return out + text;
}

}  // namespace corvane::scan
