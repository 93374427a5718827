/*
 * Flattens a registry tree into a set of strings, so that two states can be compared as sets, and
 * looks up a module's file path.
 */
#include "support/ModuleEntry.h"

#include <vector>

#include "win/registry.h"

namespace corvane::test {

std::u16string ModuleRef::Path() const {
  char16_t path[4096] = {};
  GetModuleFileNameW(module_, path, 4096);
  return path;
}

// Adds "path/" for a key, so that one without values still shows, and "path|name=text" for a
// value, with "@" for the unnamed one. A key that can't be opened adds nothing.
void RegistryDump(HKEY parent, const std::u16string& path, std::set<std::u16string>& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  if (!path.empty()) out.insert(path + u"/");
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD nameSize = 256, type = 0;
    BYTE data[4096] = {};
    // Holds back one character of the zeroed buffer, so that data read as text below is always
    // terminated.
    DWORD dataSize = sizeof data - sizeof(char16_t);
    if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    const std::u16string valueName = nameSize ? std::u16string(name, nameSize) : u"@";
    out.insert(path + u"|" + valueName + u"=" + reinterpret_cast<const char16_t*>(data));
  }
  std::vector<std::u16string> children;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD nameSize = 256;
    if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, nameSize);
  }
  RegCloseKey(key);
  // Recursing after the close means that one key is open at a time, however deep the tree is.
  for (const std::u16string& child : children) RegistryDump(parent, path.empty() ? child : path + u"\\" + child, out);
}

std::set<std::u16string> ClassesRoot() {
  std::set<std::u16string> out;
  RegistryDump(HKEY_CLASSES_ROOT, u"", out);
  return out;
}

}  // namespace corvane::test
