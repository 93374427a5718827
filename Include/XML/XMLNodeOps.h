// Tree operations on property nodes that whole subtrees or selected children need: a deep copy
// that leaves out children by element name at every level, the first child whose attribute has a
// value, a new child at a position, and counting and taking element children except those with
// names in a list. Element names in the lists are compared without regard to case.
#pragma once
#include <string>

#include "XML/XMLNode.h"

namespace XMLParse {

// Empties `dest`'s children, copies the element name when asked, copies the attributes in
// `update` mode (eVxUT_ClearDest removes dest's attributes first) and recreates every child of
// `source` below `dest` (text children as text), except, at every level, element children whose
// names are in the null-terminated `skip`. The number of element nodes created; -1 when `dest`
// is `source` or lies inside it.
int NodeCopyTo(CoXMLNode* source, CoXMLNode* dest, bool copyName, eVxUpdateType update, const LPCWSTR* skip);

// The first element child (named `element` when given) whose attribute `attr` equals `value`;
// compared without regard to case unless `exact`. Empty when there is none.
XMLNodePtr ChildFindByAttr(CoXMLNode* node, LPCWSTR element, LPCWSTR attr, LPCWSTR value, bool exact);

// A new child named `name` put before the child at `position` when 0 <= position < the number of
// children, else appended. E_OUTOFMEMORY when it cannot be made.
HRESULT ChildInsertAt(CoXMLNode* node, LPCWSTR name, int position, XMLNodePtr* out = nullptr);

// The number of element children whose names are not in the null-terminated `except`, and the
// n-th of them (empty when out of range).
int ChildCountExcept(CoXMLNode* node, const LPCWSTR* except);
XMLNodePtr ChildGetExcept(CoXMLNode* node, int n, const LPCWSTR* except);

}  // namespace XMLParse

namespace XMLParse {

// The node's attributes as one line of name='value' pairs separated by one blank (double quotes
// for a value holding an apostrophe), then, recursively, those of each element child with the
// child's path and "::" before each name. Names in the null-terminated `skip` are left out at
// every level, compared without regard to case.
std::u16string AttributesSaveTree(CoXMLNode* node, const LPCWSTR* skip);

}  // namespace XMLParse
