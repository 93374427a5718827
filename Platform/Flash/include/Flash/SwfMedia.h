// The pictures or the sound of a movie with embedded video and sound, or of a Flash video file,
// decoded by FFmpeg: pictures handed out frame by frame as BGRA (opaque, so premultiplied and
// straight agree), sound as interleaved 16-bit samples.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::flash {

// Which track a decoder reads.
enum class SwfTrack { Video, Sound };

class SwfMediaDecoder {
 public:
  explicit SwfMediaDecoder(SwfTrack track = SwfTrack::Video);
  ~SwfMediaDecoder();
  SwfMediaDecoder(const SwfMediaDecoder&) = delete;
  SwfMediaDecoder& operator=(const SwfMediaDecoder&) = delete;

  // Opens the uncompressed image of a movie (see SwfMovieInflate). False when FFmpeg finds no
  // track of the decoder's kind in it.
  bool OpenMovie(std::vector<uint8_t> image, std::string* error);
  // Opens a Flash video file (FLV, F4V) or a stream address that FFmpeg reads (UTF-8).
  bool OpenUrl(const std::string& url, std::string* error);

  int Width() const;
  int Height() const;
  // Frames a second of the video stream; 0 when FFmpeg does not know it.
  double FrameRate() const;
  // Length in seconds; 0 when unknown (a live stream).
  double Duration() const;

  // Decodes the next picture and draws it, scaled to `width` x `height`, into the top-down BGRA
  // picture `bits` with rows `stride` bytes apart. False at the end of the video or on an error.
  bool NextFrame(uint8_t* bits, int stride, int width, int height);
  // Sound: the rate and channels of the track (0 before it opens), and the next decoded block of
  // interleaved 16-bit samples; false at the end of the sound or on an error.
  int SampleRate() const;
  int Channels() const;
  bool NextSound(std::vector<int16_t>* samples);

  // Pictures handed out so far.
  int FramesRead() const;
  // Starts again from the first picture.
  bool Rewind();

 private:
  struct State;
  bool OpenInput(std::string* error);
  std::unique_ptr<State> m_state;
};

}  // namespace corvane::flash
