// Date and time texts for a locale: day and month names and the default date and time of the
// regional settings the environment names (corvane::win::UserLocale()).
#pragma once
#include "win/base.h"

using LCID = DWORD;
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007F
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

extern "C" {
// The date of `lpDate` (the local time when null) written by the picture `lpFormat` (d, dd: the
// day; ddd, dddd: the short and long day name; M, MM: the month; MMM, MMMM: the short and long
// month name; y, yy: the year's last digits; yyy and more: the whole year; g, gg: the era; text in
// single quotes as written, '' a quote), or the locale's default date without one. Returns the
// characters written with the terminating 0, or with `cchDate` 0 the count needed. 0 on failure,
// with the last error: ERROR_INVALID_PARAMETER (an invalid date, an unknown locale, a null buffer
// with a size, a negative size), ERROR_INVALID_FLAGS (flags other than 0: no other form is
// offered), ERROR_INSUFFICIENT_BUFFER (the text does not fit).
INT GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   INT cchDate);
// The same for a time: h, hh (1-12), H, HH (0-23), m, mm, s, ss, t, tt (the first letter or the
// whole of the locale's AM/PM text); the locale's default time without a picture. An invalid
// time (hour above 23, minute or second above 59, milliseconds above 999) is
// ERROR_INVALID_PARAMETER.
INT GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   INT cchTime);
}  // extern "C"
