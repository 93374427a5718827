// Item descriptions on any text: read with the item description reader, the out position held
// inside the text, the node written as XML and the written text read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XML/XMLFromText.h"

namespace {

// Pairs of bytes as little-endian UTF-16 units; a zero unit would end the text early and becomes a
// blank.
std::u16string TextOf(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    text.push_back(c ? c : u' ');
  }
  return text;
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

void ReadAndWrite(const std::u16string& text, bool noChildren) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  LPCWSTR end = nullptr;
  const HRESULT hr = XMLParse::XMLNode::FromText(text.c_str(), &end, node.Peek(), noChildren);
  if (FAILED(hr)) return;
  Check(end >= text.c_str() && end <= text.c_str() + text.size(), "out position inside the text");
  CComBSTR xml;
  if (FAILED(node.Peek()->NodeSaveXML(&xml)) || !xml.m_str) return;
  XMLNodePtr again = XMLParse::XMLNodeNew(u"");
  XMLParse::XMLNode::FromText(xml.m_str, nullptr, again.Peek(), noChildren);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = TextOf(data, size);
  ReadAndWrite(text, false);
  ReadAndWrite(text, true);
  return 0;
}
