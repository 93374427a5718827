// Texts of the filter graph's result codes.
#pragma once
#include "win/base.h"

// Writes the text of a VFW_E_/VFW_S_ code into `buffer` (at most maxLen characters with the
// terminator); the length written, 0 for a code without a text or a buffer too small.
DWORD AMGetErrorTextW(HRESULT hr, LPWSTR buffer, DWORD maxLen);
