// The file object's persisted description: what its save writes into a description node (the
// file node's settings, the path relative to the description file, loop, formats, the object
// settings, the name, in and out points) and what its load takes back, with the rewriting of
// timecode texts of open parameters into seconds.
#pragma once
#include <optional>
#include <string>

#include "TypeLib/VxTypes.h"
#include "VxFileDefaults.h"

// A path is a URL when its first ":" is followed by "//".
bool VxFileIsUrl(LPCWSTR path);
// "C:\..." or "C:/..." (a letter, ":" and a separator) or "\\" and a letter, digit or "." (at least
// four characters), or a path of this platform's file system ("/..." ).
bool VxFileIsAbsolute(LPCWSTR path);

// The media path as stored in a description saved to `descriptionPath`: relative to the
// description's folder ("..\" per folder up) when the description path is absolute or a URL and
// both share a folder; otherwise unchanged. With `rootCounts` the root folder "/" that two paths of
// this platform's file system share counts as a shared folder (else they must share more).
std::u16string VxFileRelativePath(const std::u16string& mediaPath, LPCWSTR descriptionPath, bool rootCounts = false);
// The stored path resolved against the description file it was loaded from; unchanged when no
// description path is given, the stored path is a generated picture ("colorbars", a colour name),
// a URL or absolute, the description path is neither absolute nor a URL, or there are more "..\"
// than folders.
std::u16string VxFileResolvePath(const std::u16string& storedPath, LPCWSTR descriptionPath);

// The object settings that a description neither saves nor loads.
extern const LPCWSTR kVxFileUnsavedObjectKeys[];  // null-terminated, 11 keys

// What a save writes besides the nodes.
struct VxFileDescriptionSource {
  std::u16string path;                          // the current media path
  LPCWSTR descriptionPath = nullptr;            // the description file, or none
  std::u16string objectName;                    // empty: none
  std::optional<VX_VID_PROPS> overrideVideo;    // the override video format, when read
  std::optional<VX_VID_PROPS> inputVideo;       // the input video format, when read
  // In and out points: as timecode texts when the object holds timecodes, else in seconds.
  bool timecodes = false;
  std::u16string tcIn, tcOut, tcStart;          // tcOut empty: no out point given
  double in = 0, out = 0;
};

// Fills the description node: a copy of the file node without what follows, then "path", "loop",
// the video formats, the child "object" (the object node without the unsaved keys), the name and
// the in and out points. The audio track settings (child "audio") are the audio part's.
void VxFileDescriptionSave(const VxFileNodes& nodes, const VxFileDescriptionSource& source, const XMLNodePtr& description);

// The path to open for a description (resolved), after the object settings of its child
// "object" were copied over the object node (the unsaved keys left as they are).
// E_INVALIDARG when the description has no "path".
HRESULT VxFileDescriptionLoad(const VxFileNodes& nodes, const XMLNodePtr& description, LPCWSTR descriptionPath,
                              std::u16string& openPath);

// Rewrites "in", "out" and "duration" of open parameters given as timecode texts ("00:00:10:00")
// into seconds at the rate (25 when not above 0). The "tc_start" form is the timecode part's.
void VxFileTimecodesToSeconds(const XMLNodePtr& parameters, double rate);
