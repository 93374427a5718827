/*
 * Gives the property calls on CoXMLNode an ordinary, non-template form, each forwarding to the
 * template of the same name from XMLProps.ipp. Callers therefore need only the header, and the
 * templates are instantiated here for this node class. The explicit <CoXMLNode> in each call is
 * essential: without it overload resolution would prefer the non-template function, which would
 * call itself without end. The header's smart pointer versions also arrive here, since
 * XMLPropsRoot converts to CoXMLNode* but cannot be deduced as a template's TNode*.
 */
#include "XML/XMLProps.h"

#include "XML/XMLProps.ipp"

namespace XMLParse {

// PropsModeGet returns positions in this table, so reordering it changes the meaning of the
// numbers callers receive: "disabled" is 0 and "enabled-add" is 4. The seventh element is the
// terminating null.
const LPCWSTR g_aPropsModes[7] = {u"disabled",    u"enabled",     u"enabled-exclusive", u"mix-exclusive",
                                  u"enabled-add", u"disabled-add", nullptr};

// The property nodes' calls, made from the templates.
bool PropsAttrLookup(CoXMLNode* root, LPCWSTR path, XMLAttrPtr& attr, XMLNodePtr* node) {
  return PropsAttrLookup<CoXMLNode>(root, path, attr, node);
}

bool PropsStringSet(CoXMLNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly) {
  return PropsStringSet<CoXMLNode>(root, path, value, create, addOnly);
}

bool PropsStringSetAt(CoXMLNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly, int position) {
  return PropsStringSetAt<CoXMLNode>(root, path, value, create, addOnly, position);
}

bool PropsAttrCopySet(CoXMLNode* root, LPCWSTR path, const CComBSTR* value, bool create, bool addOnly, int position) {
  return PropsAttrCopySet<CoXMLNode>(root, path, value, create, addOnly, position);
}

bool PropsBoolSet(CoXMLNode* root, LPCWSTR path, const BYTE* value, bool create, bool addOnly) {
  return PropsBoolSet<CoXMLNode>(root, path, value, create, addOnly);
}

bool PropsIntSet(CoXMLNode* root, LPCWSTR path, const INT* value, bool create, bool addOnly, int position) {
  return PropsIntSet<CoXMLNode>(root, path, value, create, addOnly, position);
}

bool PropsDoubleSet(CoXMLNode* root, LPCWSTR path, const double* value, bool create, bool addOnly, int position) {
  return PropsDoubleSet<CoXMLNode>(root, path, value, create, addOnly, position);
}

bool PropsBoolSetNoCreate(CoXMLNode* root, LPCWSTR path, const BYTE* value) {
  return PropsBoolSetNoCreate<CoXMLNode>(root, path, value);
}

CComBSTR& PropsGetStr(CoXMLNode* root, LPCWSTR path, CComBSTR& out, LPCWSTR def, BYTE* found) {
  return PropsGetStr<CoXMLNode>(root, path, out, def, found);
}

bool NodeAttrTextGet(CoXMLNode* node, XMLName name, CComBSTR& out) {
  return NodeAttrTextGet<CoXMLNode>(node, name, out);
}

bool NodeAttrRemove(CoXMLNode* node, XMLName name) {
  return NodeAttrRemove<CoXMLNode>(node, name);
}

// Through the smart pointer version, the reference held for the call is gone once the pointer
// comes back, so the caller must keep the node alive itself.
LPCWSTR PropsStrGetBuf(CoXMLNode* root, LPCWSTR path, LPCWSTR def, BYTE* found) {
  return PropsStrGetBuf<CoXMLNode>(root, path, def, found);
}

INT PropsIntGet(CoXMLNode* root, LPCWSTR path, INT def, BYTE* found) {
  return PropsIntGet<CoXMLNode>(root, path, def, found);
}

BYTE PropsBoolGet(CoXMLNode* root, LPCWSTR path, BYTE def, BYTE* found) {
  return PropsBoolGet<CoXMLNode>(root, path, def, found);
}

INT PropsTriStateGet(CoXMLNode* root, LPCWSTR path, INT def) {
  return PropsTriStateGet<CoXMLNode>(root, path, def);
}

double PropsDoubleGet(CoXMLNode* root, LPCWSTR path, double def, BYTE* found) {
  return PropsDoubleGet<CoXMLNode>(root, path, def, found);
}

// There is no `found` here, so a stored colour equal to `def` looks like an absent one;
// PropsAttrHas tells them apart.
DWORD PropsColorGet(CoXMLNode* root, LPCWSTR path, DWORD def) {
  return PropsColorGet<CoXMLNode>(root, path, def);
}

INT PropsTextIndexGet(CoXMLNode* root, LPCWSTR path, const LPCWSTR* texts) {
  return PropsTextIndexGet<CoXMLNode>(root, path, texts);
}

INT PropsModeGet(CoXMLNode* root, const INT* def) {
  return PropsModeGet<CoXMLNode>(root, def);
}

bool PropsAttrHas(CoXMLNode* root, LPCWSTR path, bool nonEmpty) {
  return PropsAttrHas<CoXMLNode>(root, path, nonEmpty);
}

bool PropsRemove(CoXMLNode* root, LPCWSTR path) {
  return PropsRemove<CoXMLNode>(root, path);
}

}  // namespace XMLParse
