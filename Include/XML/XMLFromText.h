// The tolerant reader of the character generator's item descriptions: one element of XML text read
// into a node of the items' node class (CoXMLNode). It skips declarations, takes unquoted attribute
// values, finds an element's end by its closing tag and keeps text between child elements as
// nameless text children; malformed text is read as far as it goes.
#pragma once
#include "XML/XMLNode.h"

namespace XMLParse {

struct XMLNode {
  // Reads the first element of `text` (zero-terminated) into `node`: its lower-case name, its
  // attributes (lower-case names, in order), its text up to the first child and, unless
  // `noChildren`, its children, a text between two children as a nameless text child. `end`, when
  // given and not null, is where the text ends; it receives the position just after the element.
  // S_OK when an element was read; S_FALSE when the ">" of its start tag lies past the end;
  // E_INVALIDARG for null text or node, no start tag or an empty name; E_UNEXPECTED when a child
  // cannot be made. The node's earlier content stays.
  static HRESULT FromText(LPCWSTR text, LPCWSTR* end, CoXMLNode* node, bool noChildren = false);

  // Children nest at most this deep; deeper elements are dropped as unreadable ones are.
  static constexpr int kMaxDepth = 256;
};

}  // namespace XMLParse
