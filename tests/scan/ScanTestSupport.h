// Shared parts of the scan program's tests: runs of the program, media made with ffmpeg once per
// test run, and ffprobe's view of them.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::test::scan {

struct VelmarRun {
  int exitCode = -1;   // 128 + signal when killed, -1 when it did not end in time
  std::string output;  // standard output
};
// Runs build/bin/Velmar with the arguments in `folder` (the current one when empty); stops it
// after `timeoutSeconds`.
VelmarRun Velmar(const std::vector<std::string>& args, const std::filesystem::path& folder = {},
           int timeoutSeconds = 60);

// A folder of its own for the test, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A file made by ffmpeg with the arguments (inputs, codecs, output options) into the run's media
// folder, once per test run; empty when ffmpeg failed.
std::filesystem::path Media(const std::string& name, const std::string& args);

// `ffprobe -show_format -show_streams -of json` of a file.
nlohmann::json Probe(const std::filesystem::path& file);

// The first `bytes` of a file as a new file.
std::filesystem::path Truncated(const std::filesystem::path& file, const std::filesystem::path& to, size_t bytes);

}  // namespace corvane::test::scan
