// The active converter's thread on an injected clock: the timer paces the sends at the output
// rate, a picture that is not ready at its slot time is sent again as a duplicate.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "../Base/LogCapture.h"
#include "active_objects.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::active::Frame;
using corvane::test::active::Props;
using corvane::test::active::TestOwner;

constexpr LONGLONG k25 = 400000;

// The planner of equal rates with its output rate known from the start, so that the thread's
// first cycle does not depend on when the first frame is planned.
class FixedRatePlanner : public CVxSameRatePlanner {
 public:
  double OutputRateGet() override { return 25.0; }
};

// Virtual time for the converter thread. Its timer waits come here: a picture that arrives by
// the due time is handed to the converter (on the thread, as a live source would deliver it) and
// ends the wait as READY; otherwise time moves to the due time and the timer ends the wait.
class ThreadClock {
 public:
  explicit ThreadClock(TestOwner* owner) : owner_(owner) {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    freq_ = f.QuadPart;
    CorvaneTestSetPerformanceCounter(&ThreadClock::Counter, this);
    VzUzaroTimerTestSetWait(&ThreadClock::Wait, this);
    owner_->counter_ = [this] { return now_.load(); };
  }
  ~ThreadClock() {
    VzUzaroTimerTestSetWait(nullptr, nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }

  // Pictures that arrive at their start times, after the first one the test gives itself.
  void Schedule(std::vector<CComPtr<IQvFrame>> frames) { frames_ = std::move(frames); }
  // The durations (ms) of the timer waits so far.
  std::vector<LONGLONG> TimerWaits() {
    std::lock_guard lock(m_);
    return timerWaits_;
  }
  // No picture arrives from now on (before the converter is closed: its stop waits for the
  // thread, which must not be inside a delivery then).
  void Stop() {
    std::lock_guard feed(feed_);
    stopped_ = true;
  }
  void Go() {
    std::lock_guard lock(m_);
    go_ = true;
    cv_.notify_all();
  }

 private:
  static LONGLONG Counter(void* self) {
    auto* c = static_cast<ThreadClock*>(self);
    return c->now_.load() * c->freq_ / VX_TIME_SECOND + 1000000;
  }
  static DWORD Wait(void* context, DWORD count, const HANDLE* handles, DWORD timeoutMs) {
    auto* self = static_cast<ThreadClock*>(context);
    {
      std::unique_lock lock(self->m_);
      self->cv_.wait(lock, [&] { return self->go_; });
    }
    if (count != 5) return WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    const DWORD ready = WaitForMultipleObjects(4, handles, FALSE, 0);
    if (ready < 4) return ready;
    const LONGLONG ms = static_cast<LONGLONG>((timeoutMs - 1000) / 2);
    {
      std::lock_guard lock(self->m_);
      self->timerWaits_.push_back(ms);
    }
    const LONGLONG due = self->now_.load() + ms * VX_TIME_MS;
    std::unique_lock feed(self->feed_);
    if (!self->stopped_ && self->next_ < self->frames_.size()) {
      CComPtr<IQvFrame> frame = self->frames_[self->next_];
      VX_TIME time{};
      frame->QvTimeGet(&time);
      if (time.rtStartTime <= due) {
        ++self->next_;
        self->now_.store(std::max(self->now_.load(), time.rtStartTime));
        self->owner_->MediaReceive_Active(u"ch", frame, frame);
        return WaitForMultipleObjects(4, handles, FALSE, 0);
      }
      self->now_.store(due);
      return 4;  // the timer
    }
    feed.unlock();
    // Nothing more arrives: the thread waits for its stop.
    return WaitForMultipleObjects(4, handles, FALSE, INFINITE);
  }

  TestOwner* owner_;
  LONGLONG freq_ = 1;
  std::atomic<LONGLONG> now_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool go_ = false;
  std::vector<CComPtr<IQvFrame>> frames_;
  size_t next_ = 0;
  std::vector<LONGLONG> timerWaits_;
  std::mutex feed_;
  bool stopped_ = false;
};

class ActiveThread : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.output_ = Props(25.0, 16, 8, 0);
    owner_.Set(u"active_frc", u"2");
    owner_.RatePlannerSet(std::make_unique<FixedRatePlanner>());
  }
  // Frames 0..count-1 of 40 ms without those listed; frame 0 is given at once, the others
  // arrive on the clock.
  void Run(int count, std::vector<int> withheld, size_t sends, LONGLONG duration = k25) {
    std::vector<CComPtr<IQvFrame>> later;
    for (int k = 1; k < count; ++k)
      if (std::find(withheld.begin(), withheld.end(), k) == withheld.end())
        later.push_back(Frame(Props(25.0, 16, 8, 0), k * duration, (k + 1) * duration));
    clock_.Schedule(later);
    CComPtr<IQvFrame> first = Frame(Props(25.0, 16, 8, 0), 0, duration, eQvF_Break);
    ASSERT_HR(S_OK, owner_.MediaReceive_Active(u"ch", first, first));
    clock_.Go();
    EXPECT_TRUE(owner_.WaitSends(sends));
    clock_.Stop();
    owner_.Close_Active();
  }

  LogCapture log_;
  TestOwner owner_;
  ThreadClock clock_{&owner_};
};

