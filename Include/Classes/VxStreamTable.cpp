/*
 * Works out ids, ranges and target positions for stream tables, and attaches described items to an
 * element tree. The functions keep no state between calls; the tables stay with their callers.
 */
#include "Classes/VxStreamTable.h"

#include <algorithm>
#include <cstdlib>

namespace VxStreamTable {

std::u16string DefaultId(int n) {
  WCHAR text[32];
  swprintf_s(text, 32, u"stream-%03d", n);
  return text;
}

bool IsPlaylist(LPCWSTR path, const LPCWSTR* extensions) {
  if (!path || !*path) return false;
  const std::u16string text(path);
  if (text.find(u'<') != std::u16string::npos && text.find(u'>') != std::u16string::npos) return true;
  bool named = false;
  for (const LPCWSTR* ext = extensions; ext && *ext && !named; ++ext) {
    const size_t length = wcslen(*ext);
    named = text.size() >= length && _wcsicmp(text.c_str() + text.size() - length, *ext) == 0;
  }
  if (!named) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && size <= (1ull << 30);
}

HRESULT RemovalRange(LONG index, LONG extra, LONG count, LONG* low, LONG* high) {
  if (count == 0) return kEmpty;
  if (std::abs(index) >= count) return kInvalidIndex;
  const LONG start = index < 0 ? index + count : index;
  // With 10 entries, index -2 and extra -3 give start 8 and the range 5 to 8; index 7 and extra 5
  // reach 12, cut to 9.
  LONG from = extra >= 0 ? start : start + extra;
  LONG to = extra >= 0 ? start + extra : start;
  to = std::clamp<LONG>(to, 0, count - 1);
  from = std::min<LONG>(std::max<LONG>(from, 0), to);
  *low = from;
  *high = to;
  return S_OK;
}

LONG ReorderTarget(LONG from, LONG shift, LONG count) {
  // Added in 64 bits so that a large shift cannot overflow: from 2 with shift -5 gives 0. The
  // count must be at least 1, or the clamp limits would be reversed.
  return static_cast<LONG>(std::clamp<LONGLONG>(static_cast<LONGLONG>(from) + shift, 0, count - 1));
}

}  // namespace VxStreamTable

#include "Classes/VxStreamXML.h"

namespace VxStreamXML {

VxScenes::ElementPtr ChildAppend(VxScenes::CoElement* parent, LPCWSTR name, LPCWSTR xml) {
  VxScenes::ElementPtr child = VxScenes::CoElement::ElementCreate(name, parent);
  // Thrown as an HRESULT because StreamsSave catches exactly that type and returns it.
  if (child.IsEmpty()) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  if (xml && *xml) child.Peek()->ElementParseXML(xml);
  parent->ChildAppend(child);
  return child;
}

CComBSTR ItemXml(IUnknown* item) {
  CComBSTR xml;
  // The text goes straight into the empty CComBSTR, which then owns it.
  if (CComQIPtr<IVxPersist> persist{item}) persist->PersistSaveToString(nullptr, &xml.m_str, nullptr);
  return xml;
}

}  // namespace VxStreamXML
