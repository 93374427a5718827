#include "Base/VxDateTime.h"

#include <algorithm>

#include "Base/VxClock.h"

namespace {

constexpr LONGLONG kDay = 864000000000LL;
constexpr LONGLONG kSecond = 10000000LL;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One "%d": blanks, a sign and digits; false (text unchanged) when there are no digits.
bool ReadInt(LPCWSTR& text, LONG& value) {
  LPCWSTR p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  bool negative = false;
  if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
  if (!IsDigit(*p)) return false;
  LONGLONG number = 0;
  while (IsDigit(*p)) {
    if (number < 0x7FFFFFFF) number = number * 10 + (*p - u'0');
    ++p;
  }
  if (number > 0x7FFFFFFF) number = 0x7FFFFFFF;
  value = static_cast<LONG>(negative ? -number : number);
  text = p;
  return true;
}

// "%d<sep>%d<sep>%d" into the three fields, as far as the text matches.
void ReadTriple(LPCWSTR text, char16_t separator, LONG* a, LONG* b, LONG* c) {
  LONG* fields[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*text != separator) return;
      ++text;
    }
    if (!ReadInt(text, *fields[i])) return;
  }
}

void ReadTime(VX_DATETIME* out, LPCWSTR text) {
  ReadTriple(text, u':', &out->nHour, &out->nMinute, &out->nSecond);
  LPCWSTR dot = wcschr(text, u'.');
  if (!dot) return;
  // A fraction of a second: ".5" is 500 ms, ".25" 250 ms, ".125" 125 ms.
  LONG ms = 0, scale = 100;
  for (LPCWSTR p = dot + 1; IsDigit(*p) && scale > 0; ++p, scale /= 10) ms += (*p - u'0') * scale;
  out->nMilliseconds = ms;
}

LONGLONG ToFileTime(const SYSTEMTIME& st) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Hours beyond about 11,000 years are held at that bound, so that the sum stays within 64 bits
// whatever the other fields hold (each is a 32-bit number).
constexpr LONGLONG kMaxHours = 100000000;

LONGLONG TimeOfDay(const VX_DATETIME& t) {
  const LONGLONG hours = std::clamp<LONGLONG>(t.nHour, -kMaxHours, kMaxHours);
  return t.nMilliseconds * 10000LL + (hours * 3600LL + t.nMinute * 60LL + t.nSecond) * kSecond;
}

}  // namespace

namespace VxDateTime {

VX_DATETIME* DateTimeFromStr(VX_DATETIME* out, LPCWSTR text) {
  if (!out) return out;
  *out = VX_DATETIME{};
  if (!text) return out;
  LPCWSTR blank = wcschr(text, u' ');
  LPCWSTR time = text;
  if (blank && (wcschr(text, u'/') || wcschr(text, u'-'))) {
    ReadTriple(text, wcschr(text, u'/') ? u'/' : u'-', &out->nYear, &out->nMonth, &out->nDay);
    time = blank + 1;
  }
  ReadTime(out, time);
  return out;
}

}  // namespace VxDateTime

SYSTEMTIME* DateTimeToSystemTime(SYSTEMTIME* out, const VX_DATETIME* time) {
  if (!out) return out;
  *out = SYSTEMTIME{};
  if (!time) return out;
  out->wYear = static_cast<WORD>(time->nYear);
  out->wMonth = static_cast<WORD>(time->nMonth);
  out->wDay = static_cast<WORD>(time->nDay);
  out->wHour = static_cast<WORD>(time->nHour);
  out->wMinute = static_cast<WORD>(time->nMinute);
  out->wSecond = static_cast<WORD>(time->nSecond);
  out->wMilliseconds = static_cast<WORD>(time->nMilliseconds);
  out->wDayOfWeek = 0;
  return out;
}

VX_DATETIME* DateTimeResolveAt(VX_DATETIME* out, const VX_DATETIME* in, LONGLONG* fileTime, LONGLONG localNow) {
  const VX_DATETIME now = VxDateTimeFromFileTime(localNow);
  VX_DATETIME resolved = now;
  LONGLONG moment = localNow;
  if (in) {
    resolved = *in;
    const bool timeOfDayOnly = in->nYear == 0 && in->nMonth == 0 && in->nDay == 0;
    if (resolved.nDay == 0) resolved.nDay = now.nDay;
    if (resolved.nMonth == 0) resolved.nMonth = now.nMonth;
    if (resolved.nYear == 0) resolved.nYear = now.nYear;
    SYSTEMTIME st;
    moment = ToFileTime(*DateTimeToSystemTime(&st, &resolved));
    if (timeOfDayOnly && TimeOfDay(resolved) < TimeOfDay(now) && moment != 0) {
      moment += kDay;
      resolved = VxDateTimeFromFileTime(moment);
    }
  }
  if (out) *out = resolved;
  if (fileTime) *fileTime = moment;
  return out;
}

VX_DATETIME* DateTimeResolve(VX_DATETIME* out, const VX_DATETIME* in, LONGLONG* fileTime) {
  return DateTimeResolveAt(out, in, fileTime, FileTimeLocalNow());
}

LONGLONG SysTimeToRefTime(const VX_DATETIME* time) {
  if (!time) return 0;
  if (time->nYear || time->nMonth || time->nDay) {
    LONGLONG fileTime = 0;
    DateTimeResolve(nullptr, time, &fileTime);
    return fileTime;
  }
  return TimeOfDay(*time);
}
