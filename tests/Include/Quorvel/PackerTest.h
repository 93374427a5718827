// Shared fixtures of the packer tests: a virtual clock that drives the performance counter, the
// packers' slot sleeps and the system time, and a test owner that feeds a packer and records what
// its callback receives.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "../Base/FramesTest.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxSideData.h"
#include "Quorvel/QvPacker2.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace corvane::test::packer {

namespace frames = corvane::test::frames;

// Virtual time in 100-ns counter ticks. A packer's sleep registers its due time and blocks; when
// every expected sleeper is asleep (and the clock is not held) time jumps to the earliest due time
// and that sleeper goes on. So several packers advance in one deterministic time line.
class VirtualClock {
 public:
  static constexpr LONGLONG kSystemBase = 133000000000000000ll + 1234567;  // a file time of 2022

  VirtualClock() {
    CorvaneTestSetPerformanceCounter(&VirtualClock::Counter, this);
    hooks_ = {&VirtualClock::SleepHook, &VirtualClock::SystemHook, this};
    QvPacker2TestSetHooks(&hooks_);
  }
  ~VirtualClock() {
    Free();
    QvPacker2TestSetHooks(nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  LONGLONG Now() {
    std::lock_guard lock(m_);
    return now_;
  }
  void Advance(LONGLONG ticks) {
    std::lock_guard lock(m_);
    now_ += ticks;
    cv_.notify_all();
  }
  // How many sleepers must be asleep before time moves on.
  void ExpectSleepers(int count) {
    std::lock_guard lock(m_);
    expected_ = count;
    Step();
  }
  // While held, time stands still and sleepers stay asleep.
  void Hold(bool hold) {
    std::lock_guard lock(m_);
    held_ = hold;
    Step();
  }
  // Sleeps return at once from now on (used before stopping packers).
  void Free() {
    std::lock_guard lock(m_);
    free_ = true;
    cv_.notify_all();
  }
  // Waits (real time, bounded) until `count` sleepers are asleep.
  bool WaitSleepers(int count) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return static_cast<int>(due_.size()) >= count; });
  }
  std::vector<LONGLONG> Sleeps() {
    std::lock_guard lock(m_);
    return sleeps_;
  }

 private:
  static LONGLONG Counter(void* self) { return static_cast<VirtualClock*>(self)->Now(); }
  static LONGLONG SystemHook(void* self) { return kSystemBase + static_cast<VirtualClock*>(self)->Now(); }
  static HRESULT SleepHook(void* context, LONGLONG duration, LONGLONG* elapsed) {
    auto* self = static_cast<VirtualClock*>(context);
    std::unique_lock lock(self->m_);
    self->sleeps_.push_back(duration);
    const LONGLONG start = self->now_;
    if (self->free_) {
      self->now_ += duration;
    } else {
      const LONGLONG due = start + duration;
      self->due_.push_back(due);
      self->Step();
      self->cv_.wait(lock, [&] { return self->free_ || self->now_ >= due; });
      self->due_.erase(std::find(self->due_.begin(), self->due_.end(), due));
      self->cv_.notify_all();
    }
    if (elapsed) *elapsed = self->now_ - start;
    return S_OK;
  }
  // With the lock held: moves time to the earliest due time once everyone sleeps.
  void Step() {
    cv_.notify_all();
    if (held_ || due_.empty() || static_cast<int>(due_.size()) < expected_) return;
    const LONGLONG next = *std::min_element(due_.begin(), due_.end());
    if (next > now_) now_ = next;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  LONGLONG now_ = 50000000000ll;
  int expected_ = 1;
  bool held_ = false;
  bool free_ = false;
  std::vector<LONGLONG> due_;
  std::vector<LONGLONG> sleeps_;
  QvPacker2TestHooks hooks_{};
};

// What the owner's callback received for one call.
struct Output {
  CComPtr<IQvFrame> frame;  // null for a call without frame
  LONGLONG value = 0;       // slot index (or audio position)
  LONGLONG now = 0;         // virtual clock at the call
  VX_TIME time{};
  LONG samples = 0;
  VX_AUD_PROPS audio{};
  LONGLONG syncIdx = -1;
  LONGLONG deq = -1;
};

// Owns one packer the way a media object does: gives it a property node and a callback, feeds
// it from the test or from inside the callback, records every call.
class TestOwner {
 public:
  explicit TestOwner(VirtualClock* clock, bool init = true) : clock_(clock) {
    props_ = XMLParse::XMLNodeNew(u"m-props");
    packer_.Set(new QvPacker2);
    if (init) Init();
  }
  ~TestOwner() { Stop(); }
  TestOwner(const TestOwner&) = delete;
  TestOwner& operator=(const TestOwner&) = delete;

