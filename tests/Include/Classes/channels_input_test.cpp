// CInputChannel: letting go of the connected sender (and the one being left in a transition).
#include "../Base/LogCapture.h"
#include "Base/VxNamedEvent.h"
#include "Classes/VxChannels.h"
#include "channels_objects.h"
#include "support/Support.h"

using channels_test::FakeSender;
using corvane::test::U16Eq;
using ::testing::ElementsAre;
using channels_test::U16Has;
using ::testing::IsEmpty;

namespace {

// The members are filled in directly instead of by a real connection, so each test chooses which
// senders the channel holds. The fixture keeps one reference to each fake, hence a count of 1
// means the channel holds none.
class ChannelsInput : public ::testing::Test {
 protected:
  // A channel connected to `sender` (and in transition from `from`, when given).
  static CComPtr<CInputChannel> Connected(FakeSender* sender, FakeSender* from = nullptr) {
    CComPtr<CInputChannel> channel(new CInputChannel(u"in-1"));
    channel->m_qpSender = sender;
    channel->m_qpSenderTransFrom = from;
    channel->m_cbsSenderNameDbg = u"source-a";
    channel->m_cbsText = u"line";
    return channel;
  }
  // Gives an empty text when there is no line, so a matcher fails on it instead of reading past
  // the end.
  static std::u16string Text(const std::vector<std::u16string>& lines) {
    return lines.empty() ? std::u16string() : lines.front();
  }

