#include "NativeNames.h"

#include "win/utf.h"

namespace corvane::scan {
namespace {

constexpr char16_t kByteBase = 0xDC00;  // + the byte (0x80..0xFF)

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at s[i] (no overlong forms, surrogates or values past
// U+10FFFF), or 0.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || at(1) < low || at(1) > high) return 0;
  for (size_t k = 2; k < n; ++k)
    if (!Continuation(at(k))) return 0;
  return n;
}

}  // namespace

std::u16string NativeNameToText(std::string_view bytes) {
  std::u16string text;
  size_t plain = 0;  // start of the run of valid UTF-8
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = SequenceLength(bytes, i);
    if (n > 0) {
      i += n;
      continue;
    }
    text += win::ToUtf16(bytes.substr(plain, i - plain));
    text += static_cast<char16_t>(kByteBase + static_cast<unsigned char>(bytes[i]));
    plain = ++i;
  }
  text += win::ToUtf16(bytes.substr(plain));
  return text;
}

std::string NativeNameFromText(std::u16string_view text) {
  std::string bytes;
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < kByteBase + 0x80 || c > kByteBase + 0xFF) continue;
    if (i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;  // the low half of a pair
    bytes += win::ToUtf8(text.substr(plain, i - plain));
    bytes += static_cast<char>(c - kByteBase);
    plain = i + 1;
  }
  bytes += win::ToUtf8(text.substr(plain));
  return bytes;
}

}  // namespace corvane::scan
