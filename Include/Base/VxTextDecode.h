// Wide text from the bytes of a file whatever its encoding: UTF-8 and UTF-7 (by their marks or the
// XML declaration), UTF-16 in either byte order (by its mark or its zero bytes), else UTF-8,
// the ANSI code page (Windows-1252) and UTF-7 in turn, each with invalid characters rejected.
#pragma once
#include "atlbase.h"
#include "objbase.h"

// Converts `count` bytes (0: up to the first zero byte) into `out`, which has room for
// 2 * count + 1 characters, and terminates it. The number of characters written; 0 when nothing
// could be converted or an argument is null.
INT TextToWide(const void* bytes, INT count, LPWSTR out);

// The same for a counted block of content bytes, which may hold zeros: an empty block decodes to
// nothing. No encoding gives more characters than bytes, so `out` needs room for count + 1
// characters only.
INT TextBytesToWide(const void* bytes, size_t count, LPWSTR out);

// The converted text in `out` (replacing what it held); null when the input is empty or nothing
// could be converted. Throws E_OUTOFMEMORY when the text cannot be allocated.
BSTR TextToBSTR(CComBSTR& out, const void* bytes, INT count);

// Appends an 8-bit text of the ANSI code page to the BSTR. Throws E_OUTOFMEMORY when the longer
// text cannot be allocated.
void BstrAppendA(CComBSTR& bstr, LPCSTR text);
