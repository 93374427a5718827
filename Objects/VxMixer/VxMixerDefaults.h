// The mixer object's settings as construction leaves them: the defaults the constructor writes on
// the "object" node, and the second construction step that lays the registry defaults of
// "Software\Corvane\Tessaly\VxMixer" over that node, bounds "pause_changes" and then moves each key
// to where it is read: the "file" node (settings handed to the file inputs) or the root.
#pragma once
#include "VxFileDefaults.h"
#include "XML/XMLNode.h"

inline constexpr LPCWSTR kVxMixerRegistryKey = u"Software\\Corvane\\Tessaly\\VxMixer";

// Writes every object-level default on the object node, in table order.
void VxMixerObjectDefaultsRegister(CoXMLNode* object);

// The second construction step on the tree (a key moves only when the object node has it).
void VxMixerDefaultsPlace(const VxFileNodes& nodes);

// The mixer's event channel for its name: the name, ".xml" for an empty one.
std::u16string VxMixerChannelId(const std::u16string& name);
