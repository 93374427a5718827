// Audio overlays drawn on frames: bar lengths for known levels, band colours, the fit of many
// channels, vertical columns, cached labels, and the waveform box with its points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../Base/FramesTest.h"
#include "Audio/VxAudioFrames.h"
#include "Audio/VxAudioOverlay.h"
#include "XML/XMLProps.h"

namespace {

namespace frames = corvane::test::frames;

constexpr LONG kW = 200, kH = 100;

// A top-down RGB32 picture (black) whose output levels are the given RMS values.
CComPtr<IQvFrame> LevelFrame(std::vector<float> rms, eQvCC fcc = eQvCC_RGB32) {
  VX_AV_PROPS props = frames::AVProps(fcc, kW, fcc == eQvCC_RGB32 ? -kH : kH);
  props.ancData.audOutput.nValidChannels = static_cast<LONG>(rms.size());
  for (size_t i = 0; i < rms.size(); ++i) props.ancData.audOutput.arrRMS[i] = rms[i];
  return frames::MakeFrame(props);
}

XMLNodePtr Settings(std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"object");
  for (const auto& [name, value] : values) XMLParse::PropsStringSet(node, name, value, true, false);
  return node;
}

struct Rgb {
  const BYTE* bits;
  LONG stride;
  explicit Rgb(IQvFrame* frame) {
    QV_VID_PTR vp{};
    frame->QvVideoGetBytesEx(&vp);
    bits = frames::Ptr(vp.lpVideoPlanes[0]);
    stride = vp.cbVideoRowBytes[0];
  }
  DWORD At(LONG x, LONG y) const {  // 0x00RRGGBB
    const BYTE* p = bits + y * stride + 4 * x;
    return (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | p[0];
  }
  // Lit pixels of a row from the left edge on, and where the last one is.
  LONG LastLit(LONG y) const {
    LONG last = -1;
    for (LONG x = 0; x < kW; ++x)
      if (At(x, y)) last = x;
    return last;
  }
  bool RowLit(LONG y) const { return LastLit(y) >= 0; }
};

// Horizontal bars on 200x100: the first bar spans rows 5..7 and starts at x 10; the full length
// (db_end) is nine tenths of the 190 pixels that remain.
TEST(AudioOverlay, HorizontalBarLengthFollowsTheLevel) {
  struct Case {
    float db;
    LONG lastX;  // -1: nothing drawn
  } cases[] = {
      {-50.0f, -1}, {-40.0f, -1}, {-39.9f, 11},  // a sliver is drawn two pixels long
      {-30.0f, 52}, {-20.0f, 95}, {-10.0f, 138}, {0.0f, 180}, {6.0f, 180},
  };
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = LevelFrame({c.db, -100.0f});
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, OverlayAudioRMS(frame, nullptr, Settings({})));
    const Rgb rgb(frame);
    EXPECT_NEAR(rgb.LastLit(6), c.lastX, 1) << c.db;
    if (c.lastX >= 0) {
      EXPECT_EQ(rgb.At(10, 6), 0x00A000u) << c.db;  // the default colour
      EXPECT_EQ(rgb.At(9, 6), 0u);
      EXPECT_FALSE(rgb.RowLit(4));
      EXPECT_FALSE(rgb.RowLit(8));
    }
    EXPECT_FALSE(rgb.RowLit(12)) << "the second channel is below the start";
  }
}

TEST(AudioOverlay, LevelCheckColoursTheBands) {
  CComPtr<IQvFrame> frame = LevelFrame({-3.0f});
  ASSERT_HR(S_OK, OverlayAudioRMS(frame, nullptr, Settings({{u"overlay_rms.level_check", u"true"}})));
  const Rgb rgb(frame);
  EXPECT_EQ(rgb.At(50, 6), 0x00A000u);   // nominal, below -20 dB (x 95)
  EXPECT_EQ(rgb.At(120, 6), 0xB4B40Du);  // warning, up to -7 dB (x 151)
  EXPECT_EQ(rgb.At(158, 6), 0xA20F0Fu);  // error
  EXPECT_EQ(rgb.LastLit(6), 167);  // 10 + 0.925 x 171
  // Without the check every band takes the bar colour, here a half-transparent red.
  CComPtr<IQvFrame> plain = LevelFrame({-3.0f});
  ASSERT_HR(S_OK, OverlayAudioRMS(plain, nullptr, Settings({{u"overlay_rms.color", u"Red(128)"}})));
  const Rgb red(plain);
  for (LONG x : {50, 120, 158}) EXPECT_NEAR(static_cast<int>(red.At(x, 6) >> 16), 128, 1) << x;
  EXPECT_EQ(red.At(120, 6) & 0xFFFF, 0u);
}

