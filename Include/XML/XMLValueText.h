// The text forms of typed attribute values: numbers written into a caller's wide buffer, and the
// readers of GUID and date/time texts. Each writer returns the buffer (null for a null buffer).
#pragma once
#include <cstddef>

#include "objbase.h"

// Units of a measure value.
enum XMLMeasureUnit : LONG { eXMU_Plain = 0, eXMU_Percent = 1, eXMU_Pixels = 2, eXMU_Points = 3 };

// Enough for any text of the writers below ("%f" of the largest double included).
inline constexpr size_t XML_VALUE_TEXT_MAX = 352;

// "%f" for a negative count of decimals, else that many decimals ("%.03f" for 3). With the default
// or more than 2 decimals, trailing zeros are removed down to one digit after the point
// (1.500000 -> 1.5, 2.000000 -> 2.0).
LPWSTR DoubleToStr(double value, LPWSTR buffer, size_t size, INT decimals = -1);
template <size_t N>
LPWSTR DoubleToStr(double value, WCHAR (&buffer)[N], INT decimals = -1) {
  return DoubleToStr(value, buffer, N, decimals);
}

// "%d", "0x%08X" and "0x%016I64X".
LPWSTR IntToStr(INT value, LPWSTR buffer, size_t size);
LPWSTR HexToStr(DWORD value, LPWSTR buffer, size_t size);
LPWSTR Hex64ToStr(ULONGLONG value, LPWSTR buffer, size_t size);
// Points "%dpt" and pixels "%dpx" of the value rounded half away from zero, percent "%.03f%%",
// any other unit "%.02f".
LPWSTR MeasureToStr(double value, LONG unit, LPWSTR buffer, size_t size);

// The value of a hexadecimal digit (either case), or -1; for the GUID reader and the character
// references of the XML reader.
inline int XMLHexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The GUID of a text of 32 hexadecimal digits in the registry order (braces, hyphens and other
// characters between digit pairs are skipped); the all-zero GUID when fewer digits are found.
GUID GUIDFromStr(LPCWSTR text);

// A time of day read backwards from the end of the text ("10:30", "12:34:56.789", "1h30m", a bare
// "5" is five minutes), and, when the time follows a blank, a date before it: "%d-%d-%d" (year,
// month, day), "%d/%d/%d" or "%d.%d.%d" (day, month, year). Fields not found are 0; the day of the
// week is left as it is. E_POINTER for a null text or result, else S_OK.
HRESULT DateTimeFromStr(LPCWSTR text, SYSTEMTIME* result);
