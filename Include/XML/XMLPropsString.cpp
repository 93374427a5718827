#include "XML/XMLPropsString.h"

#include <sys/random.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

eVxPropsString PropsStringKindGet(LPCWSTR text) {
  if (!text || !*text) return eVxPS_Empty;
  // One pass: a quote opens a run that only the same quote character ends.
  bool equals = false;
  bool angle = false;
  char16_t quote = 0;
  for (LPCWSTR p = text; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == u'\'' || *p == u'"') {
      quote = *p;
    } else if (*p == u'=') {
      equals = true;
    } else if (*p == u'<') {
      angle = true;
    }
  }
  if (!equals) return eVxPS_Value;
  return angle ? eVxPS_XML : eVxPS_Attributes;
}

// ---- saving to a file ----

namespace {

constexpr char16_t kNameChars[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kNameCharCount = 62;
constexpr int kSuffixLength = 6;

// Random bytes from the kernel; a clock-and-address mix only when the kernel refuses (the name
// must be unlikely to meet another writer's, not secret).
void RandomBytes(unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(bytes + done, count - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == count) return;
  uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 reinterpret_cast<uintptr_t>(bytes) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  for (size_t i = done; i < count; ++i) {
    mix ^= mix << 13;
    mix ^= mix >> 7;
    mix ^= mix << 17;
    bytes[i] = static_cast<unsigned char>(mix);
  }
}

std::u16string TempPathFor(LPCWSTR path) {
  unsigned char random[kSuffixLength];
  RandomBytes(random, sizeof random);
  std::u16string temp(path);
  temp += u'.';
  for (unsigned char r : random) temp += kNameChars[r % kNameCharCount];
  return temp;
}

HRESULT LastErrorHr() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

bool WriteAll(HANDLE file, const void* data, size_t bytes) {
  const auto* p = static_cast<const BYTE*>(data);
  while (bytes > 0) {
    const DWORD chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    bytes -= written;
  }
  return true;
}

bool AppendUtf8(std::string& out, LPCWSTR text) {
  if (!text || !*text) return true;
  const int length = static_cast<int>(wcslen(text));
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(bytes));
  return WideCharToMultiByte(CP_UTF8, 0, text, length, out.data() + at, bytes, nullptr, nullptr) == bytes;
}

}  // namespace

HRESULT PropsFileWriteReplace(LPCWSTR path, LPCWSTR xml, bool utf16, LPCWSTR header) {
  if (!path || !*path) return E_INVALIDARG;
  std::u16string temp;
  std::string narrow;
  try {
    temp = TempPathFor(path);
    if (xml && *xml && !utf16) {
      if (!AppendUtf8(narrow, header) || !AppendUtf8(narrow, xml)) return E_FAIL;
    }
  } catch (const std::bad_alloc&) {
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }

  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorHr();
  bool ok = true;
  if (xml && *xml) {
    if (utf16) {
      if (header && *header) ok = WriteAll(file, header, wcslen(header) * sizeof(char16_t));
      ok = ok && WriteAll(file, xml, wcslen(xml) * sizeof(char16_t));
    } else {
      ok = WriteAll(file, narrow.data(), narrow.size());
    }
  }
  // On disk before it replaces the target, so that a crash leaves the old file or the new one.
  ok = ok && FlushFileBuffers(file);
  HRESULT hr = ok ? S_OK : LastErrorHr();
  if (!CloseHandle(file) && SUCCEEDED(hr)) hr = LastErrorHr();
  if (SUCCEEDED(hr) && !MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING)) hr = LastErrorHr();
  if (FAILED(hr)) DeleteFileW(temp.c_str());
  return hr;
}
