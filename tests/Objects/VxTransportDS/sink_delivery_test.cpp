// From sample to frame: the time corrections of video and audio, the audio delay line, pixel
// formats the sink fixes, the receiver's answer passed upstream, and the wait while paused.
#include <fstream>
#include <iterator>
#include <thread>

#include "SinkFixture.h"

namespace sinktest {
namespace {

constexpr LONGLONG kMs = 10000;
constexpr LONGLONG kSecondUnits = 10000000;

// A clock whose time the test sets.
class TestClock final : public CRefCounted<TestClock, IReferenceClock> {
 public:
  STDMETHOD(GetTime)(REFERENCE_TIME* t) override {
    *t = now;
    return S_OK;
  }
  STDMETHOD(AdviseTime)(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(Unadvise)(DWORD_PTR) override { return E_NOTIMPL; }
  std::atomic<REFERENCE_TIME> now{0};
};

// A graph that records the events its filters send.
class TestGraph final : public CRefCounted<TestGraph, IFilterGraph, IMediaEventSink> {
 public:
  STDMETHOD(AddFilter)(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(RemoveFilter)(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHOD(EnumFilters)(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHOD(FindFilterByName)(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHOD(ConnectDirect)(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(Reconnect)(IPin*) override { return E_NOTIMPL; }
  STDMETHOD(Disconnect)(IPin*) override { return E_NOTIMPL; }
  STDMETHOD(SetDefaultSyncSource)() override { return E_NOTIMPL; }
  STDMETHOD(Notify)(LONG code, LONG_PTR, LONG_PTR) override {
    events.push_back(code);
    return S_OK;
  }
  std::vector<LONG> events;
};

class SinkDelivery : public SinkTest {
 protected:
  void SetUp() override {
    SinkTest::SetUp();
    Set(u"live_input", u"false");
  }
  // Connected video pin of a 4 x 2 picture, committed, running; the format frame dropped.
  void StartVideo(DWORD code, LONG width = 4, LONG height = 2) {
    ASSERT_HR(S_OK, Connect(0, VideoType(code, width, height)));
    AllocatorFor(0, 4, 4096);
    ASSERT_HR(S_OK, m_filter->Run(0));
    m_receiver->Clear();
  }
  void StartAudio() {
    ASSERT_HR(S_OK, Connect(1, AudioType(2, 48000, 16)));
    AllocatorFor(1, 8, 3840);
    ASSERT_HR(S_OK, m_filter->Run(0));
    m_receiver->Clear();
  }
  static std::vector<BYTE> Bytes(size_t n, BYTE value) { return std::vector<BYTE>(n, value); }
};

TEST_F(SinkDelivery, VideoTimesAroundTheSegmentStart) {
  StartVideo(eQvCC_UYVY);
  corvane::test::LogCapture capture;
  struct Case {
    LONGLONG start, stop;  // ms
    bool delivered;
    LONGLONG outStart, outStop;
    size_t wrongTimes;
  } cases[] = {
      {-100, -50, false, 0, 0, 0},  // before -40 ms: dropped silently
      {-30, -10, false, 0, 0, 1},   // both negative: "WRONG TIMES"
      {-20, 20, true, 0, 20, 1},    // cut at 0
      {40, 40, true, 40, 40, 1},    // no length: one unit long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    m_receiver->Clear();
    ASSERT_HR(S_OK, Send(0, Bytes(16, 0x80), c.start * kMs, c.stop * kMs));
    const auto frames = m_receiver->Frames();
    ASSERT_EQ(c.delivered ? 1u : 0u, frames.size());
    EXPECT_EQ(c.wrongTimes, capture.Matching(u"WRONG TIMES").size());
    if (!c.delivered) continue;
    EXPECT_EQ(c.outStart * kMs, frames[0].time.rtStartTime);
    EXPECT_EQ(c.stop == c.start ? c.outStart * kMs + 1 : c.outStop * kMs, frames[0].time.rtEndTime);
    EXPECT_THAT(frames[0].channel.c_str(), corvane::test::U16Eq(u"Video"));
    EXPECT_TRUE(frames[0].sender);  // the sink itself when no sender is set
    EXPECT_EQ(eQvCC_UYVY, frames[0].props.vidProps.fccType);
    EXPECT_EQ(8, frames[0].props.vidProps.nRowBytes);
  }
  // A new segment shifts the times and marks the next frame only.
  m_receiver->Clear();
  ASSERT_HR(S_OK, Pin(0)->NewSegment(1000 * kMs, 5000 * kMs, 1.0));
  ASSERT_HR(S_OK, Send(0, Bytes(16, 1), 0, 40 * kMs));
  ASSERT_HR(S_OK, Send(0, Bytes(16, 2), 40 * kMs, 80 * kMs));
  const auto frames = m_receiver->Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(1000 * kMs, frames[0].time.rtStartTime);
  EXPECT_EQ(eQvF_Break, frames[0].time.eFFlags & eQvF_Break);
  EXPECT_EQ(0, frames[1].time.eFFlags & eQvF_Break);
  EXPECT_EQ(1080 * kMs, frames[1].time.rtEndTime);
  EXPECT_EQ(std::vector<BYTE>(16, 2), frames[1].video);
}

TEST_F(SinkDelivery, IgnoredVideoTimesAndTheClockOfALiveSourceWithoutAudio) {
  Set(u"video.ignore-time", u"true");
  StartVideo(eQvCC_UYVY);
  ASSERT_HR(S_OK, Send(0, Bytes(16, 0), 400 * kMs, 440 * kMs));
  auto frames = m_receiver->Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(0, frames[0].time.rtStartTime);
  EXPECT_EQ(0, frames[0].time.rtEndTime);

  // A live source with no audio pin connected: video follows the graph clock's stream time.
  m_filter->Stop();
  Set(u"video.ignore-time", u"false");
  Set(u"live_input", u"true");
  CComPtr<TestClock> clock = TestClock::Make();
  clock->now = 5000 * kMs;
  ASSERT_HR(S_OK, m_filter->SetSyncSource(clock));
  ASSERT_HR(S_OK, m_filter->Run(1000 * kMs));
  m_receiver->Clear();
  ASSERT_HR(S_OK, Send(0, Bytes(16, 0), 0, 40 * kMs));
  clock->now = 5040 * kMs;
  ASSERT_HR(S_OK, Send(0, Bytes(16, 0), 40 * kMs, 80 * kMs));
  frames = m_receiver->Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(4000 * kMs, frames[0].time.rtEndTime);
  EXPECT_EQ(eQvF_Live, frames[0].time.eFFlags & eQvF_Live);
  EXPECT_EQ(4000 * kMs, frames[1].time.rtStartTime);  // joined to the previous frame
  EXPECT_EQ(4040 * kMs, frames[1].time.rtEndTime);
  m_filter->Stop();
  m_filter->SetSyncSource(nullptr);
}

TEST_F(SinkDelivery, PixelFormatsTheSinkFixes) {
  // RGB32 pictures get opaque alpha.
  StartVideo(eQvCC_RGB32, 2, 2);
  std::vector<BYTE> bgra = {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ASSERT_HR(S_OK, Send(0, bgra, 0, 40 * kMs));
  auto frames = m_receiver->Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 255, 4, 5, 6, 255, 8, 9, 10, 255, 12, 13, 14, 255}), frames[0].video);
  m_filter->Stop();
  for (auto& [i, a] : m_allocators) a->Decommit();
  m_allocators.clear();
  ASSERT_HR(S_OK, Pin(0)->Disconnect());

  // RGB24 pictures become RGB32 (rows of 2 pixels padded to 8 bytes).
  StartVideo(eQvCC_RGB24, 2, 2);
  std::vector<BYTE> bgr = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  ASSERT_HR(S_OK, Send(0, bgr, 0, 40 * kMs));
  frames = m_receiver->Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(eQvCC_RGB32, frames[0].props.vidProps.fccType);
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}), frames[0].video);
}

// MJPEG samples are decoded with their full-range values kept; a picture the decoder cannot read is
// dropped with its line.
TEST_F(SinkDelivery, MJPEGSamplesAreDecodedKeepingTheirRange) {
  const auto dir = Dir();
  const std::string jpeg = (dir / "still.jpg").string(), raw = (dir / "still.yuv").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=1 "
                                        "-frames:v 1 -pix_fmt yuvj422p -c:v mjpeg '" + jpeg + "'"));
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + jpeg + "' -c:v rawvideo -pix_fmt yuvj422p "
                                        "-f rawvideo '" + raw + "'"));
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<BYTE> coded = read(jpeg), planes = read(raw);
  ASSERT_EQ(64u * 48 * 2, planes.size());
  std::vector<BYTE> uyvy(planes.size());  // the reference planes packed as U Y V Y
  const BYTE* y = planes.data();
  const BYTE* u = y + 64 * 48;
  const BYTE* v = u + 32 * 48;
  for (size_t i = 0; i < 32 * 48; ++i) {
    uyvy[4 * i] = u[i];
    uyvy[4 * i + 1] = y[2 * i];
    uyvy[4 * i + 2] = v[i];
    uyvy[4 * i + 3] = y[2 * i + 1];
  }

  Set(u"accept.mjpg", u"true");
  CDSMediaType mjpg = VideoType(eQvCC_YUY2, 64, 48);
  mjpg.subtype = MEDIASUBTYPE_MJPG;
  ASSERT_HR(S_OK, Connect(0, mjpg));
  AllocatorFor(0, 2, 65536);
  ASSERT_HR(S_OK, m_filter->Run(0));
  m_receiver->Clear();
  corvane::test::LogCapture capture;
  ASSERT_HR(S_OK, Send(0, coded, 400 * kMs, 440 * kMs));
  auto frames = m_receiver->Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(eQvCC_UYVY, frames[0].props.vidProps.fccType);
  EXPECT_EQ(64, frames[0].props.vidProps.nWidth);
  EXPECT_EQ(400 * kMs, frames[0].time.rtStartTime);
  EXPECT_EQ(440 * kMs, frames[0].time.rtEndTime);
  EXPECT_TRUE(uyvy == frames[0].video);
  EXPECT_EQ(1u, capture.Matching(u"MJPEG Decode:").size());

  m_receiver->Clear();
  EXPECT_HR(S_OK, Send(0, {0xFF, 0xD8, 1, 2, 3}, 440 * kMs, 480 * kMs));
  EXPECT_TRUE(m_receiver->Frames().empty());
  EXPECT_EQ(1u, capture.Matching(u"m_cpMJPEGDecoder(Video) FAILED").size());
}

