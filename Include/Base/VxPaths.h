// Windows-style path and URL texts: file name and extension inside a path, decorated file names,
// the files a path or mask names, absolute locations and relative ones resolved against a base.
// A URL is a scheme followed by "://". A failed allocation of a result string raises E_OUTOFMEMORY.
#pragma once
#include <vector>

#include "atlbase.h"

// The extension's dot in the last path component (not its first character), or the terminating
// zero when there is none; a null or empty text is returned as it is.
LPCWSTR PathFindExt(LPCWSTR text);
inline LPWSTR PathFindExt(LPWSTR text) { return const_cast<LPWSTR>(PathFindExt(static_cast<LPCWSTR>(text))); }

// The file-name part: after the last "/" or "\", else after the last ":", else the whole text.
LPCWSTR PathFindFileNameW2(LPCWSTR text);
inline LPWSTR PathFindFileNameW2(LPWSTR text) {
  return const_cast<LPWSTR>(PathFindFileNameW2(static_cast<LPCWSTR>(text)));
}

// "C:\dir\a.dll" becomes "C:\dir\a*.dll"; an empty string stays.
CComBSTR& PathInsertWildcard(CComBSTR& path);
// "C:\dir\a.dll" becomes "C:\dir\Corvane.a.dll"; an empty string stays.
CComBSTR& PathInsertMakerPrefix(CComBSTR& path);

// Appends to `list` the full path of every file (not directory) that a mask names, or of every
// file in the directory that the path names; a path naming a file adds nothing. Returns the
// list's count.
INT PathListFiles(LPCWSTR path, std::vector<CComBSTR>& list);

// True for "scheme://rest" (and, when `wanted` is not empty, that scheme, ignoring case): the
// scheme in lower case goes to `scheme` and the text after "://" to `rest`, each when given (a
// string already held there is freed, so `&` of a CComBSTR may be passed).
bool UrlSplitScheme(LPCWSTR text, LPCWSTR wanted, BSTR* scheme, BSTR* rest);

// A URL, a drive path ("c:\..." or "c:/...") or a network path ("\\server...").
bool PathIsAbsolute(LPCWSTR text);

// `relative` resolved against the folder of the absolute `base` into `out`: leading "/" and "\"
// are skipped and each leading "..\" or "../" climbs one folder. An absolute `relative` is copied
// as it is, as is one that climbs above the base's first folder. Returns out's string, or null
// (out left alone) for a null text, a base that is not absolute, or nothing left to append.
BSTR PathCombineURL(LPCWSTR base, LPCWSTR relative, CComBSTR& out);

// Resolves a relative `path` against `base` in place (unchanged when that gives nothing). False,
// with the path unchanged, when the path is already absolute or there is no base.
bool PathMakeAbsolute(CComBSTR& path, LPCWSTR base);

// Whether the file or folder opens for an existence check (open-existing, shared read and write,
// backup semantics; closed at once).
bool PathOpensExisting(LPCWSTR path);
