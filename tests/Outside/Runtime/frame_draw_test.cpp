// A picture drawn at its own size straight from its rows gives the very bytes of the layer road
// (the picture as a layer through QvLayerBlend), in every drawn format, field, opacity and place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QvFrameDraw.h"
#include "RuntimeTest.h"
#include "dshow/errors.h"

namespace {

using namespace corvane::runtime;
using namespace corvane::test;

struct Target {
  CComPtr<IQvFrame> frame;
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  Target(eQvCC fcc, LONG width, LONG height, const std::vector<BYTE>& background) {
    const VX_AV_PROPS av = AVProps(fcc, width, height);
    frame = MakeFrame(av, background.data());
    props = av.vidProps;
    if (frame) frame->QvVideoGetBytesEx(&planes);
  }
  std::vector<BYTE> Bytes() const {
    LONG cb = 0;
    LONGLONG address = 0;
    frame->QvVideoGetBytes(&cb, &address);
    return std::vector<BYTE>(Ptr(address), Ptr(address) + cb);
  }
};

}  // namespace

TEST(FrameDraw, APictureAtItsOwnSizeGivesTheLayersBytes) {
  // Groups of four inside a row and pairs at its edges, every alpha kind, and enough values that a
  // step done in another order (a level's difference now and then) shows.
  constexpr LONG kPicW = 61, kPicH = 9, kW = 72, kH = 12;
  uint32_t seed = 12345;
  const auto next = [&seed] { return static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 23); };
  std::vector<BYTE> picture(4 * kPicW * kPicH);
  for (BYTE& b : picture) b = next();
  for (size_t i = 3; i < picture.size(); i += 20) picture[i] = 0, picture[i + 4] = 255, picture[i + 8] = 255;
  for (size_t i = 4 * 4 + 3; i < 4 * 8; i += 4) picture[i] = 0;  // a clear group of four in the first row
  std::vector<BYTE> background(static_cast<size_t>(4) * kW * kH);
  for (BYTE& b : background) b = next();
  const struct {
    eQvCC fcc;
    LONG height;
  } formats[] = {{eQvCC_UYVY, kH},    {eQvCC_HDYC, kH},   {eQvCC_YUY2, kH}, {eQvCC_YVYU, kH}, {eQvCC_RGB32, -kH},
                 {eQvCC_ARGB32, -kH}, {eQvCC_RGB24, kH},  {eQvCC_I420, kH}, {eQvCC_YV12, kH}};
  const QvFieldRows rowsOf[] = {QvFieldRows::All, QvFieldRows::First, QvFieldRows::Second};
  const POINT places[] = {{-3, -1}, {0, 0}, {3, 2}, {4, 1}, {15, 5}};
  for (const auto& f : formats)
    for (QvFieldRows rows : rowsOf)
      for (double opacity : {1.0, 0.6, 0.37, 0.0})
        for (POINT at : places) {
          SCOPED_TRACE(testing::Message() << "format " << &f - formats << " rows " << static_cast<int>(rows)
                                          << " opacity " << opacity << " at " << at.x << "," << at.y);
          Target own(f.fcc, kW, f.height, background), layered(f.fcc, kW, f.height, background);
          ASSERT_TRUE(own.frame && layered.frame);
          ASSERT_HR(S_OK, QvPictureBlendOwnSize(own.props, own.planes, picture.data(), 4 * kPicW, kPicW, kPicH, at.x,
                                                at.y, opacity, rows));
          QvDrawLayer layer;
          const RECT rect{at.x, at.y, at.x + kPicW, at.y + kPicH};
          ASSERT_TRUE(QvLayerPicture(&layer, rect, kW, kH, picture.data(), 4 * kPicW, kPicW, kPicH, opacity));
          ASSERT_HR(S_OK, QvLayerBlend(layer, layered.props, layered.planes, rows));
          const std::vector<BYTE> a = own.Bytes(), b = layered.Bytes();
          ASSERT_EQ(a.size(), b.size());
          EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size()));
        }
}

TEST(FrameDraw, APictureOutsideTheFrameOrInAnUndrawnFormatIsRefused) {
  const std::vector<BYTE> picture(4 * 4 * 2, 255), background(2 * 8 * 4, 16);  // UYVY 8 x 4
  Target uyvy(eQvCC_UYVY, 8, 4, background), nv12(eQvCC_NV12, 8, 4, background);
  ASSERT_TRUE(uyvy.frame);
  EXPECT_HR(S_FALSE, QvPictureBlendOwnSize(uyvy.props, uyvy.planes, picture.data(), 16, 4, 2, 8, 0, 1.0));
  EXPECT_HR(S_FALSE, QvPictureBlendOwnSize(uyvy.props, uyvy.planes, picture.data(), 16, 4, 2, -4, -2, 1.0));
  EXPECT_EQ(background, uyvy.Bytes());
  ASSERT_TRUE(nv12.frame);
  EXPECT_HR(VFW_E_INVALIDSUBTYPE, QvPictureBlendOwnSize(nv12.props, nv12.planes, picture.data(), 16, 4, 2, 0, 0, 1.0));
}
