// MultiByteToWideChar and WideCharToMultiByte. Every code page that Windows would map to the
// process's ANSI or OEM code page is UTF-8 here.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "win/text.h"
#include "win/utf.h"

namespace {

bool IsAnsiFamily(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if ((CodePage != CP_UTF8 && !IsAnsiFamily(CodePage)) || !lpMultiByteStr || cbMultiByte == 0 ||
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
  const std::u16string out = corvane::win::ToUtf16(in, &invalid);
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
// character.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if ((CodePage != CP_UTF8 && !IsAnsiFamily(CodePage)) || !lpWideCharStr || cchWideChar == 0 ||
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
  const std::string out = corvane::win::ToUtf8(in, &lone);
  if (lone && (dwFlags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.size() > INT_MAX) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cbMultiByte > 0 && out.size() > static_cast<size_t>(cbMultiByte)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = lone ? TRUE : FALSE;
  if (cbMultiByte > 0) std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

}  // extern "C"
