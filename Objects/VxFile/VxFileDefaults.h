// The file object's settings as construction leaves them: the object-level defaults the
// constructor registers on the "object" node, and the second construction step that lays the
// registry defaults of "Software\Corvane\Tessaly\VxFile" over that node and then places each key
// where it is read: the root ("loop", the preview keys ...), the "file" node (the settings the
// decoding chains read) or the object node.
#pragma once
#include <functional>
#include <string>

#include "XML/XMLNode.h"

// The three nodes of the object's tree.
struct VxFileNodes {
  XMLNodePtr root;    // "m-props"
  XMLNodePtr file;    // the root's child "file"
  XMLNodePtr object;  // the root's child "object"
};

// Finds or creates the children "file" and "object" of the root.
HRESULT VxFileNodesGet(const XMLNodePtr& root, VxFileNodes& nodes);

// Registers every object-level default on the object node, in the order the object lists them.
void VxFileObjectDefaultsRegister(CoXMLNode* object);

// The second construction step on the tree: the registry defaults over the object node, then the
// moves to the file node and the root, and the rules that settings the registry cannot turn on
// at creation ("auto_start", "eof_stop", "loop" except for a mixer input, "external_access"
// below 2). `mixer` is the creator's mixer argument (0 for the class object). With `loaded`, the
// object node's XML as the registry pass left it (what that pass logs) is handed back there.
void VxFileDefaultsPlace(const VxFileNodes& nodes, INT mixer, CComBSTR* loaded = nullptr);

// Both construction steps on the fresh nodes of a new object: the object-level defaults,
// `declareMore` (the creator's own defaults on the object node, the same on every call), then
// VxFileDefaultsPlace. What
// they give is the same for every object made while the registry store keeps its stamp, so it is
// kept (per stamp, for a mixer input and for any other creator) and later objects copy the kept
// attributes instead. Nodes that are not fresh, or a frame factory with a settings service, take
// both steps every time.
void VxFileDefaultsLay(const VxFileNodes& nodes, INT mixer, const std::function<void()>& declareMore);

// The object counter's name of the file object in a module of this file name: "vxfile.playlist"
// in a module whose name begins with "VxPlaylist", "vxfile.mixer" with "VxMixer" (any case),
// otherwise "vxfile".
std::u16string VxFileCounterName(LPCWSTR moduleFileName);

// The second construction step of an object that holds inputs (the mixer, the composer): the
// values of the registry key `registryKey` over the object node, "pause_changes" above 1 stored as
// 1, then the inputs' file settings to the file node, the null-terminated `rootKeys` and the
// preview keys to the root (a key moves only when the object node has it).
void VxContainerDefaultsPlace(const VxFileNodes& nodes, LPCWSTR registryKey, const LPCWSTR* rootKeys);

// The keys the second step moves to the root and to the preview object (the preview keys).
extern const LPCWSTR kVxFilePreviewKeys[];  // null-terminated, 22 keys
