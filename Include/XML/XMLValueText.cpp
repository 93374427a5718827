/*
 * Converts numbers, measures, GUIDs and times between values and text for the typed attributes.
 * The rendering functions write into the caller's buffer and return it, which lets a call stand
 * inside an expression. The two parsers are lenient: characters they cannot use are skipped, and a
 * GUID with too few digits comes out as zero instead of an error. DateTimeFromStr reads its text
 * from the end, because the last number is the one whose unit can be settled first.
 */
#include "XML/XMLValueText.h"

#include <climits>
#include <cmath>

#include "windows.h"

LPWSTR DoubleToStr(double value, LPWSTR buffer, size_t size, INT decimals) {
  if (!buffer || size == 0) return buffer;
  if (decimals < 0) {
    swprintf_s(buffer, size, u"%f", value);
  } else {
    WCHAR format[16];
    // Builds the format at run time: 3 decimals give "%.03f".
    swprintf_s(format, 16, u"%%.0%df", decimals);
    swprintf_s(buffer, size, format, value);
  }
  size_t length = wcslen(buffer);
  // Trailing zeros go only from the long forms; with 0 to 2 decimals the digits asked for stay.
  // One digit after the point is kept: "2.500000" becomes "2.5" and "3.000000" becomes "3.0".
  if (length > 3 && (decimals < 0 || decimals > 2)) {
    const LPCWSTR point = wcschr(buffer, u'.');
    if (point) {
      const size_t keep = static_cast<size_t>(point - buffer) + 2;  // the first digit after the point
      while (length > keep && length > 2 && buffer[length - 1] == u'0') buffer[--length] = 0;
    }
  }
  return buffer;
}

LPWSTR IntToStr(INT value, LPWSTR buffer, size_t size) {
  if (buffer && size) swprintf_s(buffer, size, u"%d", value);
  return buffer;
}

LPWSTR HexToStr(DWORD value, LPWSTR buffer, size_t size) {
  if (buffer && size) swprintf_s(buffer, size, u"0x%08X", value);
  return buffer;
}

LPWSTR Hex64ToStr(ULONGLONG value, LPWSTR buffer, size_t size) {
  if (buffer && size) swprintf_s(buffer, size, u"0x%016I64X", value);
  return buffer;
}

