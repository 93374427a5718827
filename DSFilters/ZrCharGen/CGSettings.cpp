#include "CGSettings.h"

#include <cwchar>
#include <memory>

CGSettings::CGSettings() : m_pNode(XMLParse::XMLNodeNew(u"zr-props")) {
  m_node = m_pNode.Get();
  if (m_node) m_node->Release();  // m_pNode holds it
}

std::u16string CGSettings::Spelling(LPCWSTR name) const {
  if (!name || !m_node) return {};
  if (std::u16string_view(name).find(u"::") == std::u16string_view::npos) {
    const int count = m_node->AttrCount();
    for (int i = 0; i < count; ++i) {
      CComBSTR existing;
      m_node->AttrNameGetByIndex(i, std::addressof(existing));
      if (existing.m_str && _wcsicmp(existing.m_str, name) == 0) return std::u16string(existing.m_str, existing.Length());
    }
  }
  return name;
}

bool CGSettings::Set(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name || !m_node) return false;
  return XMLParse::PropsStringSet(m_node, Spelling(name).c_str(), value ? value : u"", true, false);
}

bool CGSettings::Get(LPCWSTR name, CComBSTR& value) const {
  BYTE found = 0;
  XMLParse::PropsGetStr(m_node, Spelling(name).c_str(), value, nullptr, &found);
  return found != 0;
}

std::u16string CGSettings::Text(LPCWSTR name, LPCWSTR def) const {
  CComBSTR value;
  if (!Get(name, value)) return def ? def : u"";
  return value.m_str ? std::u16string(value.m_str, value.Length()) : std::u16string();
}

INT CGSettings::Int(LPCWSTR name, INT def) const {
  return XMLParse::PropsIntGet(m_node, Spelling(name).c_str(), def);
}

bool CGSettings::Bool(LPCWSTR name, bool def) const {
  return XMLParse::PropsBoolGet(m_node, Spelling(name).c_str(), def ? 1 : 0) != 0;
}
