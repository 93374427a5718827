// The timecode forms of the file calls: frames counted at the file's rate from its start timecode.
#include "FileFFMTestSupport.h"

namespace corvane::test::fileffm {
namespace {

// Checks the file calls that take or return timecodes against their counterparts in seconds and in
// frame start times. Tc and Invalid build the inputs, and Text turns a result into a string, so
// that one comparison covers the digits and the source flag. Each test opens its own decoder; two
// use a file that starts at 10:00:00:00, the last one a file without a timecode.
VX_TIMECODE Tc(LONG h, LONG m, LONG s, LONG f) {
  VX_TIMECODE tc{};
  tc.nHours = h;
  tc.nMinutes = m;
  tc.nSeconds = s;
  tc.nFrames = f;
  return tc;
}

// The flag alone marks it: with the fields left at zero and no flag it would read as a plain
// 00:00:00:00.
VX_TIMECODE Invalid() {
  VX_TIMECODE tc{};
  tc.eTCFlags = eVxTCF_Invalid;
  return tc;
}

std::string Text(const VX_TIMECODE& tc) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d%s", static_cast<int>(tc.nHours), static_cast<int>(tc.nMinutes),
                static_cast<int>(tc.nSeconds), static_cast<int>(tc.nFrames),
                (tc.eTCFlags & eVxTCF_SrcTC) ? " src" : "");
  return text;
}

TEST(Timecode, InAndOutPointsCountFromTheStartTimecode) {
  ASSERT_FALSE(H264Interlaced().empty());
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Interlaced(), u"", &hr);  // 25 fps from 10:00:00:00, 1 s
  ASSERT_HR(S_OK, hr);
  struct Case {
    VX_TIMECODE in, out;
    double inSeconds, outSeconds;
    const char* inText;
    const char* outText;
    LONG specified;
  } cases[] = {
      {Tc(10, 0, 0, 5), Tc(10, 0, 0, 20), 0.2, 0.8, "10:00:00:05 src", "10:00:00:20 src", 1},
      // An invalid timecode keeps the point as it is.
      {Invalid(), Tc(10, 0, 0, 10), 0.2, 0.4, "10:00:00:05 src", "10:00:00:10 src", 1},
      // Before the start: the file's beginning; no out point: the duration.
      {Tc(9, 59, 59, 0), Tc(9, 0, 0, 0), 0.0, 0.0, "10:00:00:00 src", "10:00:01:00 src", 0},
  };
  // The cases share one decoder and depend on their order: the second expects the in point of 0.2
  // s (frame 5 / 25) that the first one set.
  for (const Case& c : cases) {
    ASSERT_HR(S_OK, decoder->FileInOutSetTC(c.in, c.out));
    // Neither -1 is an expected value, so a call that writes nothing fails the comparisons below.
    double in = -1, out = -1;
    decoder->FileInOutGet(&in, &out, nullptr);
    EXPECT_NEAR(in, c.inSeconds, 1e-9) << c.inText;
    EXPECT_NEAR(out, c.outSeconds, 1e-9) << c.outText;
    VX_TIMECODE tcIn{}, tcOut{};
    LONG specified = -1;
    ASSERT_HR(S_OK, decoder->FileInOutGetTC(&tcIn, &tcOut, &specified));
    EXPECT_EQ(Text(tcIn), c.inText);
    EXPECT_EQ(Text(tcOut), c.outText);
    // In the last case the out point reads 0.0 in seconds but 10:00:01:00 as a timecode; the 0
    // here tells that no point is set.
    EXPECT_EQ(specified, c.specified) << c.inText;
  }
  // The position needs somewhere to go, while each result of the in and out points may be left
  // out.
  EXPECT_HR(E_POINTER, decoder->FilePosGetTC(nullptr));
  EXPECT_HR(S_OK, decoder->FileInOutGetTC(nullptr, nullptr, nullptr));
}

TEST(Timecode, SeekByTimecodeDeliversThatFrame) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Interlaced(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(nullptr));
  ASSERT_HR(S_OK, object->SetInterface(recorder, 0));
  ASSERT_HR(S_OK, decoder->FilePosSetTC(Tc(10, 0, 0, 13)));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
  const std::vector<Received> frames = recorder->Frames();
  const int first = recorder->FirstAfterFlush();
  ASSERT_GE(first, 0);
  ASSERT_LT(first, static_cast<int>(frames.size()));
  // Frame 13 at 25 fps starts at 13 * 400000 = 5200000 units of 100 ns, or 0.52 s.
  EXPECT_EQ(frames[first].time.rtStartTime, 13 * 400000);
  EXPECT_EQ(Text(frames[first].time.tcFrame), "10:00:00:13 src");
  // The position after the last frame, as a timecode.
  VX_TIMECODE position{};
  ASSERT_HR(S_OK, decoder->FilePosGetTC(&position));
  // The last of the 25 frames is number 24, so the position stays on it and does not reach
  // 10:00:01:00.
  EXPECT_EQ(Text(position), "10:00:00:24 src");
  object->Close();
}

TEST(Timecode, FileWithoutTimecodeCountsFromZero) {
  ASSERT_FALSE(H264Small().empty());
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  CComPtr<IVxFrame> grabbed;
  ASSERT_HR(S_OK, decoder->FileFrameGetByTC(Tc(0, 0, 2, 13), &grabbed));
  CComQIPtr<IQvFrame> frame(grabbed);
  ASSERT_TRUE(frame);
  VX_TIME time{};
  frame->QvTimeGet(&time);
  // 00:00:02:13 is frame 63, which starts at 2.52 s.
  EXPECT_EQ(time.rtStartTime, (2 * 25 + 13) * 400000LL);
  VX_TIMECODE tcIn{}, tcOut{};
  ASSERT_HR(S_OK, decoder->FileInOutGetTC(&tcIn, &tcOut, nullptr));
  EXPECT_EQ(Text(tcIn), "00:00:00:00");  // not the file's own: no source flag
  EXPECT_EQ(Text(tcOut), "00:00:03:00");
}

}  // namespace
}  // namespace corvane::test::fileffm
