// Picture MD5s of tests that compare frames with ffmpeg's: ffmpeg's framemd5 of a clip, and the
// same digest of a frame's I420 planes. The test program links libavutil.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "TypeLib/Quorvel.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace corvane::test {

// The digest of an MD5 context as hex text; the context is freed.
inline std::string Md5Finish(AVMD5* md5) {
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return hex;
}

// MD5 (hex) of every frame of the clip's first video track as yuv420p, by ffmpeg's framemd5.
inline std::vector<std::string> FfmpegFrameMd5List(const std::string& file) {
  return FfmpegFramemd5("-i '" + file + "' -map 0:v:0 -pix_fmt yuv420p");
}

// MD5 (hex) of the I420 planes of a frame (rows without padding); empty when it has no planes.
inline std::string FrameMd5OfI420(IQvFrame* frame) {
  QV_VID_PTR ptr{};
  if (frame->QvVideoGetBytesEx(&ptr) != S_OK) return {};
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < 3; ++plane) {
    const auto* row = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[plane]));
    for (LONG y = 0; y < ptr.szVideoPlanes[plane].cy; ++y, row += ptr.cbVideoRowBytes[plane])
      av_md5_update(md5, row, ptr.szVideoPlanes[plane].cx);
  }
  return Md5Finish(md5);
}

}  // namespace corvane::test
