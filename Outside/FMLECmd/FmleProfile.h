// The encoder profile FMLECmd runs on (the XML document the RTMP output writes, UTF-16): the two
// capture devices with their capture format, the processing switches, one encoded stream per
// datarate entry and where the streams go. Restart and reconnect settings are not read.
#pragma once
#include <string>
#include <vector>

namespace fmle {

enum class eVideoFormat { H264, VP6 };
enum class eAudioFormat { MP3, NellyMoser };

struct Crop {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct Profile {
  std::u16string videoDevice, audioDevice;  // empty: no such capture
  double frameRate = 0;
  int width = 0, height = 0;
  int sampleRate = 44100, channels = 2;
  Crop crop;
  bool deinterlace = false, preserveAspect = false;
  eVideoFormat videoFormat = eVideoFormat::H264;
  std::vector<int> datarates;                   // kbit/s, one a stream
  std::vector<std::pair<int, int>> outputSizes;  // one a stream; missing entries: the capture size
  int keyframeSeconds = 5;
  std::string h264Profile = "main", h264Level;
  eAudioFormat audioFormat = eAudioFormat::MP3;
  int audioKbps = 128;
  std::string rtmpUrl, backupUrl, stream;  // stream with "%i" for the stream number
  std::string filePath;                    // "/" separators, "%i" for the stream number
  std::u16string filePathAsWritten;        // the profile's own text (the encoder's identity)
};

// Reads the profile file; false (with `error`) when it cannot be read or names no output.
bool ProfileLoad(const std::u16string& path, Profile* profile, std::string* error);

// The text that names a running encoder to "/s": the URL, "+" and the stream name of the first
// stream; without RTMP output the file path as the profile gives it.
std::u16string ProfileUid(const Profile& profile);

// One destination of one stream: where it goes and its muxer.
struct Destination {
  size_t stream;  // 0-based
  std::string url;
  std::string muxer;
};
// The destinations of every stream: its RTMP stream (with `credentials` "user:password" in the
// URL when given) and its file (F4V for H.264, FLV for VP6).
std::vector<Destination> ProfileDestinations(const Profile& profile, const std::string& credentials);

}  // namespace fmle
