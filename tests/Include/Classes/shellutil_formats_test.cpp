// Texts of states and formats, format and frame checks, and the colour transform matrix attached
// to GPU frames.
#include <string>
#include <vector>

#include "../Base/LogCapture.h"
#include "Base/VxFormatChecks.h"
#include "Base/VxFormatText.h"
#include "Base/VxFrameFactory.h"
#include "Base/VxModule.h"
#include "Base/VxRgbMatrix.h"
#include "Base/VxText.h"
#include "XML/XMLProps.h"
#include "shellutil_objects.h"
#include "support/Support.h"

using corvane::test::U16Eq;
using shellutil_test::CFakeFrame;
using shellutil_test::NodeWith;

namespace {

// The expected text for eVxS_Closed is "eVxS_Close", without the final d, so the names have to be
// taken from the table and cannot be derived from the enumerators.
TEST(ShellStateName, TableAndAssertion) {
  EXPECT_THAT(StateName(eVxS_Error), U16Eq(u"eVxS_Error"));
  EXPECT_THAT(StateName(eVxS_Closed), U16Eq(u"eVxS_Close"));
  EXPECT_THAT(StateName(eVxS_Running), U16Eq(u"eVxS_Running"));
  EXPECT_THAT(StateName(eVxS_Break), U16Eq(u"eVxS_Break"));
  // The capture starts after the four known states, so it sees what the unknown state 5 logs: one
  // line, next to the placeholder text it gets back.
  corvane::test::LogCapture log;
  EXPECT_THAT(StateName(5), U16Eq(u"###eVxState###"));
  EXPECT_EQ(log.Matching(u"VxState2Name - WRONG STATE").size(), 1u);
}

// The sign of the bit count carries the sample type: -32 prints as "32-bit (float)". Eight bits
// gets the same text as an all-zero record, while a channel count of -1 gives "<None>" although
// its rate and bits are usable.
TEST(ShellAudPropsToStr, TextsOfUsableAndOtherAudio) {
  struct Case {
    VX_AUD_PROPS props;
    const char16_t* text;
  } cases[] = {
      {{2, 48000, 16, 0}, u"48000 Hz, 2 Ch, 16-bit"},
      {{2, 48000, -32, 0}, u"48000 Hz, 2 Ch, 32-bit (float)"},
      {{16, 44100, 24, 0}, u"44100 Hz, 16 Ch, 24-bit"},
      {{2, 48000, 8, 0}, u"<Auto/Not Specified>"},
      {{0, 0, 0, 0}, u"<Auto/Not Specified>"},
      {{-1, 48000, 16, 0}, u"<None>"},
  };
  WCHAR buffer[64];
  for (const Case& c : cases) EXPECT_THAT(VxFormatText::AudPropsToStr(&c.props, buffer), U16Eq(c.text));
  // A null record reads like an empty one here, whereas VidPropsToStr2 below answers null for it.
  EXPECT_THAT(VxFormatText::AudPropsToStr(nullptr, buffer), U16Eq(u"<Auto/Not Specified>"));
  // The namesake of the diagnostic texts keeps its own form.
  EXPECT_THAT(VxText::AudPropsToStr(&cases[0].props, buffer), U16Eq(u"2,48000,16i:"));
}

TEST(ShellVidPropsToStr2, Texts) {
  WCHAR buffer[128];
  VX_VID_PROPS p{};
  EXPECT_THAT(VidPropsToStr2(&p, buffer), U16Eq(u"<Auto/Not Specified>"));
  p.eVideoFormat = eVxVF_Disabled;
  EXPECT_THAT(VidPropsToStr2(&p, buffer), U16Eq(u"<None>"));

  p = {};
  // Size, rate and aspect ratio stay zero in the record, so 1920x1080, 25.00 and 16:9 in the
  // expected text come from the format.
  p.eVideoFormat = eVxVF_HD1080_50i;
  p.fccType = eQvCC_UYVY;
  // The suffix shows the caller's interlace: "A" when it was left to the format.
  EXPECT_THAT(VidPropsToStr2(&p, buffer), U16Eq(u"HD1080-50i UYVY 1920x1080@25.00A 16:9"));
  p.eInterlace = eVxI_Field1First;
  EXPECT_THAT(VidPropsToStr2(&p, buffer), U16Eq(u"HD1080-50i UYVY 1920x1080@25.00iT 16:9"));
  // With no format to fall back on, unset parts drop out: no name in front, no suffix after 29.97
  // and no aspect ratio. Progressive and 4:3, set next, add "p" and " 4:3".
  p = {};
  p.fccType = eQvCC_YUY2;
  p.nWidth = 640;
  p.nHeight = 480;
  p.dblRate = 29.97;
  EXPECT_THAT(VidPropsToStr2(&p, buffer), U16Eq(u"YUY2 640x480@29.97"));
  p.eInterlace = eVxI_Progressive;
  p.nAspectX = 4;
  p.nAspectY = 3;
  EXPECT_THAT(VidPropsToStr2(&p, buffer), U16Eq(u"YUY2 640x480@29.97p 4:3"));
  EXPECT_EQ(VidPropsToStr2(nullptr, buffer), nullptr);
  EXPECT_EQ(VidPropsToStr2(&p, nullptr, 0), nullptr);
}

TEST(ShellFormatNames, NamesAspectAndTables) {
  // The name shows the format without the layout bits: 0x140F is layout 0x1400 plus format 0x0F.
  EXPECT_THAT(VideoFormatName(0x140F), U16Eq(u"HD1080-59i"));
  EXPECT_THAT(VideoFormatName(0), U16Eq(u"Custom"));
  EXPECT_EQ(VideoFormatName(95), nullptr);
  WCHAR buffer[16];
  EXPECT_THAT(AspectToStr(16, 9, buffer), U16Eq(u"16:9"));
  // The null entry ends the table. Index 5 lies beyond the three elements, so a lookup has to walk
  // up to the null; indexing directly would read past the array.
  const LPCWSTR table[] = {u"a", u"b", nullptr};
  EXPECT_THAT(NameTableAt(table, 1), U16Eq(u"b"));
  EXPECT_EQ(NameTableAt(table, 2), nullptr);
  EXPECT_EQ(NameTableAt(table, 5), nullptr);
  EXPECT_EQ(NameTableAt(table, -1), nullptr);
  EXPECT_EQ(NameTableAt(nullptr, 0), nullptr);
}

// Plain numbers pass at 93 and fail at 94. With layout bits the combination decides: format 0x0E
// passes with 0x200 and 0x1000 but fails with 0x400, which accepts 0x11. The cast of 0x80000006
// gives a negative LONG, refused like -1.
TEST(ShellFormatChecks, ValidFormatsAndMasks) {
  struct Case {
    LONG format;
    bool valid;
  } cases[] = {{0, true},       {93, true},      {94, false},     {0x40E, false}, {0x20E, true},
               {0x140F, true},  {0x1211, false}, {0x411, true},   {0x206, true},  {0x1614, false},
               {0x214, false},  {0x100E, true},  {0x306, true},   {-1, false},     {static_cast<LONG>(0x80000006u), false}};
  for (const Case& c : cases) EXPECT_EQ(VideoFormatIsValid(c.format), c.valid) << std::hex << c.format;
  // The layout is returned in its place, not shifted down, so it can be compared with or combined
  // into a format value directly.
  EXPECT_EQ(VideoFormat3DLayout(0x140F), 0x1400);

  VX_AV_PROPS av{};
  // The mask adds 1 for usable video and 2 for usable audio. A named format such as PAL is enough
  // for video, without size or pixel type.
  EXPECT_EQ(AVPropsValidMask(&av), 0);
  av.vidProps.eVideoFormat = eVxVF_PAL;
  EXPECT_EQ(AVPropsValidMask(&av), 1);
  // Disabled outweighs the size and pixel type set below, so audio alone remains and the mask is
  // 2. Once the format is eVxVF_Custom the same fields count, giving 1 + 2 = 3.
  av.vidProps.eVideoFormat = eVxVF_Disabled;
  av.vidProps.nWidth = 720;
  av.vidProps.nHeight = 576;
  av.vidProps.fccType = eQvCC_UYVY;
  av.audProps = {2, 48000, 16, 0};
  EXPECT_EQ(AVPropsValidMask(&av), 2);
  av.vidProps.eVideoFormat = eVxVF_Custom;
  EXPECT_EQ(AVPropsValidMask(&av), 3);
  EXPECT_EQ(AVPropsValidMask(nullptr), 0);
}

// A frame with a picture in memory, on the GPU (flags), or without any content.
void SetVideo(CFakeFrame& frame, LONG gpuFlags, bool bytes) {
  frame.info.avProps.vidProps.nWidth = 64;
  frame.info.avProps.vidProps.nHeight = 32;
  frame.info.avProps.vidProps.fccType = eQvCC_ARGB32;
  frame.info.avProps.vidProps.eGPUFlags = static_cast<eGPUTextureFormat>(gpuFlags);
  // Nothing is allocated at 0x1000, so a check may judge the address and the size but must not
  // read the picture. The full size is 64 * 32 * 4 = 8192 bytes.
  frame.info.lpVideo = bytes ? 0x1000 : 0;
  frame.info.cbVideo = bytes ? 64 * 32 * 4 : 0;
}

TEST(ShellFrameChecks, VideoAudioAndDataOnly) {
  CFakeFrame video;
  SetVideo(video, 0, true);
  EXPECT_TRUE(FrameHasVideo(static_cast<IQvFrameExt*>(&video)));
  EXPECT_FALSE(FrameIsDataOnly(static_cast<IQvFrameExt*>(&video)));
  // A set address is not enough: eight bytes are too few to count as a picture.
  video.info.cbVideo = 8;
  EXPECT_FALSE(FrameHasVideo(static_cast<IQvFrameExt*>(&video)));
  // Nine bytes make the frame count as content again, which the last data-only check below relies
  // on.
  video.info.cbVideo = 9;

  CFakeFrame gpu;  // a texture: no bytes, but GPU flags
  SetVideo(gpu, eGTF_GPU_BGRA32, false);
  EXPECT_TRUE(FrameHasVideo(static_cast<IQvFrameExt*>(&gpu)));

  QV_FRAME_INFO info{};
  info.lpAudio = 0x2000;
  // Audio has the same lower limit: nine bytes count, eight do not.
  info.cbAudio = 9;
  info.avProps.audProps = {2, 48000, 16, 0};
  EXPECT_TRUE(FrameInfoHasAudio(&info));
  info.cbAudio = 8;
  EXPECT_FALSE(FrameInfoHasAudio(&info));
  EXPECT_FALSE(FrameInfoHasVideo(&info));
  EXPECT_FALSE(FrameInfoHasVideo(nullptr));

  // Data only: no content, and the data check answers.
  CFakeFrame data;
  EXPECT_FALSE(FrameIsDataOnly(static_cast<IQvFrameExt*>(&data)));
  // The fake answers the query for IQvFrameDataCheck once this flag is set, so the same empty
  // frame now passes. Its DataCheck accepts nothing but three zero arguments, so the success also
  // pins what the helper passes.
  data.hasDataCheck = true;
  EXPECT_TRUE(FrameIsDataOnly(static_cast<IQvFrameExt*>(&data)));
  data.dataCheckResult = E_FAIL;
  EXPECT_FALSE(FrameIsDataOnly(static_cast<IQvFrameExt*>(&data)));
  // The data check would succeed here, but the picture content rules the frame out first.
  video.hasDataCheck = true;
  EXPECT_FALSE(FrameIsDataOnly(static_cast<IQvFrameExt*>(&video)));
  EXPECT_FALSE(FrameHasVideo(nullptr));
}

// A text that yields no matrix shows up as an empty vector; the helper's own result is not looked
// at.
std::vector<float> Matrix(const char16_t* text) {
  std::vector<float> m;
  RgbMatrixFromText(text, m);
  return m;
}

TEST(ShellRgbMatrix, PresetsAndNumberLists) {
  const std::vector<float> preset = Matrix(u"rgb_yuv_709");
  // Twelve values are three rows of three factors and an offset. Index 3 is the offset of the
  // first row, and index 10 = 2 * 4 + 2 is the third factor of the third row.
  ASSERT_EQ(preset.size(), 12u);
  EXPECT_FLOAT_EQ(preset[0], 0.183f);
  EXPECT_FLOAT_EQ(preset[3], 0.0625f);
  EXPECT_FLOAT_EQ(preset[10], -0.04f);

  // The count of numbers decides their meaning. One fills the diagonal, and a second becomes the
  // offset of all three rows. Five are three diagonal factors and the offsets of the first two
  // rows. Seven are taken row by row and padded with zeros to twelve.
  EXPECT_EQ(Matrix(u"1.1"), (std::vector<float>{1.1f, 0, 0, 0, 0, 1.1f, 0, 0, 0, 0, 1.1f, 0}));
  EXPECT_EQ(Matrix(u"0.9, 0.05"), (std::vector<float>{0.9f, 0, 0, 0.05f, 0, 0.9f, 0, 0.05f, 0, 0, 0.9f, 0.05f}));
  EXPECT_EQ(Matrix(u"1 2 3 4 5"), (std::vector<float>{1, 0, 0, 4, 0, 2, 0, 5, 0, 0, 3, 0}));
  EXPECT_EQ(Matrix(u"1 2 3 4 5 6 7"), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0}));
  // More than twelve numbers give five rows of four, so fifteen are padded to twenty.
  std::vector<float> fifteen = Matrix(u"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  ASSERT_EQ(fifteen.size(), 20u);
  EXPECT_EQ(fifteen[14], 15.0f);
  for (size_t i = 15; i < 20; ++i) EXPECT_EQ(fifteen[i], 0.0f);
  EXPECT_TRUE(Matrix(u"none at all").empty());
  EXPECT_TRUE(Matrix(nullptr).empty());

  const CComBSTR text = RgbMatrixToStr(Matrix(u"1.1"));
  // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
  // test.
  EXPECT_EQ(std::u16string(text.m_str).rfind(u"\r\n\t1.1000 0.0000 0.0000 0.0000 \r\n\t", 0), 0u);
  // The string copies the text before the temporary CComBSTR frees it at the end of the statement.
  const std::u16string five(RgbMatrixToStr(fifteen).m_str);
  size_t rows = 0;
  for (size_t at = five.find(u"\r\n\t"); at != std::u16string::npos; at = five.find(u"\r\n\t", at + 1)) ++rows;
  EXPECT_EQ(rows, 5u);
}

