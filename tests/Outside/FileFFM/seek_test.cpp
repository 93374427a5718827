// Seeking, rates (with the converter class that makes slow play) and single-frame grabs.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win/utf.h"

#include "FileFFMTestSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

constexpr LONGLONG kFrame = 400000;  // 25 frames a second

TEST(Seek, DeliversTheAskedFrameFirstAfterAFlush) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  recorder->m_bMd5 = true;
  // 00:00:02:13 at 25 frames a second is frame 63, between key frames 50 and 75.
  PlayToEnd(decoder, recorder, 63.0 / 25.0);
  const std::vector<Received> frames = recorder->Frames();
  const int first = recorder->FirstAfterFlush();
  ASSERT_EQ(first, 0);
  ASSERT_EQ(frames.size(), 75u - 63u);
  EXPECT_EQ(frames[0].time.rtStartTime, 63 * kFrame);
  EXPECT_TRUE(frames[0].time.eFFlags & eVxFF_Break);
  EXPECT_EQ(frames[0].props.vidProps.fccType, eQvCC_I420);
  EXPECT_EQ(frames[0].md5, FfmpegFrameMd5(H264Small(), 63));
  EXPECT_EQ(frames[1].md5, FfmpegFrameMd5(H264Small(), 64));
}

// A receiver that keeps each frame (and the end) waiting until it opens, as a packer waits for a
// receiver of its own; a flush that begins ends every wait, and what waited is dropped (E_ABORT).
// Its log: "frame N" (N by the frame's time), "end", "dropped ...", "flush 1" / "flush 0".
class WaitingReceiver : public CRefCounted<WaitingReceiver, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* _pFrame) override {
    CComQIPtr<IQvFrame> frame(_pFrame);
    VX_TIME time{};
    if (frame) frame->QvTimeGet(&time);
    const LONGLONG n = time.rtStartTime / kFrame;
    if (m_onFrame) m_onFrame(n);
    return Wait("frame " + std::to_string(n));
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return Wait("end"); }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT flag) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_flushing = flag != 0;
    m_log.push_back("flush " + std::to_string(flag));
    m_changed.notify_all();
    return S_OK;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(m_log); });
  }
  bool Waits() {
    return WaitFor([this](const std::vector<std::string>&) { return m_waiting > 0; });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
  }
  std::function<void(LONGLONG n)> m_onFrame;  // called on the delivery thread before the wait
  bool m_open = false;

 private:
  HRESULT Wait(const std::string& what) {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open || m_flushing; });
    --m_waiting;
    const HRESULT hr = m_flushing ? E_ABORT : S_OK;
    m_log.push_back(m_flushing ? "dropped " + what : what);
    m_changed.notify_all();
    return hr;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_log;
  int m_waiting = 0;
  bool m_flushing = false;
};

// Opens the receiver and closes the decoder at the end of a case, also one that failed with a
// frame still waiting.
struct Finish {
  WaitingReceiver* receiver;
  IVxObject_I* object;
  ~Finish() {
    receiver->Open();
    object->Close();
  }
};

bool HasEnd(const std::vector<std::string>& log) { return std::find(log.begin(), log.end(), "end") != log.end(); }

// The first frame waits in the receiver when a seek comes from another thread: the receiver is told
// that a flush begins, so that the frame from before the seek is dropped; the flush ends before the
// first frame of the new position, or before the end when the seek reaches it.
TEST(Seek, AFrameWaitingInTheReceiverIsFlushedAndTheAskedOneComesFirst) {
  struct Case {
    double position;
    std::vector<std::string> first;  // the log's start
    size_t frames;                   // frames taken in all
  } cases[] = {
      {1.4, {"flush 1", "dropped frame 0", "flush 0", "frame 35", "frame 36"}, 75 - 35},
      {10.0, {"flush 1", "dropped frame 0", "flush 0", "end"}, 0},  // beyond the end: at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
    ASSERT_HR(S_OK, hr);
    CComQIPtr<IVxObject_I> object(decoder);
    auto receiver = WaitingReceiver::Make();
    const Finish finish{receiver, object};
    ASSERT_HR(S_OK, object->Init(receiver));
    ASSERT_HR(S_OK, decoder->FilePlayStart());
    ASSERT_TRUE(receiver->Waits());
    ASSERT_HR(S_OK, decoder->FilePosSet(c.position, 0));
    // What comes of the new position waits too, until the receiver opens.
    ASSERT_TRUE(receiver->WaitFor(
        [&](const std::vector<std::string>& log) { return std::find(log.begin(), log.end(), "flush 0") != log.end(); }));
    ASSERT_TRUE(receiver->Waits());
    receiver->Open();
    ASSERT_TRUE(receiver->WaitFor(HasEnd));
    const std::vector<std::string> log = receiver->Log();
    ASSERT_GE(log.size(), c.first.size());
    EXPECT_EQ(c.first, std::vector<std::string>(log.begin(), log.begin() + c.first.size()));
    EXPECT_EQ(c.frames, static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const std::string& e) {
                return e.rfind("frame ", 0) == 0;
              })));
  }
}

