// JSON texts of the framework's property tree: any bytes parse without fault; a text that parses
// completely writes back (compact) to a text that parses again to an equal tree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated
  const nvkit::NodeJsonRes read = nvkit::NodeFromJson(text);
  if (read.status != 0 || !read.node) return 0;
  const std::string written = nvkit::NodeToJson(read.node);
  const nvkit::NodeJsonRes again = nvkit::NodeFromJson(written);
  if (again.status != 0 || nvkit::NodeCompare(read.node, again.node) != 0) std::abort();
  return 0;
}
