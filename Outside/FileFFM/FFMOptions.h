// The decoder's reading of the parameter line that the file object hands to FileNameSet (the file
// node's settings and the decoder options as name=value pairs), the text form of addresses for
// logs, and the outside downloader's command line.
#pragma once
#include <string>
#include <vector>

#include "Base/VxUrlMask.h"
#include "XML/XMLNode.h"

namespace corvane::fileffm {

// The video decoder's threads when neither the parameter line nor the registry names a number:
// chosen for the clip's pictures when it opens (DecoderThreadsFor).
inline constexpr int kDefaultDecoderThreads = -1;
inline constexpr int kMaxDecoderThreads = 64;

// The default threads of a video decoder for pictures of `width` x `height` at `rate` a second.
// One thread decodes HD of up to 30 pictures a second several times faster than it plays, and
// frame threads cost processor time of their own (a decoder copy each, progress handed between
// them row by row): such clips decode on one. Larger or faster pictures get two, enough for real
// time and a burst after a seek, few enough that a server with many channels, each with its
// playing and its prepared clip, does not run a thread per processor for every open clip.
int DecoderThreadsFor(int width, int height, double rate);

// What an end of the out point means to the reader ("out_point.mode").
enum class eOutPointMode { Wait = 0, Eof = 1, Loop = 2 };

struct FFMOptions {
  int videoTrack = 0;      // -1: no video
  int audioTrack = 0;      // -1: no audio
  int subtitleTrack = -1;  // -1: none
  int tsProgram = 0;       // index among the container's programs
  double in = 0.0;         // seconds
  double out = 0.0;        // seconds; not above `in`: none
  double duration = 0.0;   // a given duration (0: the file's)
  eOutPointMode outPointMode = eOutPointMode::Wait;
  bool output10bit = false;
  bool useTrackOrigin = false;  // MXF: times from the track's own origin
  bool openAsync = false;       // network inputs open on the delivery thread
  bool recalcDuration = false;  // "duration.recalc_on_open": measure the duration from the end
  bool ytDlp = false;           // the outside downloader resolves the address
  bool variableRate = false;    // "audio.variable_rate": the sound plays on in slow play
  std::u16string ytDlpOptions;  // "youtube.options"
  int openMaxWaitMs = 10000;
  int readMaxWaitMs = 3000;
  double maxForwardRate = 4.0;
  double maxReverseRate = 2.0;
  // Seconds of decoded media held ahead of delivery: read ahead to at least `bufferMin`, never
  // more than `bufferMax`, which wins over the minimum ("file.buffer_*" for files, "network.buffer_*" for network inputs).
  double bufferMin = 0.0;
  double bufferMax = 2.0;
  // Threads of a clip's video decoder ("decoder.threads"; 0: one a processor, as FFmpeg chooses;
  // kDefaultDecoderThreads: by the pictures).
  int decoderThreads = kDefaultDecoderThreads;
};

// Reads the options from a parsed parameter node (absent keys keep their defaults); `network`
// picks the URL waits over the file waits. "decoder.threads" absent from the line comes from the
// current user's registry key of the file object (kVxFileRegistryKey), which holds the stored
// defaults of the other options of the line, else it is kDefaultDecoderThreads.
FFMOptions OptionsFromNode(const XMLNodePtr& node, bool network);

// A crop of the picture: left, top, right, bottom, each in pixels or in percent of the width or
// height ("10%,0,10%,0"; the form "0.0%,0.0%,0.0%,0.0%" of the system's settings).
struct FFMCrop {
  double value[4] = {};
  bool percent[4] = {};
  bool Any() const { return value[0] > 0 || value[1] > 0 || value[2] > 0 || value[3] > 0; }
};
// False (crop unchanged) for a text that is not four numbers; an empty text is no crop.
bool CropParse(std::u16string_view text, FFMCrop* crop);
// The crop in pixels for a picture size, kept inside the picture and to even offsets (chroma).
void CropPixels(const FFMCrop& crop, int width, int height, int pixels[4]);

// Parses a parameter line into a new node named "file" (empty node for a null or empty line).
XMLNodePtr ParamNodeFromLine(LPCWSTR line);

// True for an address that FFmpeg reads over the network (a scheme before "://" other than "file").
bool IsNetworkPath(std::u16string_view path);
using ::MaskUrl;

// The outside downloader's arguments for an address: the format selection of "youtube.options"
// ("-f" and its value) and the address as one argument. False when the options hold anything
// else, which is refused.
bool DownloaderArguments(std::u16string_view url, std::u16string_view options, std::vector<std::string>* args);

// Runs the outside downloader ("yt-dlp", found on the search path, never through a shell) with
// these arguments and gives the first line it prints (the media address). False when it is not
// installed, fails or does not answer within `waitMs`.
bool RunDownloader(const std::vector<std::string>& args, std::string* firstLine, int waitMs = 20000);

}  // namespace corvane::fileffm
