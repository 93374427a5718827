// Text: code-page conversion, the char16_t string subset of the C library and of the Windows API,
// number parsing, a small scanf and the printf dialect the system's messages are written in.
// Case folding is ASCII only: names match without regard to the case of ASCII letters.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "win/base.h"

using errno_t = int;
using LPCCH = const CHAR*;
using LPCWCH = const WCHAR*;

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef _NLSCMPERROR
#define _NLSCMPERROR 2147483647
#endif

// ---- code pages ----
// Every ANSI/OEM code page is UTF-8 here; the single-byte Windows pages 874 and 1250 to 1258 are
// one byte a character; UTF-7 is known too.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001
#define CP_WESTERN 1252

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// ---- safe string results ----
#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER CORVANE_HR(0x8007007A)
#define STRSAFE_E_INVALID_PARAMETER CORVANE_HR(0x80070057)

extern "C" {

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);

// ---- strings (C runtime names without a C library counterpart here) ----
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count);
char16_t* _wcslwr(char16_t* s);
char16_t* _wcsupr(char16_t* s);
char16_t* _wcsdup(const char16_t* s);  // free() it
errno_t wcscpy_s(char16_t* dest, size_t size, const char16_t* src);
errno_t wcsncpy_s(char16_t* dest, size_t size, const char16_t* src, size_t count);
errno_t wcscat_s(char16_t* dest, size_t size, const char16_t* src);

int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);
char* _strdup(const char* s);  // free() it
errno_t strcpy_s(char* dest, size_t size, const char* src);
errno_t strncpy_s(char* dest, size_t size, const char* src, size_t count);
errno_t strcat_s(char* dest, size_t size, const char* src);

// Ordinal (code-unit) comparisons returning -1, 0 or 1; a null string sorts before every other.
int lstrlenW(LPCWSTR s);
LPWSTR lstrcpyW(LPWSTR dest, LPCWSTR src);
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength);
LPWSTR lstrcatW(LPWSTR dest, LPCWSTR src);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// In place; a "pointer" whose high bits are zero is a single character, returned the same way.
LPWSTR CharLowerW(LPWSTR s);
LPWSTR CharUpperW(LPWSTR s);

// ---- numbers ----
int64_t _wcstoi64(const char16_t* s, char16_t** end, int base);
uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base);
int _wtoi(const char16_t* s);
LONG _wtol(const char16_t* s);
int64_t _wtoi64(const char16_t* s);
double _wtof(const char16_t* s);

// ---- scanf (swscanf_s takes an unsigned buffer size after each %s, %c and %[ pointer) ----
int swscanf_s(const char16_t* input, const char16_t* format, ...);

// ---- printf over va_list ----
int vswprintf_s(char16_t* buffer, size_t size, const char16_t* format, va_list args);
int _vsnwprintf_s(char16_t* buffer, size_t size, size_t maxCount, const char16_t* format, va_list args);
int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args);
int _vscwprintf(const char16_t* format, va_list args);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
HRESULT StringCchVPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, va_list args);
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
int _vsnprintf_s(char* buffer, size_t size, size_t maxCount, const char* format, va_list args);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _vscprintf(const char* format, va_list args);

}  // extern "C"

// ---- char16_t overloads of the C library's wide-string names ----
size_t wcslen(const char16_t* s);
size_t wcsnlen(const char16_t* s, size_t max);
char16_t* wcscpy(char16_t* dest, const char16_t* src);
char16_t* wcsncpy(char16_t* dest, const char16_t* src, size_t count);
char16_t* wcscat(char16_t* dest, const char16_t* src);
char16_t* wcsncat(char16_t* dest, const char16_t* src, size_t count);
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, size_t count);
const char16_t* wcschr(const char16_t* s, char16_t c);
const char16_t* wcsrchr(const char16_t* s, char16_t c);
const char16_t* wcsstr(const char16_t* s, const char16_t* find);
const char16_t* wcspbrk(const char16_t* s, const char16_t* set);
inline char16_t* wcschr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c));
}
inline char16_t* wcsrchr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c));
}
inline char16_t* wcsstr(char16_t* s, const char16_t* find) {
  return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(s), find));
}
inline char16_t* wcspbrk(char16_t* s, const char16_t* set) {
  return const_cast<char16_t*>(wcspbrk(static_cast<const char16_t*>(s), set));
}
size_t wcsspn(const char16_t* s, const char16_t* set);
size_t wcscspn(const char16_t* s, const char16_t* set);

