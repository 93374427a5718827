// The internet file calls of WinINet: a session handle, an address opened for reading (http and
// https, redirects followed within them, certificates verified, proxies from the environment),
// blocking reads of its body and the last response of the calling thread.
#pragma once
#include "windows.h"

typedef LPVOID HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

#define INTERNET_FLAG_RELOAD 0x80000000
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000
#define INTERNET_FLAG_NO_UI 0x00000200

#define ERROR_INTERNET_OUT_OF_HANDLES 12001L
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_EXTENDED_ERROR 12003L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L

extern "C" {
// A session with the user agent sent on every request; the access type and proxy arguments are
// not used (proxies come from the environment as libcurl reads them).
HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                        DWORD dwFlags);
// Opens the address and waits for the response headers. An HTTP status of 400 or more fails with
// ERROR_INTERNET_EXTENDED_ERROR and keeps that status as the last response. A connect or a
// response that stalls past the time-out fails with ERROR_INTERNET_TIMEOUT.
HINTERNET InternetOpenUrlW(HINTERNET hInternet, LPCWSTR lpszUrl, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                           DWORD dwFlags, DWORD_PTR dwContext);
// Reads up to the size asked, blocking until that much came or the body ended; 0 bytes read
// means the end.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead);
BOOL InternetCloseHandle(HINTERNET hInternet);
// The last response of this thread: its status code and its status line ("HTTP/1.0 404 File not
// found"). `lpdwBufferLength` holds the room in characters and receives the text's length; too
// little room fails with ERROR_INSUFFICIENT_BUFFER and the length needed.
BOOL InternetGetLastResponseInfoW(LPDWORD lpdwError, LPWSTR lpszBuffer, LPDWORD lpdwBufferLength);

// Tests: the connect and stalled-transfer time-out in milliseconds (0 restores 60 000).
void CorvaneTestSetInternetTimeout(DWORD milliseconds);
}
