// Timecode read from an audio line: LTC written by libltc's encoder into a WAV file that a
// built-in capture endpoint plays in real time, decoded for the rate the caller gives; the waits,
// the stop that wakes a waiter, the default and missing endpoints, an endpoint that goes away.
#include <ltc.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LtcEncode.h"
#include "VxCaptureLTC.h"
#include "support/AudioEndpoints.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using Clock = std::chrono::steady_clock;
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);

struct Decoded {
  std::vector<std::u16string> labels;
  std::vector<LONG> flags;
};

std::u16string Label(const VX_TIMECODE& tc, bool drop) {
  char text[32];
  snprintf(text, sizeof(text), "%02d:%02d:%02d%c%02d", static_cast<int>(tc.nHours), static_cast<int>(tc.nMinutes),
           static_cast<int>(tc.nSeconds), drop ? ';' : ':', static_cast<int>(tc.nFrames));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// libavutil's label of a frame number at the rate.
std::u16string AvLabel(AVRational rate, bool drop, int frame) {
  AVTimecode tc{};
  av_timecode_init(&tc, rate, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr);
  char text[AV_TIMECODE_STR_SIZE];
  av_timecode_make_string(&tc, text, frame);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

class LTC : public corvane::test::AudioEndpointsTest {
 protected:
  static std::vector<int16_t> Encode(double fps, LTC_TV_STANDARD standard, int h, int m, int s, int f, int frames) {
    return corvane::test::LtcEncode(fps, standard, h, m, s, f, frames);
  }
  // Plays the samples on "LTC In" and reads timecodes for `rate` until `count` arrived.
  Decoded Read(const std::vector<int16_t>& samples, double rate, bool drop, size_t count) {
    EndpointsSet(u"wavin|LTC In|" + WavWrite("ltc.wav", 48000, 1, samples));
    CComPtr<VxCaptureLTC> ltc(new VxCaptureLTC);
    EXPECT_HR(S_OK, ltc->CaptureStart(u"LTC In"));
    Decoded got;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (got.labels.size() < count && Clock::now() < end) {
      VX_TIMECODE tc{};
      INT rest = -5;
      const HRESULT hr = ltc->GetLTC(rate, &tc, 2000000, &rest);
      if (hr != S_OK) continue;
      got.labels.push_back(Label(tc, drop));
      got.flags.push_back(tc.eTCFlags);
    }
    ltc->CaptureStop(true);
    return got;
  }
  // The labels follow each other in `expected` (which the file repeats) from wherever the first
  // one stands. A busy machine may drop a capture packet, and with it a frame or two: a step of up
  // to three is allowed, but most steps are one.
  static void ExpectRun(const Decoded& got, const std::vector<std::u16string>& expected, LONG flags) {
    ASSERT_GE(got.labels.size(), 10u);
    const size_t n = expected.size();
    std::vector<size_t> at;
    for (const std::u16string& label : got.labels) {
      const auto it = std::find(expected.begin(), expected.end(), label);
      ASSERT_NE(expected.end(), it) << corvane::win::ToUtf8(label);
      at.push_back(static_cast<size_t>(it - expected.begin()));
    }
    size_t ones = 0;
    for (size_t i = 1; i < at.size(); ++i) {
      const size_t step = (at[i] + n - at[i - 1]) % n;
      EXPECT_GE(step, 1u) << i;
      EXPECT_LE(step, 3u) << i;
      ones += step == 1;
    }
    EXPECT_GE(ones * 5, (at.size() - 1) * 4);
    for (LONG f : got.flags) EXPECT_EQ(flags, f);
  }
};

TEST_F(LTC, RealClockDecodesForTheRateGiven) {
  struct Case {
    double fps;  // encoded
    LTC_TV_STANDARD standard;
    double rate;  // given to GetLTC
    AVRational avRate;
    LONG flags;
  };
  const Case cases[] = {
      {25, LTC_TV_625_50, 25, {25, 1}, 4128},
      {24, LTC_TV_FILM_24, 24, {24, 1}, 4112},
      {30, LTC_TV_525_60, 30, {30, 1}, 4160},
      {25, LTC_TV_625_50, 50, {25, 1}, 4384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int frames = static_cast<int>(c.fps) * 2;
    const int first = 10 * 3600 * static_cast<int>(c.fps);  // 10:00:00:00
    std::vector<std::u16string> expected;
    for (int i = 0; i < frames; ++i) expected.push_back(AvLabel(c.avRate, false, first + i));
    ExpectRun(Read(Encode(c.fps, c.standard, 10, 0, 0, 0, frames), c.rate, false, 20), expected, c.flags);
  }
}

TEST_F(LTC, RealClockDropFrameLabelsAcrossTheSkippedNumbers) {
  struct Case {
    int m, s, f;  // first encoded label
    int frame;    // its frame number
  };
  const Case cases[] = {{0, 59, 20, 59 * 30 + 20}, {9, 59, 20, 17982 - 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const int frames = 30;
    std::vector<std::u16string> expected;
    for (int i = 0; i < frames; ++i) expected.push_back(AvLabel({30000, 1001}, true, c.frame + i));
    ASSERT_EQ(c.m == 0 ? u"00:00:59;28" : u"00:09:59;28", expected[8]);
    ASSERT_EQ(c.m == 0 ? u"00:01:00;02" : u"00:10:00;00", expected[10]);
    ExpectRun(Read(Encode(29.97, LTC_TV_525_60, 0, c.m, c.s, c.f, frames), 29.97, true, 20), expected, 4161);
  }
}

TEST_F(LTC, NoWaitLeavesTheRestAlone) {
  CComPtr<VxCaptureLTC> ltc(new VxCaptureLTC);
  VX_TIMECODE tc{};
  INT rest = 77;
  EXPECT_HR(S_FALSE, ltc->GetLTC(25, &tc, 0, &rest));
  EXPECT_EQ(77, rest);
  EXPECT_HR(S_FALSE, ltc->GetLTC(25, &tc, 0, nullptr));
}

TEST_F(LTC, RealClockSilenceTimesOutAndAStopWakesAWaiter) {
  EndpointsSet(u"wavin|Quiet|" + WavWrite("quiet.wav", 48000, 2, std::vector<int16_t>(48000 * 2)));
  CComPtr<VxCaptureLTC> ltc(new VxCaptureLTC);
  ASSERT_HR(S_OK, ltc->CaptureStart(u"Quiet"));
  VX_TIMECODE tc{};
  INT rest = 77;
  const auto start = Clock::now();
  EXPECT_HR(kTimeout, ltc->GetLTC(25, &tc, 400000, &rest));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(took, 30);
  EXPECT_LT(took, 1500);
  EXPECT_EQ(0, rest);

  HRESULT waited = E_FAIL;
  std::thread waiter([&] { waited = ltc->GetLTC(25, &tc, -1, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ltc->CaptureStop(false);
  waiter.join();
  EXPECT_HR(S_FALSE, waited);
  // A wait that begins after the stop (a waiter thread that ran late) ends at once as well.
  const auto late = Clock::now();
  EXPECT_HR(S_FALSE, ltc->GetLTC(25, &tc, 20000000, nullptr));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - late).count(), 1000);
}

TEST_F(LTC, DefaultAndMissingInputs) {
  {
    CComPtr<VxCaptureLTC> ltc(new VxCaptureLTC);
    LogCapture log;
    EXPECT_HR(static_cast<HRESULT>(0x80040256), ltc->CaptureStart(u""));
    EXPECT_EQ(1u, log.Matching(u"WARNING !!! VxCaptureLTC::CaptureStart() - NO AUDIO DEVICE").size());
  }
  EndpointsSet(u"wavin|Desk Mic|" + WavWrite("mic.wav", 48000, 1, std::vector<int16_t>(4800)));
  DefaultSet(eCapture, u"Desk Mic");
  CComPtr<VxCaptureLTC> ltc(new VxCaptureLTC);
  LogCapture log;
  EXPECT_HR(S_OK, ltc->CaptureStart(nullptr));
  EXPECT_EQ(1u, log.Matching(u"VxCaptureLTC::CaptureStart() USE DEFAULT AUDIO:Desk Mic").size());
  ltc->CaptureStop(true);
  EXPECT_HR(S_OK, ltc->CaptureStart(u"Desk Mic"));
  EXPECT_EQ(1u, log.Matching(u"VxCaptureLTC::CaptureStart() USE AUDIO:Desk Mic").size());
}

TEST_F(LTC, RealClockAnEndpointThatGoesAwayEndsTheTimecodes) {
  EndpointsSet(u"wavin|LTC In|" + WavWrite("ltc.wav", 48000, 1, Encode(25, LTC_TV_625_50, 1, 0, 0, 0, 50)));
  CComPtr<VxCaptureLTC> ltc(new VxCaptureLTC);
  ASSERT_HR(S_OK, ltc->CaptureStart(u"LTC In"));
  VX_TIMECODE tc{};
  ASSERT_HR(S_OK, ltc->GetLTC(25, &tc, 20000000, nullptr));
  EndpointsSet(u"");
  VxEndpointList list;  // the next listing sees the settings without it
  VxAudioWASAPI::EnumDevicesByFlow(eWS_Capture, list);
  // What was decoded before goes out; then the waits run out.
  HRESULT hr = S_OK;
  for (int i = 0; i < 64 && hr == S_OK; ++i) hr = ltc->GetLTC(25, &tc, 2000000, nullptr);
  EXPECT_HR(kTimeout, hr);
  const auto start = Clock::now();
  ltc->CaptureStop(false);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2000);
}

}  // namespace