// Integers as Windows' C library parses them: wcstol/wcstoul give 32-bit results (Windows' long),
// clamped with errno = ERANGE on overflow. Parsing ignores the process locale.
LONG wcstol(const char16_t* s, char16_t** end, int base);
ULONG wcstoul(const char16_t* s, char16_t** end, int base);
int64_t wcstoll(const char16_t* s, char16_t** end, int base);
uint64_t wcstoull(const char16_t* s, char16_t** end, int base);
double wcstod(const char16_t* s, char16_t** end);
float wcstof(const char16_t* s, char16_t** end);

// %s, %c and %[ write char16_t; %hs and %h[ (and %S) write UTF-8, %hc (and %C) one byte per
// character ('?' for non-ASCII); %l integers are 32-bit. Returns the number of fields assigned, or
// EOF when the input ends before the first conversion.
int swscanf(const char16_t* input, const char16_t* format, ...);

namespace corvane::win {

constexpr char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
constexpr char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
// <0, 0 or >0: code-unit order after lowering ASCII letters.
int AsciiCaseCompare(std::u16string_view a, std::u16string_view b);

// ---- the printf formatter ----
// The dialect is Microsoft's: in wide formats %s is char16_t* and %S char*, in narrow formats the
// reverse; %hs is always narrow and %ls/%ws always wide (likewise for %c); %l integers are 32-bit,
// %I64, %ll, %j, %z, %t and %I are 64-bit; %p prints 16 uppercase hex digits; a null string prints
// "(null)". Floating conversions render as the C library does, always with '.' as decimal point.
// An unknown conversion is copied to the output as written.

// A width above 65536, or such a precision of any conversion but %s/%S, fails the call: the printf
// names return -1 (wsprintfW 0, the StringCch forms STRSAFE_E_INVALID_PARAMETER) with an empty
// buffer, the string forms give an empty string.
inline constexpr size_t kFormatFailed = static_cast<size_t>(-1);

// The va_list cores. The buffer forms write at most count-1 units and a terminator (when count > 0)
// and return the length of the whole output, as C99's vsnprintf does, or kFormatFailed.
size_t VFormatW(char16_t* buffer, size_t count, const char16_t* format, va_list args);
size_t VFormatA(char* buffer, size_t count, const char* format, va_list args);
std::u16string VFormatW(const char16_t* format, va_list args);
std::string VFormatA(const char* format, va_list args);

// One argument of the type-checked front end, captured by CaptureFormatArg.
// The front end converts by the argument's real type: an integer of another width is converted as
// the conversion's length says, a string conversion accepts text of either width (converted to the
// output's encoding) and honours the length of std::string/std::u16string and their views, %c takes
// char16_t/char32_t as a character. A missing argument, or one that the conversion cannot take (a
// number for %s, a string for %d, ...), prints "(bad arg)". %n writes only through an int*.
struct FormatArg {
  enum Kind : uint8_t { kInt32, kUInt32, kInt64, kUInt64, kChar, kDouble, kPointer, kIntPointer, kString, kWString };
  static constexpr size_t kTerminated = static_cast<size_t>(-1);
  Kind kind = kInt32;
  size_t length = kTerminated;  // of a kString/kWString
  union {
    int64_t i = 0;  // kInt32, kInt64, kChar
    uint64_t u;     // kUInt32, kUInt64
    double d;
    const void* p;
    int* n;
    const char* s;
    const char16_t* w;
  };
};

namespace detail {
inline FormatArg SignedArg(int64_t v, FormatArg::Kind k) {
  FormatArg a;
  a.kind = k;
  a.i = v;
  return a;
}
inline FormatArg UnsignedArg(uint64_t v, FormatArg::Kind k) {
  FormatArg a;
  a.kind = k;
  a.u = v;
  return a;
}
inline FormatArg TextArg(const char* s, size_t length) {
  FormatArg a;
  a.kind = FormatArg::kString;
  a.s = s;
  a.length = length;
  return a;
}
inline FormatArg TextArg(const char16_t* w, size_t length) {
  FormatArg a;
  a.kind = FormatArg::kWString;
  a.w = w;
  a.length = length;
  return a;
}
}  // namespace detail

inline FormatArg CaptureFormatArg(bool v) { return detail::SignedArg(v, FormatArg::kInt32); }
inline FormatArg CaptureFormatArg(char v) { return detail::SignedArg(v, FormatArg::kInt32); }
inline FormatArg CaptureFormatArg(signed char v) { return detail::SignedArg(v, FormatArg::kInt32); }
inline FormatArg CaptureFormatArg(unsigned char v) { return detail::UnsignedArg(v, FormatArg::kUInt32); }
inline FormatArg CaptureFormatArg(short v) { return detail::SignedArg(v, FormatArg::kInt32); }
inline FormatArg CaptureFormatArg(unsigned short v) { return detail::UnsignedArg(v, FormatArg::kUInt32); }
inline FormatArg CaptureFormatArg(int v) { return detail::SignedArg(v, FormatArg::kInt32); }
inline FormatArg CaptureFormatArg(unsigned v) { return detail::UnsignedArg(v, FormatArg::kUInt32); }
inline FormatArg CaptureFormatArg(long v) { return detail::SignedArg(v, FormatArg::kInt64); }
inline FormatArg CaptureFormatArg(unsigned long v) { return detail::UnsignedArg(v, FormatArg::kUInt64); }
inline FormatArg CaptureFormatArg(long long v) { return detail::SignedArg(v, FormatArg::kInt64); }
inline FormatArg CaptureFormatArg(unsigned long long v) { return detail::UnsignedArg(v, FormatArg::kUInt64); }
inline FormatArg CaptureFormatArg(char16_t v) { return detail::SignedArg(v, FormatArg::kChar); }
inline FormatArg CaptureFormatArg(char32_t v) { return detail::SignedArg(v, FormatArg::kChar); }
inline FormatArg CaptureFormatArg(double v) {
  FormatArg a;
  a.kind = FormatArg::kDouble;
  a.d = v;
  return a;
}
inline FormatArg CaptureFormatArg(long double v) { return CaptureFormatArg(static_cast<double>(v)); }
inline FormatArg CaptureFormatArg(const void* v) {
  FormatArg a;
  a.kind = FormatArg::kPointer;
  a.p = v;
  return a;
}
inline FormatArg CaptureFormatArg(int* v) {
  FormatArg a;
  a.kind = FormatArg::kIntPointer;
  a.n = v;
  return a;
}
inline FormatArg CaptureFormatArg(std::nullptr_t) {
  return detail::TextArg(static_cast<const char*>(nullptr), FormatArg::kTerminated);
}
inline FormatArg CaptureFormatArg(const char* v) { return detail::TextArg(v, FormatArg::kTerminated); }
inline FormatArg CaptureFormatArg(const char16_t* v) { return detail::TextArg(v, FormatArg::kTerminated); }
inline FormatArg CaptureFormatArg(std::string_view v) { return detail::TextArg(v.data(), v.size()); }
inline FormatArg CaptureFormatArg(std::u16string_view v) { return detail::TextArg(v.data(), v.size()); }
inline FormatArg CaptureFormatArg(const std::string& v) { return detail::TextArg(v.data(), v.size()); }
inline FormatArg CaptureFormatArg(const std::u16string& v) { return detail::TextArg(v.data(), v.size()); }

// The non-template calls behind the front end's templates.
namespace detail {
int PrintSecureW(char16_t* buf, size_t size, size_t maxCount, const char16_t* fmt, const FormatArg* a, size_t n);
int PrintBoundedW(char16_t* buf, size_t count, bool nullCounts, const char16_t* fmt, const FormatArg* a, size_t n);
int PrintCountW(const char16_t* fmt, const FormatArg* a, size_t n);
int PrintWsprintfW(char16_t* buf, const char16_t* fmt, const FormatArg* a, size_t n);
HRESULT PrintStrSafeW(char16_t* dest, size_t cch, const char16_t* fmt, const FormatArg* a, size_t n);
int PrintFileW(FILE* file, const char16_t* fmt, const FormatArg* a, size_t n);
std::u16string PrintStringW(const char16_t* fmt, const FormatArg* a, size_t n);
int PrintSecureA(char* buf, size_t size, size_t maxCount, const char* fmt, const FormatArg* a, size_t n);
int PrintBoundedA(char* buf, size_t count, const char* fmt, const FormatArg* a, size_t n);
int PrintCountA(const char* fmt, const FormatArg* a, size_t n);
HRESULT PrintStrSafeA(char* dest, size_t cch, const char* fmt, const FormatArg* a, size_t n);
std::string PrintStringA(const char* fmt, const FormatArg* a, size_t n);
}  // namespace detail

template <class... A>
std::u16string Format(const char16_t* format, const A&... args) {
  const FormatArg captured[sizeof...(A) + 1] = {CaptureFormatArg(args)...};
  return detail::PrintStringW(format, captured, sizeof...(A));
}

template <class... A>
std::string FormatA(const char* format, const A&... args) {
  const FormatArg captured[sizeof...(A) + 1] = {CaptureFormatArg(args)...};
  return detail::PrintStringA(format, captured, sizeof...(A));
}

}  // namespace corvane::win

