// Property string helpers of the conversion code.
#include "Video/VxPropsStrings.h"

#include <sys/random.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "Base/VxFourCC.h"
#include "XML/XMLProps.h"

using XMLParse::XMLAttrPtr;
using XMLParse::XMLName;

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

// ---- option descriptions and well-known keys ----

XMLNodePtr AttributesInfoOptionSet(CoXMLNode* attributesInfo, const LPCWSTR* values) {
  XMLNodePtr child;
  if (!attributesInfo || !attributesInfo->NodeGetByPath(child, u"external_audio", true)) return child;
  std::u16string joined;
  for (const LPCWSTR* v = values; v && *v; ++v) {
    if (v != values) joined += u'|';
    joined += *v;
  }
  CoXMLNode* node = child.Get();
  if (node) {
    node->AttrStringSet(XMLName(u"values"), joined.c_str(), true);
    node->AttrStringSet(XMLName(u"type"), u"option_fixed", true);
    node->Release();
  }
  return child;
}

eQvCC PropsPixelFormatGet(CoXMLNode* tree) {
  if (!tree) return static_cast<eQvCC>(0);
  CComBSTR text;
  XMLParse::PropsGetStr(tree, u"pixel_format", text);
  const DWORD fcc = FourCCFromName(text.m_str);
  if (fcc) return static_cast<eQvCC>(fcc);
  if (text.Length() == 0 || lstrcmpiW(text.m_str, u"default") == 0) return static_cast<eQvCC>(0);
  return eQvCC_ARGB32;
}

namespace {

INT RefIdParse(LPCWSTR text) {
  if (!text || !*text) return 0;
  if (lstrcmpiW(text, u"true") == 0) return 1;
  char16_t* end = nullptr;
  LONGLONG value = wcstol(text, &end, 10);
  if (end) {
    if (*end == u'K')
      value *= 1000;
    else if (*end == u'M')
      value *= 1000000;
    else if (*end == u'G')
      value *= 1000000000;
  }
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<INT>(value);
}

}  // namespace

INT PropsRefIdGet(CoXMLNode* tree) {
  if (!tree) return 0;
  XMLAttrPtr holder;  // released after the lock
  CRWSynchroLock lock(tree->AttrLock(), false);
  if (!tree->AttrGetOrAdd(XMLName(u"ref_id"), false, -1, holder)) return 0;
  XMLParse::XMLAttribute* attr = holder.Get();
  if (!attr) return 0;
  INT value = 0;
  if (attr->TypeGet() == XMLParse::eXAT_Int) {
    value = attr->ValueGet().i;
  } else {
    value = RefIdParse(attr->TextGet());
    if (attr->TypeGet() != XMLParse::eXAT_Elapsed) {
      // The text stays as written; only the number is kept beside it.
      attr->m_Value.i = value;
      attr->m_nType = XMLParse::eXAT_Int;
    }
  }
  attr->Release();
  return value;
}

namespace VxPropsHelper {

bool KeyJoin(CoXMLNode* node, INT index, CoXMLNode* stop, CComBSTR& key, CComBSTR* name) {
  key.Empty();
  if (!node) return false;
  CComBSTR attrName;
  if (!node->AttrNameGetByIndex(index, std::addressof(attrName))) return false;
  CComBSTR path;
  node->PathGet(path, stop);
  std::u16string joined;
  if (path.Length() > 0) {
    joined.assign(path.m_str, path.Length());
    joined += u"::";
  }
  joined.append(attrName.m_str, attrName.Length());
  key.Attach(SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size())));
  if (!key) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  if (name) *name = attrName;
  return true;
}

}  // namespace VxPropsHelper
