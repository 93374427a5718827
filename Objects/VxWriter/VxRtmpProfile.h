// The encoder profile of the RTMP output: the live encoder's XML document (root
// flashmedialiveencoder_profile) built from the source's format, the two capture device names and
// the destination's parameters (`config`, the writer's props line), its output section rebuilt
// from the destination name at every start, the encoder's identity for its stop command, and the
// profile file. The tree keeps what a build does not touch (an earlier build, a loaded file).
#pragma once
#include <string>

#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "objbase.h"

// Full: every element the parameters give; Device: only the preset, the devices and their
// crossbar inputs (for a profile the user gave as a file).
enum class eRtmpProfileMode { Full, Device };

struct RtmpCapture {
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  std::u16string videoDevice, audioDevice;
};

// The user name and password a destination URL carried, either may be absent.
struct RtmpCredentials {
  bool hasUser = false, hasPassword = false;
  std::u16string user, password;
};

// kbit/s of a bitrate text: its leading digits, times 1024 with "K", else times 1048576 with "M",
// divided by 1024; `fallback` for 0 ("500K" 500, "2M" 2048, "800000" 781).
int BitrateKbpsParse(LPCWSTR text, int fallback);

HRESULT RtmpProfileBuild(const XMLNodePtr& profile, const XMLNodePtr& config, const RtmpCapture& capture,
                         eRtmpProfileMode mode);
// Rewrites the output section from `destination` ("rtmp://host/app/stream", a file, or both
// joined by "|"); E_UNEXPECTED without a destination.
HRESULT RtmpProfileOutputSet(const XMLNodePtr& profile, const XMLNodePtr& config, LPCWSTR destination,
                             RtmpCredentials* credentials);
// The encoder's identity: the URL, "+" and the first stream's name; without RTMP the file path.
std::u16string RtmpEncoderUid(const XMLNodePtr& profile);
// Writes the profile's XML text as UTF-16 code units; E_UNEXPECTED for an empty text.
HRESULT RtmpProfileSave(const XMLNodePtr& profile, LPCWSTR path);
