// Property string helpers: how a property string is applied to a node, saving a node to a file
// without ever leaving a half-written file, the option description of "external_audio", and typed
// reads of well-known keys.
#pragma once
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

// What a property string holds, judged outside single and double quotes.
enum eVxPropsString : INT {
  eVxPS_Empty = 0,       // null or empty
  eVxPS_Value = 1,       // no "=": the node's text value
  eVxPS_XML = 2,         // "=" and "<": XML text
  eVxPS_Attributes = 3,  // "=" without "<": name=value pairs
};
eVxPropsString PropsStringKindGet(LPCWSTR text);

// Writes `header` (when given) and `xml` to `path` as UTF-16 without byte-order mark, or as UTF-8,
// through a temporary file beside it ("<path>.XXXXXX") that then replaces the target in one step.
// The target is touched only by that replacement; on any failure the temporary file is deleted and
// the system error is returned as an HRESULT. An empty `xml` gives an empty file.
HRESULT PropsFileWriteReplace(LPCWSTR path, LPCWSTR xml, bool utf16, LPCWSTR header);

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

namespace VxPropsHelper {

// The full key of the attribute at `index` of `node`: the node's path from `stop` (or from the
// tree root), "::" and the attribute name; the name alone when the path is empty. False, with
// `key` emptied, for an index outside the attributes. `name` (optional) receives the name.
bool KeyJoin(CoXMLNode* node, INT index, CoXMLNode* stop, CComBSTR& key, CComBSTR* name = nullptr);

}  // namespace VxPropsHelper
