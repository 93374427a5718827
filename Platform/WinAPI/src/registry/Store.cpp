// The cached registry stores of the process. Each store is one file (see StoreText.cpp), replaced
// atomically (temporary file, rename) under an exclusive flock on "<file>.lock", so that
// several processes can share it: every writer reloads the latest file under the lock before it
// changes anything, and every reader reloads it when its inode, size or times changed.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "win/posixio.h"
#include "registry/Store.h"
#include "win/errnomap.h"

namespace corvane::win::reg {

// ---- the tree ----

namespace {
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
}  // namespace

bool NameEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool IsRootName(std::u16string_view name) {
  return NameEqual(name, kCurrentUser) || NameEqual(name, kLocalMachine) || NameEqual(name, kUsers) ||
         NameEqual(name, kCurrentConfig);
}

Node* Node::Key(std::u16string_view keyName) const {
  for (const auto& k : keys)
    if (NameEqual(k->name, keyName)) return k.get();
  return nullptr;
}

Node* Node::AddKey(std::u16string keyName) {
  keys.push_back(std::make_unique<Node>());
  keys.back()->name = std::move(keyName);
  return keys.back().get();
}

bool Node::RemoveKey(const Node* key) {
  for (auto it = keys.begin(); it != keys.end(); ++it)
    if (it->get() == key) {
      keys.erase(it);
      return true;
    }
  return false;
}

Value* Node::FindValue(std::u16string_view valueName) {
  for (Value& v : values)
    if (NameEqual(v.name, valueName)) return &v;
  return nullptr;
}

bool Node::RemoveValue(std::u16string_view valueName) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (NameEqual(it->name, valueName)) {
      values.erase(it);
      return true;
    }
  return false;
}