TEST_F(SinkDelivery, AudioTimesFromTheSampleCounter) {
  StartAudio();
  const LONGLONG buffer = 20 * kMs;  // 3840 bytes at 48 kHz stereo 16-bit
  // Jittered stamps, an overlap and a gap: the frames join without either.
  const LONGLONG stamps[][2] = {{0, 0}, {19 * kMs, 41 * kMs}, {30 * kMs, 50 * kMs}, {90 * kMs, 110 * kMs}};
  for (const auto& s : stamps) ASSERT_HR(S_OK, Send(1, Bytes(3840, 1), s[0], s[1]));
  auto frames = m_receiver->Frames();
  ASSERT_EQ(4u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(static_cast<LONGLONG>(i) * buffer, frames[i].time.rtStartTime) << i;
    EXPECT_EQ(static_cast<LONGLONG>(i + 1) * buffer, frames[i].time.rtEndTime) << i;
    EXPECT_EQ(3840u, frames[i].audio.size());
    EXPECT_THAT(frames[i].channel.c_str(), corvane::test::U16Eq(u"Audio 1"));
  }
  // Buffers whose duration is no whole number of 100-ns units still join exactly.
  m_receiver->Clear();
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, Send(1, Bytes(3836, 1), 0, 0));  // 959 samples each
  frames = m_receiver->Frames();
  ASSERT_EQ(3u, frames.size());
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i - 1].time.rtEndTime, frames[i].time.rtStartTime) << i;
  EXPECT_EQ((4LL * 960 + 3 * 959) * kSecondUnits / 48000, frames[2].time.rtEndTime);  // after the four above

  // A new segment restarts the count from its adjusted start.
  m_receiver->Clear();
  ASSERT_HR(S_OK, Pin(1)->NewSegment(2000 * kMs, 9000 * kMs, 1.0));
  ASSERT_HR(S_OK, Send(1, Bytes(3840, 1), 5 * kMs, 25 * kMs));
  ASSERT_HR(S_OK, Send(1, Bytes(3840, 1), 0, 0));
  frames = m_receiver->Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(2005 * kMs, frames[0].time.rtStartTime);
  EXPECT_EQ(2025 * kMs, frames[1].time.rtStartTime);
  EXPECT_EQ(2045 * kMs, frames[1].time.rtEndTime);

  // Without the correction a sample with no length gets one buffer's duration (the segment's start
  // still added).
  Set(u"audio.correct-time", u"false");
  m_receiver->Clear();
  ASSERT_HR(S_OK, Send(1, Bytes(3840, 1), 300 * kMs, 300 * kMs));
  frames = m_receiver->Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(2300 * kMs, frames[0].time.rtStartTime);
  EXPECT_EQ(2320 * kMs, frames[0].time.rtEndTime);
  // Disabled audio is refused, and empty buffers too.
  Set(u"audio.disabled", u"true");
  EXPECT_HR(S_FALSE, Send(1, Bytes(3840, 1), 400 * kMs, 420 * kMs));
  Set(u"audio.disabled", u"false");
  EXPECT_HR(S_FALSE, Send(1, {}, 400 * kMs, 420 * kMs));
}

