// Channel density of the engine: one TarvoEngine (started as docs/engine.md starts it) plays N
// channels, each a looping playlist of two 1080i25 H.264 clips with sound into a renderer on an
// output of the simulated DekTec kit (one card an output), built through the remote protocol as
// scripts/playout-engine.sh builds one; T busy threads at normal priority run beside it. In the
// same run N `ffmpeg -re` processes decode the same clips in the same order (decoding alone, or
// also converting to a pixel format, such as the card's uyvy422, with --ffmpeg-pix-fmt).
// Printed: the card ticks of each channel that were unfilled, repeated or skipped (the kit's
// recording list and the renderer's statistics), the processor cores, memory (VmRSS) and threads
// of the engine and of the ffmpeg processes over the same window, and their ratios.
//
//   build/bin/density_bench [--channels N] [--seconds S] [--load T] [--dir FOLDER] [--journal]
//                           [--decoder-threads K] [--ffmpeg-pix-fmt FMT]
//
// The clips are made once with ffmpeg in FOLDER (/tmp/density_bench by default); the run's logs
// and kit configuration go to /dev/shm. The cards record nothing by default: a frame short of the
// 25 a second is one the renderer did not give its card. --journal has each card write its
// recording list there (without pictures: `record_video` false), which tells each card frame
// unfilled or repeated, but the kit hashes every frame for it (about 8 MB of MD5 a frame, work a
// real card does not do) inside the engine's process, in its processor time and on its card
// threads. --decoder-threads K puts "decoder.threads=K" on each item (0: one thread a processor).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchThreads.h"
#include "CardJournal.h"
#include "remoting/Client.h"
#include "win/utf.h"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
namespace rem = corvane::remoting;
using Clock = std::chrono::steady_clock;

constexpr int kMaxChannels = 30;  // the most outputs the DekTec kit lists
constexpr int kClipSeconds = 10;
constexpr double kWarmupSeconds = 3.0;

struct Options {
  int channels = 4;
  double seconds = 20;
  unsigned load = 0;
  fs::path dir = fs::temp_directory_path() / "density_bench";
  bool journal = false;
  int decoderThreads = -1;  // -1: the module's own setting
  std::string ffmpegPixFmt;  // empty: ffmpeg decodes alone
};

// The engine and the ffmpeg processes, ended when the run fails; the run's folder, kept then.
std::vector<pid_t> g_children;
std::string g_runDir;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "density_bench: %s\n", what.c_str());
  if (!g_runDir.empty()) std::fprintf(stderr, "density_bench: the run's logs are in %s\n", g_runDir.c_str());
  for (pid_t pid : g_children) kill(pid, SIGKILL);
  std::exit(1);
}

// ---- processes ----

// Starts `args` with `env` added to this process's environment, its output into `log`.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  std::vector<std::string> words = args;
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> added = env;
  for (std::string& e : added) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) Fail("cannot start " + args[0]);
  g_children.push_back(pid);
  return pid;
}

// Processor seconds (user and system, all threads) of a live process.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int n = 3; fields >> field && n <= 15; ++n)
    if (n == 14 || n == 15) ticks += std::atof(field.c_str());  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A number field of /proc/<pid>/status ("VmRSS" in KiB, "Threads").
long StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  return 0;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    Fail("no free port");
  close(s);
  return ntohs(address.sin_port);
}

// ---- the clips ----

// `kClipSeconds` of 1080i25 top-field-first H.264 (50 pictures a second woven into 25 frames) with
// a stereo AAC tone; every picture differs from the one before.
void MakeClip(const fs::path& path, const char* picture, int toneHz) {
  if (fs::exists(path)) return;
  std::printf("making %s\n", path.c_str());
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(picture) +
                          "=size=1920x1080:rate=50 -f lavfi -i sine=frequency=" + std::to_string(toneHz) +
                          ":sample_rate=48000 -t " + std::to_string(kClipSeconds) +
                          " -vf tinterlace=interleave_top,fieldorder=tff -c:v libx264 -preset veryfast"
                          " -flags +ildct+ilme -x264-params tff=1 -b:v 15M -pix_fmt yuv420p -c:a aac -ac 2 -b:a 192k '" +
                          path.string() + ".part.mp4' && mv '" + path.string() + ".part.mp4' '" + path.string() + "'";
  if (std::system(cmd.c_str()) != 0) Fail("ffmpeg could not make " + path.string());
}

