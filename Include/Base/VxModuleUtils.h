// Small utilities every module carries: the frame factory module's registered path and its
// folder, case-insensitive text replacement in a buffer, 64-bit decimal text and error texts.
#pragma once
#include <string>

#include "win/base.h"

// The path registered for the frame factory class (the runtime module's file); empty when the
// value cannot be read.
std::u16string RuntimeModulePathGet();
// The text before the last folder separator ("\" or "/"); the whole path when it has none.
std::u16string PathFolderGet(LPCWSTR path);

// Replaces every case-insensitive (ASCII) occurrence of `find` in `text` by `replacement` (nothing
// for null). `capacity` is the buffer's size in characters; a negative one is the text's length
// plus one. A result that does not fit the capacity leaves the text unchanged. The buffer.
LPWSTR StrReplaceI(LPWSTR text, LPCWSTR find, LPCWSTR replacement, int capacity);

// The decimal text of `value` in `buffer` (at least 21 characters); the buffer.
LPWSTR FormatI64(LONGLONG value, LPWSTR buffer);

inline constexpr size_t kLastErrorTextSize = 1024;
// "GetLastError()=0x%08X (%i)" and a line end, then the filter graph's text of the code or else the
// system's, trailing blanks and line ends removed, in a buffer of kLastErrorTextSize characters.
// Null for a null buffer.
LPWSTR LastErrorText(LPWSTR buffer, DWORD code);
