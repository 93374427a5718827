// Named pipes over Unix-domain stream sockets (see win/pipe.h). The instances of a pipe in this
// process share one listening socket, whose backlog is kept at the number of free instances less
// one (Linux queues one connection more than the backlog), so that a client finds the pipe busy
// once every instance has a client or one waiting; with no free instance the socket is closed.
// A marker file, locked shared while this process has instances, tells "busy" from "no pipe".
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "system/FileObject.h"
#include "win/errnomap.h"
#include "win/namehash.h"
#include "win/pipe.h"
#include "win/utf.h"

using namespace corvane::win;
using namespace corvane::win::sys;

namespace {

constexpr std::u16string_view kPrefix = u"\\\\.\\pipe\\";

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Where the pipe's socket and marker lie: one folder per user, one file name per namespace and
// pipe name (hashed, pipe names ignore case), short enough for a socket address. Empty (with
// ERROR_ACCESS_DENIED) when the folder is not this user's own.
std::string PipeBase(std::u16string_view pipeName) {
  const char* ns = std::getenv("CORVANE_NAMESPACE");
  std::u16string lowered(pipeName);
  for (char16_t& c : lowered) c = Lower(c);
  const std::string key = std::string(ns && *ns ? ns : "default") + '\n' + ToUtf8(lowered);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir =
      std::string(runtime && *runtime ? runtime : "/tmp") + "/corvane-pipes-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return dir + "/" + NameHashHex(key);
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// True when a process (this one included) has instances of the pipe whose marker this is.
bool MarkerHeld(const std::string& marker) {
  const int fd = open(marker.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// The instances of one pipe in this process.
class Listener {
 public:
  explicit Listener(std::string base) : base_(std::move(base)) {}
  ~Listener() {
    CloseSocket();
    for (int fd : parked_) close(fd);
    if (marker_ >= 0) {
      unlink((base_ + ".name").c_str());
      close(marker_);
    }
  }

  // Takes the marker; false (with the last error) when another process serves the pipe.
  bool Open(bool firstInstance) {
    const std::string marker = base_ + ".name";
    if (MarkerHeld(marker)) return Fail(firstInstance ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY);
    marker_ = open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (marker_ < 0) return FailWithErrno(errno);
    flock(marker_, LOCK_SH);
    return true;
  }

  std::mutex lock;
  int instances = 0;
  int free = 0;

  // Under `lock`: the socket matches the free instances. False when it cannot be made. Clients
  // that came while the last free instance was taken are kept for the next free instance.
  bool Relisten() {
    if (free == 0) {
      Park();
      CloseSocket();
      return true;
    }
    if (socket_ < 0 && !Bind()) return false;
    return listen(socket_, free - 1) == 0 || FailWithErrno(errno);
  }
  // Under `lock`: a kept client for an instance that becomes free; -1 when none waits.
  int TakeParked() {
    if (parked_.empty()) return -1;
    const int fd = parked_.front();
    parked_.pop_front();
    return fd;
  }
  int Socket() {
    std::lock_guard guard(lock);
    return socket_;
  }

 private:
  bool Bind() {
    const std::string path = base_ + ".sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailWithErrno(errno);
    unlink(path.c_str());  // a socket left by an earlier server of ours, or by a crashed one
    const sockaddr_un address = AddressOf(path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int err = errno;
      close(fd);
      return FailWithErrno(err);
    }
    socket_ = fd;
    return true;
  }
  void Park() {
    if (socket_ < 0) return;
    unlink((base_ + ".sock").c_str());  // first, so that no client comes after the last accept
    fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
    for (int fd; (fd = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) parked_.push_back(fd);
  }
  void CloseSocket() {
    if (socket_ < 0) return;
    unlink((base_ + ".sock").c_str());
    close(socket_);
    socket_ = -1;
  }

  const std::string base_;
  int marker_ = -1;
  int socket_ = -1;
  std::deque<int> parked_;
};

struct Pipes {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Listener>> byBase;
};

Pipes& ThePipes() {
  static Pipes* pipes = new Pipes;  // never destroyed: instances may close at exit
  return *pipes;
}

class PipeInstance final : public FileObject {
 public:
  PipeInstance(std::shared_ptr<Listener> listener, bool canRead, bool canWrite)
      : FileObject(-1, true, FILE_TYPE_PIPE, canRead, canWrite), listener(std::move(listener)) {
    socket = true;
  }
  ~PipeInstance() override {
    std::lock_guard guard(listener->lock);
    --listener->instances;
    if (fd < 0) --listener->free;
    listener->Relisten();
  }
  const std::shared_ptr<Listener> listener;
};

// This process's listener of the pipe, made (with its marker) for its first instance.
std::shared_ptr<Listener> ListenerFor(const std::string& base, bool firstInstance) {
  Pipes& pipes = ThePipes();
  std::lock_guard guard(pipes.lock);
  if (auto existing = pipes.byBase[base].lock()) {
    if (firstInstance) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
    return existing;
  }
  for (auto it = pipes.byBase.begin(); it != pipes.byBase.end();)
    it = it->second.expired() ? pipes.byBase.erase(it) : std::next(it);
  auto made = std::make_shared<Listener>(base);
  if (!made->Open(firstInstance)) return nullptr;
  pipes.byBase[base] = made;
  return made;
}

// The name after "\\.\pipe\", empty when the path is no pipe name.
std::u16string_view PipeNameOf(LPCWSTR path) {
  const std::u16string_view text(path);
  if (text.size() <= kPrefix.size()) return {};
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    const bool same = IsSeparator(kPrefix[i]) ? IsSeparator(text[i]) : Lower(text[i]) == kPrefix[i];
    if (!same) return {};
  }
  return text.substr(kPrefix.size());
}

// Gives the instance the connection; under the listener's lock.
void Attach(PipeInstance& instance, int fd) {
  instance.fd = fd;
  --instance.listener->free;
  instance.listener->Relisten();
}

}  // namespace

namespace corvane::win::sys {

bool IsPipeName(LPCWSTR path) { return !PipeNameOf(path).empty(); }

HANDLE PipeClientOpen(LPCWSTR path, bool canRead, bool canWrite) {
  const std::string base = PipeBase(PipeNameOf(path));
  if (base.empty()) return INVALID_HANDLE_VALUE;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return FailHandle(Win32ErrorFromErrno(errno));
  const sockaddr_un address = AddressOf(base + ".sock");
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    close(fd);
    if (err == EAGAIN) return FailHandle(ERROR_PIPE_BUSY);
    if (err == ENOENT || err == ECONNREFUSED)
      return FailHandle(MarkerHeld(base + ".name") ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
    return FailHandle(Win32ErrorFromErrno(err));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto file = std::make_shared<FileObject>(fd, true, FILE_TYPE_PIPE, canRead, canWrite);
  file->socket = true;
  SetLastError(ERROR_SUCCESS);
  return HandleInsert(std::move(file));
}

}  // namespace corvane::win::sys

extern "C" {

HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD, DWORD,
                        DWORD, LPSECURITY_ATTRIBUTES) {
  if (!lpName || PipeNameOf(lpName).empty() || nMaxInstances == 0 || nMaxInstances > PIPE_UNLIMITED_INSTANCES)
    return FailHandle(ERROR_INVALID_PARAMETER);
  const DWORD access = dwOpenMode & PIPE_ACCESS_DUPLEX;
  if (access == 0) return FailHandle(ERROR_INVALID_PARAMETER);
  if (dwPipeMode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) return FailHandle(ERROR_NOT_SUPPORTED);
  const std::string base = PipeBase(PipeNameOf(lpName));
  if (base.empty()) return INVALID_HANDLE_VALUE;
  auto listener = ListenerFor(base, (dwOpenMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0);
  if (!listener) return INVALID_HANDLE_VALUE;
  std::shared_ptr<PipeInstance> instance;
  {
    std::lock_guard guard(listener->lock);
    if (nMaxInstances != PIPE_UNLIMITED_INSTANCES && listener->instances >= static_cast<int>(nMaxInstances))
      return FailHandle(ERROR_PIPE_BUSY);
    ++listener->free;
    if (!listener->Relisten()) {
      const DWORD error = GetLastError();
      --listener->free;
      return FailHandle(error);
    }
    ++listener->instances;
    instance = std::make_shared<PipeInstance>(listener, (access & PIPE_ACCESS_INBOUND) != 0,
                                              (access & PIPE_ACCESS_OUTBOUND) != 0);
    if (const int kept = listener->TakeParked(); kept >= 0) Attach(*instance, kept);
  }
  SetLastError(ERROR_SUCCESS);
  return HandleInsert(std::move(instance));
}

BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED) {
  auto instance = HandleGet<PipeInstance>(hNamedPipe);
  if (!instance) return Fail(HandleGet<FileObject>(hNamedPipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  if (instance->fd >= 0) return Fail(ERROR_PIPE_CONNECTED);
  const int listening = instance->listener->Socket();
  // A client that came before this call is taken at once, as Windows reports it.
  pollfd ready{listening, POLLIN, 0};
  const bool waiting = poll(&ready, 1, 0) == 1;
  int fd = -1;
  while (fd < 0) {
    fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno != EINTR) return FailWithErrno(errno);
  }
  {
    std::lock_guard guard(instance->listener->lock);
    Attach(*instance, fd);
  }
  return waiting ? Fail(ERROR_PIPE_CONNECTED) : TRUE;
}

BOOL DisconnectNamedPipe(HANDLE hNamedPipe) {
  auto instance = HandleGet<PipeInstance>(hNamedPipe);
  if (!instance) return Fail(HandleGet<FileObject>(hNamedPipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  std::lock_guard guard(instance->listener->lock);
  const int fd = instance->fd.exchange(-1);
  if (fd < 0) return Fail(ERROR_PIPE_LISTENING);
  shutdown(fd, SHUT_RDWR);  // ends a read or write waiting on another thread
  close(fd);
  ++instance->listener->free;
  if (const int kept = instance->listener->TakeParked(); kept >= 0) Attach(*instance, kept);
  return instance->listener->Relisten();
}

BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut) {
  if (!lpNamedPipeName || PipeNameOf(lpNamedPipeName).empty()) return Fail(ERROR_INVALID_PARAMETER);
  const std::string base = PipeBase(PipeNameOf(lpNamedPipeName));
  if (base.empty()) return FALSE;
  constexpr DWORD kDefaultWaitMs = 50;
  const DWORD limit = nTimeOut == NMPWAIT_USE_DEFAULT_WAIT ? kDefaultWaitMs : nTimeOut;
  const auto start = std::chrono::steady_clock::now();
  const std::string socketPath = base + ".sock";
  for (;;) {
    // The listening socket exists exactly while an instance is free.
    struct stat st {};
    if (stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return SetLastError(ERROR_SUCCESS), TRUE;
    if (!MarkerHeld(base + ".name")) return Fail(ERROR_FILE_NOT_FOUND);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (limit != NMPWAIT_WAIT_FOREVER && waited >= std::chrono::milliseconds(limit)) return Fail(ERROR_SEM_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
  auto file = HandleGet<FileObject>(hNamedPipe);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (file->type != FILE_TYPE_PIPE) return Fail(ERROR_INVALID_FUNCTION);
  if (lpBuffer && nBufferSize > 0) return Fail(ERROR_NOT_SUPPORTED);
  const int fd = file->fd;
  if (fd < 0) return Fail(ERROR_PIPE_LISTENING);
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 0) < 0) return FailWithErrno(errno);
  int available = 0;
  if (ioctl(fd, FIONREAD, &available) != 0) return FailWithErrno(errno);
  // Readable with nothing to read: the other end is gone.
  if (available == 0 && (ready.revents & (POLLIN | POLLHUP))) return Fail(ERROR_BROKEN_PIPE);
  if (lpBytesRead) *lpBytesRead = 0;
  if (lpTotalBytesAvail) *lpTotalBytesAvail = static_cast<DWORD>(available);
  if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
  return SetLastError(ERROR_SUCCESS), TRUE;
}

}  // extern "C"