// ffmpeg's concat list of the two clips, in turn, long enough for the run.
fs::path ConcatList(const fs::path& runDir, const std::vector<fs::path>& clips, double seconds) {
  const fs::path list = runDir / "clips.txt";
  std::ofstream out(list);
  const int turns = static_cast<int>(std::ceil(seconds / (kClipSeconds * clips.size()))) + 1;
  for (int t = 0; t < turns; ++t)
    for (const fs::path& clip : clips) out << "file '" << clip.string() << "'\n";
  return list;
}

// ---- the engine ----

long long CardSerial(int channel) { return 3000000 + (getpid() % 10000) * 32LL + channel; }

fs::path CardList(const fs::path& runDir, int channel) {
  return runDir / ("card" + std::to_string(channel) + ".nut.md5");
}

// One card an output, 1080i50, each recording its frames' list (without pictures) or nothing.
fs::path KitConfiguration(const fs::path& runDir, int channels, bool journal) {
  std::ostringstream json;
  json << "{ \"clock\": \"real\", \"cards\": [";
  for (int c = 0; c < channels; ++c) {
    json << (c ? "," : "") << "\n  { \"category\": 0, \"serial\": " << CardSerial(c)
         << ", \"type\": 2154, \"subtype\": 0, \"channels\": [ { \"index\": 0, \"port\": 1, \"out\": true,"
         << " \"output\": { \"standard\": 61";
    if (journal) json << ", \"record\": \"" << CardList(runDir, c).replace_extension().string() << "\", \"record_video\": false";
    json << " } } ] }";
  }
  json << " ] }\n";
  const fs::path file = runDir / "dektec.json";
  std::ofstream(file) << json.str();
  return file;
}

