// Small tests and rewrites of path and location texts: URL schemes, pipe names, property path
// segments, blank texts, paths relative to a base, and whether a text can name a media file.
#pragma once
#include "atlbase.h"

// Index of the first entry of the null-terminated `schemes` that is empty or equals the text's
// scheme (the text before its first ':' when "//" follows; any case); -1 without a match or scheme.
INT UrlSchemeIndex(LPCWSTR text, const LPCWSTR* schemes);
// What StrIsURL accepts as a location.
enum eStrUrlKind {
  eStrUrl_Scheme = 1,  // "scheme://...": the text's first ':' is followed by "//"
  eStrUrl_Path = 2,    // a full path: "c:\..." or "c:/...", "\\" and a letter, digit or '.' (both more
                       // than three characters), or this platform's "/..." (more than one character)
  eStrUrl_Any = 3,
};
// The text is a location of the kinds asked for; false for a null text.
bool StrIsURL(LPCWSTR text, INT kinds = eStrUrl_Any);
// Begins with "\\.\pipe\" (any case).
bool IsPipeName(LPCWSTR text);
// The text after its first "::", or the text itself when it has none.
LPCWSTR PathAfterFirstSegment(LPCWSTR text);
// Null, or nothing but blanks (U+0020).
bool StrIsBlank(LPCWSTR text);

// `target` relative to the folder of `base`: the common beginning of both (letters in any case, or
// with their case when `matchCase`) is cut back to its last '/' or '\' (not the first character);
// each separator of the base after it gives "..\", followed by the target after it. Without such a
// separator the target unchanged. Into `buffer` (`size` characters); null for null texts or when
// the result does not fit.
LPWSTR RelativePathGet(LPCWSTR base, LPCWSTR target, LPWSTR buffer, size_t size, bool matchCase = false);
// Rewrites `path` relative to `base` in place when the base is a full location (PathIsAbsolute)
// and they share a folder; true when it did.
bool RelativePathMake(CComBSTR& path, LPCWSTR base);

// The file or folder can be opened (existing items only).
bool FileExistsCheck(LPCWSTR path);
// The text can name a media file or stream: at most 2600 characters, none of ? * " < > |, and a
// full location or a last path component with an extension.
bool MediaPathCheck(LPCWSTR text);
