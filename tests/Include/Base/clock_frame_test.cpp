// Frame durations and times read through a frame's IQvFrame.
#include <gtest/gtest.h>

#include "Base/VxClock.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"

namespace {

// A frame that answers only its time and properties; with `isFrame` false it is a plain object.
class FakeFrame : public CRefCounted<FakeFrame, corvane::test::FakeQvFrame> {
 public:
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG samples = 0;
  bool isFrame = true;

  void FinalRelease() override {}  // lives on the test's stack
  HRESULT QueryRefuse(REFIID iid) override { return iid == IID_IQvFrame && !isFrame ? E_NOINTERFACE : S_OK; }


  STDMETHOD(QvTimeGet)(VX_TIME* t) override {
    *t = time;
    return S_OK;
  }
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* p, LONG* n) override {
    if (p) *p = props;
    if (n) *n = samples;
    return S_OK;
  }

};

TEST(FrameTimes, DurationGetFromTimeRateAudioOrDefault) {
  struct Case {
    const char* name;
    bool object, isFrame;
    LONGLONG start, end;
    double videoRate;
    LONG audioRate, samples;
    double defaultRate, duration, rate;
  } cases[] = {
      {"null object", false, false, 0, 0, 0, 0, 0, 25, 400000, 25},
      {"null object, no default", false, false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"not a frame", true, false, 0, 400000, 0, 0, 0, 50, 200000, 50},
      {"own length", true, true, 1000, 401000, 0, 0, 0, 0, 400000, 25},
      {"own length snapped", true, true, 0, 333667, 0, 0, 0, 0, 333666.6666666667, 29.97002997002997},
      {"video rate wins", true, true, 0, 400000, 59.94, 0, 0, 0, 166833.33333333334, 60000 / 1001.0},
      {"audio samples", true, true, 7, 7, 0, 48000, 1920, 0, 400000, 25},
      {"no length: default", true, true, 5, 5, 0, 0, 0, 50, 200000, 50},
      {"no length, no default: 25", true, true, 5, 5, 0, 0, 0, 0, 400000, 25},
      {"backwards: default", true, true, 400000, 0, 0, 0, 0, 24, 416666.6666666667, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrame frame;
    frame.isFrame = c.isFrame;
    frame.time.rtStartTime = c.start;
    frame.time.rtEndTime = c.end;
    frame.props.vidProps.dblRate = c.videoRate;
    frame.props.audProps = {2, c.audioRate, 16, 0};
    frame.samples = c.samples;
    double rate = -1;
    EXPECT_DOUBLE_EQ(c.duration, FrameDurationGet(c.object ? &frame : nullptr, &rate, c.defaultRate));
    EXPECT_NEAR(c.rate, rate, 1e-9);
    EXPECT_EQ(1u, frame.Refs());  // every reference taken was given back
  }
}

TEST(FrameTimes, TimeGetUsesItsOwnLengthOnlyWhenOverOneMillisecond) {
  struct Case {
    LONGLONG start, end, duration;
  } cases[] = {
      {0, 10000, 400000},  // 1 ms: the frame's rate decides
      {0, 10001, 10001},
      {100, 100, 400000},
      {VX_TIME_NONE, 10 * VX_TIME_SECOND, VX_TIME_INFINITE},  // no overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    FakeFrame frame;
    frame.time.rtStartTime = c.start;
    frame.time.rtEndTime = c.end;
    frame.time.eFFlags = eQvF_Break;
    frame.props.vidProps.dblRate = 25;
    LONGLONG duration = 0;
    const VX_TIME t = FrameTimeGet(&frame, &duration, 50);
    EXPECT_EQ(c.start, t.rtStartTime);
    EXPECT_EQ(c.end, t.rtEndTime);
    EXPECT_EQ(eQvF_Break, t.eFFlags);
    EXPECT_EQ(c.duration, duration);
  }
  LONGLONG duration = 0;
  const VX_TIME none = FrameTimeGet(nullptr, &duration, 30);
  EXPECT_EQ(0, none.rtStartTime);
  EXPECT_EQ(0, none.rtEndTime);
  EXPECT_EQ(333333, duration);
}

}  // namespace