// A receiver that seeks from inside its own call holds nothing of the old position: no flush
// begins, and the new position comes after the usual flush end.
TEST(Seek, ASeekFromInsideTheReceiversCallBeginsNoFlush) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  CComQIPtr<IVxObject_I> object(decoder);
  auto receiver = WaitingReceiver::Make();
  receiver->m_open = true;
  receiver->m_onFrame = [file = decoder.p](LONGLONG n) {
    if (n == 5) file->FilePosSet(2.0, 0);
  };
  const Finish finish{receiver, object};
  ASSERT_HR(S_OK, object->Init(receiver));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  ASSERT_TRUE(receiver->WaitFor(HasEnd));
  const std::vector<std::string> log = receiver->Log();
  const std::vector<std::string> expected = {"frame 0", "frame 1", "frame 2",  "frame 3",
                                             "frame 4", "frame 5", "flush 0", "frame 50"};
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(expected, std::vector<std::string>(log.begin(), log.begin() + expected.size()));
}

TEST(Rate, FastPlayStepsTheSourceTimesTwoFramesAFrame) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  ASSERT_HR(S_OK, decoder->FileRateSet(2.0));
  EXPECT_HR(S_FALSE, decoder->FileRateSet(2.0005));
  double rate = 0;
  ASSERT_HR(S_OK, decoder->FileRateGet(&rate));
  EXPECT_EQ(rate, 2.0);
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder, 0.0);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_GE(frames.size(), 36u);
  ASSERT_LE(frames.size(), 38u);
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].hasSource);
    EXPECT_EQ(frames[i].readerRate, 2.0);  // the reader chose the frames: converted at rate 1
    EXPECT_EQ(frames[i].source.rtStartTime - frames[i - 1].source.rtStartTime, 2 * kFrame) << i;
    EXPECT_EQ(frames[i].readerRate, 2.0);  // the reader chose the frames: converted at rate 1
    EXPECT_EQ(frames[i].time.rtStartTime, frames[i - 1].time.rtEndTime) << i;
    EXPECT_EQ(frames[i].time.rtEndTime - frames[i].time.rtStartTime, kFrame);
  }
  EXPECT_EQ(recorder->Ends(), 1);
}

TEST(Rate, SlowPlayKeepsTheSoundOnlyWhenItFollowsTheRate) {
  struct Case {
    const char16_t* params;
    double rate;
    bool audible;
  } cases[] = {
      {u"audio.variable_rate=true", 0.5, true},
      {u"", 0.5, false},
      {u"audio.variable_rate=true", 2.0, false},  // skipped frames would cut the sound to pieces
      {u"audio.variable_rate=true", -1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + corvane::win::ToUtf8(c.params));
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), c.params, &hr);
    ASSERT_HR(S_OK, hr);
    ASSERT_HR(S_OK, decoder->FileRateSet(c.rate));
    auto recorder = Recorder::Make();
    PlayToEnd(decoder, recorder, c.rate < 0 ? 2.0 : 0.0);
    const std::vector<Received> frames = recorder->Frames();
    ASSERT_GE(frames.size(), 10u);
    int audible = 0;
    for (const Received& f : frames) {
      EXPECT_EQ(f.samples, 1920);
      audible += f.audible ? 1 : 0;
      // Slow play is the converter's to make (it repeats the pictures); fast and reverse the reader's.
      EXPECT_EQ(f.readerRate, c.rate < 1.0 && c.rate > 0 ? 0.0 : c.rate);
    }
    if (c.audible)
      EXPECT_GE(audible, static_cast<int>(frames.size()) - 2);
    else
      EXPECT_EQ(audible, 0);
  }
}

