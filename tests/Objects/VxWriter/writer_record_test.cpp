// The recording path with a pushing test sender and the test encoder module: every frame reaches
// the back-end in order, pushed or direct; the events of a run; pause and skip; break correction;
// the queue's limits and the drain at close; the back-end's answers; the DVB start adjustment.
#include <atomic>
#include <thread>

#include "LogCapture.h"
#include "WriterRecordTest.h"

namespace {
using namespace writer_test;

constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);

std::vector<LONGLONG> Starts(const std::vector<Received>& frames) {
  std::vector<LONGLONG> out;
  for (const Received& r : frames) out.push_back(r.start);
  return out;
}

std::vector<LONGLONG> Expected(int count, int first = 0) {
  std::vector<LONGLONG> out;
  for (int i = first; i < first + count; ++i) out.push_back(LONGLONG(i) * 400000);
  return out;
}

class WriterRecordTest : public RecordTest {};

TEST_F(WriterRecordTest, QueuedAndDirectRecordingsHandEveryFrameOverInOrderWithTheRunsEvents) {
  struct Case {
    const char16_t* buffers;
    bool dstFile;  // queued frames carry the name the back-end writes to
  };
  for (const Case& c : {Case{u"100", true}, Case{u"0", false}}) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.buffers));
    Set(u"writer.buffers", c.buffers);
    BackendSet(u"_frames_clear", u"1");
    const size_t before = events_.Events().size();
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    EXPECT_EQ(eVxS_Running, State());
    Send(30);
    ASSERT_HR(S_OK, writer_->ObjectClose());
    const auto frames = Frames();
    EXPECT_EQ(Expected(30), Starts(frames));
    for (const Received& r : frames) {
      EXPECT_EQ(u"/rec/show.mp4", r.destination);
      EXPECT_EQ(c.dstFile ? u"/rec/show.mp4" : u"", r.dstFile);
      EXPECT_EQ(7680, r.audioBytes);
    }
    const auto all = events_.Events();
    const std::vector<std::u16string> run(all.begin() + before, all.end());
    ASSERT_EQ(4u, run.size());
    EXPECT_EQ(u"start=/rec/show.mp4", run[0]);
    EXPECT_EQ(u"file-close=/rec/show.mp4", run[1]);
    EXPECT_NE(std::u16string::npos, run[2].find(u"file='/rec/show.mp4'")) << corvane::win::ToUtf8(run[2]);
    EXPECT_NE(std::u16string::npos, run[2].find(u"frames='30'")) << corvane::win::ToUtf8(run[2]);
    EXPECT_EQ(u"stop=/rec/show.mp4", run[3]);
    EXPECT_EQ(u"30", Prop(writer_->GetUnknown(), u"stat::total::frames"));
  }
}

// The start step runs once, on the thread pool: the source is connected once and each frame is
// written once.
TEST_F(WriterRecordTest, AnAsyncStartConnectsTheSourceOnce) {
  Set(u"writer.async_start", u"true");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  ASSERT_TRUE(WaitEvents(u"start", 1));
  Send(10);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(Expected(10), Starts(Frames()));
}

TEST_F(WriterRecordTest, ADirectWriterThatIsOnlyStoppedRefusesFramesAsNotRunning) {
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  // A pause of 0 puts the state at 2; a stop by end of media puts it at 1.
  BackendSet(u"_results", u"8007044C");
  Send(1);
  auto frame = corvane::test::frames::MakeFrame(corvane::test::frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920);
  EXPECT_HR(kNotRunning, writer_->OnReceiveAV_I(nullptr, frame));
}

TEST_F(WriterRecordTest, SkipZeroDropsUntilTheNextStartAndTheNextFrameIsABreak) {
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  Send(5);
  ASSERT_HR(S_OK, writer_->WriterSkip(0));
  Send(5, 5, eVxFF_Dup | eVxFF_Pause);
  EXPECT_EQ(u"till start", Get(u"stat::total::skip"));
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  Send(5, 10, eVxFF_Dup | eVxFF_Pause);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  const auto frames = Frames();
  std::vector<LONGLONG> expected = Expected(5);
  for (LONGLONG t : Expected(5, 10)) expected.push_back(t);
  ASSERT_EQ(expected, Starts(frames));
  EXPECT_EQ(eVxFF_Break, frames[5].flags & (eVxFF_Break | eVxFF_Dup | eVxFF_Pause));
  EXPECT_EQ(eVxFF_Dup | eVxFF_Pause, frames[6].flags & (eVxFF_Break | eVxFF_Dup | eVxFF_Pause));
}

