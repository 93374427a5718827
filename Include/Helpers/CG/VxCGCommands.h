// The "cg" object command of playlists and file objects: loading a character generator
// configuration, showing or scheduling a composition or item, changing an item's text or
// properties, and starting a timeline, on the object's character generator plug-in.
#pragma once
#include "TypeLib/ZRCHARGENLib.h"
#include "XML/XMLNode.h"

// Runs the command's keyed parameters on `charGen` (the first plug-in of the object's chain that
// answers IZrCharGen, or none). `basePath` (the playlist's document path, or none) makes relative
// configuration paths absolute. E_ACCESSDENIED, with nothing called, without a plug-in that also
// answers IZrCharGenSchedule; otherwise S_OK whatever the plug-in answers. `params` is consumed.
HRESULT CGCommandExecute(IZrCharGen* charGen, LPCWSTR basePath, XMLNodePtr params);

namespace CG {
// Seconds to whole milliseconds, half away from zero.
LONG Msec(double seconds);
// `path` made absolute against the folder of `basePath` (an absolute path or URL stays; without a
// base path the path stays).
CComBSTR PathAbsolute(LPCWSTR path, LPCWSTR basePath);
}  // namespace CG