TEST(Rate, SlowPlayThroughTheConverterRepeatsPicturesAndStretchesTheSound) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"audio.variable_rate=true", &hr);
  ASSERT_HR(S_OK, hr);
  ASSERT_HR(S_OK, decoder->FileRateSet(0.5));
  auto recorder = Recorder::Make();
  recorder->m_bKeep = true;
  PlayToEnd(decoder, recorder, 0.0);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(frames.size(), 75u);
  CComPtr<IQvConverter> converter;
  ASSERT_HR(S_OK, converter.CoCreateInstance(CLSID_QvConverter, nullptr, CLSCTX_ALL));
  CComBSTR line(u"ivformat_cnv"), list(u"rate='0.500000' audio.variable_rate='true'");
  VX_AV_PROPS target{};
  std::vector<LONG> samples;
  std::vector<LONGLONG> pictures;  // where each picture handed out lies
  int audible = 0;
  for (const Received& in : frames) {
    LONG rest = 1;
    for (IQvFrame* input = in.frame; rest > 0; input = nullptr) {
      CComPtr<IQvFrame> out;
      ASSERT_TRUE(SUCCEEDED(converter->ConverterFrameConvert(line, input, &target, &out, &rest, list)));
      if (!out) break;
      VX_AV_PROPS props{};
      LONG count = 0;
      out->QvAVPropsGet(&props, &count);
      samples.push_back(count);
      LONG bytes = 0;
      LONGLONG address = 0;
      out->QvVideoGetBytes(&bytes, &address);
      pictures.push_back(address);
      out->QvAudioGetBytes(&bytes, &address);
      const auto* pcm = reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(address));
      audible += pcm && std::any_of(pcm, pcm + bytes / 2, [](int16_t v) { return std::abs(v) > 100; }) ? 1 : 0;
    }
  }
  // Twice the pictures, each shown twice (the repetition shares the picture), and every one with
  // a whole frame of sound.
  ASSERT_GE(samples.size(), 146u);
  for (size_t i = 2; i + 2 < samples.size(); ++i) EXPECT_EQ(samples[i], 1920) << i;
  int repeats = 0;
  for (size_t i = 1; i < pictures.size(); ++i) repeats += pictures[i] == pictures[i - 1] ? 1 : 0;
  EXPECT_GE(repeats, 72);
  EXPECT_GE(audible, static_cast<int>(samples.size()) - 4);
}

TEST(FrameGrab, GivesThePictureAtThePosition) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  CComPtr<IVxFrame> frame;
  ASSERT_HR(S_OK, decoder->FileFrameGet(1.4, 0.0, &frame));
  CComQIPtr<IQvFrame> qv(frame);
  ASSERT_TRUE(qv);
  VX_TIME time{};
  qv->QvTimeGet(&time);
  EXPECT_EQ(time.rtStartTime, 35 * kFrame);
  EXPECT_EQ(FrameMd5I420(qv), FfmpegFrameMd5(H264Small(), 35));
  // The next grab, backwards and on the same input, is as exact.
  CComPtr<IVxFrame> earlier;
  ASSERT_HR(S_OK, decoder->FileFrameGet(0.2, 0.0, &earlier));
  EXPECT_EQ(FrameMd5I420(CComQIPtr<IQvFrame>(earlier)), FfmpegFrameMd5(H264Small(), 5));

  CComPtr<IVxFile> audioOnly = OpenDecoder(Wav(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  CComPtr<IVxFrame> none;
  EXPECT_HR(static_cast<HRESULT>(0x800710CC), audioOnly->FileFrameGet(0.5, 0.0, &none));
}

}  // namespace

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

struct ReverseCase {
  const char* name;
  double rate;
  size_t frames;  // of the 75 of the file
  bool keyFramesOnly = false;
};

class Reverse : public ::testing::TestWithParam<ReverseCase> {};

