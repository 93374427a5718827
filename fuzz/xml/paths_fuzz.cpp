// Node paths: cutting any path into segments that lie inside it, and resolving it on a small tree
// with and without creating nodes; a path that created its attribute finds it again.
#include <vector>

#include "FuzzText.h"
#include "XML/XMLProps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string path = fuzz_xml::TextOf(data, size);
  const LPCWSTR begin = path.c_str(), end = begin + path.size();
  std::vector<XMLParse::SPathSegment> segments;
  if (!path.empty()) {
    const INT count = XMLParse::PropsPathSplit(begin, segments);
    fuzz_xml::Check(count == static_cast<INT>(segments.size()) && count > 0, "segment count");
    for (const auto& s : segments) {
      fuzz_xml::Check(s.nNameLen >= 0 && s.pszName >= begin && s.pszName + s.nNameLen <= end, "name inside the path");
      if (s.pszId) fuzz_xml::Check(s.nIdLen >= 0 && s.pszId >= begin && s.pszId + s.nIdLen <= end, "id inside the path");
    }
  }

  XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
  CoXMLNode* node = root.Get();
  node->ParseElement(u"<m-props a='1'><x id='k'><y b='2'/></x><x/><scene id='intro' c='3'/></m-props>", nullptr,
                     false);
  XMLNodePtr found;
  node->NodeGetByPath(found, begin, false);
  XMLParse::SPathSegment last;
  node->NodeByPath(found, begin, &last, false);
  CComBSTR value;
  XMLParse::PropsGetStr(node, begin, value);
  if (XMLParse::PropsStringSet(node, begin, u"v", true, false)) {
    BYTE present = 0;
    XMLParse::PropsGetStr(node, begin, value, nullptr, &present);
    // A path of plain names (and first children) finds the attribute it set; one with a higher
    // index or an id may have made a node that it does not select.
    bool plain = true;
    for (const auto& s : segments) plain = plain && s.nIndex == 0 && !(s.pszId && s.nIdLen > 0);
    if (plain) fuzz_xml::Check(present && value.m_str && value == u"v", "a set attribute is found again");
  }
  XMLParse::PropsRemove(node, begin);
  fuzz_xml::SaveOf(node);
  node->Release();
  return 0;
}
