// The frame bridge over the frame factory's own frames: planes wrapped without a copy (YV12 with its
// chroma planes swapped) and valid after the caller let the frame go, the way back as YV12, YV16 and
// NV12 with the bytes of every plane, colour texts both ways, stream identity kept or derived from
// the template, continuing times, planar audio interleaved or left out, and the error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "FramesTest.h"
#include "TypeLib/Internal.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/ObjectsFactory.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

namespace nvkit::testing {
namespace {

std::error_code Code(NvError error) { return make_error_code(error); }

// A factory frame of the code whose every plane byte is its plane number times 50 plus the row.
CComPtr<IQvFrame> QvVideo(eQvCC fcc, LONG width, LONG height, LONGLONG start = 0, LONGLONG end = 0) {
  CComPtr<IQvFrame> frame = corvane::test::frames::MakeFrame(corvane::test::frames::AVProps(fcc, width, height));
  EXPECT_TRUE(frame);
  QV_VID_PTR planes{};
  CComQIPtr<IQvFrameEx>(frame)->VideoPtrGet(&planes);
  for (int p = 0; p < 4 && planes.lpVideoPlanes[p]; ++p)
    for (LONG row = 0; row < planes.szVideoPlanes[p].cy; ++row)
      std::memset(reinterpret_cast<BYTE*>(planes.lpVideoPlanes[p]) + row * planes.cbVideoRowBytes[p], p * 50 + row % 50,
                  std::abs(planes.cbVideoRowBytes[p]));
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = end;
  time.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(-1);
  frame->QvTimeSet(&time);
  return frame;
}

QV_VID_PTR PlanesOf(IQvFrame* frame) {
  QV_VID_PTR planes{};
  CComQIPtr<IQvFrameEx>(frame)->VideoPtrGet(&planes);
  return planes;
}

QV_FRAME_INFO InfoOf(IQvFrame* frame) {
  QV_FRAME_INFO info{};
  CComQIPtr<IQvFrameEx>(frame)->FrameInfoGet(&info);
  return info;
}

// The bytes of one plane's picture rows (row bytes of the narrower side).
std::string PlaneBytes(const uint8_t* data, int32_t linesize, int32_t rows, int32_t rowBytes) {
  std::string bytes;
  for (int32_t row = 0; row < rows; ++row) bytes.append(reinterpret_cast<const char*>(data + row * linesize), rowBytes);
  return bytes;
}

TEST(QvFrameBridge, Yv12WrappedAndBackWithPlanesSwapped) {
  CComPtr<IQvFrame> qv = QvVideo(eQvCC_YV12, 64, 36, 400000, 800000);
  const QV_VID_PTR source = PlanesOf(qv);
  auto extracted = ExtractVideo(qv, nullptr, 0, std::nullopt);
  ASSERT_TRUE(extracted) << extracted.Error().message();
  const std::shared_ptr<IMediaFrame> frame = extracted.Value();
  qv.Release();  // the media frame keeps the frame-level frame

  EXPECT_EQ(frame->FormatGet()->VideoConst()->pixel_format, "yuv420p");
  const std::vector<NvPlaneV> planes = frame->VideoPlanesGet();
  ASSERT_EQ(planes.size(), 3u);
  // No copy: the frame-level planes 0, 2, 1 as Y, U, V.
  const int at[] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(planes[i].data, reinterpret_cast<const uint8_t*>(source.lpVideoPlanes[at[i]])) << i;
    EXPECT_EQ(planes[i].linesize, source.cbVideoRowBytes[at[i]]);
    EXPECT_EQ(planes[i].data[0], at[i] * 50);  // still readable
  }
  EXPECT_EQ(frame->TimeGet()->ts, 400000);
  EXPECT_EQ(frame->TimeGet()->dur, 400000);

