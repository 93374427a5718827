// MultiByteToWideChar and WideCharToMultiByte. Every code page that Windows would map to the
// process's ANSI or OEM code page is UTF-8 here; code page 1252 (Western European) is its own single
// bytes, for the code that needs one byte a character, such as glyph tables indexed by byte.
#include <algorithm>
#include <climits>
#include <iterator>
#include <cstring>
#include <string>
#include <string_view>

#include "win/text.h"
#include "win/utf.h"

namespace {

bool IsAnsiFamily(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP; }
bool IsKnown(UINT cp) { return cp == CP_UTF8 || cp == CP_WESTERN || IsAnsiFamily(cp); }

// The characters of bytes 0x80..0x9F in code page 1252; the five bytes it leaves undefined stand
// for the C1 control of the same value, as on Windows.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string FromCp1252(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

// Each character to its byte; a character the page lacks (a surrogate pair counts as one) becomes
// `fallback`.
std::string ToCp1252(std::u16string_view in, char fallback, bool* usedDefault) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const char16_t* found = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
    if (found != std::end(kCp1252High)) {
      out.push_back(static_cast<char>(0x80 + (found - kCp1252High)));
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) ++i;
    out.push_back(fallback);
    *usedDefault = true;
  }
  return out;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!IsKnown(CodePage) || !lpMultiByteStr || cbMultiByte == 0 ||
      cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD allowed =
      CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS
                          : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if (dwFlags & ~allowed) return Fail(ERROR_INVALID_FLAGS);

  // -1: the text and its terminator.
  const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const std::string_view in(lpMultiByteStr, n);
  bool invalid = false;
  const std::u16string out = CodePage == CP_WESTERN ? FromCp1252(in) : corvane::win::ToUtf16(in, &invalid);
  if ((dwFlags & MB_ERR_INVALID_CHARS) && invalid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.size() > INT_MAX) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

// For CP_UTF8, as on Windows, the default-character arguments must be null and only
// WC_ERR_INVALID_CHARS is a valid flag. The ANSI/OEM code pages accept the legacy flags and
// arguments that their callers pass: lone surrogates become U+FFFD and count as the default
// character. Code page 1252 writes its default character ("?" unless given) for every character it
// lacks and reports it through `lpUsedDefaultChar`.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!IsKnown(CodePage) || !lpWideCharStr || cchWideChar == 0 ||
      cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (CodePage == CP_UTF8) {
    if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
  } else if (dwFlags & ~static_cast<DWORD>(WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_ERR_INVALID_CHARS |
                                           WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS)) {
    return Fail(ERROR_INVALID_FLAGS);
  }

  const size_t n = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const std::u16string_view in(lpWideCharStr, n);
  bool lone = false;
  const std::string out = CodePage == CP_WESTERN ? ToCp1252(in, lpDefaultChar ? *lpDefaultChar : '?', &lone)
                                                 : corvane::win::ToUtf8(in, &lone);
  if (lone && (dwFlags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.size() > INT_MAX) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cbMultiByte > 0 && out.size() > static_cast<size_t>(cbMultiByte)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = lone ? TRUE : FALSE;
  if (cbMultiByte > 0) std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

}  // extern "C"
