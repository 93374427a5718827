// BSTR: length-prefixed UTF-16 text. Each block is an 8-byte header whose last 4 bytes hold the
// byte length, the text, and at least two zero bytes after it, so the text is 8-byte aligned, odd
// byte lengths stay exact and the text always reads as a terminated string.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/automation.h"

namespace {

constexpr size_t kHeader = 8;
// Room for a 16-bit terminator after any byte length, also at an odd offset.
constexpr size_t kTail = 3;
constexpr uint32_t kMaxBytes = 0x7FFFFFFFu - kHeader - kTail;

BYTE* BlockOf(BSTR b) { return reinterpret_cast<BYTE*>(b) - kHeader; }

// A new BSTR of `bytes` bytes copied from `src` (zeros when null).
BSTR AllocBytes(const void* src, uint32_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<BYTE*>(std::malloc(kHeader + bytes + kTail));
  if (!block) return nullptr;
  std::memset(block, 0, kHeader - sizeof(uint32_t));
  std::memcpy(block + kHeader - sizeof(uint32_t), &bytes, sizeof(uint32_t));
  BYTE* text = block + kHeader;
  if (src)
    std::memcpy(text, src, bytes);
  else
    std::memset(text, 0, bytes);
  std::memset(text + bytes, 0, kTail);
  return reinterpret_cast<BSTR>(text);
}

// Resizes the block of `text` to `bytes` bytes where the heap can do it in place (a growing
// buffer keeps its pages and is not copied): the text is kept up to the new length, what it gains
// is zeros unless `zero` is false. The old pointer is invalid after a success and untouched after
// a failure.
INT Resize(BSTR* text, uint32_t bytes, bool zero = true) {
  const uint32_t before = SysStringByteLen(*text);
  auto* block = static_cast<BYTE*>(std::realloc(BlockOf(*text), kHeader + bytes + kTail));
  if (!block) return FALSE;
  std::memcpy(block + kHeader - sizeof(uint32_t), &bytes, sizeof(uint32_t));
  BYTE* fresh = block + kHeader;
  if (zero && bytes > before) std::memset(fresh + before, 0, bytes - before);
  std::memset(fresh + bytes, 0, kTail);
  *text = reinterpret_cast<BSTR>(fresh);
  return TRUE;
}

// Replaces *pbstr by a copy of `bytes` bytes from src; with a null src the old text is kept up to
// the new length. src may point into *pbstr.
INT Realloc(BSTR* pbstr, const void* src, uint32_t bytes) {
  if (!pbstr) return FALSE;
  BSTR old = *pbstr;
  if (!src && old) return bytes <= kMaxBytes ? Resize(pbstr, bytes) : FALSE;
  BSTR fresh = AllocBytes(src, bytes);
  if (!fresh) return FALSE;
  SysFreeString(old);
  *pbstr = fresh;
  return TRUE;
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(std::char_traits<char16_t>::length(psz)));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(strIn, ui * static_cast<uint32_t>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  const size_t len = psz ? std::char_traits<char16_t>::length(psz) : 0;
  if (len > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  return Realloc(pbstr, psz ? psz : u"", static_cast<uint32_t>(len * sizeof(OLECHAR)));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (len > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  return Realloc(pbstr, psz, len * static_cast<uint32_t>(sizeof(OLECHAR)));
}

INT SysReAllocStringLenUnset(BSTR* pbstr, UINT len) {
  if (!pbstr || len > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  const auto bytes = len * static_cast<uint32_t>(sizeof(OLECHAR));
  if (!*pbstr) {
    *pbstr = AllocBytes(nullptr, bytes);
    return *pbstr != nullptr;
  }
  return Resize(pbstr, bytes, false);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<BYTE*>(bstr) - sizeof(uint32_t), sizeof bytes);
  return bytes;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(BlockOf(bstrString));
}

// Null equals the empty text. Code units are compared in order; the shorter prefix sorts first.
HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID, ULONG dwFlags) {
  const UINT nl = SysStringLen(bstrLeft), nr = SysStringLen(bstrRight);
  const bool fold = (dwFlags & NORM_IGNORECASE) != 0;
  const UINT n = std::min(nl, nr);
  for (UINT i = 0; i < n; ++i) {
    char16_t a = bstrLeft[i], b = bstrRight[i];
    if (fold) a = FoldAscii(a), b = FoldAscii(b);
    if (a != b) return a < b ? VARCMP_LT : VARCMP_GT;
  }
  return nl == nr ? VARCMP_EQ : (nl < nr ? VARCMP_LT : VARCMP_GT);
}

// Joins the bytes of both (null is empty); the result is always a new BSTR.
HRESULT VarBstrCat(BSTR bstrLeft, BSTR bstrRight, LPBSTR pbstrResult) {
  if (!pbstrResult) return E_INVALIDARG;
  *pbstrResult = nullptr;
  const uint64_t bl = SysStringByteLen(bstrLeft), br = SysStringByteLen(bstrRight);
  if (bl + br > kMaxBytes) return E_OUTOFMEMORY;
  BSTR out = AllocBytes(nullptr, static_cast<uint32_t>(bl + br));
  if (!out) return E_OUTOFMEMORY;
  if (bl) std::memcpy(out, bstrLeft, bl);
  if (br) std::memcpy(reinterpret_cast<BYTE*>(out) + bl, bstrRight, br);
  *pbstrResult = out;
  return S_OK;
}

}  // extern "C"
