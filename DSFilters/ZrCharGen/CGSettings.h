// The generator's settings: the attributes of its property node "zr-props", whose names are
// matched without regard to case ("checkfile.sec" finds "CheckFile.Sec"). A name with "::" is a
// path into nested nodes. Each read takes the default of its reader when the setting is absent.
// Every call takes the settings lock, so the streaming thread reads while a whole new tree loads.
#pragma once
#include <mutex>
#include <string>

#include "XML/XMLProps.h"

class CGSettings {
 public:
  CGSettings();
  CGSettings(const CGSettings&) = delete;
  CGSettings& operator=(const CGSettings&) = delete;

  // The node now holding the settings (a load of XML text puts a new node in its place).
  XMLNodePtr Node() const;

  // Stores the text under the name; an existing setting of the name in any case keeps its spelling.
  bool Set(LPCWSTR name, LPCWSTR value);
  // The setting's text, or `def` (null: absent and no default) when absent.
  bool Get(LPCWSTR name, CComBSTR& value) const;
  std::u16string Text(LPCWSTR name, LPCWSTR def = u"") const;
  INT Int(LPCWSTR name, INT def) const;
  // "yes", "true" and non-zero numbers are true.
  bool Bool(LPCWSTR name, bool def) const;
  // Loads a settings file, else XML text, else an attribute line; the tree keeps its name.
  HRESULT Load(LPCWSTR text);
  // The whole tree as XML.
  HRESULT SaveXML(BSTR* xml) const;

 private:
  // The name as the node spells it, or the name itself when the node has no such setting.
  // The callers hold m_lock.
  std::u16string Spelling(LPCWSTR name) const;
  bool GetLocked(LPCWSTR name, CComBSTR& value) const;
  // The XML element the text holds, parsed on a node of its own; null when the text is none.
  static XMLNodePtr ParsedXML(LPCWSTR text);

  mutable std::mutex m_lock;  // m_pNode and the tree under it
  XMLNodePtr m_pNode;
};
