// The printf core: one formatter for narrow (UTF-8) and wide (UTF-16) output, over a va_list or the
// type-checked front end's captured arguments.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "win/utf.h"
#include "text/TextCore.h"

namespace corvane::win::text {

// ---- arguments ----

ArgReader::ArgReader(va_list args) : typed_(false) { va_copy(ap_, args); }

// `ap_` is never started in this mode, which is why each reading method and the destructor test
// `typed_` first.
ArgReader::ArgReader(const FormatArg* args, size_t count) : typed_(true), args_(args), count_(count) {}

// Ends the copy made by va_copy. The caller's own va_list was not advanced and still needs its own
// va_end.
ArgReader::~ArgReader() {
  if (!typed_) va_end(ap_);
}

// Small integers arrive promoted to int in a va_list, so only two sizes are fetched, and `is64`
// must match what was passed. An int is sign-extended here: -1 for %u becomes 64 one bits, which
// PutInteger then cuts to 0xFFFFFFFF. Captured arguments ignore `is64`, since their kind tells how
// to read them.
bool ArgReader::Integer(bool is64, uint64_t* bits) {
  if (!typed_) {
    *bits = is64 ? static_cast<uint64_t>(va_arg(ap_, long long)) : static_cast<uint64_t>(va_arg(ap_, int));
    return true;
  }
  const FormatArg* a = Next();
  if (!a) return false;
  switch (a->kind) {
    case FormatArg::kInt32:
    case FormatArg::kInt64:
    case FormatArg::kChar:
      *bits = static_cast<uint64_t>(a->i);
      return true;
    case FormatArg::kUInt32:
    case FormatArg::kUInt64:
      *bits = a->u;
      return true;
    case FormatArg::kPointer:
    case FormatArg::kIntPointer:
      *bits = reinterpret_cast<uintptr_t>(a->p);
      return true;
    default:
      return false;
  }
}

// In a va_list, double and long double are passed differently, so `isLong` has to match the call.
// Captured integers are accepted and converted: a captured 3 prints as 3.000000 with %f.
bool ArgReader::Floating(bool isLong, long double* value) {
  if (!typed_) {
    *value = isLong ? va_arg(ap_, long double) : va_arg(ap_, double);
    return true;
  }
  const FormatArg* a = Next();
  if (!a) return false;
  switch (a->kind) {
    case FormatArg::kDouble:
      *value = a->d;
      return true;
    case FormatArg::kInt32:
    case FormatArg::kInt64:
    case FormatArg::kChar:
      *value = static_cast<double>(a->i);
      return true;
    case FormatArg::kUInt32:
    case FormatArg::kUInt64:
      *value = static_cast<double>(a->u);
      return true;
    default:
      return false;
  }
}

// Among captured arguments a double is refused and integers give their bits. The remaining kinds,
// strings included, show their address.
bool ArgReader::Pointer(uint64_t* bits) {
  if (!typed_) {
    *bits = reinterpret_cast<uintptr_t>(va_arg(ap_, void*));
    return true;
  }
  const FormatArg* a = Next();
  if (!a) return false;
  switch (a->kind) {
    case FormatArg::kDouble:
      return false;
    case FormatArg::kInt32:
    case FormatArg::kInt64:
    case FormatArg::kChar:
      *bits = static_cast<uint64_t>(a->i);
      return true;
    case FormatArg::kUInt32:
    case FormatArg::kUInt64:
      *bits = a->u;
      return true;
    default:
      *bits = reinterpret_cast<uintptr_t>(a->p);
      return true;
  }
}

// A va_list says nothing about its text, so the directive's `wide` is believed. A captured
// argument knows its own width and length, and these win: %s and %ls print either kind of string
// correctly.
bool ArgReader::Text(bool wide, TextRef* text) {
  if (!typed_) {
    *text = {va_arg(ap_, const void*), FormatArg::kTerminated, wide};
    return true;
  }
  const FormatArg* a = Next();
  if (!a) return false;
  if (a->kind == FormatArg::kString) {
    *text = {a->s, a->length, false};
    return true;
  }
  if (a->kind == FormatArg::kWString) {
    *text = {a->w, a->length, true};
    return true;
  }
  return false;
}

// `codePoint` is set only for a captured character, whose value is then a whole code point
// whatever the directive's width. Otherwise the value is one unit, narrow or wide as the directive
// says.
bool ArgReader::Character(uint32_t* value, bool* codePoint) {
  *codePoint = false;
  if (!typed_) {
    *value = static_cast<uint32_t>(va_arg(ap_, int));
    return true;
  }
  const FormatArg* a = Next();
  if (!a) return false;
  switch (a->kind) {
    case FormatArg::kChar:
      *codePoint = true;
      [[fallthrough]];
    case FormatArg::kInt32:
    case FormatArg::kInt64:
      *value = static_cast<uint32_t>(a->i);
      return true;
    case FormatArg::kUInt32:
    case FormatArg::kUInt64:
      *value = static_cast<uint32_t>(a->u);
      return true;
    default:
      return false;
  }
}

// Fetches the int behind a '*'. Captured 64-bit values are clamped instead of truncated:
// 5000000000 becomes INT_MAX, which as a width fails the call, where truncation would give a
// plausible but wrong number. A missing or unsuitable argument counts as 0.
int ArgReader::Star() {
  if (!typed_) return va_arg(ap_, int);
  const FormatArg* a = Next();
  if (!a) return 0;
  switch (a->kind) {
    case FormatArg::kInt32:
    case FormatArg::kInt64:
    case FormatArg::kChar:
      return a->i < INT_MIN ? INT_MIN : a->i > INT_MAX ? INT_MAX : static_cast<int>(a->i);
    case FormatArg::kUInt32:
    case FormatArg::kUInt64:
      return a->u > INT_MAX ? INT_MAX : static_cast<int>(a->u);
    default:
      return 0;
  }
}

// For a va_list, `bits` must match the type that the pointer really has, as it decides how many
// bytes are written. A captured argument is always stored as an int, whatever the length prefix.
// Null or unsuitable arguments store nothing, and no error text appears.
void ArgReader::StoreCount(int bits, size_t count) {
  if (!typed_) {
    void* p = va_arg(ap_, void*);
    if (!p) return;
    switch (bits) {
      case 8:
        *static_cast<signed char*>(p) = static_cast<signed char>(count);
        break;
      case 16:
        *static_cast<short*>(p) = static_cast<short>(count);
        break;
      case 64:
        *static_cast<long long*>(p) = static_cast<long long>(count);
        break;
      default:
        *static_cast<int*>(p) = static_cast<int>(count);
    }
    return;
  }
  const FormatArg* a = Next();
  if (a && a->kind == FormatArg::kIntPointer && a->n) *a->n = static_cast<int>(count);
}

// ---- output ----

namespace {

constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Sends the output to a bounded buffer, to a growing string, to both or to neither. `total_`
// counts everything written, including what did not fit, so a call without a buffer measures the
// length.
template <class Ch>
class Writer {
 public:
  // One unit is set aside for the terminator. With a count of 8, `cap_` is 7; after 10 characters
  // the buffer holds 7 and a terminator, and Finish returns 10. A null buffer or a zero count
  // gives capacity 0, so nothing is stored.
  Writer(Ch* buf, size_t count, std::basic_string<Ch>* out)
      : buf_(count ? buf : nullptr), cap_(buf && count ? count - 1 : 0), out_(out) {}