TEST_F(WriterRecordTest, SkipTwoSecondsAt25FramesDrops49AndWritesThe50thAsABreak) {
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  ASSERT_HR(S_OK, writer_->WriterSkip(2.0));
  Send(10);
  EXPECT_DOUBLE_EQ(1.64, std::stod(corvane::win::ToUtf8(Get(u"stat::total::skip")))) << "the skip still to come";
  Send(45, 10);
  EXPECT_EQ(u"", Get(u"stat::total::skip"));
  ASSERT_HR(S_OK, writer_->ObjectClose());
  const auto frames = Frames();
  ASSERT_EQ(Expected(6, 49), Starts(frames));
  EXPECT_EQ(eVxFF_Break, frames[0].flags & eVxFF_Break);
  EXPECT_EQ(0, frames[1].flags & eVxFF_Break);
}

// The corrected frames then pass the forced conversion, which lays them on its own time line: the
// correction shows in its counters.
TEST_F(WriterRecordTest, BreakCorrectionClosesAGapUpToTheLimitWithSilence) {
  Set(u"experimental.breaks_correct_msec_max", u"40");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  Put(0, 400000);
  Put(600000, 1000000, eVxFF_Break);   // 20 ms after the last end: corrected
  Put(1500000, 1900000, eVxFF_Break);  // 50 ms: left as it is
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(3u, Frames().size());
  EXPECT_EQ(u"1", Get(u"stat::breaks_correct.count"));
  EXPECT_DOUBLE_EQ(20.0, std::stod(corvane::win::ToUtf8(Get(u"stat::breaks_correct.msec"))));
  EXPECT_EQ(u"960", Get(u"stat::breaks_correct.audio_samples"));
}

// The back-end holds its first frame: live frames beyond the queue's room are dropped and counted
// without blocking the sender; a non-live one waits until the close releases it; the close polls
// "writer.close_timeout" / 500 times, then drops what is queued with a warning that counts it.
TEST_F(WriterRecordTest, AFullQueueDropsLiveFramesHoldsOthersAndTheCloseGivesUpAfterItsPolls) {
  static std::atomic<int> polls{0};
  polls = 0;
  CCoVxWriter::PollWaitSet([](HANDLE, DWORD) { ++polls; });
  Set(u"writer.buffers", u"3");
  Set(u"writer.close_timeout", u"3000");
  BackendSet(u"_hold", u"1");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  Send(12, 0, eVxFF_Live);
  EXPECT_EQ(u"8", Get(u"stat::total::frames_dropped"));
  EXPECT_EQ(Get(u"stat::total::frames_dropped"), Get(u"stat::last::frames_dropped"));
  std::atomic<bool> sent{false};
  std::thread blocked([&] {
    sender_->Send(12 * 400000);
    sent = true;
  });
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, writer_->ObjectClose());
  blocked.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(6, polls.load());
  const auto warnings = log.Matching(u"input frames whithout processing");
  ASSERT_EQ(1u, warnings.size());
  EXPECT_NE(std::u16string::npos, warnings[0].find(u"drops 4 input frames")) << corvane::win::ToUtf8(warnings[0]);
}

// A back-end that writes slowly but keeps writing (an encoder on a busy machine) is waited for
// however long its queue takes: "writer.close_timeout" bounds a wait in which nothing was written.
TEST_F(WriterRecordTest, TheCloseWaitsForASlowBackEndThatKeepsWritingRealClock) {
  Set(u"writer.close_timeout", u"1000");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  BackendSet(u"_write_ms", u"120");
  Send(20);
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(20u, Frames().size());
  EXPECT_TRUE(log.Matching(u"input frames whithout processing").empty());
}