// ---- printf, type-checked (the Windows names) ----
// Overflow: the _s forms give an empty string and -1, or (maxCount _TRUNCATE or below the size)
// the truncated text and -1; _snwprintf/_snprintf/swprintf return -1 and still terminate the
// truncated text within the buffer; wsprintfW writes at most 1023 characters and a terminator.
#define CORVANE_CAPTURE_FORMAT_ARGS \
  const ::corvane::win::FormatArg captured[sizeof...(A) + 1] = {::corvane::win::CaptureFormatArg(args)...}

template <class... A>
int swprintf_s(char16_t* buffer, size_t size, const char16_t* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintSecureW(buffer, size, size, format, captured, sizeof...(A));
}
template <class... A>
int _snwprintf_s(char16_t* buffer, size_t size, size_t maxCount, const char16_t* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintSecureW(buffer, size, maxCount, format, captured, sizeof...(A));
}
template <class... A>
int _snwprintf(char16_t* buffer, size_t count, const char16_t* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintBoundedW(buffer, count, true, format, captured, sizeof...(A));
}
template <class... A>
int swprintf(char16_t* buffer, size_t count, const char16_t* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintBoundedW(buffer, count, false, format, captured, sizeof...(A));
}
template <class... A>
int _scwprintf(const char16_t* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintCountW(format, captured, sizeof...(A));
}
template <class... A>
int wsprintfW(LPWSTR buffer, LPCWSTR format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintWsprintfW(buffer, format, captured, sizeof...(A));
}
template <class... A>
HRESULT StringCchPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintStrSafeW(dest, cchDest, format, captured, sizeof...(A));
}
template <class... A>
HRESULT StringCbPrintfW(LPWSTR dest, size_t cbDest, LPCWSTR format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintStrSafeW(dest, cbDest / sizeof(WCHAR), format, captured, sizeof...(A));
}
// UTF-8 to the stream; the result counts UTF-16 units, -1 on a write error.
template <class... A>
int fwprintf(FILE* stream, const char16_t* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintFileW(stream, format, captured, sizeof...(A));
}
template <class... A>
int wprintf(const char16_t* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintFileW(stdout, format, captured, sizeof...(A));
}

template <class... A>
int sprintf_s(char* buffer, size_t size, const char* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintSecureA(buffer, size, size, format, captured, sizeof...(A));
}
template <class... A>
int _snprintf_s(char* buffer, size_t size, size_t maxCount, const char* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintSecureA(buffer, size, maxCount, format, captured, sizeof...(A));
}
template <class... A>
int _snprintf(char* buffer, size_t count, const char* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintBoundedA(buffer, count, format, captured, sizeof...(A));
}
template <class... A>
int _scprintf(const char* format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintCountA(format, captured, sizeof...(A));
}
template <class... A>
HRESULT StringCchPrintfA(LPSTR dest, size_t cchDest, LPCSTR format, const A&... args) {
  CORVANE_CAPTURE_FORMAT_ARGS;
  return corvane::win::detail::PrintStrSafeA(dest, cchDest, format, captured, sizeof...(A));
}

#undef CORVANE_CAPTURE_FORMAT_ARGS
