// MultiByteToWideChar and WideCharToMultiByte. Every code page that Windows would map to the
// process's ANSI or OEM code page is UTF-8 here. The single-byte Windows pages (874 and 1250 to
// 1258) are one byte a character, for the code that needs one byte a character (glyph tables indexed
// by byte, texts passed through a named code page): 1252 from its own table, the others read once
// from glibc's iconv. UTF-7 goes through iconv as a whole.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "win/text.h"
#include "win/utf.h"

namespace {

bool IsAnsiFamily(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP; }

// The characters of bytes 0x80..0x9F in code page 1252; the five bytes it leaves undefined stand
// for the C1 control of the same value, as on Windows.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A single-byte page: ASCII below 0x80, and the character of each byte from 0x80 (0: undefined).
using HighHalf = std::array<char16_t, 128>;

// The pages known here, by the index of their table.
constexpr UINT kSingleBytePages[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
constexpr size_t kPageCount = std::size(kSingleBytePages);

int PageIndex(UINT cp) {
  const UINT* found = std::find(std::begin(kSingleBytePages), std::end(kSingleBytePages), cp);
  return found == std::end(kSingleBytePages) ? -1 : static_cast<int>(found - kSingleBytePages);
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts what it can of `in` (advanced past it) into `out` (advanced); false on an invalid or
  // cut sequence, `in` then at its start. Null `in` flushes the shift state.
  bool Convert(const char** in, size_t* inLeft, char** out, size_t* outLeft) {
    char** source = const_cast<char**>(in);
    return iconv(cd_, source, inLeft, out, outLeft) != static_cast<size_t>(-1);
  }
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// One byte through iconv (flushed, so that pages which compose a letter with a following accent
// give the byte's own character); 0 when the page leaves the byte undefined.
char16_t ByteThroughIconv(Iconv& cd, unsigned char byte) {
  cd.Reset();
  const char in[1] = {static_cast<char>(byte)};
  const char* source = in;
  size_t inLeft = 1;
  char16_t units[4] = {};
  char* target = reinterpret_cast<char*>(units);
  size_t outLeft = sizeof units;
  if (!cd.Convert(&source, &inLeft, &target, &outLeft) || inLeft != 0) return 0;
  cd.Convert(nullptr, nullptr, &target, &outLeft);
  return sizeof units - outLeft == sizeof(char16_t) ? units[0] : 0;
}

HighHalf ReadHighHalf(UINT cp) {
  HighHalf high{};
  if (cp == CP_WESTERN) {
    for (size_t i = 0; i < high.size(); ++i) high[i] = i < 32 ? kCp1252High[i] : static_cast<char16_t>(0x80 + i);
    return high;
  }
  const std::string name = "CP" + std::to_string(cp);
  Iconv cd("UTF-16LE", name.c_str());
  if (!cd.ok()) return high;
  for (size_t i = 0; i < high.size(); ++i) high[i] = ByteThroughIconv(cd, static_cast<unsigned char>(0x80 + i));
  return high;
}

// The table of a known page, read on first use.
const HighHalf* SingleBytePage(UINT cp) {
  const int index = PageIndex(cp);
  if (index < 0) return nullptr;
  static std::once_flag once[kPageCount];
  static HighHalf tables[kPageCount];
  std::call_once(once[index], [&] { tables[index] = ReadHighHalf(cp); });
  return &tables[index];
}

bool IsKnown(UINT cp) { return cp == CP_UTF8 || cp == CP_UTF7 || IsAnsiFamily(cp) || PageIndex(cp) >= 0; }

// A byte the page leaves undefined becomes U+FFFD and sets `invalid`.
std::u16string FromSingleByte(const HighHalf& high, std::string_view in, bool* invalid) {
  std::u16string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    char16_t w = b < 0x80 ? static_cast<char16_t>(b) : high[b - 0x80];
    if (w == 0 && b != 0) {
      w = 0xFFFD;
      *invalid = true;
    }
    out.push_back(w);
  }
  return out;
}

// Each character to its byte; a character the page lacks (a surrogate pair counts as one) becomes
// `fallback`.
std::string ToSingleByte(const HighHalf& high, std::u16string_view in, char fallback, bool* usedDefault) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const auto found = std::find(high.begin(), high.end(), c);
    if (found != high.end()) {
      out.push_back(static_cast<char>(0x80 + (found - high.begin())));
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) ++i;
    out.push_back(fallback);
    *usedDefault = true;
  }
  return out;
}