// A close that comes while a receiving thread hands a frame straight to the back-end: the back-end
// holds that write, and once closed it refuses frames as an encoder does. The stop waits for the
// write (its first wait releases the hold) before it closes the back-end, so the frame is in the
// file and in the statistics, and whatever the back-end answers for it while the stop runs, the
// run ends once: no "error-abort" or "disk-full", no second close.
TEST_F(WriterRecordTest, AStopWaitsForADirectWriteInFlightAndEndsTheRunOnce) {
  static std::atomic<IVxProps*> held{nullptr};
  static std::atomic<int> waits{0};
  CCoVxWriter::PollWaitSet([](HANDLE event, DWORD ms) {
    ++waits;
    if (IVxProps* backend = held.exchange(nullptr)) backend->PropsSet(CComBSTR(u"_hold"), CComBSTR(u"0"));
    WaitForSingleObject(event, ms);
  });
  Set(u"writer.buffers", u"0");
  Set(u"writer.close_timeout", u"3000");
  struct Case {
    const char16_t* result;     // the back-end's answer to the frame in flight
    const char16_t* duration;   // max_duration: the frame in flight ends its file
  };
  for (const Case& c : {Case{u"", u"0"}, Case{u"80004005", u"0"}, Case{u"80070070", u"0"}, Case{u"", u"0.16"}}) {
    SCOPED_TRACE(corvane::win::ToUtf8(std::u16string(c.result) + u" max_duration " + c.duration));
    Set(u"max_duration", c.duration);
    waits = 0;
    const size_t before = events_.Events().size();
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    BackendSet(u"_frames_clear", u"1");
    BackendSet(u"_refuse_closed", u"1");
    Send(3);
    BackendSet(u"_results", c.result);
    BackendSet(u"_hold", u"1");
    std::thread inFlight([&] { sender_->Send(3 * 400000); });
    CComQIPtr<IVxProps> backend(writer_->ActiveBackendGet());
    for (int i = 0; i < 10000 && Prop(backend, u"_holding") != u"1"; ++i) Sleep(1);
    ASSERT_EQ(u"1", Prop(backend, u"_holding")) << "the write is held in the back-end";
    held = backend.p;
    ASSERT_HR(S_OK, writer_->ObjectClose());
    inFlight.join();
    held = nullptr;
    EXPECT_GE(waits.load(), 1) << "the stop waited for the write";
    EXPECT_EQ(Expected(4), Starts(Frames()));
    EXPECT_EQ(u"4", Get(u"stat::total::frames"));
    EXPECT_EQ(u"4", Attr(writer_->ClosedFileNodeGet().Peek(), u"frames"));
    EXPECT_EQ(eVxS_Closed, State());
    const auto all = events_.Events();
    std::vector<std::u16string> names;
    for (auto it = all.begin() + before; it != all.end(); ++it) names.push_back(it->substr(0, it->find(u'=')));
    EXPECT_EQ((std::vector<std::u16string>{u"start", u"file-close", u"file-close-info", u"stop"}), names);
  }
}

// A synchronous handler of the back-end's answer closes the writer from the receiving thread: the
// write has left the gate by then, so the stop does not wait for the thread it runs on.
TEST_F(WriterRecordTest, AHandlerThatClosesTheWriterOnADirectWritesAnswerDoesNotWaitForItself) {
  class Closer final : public CRefCounted<Closer, IVxCallback> {
   public:
    void FinalRelease() override {}  // lives on the test's stack
    STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
      const std::u16string event(name ? name : u"");
      if (event == u"disk-full") closed = writer->ObjectClose();
      if (event == u"stop") ++stops;
      return S_OK;
    }
    STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
    CComObject<CCoVxWriter>* writer = nullptr;
    HRESULT closed = E_PENDING;
    std::atomic<int> stops{0};
  };
  static std::atomic<int> waits{0};
  waits = 0;
  CCoVxWriter::PollWaitSet([](HANDLE, DWORD) { ++waits; });
  Closer closer;
  closer.writer = writer_;
  ASSERT_HR(S_OK, writer_->ObjectCallbackSet(&closer, 0));
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  BackendSet(u"_results", u"80070070");
  Send(1);
  EXPECT_HR(S_OK, closer.closed);
  EXPECT_EQ(0, waits.load());
  EXPECT_EQ(eVxS_Closed, State());
  // The disk-full self-close follows on the thread pool; the handler leaves after it.
  for (int i = 0; i < 1000 && closer.stops.load() < 2; ++i) Sleep(10);
  EXPECT_EQ(2, closer.stops.load());
  writer_->ObjectCallbackSet(&events_, 0);
}

TEST_F(WriterRecordTest, TheBackEndsAnswersCountStopOrAbortTheRecording) {
  BackendSet(u"_results", u"00040257,00040257");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  Send(3);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(u"2", Get(u"stat::total::frames_dropped"));
  EXPECT_EQ(u"2", Get(u"stat::last::frames_dropped"));

  struct Case {
    const char16_t* result;
    std::u16string event;
    eVxState state;  // right after the answer, before the writer closed itself
  };
  for (const Case& c : {Case{u"80070070", u"disk-full=", eVxS_Stopped},
                        Case{u"80004005", u"error-abort=-2147467259", eVxS_Error}}) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.event));
    Set(u"writer.buffers", u"0");
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    BackendSet(u"_results", c.result);
    Send(1);
    const eVxState state = State();
    EXPECT_TRUE(state == c.state || state == eVxS_Closed || state == eVxS_Error) << state;
    const auto named = events_.Named({u"disk-full", u"error-abort"});
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(c.event, named.back());
    // The writer closes itself on the thread pool: its "stop" follows.
    for (int i = 0; i < 500 && events_.Named({u"stop"}).size() < (c.state == eVxS_Stopped ? 2u : 3u); ++i) Sleep(10);
    EXPECT_EQ(u"1", Attr(writer_->ClosedFileNodeGet().Peek(), u"frames")) << "the closed file's statistics";
    writer_->ObjectClose();
  }
}

