// Font files are read from copies of their bytes in sealed memory, never through a map of the file
// itself: a file overwritten in place (cp truncates it first) takes the pages from under a map, and
// the next glyph read from them ends the process; a file of the same size with other content
// changes a face that its reader already parsed. A copy follows its file: a file whose device,
// inode, size, modification or change time differ from the copy's is copied again.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>

namespace gdi {

// What tells one state of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;  // -1 for a file that is not there
  timespec modified{}, changed{};
  bool operator==(const FileIdentity& other) const;
};

// One state of a font file, in memory that nobody can change, for as long as it is referenced.
class FontCopy {
 public:
  ~FontCopy();
  FontCopy(const FontCopy&) = delete;
  FontCopy& operator=(const FontCopy&) = delete;

  // The file's bytes as they are now; a copy without bytes for a file that cannot be read.
  static std::shared_ptr<const FontCopy> Make(const std::string& file);

  const FileIdentity& Identity() const { return m_identity; }
  const unsigned char* Bytes() const { return m_bytes; }
  size_t Size() const { return m_size; }
  // A name under which libraries that open font files by name read the copy
  // ("/proc/self/fd/N"); empty for a copy without bytes, or where /proc is not there.
  const std::string& Path() const { return m_path; }

 private:
  FontCopy() = default;
  bool Fill(int file);

  FileIdentity m_identity;
  int m_memory = -1;  // the sealed memory file
  const unsigned char* m_bytes = nullptr;
  size_t m_size = 0;
  std::string m_path;
};

// Whether a font file's name is that of a copy (FontCopy::Path).
bool IsFontCopyPath(const std::string& file);

// The file's identity as it is now (one stat).
FileIdentity IdentityOf(const std::string& file);

// The latest copy of the file: the one made before while the file is unchanged (one stat), a new
// one once it changed.
std::shared_ptr<const FontCopy> FontCopyOf(const std::string& file);

}  // namespace gdi
