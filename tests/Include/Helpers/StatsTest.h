// Shared set-up of the statistics tests: the performance counter under the test's control, a
// property tree "m-props" with its "stat" node, frames of the runtime's factory with chosen times,
// flags, formats and side data, and readers of the statistics keys.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../Base/FramesTest.h"
#include "../Base/LogCapture.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxText.h"
#include "Helpers/VxStat.h"
#include "XML/XMLProps.h"
#include "win/testhooks.h"
#include "win/utf.h"

namespace corvane::test::stats {

inline constexpr LONGLONG kFrame = 400000;  // 40 ms, one frame at 25 fps

inline VX_AV_PROPS VideoProps(double rate = 25.0) {
  VX_AV_PROPS props = frames::AVProps(eQvCC_UYVY, 16, 8);
  props.vidProps.dblRate = rate;
  return props;
}
inline VX_AV_PROPS AvProps(double rate = 25.0, LONG channels = 2, LONG sampleRate = 48000, LONG bits = 16) {
  VX_AV_PROPS props = VideoProps(rate);
  props.audProps.nChannels = channels;
  props.audProps.nSamplesPerSec = sampleRate;
  props.audProps.nBitsPerSample = bits;
  return props;
}

inline VX_TIMECODE Timecode(LONG h, LONG m, LONG s, LONG f, LONG flags = eVxTCF_Rate_25) {
  VX_TIMECODE tc{};
  tc.nHours = h;
  tc.nMinutes = m;
  tc.nSeconds = s;
  tc.nFrames = f;
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(flags);
  return tc;
}
inline VX_TIMECODE NoTimecode() { return Timecode(0, 0, 0, 0, static_cast<LONG>(0x80000000u)); }

class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CorvaneTestSetPerformanceCounter(&StatsTest::Read, this);
    // The clocks of the statistics are made on the controlled counter.
    stats = std::make_unique<VxStat>();
    root = XMLParse::XMLNodeNew(u"m-props");
    ASSERT_FALSE(root.IsEmpty());
    ASSERT_TRUE(root.Peek()->NodeGetByPath(node, u"stat", true));
  }
  void TearDown() override {
    stats.reset();
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  static LONGLONG Read(void* self) { return static_cast<StatsTest*>(self)->counter.load(); }

  // A frame of `props` at [start, start + duration) with flags and timecode; `samples` of audio
  // copied from `audio` (zero-filled by the factory when null).
  CComPtr<IQvFrame> Frame(LONGLONG start, LONG flags = 0, VX_TIMECODE tc = NoTimecode(),
                          VX_AV_PROPS props = VideoProps(), LONG samples = 0, const void* audio = nullptr,
                          LONGLONG duration = kFrame) {
    CComPtr<IUnknown> made;
    CComPtr<IQvFrame> frame;
    if (FAILED(frames::Factory()->QvFrameCreateFromMem(&props, 0, samples, frames::Addr(audio), &made, nullptr)))
      return frame;
    made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
    VX_TIME time{};
    time.rtStartTime = start;
    time.rtEndTime = start + duration;
    time.tcFrame = tc;
    time.eFFlags = static_cast<eVxFrameFlags>(flags);
    frame->QvTimeSet(&time);
    return frame;
  }
  // The frame arrives `advance` after the previous one.
  HRESULT Feed(IUnknown* frame, LONGLONG advance = kFrame) {
    counter += advance;
    return stats->Stat_OnFrame(frame, node, u"CCoVxFile");
  }
  // `count` contiguous frames at 25 fps arriving every 40 ms, continuing from `next`.
  void FeedRun(int count, LONGLONG& next, LONGLONG advance = kFrame, VX_AV_PROPS props = VideoProps()) {
    for (int i = 0; i < count; ++i, next += kFrame) ASSERT_EQ(S_OK, Feed(Frame(next, 0, NoTimecode(), props), advance));
  }

  INT Int(LPCWSTR key, INT def = -999) { return XMLParse::PropsIntGet(node, key, def); }
  double Dbl(LPCWSTR key, double def = -999.0) { return XMLParse::PropsDoubleGet(node, key, def); }
  std::u16string Str(LPCWSTR key) {
    CComBSTR text;
    BYTE found = 0;
    XMLParse::PropsGetStr(node, key, text, nullptr, &found);
    if (!found) return u"<none>";
    return std::u16string(text.m_str ? text.m_str : u"");
  }
  bool Has(LPCWSTR key) { return XMLParse::PropsAttrHas(node, key); }

  std::atomic<LONGLONG> counter{1000000000};
  std::unique_ptr<VxStat> stats;
  XMLNodePtr root;
  XMLNodePtr node;
};

}  // namespace corvane::test::stats