  CComPtr<FakeSender> sender_ = FakeSender::Make();
  CComPtr<FakeSender> previous_ = FakeSender::Make();
};

TEST_F(ChannelsInput, DisconnectAllCallsBothSendersAfterItsLockAndThenReportsAlreadyDisconnected) {
  corvane::test::LogCapture capture;
  CComPtr<CInputChannel> channel = Connected(sender_, previous_);

  // The first argument asks for the senders to be called, the second limits the call to the
  // transition, and the text is the reason shown in the log. True and false therefore appear as ",
  // ALL, CALL SENDER".
  EXPECT_HR(S_OK, channel->Disconnect(true, false, u"close"));
  EXPECT_THAT(sender_->Removed(), ElementsAre(U16Eq(u"in-1")));
  EXPECT_THAT(previous_->Removed(), ElementsAre(U16Eq(u"in-1")));
  EXPECT_FALSE(channel->m_qpSender);
  EXPECT_FALSE(channel->m_qpSenderTransFrom);
  EXPECT_EQ(0u, channel->m_cbsSenderNameDbg.Length());
  EXPECT_EQ(0u, channel->m_cbsText.Length());
  EXPECT_EQ(1u, sender_->Refs());  // the channel kept no reference
  EXPECT_EQ(1u, previous_->Refs());

  const auto lines = capture.Matching(u"DISCONNECT:");
  // One line covers the whole call, even though two senders were let go.
  ASSERT_EQ(1u, lines.size());
  EXPECT_THAT(Text(lines), U16Has(u"CInputChannel(in-1)::Disconnect(close) - DISCONNECT:source-a:"));
  EXPECT_THAT(Text(lines), U16Has(u", ALL, CALL SENDER\n"));
  const auto all = capture.Lines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ("Include\\Classes\\VxTransportBase", all.front().source);
  EXPECT_EQ("IVxReceiverImpl<class CCoVxFileSink_I,struct IVxReceiver>::CInputChannel::Disconnect",
            all.front().function);

  // A repeated disconnect is harmless and answers S_FALSE; the count below shows that the sender
  // is not asked a second time.
  EXPECT_HR(S_FALSE, channel->Disconnect(true, false, u"again"));
  EXPECT_THAT(capture.Matching(u"CInputChannel(in-1)::Disconnect(again) - ALREADY DISCONNECTED\n"), testing::SizeIs(1));
  EXPECT_THAT(capture.Matching(u"###Err###"), IsEmpty());  // both checks held
  EXPECT_EQ(1u, sender_->Removed().size());
}

TEST_F(ChannelsInput, TransitionOnlyKeepsTheSenderAndSilentCallsNobody) {
  corvane::test::LogCapture capture;
  CComPtr<CInputChannel> channel = Connected(sender_, previous_);

  // Silent means that the reference is dropped without SenderChannelRemove being called on anyone.
  EXPECT_HR(S_OK, channel->Disconnect(false, true, u"switch"));
  EXPECT_THAT(capture.Matching(u", TRANSITION ONLY, SILENT\n"), testing::SizeIs(1));
  EXPECT_EQ(static_cast<IVxSender_I*>(sender_), channel->m_qpSender.p);
  EXPECT_THAT(channel->m_cbsSenderNameDbg.m_str, U16Eq(u"source-a"));
  EXPECT_FALSE(channel->m_qpSenderTransFrom);
  // The text is cleared even though the connected sender and its name stay.
  EXPECT_EQ(0u, channel->m_cbsText.Length());
  EXPECT_EQ(1u, previous_->Refs());  // released, not asked
  EXPECT_THAT(previous_->Removed(), IsEmpty());
  EXPECT_THAT(sender_->Removed(), IsEmpty());

  // Transition only with call sender asks the sender being left only.
  channel->m_qpSenderTransFrom = previous_;
  // The connected sender is still held at this point, so its empty list shows that the transition
  // flag limits the calls as well as the releases.
  EXPECT_HR(S_OK, channel->Disconnect(true, true, u"switch"));
  EXPECT_THAT(previous_->Removed(), ElementsAre(U16Eq(u"in-1")));
  EXPECT_THAT(sender_->Removed(), IsEmpty());
}

TEST_F(ChannelsInput, FailingRemovalOnlyWarns) {
  corvane::test::LogCapture capture;
  // Different codes for the two senders let the warnings below be told apart.
  sender_->m_hrRemove = E_FAIL;
  previous_->m_hrRemove = static_cast<HRESULT>(0x80010108);
  CComPtr<CInputChannel> channel = Connected(sender_, previous_);

  EXPECT_HR(S_OK, channel->Disconnect(true, false, u"close"));
  // The order matters: the connected sender is asked first and the one being left second. The
  // first failure does not stop the second call, and the result stays S_OK.
  EXPECT_THAT(capture.Matching(u"WARNING !!! CInputChannel(in-1)::Disconnect(close) - m_qpSender->SenderChannelRemove() "
                               u"FAILED hr = "),
              ElementsAre(U16Has(u"80004005\n"), U16Has(u"80010108\n")));
  // The reference is dropped even when the sender refused the removal.
  EXPECT_FALSE(channel->m_qpSender);
}

TEST_F(ChannelsInput, DestroyingAConnectedChannelRemovesItFromItsSender) {
  CComPtr<CInputChannel> channel = Connected(sender_);
  // The event and the locked object are filled as well, so the destructor runs on a channel that
  // holds more than its sender.
  channel->m_hEvent.Assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  channel->m_pLocked.Set(channels_test::PlainObject::Make());
  // This was the last reference, so the destructor runs here and has to tell the sender itself,
  // without a Disconnect from the test.
  channel.Release();
  EXPECT_THAT(sender_->Removed(), ElementsAre(U16Eq(u"in-1")));
  EXPECT_EQ(1u, sender_->Refs());

  // A channel without a sender but with a leftover previous sender still lets go of it.
  channel = Connected(sender_, previous_);
  // Built as connected and then stripped of its sender, which leaves a state with a previous
  // sender only. The destructor releases that one but does not ask it to remove the channel.
  channel->m_qpSender.Release();
  channel->m_cbsSenderNameDbg.Empty();
  channel.Release();
  EXPECT_EQ(1u, previous_->Refs());
  EXPECT_THAT(previous_->Removed(), IsEmpty());
}

// A channel holds a sender but does not pass as one: asking it for the sender interface fails.
TEST_F(ChannelsInput, AnswersOnlyIUnknown) {
  CComPtr<CInputChannel> channel(new CInputChannel(u"in-2"));
  CComPtr<IUnknown> unknown;
  EXPECT_HR(S_OK, channel->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  CComPtr<IVxSender_I> sender;
  EXPECT_HR(E_NOINTERFACE, channel->QueryInterface(IID_IVxSender_I, reinterpret_cast<void**>(&sender)));
}

// Names are reserved in the test's own name space.
class ChannelNames : public corvane::test::PrivateEnvTest {};

TEST_F(ChannelNames, AChannelWithoutANameReservesOneFromAutoCh000WhileItLives) {
  // A null name and an empty one are treated alike, and each takes the next free number.
  CComPtr<CInputChannel> first(new CInputChannel(nullptr));
  CComPtr<CInputChannel> second(new CInputChannel(u""));
  EXPECT_THAT(first->m_cbsChannelName.m_str, U16Eq(u"auto-ch-000"));
  EXPECT_THAT(second->m_cbsChannelName.m_str, U16Eq(u"auto-ch-001"));
  // The event is what holds the reserved name, so it has to stay open as long as the channel
  // lives.
  EXPECT_TRUE(first->m_hEvent.IsValid());
  // Held among all processes: the name itself cannot be reserved again meanwhile.
  BSTR taken = SysAllocString(u"auto-ch-000");
  CAutoHandle event;
  EXPECT_EQ(nullptr, NamedEventCreate(&taken, -1, &event, nullptr));
  SysFreeString(taken);
  // A channel given its name reserves none.
  CComPtr<CInputChannel> named(new CInputChannel(u"in-1"));
  EXPECT_THAT(named->m_cbsChannelName.m_str, U16Eq(u"in-1"));
  EXPECT_FALSE(named->m_hEvent.IsValid());
  // The channel's end frees its name.
  first.Release();
  // The lowest free number is taken again: 000 has just been released while the second channel
  // still holds 001, so the result is 000 and not 002.
  CComPtr<CInputChannel> third(new CInputChannel(nullptr));
  EXPECT_THAT(third->m_cbsChannelName.m_str, U16Eq(u"auto-ch-000"));
}

}  // namespace