TEST_F(SinkDelivery, AudioDelayedThroughTheRing) {
  Set(u"audio.delay", u"0.1");  // 19200 bytes: five buffers
  StartAudio();
  for (BYTE i = 1; i <= 8; ++i) ASSERT_HR(S_OK, Send(1, Bytes(3840, i), 0, 0));
  const auto frames = m_receiver->Frames();
  ASSERT_EQ(8u, frames.size());
  for (size_t i = 0; i < 5; ++i) {  // nothing written while the delay fills
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string::npos, std::string(frames[i].audio.begin(), frames[i].audio.end()).find_first_of("\x01\x02\x03\x04\x05"));
  }
  for (size_t i = 5; i < 8; ++i) EXPECT_EQ(Bytes(3840, static_cast<BYTE>(i - 4)), frames[i].audio) << i;
}

TEST_F(SinkDelivery, TheReceiversOutOfSyncGoesUpstream) {
  StartVideo(eQvCC_UYVY);
  m_receiver->m_hrReceive = VFW_E_ENUM_OUT_OF_SYNC;
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, Send(0, Bytes(16, 0), 0, 40 * kMs));
  m_receiver->m_hrReceive = E_FAIL;  // other failures are only logged
  EXPECT_HR(S_OK, Send(0, Bytes(16, 0), 40 * kMs, 80 * kMs));
}

