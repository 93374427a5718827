// The outside check of painted pages: WebKit's own GStreamer source (wpevideosrc, packages
// gstreamer1.0-wpe gstreamer1.0-tools) renders a page, and PSNR compares pictures byte by byte.
#pragma once
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/Support.h"

namespace corvane::test {

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The last BGRA frame (transparent background) of wpevideosrc on `page` at the size. Its source
// makes frames at 30 a second from its start and shows the page once loaded, which takes longer on
// a busy machine: longer runs until `shown` accepts the frame. Empty when it never does.
inline std::vector<uint8_t> WebKitReferenceFrame(const std::string& page, int width, int height,
                                                 const std::string& rawFile,
                                                 const std::function<bool(const std::vector<uint8_t>&)>& shown) {
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  std::vector<uint8_t> frame(frameBytes);
  for (int buffers : {30, 90, 240}) {
    if (!RunCommand("gst-launch-1.0 -q wpevideosrc location=" + page + " draw-background=false" +
                    " num-buffers=" + std::to_string(buffers) + " ! video/x-raw,format=BGRA,width=" +
                    std::to_string(width) + ",height=" + std::to_string(height) + " ! fdsink fd=1 2>/dev/null" +
                    " | tail -c " + std::to_string(frameBytes) + " > " + rawFile))
      return {};
    std::ifstream in(rawFile, std::ios::binary);
    in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameBytes));
    if (in.gcount() == static_cast<std::streamsize>(frameBytes) && shown(frame)) return frame;
  }
  return {};
}

}  // namespace corvane::test
