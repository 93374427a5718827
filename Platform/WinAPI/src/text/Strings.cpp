// The char16_t string subset: the C library's wide names, the Windows API's lstr*/Char* calls and
// the C runtime's case-blind compares. Case folding is ASCII only; order is code-unit order.
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "win/text.h"

using corvane::win::AsciiLower;
using corvane::win::AsciiUpper;

namespace {

constexpr char AsciiLowerA(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Reduces a difference to -1, 0 or 1, so lstrcmpiW answers in the same range as lstrcmpW, while
// _wcsicmp hands back the raw difference.
int Sign(int v) { return (v > 0) - (v < 0); }

// Difference of the first differing units after lowering, over at most count units.
int CaseDiff(const char16_t* a, const char16_t* b, size_t count) {
  // Passing the largest size_t as count makes the compare unbounded in practice: the terminator
  // ends it.
  for (size_t i = 0; i < count; ++i) {
    const int d = AsciiLower(a[i]) - AsciiLower(b[i]);
    // Testing a alone is enough: with d at 0, b ends here too. "ab" against "A" gives 'b' - 0 = 98
    // at the second unit.
    if (d != 0 || a[i] == 0) return d;
  }
  return 0;
}

int CaseDiffA(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The casts to unsigned char make bytes from 0x80 up sort after ASCII even where char is
    // signed: 0xE9 against 'z' gives 233 - 122 = 111, not a negative number.
    const int d = static_cast<unsigned char>(AsciiLowerA(a[i])) - static_cast<unsigned char>(AsciiLowerA(b[i]));
    if (d != 0 || a[i] == 0) return d;
  }
  return 0;
}

// True when the pointer's value fits in 16 bits, which marks a character passed in place of a
// string. Null falls in this range too.
bool IsCharValue(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

}  // namespace

namespace corvane::win {

// The views carry their lengths, so a zero unit inside one is compared like any other and does not
// end the loop.
int AsciiCaseCompare(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = AsciiLower(a[i]);
    const char16_t y = AsciiLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal common parts the shorter view sorts first.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace corvane::win

// Eight characters at a time once the pointer is 16-byte aligned: an aligned load never crosses
// into the next page, so reading past the terminator inside the last load is safe (the address and
// thread sanitizers do not know that, so they do not look at this function).
__attribute__((no_sanitize("address", "thread"))) size_t wcslen(const char16_t* s) {
  const char16_t* p = s;
#if defined(__SSE2__)
  // Single steps up to the 16-byte boundary that _mm_load_si128 requires.
  for (; reinterpret_cast<uintptr_t>(p) & 15; ++p)
    if (!*p) return static_cast<size_t>(p - s);
  const __m128i zero = _mm_setzero_si128();
  for (;; p += 8) {
    const __m128i chars = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    // The mask has one bit per byte, so two per character, and the lowest set bit marks the first
    // zero. A terminator in the third character gives bits 4 and 5, and 4 / 2 = 2.
    if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(chars, zero)))
      return static_cast<size_t>(p - s) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits))) / 2;
  }
#else
  while (*p) ++p;
  return static_cast<size_t>(p - s);
#endif
}

// The bound is tested before the read, so s[max] is never touched.
size_t wcsnlen(const char16_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// The assignment comes before the test, so the terminator is copied too; dest needs wcslen(src) +
// 1 units.
char16_t* wcscpy(char16_t* dest, const char16_t* src) {
  char16_t* d = dest;
  while ((*d++ = *src++) != 0) {
  }
  return dest;
}

char16_t* wcsncpy(char16_t* dest, const char16_t* src, size_t count) {
  size_t i = 0;
  for (; i < count && src[i]; ++i) dest[i] = src[i];
  // Pads the rest with zeros. With count 3, "a" becomes a, 0, 0, but "abcd" becomes a, b, c with
  // no terminator.
  for (; i < count; ++i) dest[i] = 0;
  return dest;
}

char16_t* wcscat(char16_t* dest, const char16_t* src) {
  wcscpy(dest + wcslen(dest), src);
  return dest;
}

char16_t* wcsncat(char16_t* dest, const char16_t* src, size_t count) {
  char16_t* d = dest + wcslen(dest);
  size_t i = 0;
  for (; i < count && src[i]; ++i) d[i] = src[i];
  // The terminator comes on top of count, so dest needs room for its old length + count + 1 units.
  d[i] = 0;
  return dest;
}

int wcscmp(const char16_t* a, const char16_t* b) { return wcsncmp(a, b, static_cast<size_t>(-1)); }

int wcsncmp(const char16_t* a, const char16_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) break;
  }
  return 0;
}

