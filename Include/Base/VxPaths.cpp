#include "Base/VxPaths.h"

#include <string>

#include "Base/VxPathText.h"
#include "windows.h"

namespace {

bool IsSlash(char16_t c) { return c == u'/' || c == u'\\'; }

// Replaces the string with the given text; raises E_OUTOFMEMORY when it cannot be allocated.
void Assign(CComBSTR& out, std::u16string_view text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  out.Attach(copy);
}

std::u16string_view View(const CComBSTR& s) { return std::u16string_view(s.m_str ? s.m_str : u"", s.Length()); }

// head of the string up to `split`, the insert, then the rest from `split`.
CComBSTR& Insert(CComBSTR& path, LPCWSTR split, std::u16string_view insert) {
  const std::u16string_view whole = View(path);
  const size_t at = static_cast<size_t>(split - path.m_str);
  std::u16string result(whole.substr(0, at));
  result += insert;
  result += whole.substr(at);
  Assign(path, result);
  return path;
}

bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

LPCWSTR PathFindExt(LPCWSTR text) {
  if (!text || !*text) return text;
  const size_t length = wcslen(text);
  for (size_t i = length - 1; i > 0; --i) {
    const char16_t c = text[i];
    if (c == u'.') return text + i;
    if (c == u'/' || c == u':' || c == u'\\') break;
  }
  return text + length;
}

LPCWSTR PathFindFileNameW2(LPCWSTR text) {
  if (!text || !*text) return text;
  LPCWSTR afterColon = nullptr;
  for (size_t i = wcslen(text) - 1; i > 0; --i) {
    if (IsSlash(text[i])) return text + i + 1;
    if (text[i] == u':' && !afterColon) afterColon = text + i + 1;
  }
  return afterColon ? afterColon : text;
}

CComBSTR& PathInsertWildcard(CComBSTR& path) {
  if (path.Length() == 0) return path;
  return Insert(path, PathFindExt(path.m_str), u"*");
}

CComBSTR& PathInsertMakerPrefix(CComBSTR& path) {
  if (path.Length() == 0) return path;
  return Insert(path, PathFindFileNameW2(path.m_str), u"Corvane.");
}

INT PathListFiles(LPCWSTR path, std::vector<CComBSTR>& list) {
  const INT count = static_cast<INT>(list.size());
  if (!path || !*path) return count;
  const std::u16string given(path, wcsnlen(path, 259));
  // The directory: the path itself, or the folder of a mask.
  std::u16string directory = given;
  std::u16string search;
  if (GetFileAttributesW(given.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (!IsDirectory(given)) return count;  // a plain file
    search = directory;
    if (search.back() != u'*') search += IsSlash(search.back()) ? u"*.*" : u"\\*.*";
  } else {
    const size_t slash = directory.find_last_of(u"/\\");
    if (slash == std::u16string::npos) return count;
    directory.resize(slash + 1);
    if (!IsDirectory(directory)) return count;
    // A mask with no match lists nothing (not the whole directory).
    search = given;
  }
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(search.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return static_cast<INT>(list.size());
  if (!IsSlash(directory.back())) directory += u'\\';
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    CComBSTR file;
    Assign(file, directory + found.cFileName);
    list.push_back(std::move(file));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return static_cast<INT>(list.size());
}

bool UrlSplitScheme(LPCWSTR text, LPCWSTR wanted, BSTR* scheme, BSTR* rest) {
  if (!text) return false;
  LPCWSTR separator = wcsstr(text, u"://");
  if (!separator) return false;
  std::u16string name(text, static_cast<size_t>(wcschr(text, u':') - text));
  for (char16_t& c : name) c = corvane::win::AsciiLower(c);
  if (wanted && *wanted && _wcsicmp(wanted, name.c_str()) != 0) return false;
  CComBSTR schemeText, restText;
  if (scheme) Assign(schemeText, name);
  if (rest) Assign(restText, separator + 3);
  if (scheme) {
    SysFreeString(*scheme);
    *scheme = schemeText.Detach();
  }
  if (rest) {
    SysFreeString(*rest);
    *rest = restText.Detach();
  }
  return true;
}

bool PathIsAbsolute(LPCWSTR text) {
  if (!text) return false;
  if (wcsstr(text, u"://")) return true;
  // A path from the root of this system's file system (not a network path).
  if (text[0] == u'/') return text[1] != u'/' && text[1] != u'\\';
  return StrIsURL(text, eStrUrl_Path);
}

BSTR PathCombineURL(LPCWSTR base, LPCWSTR relative, CComBSTR& out) {
  if (!base || !relative || !PathIsAbsolute(base)) return nullptr;
  if (PathIsAbsolute(relative) || !*base) {
    Assign(out, relative);
    return out.m_str;
  }
  LPCWSTR rest = relative;
  while (IsSlash(*rest)) ++rest;
  if (!*rest) return nullptr;
  size_t steps = 0;
  while (wcsnlen(rest, 3) > 2 && rest[0] == u'.' && rest[1] == u'.' && IsSlash(rest[2])) {
    rest += 3;
    ++steps;
  }
  if (!*rest) return nullptr;
  for (size_t i = wcslen(base) - 1; i > 0; --i) {
    if (!IsSlash(base[i])) continue;
    if (steps > 0) {
      --steps;
      continue;
    }
    std::u16string joined(base, i + 1);
    joined += rest;
    Assign(out, joined);
    return out.m_str;
  }
  Assign(out, relative);  // climbs to or above the base's first character
  return out.m_str;
}

bool PathMakeAbsolute(CComBSTR& path, LPCWSTR base) {
  if (!base || PathIsAbsolute(path.m_str)) return false;
  CComBSTR combined;
  if (PathCombineURL(base, path.m_str ? path.m_str : u"", combined)) path.Attach(combined.Detach());
  return true;
}

bool PathOpensExisting(LPCWSTR path) {
  if (!path) return false;
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
