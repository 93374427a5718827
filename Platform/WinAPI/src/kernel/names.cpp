// Object names reserved among the processes of this layer. Each name is a file in
// ${XDG_RUNTIME_DIR:-/tmp}/corvane-objects-<uid>/<namespace>/ that every process holding the name
// keeps locked with flock(LOCK_SH); a name is held elsewhere when we cannot lock it exclusively.
// Creating and releasing are serialised by the namespace's lock file, so two creators can never
// both believe they were first. flock locks vanish with their process, so a crashed process frees
// its names; the last holder removes the file. The process that reserves a name first writes its
// id into the file, so that others can tell who holds it.
#include "kernel/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "win/errnomap.h"
#include "win/namehash.h"
#include "win/names.h"
#include "win/utf.h"

namespace corvane::win {

namespace {

struct NameEntry {
  std::weak_ptr<Waitable> object;
  int fd = -1;        // the name's file, locked shared while this process holds the name
  std::string dir;    // namespace folder, as it was when the name was reserved
  std::string file;
  uint64_t serial = 0;  // which object holds the entry
};

struct NameTable {
  std::mutex lock;
  std::unordered_map<std::string, NameEntry> entries;  // namespace + '\n' + name
  uint64_t nextSerial = 1;
};

NameTable& Names() {
  static NameTable* table = new NameTable;  // never destroyed: objects may go at exit
  return *table;
}

std::string Sanitize(std::string_view text, size_t max) {
  std::string out;
  for (char c : text.substr(0, max)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    out += keep ? c : '_';
  }
  return out;
}

// The folder name of a namespace ("default" for none).
std::string NamespaceFolderName(std::string_view ns) {
  std::string name = Sanitize(ns.empty() ? "default" : ns, 100);
  if (name.empty() || name[0] == '.') name.insert(0, "_");
  return name;
}

std::string_view CurrentNamespace() {
  const char* ns = std::getenv("CORVANE_NAMESPACE");
  return ns ? ns : "";
}

std::string NamespaceName() { return NamespaceFolderName(CurrentNamespace()); }

std::string BaseDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return std::string(runtime && *runtime ? runtime : "/tmp") + "/corvane-objects-" + std::to_string(getuid());
}

// A file name for an object name: a readable prefix and a 64-bit hash of the whole name.
std::string FileFor(std::string_view name) { return "n-" + Sanitize(name, 40) + "-" + NameHashHex(name); }

DWORD MakeFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

void LockFile(int fd, int how) {
  while (flock(fd, how) != 0 && errno == EINTR) {
  }
}

// Takes the namespace's lock file; -1 with *error set if the folder cannot be made.
int LockNamespace(const std::string& dir, DWORD* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if ((*error = MakeFolder(BaseDir())) || (*error = MakeFolder(dir))) return -1;
    const std::string path = dir + "/.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // the folder went away meanwhile
      *error = Win32ErrorFromErrno(errno);
      return -1;
    }
    LockFile(fd, LOCK_EX);
    // The last holder of a namespace removes its folder: check that we locked the live file.
    struct stat held{}, live{};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &live) == 0 && held.st_ino == live.st_ino &&
        held.st_dev == live.st_dev)
      return fd;
    close(fd);
  }
  *error = ERROR_GEN_FAILURE;
  return -1;
}

// Under the namespace lock: whether no other process holds the name's file. Holds it shared after.
// (Converting a flock is not atomic, which the namespace lock makes harmless.)
bool HeldOnlyHere(int fd) {
  const bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
  LockFile(fd, LOCK_SH);
  return alone;
}

// Under the namespace lock, for a name this process reserves first: its id as the file's text
// (best effort: without it, others only learn that the name is held).
void HolderWrite(int fd) {
  char text[24];
  const int size = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = pwrite(fd, text, static_cast<size_t>(size), 0);
}

// The id that the name's file holds, 0 when it holds none or that process has ended.
DWORD HolderRead(int fd) {
  char text[24] = {};
  if (pread(fd, text, sizeof text - 1, 0) <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return 0;
  return static_cast<DWORD>(pid);
}

// The program file's name of a running process ("" when it cannot be read).
std::u16string ProgramOf(DWORD pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char path[4096];
  const ssize_t size = readlink((proc + "/exe").c_str(), path, sizeof path - 1);
  if (size > 0) {
    const std::string_view exe(path, static_cast<size_t>(size));
    return ToUtf16(exe.substr(exe.rfind('/') + 1));
  }
  std::string comm;
  if (FILE* file = std::fopen((proc + "/comm").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, file)) comm = line;
    std::fclose(file);
  }
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return ToUtf16(comm);
}

// Under the namespace lock: removes the folder when only its lock file is left.
void RemoveFolderIfEmpty(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  bool empty = true;
  while (dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != ".." && n != ".lock") {
      empty = false;
      break;
    }
  }
  closedir(d);
  if (!empty) return;
  unlink((dir + "/.lock").c_str());
  rmdir(dir.c_str());
}

std::u16string_view Normalize(LPCWSTR name) {
  std::u16string_view view(name);
  constexpr std::u16string_view local = u"Local\\";
  if (view.substr(0, local.size()) == local) view.remove_prefix(local.size());
  return view;
}

std::string KeyFor(std::u16string_view name) { return NamespaceName() + '\n' + ToUtf8(name); }

