/*
 * Supplies the text, path, file-status and module-lookup helpers that the Windows-style calls rest
 * on, working on native '/' paths. Module lookup is a chain: LocateModuleFile chooses the folders,
 * FindInFolder tries the exact name and then scans the folder, and only regular files count.
 * Failures come back as an empty string, false or a Win32 code, and FailPath alone sets the last
 * error. The only state kept is the executable's path, read once.
 */
#include "system/SystemUtil.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "win/errnomap.h"
#include "win/file.h"

namespace corvane::win::sys {

bool AsciiCaseEqual(std::string_view a, std::string_view b) {
  // Equal lengths make the indexing below valid for both. Bytes outside A-Z must match exactly, so
  // accented letters in UTF-8 stay case-sensitive.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool AsciiEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && AsciiCaseEqual(text.substr(text.size() - suffix.size()), suffix);
}

DWORD CopyOutOrSize(std::u16string_view text, char16_t* buffer, DWORD size) {
  const size_t need = text.size() + 1;
  // "abc" needs 4: with size 3 the result is 4 and nothing is written, with size 4 it is 3 and the
  // text is copied.
  if (!buffer || need > size) return static_cast<DWORD>(need);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// The result is a view into the argument, so it must not outlive the string behind it.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing separators are already gone, so "/a/b//" gives "/a", not "/a/b".
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty folder adds no separator; otherwise a relative name would turn into one at the root.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string CurrentDirectory() {
  std::vector<char> buf(512);
  while (!getcwd(buf.data(), buf.size())) {
    // Only ERANGE means the buffer was too small. For other errors, such as a current folder that
    // was deleted, growing would not help, so the root is returned.
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Works on the text alone: "/a/./b/../c/" gives "/a/c/". Symbolic links are not followed, so ".."
// after a link drops the link's name, not its target's last folder.
std::string FullPath(std::string_view path) {
  const std::string abs = (!path.empty() && path[0] == '/') ? std::string(path) : JoinPath(CurrentDirectory(), path);
  // Noted now because the split below drops empty parts, and the final separator with them.
  const bool trailing = abs.size() > 1 && abs.back() == '/';
  // The parts are views into abs, which must stay unchanged until the result is built.
  std::vector<std::string_view> parts;
  std::string_view rest(abs);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) return "/";
  if (trailing) out += '/';
  return out;
}

DWORD PathErrorFromErrno(int err, const std::string& path) {
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (err != ENOENT) return Win32ErrorFromErrno(err);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  const std::string parent = DirName(path);
  // ENOENT does not say which part is missing, so the parent is checked: if it is a folder, only
  // the last name was absent.
  return (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

BOOL FailPath(int err, const std::string& path) {
  SetLastError(PathErrorFromErrno(err, path));
  return FALSE;
}

bool StatFacts(int dirFd, const char* path, int flags, FileFacts* facts) {
  struct statx sx {};
  // On failure the caller's facts stay untouched, and errno from statx is left for the caller to
  // translate.
  if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  auto ticks = [](const statx_timestamp& t) { return TicksFromUnix(t.tv_sec, t.tv_nsec); };
  facts->mode = sx.stx_mode;
  facts->size = sx.stx_size;
  facts->accessed = ticks(sx.stx_atime);
  facts->written = ticks(sx.stx_mtime);
  // stx_mask tells whether the file system really supplied a birth time; without that bit the
  // field carries no meaning.
  facts->created = (sx.stx_mask & STATX_BTIME) ? ticks(sx.stx_btime) : facts->written;
  return true;
}

DWORD AttributesOf(int dirFd, const char* name, unsigned mode, std::string_view baseName) {
  DWORD attributes = 0;
  // For other files the permission bits are tested first, then access with the effective user, so
  // a file that others may write but this process may not also shows as read-only.
  if (S_ISDIR(mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;  // Windows does not honour read-only on folders
  } else if (ModeIsReadOnly(mode) || faccessat(dirFd, name, W_OK, AT_EACCESS) != 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (!baseName.empty() && baseName[0] == '.' && baseName != "." && baseName != "..")
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it appears just when no other attribute is
  // set.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool MaskMatch(std::u16string_view mask, std::u16string_view name, bool caseSensitive) {
  auto same = [caseSensitive](char16_t a, char16_t b) {
    return caseSensitive ? a == b : AsciiUpper16(a) == AsciiUpper16(b);
  };
  size_t m = 0, n = 0;
  // star is the position of the last '*', resume the name index where its run ends. On a mismatch
  // the run grows by one and matching restarts after the '*': "*.so" on "a.so.so" first matches
  // the inner ".so", then backs up and matches the final one.
  size_t star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() && (mask[m] == u'?' || same(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (star != std::u16string_view::npos) {
      m = star + 1;  // let the last '*' take one more character
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // Trailing stars may match nothing, so an empty name matches both "" and "*".
  return m == mask.size();
}

std::string ModuleFileName(std::string_view name) {
  // The extension is judged on the last part only: in "v1.2/foo" the dot belongs to the folder,
  // and ".so" is still added.
  const std::string_view base = BaseName(name);
  std::string out(name);
  if (base.empty()) return out;
  if (base.back() == '.') {
    out.pop_back();
  } else if (AsciiEndsWith(base, ".dll")) {
    out.replace(out.size() - 4, 4, ".so");
  } else if (base.find('.') == std::string_view::npos) {
    out += ".so";
  }
  return out;
}

namespace {
// stat follows links, so a symbolic link to a regular file passes.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::string FindInFolder(const std::string& dir, std::string_view name) {
  if (name.empty()) return {};
  std::string exact = JoinPath(dir, name);
  if (IsRegularFile(exact)) return exact;
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    // A match that is not a regular file does not stop the scan. Among several names differing
    // only in case, the first that readdir returns wins, and that order is not defined.
    if (!AsciiCaseEqual(e->d_name, name)) continue;
    std::string candidate = JoinPath(dir, e->d_name);
    if (IsRegularFile(candidate)) {
      found = std::move(candidate);
      break;
    }
  }
  closedir(d);
  return found;
}

const std::string& ExecutablePath() {
  static const std::string* path = [] {
    std::vector<char> buf(4096);
    // readlink adds no terminator, so the length comes from its result. A failure leaves the path
    // empty, and ExecutableFolder then gives ".".
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return new std::string(n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string());
  }();
  return *path;
}

std::string ExecutableFolder() { return DirName(ExecutablePath()); }

std::string LocateModuleFile(std::string_view nativeName, const std::string& callerFolder) {
  if (nativeName.empty()) return {};
  // A name with a folder is looked up there only, with no fallback to the search list.
  if (nativeName.find('/') != std::string_view::npos) {
    const std::string full = nativeName[0] == '/' ? std::string(nativeName) : FullPath(nativeName);
    return FindInFolder(DirName(full), BaseName(full));
  }
  const std::string exeFolder = ExecutableFolder();
  for (const std::string& folder : {callerFolder, JoinPath(exeFolder, "libs"), exeFolder}) {
    // An empty folder would make the lookup relative to the current folder, which is not on the
    // list.
    if (folder.empty()) continue;
    std::string found = FindInFolder(folder, nativeName);
    if (!found.empty()) return found;
  }
  return {};
}

std::string FolderOfAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
  if (!map->l_name || !map->l_name[0]) return ExecutableFolder();  // the executable's own map
  // The loader may record a relative name, which is resolved against the current folder at the
  // time of this call.
  return DirName(FullPath(map->l_name));
}

}  // namespace corvane::win::sys