// Backwards from the end: falling source times across key-frame groups, rising output times.
TEST_P(Reverse, DeliversFramesInFallingTimeOrder) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  ASSERT_HR(S_OK, decoder->FileRateSet(GetParam().rate));
  auto recorder = Recorder::Make();
  recorder->m_bMd5 = true;
  PlayToEnd(decoder, recorder, -1.0 /* start position: the end when playing backwards */);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(frames.size(), GetParam().frames);
  if (GetParam().keyFramesOnly) {
    // Faster than file.max_reverse_rate: the key frames alone, one a second here.
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(frames[i].source.rtStartTime, static_cast<LONGLONG>(50 - 25 * i) * 400000) << i;
    return;
  }
  const LONGLONG step = std::llround(-GetParam().rate) * 400000;
  EXPECT_EQ(frames.front().source.rtStartTime, 74 * 400000);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].hasSource);
    EXPECT_EQ(frames[i].readerRate, GetParam().rate);  // the reader ordered the frames
    EXPECT_TRUE(frames[i].time.eFFlags & eVxFF_Reverse);
    if (i == 0) continue;
    EXPECT_EQ(frames[i - 1].source.rtStartTime - frames[i].source.rtStartTime, step) << i;
    EXPECT_EQ(frames[i].time.rtStartTime, frames[i - 1].time.rtEndTime) << i;
  }
  EXPECT_TRUE(frames.back().time.eFFlags & eVxFF_Last);
  // The pictures are the right ones, also on both sides of a key frame (frame 50).
  const std::vector<std::string> md5 = FfmpegFrameMd5s(H264Small());
  ASSERT_EQ(md5.size(), 75u);
  for (const Received& r : frames) {
    const LONGLONG n = r.source.rtStartTime / 400000;
    if (n >= 47 && n <= 52) {
      EXPECT_EQ(r.md5, md5[static_cast<size_t>(n)]) << "frame " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Reverse,
                         ::testing::Values(ReverseCase{"minus_one", -1.0, 75}, ReverseCase{"minus_two", -2.0, 38},
                                           ReverseCase{"minus_four_key_frames", -4.0, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

struct PointCase {
  const char* name;
  const char16_t* params;
  double rate;
  int ends;           // MediaEnd calls once the points are reached
  size_t atLeast;     // frames to wait for
};

class OutPoint : public ::testing::TestWithParam<PointCase> {};

// In 1 s, out 2 s: frames 25 to 49, the last one marked; then by the mode: wait, end or loop.
TEST_P(OutPoint, EndsThePlayAsItsModeSays) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), GetParam().params, &hr);
  ASSERT_HR(S_OK, hr);
  if (GetParam().rate != 1.0) {
    ASSERT_HR(S_OK, decoder->FileRateSet(GetParam().rate));
  }
  auto recorder = Recorder::Make();
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(recorder));
  ASSERT_HR(S_OK, decoder->FilePosSet(GetParam().rate < 0 ? 49.0 / 25 : -1.0, 0.0));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Frames().size() >= GetParam().atLeast; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<Received> frames = recorder->Frames();
  auto source = [](const Received& r) { return (r.hasSource ? r.source : r.time).rtStartTime / 400000; };
  EXPECT_EQ(source(frames.front()), GetParam().rate < 0 ? 49 : 25);
  EXPECT_EQ(source(frames[24]), GetParam().rate < 0 ? 25 : 49);
  EXPECT_TRUE(frames[24].time.eFFlags & eVxFF_Last);
  EXPECT_EQ(recorder->Ends(), GetParam().ends);
  if (GetParam().atLeast > 25) {
    ASSERT_GT(frames.size(), 25u);
    EXPECT_EQ(source(frames[25]), 25);  // round again from the in point, after a break
    EXPECT_TRUE(frames[25].time.eFFlags & eVxFF_Break);
  } else {
    EXPECT_EQ(frames.size(), 25u);
  }
  object->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutPoint,
    ::testing::Values(PointCase{"wait", u"in=1 out=2", 1.0, 0, 25}, PointCase{"eof", u"in=1 out=2 out_point.mode=eof", 1.0, 1, 25},
                      PointCase{"loop", u"in=1 out=2 out_point.mode=loop", 1.0, 0, 60},
                      PointCase{"reverse_to_in", u"in=1 out=2 out_point.mode=eof", -1.0, 1, 25}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
