#include "Base/VxModuleUtils.h"

#include <vector>

#include "dshow/errortext.h"
#include "win/errortext.h"
#include "win/registry.h"
#include "win/text.h"

namespace {
constexpr const char16_t* kFactoryServerKey = u"CLSID\\{4F365177-473F-4ad5-A5C2-428FE0C8E03E}\\InprocServer32";
constexpr DWORD kMaxValueChars = 32767;

size_t Length(LPCWSTR text) { return text ? std::u16string_view(text).size() : 0; }
}  // namespace

std::u16string RuntimeModulePathGet() {
  std::u16string value(kMaxValueChars + 1, u'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(char16_t));
  if (RegGetValueW(HKEY_CLASSES_ROOT, kFactoryServerKey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::u16string();
  value.resize(std::u16string_view(value.c_str()).size());
  return value;
}

std::u16string PathFolderGet(LPCWSTR path) {
  const std::u16string text = path ? path : u"";
  const size_t slash = text.find_last_of(u"\\/");
  return slash == std::u16string::npos ? text : text.substr(0, slash);
}

LPWSTR StrReplaceI(LPWSTR text, LPCWSTR find, LPCWSTR replacement, int capacity) {
  const size_t textLength = Length(text), findLength = Length(find), replaceLength = Length(replacement);
  if (!textLength || !findLength) return text;
  if (capacity < 0) {
    if (replaceLength > findLength) return text;
    capacity = static_cast<int>(textLength + 1);
  }
  const std::u16string_view whole(text, textLength), what(find, findLength);
  std::u16string result;
  size_t at = 0;
  while (at < textLength) {
    if (at + findLength <= textLength && corvane::win::AsciiCaseCompare(whole.substr(at, findLength), what) == 0) {
      if (replacement) result.append(replacement, replaceLength);
      at += findLength;
    } else {
      result.push_back(whole[at++]);
    }
  }
  if (result.size() + 1 > static_cast<size_t>(capacity)) return text;  // would not fit: left as it was
  std::copy(result.begin(), result.end(), text);
  text[result.size()] = u'\0';
  return text;
}

LPWSTR FormatI64(LONGLONG value, LPWSTR buffer) {
  if (!buffer) return buffer;
  swprintf_s(buffer, 21, u"%I64d", value);
  return buffer;
}

LPWSTR LastErrorText(LPWSTR buffer, DWORD code) {
  if (!buffer) return nullptr;
  const int head = swprintf_s(buffer, kLastErrorTextSize, u"%s=0x%08X (%i)\n", u"GetLastError()", code,
                              static_cast<int>(code));
  const size_t used = head > 0 ? static_cast<size_t>(head) : 0;
  LPWSTR rest = buffer + used;
  const DWORD room = static_cast<DWORD>(kLastErrorTextSize - used);
  if (!AMGetErrorTextW(static_cast<HRESULT>(code), rest, room))
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), rest, room, nullptr);
  size_t n = std::u16string_view(buffer).size();
  while (n > 0 && buffer[n - 1] <= 32) buffer[--n] = u'\0';
  return buffer;
}
