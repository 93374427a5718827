/*
 * Splits a writer's target into the local files it names and tests them against symbolic links and
 * a list of permitted root folders. Stream addresses drop out during the split, so the later
 * checks see files only. For the root check each file is resolved first and its folder is then
 * compared with each resolved root.
 */
#include "Base/VxWriteTargets.h"

#include "win/utf.h"

namespace {

bool IsSchemeChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
         c == u'-' || c == u'.';
}

// Compares whole parts, so "/data/rec2" is not inside "/data/rec", while a folder equal to the
// root counts as inside.
bool Inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // the empty part after a trailing "/"
    if (f == folder.end() || *f != *r) return false;
  }
  return true;
}

}  // namespace

bool WriteTargetIsAddress(std::u16string_view target) {
  const size_t colon = target.find(u':');
  if (colon == std::u16string_view::npos || colon < 2 || target.substr(colon, 3) != u"://") return false;
  for (char16_t c : target.substr(0, colon))
    if (!IsSchemeChar(c)) return false;
  return true;
}

std::u16string_view WriteTargetFileOf(std::u16string_view target) {
  if (target.substr(0, 5) == u"file:") target.remove_prefix(5);
  return WriteTargetIsAddress(target) ? std::u16string_view() : target;
}

std::vector<std::u16string> WriteTargetFiles(std::u16string_view target) {
  std::vector<std::u16string> files;
  for (size_t start = 0;;) {
    const size_t bar = target.find(u'|', start);
    const std::u16string_view file = WriteTargetFileOf(target.substr(start, bar - start));
    if (!file.empty()) files.emplace_back(file);
    if (bar == std::u16string_view::npos) return files;
    start = bar + 1;
  }
}

bool FileIsSymbolicLink(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling one is still found.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec));
}

std::u16string WriteTargetLinkedFile(std::u16string_view target) {
  for (const std::u16string& file : WriteTargetFiles(target))
    if (FileIsSymbolicLink(std::filesystem::path(corvane::win::ToUtf8(file)))) return file;
  return {};
}

std::vector<std::u16string> WriteRootsOf(std::u16string_view list) {
  std::vector<std::u16string> roots;
  for (size_t start = 0;;) {
    const size_t colon = list.find(u':', start);
    const std::u16string_view root = list.substr(start, colon - start);
    if (!root.empty()) roots.emplace_back(root);
    if (colon == std::u16string_view::npos) return roots;
    start = colon + 1;
  }
}

std::filesystem::path WriteTargetResolved(std::u16string_view file) {
  const std::filesystem::path path(corvane::win::ToUtf8(file));
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? std::filesystem::absolute(path).lexically_normal() : resolved;
}

bool InsideWriteRoots(const std::filesystem::path& folder, const std::vector<std::u16string>& roots) {
  std::error_code ec;
  for (const std::u16string& root : roots) {
    // canonical needs an existing path: a root that cannot be resolved is skipped, and the next
    // call sets ec afresh. With no roots, every folder is outside.
    const std::filesystem::path realRoot = std::filesystem::canonical(corvane::win::ToUtf8(root), ec);
    if (!ec && Inside(folder, realRoot)) return true;
  }
  return false;
}

std::filesystem::path WriteTargetOutsideFile(std::u16string_view target, const std::vector<std::u16string>& roots) {
  for (const std::u16string& file : WriteTargetFiles(target)) {
    std::filesystem::path resolved = WriteTargetResolved(file);
    if (!InsideWriteRoots(resolved.parent_path(), roots)) return resolved;
  }
  return {};
}
