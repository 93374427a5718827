/*
 * Turns a parameter node into the settings of the file to open, working purely on the XML nodes
 * and opening nothing. VxFileStage is the centre: it saves the current settings for a break or
 * derives a "next" value from them, clears what belongs to the old file, then merges the
 * parameters in. The order matters, because each step reads what the one before left in the node.
 * No locks are taken here, so the caller must guard the nodes. Failure to create a needed node is
 * thrown as an HRESULT.
 */
#include "VxFileOpenSteps.h"

#include <string_view>

#include "Base/VxFormatChecks.h"
#include "Base/VxPropsXML.h"
#include "Base/VxStrUtil.h"
#include "Base/VxVidPropsNode.h"
#include "VxFileDescription.h"
#include "XML/XMLProps.h"

namespace {

// The position of each word is its eVxFileChangeType value, so the table, the enum and the loop
// count of 5 must change together.
constexpr LPCWSTR kChangeTypes[] = {u"normal", u"next", u"break", u"replace", u"next_no_cache"};

// The "break" value: the current file's settings and path, for the return after the break.
void BreakKeep(CoXMLNode* file, LPCWSTR currentPath) {
  XMLNodePtr keep;  // made apart from the node: a copy never goes into its own source
  if (FAILED(CoXMLNode::CreateNamed(keep, u"file", nullptr))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  CoXMLNode* const k = keep.Peek();
  file->CopyTo(k, false, eVxUT_Update);
  // The path is added by hand because staging strips "path" from the file node.
  k->AttrStringSet(u"path", currentPath ? currentPath : u"", true);
  file->ObjectValSet(u"break", keep);
}

// The "next" value made from the current file's settings.
XMLNodePtr NextPrepare(const VxFileNodes& nodes) {
  XMLNodePtr next = VxFileNextNode(nodes, true);
  next.Peek()->NameSet(u"file");
  // The next file starts from the current file's attributes; VxFileStage then lays the parameters
  // over them.
  nodes.file.Peek()->AttributesCopyTo(next.Peek(), eVxUT_Update);
  return next;
}

void InfoReplace(CoXMLNode* target, CoXMLNode* param) {
  XMLNodePtr old;
  // The old "info" goes even when the parameters bring none, so one file's information never
  // describes another.
  if (target->NodeGetByPath(old, u"info", false) && !old.IsEmpty()) target->ChildRemove(old.Peek());
  XMLNodePtr given;
  if (!param->NodeGetByPath(given, u"info", false) || given.IsEmpty()) return;
  XMLNodePtr info;
  if (!target->NodeGetByPath(info, u"info", true) || info.IsEmpty()) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  given.Peek()->CopyTo(info.Peek(), false, eVxUT_ClearDest);
}

void MoveToRoot(const VxFileNodes& nodes, LPCWSTR key) {
  CComBSTR value;
  BYTE found = 0;
  PropsGetStr(nodes.file.Peek(), key, value, nullptr, &found);
  // Without the key in the file node the root keeps its earlier value.
  if (!found) return;
  PropsStringSet(nodes.root.Peek(), key, value.m_str ? value.m_str : u"", true, false);
  PropsRemove(nodes.file.Peek(), key);
}

}  // namespace

eVxFileChangeType VxFileChangeTypeOf(LPCWSTR text) {
  if (!text) return eVxCT_Normal;
  // "Replace" matches index 3 and gives eVxCT_Replace.
  for (INT i = 0; i < 5; ++i)
    if (_wcsicmp(text, kChangeTypes[i]) == 0) return static_cast<eVxFileChangeType>(i);
  return eVxCT_Normal;
}

LPCWSTR VxFileChangeTypeName(eVxFileChangeType type) {
  return type >= eVxCT_Normal && type <= eVxCT_NextNoCache ? kChangeTypes[type] : kChangeTypes[0];
}

INT VxFile3DBits(LPCWSTR path) {
  const std::u16string_view text(path ? path : u"");
  // The mark may stand anywhere in the path, and ".3dss" wins when both occur.
  if (StrContainsNoCase(text, u".3dss")) return 0x200;
  if (StrContainsNoCase(text, u".3dtb")) return 0x400;
  return 0;
}

void VxFileOverrideRead(const XMLNodePtr& node, VX_VID_PROPS* props) {
  if (node.IsEmpty() || !props) return;
  XMLNodePtr reader = node;  // the reader empties the holder it is given
  VidPropsFromNode(reader, props, true);
  INT layout = 0;
  if (NodeIntGet(node.Peek(), u"format_3d", &layout))
    props->eVideoFormat = static_cast<eVxVideoFormat>(props->eVideoFormat | VideoFormat3DLayout(layout));
}

void VxFileOverrideWrite(const XMLNodePtr& node, const VX_VID_PROPS& props) {
  if (node.IsEmpty()) return;
  XMLNodePtr writer = node;  // the writer empties the holder it is given
  VidPropsToNode(writer, &props, true);
  const LONG layout = VideoFormat3DLayout(props.eVideoFormat);
  if (layout)
    node.Peek()->AttrIntSet(u"format_3d", layout, true);
  else
    XMLParse::PropsRemove(node, u"format_3d");
}

XMLNodePtr VxFileNextNode(const VxFileNodes& nodes, bool create) {
  XMLNodePtr next;
  if (nodes.file.IsEmpty()) return next;
  // With `create` set the result is never empty on return from this call, so NextPrepare can use
  // it unchecked.
  if (!nodes.file.Peek()->ObjectValGetOrCreate(u"next", create, next) && create)
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return next;
}

XMLNodePtr VxFileStage(const VxFileNodes& nodes, CoXMLNode* param, const VxFileStageArgs& args, double* startPos) {
  CoXMLNode* const file = nodes.file.Peek();
  // An empty path cancels a break: the kept files stay for the switch that follows.
  if (args.path && *args.path) {
    file->ObjectValRemove(u"break");
    file->ObjectValRemove(u"next");
  }
  XMLNodePtr target = nodes.file;
  // Must run before the node is cleared and overwritten below, or the settings to return to would
  // be lost.
  if (args.type == eVxCT_Break) BreakKeep(file, args.currentPath);
  if (VxFileIsNextType(args.type)) target = NextPrepare(nodes);
  CoXMLNode* const t = target.Peek();
  t->NodeRemoveAllChildren();
  if (args.type == eVxCT_Replace) {
    // A replacement keeps the in and out points and the start timecode unless the parameters give
    // new ones; just the old length is dropped.
    PropsRemove(t, u"duration");
    param->AttributesCopyTo(t, eVxUT_Update);
  } else {
    // The new file must not inherit these from the old one. They go before the merge so that
    // values in the parameters survive. The list ends with nullptr.
    const LPCWSTR reset[] = {u"tc_in", u"tc_out", u"in", u"out", u"duration", u"start_timecode", nullptr};
    t->AttrRemove(reset);
    param->AttributesCopyTo(t, eVxUT_Update);
    VxFileTimecodesToSeconds(target, args.type == eVxCT_Normal ? args.rate : 25.0);
    // Reads the file node, not the target, so with a next type this is still the current file's in
    // point.
    if (args.belowPaused && startPos) *startPos = PropsDoubleGet(file, u"in", 0);
  }
  const LPCWSTR staged[] = {u"path", u"change_type", nullptr};
  file->AttrRemove(staged);
  InfoReplace(t, param);
  if (VxFileIsNextType(args.type)) t->AttrStringSet(u"path", args.path ? args.path : u"", true);
  // Done after the merge, so values just given by the parameters reach the root. With a next type
  // they stay in the "next" value, since the move reads the file node.
  MoveToRoot(nodes, u"loop");
  MoveToRoot(nodes, u"eof_stop");
  return target;
}