  void Init() {
    XMLParse::XMLPropsRoot root(props_);
    packer_.Peek()->Init(root, &TestOwner::Callback, this);
  }
  QvPacker2* operator->() { return packer_.Peek(); }
  QvPacker2* Packer() { return packer_.Peek(); }
  const XMLNodePtr& Props() { return props_; }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(props_, key, value, true, false); }
  // Reads of the property tree; after Stop, of the tree as it was just before (a reset removes
  // the packer's statistics).
  double GetDouble(LPCWSTR key, double def = -1) { return XMLParse::PropsDoubleGet(View(), key, def); }
  INT GetInt(LPCWSTR key, INT def = -1) { return XMLParse::PropsIntGet(View(), key, def); }
  bool Has(LPCWSTR key) { return XMLParse::PropsAttrHas(View(), key); }
  INT DupOut() { return stopped_ ? dupOut_ : packer_.Peek()->DupOutGet(); }
  INT SkipIn() { return stopped_ ? skipIn_ : packer_.Peek()->SkipInGet(); }

  // Called inside the callback with the number of calls so far (this one included).
  // The clock holds when the `count`-th call has been made (inside it, so before the packer sleeps
  // again); 0 never.
  void HoldAt(size_t count) { holdAt_ = count; }
  // Lets the packer make `calls` more calls, then holds the clock and waits until it sleeps.
  bool Step(size_t calls) {
    const size_t target = Outputs().size() + calls;
    HoldAt(target);
    clock_->Hold(false);
    std::unique_lock lock(m_);
    const bool done = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return outputs_.size() >= target; });
    lock.unlock();
    return done && clock_->WaitSleepers(1);
  }
  void OnOutput(std::function<void(TestOwner&, const Output&, size_t)> feed) { feed_ = std::move(feed); }
  // Waits (real time, bounded) until `count` calls with a frame arrived.
  bool WaitOutputs(size_t count) {
    std::unique_lock lock(m_);
    want_ = count;
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_ >= count; });
  }
  std::vector<Output> Outputs() {
    std::lock_guard lock(m_);
    return outputs_;
  }
  // Stops the packer: time runs free so that its thread can leave its sleep.
  void Stop() {
    if (stopped_) return;
    if (clock_) clock_->Free();
    // The thread is stopped first, so that the snapshot is final.
    QvPacker2* packer = packer_.Peek();
    if (packer) packer->ThreadStop();
    XMLParse::XMLPropsRoot root(props_);
    if (root) static_cast<CoXMLNode*>(root)->CloneDeep(snapshot_);
    if (packer) {
      dupOut_ = packer->DupOutGet();
      skipIn_ = packer->SkipInGet();
    }
    stopped_ = true;
    if (packer) packer->Reset();
  }

  // A video frame of 25 fps (or `rate`) whose start time is `start`; no audio.
  static CComPtr<IQvFrame> Video(double rate = 25.0, LONGLONG start = 0) {
    VX_AV_PROPS props = frames::AVProps(eQvCC_UYVY, 16, 8);
    props.vidProps.dblRate = rate;
    CComPtr<IQvFrame> frame = frames::MakeFrame(props);
    if (frame) {
      VX_TIME time{};
      time.rtStartTime = start;
      time.rtEndTime = start + static_cast<LONGLONG>(10000000.0 / rate + 0.5);
      frame->QvTimeSet(&time);
    }
    return frame;
  }
  HRESULT Put(IQvFrame* frame, double fps = 0) { return packer_.Peek()->QvPacker_PutVideo(frame, fps); }

 private:
  static INT Callback(void* user, IQvFrame* frame, LONGLONG value, LPCWSTR) {
    auto* self = static_cast<TestOwner*>(user);
    Output out;
    out.frame = frame;
    out.value = value;
    out.now = self->clock_ ? self->clock_->Now() : 0;
    if (frame) {
      frame->QvTimeGet(&out.time);
      VX_AV_PROPS av{};
      frame->QvAVPropsGet(&av, &out.samples);
      out.audio = av.audProps;
      LONG size = -1;
      CComQIPtr<IQvSideData> side(frame);
      LONGLONG v = 0;
      if (side && side->QvDataGet(CComBSTR(u"qvpacker.sync_idx"), &size, &v) == S_OK) out.syncIdx = v;
      if (side && side->QvDataGet(CComBSTR(u"qvpacker.deq"), &size, &v) == S_OK) out.deq = v;
    }
    size_t count = 0;
    {
      std::lock_guard lock(self->m_);
      self->outputs_.push_back(out);
      count = self->outputs_.size();
    }
    if (self->clock_ && self->holdAt_ && count == self->holdAt_) self->clock_->Hold(true);
    if (self->feed_) self->feed_(*self, out, count);
    {
      std::lock_guard lock(self->m_);
      if (frame) ++self->frames_;
    }
    self->cv_.notify_all();
    return 0;
  }

  VirtualClock* clock_;
  XMLNodePtr props_;
  CAutoObj<QvPacker2> packer_;
  std::function<void(TestOwner&, const Output&, size_t)> feed_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Output> outputs_;
  size_t frames_ = 0;
  size_t want_ = 0;
  std::atomic<size_t> holdAt_{0};
  bool stopped_ = false;
  XMLNodePtr snapshot_;
  INT dupOut_ = 0;
  INT skipIn_ = 0;
  const XMLNodePtr& View() const { return stopped_ && !snapshot_.IsEmpty() ? snapshot_ : props_; }
};

}  // namespace corvane::test::packer
