/*
 * Drives the sender template through CTestSender and checks what TestReceiver objects recorded.
 * The table tests cover attaching, switching and removing channels, the flow tests cover delivery,
 * end of media, breaks and flushes, and the pacing tests cover when a send returns. Each fixture
 * makes a fresh sender; the flow fixture turns pacing off, while the pacing fixture replaces the
 * performance counter and the timer's wait, so that a second of output passes without a second of
 * waiting. Several tests need a second thread, because a send blocks its caller until the
 * receivers are done, a flush arrives or a direct receiver appears.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "sender_objects.h"
#include "win/testhooks.h"

namespace {

using namespace sender_test;

// Win32 error 2 as an HRESULT. The cast is needed because the literal has its top bit set and is
// unsigned.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
// 0x44C is 1100, the Win32 end-of-media error; a receiver answers it to leave the sender.
constexpr HRESULT kEndOfMedia = static_cast<HRESULT>(0x8007044C);

class SenderTable : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = MakeSender();
    ASSERT_TRUE(sender_);
  }
  // Drops the fixture's reference; when it is the last one, FinalRelease clears the channel table.
  void TearDown() override { sender_.Release(); }
  CComPtr<CComObject<CTestSender>> sender_;
};

TEST_F(SenderTable, AttachSwitchRefuseAndRemove) {
  auto first = TestReceiver::Make();
  auto second = TestReceiver::Make();
  INT sending = -1;
  EXPECT_HR(S_OK, sender_->Add(first, u"out", nullptr, &sending));
  // No frame has gone out yet. EndOfMediaRefusesFramesUntilABreak shows the same value at 1 after
  // a send.
  EXPECT_EQ(sending, 0);
  // The same receiver again: one channel, no end of stream, properties replaced.
  EXPECT_HR(S_OK, sender_->Add(first, u"out", u"video=0"));
  EXPECT_EQ(sender_->Count(), 1);
  EXPECT_TRUE(first->Ends().empty());
  CComBSTR name, props;
  EXPECT_HR(S_OK, sender_->SenderChannelGetByIndex(0, &name, &props));
  EXPECT_EQ(std::u16string(name.m_str), u"out");
  // The text is searched, not compared whole, so the test does not depend on how the properties
  // are written out.
  EXPECT_NE(std::u16string(props.m_str ? props.m_str : u"").find(u"video"), std::u16string::npos);

  // A switch ends the old receiver's stream with the new text's "disconnect-type", default 1.
  EXPECT_HR(S_OK, sender_->Add(second, u"out", u"disconnect-type=5"));
  // This attach has no text, so second is ended with the default 1, although second itself came
  // with disconnect-type=5. The text of the attach that replaces a receiver decides, not the text
  // the receiver was attached with.
  EXPECT_HR(S_OK, sender_->Add(first, u"out"));
  EXPECT_EQ(sender_->Count(), 1);
  ASSERT_EQ(first->Ends().size(), 1u);
  EXPECT_EQ(first->Ends()[0].type, 5);
  EXPECT_EQ(first->Ends()[0].channel, u"out");
  ASSERT_EQ(second->Ends().size(), 1u);
  EXPECT_EQ(second->Ends()[0].type, 1);

  // Objects that are not receivers are refused and the table stays as it was.
  EXPECT_HR(E_NOINTERFACE, sender_->Add(nullptr, u"x"));
  // The sender is a valid COM object without the receiver interface, so this takes the refusal
  // past the plain null case.
  EXPECT_HR(E_NOINTERFACE, sender_->Add(sender_->GetUnknown(), u"x"));
  EXPECT_EQ(sender_->Count(), 1);

  // With one channel the only valid index is 0; -1 and 1 are its neighbours on both sides.
  for (INT bad : {-1, 1}) EXPECT_HR(E_INVALIDARG, sender_->SenderChannelGetByIndex(bad, &name, nullptr));
  EXPECT_HR(E_POINTER, sender_->SenderChannelGetCount(nullptr));
  EXPECT_HR(kNotFound, sender_->SenderChannelRemove(CComBSTR(u"OUT")));  // names compare with case
  EXPECT_EQ(sender_->Count(), 1);
  EXPECT_HR(S_OK, sender_->SenderChannelRemove(CComBSTR(u"out")));
  EXPECT_EQ(sender_->Count(), 0);
  EXPECT_FALSE(sender_->HaveReceivers());
}

// `have` is what HaveReceivers must answer right after the attach.
struct RateCase {
  bool direct;  // Sender_ChannelAdd_I instead of SenderChannelAdd
  const char16_t* props;
  bool have;
};

// The two forms differ only when no text is given: SenderChannelAdd then counts the receiver as
// driving the rate, Sender_ChannelAdd_I does not. An explicit rate_control decides in both.
TEST_F(SenderTable, RateControlDefaultsOfBothAttachForms) {
  const RateCase cases[] = {
      {false, nullptr, true}, {false, u"rate_control=0", false}, {false, u"rate_control=1", true},
      {true, nullptr, false}, {true, u"rate_control=0", false},  {true, u"rate_control=true", true},
  };
  for (const RateCase& c : cases) {
    // A new sender for each case, so the state left by one attach can't colour the next.
    auto sender = MakeSender();
    auto receiver = TestReceiver::Make();
    const CComBSTR props = c.props ? CComBSTR(c.props) : CComBSTR();
    if (c.direct)
      EXPECT_HR(S_OK, sender->Sender_ChannelAdd_I(receiver, CComBSTR(u"ch"), props));
    else
      EXPECT_HR(S_OK, sender->SenderChannelAdd(receiver, CComBSTR(u"ch"), props, nullptr));
    EXPECT_EQ(sender->HaveReceivers(), c.have) << c.direct << " " << (c.props ? "props" : "none");
    // A removal recomputes the event from the channels left.
    EXPECT_HR(S_OK, sender->SenderChannelRemove(CComBSTR(u"ch")));
    EXPECT_FALSE(sender->HaveReceivers());
  }
}

TEST_F(SenderTable, InputChannelDisconnectsOnceAndOutputChannelRefusesWhilePending) {
  auto receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Add(receiver, u"in-1"));
  CAutoObj<CInputChannel> input(new CInputChannel(u"in-1"));
  // The input channel asks this sender to drop the channel of its own name, so "in-1" must match
  // the name used in the attach above.
  input.Peek()->m_qpSender = static_cast<IVxSender_I*>(sender_);
  EXPECT_HR(S_OK, input.Peek()->Disconnect(true, false, u"test"));
  EXPECT_EQ(sender_->Count(), 0);  // the sender was asked to drop the channel
  // The second call finds nothing left to disconnect and says so with S_FALSE, not with an error.
  EXPECT_HR(S_FALSE, input.Peek()->Disconnect(true, false, u"test"));

  // The delay keeps the first delivery running while the second SendAsync is made; without it the
  // channel could already be free.
  receiver->m_nDelayMs = 100;
  CAutoObj<COutputChannel> out(new COutputChannel(u"slow"));
  ASSERT_HR(S_OK, out.Peek()->ReceiverSetDirect(receiver));
  auto frame = MakeFrame(0);
  HANDLE done = nullptr;
  ASSERT_HR(S_OK, out.Peek()->SendAsync(sender_->GetUnknown(), frame, &done));
  // A channel carries one delivery at a time: the second frame is refused, not queued.
  EXPECT_HR(E_UNEXPECTED, out.Peek()->SendAsync(sender_->GetUnknown(), frame, nullptr));
  EXPECT_HR(S_OK, out.Peek()->SendAsyncWait());
  // One record shows that the wait covered the whole delivery and that the refused frame never
  // arrived.
  EXPECT_EQ(receiver->Received().size(), 1u);
}

// ---- sending ----

class SenderFlow : public SenderTable {
 protected:
  void SetUp() override {
    SenderTable::SetUp();
    sender_->Set(u"rate_control", u"0");  // no pacing: the flow runs as fast as the receivers
  }
};

// Each receiver must get its frames in order on one thread of its own. With three receivers and
// the calling thread that makes four different thread ids.
TEST_F(SenderFlow, HundredFramesReachThreeReceiversInOrderOnTheirThreads) {
  auto fast = TestReceiver::Make();
  auto slow = TestReceiver::Make();
  auto ending = TestReceiver::Make();
  // 2 ms per frame makes this receiver lag behind; it still has to get all 100 frames, so the
  // sender must wait for it instead of skipping.
  slow->m_nDelayMs = 2;
  // The tenth delivery answers end of media. The sends still return S_OK, as the assertion in the
  // loop demands for each frame.
  ending->m_nFailAt = 10;
  ending->m_hrFail = kEndOfMedia;
  ASSERT_HR(S_OK, sender_->Add(fast, u"fast"));
  ASSERT_HR(S_OK, sender_->Sender_ChannelAdd_I(slow, CComBSTR(u"slow"), CComBSTR()));
  ASSERT_HR(S_OK, sender_->Add(ending, u"ending"));

  constexpr int kFrames = 100;
  for (int i = 0; i < kFrames; ++i) {
    auto frame = MakeFrame(static_cast<LONGLONG>(i) * 400000);
    ASSERT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), frame, eVxSP_Normal, eVxIM_Ordinary)) << i;
  }
  EXPECT_EQ(sender_->m_nPuts.load(), kFrames);
  EXPECT_EQ(sender_->Count(), 2);  // the receiver that ended was dropped

  std::set<std::thread::id> threads;
  // `ending` is left out, since it holds 10 records and not kFrames.
  for (auto* r : {fast.p, slow.p}) {
    const auto got = r->Received();
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(got[i].start, static_cast<LONGLONG>(i) * 400000);
      EXPECT_EQ(got[i].thread, got[0].thread);
      EXPECT_TRUE(got[i].audio);
      // The first video and audio frame carries the break mark, later ones do not.
      EXPECT_EQ(got[i].flags & 0x31, i == 0 ? 1 : 0) << i;
    }
    threads.insert(got[0].thread);
  }
  const auto ended = ending->Received();
  // TestReceiver records a frame before it answers, so the tenth is in the list; an eleventh would
  // mean the channel was offered more after its end.
  ASSERT_EQ(ended.size(), 10u);  // offered no frame after its end of media
  threads.insert(ended[0].thread);
  threads.insert(std::this_thread::get_id());
  EXPECT_EQ(threads.size(), 4u);
}

// After Sender_EndOfMedia plain frames are turned away until one with eQvF_Break comes; that frame
// is delivered and opens the way for those after it.
TEST_F(SenderFlow, EndOfMediaRefusesFramesUntilABreak) {
  auto receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Add(receiver, u"out"));
  ASSERT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(0), eVxSP_Normal, eVxIM_Ordinary));
  INT sending = 0;
  // Attaching the same receiver again leaves the channel in place, so it serves here as a query of
  // the sending state.
  sender_->Add(receiver, u"out", nullptr, &sending);
  EXPECT_EQ(sending, 1);
  ASSERT_HR(S_OK, sender_->Sender_EndOfMedia());
  // S_FALSE marks a frame that was turned away without an error.
  EXPECT_HR(S_FALSE, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(400000), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_HR(S_FALSE, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(800000), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_EQ(receiver->Received().size(), 1u);
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(1200000, eQvF_Break), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(1600000), eVxSP_Normal, eVxIM_Ordinary));
  const auto got = receiver->Received();
  // One frame from before the end plus the break and the frame after it. got[1] is the break at
  // 1200000, so 400000 and 800000 were not kept for later.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].start, 1200000);
  EXPECT_FALSE(sender_->EndOfMediaGet());
  // A null frame is an error, unlike the S_FALSE of a frame that comes after the end.
  EXPECT_HR(E_UNEXPECTED, sender_->Sender_SendMedia(sender_->GetUnknown(), nullptr, eVxSP_Normal, eVxIM_Ordinary));
}

TEST_F(SenderFlow, ReceiverFailureKeepsFirstMediaMarkUntilDelivered) {
  auto receiver = TestReceiver::Make();
  receiver->m_nFailAt = 1;
  receiver->m_hrFail = E_FAIL;
  ASSERT_HR(S_OK, sender_->Add(receiver, u"out"));
  // The receiver's E_FAIL neither fails the send nor removes the channel, and the next two frames
  // still reach it.
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(0), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(400000), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(800000), eVxSP_Normal, eVxIM_Ordinary));
  const auto got = receiver->Received();
  ASSERT_EQ(got.size(), 3u);
  // The failed delivery has a record too, so the list starts with the frame that was refused.
  EXPECT_EQ(got[0].flags & 0x31, 1);
  EXPECT_EQ(got[1].flags & 0x31, 1);  // the first delivery failed: the mark stays
  EXPECT_EQ(got[2].flags & 0x31, 0);
}

// A flush ends the sender's wait for a receiver that still holds a frame; the break that follows
// the flush waits for that delivery instead of finding the channel busy and being lost.
TEST_F(SenderFlow, TheBreakAfterAFlushReachesAReceiverStillHoldingAFrame) {
  auto receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Add(receiver, u"out"));
  // Set before the send, so the first delivery can't slip through.
  receiver->m_bHold = true;
  // Runs on its own thread because the send waits for the held receiver and would block the test.
  std::thread first([&] { sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(0), eVxSP_Normal, eVxIM_Ordinary); });
  while (receiver->m_nEntered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above has seen the delivery enter the receiver. A flush before that point could miss
  // the wait it has to cut short.
  sender_->Sender_Flush();
  first.join();  // the flush cut its wait short; the receiver still holds the frame
  // Lets go 50 ms later, so the break below is sent while the first frame is still held.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiver->m_bHold = false;
  });
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(400000, eQvF_Break), eVxSP_Normal,
                                            eVxIM_Ordinary));
  release.join();
  const auto got = receiver->Received();
  // The held frame and the break: the flush ended the sender's wait, not the delivery.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].start, 400000);
  EXPECT_EQ(got[1].flags & eQvF_Break, eQvF_Break);
}

// ---- pacing on the injected clock ----

class SenderPacing : public SenderTable {
 protected:
  void SetUp() override {
    // Both hooks are in place before the base class makes the sender, so it has no chance to read
    // the real clock. TearDown goes the other way and lets the sender go before the hooks are
    // removed.
    CorvaneTestSetPerformanceCounter(&SenderPacing::Read, this);
    VzUzaroTimerTestSetWait(&SenderPacing::Wait, this);
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    freq_ = f.QuadPart;
    SenderTable::SetUp();
  }
  void TearDown() override {
    SenderTable::TearDown();
    VzUzaroTimerTestSetWait(nullptr, nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  // Static because the hook takes a plain function; `self` is the fixture pointer given in SetUp.
  static LONGLONG Read(void* self) { return static_cast<SenderPacing*>(self)->counter_.load(); }
  // A wait's length in milliseconds is (time-out - 1000) / 2; the counter moves on by it.
  static DWORD Wait(void* context, DWORD count, const HANDLE*, DWORD timeoutMs) {
    auto* self = static_cast<SenderPacing*>(context);
    ++self->waits_;
    // A 40 ms wait arrives as a time-out of 1080: (1080 - 1000) / 2 = 40. Time-outs up to 1000
    // count as no time at all.
    const LONGLONG ms = timeoutMs > 1000 ? (static_cast<LONGLONG>(timeoutMs) - 1000) / 2 : 0;
    // Multiplied before the division, so no ticks are lost. At a frequency of 10 MHz, 40 ms gives
    // 40 x 10000000 / 1000 = 400000 ticks.
    self->counter_ += ms * self->freq_ / 1000;
    // Reports the last handle of the list as signalled, since WAIT_OBJECT_0 is 0; without handles
    // the wait simply times out.
    return count ? count - 1 : WAIT_TIMEOUT;
  }
  double Seconds() const { return static_cast<double>(counter_.load() - start_) / static_cast<double>(freq_); }

  std::atomic<LONGLONG> counter_{1000000000};
  // Must equal the initial value of counter_, as Seconds() measures from here.
  LONGLONG start_ = 1000000000;
  LONGLONG freq_ = 1;
  std::atomic<int> waits_{0};
};

TEST_F(SenderPacing, TwentyFiveFramesAtTwentyFiveFpsSpanOneSecond) {
  auto receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Sender_ChannelAdd_I(receiver, CComBSTR(u"out"), CComBSTR()));  // not rate driving
  // Each send returns when its frame's slot comes up on the clock: from the first frame's slot to
  // the end of the 25th the output spans 25 x 40 ms = 1.0 s.
  for (int i = 0; i < 25; ++i)
    ASSERT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(static_cast<LONGLONG>(i) * 400000), eVxSP_Normal, eVxIM_Ordinary));
  // The last send returns at the slot of frame 25, 24 x 40 ms = 0.96 s after the first. Adding
  // that frame's own 40 ms gives the 1.0 s.
  EXPECT_NEAR(Seconds() + 0.040, 1.0, 0.002);
  // One wait per send, the first frame's included.
  EXPECT_EQ(waits_.load(), 25);
  EXPECT_EQ(receiver->Received().size(), 25u);
  EXPECT_EQ(sender_->Get(u"stat::rate_control"), u"clock");
  EXPECT_NE(sender_->Get(u"stat::rate_wait").find(u"Avg:"), std::u16string::npos);
}

TEST_F(SenderPacing, DirectReceiverGetsFramesWithoutDelay) {
  auto receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Add(receiver, u"out"));  // "rate_control" true: drives the rate itself
  for (int i = 0; i < 25; ++i)
    ASSERT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(static_cast<LONGLONG>(i) * 400000), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_EQ(waits_.load(), 0);
  // The counter moves only inside Wait, so with no waits the elapsed time is zero.
  EXPECT_LT(Seconds(), 0.001);
  EXPECT_EQ(receiver->Received().size(), 25u);
  EXPECT_EQ(sender_->Get(u"stat::rate_control"), u"direct_out");
}

// In mode 2 a send blocks while no channel drives the rate. Sender_ChannelAdd_I without text does
// not count as one, so the first send can end only through the flush.
TEST_F(SenderPacing, ModeTwoWaitsForADirectReceiverAndAFlushAborts) {
  sender_->Set(u"rate_control", u"2");
  auto receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Sender_ChannelAdd_I(receiver, CComBSTR(u"out"), CComBSTR()));
  std::thread flusher([&] {
    // Real time, not the injected clock: it gives the main thread time to enter the send before
    // the flush comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sender_->Sender_Flush();
  });
  EXPECT_HR(E_ABORT, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(0), eVxSP_Normal, eVxIM_Ordinary));
  flusher.join();
  // The aborted frame was not handed to the channel that was already attached.
  EXPECT_TRUE(receiver->Received().empty());
  // A break resets the flush; a direct receiver attached meanwhile lets the frame through.
  std::thread attacher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Add without text counts as driving the rate, which is what the waiting send needs.
    sender_->Add(TestReceiver::Make(), u"direct");
  });
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(400000, eQvF_Break), eVxSP_Normal, eVxIM_Ordinary));
  attacher.join();
  // Only the break arrived; the frame aborted before it is not sent again.
  EXPECT_EQ(receiver->Received().size(), 1u);
}

}  // namespace
