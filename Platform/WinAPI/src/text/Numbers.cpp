// Number parsing on char16_t, as Windows' C library does it, independent of the process locale.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "text/TextCore.h"

namespace corvane::win::text {

ParsedInteger ScanInteger(const char16_t* s, size_t max, int base) {
  ParsedInteger r;
  size_t i = 0;
  if (i < max && (s[i] == u'+' || s[i] == u'-')) r.negative = s[i++] == u'-';
  if ((base == 0 || base == 16) && i + 2 < max && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
      DigitValue(s[i + 2]) < 16) {
    i += 2;
    base = 16;
  } else if (base == 0) {
    base = i < max && s[i] == u'0' ? 8 : 10;
  }
  const size_t first = i;
  const auto b = static_cast<unsigned>(base);
  for (unsigned d; i < max && (d = DigitValue(s[i])) < b; ++i) {
    if (r.magnitude > (UINT64_MAX - d) / b) r.overflow = true;
    r.magnitude = r.overflow ? UINT64_MAX : r.magnitude * b + d;
  }
  if (i == first) return ParsedInteger{};
  r.consumed = i;
  return r;
}

namespace {

constexpr bool IsHex(char16_t c) { return DigitValue(c) < 16; }

// Case-blind match of an ASCII lower-case word at s[i..].
bool MatchWord(const char16_t* s, size_t i, size_t max, const char* word) {
  for (; *word; ++word, ++i) {
    if (i >= max || AsciiLower(s[i]) != static_cast<char16_t>(*word)) return false;
  }
  return true;
}

}  // namespace

size_t ScanFloat(const char16_t* s, size_t max, std::string* ascii) {
  // at(k) is only asked for k just past characters already seen, so it never reads beyond the
  // terminator.
  auto at = [&](size_t k) -> char16_t { return k < max ? s[k] : u'\0'; };
  size_t i = 0;
  if (at(i) == u'+' || at(i) == u'-') ++i;
  size_t end = 0;
  if (MatchWord(s, i, max, "inf")) {
    end = i + 3;
    if (MatchWord(s, end, max, "inity")) end += 5;
  } else if (MatchWord(s, i, max, "nan")) {
    end = i + 3;
    if (at(end) == u'(') {
      size_t k = end + 1;
      while (DigitValue(at(k)) < 36 || at(k) == u'_') ++k;
      if (at(k) == u')') end = k + 1;
    }
  } else if (at(i) == u'0' && (at(i + 1) == u'x' || at(i + 1) == u'X') &&
             (IsHex(at(i + 2)) || (at(i + 2) == u'.' && IsHex(at(i + 3))))) {
    size_t k = i + 2;
    while (IsHex(at(k))) ++k;
    if (at(k) == u'.') {
      ++k;
      while (IsHex(at(k))) ++k;
    }
    end = k;
    if (at(k) == u'p' || at(k) == u'P') {
      ++k;
      if (at(k) == u'+' || at(k) == u'-') ++k;
      if (IsDigit(at(k))) {
        while (IsDigit(at(k))) ++k;
        end = k;
      }
    }
  } else {
    size_t k = i;
    size_t digits = 0;
    for (; IsDigit(at(k)); ++k) ++digits;
    if (at(k) == u'.') {
      ++k;
      for (; IsDigit(at(k)); ++k) ++digits;
    }
    if (digits == 0) return 0;
    end = k;
    if (at(k) == u'e' || at(k) == u'E') {
      ++k;
      if (at(k) == u'+' || at(k) == u'-') ++k;
      if (IsDigit(at(k))) {
        while (IsDigit(at(k))) ++k;
        end = k;
      }
    }
  }
  ascii->assign(end, '\0');
  for (size_t k = 0; k < end; ++k) (*ascii)[k] = static_cast<char>(s[k]);
  return end;
}

namespace {

constexpr size_t kNoLimit = static_cast<size_t>(-1);

// The C library's strto* rules for an integer of `bits` bits; returns the result's bits.
uint64_t ParseInteger(const char16_t* s, char16_t** end, int base, int bits, bool isSigned) {
  if (end) *end = const_cast<char16_t*>(s);
  if (!s || (base != 0 && (base < 2 || base > 36))) {
    errno = EINVAL;
    return 0;
  }
  size_t i = 0;
  while (IsSpace(s[i])) ++i;
  const ParsedInteger p = ScanInteger(s + i, kNoLimit, base);
  if (p.consumed == 0) return 0;
  if (end) *end = const_cast<char16_t*>(s + i + p.consumed);
  if (isSigned) {
    const uint64_t limit = bits == 32 ? INT32_MAX : INT64_MAX;
    if (p.negative) {
      if (p.overflow || p.magnitude > limit + 1) {
        errno = ERANGE;
        return 0 - (limit + 1);
      }
      return 0 - p.magnitude;
    }
    if (p.overflow || p.magnitude > limit) {
      errno = ERANGE;
      return limit;
    }
    return p.magnitude;
  }
  const uint64_t limit = bits == 32 ? UINT32_MAX : UINT64_MAX;
  if (p.overflow || p.magnitude > limit) {
    errno = ERANGE;
    return limit;
  }
  return (p.negative ? 0 - p.magnitude : p.magnitude) & limit;
}

template <class T, T (*Convert)(const char*, char**, locale_t)>
T ParseFloat(const char16_t* s, char16_t** end) {
  if (end) *end = const_cast<char16_t*>(s);
  if (!s) {
    errno = EINVAL;
    return 0;
  }
  size_t i = 0;
  while (IsSpace(s[i])) ++i;
  std::string ascii;
  const size_t n = ScanFloat(s + i, kNoLimit, &ascii);
  if (n == 0) return 0;
  if (end) *end = const_cast<char16_t*>(s + i + n);
  return Convert(ascii.c_str(), nullptr, CLocale());
}

}  // namespace
}  // namespace corvane::win::text

using corvane::win::text::ParseInteger;

LONG wcstol(const char16_t* s, char16_t** end, int base) {
  return static_cast<LONG>(ParseInteger(s, end, base, 32, true));
}
ULONG wcstoul(const char16_t* s, char16_t** end, int base) {
  return static_cast<ULONG>(ParseInteger(s, end, base, 32, false));
}
int64_t wcstoll(const char16_t* s, char16_t** end, int base) {
  return static_cast<int64_t>(ParseInteger(s, end, base, 64, true));
}
uint64_t wcstoull(const char16_t* s, char16_t** end, int base) { return ParseInteger(s, end, base, 64, false); }
double wcstod(const char16_t* s, char16_t** end) {
  return corvane::win::text::ParseFloat<double, strtod_l>(s, end);
}
float wcstof(const char16_t* s, char16_t** end) { return corvane::win::text::ParseFloat<float, strtof_l>(s, end); }

extern "C" {

int64_t _wcstoi64(const char16_t* s, char16_t** end, int base) { return wcstoll(s, end, base); }
uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base) { return wcstoull(s, end, base); }
int _wtoi(const char16_t* s) { return wcstol(s, nullptr, 10); }
LONG _wtol(const char16_t* s) { return wcstol(s, nullptr, 10); }
int64_t _wtoi64(const char16_t* s) { return wcstoll(s, nullptr, 10); }
double _wtof(const char16_t* s) { return wcstod(s, nullptr); }

}  // extern "C"
