// The active queue as a card's frame queue: minimum and maximum with refusal, the producer's bounded
// wait, the handler's repeat and clear answers on counted frames, and stopping while a producer waits
// or the handler still runs. The owner takes one frame per step of the test, as a card would.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "../Base/LogCapture.h"
#include "Helpers/VxDeqActive.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using namespace std::chrono_literals;

std::atomic<int> g_liveFrames{0};

class TestFrame : public CRefCounted<TestFrame, corvane::test::FakeQvFrame> {
 public:
  explicit TestFrame(int id) : m_nId(id) { ++g_liveFrames; }
  ~TestFrame() { --g_liveFrames; }
  int Id() const { return m_nId; }

 private:
  int m_nId;
};

CComPtr<IQvFrame> Frame(int id) { return CComPtr<IQvFrame>(TestFrame::Make(id)); }
int IdOf(IQvFrame* frame) { return static_cast<TestFrame*>(frame)->Id(); }

// A card that takes one frame per Step; answers from a script.
class Card : public CDeqActive<Card, CComPtr<IQvFrame>> {
 public:
  ~Card() {
    Step(1000);
    DeqClose();
  }
  HRESULT OnActiveDeq(CComPtr<IQvFrame>& frame) {
    std::unique_lock lock(m_mutex);
    m_offered.push_back(IdOf(frame));
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_nPermits > 0; });
    --m_nPermits;
    m_changed.notify_all();
    if (m_answers.empty()) return S_OK;
    const HRESULT hr = m_answers.front();
    m_answers.erase(m_answers.begin());
    return hr;
  }
  void Step(int frames = 1) {
    std::lock_guard lock(m_mutex);
    m_nPermits += frames;
    m_changed.notify_all();
  }
  void Answer(HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(hr);
  }
  // The frames offered so far, once `count` were (or after 5 s).
  std::vector<int> Offered(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 5s, [&] { return m_offered.size() >= count; });
    return m_offered;
  }
  // Waits until every permit is used.
  bool Taken() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 5s, [&] { return m_nPermits == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_offered;
  std::vector<HRESULT> m_answers;
  int m_nPermits = 0;
};

class DeqRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(stat, u"stat", nullptr));
    card = std::make_unique<Card>();
    card->DeqStatNodeSet(stat);
  }
  void TearDown() override {
    card.reset();
    EXPECT_EQ(0, g_liveFrames.load());
  }
  INT Stat(LPCWSTR key) { return PropsIntGet(stat, key, -99); }
  // Frame 1 held by the card, `queued` more in the queue (limits: minimum 0, `max`, refuse).
  void Fill(int max, int queued) {
    card->DeqSetMinMax(0, max, false);
    ASSERT_EQ(1, card->DeqPutRT(Frame(1), 0));
    ASSERT_EQ(1u, card->Offered(1).size());
    for (int i = 0; i < queued; ++i) ASSERT_EQ(i + 1, card->DeqPutRT(Frame(2 + i), 0));
  }
  XMLNodePtr stat;
  std::unique_ptr<Card> card;
};

TEST_F(DeqRenderTest, AFullQueueMakesTheProducerWaitThenRefuses) {
  Fill(3, 3);
  EXPECT_EQ(0, Stat(u"buffer.overflow"));
  const struct {
    LONGLONG wait;  // 100-ns units
    const char16_t* line;
    std::chrono::milliseconds least;
  } cases[] = {{0, u"SKIP FRAME (Exeed Max:3(3)/0/3) dwRes=258", 0ms},
               {500000, u"SKIP FRAME (Exeed Max:3(3)/0/3) dwRes=1", 40ms}};
  int overflow = 0;
  for (const auto& c : cases) {
    LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, card->DeqPutRT(Frame(9), c.wait));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(1u, capture.Matching(c.line).size()) << corvane::test::Narrow(c.line);
    EXPECT_EQ(++overflow, Stat(u"buffer.overflow"));
  }
  EXPECT_EQ(3, card->DeqSizeGet());
  // Once the card takes a frame, room appears and the next put succeeds within its wait.
  card->Step();
  EXPECT_EQ(3, card->DeqPutRT(Frame(5), 10000000));
  EXPECT_EQ(2, Stat(u"buffer.overflow"));
  card->Step(4);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), card->Offered(5));
}

