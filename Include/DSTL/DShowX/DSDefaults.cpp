#include "DSTL/DShowX/DSDefaults.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxMaps.h"
#include "Base/VxModule.h"
#include "Base/VxModuleKept.h"
#include "XML/XMLProps.h"
#include "XML/XMLRegistry.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSDefaults";
constexpr int kOutOfMemory = 8;                                           // ERROR_NOT_ENOUGH_MEMORY
constexpr DWORD kNameChars = 520;

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
NodeImpl* Impl(CoXMLNode* node) { return node; }

using Text = std::u16string;

void XmlLog(LPCWSTR label, LPCWSTR xml) {
  VX_TRACE_AT(kSource, eVxLL_Info, "VzAdivod::LoadFromRegistry", u"%ws %ws", label, xml ? xml : u"");
}

void NodeLog(CoXMLNode* node, LPCWSTR label) {
  if (!VxLogIsOpen()) return;
  CComBSTR xml;
  Impl(node)->NodeSaveXML(&xml);
  XmlLog(label, xml.m_str);
}

// The attribute line of the settings service over the node, handed back with the node's values.
void AttributesLay(CoXMLNode* node, const CComBSTR& line) {
  if (line.m_str) Impl(node)->AttributesMultipleSet(line.m_str, nullptr, false, eVxUT_Update, true);
}

void ServiceApply(CoXMLNode* node, IQvConfig* config, const CComBSTR& key, const CComBSTR& line) {
  AttributesLay(node, line);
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

// Value names match without regard to ASCII case, as in the store (the maps' folded key hash).
struct FoldedHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view name) const {
    return static_cast<size_t>(StrHashW(name.data(), 1, static_cast<int>(name.size())));
  }
};
struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    return corvane::win::AsciiCaseCompare(a, b) == 0;
  }
};

// One stored value as the loader lays it over a node.
struct KeptValue {
  RegistryValue stored;
  Text text;             // what the node gets
  bool readable = false;  // false: the value is skipped
  bool exact = false;     // writing `text` back stores exactly `stored`
};

// What a key held at one stamp of the store.
class KeyValues {
 public:
  KeyValues(ULONGLONG stamp, std::vector<RegistryValue> read) : m_stamp(stamp) {
    m_values.reserve(read.size());
    for (RegistryValue& value : read) {
      KeptValue kept;
      kept.stored = std::move(value);
      kept.readable = ValueText(kept.stored.type, kept.stored.data, kept.text);
      if (kept.readable) {
        const RegistryValue back = NodeRegistryValue(kept.stored.name, kept.text.c_str());
        kept.exact = back.type == kept.stored.type && back.data == kept.stored.data;
      }
      m_byName.emplace(kept.stored.name, m_values.size());
      m_values.push_back(std::move(kept));
    }
  }

  ULONGLONG Stamp() const { return m_stamp; }

  // Sets every value that reads as a text on the node.
  void Apply(CoXMLNode* node, bool nodeText) const {
    for (const KeptValue& value : m_values)
      if (value.readable) ValueStore(node, value.stored.name, value.text, nodeText);
  }

  // Whether writing the node back would store nothing new.
  bool Holds(const XMLNodePtr& node, bool nodeText) const {
    return nodeText ? HoldsValues(NodeRegistryValues(node, u"")) : HoldsAttributes(node.Peek());
  }

 private:
  // The node's attribute texts compared with the texts that were laid: false may be answered for
  // a text that the write-back stores in the same form (then it finds nothing to change).
  bool HoldsAttributes(CoXMLNode* target) const {
    CComBSTR own;
    if (target->NodeValueGetStr(own) && own.Length()) return false;  // the key's default value is not kept
    const int count = target->AttrCount();
    for (int i = 0; i < count; ++i) {
      CComBSTR name, text;
      if (!target->AttrNameGetByIndex(i, std::addressof(name))) continue;
      target->AttrGetByIndexStr(i, std::addressof(text));
      const auto found = m_byName.find(std::u16string_view(name.m_str ? name.m_str : u""));
      if (found == m_byName.end()) return false;
      const KeptValue& kept = m_values[found->second];
      if (!kept.exact || kept.text != std::u16string_view(text.m_str ? text.m_str : u"")) return false;
    }
    return true;
  }