  auto back = CreateQvFrame(frame, nullptr, false);
  ASSERT_TRUE(back) << back.Error().message();
  const QV_FRAME_INFO info = InfoOf(back.Value());
  EXPECT_EQ(info.avProps.vidProps.fccType, eQvCC_YV12);
  EXPECT_EQ(info.mTime.rtStartTime, 400000);
  EXPECT_EQ(info.mTime.rtEndTime, 800000);
  const QV_VID_PTR copied = PlanesOf(back.Value());
  for (int i = 0; i < 3; ++i) {
    const NvPlaneV& plane = planes[at[i]];
    EXPECT_NE(copied.lpVideoPlanes[i], source.lpVideoPlanes[i]);
    EXPECT_EQ(PlaneBytes(reinterpret_cast<const uint8_t*>(copied.lpVideoPlanes[i]), copied.cbVideoRowBytes[i],
                         copied.szVideoPlanes[i].cy, plane.width),
              PlaneBytes(plane.data, plane.linesize, plane.height, plane.width))
        << i;
  }
}

TEST(QvFrameBridge, WayOutCodes) {
  struct Case {
    eQvCC in;
    std::string_view pixelFormat;
    eQvCC out;
    size_t planes;
  };
  for (const Case& c : {Case{eQvCC_I420, "yuv420p", eQvCC_YV12, 3}, {eQvCC_I422, "yuv422p", eQvCC_YV16, 3},
                        {eQvCC_NV12, "nv12", eQvCC_NV12, 2}, {eQvCC_UYVY, "uyvy422", eQvCC_UYVY, 1},
                        {eQvCC_ARGB32, "bgra", eQvCC_ARGB32, 1}}) {
    auto frame = ExtractVideo(QvVideo(c.in, 32, 16), nullptr, 0, std::nullopt);
    ASSERT_TRUE(frame) << c.pixelFormat;
    EXPECT_EQ(frame.Value()->FormatGet()->VideoConst()->pixel_format, c.pixelFormat);
    const std::vector<NvPlaneV> planes = frame.Value()->VideoPlanesGet();
    ASSERT_EQ(planes.size(), c.planes);
    auto back = CreateQvFrame(frame.Value(), QvFactory_Get(), false);
    ASSERT_TRUE(back) << c.pixelFormat;
    EXPECT_EQ(InfoOf(back.Value()).avProps.vidProps.fccType, c.out) << c.pixelFormat;
    // The second frame-level plane holds V when three planes leave.
    const QV_VID_PTR copied = PlanesOf(back.Value());
    if (c.planes == 3) {
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(copied.lpVideoPlanes[1])[0], planes[2].data[0]) << c.pixelFormat;
    }
  }
}

TEST(QvFrameBridge, ColourTextsBothWays) {
  CComPtr<IQvFrame> qv = QvVideo(eQvCC_UYVY, 32, 16);
  CComQIPtr<IQvSideData> side(qv);
  side->QvStrSet(CComBSTR(u"v_color_range"), CComBSTR(u"mpeg"));
  side->QvStrSet(CComBSTR(u"v_transfer"), CComBSTR(u"HLG"));
  side->QvStrSet(CComBSTR(u"v_matrix"), CComBSTR(u"BT2020"));
  auto frame = ExtractVideo(qv, nullptr, 0, std::nullopt);
  ASSERT_TRUE(frame);
  const NvVideoFormat& format = *frame.Value()->FormatGet()->VideoConst();
  EXPECT_EQ(format.color_range, ColorRange::MPEG);
  EXPECT_FALSE(format.color_primaries);
  EXPECT_EQ(format.color_trc, ColorTransferCharacteristic::ARIB_STD_B67);
  EXPECT_EQ(format.color_space, ColorSpace::BT2020_NCL);

  auto back = CreateQvFrame(frame.Value(), nullptr, false);
  ASSERT_TRUE(back);
  CComQIPtr<IQvSideData> out(back.Value());
  const auto text = [&](const char16_t* id) {
    CComBSTR value;
    return SUCCEEDED(out->QvStrGet(CComBSTR(id), &value)) ? std::u16string(value.m_str, value.Length())
                                                          : std::u16string(u"(none)");
  };
  EXPECT_EQ(text(u"v_color_range"), u"mpeg");
  EXPECT_EQ(text(u"v_colors"), u"(none)");
  EXPECT_EQ(text(u"v_transfer"), u"HLG");
  EXPECT_EQ(text(u"v_matrix"), u"BT2020");
}

