#include "DSTL/DShowX/DSDefaults.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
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

// The key's values as stored, in their order (the default value and other types than numbers and
// texts left out).
void RegistryRead(HKEY key, std::vector<RegistryValue>& out) {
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
    out.push_back(RegistryValue{Text(name.data(), chars), type, data});
  }
}

// Sets every value that reads as a text on the node.
void RegistryApply(CoXMLNode* node, const std::vector<RegistryValue>& values, bool nodeText) {
  for (const RegistryValue& value : values) {
    Text text;
    if (ValueText(value.type, value.data, text)) ValueStore(node, value.name, text, nodeText);
  }
}

Text Folded(Text name) {
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return name;
}

// What a key held at one stamp of the store.
struct KeyValues {
  ULONGLONG stamp = 0;
  std::vector<RegistryValue> values;
  std::unordered_map<Text, size_t> byName;  // folded name: index in values

  // Whether writing the node back would store nothing new.
  bool Holds(const std::vector<RegistryValue>& written) const {
    for (const RegistryValue& value : written) {
      const auto found = byName.find(Folded(value.name));
      if (found == byName.end()) return false;
      const RegistryValue& stored = values[found->second];
      if (stored.type != value.type || stored.data != value.data) return false;
    }
    return true;
  }
};

// The values of the keys last read, each kept while the store's stamp stays what it was when they
// were read: objects made by the thousand then read their defaults without going to the store.
class KeyValuesCache {
 public:
  std::shared_ptr<const KeyValues> Get(const Text& key, ULONGLONG stamp) {
    std::lock_guard guard(m_lock);
    const auto found = m_keys.find(key);
    return found != m_keys.end() && found->second->stamp == stamp ? found->second : nullptr;
  }
  void Put(const Text& key, ULONGLONG stamp, std::vector<RegistryValue> values) {
    auto known = std::make_shared<KeyValues>();
    known->stamp = stamp;
    known->values = std::move(values);
    for (size_t i = 0; i < known->values.size(); ++i) known->byName.emplace(Folded(known->values[i].name), i);
    std::lock_guard guard(m_lock);
    m_keys[key] = std::move(known);
  }

 private:
  std::mutex m_lock;
  std::map<Text, std::shared_ptr<const KeyValues>> m_keys;
};

KeyValuesCache& Known() {
  static auto* cache = new KeyValuesCache;  // never destroyed: objects may be made at exit
  return *cache;
}

// The key's values as stored at this moment; false when the key cannot be opened.
bool KeyRead(LPCWSTR keyPath, std::vector<RegistryValue>& values) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  try {
    RegistryRead(handle, values);
  } catch (...) {
    RegCloseKey(handle);
    throw;
  }
  RegCloseKey(handle);
  return true;
}

// The registry pass of the loader: the key's values over the node, then the node written back.
// Memory running out while the values are laid gives false.
bool RegistryPass(const XMLNodePtr& node, LPCWSTR keyPath, bool nodeText) {
  CoXMLNode* target = node.Peek();
  LPCWSTR prefix = nodeText ? u"" : nullptr;
  ULONGLONG before = 0;
  const bool stamped = CorvaneRegStoreStamp(&before) == ERROR_SUCCESS;
  const auto known = stamped ? Known().Get(keyPath, before) : nullptr;
  std::vector<RegistryValue> values;
  bool opened = false;
  try {
    if (known)
      RegistryApply(target, known->values, nodeText);
    else if ((opened = KeyRead(keyPath, values)))
      RegistryApply(target, values, nodeText);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (known) {
    if (!known->Holds(NodeRegistryValues(node, prefix))) NodeSaveToRegistry(node, HKEY_CURRENT_USER, keyPath, prefix);
    return true;
  }
  NodeSaveToRegistry(node, HKEY_CURRENT_USER, keyPath, prefix);
  // Kept only when nothing changed the store meanwhile (the write-back included): then what was
  // read is what the key holds at this stamp.
  ULONGLONG after = 0;
  if (opened && stamped && CorvaneRegStoreStamp(&after) == ERROR_SUCCESS && after == before)
    Known().Put(keyPath, before, std::move(values));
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
  if (!RegistryPass(node, keyPath, nodeText)) return kOutOfMemory;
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
