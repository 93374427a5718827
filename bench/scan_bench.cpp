// Velmar against ffprobe on the same work: every clip of a folder scanned by `Velmar -i CLIP -f json`
// and by `ffprobe -v error -show_format -show_streams -of json CLIP`, one process per clip as a
// script would run them; the best total time and processor time of each over the runs and their
// ratios.
//   build/bin/scan_bench [--dir FOLDER] [--clips N] [--runs R]
// Without --dir it makes N clips (default 20: MP4, MPEG-TS, Matroska, WAV and MP3 in turn) with
// ffmpeg first, in a temporary folder it removes afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The clip kinds made in turn: name suffix and ffmpeg arguments.
const std::pair<const char*, const char*> kKinds[] = {
    {".mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine -t 4 -c:v libx264 -preset ultrafast "
             "-pix_fmt yuv420p -c:a aac -timecode 10:00:00:00"},
    {".ts", "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine -t 4 -flags +ilme+ildct -top 1 "
            "-c:v mpeg2video -b:v 6M -c:a mp2"},
    {".mkv", "-f lavfi -i testsrc2=size=640x360:rate=50 -f lavfi -i sine -f lavfi -i sine=f=880 -t 4 -map 0 -map 1 "
             "-map 2 -c:v mpeg4 -c:a pcm_s16le"},
    {".wav", "-f lavfi -i sine=r=48000 -t 4 -ac 2"},
    {".mp3", "-f lavfi -i sine=r=44100 -t 4 -c:a libmp3lame"},
};

// Runs a program with its output and errors thrown away; its exit code, 128 + the signal that
// ended it, or -1 when it could not run. `cpu` gains the processor seconds it used (user and
// system, its threads included).
int Spawn(const std::vector<std::string>& args, double& cpu) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Times {
  double wall = -1;  // seconds
  double cpu = 0;    // processor seconds
};

// The time to run `command` (the clip appended) once per clip; a wall time of -1 when a run fails.
Times ScanAll(const std::vector<std::string>& command, const std::vector<std::string>& clips, bool clipFirst) {
  Times times;
  const auto begin = std::chrono::steady_clock::now();
  for (const std::string& clip : clips) {
    std::vector<std::string> args = command;
    if (clipFirst) args.insert(args.begin() + 1, {"-i", clip});
    else args.push_back(clip);
    if (const int code = Spawn(args, times.cpu); code != 0) {
      std::fprintf(stderr, "%s failed on %s (exit code %d)\n", command[0].c_str(), clip.c_str(), code);
      return times;
    }
  }
  times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return times;
}

std::vector<std::string> MakeClips(const fs::path& dir, int count) {
  std::vector<std::string> clips;
  std::printf("making %d clips in %s\n", count, dir.c_str());
  for (int i = 0; i < count; ++i) {
    const auto& [suffix, args] = kKinds[i % std::size(kKinds)];
    const std::string clip = (dir / ("clip" + std::to_string(i) + suffix)).string();
    const std::string command = std::string("ffmpeg -nostdin -v error -y ") + args + " '" + clip + "'";
    if (std::system(command.c_str()) != 0) return {};
    clips.push_back(clip);
  }
  return clips;
}

std::string VelmarPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "Velmar";
  self[n] = 0;
  return (fs::path(self).parent_path() / "Velmar").string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int count = 20, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--clips")) count = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  fs::path made;
  std::vector<std::string> clips;
  if (dir.empty()) {
    made = fs::temp_directory_path() / ("scan_bench-" + std::to_string(getpid()));
    fs::create_directories(made);
    clips = MakeClips(made, count);
  } else {
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) clips.push_back(entry.path().string());
    std::sort(clips.begin(), clips.end());
  }
  if (clips.empty()) {
    std::fprintf(stderr, "no clips to scan\n");
    return 1;
  }
  const std::vector<std::string> velmar{VelmarPath(), "-f", "json"};
  const std::vector<std::string> ffprobe{"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json"};
  Times bestVelmar{1e300, 1e300}, bestProbe{1e300, 1e300};
  for (int r = 0; r < runs; ++r) {
    // In turn, so that neither always finds the files cached by the other.
    const bool velmarFirst = r % 2 == 0;
    const Times a = velmarFirst ? ScanAll(velmar, clips, true) : ScanAll(ffprobe, clips, false);
    const Times b = velmarFirst ? ScanAll(ffprobe, clips, false) : ScanAll(velmar, clips, true);
    const Times& v = velmarFirst ? a : b;
    const Times& p = velmarFirst ? b : a;
    if (v.wall < 0 || p.wall < 0) return 1;
    bestVelmar = {std::min(bestVelmar.wall, v.wall), std::min(bestVelmar.cpu, v.cpu)};
    bestProbe = {std::min(bestProbe.wall, p.wall), std::min(bestProbe.cpu, p.cpu)};
  }
  const double n = static_cast<double>(clips.size());
  std::printf("clips %zu, runs %d (best run; processor time of the programs' threads beside)\n", clips.size(), runs);
  std::printf("Velmar   %8.3f s  %7.1f ms per clip  processor %8.3f s\n", bestVelmar.wall, bestVelmar.wall * 1000 / n,
              bestVelmar.cpu);
  std::printf("ffprobe  %8.3f s  %7.1f ms per clip  processor %8.3f s\n", bestProbe.wall, bestProbe.wall * 1000 / n,
              bestProbe.cpu);
  std::printf("ratio Velmar/ffprobe %.2f, processor %.2f (goal at most 1.0 for both)\n", bestVelmar.wall / bestProbe.wall,
              bestVelmar.cpu / bestProbe.cpu);
  if (!made.empty()) fs::remove_all(made);
  return 0;
}