TEST(AudioOverlay, NothingIsDrawnWithoutLevelsOrWithAnEmptyRange) {
  struct Case {
    const char* what;
    std::vector<float> rms;
    const char16_t* start;
    eQvCC fcc;
  } cases[] = {
      {"start equals end", {-3.0f}, u"0", eQvCC_RGB32},
      {"start above end", {-3.0f}, u"3", eQvCC_RGB32},
      {"no valid channel", {}, u"-40", eQvCC_RGB32},
      {"v210 picture", {-3.0f}, u"-40", eQvCC_v210},
  };
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = LevelFrame(c.rms, c.fcc);
    ASSERT_TRUE(frame) << c.what;
    CComPtr<IQvFrame> result;
    EXPECT_HR(S_FALSE, OverlayAudioRMS(frame, &result, Settings({{u"overlay_rms.db_start", c.start}}))) << c.what;
    EXPECT_EQ(result.p, nullptr) << c.what;
    if (c.fcc == eQvCC_RGB32) {
      EXPECT_FALSE(Rgb(frame).RowLit(6)) << c.what;
    }
  }
}

TEST(AudioOverlay, SixteenChannelsFitThePicture) {
  CComPtr<IQvFrame> frame = LevelFrame(std::vector<float>(16, 0.0f));
  ASSERT_HR(S_OK, OverlayAudioRMS(frame, nullptr, Settings({})));
  const Rgb rgb(frame);
  // Bars of ~3 rows with ~3-row gaps from row 5: sixteen separate lit runs, the last above row 98.
  int runs = 0;
  bool lit = false;
  for (LONG y = 0; y < kH; ++y) {
    const bool now = rgb.RowLit(y);
    if (now && !lit) ++runs;
    lit = now;
  }
  EXPECT_EQ(runs, 16);
  for (LONG y = 98; y < kH; ++y) EXPECT_FALSE(rgb.RowLit(y)) << y;
}

TEST(AudioOverlay, AResultPointerDrawsOnACloneAndTheTimeIsPublished) {
  CComPtr<IQvFrame> frame = LevelFrame({0.0f});
  CComPtr<IQvFrame> result;
  XMLNodePtr settings = Settings({{u"stat::frames", u"0"}});  // the object's statistics node
  ASSERT_HR(S_OK, OverlayAudioRMS(frame, &result, settings));
  EXPECT_TRUE(XMLParse::PropsAttrHas(settings.Peek(), u"stat::overlay_rms.perf", true));
  ASSERT_TRUE(result);
  EXPECT_NE(result.p, frame.p);
  EXPECT_FALSE(Rgb(frame).RowLit(6));
  EXPECT_TRUE(Rgb(result).RowLit(6));
}

