#include "Base/VxPathText.h"

#include <string>

#include "Base/VxPaths.h"
#include "windows.h"

namespace {

constexpr size_t kMediaPathMax = 2600;

bool IsSlash(char16_t c) { return c == u'/' || c == u'\\'; }
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The relative form, or false when the two share no folder. `matchCase`: the common beginning
// compares letters with their case.
bool RelativeOf(LPCWSTR base, LPCWSTR target, std::u16string& out, bool matchCase = false) {
  const auto same = [matchCase](char16_t a, char16_t b) { return matchCase ? a == b : Lower(a) == Lower(b); };
  size_t common = 0;
  while (base[common] && target[common] && same(base[common], target[common])) ++common;
  size_t p = 0;
  for (size_t i = common; i-- > 1;)
    if (IsSlash(base[i])) {
      p = i;
      break;
    }
  if (p < 1) return false;
  out.clear();
  for (LPCWSTR c = base + p + 1; *c; ++c)
    if (IsSlash(*c)) out += u"..\\";
  out += target + p + 1;
  return true;
}

}  // namespace

INT UrlSchemeIndex(LPCWSTR text, const LPCWSTR* schemes) {
  if (!text || !schemes) return -1;
  LPCWSTR colon = wcschr(text, u':');
  if (!colon || colon[1] != u'/' || colon[2] != u'/') return -1;
  const size_t length = static_cast<size_t>(colon - text);
  for (INT i = 0; schemes[i]; ++i) {
    LPCWSTR entry = schemes[i];
    if (!*entry || (wcslen(entry) == length && _wcsnicmp(entry, text, length) == 0)) return i;
  }
  return -1;
}

bool StrIsURL(LPCWSTR text, INT kinds) {
  if (!text) return false;
  if (kinds & eStrUrl_Scheme) {
    LPCWSTR colon = wcschr(text, u':');
    if (colon && colon[1] == u'/' && colon[2] == u'/') return true;
  }
  if (!(kinds & eStrUrl_Path)) return false;
  if (text[0] == u'/' && text[1] != 0) return true;
  if (wcsnlen(text, 4) < 4) return false;
  if (IsAsciiLetter(text[0]) && text[1] == u':' && IsSlash(text[2])) return true;
  return text[0] == u'\\' && text[1] == u'\\' && (IsAsciiLetter(text[2]) || IsAsciiDigit(text[2]) || text[2] == u'.');
}

bool IsPipeName(LPCWSTR text) { return text && _wcsnicmp(text, u"\\\\.\\pipe\\", 9) == 0; }

LPCWSTR PathAfterFirstSegment(LPCWSTR text) {
  if (!text) return text;
  LPCWSTR found = wcsstr(text, u"::");
  return found ? found + 2 : text;
}

bool StrIsBlank(LPCWSTR text) {
  if (!text) return true;
  for (; *text; ++text)
    if (*text != u' ') return false;
  return true;
}

LPWSTR RelativePathGet(LPCWSTR base, LPCWSTR target, LPWSTR buffer, size_t size, bool matchCase) {
  if (!base || !target || !buffer || size == 0) return nullptr;
  std::u16string relative;
  if (!RelativeOf(base, target, relative, matchCase)) relative = target;
  if (relative.size() >= size) return nullptr;
  std::copy(relative.c_str(), relative.c_str() + relative.size() + 1, buffer);
  return buffer;
}

bool RelativePathMake(CComBSTR& path, LPCWSTR base) {
  if (!path || !base || !PathIsAbsolute(base)) return false;
  std::u16string relative;
  if (!RelativeOf(base, path, relative)) return false;
  CComBSTR made(relative.c_str());
  if (!made) return false;
  path.Attach(made.Detach());
  return true;
}

bool FileExistsCheck(LPCWSTR path) {
  if (!path || !*path) return false;
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool MediaPathCheck(LPCWSTR text) {
  if (!text || wcsnlen(text, kMediaPathMax + 1) > kMediaPathMax) return false;
  if (wcspbrk(text, u"?*\"<>|")) return false;
  if (PathIsAbsolute(text)) return true;
  LPCWSTR ext = PathFindExt(text);
  return ext && *ext;
}
