// Where a property of the file object is read from or written to, and what a change of a
// file-level setting does at once: the key tables and the decisions the object's property
// methods take, over the object's tree. The object itself carries them out against its chains,
// preview object and format slots.
#pragma once
#include <string>

#include "VxFileDefaults.h"

// ---- key tables ----
bool VxFileIsPreviewKey(LPCWSTR key);           // the 22 preview keys, exact case
bool VxFileIsLiveChainKey(LPCWSTR key);         // "file::info::kbps_avg" ..., exact case
bool VxFileIsVideoOverrideKey(LPCWSTR key);     // "file::interlace" ..., any case
bool VxFileIsChainKey(LPCWSTR key);             // "file::audio_track" ..., any case
bool VxFileIsSharedConversionKey(LPCWSTR key);  // "object::scaling_quality" ..., any case
bool VxFileIsVideoTransformKey(LPCWSTR key);    // "object::crop", "file::crop", "object::mirror", "object::rotate"

// The key without its first segment ("file::info::kbps_avg" -> "info::kbps_avg"); the key itself
// when it has only one.
std::u16string VxFileKeyRest(LPCWSTR key);

// Whether the chain converts formats itself: "file::qvreader.convert_format" is true or the
// source is an image.
bool VxFileIsReaderConversion(const VxFileNodes& nodes, bool imageSource);

// ---- writing ----
enum eVxFileSetRoute : INT {
  eVxFSR_Store = 0,       // the shared store, then the change
  eVxFSR_FastRewind = 1,  // "_fast_rewind_": sets the object's flags, stores nothing
  eVxFSR_CropToFile = 2,  // "object::crop" goes to the chains as "crop" and is stored as "file::crop"
};
// How PropsSet takes a key.
eVxFileSetRoute VxFilePropsSetRoute(LPCWSTR key, const VxFileNodes& nodes, bool readerConversion);

// ---- reading ----
enum eVxFileGetRoute : INT {
  eVxFGR_Stored = 0,
  eVxFGR_HostPid = 1,       // "object::vxserver_pid": the current chain's decoder host
  eVxFGR_HostPidLoop = 2,   // "object::vxserver_pid.loop": the opposite chain's host
  eVxFGR_Preview = 3,       // the preview object's value (when one exists)
  eVxFGR_Chain = 4,         // the current chain's value of VxFileKeyRest(key) (when one exists)
  eVxFGR_StartTimecode = 5, // stored, else "file::info::start_timecode"
  eVxFGR_Crop = 6,          // the chain's "crop" when not empty, else the stored "file::crop"
};
// How PropsGet answers a key (after the delay object's hook).
eVxFileGetRoute VxFilePropsGetRoute(LPCWSTR key, const VxFileNodes& nodes, bool readerConversion);
// The stored start timecode, or the information's when none was set.
std::u16string VxFileStartTimecode(const VxFileNodes& nodes, bool* own);

// ---- applying a change ----
enum eVxFileChange : INT {
  eVxFC_None = 0,
  eVxFC_ImgStub,          // "file::img_stub": reload the picture shown for audio-only files
  eVxFC_ExternalAudio,    // "object::external_audio...": set up, update or clear external audio
  eVxFC_InternalReceiver, // "internal_receiver": cache it
  eVxFC_ActiveFrc,        // "active_frc": cache it
  eVxFC_VideoOverride,    // rebuild the override video format from the file node
  eVxFC_ChainKey,         // write to the current chain, then keep the track selection in range
  eVxFC_StartTimecode,    // hand the start timecode to the timecode part
  eVxFC_AllChains,        // write the key without its prefix to every chain
};
// What the change of a key does besides storing it; the steps that follow for every key are
// given by the flags.
struct VxFileChangeRoute {
  eVxFileChange change = eVxFC_None;
  std::u16string chainKey;     // the key the chains receive
  bool externalAccess = false; // register or revoke the object in the running object table
  bool releaseVideoFilter = false;
  bool preview = false;        // also written to the preview object
  bool videoTransform = false; // re-send the paused picture
};
VxFileChangeRoute VxFileChangeRouteGet(LPCWSTR key, LPCWSTR value);

// Keeps a track or program selection in range after "file::audio_track", "file::video_track",
// "file::subtitle_track" or "file::ts_program" changed: a selection at or past the count of
// "info::audio_tracks" (and the like) becomes count - 1, or, without any, empty ("-1" for the
// subtitle track). False for any other key.
bool VxFileSelectionClamp(const VxFileNodes& nodes, LPCWSTR key);
