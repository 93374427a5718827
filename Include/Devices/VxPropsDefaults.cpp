#include "Devices/VxPropsDefaults.h"

#include <string>

namespace VxDefaults {

bool Declare(CoXMLNode* node, const Default& d) {
  if (!node) return false;
  // A path: the nodes before its last "::" are made, the attribute is the rest.
  const std::u16string_view name(d.name);
  const size_t split = name.rfind(u"::");
  XMLNodePtr owner;
  LPCWSTR attr = d.name;
  if (split != std::u16string_view::npos) {
    const std::u16string path(name.substr(0, split));
    if (!node->NodeGetByPath(owner, path.c_str(), true) || owner.IsEmpty()) return false;
    node = owner.Peek();
    attr = d.name + split + 2;
  }
  switch (d.kind) {
    case Kind::Bool:
      return node->AttrBoolSet(attr, d.number != 0, false);
    case Kind::Int:
      return node->AttrIntSet(attr, static_cast<INT>(d.number), false);
    case Kind::Double:
      return node->AttrDoubleSet(attr, d.number, false);
    case Kind::Hex:
      return node->AttrHexSet(attr, static_cast<DWORD>(d.number), false);
    case Kind::Text:
      return node->AttrStringSet(attr, d.text, false);
    case Kind::Empty:
      return node->AttrEmptySet(attr, false);
  }
  return false;
}

}  // namespace VxDefaults
