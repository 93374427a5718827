// Media of the FFmpeg wrapper tests: clips made by ffmpeg into the program's temporary folder,
// inputs opened over them, and ffmpeg's own framemd5 lines to compare with.
#pragma once
#include <string>
#include <vector>

#include "src/av_wrappers/av_base.h"
#include "src/av_wrappers/av_compat.h"
#include "support/Support.h"

namespace nvkit::av_lib::test {

// A clip made once per program run by `ffmpeg -v error -y <args> FILE` under the name; its path, or
// empty when ffmpeg failed.
inline std::string ClipMake(const std::string& name, const std::string& args) {
  const std::string path = (corvane::test::ProgramTempDir() / name).string();
  if (std::filesystem::exists(path)) return path;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error -y " + args + " '" + path + "'")) return {};
  return path;
}

inline AVFormatInputPtr InputOpen(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {};
  AVFormatInputPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return {};
  return input;
}

// ffmpeg's framemd5 lines of the input without their header: "stream, dts, pts, duration, size, md5".
inline std::vector<std::string> FramemdLines(const std::string& args) {
  std::string text;
  std::vector<std::string> lines;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error " + args + " -f framemd5 -", &text)) return lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] != '#') lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace nvkit::av_lib::test
