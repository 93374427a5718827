// Scheme documents: any text goes through the JSON reader and the scheme loader without fault; a
// scheme that loads stores to a text that loads again and stores to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nvkit/node/NodeJson.h"
#include "src/functions/config_functions.h"

namespace {

std::string Stored(const nvkit::IContainerScheme::SPtr& scheme) {
  auto node = nvkit::nvconfig::StoreScheme(scheme);
  if (!node) std::abort();  // a loaded scheme always has a handler to write
  return nvkit::NodeToJson(node.Value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated
  const nvkit::NodeJsonRes read = nvkit::NodeFromJson(text);
  if (read.status != 0 || !read.node) return 0;
  auto scheme = nvkit::nvconfig::LoadScheme(read.node);
  if (!scheme) return 0;
  const std::string stored = Stored(scheme.Value());
  const nvkit::NodeJsonRes again = nvkit::NodeFromJson(stored);
  if (again.status != 0) std::abort();
  auto reloaded = nvkit::nvconfig::LoadScheme(again.node);
  if (!reloaded || Stored(reloaded.Value()) != stored) std::abort();
  return 0;
}
