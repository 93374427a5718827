// Small helpers of the generator's tests: an element's attributes, children and XML, a text record,
// and the base of a client callback that only listens to the item events.
#pragma once
#include <string>
#include <vector>

#include "TypeLib/ZRCHARGENLib.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/Support.h"

// The element's XML without line breaks and indents.
inline std::u16string Saved(XMLParse::CoXMLNode* node) {
  CComBSTR xml;
  EXPECT_HR(S_OK, node->NodeSaveXML(&xml));
  std::u16string out = xml.m_str ? std::u16string(xml.m_str) : u"";
  std::erase_if(out, [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\t'; });
  return out;
}

// The attribute's text at the path, "(absent)" when there is none.
inline std::u16string Attr(XMLParse::CoXMLNode* node, LPCWSTR path) {
  return XMLParse::PropsStrGetBuf(node, path, u"(absent)");
}

// The child element at the path; empty for none.
inline XMLNodePtr Child(XMLParse::CoXMLNode* node, LPCWSTR path) {
  XMLNodePtr child;
  if (!node || !node->NodeGetByPath(child, path, false)) return {};
  return child;
}

// The element children of a node, in order.
inline std::vector<XMLNodePtr> Elements(XMLParse::CoXMLNode* node) {
  std::vector<XMLNodePtr> out;
  for (int i = 0; node && i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (node->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText()) out.push_back(child);
  }
  return out;
}

// A text record that owns its texts: DejaVu Sans in opaque white.
struct TextRecord : CG_TEXT_PROPS {
  TextRecord(const char16_t* text, LONG fontSize, double outline = 0) : CG_TEXT_PROPS{} {
    bsTextString = SysAllocString(text);
    bsFontFace = SysAllocString(u"DejaVu Sans");
    nFontHeight = fontSize;
    dblOutlineWidth = outline;
    nTextColor = -1;
    nTimeOffset = -1;
  }
  ~TextRecord() {
    SysFreeString(bsTextString);
    SysFreeString(bsFontFace);
  }
  TextRecord(const TextRecord&) = delete;
};

// A client callback whose notifications other than OnCGEvent do nothing.
template <class T>
class CGEventsCallback : public CRefCounted<T, IZrCharGenCallback> {
 public:
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE, LONG, LONG) override { return S_OK; }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR, VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
};
