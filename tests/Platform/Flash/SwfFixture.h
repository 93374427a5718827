// Movies the Flash kit's tests build by hand, tag by tag, and the digest their pictures are held by.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

extern "C" {
#include <libavutil/md5.h>
}

namespace corvane::test {

inline void PutTag(std::vector<uint8_t>* out, int code, const std::vector<uint8_t>& data, bool longForm = false) {
  const bool isLong = longForm || data.size() >= 0x3F;
  const uint16_t head = static_cast<uint16_t>((code << 6) | (isLong ? 0x3F : data.size()));
  out->push_back(head & 0xFF);
  out->push_back(head >> 8);
  if (isLong) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out->insert(out->end(), data.begin(), data.end());
}

inline std::vector<uint8_t> Label(const std::string& name) {
  std::vector<uint8_t> v(name.begin(), name.end());
  v.push_back(0);
  return v;
}

// The header of an uncompressed movie of `width` x `height` pixels (15-bit fields), `fps` frames a
// second in 8.8 fixed point, `frames` frames; the file length is set by FinishMovie.
inline std::vector<uint8_t> MovieHeader(int width, int height, uint16_t fps, uint16_t frames) {
  std::vector<uint8_t> m = {'F', 'W', 'S', 10, 0, 0, 0, 0};
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      bits = (bits << 1) | ((v >> i) & 1);
      if (++count == 8) {
        m.push_back(static_cast<uint8_t>(bits));
        bits = 0;
        count = 0;
      }
    }
  };
  put(15, 5);  // nbits 15: 5 + 60 bits -> 9 bytes
  put(0, 15);
  put(static_cast<uint32_t>(width * 20), 15);
  put(0, 15);
  put(static_cast<uint32_t>(height * 20), 15);
  if (count) m.push_back(static_cast<uint8_t>(bits << (8 - count)));
  m.insert(m.end(), {static_cast<uint8_t>(fps & 0xFF), static_cast<uint8_t>(fps >> 8),
                     static_cast<uint8_t>(frames & 0xFF), static_cast<uint8_t>(frames >> 8)});
  return m;
}

inline std::vector<uint8_t> FinishMovie(std::vector<uint8_t> m) {
  PutTag(&m, 0, {});
  const uint32_t n = static_cast<uint32_t>(m.size());
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  return m;
}

// A movie of 550 x 400 pixels (11000 x 8000 twips) at 12.5 frames a second, three frames, the
// labels "intro" on frame 0 and "loop" on frame 2, a background colour.
inline std::vector<uint8_t> HandMadeMovie() {
  std::vector<uint8_t> m = MovieHeader(550, 400, 0x0C80, 3);
  PutTag(&m, 9, {0x12, 0x34, 0x56});
  PutTag(&m, 43, Label("intro"));
  PutTag(&m, 1, {});
  PutTag(&m, 1, {}, true);
  PutTag(&m, 43, Label("loop"));
  PutTag(&m, 1, {});
  return FinishMovie(std::move(m));
}

// A movie of `frames` plain frames of `width` x `height` pixels at 25 frames a second.
inline std::vector<uint8_t> PlainMovie(int width, int height, uint16_t frames) {
  std::vector<uint8_t> m = MovieHeader(width, height, 0x1900, frames);
  for (int i = 0; i < frames; ++i) PutTag(&m, 1, {});
  return FinishMovie(std::move(m));
}

inline std::vector<uint8_t> Compress(const std::vector<uint8_t>& movie) {
  uLongf size = compressBound(static_cast<uLong>(movie.size() - 8));
  std::vector<uint8_t> out(8 + size);
  std::copy(movie.begin(), movie.begin() + 8, out.begin());
  out[0] = 'C';
  EXPECT_EQ(Z_OK, compress(out.data() + 8, &size, movie.data() + 8, static_cast<uLong>(movie.size() - 8)));
  out.resize(8 + size);
  return out;
}

// MD5 (hex) of a picture's bytes, as ffmpeg's framemd5 prints it.
inline std::string Md5Hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), static_cast<int>(bytes.size()));
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return hex;
}

}  // namespace corvane::test
