// Program manifests: the class table of any text, and the look-ups of an activation context.
#include <cstdint>
#include <string>
#include <vector>

#include "activation/Activation.h"

using corvane::com::act::ActCtx;
using corvane::com::act::ClassEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ActCtx context;
  if (!corvane::com::act::ParseManifest(text, "/opt/corvane/bin", &context.classes)) return 0;
  for (const ClassEntry& entry : context.classes) {
    if (context.FindClass(entry.clsid) == nullptr) __builtin_trap();
    if (!entry.progId.empty()) context.FindProgId(entry.progId);
  }
  return 0;
}
