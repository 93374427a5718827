// The live encoder behind the RTMP output against ffmpeg alone: 1080p25 pictures with their
// sound go through a virtual capture device's pipe into FMLECmd, which encodes them into an FLV
// file (Spark and MP3, as a "VP6" profile asks); then ffmpeg encodes the same raw pictures with the
// same settings into FLV. Prints the frames per second of both and their ratio.
//   build/bin/rtmp_bench [--seconds S]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Classes/VxVirtualFrames.h"
#include "DSTL/DSVirtualSource.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "win/utf.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kDistinct = 10;
// UYVY takes two bytes per pixel, so a picture is 1920 * 2 * 1080 = 4147200 bytes.
constexpr size_t kPicture = static_cast<size_t>(kWidth) * 2 * kHeight;

using Clock = std::chrono::steady_clock;

// The command goes through the shell, which is why callers put paths in single quotes. True means
// exit status 0.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes the distinct pictures and returns them as one run of bytes. The file stays in place
// because FfmpegAlone reads it later. If ffmpeg fails, the result is empty or short, which main
// detects by its size.
std::vector<char> Pictures(const std::filesystem::path& raw) {
  Run("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " + std::to_string(kDistinct) +
      " -pix_fmt uyvy422 -f rawvideo '" + raw.string() + "'");
  std::ifstream in(raw, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The connected readers of the virtual devices. The lock guards the list between the server's
// callback, which adds to it, and the feeding loop in StandIn.
struct Readers {
  std::mutex lock;
  std::vector<std::pair<eVxVirtualKind, std::shared_ptr<VxVirtualSender>>> list;
  size_t Count() {
    std::lock_guard guard(lock);
    return list.size();
  }
  // The longest queue of all readers, or 0 without any. With 1 picture and 3 sounds waiting it
  // returns 3, so the slowest reader sets the pace.
  size_t Waiting() {
    std::lock_guard guard(lock);
    size_t most = 0;
    for (auto& r : list) most = std::max(most, r.second->Waiting());
    return most;
  }
};

// Writes the encoder's profile and returns its path. The device names in it must equal those
// StandIn registers.
std::string Profile(const std::filesystem::path& dir, const std::filesystem::path& out) {
  const std::string xml =
      "<flashmedialiveencoder_profile><capture><video><device>Corvane Bench Camera</device><frame_rate>25.00"
      "</frame_rate><size><width>1920</width><height>1080</height></size></video><audio><device>Corvane Bench Mic"
      "</device><sample_rate>44100</sample_rate><channels>2</channels></audio></capture><encode><video><format>VP6"
      "</format><datarate>2500;</datarate><outputsize>1920x1080;</outputsize><advanced><keyframe_frequency>5 Seconds"
      "</keyframe_frequency></advanced></video><audio><format>MP3</format><datarate>128</datarate></audio></encode>"
      "<output><file><path>" + out.string() + "</path></file></output></flashmedialiveencoder_profile>";
  const std::u16string wide = corvane::win::ToUtf16(xml);
  const std::string path = (dir / "profile.xml").string();
  // The text is written as UTF-16, two bytes per unit, hence the doubled size. The stream is a
  // temporary, so the file is closed by the end of this statement, before the encoder is started
  // on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  return path;
}

double StandIn(const std::filesystem::path& dir, const std::vector<char>& pictures, int frames) {
  // The process id keeps the pipe names of two runs apart.
  const std::string pipe = "corvane-rtmp-bench-" + std::to_string(getpid());
  XMLNodePtr settings = XMLParse::XMLNodeNew(u"props");
  XMLParse::PropsStringSet(settings, u"pipe", corvane::win::ToUtf16(pipe).c_str(), true, false);
  {
    XMLParse::XMLHeld<CoXMLNode> held(settings);
    // Both devices get the same settings and so the same pipe; the category tells the camera from
    // the microphone. They are registered before the encoder starts, as its profile refers to them
    // by name.
    ObjectVirtualSource_Register(u"Corvane Bench Camera", CLSID_VideoInputDeviceCategory, CLSID_VxTransportSource,
                                 held.get());
    ObjectVirtualSource_Register(u"Corvane Bench Mic", CLSID_AudioInputDeviceCategory, CLSID_VxTransportSource,
                                 held.get());
  }
  Readers readers;
  // Created before the encoder is launched, so the pipe is there to connect to. The callback
  // refers to readers, which is declared earlier and therefore outlives the server.
  auto server = std::make_unique<VxVirtualServer>(
      corvane::win::ToUtf16(pipe),
      [&](eVxVirtualKind kind, std::shared_ptr<VxVirtualSender> sender) {
        std::lock_guard guard(readers.lock);
        readers.list.emplace_back(kind, sender);
        return std::shared_ptr<void>();
      },
      8);
  const std::string encoder = (std::filesystem::canonical("/proc/self/exe").parent_path() / "FMLECmd").string();
  const std::string profile = Profile(dir, dir / "fmle.flv");
  int code = -1;
  // std::system blocks until the encoder exits, so it needs a thread of its own. That thread
  // writes code, which may be read only after the join.
  std::thread run([&] { code = std::system(("'" + encoder + "' /p '" + profile + "'").c_str()); });
  while (readers.Count() < 2) usleep(1000);

  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = kWidth;
  props.vidProps.nHeight = kHeight;
  props.vidProps.nRowBytes = kWidth * 2;
  props.vidProps.dblRate = 25;
  // The sound is fed at 48000 Hz while the profile names 44100; FfmpegAlone pairs the same two
  // rates.
  props.audProps = {2, 48000, 16, 0};
  // Silence for one picture's duration: 48000 / 25 = 1920 samples in two channels, 7680 bytes.
  std::vector<int16_t> tone(1920 * 2, 0);
  // The clock starts once both readers are connected and stops after the encoder has exited, so
  // finishing the file is included.
  const auto start = Clock::now();
  for (int n = 0; n < frames; ++n) {
    while (readers.Waiting() >= 2) usleep(500);  // as fast as the encoder takes them, none lost
    VX_TIME time{};
    // Times are in 100 ns units, 400000 for 1/25 s: frame 3 lasts from 1200000 to 1600000. The LL
    // suffix matters, as a 32-bit product would overflow after frame 5368.
    time.rtStartTime = n * 400000LL;
    time.rtEndTime = time.rtStartTime + 400000;
    // The pictures repeat in a cycle: frame 23 uses picture 3, which starts at byte 12441600.
    const VxVirtualPlane picture{reinterpret_cast<const BYTE*>(pictures.data()) + (n % kDistinct) * kPicture,
                                 kWidth * 2, kHeight};
    const VxVirtualPlane sound{reinterpret_cast<const BYTE*>(tone.data()), static_cast<uint32_t>(tone.size() * 2), 1};
    // Taken only after the wait above, because Waiting locks the same mutex, which is not
    // recursive.
    std::lock_guard guard(readers.lock);
    for (auto& [kind, sender] : readers.list)
      sender->Push(VirtualFrameEncode(kind, props, time, kind == eVxVirtualKind::Picture ? &picture : &sound, 1));
  }
  while (readers.Waiting() > 0) usleep(500);
  {
    // Reached when every queue is empty, so letting go of the senders drops no frame. The senders
    // and the server go before the join, which waits for the encoder to come to its end.
    std::lock_guard guard(readers.lock);
    readers.list.clear();
  }
  server.reset();
  run.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ObjectVirtualSource_Unregister(u"Corvane Bench Camera", 0);
  ObjectVirtualSource_Unregister(u"Corvane Bench Mic", 1);
  // A failure is reported, but the rate is still returned and printed.
  if (code != 0) std::fprintf(stderr, "FMLECmd failed (%d)\n", code);
  return frames / seconds;
}

// Encodes the raw file left by Pictures. The ten pictures loop without end and so does the
// silence, so -frames:v sets the length and -shortest stops the sound with it. A key frame every
// 125 frames equals the profile's 5 seconds at 25 frames per second.
double FfmpegAlone(const std::filesystem::path& dir, int frames) {
  const auto start = Clock::now();
  Run("ffmpeg -v error -y -stream_loop -1 -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 25 -i '" +
      (dir / "pictures.uyvy").string() + "' -f lavfi -i anullsrc=r=48000:cl=stereo -frames:v " +
      std::to_string(frames) + " -c:v flv -b:v 2500k -g 125 -pix_fmt yuv420p -c:a libmp3lame -ar 44100 -ac 2 " +
      "-b:a 128k -shortest -f flv '" + (dir / "ffmpeg.flv").string() + "'");
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  // The bound on i makes sure a value follows the option. Text that is not a number reads as 0 and
  // is raised to 1.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
  const int frames = 25 * seconds;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rtmp_bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<char> pictures = Pictures(dir / "pictures.uyvy");
  // All ten pictures are needed, 41472000 bytes, since StandIn indexes into them without checking.
  if (pictures.size() < kDistinct * kPicture) {
    std::fprintf(stderr, "no pictures (ffmpeg missing?)\n");
    return 1;
  }
  const double standIn = StandIn(dir, pictures, frames);
  const double alone = FfmpegAlone(dir, frames);
  std::printf("%d frames 1920x1080 25p, Spark 2500k + MP3 128k into FLV\n", frames);
  std::printf("virtual device + FMLECmd: %.1f fps\nffmpeg alone:             %.1f fps\nratio: %.2f\n", standIn, alone,
              alone > 0 ? standIn / alone : 0.0);
  std::filesystem::remove_all(dir);
  return 0;
}