  void Put(const Ch* s, size_t n) {
    if (out_) out_->append(s, n);
    // The test against `cap_` also keeps `cap_ - total_` from wrapping around once the output has
    // outgrown the buffer.
    if (total_ < cap_) std::memcpy(buf_ + total_, s, (n < cap_ - total_ ? n : cap_ - total_) * sizeof(Ch));
    total_ += n;
  }
  void Put(Ch c) { Put(&c, 1); }
  void Fill(Ch c, size_t n) {
    if (out_) out_->append(n, c);
    for (size_t i = total_; i < cap_ && i < total_ + n; ++i) buf_[i] = c;
    total_ += n;
  }
  // Wide output is widened in pieces through a small array. Each byte becomes one unit without
  // decoding, so the text has to be ASCII.
  void PutAscii(const char* s, size_t n) {
    if constexpr (sizeof(Ch) == 1) {
      Put(s, n);
    } else {
      Ch chunk[64];
      while (n) {
        const size_t k = n < 64 ? n : 64;
        for (size_t i = 0; i < k; ++i) chunk[i] = static_cast<unsigned char>(s[i]);
        Put(chunk, k);
        s += k;
        n -= k;
      }
    }
  }
  size_t Total() const { return total_; }
  // Terminates the buffer behind the last stored unit and returns the full length without the
  // terminator. The string needs no such step.
  size_t Finish() {
    if (buf_) buf_[total_ < cap_ ? total_ : cap_] = 0;
    return total_;
  }

