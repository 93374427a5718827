// Base types, result codes and system error codes of the Windows API, with Windows' integer widths.
#pragma once
#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define __stdcall
#define __cdecl
#define CONST const
#define VOID void
#define IN
#define OUT
#define OPTIONAL

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using BOOL = int32_t;
using BOOLEAN = uint8_t;
using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using CCHAR = char;
using WCHAR = char16_t;
using TCHAR = char16_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using DWORD64 = uint64_t;
using ULONG64 = uint64_t;
using LONG64 = int64_t;
using INT64 = int64_t;
using UINT64 = uint64_t;
using INT32 = int32_t;
using UINT32 = uint32_t;
using INT16 = int16_t;
using UINT16 = uint16_t;
using INT8 = int8_t;
using UINT8 = uint8_t;
using FLOAT = float;
using DOUBLE = double;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using SSIZE_T = ptrdiff_t;
using HRESULT = int32_t;
using ATOM = uint16_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPLONG = LONG*;
using PULONG = ULONG*;
using PUINT = UINT*;
using PLONGLONG = LONGLONG*;
using PULONGLONG = ULONGLONG*;
using PSIZE_T = SIZE_T*;
using PWORD = WORD*;
using LPWORD = WORD*;

using LPSTR = char*;
using PSTR = char*;
using LPCSTR = const char*;
using PCSTR = const char*;
using LPWSTR = char16_t*;
using PWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using PCWSTR = const char16_t*;
using PWCHAR = char16_t*;
using PCHAR = char*;
using LPTSTR = char16_t*;
using LPCTSTR = const char16_t*;
using PTSTR = char16_t*;
using PCTSTR = const char16_t*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;

// Distinct handle types, as Windows declares them, so that overloads and mistakes show.
#define CORVANE_DECLARE_HANDLE(name) \
  struct name##__ {                  \
    int unused;                      \
  };                                 \
  using name = name##__*
// Each use makes its own struct and a pointer to it, so passing an HKEY where an HWND is wanted
// does not compile. HMODULE is a plain alias of HINSTANCE, so those two mix freely. Any of them
// converts to HANDLE, which is void*, without a cast, but the way back needs one.
CORVANE_DECLARE_HANDLE(HWND);
CORVANE_DECLARE_HANDLE(HINSTANCE);
CORVANE_DECLARE_HANDLE(HKEY);
using HMODULE = HINSTANCE;
using PHKEY = HKEY*;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

// All bits set, so it is not null: a check for null alone does not catch it, and a check for this
// value alone does not catch null.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
// The largest DWORD, so it must be tested for before a timeout is used in arithmetic: INFINITE + 1
// wraps to 0.
#define INFINITE 0xFFFFFFFFu
// Sizes cFileName of WIN32_FIND_DATAW in win/file.h, whose asserted 592 bytes hold only with 260
// characters.
#define MAX_PATH 260

// Both arguments are cut to a byte before they are joined, `a` becoming the low one:
// MAKEWORD(0x134, 0x12) is 0x1234.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// Cutting `a` to 16 bits first keeps the sign bits of a negative low half out of the high half:
// MAKELONG(-1, 2) is 0x0002FFFF. A high half of 0x8000 or more gives a negative LONG.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// The result is unsigned, so a signed value packed in a message parameter must be cast to SHORT by
// the caller: a packed -5 comes out as 65531.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
// Takes bits 16 to 31 only; the upper 32 bits of a 64-bit WPARAM or LPARAM are dropped.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))

// Two views of the same 8 bytes. LowPart comes first, which matches QuadPart on a little-endian
// machine: a QuadPart of 0x100000002 reads as LowPart 2 and HighPart 1. The sign lives in
// HighPart, so -1 reads as 0xFFFFFFFF and -1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  // Unnamed twin of `u`, so that both v.LowPart and v.u.LowPart compile; the two must keep the
  // same members in the same order.
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// The unsigned form, suited to joining the halves of a FILETIME or a file size. Copy the halves in
// rather than casting a FILETIME pointer: QuadPart needs 8-byte alignment, a FILETIME only 4.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8);

