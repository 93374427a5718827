// COutputChannel: holding the receiver for other threads and one asynchronous delivery at a time.
#include <thread>

#include "../Base/LogCapture.h"
#include "Classes/VxChannels.h"
#include "Devices/VxSourceImpl.h"
#include "channels_objects.h"
#include "support/Support.h"

using channels_test::FakeReceiver;
using channels_test::PlainObject;
using corvane::test::U16Eq;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

class ChannelsOutput : public ::testing::Test {
 protected:
  IUnknown* Rx() { return static_cast<IVxReceiver_I*>(receiver_.p); }
  CComPtr<COutputChannel> channel_{new COutputChannel(u"out-1")};
  CComPtr<FakeReceiver> receiver_ = FakeReceiver::Make();
  CComPtr<PlainObject> sender_ = PlainObject::Make();
  CComPtr<PlainObject> frame_ = PlainObject::Make();
};

TEST_F(ChannelsOutput, GetReceiverByMode) {
  CComPtr<IVxReceiver_I> got;
  // Nothing set: no receiver in either mode.
  EXPECT_HR(E_NOINTERFACE, channel_->GetReceiver(&got));
  EXPECT_HR(E_POINTER, channel_->GetReceiver(nullptr));

  ASSERT_HR(S_OK, channel_->ReceiverSetDirect(receiver_));
  EXPECT_HR(E_POINTER, channel_->GetReceiver(nullptr));
  ASSERT_HR(S_OK, channel_->GetReceiver(&got));
  EXPECT_EQ(static_cast<IVxReceiver_I*>(receiver_), got.p);
  got.Release();

  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  // A null output in marshalled mode is refused and keeps the held receiver usable.
  EXPECT_HR(E_POINTER, channel_->GetReceiver(nullptr));
  ASSERT_HR(S_OK, channel_->GetReceiver(&got));
  EXPECT_EQ(static_cast<IVxReceiver_I*>(receiver_), got.p);
  got.Release();

  // Dropping the receiver clears the direct mode too: no null receiver is handed out as S_OK.
  ASSERT_HR(S_OK, channel_->ReceiverSetDirect(receiver_));
  ASSERT_HR(S_OK, channel_->ReceiverSet(nullptr));
  EXPECT_HR(E_NOINTERFACE, channel_->GetReceiver(&got));
  EXPECT_FALSE(got);
  EXPECT_EQ(1u, receiver_->Refs());  // the held receiver and its marshal data are gone
}

TEST_F(ChannelsOutput, FailingProxyIsUnmarshalledAgainEachTime) {
  corvane::test::LogCapture capture;
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  for (int round = 0; round < 3; ++round) {
    receiver_->m_nFailQueries = 1;  // the held pointer fails as a foreign proxy would
    CComPtr<IVxReceiver_I> got;
    ASSERT_HR(S_OK, channel_->GetReceiver(&got)) << "round " << round;
    EXPECT_EQ(static_cast<IVxReceiver_I*>(receiver_), got.p);
  }
  const auto lines = capture.Matching(u"COutputChannel::GetReceiver(out-1) UNMARSHALL INTERFACE hr=8001010E\n");
  EXPECT_THAT(lines, SizeIs(3));
  const auto all = capture.Lines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ("IVxSenderImpl<class CCoVxFile,struct IVxSender_I>::COutputChannel::GetReceiver", all.front().function);

  // The marshal data's reference ends with the receiver.
  channel_->ReceiverSet(nullptr);
  EXPECT_EQ(1u, receiver_->Refs());
}

TEST_F(ChannelsOutput, UnmarshallingErrorIsReturnedAndRetriedNextTime) {
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  // The receiver also refuses the query of the unmarshalling: the error comes back unchanged.
  receiver_->m_nFailQueries = 2;
  CComPtr<IVxReceiver_I> got;
  const HRESULT hr = channel_->GetReceiver(&got);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(got);
  receiver_->m_nFailQueries = 0;
  EXPECT_HR(S_OK, channel_->GetReceiver(&got));
}