TEST_F(SinkDelivery, APausedDeliveryWaitsForRunOrFlush) {
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 4, 2)));
  AllocatorFor(0, 4, 4096);
  ASSERT_HR(S_OK, m_filter->Pause());
  m_receiver->Clear();
  corvane::test::LogCapture capture;
  auto waitFor = [&](const std::string& call) {
    for (int i = 0; i < 2000; ++i) {
      const auto calls = m_receiver->Calls();
      if (std::count(calls.begin(), calls.end(), call)) return true;
      Sleep(1);
    }
    return false;
  };
  HRESULT hr = E_FAIL;
  std::thread streaming([&] { hr = Send(0, Bytes(16, 0), 0, 40 * kMs); });
  ASSERT_TRUE(waitFor("end -"));  // delivered, then the end notice of the pause
  EXPECT_EQ(1u, m_receiver->Frames().size());
  ASSERT_HR(S_OK, Pin(0)->BeginFlush());
  streaming.join();
  EXPECT_HR(S_OK, hr);
  EXPECT_EQ(1u, capture.Matching(u"(FLUSH)").size());
  ASSERT_HR(S_OK, Pin(0)->EndFlush());

  m_receiver->Clear();
  std::thread second([&] { hr = Send(0, Bytes(16, 0), 40 * kMs, 80 * kMs); });
  ASSERT_TRUE(waitFor("end -"));
  ASSERT_HR(S_OK, m_filter->Run(0));
  second.join();
  EXPECT_EQ(1u, capture.Matching(u"(PLAY)").size());
  ASSERT_HR(S_OK, Send(0, Bytes(16, 0), 80 * kMs, 120 * kMs));
  const auto frames = m_receiver->Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(eQvF_Break, frames[1].time.eFFlags & eQvF_Break);  // resumed after the pause
}

