/*
 * Turns bytes of unknown encoding into UTF-16. TextToWide drives the work: a declared UTF-8 or
 * UTF-7 is decoded leniently, otherwise a byte-order mark or a zero byte selects UTF-16, and input
 * that has produced no characters by then goes through strict decoders until one succeeds. Each
 * decoder reports failure as 0, which moves the chain on. TextBytesToWide and TextToBSTR check
 * lengths before entering it, while BstrAppendA converts on its own.
 */
#include "Base/VxTextDecode.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "win/text.h"

namespace {

enum class Declared { kNone, kUtf8, kUtf7 };

// The encoding named by the text's marks or by its XML declaration (the text up to the first
// "?>" within its first 4096 bytes).
Declared DeclaredEncoding(const BYTE* b, size_t n) {
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return Declared::kUtf8;
  if (n >= 3 && b[0] == 0x2B && b[1] == 0x2F && b[2] == 0x76) return Declared::kUtf7;
  const size_t head = n < 4096 ? n : 4096;
  // Built with an explicit length, so zero bytes do not cut it short. In UTF-16 text a zero
  // separates "?" from ">", so the search fails and the zero-byte test in TextToWide decides.
  std::string text(reinterpret_cast<const char*>(b), head);
  const size_t close = text.find("?>");
  if (close == std::string::npos) return Declared::kNone;
  text.resize(close);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Matches anywhere before the "?>", not just in an encoding attribute; UTF-8 wins if both names
  // occur.
  if (text.find("utf-8") != std::string::npos) return Declared::kUtf8;
  if (text.find("utf-7") != std::string::npos) return Declared::kUtf7;
  return Declared::kNone;
}

INT DecodeUtf8(const BYTE* b, size_t n, LPWSTR out, size_t room, bool strict) {
  // The API takes int lengths; larger values would turn negative in the casts.
  if (n > 0x7FFFFFFF || room > 0x7FFFFFFF) return 0;
  const INT written = MultiByteToWideChar(CP_UTF8, strict ? MB_ERR_INVALID_CHARS : 0, reinterpret_cast<LPCCH>(b),
                                          static_cast<int>(n), out, static_cast<int>(room));
  return written > 0 ? written : 0;
}

// Windows-1252 through the text layer's page. A content file holding one of the five bytes the page
// leaves undefined is no 1252 text.
INT DecodeAnsi(const BYTE* b, size_t n, LPWSTR out) {
  if (n > 0x7FFFFFFF) return 0;
  for (size_t i = 0; i < n; ++i)
    if (b[i] == 0x81 || b[i] == 0x8D || b[i] == 0x8F || b[i] == 0x90 || b[i] == 0x9D) return 0;
  if (n == 0) return 0;
  const INT written = MultiByteToWideChar(CP_WESTERN, 0, reinterpret_cast<LPCCH>(b), static_cast<int>(n), out,
                                          static_cast<int>(n));
  return written > 0 ? written : 0;
}

INT Base64Value(BYTE c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// UTF-7 (RFC 2152): "+" opens a run of modified base64 of UTF-16 units, "-" (absorbed) or any
// other character closes it, "+-" is a plus sign. Strict decoding rejects 8-bit bytes and runs
// that end with bits left over.
INT DecodeUtf7(const BYTE* b, size_t n, LPWSTR out, bool strict) {
  size_t w = 0;
  for (size_t i = 0; i < n;) {
    const BYTE c = b[i];
    if (c >= 0x80) {
      if (strict) return 0;
      // Lenient mode keeps the byte's value as the character: 0xE9 becomes U+00E9.
      out[w++] = c;
      ++i;
      continue;
    }
    if (c != '+') {
      out[w++] = c;
      ++i;
      continue;
    }
    ++i;
    if (i < n && b[i] == '-') {
      out[w++] = u'+';
      ++i;
      continue;
    }
    DWORD bits = 0;
    int count = 0;
    for (INT v; i < n && (v = Base64Value(b[i])) >= 0; ++i) {
      // At most 14 bits are pending here, so six more always fit. "+AGE-" feeds 0, 6 and 4: 18
      // bits holding 388, and 388 >> 2 is 97, "a", with two zero bits left.
      bits = (bits << 6) | static_cast<DWORD>(v);
      count += 6;
      if (count >= 16) {
        count -= 16;
        out[w++] = static_cast<char16_t>((bits >> count) & 0xFFFF);
      }
      bits &= (1u << count) - 1;
    }
    // Whole units leave 0, 2 or 4 padding bits, all zero. Six or more mean a surplus digit.
    if (strict && (count >= 6 || bits != 0)) return 0;
    if (i < n && b[i] == '-') ++i;
  }
  return static_cast<INT>(w);
}

}  // namespace

INT TextToWide(const void* bytes, INT count, LPWSTR out) {
  if (!bytes || !out) return 0;
  const BYTE* b = static_cast<const BYTE*>(bytes);
  // Zero or a negative count means zero-terminated input, so the bytes must then contain a
  // terminator.
  const size_t n = count > 0 ? static_cast<size_t>(count) : std::strlen(static_cast<const char*>(bytes));
  // Every decoding below gives at most one character a byte.
  const size_t room = n + 1;
  out[0] = 0;
  if (n == 0) return 0;

  INT written = 0;
  const Declared declared = DeclaredEncoding(b, n);
  if (declared == Declared::kUtf8) {
    written = DecodeUtf8(b, n, out, room, false);
  } else if (declared == Declared::kUtf7) {
    written = DecodeUtf7(b, n, out, false);
  } else if (n >= 3) {
    size_t start = 0;
    int order = 0;  // 1 little-endian, 2 big-endian
    if (b[0] == 0xFF && b[1] == 0xFE) {
      order = 1;
      start = 2;
    } else if (b[0] == 0xFE && b[1] == 0xFF) {
      order = 2;
      start = 2;
    } else {
      size_t limit = static_cast<size_t>(std::llround(static_cast<double>(n) * 0.9));
      // Keeps the scan inside the buffer for short input: for n = 3, 2.7 rounds to 3 and is cut to
      // 2, so just the first pair is examined.
      if (limit > n - 1) limit = n - 1;
      for (size_t i = 0; i + 1 < limit; i += 2) {
        // The first zero decides: in an even position it is the high byte of a big-endian unit, in
        // an odd one that of a little-endian unit.
        if (b[i] == 0) {
          order = 2;
          break;
        }
        if (b[i + 1] == 0) {
          order = 1;
          break;
        }
      }
    }
    if (order != 0) {
      // An odd last byte is dropped.
      const size_t chars = (n - start) / 2;
      for (size_t i = 0; i < chars; ++i) {
        const BYTE lo = order == 1 ? b[start + 2 * i] : b[start + 2 * i + 1];
        const BYTE hi = order == 1 ? b[start + 2 * i + 1] : b[start + 2 * i];
        out[i] = static_cast<char16_t>(lo | (hi << 8));
      }
      written = static_cast<INT>(chars);
    }
  }
  if (written <= 0) {
    written = DecodeUtf8(b, n, out, room, true);
    if (written <= 0) written = DecodeAnsi(b, n, out);
    if (written <= 0) written = DecodeUtf7(b, n, out, true);
  }
  if (written < 0) written = 0;
  out[written] = 0;
  return written;
}

INT TextBytesToWide(const void* bytes, size_t count, LPWSTR out) {
  if (out) out[0] = 0;
  // Zero must stop here, since TextToWide would take it as a request to measure the text. The
  // upper bound keeps the cast positive.
  if (count == 0 || count > 0x3FFFFFFF) return 0;
  return TextToWide(bytes, static_cast<INT>(count), out);
}

BSTR TextToBSTR(CComBSTR& out, const void* bytes, INT count) {
  out.Empty();
  if (!bytes) return nullptr;
  const size_t n = count > 0 ? static_cast<size_t>(count) : std::strlen(static_cast<const char*>(bytes));
  if (n == 0 || n > 0x3FFFFFFF) return nullptr;
  std::vector<char16_t> buffer(2 * n + 1);
  const INT written = TextToWide(bytes, static_cast<INT>(n), buffer.data());
  if (written <= 0) return nullptr;
  CComBSTR copy(written, buffer.data());
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  // Ownership moves to `out`; the returned pointer is the same string, so the caller must not free
  // it.
  out.Attach(copy.Detach());
  return out.m_str;
}

void BstrAppendA(CComBSTR& bstr, LPCSTR text) {
  if (!text || !*text) return;
  const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  // The count includes the terminator, so 1 means no text; "abc" gives 4 and appends 3.
  if (count <= 1) return;
  std::u16string wide(static_cast<size_t>(count), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), count);
  if (FAILED(bstr.Append(wide.c_str(), count - 1))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
}
