// The composer object's settings as construction leaves them: the defaults the constructor writes
// on the "object" node, and the second construction step that lays the values of
// "Software\Corvane\Tessaly\VxComposer" over that node, bounds "pause_changes" and moves each key to
// where it is read: the "file" node (settings of the file inputs) or the root.
#pragma once
#include "VxFileDefaults.h"
#include "XML/XMLNode.h"

inline constexpr LPCWSTR kVxComposerRegistryKey = u"Software\\Corvane\\Tessaly\\VxComposer";

// Writes every object-level default on the object node, in table order.
void VxComposerObjectDefaultsRegister(CoXMLNode* object);

// The second construction step on the tree (a key moves only when the object node has it).
void VxComposerDefaultsPlace(const VxFileNodes& nodes);
