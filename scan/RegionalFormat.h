// Numbers, dates and times in the regional settings of a C++ locale: its decimal separator for
// real numbers, its date and time forms. Texts that must not vary ("point" texts) ask for '.'.
#pragma once
#include <chrono>
#include <locale>
#include <string>

namespace corvane::scan {

class RegionalFormat {
 public:
  // The locale's numpunct decides the separator, its time_put the date and time forms.
  explicit RegionalFormat(const std::locale& locale = std::locale());

  char DecimalSeparator() const { return m_decimal; }
  // `decimals` digits after the separator; `point` uses '.' whatever the region says.
  std::string Fixed(double value, int decimals, bool point = false) const;
  // The shortest general form of up to 15 significant digits, with the regional separator.
  std::string General(double value) const;
  // The short date, a blank and the short (no seconds) or the long time, in local time.
  std::string DateShortTime(std::chrono::system_clock::time_point when) const;
  std::string DateLongTime(std::chrono::system_clock::time_point when) const;

 private:
  std::string Put(const std::tm& tm, char spec) const;
  std::string WithSeparator(std::string text) const;

  std::locale m_locale;
  char m_decimal = '.';
};

// `decimals` digits after a point, in any region.
std::string FixedPoint(double value, int decimals);

// ISO 8601 local time with milliseconds and the offset from UTC ("Z" when it is 0).
std::string Iso8601Local(std::chrono::system_clock::time_point when);

}  // namespace corvane::scan
