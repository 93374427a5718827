// The active frame queue: delivery order, capacity with both overflow policies, timed puts, the
// handler's repeat and clear answers, its statistics, and stopping and restarting its thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../Base/LogCapture.h"
#include "Helpers/VxDeqActive.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using namespace std::chrono_literals;

// Records what it is handed; can hold the queue thread inside the handler and answer by script.
class Owner : public CDeqActive<Owner, int> {
 public:
  HRESULT OnActiveDeq(int& item) {
    std::unique_lock lock(m_mutex);
    m_delivered.push_back(item);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_hold; });
    if (!m_answers.empty()) {
      const HRESULT hr = m_answers.front();
      m_answers.erase(m_answers.begin());
      return hr;
    }
    return S_OK;
  }
  // Makes the next delivery wait inside the handler until Release.
  void Hold() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
    m_entered = false;
  }
  bool WaitEntered() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 5s, [this] { return m_entered; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
  }
  void Answer(HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(hr);
  }
  // The delivered items once `count` have arrived (or after 5 s).
  std::vector<int> Delivered(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 5s, [&] { return m_delivered.size() >= count; });
    return m_delivered;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_delivered;
  std::vector<HRESULT> m_answers;
  bool m_hold = false;
  bool m_entered = false;
};

class DeqActiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(stat, u"stat", nullptr));
    queue.DeqStatNodeSet(stat);
  }
  INT Stat(LPCWSTR key) { return PropsIntGet(stat, key, -99); }
  // Item 1 held in the handler, then `queued` more items waiting in the queue.
  void Busy(int queued) {
    queue.Hold();
    ASSERT_EQ(1, queue.DeqPut(1));
    ASSERT_TRUE(queue.WaitEntered());
    for (int i = 0; i < queued; ++i) ASSERT_EQ(i + 1, queue.DeqPut(2 + i));
  }
  XMLNodePtr stat;
  Owner queue;
};

TEST_F(DeqActiveTest, UnboundedQueueDeliversEveryItemInOrder) {
  for (int i = 1; i <= 50; ++i) EXPECT_GE(queue.DeqPut(i), 1);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i + 1;
  EXPECT_EQ(expected, queue.Delivered(50));
  EXPECT_EQ(0, queue.DeqSizeGet());
  EXPECT_EQ(0, Stat(u"deq.thread_priority"));
}

TEST_F(DeqActiveTest, FullQueueRefusesOrDropsTheOldestByPolicy) {
  const struct {
    bool popFront;
    INT put;  // result of the put on the full queue
    std::vector<int> delivered;
    const char16_t* line;
  } cases[] = {
      {false, -1, {1, 2, 3}, u"SKIP FRAME (Exeed Max:2(2)/0/2) dwRes=258"},
      {true, 2, {1, 3, 4}, u"POP FRONT (Exeed Max:2(2)/0/2) dwRes=258"},
  };
  for (const auto& c : cases) {
    Owner owner;
    owner.DeqStatNodeSet(stat);
    owner.DeqSetMinMax(2, c.popFront);
    EXPECT_EQ(2, Stat(u"buffer.max"));
    EXPECT_EQ(-1, Stat(u"buffer.current"));
    owner.Hold();
    ASSERT_EQ(1, owner.DeqPut(1));
    ASSERT_TRUE(owner.WaitEntered());
    ASSERT_EQ(1, owner.DeqPut(2));
    ASSERT_EQ(2, owner.DeqPut(3));
    LogCapture capture;
    EXPECT_EQ(c.put, owner.DeqPutRT(4, 0));
    EXPECT_EQ(1u, capture.Matching(c.line).size());
    EXPECT_EQ(1, Stat(u"buffer.overflow"));
    EXPECT_EQ(2, owner.DeqSizeGet());
    owner.Release();
    EXPECT_EQ(c.delivered, owner.Delivered(3));
  }
}

TEST_F(DeqActiveTest, AnOverflowMarkIsSetOnceWhereTheCountGrows) {
  for (const bool mark : {false, true}) {
    Owner owner;
    owner.DeqStatNodeSet(stat);
    owner.DeqOverflowMarkSet(mark);
    owner.DeqSetMinMax(1, true);
    owner.Hold();
    ASSERT_EQ(1, owner.DeqPut(1));
    ASSERT_TRUE(owner.WaitEntered());
    ASSERT_EQ(1, owner.DeqPut(2));
    EXPECT_EQ(1, owner.DeqPutRT(3, 0));
    EXPECT_EQ(1, owner.DeqPutRT(4, 0));
    EXPECT_EQ(mark ? 1 : 2, Stat(u"buffer.overflow")) << (mark ? "mark" : "count");
    owner.Release();
    EXPECT_EQ((std::vector<int>{1, 4}), owner.Delivered(2));
  }
}

TEST_F(DeqActiveTest, TimedPutOnAFullQueueGivesUpAfterItsTime) {
  queue.DeqSetMinMax(1, false);
  Busy(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, queue.DeqPutRT(9, 500000));  // 50 ms
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 40ms);
  EXPECT_LT(took, 3s);
  // A producer waiting without limit goes on as soon as the handler frees a place.
  queue.Release();
  EXPECT_GE(queue.DeqPut(3), 1);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), queue.Delivered(3));
}

