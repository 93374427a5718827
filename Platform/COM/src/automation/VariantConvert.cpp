// VariantChangeType(Ex) and the single Var*From* conversions built on it.
//
// A source is first reduced to a Value (an exact integer, a double, a scaled currency, a bool, text,
// ...), then stored as the target type. Numbers go to integers rounded half to even; values outside
// the target's range give DISP_E_OVERFLOW, unparsable text DISP_E_TYPEMISMATCH. Text is read and
// written in one invariant form whatever the locale (see com/automation.h).
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "automation/VarTypes.h"

using namespace corvane::com;

namespace {

using i128 = __int128;

// Both kinds of entry point meet in Convert: VariantChangeTypeEx resolves a reference, copies
// directly when the types already match and otherwise has Load turn the variant into a Value,
// while the Var*From* functions build the Value themselves and go through ConvertOut. Convert
// picks a To* or Store* helper by target type and fills a local VARIANT, whose vt is set only once
// the value is in place. A Value borrows its text and interface pointer from the source, so the
// source has to outlive the Convert call. Nothing is kept between calls.
constexpr i128 kCyScale = 10000;
constexpr double kDateMin = -657435.0;  // exclusive: before 0100-01-01
constexpr double kDateMax = 2958466.0;  // exclusive: after 9999-12-31 23:59:59
constexpr int64_t kDateEpochFromUnix = -25569;  // 1899-12-30 in days since 1970-01-01

// One intermediate form, so that a target needs one reader of Value instead of one per source
// type. kind tells which other fields count; the rest keep their defaults. The members text and
// unk are borrowed, neither copied nor AddRef'd.
struct Value {
  enum Kind { kEmpty, kNull, kInt, kReal, kCy, kBool, kText, kDate, kError, kInterface } kind = kEmpty;
  // Wide enough for the ranges of VT_I8 and VT_UI8 at once, and for either times 10000, so range
  // checks can wait until the target is known.
  i128 i = 0;          // kInt; kCy in units of 1/10000
  double r = 0;        // kReal, kDate
  bool single = false; // kReal from VT_R4: printed with single precision
  bool b = false;      // kBool
  std::u16string_view text;  // kText, all code units of the BSTR
  IUnknown* unk = nullptr;   // kInterface
  SCODE scode = 0;     // kError
};

// ---- numbers ----

double RoundHalfEven(double x) {
  // Only exact halves depend on parity: 2.5 has floor 2, even, and gives 2; 3.5 has floor 3 and
  // gives 4; -2.5 has floor -3, odd, and gives -2.
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// A double rounded to an integer; false when it is not finite or too large for any target.
bool RealToInt(double x, i128* out) {
  if (!std::isfinite(x) || std::fabs(x) >= 0x1p100) return false;
  *out = static_cast<i128>(RoundHalfEven(x));
  return true;
}

// Currency units to whole numbers, rounded half to even.
i128 CyToInt(i128 cy) {
  // Division truncates toward zero, so the remainder is judged by magnitude: 25000 gives q 2, rem
  // 5000 and stays 2, while 35000 gives q 3 and becomes 4.
  i128 q = cy / kCyScale, rem = cy % kCyScale;
  if (rem < 0) rem = -rem;
  const bool up = rem > kCyScale / 2 || (rem == kCyScale / 2 && (q % 2) != 0);
  // The direction comes from cy because q has lost the sign when it is 0: -5001 has q 0 and
  // becomes -1.
  if (up) q += cy < 0 ? -1 : 1;
  return q;
}

// ---- text ----

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Parsing stops at an embedded zero, as for any C string.
std::u16string_view UpToZero(std::u16string_view s) {
  const size_t z = s.find(u'\0');
  return z == std::u16string_view::npos ? s : s.substr(0, z);
}

bool AsciiCaseEquals(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t c = a[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != static_cast<char16_t>(b[i])) return false;
  }
  return true;
}

// A number: [sign] digits [. digits] [e [sign] digits], surrounded by optional blanks. Text without
// fraction or exponent gives an exact integer (isInt), else a double.
HRESULT ParseNumber(std::u16string_view text, bool* isInt, i128* integer, double* real) {
  const std::u16string_view s = Trim(UpToZero(text));
  size_t i = 0;
  bool negative = false;
  // The sign is kept out of ascii because std::from_chars refuses a leading plus; it is applied to
  // the finished result instead.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  std::string ascii;
  size_t digits = 0;
  // The decimal position of the first significant digit, to tell overflow from underflow.
  int64_t scale = 0;
  bool significant = false, fraction = false, exponent = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++digits) {
    ascii += static_cast<char>(s[i]);
    if (significant || s[i] != u'0') {
      significant = true;
      ++scale;
    }
  }
  if (i < s.size() && s[i] == u'.') {
    fraction = true;
    ascii += '.';
    for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++digits) {
      ascii += static_cast<char>(s[i]);
      // Zeros right after the point push the first significant digit down: 0.001 ends with scale
      // -2, 12.5 with scale 2.
      if (!significant && s[i] == u'0') --scale;
      significant = significant || s[i] != u'0';
    }
  }
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    exponent = true;
    ascii += 'e';
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
      negativeExponent = s[i] == u'-';
      ascii += static_cast<char>(s[i++]);
    }
    size_t expDigits = 0;
    int64_t e = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++expDigits) {
      ascii += static_cast<char>(s[i]);
      // The exponent stops growing once it has six digits, so a long run of digits cannot overflow
      // e, while its size still decides between overflow and zero.
      if (e < 100000) e = e * 10 + (s[i] - u'0');
    }
    if (expDigits == 0) return DISP_E_TYPEMISMATCH;
    scale += negativeExponent ? -e : e;
  }
  if (i != s.size()) return DISP_E_TYPEMISMATCH;

  // Only one of *integer and *real is written, and *isInt says which. Exact integers matter for
  // VT_I8 and VT_UI8 values beyond the 53 bits a double holds.
  if (!fraction && !exponent) {
    i128 v = 0;
    for (char c : ascii) {
      v = v * 10 + (c - '0');
      // Tested at each digit, so v never gets near the limit of i128 however long the text is.
      if (v > (i128{1} << 100)) return DISP_E_OVERFLOW;
    }
    *isInt = true;
    *integer = negative ? -v : v;
    return S_OK;
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both directions with the same code. 1e400 has scale 401 and is an
    // overflow; 1e-400 has scale -399 and becomes 0.
    if (scale > 0) return DISP_E_OVERFLOW;
    d = 0;  // too small to represent
  } else if (ec != std::errc() || end != ascii.data() + ascii.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  *isInt = false;
  *real = negative ? -d : d;
  return S_OK;
}

