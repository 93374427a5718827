// What the simulated Flash control knows of a movie: its header and the tags it acts on. A movie
// compressed with zlib ("CWS") is inflated first; no ActionScript runs and no vector shape is read.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::flash {

enum class SwfCompression { None, Zlib };

// The kind of the embedded video the kit decodes through FFmpeg.
enum class SwfVideo {
  None,
  Stream,  // DefineVideoStream with VideoFrame tags (flv1 and the other stream codecs)
  Jpeg,    // one JPEG picture a frame (DefineBitsJPEG tags), as MJPEG is written into a movie
};

struct SwfMovie {
  SwfCompression compression = SwfCompression::None;
  uint8_t version = 0;
  uint32_t fileLength = 0;  // the length the header declares, inflated
  int width = 0;            // declared frame size in pixels (twips / 20, rounded to nearest)
  int height = 0;
  double frameRate = 0;     // declared rate (8.8 fixed point)
  int frameCount = 0;       // declared count
  int shownFrames = 0;      // ShowFrame tags met
  SwfVideo video = SwfVideo::None;
  int videoCodec = 0;       // codec id of DefineVideoStream (2: flv1)
  bool hasSound = false;    // a sound stream head or an embedded sound
  bool hasBackground = false;
  uint32_t background = 0;  // SetBackgroundColor as 0xRRGGBB
  std::map<std::string, int> labels;  // FrameLabel name -> frame number (0-based)
};

// Reads `bytes` (a whole movie file). False, with the reason in `error`, for a text that is not a
// movie: an unknown signature, a header cut short, a compressed body that does not inflate, or a
// tag that runs past the end. A declared length larger than the inflated body is refused too.
bool SwfMovieRead(const std::vector<uint8_t>& bytes, SwfMovie* movie, std::string* error);

// Reads the file at `path` (UTF-8); false when it cannot be read or is not a movie.
bool SwfMovieReadFile(const std::string& path, SwfMovie* movie, std::string* error);

// The uncompressed image of a movie ("FWS" and the rest) that FFmpeg's demuxer reads: `bytes`
// itself for an uncompressed movie. False when the body does not inflate.
bool SwfMovieInflate(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* image, std::string* error);

}  // namespace corvane::flash
