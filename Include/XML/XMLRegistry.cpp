#include "XML/XMLRegistry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Text = std::u16string;

// Sets the value unless it already holds exactly this type and data: writing the defaults back
// at every object creation then costs the store nothing once they are there.
LSTATUS ValueSet(HKEY key, const RegistryValue& value) {
  const auto bytes = static_cast<DWORD>(value.data.size());
  DWORD storedType = 0, storedBytes = 0;
  if (RegQueryValueExW(key, value.name.c_str(), nullptr, &storedType, nullptr, &storedBytes) == ERROR_SUCCESS &&
      storedType == value.type && storedBytes == bytes) {
    std::unique_ptr<BYTE[]> stored(new BYTE[bytes ? bytes : 1]);
    DWORD read = bytes;
    if (RegQueryValueExW(key, value.name.c_str(), nullptr, &storedType, stored.get(), &read) == ERROR_SUCCESS &&
        read == bytes && memcmp(stored.get(), value.data.data(), bytes) == 0)
      return ERROR_SUCCESS;
  }
  return RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(), bytes);
}

template <class T>
RegistryValue Stored(const Text& name, DWORD type, const T& data) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&data);
  return RegistryValue{name, type, std::vector<BYTE>(bytes, bytes + sizeof(T))};
}

// The registry form of one value text, as the loader reads it back.
RegistryValue ValueOf(const Text& name, LPCWSTR value) {
  const Text text = value ? value : u"";
  WCHAR buffer[40];
  if (!text.empty()) {
    const std::string narrow(text.begin(), text.end());
    char* end = nullptr;
    const long long parsed = std::strtoll(narrow.c_str(), &end, 0);
    const INT n = static_cast<INT>(parsed);
    swprintf(buffer, 40, u"%d", n);
    if (n >= 0 && text == buffer) return Stored(name, REG_DWORD, static_cast<DWORD>(n));
    swprintf(buffer, 40, u"0x%016I64X", parsed);
    if (parsed >= 0 && text == buffer) return Stored(name, REG_QWORD, static_cast<ULONGLONG>(parsed));
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return RegistryValue{name, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(char16_t))};
}

Text ValueName(LPCWSTR prefix, LPCWSTR name) {
  Text out;
  if (prefix && *prefix) out.append(prefix).append(u".");
  return out.append(name ? name : u"");
}

void AttributesCollect(CoXMLNode* node, LPCWSTR prefix, std::vector<RegistryValue>& out) {
  const int count = node->AttrCount();
  for (int i = 0; i < count; ++i) {
    CComBSTR name, value;
    if (!node->AttrNameGetByIndex(i, std::addressof(name))) continue;
    node->AttrGetByIndexStr(i, std::addressof(value));
    out.push_back(ValueOf(ValueName(prefix, name.m_str), value.m_str));
  }
}

// The attributes and, with a prefix, the element children under dotted names.
void NodeCollect(CoXMLNode* node, LPCWSTR prefix, std::vector<RegistryValue>& out) {
  AttributesCollect(node, prefix, out);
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
    if (child.Peek()->NodeValueGetStr(value) && value.Length()) out.push_back(ValueOf(name, value.m_str));
    NodeCollect(child.Peek(), name.c_str(), out);
  }
}

}  // namespace

RegistryValue NodeRegistryValue(const std::u16string& name, LPCWSTR text) { return ValueOf(name, text); }

std::vector<RegistryValue> NodeRegistryValues(XMLNodePtr node, LPCWSTR prefix) {
  std::vector<RegistryValue> out;
  if (node.IsEmpty()) return out;
  CComBSTR own;
  if (node.Peek()->NodeValueGetStr(own) && own.Length()) out.push_back(ValueOf(Text(), own.m_str));
  NodeCollect(node.Peek(), prefix, out);
  return out;
}

HRESULT NodeSaveToRegistry(XMLNodePtr node, HKEY parent, LPCWSTR path, LPCWSTR prefix) {
  if (node.IsEmpty()) return E_POINTER;
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
  for (const RegistryValue& value : NodeRegistryValues(node, prefix)) ValueSet(key, value);
  RegCloseKey(key);
  return S_OK;
}
