/*
 * Finds, creates and cleans up nodes of the device tree, and copies an object's properties onto
 * them. DevicePathSplit cuts a type text into parts; DeviceNodeFind consumes them one by one,
 * going through SelectedDeviceNodeGet from a type to its chosen device before each deeper part. An
 * empty node pointer means "not found" throughout, so results are tested before Peek. Even a
 * lookup can change the tree, because a stale selection is dropped on the way.
 */
#include "VxLiveDeviceTree.h"

#include <string_view>

#include "Base/VxLog.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

namespace {
constexpr char kSource[] = "Objects\\VxLiveQv\\VxLiveDeviceTree";
constexpr int kNameBuffers = 16;
constexpr int kNameChars = 512;

XMLNodePtr ChildNamed(const XMLNodePtr& node, const std::u16string& name) {
  XMLNodePtr child;
  XMLParse::SPathSegment segment;
  segment.pszName = name.c_str();
  segment.nNameLen = static_cast<INT>(name.size());
  if (node.IsEmpty() || name.empty() || !node.Peek()->ChildGetByName(child, segment)) return XMLNodePtr();
  return child;
}
}  // namespace

XMLNodePtr DeviceChildGet(const XMLNodePtr& parent, const std::u16string& name, bool create) {
  XMLNodePtr child = ChildNamed(parent, name);
  if (!child.IsEmpty() || !create || parent.IsEmpty()) return child;
  child = XMLParse::XMLNodeNew(name.c_str());
  // A node that cannot be appended is let go, so the caller never holds one outside the tree.
  if (!parent.Peek()->ChildAppend(child)) return XMLNodePtr();
  return child;
}

XMLNodePtr SelectedDeviceNodeGet(const XMLNodePtr& node) {
  CComBSTR selected;
  if (node.IsEmpty() || !node.Peek()->AttrTextGet(u"name", selected) || !selected.m_str) return XMLNodePtr();
  XMLNodePtr device;
  if (node.Peek()->ChildFindById(device, selected, static_cast<INT>(selected.Length()), u"name", 4)) return device;
  static constexpr LPCWSTR kName[] = {u"name", nullptr};
  node.Peek()->AttrRemove(kName);
  return XMLNodePtr();
}

// With "video::line-in", when no selected device has a child "video", the type "video" is found,
// the path shrinks to "line-in", and the search goes on at depth 1 inside video's selected device.
// The caller's vector is shortened even when a later part is missing.
XMLNodePtr DeviceNodeFind(const XMLNodePtr& start, std::vector<std::u16string>& path, int depth) {
  if (start.IsEmpty() || path.empty()) return XMLNodePtr();
  XMLNodePtr found;
  if (depth == 0) {
    // Each child is held by a reference of its own while it is looked into.
    std::vector<XMLNodePtr> types;
    for (int i = 0, n = start.Peek()->ChildCount(); i < n; ++i) {
      XMLNodePtr child;
      if (start.Peek()->ChildAt(i, child) && !child.IsEmpty() && !child.Peek()->IsText()) types.push_back(child);
    }
    for (const XMLNodePtr& type : types)
      if (XMLNodePtr device = SelectedDeviceNodeGet(type); !device.IsEmpty())
        if (!(found = ChildNamed(device, path.front())).IsEmpty()) break;
  }
  // Reached at depth 0 only when no selected device has the name; deeper levels start here.
  if (found.IsEmpty()) found = ChildNamed(start, path.front());
  if (found.IsEmpty()) return XMLNodePtr();
  if (path.size() == 1) return found;
  path.erase(path.begin());
  XMLNodePtr selected = SelectedDeviceNodeGet(found);
  if (selected.IsEmpty()) return XMLNodePtr();
  return DeviceNodeFind(selected, path, depth + 1);
}

std::vector<std::u16string> DevicePathSplit(LPCWSTR type) {
  std::vector<std::u16string> parts;
  std::u16string_view rest(type ? type : u"");
  for (size_t at; (at = rest.find(u"::")) != std::u16string_view::npos; rest.remove_prefix(at + 2))
    parts.emplace_back(rest.substr(0, at));
  // The remainder is added even when empty, so the result has at least one part: null gives one
  // empty part, "a::" gives "a" and an empty one.
  parts.emplace_back(rest);
  return parts;
}

HRESULT XMLCopyPropsToNode(IUnknown* source, CoXMLNode* node) {
  if (!VX_CHECK_TEXT_AT(kSource, node != nullptr, "pXMLNode")) return S_OK;
  // Adopting the reference here releases it on every return below.
  XMLNodePtr target{CAutoObjAdopt<CoXMLNode>{node}};
  CComPtr<IVxProps> props;
  if (!source || FAILED(source->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p))) || !props) {
    props.Release();
    // Both interfaces have the same methods in the same order.
    if (source) source->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&props.p));
  }
  if (!props) return S_OK;
  LONG count = 0;
  props->PropsGetCount(nullptr, &count);
  // A ring per thread: a copied name stays unchanged until 16 more are copied on that thread.
  // Names are cut to 511 characters plus the terminator.
  static thread_local char16_t names[kNameBuffers][kNameChars];
  static thread_local int next = 0;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, value;
    LONG isNode = 0;
    if (props->PropsGetByIndex(nullptr, i, &name, &value, &isNode) != S_OK || isNode || !name.m_str) continue;
    char16_t* buffer = names[next];
    next = (next + 1) % kNameBuffers;
    const size_t length = std::min<size_t>(name.Length(), kNameChars - 1);
    std::char_traits<char16_t>::copy(buffer, name.m_str, length);
    buffer[length] = 0;
    // The attribute's node: the target itself, or its existing children named by the other parts.
    std::vector<std::u16string> parts = DevicePathSplit(buffer);
    XMLNodePtr at = target;
    // The last part is the attribute, not a node: "a::b" takes one step, to a.
    for (size_t p = 0; p + 1 < parts.size() && !at.IsEmpty(); ++p) at = ChildNamed(at, parts[p]);
    if (at.IsEmpty() || parts.back().empty()) continue;
    at.Peek()->AttrStringSet(parts.back().c_str(), value.m_str ? value.m_str : u"", true);
  }
  return S_OK;
}