TEST_F(ChannelsOutput, SendAsyncDeliversOnTheChannelThread) {
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  for (int i = 0; i < 20; ++i) {
    HANDLE done = nullptr;
    ASSERT_HR(S_OK, channel_->SendAsync(sender_, frame_, &done));
    ASSERT_NE(nullptr, done);
    ASSERT_HR(S_OK, channel_->SendAsyncWait());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
  }
  const auto deliveries = receiver_->Deliveries();
  ASSERT_THAT(deliveries, SizeIs(20));
  EXPECT_THAT(deliveries[0].channel, U16Eq(u"out-1"));
  EXPECT_EQ(static_cast<IUnknown*>(sender_), deliveries[0].sender);
  EXPECT_EQ(static_cast<IUnknown*>(frame_), deliveries[0].frame);
  EXPECT_NE(GetCurrentThreadId(), deliveries[0].thread);
  EXPECT_EQ(deliveries[0].thread, deliveries[19].thread);  // one thread per channel
  // The channel let go of frame and sender after each delivery.
  EXPECT_EQ(1u, frame_->Refs());
  EXPECT_EQ(1u, sender_->Refs());

  // The receiver's result is the delivery's result; a frame-less delivery is E_UNEXPECTED.
  receiver_->m_hrReceive = static_cast<HRESULT>(0x00040257);
  ASSERT_HR(S_OK, channel_->SendAsync(sender_, frame_, nullptr));
  EXPECT_HR(static_cast<HRESULT>(0x00040257), channel_->SendAsyncWait());
  ASSERT_HR(S_OK, channel_->SendAsync(sender_, nullptr, nullptr));
  EXPECT_HR(E_UNEXPECTED, channel_->SendAsyncWait());
}

// The sender waits for the delivery: the channel thread makes it at the sending thread's priority,
// raised or not, whatever it made the one before at.
TEST_F(ChannelsOutput, SendAsyncDeliversAtTheSendersPriority) {
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  const INT priorities[] = {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL,
                            THREAD_PRIORITY_BELOW_NORMAL};
  for (INT priority : priorities) {
    std::thread([&] {
      SetThreadPriority(GetCurrentThread(), priority);
      ASSERT_HR(S_OK, channel_->SendAsync(sender_, frame_, nullptr));
      ASSERT_HR(S_OK, channel_->SendAsyncWait());
    }).join();
  }
  const auto deliveries = receiver_->Deliveries();
  ASSERT_THAT(deliveries, SizeIs(std::size(priorities)));
  for (size_t i = 0; i < deliveries.size(); ++i) EXPECT_EQ(priorities[i], deliveries[i].priority) << i;
}

