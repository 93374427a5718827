// The live object's device choices as a tree of property nodes: one node per device type (a child
// of the device node) whose attribute "name" holds the selected device, and one child "name" per
// device whose "id" is the device's name and which holds that device's own sub-tree (its lines,
// formats, ...). Text entries of a node take no part in the search.
#pragma once
#include <string>
#include <vector>

#include "XML/XMLNode.h"

// The selected device's node of `node`: the child "name" whose "id" equals the node's "name"
// attribute. A selection that names no child loses its "name" attribute; none then.
XMLNodePtr SelectedDeviceNodeGet(const XMLNodePtr& node);

// Resolves a "::"-split device type path from `start`. At depth 0 the first element is sought
// inside the selected devices of every device type (the first type in child order wins), then
// among the device types; deeper elements descend through the selected device of each node found.
// Passed elements are removed from `path` (a full match leaves its last element). None when a
// node is missing.
XMLNodePtr DeviceNodeFind(const XMLNodePtr& start, std::vector<std::u16string>& path, int depth = 0);

// The child element `name` of `parent`, appended when missing and `create`.
XMLNodePtr DeviceChildGet(const XMLNodePtr& parent, const std::u16string& name, bool create);

// "a::b::c" as {"a", "b", "c"}.
std::vector<std::u16string> DevicePathSplit(LPCWSTR type);

// Copies the plain top-level properties of `source` (IVxProps, else IQvProps; sub-nodes are left
// out) into attributes of `node` as untyped texts: a name "a::b" reaches the attribute b of the
// existing child a (skipped when a is missing). Takes over the node's reference. Always S_OK.
HRESULT XMLCopyPropsToNode(IUnknown* source, CoXMLNode* node);
