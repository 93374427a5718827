// Video properties from node settings, the completion of a wanted format from its source, the
// wave format of audio properties and number lists.
#include <cmath>
#include <cstring>
#include <vector>

#include "../Base/LogCapture.h"
#include "Base/VxFourCC.h"
#include "Base/VxNumberList.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVidPropsNode.h"
#include "Base/VxWaveFormat.h"
#include "shellutil_objects.h"
#include "support/Support.h"

using shellutil_test::AttrText;
using shellutil_test::NodeWith;

namespace {

// Builds a node from the attributes, reads it over a copy of start and returns the copy, so the
// caller's record stays as it was. The checks are EXPECT and not ASSERT because ASSERT cannot be
// used in a function that returns a value.
VX_VID_PROPS FromNode(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attrs,
                      VX_VID_PROPS start = {}, bool skipFormat = false) {
  XMLNodePtr node = NodeWith(u"v-props", attrs);
  EXPECT_HR(S_OK, VidPropsFromNode(node, &start, skipFormat));
  // The call takes the node over and leaves the caller's pointer empty; a second read needs a new
  // node.
  EXPECT_TRUE(node.IsEmpty());
  return start;
}

TEST(ShellVidPropsFromNode, FormatNameFillsTheStandard) {
  // Both the short name and the enumerator's own spelling are accepted.
  for (const char16_t* name : {u"HD1080-50i", u"eVxVF_HD1080_50i"}) {
    const VX_VID_PROPS p = FromNode({{u"video_format", name}});
    EXPECT_EQ(p.eVideoFormat, eVxVF_HD1080_50i);
    EXPECT_EQ(p.nWidth, 1920);
    EXPECT_EQ(p.nHeight, 1080);
    EXPECT_DOUBLE_EQ(p.dblRate, 25.0);
    EXPECT_EQ(p.eInterlace, eVxI_Field1First);
    EXPECT_EQ(p.nAspectX, 16);
    EXPECT_EQ(p.nAspectY, 9);
    // Which pixel format is chosen is left open. What counts is that one is set and that the row
    // size on the next line agrees with it for 1920 pixels.
    EXPECT_NE(p.fccType, 0);
    EXPECT_EQ(p.nRowBytes, FourCCRowBytes(static_cast<DWORD>(p.fccType), 1920));
  }
  // Names compare with case: lower case is not a format; the size then comes from the attributes.
  EXPECT_EQ(VideoFormatFromName(u"hd1080-50i"), eVxVF_Custom);
  const VX_VID_PROPS custom = FromNode({{u"video_format", u"hd1080-50i"}, {u"width", u"640"}, {u"height", u"480"},
                                        {u"pixel_format", u"UYVY"}, {u"rate", u"30"}});
  EXPECT_EQ(custom.nWidth, 640);
  EXPECT_EQ(custom.nHeight, 480);
  EXPECT_EQ(custom.fccType, eQvCC_UYVY);
  // UYVY stores two bytes per pixel: 640 * 2 = 1280.
  EXPECT_EQ(custom.nRowBytes, 1280);
  // Skipping the format keeps the record's own.
  VX_VID_PROPS start{};
  start.eVideoFormat = eVxVF_PAL;
  EXPECT_EQ(FromNode({{u"video_format", u"HD720-50p"}}, start, true).eVideoFormat, eVxVF_PAL);
}

TEST(ShellVidPropsFromNode, SettingsOverTheRecord) {
  const VX_VID_PROPS p = FromNode({{u"width", u"1280"}, {u"height", u"720"}, {u"rate", u"50%"},
                                   {u"colorspace", u"YUY2"}, {u"scale_type", u"crop"}});
  EXPECT_EQ(p.nWidth, 1280);
  EXPECT_EQ(p.nHeight, 720);
  // A percentage is divided by 100, so "50%" gives 0.5 rather than 50; the word "true" below
  // counts as 1.
  EXPECT_DOUBLE_EQ(p.dblRate, 0.5);
  EXPECT_EQ(p.fccType, eQvCC_YUY2);
  EXPECT_EQ(p.eScaleType, eVxST_Crop);
  EXPECT_DOUBLE_EQ(FromNode({{u"rate", u"true"}}).dblRate, 1.0);

  // "pixel_format" wins over "colorspace"; absent attributes leave the record's fields.
  VX_VID_PROPS start{};
  start.nWidth = 720;
  start.nHeight = 576;
  start.fccType = eQvCC_HDYC;
  const VX_VID_PROPS q = FromNode({{u"pixel_format", u"UYVY"}, {u"colorspace", u"YUY2"}}, start);
  EXPECT_EQ(q.fccType, eQvCC_UYVY);
  EXPECT_EQ(q.nWidth, 720);
  // The width stays at the record's 720 while the pixel format is new, and the row size is worked
  // out from the two: 720 * 2 = 1440.
  EXPECT_EQ(q.nRowBytes, 1440);
  // Without either attribute only codes with a text survive.
  EXPECT_EQ(FromNode({}, start).fccType, eQvCC_HDYC);

  XMLNodePtr empty;
  VX_VID_PROPS r{};
  EXPECT_HR(E_POINTER, VidPropsFromNode(empty, &r, false));
  XMLNodePtr node = NodeWith(u"n", {});
  // Capturing starts after the empty-node call, so the one line expected below belongs to the null
  // record.
  corvane::test::LogCapture log;
  EXPECT_HR(E_POINTER, VidPropsFromNode(node, nullptr, false));
  // The node is taken over even when the call fails, so the caller has nothing to clean up on
  // either path.
  EXPECT_TRUE(node.IsEmpty());
  const auto lines = log.Matching(u"ASSERT( \"_pVidProps\" )");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"Include\\Base\\VxHelpers"), std::u16string::npos);
}