// A frame of the frame factory: without a buffer it keeps the GPU flags it is given.
CComPtr<IUnknown> FactoryFrame(LONG gpuFlags) {
  CComPtr<IUnknown> frame;
  VX_AV_PROPS props{};
  props.vidProps.nWidth = 64;
  props.vidProps.nHeight = 32;
  props.vidProps.fccType = eQvCC_ARGB32;
  props.vidProps.eGPUFlags = static_cast<eGPUTextureFormat>(gpuFlags);
  // Frames with GPU flags are created with size 0 and get the record afterwards through IQvFrame.
  // A failed creation does not end this function, so callers must assert the returned pointer
  // before using it.
  if (gpuFlags == 0) {
    EXPECT_HR(S_OK, FrameCreateFromMem(&props, 0, 0, &frame));
  } else {
    EXPECT_HR(S_OK, FrameCreateSized(0, &frame));
    CComQIPtr<IQvFrame> qv(frame);
    EXPECT_HR(S_OK, qv->QvAVPropsSet(&props, nullptr));
  }
  return frame;
}

// A frame without side data and a frame without the string both give "(null)", the value the
// negative cases compare with.
std::u16string FrameString(IUnknown* frame, const char16_t* name) {
  CComQIPtr<IQvSideData> side(frame);
  CComBSTR key(name), text;
  if (side) side->QvStrGet(key, &text);
  return shellutil_test::Str(text.m_str);
}

