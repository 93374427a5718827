// Shared parts of the scan program's tests.
#include "ScanTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "support/Support.h"

namespace corvane::test::scan {
namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Made on first use, removed with the program's temporary folder.
const fs::path& MediaFolder() {
  static const fs::path folder = [] {
    const fs::path path = ProgramTempDir() / "media";
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

}  // namespace

VelmarRun Velmar(const std::vector<std::string>& args, const fs::path& folder, int timeoutSeconds) {
  VelmarRun run;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  const std::string program = std::string(VELMAR_BIN_DIR) + "/Velmar";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    // Regional formats and local times as the tests expect them.
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC0", 1);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(program.c_str(), raw.data());
    _exit(127);
  }
  close(pipeFds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (std::chrono::steady_clock::now() >= deadline) return run;  // exitCode stays -1
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TempFolder::TempFolder() : m_path(MakeTempDir("velmar")) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

fs::path Media(const std::string& name, const std::string& args) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const fs::path file = MediaFolder() / name;
  return FfmpegMakeOnce(file, args) ? file : fs::path();
}

nlohmann::json Probe(const fs::path& file) {
  std::string text;
  RunCommand("ffprobe -v error -show_format -show_streams -of json " + Quote(file.string()) + " 2>/dev/null", &text);
  return nlohmann::json::parse(text, nullptr, false);
}

fs::path Truncated(const fs::path& file, const fs::path& to, size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  std::string data(bytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(bytes));
  data.resize(static_cast<size_t>(in.gcount()));
  std::ofstream(to, std::ios::binary) << data;
  return to;
}

}  // namespace corvane::test::scan
