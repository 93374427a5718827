// swscanf and swscanf_s: the conversions the system's parsers use, on char16_t input.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "text/TextCore.h"
#include "win/utf.h"

namespace corvane::win::text {
namespace {

constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Members of a %[...] set, which runs from set to setEnd; "a-z" is a range unless the '-' comes last.
bool InSet(const char16_t* set, const char16_t* setEnd, char16_t c) {
  for (const char16_t* p = set; p < setEnd; ++p) {
    if (p + 2 < setEnd && p[1] == u'-') {
      if (c >= p[0] && c <= p[2]) return true;
      p += 2;
    } else if (*p == c) {
      return true;
    }
  }
  return false;
}

class Scanner {
 public:
  Scanner(const char16_t* input, bool secure, va_list args) : input_(input), s_(input), secure_(secure) {
    va_copy(ap_, args);
  }
  ~Scanner() { va_end(ap_); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  int Run(const char16_t* f);

 private:
  enum class Dest : uint8_t { kWide, kNarrow };

  // An input failure: EOF when no conversion has completed yet.
  int InputFailure() const { return converted_ ? assigned_ : EOF; }
  void SkipSpace() {
    while (IsSpace(*s_)) ++s_;
  }
  bool StoreInteger(int bits, uint64_t value);
  bool StoreFloat(int kind, double value);
  // Writes n units of src as a field; terminated unless it is a %c field. False when the
  // swscanf_s buffer is too small.
  bool StoreText(Dest dest, const char16_t* src, size_t n, bool terminate);

  const char16_t* input_;
  const char16_t* s_;
  bool secure_;
  va_list ap_;
  int assigned_ = 0;
  bool converted_ = false;
};

bool Scanner::StoreInteger(int bits, uint64_t value) {
  void* p = va_arg(ap_, void*);
  if (!p) return false;
  switch (bits) {
    case 8:
      *static_cast<int8_t*>(p) = static_cast<int8_t>(value);
      break;
    case 16:
      *static_cast<int16_t*>(p) = static_cast<int16_t>(value);
      break;
    case 64:
      *static_cast<int64_t*>(p) = static_cast<int64_t>(value);
      break;
    default:
      *static_cast<int32_t*>(p) = static_cast<int32_t>(value);
  }
  return true;
}

bool Scanner::StoreText(Dest dest, const char16_t* src, size_t n, bool terminate) {
  void* p = va_arg(ap_, void*);
  const size_t size = secure_ ? va_arg(ap_, unsigned) : kNoLimit;
  if (!p) return false;
  if (dest == Dest::kWide) {
    auto* out = static_cast<char16_t*>(p);
    if (n + (terminate ? 1 : 0) > size) {
      if (size > 0) out[0] = 0;
      return false;
    }
    for (size_t i = 0; i < n; ++i) out[i] = src[i];
    if (terminate) out[n] = 0;
    return true;
  }
  auto* out = static_cast<char*>(p);
  std::string bytes;
  if (terminate) {
    bytes = ToUtf8(std::u16string_view(src, n));
  } else {
    // A %c field holds one byte per character.
    for (size_t i = 0; i < n; ++i) bytes += src[i] < 0x80 ? static_cast<char>(src[i]) : '?';
  }
  if (bytes.size() + (terminate ? 1 : 0) > size) {
    if (size > 0) out[0] = 0;
    return false;
  }
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
  if (terminate) out[bytes.size()] = 0;
  return true;
}

int Scanner::Run(const char16_t* f) {
  while (*f) {
    if (IsSpace(*f)) {
      while (IsSpace(*f)) ++f;
      SkipSpace();
      continue;
    }
    if (*f != u'%' || f[1] == u'%') {
      if (*f == u'%') {
        ++f;
        SkipSpace();
      }
      if (!*s_) return InputFailure();
      if (*s_ != *f) return assigned_;
      ++s_;
      ++f;
      continue;
    }
    ++f;

    const bool suppress = *f == u'*';
    if (suppress) ++f;
    size_t width = 0;
    while (IsDigit(*f)) width = width > 100000000 ? width : width * 10 + (*f++ - u'0');
    const size_t max = width ? width : kNoLimit;

    int bits = 32;
    int floatKind = 0;  // 0 float, 1 double, 2 long double
    bool narrow = false;
    bool wide = false;
    switch (*f) {
      case u'h':
        ++f;
        bits = 16;
        narrow = true;
        if (*f == u'h') {
          ++f;
          bits = 8;
        }
        break;
      case u'l':
        ++f;
        floatKind = 1;
        wide = true;
        if (*f == u'l') {
          ++f;
          bits = 64;
        }
        break;
      case u'w':
        ++f;
        wide = true;
        break;
      case u'L':
        ++f;
        bits = 64;
        floatKind = 2;
        break;
      case u'j':
      case u'z':
      case u't':
        ++f;
        bits = 64;
        break;
      case u'I':
        ++f;
        if (f[0] == u'3' && f[1] == u'2') {
          f += 2;
        } else if (f[0] == u'6' && f[1] == u'4') {
          f += 2;
          bits = 64;
        } else {
          bits = 64;
        }
        break;
      default:
        break;
    }
    const char16_t c = *f;
    if (!c) break;
    ++f;

    if (c == u'n') {
      if (!suppress) StoreInteger(bits, static_cast<uint64_t>(s_ - input_));
      continue;
    }
    // %c and %S-style upper-case forms write the other width unless h/l says otherwise.
    const bool upper = c == u'C' || c == u'S';
    const Dest dest = narrow || (upper && !wide) ? Dest::kNarrow : Dest::kWide;

    if (c != u'c' && c != u'C' && c != u'[') SkipSpace();
    if (!*s_) return InputFailure();

    switch (c) {
      case u'd':
      case u'i':
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        const int base = c == u'i' ? 0 : c == u'o' ? 8 : (c == u'x' || c == u'X') ? 16 : 10;
        const ParsedInteger p = ScanInteger(s_, max, base);
        if (p.consumed == 0) return assigned_;
        s_ += p.consumed;
        if (!suppress) {
          if (!StoreInteger(bits, p.negative ? 0 - p.magnitude : p.magnitude)) return assigned_;
          ++assigned_;
        }
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        std::string ascii;
        const size_t n = ScanFloat(s_, max, &ascii);
        if (n == 0) return assigned_;
        s_ += n;
        if (!suppress) {
          void* p = va_arg(ap_, void*);
          if (!p) return assigned_;
          if (floatKind == 0) {
            *static_cast<float*>(p) = strtof_l(ascii.c_str(), nullptr, CLocale());
          } else if (floatKind == 1) {
            *static_cast<double*>(p) = strtod_l(ascii.c_str(), nullptr, CLocale());
          } else {
            *static_cast<long double*>(p) = strtold_l(ascii.c_str(), nullptr, CLocale());
          }
          ++assigned_;
        }
        break;
      }
      case u'c':
      case u'C': {
        const size_t n = width ? width : 1;
        size_t got = 0;
        while (got < n && s_[got]) ++got;
        if (got < n) return InputFailure();
        if (!suppress) {
          if (!StoreText(dest, s_, n, false)) return assigned_;
          ++assigned_;
        }
        s_ += n;
        break;
      }
      case u's':
      case u'S': {
        size_t n = 0;
        while (n < max && s_[n] && !IsSpace(s_[n])) ++n;
        if (!suppress) {
          if (!StoreText(dest, s_, n, true)) return assigned_;
          ++assigned_;
        }
        s_ += n;
        break;
      }
      case u'[': {
        const bool negate = *f == u'^';
        if (negate) ++f;
        const char16_t* set = f;
        if (*f == u']') ++f;  // a leading ']' is a member
        while (*f && *f != u']') ++f;
        if (!*f) return assigned_;
        const char16_t* setEnd = f++;
        size_t n = 0;
        while (n < max && s_[n] && InSet(set, setEnd, s_[n]) != negate) ++n;
        if (n == 0) return assigned_;
        if (!suppress) {
          if (!StoreText(dest, s_, n, true)) return assigned_;
          ++assigned_;
        }
        s_ += n;
        break;
      }
      default:  // not a conversion this scanner knows
        return assigned_;
    }
    converted_ = true;
  }
  return assigned_;
}

int Scan(const char16_t* input, const char16_t* format, bool secure, va_list args) {
  if (!input || !format) {
    errno = EINVAL;
    return EOF;
  }
  Scanner scanner(input, secure, args);
  return scanner.Run(format);
}

}  // namespace
}  // namespace corvane::win::text

int swscanf(const char16_t* input, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = corvane::win::text::Scan(input, format, false, args);
  va_end(args);
  return r;
}

extern "C" int swscanf_s(const char16_t* input, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = corvane::win::text::Scan(input, format, true, args);
  va_end(args);
  return r;
}
