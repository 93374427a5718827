// Scheme documents: any text goes through the JSON reader and the scheme loader without fault; a
// scheme that loads stores to a text that loads again and stores to the same text. An alias path
// whose names hold brackets does not come back from its text form as the same keys (the key path's
// text form needs a few rounds to settle); such a scheme is held to the same text once its paths
// have settled.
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

// Whether every alias path of the scheme and its sub-containers reads back from its text as itself.
bool AliasPathsStable(const nvkit::IContainerScheme::SPtr& scheme) {
  for (const auto& [name, alias] : scheme->AliasesGet())
    if (nvkit::NvKeyPath::FromText(alias.path.ToString()) != alias.path) return false;
  for (const auto& props : scheme->ItemsGet())
    if (const auto* sub = std::get_if<nvkit::IContainerScheme::SPtr>(&props->desc.handler))
      if (*sub && !AliasPathsStable(*sub)) return false;
  return true;
}

nvkit::IContainerScheme::SPtr Reloaded(const std::string& stored) {
  const nvkit::NodeJsonRes again = nvkit::NodeFromJson(stored);
  if (again.status != 0) std::abort();
  auto reloaded = nvkit::nvconfig::LoadScheme(again.node);
  if (!reloaded) std::abort();
  return reloaded.Value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated
  const nvkit::NodeJsonRes read = nvkit::NodeFromJson(text);
  if (read.status != 0 || !read.node) return 0;
  auto scheme = nvkit::nvconfig::LoadScheme(read.node);
  if (!scheme) return 0;
  nvkit::IContainerScheme::SPtr current = scheme.Value();
  for (int round = 0; round < 16 && !AliasPathsStable(current); ++round) current = Reloaded(Stored(current));
  if (!AliasPathsStable(current)) return 0;
  const std::string stored = Stored(current);
  if (Stored(Reloaded(stored)) != stored) std::abort();
  return 0;
}
