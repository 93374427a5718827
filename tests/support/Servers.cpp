#include "support/Servers.h"
#include "support/Support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace corvane::test {
namespace {
// Where Debian's nginx and libnginx-mod-rtmp put them: /usr/sbin is not on a plain user's PATH.
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

ExternalProcess::~ExternalProcess() {
  if (pid_ > 0) Stop(2000);
}

bool ExternalProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                            const std::filesystem::path& folder) {
  if (pid_ > 0 || argv.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

int ExternalProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ExternalProcess::Stop(int graceMs) {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  const int code = Wait(graceMs);
  if (code >= 0) return code;
  kill(pid_, SIGKILL);
  return Wait(graceMs);
}

bool HttpServer::Start(const std::filesystem::path& folder) {
  port_ = FreeLoopbackPort(false);
  log_ = folder.parent_path() / (folder.filename().string() + "-http.log");
  if (port_ <= 0 ||
      !process_.Start({"python3", "-u", "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1"}, log_, folder))
    return false;
  return WaitForTcpPort(port_, 15000);
}

std::string HttpServer::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

int HttpServer::Requests(const std::string& path) const {
  std::ifstream in(log_);
  const std::string request = "\"GET " + path + " HTTP/";
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(request) != std::string::npos;
  return count;
}

namespace {

// The folder where test processes claim the ports they pick, shared by every test and run of
// this user on the machine (not TMPDIR, which a run may make its own).
std::string PortClaimFolder() {
  const std::string folder = "/tmp/corvane-test-ports-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  return folder;
}

// Claims `port` for this process's lifetime: a lock on a file named after it, which ends with the
// process. False when another test process (or an earlier pick of this one) holds it.
bool ClaimPort(int port, bool udp) {
  const std::string path = PortClaimFolder() + "/" + (udp ? "udp-" : "tcp-") + std::to_string(port);
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no folder to claim in: the pick alone must do
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // the descriptor stays open until the end
  close(fd);
  return false;
}

int UnboundLoopbackPort(bool udp) {
  const int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace

// The system hands a port that was just let go to the next one who asks for any port, so two test
// processes that pick at about the same time may get the same one: the claim keeps the second off.
int FreeLoopbackPort(bool udp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = UnboundLoopbackPort(udp);
    if (port == 0 || ClaimPort(port, udp)) return port;
  }
  return 0;
}

namespace {

// Whether /proc/net/tcp lists a socket listening on 127.0.0.1:port (or on any address).
bool TcpListenerListed(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[2][16];
  std::snprintf(wanted[0], sizeof wanted[0], "0100007F:%04X", static_cast<unsigned>(port));
  std::snprintf(wanted[1], sizeof wanted[1], "00000000:%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && (local == wanted[0] || local == wanted[1])) return true;
  }
  return false;
}

bool TcpConnects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(port);
  const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

}  // namespace

bool WaitForTcpListener(int port, int timeoutMs) {
  return Eventually([port] { return TcpListenerListed(port); }, static_cast<unsigned>(timeoutMs));
}

bool WaitForTcpPort(int port, int timeoutMs) {
  return Eventually([port] { return TcpConnects(port); }, static_cast<unsigned>(timeoutMs));
}

bool RtmpServer::Start(const std::filesystem::path& prefix) {
  if (!std::filesystem::exists(kNginx) || !std::filesystem::exists(kRtmpModule)) return false;
  prefix_ = prefix;
  std::filesystem::create_directories(prefix_ / "logs");
  port_ = FreeLoopbackPort();
  const std::filesystem::path conf = prefix_ / "nginx.conf";
  std::ofstream(conf) << "load_module " << kRtmpModule << ";\n"
                      << "daemon off;\nmaster_process off;\n"
                      << "error_log " << (prefix_ / "logs" / "error.log").string() << " info;\n"
                      << "pid " << (prefix_ / "nginx.pid").string() << ";\n"
                      << "events { worker_connections 64; }\n"
                      << "rtmp { server { listen 127.0.0.1:" << port_ << ";\n"
                      << "  application live { live on; record all; record_path " << prefix_.string() << "; } } }\n";
  const std::filesystem::path log = prefix_ / "logs" / "nginx.out";
  if (!process_.Start({kNginx, "-p", prefix_.string() + "/", "-e", (prefix_ / "logs" / "error.log").string(), "-c",
                       conf.string()},
                      log))
    return false;
  return WaitForTcpPort(port_, 10000);
}

std::string RtmpServer::Url(const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
}

std::vector<std::filesystem::path> RtmpServer::Recordings(const std::string& stream) const {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(prefix_)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stream, 0) == 0 && entry.path().extension() == ".flv") found.push_back(entry.path());
  }
  return found;
}

bool RtmpServer::RecordingShows(const std::string& stream, const std::string& select, const std::string& entries,
                                const std::string& expected, std::string* got, int waitMs) const {
  // Bounded by time, not by tries: each try runs ffprobe, and a recording that never shows the
  // line (a publisher that died) must fail the test, not hold it until ctest's time-out.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto recorded = Recordings(stream);
    got->clear();
    if (!recorded.empty()) {
      RunCommand("ffprobe -v error -select_streams " + select + " -show_entries " + entries + " -of csv=p=0 '" +
                     recorded[0].string() + "'",
                 got);
      while (!got->empty() && (got->back() == '\n' || got->back() == ',')) got->pop_back();
      if (*got == expected) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    SleepMs(50);
  }
}

}  // namespace corvane::test
