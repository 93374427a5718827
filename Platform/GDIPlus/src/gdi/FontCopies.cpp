/*
 * Keeps the latest copy of each font file by name and hands it out while a stat gives the same
 * identity. Otherwise the file's bytes go into a memory file, which is sealed and mapped read
 * only. Callers share a copy by shared_ptr, so one replaced in the table lives until its last
 * holder lets go. A file that cannot be read gives a copy of size zero, kept the same way and
 * tried again once the identity differs.
 */
#include "FontCopies.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace gdi {

namespace {

constexpr char kCopyFolder[] = "/proc/self/fd/";

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

FileIdentity IdentityFrom(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Copies the open file into the memory file, up to `size` bytes or the file's end if it is now
// shorter; the bytes copied.
size_t CopyInto(int file, int memory, size_t size) {
  if (size == 0 || ftruncate(memory, static_cast<off_t>(size)) != 0) return 0;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (map == MAP_FAILED) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(file, static_cast<char*>(map) + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  // Must come before Fill adds its seals: F_SEAL_WRITE is refused while a writable shared map
  // exists.
  munmap(map, size);
  // Cuts off the unread tail: of 1000 bytes expected and 600 read, 600 stay, with no zeros after
  // them.
  if (done < size && ftruncate(memory, static_cast<off_t>(done)) != 0) return 0;
  return done;
}

// The latest copy of each file asked for.
class Copies {
 public:
  std::shared_ptr<const FontCopy> Of(const std::string& file) {
    const FileIdentity now = IdentityOf(file);
    {
      std::lock_guard hold(m_lock);
      const auto found = m_latest.find(file);
      if (found != m_latest.end() && found->second->Identity() == now) return found->second;
    }
    // Made without the lock, so a slow copy holds up no other file. Two threads may both copy one
    // file; the last stored stays in the table.
    std::shared_ptr<const FontCopy> made = FontCopy::Make(file);
    std::lock_guard hold(m_lock);
    m_latest[file] = made;
    return made;
  }

 private:
  std::mutex m_lock;
  std::map<std::string, std::shared_ptr<const FontCopy>> m_latest;
};

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

bool IsFontCopyPath(const std::string& file) { return file.rfind(kCopyFolder, 0) == 0; }

FileIdentity IdentityOf(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? IdentityFrom(st) : FileIdentity{};
}

std::shared_ptr<const FontCopy> FontCopy::Make(const std::string& file) {
  std::shared_ptr<FontCopy> copy(new FontCopy);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    copy->m_identity = IdentityOf(file);
  } else {
    // Taken from the open descriptor, so it describes the file being read even if the name now
    // leads to another.
    copy->m_identity = IdentityFrom(st);
    // Fill can fail after setting the size, so it is reset here: a size above zero means mapped
    // bytes.
    if (!S_ISREG(st.st_mode) || !copy->Fill(fd)) copy->m_size = 0;
  }
  if (fd >= 0) close(fd);
  return copy;
}

bool FontCopy::Fill(int file) {
  if (m_identity.size <= 0) return false;
  m_memory = memfd_create("corvane-font", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (m_memory < 0) return false;
  m_size = CopyInto(file, m_memory, static_cast<size_t>(m_identity.size));
  if (m_size == 0) return false;
  if (fcntl(m_memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return false;
  void* map = mmap(nullptr, m_size, PROT_READ, MAP_SHARED, m_memory, 0);
  if (map == MAP_FAILED) return false;
  m_bytes = static_cast<const unsigned char*>(map);
  // Without /proc the copy has no name, and is read by its bytes alone.
  const std::string path = kCopyFolder + std::to_string(m_memory);
  if (access(path.c_str(), R_OK) == 0) m_path = path;
  return true;
}

// Closing the descriptor also ends the name in Path(), so whoever uses that name must hold the
// copy.
FontCopy::~FontCopy() {
  if (m_bytes) munmap(const_cast<unsigned char*>(m_bytes), m_size);
  if (m_memory >= 0) close(m_memory);
}

std::shared_ptr<const FontCopy> FontCopyOf(const std::string& file) {
  // Never destroyed: a call during the process's exit still finds its copy.
  static Copies* copies = new Copies;
  return copies->Of(file);
}

}  // namespace gdi
