// Pictures of the scaler and overlay tests: decoded frames of clips made by ffmpeg and flat
// pictures made here.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "AvTestKit.h"
#include "nvkit/media/Format.h"

namespace nvkit::av_lib::test {

// Three frames of the test pattern in the size and pixel format (lossless).
inline std::string PatternClip(int width, int height, const std::string& pixFmt = "yuv420p",
                               const std::string& pattern = "testsrc2") {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return ClipMake(pattern + size + pixFmt + ".mkv",
                  "-f lavfi -i " + pattern + "=size=" + size + ":rate=25 -frames:v 3 -pix_fmt " + pixFmt + " -c:v ffv1");
}

// The md5 field of each framemd5 line of ffmpeg with the arguments.
inline std::vector<std::string> FfmpegMd5s(const std::string& args) {
  std::vector<std::string> md5s;
  for (const std::string& line : FramemdLines(args)) md5s.push_back(line.substr(line.rfind(',') + 2));
  return md5s;
}

inline NvVideoFormat Request(const std::string& pixFmt, int width, int height) {
  NvVideoFormat request;
  request.pixel_format = pixFmt;
  request.width = width;
  request.height = height;
  return request;
}

// A picture of the format and size with every sample of plane p set to values[p].
inline AVFramePtr FlatPicture(AVPixelFormat format, int width, int height, std::vector<int> values = {100, 128, 128, 255},
                              int64_t pts = 0) {
  AVFramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->pts = pts;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  const bool wide = desc->comp[0].depth > 8;
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    const int bytes = av_image_get_linesize(format, width, p);
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
      if (wide)
        std::fill_n(reinterpret_cast<uint16_t*>(row), bytes / 2, static_cast<uint16_t>(values[p]));
      else
        std::fill_n(row, bytes, static_cast<uint8_t>(values[p]));
    }
  }
  return frame;
}

// The Y, U and V planes of a yuv420p picture against raw yuv420p bytes; the PSNR in dB (1000 when equal).
inline double Psnr(const AVFrame* picture, const std::string& raw) {
  double squares = 0;
  size_t count = 0;
  size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    const int width = p ? picture->width / 2 : picture->width;
    const int height = p ? picture->height / 2 : picture->height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x, ++at, ++count) {
        const double d = double(picture->data[p][static_cast<ptrdiff_t>(y) * picture->linesize[p] + x]) -
                         static_cast<uint8_t>(raw[at]);
        squares += d * d;
      }
  }
  if (at != raw.size()) return -1;
  return squares == 0 ? 1000 : 10 * std::log10(255.0 * 255.0 * count / squares);
}

}  // namespace nvkit::av_lib::test