// ---- HRESULT ----
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// Tests the sign bit, so S_FALSE (1) counts as success. The cast matters for unsigned input, which
// would never be below 0.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define IS_ERROR(hr) (static_cast<uint32_t>(hr) >> 31 == 1)
#define HRESULT_CODE(hr) (static_cast<HRESULT>(hr) & 0xFFFF)
// The signed shift copies the sign bit downwards and the mask removes those copies: 0x80070005
// shifts to 0xFFFF8007, and masking leaves 7, FACILITY_WIN32.
#define HRESULT_FACILITY(hr) ((static_cast<HRESULT>(hr) >> 16) & 0x1fff)
#define HRESULT_SEVERITY(hr) ((static_cast<uint32_t>(hr) >> 31) & 0x1)
#define SCODE_CODE(sc) HRESULT_CODE(sc)
#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define FACILITY_WINDOWS 8
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
// The fields are joined without masking, so `code` must fit in 16 bits or it runs into the
// facility. MAKE_HRESULT(1, 7, 87) is 0x80070057, the value of E_INVALIDARG.
#define MAKE_HRESULT(sev, fac, code) \
  (static_cast<HRESULT>((static_cast<uint32_t>(sev) << 31) | (static_cast<uint32_t>(fac) << 16) | static_cast<uint32_t>(code)))
#define MAKE_SCODE(sev, fac, code) MAKE_HRESULT(sev, fac, code)

using SCODE = HRESULT;

// Zero stays S_OK, and a value with the top bit set passes unchanged, so converting twice does no
// harm. Other codes keep their low 16 bits under facility 7: 2 becomes 0x80070002.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t x) {
  return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                      : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// A literal such as 0x80004005 does not fit a signed 32-bit integer; the casts turn it into the
// negative HRESULT of the same bits, so comparisons with an HRESULT are between equal types.
#define CORVANE_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))
#define S_OK CORVANE_HR(0x00000000)
// A success code other than S_OK: SUCCEEDED accepts it, while a comparison with S_OK does not.
#define S_FALSE CORVANE_HR(0x00000001)
#define NOERROR S_OK
#define E_UNEXPECTED CORVANE_HR(0x8000FFFF)
#define E_NOTIMPL CORVANE_HR(0x80004001)
// Carries code 14, ERROR_OUTOFMEMORY. ERROR_NOT_ENOUGH_MEMORY (8) converts to 0x80070008 instead,
// so a comparison with E_OUTOFMEMORY misses it.
#define E_OUTOFMEMORY CORVANE_HR(0x8007000E)
#define E_INVALIDARG CORVANE_HR(0x80070057)
#define E_NOINTERFACE CORVANE_HR(0x80004002)
#define E_POINTER CORVANE_HR(0x80004003)
#define E_HANDLE CORVANE_HR(0x80070006)
#define E_ABORT CORVANE_HR(0x80004004)
#define E_FAIL CORVANE_HR(0x80004005)
#define E_ACCESSDENIED CORVANE_HR(0x80070005)
#define E_PENDING CORVANE_HR(0x8000000A)
#define E_BOUNDS CORVANE_HR(0x8000000B)
#define E_CHANGED_STATE CORVANE_HR(0x8000000C)
#define E_ILLEGAL_METHOD_CALL CORVANE_HR(0x8000000E)
// This and the next two are converted Win32 codes: 0x490 is 1168 (ERROR_NOT_FOUND), 0x139F is 5023
// (ERROR_INVALID_STATE) and 0x7A is 122 (ERROR_INSUFFICIENT_BUFFER).
#define E_NOT_SET CORVANE_HR(0x80070490)
#define E_NOT_VALID_STATE CORVANE_HR(0x8007139F)
#define E_NOT_SUFFICIENT_BUFFER CORVANE_HR(0x8007007A)