// A graph pauses before it runs: the first sample of a new segment can be held in the pause (the cue).
// It is the segment's break already; the sample after it continues the stream, so that this pin does
// not break alone while the other pins' streams go on.
TEST_F(SinkDelivery, ACueHeldInThePauseIsTheSegmentsOnlyBreak) {
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 4, 2)));
  AllocatorFor(0, 4, 4096);
  ASSERT_HR(S_OK, m_filter->Pause());
  m_receiver->Clear();
  ASSERT_HR(S_OK, Pin(0)->NewSegment(0, 10 * kSecondUnits, 1.0));
  HRESULT hr = E_FAIL;
  std::thread streaming([&] { hr = Send(0, Bytes(16, 0), 0, 40 * kMs); });
  corvane::test::Eventually([&] { return !m_receiver->Frames().empty(); });
  ASSERT_EQ(1u, m_receiver->Frames().size());  // delivered, then held until the graph runs
  ASSERT_HR(S_OK, m_filter->Run(0));
  streaming.join();
  EXPECT_HR(S_OK, hr);
  ASSERT_HR(S_OK, Send(0, Bytes(16, 0), 40 * kMs, 80 * kMs));
  const auto frames = m_receiver->Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(eQvF_Break, frames[0].time.eFFlags & eQvF_Break);
  EXPECT_EQ(0, frames[1].time.eFFlags & eQvF_Break);
}

TEST_F(SinkDelivery, EndOfStreamCompletesOnlyWhenTheReceiverTakesIt) {
  CComPtr<TestGraph> graph = TestGraph::Make();
  ASSERT_HR(S_OK, m_filter->JoinFilterGraph(graph, u"sink"));
  EXPECT_HR(E_FAIL, m_filter->JoinFilterGraph(graph, u"again"));
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 4, 2)));
  m_receiver->m_hrEnd = S_FALSE;
  ASSERT_HR(S_OK, Pin(0)->EndOfStream());
  EXPECT_TRUE(graph->events.empty());
  m_receiver->m_hrEnd = S_OK;
  ASSERT_HR(S_OK, Pin(0)->EndOfStream());
  EXPECT_EQ(std::vector<LONG>{EC_COMPLETE}, graph->events);
  ASSERT_HR(S_OK, Pin(0)->Disconnect());
  ASSERT_HR(S_OK, m_filter->JoinFilterGraph(nullptr, nullptr));
}

}  // namespace
}  // namespace sinktest

namespace sinktest {
namespace {

// "video.correct-fps": nothing goes to the receiver directly; the own packer paces the video with
// its audio and hands it over under the video pin's name.
TEST_F(SinkDelivery, TheOwnPackerPacesVideoWithItsAudioRealClock) {
  Set(u"video.correct-fps", u"true");
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 4, 2)));
  ASSERT_HR(S_OK, Connect(1, AudioType(2, 48000, 16)));
  AllocatorFor(0, 4, 4096);
  AllocatorFor(1, 8, 3840);
  ASSERT_HR(S_OK, m_filter->Run(0));
  for (int i = 0; i < 10; ++i) {
    ASSERT_HR(S_OK, Send(1, Bytes(3840, 7), i * 20 * kMs, (i + 1) * 20 * kMs));
    if (i % 2 == 0) {
      ASSERT_HR(S_OK, Send(0, Bytes(16, 0x10), i * 20 * kMs, (i + 2) * 20 * kMs));
    }
  }
  std::vector<Got> frames;
  for (int i = 0; i < 3000 && frames.empty(); ++i) {
    Sleep(1);
    frames = m_receiver->Frames();
  }
  ASSERT_FALSE(frames.empty());
  for (const Got& got : frames) EXPECT_THAT(got.channel.c_str(), corvane::test::U16Eq(u"Video"));
  EXPECT_EQ(std::vector<BYTE>(16, 0x10), frames[0].video);
  m_filter->Stop();
}

}  // namespace
}  // namespace sinktest

