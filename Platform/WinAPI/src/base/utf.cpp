/*
 * Converts text between UTF-16 and UTF-8, and Windows paths to native ones. Malformed input does
 * not stop a conversion: each bad unit or sequence becomes U+FFFD, and the optional flag tells the
 * caller that this happened. The path functions build on ToUtf8 and then turn backslashes into
 * slashes.
 */
#include "win/utf.h"

#include <cstdint>

namespace corvane::win {

// Writes one to four bytes without a terminator and returns their number, so `out` needs room for
// four. U+20AC takes three: E2 82 AC.
size_t EncodeUtf8(char32_t cp, char* out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

namespace {
void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(cp, bytes));
}
}  // namespace

std::string ToUtf8(std::u16string_view text, bool* replaced) {
  bool bad = false;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A pair carries 20 bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // lone surrogate
      bad = true;
    }
    AppendUtf8(out, c);
  }
  if (replaced) *replaced = bad;
  return out;
}

std::string ToUtf8(const char16_t* text) { return text ? ToUtf8(std::u16string_view(text)) : std::string(); }

std::u16string ToUtf16(std::string_view text, bool* replaced) {
  bool bad = false;
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      len = 0;  // stray continuation or invalid lead byte
    }
    if (len == 0) {
      out += u'\xFFFD';
      bad = true;
      ++i;
      continue;
    }
    // Count the continuation bytes that follow; a short sequence is replaced as one unit.
    size_t got = 1;
    // Stops at the first byte that is no continuation, so that byte is decoded afresh: E2 82 41
    // gives one U+FFFD and then 'A'.
    while (got < len && i + got < n && (s[i + got] & 0xC0) == 0x80) {
      cp = (cp << 6) | (s[i + got] & 0x3F);
      ++got;
    }
    bool ok = got == len;
    // Reject overlong forms, surrogates and values past U+10FFFF.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length. C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach, and is refused.
    if (ok && len > 1 && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += u'\xFFFD';
      bad = true;
      i += got;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  if (replaced) *replaced = bad;
  return out;
}

std::string PathToNative(std::u16string_view path) {
  std::string out = ToUtf8(path);
  // Replacing single bytes cannot damage a longer character, since all bytes of a multi-byte UTF-8
  // sequence are 0x80 or above.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string PathToNative(const char16_t* path) {
  return path ? PathToNative(std::u16string_view(path)) : std::string();
}

}  // namespace corvane::win
