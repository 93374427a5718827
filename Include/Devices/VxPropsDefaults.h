// Tables of declared property defaults: an object's constructor walks its table and writes each
// key with its typed default into its property tree. A key may be a path ("stat::x::y"): its nodes
// are created from the node declared on.
#pragma once
#include <cstddef>

#include "XML/XMLNode.h"

namespace VxDefaults {

enum class Kind { Bool, Int, Double, Hex, Text, Empty };

struct Default {
  LPCWSTR name;
  Kind kind;
  double number;  // bool, int, double and hex values
  LPCWSTR text;   // text values
};

constexpr Default B(LPCWSTR name, bool value) { return {name, Kind::Bool, value ? 1.0 : 0.0, nullptr}; }
constexpr Default I(LPCWSTR name, INT value) { return {name, Kind::Int, static_cast<double>(value), nullptr}; }
constexpr Default D(LPCWSTR name, double value) { return {name, Kind::Double, value, nullptr}; }
constexpr Default H(LPCWSTR name, DWORD value) { return {name, Kind::Hex, static_cast<double>(value), nullptr}; }
constexpr Default T(LPCWSTR name, LPCWSTR value) { return {name, Kind::Text, 0, value}; }
constexpr Default E(LPCWSTR name) { return {name, Kind::Empty, 0, nullptr}; }

// Writes one default on `node` (an existing value is replaced); false when a node of its path
// cannot be made.
bool Declare(CoXMLNode* node, const Default& d);
template <size_t N>
void DeclareAll(CoXMLNode* node, const Default (&table)[N]) {
  for (const Default& d : table) Declare(node, d);
}

}  // namespace VxDefaults
