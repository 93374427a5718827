// Shared by the XML harnesses: the fuzzer's bytes as UTF-16 text, and the XML of a node.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XML/XMLNode.h"

namespace fuzz_xml {

// Pairs of bytes as little-endian UTF-16 code units (an odd last byte is dropped); zero units
// would end the text early and are kept out of it.
inline std::u16string TextOf(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    text.push_back(c ? c : u' ');
  }
  return text;
}

inline std::u16string SaveOf(CoXMLNode* node) {
  BSTR xml = nullptr;
  if (FAILED(node->NodeSaveXML(&xml))) {
    std::fprintf(stderr, "NodeSaveXML failed\n");
    std::abort();
  }
  std::u16string text = xml ? std::u16string(xml, SysStringLen(xml)) : std::u16string();
  SysFreeString(xml);
  return text;
}

inline void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz_xml
