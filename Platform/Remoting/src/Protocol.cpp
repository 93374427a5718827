// Names of the protocol's tags, the engine's service identity and name comparison.
#include "remoting/Protocol.h"

namespace corvane::remoting {

// The cast picks the overload below; without it this function would call itself.
std::string TagName(Tag tag) { return TagName(static_cast<uint8_t>(tag)); }

// The number indexes the table, so the entries must stand in tag order and reach kLastTag. A
// larger number, say 200, gives "tag 200".
std::string TagName(uint8_t tag) {
  static constexpr const char* kNames[] = {"none", "int32", "int64", "bool", "double", "text", "text list"};
  if (tag <= kLastTag) return kNames[tag];
  return "tag " + std::to_string(tag);
}

ServiceIdentity TarvoServiceIdentity() {
  return {"TarvoService", "TarvoLibrary", "{12532348-E95E-4FDC-BD8B-631C44C8CA4D}",
          "{77D84DFB-BD56-4BC3-A4C1-9C127FFAAA57}"};
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters fold, whatever the locale; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace corvane::remoting
