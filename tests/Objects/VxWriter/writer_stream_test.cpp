// The writer's internal stream outputs: their catalogs as "supported_list", "runtime::" names
// answered by the frame factory, and the Windows Media output's frame queue: room, a failing
// frame writer, and the frames released when the output goes.
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "CoVxStreamWM_I.h"
#include "CoVxStream_I.h"
#include "LogCapture.h"
#include "TypeLib/Quorvel.h"
#include "WriterTest.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"

namespace {
using namespace writer_test;

// A frame numbered by the test; its release counts down `alive`.
class NumberedFrame : public CRefCounted<NumberedFrame, corvane::test::FakeVxFrameI> {
 public:
  int number = 0;
  std::atomic<int>* alive = nullptr;

  static CComPtr<IUnknown> New(int n, std::atomic<int>* alive = nullptr) {
    CComPtr<NumberedFrame> frame = Make();
    frame->number = n;
    frame->alive = alive;
    if (alive) ++*alive;
    return CComPtr<IUnknown>(static_cast<IVxFrame_I*>(frame.p));
  }

 private:
  friend CRefCounted;
  NumberedFrame() = default;
  virtual ~NumberedFrame() {
    if (alive) --*alive;
  }
};

int NumberOf(IVxFrame_I* frame) { return static_cast<NumberedFrame*>(frame)->number; }

// A frame writer that records the numbers it got, fails the ones asked, and can be held.
class GatedWriter {
 public:
  CCoVxStreamWM_I::FrameWriter Writer() {
    return [this](IVxFrame_I* frame) {
      std::unique_lock lock(m_lock);
      m_got.push_back(NumberOf(frame));
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return !m_held; });
      const auto failing = m_failing.find(NumberOf(frame));
      return failing == m_failing.end() ? S_OK : failing->second;
    };
  }
  void Hold(bool held) {
    std::lock_guard lock(m_lock);
    m_held = held;
    m_changed.notify_all();
  }
  // The frame `number` is answered with `hr` (set before frames arrive).
  void Fail(int number, HRESULT hr) { m_failing[number] = hr; }
  bool WaitCount(size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_got.size() >= count; });
  }
  std::vector<int> Got() {
    std::lock_guard lock(m_lock);
    return m_got;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<int> m_got;
  bool m_held = false;
  std::map<int, HRESULT> m_failing;
};

// A Windows Media output held through its IUnknown, with its class for the queue's operations.
struct WmOutput {
  WmOutput() {
    EXPECT_HR(S_OK, CCoVxStreamWM_I::Create(&held.p));
    CComQIPtr<IVxObject_I> object(held);
    wm = static_cast<CCoVxStreamWM_I*>(object.p);
  }
  CCoVxStreamWM_I* operator->() const { return wm; }
  void Release() {
    wm = nullptr;
    held.Release();
  }
  CComPtr<IUnknown> held;
  CCoVxStreamWM_I* wm = nullptr;
};

class StreamOutputTest : public WriterTest {};

TEST_F(StreamOutputTest, BothOutputsHandOutTheirCatalogUnderAnyCaseOfTheName) {
  CComPtr<IUnknown> rtmp, wm;
  ASSERT_HR(S_OK, CCoVxStreamRTMP_I::Create(&rtmp.p));
  ASSERT_HR(S_OK, CCoVxStreamWM_I::Create(&wm.p));
  for (LPCWSTR name : {u"supported_list", u"SUPPORTED_LIST", u"Supported_List"}) {
    EXPECT_NE(std::u16string::npos, Prop(rtmp, name).find(u"<format id=\"rtmp_vp6\""));
    EXPECT_NE(std::u16string::npos, Prop(wm, name).find(u"<format id='wm_streaming'"));
  }
  for (const IID* id : {&IID_IVxObject_I, &IID_IVxReceiver_I, &IID_IVxWriter, &IID_IVxProps, &IID_IMarshal}) {
    CComPtr<IUnknown> part;
    EXPECT_HR(S_OK, rtmp->QueryInterface(*id, reinterpret_cast<void**>(&part.p)));
  }
}

