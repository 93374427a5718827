#include "DSTL/DShowX/DSDefaults.h"

#include <new>
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "XML/XMLProps.h"
#include "XML/XMLRegistry.h"
#include "win/registry.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSDefaults";
constexpr int kOutOfMemory = 8;                                           // ERROR_NOT_ENOUGH_MEMORY
constexpr DWORD kNameChars = 520;

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
NodeImpl* Impl(CoXMLNode* node) { return node; }

using Text = std::u16string;

void NodeLog(CoXMLNode* node, LPCWSTR label) {
  if (!VxLogIsOpen()) return;
  CComBSTR xml;
  Impl(node)->NodeSaveXML(&xml);
  VX_TRACE_AT(kSource, eVxLL_Info, "VzAdivod::LoadFromRegistry", u"%ws %ws", label, xml.m_str ? xml.m_str : u"");
}

// The attribute line of the settings service over the node, handed back with the node's values.
void ServiceApply(CoXMLNode* node, IQvConfig* config, const CComBSTR& key, const CComBSTR& line) {
  if (line.m_str) Impl(node)->AttributesMultipleSet(line.m_str, nullptr, false, eVxUT_Update, true);
  CComBSTR out;
  if (SUCCEEDED(Impl(node)->AttributesSave(&out))) config->SaveSettings(key, out);
  NodeLog(node, u"[LoadFromRegistry(VzAdivod)]");
}

// The text of a value as stored: a number as its signed decimal text, a string unexpanded.
// False for a value that is skipped (another type, an odd byte count, no terminator).
bool ValueText(DWORD type, const std::vector<BYTE>& data, Text& text) {
  WCHAR buffer[32];
  switch (type) {
    case REG_DWORD: {
      if (data.size() != sizeof(DWORD)) return false;
      INT value;
      memcpy(&value, data.data(), sizeof(value));
      swprintf(buffer, 32, u"%d", value);
      text = buffer;
      return true;
    }
    case REG_QWORD: {
      if (data.size() != sizeof(LONGLONG)) return false;
      LONGLONG value;
      memcpy(&value, data.data(), sizeof(value));
      swprintf(buffer, 32, u"%I64d", value);
      text = buffer;
      return true;
    }
    case REG_SZ:
    case REG_EXPAND_SZ: {
      if (data.size() % 2) return false;
      text.clear();
      if (data.empty()) return true;
      const size_t chars = data.size() / 2;
      text.resize(chars);
      memcpy(text.data(), data.data(), data.size());
      if (text[chars - 1] != u'\0') return false;
      text.resize(chars - 1);
      return true;
    }
    default:
      return false;
  }
}

// Sets one stored value on the node at the target its name addresses.
void ValueStore(CoXMLNode* node, const Text& name, const Text& text, bool nodeText) {
  if (!nodeText) {
    PropsStringSet(node, name.c_str(), text.c_str(), true, false);
    return;
  }
  if (name.find(u'.') == Text::npos) {
    XMLNodePtr child;
    if (node->NodeGetByPath(child, name.c_str(), false) && !child.IsEmpty()) child.Peek()->NodeValueSetStr(text.c_str());
    return;
  }
  Text path;
  for (char16_t c : name) {
    if (c == u'.')
      path += u"::";
    else
      path += c;
  }
  if (path.size() >= kNameChars) return;  // the converted path must fit the value-name buffer
  PropsStringSet(node, path.c_str(), text.c_str(), true, false);
}

// Applies every readable value of the open key; false when memory runs out.
bool RegistryApply(CoXMLNode* node, HKEY key, bool nodeText) {
  try {
    std::vector<char16_t> name(kNameChars);
    std::vector<BYTE> data;
    for (DWORD index = 0;; ++index) {
      DWORD chars = kNameChars, type = 0, bytes = 0;
      if (RegEnumValueW(key, index, name.data(), &chars, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
      if (chars == 0) continue;  // the key's default value
      if (type != REG_DWORD && type != REG_QWORD && type != REG_SZ && type != REG_EXPAND_SZ) continue;
      data.assign(bytes, 0);
      DWORD read = bytes;
      if (RegQueryValueExW(key, name.data(), nullptr, &type, data.empty() ? nullptr : data.data(), &read) !=
          ERROR_SUCCESS)
        continue;
      data.resize(read);
      Text text;
      if (!ValueText(type, data, text)) continue;
      ValueStore(node, Text(name.data(), chars), text, nodeText);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

namespace VzAdivod {

int LoadFromRegistry(XMLNodePtr node, LPCWSTR keyPath, bool nodeText, IQvConfig* config) {
  if (node.IsEmpty() || !keyPath) return 0;
  CoXMLNode* target = node.Peek();  // held by `node` until the call ends
  const CComBSTR key(keyPath);
  if (!key.m_str) throw E_OUTOFMEMORY;
  if (config) {
    CComBSTR line;
    const HRESULT hr = config->LoadSettings(key, &line);
    // Only an answer of S_OK comes from the service; anything else falls back to the registry.
    if (hr == S_OK) {
      ServiceApply(target, config, key, line);
      return 0;
    }
  }
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &handle) == ERROR_SUCCESS) {
    const bool applied = RegistryApply(target, handle, nodeText);
    RegCloseKey(handle);
    if (!applied) return kOutOfMemory;
  }
  NodeSaveToRegistry(node, HKEY_CURRENT_USER, keyPath, nodeText ? u"" : nullptr);
  NodeLog(target, u"[LoadFromRegistry]");
  return 0;
}

int LoadFromRegistry(XMLNodePtr node, LPCWSTR keyPath, bool nodeText) {
  CComQIPtr<IQvConfig> config(QvFactory_Get());
  return LoadFromRegistry(std::move(node), keyPath, nodeText, config);
}

}  // namespace VzAdivod

HRESULT PinFilterGet(IPin* pin, IBaseFilter** filter) {
  if (!pin) return E_INVALIDARG;
  if (!filter) return E_POINTER;
  *filter = nullptr;
  PIN_INFO info = {};
  const HRESULT hr = pin->QueryPinInfo(&info);
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !info.pFilter) {
    if (info.pFilter) info.pFilter->Release();
    return E_FAIL;
  }
  *filter = info.pFilter;  // the reference of the pin information passes to the caller
  return S_OK;
}
