// The track origin of an MXF file: the edit units of pre-charge that its timeline tracks hold
// before their zero point, read from the header metadata (FFmpeg does not report it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::fileffm {

// The origin in seconds of the timeline tracks whose edit rate is `frameRate` (any track when
// it is 0): the largest found, 0 when none is set or the bytes are not MXF header metadata.
double MxfTrackOrigin(const uint8_t* data, size_t size, double frameRate);
// The same from the start of a file.
double MxfTrackOriginOfFile(const std::string& path, double frameRate);

}  // namespace corvane::fileffm
