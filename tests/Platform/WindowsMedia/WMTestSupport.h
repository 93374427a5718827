// Helpers of the Windows Media layer's tests: raw clips made by ffmpeg, a writer with a two-stream
// profile (wmv2 and wmav2) on UYVY and 16-bit PCM inputs, and ffprobe's view of a recording.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "atlbase.h"
#include "support/Support.h"
#include "wmsdk.h"

namespace wmtest {

// A raw clip: UYVY pictures and interleaved 16-bit stereo at 48 kHz, made once per size.
struct RawClip {
  int width = 0, height = 0, frames = 0;
  std::vector<uint8_t> video;  // frames × width × height × 2
  std::vector<uint8_t> audio;  // s16le stereo
  std::filesystem::path videoFile;
  size_t FrameBytes() const { return size_t(width) * height * 2; }
};
const RawClip& Clip(int width, int height, int frames);

struct WriterSetup {
  int width = 320, height = 240;
  DWORD videoBitrate = 2000000;
  int audioKbps = 128;
  bool audio = true;
};

// A writer with its profile and inputs set (input 0 video, input 1 audio when asked).
CComPtr<IWMWriter> MakeWriter(const WriterSetup& setup);
CComPtr<IWMWriterAdvanced2> Advanced(IWMWriter* writer);

// Writes frames [first, first+count) of the clip: each picture at its time with the audio of its
// duration on input 1; `extensions` puts a 16:9 pixel aspect (for 720x576) and a timecode on them.
HRESULT WriteFrames(IWMWriter* writer, const RawClip& clip, int first, int count, bool extensions = false);

// ffprobe's "key=value" entries of the stream of `type` ("v" or "a") in `file` (or URL).
std::map<std::string, std::string> ProbeStream(const std::string& file, const std::string& type,
                                               const std::string& extra = {});
std::string ProbeFormatEntry(const std::string& file, const std::string& entry);

}  // namespace wmtest
