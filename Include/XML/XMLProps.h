// Typed access to a property tree by path: one call per value, "packer.sync" read as an integer
// with a default, "stat::video" set with the nodes created on the way. The path's last segment
// names the attribute, the others the nodes (see PropsPathSplit). A null root, an empty path or an
// empty attribute name (a path ending in "::") names no attribute: getters give their default,
// setters false.
//
// Typed getters convert the attribute's text once and keep the value in the attribute as the kind
// read, so that repeated reads cost one lookup and no parsing. They convert under the owning
// node's attribute lock.
#pragma once
#include "XML/XMLNode.h"

namespace XMLParse {

// The attribute that the path names (never creating anything), with a counted reference; the
// node that holds it on request. False when there is none.
bool PropsAttrLookup(CoXMLNode* root, LPCWSTR path, XMLAttrPtr& attr, XMLNodePtr* node = nullptr);

// ---- setters: true when the value was stored ----
// `create`: missing nodes on the path are created; `addOnly`: an existing attribute is left as it
// is and the set fails; `position`: where a new attribute goes (-1 or outside the table: at the
// end). Pointer arguments that are null store nothing (false).
bool PropsStringSet(CoXMLNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly);
bool PropsStringSetAt(CoXMLNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly, int position = -1);
bool PropsAttrCopySet(CoXMLNode* root, LPCWSTR path, const CComBSTR* value, bool create, bool addOnly,
                      int position = -1);
bool PropsBoolSet(CoXMLNode* root, LPCWSTR path, const BYTE* value, bool create, bool addOnly);
bool PropsIntSet(CoXMLNode* root, LPCWSTR path, const INT* value, bool create, bool addOnly, int position = -1);
bool PropsDoubleSet(CoXMLNode* root, LPCWSTR path, const double* value, bool create, bool addOnly,
                    int position = -1);
// Stores a boolean into an existing node only (no nodes created), always overwriting an existing
// attribute and appending a missing one.
bool PropsBoolSetNoCreate(CoXMLNode* root, LPCWSTR path, const BYTE* value);

// ---- getters: the default when the attribute is absent; `found` (optional) gets 1 or 0 ----
// A new copy of the attribute's text in `out` (the default's copy, or null, when absent).
CComBSTR& PropsGetStr(CoXMLNode* root, LPCWSTR path, CComBSTR& out, LPCWSTR def = nullptr, BYTE* found = nullptr);
// The attribute's own text, no copy: valid only while the attribute is neither changed nor
// removed. An attribute with an empty text gives u"" (never null); the default pointer itself
// when absent.
LPCWSTR PropsStrGetBuf(CoXMLNode* root, LPCWSTR path, LPCWSTR def = nullptr, BYTE* found = nullptr);
INT PropsIntGet(CoXMLNode* root, LPCWSTR path, INT def, BYTE* found = nullptr);
// 0 or 1.
BYTE PropsBoolGet(CoXMLNode* root, LPCWSTR path, BYTE def, BYTE* found = nullptr);
// A setting that may be left unset: 1 for a true word, 0 for a false word, a non-zero decimal
// number as read, -1 for any other text (empty included); `def` when absent. Nothing is cached.
INT PropsTriStateGet(CoXMLNode* root, LPCWSTR path, INT def);
// A trailing "%" divides by 100; the word "true" reads as 1.0.
double PropsDoubleGet(CoXMLNode* root, LPCWSTR path, double def, BYTE* found = nullptr);
DWORD PropsColorGet(CoXMLNode* root, LPCWSTR path, DWORD def);
// Position of the attribute's text in a null-terminated list (case-insensitive); -1 when absent or
// not listed.
INT PropsTextIndexGet(CoXMLNode* root, LPCWSTR path, const LPCWSTR* texts);
// The root's attribute "mode" as an index of the mode table ("disabled", "enabled",
// "enabled-exclusive", "mix-exclusive", "enabled-add", "disabled-add"; case-insensitive), else the
// value `def` points to (0 for a null pointer).
INT PropsModeGet(CoXMLNode* root, const INT* def);
// Whether the attribute exists (and, with `nonEmpty`, has a non-empty text).
bool PropsAttrHas(CoXMLNode* root, LPCWSTR path, bool nonEmpty = false);
// Removes the attribute the path names; true when one was removed.
bool PropsRemove(CoXMLNode* root, LPCWSTR path);

// ---- the same on one node, by attribute name (no path) ----
// A copy of the attribute's text (null for an empty one); false, `out` empty, when it is absent.
bool NodeAttrTextGet(CoXMLNode* node, XMLName name, CComBSTR& out);
// Removes the attribute; true when one was removed.
bool NodeAttrRemove(CoXMLNode* node, XMLName name);

// The mode table of PropsModeGet, null-terminated.
extern const LPCWSTR g_aPropsModes[7];


// ---- the same for the node classes of other trees (scene elements); XML/XMLProps.ipp holds
// the definitions, which the sources that instantiate a node class include ----
template <XMLNodeClass TNode>
bool PropsAttrLookup(TNode* root, LPCWSTR path, XMLAttrPtr& attr, typename TNode::NodePtrType* node = nullptr);
template <XMLNodeClass TNode>
bool PropsStringSet(TNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly);
template <XMLNodeClass TNode>
bool PropsStringSetAt(TNode* root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly, int position = -1);
template <XMLNodeClass TNode>
bool PropsAttrCopySet(TNode* root, LPCWSTR path, const CComBSTR* value, bool create, bool addOnly, int position = -1);
template <XMLNodeClass TNode>
bool PropsBoolSet(TNode* root, LPCWSTR path, const BYTE* value, bool create, bool addOnly);
template <XMLNodeClass TNode>
bool PropsIntSet(TNode* root, LPCWSTR path, const INT* value, bool create, bool addOnly, int position = -1);
template <XMLNodeClass TNode>
bool PropsDoubleSet(TNode* root, LPCWSTR path, const double* value, bool create, bool addOnly, int position = -1);
template <XMLNodeClass TNode>
bool PropsBoolSetNoCreate(TNode* root, LPCWSTR path, const BYTE* value);
template <XMLNodeClass TNode>
CComBSTR& PropsGetStr(TNode* root, LPCWSTR path, CComBSTR& out, LPCWSTR def = nullptr, BYTE* found = nullptr);
template <XMLNodeClass TNode>
bool NodeAttrTextGet(TNode* node, XMLName name, CComBSTR& out);
template <XMLNodeClass TNode>
bool NodeAttrRemove(TNode* node, XMLName name);
template <XMLNodeClass TNode>
LPCWSTR PropsStrGetBuf(TNode* root, LPCWSTR path, LPCWSTR def = nullptr, BYTE* found = nullptr);
template <XMLNodeClass TNode>
INT PropsIntGet(TNode* root, LPCWSTR path, INT def, BYTE* found = nullptr);
template <XMLNodeClass TNode>
BYTE PropsBoolGet(TNode* root, LPCWSTR path, BYTE def, BYTE* found = nullptr);
template <XMLNodeClass TNode>
INT PropsTriStateGet(TNode* root, LPCWSTR path, INT def);
template <XMLNodeClass TNode>
double PropsDoubleGet(TNode* root, LPCWSTR path, double def, BYTE* found = nullptr);
template <XMLNodeClass TNode>
DWORD PropsColorGet(TNode* root, LPCWSTR path, DWORD def);
template <XMLNodeClass TNode>
INT PropsTextIndexGet(TNode* root, LPCWSTR path, const LPCWSTR* texts);
template <XMLNodeClass TNode>
INT PropsModeGet(TNode* root, const INT* def);
template <XMLNodeClass TNode>
bool PropsAttrHas(TNode* root, LPCWSTR path, bool nonEmpty = false);
template <XMLNodeClass TNode>
bool PropsRemove(TNode* root, LPCWSTR path);

// ---- the same over a node held in a smart pointer ----
// Holds one reference to the pointer's node for the length of a call.
class XMLPropsRoot {
 public:
  explicit XMLPropsRoot(const XMLNodePtr& node) : m_p(node.Get()) {}
  ~XMLPropsRoot() {
    if (m_p) m_p->Release();
  }
  XMLPropsRoot(const XMLPropsRoot&) = delete;
  XMLPropsRoot& operator=(const XMLPropsRoot&) = delete;
  operator CoXMLNode*() const { return m_p; }