LPWSTR MeasureToStr(double value, LONG unit, LPWSTR buffer, size_t size) {
  if (!buffer || !size) return buffer;
  if (unit == eXMU_Points || unit == eXMU_Pixels) {
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The limits below are applied
    // before the cast, since casting a double outside the range of INT is undefined.
    double rounded = value >= 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
    if (!(rounded >= INT_MIN)) rounded = INT_MIN;  // NaN too
    if (rounded > INT_MAX) rounded = INT_MAX;
    swprintf_s(buffer, size, unit == eXMU_Points ? u"%dpt" : u"%dpx", static_cast<INT>(rounded));
  } else if (unit == eXMU_Percent) {
    swprintf_s(buffer, size, u"%.03f%%", value);
  } else {
    swprintf_s(buffer, size, u"%.02f", value);
  }
  return buffer;
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

GUID GUIDFromStr(LPCWSTR text) {
  // Positions of the bytes in the order they are written: the first three groups are
  // little-endian numbers.
  static constexpr int kPosition[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  BYTE bytes[16] = {};
  int filled = 0;
  if (text) {
    for (size_t i = 0; text[i] && text[i + 1] && filled < 16;) {
      const int high = XMLHexDigit(text[i]), low = XMLHexDigit(text[i + 1]);
      // Only one character is skipped, so after "{0" fails as a pair the scan retries from the
      // "0". This passes over braces and dashes wherever they stand.
      if (high < 0 || low < 0) {
        ++i;
        continue;
      }
      bytes[kPosition[filled++]] = static_cast<BYTE>(high * 16 + low);
      i += 2;
    }
  }
  GUID guid{};
  // Fewer than 16 bytes leave the GUID zero; digits after the 16th byte are ignored.
  if (filled == 16) memcpy(&guid, bytes, 16);
  return guid;
}

HRESULT DateTimeFromStr(LPCWSTR text, SYSTEMTIME* result) {
  if (!text || !result) return E_POINTER;
  enum Unit { kFirst, kSeconds, kMinutes, kHours, kBeyond };
  Unit unit = kFirst;
  double number = 0, place = 1, total = 0;
  int digits = 0;
  bool exact = false;
  bool stoppedAtBlank = false;
  for (size_t i = wcslen(text); i-- > 0;) {
    const char16_t c = text[i];
    const bool digit = c >= u'0' && c <= u'9';
    if (digit) {
      // Digits arrive lowest first, so each one is weighted by a growing place value.
      number += (c - u'0') * place;
      place *= 10;
      ++digits;
    }
    const char16_t upper = corvane::win::AsciiUpper(c);
    // The first character of the text also ends a number, even when it is a digit, or the leftmost
    // number would be lost.
    const bool separator = (!digit && (c == u':' || c == u'.' || upper == u'H' || upper == u'M' ||
                                       upper == u'S' || IsBlank(c))) ||
                           i == 0;
    if (!separator) continue;  // another digit, or a character that is skipped
    // The number just ended counts in the current unit.
    switch (unit) {
      case kFirst:
        if (c == u'.') {
          total += number / std::pow(10.0, digits);  // a fraction of a second
          exact = true;
        } else {
          total += number;
          // The step below moves the unit on once more, so the next number counts as minutes.
          // After a decimal point only that step applies, and the next number is the seconds.
          unit = kSeconds;
        }
        break;
      case kSeconds: total += number; break;
      case kMinutes: total += 60 * number; break;
      case kHours:
        total += 3600 * number;
        exact = true;
        break;
      case kBeyond: break;
    }
    // The separator names the unit of the number to its left, or moves it one step on.
    if (upper == u'H' && !digit) unit = kHours;
    else if (upper == u'M' && !digit) unit = kMinutes;
    else if (upper == u'S' && !digit) unit = kSeconds;
    else if (unit != kBeyond) unit = static_cast<Unit>(unit + 1);
    number = 0;
    place = 1;
    digits = 0;
    if (IsBlank(c)) {
      // What stands left of this blank is taken for a date; a blank at the very start has nothing
      // before it.
      stoppedAtBlank = i != 0;
      break;
    }
  }
  // Without a fraction or an hours field, two numbers mean hours and minutes: "12:34" first sums
  // to 34 + 60 * 12 = 754, and times 60 that is 45240 seconds, or 12:34:00. "12:34:56" reaches the
  // hours and is left as it is.
  if (!exact) total *= 60;
  // Hundreds of digits overflow the number (zeros times an infinite place give not-a-number):
  // such a text reads as no time at all rather than as whatever the conversion makes of it.
  if (!std::isfinite(total)) total = 0;
  const double whole = std::floor(total);
  // The bound lies just below the largest 64-bit number, beyond which the cast would be undefined.
  const ULONGLONG seconds = whole >= 1.8e19 ? 0 : static_cast<ULONGLONG>(whole);
  const double ms = std::floor((total - whole) * 1000 + 0.5);
  // Whole days are dropped, so "25:00:00" gives hour 1.
  result->wHour = static_cast<WORD>((seconds / 3600) % 24);
  result->wMinute = static_cast<WORD>((seconds % 3600) / 60);
  result->wSecond = static_cast<WORD>(seconds % 60);
  // Rounding can reach 1000, which is held at 999 instead of carrying into the seconds.
  result->wMilliseconds = static_cast<WORD>(ms > 999 ? 999 : ms);
  result->wYear = result->wMonth = result->wDay = 0;
  if (stoppedAtBlank) {
    int a = 0, b = 0, c = 0;
    // Dashes mean year first, slashes or dots day first. A pattern with the wrong separator stops
    // after one number, so the next one is tried; if none yields three numbers, the date stays
    // zero.
    if (swscanf(text, u"%d-%d-%d", &a, &b, &c) == 3) {
      result->wYear = static_cast<WORD>(a), result->wMonth = static_cast<WORD>(b), result->wDay = static_cast<WORD>(c);
    } else if (swscanf(text, u"%d/%d/%d", &a, &b, &c) == 3 || swscanf(text, u"%d.%d.%d", &a, &b, &c) == 3) {
      result->wDay = static_cast<WORD>(a), result->wMonth = static_cast<WORD>(b), result->wYear = static_cast<WORD>(c);
    }
  }
  return S_OK;
}
