// Processes: CreateProcessW over posix_spawn, process objects signalled when the child ends,
// exit codes, termination, and the object standing for this process.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/thread.h"
#include "kernel/waitable.h"
#include "win/errnomap.h"
#include "win/utf.h"

extern char** environ;

namespace corvane::win {

namespace {

class ProcessObject final : public Waitable {
 public:
  ProcessObject(pid_t id, bool isSelf) : pid(id), self(isSelf) {}
  ~ProcessObject() override {
    if (pidfd >= 0) close(pidfd);
  }
  ObjectKind Kind() const override { return ObjectKind::Process; }
  bool SignaledFor(const ThreadObject&) const override { return exited; }

  const pid_t pid;
  const bool self;
  int pidfd = -1;  // signals reach this very process even once its pid is reused
  // Under Lock().
  bool exited = false;
  DWORD exitCode = STILL_ACTIVE;
  bool killed = false;  // TerminateProcess asked for killCode
  DWORD killCode = 0;
};

struct Children {
  std::mutex lock;
  std::unordered_map<DWORD, std::weak_ptr<ProcessObject>> byPid;
};
Children& TheChildren() {
  static Children* children = new Children;  // never destroyed
  return *children;
}

std::shared_ptr<ProcessObject>& SelfObject() {
  static auto* self = new std::shared_ptr<ProcessObject>(std::make_shared<ProcessObject>(getpid(), true));
  return *self;
}

// Waits for the child to end; one such thread per child, ending with it.
void* Reap(void* arg) {
  std::unique_ptr<std::shared_ptr<ProcessObject>> holder(static_cast<std::shared_ptr<ProcessObject>*>(arg));
  ProcessObject& child = **holder;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  SignalGuard guard(child);
  DWORD code = 0;
  if (r == child.pid) {
    if (WIFEXITED(status))
      code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      code = child.killed && WTERMSIG(status) == SIGKILL ? child.killCode : 128 + static_cast<DWORD>(WTERMSIG(status));
  }
  child.exitCode = code;
  child.exited = true;
  SignalWaiters(child);
  return nullptr;  // the holder goes after the lock
}

std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE h) {
  if (h == PseudoProcessHandle()) return SelfObject();
  auto process = HandleGet<ProcessObject>(h);
  if (!process) SetLastError(ERROR_INVALID_HANDLE);
  return process;
}

// The command line split into arguments as the C runtime of Windows does: the program name ends
// at white space outside quotes and has no escapes; in the other arguments 2n backslashes and a
// quote give n backslashes and toggle quoting, 2n+1 backslashes and a quote give n backslashes
// and a literal quote, and "" inside quotes gives a literal quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view s) {
  std::vector<std::u16string> args;
  const auto space = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t i = 0;
  std::u16string program;
  for (bool quoted = false; i < s.size(); ++i) {
    if (s[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && space(s[i])) {
      break;
    } else {
      program += s[i];
    }
  }
  args.push_back(program);
  for (;;) {
    while (i < s.size() && space(s[i])) ++i;
    if (i >= s.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || !space(s[i]))) {
      if (s[i] == u'\\') {
        size_t n = 0;
        while (i < s.size() && s[i] == u'\\') ++n, ++i;
        if (i < s.size() && s[i] == u'"') {
          arg.append(n / 2, u'\\');
          if (n % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(n, u'\\');
        }
      } else if (s[i] == u'"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithExe(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".exe";
}

// The file `path` names here: as given, or without the ".exe" that Windows names carry.
std::string ExistingProgram(const std::string& path) {
  if (IsFile(path)) return path;
  if (EndsWithExe(path) && IsFile(path.substr(0, path.size() - 4))) return path.substr(0, path.size() - 4);
  return {};
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// The program file for a name: a path relative to our working folder, or a bare name searched in
// the folder of this program, the working folder and PATH.
std::string FindProgram(std::u16string_view name) {
  const std::string native = PathToNative(name);
  if (native.empty()) return {};
  if (native.find('/') != std::string::npos)
    return ExistingProgram(native[0] == '/' ? native : CurrentFolder() + "/" + native);
  std::vector<std::string> folders;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string exe(self, static_cast<size_t>(n));
    folders.push_back(exe.substr(0, exe.rfind('/')));
  }
  folders.push_back(CurrentFolder());
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    for (size_t start = 0; start <= list.size();) {
      const size_t end = std::min(list.find(':', start), list.size());
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const auto& folder : folders)
    if (auto found = ExistingProgram(folder + "/" + native); !found.empty()) return found;
  return {};
}

// An environment block: "name=value" strings, each ended by a null, the block by another.
std::vector<std::string> ParseEnvironment(const void* block, bool unicode) {
  std::vector<std::string> vars;
  if (unicode) {
    for (auto* p = static_cast<const char16_t*>(block); *p;) {
      const std::u16string_view var(p);
      vars.push_back(ToUtf8(var));
      p += var.size() + 1;
    }
  } else {
    for (auto* p = static_cast<const char*>(block); *p;) {
      vars.emplace_back(p);
      p += vars.back().size() + 1;
    }
  }
  return vars;
}

}  // namespace

std::shared_ptr<Waitable> CurrentProcessObject() { return SelfObject(); }

}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD flags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION info) {
  if (!info || (!applicationName && !commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Debugging, a suspended start and handing over standard handles have no counterpart here.
  if ((flags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS | EXTENDED_STARTUPINFO_PRESENT)) ||
      (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::u16string> args =
      commandLine ? SplitCommandLine(commandLine) : std::vector<std::u16string>{applicationName};
  const std::string program = FindProgram(applicationName ? std::u16string_view(applicationName) : args[0]);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string folder;
  if (currentDirectory) {
    folder = PathToNative(currentDirectory);
    struct stat st{};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  std::vector<std::string> argStrings;
  for (const auto& a : args) argStrings.push_back(ToUtf8(a));
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  if (environment) {
    envStrings = ParseEnvironment(environment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short spawnFlags = POSIX_SPAWN_SETSIGMASK;
  if (flags & CREATE_NEW_PROCESS_GROUP) {
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, numbered by its id, for console events
    spawnFlags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, spawnFlags);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(Win32ErrorFromErrno(rc));
    return FALSE;
  }

  auto child = std::make_shared<ProcessObject>(pid, false);
#ifdef SYS_pidfd_open
  child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  {
    std::lock_guard lock(TheChildren().lock);
    auto& byPid = TheChildren().byPid;
    for (auto it = byPid.begin(); it != byPid.end();) it = it->second.expired() ? byPid.erase(it) : std::next(it);
    byPid[static_cast<DWORD>(pid)] = child;
  }
  pthread_attr_t threadAttr;
  pthread_attr_init(&threadAttr);
  pthread_attr_setdetachstate(&threadAttr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&threadAttr, 256 * 1024);
  pthread_t reaper;
  auto* holder = new std::shared_ptr<ProcessObject>(child);
  if (pthread_create(&reaper, &threadAttr, &Reap, holder) != 0) delete holder;
  pthread_attr_destroy(&threadAttr);

  info->hProcess = HandleInsert(child);
  // The new process's main thread is not reachable from here: its handle stands for the process
  // (signalled when it ends), and its id is the process id, as Linux numbers main threads.
  info->hThread = HandleInsert(child);
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE h, LPDWORD code) {
  auto process = ProcessFromHandle(h);
  if (!process) return FALSE;
  if (!code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(process->Lock());
  *code = process->exited ? process->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE h, UINT code) {
  auto process = ProcessFromHandle(h);
  if (!process) return FALSE;
  if (process->self) _exit(static_cast<int>(code));
  std::lock_guard lock(process->Lock());
  if (process->exited) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  process->killed = true;
  process->killCode = code;
#ifdef SYS_pidfd_send_signal
  if (process->pidfd >= 0) {
    syscall(SYS_pidfd_send_signal, process->pidfd, SIGKILL, nullptr, 0);
    return TRUE;
  }
#endif
  kill(process->pid, SIGKILL);
  return TRUE;
}

// Windows ends the other threads before anything else runs; here they cannot be stopped, so no
// static destructors run alongside them: buffered C output is flushed and the process ends.
void ExitProcess(UINT code) {
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
  if (pid == static_cast<DWORD>(getpid())) return HandleInsert(SelfObject());
  std::shared_ptr<ProcessObject> child;
  {
    std::lock_guard lock(TheChildren().lock);
    auto it = TheChildren().byPid.find(pid);
    if (it != TheChildren().byPid.end()) child = it->second.lock();
  }
  if (!child) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return HandleInsert(child);
}

HANDLE GetCurrentProcess() { return PseudoProcessHandle(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetProcessId(HANDLE h) {
  auto process = ProcessFromHandle(h);
  return process ? static_cast<DWORD>(process->pid) : 0;
}

}  // extern "C"
