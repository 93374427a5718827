// The writer's memory over many file splits: 1080i50 UYVY frames (testsrc2) with stereo 48 kHz
// sound pushed into a writer object recording MP4 (H.264, AAC) with `max_duration` seconds a file,
// at most `pace` frames a second (0: as fast as it takes them); the resident memory after each
// file, and its growth from the warm-up file on.
//   build/bin/writer_soak_bench [--files N] [--split S] [--preset P] [--pace F]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TypeLib/TESSALYLib.h"
#include "WriterBenchFrames.h"
#include "atlbase.h"
#include "win/utf.h"
#include "windows.h"

namespace {
using namespace writer_bench;
// One second of source material: it must agree with `-frames:v 25` and `-t 1` in the ffmpeg
// command, since the push loop cycles through the pictures and their sound with `n % kPictures`.
constexpr int kPictures = 25;

// The kernel gives VmRSS in kB, so dividing by 1024 yields MiB: a value of 204800 returns 200.0.
// atof skips the blanks after the six-character label and stops at the unit. The result is 0 if
// the status file or the line is absent.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Counts by extension, so that the raw picture and sound sources in the same folder are left out.
size_t FilesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".mp4") ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20;
  double split = 2;
  std::string preset = "veryfast";
  double pace = 50;
  // Options are read strictly in pairs: an unknown name is passed over together with its value,
  // and a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--files") files = std::max(2, std::atoi(argv[i + 1]));
    if (arg == "--split") split = std::max(0.2, std::atof(argv[i + 1]));
    if (arg == "--preset") preset = argv[i + 1];
    if (arg == "--pace") pace = std::max(0.0, std::atof(argv[i + 1]));
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The process id in the folder name keeps two runs at the same time from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("writer_soak_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string video = (dir / "source.uyvy").string(), audio = (dir / "source.pcm").string();
  if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 25 -pix_fmt "
                   "uyvy422 -f rawvideo '" + video + "' -f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -f s16le '" +
                   audio + "'")
                      .c_str()) != 0)
    return 1;
  std::ifstream pictures(video, std::ios::binary), sounds(audio, std::ios::binary);
  std::vector<std::vector<char>> picture(kPictures), sound(kPictures);
  for (int n = 0; n < kPictures; ++n) {
    // UYVY takes two bytes a pixel; the sound takes four bytes a sample moment, two channels of 16
    // bits, as the ffmpeg command writes it.
    picture[n].resize(static_cast<size_t>(kWidth) * 2 * kHeight);
    sound[n].resize(kSamples * 4);
    pictures.read(picture[n].data(), static_cast<std::streamsize>(picture[n].size()));
    sounds.read(sound[n].data(), static_cast<std::streamsize>(sound[n].size()));
  }
  CComPtr<IVxObject> writer;
  if (FAILED(CoCreateInstance(CLSID_VxWriter, nullptr, CLSCTX_ALL, IID_IVxObject, reinterpret_cast<void**>(&writer.p))))
    return 1;
  CComQIPtr<IVxProps> props(writer);
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxReceiver> receiver(writer);
  // The properties are set before the name and the start, so the split length is in place when the
  // first frame arrives.
  props->PropsSet(CComBSTR(u"config.save"), CComBSTR(u"false"));
  props->PropsSet(CComBSTR(u"max_duration"), CComBSTR(corvane::win::ToUtf16(std::to_string(split)).c_str()));
  const std::u16string params = corvane::win::ToUtf16("format=mp4 video::codec=h264 video::b=8M video::preset=" + preset +
                                                      " audio::codec=aac audio::b=192K");
  const std::string out = (dir / "soak.mp4").string();
  if (FAILED(named->WriterNameSet(CComBSTR(corvane::win::ToUtf16(out).c_str()), CComBSTR(params.c_str())))) return 1;
  if (FAILED(writer->ObjectStart(nullptr))) return 1;
  // Frames in one file, rounded: a split of 2 s gives 50. The lower bound of 0.2 s on `split`
  // gives 5, so the modulo below never divides by zero.
  const int perFile = static_cast<int>(split * 25 + 0.5);
  constexpr int kWarmUp = 3;  // files before the memory is looked at
  std::vector<double> resident;
  std::printf("file  frames  resident MiB\n");
  for (int n = 0; n < files * perFile; ++n) {
    // The picture and sound repeat each second, but the frame number `n` runs on over all files.
    if (FAILED(receiver->ReceiverPutFrame(nullptr, FrameOf(picture[n % kPictures], sound[n % kPictures], n)))) return 1;
    // The wait comes on top of the time the push took, so the real rate stays below `pace`. At 50
    // it is 20 ms; above 1000 it truncates to 0.
    if (pace > 0) Sleep(static_cast<DWORD>(1000 / pace));
    if ((n + 1) % perFile == 0) {
      const double now = ResidentMiB();
      // Files 1 to 3 are printed but kept out of the trend, so that start-up allocations do not
      // count as growth.
      if ((n + 1) / perFile > kWarmUp) resident.push_back(now);
      // Separates memory still in use from memory the allocator merely keeps: uordblks and hblkhd
      // are the heap and mapped blocks in use, fordblks the free chunks. Resident memory that
      // grows with the free chunks alone is not held by the program's objects.
      const struct mallinfo2 heap = mallinfo2();
      std::printf("%4d  %6d  %8.1f  (files %zu, the heap in use %.1f MiB, the allocator's free chunks %.1f MiB)\n",
                  (n + 1) / perFile, n + 1, now, FilesIn(dir), (heap.uordblks + heap.hblkhd) / 1048576.0,
                  heap.fordblks / 1048576.0);
      std::fflush(stdout);
    }
  }
  writer->ObjectClose();
  // The trend of the resident memory after the warm-up, by least squares over the files.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double count = static_cast<double>(resident.size());
  for (size_t i = 0; i < resident.size(); ++i) {
    sx += i;
    sy += resident[i];
    sxx += double(i) * i;
    sxy += i * resident[i];
  }
  // Residents of 100, 102 and 104 give sx 3, sy 306, sxx 5, sxy 310, so (930 - 918) / (15 - 9) = 2
  // MiB a file. A single point would make the divisor 0, hence the test; with fewer than five
  // files the slope prints as 0.
  const double slope = count > 1 ? (count * sxy - sx * sy) / (count * sxx - sx * sx) : 0;
  // An hour holds 3600 / split files: 0.01 MiB a file at 2 s a file is 18 MiB an hour.
  std::printf("resident memory after %d files: %.1f MiB a file, %.0f MiB an hour of %g s files\n", kWarmUp, slope,
              slope * 3600 / split, split);
  writer.Release();
  std::filesystem::remove_all(dir);
  CoUninitialize();
  return 0;
}
