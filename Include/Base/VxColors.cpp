#include "Base/VxColors.h"

#include <cmath>

#include "windows.h"

namespace {

struct NamedColor {
  LPCWSTR name;
  DWORD bgr;  // blue, green, red bytes
};

// Written forms, ordered by value.
constexpr NamedColor kColors[] = {
    {u"Black", 0x000000},   {u"Maroon", 0x000080}, {u"Red", 0x0000FF},     {u"OrangeRed", 0x0045FF},
    {u"Green", 0x008000},   {u"Olive", 0x008080},  {u"Orange", 0x00A5FF},  {u"Lime", 0x00FF00},
    {u"Yellow", 0x00FFFF},  {u"Brown", 0x13458B},  {u"Navy", 0x800000},    {u"Purple", 0x800080},
    {u"Teal", 0x808000},    {u"Grey", 0x808080},   {u"Pink", 0x8080FF},    {u"Zr", 0x8A5406},
    {u"ZrL", 0xB29000},     {u"Silver", 0xC0C0C0}, {u"Blue", 0xFF0000},    {u"Magenta", 0xFF00FF},
    {u"Aqua", 0xFFFF00},    {u"White", 0xFFFFFF},
};

// Further names the parser accepts.
constexpr NamedColor kAliases[] = {
    {u"cyan", 0xFFFF00},    {u"corvane", 0x8A5406}, {u"zr", 0x8A5406},
    {u"corvane-light", 0xB29000}, {u"zrl", 0xB29000}, {u"zrlight", 0xB29000},
};

constexpr char16_t kSeparators[] = u"~!@#$%^&*-+=|\\/.,;`";

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool NameLookup(LPCWSTR text, DWORD* bgr) {
  for (const auto& c : kColors)
    if (_wcsicmp(text, c.name) == 0) return *bgr = c.bgr, true;
  for (const auto& c : kAliases)
    if (_wcsicmp(text, c.name) == 0) return *bgr = c.bgr, true;
  return false;
}

}  // namespace

LPCWSTR ColorName(DWORD color) {
  const DWORD bgr = color & 0xFFFFFF;
  for (const auto& c : kColors)
    if (c.bgr == bgr) return c.name;
  return nullptr;
}

LPCWSTR ColorToStr(DWORD color, LPWSTR buffer, size_t size) {
  const DWORD alpha = color >> 24;
  LPCWSTR name = ColorName(color);
  if (name && alpha == 255) return name;
  if (!buffer || size == 0) return nullptr;
  const INT a = static_cast<INT>(alpha);
  const DWORD rgb = ColorSwapRB(color) & 0xFFFFFF;
  if (name)
    swprintf_s(buffer, size, u"%s(%d)", name, a);
  else if (alpha == 255)
    swprintf_s(buffer, size, u"#%06X", rgb);
  else
    swprintf_s(buffer, size, u"#%06X(%d)", rgb, a);
  return buffer;
}

DWORD ColorExpand12(DWORD value) {
  const DWORD r = ((value >> 8) & 0xF) * 17, g = ((value >> 4) & 0xF) * 17, b = (value & 0xF) * 17;
  return (r << 16) | (g << 8) | b;
}

DWORD ColorSwapRB(DWORD value) { return (value & 0xFF00FF00u) | ((value & 0xFF) << 16) | ((value >> 16) & 0xFF); }

DWORD ColorFromStr(LPCWSTR text, DWORD defaultColor) {
  if (!text) return defaultColor;
  WCHAR copy[64];
  wcsncpy_s(copy, 64, text, 63);
  // Cut at the first separator after the first character (a leading "#" stays).
  for (size_t i = 1; copy[i]; ++i)
    if (wcschr(kSeparators, copy[i])) {
      copy[i] = 0;
      break;
    }

  DWORD alpha = 255;
  bool alphaGiven = false;
  if (LPWSTR open = wcschr(copy, u'(')) {
    // Decimal; a fraction cannot survive the cut above, so a whole number is read.
    double n = static_cast<double>(wcstol(open + 1, nullptr, 10));
    if (n < 1) n *= 255;
    const double rounded = n >= 0 ? std::floor(n + 0.5) : std::ceil(n - 0.5);
    alpha = rounded < 0 ? 0 : rounded > 254 ? 255 : static_cast<DWORD>(rounded);
    alphaGiven = true;
    *open = 0;
  }

  if (copy[0] == 0 || _wcsicmp(copy, u"Default") == 0)
    return alphaGiven ? (defaultColor & 0xFFFFFF) | (alpha << 24) : defaultColor;
  if (_wcsicmp(copy, u"Transparent") == 0) return 0;
  DWORD bgr = 0;
  if (NameLookup(copy, &bgr)) return bgr | (alpha << 24);

  // A number: "#..." and texts starting with two hexadecimal digits are hexadecimal.
  WCHAR number[14];
  if (copy[0] == u'#') {
    number[0] = u'0';
    number[1] = u'x';
    wcsncpy_s(number + 2, 12, copy + 1, 11);
  } else if (IsHexDigit(copy[0]) && IsHexDigit(copy[1])) {
    number[0] = u'0';
    number[1] = u'x';
    wcsncpy_s(number + 2, 12, copy, 11);
  } else {
    wcsncpy_s(number, 14, copy, 13);
  }
  LPWSTR end = nullptr;
  DWORD value = wcstoul(number, &end, 0);
  if (end == number) return defaultColor;
  if (end - number <= 5) value = ColorExpand12(value);  // the short form "#RGB"
  value = ColorSwapRB(value);
  if (wcslen(number) <= 8) value |= alpha << 24;
  return value;
}