class Engine {
 public:
  Engine(const fs::path& bin, const fs::path& runDir, const fs::path& kit) {
    const uint16_t port = FreePort();
    m_pid = Spawn({(bin / "TarvoEngine").string(), "-p", std::to_string(port), "-logdir", (runDir / "logs").string(),
                   "-eventdir", (runDir / "events").string()},
                  {"CORVANE_DEKTEC_CONFIG=" + kit.string()}, runDir / "engine.out");
    std::string error;
    for (int i = 0; i < 100 && !m_client.Connected(); ++i) {
      if (!m_client.Connect("127.0.0.1", port, &error, std::chrono::seconds(1)))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!m_client.Connected()) Fail("no connection to TarvoEngine: " + error);
    for (int i = 0; i < 100; ++i) {
      const rem::CallResult starting = m_client.Call("EngineStartingGet", {});
      if (starting.ok && !std::get<bool>(starting.value)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Fail("TarvoEngine did not finish starting");
  }
  ~Engine() { Close(); }

  pid_t Pid() const { return m_pid; }

  rem::Value Call(const std::string& operation, const std::vector<rem::NamedValue>& values) {
    const rem::CallResult r = m_client.Call(operation, values);
    if (!r.ok) Fail(operation + " failed: " + r.error);
    return r.value;
  }
  int32_t Int(const std::string& operation, const std::vector<rem::NamedValue>& values) {
    return std::get<int32_t>(Call(operation, values));
  }
  std::string Text(const std::string& operation, const std::vector<rem::NamedValue>& values) {
    return corvane::win::ToUtf8(std::get<std::u16string>(Call(operation, values)));
  }

  // EngineClose, then the end of the process (killed when it does not end in 10 s).
  void Close() {
    if (m_pid <= 0) return;
    m_client.Call("EngineClose", {}, std::chrono::seconds(10));
    m_client.Close();
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
  rem::RemoteClient m_client;
};

rem::NamedValue Id(int32_t id) { return {"ID", id}; }
rem::NamedValue Text(const char* name, const std::string& text) { return {name, corvane::win::ToUtf16(text)}; }

// The format query's arguments for 1080i50.
std::vector<rem::NamedValue> Hd1080i50(int32_t id) {
  return {Id(id), {"VideoWidth", 1920}, {"VideoHeight", 1080}, {"VideoAspectX", -1}, {"VideoAspectY", -1},
          {"VideoInterlace", 1}, {"VideoFrameRate", 25.0}};
}

struct Channel {
  int32_t playlist = -1, renderer = -1;
};

// A looping playlist of the clips in the card's 1080i50, on a renderer on card `index`'s output.
Channel ChannelBuild(Engine& engine, int index, const std::vector<fs::path>& clips, int decoderThreads) {
  Channel ch;
  ch.playlist = engine.Int("PlaylistCreate", {Text("Ident", "density-" + std::to_string(index))});
  const std::string params = decoderThreads >= 0 ? "decoder.threads=" + std::to_string(decoderThreads) : "";
  for (const fs::path& clip : clips)
    if (engine.Int("PlaylistItemAdd", {Id(ch.playlist), Text("Item", clip.string()), Text("Params", params),
                                       {"Position", -1}, {"UniqueID", 0}}) < 0)
      Fail("the playlist cannot open " + clip.string());
  const int32_t listFormat = engine.Int("PlaylistVideoFormatGet", Hd1080i50(ch.playlist));
  if (listFormat <= 0) Fail("the playlist offers no 1080i50 format");
  engine.Call("PlaylistVideoFormatSet", {Id(ch.playlist), {"TargetID", listFormat}, Text("sColorSpace", "")});

  ch.renderer = engine.Int("RendererCreate", {Text("Ident", "density-out-" + std::to_string(index))});
  const rem::TextList devices = std::get<rem::TextList>(engine.Call("RendererDeviceGetList", {Id(ch.renderer)}));
  // The kit's outputs are listed in the order of its cards ("DekTec DTA-2154 Ch 0", "DekTec DTA-2154(1) Ch 0", ...).
  int32_t device = -1;
  for (size_t i = 0, dektec = 0; i < devices.size() && device < 0; ++i)
    if (corvane::win::ToUtf8(devices[i]).find("DekTec") != std::string::npos && dektec++ == static_cast<size_t>(index))
      device = static_cast<int32_t>(i);
  if (device < 0) Fail("no DekTec output " + std::to_string(index) + " in the renderer's device list");
  engine.Call("RendererDeviceSet", {Id(ch.renderer), {"TargetID", device}});
  const int32_t found = engine.Int("RendererVideoFormatGet", Hd1080i50(ch.renderer));
  if (found <= 0) Fail("the renderer offers no 1080i50 format");
  engine.Call("RendererVideoFormatSet", {Id(ch.renderer), {"TargetID", found - 1}, Text("sColorSpace", "")});
  engine.Call("RendererStartPlaylist", {Id(ch.renderer), {"TargetID", ch.playlist}});
  return ch;
}

// What the renderer's statistics counted of the frames given to the card.
struct RendererCounts {
  long frames = 0, dups = 0, skipped = 0;
  double fps = 0;
};

RendererCounts RendererCountsGet(Engine& engine, const Channel& ch) {
  const auto prop = [&](const char* key) { return engine.Text("RendererPropGet", {Id(ch.renderer), Text("Key", key)}); };
  RendererCounts c;
  c.frames = std::atol(prop("stat::video_frames").c_str());
  c.dups = std::atol(prop("stat::dups").c_str());
  c.skipped = std::atol(prop("stat::skipped").c_str());
  c.fps = std::atof(prop("stat::fps_avg").c_str());
  return c;
}

// ---- the figures ----

struct Usage {
  double cpu = 0;  // processor seconds
  long rssKiB = 0, threads = 0;
};

Usage UsageOf(pid_t pid) { return {CpuSeconds(pid), StatusField(pid, "VmRSS"), StatusField(pid, "Threads")}; }

Usage UsageOf(const std::vector<pid_t>& pids) {
  Usage sum;
  for (pid_t pid : pids) {
    const Usage u = UsageOf(pid);
    sum.cpu += u.cpu, sum.rssKiB += u.rssKiB, sum.threads += u.threads;
  }
  return sum;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

Options Parse(int argc, char** argv) {
  Options o;
  o.load = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--channels" && hasValue) o.channels = std::atoi(argv[++i]);
    else if (arg == "--seconds" && hasValue) o.seconds = std::atof(argv[++i]);
    else if (arg == "--load" && hasValue) o.load = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (arg == "--dir" && hasValue) o.dir = argv[++i];
    else if (arg == "--decoder-threads" && hasValue) o.decoderThreads = std::atoi(argv[++i]);
    else if (arg == "--ffmpeg-pix-fmt" && hasValue) o.ffmpegPixFmt = argv[++i];
    else if (arg == "--journal") o.journal = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--channels N] [--seconds S] [--load T] [--dir FOLDER] [--journal] "
                   "[--decoder-threads K] [--ffmpeg-pix-fmt FMT]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  if (o.channels < 1 || o.channels > kMaxChannels) Fail("--channels takes 1 to 30 (the outputs the kit lists)");
  if (!(o.seconds > 0)) Fail("--seconds takes a positive number");
  return o;
}

// N `ffmpeg -re` decoding the clips of `list` in turn (and converting to `pixFmt` unless empty).
std::vector<pid_t> FfmpegStart(int n, const fs::path& list, const std::string& pixFmt, const fs::path& log) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "concat", "-safe", "0", "-i",
                                   list.string()};
  if (!pixFmt.empty()) args.insert(args.end(), {"-pix_fmt", pixFmt});
  args.insert(args.end(), {"-f", "null", "-"});
  std::vector<pid_t> pids;
  for (int c = 0; c < n; ++c) pids.push_back(Spawn(args, {}, log));
  return pids;
}

void FfmpegStop(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGINT);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// What the window's start and end read: the processes' usage, the renderers' counts and the
// cards' lists (the window's frames at its end, the last frame number at its start).
struct Snapshot {
  Usage engine, ffmpeg;
  std::vector<RendererCounts> counts;
  std::vector<bench::CardTicks> cards;
  double at = 0;  // seconds of the steady clock
};

Snapshot SnapshotTake(Engine& engine, const std::vector<pid_t>& ffmpegs, const std::vector<Channel>& channels,
                      const fs::path& runDir, bool journal, const Snapshot* start) {
  Snapshot s;
  s.at = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  s.engine = UsageOf(engine.Pid());
  s.ffmpeg = UsageOf(ffmpegs);
  for (size_t c = 0; c < channels.size(); ++c) {
    s.counts.push_back(RendererCountsGet(engine, channels[c]));
    // Read while the cards play (a list is written anew when its output stops), up to the lines
    // written out so far.
    if (journal)
      s.cards.push_back(start ? bench::CardFrames(CardList(runDir, static_cast<int>(c)), start->cards[c].last, false)
                              : bench::CardFrames(CardList(runDir, static_cast<int>(c))));
  }
  return s;
}

// The renderers first: the cards stop, and their lists close, while the playlists still play.
void ChannelsClose(Engine& engine, const std::vector<Channel>& channels) {
  for (const Channel& ch : channels) engine.Call("RendererClose", {Id(ch.renderer)});
  for (const Channel& ch : channels) {
    engine.Call("PlaylistStop", {Id(ch.playlist)});
    engine.Call("PlaylistClose", {Id(ch.playlist)});
  }
}

void PrintChannels(const Snapshot& a, const Snapshot& b, bool journal) {
  const long ticks = std::lround((b.at - a.at) * 25.0);
  std::printf("  channel  card frames  unfilled  repeated | renderer frames  short  dups  skipped  fps_avg (in the window: "
              "%ld card ticks)\n",
              ticks);
  bench::CardTicks total;
  for (size_t c = 0; c < b.counts.size(); ++c) {
    std::string card = "        -         -         -";
    if (journal) {
      const bench::CardTicks& t = b.cards[c];
      total.frames += t.frames, total.unfilled += t.unfilled, total.repeated += t.repeated;
      char text[96];
      std::snprintf(text, sizeof text, "%11zu  %8zu  %8zu", t.frames, t.unfilled, t.repeated);
      card = text;
    }
    const long frames = b.counts[c].frames - a.counts[c].frames;
    std::printf("  %7zu  %s | %15ld  %5ld  %4ld  %7ld  %7.3f\n", c, card.c_str(), frames, std::max(0L, ticks - frames),
                b.counts[c].dups - a.counts[c].dups, b.counts[c].skipped - a.counts[c].skipped, b.counts[c].fps);
  }
  if (journal)
    std::printf("  all      %11zu  %8zu  %8zu   (card frames: those of the window written to the lists)\n",
                total.frames, total.unfilled, total.repeated);
}

void PrintUsage(const Snapshot& a, const Snapshot& b, const Usage& idle, int n, const std::string& ffmpegWork) {
  const double wall = b.at - a.at;
  const double engineCores = (b.engine.cpu - a.engine.cpu) / wall, ffmpegCores = (b.ffmpeg.cpu - a.ffmpeg.cpu) / wall;
  const double engineRss = static_cast<double>(b.engine.rssKiB) / 1024.0;
  const double ffmpegRss = static_cast<double>(b.ffmpeg.rssKiB) / 1024.0;
  const double idleRss = static_cast<double>(idle.rssKiB) / 1024.0;
  std::printf("  engine: %.2f cores (%.3f a channel), VmRSS %.0f MB (%.0f MB a channel; %.0f MB idle before the "
              "channels, %.0f MB a channel above it), %ld threads (%ld idle, %.1f a channel)\n",
              engineCores, engineCores / n, engineRss, engineRss / n, idleRss, (engineRss - idleRss) / n,
              b.engine.threads, idle.threads, static_cast<double>(b.engine.threads - idle.threads) / n);
  std::printf("  ffmpeg -re x%d (%s, -f null): %.2f cores (%.3f each), VmRSS %.0f MB (%.0f MB each), "
              "%ld threads (%.1f each)\n",
              n, ffmpegWork.c_str(), ffmpegCores, ffmpegCores / n, ffmpegRss, ffmpegRss / n, b.ffmpeg.threads,
              static_cast<double>(b.ffmpeg.threads) / n);
  std::printf("  ratio engine/ffmpeg: cores %.2f, memory %.2f, threads %.2f\n", Ratio(engineCores, ffmpegCores),
              Ratio(engineRss, ffmpegRss),
              Ratio(static_cast<double>(b.engine.threads), static_cast<double>(b.ffmpeg.threads)));
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  fs::create_directories(o.dir);
  const std::vector<fs::path> clips = {o.dir / "density_a_1080i25.mp4", o.dir / "density_b_1080i25.mp4"};
  MakeClip(clips[0], "testsrc2", 440);
  MakeClip(clips[1], "testsrc", 880);
  const fs::path shm = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path runDir = shm / ("density_bench." + std::to_string(getpid()));
  fs::create_directories(runDir / "logs");
  g_runDir = runDir.string();
  const std::string loadBefore = LoadAverage();

  Engine engine(bin, runDir, KitConfiguration(runDir, o.channels, o.journal));
  const Usage idle = UsageOf(engine.Pid());
  std::vector<Channel> channels;
  for (int c = 0; c < o.channels; ++c) channels.push_back(ChannelBuild(engine, c, clips, o.decoderThreads));
  for (const Channel& ch : channels) engine.Call("PlaylistPlay", {Id(ch.playlist)});
  CoreLoad busy(o.load);
  const std::vector<pid_t> ffmpegs =
      FfmpegStart(o.channels, ConcatList(runDir, clips, o.seconds + kWarmupSeconds + 5), o.ffmpegPixFmt,
                  runDir / "ffmpeg.out");

  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmupSeconds));
  const Snapshot start = SnapshotTake(engine, ffmpegs, channels, runDir, o.journal, nullptr);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  const Snapshot end = SnapshotTake(engine, ffmpegs, channels, runDir, o.journal, &start);
  const std::string loadAfter = LoadAverage();
  FfmpegStop(ffmpegs);
  busy.Stop();
  ChannelsClose(engine, channels);
  engine.Close();

  std::printf("density_bench: %d channels (looping playlists of two 1080i25 H.264 clips with AAC into 1080i50 "
              "DekTec outputs), %.1f s measured after %.0f s, %u busy threads, recording lists %s, decoder threads %s\n",
              o.channels, end.at - start.at, kWarmupSeconds, o.load, o.journal ? "on" : "off",
              o.decoderThreads >= 0 ? std::to_string(o.decoderThreads).c_str() : "the module's setting");
  std::printf("  load average before %s, after %s (%u processors)\n", loadBefore.c_str(), loadAfter.c_str(),
              std::thread::hardware_concurrency());
  PrintChannels(start, end, o.journal);
  PrintUsage(start, end, idle, o.channels, o.ffmpegPixFmt.empty() ? "decoding alone" : "decoding to " + o.ffmpegPixFmt);
  std::error_code ec;
  fs::remove_all(runDir, ec);
  return 0;
}
