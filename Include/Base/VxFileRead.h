// The whole of a file in memory.
#pragma once
#include <vector>

#include "win/base.h"

// Reads the file into `bytes` (emptied first); the HRESULT of the system error when it cannot be
// opened or read, E_OUTOFMEMORY for a file of 1 GiB or more.
HRESULT FileReadAll(LPCWSTR fileName, std::vector<BYTE>& bytes);

// The file's last-write time as one number; 0 when it does not exist.
LONGLONG FileWriteStamp(LPCWSTR fileName);