TEST_F(DeqRenderTest, AnUnboundedQueueNeverWaitsNorRefuses) {
  for (INT max : {0, -2}) {
    card->DeqSetMinMax(0, max, false);
    EXPECT_EQ(1, card->DeqPutRT(Frame(1), 0));
    card->Offered(1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(i + 1, card->DeqPutRT(Frame(2 + i), 0));
    EXPECT_EQ(max, Stat(u"buffer.max"));
    EXPECT_EQ(0, Stat(u"buffer.overflow"));
    card->Step(21);
    EXPECT_TRUE(card->Taken());
    card->DeqFree(1000, true);
    card = std::make_unique<Card>();
    card->DeqStatNodeSet(stat);
  }
}

TEST_F(DeqRenderTest, TheMinimumCollectsFramesBeforeWakingTheThread) {
  LogCapture capture;
  card->DeqSetMinMax(3, 5, false);
  EXPECT_EQ(3, Stat(u"buffer.min"));
  EXPECT_EQ(-1, Stat(u"buffer.current"));
  EXPECT_EQ(1, card->DeqPutRT(Frame(1), 0));
  EXPECT_EQ(2, card->DeqPutRT(Frame(2), 0));
  EXPECT_EQ(2u, capture.Matching(u"WAIT MIN").size());
  Sleep(50);
  EXPECT_TRUE(card->Offered(0).empty());
  EXPECT_EQ(3, card->DeqPutRT(Frame(3), 0));
  EXPECT_EQ(1u, capture.Matching(u"PUT FRAME (3(3)/3/5) AWAKE").size());
  card->Step(3);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), card->Offered(3));
  // A minimum above the maximum is held at the maximum; the counts of an existing node are kept.
  card->DeqSetMinMax(9, 2, false);
  EXPECT_EQ(9, Stat(u"buffer.min"));
  EXPECT_EQ(0, Stat(u"buffer.current"));
}

TEST_F(DeqRenderTest, TheHandlerRepeatsAFrameOrClearsTheQueue) {
  const struct {
    HRESULT answer;
    std::vector<int> offered;  // after the answer to frame 1, frame 5 put
    const char16_t* line;
  } cases[] = {{VFW_E_ENUM_OUT_OF_SYNC, {1, 1, 2, 3, 5}, u"OnActiveDeq() == VFW_E_ENUM_OUT_OF_SYNC - REPEAT (Deq:2 +1)"},
               {E_ABORT, {1, 5}, u"OnActiveDeq() == E_ABORT - CLEAR (Deq:2)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    card->Answer(c.answer);
    Fill(3, 2);
    LogCapture capture;
    card->Step();
    card->Offered(c.answer == E_ABORT ? 1 : 2);
    if (c.answer == E_ABORT) {
      for (int i = 0; i < 200 && card->DeqSizeGet() != 0; ++i) Sleep(5);
      EXPECT_EQ(0, card->DeqSizeGet());
    }
    EXPECT_EQ(1u, capture.Matching(c.line).size());
    EXPECT_GE(card->DeqPutRT(Frame(5), 0), 1);
    card->Step(static_cast<int>(c.offered.size()) - 1);
    EXPECT_EQ(c.offered, card->Offered(c.offered.size()));
    EXPECT_TRUE(card->Taken());
    card = std::make_unique<Card>();
    card->DeqStatNodeSet(stat);
  }
}

TEST_F(DeqRenderTest, AStopWakesAWaitingProducerAndRefusesPutsUntilTheThreadEnded) {
  Fill(1, 1);
  auto producer = std::async(std::launch::async, [this] { return card->DeqPutRT(Frame(7), -1); });
  EXPECT_EQ(std::future_status::timeout, producer.wait_for(50ms));
  LogCapture capture;
  EXPECT_TRUE(card->DeqFree(0, true));  // the card still holds frame 1: the thread cannot end yet
  ASSERT_EQ(std::future_status::ready, producer.wait_for(2s));
  EXPECT_EQ(-2, producer.get());
  EXPECT_EQ(1u, capture.Matching(u"Removing from the queue: 1 objects").size());
  EXPECT_EQ(1u, capture.Matching(u"NOT STOPPED in 0 ms - ABANDONED").size());
  EXPECT_EQ(-2, card->DeqPutRT(Frame(8), 0));
  EXPECT_EQ(0, Stat(u"buffer.current"));
  // The handler returns, the old thread ends, and the next put starts a new one.
  card->Step();
  for (int i = 0; i < 400 && card->DeqThreadRuns(); ++i) Sleep(5);
  INT put = -2;
  for (int i = 0; i < 400 && put == -2; ++i) {
    put = card->DeqPutRT(Frame(9), 0);
    if (put == -2) Sleep(5);
  }
  EXPECT_EQ(1, put);
  card->Step();
  EXPECT_EQ((std::vector<int>{1, 9}), card->Offered(2));
}

TEST_F(DeqRenderTest, DestroyingTheOwnerWaitsForAHandlerStillRunning) {
  Fill(2, 0);
  std::atomic<bool> released{false};
  auto stepper = std::async(std::launch::async, [&] {
    Sleep(100);
    released = true;
    card->Step();
  });
  LogCapture capture;
  card->DeqClose(0);  // the stop gives up at once: the handler is still inside the call
  EXPECT_TRUE(released.load());
  stepper.get();
  EXPECT_EQ(1u, capture.Matching(u"STILL IN OnActiveDeq() - WAITING").size());
}

}  // namespace