namespace sinktest {
namespace {

// A live source with audio: the graph clock is mapped onto the audio timeline, and video frames
// take their times from it.
TEST_F(SinkDelivery, LiveVideoFollowsTheAudioClock) {
  Set(u"live_input", u"true");
  CComPtr<TestClock> clock = TestClock::Make();
  ASSERT_HR(S_OK, m_filter->SetSyncSource(clock));
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 4, 2)));
  ASSERT_HR(S_OK, Connect(1, AudioType(2, 48000, 16)));
  AllocatorFor(0, 4, 4096);
  AllocatorFor(1, 8, 3840);
  ASSERT_HR(S_OK, m_filter->Run(0));
  m_receiver->Clear();
  // Audio runs 100 ms ahead of the clock: 20 ms buffers, each arriving as the clock reaches its start.
  for (int i = 0; i < 12; ++i) {
    clock->now = i * 20 * kMs;
    ASSERT_HR(S_OK, Send(1, Bytes(3840, 1), 0, 0));
  }
  EXPECT_EQ(12u, m_sink->ClockMap().Count());
  clock->now = 250 * kMs;  // the audio time of that moment: 250 + 20 ms
  ASSERT_HR(S_OK, Pin(0)->NewSegment(0, 0, 1.0));
  ASSERT_HR(S_OK, Send(0, Bytes(16, 0), 0, 40 * kMs));  // a new segment ends at the audio time
  clock->now = 290 * kMs;
  ASSERT_HR(S_OK, Send(0, Bytes(16, 0), 40 * kMs, 80 * kMs));  // then joins on up to it
  std::vector<Got> video;
  for (const Got& got : m_receiver->Frames())
    if (got.channel == u"Video") video.push_back(got);
  ASSERT_EQ(2u, video.size());
  EXPECT_EQ(270 * kMs, video[0].time.rtEndTime);
  EXPECT_EQ(270 * kMs - 40 * kMs - 150000, video[0].time.rtStartTime);
  EXPECT_EQ(270 * kMs, video[1].time.rtStartTime);
  EXPECT_EQ(310 * kMs, video[1].time.rtEndTime);
  m_filter->Stop();
  m_filter->SetSyncSource(nullptr);
}

// A sample that carries a media type changes the pin's type when the sink accepts it.
TEST_F(SinkDelivery, ATypeCarriedByASampleIsAdoptedOrRefused) {
  StartVideo(eQvCC_UYVY, 4, 2);
  CMemoryAllocatorT* allocator = m_allocators.back().second;
  const CDSMediaType wider = VideoType(eQvCC_UYVY, 8, 2);
  ASSERT_HR(S_OK, allocator->MediaTypeNextSet(&wider));
  ASSERT_HR(S_OK, Send(0, Bytes(32, 3), 0, 40 * kMs));
  auto frames = m_receiver->Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(8, frames[0].props.vidProps.nWidth);
  EXPECT_EQ(8, SinkPin(0)->Type().Width());
  const CDSMediaType odd = VideoType(eQvCC_YUY2, 7, 2);
  ASSERT_HR(S_OK, allocator->MediaTypeNextSet(&odd));
  EXPECT_HR(VFW_E_INVALIDMEDIATYPE, Send(0, Bytes(32, 3), 40 * kMs, 80 * kMs));
  EXPECT_EQ(8, SinkPin(0)->Type().Width());
}

// Without a receiver (AUTO off, none set) samples are taken and go nowhere.
TEST_F(SinkDelivery, WithoutAReceiverSamplesGoNowhere) {
  StartVideo(eQvCC_UYVY);
  ASSERT_HR(S_OK, m_sink->SetProxy(nullptr, nullptr, FALSE));
  EXPECT_HR(S_OK, Send(0, Bytes(16, 0), 0, 40 * kMs));
  EXPECT_TRUE(m_receiver->Frames().empty());
  ASSERT_HR(S_OK, m_sink->SetProxy(m_receiver, nullptr, FALSE));
}

}  // namespace
}  // namespace sinktest

namespace sinktest {
namespace {

// A video sample that gives no data length is taken as one whole picture of the pin's format.
TEST_F(SinkDelivery, AnEmptyVideoSampleIsOnePictureOfThePinsFormat) {
  struct Case {
    eQvCC code;
    LONG width, height;
    size_t bytes;
  } cases[] = {
      {eQvCC_UYVY, 4, 2, 16},      // rows of 8 bytes
      {eQvCC_NV12, 4, 2, 12},      // planar: 12 bits a pixel
      {eQvCC_RGB24, 2, 2, 16},     // rows of 6 bytes rounded up to 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    StartVideo(c.code, c.width, c.height);
    ASSERT_HR(S_OK, Send(0, {}, 0, 40 * kMs));
    const auto frames = m_receiver->Frames();
    ASSERT_EQ(1u, frames.size());
    if (c.code != eQvCC_RGB24) EXPECT_EQ(c.bytes, frames[0].video.size());
    else EXPECT_EQ(eQvCC_RGB32, frames[0].props.vidProps.fccType);  // converted from a 16-byte picture
    m_filter->Stop();
    for (auto& [i, a] : m_allocators) a->Decommit();
    m_allocators.clear();
    ASSERT_HR(S_OK, Pin(0)->Disconnect());
  }
}

}  // namespace
}  // namespace sinktest
