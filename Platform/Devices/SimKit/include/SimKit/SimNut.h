// The file the simulated kits record an output into: one rawvideo stream (optional) and one PCM
// stream, written packet by packet with the times the kit gives. A path that ends in ".mkv" is
// written as Matroska, which states the frame rate and field order to every reader; any other as
// NUT, whose readers find the frame rate only by reading pictures (a plain ffprobe reads too few
// pictures of a high-definition size to state an average rate).
#pragma once
#include <cstddef>
#include <string>

struct AVFormatContext;

class SimNutWriter {
 public:
  struct Video {
    int pixelFormat = 0;  // an AVPixelFormat
    unsigned tag = 0;     // the codec tag, 0 for none
    int width = 0, height = 0;
    int fieldOrder = 0;  // an AVFieldOrder
    int rateNum = 25, rateDen = 1;
  };
  struct Audio {
    int bits = 16;  // 16 or 32: signed little-endian PCM
    int channels = 0;
  };

  SimNutWriter() = default;
  SimNutWriter(const SimNutWriter&) = delete;
  SimNutWriter& operator=(const SimNutWriter&) = delete;
  ~SimNutWriter() { Close(); }

  // The file with a video stream (when `video` is given; stream 0) and an audio stream (when it has
  // channels; after the video); false with `error` when it cannot be written.
  bool Open(const std::string& path, const Video* video, const Audio& audio, std::string* error);
  // Frame `n` of the video stream; audio of `samples` sample frames from sample `first`.
  void VideoWrite(const void* data, size_t size, long long n);
  void AudioWrite(const void* data, size_t size, long long first, long long samples);
  void Close();

 private:
  void Write(int stream, const void* data, size_t size, long long pts, long long duration, int num, int den);

  AVFormatContext* m_ctx = nullptr;
  bool m_header = false;
  int m_videoStream = -1;
  int m_audioStream = -1;
  int m_rateNum = 25, m_rateDen = 1;
};
