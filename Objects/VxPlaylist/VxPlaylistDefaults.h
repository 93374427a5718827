// The playlist object's settings as construction leaves them: the object-level defaults the
// constructor writes on the "object" node, and the second construction step that lays the
// registry defaults of "Software\Corvane\Tessaly\VxPlaylist" over that node and then moves each
// key to where it is read: the "file" node (settings handed to the items' files) or the root.
// Also the two name rules of the object: its event channel and its registration name.
#pragma once
#include <string>

#include "VxFileDefaults.h"
#include "XML/XMLNode.h"

inline constexpr LPCWSTR kVxPlaylistRegistryKey = u"Software\\Corvane\\Tessaly\\VxPlaylist";

// Writes every object-level default on the object node, in table order.
void VxPlaylistObjectDefaultsRegister(CoXMLNode* object);

// The second construction step on the tree: the registry defaults over the object node, then the
// file keys to the file node and the top keys and preview keys to the root (a key moves only when
// the object node has it).
void VxPlaylistDefaultsPlace(const VxFileNodes& nodes);

// The channel identifier of the playlist's events: the name, with ".xml" appended when it has no
// extension. A name has one when a '.' comes, scanning back from its last character, before any
// '/', '\' or ':' and before its first character (which is never looked at).
std::u16string VxPlaylistChannelId(const std::u16string& name);

// The registration name of a start: a given name stays unchanged; otherwise the object's own name
// ("VxFile" when that is empty too) made safe for system object names.
std::u16string VxPlaylistStartName(LPCWSTR given, LPCWSTR own);