std::string CurrentStorePath() {
  if (const char* p = std::getenv("CORVANE_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/corvane/registry";
}

// ---- the stores ----

namespace {

uint64_t g_lastSerial = 0;  // under RegistryLock()
uint64_t g_lastStamp = 0;   // under RegistryLock()

// One lock for every store of the process; never destroyed, as calls may come at exit.
std::mutex& RegistryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

struct FileState {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  static FileState Of(const struct stat& st) {
    return FileState{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileState& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

int StatPath(const std::string& path, FileState* state) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *state = FileState{};
    return errno == ENOENT ? 0 : errno;
  }
  *state = FileState::Of(st);
  return 0;
}

// Reads the whole file; a missing file reads as empty. Returns 0 or an errno value.
int ReadWholeFile(const std::string& path, std::string* text, FileState* state) {
  text->clear();
  *state = FileState{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return e;
  }
  *state = FileState::Of(st);
  const int e = corvane::win::ReadRest(fd, text);
  close(fd);
  return e;
}

int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::string ParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int MakeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return 0;
  const std::string parent = ParentDir(dir);
  if (parent != dir) MakeDirs(parent);
  return (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) ? 0 : errno;
}

// Replaces the file atomically: a temporary file beside it, renamed over it. A crashing process
// leaves the old or the new file, never a mix; like the registry it stands in for, a change reaches
// the disk itself lazily or when the key is flushed (SyncStore).
int WriteAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int e = WriteAll(fd, text);
  if (close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) unlink(tmp.c_str());
  return e;
}

// Flushes a file and the folder entry naming it to the disk.
int SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;  // nothing written yet: nothing to flush
  int e = fsync(fd) != 0 ? errno : 0;
  close(fd);
  const int dirFd = open(ParentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    if (fsync(dirFd) != 0 && e == 0) e = errno;
    close(dirFd);
  }
  return e;
}

void AssignSerials(Node& node) {
  node.serial = ++g_lastSerial;
  for (auto& k : node.keys) AssignSerials(*k);
}

// A key keeps its serial across reloads while its path exists; new keys get new serials.
void CarrySerials(Node& fresh, const Node& old) {
  for (auto& k : fresh.keys) {
    if (const Node* o = old.Key(k->name)) {
      k->serial = o->serial;
      CarrySerials(*k, *o);
    } else {
      AssignSerials(*k);
    }
  }
}

// The keys that always exist: the roots, HKEY_CURRENT_USER\Software\Classes (behind
// HKEY_CLASSES_ROOT) and the machine's description under HKEY_LOCAL_MACHINE\HARDWARE.
void EnsureStandardKeys(Node& top) {
  for (std::u16string_view root : {kCurrentUser, kLocalMachine, kUsers, kCurrentConfig})
    if (!top.Key(root)) AssignSerials(*top.AddKey(std::u16string(root)));
  Node* node = top.Key(kCurrentUser);
  for (std::u16string_view name : {u"Software", u"Classes"}) {
    Node* next = node->Key(name);
    if (!next) AssignSerials(*(next = node->AddKey(std::u16string(name))));
    node = next;
  }
  Node* machine = top.Key(kLocalMachine);
  Node* hardware = machine->Key(u"HARDWARE");
  if (!hardware || !hardware->machine) {
    if (hardware) machine->RemoveKey(hardware);  // a stored copy is not the machine's
    auto fresh = MachineHardwareKey();
    AssignSerials(*fresh);
    machine->keys.insert(machine->keys.begin(), std::move(fresh));
  }
}

FILETIME ToFileTime(const timespec& t) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
  const uint64_t v = static_cast<uint64_t>((t.tv_sec + kEpochDelta) * 10000000LL + t.tv_nsec / 100);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}

  // Reloads the cache when the file changed since it was read.
  LONG Refresh() {
    FileState now;
    if (const int e = StatPath(path_, &now)) return static_cast<LONG>(Win32ErrorFromErrno(e));
    if (loaded_ && now == state_) return corrupt_ ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
    return Reload();
  }

  LONG Read(const Operation& op) {
    if (const LONG r = Refresh()) return r;
    Session s{*top_, ToFileTime(state_.mtime)};
    return op(s);
  }

  LONG Stamp(uint64_t* stamp) {
    if (const LONG r = Refresh()) return r;
    *stamp = stamp_;
    return ERROR_SUCCESS;
  }

  LONG Write(const Operation& op) {
    if (const int e = MakeDirs(ParentDir(path_))) return static_cast<LONG>(Win32ErrorFromErrno(e));
    const int lockFd = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) return static_cast<LONG>(Win32ErrorFromErrno(errno));
    while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    LONG r = Reload();
    if (r == ERROR_SUCCESS) {
      Session s{*top_, ToFileTime(state_.mtime)};
      r = op(s);
      EnsureStandardKeys(*top_);
      if (s.changed) {
        std::string text = FormatStore(*top_);
        if (const int e = WriteAtomically(path_, text)) {
          loaded_ = false;  // the next call drops the unsaved change by reloading the file
          r = static_cast<LONG>(Win32ErrorFromErrno(e));
        } else {
          text_ = std::move(text);
          stamp_ = ++g_lastStamp;
          StatPath(path_, &state_);
        }
      }
    }
    close(lockFd);  // releases the lock
    return r;
  }

 private:
  LONG Reload() {
    std::string text;
    FileState state;
    if (const int e = ReadWholeFile(path_, &text, &state)) return static_cast<LONG>(Win32ErrorFromErrno(e));
    if (loaded_ && !corrupt_ && text == text_) {
      state_ = state;
      return ERROR_SUCCESS;
    }
    auto top = std::make_unique<Node>();
    loaded_ = true;
    state_ = state;
    if (!ParseStore(text, *top)) {
      corrupt_ = true;  // kept until the file changes; the last good tree keeps the serials
      return ERROR_REGISTRY_CORRUPT;
    }
    EnsureStandardKeys(*top);
    if (top_)
      CarrySerials(*top, *top_);
    else
      AssignSerials(*top);
    top_ = std::move(top);
    text_ = std::move(text);
    stamp_ = ++g_lastStamp;
    corrupt_ = false;
    return ERROR_SUCCESS;
  }

  const std::string path_;
  std::unique_ptr<Node> top_;  // the last good tree
  std::string text_;           // the file text it was read from or written as
  FileState state_;
  uint64_t stamp_ = 0;         // names the tree's content: new with every tree read or saved
  bool loaded_ = false;
  bool corrupt_ = false;
};

// Stores by file path; they live for the rest of the process.
Store& StoreAt(const std::string& path) {
  static auto* stores = new std::map<std::string, Store*>;
  Store*& s = (*stores)[path];
  if (!s) s = new Store(path);
  return *s;
}

}  // namespace

uint64_t NewSerial() { return ++g_lastSerial; }

LONG ReadStore(const std::string& path, const Operation& op) {
  std::lock_guard guard(RegistryLock());
  return StoreAt(path).Read(op);
}

LONG StoreStamp(const std::string& path, uint64_t* stamp) {
  std::lock_guard guard(RegistryLock());
  return StoreAt(path).Stamp(stamp);
}

LONG WriteStore(const std::string& path, const Operation& op) {
  std::lock_guard guard(RegistryLock());
  return StoreAt(path).Write(op);
}

LONG SyncStore(const std::string& path) {
  std::lock_guard guard(RegistryLock());
  const int e = SyncFile(path);
  return e == 0 ? ERROR_SUCCESS : static_cast<LONG>(Win32ErrorFromErrno(e));
}

}  // namespace corvane::win::reg
