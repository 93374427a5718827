// ffmpeg's framemd5 of a clip, for tests that hold decoded pictures against ffmpeg's own.
#pragma once
#include <string>
#include <vector>

#include "support/Support.h"

namespace corvane::test {

// The MD5s (hex) of ffmpeg's framemd5 output for `args` (inputs, maps, filters, pixel format), in order.
inline std::vector<std::string> FfmpegFramemd5(const std::string& args) {
  std::string text;
  std::vector<std::string> out;
  if (!RunCommand("ffmpeg -nostdin -v error " + args + " -f framemd5 -", &text)) return out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string last = line.substr(line.rfind(',') + 1);
    out.push_back(last.substr(last.find_first_not_of(' ')));
  }
  return out;
}

}  // namespace corvane::test