// ---- DATE: days since 1899-12-30; the fraction is the time of day, also for days before it ----

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last and gives the months before it
  // fixed offsets. 1900-01-01 becomes day 306 of year 1899 and yields -25567; less
  // kDateEpochFromUnix that is DATE 2.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool DateInRange(double d) { return d > kDateMin && d < kDateMax; }

HRESULT FormatDate(double date, std::u16string* out) {
  if (!DateInRange(date)) return E_INVALIDARG;
  // trunc and not floor, because the fraction counts forward from midnight for negative dates too:
  // -1.25 splits into day -1 and 21600 seconds, printed as 12/29/1899 06:00:00.
  double whole = std::trunc(date);
  int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
  // Rounding can reach a full day, which must not print as 24:00:00. Adding 1 moves to the next
  // day on either side of zero.
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += 1;
  }
  std::string text;
  char buf[32];
  const int64_t day = static_cast<int64_t>(whole);
  if (day != 0) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(day + kDateEpochFromUnix, &y, &m, &d);
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04lld", m, d, static_cast<long long>(y));
    text = buf;
  }
  // Midnight is left out after a date: 2.0 gives 01/01/1900 and 2.5 gives 01/01/1900 12:00:00. Day
  // 0 stands for a time alone, so 0.0 gives 00:00:00 and 0.5 gives 12:00:00.
  if (seconds != 0 || day == 0) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    if (!text.empty()) text += ' ';
    text += buf;
  }
  out->assign(text.begin(), text.end());
  return S_OK;
}

