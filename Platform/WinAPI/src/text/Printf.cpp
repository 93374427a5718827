// The printf names: how each reports overflow, over the one formatter core.
#include <cerrno>
#include <climits>

#include "text/TextCore.h"
#include "win/utf.h"

namespace corvane::win {

namespace {

using text::ArgReader;
using text::FormatCore;

int ToInt(size_t n) { return n > INT_MAX ? -1 : static_cast<int>(n); }

// The _s forms: maxCount below the size (or _TRUNCATE) truncates and returns -1; otherwise output
// that does not fit leaves an empty string and returns -1.
template <class Ch>
int Secure(Ch* buf, size_t size, size_t maxCount, const Ch* fmt, ArgReader& args) {
  if (!buf || size == 0) {
    errno = EINVAL;
    return -1;
  }
  if (!fmt) {
    buf[0] = 0;
    errno = EINVAL;
    return -1;
  }
  const bool truncates = maxCount == _TRUNCATE || maxCount < size;
  const size_t len = FormatCore(fmt, args, buf, maxCount < size ? maxCount + 1 : size, nullptr);
  if (len == kFormatFailed) {
    errno = EINVAL;
    return -1;
  }
  if (truncates) return len < size && len <= maxCount ? ToInt(len) : -1;
  if (len >= size) {
    buf[0] = 0;
    errno = ERANGE;
    return -1;
  }
  return ToInt(len);
}

// _snwprintf, _snprintf and swprintf: -1 when the output (and its terminator) does not fit; the
// text is still cut and terminated within the buffer. With nullCounts, a null buffer of count 0
// asks for the length.
template <class Ch>
int Bounded(Ch* buf, size_t count, bool nullCounts, const Ch* fmt, ArgReader& args) {
  if (!fmt || (!buf && (count > 0 || !nullCounts))) {
    errno = EINVAL;
    return -1;
  }
  const size_t len = FormatCore(fmt, args, buf, count, nullptr);
  if (!buf) return ToInt(len);
  return len < count || (len == 0 && nullCounts) ? ToInt(len) : -1;
}

template <class Ch>
int Count(const Ch* fmt, ArgReader& args) {
  if (!fmt) {
    errno = EINVAL;
    return -1;
  }
  return ToInt(FormatCore(fmt, args, static_cast<Ch*>(nullptr), 0, nullptr));
}

// wsprintfW's buffer is at most 1024 characters.
int Wsprintf(char16_t* buf, const char16_t* fmt, ArgReader& args) {
  if (!buf || !fmt) return 0;
  const size_t len = FormatCore(fmt, args, buf, 1024, nullptr);
  if (len == kFormatFailed) return 0;
  return len < 1024 ? ToInt(len) : 1023;
}

template <class Ch>
HRESULT StrSafe(Ch* dest, size_t cch, const Ch* fmt, ArgReader& args) {
  if (!dest || cch == 0 || cch > STRSAFE_MAX_CCH || !fmt) {
    if (dest && cch > 0) dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  const size_t len = FormatCore(fmt, args, dest, cch, nullptr);
  if (len == kFormatFailed) return STRSAFE_E_INVALID_PARAMETER;
  return len < cch ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

int File(FILE* file, const char16_t* fmt, ArgReader& args) {
  if (!file || !fmt) {
    errno = EINVAL;
    return -1;
  }
  std::u16string out;
  if (FormatCore(fmt, args, nullptr, 0, &out) == kFormatFailed) {
    errno = EINVAL;
    return -1;
  }
  const std::string bytes = ToUtf8(out);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return -1;
  return ToInt(out.size());
}

template <class Ch>
std::basic_string<Ch> String(const Ch* fmt, ArgReader& args) {
  std::basic_string<Ch> out;
  FormatCore(fmt, args, nullptr, 0, &out);
  return out;
}

}  // namespace

size_t VFormatW(char16_t* buffer, size_t count, const char16_t* format, va_list args) {
  ArgReader a(args);
  return FormatCore(format, a, buffer, count, nullptr);
}
size_t VFormatA(char* buffer, size_t count, const char* format, va_list args) {
  ArgReader a(args);
  return FormatCore(format, a, buffer, count, nullptr);
}
std::u16string VFormatW(const char16_t* format, va_list args) {
  ArgReader a(args);
  return String(format, a);
}
std::string VFormatA(const char* format, va_list args) {
  ArgReader a(args);
  return String(format, a);
}

namespace detail {

int PrintSecureW(char16_t* buf, size_t size, size_t maxCount, const char16_t* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return Secure(buf, size, maxCount, fmt, args);
}
int PrintBoundedW(char16_t* buf, size_t count, bool nullCounts, const char16_t* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return Bounded(buf, count, nullCounts, fmt, args);
}
int PrintCountW(const char16_t* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return Count(fmt, args);
}
int PrintWsprintfW(char16_t* buf, const char16_t* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return Wsprintf(buf, fmt, args);
}
HRESULT PrintStrSafeW(char16_t* dest, size_t cch, const char16_t* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return StrSafe(dest, cch, fmt, args);
}
int PrintFileW(FILE* file, const char16_t* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return File(file, fmt, args);
}
std::u16string PrintStringW(const char16_t* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return String(fmt, args);
}
int PrintSecureA(char* buf, size_t size, size_t maxCount, const char* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return Secure(buf, size, maxCount, fmt, args);
}
int PrintBoundedA(char* buf, size_t count, const char* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return Bounded(buf, count, true, fmt, args);
}
int PrintCountA(const char* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return Count(fmt, args);
}
HRESULT PrintStrSafeA(char* dest, size_t cch, const char* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return StrSafe(dest, cch, fmt, args);
}
std::string PrintStringA(const char* fmt, const FormatArg* a, size_t n) {
  ArgReader args(a, n);
  return String(fmt, args);
}

}  // namespace detail
}  // namespace corvane::win

using corvane::win::text::ArgReader;

extern "C" {

int vswprintf_s(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Secure(buffer, size, size, format, a);
}
int _vsnwprintf_s(char16_t* buffer, size_t size, size_t maxCount, const char16_t* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Secure(buffer, size, maxCount, format, a);
}
int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Bounded(buffer, count, true, format, a);
}
int _vscwprintf(const char16_t* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Count(format, a);
}
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  ArgReader a(args);
  return corvane::win::Wsprintf(buffer, format, a);
}
HRESULT StringCchVPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, va_list args) {
  ArgReader a(args);
  return corvane::win::StrSafe(dest, cchDest, format, a);
}
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Secure(buffer, size, size, format, a);
}
int _vsnprintf_s(char* buffer, size_t size, size_t maxCount, const char* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Secure(buffer, size, maxCount, format, a);
}
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Bounded(buffer, count, true, format, a);
}
int _vscprintf(const char* format, va_list args) {
  ArgReader a(args);
  return corvane::win::Count(format, a);
}

}  // extern "C"