TEST_F(ActiveThread, FiftySendsAtTwentyFiveFpsSpanTwoSeconds) {
  Run(50, {}, 50);
  const auto sent = owner_.Sends();
  ASSERT_EQ(sent.size(), 50u);
  // From the first send to the end of the 50th frame: 50 x 40 ms.
  EXPECT_EQ(sent.back().counter - sent.front().counter + k25, 2 * VX_TIME_SECOND);
  for (size_t k = 0; k < sent.size(); ++k) {
    EXPECT_EQ(sent[k].counter, static_cast<LONGLONG>(k) * k25) << k;
    EXPECT_EQ(sent[k].time.eFFlags & eQvF_Dup, sent[k].time.eFFlags & eQvF_Break) << k;  // never a dup
  }
  EXPECT_TRUE(log_.Matching(u"SendMedia_I() DUP").empty());
  EXPECT_EQ(log_.Matching(u"SendMedia_I() OK").size(), 50u);
  EXPECT_EQ(owner_.ThreadState(), eVxTS_None);
}

TEST_F(ActiveThread, WithheldPicturesAreSentAgainAsDuplicates) {
  // Picture 20 never comes. The pace keeps the slack of the first cycle (its two sends at one
  // time), so the timer ends the wait just before picture 21 is due: picture 19 goes again.
  Run(30, {20}, 30);
  const auto sent = owner_.Sends();
  std::vector<size_t> dups;
  for (size_t k = 0; k < sent.size(); ++k)
    if ((sent[k].time.eFFlags & eQvF_Dup) == eQvF_Dup) dups.push_back(k);
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(log_.Matching(u"WARNING !!! CActiveAVConverter").size(), 1u);
  EXPECT_EQ(log_.Matching(u"SendMedia_I() DUP").size(), 1u);
  const size_t d = dups[0];
  ASSERT_LT(d + 1, sent.size());
  EXPECT_EQ(d, 20u);
  EXPECT_GT(sent[d].counter, 20 * k25);
  EXPECT_LT(sent[d].counter, 21 * k25);
  EXPECT_EQ(sent[d + 1].counter, 21 * k25);
  EXPECT_FALSE(sent[d].duplicateArg);
  EXPECT_TRUE(sent[d + 1].duplicateArg);  // the call after a duplicate is told so
  if (d + 2 < sent.size()) {
    EXPECT_FALSE(sent[d + 2].duplicateArg);
  }
  EXPECT_EQ(sent[d].time.rtStartTime, sent[d - 1].time.rtEndTime);
}

TEST_F(ActiveThread, SlowInputIsNotDrainedFasterThanTwoThirdsOfItsFrames) {
  // 12.5 fps into 25 fps: the waits are at least two thirds of 80 ms, and the slots between the
  // pictures are filled with the previous picture.
  Run(10, {}, 18, 2 * k25);
  const auto waits = clock_.TimerWaits();
  ASSERT_GE(waits.size(), 4u);
  for (size_t i = 2; i < waits.size(); ++i) EXPECT_GE(waits[i], 53) << i;
  const auto sent = owner_.Sends();
  size_t dups = 0;
  for (const auto& s : sent) dups += (s.time.eFFlags & eQvF_Dup) == eQvF_Dup ? 1 : 0;
  EXPECT_GE(dups, 7u);
}

}  // namespace