// Vertical columns on 200x100: the first column spans x 6..8, grows up from row 94.85; its full
// length is nine tenths of 93 rows.
TEST(AudioOverlay, VerticalColumnsGrowUpwards) {
  CComPtr<IQvFrame> frame = LevelFrame({-20.0f, 0.0f});
  ASSERT_HR(S_OK, OverlayAudioRMS(frame, nullptr, Settings({{u"overlay_rms.vertical", u"true"}})));
  const Rgb rgb(frame);
  auto litRows = [&](LONG x) {
    LONG top = kH, bottom = -1;
    for (LONG y = 0; y < kH; ++y)
      if (rgb.At(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
    return std::pair{top, bottom};
  };
  const auto [top0, bottom0] = litRows(7);
  EXPECT_EQ(bottom0, 94);
  EXPECT_NEAR(top0, 95 - 42, 1);
  const auto [top1, bottom1] = litRows(7 + 7);  // the next column, 6.8 pixels on
  EXPECT_EQ(bottom1, 94);
  EXPECT_NEAR(top1, 95 - 84, 1);
  EXPECT_FALSE(rgb.At(4, 90));
}

TEST(AudioOverlay, ChannelLabelsAreCachedAndRebuiltForAnotherChannelCount) {
  XMLNodePtr settings = Settings({{u"overlay_rms.ch", u"true"}});
  CComPtr<IQvFrame> frame = LevelFrame({0.0f, 0.0f});
  ASSERT_HR(S_OK, OverlayAudioRMS(frame, nullptr, settings));
  CComPtr<IQvFrame> labels = VxAudioMeterOverlay::ChannelNamesCacheGet(settings.Peek());
  ASSERT_TRUE(labels);
  EXPECT_EQ(frames::StrGet(labels, u"channels.num"), u"2");
  // The labels stand left of the bars, which now start further right.
  const Rgb rgb(frame);
  int labelInk = 0;
  LONG firstBar = kW;
  for (LONG x = 0; x < kW; ++x)
    if (rgb.At(x, 6) == 0x00A000u) firstBar = std::min(firstBar, x);
  for (LONG y = 0; y < 20; ++y)
    for (LONG x = 10; x < firstBar; ++x) labelInk += rgb.At(x, y) != 0;
  EXPECT_GT(firstBar, 20);
  EXPECT_GT(labelInk, 10);

  CComPtr<IQvFrame> again = LevelFrame({0.0f, 0.0f});
  ASSERT_HR(S_OK, OverlayAudioRMS(again, nullptr, settings));
  EXPECT_EQ(VxAudioMeterOverlay::ChannelNamesCacheGet(settings.Peek()).p, labels.p);
  CComPtr<IQvFrame> three = LevelFrame({0.0f, 0.0f, 0.0f});
  ASSERT_HR(S_OK, OverlayAudioRMS(three, nullptr, settings));
  CComPtr<IQvFrame> rebuilt = VxAudioMeterOverlay::ChannelNamesCacheGet(settings.Peek());
  EXPECT_NE(rebuilt.p, labels.p);
  EXPECT_EQ(frames::StrGet(rebuilt, u"channels.num"), u"3");
}

TEST(AudioOverlay, VerticalLabelsStandBelowTheColumns) {
  XMLNodePtr settings = Settings({{u"overlay_rms.vertical", u"true"}, {u"overlay_rms.ch", u"true"}});
  CComPtr<IQvFrame> frame = LevelFrame({0.0f, 0.0f, 0.0f});
  ASSERT_HR(S_OK, OverlayAudioRMS(frame, nullptr, settings));
  CComPtr<IQvFrame> labels = VxAudioMeterOverlay::ChannelNamesCacheGet(settings.Peek());
  ASSERT_TRUE(labels);
  EXPECT_EQ(frames::StrGet(labels, u"channels.num"), u"3");
  // The columns end above the label strip (6.8 x 0.347425 x 1.42 rows), and labels ink that strip.
  const Rgb rgb(frame);
  LONG columnBottom = -1;
  for (LONG y = 0; y < kH; ++y)
    if (rgb.At(7, y) == 0x00A000u) columnBottom = y;
  EXPECT_EQ(columnBottom, 94);
  int ink = 0;
  for (LONG y = columnBottom + 1; y < kH; ++y)
    for (LONG x = 0; x < 30; ++x) ink += rgb.At(x, y) != 0;
  EXPECT_GT(ink, 3);
}

// The waveform box of 200x100 with the defaults: x 130..190, rows 10..30.
class Waveform : public ::testing::Test {
 protected:
  CComPtr<IQvFrame> Make(LONG bits, SHORT first) {
    VX_AV_PROPS props = frames::AVProps(eQvCC_UYVY, kW, kH, 2);
    props.audProps.nBitsPerSample = bits;
    props.ancData.audOutput.nValidChannels = 2;
    CComPtr<IQvFrame> frame = frames::MakeFrame(props, 100);
    if (!frame) return frame;
    QV_VID_PTR vp{};
    frame->QvVideoGetBytesEx(&vp);
    for (LONG y = 0; y < kH; ++y) {  // white picture
      BYTE* row = frames::Ptr(vp.lpVideoPlanes[0]) + y * vp.cbVideoRowBytes[0];
      for (LONG x = 0; x < kW; ++x) row[2 * x] = 128, row[2 * x + 1] = 235;
    }
    LONG cb = 0;
    LONGLONG audio = 0;
    frame->QvAudioGetBytes(&cb, &audio);
    if (bits == 16) {
      SHORT* s = reinterpret_cast<SHORT*>(frames::Ptr(audio));
      for (int i = 0; i < 100; ++i) s[2 * i] = first, s[2 * i + 1] = 0;
    }
    return frame;
  }
  static const BYTE* Pixel(IQvFrame* frame, LONG x, LONG y) {  // the chroma and luma bytes of a pixel
    QV_VID_PTR vp{};
    frame->QvVideoGetBytesEx(&vp);
    return frames::Ptr(vp.lpVideoPlanes[0]) + y * vp.cbVideoRowBytes[0] + 2 * x;
  }
};

TEST_F(Waveform, PointsOfTheFirstChannelInADarkenedBox) {
  struct Case {
    SHORT sample;
    LONG row;
  } cases[] = {{-32768, 10}, {32767, 29}, {0, 20}};
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = Make(16, c.sample);
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, OverlayAudioWaveform(frame, nullptr, Settings({})));
    for (int i : {0, 37, 99}) {
      const BYTE* p = Pixel(frame, 130 + i * 60 / 100, c.row);
      EXPECT_EQ(p[1], 0xFF) << c.sample << " " << i;
      EXPECT_EQ(p[0], 0x80);
    }
    // The box is darkened (white at 0.7 over black), outside it the picture stays.
    EXPECT_NEAR(Pixel(frame, 131, c.row == 20 ? 12 : 20)[1], 0.7 * 235 + 0.3 * 16, 2) << c.sample;
    EXPECT_EQ(Pixel(frame, 128, 20)[1], 235);
    EXPECT_EQ(Pixel(frame, 150, 31)[1], 235);
  }
}

