// The decoder's frames made in buffers of the picture pool: a converted picture in a reused buffer
// is wholly the new picture, whatever the buffer held before.
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/md5.h>
}

#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "FFMFrames.h"
#include "FileFFMTestSupport.h"

namespace corvane::test::fileffm {
namespace {

using corvane::fileffm::CFFMVideoMaker;

// A decoded-like 4:2:0 picture with a pattern in every plane.
AVFrame* Pattern420(int width, int height) {
  AVFrame* f = av_frame_alloc();
  f->width = width;
  f->height = height;
  f->format = AV_PIX_FMT_YUV420P;
  if (av_frame_get_buffer(f, 64) < 0) return f;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? height / 2 : height); ++y)
      for (int x = 0; x < (p ? width / 2 : width); ++x)
        f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(16 + (x * 3 + y * 5 + p * 41) % 200);
  return f;
}

// Leaves a buffer of the picture size of `props` in the pool, every byte `value`.
void PoolHolds(const VX_VID_PROPS& props, BYTE value) {
  VX_AV_PROPS av{};
  av.vidProps = props;
  std::vector<BYTE> bytes(VidPropsBufferSize(&av.vidProps) + 4096, value);
  CComPtr<IUnknown> made;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, reinterpret_cast<LONGLONG>(bytes.data()), 0, 0, &made,
                                                        nullptr));
}

// The MD5 of every byte of the frame's picture, with its size.
std::string PictureMd5(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG address = 0;
  if (!frame || frame->QvVideoGetBytes(&bytes, &address) != S_OK || bytes <= 0) return "none";
  uint8_t digest[16];
  av_md5_sum(digest, reinterpret_cast<const uint8_t*>(address), static_cast<size_t>(bytes));
  std::string text = std::to_string(bytes) + ":";
  for (uint8_t d : digest) text += "0123456789abcdef"[d >> 4], text += "0123456789abcdef"[d & 15];
  return text;
}

TEST(FFMFrames, AConvertedPictureInAReusedBufferIsWhollyTheNewPicture) {
  ASSERT_NE(nullptr, QvFactory_Get());
  AVFrame* picture = Pattern420(1920, 1080);
  ASSERT_NE(nullptr, picture->data[0]);
  const struct {
    const char* what;
    eQvCC fcc;
    LONG width, height;
    bool whole;  // rows without padding: the picture is not cleared first
  } cases[] = {
      {"UYVY, same size", eQvCC_UYVY, 1920, 1080, true},  {"UYVY, scaled", eQvCC_UYVY, 1280, 720, true},
      {"BGRA", eQvCC_RGB32, 1920, -1080, true},           {"I420, scaled", eQvCC_I420, 720, 576, true},
      {"UYVY, odd width", eQvCC_UYVY, 721, 576, false},   {"v210", eQvCC_v210, 1920, 1080, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VX_VID_PROPS target{};
    target.fccType = c.fcc;
    target.nWidth = c.width;
    target.nHeight = c.height;
    VX_VID_PROPS props = CFFMVideoMaker::Complete(CFFMVideoMaker::SourceProps(picture, 25.0, eVxI_Progressive), target);
    EXPECT_EQ(c.whole, VidPropsRowsWhole(&props));
    std::vector<std::string> hashes;
    for (BYTE before : {BYTE{0xAB}, BYTE{0x37}, BYTE{0x00}}) {
      CFFMVideoMaker maker;
      PoolHolds(props, before);
      CComPtr<IQvFrame> frame;
      ASSERT_HR(S_OK, maker.Make(picture, 25.0, eVxI_Progressive, target, nullptr, 0, nullptr, VX_TIME{}, &frame));
      hashes.push_back(PictureMd5(frame));
    }
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], hashes[2]);
  }
  av_frame_free(&picture);
}

}  // namespace
}  // namespace corvane::test::fileffm
