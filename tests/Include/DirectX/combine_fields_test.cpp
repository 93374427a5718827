// Field combining of the video processor: field pictures of a 50 a second GPU output paired into
// interlaced frames at half the rate, with the first field's time and both fields' audio and side
// data; breaks and changed formats start a new pair, frozen pictures weave one texture, and
// frames that cannot be combined drop the kept field.
#include <gtest/gtest.h>

#include <vector>

#include "Base/VxModule.h"
#include "DirectX/DX11VideoProcessor.h"
#include "support/Support.h"

namespace {

constexpr LONG kWidth = 16, kHeight = 8, kSamples = 960;
constexpr HRESULT kCannotCombine = 0x80040248;

struct Field {
  double rate = 50.0;
  LONGLONG start = 0;
  LONG flags = 0;
  BYTE shade = 0x20;    // every picture byte
  SHORT sound = 1;      // every audio sample
  eQvCC fcc = eQvCC_UYVY;
  const char16_t* side = u"";  // a side string of the same name and text
};

// A field frame on the GPU: one shade of picture, one audio value, its time and a side string.
CComPtr<IQvFrame> FieldFrame(const Field& f) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = f.fcc;
  props.vidProps.nWidth = kWidth;
  props.vidProps.nHeight = kHeight;
  props.vidProps.dblRate = f.rate;
  props.audProps.nChannels = 2;
  props.audProps.nBitsPerSample = 16;
  props.audProps.nSamplesPerSec = 48000;
  std::vector<BYTE> picture(size_t(kWidth) * kHeight * 4, f.shade);
  std::vector<SHORT> sound(2 * kSamples, f.sound);
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> cpu, gpu;
  factory->QvFrameCreateFromMem(&props, LONGLONG(reinterpret_cast<uintptr_t>(picture.data())), kSamples,
                                LONGLONG(reinterpret_cast<uintptr_t>(sound.data())), &cpu, nullptr);
  if (!cpu || FAILED(factory->QvFrameClone(cpu, &gpu, eVxFrameClone(eQvC_Full | eQvC_ForceGPU), eQvCC_Default)))
    return nullptr;
  CComQIPtr<IQvFrame> frame(gpu);
  VX_TIME time{};
  time.rtStartTime = f.start;
  time.rtEndTime = f.start + LONGLONG(10'000'000 / f.rate);
  time.tcFrame.nFrames = LONG(f.start / 200'000);
  time.eFFlags = eVxFrameFlags(f.flags);
  frame->QvTimeSet(&time);
  if (*f.side) CComQIPtr<IQvSideData>(frame)->QvStrSet(CComBSTR(f.side), CComBSTR(f.side));
  return CComPtr<IQvFrame>(frame);
}

VX_TIME TimeOf(IQvFrame* frame) {
  VX_TIME time{};
  frame->QvTimeGet(&time);
  return time;
}

std::u16string SideString(IQvFrame* frame, const char16_t* name) {
  CComBSTR text;
  CComQIPtr<IQvSideData>(frame)->QvStrGet(CComBSTR(name), &text);
  return text ? std::u16string(text.m_str) : std::u16string();
}

// The first byte of each picture row of a frame read back into memory.
std::vector<BYTE> RowShades(IQvFrame* frame) {
  CComPtr<IUnknown> cpu;
  QvFactory_Get()->QvFrameClone(frame, &cpu, eVxFrameClone(eQvC_Full), eQvCC_Default);
  QV_VID_PTR planes{};
  CComQIPtr<IQvFrame>(cpu)->QvVideoGetBytesEx(&planes);
  std::vector<BYTE> shades;
  for (LONG r = 0; r < planes.szVideoPlanes[0].cy; ++r)
    shades.push_back(reinterpret_cast<const BYTE*>(planes.lpVideoPlanes[0])[ptrdiff_t(r) * planes.cbVideoRowBytes[0]]);
  return shades;
}

// A processor of its own for a test.
struct Processor {
  DXV11Processor* p = nullptr;
  Processor() { DXV11ProcessorCreate(&p); }
  ~Processor() { p->Release(); }
  DXV11Processor* operator->() const { return p; }
};

TEST(CombineFields, TwoFieldsMakeOneInterlacedFrameAtHalfTheRate) {
  Processor processor;
  CComPtr<IQvFrame> first = FieldFrame({50.0, 400'000, eQvF_Break, 0x20, 1, eQvCC_UYVY, u"first"});
  CComPtr<IQvFrame> second = FieldFrame({50.0, 600'000, eQvF_Last, 0x60, 2, eQvCC_UYVY, u"second"});
  ASSERT_TRUE(first && second);
  CComPtr<IQvFrame> out;
  EXPECT_HR(S_FALSE, processor->QvFrame_CombineFields(first, true, &out));
  EXPECT_FALSE(out);
  ASSERT_HR(S_OK, processor->QvFrame_CombineFields(second, true, &out));
  ASSERT_TRUE(out);

  VX_AV_PROPS props{};
  LONG samples = 0;
  out->QvAVPropsGet(&props, &samples);
  EXPECT_EQ(25.0, props.vidProps.dblRate);
  EXPECT_EQ(eVxI_Field1First, props.vidProps.eInterlace);
  EXPECT_EQ(kHeight, std::abs(props.vidProps.nHeight));
  const VX_TIME time = TimeOf(out);
  EXPECT_EQ(400'000, time.rtStartTime);
  EXPECT_EQ(800'000, time.rtEndTime);
  EXPECT_EQ(2, time.tcFrame.nFrames);  // the first field's timecode
  EXPECT_EQ(eQvF_Break | eQvF_Last, LONG(time.eFFlags));
  // The first field's sound, then the second's.
  ASSERT_EQ(2 * kSamples, samples);
  LONG bytes = 0;
  LONGLONG audio = 0;
  ASSERT_HR(S_OK, out->QvAudioGetBytes(&bytes, &audio));
  ASSERT_EQ(LONG(2 * kSamples * 2 * sizeof(SHORT)), bytes);
  const SHORT* sound = reinterpret_cast<const SHORT*>(audio);
  EXPECT_EQ(1, sound[0]);
  EXPECT_EQ(1, sound[2 * kSamples - 1]);
  EXPECT_EQ(2, sound[2 * kSamples]);
  EXPECT_EQ(2, sound[4 * kSamples - 1]);
  EXPECT_EQ(u"true", SideString(out, u"recalc_vu_meters"));
  EXPECT_EQ(u"first", SideString(out, u"first"));
  EXPECT_EQ(u"second", SideString(out, u"second"));
  // The rows alternate between the fields, the first field on the top row.
  const std::vector<BYTE> rows = RowShades(out);
  ASSERT_EQ(size_t(kHeight), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(r % 2 ? 0x60 : 0x20, rows[r]) << r;

  // The pair is done: the next field starts another one; bottom field first is told in the frame.
  out.Release();
  EXPECT_HR(S_FALSE, processor->QvFrame_CombineFields(FieldFrame({50.0, 800'000}), false, &out));
  ASSERT_HR(S_OK, processor->QvFrame_CombineFields(FieldFrame({50.0, 1'000'000}), false, &out));
  out->QvAVPropsGet(&props, &samples);
  EXPECT_EQ(eVxI_Field2First, props.vidProps.eInterlace);
}

TEST(CombineFields, BreaksChangesAndFramesThatCannotBeCombined) {
  struct Step {
    Field field;
    HRESULT result;
    LONGLONG start;  // of the combined frame
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Field at0{50.0, 0}, at2{50.0, 200'000}, at4{50.0, 400'000};
  Field breakAt2 = at2, argbAt2 = at2, progressiveAt2 = at2;
  breakAt2.flags = eQvF_Break;
  argbAt2.fcc = eQvCC_ARGB32;
  progressiveAt2.rate = 25.0;
  const Case cases[] = {
      {"a break restarts the pair", {{at0, S_FALSE, 0}, {breakAt2, S_FALSE, 0}, {at4, S_OK, 200'000}}},
      {"another format restarts the pair", {{at0, S_FALSE, 0}, {argbAt2, S_FALSE, 0}}},
      {"25p is never combined and drops the kept field",
       {{at0, S_FALSE, 0}, {progressiveAt2, kCannotCombine, 0}, {at4, S_FALSE, 0}, {progressiveAt2, kCannotCombine, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Processor processor;
    for (const Step& step : c.steps) {
      CComPtr<IQvFrame> frame = FieldFrame(step.field);
      ASSERT_TRUE(frame);
      CComPtr<IQvFrame> out;
      EXPECT_HR(step.result, processor->QvFrame_CombineFields(frame, true, &out));
      EXPECT_EQ(step.result == S_OK, out != nullptr);
      if (out) {
        EXPECT_EQ(step.start, TimeOf(out).rtStartTime);
      }
    }
  }
}

TEST(CombineFields, TwoPauseFramesWeaveOneTexture) {
  Processor processor;
  CComPtr<IQvFrame> out;
  EXPECT_HR(S_FALSE, processor->QvFrame_CombineFields(FieldFrame({50.0, 0, eQvF_Pause, 0x20}), true, &out));
  ASSERT_HR(S_OK, processor->QvFrame_CombineFields(FieldFrame({50.0, 200'000, eQvF_Pause, 0x60}), true, &out));
  for (const BYTE shade : RowShades(out)) EXPECT_EQ(0x20, shade);
}

}  // namespace
