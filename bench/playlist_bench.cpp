// Three 10 s 1080p H.264 clips played back to back through the playlist (real file items) into a
// channel that takes each frame at once, against `ffmpeg -f concat` decoding the same clips to a
// null output in the same run: both times, their ratio and the longest gap between the last frame
// of one clip and the first of the next.
//   build/bin/playlist_bench [--seconds 10] [--runs 3] [--dir FOLDER] [--decoder-threads K]
// --decoder-threads K adds "decoder.threads=K" to each item (0: one thread a processor, as ffmpeg
// runs); without it the clips decode with the decoder module's setting.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoVxPlaylist.h"
#include "com/refcounted.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives a negative value if `to` lies before `from`, so the earlier point goes first.
double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// Takes every frame at once and notes when each arrived and which list time it carries.
class NullChannel : public CRefCounted<NullChannel, IVxReceiver_I> {
 public:
  // Records only the arrival time; the frame is neither read nor kept. The lock guards the list
  // against Arrivals, which another thread may call, and S_OK comes back without any wait, so the
  // sink does not hold up the playlist.
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override {
    std::lock_guard lock(m_lock);
    m_arrivals.push_back(Clock::now());
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  // Returns a copy made under the lock, so the caller can walk it freely even if frames still
  // arrive.
  std::vector<Clock::time_point> Arrivals() {
    std::lock_guard lock(m_lock);
    return m_arrivals;
  }

 private:
  std::mutex m_lock;
  std::vector<Clock::time_point> m_arrivals;
};

// Notes the end of the list.
class EndWatch : public CRefCounted<EndWatch, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
    // The name may be null, and building a string from null is undefined, so it is tested first.
    // Other events are ignored, and the flag is never cleared: each run needs a new watch.
    if (name && std::u16string(name) == u"EOL") m_bEnded = true;
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  // Set by whichever thread delivers the event and polled by PlayThrough, hence atomic.
  std::atomic<bool> m_bEnded{false};
};

// Returns true only if ffmpeg exits with 0. The hue shift makes the clips differ in colour, and -g
// 25 puts a key frame at least every second.
bool MakeClip(const std::string& path, int seconds, int shift) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
                          std::to_string(seconds) + " -vf hue=h=" + std::to_string(shift) +
                          " -c:v libx264 -preset veryfast -g 25 -b:v 15M -pix_fmt yuv420p '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

// The time starts at -1, so an early return from PlayThrough reads as a failure in main without a
// separate flag.
struct PlaylistRun {
  double seconds = -1;
  size_t frames = 0;
  double longestJoinGap = 0;  // seconds
};

