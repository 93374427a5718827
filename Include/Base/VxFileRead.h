// The whole of a file in memory.
#pragma once
#include <vector>

#include "win/base.h"

// Reads the file into `bytes` (emptied first); the HRESULT of the system error when it cannot be
// opened or read, E_OUTOFMEMORY for a file of 1 GiB or more.
HRESULT FileReadAll(LPCWSTR fileName, std::vector<BYTE>& bytes);
// The same for a file of at most `maxBytes`: a larger one is HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
// and nothing of it is read.
HRESULT FileReadAll(LPCWSTR fileName, std::vector<BYTE>& bytes, LONGLONG maxBytes);

// The file's last-write time as one number; 0 when it does not exist.
LONGLONG FileWriteStamp(LPCWSTR fileName);