// Reads up to `maxDigits` digits (at least one) into *v.
bool ReadNumber(std::u16string_view s, size_t* i, size_t maxDigits, unsigned* v) {
  size_t n = 0;
  unsigned value = 0;
  while (*i < s.size() && n < maxDigits && s[*i] >= u'0' && s[*i] <= u'9') {
    value = value * 10 + static_cast<unsigned>(s[(*i)++] - u'0');
    ++n;
  }
  *v = value;
  return n > 0;
}

// Accepts MM/DD/YYYY, that date followed by a time, or a time alone as H:MM or H:MM:SS, with one
// or two digits for month, day and the time parts. *out is written only on success.
HRESULT ParseDate(std::u16string_view text, double* out) {
  const std::u16string_view s = Trim(UpToZero(text));
  size_t i = 0;
  int64_t days = 0;
  unsigned a = 0;  // the month, or the hour of a time alone
  if (!ReadNumber(s, &i, 2, &a)) return DISP_E_TYPEMISMATCH;
  if (i < s.size() && s[i] == u'/') {
    unsigned day = 0, year = 0;
    ++i;
    if (!ReadNumber(s, &i, 2, &day) || i >= s.size() || s[i++] != u'/') return DISP_E_TYPEMISMATCH;
    const size_t yearAt = i;
    // The year needs exactly four digits, so 1/2/99 is refused instead of being assigned a
    // century.
    if (!ReadNumber(s, &i, 4, &year) || i - yearAt != 4) return DISP_E_TYPEMISMATCH;
    static constexpr unsigned kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (a < 1 || a > 12 || year < 100 || day < 1 || day > kMonthDays[a - 1]) return DISP_E_TYPEMISMATCH;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table allows 29 days in February, so common years are sorted out here: 02/29/1900 fails,
    // 02/29/2000 passes.
    if (a == 2 && day == 29 && !leap) return DISP_E_TYPEMISMATCH;
    days = DaysFromCivil(year, a, day) - kDateEpochFromUnix;
    if (i == s.size()) {
      *out = static_cast<double>(days);
      return S_OK;
    }
    if (!IsSpace(s[i])) return DISP_E_TYPEMISMATCH;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (!ReadNumber(s, &i, 2, &a)) return DISP_E_TYPEMISMATCH;
  }
  unsigned hour = a, minute = 0, second = 0;
  if (i >= s.size() || s[i++] != u':' || !ReadNumber(s, &i, 2, &minute)) return DISP_E_TYPEMISMATCH;
  if (i < s.size() && (s[i++] != u':' || !ReadNumber(s, &i, 2, &second))) return DISP_E_TYPEMISMATCH;
  if (i != s.size() || hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
  const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  *out = days >= 0 ? days + time : days - time;
  return S_OK;
}

// ---- text of numbers ----

std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

template <class T>
std::u16string IntegerText(T v) {
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Widen(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::u16string IntText(i128 v) {
  if (v < 0) return IntegerText(static_cast<int64_t>(v));
  return IntegerText(static_cast<uint64_t>(v));
}

// Up to `digits` significant digits, shortest form, exponent as "1E+20" / "1E-05".
std::u16string RealText(double v, int digits) {
  if (v == 0) return u"0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return Widen(s);
}

std::u16string CyText(i128 cy) {
  // The sign is written separately because the whole part may be 0: -5000 gives -0.5.
  std::u16string text = cy < 0 ? u"-" : u"";
  const i128 mag = cy < 0 ? -cy : cy;
  text += IntText(mag / kCyScale);
  int frac = static_cast<int>(mag % kCyScale);
  if (frac) {
    char buf[8];
    // Four places with leading zeros, then trailing zeros dropped: 10500 has frac 500, which gives
    // .0500 and the text 1.05.
    std::snprintf(buf, sizeof buf, ".%04d", frac);
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    text += Widen(f);
  }
  return text;
}

// ---- source -> Value ----

Value Make(Value::Kind kind) {
  Value v;
  v.kind = kind;
  return v;
}
Value IntValue(i128 i) {
  Value v = Make(Value::kInt);
  v.i = i;
  return v;
}
Value RealValue(double r, Value::Kind kind = Value::kReal, bool single = false) {
  Value v = Make(kind);
  v.r = r;
  v.single = single;
  return v;
}
Value BoolValue(bool b) {
  Value v = Make(Value::kBool);
  v.b = b;
  return v;
}

// Reads a variant that is not a reference; VT_DECIMAL and arrays are valid types but have no Value
// form and give DISP_E_TYPEMISMATCH.
HRESULT Load(const VARIANT& v, Value* out) {
  switch (v.vt) {
    case VT_EMPTY: *out = Make(Value::kEmpty); break;
    case VT_NULL: *out = Make(Value::kNull); break;
    case VT_I1: *out = IntValue(static_cast<int8_t>(v.cVal)); break;
    case VT_UI1: *out = IntValue(v.bVal); break;
    case VT_I2: *out = IntValue(v.iVal); break;
    case VT_UI2: *out = IntValue(v.uiVal); break;
    case VT_I4: *out = IntValue(v.lVal); break;
    case VT_INT: *out = IntValue(v.intVal); break;
    case VT_UI4: *out = IntValue(v.ulVal); break;
    case VT_UINT: *out = IntValue(v.uintVal); break;
    case VT_I8: *out = IntValue(v.llVal); break;
    case VT_UI8: *out = IntValue(v.ullVal); break;
    case VT_R4: *out = RealValue(v.fltVal, Value::kReal, true); break;
    case VT_R8: *out = RealValue(v.dblVal); break;
    case VT_DATE: *out = RealValue(v.date, Value::kDate); break;
    case VT_CY:
      *out = Make(Value::kCy);
      out->i = v.cyVal.int64;
      break;
    case VT_BOOL: *out = BoolValue(v.boolVal != VARIANT_FALSE); break;
    case VT_ERROR:
      *out = Make(Value::kError);
      out->scode = v.scode;
      break;
    case VT_BSTR:
      *out = Make(Value::kText);
      // SysStringLen gives 0 for a null BSTR, so a null one reads as empty text. The length keeps
      // embedded zeros in the view.
      out->text = std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      *out = Make(Value::kInterface);
      out->unk = v.punkVal;
      break;
    default: return IsValidVariantType(v.vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// ---- Value -> target ----

HRESULT ToInteger(const Value& v, i128* out) {
  switch (v.kind) {
    case Value::kEmpty: *out = 0; return S_OK;
    case Value::kInt: *out = v.i; return S_OK;
    case Value::kBool: *out = v.b ? -1 : 0; return S_OK;
    case Value::kCy: *out = CyToInt(v.i); return S_OK;
    case Value::kReal:
    case Value::kDate: return RealToInt(v.r, out) ? S_OK : DISP_E_OVERFLOW;
    case Value::kText: {
      bool isInt = false;
      double r = 0;
      const HRESULT hr = ParseNumber(v.text, &isInt, out, &r);
      // An exact integer has already gone to *out; only a double still needs rounding, so 2.5
      // gives 2 and 1e3 gives 1000.
      if (FAILED(hr) || isInt) return hr;
      return RealToInt(r, out) ? S_OK : DISP_E_OVERFLOW;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToReal(const Value& v, double* out) {
  switch (v.kind) {
    case Value::kEmpty: *out = 0; return S_OK;
    case Value::kInt: *out = static_cast<double>(v.i); return S_OK;
    case Value::kBool: *out = v.b ? -1.0 : 0.0; return S_OK;
    case Value::kCy: *out = static_cast<double>(v.i) / static_cast<double>(kCyScale); return S_OK;
    case Value::kReal:
    case Value::kDate: *out = v.r; return S_OK;
    case Value::kText: {
      bool isInt = false;
      i128 i = 0;
      const HRESULT hr = ParseNumber(v.text, &isInt, &i, out);
      if (SUCCEEDED(hr) && isInt) *out = static_cast<double>(i);
      return hr;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

struct IntRange {
  VARTYPE vt;
  i128 min, max;
  bool isUnsigned;
};
constexpr IntRange kIntRanges[] = {
    {VT_I1, INT8_MIN, INT8_MAX, false},     {VT_UI1, 0, UINT8_MAX, true},
    {VT_I2, INT16_MIN, INT16_MAX, false},   {VT_UI2, 0, UINT16_MAX, true},
    {VT_I4, INT32_MIN, INT32_MAX, false},   {VT_INT, INT32_MIN, INT32_MAX, false},
    {VT_UI4, 0, UINT32_MAX, true},          {VT_UINT, 0, UINT32_MAX, true},
    {VT_I8, INT64_MIN, INT64_MAX, false},   {VT_UI8, 0, UINT64_MAX, true},
};

HRESULT StoreInteger(const Value& v, const IntRange& range, VARIANT* out) {
  i128 i = 0;
  const HRESULT hr = ToInteger(v, &i);
  if (FAILED(hr)) return hr;
  // True is all bits set in every width, also the unsigned ones.
  if (v.kind == Value::kBool && range.isUnsigned) i = v.b ? range.max : 0;
  if (i < range.min || i > range.max) return DISP_E_OVERFLOW;
  // Going through uint64_t keeps the bit pattern of VT_UI8 values above INT64_MAX.
  out->llVal = static_cast<int64_t>(static_cast<uint64_t>(i));  // the narrower members alias its low bytes
  out->vt = range.vt;
  return S_OK;
}

// The result is in units of 1/10000. The integer products cannot overflow i128, as integers from
// text stop at 2^100, so one range check at the end covers all kinds.
HRESULT ToCy(const Value& v, i128* out) {
  switch (v.kind) {
    case Value::kCy: *out = v.i; break;
    case Value::kInt: *out = v.i * kCyScale; break;
    case Value::kBool:
    case Value::kEmpty: *out = v.kind == Value::kBool && v.b ? -kCyScale : 0; break;
    case Value::kText: {
      bool isInt = false;
      i128 i = 0;
      double r = 0;
      const HRESULT hr = ParseNumber(v.text, &isInt, &i, &r);
      if (FAILED(hr)) return hr;
      if (isInt) {
        *out = i * kCyScale;
      } else if (!RealToInt(r * static_cast<double>(kCyScale), out)) {
        return DISP_E_OVERFLOW;
      }
      break;
    }
    case Value::kReal:
    case Value::kDate:
      // Scaled first and rounded after, so four decimals survive: 1.23456 becomes 12345.6 and then
      // 12346, that is 1.2346.
      if (!RealToInt(v.r * static_cast<double>(kCyScale), out)) return DISP_E_OVERFLOW;
      break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return (*out < INT64_MIN || *out > INT64_MAX) ? DISP_E_OVERFLOW : S_OK;
}

// No rounding takes place, so 0.4 and the smallest currency unit are true. Text is first compared
// with the two words and then read as a number; empty text is neither and fails, while VT_EMPTY
// gives false.
HRESULT ToBool(const Value& v, bool* out) {
  if (v.kind == Value::kBool) {
    *out = v.b;
    return S_OK;
  }
  if (v.kind == Value::kText) {
    const std::u16string_view t = Trim(UpToZero(v.text));
    if (AsciiCaseEquals(t, "true") || AsciiCaseEquals(t, "false")) {
      *out = AsciiCaseEquals(t, "true");
      return S_OK;
    }
  }
  if (v.kind == Value::kInt || v.kind == Value::kCy) {
    *out = v.i != 0;
    return S_OK;
  }
  double r = 0;
  const HRESULT hr = ToReal(v, &r);
  if (SUCCEEDED(hr)) *out = r != 0;
  return hr;
}

HRESULT ToText(const Value& v, USHORT flags, std::u16string* out) {
  switch (v.kind) {
    case Value::kEmpty: out->clear(); return S_OK;
    case Value::kText: out->assign(v.text); return S_OK;
    case Value::kInt: *out = IntText(v.i); return S_OK;
    // Seven digits hide the noise of widening a float: 0.1f is 0.100000001490116 as a double and
    // prints as 0.1.
    case Value::kReal: *out = RealText(v.r, v.single ? 7 : 15); return S_OK;
    case Value::kCy: *out = CyText(v.i); return S_OK;
    case Value::kDate: return FormatDate(v.r, out);
    case Value::kBool:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        *out = v.b ? u"True" : u"False";
      else
        *out = v.b ? u"-1" : u"0";
      return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Asks even for IID_IUnknown through QueryInterface, so the result is a fresh reference that *out
// owns and the source keeps its own. A null pointer converts to a null pointer of the target type.
HRESULT StoreInterface(const Value& v, bool wantDispatch, VARIANT* out) {
  if (v.kind != Value::kInterface) return DISP_E_TYPEMISMATCH;
  IUnknown* result = nullptr;
  if (v.unk) {
    void* p = nullptr;
    const HRESULT hr = v.unk->QueryInterface(wantDispatch ? IID_IDispatch : IID_IUnknown, &p);
    if (FAILED(hr)) return hr;
    result = static_cast<IUnknown*>(p);
  }
  out->punkVal = result;
  out->vt = wantDispatch ? VT_DISPATCH : VT_UNKNOWN;
  return S_OK;
}

// Builds the target value in *out (uninitialised on entry).
HRESULT Convert(const Value& v, VARTYPE vt, USHORT flags, VARIANT* out) {
  // Empty from the start and given its type only at the end, so after any failure *out owns
  // nothing and needs no clearing.
  VariantInit(out);
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (v.kind != Value::kEmpty && v.kind != Value::kNull) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (v.kind == Value::kNull) return IsValidVariantType(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  for (const IntRange& range : kIntRanges)
    if (range.vt == vt) return StoreInteger(v, range, out);
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      double r = 0;
      if (vt == VT_DATE && v.kind == Value::kText)
        hr = ParseDate(v.text, &r);
      else
        hr = ToReal(v, &r);
      if (FAILED(hr)) return hr;
      if (vt == VT_R4) {
        // Checked before the cast, which C++ leaves undefined for a finite double outside the
        // range of float; infinities and NaN pass through.
        if (std::isfinite(r) && std::fabs(r) > FLT_MAX) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(r);
      } else if (vt == VT_DATE) {
        if (!DateInRange(r)) return DISP_E_OVERFLOW;
        out->date = r;
      } else {
        out->dblVal = r;
      }
      break;
    }
    case VT_CY: {
      i128 cy = 0;
      if (FAILED(hr = ToCy(v, &cy))) return hr;
      out->cyVal.int64 = static_cast<LONGLONG>(cy);
      break;
    }
    case VT_BOOL: {
      bool b = false;
      if (FAILED(hr = ToBool(v, &b))) return hr;
      out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_BSTR: {
      std::u16string text;
      if (FAILED(hr = ToText(v, flags, &text))) return hr;
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      break;
    }
    case VT_ERROR:
      if (v.kind != Value::kError) return DISP_E_TYPEMISMATCH;
      out->scode = v.scode;
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH: return StoreInterface(v, vt == VT_DISPATCH, out);
    default: return IsValidVariantType(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  }
  out->vt = vt;
  return S_OK;
}

// Text for the Var*FromStr calls: a null pointer reads as empty text.
Value TextValue(LPCOLESTR s) {
  Value v = Make(Value::kText);
  v.text = s ? std::u16string_view(s) : std::u16string_view();
  return v;
}

// Converts and hands the bare value to dest. The null check comes first, as a BSTR made by Convert
// would have no owner otherwise; on success it belongs to dest, so out must not be cleared.
HRESULT ConvertOut(const Value& v, VARTYPE vt, USHORT flags, VARIANT* out, void* dest) {
  if (!dest) return E_INVALIDARG;
  const HRESULT hr = Convert(v, vt, flags, out);
  // The union members share their address with llVal, so copying ElementSize(vt) bytes moves just
  // the value, such as 2 bytes for VT_BOOL.
  if (SUCCEEDED(hr)) std::memcpy(dest, &out->llVal, ElementSize(vt));
  return hr;
}

HRESULT FromStr(LPCOLESTR s, VARTYPE vt, void* dest) {
  VARIANT out;
  return ConvertOut(TextValue(s), vt, 0, &out, dest);
}

HRESULT ToBstr(const Value& v, ULONG flags, BSTR* pbstrOut) {
  VARIANT out;
  if (pbstrOut) *pbstrOut = nullptr;
  return ConvertOut(v, VT_BSTR, static_cast<USHORT>(flags), &out, pbstrOut);
}

}  // namespace

extern "C" {

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!IsValidVariantType(pvarSrc->vt) || !IsValidVariantType(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  VARIANT source;
  HRESULT hr = S_OK;
  if (pvarSrc->vt & VT_BYREF) {
    if (FAILED(hr = ViewByRef(*pvarSrc, &source))) return hr;
  } else {
    // A shallow copy that borrows from pvarSrc; source is never cleared.
    source = *pvarSrc;
  }
  VARIANT result;
  // Equal types skip Load, which is how arrays and VT_DECIMAL can pass when the type does not
  // change.
  if (source.vt == vt) {
    hr = DeepCopyVariant(source, &result);
  } else {
    Value value;
    if (SUCCEEDED(hr = Load(source, &value))) hr = Convert(value, vt, wFlags, &result);
  }
  if (FAILED(hr)) return hr;
  // The result is complete before the destination (which may be the source) is cleared.
  if (FAILED(hr = VariantClear(pvargDest))) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

// A null or blank strIn fails with DISP_E_TYPEMISMATCH, as ParseNumber needs a digit, and *plOut
// then stays as it was. The same holds for the other calls that go through FromStr.
HRESULT VarI4FromStr(LPCOLESTR strIn, LCID, ULONG, LONG* plOut) { return FromStr(strIn, VT_I4, plOut); }
HRESULT VarUI4FromStr(LPCOLESTR strIn, LCID, ULONG, ULONG* pulOut) { return FromStr(strIn, VT_UI4, pulOut); }
HRESULT VarI8FromStr(LPCOLESTR strIn, LCID, ULONG, LONGLONG* pi64Out) { return FromStr(strIn, VT_I8, pi64Out); }
HRESULT VarR8FromStr(LPCOLESTR strIn, LCID, ULONG, DOUBLE* pdblOut) { return FromStr(strIn, VT_R8, pdblOut); }
HRESULT VarBoolFromStr(LPCOLESTR strIn, LCID, ULONG, VARIANT_BOOL* pboolOut) {
  return FromStr(strIn, VT_BOOL, pboolOut);
}
// Unlike VarR8FromStr this does not accept a plain number, since ParseDate needs a slash or a
// colon.
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID, ULONG, DATE* pdateOut) { return FromStr(strIn, VT_DATE, pdateOut); }

HRESULT VarI4FromR8(DOUBLE dblIn, LONG* plOut) {
  VARIANT out;
  // Rounding comes before the range check: 2147483647.4 fits, while 2147483647.5 rounds to
  // 2147483648 and gives DISP_E_OVERFLOW.
  return ConvertOut(RealValue(dblIn), VT_I4, 0, &out, plOut);
}

HRESULT VarBstrFromI4(LONG lIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
  return ToBstr(IntValue(lIn), dwFlags, pbstrOut);
}

HRESULT VarBstrFromR8(DOUBLE dblIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
  return ToBstr(RealValue(dblIn), dwFlags, pbstrOut);
}

HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
  return ToBstr(BoolValue(boolIn != VARIANT_FALSE), dwFlags, pbstrOut);
}

HRESULT VarBstrFromDate(DATE dateIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
  return ToBstr(RealValue(dateIn, Value::kDate), dwFlags, pbstrOut);
}

}  // extern "C"
