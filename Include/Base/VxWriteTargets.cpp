#include "Base/VxWriteTargets.h"

#include "win/utf.h"

namespace {

bool IsSchemeChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
         c == u'-' || c == u'.';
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
  return std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec));
}

std::u16string WriteTargetLinkedFile(std::u16string_view target) {
  for (const std::u16string& file : WriteTargetFiles(target))
    if (FileIsSymbolicLink(std::filesystem::path(corvane::win::ToUtf8(file)))) return file;
  return {};
}
