// Outside programs that tests talk to: a process started from an argument list and stopped by its
// process id, a free loopback port, and an RTMP server (nginx with its rtmp module) under a private
// prefix that records what it receives. No system service is used.
#pragma once
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::test {

class ExternalProcess {
 public:
  ExternalProcess() = default;
  ExternalProcess(const ExternalProcess&) = delete;
  ExternalProcess& operator=(const ExternalProcess&) = delete;
  ~ExternalProcess();  // stops a process still running

  // Starts `argv[0]` (searched in PATH) with its output and errors into `log` (appended), in
  // `folder` when one is given.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const std::filesystem::path& folder = {});
  // Waits for the end; its exit code, 128+signal when killed, -1 after the time-out.
  int Wait(int timeoutMs);
  // SIGTERM, then SIGKILL when it has not ended after `graceMs`; its exit code.
  int Stop(int graceMs = 5000);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A loopback port that nothing listens on now (TCP or UDP), claimed against the picks of other
// test processes for as long as this one runs.
int FreeLoopbackPort(bool udp = false);
// Waits until a TCP connection to 127.0.0.1:port succeeds; false after the time-out.
bool WaitForTcpPort(int port, int timeoutMs);
// Waits until a TCP socket listens on 127.0.0.1:port (as the system's socket table lists it),
// without connecting: a server for one client (`ffmpeg -listen 1`) keeps its connection for the
// code under test. False after the time-out.
bool WaitForTcpListener(int port, int timeoutMs);

// `python3 -m http.server` serving a folder on a free loopback port, its request log in a file
// beside the folder.
class HttpServer {
 public:
  // False when the server did not come up.
  bool Start(const std::filesystem::path& folder);
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
  std::string Url(const std::string& path) const;
  // The requests "GET <path>" in the server's log so far.
  int Requests(const std::string& path) const;

 private:
  ExternalProcess process_;
  std::filesystem::path log_;
  int port_ = 0;
};

// nginx (/usr/sbin/nginx, where Debian puts it, off a plain user's PATH) serving RTMP on 127.0.0.1
// with the application "live", recording every stream into the prefix folder ("<stream>.flv" and
// its numbered followers).
class RtmpServer {
 public:
  // False when nginx or its rtmp module is missing or the server did not come up.
  bool Start(const std::filesystem::path& prefix);
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }
  std::string Url(const std::string& stream) const;
  // The recordings of `stream` in the prefix.
  std::vector<std::filesystem::path> Recordings(const std::string& stream) const;
  // Waits until ffprobe reads `entries` of the streams `select` ("v", "a") of the first recording
  // of `stream` as the line `expected` (values joined by ","; the server closes a recording some
  // time after its stream ended); false with what it read last in `got` once `waitMs`
  // passed.
  static constexpr int kRecordingWaitMs = 15000;
  bool RecordingShows(const std::string& stream, const std::string& select, const std::string& entries,
                      const std::string& expected, std::string* got, int waitMs = kRecordingWaitMs) const;

 private:
  ExternalProcess process_;
  std::filesystem::path prefix_;
  int port_ = 0;
};

}  // namespace corvane::test