// A text without zeros through iconv, appended to `out`; a byte (or unit) it cannot read becomes
// U+FFFD (or '?') and sets `invalid`, and the conversion goes on after it.
template <class To, class From>
void PieceThroughIconv(Iconv& cd, std::basic_string_view<From> text, To replacement, bool* invalid,
                       std::basic_string<To>& out) {
  cd.Reset();
  const char* source = reinterpret_cast<const char*>(text.data());
  size_t inLeft = text.size() * sizeof(From);
  std::basic_string<To> chunk(4 * text.size() + 16, To{});
  for (;;) {
    char* target = reinterpret_cast<char*>(chunk.data());
    size_t outLeft = chunk.size() * sizeof(To);
    const bool done = cd.Convert(inLeft ? &source : nullptr, inLeft ? &inLeft : nullptr, &target, &outLeft);
    out.append(chunk.data(), (chunk.size() * sizeof(To) - outLeft) / sizeof(To));
    if (done && inLeft == 0) {
      if (source) {
        source = nullptr;  // one more round flushes the shift state
        continue;
      }
      return;
    }
    if (!done && errno == E2BIG) continue;
    // invalid or cut short: replace one unit and go on in the initial state
    out.push_back(replacement);
    *invalid = true;
    const size_t step = std::min(inLeft, sizeof(From));
    source += step;
    inLeft -= step;
    cd.Reset();
  }
}

// The whole text through iconv, zeros kept as they are (iconv's UTF-7 refuses them).
template <class To, class From>
std::basic_string<To> ThroughIconv(const char* to, const char* from, std::basic_string_view<From> text,
                                   To replacement, bool* invalid) {
  std::basic_string<To> out;
  Iconv cd(to, from);
  if (!cd.ok()) {
    *invalid = true;
    return out;
  }
  for (;;) {
    const size_t zero = text.find(From{});
    PieceThroughIconv(cd, text.substr(0, zero), replacement, invalid, out);
    if (zero == text.npos) return out;
    out.push_back(To{});
    text.remove_prefix(zero + 1);
  }
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!IsKnown(CodePage) || !lpMultiByteStr || cbMultiByte == 0 ||
      cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD allowed =
      CodePage == CP_UTF7   ? 0
      : CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS
                            : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if (dwFlags & ~allowed) return Fail(ERROR_INVALID_FLAGS);

  // -1: the text and its terminator.
  const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const std::string_view in(lpMultiByteStr, n);
  bool invalid = false;
  const HighHalf* page = SingleBytePage(CodePage);
  const std::u16string out = page                  ? FromSingleByte(*page, in, &invalid)
                             : CodePage == CP_UTF7 ? ThroughIconv<char16_t, char>("UTF-16LE", "UTF-7", in, 0xFFFD, &invalid)
                                                   : corvane::win::ToUtf16(in, &invalid);
  if ((dwFlags & MB_ERR_INVALID_CHARS) && invalid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.size() > INT_MAX) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

// For CP_UTF8 and CP_UTF7, as on Windows, the default-character arguments must be null; only
// WC_ERR_INVALID_CHARS is a valid flag, for UTF-8. The ANSI/OEM code pages accept the legacy flags and
// arguments that their callers pass: lone surrogates become U+FFFD and count as the default
// character. The single-byte pages write its default character ("?" unless given) for every character it
// lacks and reports it through `lpUsedDefaultChar`.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!IsKnown(CodePage) || !lpWideCharStr || cchWideChar == 0 ||
      cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (CodePage == CP_UTF8 || CodePage == CP_UTF7) {
    if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD allowed = CodePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    if (dwFlags & ~allowed) return Fail(ERROR_INVALID_FLAGS);
  } else if (dwFlags & ~static_cast<DWORD>(WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_ERR_INVALID_CHARS |
                                           WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS)) {
    return Fail(ERROR_INVALID_FLAGS);
  }

  const size_t n = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const std::u16string_view in(lpWideCharStr, n);
  bool lone = false;
  const HighHalf* page = SingleBytePage(CodePage);
  const std::string out = page ? ToSingleByte(*page, in, lpDefaultChar ? *lpDefaultChar : '?', &lone)
                          : CodePage == CP_UTF7 ? ThroughIconv<char, char16_t>("UTF-7", "UTF-16LE", in, '?', &lone)
                                                : corvane::win::ToUtf8(in, &lone);
  if (lone && (dwFlags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.size() > INT_MAX) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cbMultiByte > 0 && out.size() > static_cast<size_t>(cbMultiByte)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = lone ? TRUE : FALSE;
  if (cbMultiByte > 0) std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

}  // extern "C"