TEST_F(ChannelsOutput, OnePendingDeliveryAtATimeAndAbort) {
  corvane::test::LogCapture capture;
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  CAutoHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CAutoHandle abort(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  receiver_->m_hGate = gate.Get();

  ASSERT_HR(S_OK, channel_->SendAsync(sender_, frame_, nullptr));
  CComPtr<PlainObject> second = PlainObject::Make();
  EXPECT_HR(E_UNEXPECTED, channel_->SendAsync(sender_, second, nullptr));
  EXPECT_EQ(1u, second->Refs());  // the pending frame stays, the second is not taken
  EXPECT_THAT(capture.Matching(u"!m_cpAsyncFrame && !m_cpSender"), SizeIs(1));

  // The abort handle, signalled while the delivery waits, ends the wait first.
  EXPECT_HR(E_ABORT, channel_->SendAsyncWait(abort.Get()));
  SetEvent(gate.Get());
  EXPECT_HR(S_OK, channel_->SendAsyncWait());
  const auto deliveries = receiver_->Deliveries();
  ASSERT_THAT(deliveries, SizeIs(1));
  EXPECT_EQ(static_cast<IUnknown*>(frame_), deliveries[0].frame);
  receiver_->m_hGate = nullptr;
}

TEST_F(ChannelsOutput, SendAsyncNeedsAReceiverAndWaitNeedsAThread) {
  EXPECT_HR(E_FAIL, channel_->SendAsyncWait());  // nothing was ever sent
  EXPECT_HR(E_NOINTERFACE, channel_->SendAsync(sender_, frame_, nullptr));
  EXPECT_EQ(1u, frame_->Refs());
  EXPECT_HR(E_FAIL, channel_->SendAsyncWait());
}

TEST_F(ChannelsOutput, DestructionStopsTheThreadAndReleasesEverything) {
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  channel_->m_pLocked.Set(PlainObject::Make());
  ASSERT_HR(S_OK, channel_->SendAsync(sender_, frame_, nullptr));
  ASSERT_HR(S_OK, channel_->SendAsyncWait());
  EXPECT_EQ(1, channel_->m_thread.ThreadState());
  channel_.Release();
  EXPECT_EQ(1u, receiver_->Refs());
  EXPECT_EQ(1u, frame_->Refs());
  EXPECT_EQ(1u, sender_->Refs());
}

TEST_F(ChannelsOutput, PreviewEnabledOnlyWhenTheReceiverSaysSo) {
  EXPECT_FALSE(channel_->IsPreviewEnabled());  // no receiver
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  EXPECT_FALSE(channel_->IsPreviewEnabled());  // no IVxPreview
  receiver_->m_bPreview = true;
  EXPECT_FALSE(channel_->IsPreviewEnabled());  // S_FALSE
  receiver_->m_nPreviewVideo = 1;
  EXPECT_TRUE(channel_->IsPreviewEnabled());
}

// Two threads keep asking for the receiver while its held pointer fails now and then.
TEST_F(ChannelsOutput, ConcurrentGetReceiverStress) {
  ASSERT_HR(S_OK, channel_->ReceiverSet(Rx()));
  std::atomic<int> wrong{0};
  auto work = [&](bool inject) {
    for (int i = 0; i < 2000; ++i) {
      if (inject && i % 7 == 0) receiver_->m_nFailQueries = 1;
      CComPtr<IVxReceiver_I> got;
      // An injected failure may meet the unmarshalling's own query; a success is always the receiver.
      if (channel_->GetReceiver(&got) == S_OK && got.p != static_cast<IVxReceiver_I*>(receiver_)) ++wrong;
    }
  };
  std::thread a(work, true), b(work, false);
  a.join();
  b.join();
  EXPECT_EQ(0, wrong.load());
  receiver_->m_nFailQueries = 0;
  channel_.Release();
  EXPECT_EQ(1u, receiver_->Refs());
}

}  // namespace

namespace {

TEST(ChannelsReader, DestructionReleasesQueuedFramesAndHandles) {
  CComPtr<PlainObject> a = PlainObject::Make();
  CComPtr<PlainObject> b = PlainObject::Make();
  CComPtr<VxReader> reader(new VxReader());
  reader->m_hEvents[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  reader->m_hEvents[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  reader->m_deqFrames.emplace_back(a.p);
  reader->m_deqFrames.emplace_back(b.p);
  HANDLE done = reader->m_hEvents[0];
  // The reader's clock waits with the reader's timer.
  EXPECT_EQ((LONG)WAIT_TIMEOUT, reader->m_Clock.WaitHandlesOrTimer(1, &done, 0, nullptr, 10000));
  EXPECT_NE(nullptr, reader->m_Clock.TimerGet());
  EXPECT_EQ(2u, a->Refs());
  reader.Release();
  EXPECT_EQ(1u, a->Refs());
  EXPECT_EQ(1u, b->Refs());
}

}  // namespace

namespace {
TEST(OutputChannelCreation, HandsOutOneReference) {
  EXPECT_EQ(OutputChannelCreate(nullptr, u"ch"), E_POINTER);
  COutputChannel* channel = nullptr;
  ASSERT_EQ(OutputChannelCreate(&channel, u"ch"), S_OK);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->AddRef(), 2u);
  channel->Release();
  EXPECT_EQ(channel->Release(), 0u);
}
}  // namespace
