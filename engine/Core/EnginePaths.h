// Where clients may make the engine write: folders inside the write roots.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "Base/VxWriteTargets.h"

namespace corvane::engine {

// Throws "File is outside the folders the engine may write: <file>" (an error reply) unless the
// resolved `folder` of `file` lies in one of the roots.
void WriteRootsCheck(const std::filesystem::path& folder, const std::vector<std::u16string>& roots,
                     const std::string& file);

// Throws "File is a symbolic link: <file>" (an error reply): the engine writes no file whose last
// part is a link (dangling or not), which may lead out of the write roots.
[[noreturn]] void LinkRefused(const std::string& file);

// The file a client names for the engine to write: an absolute path whose folder exists inside the
// write roots and whose last part is no symbolic link. Throws (an error reply) otherwise.
std::filesystem::path CheckWritableFile(const std::u16string& file, const std::vector<std::u16string>& roots);

// Writes `target` by having `write` fill a new file beside it (same extension), renamed over the
// target afterwards, so that an existing file is replaced, never written through. The answer of
// `write`; the new file is removed when it fails.
template <class Write>
auto ReplaceFile(const std::filesystem::path& target, Write write) -> decltype(write(target));

// A free name beside `target` for ReplaceFile's new file.
std::filesystem::path SiblingTempName(const std::filesystem::path& target);

template <class Write>
auto ReplaceFile(const std::filesystem::path& target, Write write) -> decltype(write(target)) {
  const std::filesystem::path temp = SiblingTempName(target);
  const auto result = write(temp);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(temp, ec)) return result;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("Cannot replace " + target.string());
  }
  return result;
}

}  // namespace corvane::engine
