// The recording of an output: every buffer it shows, as a NUT file (the picture as rawvideo in the
// output's memory format when the muxer has one for it, and the HANC audio as 32-bit PCM of the
// channels the first buffer carried) and a text list beside it (path + ".md5"), one line a buffer:
//   <n> video=<md5> audio=<md5 of the samples> samples=<sample frames> tc=<timecode word 0, hex>
//       vanc=<line>:<DID>/<SDID>,... <line>:...      (the packets found on each VANC line)
#pragma once
#include <memory>
#include <string>

#include "BfKitControl.h"

namespace BfKit::Sim {

struct Mode;

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void Shown(const BfShownFrame& frame) = 0;
};

// A recorder for an output set up for `mode` in `memoryFormat` (without `video` the file keeps
// the sound only); the file is written from the first buffer shown and complete once the
// recorder is gone.
std::unique_ptr<Recorder> RecorderMake(const std::string& path, const Mode& mode, int memoryFormat, bool video);

// The packets of one VANC line of a v210 buffer of `mode` (every sample for SD, the luma ones
// otherwise) as "DID/SDID" texts in two hex digits, comma-separated; empty without one.
std::string VancLinePackets(const std::vector<BYTE>& vanc, const Mode& mode, unsigned line);

}  // namespace BfKit::Sim
