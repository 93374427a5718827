// Option lists of the property interface and the whole-tree XML text of a property node.
#pragma once
#include "DirectX/VxPropsHelper.h"
#include "XML/XMLNode.h"

namespace VxPropsHelper {

// Appends the parts of `text` between "|" characters: a run of "|" is one separator, a leading
// "|" gives an empty first part, parts are not trimmed. E_INVALIDARG (list unchanged) for null
// or empty text.
HRESULT SplitOptions(LPCWSTR text, CBStrArray& list);

}  // namespace VxPropsHelper

// The node and its whole subtree as XML text (XMLNodeImpl::NodeSaveXML); the reference `node`
// holds is given up when the call ends. E_INVALIDARG for an empty node.
HRESULT PropsNodeXMLGet(XMLNodePtr node, BSTR* xml);
