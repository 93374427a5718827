/*
 * Rejects unusable writer input by throwing, and leaves path splitting and resolving to the
 * write-target helpers. TargetRootsCheck passes each local file of a target to FileRootsCheck,
 * which compares its folder with the write roots. WriterFolderCheck tests a folder by really
 * making a file there, and WriterBitrateCheck parses the rate text. No function keeps state
 * between calls.
 */
#include "EngineWriterTargets.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Base/VxWriteTargets.h"
#include "EnginePaths.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

// Makes and removes a file in `folder`; the error number when that fails, else 0.
int ProbeFolder(const fs::path& folder) {
  // mkstemp writes the chosen name over the X's, so the string must be writable and unlink below
  // gets the real name.
  std::string name = (folder / ".corvane-writer-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return errno;
  close(fd);
  unlink(name.c_str());
  return 0;
}

// The rate of a bit-rate text in bits/s; false when the text is no number with an optional k, M
// or G after it.
bool BitsPerSecond(const std::string& text, double* rate) {
  if (text.empty()) return false;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  switch (*end) {
    case 'k': case 'K': value *= 1e3; ++end; break;
    case 'm': case 'M': value *= 1e6; ++end; break;
    case 'g': case 'G': value *= 1e9; ++end; break;
    default: break;
  }
  *rate = value;
  // Anything left after the one optional letter fails the text: "1.5M" gives 1500000, while
  // "500kb" stops at the b.
  return *end == 0;
}

}  // namespace

fs::path WriterFileOf(std::u16string_view target) {
  const std::u16string_view file = WriteTargetFileOf(target);
  return file.empty() ? fs::path() : WriteTargetResolved(file);
}

void FileRootsCheck(std::u16string_view file, const std::vector<std::u16string>& roots) {
  const fs::path given(win::ToUtf8(file));
  // A link is refused as one, wherever it leads: its folder is checked, not the link's target.
  const bool link = FileIsSymbolicLink(given);
  const fs::path resolved = link ? WriteTargetResolved(win::ToUtf16(given.parent_path().string())) / given.filename()
                                 : WriteTargetResolved(file);
  // The roots are checked before the link is refused, so a link outside them is reported as
  // outside, not as a link.
  WriteRootsCheck(resolved.parent_path(), roots, resolved.string());
  if (link) LinkRefused(given.string());
}

void TargetRootsCheck(std::u16string_view target, const std::vector<std::u16string>& roots) {
  for (const std::u16string& file : WriteTargetFiles(target)) FileRootsCheck(file, roots);
}

void WriterFolderCheck(const fs::path& file) {
  const fs::path folder = file.parent_path();
  // With an error code is_directory does not throw; a folder that cannot be examined counts as
  // missing.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw std::runtime_error("Folder does not exist: " + folder.string());
  if (const int error = ProbeFolder(folder))
    throw std::runtime_error("No file can be made in the folder " + folder.string() + ": " + std::strerror(error));
}

std::u16string ConfigLineValue(std::u16string_view line, std::u16string_view key) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"line");
  if (node.IsEmpty() || line.empty()) return {};
  const std::u16string text(line);
  static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())
      ->AttributesMultipleSet(text.c_str(), nullptr, false, eVxUT_Update, true);
  CComBSTR value;
  XMLParse::PropsGetStr(node.Peek(), std::u16string(key).c_str(), value);
  // A key that was not found leaves m_str null, from which no string may be built.
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

void WriterBitrateCheck(std::u16string_view text, std::u16string_view codecDefault, std::string_view stream) {
  if (text.empty() || (text == u"0" && codecDefault == u"0")) return;
  const std::string given = win::ToUtf8(text);
  double rate = 0;
  // Both limits are included, so "10G" passes. The comparisons also stop the "inf" and "nan" that
  // strtod accepts.
  if (BitsPerSecond(given, &rate) && rate >= 1 && rate <= kWriterBitrateMax) return;
  throw std::invalid_argument("The " + std::string(stream) + " bit rate " + given +
                              " is not a number of bits/s from 1 to 10G");
}

}  // namespace corvane::engine
