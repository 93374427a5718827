// What the player tests over real clips share: the generated clips' command and a picture's MD5.
#pragma once
#include <memory>
#include <string>

#include "AvStandIns.h"

namespace nvkit::testing {

// The ffmpeg command that writes a 2 s 160x120 clip to `path`: H.264 with B-frames, its pictures'
// hue turned by `hue` degrees, and a `frequency` Hz tone as 48 kHz 16-bit stereo PCM.
inline std::string TestClipCommand(const std::string& path, int hue, int frequency) {
  return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2,hue=h=" +
         std::to_string(hue) + " -f lavfi -i sine=frequency=" + std::to_string(frequency) +
         ":sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast -bf 2 -g 25 -pix_fmt yuv420p -c:a pcm_s16le "
         "-ac 2 " + path;
}

// A picture's MD5 as `ffmpeg -f framemd5` writes it; empty for a unit that is no frame.
inline std::string Md5Of(const std::shared_ptr<const IMediaUnit>& unit) {
  const auto frame = QueryConstPtr<IMediaFrame>(unit);
  if (!frame) return {};
  const std::string line = AvHashOutput::FrameLine(*frame, 0);
  return line.substr(line.rfind(',') + 1);
}

}  // namespace nvkit::testing
