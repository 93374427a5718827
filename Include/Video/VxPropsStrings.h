// Property string helpers: the option description of "external_audio", typed reads of well-known
// keys and the full key of an attribute. How a property string is applied to a node and how a node
// is saved to a file are the node's own (XML/XMLPropsString.h).
#pragma once
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "XML/XMLPropsString.h"

// The child "external_audio" of `attributesInfo` (found or created) described as a fixed choice:
// "values" = the texts of the null-terminated `values` joined with "|", "type" = "option_fixed".
// Empty when `attributesInfo` is null.
XMLNodePtr AttributesInfoOptionSet(CoXMLNode* attributesInfo, const LPCWSTR* values);

// The FourCC that the property "pixel_format" asks for: a format name or four-character text; 0
// for a missing or empty text and for "default", ARGB32 for any other text.
eQvCC PropsPixelFormatGet(CoXMLNode* tree);

// The attribute "ref_id" as an integer: decimal with an optional suffix K, M or G (x1000,
// x1000000, x1000000000; upper case only), "true" as 1, empty or missing as 0. The number is kept
// in the attribute (as an integer, its text unchanged) for later reads.
INT PropsRefIdGet(CoXMLNode* tree);

// Inserts the empty attribute `name` at `position` into the node `path` names under `node` (no
// node is created); an existing attribute is reset unless `keep`. False when the path does not
// resolve or nothing was inserted.
bool PropsAttrInsertByPath(CoXMLNode* node, LPCWSTR path, LPCWSTR name, bool keep, int position);

// The value `name` of the node `path` names under `node`, as a number; `def` when the path does
// not resolve or the value is missing.
INT PropsIntGetByPath(CoXMLNode* node, LPCWSTR path, LPCWSTR name, INT def);

// The position in the null-terminated `list` of the own value text of the node `path` names,
// ignoring case; `def` when the node or its text is missing or nothing matches.
INT PropsIndexOfValue(CoXMLNode* tree, LPCWSTR path, const LPCWSTR* list, INT def);

// Sets the held node from XML or plain text (XMLNodeImpl::NodeValueSetXML) and releases it.
HRESULT PropsNodeHolderSetXML(LPCWSTR text, XMLNodePtr holder);

namespace VxPropsHelper {

// The full key of the attribute at `index` of `node`: the node's path from `stop` (or from the
// tree root), "::" and the attribute name; the name alone when the path is empty. False, with
// `key` emptied, for an index outside the attributes. `name` (optional) receives the name.
bool KeyJoin(CoXMLNode* node, INT index, CoXMLNode* stop, CComBSTR& key, CComBSTR* name = nullptr);

}  // namespace VxPropsHelper
