// The attribute line: any text read with any flags, then the line of what was read reads back to
// the same line.
#include "FuzzText.h"

using Impl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

namespace {

std::u16string LineOf(CoXMLNode* node) {
  BSTR line = nullptr;
  fuzz_xml::Check(SUCCEEDED(node->Impl::AttributesSave(&line)), "AttributesSave");
  std::u16string text = line ? std::u16string(line, SysStringLen(line)) : std::u16string();
  SysFreeString(line);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool bareNames = data[0] & 1, paths = data[0] & 2;
  const auto update = static_cast<eVxUpdateType>((data[0] >> 2) % 3);
  const std::u16string text = fuzz_xml::TextOf(data + 1, size - 1);

  XMLNodePtr first = XMLParse::XMLNodeNew(u"line");
  CoXMLNode* a = first.Get();
  a->Impl::AttributesMultipleSet(text.c_str(), nullptr, bareNames, update, paths);
  // A cut end must not read past it.
  a->Impl::AttributesMultipleSet(text.c_str(), text.c_str() + text.size() / 2, bareNames, eVxUT_Update, paths);
  const std::u16string line = LineOf(a);
  fuzz_xml::SaveOf(a);
  a->Release();

  XMLNodePtr second = XMLParse::XMLNodeNew(u"line");
  CoXMLNode* b = second.Get();
  b->Impl::AttributesMultipleSet(line.c_str(), nullptr, false, eVxUT_Update, false);
  const std::u16string again = LineOf(b);
  b->Release();
  fuzz_xml::Check(line == again, "the line reads back to the same line");
  return 0;
}
