// Writing a property node into the registry: the counterpart of the registry defaults loader.
#pragma once
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "win/registry.h"

// Writes the node under `path` below `parent` (the key is created when missing): the node's own
// text as the key's default value, then one value per attribute, named prefix + "." + attribute
// (the attribute name alone without a prefix). A text that reads back as a non-negative "%d"
// number is stored as REG_DWORD, one that reads back as a non-negative "0x%016I64X" number as
// REG_QWORD, any other text as REG_SZ. With a prefix (an empty one counts) the element children are
// written too, recursively, under the dotted name prefix + "." + child name ("child" alone after an
// empty prefix). E_POINTER without a node; the system error of a key that cannot be created.
HRESULT NodeSaveToRegistry(XMLNodePtr node, HKEY parent, LPCWSTR path, LPCWSTR prefix);

// One registry value as NodeSaveToRegistry stores it.
struct RegistryValue {
  std::u16string name;  // empty for the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
// The value NodeSaveToRegistry writes for one text under this name.
RegistryValue NodeRegistryValue(const std::u16string& name, LPCWSTR text);
// The values NodeSaveToRegistry writes for the node, in the order it writes them.
std::vector<RegistryValue> NodeRegistryValues(XMLNodePtr node, LPCWSTR prefix);
