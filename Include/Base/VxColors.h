// Colour values and their texts. A colour is 32 bits laid out as a COLORREF with alpha on top:
// bits 0-7 red, 8-15 green, 16-23 blue, 24-31 alpha (255 opaque, 0 transparent).
#pragma once
#include <cstddef>

#include "objbase.h"

// Enough for every text ColorToStr writes ("OrangeRed(255)", "#FFFFFF(255)").
inline constexpr size_t VX_COLOR_TEXT_MAX = 32;

// The table name of the colour's low 24 bits ("Orange", "Zr", ...), or null.
LPCWSTR ColorName(DWORD color);

// The colour's text: its name, or "#RRGGBB", each followed by "(alpha)" unless the alpha is 255.
// A named opaque colour returns the table's text itself; otherwise the text goes into `buffer`
// (at least `size` characters) and the buffer is returned.
LPCWSTR ColorToStr(DWORD color, LPWSTR buffer, size_t size);
template <size_t N>
LPCWSTR ColorToStr(DWORD color, WCHAR (&buffer)[N]) {
  return ColorToStr(color, buffer, N);
}

// The colour of a text: a name of the table (any case; also "cyan", "Transparent" and the maker
// colour aliases), "#RGB", "#RRGGBB", "#AARRGGBB" or a number, optionally followed by "(alpha)"
// (a fraction below 1 of 255, else the alpha itself). "Default" or a bare "(alpha)" gives the
// default's colour with the alpha given; null or an unreadable text gives the default.
DWORD ColorFromStr(LPCWSTR text, DWORD defaultColor);
// The same parser; the default is 0 unless one is given.
inline DWORD ColorFromName(LPCWSTR text, DWORD defaultColor = 0) { return ColorFromStr(text, defaultColor); }

// The three lowest hexadecimal digits, each times 17, as 0x00RRGGBB (the highest digit is red).
DWORD ColorExpand12(DWORD value);
// Exchanges the lowest and the third byte (0xRRGGBB <-> the value layout); green and alpha stay.
DWORD ColorSwapRB(DWORD value);
