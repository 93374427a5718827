// The generator's picture formats: pixel-format codes by colour-space name and the size of a
// picture buffer.
#pragma once
#include "TypeLib/ZRCHARGENLib.h"

inline constexpr DWORD kCGFourCC_ARGB32 = 0x773C9AC0;
inline constexpr DWORD kCGFourCC_RGB32 = 0xE436EB7E;
inline constexpr DWORD kCGFourCC_RGB24 = 0xE436EB7D;

// The code of a colour-space name (any case); 0 for null or an unknown name.
DWORD CGFourCCFromName(LPCWSTR name);
// The name of a code of that table, or null.
LPCWSTR CGFourCCName(DWORD code);
// The picture's size in bytes; 0 for none, a format without a known depth, or a size that does not
// fit 32 bits.
DWORD CGBufferSize(const PIC_PROPS* format);
