// The file object's settings as construction leaves them: the object-level defaults the
// constructor registers on the "object" node, and the second construction step that lays the
// registry defaults of "Software\Corvane\Tessaly\VxFile" over that node and then places each key
// where it is read: the root ("loop", the preview keys ...), the "file" node (the settings the
// decoding chains read) or the object node.
#pragma once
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
// below 2). `mixer` is the creator's mixer argument (0 for the class object).
void VxFileDefaultsPlace(const VxFileNodes& nodes, INT mixer);

// The object counter's name of the file object in a module of this file name: "vxfile.playlist"
// in a module whose name begins with "VxPlaylist", "vxfile.mixer" with "VxMixer" (any case),
// otherwise "vxfile".
std::u16string VxFileCounterName(LPCWSTR moduleFileName);

// The keys the second step moves to the root and to the preview object (the preview keys).
extern const LPCWSTR kVxFilePreviewKeys[];  // null-terminated, 22 keys
