/*
 * Keeps settings as attributes of one XML node and serves typed reads, writes, loading and saving
 * through the XMLParse helpers. The public methods lock the mutex, and the private helpers leave
 * it alone because std::mutex is not recursive. Names go through a spelling lookup first, so reads
 * and writes in any letter case reach the same attribute.
 */
#include "CGSettings.h"

#include <cwchar>
#include <memory>

#include "Base/VxPaths.h"
#include "Base/VxPropsXML.h"

namespace {
constexpr LPCWSTR kNodeName = u"zr-props";
}

CGSettings::CGSettings() : m_pNode(XMLParse::XMLNodeNew(kNodeName)) {}

XMLNodePtr CGSettings::Node() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pNode;
}

// A linear search with _wcsicmp gives back the stored name: with "Flash.preload" on the node,
// "FLASH.PRELOAD" becomes "Flash.preload". A name holding "::" skips the search and goes out
// unchanged.
std::u16string CGSettings::Spelling(LPCWSTR name) const {
  CoXMLNode* node = m_pNode.Peek();
  if (!name || !node) return {};
  if (std::u16string_view(name).find(u"::") == std::u16string_view::npos) {
    const int count = node->AttrCount();
    for (int i = 0; i < count; ++i) {
      CComBSTR existing;
      node->AttrNameGetByIndex(i, std::addressof(existing));
      if (existing.m_str && _wcsicmp(existing.m_str, name) == 0) return std::u16string(existing.m_str, existing.Length());
    }
  }
  return name;
}

bool CGSettings::Set(LPCWSTR name, LPCWSTR value) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!name || !*name || !m_pNode.Peek()) return false;
  return XMLParse::PropsStringSet(m_pNode.Peek(), Spelling(name).c_str(), value ? value : u"", true, false);
}

bool CGSettings::GetLocked(LPCWSTR name, CComBSTR& value) const {
  // The found flag tells a setting stored as empty text from an absent one; in Text only the
  // absent one takes the caller's default.
  BYTE found = 0;
  XMLParse::PropsGetStr(m_pNode.Peek(), Spelling(name).c_str(), value, nullptr, &found);
  return found != 0;
}

bool CGSettings::Get(LPCWSTR name, CComBSTR& value) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return GetLocked(name, value);
}

std::u16string CGSettings::Text(LPCWSTR name, LPCWSTR def) const {
  std::lock_guard<std::mutex> lock(m_lock);
  CComBSTR value;
  if (!GetLocked(name, value)) return def ? def : u"";
  return value.m_str ? std::u16string(value.m_str, value.Length()) : std::u16string();
}

INT CGSettings::Int(LPCWSTR name, INT def) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return XMLParse::PropsIntGet(m_pNode.Peek(), Spelling(name).c_str(), def);
}

bool CGSettings::Bool(LPCWSTR name, bool def) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return XMLParse::PropsBoolGet(m_pNode.Peek(), Spelling(name).c_str(), def ? 1 : 0) != 0;
}

XMLNodePtr CGSettings::ParsedXML(LPCWSTR text) {
  XMLNodePtr parsed = XMLParse::XMLNodeNew(u"");
  try {
    if (parsed.Peek() && SUCCEEDED(parsed.Peek()->ParseElement(text, nullptr, false))) return parsed;
  } catch (...) {
  }
  // A failed parse and an exception both end here, and Load then tries the text as an attribute
  // line.
  return {};
}

HRESULT CGSettings::Load(LPCWSTR text) {
  if (!text) return E_INVALIDARG;
  const bool file = PathOpensExisting(text);
  // XML text is parsed once, off the lock, and its tree takes the place of the old one.
  XMLNodePtr parsed = file ? XMLNodePtr() : ParsedXML(text);
  std::lock_guard<std::mutex> lock(m_lock);
  HRESULT hr = S_OK;
  if (parsed.Peek()) {
    m_pNode = parsed;
  } else if (file) {
    hr = XMLNodeLoadFromFile(m_pNode.Peek(), text);
  } else if (!static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(m_pNode.Peek())->AttributesMultipleSet(
                 text, nullptr, false, eVxUT_Update, true)) {
    hr = E_INVALIDARG;
  }
  // Runs after each branch, failed ones included, since a loaded root may bring its own name and
  // the node must stay under kNodeName.
  m_pNode.Peek()->NameSet(kNodeName);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CGSettings::SaveXML(BSTR* xml) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pNode.Peek()->NodeSaveXML(xml);
}