TEST_F(StreamOutputTest, RuntimeNamesAreTheFrameFactorysNotTheOutputsOwn) {
  CComQIPtr<IQvProps> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  ASSERT_HR(S_OK, factory->PropsSet(CComBSTR(u"writer_test.origin"), CComBSTR(u"factory")));
  CComPtr<IUnknown> rtmp;
  ASSERT_HR(S_OK, CCoVxStreamRTMP_I::Create(&rtmp.p));
  CComQIPtr<IVxProps> props(rtmp);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"writer_test.origin"), CComBSTR(u"own")));
  EXPECT_EQ(u"factory", Prop(rtmp, u"runtime::writer_test.origin"));
  EXPECT_EQ(u"factory", Prop(rtmp, u"RUNTIME::writer_test.origin"));
  EXPECT_EQ(u"own", Prop(rtmp, u"writer_test.origin"));
  factory->PropsRemove(CComBSTR(u"writer_test.origin"));
}

TEST_F(StreamOutputTest, APutIntoAFullQueueWaitsForRoom) {
  GatedWriter writer;
  WmOutput wm;
  wm->FrameWriterSet(writer.Writer());
  wm->QueueStart_I();
  EXPECT_EQ(u"32", Prop(wm.held, u"buffer.max"));
  writer.Hold(true);
  ASSERT_HR(S_OK, wm->QueuePut_I(NumberedFrame::New(0)));
  ASSERT_TRUE(writer.WaitCount(1)) << "the first frame is being written";
  for (int i = 1; i <= 32; ++i) ASSERT_HR(S_OK, wm->QueuePut_I(NumberedFrame::New(i)));
  EXPECT_EQ(u"32", Prop(wm.held, u"buffer.current"));
  auto blocked = std::async(std::launch::async, [&] { return wm->QueuePut_I(NumberedFrame::New(33)); });
  EXPECT_EQ(std::future_status::timeout, blocked.wait_for(std::chrono::milliseconds(100))) << "no room yet";
  writer.Hold(false);
  EXPECT_HR(S_OK, blocked.get());
  ASSERT_TRUE(writer.WaitCount(34));
  std::vector<int> expected;
  for (int i = 0; i <= 33; ++i) expected.push_back(i);
  EXPECT_EQ(expected, writer.Got()) << "every frame once, in order, none dropped";
}

// Whatever the frame writer answers, even the codes that steer the queue (deliver again, drop
// everything), its frame is consumed and the queued frames behind it are delivered.
TEST_F(StreamOutputTest, AFailingFrameWriterLosesThatFrameOnly) {
  GatedWriter writer;
  writer.Fail(1, E_FAIL);
  writer.Fail(2, E_ABORT);
  writer.Fail(3, VFW_E_ENUM_OUT_OF_SYNC);
  WmOutput wm;
  wm->FrameWriterSet(writer.Writer());
  wm->QueueStart_I();
  writer.Hold(true);
  ASSERT_HR(S_OK, wm->QueuePut_I(NumberedFrame::New(0)));
  ASSERT_TRUE(writer.WaitCount(1));
  for (int i = 1; i <= 5; ++i) ASSERT_HR(S_OK, wm->QueuePut_I(NumberedFrame::New(i)));
  writer.Hold(false);
  ASSERT_TRUE(writer.WaitCount(6));
  ASSERT_HR(S_OK, wm->QueuePut_I(NumberedFrame::New(6)));
  ASSERT_TRUE(writer.WaitCount(7));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6}), writer.Got()) << "none written again, none cleared";
  EXPECT_HR(E_NOINTERFACE, wm->QueuePut_I(nullptr));
}

TEST_F(StreamOutputTest, DestructionReleasesTheQueuedFramesUnwritten) {
  GatedWriter writer;
  std::atomic<int> alive{0};
  corvane::test::LogCapture log;
  {
    WmOutput wm;
    wm->FrameWriterSet(writer.Writer());
    wm->QueueStart_I();
    writer.Hold(true);
    ASSERT_HR(S_OK, wm->QueuePut_I(NumberedFrame::New(0, &alive)));
    ASSERT_TRUE(writer.WaitCount(1));
    for (int i = 1; i <= 5; ++i) ASSERT_HR(S_OK, wm->QueuePut_I(NumberedFrame::New(i, &alive)));
    auto release = std::async(std::launch::async, [&] { wm.Release(); });
    // The queued frames go before the delivery thread is waited for.
    while (alive.load() > 1) std::this_thread::yield();
    writer.Hold(false);
    release.get();
  }
  EXPECT_EQ(0, alive.load());
  EXPECT_EQ((std::vector<int>{0}), writer.Got()) << "the queued frames were not written";
  bool logged = false;
  for (const auto& line : log.Lines()) logged |= line.text.find(u"Removing from the queue: 5 objects") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
