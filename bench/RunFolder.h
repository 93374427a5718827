// A folder of a bench run's own in the temporary folder ("<prefix>-XXXXXX"), removed with all it
// holds when the object goes: at the end of its scope, or of the program for a static one
// (std::exit too). A folder that cannot be made ends the program.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A new folder "<prefix>-XXXXXX" in the temporary folder (TMPDIR, else /tmp), left to the caller;
// a folder that cannot be made ends the program.
inline std::string TempFolderMake(const std::string& prefix) {
  std::string path = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(path.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return path;
}

class RunFolder {
 public:
  explicit RunFolder(const std::string& prefix) : path_(TempFolderMake(prefix)) {}
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  std::filesystem::path Path() const { return path_; }

 private:
  std::string path_;
};