 private:
  Ch* buf_;
  size_t cap_;
  std::basic_string<Ch>* out_;
  size_t total_ = 0;
};

// kDefault leaves the choice to the letter's case and the output's width, which Run resolves for
// %c, %C, %s and %S.
enum class TextWidth : uint8_t { kDefault, kNarrow, kWide };

// One conversion's flags, width, precision and length.
struct Directive {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool hash = false;
  bool zero = false;
  // Never negative: Run turns a negative '*' into the minus flag and a positive width. The padding
  // helpers rely on this when they cast it to size_t.
  int width = 0;
  // -1 means not given, which differs from 0: "%d" prints 0 as "0", "%.0d" prints nothing for it.
  int precision = -1;
  int bits = 32;  // of an integer argument
  bool longDouble = false;
  TextWidth text = TextWidth::kDefault;
};

// PadBefore and PadAfter are called as a pair around the text with the same length, and at most
// one of them writes. The length counts output units, so a three-byte UTF-8 character uses up
// three columns of the width.
template <class Ch>
void PadBefore(Writer<Ch>& w, const Directive& sp, size_t length) {
  if (!sp.minus && static_cast<size_t>(sp.width) > length) w.Fill(Ch(' '), sp.width - length);
}
template <class Ch>
void PadAfter(Writer<Ch>& w, const Directive& sp, size_t length) {
  if (sp.minus && static_cast<size_t>(sp.width) > length) w.Fill(Ch(' '), sp.width - length);
}

// Stands in for a conversion whose captured argument is missing or of an unsuitable kind. Width
// and precision do not apply, and formatting goes on behind it.
template <class Ch>
void PutBadArg(Writer<Ch>& w) {
  static constexpr char kText[] = "(bad arg)";
  w.PutAscii(kText, sizeof kText - 1);
}

constexpr bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One character in the output's encoding; lone surrogates pass through to UTF-16 output only.
size_t Encode(char16_t* out, uint32_t cp) {
  if (cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  // U+1F600, for example, leaves 0xF600: the upper bits 0x3D give 0xD83D and the lower ten, 0x200,
  // give 0xDE00.
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}
size_t Encode(char* out, uint32_t cp) { return corvane::win::EncodeUtf8(cp, out); }

// The limit is tested before the unit is read, so an array without a terminator is not read beyond
// the precision.
template <class T>
size_t BoundedLength(const T* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// ---- conversions ----

template <class Ch>
void PutInteger(Writer<Ch>& w, const Directive& sp, uint64_t bits, bool isSigned, unsigned base, bool upper) {
  // Cuts the value to the directive's size, then extends it again by sign or with zeros. "%hhd" of
  // 300 (0x12C) keeps 0x2C and prints 44; "%hx" of -1 prints ffff.
  switch (sp.bits) {
    case 8:
      bits = isSigned ? static_cast<uint64_t>(static_cast<int8_t>(bits)) : static_cast<uint8_t>(bits);
      break;
    case 16:
      bits = isSigned ? static_cast<uint64_t>(static_cast<int16_t>(bits)) : static_cast<uint16_t>(bits);
      break;
    case 32:
      bits = isSigned ? static_cast<uint64_t>(static_cast<int32_t>(bits)) : static_cast<uint32_t>(bits);
      break;
    default:
      break;
  }
  const bool negative = isSigned && static_cast<int64_t>(bits) < 0;
  // Negated as an unsigned number, so that the lowest 64-bit value, whose magnitude no int64_t can
  // hold, comes out right.
  uint64_t magnitude = negative ? 0 - bits : bits;

  // Filled from the end backwards, lowest digit first. The longest case, 64 bits in octal, takes
  // 22 digits.
  char digits[24];
  size_t nd = 0;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = magnitude; v; v /= base) digits[sizeof digits - 1 - nd++] = alphabet[v % base];
  // The loop above yields no digit for zero, so it is added here unless an explicit precision of 0
  // asks for none.
  if (magnitude == 0 && sp.precision != 0) digits[sizeof digits - 1 - nd++] = '0';
  const char* first = digits + sizeof digits - nd;

  // Two places are enough: a sign needs a signed conversion, and 0x needs base 16, which Run
  // passes only for unsigned ones.
  char prefix[2];
  size_t np = 0;
  if (negative) {
    prefix[np++] = '-';
  } else if (isSigned && sp.plus) {
    prefix[np++] = '+';
  } else if (isSigned && sp.space) {
    prefix[np++] = ' ';
  }
  if (sp.hash && base == 16 && magnitude != 0) {
    prefix[np++] = '0';
    prefix[np++] = upper ? 'X' : 'x';
  }
  size_t zeros = sp.precision > 0 && static_cast<size_t>(sp.precision) > nd ? sp.precision - nd : 0;
  // '#' with octal guarantees one leading zero, but adds none where the precision or the number
  // itself already supplies it. "%#.0o" of 0 thus still prints "0".
  if (sp.hash && base == 8 && zeros == 0 && (nd == 0 || first[0] != '0')) zeros = 1;
  size_t length = np + zeros + nd;
  // Zero padding goes between prefix and digits, and is off with '-' or an explicit precision.
  // "%06d" of -42 has length 3, gets 3 zeros and prints -00042. With `length` raised to the width,
  // the padding calls below add nothing.
  if (sp.zero && !sp.minus && sp.precision < 0 && static_cast<size_t>(sp.width) > length) {
    zeros += sp.width - length;
    length = sp.width;
  }
  PadBefore(w, sp, length);
  w.PutAscii(prefix, np);
  w.Fill(Ch('0'), zeros);
  w.PutAscii(first, nd);
  PadAfter(w, sp, length);
}

template <class Ch>
void PutPointer(Writer<Ch>& w, const Directive& sp, uint64_t bits) {
  char digits[16];
  // Always 16 upper-case digits without 0x, taken from the lowest four bits upwards: 0x1234 prints
  // as 0000000000001234. Only the width and '-' have an effect.
  for (int i = 15; i >= 0; --i, bits >>= 4) digits[i] = "0123456789ABCDEF"[bits & 0xF];
  PadBefore(w, sp, 16);
  w.PutAscii(digits, 16);
  PadAfter(w, sp, 16);
}

// The C library renders the digits, in the "C" locale, from an equivalent narrow directive.
template <class Ch>
void PutFloat(Writer<Ch>& w, const Directive& sp, char conversion, long double value, bool asLong) {
  // At most 11 characters and the terminator: '%', five flags, "*.*", 'L' and the letter. Repeated
  // flags were already merged in the Directive.
  char narrowFormat[16];
  size_t n = 0;
  narrowFormat[n++] = '%';
  if (sp.minus) narrowFormat[n++] = '-';
  if (sp.plus) narrowFormat[n++] = '+';
  if (sp.space) narrowFormat[n++] = ' ';
  if (sp.hash) narrowFormat[n++] = '#';
  if (sp.zero) narrowFormat[n++] = '0';
  // Width and precision are passed as arguments. A precision of -1 needs no special case, because
  // C treats a negative one as not given.
  narrowFormat[n++] = '*';
  narrowFormat[n++] = '.';
  narrowFormat[n++] = '*';
  if (asLong) narrowFormat[n++] = 'L';
  narrowFormat[n++] = conversion;
  narrowFormat[n] = 0;

  // uselocale affects the calling thread only. It keeps the decimal point a '.', whatever locale
  // the program has set, and the previous locale is put back at the end.
  const locale_t saved = uselocale(CLocale());
  auto print = [&](char* out, size_t size) {
    return asLong ? std::snprintf(out, size, narrowFormat, sp.width, sp.precision, value)
                  : std::snprintf(out, size, narrowFormat, sp.width, sp.precision, static_cast<double>(value));
  };
  char small[128];
  const int length = print(small, sizeof small);
  // snprintf returns the length it needs even when the buffer is too small. "%.200f" of 1 needs
  // 202 characters, so it is printed a second time into a string of the exact size.
  if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
    w.PutAscii(small, length);
  } else if (length > 0) {
    std::string big(static_cast<size_t>(length) + 1, '\0');
    print(big.data(), big.size());
    w.PutAscii(big.data(), length);
  }
  uselocale(saved);
}

template <class Ch>
void PutCharacter(Writer<Ch>& w, const Directive& sp, bool wideArg, uint32_t value, bool codePoint) {
  constexpr bool kWideOut = sizeof(Ch) == 2;
  Ch units[4];
  size_t n = 1;
  if (codePoint) {
    n = Encode(units, value);
  } else if (wideArg) {
    const char16_t unit = static_cast<char16_t>(value);
    if constexpr (kWideOut) {
      units[0] = unit;
    } else {
      n = Encode(units, unit);
    }
  } else {
    const unsigned char byte = static_cast<unsigned char>(value);
    if constexpr (kWideOut) {
      // A byte from 0x80 up is only a fragment of a UTF-8 character and has no UTF-16 unit of its
      // own. Narrow output below passes it on unchanged, so a character written byte by byte stays
      // whole.
      units[0] = byte < 0x80 ? byte : 0xFFFD;
    } else {
      units[0] = static_cast<char>(byte);
    }
  }
  PadBefore(w, sp, n);
  w.Put(units, n);
  PadAfter(w, sp, n);
}

// The character at s[i] of a text that ends at n (or at its terminator for kTerminated), decoded
// as utf.h's converters decode it, invalid sequences as U+FFFD. Returns the units it took; never
// reads past the terminator.
size_t DecodeAt(const char* text, size_t i, size_t n, char32_t* cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char b = s[i];
  size_t len;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2;
    *cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    *cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    *cp = b & 0x07;
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  size_t got = 1;
  // Stops at the first byte that is no continuation byte. The terminator is none either, which
  // keeps a text of unknown length from being read past its end. E2 82 AC collects 0x02, 0x82 and
  // finally 0x20AC.
  while (got < len && (n == FormatArg::kTerminated || i + got < n) && (s[i + got] & 0xC0) == 0x80) {
    *cp = (*cp << 6) | (s[i + got] & 0x3F);
    ++got;
  }
  // The smallest value for which each length is allowed: C0 80 decodes to 0, below 0x80, and so
  // becomes U+FFFD.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // A cut sequence gives one U+FFFD for the bytes it did take; the byte that broke it is decoded
  // next as a character of its own.
  if (got < len || *cp < kMin[len] || *cp > 0x10FFFF || IsSurrogate(*cp)) *cp = 0xFFFD;
  return got;
}
size_t DecodeAt(const char16_t* s, size_t i, size_t n, char32_t* cp) {
  const char16_t c = s[i];
  // In a terminated text s[i + 1] is at worst the terminator, which is no low surrogate.
  if (c >= 0xD800 && c <= 0xDBFF && (n == FormatArg::kTerminated || i + 1 < n) && s[i + 1] >= 0xDC00 &&
      s[i + 1] <= 0xDFFF) {
    *cp = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    return 2;
  }
  *cp = IsSurrogate(c) ? 0xFFFD : c;
  return 1;
}

// Text of the other width, converted, and cut to at most `limit` output units without splitting a
// character. Reads no more of the source than the output needs, as an unterminated array with a
// precision must allow.
template <class Ch, class Src>
std::basic_string<Ch> ConvertText(const Src* s, size_t length, size_t limit) {
  std::basic_string<Ch> out;
  Ch units[4];
  // The limit comes first in the condition, so no source unit is read once the output is full.
  for (size_t i = 0; out.size() < limit && (length == FormatArg::kTerminated ? s[i] != 0 : i < length);) {
    char32_t cp;
    i += DecodeAt(s, i, length, &cp);
    const size_t k = Encode(units, cp);
    // With a limit of 4 bytes, two euro signs of 3 bytes each yield only the first, so the result
    // can be shorter than the limit.
    if (out.size() + k > limit) break;
    out.append(units, k);
  }
  return out;
}

template <class Ch>
void PutText(Writer<Ch>& w, const Directive& sp, const TextRef& t) {
  constexpr bool kWideOut = sizeof(Ch) == 2;
  const size_t limit = sp.precision >= 0 ? static_cast<size_t>(sp.precision) : kNoLimit;
  // A null pointer to terminated text prints "(null)", cut by the precision like other text:
  // "%.3s" gives "(nu". A captured view with null data has a known length and prints as empty.
  if (!t.data) {
    if (t.length != FormatArg::kTerminated) {  // an empty view
      PadBefore(w, sp, 0);
      PadAfter(w, sp, 0);
      return;
    }
    static constexpr char kNull[] = "(null)";
    const size_t n = limit < sizeof kNull - 1 ? limit : sizeof kNull - 1;
    PadBefore(w, sp, n);
    w.PutAscii(kNull, n);
    PadAfter(w, sp, n);
    return;
  }
  // Text already in the output's width is copied as it stands, without decoding. The precision
  // counts units of the output here too.
  if (t.wide == kWideOut) {
    const Ch* s = static_cast<const Ch*>(t.data);
    size_t n = t.length != FormatArg::kTerminated ? t.length : BoundedLength(s, limit);
    if (n > limit) n = limit;
    PadBefore(w, sp, n);
    w.Put(s, n);
    PadAfter(w, sp, n);
    return;
  }
  using Other = std::conditional_t<kWideOut, char, char16_t>;
  const std::basic_string<Ch> converted = ConvertText<Ch>(static_cast<const Other*>(t.data), t.length, limit);
  PadBefore(w, sp, converted.size());
  w.Put(converted.data(), converted.size());
  PadAfter(w, sp, converted.size());
}

// Reads decimal digits and leaves `p` behind them; without digits the result is 0, so "%.f" means
// precision 0. A number too large sticks at INT_MAX: after 214748364 a further 7 still fits, an 8
// does not.
template <class Ch>
int ReadNumber(const Ch*& p) {
  int v = 0;
  while (*p >= Ch('0') && *p <= Ch('9')) {
    const int d = *p++ - Ch('0');
    v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
  }
  return v;
}

// A width, or a precision that pads or computes digits, above this fails the call: a bound that no
// real text needs, which keeps "%999999999d" from building a gigabyte.
constexpr int kMaxField = 65536;

// The conversion letter is needed for the verdict: "%.100000s" is fine, as it only cuts, while
// "%.100000d" would write that many digits.
bool FieldTooLarge(const Directive& sp, char32_t conversion) {
  if (sp.width > kMaxField) return true;
  // A text's precision only cuts it, whatever its size.
  const bool cuts = conversion == U's' || conversion == U'S';
  return !cuts && sp.precision > kMaxField;
}

// False when a directive asks for a field beyond kMaxField; the output so far is then meaningless.
template <class Ch>
bool Run(const Ch* p, ArgReader& args, Writer<Ch>& w) {
  constexpr bool kWideOut = sizeof(Ch) == 2;
  while (*p) {
    const Ch* literal = p;
    while (*p && *p != Ch('%')) ++p;
    if (p > literal) w.Put(literal, p - literal);
    if (!*p) break;
    // Remembers the '%' so that an unknown or unfinished directive can be copied to the output
    // from its beginning.
    const Ch* start = p++;

    Directive sp;
    // Flags may come in any order and repeat. A '0' is taken as a flag only here; later zeros
    // belong to the width.
    for (;; ++p) {
      if (*p == Ch('-')) {
        sp.minus = true;
      } else if (*p == Ch('+')) {
        sp.plus = true;
      } else if (*p == Ch(' ')) {
        sp.space = true;
      } else if (*p == Ch('#')) {
        sp.hash = true;
      } else if (*p == Ch('0')) {
        sp.zero = true;
      } else {
        break;
      }
    }
    if (*p == Ch('*')) {
      ++p;
      // Arguments are consumed in the order of the format: width, precision, then the value.
      int v = args.Star();
      // As in C, a negative width means '-' and its absolute value. INT_MIN has no positive
      // counterpart, so it becomes INT_MAX, which FieldTooLarge then refuses.
      if (v < 0) {
        sp.minus = true;
        v = v == INT_MIN ? INT_MAX : -v;
      }
      sp.width = v;
    } else {
      sp.width = ReadNumber(p);
    }
    if (*p == Ch('.')) {
      ++p;
      if (*p == Ch('*')) {
        ++p;
        const int v = args.Star();
        sp.precision = v < 0 ? -1 : v;
      } else {
        sp.precision = ReadNumber(p);
      }
    }
    switch (*p) {
      // A length prefix sets both the integer size and the text width where it has a meaning for
      // each, as the conversion letter is not known yet. The conversion reads the one that it
      // needs.
      case Ch('h'):
        ++p;
        sp.text = TextWidth::kNarrow;
        sp.bits = 16;
        if (*p == Ch('h')) {
          ++p;
          sp.bits = 8;
        }
        break;
      case Ch('l'):
        ++p;
        // A single 'l' leaves integers at 32 bits, as long is on Windows; "%ld" therefore fetches
        // an int from a va_list.
        if (*p == Ch('l')) {
          ++p;
          sp.bits = 64;
        } else {
          sp.text = TextWidth::kWide;
        }
        break;
      case Ch('w'):
        ++p;
        sp.text = TextWidth::kWide;
        break;
      case Ch('L'):
        ++p;
        sp.bits = 64;
        sp.longDouble = true;
        break;
      case Ch('j'):
      case Ch('z'):
      case Ch('t'):
        ++p;
        sp.bits = 64;
        break;
      case Ch('I'):
        ++p;
        // The second character is looked at only if the first one matched, so a format that ends
        // after 'I' is not read past its terminator.
        if (p[0] == Ch('3') && p[1] == Ch('2')) {
          p += 2;
        } else if (p[0] == Ch('6') && p[1] == Ch('4')) {
          p += 2;
          sp.bits = 64;
        } else {
          sp.bits = 64;  // pointer-sized
        }
        break;
      default:
        break;
    }

    const Ch c = *p;
    if (!c) {  // a conversion cut short by the end of the format: kept as written
      w.Put(start, p - start);
      break;
    }
    // Checked before the value is fetched or anything is written for this directive.
    if (FieldTooLarge(sp, static_cast<char32_t>(c))) return false;
    ++p;
    switch (c) {
      case Ch('%'):
        w.Put(Ch('%'));
        break;
      case Ch('d'):
      case Ch('i'):
      case Ch('u'):
      case Ch('o'):
      case Ch('x'):
      case Ch('X'): {
        uint64_t bits;
        if (!args.Integer(sp.bits == 64, &bits)) {
          PutBadArg(w);
          break;
        }
        const unsigned base = c == Ch('o') ? 8 : (c == Ch('x') || c == Ch('X')) ? 16 : 10;
        PutInteger(w, sp, bits, c == Ch('d') || c == Ch('i'), base, c == Ch('X'));
        break;
      }
      case Ch('c'):
      case Ch('C'):
      case Ch('s'):
      case Ch('S'): {
        // Without a prefix, %s and %c take text of the output's own width, and %S and %C the other
        // one, as in Microsoft's printf. In wide output `lower == kWideOut` is thus true for %s,
        // and in narrow output for %S.
        const bool lower = c == Ch('c') || c == Ch('s');
        const bool wideArg =
            sp.text == TextWidth::kWide || (sp.text == TextWidth::kDefault && lower == kWideOut);
        if (c == Ch('c') || c == Ch('C')) {
          uint32_t value;
          bool codePoint;
          if (!args.Character(&value, &codePoint)) {
            PutBadArg(w);
          } else {
            PutCharacter(w, sp, wideArg, value, codePoint);
          }
        } else {
          TextRef t;
          if (!args.Text(wideArg, &t)) {
            PutBadArg(w);
          } else {
            PutText(w, sp, t);
          }
        }
        break;
      }
      case Ch('p'): {
        uint64_t bits;
        if (!args.Pointer(&bits)) {
          PutBadArg(w);
        } else {
          PutPointer(w, sp, bits);
        }
        break;
      }
      case Ch('e'):
      case Ch('E'):
      case Ch('f'):
      case Ch('F'):
      case Ch('g'):
      case Ch('G'):
      case Ch('a'):
      case Ch('A'): {
        long double value;
        if (!args.Floating(sp.longDouble, &value)) {
          PutBadArg(w);
        } else {
          // A captured argument holds a double at most, so only a long double from a va_list is
          // printed with 'L'.
          PutFloat(w, sp, static_cast<char>(c), value, sp.longDouble && !args.Typed());
        }
        break;
      }
      case Ch('n'):
        // The count includes output that did not fit the buffer.
        args.StoreCount(sp.bits, w.Total());
        break;
      default:  // unknown conversion: kept as written
        // No value is fetched for it, so the following directives still find their own arguments,
        // although any '*' before it has used one up.
        w.Put(start, p - start);
        break;
    }
  }
  return true;
}

}  // namespace

locale_t CLocale() {
  // Created on first use, which C++ makes safe between threads, and kept for the life of the
  // process, since PutFloat switches to it again and again.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

namespace {
template <class Ch>
size_t Format(const Ch* format, ArgReader& args, Ch* buf, size_t count, std::basic_string<Ch>* out) {
  // Output is appended to `out`, so its old length is kept to take back a failed call's text
  // without losing what was there before.
  const size_t start = out ? out->size() : 0;
  Writer<Ch> w(buf, count, out);
  // A null format counts as an empty one: the buffer is terminated and the length is 0.
  if (!format || Run(format, args, w)) return w.Finish();
  // After a failure the buffer holds an empty string instead of partial output, and kFormatFailed
  // is returned in place of a length.
  if (buf && count) buf[0] = 0;
  if (out) out->resize(start);
  return kFormatFailed;
}
}  // namespace

// The templates above have internal linkage; these two overloads make them available to other
// files, one for each character type.
size_t FormatCore(const char16_t* format, ArgReader& args, char16_t* buf, size_t count, std::u16string* out) {
  return Format(format, args, buf, count, out);
}

size_t FormatCore(const char* format, ArgReader& args, char* buf, size_t count, std::string* out) {
  return Format(format, args, buf, count, out);
}

}  // namespace corvane::win::text