TEST_F(DeqActiveTest, NegativeCapacityIsUnboundedAndPublishedAsAsked) {
  queue.DeqSetMinMax(-3, false);
  EXPECT_EQ(-3, Stat(u"buffer.max"));
  EXPECT_EQ(0, Stat(u"buffer.min"));
  Busy(5);
  EXPECT_EQ(5, queue.DeqSizeGet());
  EXPECT_EQ(5, Stat(u"buffer.current"));
  queue.Release();
  EXPECT_EQ(6u, queue.Delivered(6).size());
}

TEST_F(DeqActiveTest, HandlerRepeatsAnItemOrClearsTheQueue) {
  queue.Answer(VFW_E_ENUM_OUT_OF_SYNC);
  Busy(1);
  queue.Release();
  EXPECT_EQ((std::vector<int>{1, 1, 2}), queue.Delivered(3));

  Owner clearing;
  clearing.Answer(E_ABORT);
  clearing.Hold();
  ASSERT_EQ(1, clearing.DeqPut(1));
  ASSERT_TRUE(clearing.WaitEntered());
  clearing.DeqPut(2);
  clearing.DeqPut(3);
  LogCapture capture;
  clearing.Release();
  EXPECT_EQ(1u, clearing.Delivered(1).size());
  // Items put after the clear are delivered normally.
  for (int i = 0; i < 200 && clearing.DeqSizeGet() != 0; ++i) Sleep(5);
  EXPECT_EQ(0, clearing.DeqSizeGet());
  clearing.DeqPut(4);
  EXPECT_EQ((std::vector<int>{1, 4}), clearing.Delivered(2));
  EXPECT_EQ(1u, capture.Matching(u"OnActiveDeq() == E_ABORT - CLEAR (Deq:2)").size());
}

// A clear by the handler makes room: a producer that waited on the full queue goes on.
TEST_F(DeqActiveTest, AClearByTheHandlerWakesAProducerWaitingOnTheFullQueue) {
  queue.DeqSetMinMax(1, false);
  queue.Answer(E_ABORT);
  Busy(1);
  std::mutex mutex;
  std::condition_variable done;
  INT put = 0;
  std::thread producer([&] {
    const INT result = queue.DeqPut(3);
    std::lock_guard lock(mutex);
    put = result;
    done.notify_all();
  });
  queue.Release();
  std::unique_lock lock(mutex);
  const bool answered = done.wait_for(lock, 20s, [&] { return put != 0; });
  lock.unlock();
  if (!answered) queue.DeqFree(false);  // frees the producer so that the test can end
  producer.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ((std::vector<int>{1, 3}), queue.Delivered(2));
}

TEST_F(DeqActiveTest, FreeEmptiesAndAStoppedQueueRestartsWithTheNextPut) {
  {
    LogCapture capture;
    EXPECT_FALSE(queue.DeqFree(false));
    EXPECT_TRUE(capture.Matching(u"Removing from the queue").empty());
  }
  EXPECT_EQ(0, Stat(u"buffer.current"));
  Busy(2);
  {
    LogCapture capture;
    EXPECT_TRUE(queue.DeqFree(false));
    EXPECT_EQ(1u, capture.Matching(u"Removing from the queue: 2 objects").size());
  }
  queue.Release();
  EXPECT_EQ((std::vector<int>{1}), queue.Delivered(1));
  queue.DeqFree(true);
  EXPECT_FALSE(queue.DeqThreadRuns());
  EXPECT_EQ(1, queue.DeqPut(7));
  EXPECT_EQ((std::vector<int>{1, 7}), queue.Delivered(2));
  EXPECT_TRUE(queue.DeqThreadRuns());
}

TEST_F(DeqActiveTest, WaitReturnsOnceTheThreadTookEveryQueuedItem) {
  const auto start = std::chrono::steady_clock::now();
  queue.DeqWait();  // no thread yet
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  Busy(3);
  std::thread releaser([this] {
    std::this_thread::sleep_for(100ms);
    queue.Release();
  });
  queue.DeqWait();
  EXPECT_EQ(0, queue.DeqSizeGet()) << "all three taken";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  releaser.join();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), queue.Delivered(4));
}

TEST_F(DeqActiveTest, WaitOnAFullQueueWhoseThreadIsStuckGivesUpWithAWarning) {
  queue.DeqSetMinMax(0, 2, false);
  Busy(2);
  LogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  queue.DeqWait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(2, queue.DeqSizeGet());
  EXPECT_EQ(1u, capture.Matching(u"Timeout for object extracting: 2 objects").size());
  queue.Release();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), queue.Delivered(3));
}

TEST_F(DeqActiveTest, AThreadThatDoesNotStopIsLoggedAndLeftToEnd) {
  Busy(0);
  LogCapture capture;
  queue.DeqFree(true);  // the handler still holds the thread: the stop gives up after its time
  EXPECT_EQ(1u, capture.Matching(u"NOT STOPPED in 3000 ms - ABANDONED").size());
  queue.Release();  // the thread then ends on its own; the destructor waits for it
}

}  // namespace
