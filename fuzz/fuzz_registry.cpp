// The registry store file: a text that parses must format to a text that parses back to the same
// form. An input whose first byte is odd gets the format's header line in front.
#include <cstdint>
#include <string>

#include "registry/Store.h"

using corvane::win::reg::FormatStore;
using corvane::win::reg::Node;
using corvane::win::reg::ParseStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  std::string text = (data[0] & 1) ? "CORVANE-REGISTRY 1\n" : "";
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);
  Node first;
  if (!ParseStore(text, first)) return 0;
  const std::string formatted = FormatStore(first);
  Node second;
  if (!ParseStore(formatted, second)) __builtin_trap();  // what was written does not read back
  if (FormatStore(second) != formatted) __builtin_trap();  // nor reads back the same
  return 0;
}
