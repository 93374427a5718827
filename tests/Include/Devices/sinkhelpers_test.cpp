// Times in units of a rational and the statistics text of timecodes.
#include <gtest/gtest.h>

#include <cstring>

#include "Devices/VxSinkHelpers.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;
using VxSinkHelpers::Rational;

// A time counts units of num/den seconds and the result is in 100 ns steps: 3 units of 1/25 s are
// 0.12 s, or 1200000. A null rate, a zero in either half of it, or kNoTime returns the time
// unchanged.
TEST(SinkHelpers, TimeFromRationalRoundsHalfAwayAndKeepsWhatItCannotScale) {
  const Rational pal{1, 25}, ms{1, 1000}, third{1, 30000000}, zeroNum{0, 25}, zeroDen{1, 0};
  struct Case {
    LONGLONG time;
    const Rational* rate;
    LONGLONG expected;
  } cases[] = {
      {3, &pal, 1200000},
      {-3, &pal, -1200000},
      {1, &third, 0},   // 1/3 of 100 ns
      {2, &third, 1},   // 2/3 rounds up
      {-2, &third, -1}, // away from zero
      {3, &ms, 30000},
      {7, nullptr, 7},
      {7, &zeroNum, 7},
      {7, &zeroDen, 7},
      {VxSinkHelpers::kNoTime, &pal, VxSinkHelpers::kNoTime},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, VxSinkHelpers::TimeFromRational(c.time, c.rate)) << c.time;
  // An exact tie tells rounding away from zero apart from truncation and from rounding to even,
  // which would both give 0 here.
  const Rational half{1, 20000000};  // 0.5 of 100 ns
  EXPECT_EQ(1, VxSinkHelpers::TimeFromRational(1, &half));
  EXPECT_EQ(-1, VxSinkHelpers::TimeFromRational(-1, &half));
}

// With two rate flags set, 30 wins over 25. The 50 flag answers 25, and flags without a rate
// answer 0.
TEST(SinkHelpers, TimecodeRateFromFlags) {
  EXPECT_EQ(30, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_Rate_30 | eVxTCF_Rate_25));
  EXPECT_EQ(25, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_Rate_50));
  EXPECT_EQ(24, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_Rate_24));
  EXPECT_EQ(0, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_DropFrame));
}

TEST(SinkHelpers, TimecodeStatTextDescribesRateKindAndExtraCounter) {
  EXPECT_THAT(VxSinkHelpers::TimecodeStatText(nullptr), U16Eq(u"NULL"));
  VX_TIMECODE invalid{1, 2, 3, 4, eVxTCF_Invalid, 0};
  EXPECT_THAT(VxSinkHelpers::TimecodeStatText(&invalid), U16Eq(u"no"));
  // One second at 25 gives frame count 25, the number in parentheses. The last field is also 25
  // and no ExtCnt is expected, while the two cases below, with 7 and 0 there, do print it.
  VX_TIMECODE pal{0, 0, 1, 0, static_cast<eVxTimecodeFlags>(eVxTCF_Rate_25 | eVxTCF_SrcTC), 25};
  EXPECT_THAT(VxSinkHelpers::TimecodeStatText(&pal), U16Eq(u"00:00:01:00 (25) 25NDF SRC "));
  // Drop-frame counting skips two frame numbers at the start of this minute, so 00:01:00 frame 2
  // is 60 * 30 + 2 - 2 = 1800.
  VX_TIMECODE ntsc{0, 1, 0, 2, static_cast<eVxTimecodeFlags>(eVxTCF_Rate_30 | eVxTCF_DropFrame | eVxTCF_UserTC), 7};
  const std::u16string text = VxSinkHelpers::TimecodeStatText(&ntsc);
  EXPECT_NE(std::u16string::npos, text.find(u" (1800) 30DF USER ExtCnt:7")) << corvane::test::Narrow(text);
  VX_TIMECODE fifty{0, 0, 1, 0, static_cast<eVxTimecodeFlags>(eVxTCF_Rate_50 | eVxTCF_LocalTimeTC), 0};
  const std::u16string pairs = VxSinkHelpers::TimecodeStatText(&fifty);
  EXPECT_NE(std::u16string::npos, pairs.find(u"50NDF TIME ExtCnt:0")) << corvane::test::Narrow(pairs);
}

}  // namespace

namespace {

// The sign of `height` sets the row order, negative being top-down, and `rowBytes` must include
// any row padding. Audio stays zeroed.
VX_AV_PROPS Picture(eQvCC fcc, LONG width, LONG height, LONG rowBytes) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_Custom;
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.vidProps.nRowBytes = rowBytes;
  props.vidProps.eInterlace = eVxI_Progressive;
  props.vidProps.dblRate = 25.0;
  return props;
}

