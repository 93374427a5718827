// Shared by the benchmarks that decode a 1080i H.264 file against ffmpeg: the test file, timing of
// an ffmpeg run, a timed graph run, the first video output pin of a source filter.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "atlbase.h"
#include "DSTL/DShowX/DSPinSelection.h"
#include "dshow.h"

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Makes `seconds` of 1080i25 top-field-first H.264 at `path` with ffmpeg.
inline bool MakeFile(const std::string& path, int seconds) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
                          std::to_string(seconds) +
                          " -vf tinterlace=interleave_top,fieldorder=tff -c:v libx264 -preset veryfast "
                          "-flags +ildct+ilme -x264-params tff=1 -b:v 15M -pix_fmt yuv420p '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

// With `file` empty, names a file `name` in the temporary folder and makes it; false if that fails.
inline bool EnsureFile(std::string& file, const char* name, int seconds) {
  if (!file.empty()) return true;
  file = (std::filesystem::temp_directory_path() / name).string();
  std::printf("making %s (%d s of 1080i25 H.264)\n", file.c_str(), seconds);
  return MakeFile(file, seconds);
}

// Seconds of `ffmpeg -i FILE -map 0:v OPTIONS -f null -` (OPTIONS end with a space), or -1.
inline double FfmpegRun(const std::string& file, const std::string& options) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + file + "' -map 0:v " + options + "-f null -";
  const auto begin = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(begin);
}

// Runs `graph` without a clock to EC_COMPLETE and stops it; the seconds from Run to the end, or -1
// (the graph is left running if it failed to complete).
inline double RunGraph(IGraphBuilder* graph) {
  CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr);
  CComQIPtr<IMediaControl> control(graph);
  CComQIPtr<IMediaEvent> events(graph);
  const auto begin = std::chrono::steady_clock::now();
  if (FAILED(control->Run())) return -1;
  LONG code = 0;
  if (FAILED(events->WaitForCompletion(600000, &code)) || code != EC_COMPLETE) return -1;
  const double t = Seconds(begin);
  control->Stop();
  return t;
}

// The first free output pin of `filter` offering a video media type.
inline CComPtr<IPin> OutputVideoPin(IBaseFilter* filter) {
  CPinSelOutFreeWithType video(MEDIATYPE_Video);
  if (video.SelectPins(filter) != S_OK) return {};
  return CComPtr<IPin>(video.GetAt(0));
}

}  // namespace bench