  bool HoldsValues(const std::vector<RegistryValue>& written) const {
    for (const RegistryValue& value : written) {
      const auto found = m_byName.find(value.name);
      if (found == m_byName.end()) return false;
      const RegistryValue& stored = m_values[found->second].stored;
      if (stored.type != value.type || stored.data != value.data) return false;
    }
    return true;
  }

  ULONGLONG m_stamp;
  std::vector<KeptValue> m_values;
  std::unordered_map<Text, size_t, FoldedHash, FoldedEqual> m_byName;  // index in m_values
};

// The values of the keys last read, each kept while the store's stamp stays what it was when they
// were read: objects made by the thousand then read their defaults without going to the store.
class KeyValuesCache {
 public:
  std::shared_ptr<const KeyValues> Get(const Text& key, ULONGLONG stamp) {
    std::lock_guard guard(m_lock);
    const auto found = m_keys.find(key);
    return found != m_keys.end() && found->second->Stamp() == stamp ? found->second : nullptr;
  }
  void Put(const Text& key, std::shared_ptr<const KeyValues> known) {
    std::lock_guard guard(m_lock);
    m_keys[key] = std::move(known);
  }

 private:
  std::mutex m_lock;
  std::map<Text, std::shared_ptr<const KeyValues>> m_keys;
};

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
  LPCWSTR prefix = nodeText ? u"" : nullptr;
  ULONGLONG before = 0;
  const bool stamped = CorvaneRegStoreStamp(&before) == ERROR_SUCCESS;
  // No cache while the module unloads or the process exits: objects made then read the store.
  KeyValuesCache* cache = stamped ? TVxModuleKept<KeyValuesCache>::Known() : nullptr;
  std::shared_ptr<const KeyValues> known = cache ? cache->Get(keyPath, before) : nullptr;
  const bool kept = known != nullptr;
  try {
    std::vector<RegistryValue> read;
    if (!known && KeyRead(keyPath, read)) known = std::make_shared<const KeyValues>(before, std::move(read));
    if (known) known->Apply(node.Peek(), nodeText);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (kept) {
    if (!known->Holds(node, nodeText)) NodeSaveToRegistry(node, HKEY_CURRENT_USER, keyPath, prefix);
    return true;
  }
  NodeSaveToRegistry(node, HKEY_CURRENT_USER, keyPath, prefix);
  // Kept only when nothing changed the store meanwhile (the write-back included): then what was
  // read is what the key holds at this stamp.
  ULONGLONG after = 0;
  if (cache && known && CorvaneRegStoreStamp(&after) == ERROR_SUCCESS && after == before)
    cache->Put(keyPath, std::move(known));
  return true;
}

}  // namespace

namespace VzAdivod {

int LoadFromRegistry(XMLNodePtr node, LPCWSTR keyPath, bool nodeText, IQvConfig* config) {
  if (node.IsEmpty() || !keyPath) return 0;
  CoXMLNode* target = node.Peek();  // held by `node` until the call ends
  const CComBSTR key(keyPath);
  if (!key.m_str) throw E_OUTOFMEMORY;
  CComBSTR line;
  HRESULT hr = E_NOINTERFACE;
  if (config) hr = config->LoadSettings(key, &line);
  // Only "nothing saved" (S_FALSE) and "no service" (E_NOINTERFACE) go to the registry; any other
  // answer, failures too, is the service's.
  if (hr != S_FALSE && hr != E_NOINTERFACE) {
    ServiceApply(target, config, key, line);
    return 0;
  }
  if (!RegistryPass(node, keyPath, nodeText)) return kOutOfMemory;
  // A text that came with "nothing saved" lies over the registry's values, after the write-back.
  if (hr == S_FALSE && line.m_str) AttributesLay(target, line);
  NodeLog(target, u"[LoadFromRegistry]");
  return 0;
}

void LoadedLog(LPCWSTR xml) {
  if (VxLogIsOpen()) XmlLog(u"[LoadFromRegistry]", xml);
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
