// The "info" tree of an open input: container, duration, bit rate, tracks with their codecs,
// sizes, rates, field order, channels and languages, and the start timecode.
#pragma once
#include <string>

#include "FFMInput.h"
#include "XML/XMLNode.h"

namespace corvane::fileffm {

// The video layout that a stream header declares, as the system's interlace value.
eVxInterlace InterlaceOf(AVFieldOrder order);

// The start timecode that the container carries (its own tag, else a track's tag: MOV/MP4
// timecode tracks, MXF material packages); empty when none.
std::string ContainerTimecode(const AVFormatContext* fmt);
// The timecode of a decoded frame's stream header (H.264 picture timing, MPEG-2 group of
// pictures); empty when it carries none.
std::string FrameTimecode(const AVFrame* frame, AVRational rate);

struct InfoExtras {
  bool network = false;
  std::string startTimecode;  // as found (container or first frame)
  double duration = 0.0;      // the duration reported (seconds)
};

// Rewrites `root`'s "info" child from the input.
void InfoFill(const XMLNodePtr& root, const CFFMInput& input, const InfoExtras& extras);

}  // namespace corvane::fileffm