TEST_F(WriterRecordTest, ADvbDestinationRecordsWithThreeBuffersAndGetsItsSettingsBack) {
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"udp://239.1.1.1:1234"), CComBSTR(u"format=dvb")));
  Set(u"dvb.rate_control", u"true");
  Set(u"writer.buffers", u"100");
  Set(u"pull_mode", u"false");
  Set(u"rate_control", u"false");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  EXPECT_EQ(u"3", Get(u"writer.buffers"));
  EXPECT_EQ(u"false", Get(u"pull_mode"));
  EXPECT_EQ(u"true", Get(u"rate_control"));
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(u"100", Get(u"writer.buffers"));
  EXPECT_EQ(u"false", Get(u"rate_control"));
  XMLNodePtr saved;
  EXPECT_FALSE(writer_->PropsRoot().Peek()->NodeGetByPath(saved, u"start_props", false));
}

}  // namespace

namespace {
using namespace writer_test;

// A plug-in (a frame processor, as the character generator is) that sees each frame and refuses
// the one that starts at `failAt`.
class CountingPlugin final : public CRefCounted<CountingPlugin, IVxPlugin, IQvProcess> {
 public:
  void FinalRelease() override {}  // lives on the test's stack
  STDMETHOD(ProcessFrame)(IQvFrame*, IQvFrame**, LONG*, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown* frame, IUnknown** result) override {
    VX_TIME time{};
    if (CComQIPtr<IVxFrame_I> vx{frame}) vx->FrameTimeGet(&time);
    seen.push_back(time.rtStartTime);
    if (time.rtStartTime == failAt) return E_FAIL;
    if (result) {
      *result = frame;
      frame->AddRef();
    }
    return S_OK;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  std::vector<LONGLONG> seen;
  LONGLONG failAt = -1;
};

TEST_F(RecordTest, APlugInSeesEveryFrameFirstAndOneItRefusesIsNotWritten) {
  CountingPlugin plugin;
  plugin.failAt = 3 * 400000;
  ASSERT_HR(S_OK, writer_->PluginsAdd(static_cast<IVxPlugin*>(&plugin), 0));
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  for (int i = 0; i < 6; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  std::vector<LONGLONG> written;
  for (const Received& r : Frames()) written.push_back(r.start);
  EXPECT_EQ(Expected(6), plugin.seen);
  EXPECT_EQ((std::vector<LONGLONG>{0, 400000, 800000, 1600000, 2000000}), written);
}

}  // namespace

// The frame path's trace lines: a frame refused by a closed writer at each step names the frame
// and the state by its name, and a frame that goes on is named at the entry and at the queue step.
TEST_F(WriterRecordTest, TheFramePathsTraceLinesNameTheFrameAndTheState) {
  using corvane::win::ToUtf8;
  CComQIPtr<IVxFrame_I> frame(
      corvane::test::frames::MakeFrame(corvane::test::frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920));
  CComBSTR channel(u"ch1");
  const auto one = [](corvane::test::LogCapture& log, std::u16string_view part) {
    const auto lines = log.Matching(part);
    EXPECT_EQ(1u, lines.size()) << ToUtf8(std::u16string(part));
    return lines.empty() ? std::u16string() : lines[0];
  };
  {
    corvane::test::LogCapture log;
    EXPECT_HR(S_FALSE, writer_->OnReceiveAV(channel, frame));
    EXPECT_HR(S_OK, writer_->OnReceiveAV_Main(channel, frame));
    EXPECT_HR(kNotRunning, writer_->OnReceiveAV_I(channel, frame));
    const std::u16string entry = one(log, u"CCoVxWriter::OnReceiveAV(t:");
    EXPECT_TRUE(entry.ends_with(u") SKIP(eVxS_Close) [/rec/show.mp4]")) << ToUtf8(entry);
    const std::u16string main = one(log, u"(ch:ch1, /rec/show.mp4, State:0) SKIP(eVxS_Close) [t:");
    EXPECT_TRUE(main.ends_with(u"]")) << ToUtf8(main);
    const std::u16string written = one(log, u"WARNING !!! CCoVxWriter::OnReceiveAV_I(t:");
    EXPECT_TRUE(written.ends_with(u") SKIP(eVxS_Close) [/rec/show.mp4]")) << ToUtf8(written);
  }
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  corvane::test::LogCapture log;
  Send(1);
  ASSERT_HR(S_OK, writer_->ObjectClose());  // the frame's path has run
  one(log, u"CCoVxWriter::OnReceiveAV(/rec/show.mp4) [t:");
  const std::u16string queued = one(log, u", /rec/show.mp4, State:3, Deq:");
  EXPECT_NE(std::u16string::npos, queued.find(u") [t:")) << ToUtf8(queued);
}
