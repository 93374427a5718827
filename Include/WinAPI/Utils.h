// Internet file transfer: an address downloaded into a file, or into memory as decoded text.
#pragma once
#include <vector>

#include "windows.h"

// Downloads `url` into `file` (created, replacing an existing one) in 128 KiB blocks, logging the
// progress. S_OK, or the HRESULT of the failing step's system error; a partly written file stays.
HRESULT CopyInternetFile(LPCWSTR url, LPCWSTR file);

// The caller's growing byte block of ReadInternetFile: `data` is the allocation, `length` the
// bytes in use; two zero bytes always follow them.
struct InternetTextBuffer {
  std::vector<BYTE> data;
  size_t length = 0;
  // The text after a successful decoding (UTF-16, terminated).
  LPCWSTR Text() const { return data.empty() ? u"" : reinterpret_cast<LPCWSTR>(data.data()); }
};

// Reads `url` (opened with `flags` and no user interface) into `buffer` and decodes it to UTF-16
// (byte-order marks and UTF-16 detection, else UTF-8, else the system code page); bytes that no
// decoding takes are left as they came. S_OK, or the HRESULT of the failure. With `maxBytes` a
// resource longer than that is HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE): the read stops there.
HRESULT ReadInternetFile(LPCWSTR url, InternetTextBuffer& buffer, DWORD flags, LONGLONG maxBytes = 0);
