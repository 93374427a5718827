// The system's message texts of error codes (FormatMessageW over the system table).
#pragma once
#include <cstdarg>

#include "win/base.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317
#endif

extern "C" {
// Only FORMAT_MESSAGE_FROM_SYSTEM is served: the English text of a Win32 error code or of an
// HRESULT (a FACILITY_WIN32 HRESULT gives the text of its code), ending in "\r\n" as Windows'
// texts do. Inserts ("%1") are never filled in: the text comes as written, with or without
// FORMAT_MESSAGE_IGNORE_INSERTS; every language gives the same text. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer receives a LocalAlloc'd text (LocalFree it). Returns the
// length without the terminator; 0 with ERROR_MR_MID_NOT_FOUND for an unknown code,
// ERROR_INSUFFICIENT_BUFFER when nSize is too small, ERROR_INVALID_PARAMETER for another source.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
}
