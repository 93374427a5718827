/*
 * Decides whether a path named by a client may be written and makes up the name under which a
 * replacement is first stored.
 */
#include "EnginePaths.h"

#include <atomic>
#include <random>
#include <stdexcept>

#include "EngineWriterTargets.h"
#include "win/utf.h"

namespace corvane::engine {
namespace fs = std::filesystem;

void WriteRootsCheck(const fs::path& folder, const std::vector<std::u16string>& roots, const std::string& file) {
  if (!InsideWriteRoots(folder, roots))
    throw std::runtime_error("File is outside the folders the engine may write: " + file);
}

void LinkRefused(const std::string& file) { throw std::runtime_error("File is a symbolic link: " + file); }

fs::path CheckWritableFile(const std::u16string& file, const std::vector<std::u16string>& roots) {
  const std::string text = win::ToUtf8(file);
  const fs::path path(text);
  if (text.empty() || !path.is_absolute() || !path.has_filename())
    throw std::runtime_error("Not an absolute file path: " + text);
  std::error_code ec;
  // Resolves the folder alone, since the file itself need not exist yet.
  const fs::path folder = fs::canonical(path.parent_path(), ec);
  if (ec || !fs::is_directory(folder, ec)) throw std::runtime_error("Folder does not exist: " + text);
  FileRootsCheck(file, roots);
  // Joins the resolved folder with the last part, so that the caller writes to the place found
  // above and does not follow links in the folder path again.
  return folder / path.filename();
}

fs::path SiblingTempName(const fs::path& target) {
  // The counter separates names within the process, the random number those of different
  // processes. "clip.mp4" gives ".clip-<random>-0.mp4" in the same folder, which keeps the later
  // rename on one volume.
  static std::atomic<unsigned> serial{0};
  thread_local std::mt19937 random{std::random_device{}()};
  const std::string stem = "." + target.stem().string() + "-" + std::to_string(random()) + "-" +
                           std::to_string(serial.fetch_add(1));
  return target.parent_path() / (stem + target.extension().string());
}

}  // namespace corvane::engine
