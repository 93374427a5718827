// GUIDs as registry text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and new random GUIDs.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "com/automation.h"

namespace {

// Converts GUIDs to and from their 38-character braced text and makes new ones from kernel
// randomness. Both text parsers go through ParseBraced, which writes its output only once the
// whole text is accepted. CLSIDFromString alone falls back to a process-wide callback, held in an
// atomic so that it can be swapped while other threads parse. StringFromCLSID formats through
// StringFromGUID2 into task memory that the caller then owns.
constexpr int kGuidChars = 38;  // without the terminator

std::atomic<corvane::com::ProgIdLookup> g_progIdLookup{nullptr};

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at s; false on any other character.
bool ReadHex(const char16_t* s, int digits, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  *out = v;
  return true;
}

// Exactly the braced form, either case of hex digits, nothing after the closing brace.
bool ParseBraced(const char16_t* s, GUID* out) {
  for (int i = 0; i < kGuidChars; ++i)
    if (s[i] == 0) return false;  // shorter text: never read past its end
  // Index 38 may be read because the loop above found no terminator at 0 to 37.
  if (s[0] != u'{' || s[37] != u'}' || s[38] != 0) return false;
  if (s[9] != u'-' || s[14] != u'-' || s[19] != u'-' || s[24] != u'-') return false;
  GUID g;
  uint32_t v;
  if (!ReadHex(s + 1, 8, &g.Data1)) return false;
  if (!ReadHex(s + 10, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(s + 15, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  // Text offsets of the Data4 bytes: two before the dash at 24, six after it.
  static constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(s + kByteAt[i], 2, &v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return true;
}

// Fills the buffer or returns false. If getrandom fails for a reason other than an interrupted
// call, p and size keep their progress and /dev/urandom supplies only the rest.
bool FillRandom(void* buffer, size_t size) {
  auto* p = static_cast<BYTE*>(buffer);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  if (size == 0) return true;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
  return size == 0;
}

}  // namespace

corvane::com::ProgIdLookup corvane::com::SetProgIdLookup(ProgIdLookup lookup) {
  // The previous callback is returned so that a caller can restore it; null switches the fallback
  // off.
  return g_progIdLookup.exchange(lookup);
}

extern "C" {

INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax) {
  // cchMax includes the terminator, so 39 is the smallest buffer accepted; a smaller one is left
  // unwritten.
  if (!lpsz || cchMax < kGuidChars + 1) return 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  char16_t* p = lpsz;
  auto put = [&p](uint32_t v, int digits) {
    // Highest digit first: put(0x1F, 2) shifts by 4 for '1', then by 0 for 'F'.
    for (int i = digits - 1; i >= 0; --i) *p++ = static_cast<char16_t>(kHex[(v >> (4 * i)) & 0xF]);
  };
  *p++ = u'{';
  put(rguid.Data1, 8);
  *p++ = u'-';
  put(rguid.Data2, 4);
  *p++ = u'-';
  put(rguid.Data3, 4);
  *p++ = u'-';
  put(rguid.Data4[0], 2);
  put(rguid.Data4[1], 2);
  *p++ = u'-';
  for (int i = 2; i < 8; ++i) put(rguid.Data4[i], 2);
  *p++ = u'}';
  *p = 0;
  return kGuidChars + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  *lplpsz = text;
  if (!text) return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, text, kGuidChars + 1);
  return S_OK;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return StringFromCLSID(rclsid, lplpsz); }

// Null text is CLSID_NULL. Text not starting with '{' is a ProgID for the installed lookup.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  if (ParseBraced(lpsz, pclsid)) return S_OK;
  *pclsid = CLSID_NULL;
  // Empty text and malformed braced text never reach the lookup.
  if (lpsz[0] != u'{' && lpsz[0] != 0) {
    if (auto lookup = g_progIdLookup.load()) {
      const HRESULT hr = lookup(lpsz, pclsid);
      // Success codes pass through unchanged, while each lookup failure becomes the one error for
      // bad class text.
      return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
    }
  }
  return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!lpsz) {
    *lpiid = IID_NULL;
    return S_OK;
  }
  if (ParseBraced(lpsz, lpiid)) return S_OK;
  // Unlike CLSIDFromString, a failed parse leaves the output untouched.
  return E_INVALIDARG;
}

// A random (version 4, RFC 4122 variant) GUID.
HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  GUID g;
  if (!FillRandom(&g, sizeof g)) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  // The top four bits become the version: 0xABCD turns into 0x4BCD. Below, the top two bits of
  // Data4[0] become binary 10, so 0xFF turns into 0xBF.
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  *pguid = g;
  return S_OK;
}

}  // extern "C"