const char16_t* wcschr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    // Matching before the end test lets a search for 0 find the terminator.
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

const char16_t* wcsrchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) return found;
  }
}

const char16_t* wcsstr(const char16_t* s, const char16_t* find) {
  const size_t n = wcslen(find);
  if (n == 0) return s;
  for (; *s; ++s) {
    // A tail shorter than find is no danger: wcsncmp stops at its terminator.
    if (*s == *find && wcsncmp(s, find, n) == 0) return s;
  }
  return nullptr;
}

const char16_t* wcspbrk(const char16_t* s, const char16_t* set) {
  s += wcscspn(s, set);
  return *s ? s : nullptr;
}

// s[n] is tested first because wcschr(set, 0) would match the set's own terminator and run past
// the end.
size_t wcsspn(const char16_t* s, const char16_t* set) {
  size_t n = 0;
  while (s[n] && wcschr(set, s[n])) ++n;
  return n;
}

size_t wcscspn(const char16_t* s, const char16_t* set) {
  size_t n = 0;
  while (s[n] && !wcschr(set, s[n])) ++n;
  return n;
}

extern "C" {

int _wcsicmp(const char16_t* a, const char16_t* b) {
  // A null argument yields _NLSCMPERROR with errno set, which callers must tell apart from an
  // ordering.
  if (!a || !b) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  return CaseDiff(a, b, static_cast<size_t>(-1));
}

int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count) {
  if (!a || !b) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  return CaseDiff(a, b, count);
}

char16_t* _wcslwr(char16_t* s) {
  for (char16_t* p = s; p && *p; ++p) *p = AsciiLower(*p);
  return s;
}

char16_t* _wcsupr(char16_t* s) {
  for (char16_t* p = s; p && *p; ++p) *p = AsciiUpper(*p);
  return s;
}

char16_t* _wcsdup(const char16_t* s) {
  if (!s) return nullptr;
  // The + 1 takes the terminator along. The copy comes from malloc, so the caller releases it with
  // free.
  const size_t bytes = (wcslen(s) + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(std::malloc(bytes));
  if (copy) std::memcpy(copy, s, bytes);
  return copy;
}

int _stricmp(const char* a, const char* b) {
  if (!a || !b) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  return CaseDiffA(a, b, static_cast<size_t>(-1));
}

int _strnicmp(const char* a, const char* b, size_t count) {
  if (!a || !b) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  return CaseDiffA(a, b, count);
}

char* _strdup(const char* s) { return s ? strdup(s) : nullptr; }

int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(wcslen(s)) : 0; }

LPWSTR lstrcpyW(LPWSTR dest, LPCWSTR src) { return dest && src ? wcscpy(dest, src) : nullptr; }

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength) {
  if (!dest || !src) return nullptr;
  if (maxLength <= 0) return dest;
  int i = 0;
  // maxLength counts the terminator: 3 with "abcd" gives "ab".
  for (; i < maxLength - 1 && src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

LPWSTR lstrcatW(LPWSTR dest, LPCWSTR src) { return dest && src ? wcscat(dest, src) : nullptr; }

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  // Null sorts before any string, and two nulls are equal.
  if (!a || !b) return a == b ? 0 : a ? 1 : -1;
  return wcscmp(a, b);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b ? 0 : a ? 1 : -1;
  return Sign(CaseDiff(a, b, static_cast<size_t>(-1)));
}

LPWSTR CharLowerW(LPWSTR s) {
  // A character comes back the way it came, inside the pointer: 0x41 returns 0x61. Real strings
  // are changed in place.
  if (IsCharValue(s)) {
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(AsciiLower(static_cast<char16_t>(reinterpret_cast<uintptr_t>(s)))));
  }
  return _wcslwr(s);
}

LPWSTR CharUpperW(LPWSTR s) {
  if (IsCharValue(s)) {
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(AsciiUpper(static_cast<char16_t>(reinterpret_cast<uintptr_t>(s)))));
  }
  return _wcsupr(s);
}

}  // extern "C"