// ---- Win32 error codes (GetLastError) ----
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_INVALID_DRIVE 15
#define ERROR_NO_MORE_FILES 18
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_WRITE_PROTECT 19
#define ERROR_NOT_READY 21
#define ERROR_SEEK 25
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_CANNOT_MAKE 82
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_WAIT_NO_CHILDREN 128
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BUSY 170
#define ERROR_BAD_ARGUMENTS 160
#define ERROR_BAD_PATHNAME 161
#define ERROR_ALREADY_EXISTS 183
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_BAD_PIPE 230
#define ERROR_PIPE_BUSY 231
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_MORE_DATA 234
// Shares the number space of the ERROR_* codes but is distinct from ERROR_TIMEOUT (1460) and
// ERROR_SEM_TIMEOUT (121), so code that handles timeouts must test for the one its call reports.
#define WAIT_TIMEOUT 258
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY 267
#define ERROR_NOT_OWNER 288
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_PARTIAL_COPY 299
#define ERROR_INVALID_ADDRESS 487
#define ERROR_ARITHMETIC_OVERFLOW 534
#define ERROR_PIPE_CONNECTED 535
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_INCOMPLETE 996
#define ERROR_IO_PENDING 997
#define ERROR_NOACCESS 998
#define ERROR_CANTOPEN 1011
#define ERROR_CANTREAD 1012
#define ERROR_CANTWRITE 1013
#define ERROR_REGISTRY_CORRUPT 1015
#define ERROR_KEY_DELETED 1018
#define ERROR_SERVICE_ALREADY_RUNNING 1056
#define ERROR_DLL_INIT_FAILED 1114
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_INVALID_FLAGS 1004
#define ERROR_NOT_FOUND 1168
#define ERROR_INVALID_INDEX 1413
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_CLASS_DOES_NOT_EXIST 1411
#define ERROR_CLASS_HAS_WINDOWS 1412
#define ERROR_INVALID_THREAD_ID 1444
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_TIMEOUT 1460
#define ERROR_EMPTY 4306
#define ERROR_POSSIBLE_DEADLOCK 1131
#define ERROR_INVALID_STATE 5023
#define ERROR_INVALID_OPERATION 4317
#define ERROR_OBJECT_ALREADY_EXISTS 5010
#define ERROR_CONNECTION_REFUSED 1225
#define ERROR_CANCELLED 1223
#define ERROR_DATATYPE_MISMATCH 1629
#define ERROR_UNSUPPORTED_TYPE 1630
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_CONTROL_ID_NOT_FOUND 1421
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815
#define ERROR_ABANDONED_WAIT_0 735
#define ERROR_UNHANDLED_EXCEPTION 574
#define ERROR_SXS_CANT_GEN_ACTCTX 14001
#define ERROR_SXS_KEY_NOT_FOUND 14007

// ---- last error (one slot per thread, shared by every module of the process) ----
extern "C" {
// Read it right after the call that failed, since a later call on the same thread may overwrite
// the slot.
DWORD GetLastError();
void SetLastError(DWORD code);
}

// The HRESULT of the thread's last error; E_FAIL when there is none.
inline HRESULT HResultFromLastError() {
  const DWORD e = GetLastError();
  // HRESULT_FROM_WIN32(0) would be S_OK and make a failed call look successful, hence the separate
  // case for 0.
  return e == 0 ? E_FAIL : HRESULT_FROM_WIN32(e);
}

// ---- records shared by several areas of the layer ----
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
// 24 bytes with 64-bit pointers: nLength at 0, four bytes of padding, the pointer at 8,
// bInheritHandle at 16 and four bytes of tail padding.
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);

// 100-ns intervals since 1601-01-01 UTC.
struct FILETIME {
  // Two DWORDs rather than one 64-bit field keep the alignment at 4, so in WIN32_FIND_DATAW the
  // first time follows dwFileAttributes at offset 4 without padding. The value is high * 2^32 +
  // low; one second is 10,000,000 units.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;
static_assert(sizeof(FILETIME) == 8);

// Months count from 1 and days of the week from 0 for Sunday, as on Windows.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;
static_assert(sizeof(SYSTEMTIME) == 16);

// By Windows' convention right and bottom lie just outside the rectangle, so the width is right -
// left: {10, 20, 110, 70} is 100 by 50.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
static_assert(sizeof(RECT) == 16);
using PRECT = RECT*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct SIZE {
  LONG cx;
  LONG cy;
};
static_assert(sizeof(SIZE) == 8);
using PSIZE = SIZE*;
using LPSIZE = SIZE*;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;