TEST_F(Waveform, PlanarPicturesGetWhitePointsInLumaAndNeutralChroma) {
  VX_AV_PROPS props = frames::AVProps(eQvCC_I420, kW, kH, 1);
  props.ancData.audOutput.nValidChannels = 1;
  CComPtr<IQvFrame> frame = frames::MakeFrame(props, 50);  // silence: every point in the middle row
  ASSERT_TRUE(frame);
  ASSERT_HR(S_OK, OverlayAudioWaveform(frame, nullptr, Settings({})));
  QV_VID_PTR vp{};
  frame->QvVideoGetBytesEx(&vp);
  auto at = [&](int plane, LONG x, LONG y) { return frames::Ptr(vp.lpVideoPlanes[plane])[y * vp.cbVideoRowBytes[plane] + x]; };
  for (int i : {0, 25, 49}) {
    const LONG x = 130 + i * 60 / 50;
    EXPECT_EQ(at(0, x, 20), 0xFF) << i;
    EXPECT_EQ(at(1, x / 2, 10), 0x80);
    EXPECT_EQ(at(2, x / 2, 10), 0x80);
  }
  EXPECT_NEAR(at(0, 131, 21), 16, 1);  // darkened black stays black (the fill rounds down)
}

TEST_F(Waveform, OtherSampleSizesAndPicturesAreLeftAlone) {
  CComPtr<IQvFrame> frame = Make(24, 0);
  ASSERT_TRUE(frame);
  EXPECT_HR(S_FALSE, OverlayAudioWaveform(frame, nullptr, Settings({})));
  EXPECT_EQ(Pixel(frame, 150, 20)[1], 235);
  CComPtr<IQvFrame> rgb = LevelFrame({0.0f});
  EXPECT_HR(S_FALSE, OverlayAudioWaveform(rgb, nullptr, Settings({})));
  // With a result pointer the clone carries the drawing.
  CComPtr<IQvFrame> source = Make(16, 0), result;
  ASSERT_HR(S_OK, OverlayAudioWaveform(source, &result, Settings({})));
  ASSERT_TRUE(result);
  EXPECT_EQ(Pixel(source, 130, 20)[1], 235);
  EXPECT_EQ(Pixel(result, 130, 20)[1], 0xFF);
}

}  // namespace