TEST(QvFrameBridge, TemplateIdentityAndContinuingTimes) {
  auto first = ExtractVideo(QvVideo(eQvCC_UYVY, 32, 16, 0, 400000), nullptr, 0, std::nullopt);
  ASSERT_TRUE(first);
  const auto uid = first.Value()->UidsGet().stm_uid;
  ASSERT_TRUE(uid);
  // Same format: the template's stream; its own start 40 ms late, the unit starts at the template's end.
  auto second = ExtractVideo(QvVideo(eQvCC_UYVY, 32, 16, 800000, 1200000), first.Value(), kQvExtractContinueTimes,
                             std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.Value()->UidsGet().stm_uid, uid);
  EXPECT_EQ(second.Value()->TimeGet()->ts, 400000);
  EXPECT_EQ(second.Value()->TimeGet()->seg.uid, first.Value()->TimeGet()->seg.uid);
  // Another size: a description derived from the template, with the new format.
  auto third = ExtractVideo(QvVideo(eQvCC_UYVY, 64, 16, 1200000, 1600000), second.Value(), 0, std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(third.Value()->FormatGet()->VideoConst()->width, 64);
  EXPECT_EQ(third.Value()->UidsGet().stm_uid, uid);
  EXPECT_EQ(third.Value()->TimeGet()->ts, 1200000);
  // No template: a new stream.
  auto other = ExtractVideo(QvVideo(eQvCC_UYVY, 32, 16), nullptr, 0, std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_NE(other.Value()->UidsGet().stm_uid, uid);
}

std::shared_ptr<IMediaFrame> AudioFrame(std::string sampleFormat, const std::vector<std::vector<int16_t>>& planes,
                                        bool withVideoPart = false) {
  NvFormat format;
  format.audio = NvAudioFormat{std::move(sampleFormat), static_cast<int32_t>(planes.size()), 48000, {}, {}};
  if (withVideoPart) {
    NvVideoFormat video;
    video.pixel_format = "uyvy422";
    video.width = 32;
    video.height = 16;
    video.color_range = ColorRange::JPEG;
    format.video = video;
  }
  const auto unit = ObjectsFactoryGet()->UnitCreate({}, format, std::nullopt, {}, {}, nullptr);
  std::vector<NvPlaneA> audio;
  for (const auto& plane : planes)
    audio.push_back({reinterpret_cast<const uint8_t*>(plane.data()), static_cast<int32_t>(plane.size() * 2)});
  NvTime time;
  time.ts = 0;
  return ObjectsFactoryGet()->FrameCreateEx(unit.Value().get(), time, audio, {}, {}, std::nullopt, {}, {}).Value();
}

TEST(QvFrameBridge, PlanarAudioInterleavedOrLeftOut) {
  const std::vector<std::vector<int16_t>> planes = {{1, 2, 3, 4}, {-1, -2, -3, -4}};
  // s16p: interleaved, four samples a channel; and back as one interleaved s16 plane over the frame.
  auto s16p = CreateQvFrame(AudioFrame("s16p", planes), nullptr, false);
  ASSERT_TRUE(s16p);
  const QV_FRAME_INFO info = InfoOf(s16p.Value());
  EXPECT_EQ(info.avProps.audProps.nChannels, 2);
  EXPECT_EQ(info.avProps.audProps.nBitsPerSample, 16);
  EXPECT_EQ(info.lAudioSamples, 4);
  ASSERT_EQ(info.cbAudio, 16u);
  const auto* samples = reinterpret_cast<const int16_t*>(info.lpAudio);
  EXPECT_EQ(std::vector<int16_t>(samples, samples + 8), (std::vector<int16_t>{1, -1, 2, -2, 3, -3, 4, -4}));
  auto audio = ExtractAudio(s16p.Value(), nullptr, 0, std::nullopt);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio.Value()->FormatGet()->AudioConst()->sample_format, "s16");
  ASSERT_EQ(audio.Value()->AudioPlanesGet().size(), 1u);
  EXPECT_EQ(audio.Value()->AudioPlanesGet()[0].data, reinterpret_cast<const uint8_t*>(info.lpAudio));

  // u8p has no interleaving here: no audio bytes leave.
  auto u8p = CreateQvFrame(AudioFrame("u8p", planes), nullptr, false);
  ASSERT_TRUE(u8p) << u8p.Error().message();
  EXPECT_EQ(InfoOf(u8p.Value()).cbAudio, 0u);
  EXPECT_EQ(InfoOf(u8p.Value()).lAudioSamples, 0);

  // A video part without planes: no video, and no colour text.
  auto noVideo = CreateQvFrame(AudioFrame("s16p", planes, true), nullptr, false);
  ASSERT_TRUE(noVideo);
  EXPECT_EQ(InfoOf(noVideo.Value()).avProps.vidProps.nWidth, 0);
  CComBSTR text;
  EXPECT_TRUE(FAILED(CComQIPtr<IQvSideData>(noVideo.Value())->QvStrGet(CComBSTR(u"v_color_range"), &text)));
}

TEST(QvFrameBridge, ErrorCodes) {
  EXPECT_EQ(ExtractVideo(nullptr, nullptr, 0, std::nullopt).Error(), Code(NvError::NullPointer));
  EXPECT_EQ(ExtractAudio(nullptr, nullptr, 0, std::nullopt).Error(), Code(NvError::NullPointer));
  // A picture without sound, and sound without a picture.
  EXPECT_EQ(ExtractAudio(QvVideo(eQvCC_UYVY, 32, 16), nullptr, 0, std::nullopt).Error(), Code(NvError::WrongMediatype));
  auto audioOnly = CreateQvFrame(AudioFrame("s16", {{1, 2}}), nullptr, false);
  ASSERT_TRUE(audioOnly);
  EXPECT_EQ(ExtractVideo(audioOnly.Value(), nullptr, 0, std::nullopt).Error(), Code(NvError::WrongMediatype));
  // A code outside the table.
  EXPECT_EQ(ExtractVideo(QvVideo(eQvCC_Y444, 32, 16), nullptr, 0, std::nullopt).Error(), Code(NvError::WrongFormat));
  EXPECT_EQ(CreateQvFrame(nullptr, nullptr, false).Error(), Code(NvError::InvalidArgument));
}

}  // namespace
}  // namespace nvkit::testing
