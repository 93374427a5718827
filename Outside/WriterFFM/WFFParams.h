// The parameter text the writer hands over with a destination, read into what the encoder needs:
// the format (by id, else by the destination's extension or scheme), the codecs and their options,
// container metadata and the queue settings. Keys this module does not know are kept and ignored.
#pragma once
#include <map>
#include <string>

#include "TypeLib/VxTypes.h"
#include "WFFCatalog.h"
#include "windows.h"

namespace corvane::writerffm {

enum class eWffInterlace { Auto, Progressive, TopFirst, BottomFirst };

struct WffStream {
  const WffCodec* codec = nullptr;
  std::string bitrate;  // as given ("8M"); empty or "0": the encoder's choice
  int gop = 0;
  std::string preset;
  std::string tune;  // the encoder's tuning ("zerolatency"); empty: none
  std::string profile;
  eWffInterlace interlace = eWffInterlace::Auto;
  int sampleRate = 0;  // 0: the source's
  int channels = 0;    // 0: the source's
  int width = 0, height = 0;  // the coded picture size; 0: the source's
};

struct WffParams {
  std::string muxer;               // libavformat's name
  const WffFormat* format = nullptr;  // the catalog's, when the muxer is one of them
  WffStream video, audio;
  std::map<std::string, std::string> metadata;  // metadata::<key>
  bool fragmented = false;          // play_while_rec for MP4 and MOV
  int buffers = 10;                 // video.buffers
  bool dropFrames = false;          // video.drop_frames
  bool forceSrt = false;            // srt.force_ffmpeg
  int senders = 0;                  // multiple-senders: the channels of one recording (0: one source)
};

// Whether the destination goes through a protocol the module writes to: a path, file:, udp:,
// srt:, rtmp:, rtmps: or tcp:. Other protocols (pipe:, concat:, ...) are refused.
bool WffDestinationAllowed(LPCWSTR destination);
// The scheme of a destination in lower case ("file" for a path).
std::string WffScheme(LPCWSTR destination);

// Reads `params` for `destination`; E_INVALIDARG when no muxer or no codec fits.
HRESULT WffParamsRead(LPCWSTR destination, LPCWSTR params, WffParams& out);

// The scan of a channel described by "multiple-senders-info" ("auto", "top", "bottom",
// "progressive", "inverse", "field"), `def` for another text.
eVxInterlace WffInterlaceOfText(const std::u16string& text, eVxInterlace def);
// A pixel format code as the channel description gives it: its four characters ("UYVY") or its
// number; `def` for another text.
eQvCC WffPixelFormatOfText(const std::u16string& text, eQvCC def);

// A bitrate text ("8M", "192K", "1500000") in bits/s; 0 for none.
long long WffBitrate(const std::string& text);

}  // namespace corvane::writerffm
