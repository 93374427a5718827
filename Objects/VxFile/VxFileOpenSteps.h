// The node work of opening a file: the change type of a parameter line, the 3D marks of a path,
// and the staging of a new file's settings in the "file" node (the current file, its gapless next
// file under the object value "next", or the interrupted file kept under "break").
#pragma once
#include "VxFileDefaults.h"
#include "XML/XMLNode.h"

// The parameter line's "change_type" (any case; absent or unknown: normal).
enum eVxFileChangeType : INT {
  eVxCT_Normal = 0,      // replace the current file; switch at once while playing
  eVxCT_Next = 1,        // the gapless next file, prepared now in the opposite chain
  eVxCT_Break = 2,       // keep the current file under "break", then switch at once
  eVxCT_Replace = 3,     // replace the current file at the current position
  eVxCT_NextNoCache = 4, // the next file, prepared only when the current one ends
};
eVxFileChangeType VxFileChangeTypeOf(LPCWSTR text);
LPCWSTR VxFileChangeTypeName(eVxFileChangeType type);
inline bool VxFileIsNextType(eVxFileChangeType type) { return type == eVxCT_Next || type == eVxCT_NextNoCache; }

// The 3D bits a path's name marks: 0x200 (side by side) for ".3dss", else 0x400 (top and bottom)
// for ".3dtb", any case; 0 otherwise.
INT VxFile3DBits(LPCWSTR path);

// The override format as a node holds it: the video settings without the format itself, and the
// format's 3D layout bits (a path's marks) as "format_3d". Writing a format without 3D layout
// removes "format_3d", so that one file's marks never stay with the next.
void VxFileOverrideRead(const XMLNodePtr& node, VX_VID_PROPS* props);
void VxFileOverrideWrite(const XMLNodePtr& node, const VX_VID_PROPS& props);

// What staging needs besides the nodes.
struct VxFileStageArgs {
  eVxFileChangeType type = eVxCT_Normal;
  LPCWSTR path = nullptr;         // the new file
  LPCWSTR currentPath = nullptr;  // the file playing now (kept with "break")
  double rate = 0;                // the parameters' video rate; timecode texts use 25 without one
  bool belowPaused = false;       // the object is stopped, closed or in error
};

// Rewrites the "file" node for the new file from the parameter node (its "video" and "audio"
// children already taken out): "break" keeps the current settings, "next" receives the next
// file's, the current file's settings are replaced otherwise; in, out and duration given as
// timecodes become seconds; the parameters' "info" child replaces the target's; "loop" and
// "eof_stop" of the current file move to the root. Returns the node that received the settings
// (the "next" value for the next types, else the file node); `startPos` receives the file's in
// point when the object is below paused, else is left unchanged.
XMLNodePtr VxFileStage(const VxFileNodes& nodes, CoXMLNode* param, const VxFileStageArgs& args, double* startPos);

// The "next" value of the file node (null when there is none and `create` is false).
XMLNodePtr VxFileNextNode(const VxFileNodes& nodes, bool create);
