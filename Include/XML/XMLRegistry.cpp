#include "XML/XMLRegistry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Text = std::u16string;

// Sets the value unless it already holds exactly this type and data: writing the defaults back
// at every object creation then costs the store nothing once they are there.
LSTATUS ValueSet(HKEY key, const Text& name, DWORD type, const BYTE* data, DWORD bytes) {
  DWORD storedType = 0, storedBytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &storedType, nullptr, &storedBytes) == ERROR_SUCCESS &&
      storedType == type && storedBytes == bytes) {
    std::unique_ptr<BYTE[]> stored(new BYTE[bytes ? bytes : 1]);
    DWORD read = bytes;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &storedType, stored.get(), &read) == ERROR_SUCCESS &&
        read == bytes && memcmp(stored.get(), data, bytes) == 0)
      return ERROR_SUCCESS;
  }
  return RegSetValueExW(key, name.c_str(), 0, type, data, bytes);
}

// The registry form of one value text, as the loader reads it back.
LSTATUS ValueWrite(HKEY key, const Text& name, LPCWSTR value) {
  const Text text = value ? value : u"";
  WCHAR buffer[40];
  if (!text.empty()) {
    const std::string narrow(text.begin(), text.end());
    char* end = nullptr;
    const long long parsed = std::strtoll(narrow.c_str(), &end, 0);
    const INT n = static_cast<INT>(parsed);
    swprintf(buffer, 40, u"%d", n);
    if (n >= 0 && text == buffer) {
      const DWORD dword = static_cast<DWORD>(n);
      return ValueSet(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof(dword));
    }
    swprintf(buffer, 40, u"0x%016I64X", parsed);
    if (parsed >= 0 && text == buffer) {
      const ULONGLONG qword = static_cast<ULONGLONG>(parsed);
      return ValueSet(key, name, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), sizeof(qword));
    }
  }
  return ValueSet(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

Text ValueName(LPCWSTR prefix, LPCWSTR name) {
  Text out;
  if (prefix && *prefix) out.append(prefix).append(u".");
  return out.append(name ? name : u"");
}

void AttributesWrite(CoXMLNode* node, HKEY key, LPCWSTR prefix) {
  const int count = node->AttrCount();
  for (int i = 0; i < count; ++i) {
    CComBSTR name, value;
    if (!node->AttrNameGetByIndex(i, std::addressof(name))) continue;
    node->AttrGetByIndexStr(i, std::addressof(value));
    ValueWrite(key, ValueName(prefix, name.m_str), value.m_str);
  }
}

// The attributes and, with a prefix, the element children under dotted names, into an open key.
void NodeWrite(CoXMLNode* node, HKEY key, LPCWSTR prefix) {
  AttributesWrite(node, key, prefix);
  if (!prefix) return;
  // The scheme child describes the attributes and is no setting: the visible children only.
  const int count = node->ChildCountVisible();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr child;
    if (!node->ChildGetByIndex(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
    CComBSTR childName;
    child.Peek()->NameGet(childName);
    const Text name = ValueName(prefix, childName.m_str);
    CComBSTR value;
    if (child.Peek()->NodeValueGetStr(value) && value.Length()) ValueWrite(key, name, value.m_str);
    NodeWrite(child.Peek(), key, name.c_str());
  }
}

}  // namespace

HRESULT NodeSaveToRegistry(XMLNodePtr node, HKEY parent, LPCWSTR path, LPCWSTR prefix) {
  if (node.IsEmpty()) return E_POINTER;
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
  CComBSTR own;
  if (node.Peek()->NodeValueGetStr(own) && own.Length()) ValueWrite(key, Text(), own.m_str);
  NodeWrite(node.Peek(), key, prefix);
  RegCloseKey(key);
  return S_OK;
}