 private:
  CoXMLNode* m_p;
};

inline bool PropsAttrLookup(const XMLNodePtr& root, LPCWSTR path, XMLAttrPtr& attr, XMLNodePtr* node = nullptr) {
  return PropsAttrLookup(XMLPropsRoot(root), path, attr, node);
}
inline bool PropsStringSet(const XMLNodePtr& root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly) {
  return PropsStringSet(XMLPropsRoot(root), path, value, create, addOnly);
}
inline bool PropsStringSetAt(const XMLNodePtr& root, LPCWSTR path, LPCWSTR value, bool create, bool addOnly,
                             int position = -1) {
  return PropsStringSetAt(XMLPropsRoot(root), path, value, create, addOnly, position);
}
inline bool PropsAttrCopySet(const XMLNodePtr& root, LPCWSTR path, const CComBSTR* value, bool create, bool addOnly,
                             int position = -1) {
  return PropsAttrCopySet(XMLPropsRoot(root), path, value, create, addOnly, position);
}
inline bool PropsBoolSet(const XMLNodePtr& root, LPCWSTR path, const BYTE* value, bool create, bool addOnly) {
  return PropsBoolSet(XMLPropsRoot(root), path, value, create, addOnly);
}
inline bool PropsIntSet(const XMLNodePtr& root, LPCWSTR path, const INT* value, bool create, bool addOnly,
                        int position = -1) {
  return PropsIntSet(XMLPropsRoot(root), path, value, create, addOnly, position);
}
inline bool PropsDoubleSet(const XMLNodePtr& root, LPCWSTR path, const double* value, bool create, bool addOnly,
                           int position = -1) {
  return PropsDoubleSet(XMLPropsRoot(root), path, value, create, addOnly, position);
}
inline bool PropsBoolSetNoCreate(const XMLNodePtr& root, LPCWSTR path, const BYTE* value) {
  return PropsBoolSetNoCreate(XMLPropsRoot(root), path, value);
}
inline CComBSTR& PropsGetStr(const XMLNodePtr& root, LPCWSTR path, CComBSTR& out, LPCWSTR def = nullptr,
                             BYTE* found = nullptr) {
  return PropsGetStr(XMLPropsRoot(root), path, out, def, found);
}
inline LPCWSTR PropsStrGetBuf(const XMLNodePtr& root, LPCWSTR path, LPCWSTR def = nullptr, BYTE* found = nullptr) {
  return PropsStrGetBuf(XMLPropsRoot(root), path, def, found);
}
inline INT PropsIntGet(const XMLNodePtr& root, LPCWSTR path, INT def, BYTE* found = nullptr) {
  return PropsIntGet(XMLPropsRoot(root), path, def, found);
}
inline BYTE PropsBoolGet(const XMLNodePtr& root, LPCWSTR path, BYTE def, BYTE* found = nullptr) {
  return PropsBoolGet(XMLPropsRoot(root), path, def, found);
}
inline INT PropsTriStateGet(const XMLNodePtr& root, LPCWSTR path, INT def) {
  return PropsTriStateGet(XMLPropsRoot(root), path, def);
}
inline double PropsDoubleGet(const XMLNodePtr& root, LPCWSTR path, double def, BYTE* found = nullptr) {
  return PropsDoubleGet(XMLPropsRoot(root), path, def, found);
}
inline DWORD PropsColorGet(const XMLNodePtr& root, LPCWSTR path, DWORD def) {
  return PropsColorGet(XMLPropsRoot(root), path, def);
}
inline INT PropsTextIndexGet(const XMLNodePtr& root, LPCWSTR path, const LPCWSTR* texts) {
  return PropsTextIndexGet(XMLPropsRoot(root), path, texts);
}
inline INT PropsModeGet(const XMLNodePtr& root, const INT* def) { return PropsModeGet(XMLPropsRoot(root), def); }
inline bool PropsAttrHas(const XMLNodePtr& root, LPCWSTR path, bool nonEmpty = false) {
  return PropsAttrHas(XMLPropsRoot(root), path, nonEmpty);
}
inline bool PropsRemove(const XMLNodePtr& root, LPCWSTR path) { return PropsRemove(XMLPropsRoot(root), path); }

}  // namespace XMLParse
