// What the mixer tests over ffmpeg clips share (beside MixerTest.h's frame receiver): clips made
// once by ffmpeg, ffmpeg's raw pictures read back, and the PSNR of two pictures.
#pragma once
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "MixerTest.h"

namespace mixer_test {

// Sets the mixer's output to the row of its offered list with the video format `format`; false
// when it offers none.
inline bool ListedFormatSet(CCoVxMixer* mixer, eVxVideoFormat format) {
  LONG count = 0;
  mixer->FormatVideoGetCount(eVxFT_Convert, &count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    VX_VID_PROPS row{};
    if (mixer->FormatVideoGetByIndex(eVxFT_Convert, i, &row, &name) == S_OK && row.eVideoFormat == format) {
      row.nRowBytes = 0;
      return SUCCEEDED(mixer->FormatVideoSet(eVxFT_Convert, &row));
    }
  }
  return false;
}

using Picture = std::vector<BYTE>;

inline double Psnr(const Picture& a, const Picture& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Clips and pictures of ffmpeg in a folder of the test program's own.
class FfmpegFiles {
 public:
  explicit FfmpegFiles(const char* prefix) : m_prefix(prefix) {}
  // Makes `name` with ffmpeg `args` (the output file last) once; its path.
  std::string Made(const std::string& name, const std::string& args) {
    const std::filesystem::path file = Dir() / name;
    EXPECT_TRUE(corvane::test::FfmpegMakeOnce(file, args)) << name;
    return file.string();
  }
  // The raw pictures of `bytes` each that ffmpeg `args` writes, read and the file removed.
  std::vector<Picture> RawPictures(const std::string& name, const std::string& args, size_t bytes) {
    const std::string raw = Made(name, args + " -f rawvideo");
    std::vector<Picture> pictures;
    {
      std::ifstream in(raw, std::ios::binary);
      Picture picture(bytes);
      while (in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(picture.size())))
        pictures.push_back(picture);
    }
    std::filesystem::remove(raw);
    return pictures;
  }

 private:
  const std::filesystem::path& Dir() {
    if (m_dir.empty()) m_dir = corvane::test::MakeTempDir(m_prefix);
    return m_dir;
  }
  const char* m_prefix;
  std::filesystem::path m_dir;
};

}  // namespace mixer_test
