// The XML parser and tag scanner on any text: element mode and content mode, then a save of what
// was read, and the tag scanner walked over the whole text.
#include <memory>

#include "FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool content = data[0] & 1;
  const std::u16string text = fuzz_xml::TextOf(data + 1, size - 1);
  XMLNodePtr root = XMLParse::XMLNodeNew(u"");
  CoXMLNode* node = root.Get();
  node->ParseElement(text.c_str(), nullptr, content);
  fuzz_xml::SaveOf(node);
  node->Release();

  // The scanner: every tag it reports lies inside the text and ends after its start.
  const LPCWSTR begin = text.c_str(), limit = begin + text.size();
  for (LPCWSTR p = begin; p < limit;) {
    LPCWSTR end = limit;
    CComBSTR name, attributes;
    INT kind = 0;
    const LPCWSTR at = XMLParse::XMLTagNext(p, &end, std::addressof(name), std::addressof(attributes), &kind);
    if (!end) break;
    fuzz_xml::Check(end > p && end <= limit, "tag end inside the text");
    if (at) fuzz_xml::Check(at >= p && at < end, "tag start before its end");
    p = end;
  }
  return 0;
}