// Plays all clips once and measures from the play call to the last frame's arrival. The steps run
// in order: set properties, attach watch and channel, add items, start, play, wait for the end,
// close.
PlaylistRun PlayThrough(const std::vector<std::string>& clips, const std::u16string& params, int framesPerClip) {
  PlaylistRun run;
  CComObject<CCoVxPlaylist>* made = nullptr;
  if (FAILED(CCoVxPlaylist::CreateInstance_I(&made))) return run;
  CComPtr<CCoVxPlaylist> playlist = made;
  // Set before the start. Rate control is off so that frames come as fast as they decode, and
  // looping is off because the wait below finishes only when the list reaches its end.
  for (auto [key, value] : {std::pair{u"object::on_event.sync", u"true"}, {u"rate_control", u"0"}, {u"active_frc", u"0"},
                            {u"loop", u"false"}, {u"object::playlist.eol_rewind", u"false"}})
    playlist->PropsSet(CComBSTR(key), CComBSTR(value));
  CComPtr<EndWatch> watch = EndWatch::Make();
  // Attached before playback starts, so the end event cannot come before there is someone to note
  // it.
  playlist->ObjectCallbackSet(watch, 0);
  CComPtr<NullChannel> channel = NullChannel::Make();
  INT sending = 0;
  playlist->SenderChannelAdd(channel, CComBSTR(u"null"), CComBSTR(u"rate_control=0"), &sending);
  for (const std::string& clip : clips) {
    // Widens each byte to one UTF-16 unit, which is exact for ASCII paths.
    const std::u16string path(clip.begin(), clip.end());
    CCoVxItem* item = nullptr;
    // Without parameters a null is passed rather than an empty string, leaving the decoder
    // module's setting in force.
    if (FAILED(playlist->CreateVxItem(nullptr, CComBSTR(path.c_str()),
                                    params.empty() ? nullptr : CComBSTR(params.c_str()), false, &item))) return run;
    LONG at = -1;
    playlist->PlaylistAdd_I(item, &at);
    // Gives up the reference received from CreateVxItem once the item has been added to the list.
    item->Release();
  }
  playlist->ObjectStart(nullptr);
  // The clock starts after the items are made and the playlist is started, so that setup is not in
  // the measured time.
  const Clock::time_point begin = Clock::now();
  playlist->FilePlayPause_I(-1.0);
  while (!watch->m_bEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<Clock::time_point> arrivals = channel->Arrivals();
  // Ends at the last frame's arrival and not when the wait noticed the end, so the 1 ms polling
  // step adds nothing. Only a run without frames falls back to the present time.
  run.seconds = Seconds(begin, arrivals.empty() ? Clock::now() : arrivals.back());
  run.frames = arrivals.size();
  // Compares the frames on either side of each join by index. With 250 frames a clip and 750
  // arrivals, it looks at 249 to 250 and 499 to 500, then stops at 750. This relies on one arrival
  // per frame.
  for (size_t join = framesPerClip; join < arrivals.size(); join += framesPerClip)
    run.longestJoinGap = std::max(run.longestJoinGap, Seconds(arrivals[join - 1], arrivals[join]));
  playlist->ObjectClose();
  return run;
}

// The time covers the whole command, including the start of the shell and of ffmpeg. Returns -1 on
// failure, the same mark as a failed playlist run.
double FfmpegConcat(const std::string& list) {
  const std::string cmd = "ffmpeg -nostdin -v error -f concat -safe 0 -i '" + list + "' -pix_fmt yuv420p -f null -";
  const Clock::time_point begin = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(begin, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  // -1 stands for an option that was not given, because 0 is a meaningful thread count.
  int seconds = 10, runs = 3, decoderThreads = -1;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "playlist_bench";
  // Steps by name and value pairs; an unknown name is skipped with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--dir") dir = argv[i + 1];
    else if (a == "--decoder-threads") decoderThreads = std::atoi(argv[i + 1]);
  }
  const std::string params = decoderThreads >= 0 ? "decoder.threads=" + std::to_string(decoderThreads) : "";
  std::printf("decoder threads: %s\n", params.empty() ? "the module's setting" : params.c_str());
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::filesystem::create_directories(dir);
  std::vector<std::string> clips;
  std::ofstream list(dir / "list.txt");
  // The order of this loop fixes the order in both `clips` and the list file, so the playlist and
  // ffmpeg play the same sequence.
  for (int k = 0; k < 3; ++k) {
    const std::string clip = (dir / ("clip" + std::to_string(k) + ".mp4")).string();
    if (!std::filesystem::exists(clip)) {
      std::printf("making %s (%d s of 1080p25 H.264)\n", clip.c_str(), seconds);
      // The hues are 0, 90 and 180 degrees.
      if (!MakeClip(clip, seconds, k * 90)) return 1;
    }
    clips.push_back(clip);
    list << "file '" << clip << "'\n";
  }
  // The stream lives until main ends, so it is closed here to get its buffered text to disk before
  // ffmpeg reads the list.
  list.close();
  // The clips run at 25 fps, so 10 s make 250 frames. PlayThrough finds the joins by this number,
  // so it must match the real length of the clips in the folder.
  const int framesPerClip = seconds * 25;
  // The best times start far above any real run, so the first run replaces them; the gap starts at
  // 0 because it keeps the largest value.
  double bestPlaylist = 1e9, bestFfmpeg = 1e9, longestGap = 0;
  for (int r = 0; r < runs; ++r) {
    const PlaylistRun p = PlayThrough(clips, std::u16string(params.begin(), params.end()), framesPerClip);
    const double f = FfmpegConcat((dir / "list.txt").string());
    // Either side's -1 ends the benchmark at once, so no failed run can enter the minima below.
    if (p.seconds < 0 || f < 0) {
      std::fprintf(stderr, "run %d failed (playlist %.3f, ffmpeg %.3f)\n", r, p.seconds, f);
      return 1;
    }
    std::printf("run %d: playlist %.3f s (%zu frames, longest join gap %.1f ms), ffmpeg concat %.3f s\n", r, p.seconds,
                p.frames, p.longestJoinGap * 1000, f);
    // The two minima are kept apart and may come from different runs, while the gap is the worst
    // of all runs. A slow run therefore cannot spoil the ratio, but a single long gap still shows.
    bestPlaylist = std::min(bestPlaylist, p.seconds);
    bestFfmpeg = std::min(bestFfmpeg, f);
    longestGap = std::max(longestGap, p.longestJoinGap);
  }
  // Below 1 the playlist is the faster one: 5.0 s against 4.0 s prints 1.25, just within the goal.
  std::printf("playlist %.3f s, ffmpeg concat %.3f s, ratio %.2f (goal <= 1.25), longest gap at a join %.1f ms\n",
              bestPlaylist, bestFfmpeg, bestPlaylist / bestFfmpeg, longestGap * 1000);
  CoUninitialize();
  return 0;
}