// Returns the address of the first plane, or null when the frame is null, lacks IQvFrame or gives
// no bytes. `rowBytes` is written only on success. The memory belongs to the frame, so the caller
// must keep its reference while using the pointer.
BYTE* Pixels(IUnknown* frame, LONG* rowBytes = nullptr) {
  CComQIPtr<IQvFrame> qv(frame);
  QV_VID_PTR planes{};
  if (!qv || FAILED(qv->QvVideoGetBytesEx(&planes))) return nullptr;
  if (rowBytes) *rowBytes = planes.cbVideoRowBytes[0];
  return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0]));
}

TEST(SinkFrames, PlainAndAudioFramesOfTheFactory) {
  CComPtr<IVxFrame_I> plain;
  ASSERT_HR(S_OK, VxSinkHelpers::FrameCreatePlain(4096, &plain));
  LONG bytes = 0;
  LONGLONG address = 0;
  ASSERT_HR(S_OK, plain->FrameVideoGetBytes(&bytes, &address));
  EXPECT_EQ(4096, bytes);
  EXPECT_NE(0, address);
  EXPECT_HR(E_POINTER, VxSinkHelpers::FrameCreatePlain(16, nullptr));

  VX_AV_PROPS audio{};
  // Disabled video makes this an audio-only frame. One sample across 2 channels of 16 bits takes 4
  // bytes, so 960 samples need 3840.
  audio.vidProps.eVideoFormat = eVxVF_Disabled;
  audio.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
  CComPtr<IVxFrame_I> frame;
  ASSERT_HR(S_OK, VxSinkHelpers::FrameCreateFromMem(&audio, 960, &frame, u"gpu=false"));
  BYTE* data = nullptr;
  LONG cbAudio = 0;
  ASSERT_HR(S_OK, frame->FrameAllGet_I(nullptr, nullptr, &data, &cbAudio, nullptr, nullptr));
  EXPECT_EQ(960 * 4, cbAudio);  // room for the samples asked for
  EXPECT_NE(nullptr, data);
}

TEST(SinkFrames, MakeCompatibleConvertsRgb24AndRelabelsAFamilyMember) {
  // A 2 x 2 RGB24 picture becomes RGB32 with its colour bytes and opaque alpha.
  CComPtr<IVxFrame_I> frame;
  // Two RGB24 pixels take 6 bytes, padded to a row of 8.
  VX_AV_PROPS rgb24 = Picture(eQvCC_RGB24, 2, -2, 8);  // top-down rows
  ASSERT_HR(S_OK, VxSinkHelpers::FrameCreateFromMem(&rgb24, 0, &frame, u"gpu=false"));
  LONG row = 0;
  BYTE* src = Pixels(frame, &row);
  ASSERT_NE(nullptr, src);
  // Numbering every byte, padding included, shows where each one lands. Two rows of 8 give 1 to
  // 16, so no value repeats.
  for (int i = 0; i < 2 * row; ++i) src[i] = static_cast<BYTE>(i + 1);
  // The call may put another frame in the pointer, so the reference is detached first and whatever
  // comes back is attached again without an extra AddRef.
  IVxFrame_I* held = frame.Detach();
  ASSERT_HR(S_OK, VxSinkHelpers::FrameMakeCompatible(false, &held, eQvC_Full, eQvCC_RGB32));
  frame.Attach(held);
  VX_AV_PROPS got{};
  frame->FrameAVPropsGet(&got);
  EXPECT_EQ(eQvCC_RGB32, got.vidProps.fccType);
  LONG row32 = 0;
  const BYTE* dst = Pixels(frame, &row32);
  ASSERT_NE(nullptr, dst);
  // Each pixel keeps its three colour bytes and gains alpha 255. Source bytes 7 and 8 are padding
  // and must not appear.
  const BYTE expected[8] = {1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(0, memcmp(expected, dst, 8));
  EXPECT_EQ(row + 1, dst[row32]);  // the second row starts at the source's second row

  // A local UYVY picture wanted as HDYC is kept and relabelled.
  CComPtr<IVxFrame_I> uyvy;
  VX_AV_PROPS props = Picture(eQvCC_UYVY, 4, 2, 8);
  ASSERT_HR(S_OK, VxSinkHelpers::FrameCreateFromMem(&props, 0, &uyvy, u"gpu=false"));
  // Held without a reference, only to compare identity after the call.
  IVxFrame_I* same = uyvy.p;
  // Passing `&uyvy.p` avoids CComPtr's operator&, which asserts on a pointer that is already set.
  // S_FALSE reports that the same frame was kept, where the conversion above returned S_OK.
  EXPECT_HR(S_FALSE, VxSinkHelpers::FrameMakeCompatible(true, &uyvy.p, eQvC_Reference, eQvCC_HDYC));
  EXPECT_EQ(same, uyvy.p);
  uyvy->FrameAVPropsGet(&got);
  EXPECT_EQ(eQvCC_HDYC, got.vidProps.fccType);
}

}  // namespace