TEST(ShellFrameRgbMatrixAttach, OnlyGpuFramesGetTheMatrix) {
  XMLNodePtr props = NodeWith(u"m-props", {});
  XMLParse::PropsStringSet(props, u"gpu.rgb_transform_matrix", u"0.9, 0.05", true, false);

  // Plain and field textures both have to be accepted as GPU frames.
  for (LONG flags : {static_cast<LONG>(eGTF_GPU_BGRA32), static_cast<LONG>(eGTF_GPU_Fields_BGRA32)}) {
    CComPtr<IUnknown> gpu = FactoryFrame(flags);
    ASSERT_TRUE(gpu);
    CComBSTR out;
    ASSERT_NE(FrameRgbMatrixAttach(out, gpu, props), nullptr);
    EXPECT_EQ(std::u16string(out.m_str).rfind(u"\r\n\t0.9000 0.0000 0.0000 0.0500 ", 0), 0u);
    // The text handed back is also stored on the frame, so both copies must agree.
    EXPECT_EQ(FrameString(gpu, u"__rgb_transform_matrix_"), std::u16string(out.m_str));
  }

  CComPtr<IUnknown> cpu = FactoryFrame(0);
  ASSERT_TRUE(cpu);
  // The old content shows that a refused call clears the output instead of leaving it untouched.
  CComBSTR out(u"old");
  EXPECT_EQ(FrameRgbMatrixAttach(out, cpu, props), nullptr);
  EXPECT_EQ(out.m_str, nullptr);
  EXPECT_EQ(FrameString(cpu, u"__rgb_transform_matrix_"), u"(null)");

  CComPtr<IUnknown> gpu = FactoryFrame(eGTF_GPU_BGRA32);
  // A GPU frame alone is not enough: without the matrix attribute nothing is attached.
  XMLNodePtr unset = NodeWith(u"m-props", {});
  EXPECT_EQ(FrameRgbMatrixAttach(out, gpu, unset), nullptr);
  EXPECT_EQ(FrameString(gpu, u"__rgb_transform_matrix_"), u"(null)");
}

}  // namespace
