// Save and parse agree: what the writer makes of a parsed tree reads back as a tree that saves to
// the same text. A text can lose something on its first way round: the content of a CDATA section
// keeps the blanks at its ends, which, written as character data, are trimmed when read again. So
// the saved text reads back, and from there the text saves and reads back unchanged.
#include "FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = fuzz_xml::TextOf(data, size);
  XMLNodePtr first = XMLParse::XMLNodeNew(u"");
  CoXMLNode* a = first.Get();
  if (FAILED(a->ParseElement(text.c_str(), nullptr, false))) {
    a->Release();
    return 0;
  }
  const std::u16string saved = fuzz_xml::SaveOf(a);
  a->Release();
  if (saved.empty()) return 0;

  XMLNodePtr second = XMLParse::XMLNodeNew(u"");
  CoXMLNode* b = second.Get();
  fuzz_xml::Check(SUCCEEDED(b->ParseElement(saved.c_str(), nullptr, false)), "saved text parses");
  const std::u16string again = fuzz_xml::SaveOf(b);
  b->Release();
  if (saved == again) return 0;

  XMLNodePtr third = XMLParse::XMLNodeNew(u"");
  CoXMLNode* c = third.Get();
  fuzz_xml::Check(SUCCEEDED(c->ParseElement(again.c_str(), nullptr, false)), "text saved twice parses");
  const std::u16string thrice = fuzz_xml::SaveOf(c);
  c->Release();
  fuzz_xml::Check(again == thrice, "text saved twice reads back to the same text");
  return 0;
}
