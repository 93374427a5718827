// Key path texts of the framework's property tree: any text parses; a path whose names hold no
// "]" prints and parses back to the same keys (a bracketed name that starts with a digit reads as an
// index, so such names are left out too).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nvkit/node/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nvkit::NvKeyPath path = nvkit::NvKeyPath::FromText(text);
  for (const nvkit::NvKey& key : path)
    if (const auto name = key.Name()) {
      if (name->find(']') != std::string_view::npos) return 0;
      if (nvkit::NvKeyPath::NeedsBrackets(*name) && (*name)[0] >= '0' && (*name)[0] <= '9') return 0;
    }
  const nvkit::NvKeyPath again = nvkit::NvKeyPath::FromText(path.ToString());
  if (!(again == path)) std::abort();
  return 0;
}