TEST(ShellVidPropsScaleFromNode, ScaleAspectAndInterlace) {
  struct Case {
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> attrs;
    // S_OK tells that a setting was found, not that it was usable: an aspect ratio of "wide" gives
    // S_OK and 0:0. An empty aspect ratio beside an unknown interlace name counts as no setting
    // and gives S_FALSE.
    HRESULT hr;
    // "scale_type" is tried first and "keep-aspect" is the fallback: "letter-box" wins over
    // "crop", but with "bogus" the "Crop" of the second attribute is used. The name "NONE" maps to
    // the ignore-aspect type.
    LONG scale;
    SHORT ax, ay;
    LONG interlace;
  } cases[] = {
      {{{u"scale_type", u"NONE"}}, S_OK, eVxST_IgnoreAR, 0, 0, 0},
      {{{u"scale_type", u"letter-box"}, {u"keep-aspect", u"crop"}}, S_OK, eVxST_LetterBox, 0, 0, 0},
      {{{u"scale_type", u"bogus"}, {u"keep-aspect", u"Crop"}}, S_OK, eVxST_Crop, 0, 0, 0},
      {{{u"aspect_ratio", u"16:9"}}, S_OK, 0, 16, 9, 0},
      {{{u"aspect_ratio", u"4/3"}}, S_OK, 0, 4, 3, 0},
      {{{u"aspect_ratio", u"wide"}}, S_OK, 0, 0, 0, 0},
      {{{u"aspect_ratio", u"16"}}, S_OK, 0, 16, 0, 0},
      {{{u"interlace", u"Bottom"}}, S_OK, 0, 0, 0, eVxI_Field2First},
      {{{u"interlace", u"sideways"}, {u"aspect_ratio", u""}}, S_FALSE, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    XMLNodePtr node = NodeWith(u"n", c.attrs);
    VX_VID_PROPS p{};
    EXPECT_HR(c.hr, VidPropsScaleFromNode(node, &p));
    EXPECT_EQ(p.eScaleType, c.scale);
    EXPECT_EQ(p.nAspectX, c.ax);
    EXPECT_EQ(p.nAspectY, c.ay);
    EXPECT_EQ(p.eInterlace, c.interlace);
  }
  // A scale type of 5 or more from the record becomes "ignore aspect" even without a setting.
  XMLNodePtr node = NodeWith(u"n", {});
  VX_VID_PROPS p{};
  p.eScaleType = static_cast<eVxScaleType>(7);
  // The correction of the record does not count as a setting, so the result is still S_FALSE.
  EXPECT_HR(S_FALSE, VidPropsScaleFromNode(node, &p));
  EXPECT_EQ(p.eScaleType, eVxST_IgnoreAR);
}

TEST(ShellIntPairFromText, Forms) {
  using P = std::pair<INT, INT>;
  EXPECT_EQ(IntPairFromText(u"16:9", {0, 0}), P(16, 9));
  EXPECT_EQ(IntPairFromText(u"16x9", {0, 0}), P(16, 9));
  // Prefixes select the base as in C: 0x10 is hexadecimal 16 and 010 is octal 8. The x of the
  // prefix is not taken for a separator, unlike the one in "16x9".
  EXPECT_EQ(IntPairFromText(u"0x10:010", {0, 0}), P(16, 8));
  // A missing half keeps its default, so "16" over {1, 2} gives 16 and 2.
  EXPECT_EQ(IntPairFromText(u"16", {1, 2}), P(16, 2));
  EXPECT_EQ(IntPairFromText(u"none", {1, 2}), P(1, 2));
  EXPECT_EQ(IntPairFromText(nullptr, {1, 2}), P(1, 2));
}

TEST(ShellNodeReaders, AbsentAttributesLeaveTheOutput) {
  XMLNodePtr node = NodeWith(u"n", {{u"n", u"12"}, {u"scale_type", u"crop"}});
  XMLParse::XMLHeld<CoXMLNode> held(node);
  // An unlikely start value shows whether a reader that returns false has touched the output.
  INT v = -7;
  EXPECT_FALSE(NodeIntGet(held.get(), u"missing", &v));
  EXPECT_EQ(v, -7);
  EXPECT_TRUE(NodeIntGet(held.get(), u"n", &v));
  EXPECT_EQ(v, 12);
  double rate = 3.0;
  EXPECT_FALSE(NodeRateGet(held.get(), &rate));
  // Exact comparison is right here, because the value must be the untouched 3.0 and not the result
  // of a calculation.
  EXPECT_EQ(rate, 3.0);
  EXPECT_FALSE(NodeInterlaceGet(held.get(), &v));
  EXPECT_TRUE(NodeScaleTypeGet(held.get(), u"scale_type", &v));
  EXPECT_EQ(v, eVxST_Crop);
  EXPECT_FALSE(ScaleTypeFromName(nullptr, &v));
  // Interlace names compare without case, unlike the video format names above.
  EXPECT_TRUE(InterlaceFromName(u"PROGRESSIVE", &v));
  EXPECT_EQ(v, eVxI_Progressive);
}

// Gives the address of a temporary, which the language forbids taking directly. The record lives
// until the end of the full expression, that is, through the call it is passed to; the pointer
// must not be kept longer.
const VX_VID_PROPS* ptr(const VX_VID_PROPS& p) { return &p; }

// Fields not named here stay zero, and zero is what the completion treats as unset and fills from
// the source.
VX_VID_PROPS Props(LONG format, eQvCC fcc, LONG w, LONG h, LONG interlace = 0, double rate = 0) {
  VX_VID_PROPS p{};
  p.eVideoFormat = static_cast<eVxVideoFormat>(format);
  p.fccType = fcc;
  p.nWidth = w;
  p.nHeight = h;
  p.eInterlace = static_cast<eVxInterlace>(interlace);
  p.dblRate = rate;
  return p;
}

TEST(ShellVidPropsComplete, UnsetFieldsComeFromTheSource) {
  VX_VID_PROPS source = Props(0, eQvCC_NV12, 1920, 1080, 0, 25);
  source.nAspectX = 16;
  source.nAspectY = 9;
  source.eScaleType = eVxST_LetterBox;
  // Reused without clearing, so what is checked after a call must have been written by that call.
  VX_VID_PROPS out;

  // An interlaced wanted format turns a 4:2:0 source into 4:2:2 planes; a progressive one keeps it.
  VidPropsComplete(&out, ptr(Props(eVxVF_HD1080_50i, eQvCC_Default, 0, 0)), &source, false);
  // In 4:2:0 two neighbouring lines share their colour samples, and in an interlaced picture those
  // lines belong to different fields. YV16 keeps colour for every line.
  EXPECT_EQ(out.fccType, eQvCC_YV16);
  EXPECT_EQ(out.eVideoFormat, eVxVF_HD1080_50i);
  EXPECT_EQ(out.nWidth, 1920);
  // The row size of a planar format is that of its luma plane, one byte per pixel, hence 1920 and
  // not 3840.
  EXPECT_EQ(out.nRowBytes, 1920);
  EXPECT_EQ(out.eScaleType, eVxST_LetterBox);
  EXPECT_EQ(out.nAspectX, 16);
  EXPECT_DOUBLE_EQ(out.dblRate, 25.0);
  VidPropsComplete(&out, ptr(Props(eVxVF_HD1080_25p, eQvCC_Default, 0, 0)), &source, false);
  EXPECT_EQ(out.fccType, eQvCC_NV12);

  // A half-given size takes the source's.
  VidPropsComplete(&out, ptr(Props(0, eQvCC_UYVY, 1280, 0)), &source, false);
  // The wanted 1280 is dropped with the missing height; joining it to the source's 1080 would give
  // a picture of the wrong shape. The row follows the final width: 1920 * 2 = 3840.
  EXPECT_EQ(out.nWidth, 1920);
  EXPECT_EQ(out.nHeight, 1080);
  EXPECT_EQ(out.nRowBytes, 3840);

  // RGB wanted over a YUV source: top-down (negative) height.
  const VX_VID_PROPS uyvy = Props(0, eQvCC_UYVY, 720, 576, 3, 25);
  VidPropsComplete(&out, ptr(Props(0, eQvCC_RGB32, 0, 0)), &uyvy, false);
  EXPECT_EQ(out.nHeight, -576);
  EXPECT_EQ(out.nRowBytes, 720 * 4);

  // No FourCC anywhere: the default one by size, only when asked.
  const VX_VID_PROPS bare = Props(0, eQvCC_Default, 1281, 720, 3, 50);
  VidPropsComplete(&out, ptr(Props(0, eQvCC_Default, 0, 0, 3)), &bare, true);
  EXPECT_EQ(out.fccType, eQvCC_HDYC);
  // The source width of 1281 comes out as 1280: in packed 4:2:2 two pixels share their colour
  // samples, so an odd width does not fit.
  EXPECT_EQ(out.nWidth, 1280);
  VidPropsComplete(&out, ptr(Props(0, eQvCC_Default, 720, 576, 3)), &bare, true);
  // The wanted size decides, not the source's: 720x576 gets UYVY, while the larger picture above
  // got HDYC.
  EXPECT_EQ(out.fccType, eQvCC_UYVY);
  VidPropsComplete(&out, ptr(Props(0, eQvCC_Default, 720, 576, 3)), &bare, false);
  EXPECT_EQ(out.fccType, eQvCC_Default);
}

TEST(ShellVidPropsComplete, WholeRecordCases) {
  const VX_VID_PROPS source = Props(0, eQvCC_UYVY, 1920, 1080, 1, 25);
  const VX_VID_PROPS zero{};
  VX_VID_PROPS out;
  // A wanted record with nothing set means "as the source", and so does a null one below; the
  // result must then equal the source in full.
  VidPropsComplete(&out, &zero, &source, true);
  EXPECT_TRUE(VidPropsIdentical(&out, &source));
  VidPropsComplete(&out, nullptr, &source, true);
  EXPECT_TRUE(VidPropsIdentical(&out, &source));
  VidPropsComplete(&out, nullptr, nullptr, true);
  EXPECT_TRUE(VidPropsIdentical(&out, &zero));
  const VX_VID_PROPS disabled = Props(eVxVF_Disabled, eQvCC_Default, 0, 0);
  VidPropsComplete(&out, &disabled, &source, true);
  // A disabled format is passed on untouched; size and pixel format are not filled in from the
  // source.
  EXPECT_TRUE(VidPropsIdentical(&out, &disabled));
  const VX_VID_PROPS wanted = Props(0, eQvCC_YUY2, 640, 480);
  VidPropsComplete(&out, &wanted, nullptr, true);
  // Without a source the wanted record is copied as it stands. Even its row size stays zero,
  // though width and pixel format are known.
  EXPECT_TRUE(VidPropsIdentical(&out, &wanted));
  VX_VID_PROPS other = source;
  other.eGPUFlags = eGTF_GPU_BGRA32;
  EXPECT_FALSE(VidPropsIdentical(&other, &source));
  // A null record differs from a real one and is not read.
  EXPECT_FALSE(VidPropsIdentical(nullptr, &source));
}

TEST(ShellAudPropsToWaveFormat, PcmRecordOrZero) {
  // 20-bit samples are stored in 3 bytes, so the wave format says 24 bits. A block is 8 * 3 = 24
  // bytes and a second takes 48000 * 24 = 1152000 bytes.
  VX_AUD_PROPS a{8, 48000, 20, 0};
  WAVEFORMATEX w;
  AudPropsToWaveFormat(&w, &a);
  EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(w.nChannels, 8);
  EXPECT_EQ(w.wBitsPerSample, 24);
  EXPECT_EQ(w.nBlockAlign, 24);
  EXPECT_EQ(w.nAvgBytesPerSec, 1152000u);
  // Each record has one value out of range: the channel count, the sample rate or the sample size.
  for (VX_AUD_PROPS bad : {VX_AUD_PROPS{129, 48000, 16, 0}, VX_AUD_PROPS{2, 800, 16, 0}, VX_AUD_PROPS{2, 48000, 8, 0}}) {
    AudPropsToWaveFormat(&w, &bad);
    const WAVEFORMATEX zero{};
    // w still holds the previous result, so the call has to clear it. A byte comparison works
    // because WAVEFORMATEX is packed and has no padding.
    EXPECT_EQ(std::memcmp(&w, &zero, sizeof(w)), 0);
  }
  a = {2, 44100, -32, 0};
  AudPropsToWaveFormat(&w, &a);
  // A negative sample size is taken by its magnitude: 32 bits, and 2 channels * 4 bytes = 8 per
  // block.
  EXPECT_EQ(w.wBitsPerSample, 32);
  EXPECT_EQ(w.nBlockAlign, 8);
}

TEST(ShellParseNumberList, NumbersAndSeparators) {
  std::vector<double> list;
  EXPECT_HR(S_OK, ParseNumberList(u"1.0, -3 ; 0.5", list));
  EXPECT_EQ(list, (std::vector<double>{1.0, -3.0, 0.5}));
  // Letters are skipped like separators, so "x7" adds a 7 to the three numbers already there.
  EXPECT_HR(S_OK, ParseNumberList(u"x7", list));  // appended, not replaced
  EXPECT_EQ(list.size(), 4u);
  std::vector<double> none;
  // Text without a number is a success with nothing added; empty or null text is an argument
  // error. None of the three calls puts anything in the list.
  EXPECT_HR(S_FALSE, ParseNumberList(u"no numbers", none));
  EXPECT_HR(E_INVALIDARG, ParseNumberList(u"", none));
  EXPECT_HR(E_INVALIDARG, ParseNumberList(nullptr, none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
