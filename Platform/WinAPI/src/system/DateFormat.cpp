// GetDateFormatW and GetTimeFormatW: date and time pictures written with the names and default
// formats of the regional settings the environment names.
#include <chrono>
#include <ctime>
#include <locale>
#include <sstream>
#include <string>

#include "win/datetime.h"
#include "win/time.h"
#include "win/userlocale.h"
#include "win/utf.h"

namespace {

// The locale a locale identifier stands for; false for one this layer does not know.
bool LocaleOf(LCID id, std::locale& locale) {
  switch (id) {
    case LOCALE_NEUTRAL:
    case LOCALE_USER_DEFAULT:
    case LOCALE_SYSTEM_DEFAULT:
      locale = corvane::win::UserLocale();
      return true;
    case LOCALE_INVARIANT:
      locale = std::locale::classic();
      return true;
    default:
      return false;
  }
}

// One strftime conversion of the locale, as UTF-16.
std::u16string LocaleText(const std::locale& locale, const std::tm& tm, const char* pattern) {
  std::ostringstream out;
  out.imbue(locale);
  const std::string_view p(pattern);
  std::use_facet<std::time_put<char>>(locale).put(std::ostreambuf_iterator<char>(out), out, ' ', &tm, p.data(),
                                                  p.data() + p.size());
  return corvane::win::ToUtf16(out.str());
}

std::u16string Number(int value, int digits) {
  std::u16string text = corvane::win::ToUtf16(std::to_string(value));
  while (static_cast<int>(text.size()) < digits) text.insert(text.begin(), u'0');
  return text;
}

// Walks a picture: text in single quotes (and '' as a quote) is copied, each run of one letter
// goes to `letters` with its length, any other character is copied.
template <typename Letters>
std::u16string PictureWrite(std::u16string_view picture, Letters&& letters) {
  std::u16string out;
  for (size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
        out += u'\'';
        i += 2;
        continue;
      }
      for (++i; i < picture.size(); ++i) {
        if (picture[i] != u'\'') {
          out += picture[i];
        } else if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
          out += u'\'';
          ++i;
        } else {
          break;
        }
      }
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (!letters(c, static_cast<int>(run), out)) out.append(run, c);
    i += run;
  }
  return out;
}

// The result as the two calls give it: the count with the terminating 0 (the count needed when the
// size is 0), else 0 with the last error.
INT Deliver(const std::u16string& text, LPWSTR buffer, INT size) {
  const INT need = static_cast<INT>(text.size()) + 1;
  if (size == 0) return need;
  if (size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return need;
}

// The checks the two calls share, and the fields of the time given or of the local time now.
bool Prepare(LCID id, DWORD flags, const SYSTEMTIME* given, LPWSTR buffer, INT size, std::locale& locale,
             SYSTEMTIME& time) {
  if (size < 0 || (size > 0 && !buffer) || !LocaleOf(id, locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
  }
  if (given) time = *given;
  else GetLocalTime(&time);
  return true;
}

std::tm TmOf(const SYSTEMTIME& t, unsigned weekday) {
  std::tm tm{};
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_wday = static_cast<int>(weekday);
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute;
  tm.tm_sec = t.wSecond;
  return tm;
}

}  // namespace

extern "C" {

INT GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   INT cchDate) {
  std::locale locale;
  SYSTEMTIME t{};
  if (!Prepare(Locale, dwFlags, lpDate, lpDateStr, cchDate, locale, t)) return 0;
  using namespace std::chrono;
  const year_month_day date{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
  if (!date.ok() || t.wYear == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::tm tm = TmOf(t, weekday{sys_days{date}}.c_encoding());
  if (!lpFormat) return Deliver(LocaleText(locale, tm, "%x"), lpDateStr, cchDate);
  const auto letters = [&](char16_t c, int run, std::u16string& out) {
    switch (c) {
      case u'd':
        out += run <= 2 ? Number(t.wDay, run) : LocaleText(locale, tm, run == 3 ? "%a" : "%A");
        return true;
      case u'M':
        out += run <= 2 ? Number(t.wMonth, run) : LocaleText(locale, tm, run == 3 ? "%b" : "%B");
        return true;
      case u'y':
        out += run <= 2 ? Number(t.wYear % 100, run) : Number(t.wYear, 1);
        return true;
      case u'g':
        out += u"A.D.";
        return true;
      default:
        return false;
    }
  };
  return Deliver(PictureWrite(lpFormat, letters), lpDateStr, cchDate);
}

INT GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   INT cchTime) {
  std::locale locale;
  SYSTEMTIME t{};
  if (!Prepare(Locale, dwFlags, lpTime, lpTimeStr, cchTime, locale, t)) return 0;
  if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::tm tm = TmOf(t, 0);
  if (!lpFormat) return Deliver(LocaleText(locale, tm, "%X"), lpTimeStr, cchTime);
  const auto letters = [&](char16_t c, int run, std::u16string& out) {
    const int digits = run >= 2 ? 2 : 1;
    switch (c) {
      case u'h':
        out += Number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, digits);
        return true;
      case u'H':
        out += Number(t.wHour, digits);
        return true;
      case u'm':
        out += Number(t.wMinute, digits);
        return true;
      case u's':
        out += Number(t.wSecond, digits);
        return true;
      case u't': {
        const std::u16string marker = LocaleText(locale, tm, "%p");
        out += run >= 2 ? marker : marker.substr(0, 1);
        return true;
      }
      default:
        return false;
    }
  };
  return Deliver(PictureWrite(lpFormat, letters), lpTimeStr, cchTime);
}

}  // extern "C"