std::shared_ptr<Waitable> CreateNamed(std::u16string_view name, ObjectKind kind, const ObjectFactory& make,
                                      bool* existed, DWORD* error) {
  NameTable& table = Names();
  const std::string key = KeyFor(name);
  std::shared_ptr<Waitable> found;  // outlives the table lock: it may be the last reference
  std::lock_guard lock(table.lock);
  auto it = table.entries.find(key);
  bool elsewhere = false;
  if (it != table.entries.end()) {
    found = it->second.object.lock();
    if (found) {
      if (found->Kind() != kind) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
      }
      *existed = true;
      return found;
    }
    // Its last handle is closing right now: take the reservation over.
    const int ns = LockNamespace(it->second.dir, error);
    if (ns < 0) return nullptr;
    elsewhere = !HeldOnlyHere(it->second.fd);
    if (!elsewhere) HolderWrite(it->second.fd);
    close(ns);
  } else {
    NameEntry entry;
    entry.dir = NamespaceFolder(CurrentNamespace());
    entry.file = FileFor(key.substr(key.find('\n') + 1));
    const int ns = LockNamespace(entry.dir, error);
    if (ns < 0) return nullptr;
    entry.fd = open((entry.dir + "/" + entry.file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (entry.fd < 0) {
      *error = Win32ErrorFromErrno(errno);
      close(ns);
      return nullptr;
    }
    elsewhere = !HeldOnlyHere(entry.fd);
    if (!elsewhere) HolderWrite(entry.fd);
    close(ns);
    it = table.entries.emplace(key, std::move(entry)).first;
  }
  std::shared_ptr<Waitable> object = make(elsewhere);
  object->name = std::make_unique<NameHold>();
  object->name->key = key;
  object->name->serial = it->second.serial = table.nextSerial++;
  it->second.object = object;
  *existed = elsewhere;
  return object;
}

// Whether another process holds the name (its file is locked by someone); with `reserver`, the id
// of the process that reserved it (0 when that one has ended).
bool HeldByAnotherProcess(std::u16string_view name, DWORD* reserver = nullptr) {
  const std::string dir = NamespaceFolder(CurrentNamespace());
  DWORD error = 0;
  const int ns = LockNamespace(dir, &error);
  if (ns < 0) return false;
  const int fd = open((dir + "/" + FileFor(ToUtf8(name))).c_str(), O_RDWR | O_CLOEXEC);
  bool held = false;
  if (fd >= 0) {
    held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (held && reserver) *reserver = HolderRead(fd);
    close(fd);
  }
  close(ns);
  return held;
}

// Whether this process holds the name.
bool HeldHere(std::u16string_view name) {
  NameTable& table = Names();
  std::shared_ptr<Waitable> found;  // outlives the table lock
  std::lock_guard lock(table.lock);
  auto it = table.entries.find(KeyFor(name));
  if (it != table.entries.end()) found = it->second.object.lock();
  return found != nullptr;
}

}  // namespace

NameHold::~NameHold() {
  NameTable& table = Names();
  std::lock_guard lock(table.lock);
  auto it = table.entries.find(key);
  if (it == table.entries.end() || it->second.serial != serial) return;  // taken over meanwhile
  const NameEntry entry = std::move(it->second);
  table.entries.erase(it);
  DWORD error = 0;
  const int ns = LockNamespace(entry.dir, &error);
  if (ns >= 0 && flock(entry.fd, LOCK_EX | LOCK_NB) == 0) {
    unlink((entry.dir + "/" + entry.file).c_str());  // we were its last holder
    RemoveFolderIfEmpty(entry.dir);
  }
  close(entry.fd);
  if (ns >= 0) close(ns);
}

HANDLE CreateObjectHandle(LPCWSTR name, ObjectKind kind, const ObjectFactory& make) {
  std::shared_ptr<Waitable> object;
  bool existed = false;
  if (!name || !*name) {
    object = make(false);
  } else {
    const std::u16string_view normalized = Normalize(name);
    if (normalized.size() > MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    object = CreateNamed(normalized, kind, make, &existed, &error);
    if (!object) {
      SetLastError(error);
      return nullptr;
    }
  }
  HANDLE handle = HandleInsert(std::move(object));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenObjectHandle(LPCWSTR name, ObjectKind kind, const ObjectFactory* elsewhere) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  NameTable& table = Names();
  std::shared_ptr<Waitable> found;  // outlives the table lock
  {
    std::lock_guard lock(table.lock);
    auto it = table.entries.find(KeyFor(Normalize(name)));
    if (it != table.entries.end()) found = it->second.object.lock();
    if (!found && elsewhere && HeldByAnotherProcess(Normalize(name))) found = (*elsewhere)(true);
    if (!found) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (found->Kind() != kind) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  return HandleInsert(std::move(found));
}

std::string NamespaceFolder(std::string_view ns) { return BaseDir() + "/" + NamespaceFolderName(ns); }

bool NamedObjectHolderGet(LPCWSTR name, NamedObjectHolder* holder) {
  if (!name || !*name || !holder) return false;
  const std::u16string_view normalized = Normalize(name);
  DWORD pid = 0;
  if (HeldHere(normalized)) pid = static_cast<DWORD>(getpid());
  else if (!HeldByAnotherProcess(normalized, &pid) || !pid) return false;
  holder->processId = pid;
  holder->program = ProgramOf(pid);
  return true;
}

}  // namespace corvane::win
