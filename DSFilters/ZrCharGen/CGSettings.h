// The generator's settings: the attributes of its property node "zr-props", whose names are
// matched without regard to case ("checkfile.sec" finds "CheckFile.Sec"). A name with "::" is a
// path into nested nodes. Each read takes the default of its reader when the setting is absent.
#pragma once
#include <string>

#include "XML/XMLProps.h"

class CGSettings {
 public:
  CGSettings();

  XMLNodePtr Node() const { return m_pNode; }

  // Stores the text under the name; an existing setting of the name in any case keeps its spelling.
  bool Set(LPCWSTR name, LPCWSTR value);
  // The setting's text, or `def` (null: absent and no default) when absent.
  bool Get(LPCWSTR name, CComBSTR& value) const;
  std::u16string Text(LPCWSTR name, LPCWSTR def = u"") const;
  INT Int(LPCWSTR name, INT def) const;
  // "yes", "true" and non-zero numbers are true.
  bool Bool(LPCWSTR name, bool def) const;

 private:
  // The name as the node spells it, or the name itself when the node has no such setting.
  std::u16string Spelling(LPCWSTR name) const;

  XMLNodePtr m_pNode;
  CoXMLNode* m_node = nullptr;  // the node m_pNode holds
};
