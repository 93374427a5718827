// The texts of clocks and running times: a date and time through a picture that mixes the locale's
// date pictures with time tokens and blinking separators.
#pragma once
#include "windows.h"

// The text of `time` by `picture` into `out` (`outSize` characters), or the user locale's default
// date and time without a picture. The date formatting always runs for the user's default locale
// without flags, whatever `locale` and `flags` say (callers pass LOCALE_USER_DEFAULT and 0).
// Outside single quotes "f", "ff", "fff" (tenths, hundredths, milliseconds), "H", "HH", "h", "hh",
// "m", "mm", "s", "ss", "t", "tt" are the time's values; "[.]" and "[:]" show their separator in
// even seconds and a space in odd ones, "[..]" and "[::]" while the milliseconds are 500 or less.
// Returns `out`, or the text "!!! Wrong Format !!!" when the date formatter refuses the picture.
LPCWSTR FormatDateTime(LCID locale, DWORD flags, const SYSTEMTIME& time, LPCWSTR picture, LPWSTR out, INT outSize);

// A running time (100 ns) as time fields: hours not limited to 23, the date fields 0.
void ElapsedToSystemTime(LONGLONG time, SYSTEMTIME* fields);
