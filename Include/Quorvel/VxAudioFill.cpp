// The packer's statistics writers, shared by its video and audio halves.
#include "Quorvel/VxAudioFill.h"

#include "Helpers/VxStat.h"
#include "XML/XMLProps.h"

namespace QvPackerStat {
// Sets, adds to and removes single values addressed by a path under a property node; the setters
// return nothing, so a caller cannot tell when a write did not happen.
void Int(const XMLNodePtr& node, LPCWSTR path, INT value) { XMLParse::PropsIntSet(node, path, &value, true, false); }
// Works in two steps: the path yields a holder node and its last segment, then that segment names
// the attribute set on the holder. Without a root or holder the value is dropped silently.
void Int64(const XMLNodePtr& node, LPCWSTR path, LONGLONG value) {
  XMLParse::XMLPropsRoot root(node);
  XMLNodePtr holder;
  XMLParse::SPathSegment last;
  if (!root || !static_cast<CoXMLNode*>(root)->NodeByPath(holder, path, &last, true)) return;
  if (CoXMLNode* n = holder.Peek()) n->AttrInt64Set(XMLParse::XMLName(last.pszName, last.nNameLen), value, true);
}
void Double(const XMLNodePtr& node, LPCWSTR path, double value) {
  XMLParse::PropsDoubleSet(node, path, &value, true, false);
}
void Text(const XMLNodePtr& node, LPCWSTR path, LPCWSTR value) {
  XMLParse::PropsStringSet(node, path, value, true, false);
}
// A result of 0 can also mean that the node gave no root and nothing was added; the other two
// adders share this.
INT Add(const XMLNodePtr& node, LPCWSTR path, INT amount) {
  XMLParse::XMLPropsRoot root(node);
  return root ? VxStat::StatSet(root, path, amount) : 0;
}
double AddDouble(const XMLNodePtr& node, LPCWSTR path, double amount) {
  XMLParse::XMLPropsRoot root(node);
  return root ? VxStat::StatSetDouble(root, path, amount) : 0;
}
LONGLONG Add64(const XMLNodePtr& node, LPCWSTR path, LONGLONG amount) {
  XMLParse::XMLPropsRoot root(node);
  return root ? XMLParse::StatSetByPath(root, path, amount) : 0;
}
void Remove(const XMLNodePtr& node, LPCWSTR path) { XMLParse::PropsRemove(node, path); }
}  // namespace QvPackerStat
