// Connecting an input channel to senders, with and without a transition between them.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "../Base/LogCapture.h"
#include "Classes/VxInputConnect.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "com/refcounted.h"
#include "support/Support.h"

using corvane::test::U16Eq;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A sender that records the channels added and removed.
class TestSender final : public CRefCounted<TestSender, IVxSender_I> {
 public:
  explicit TestSender(const char16_t* name = u"") : m_name(name) {}
  std::u16string m_name;
  // Returned by SenderChannelAdd after the call has been recorded, so a refused add still shows up
  // in m_added.
  HRESULT m_hrAdd = S_OK;
  // Answered through the sending argument of SenderChannelAdd; nonzero stands for a sender that
  // already feeds the channel and turns the connect code into -2.
  INT m_bSending = 0;
  std::vector<std::u16string> m_added, m_addedProps, m_removed;
  // Not held; it serves for comparing addresses while the fixture keeps the receiver alive.
  IUnknown* m_pLastReceiver = nullptr;

  // Null strings are recorded as empty ones, so the two cases cannot be told apart afterwards.
  STDMETHOD(SenderChannelAdd)(IUnknown* receiver, BSTR name, BSTR props, INT* sending) override {
    m_added.push_back(name ? name : u"");
    m_addedProps.push_back(props ? props : u"");
    m_pLastReceiver = receiver;
    if (sending) *sending = m_bSending;
    return m_hrAdd;
  }
  STDMETHOD(SenderChannelRemove)(BSTR name) override {
    m_removed.push_back(name ? name : u"");
    return S_OK;
  }
  // The caller owns the returned string and must pass a valid pointer, as it is written without a
  // check.
  STDMETHOD(SenderNameGet)(BSTR* name) override {
    *name = SysAllocString(m_name.c_str());
    return S_OK;
  }
  // The methods from here on are stubs that record nothing, so a test cannot tell whether a
  // connect called them.
  STDMETHOD(SenderChannelGetCount)(INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetByIndex)(INT, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackAdd)(IUnknown*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackRemove)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }
};

// The receiving object: records the ends of stream it is told about.
class TestReceiver final : public CRefCounted<TestReceiver, IVxReceiver_I> {
 public:
  explicit TestReceiver(const char16_t* = u"") {}
  // Accumulates over the whole test and holds no references; entries are compared by address with
  // senders the fixture keeps alive.
  std::vector<IUnknown*> m_ended;

  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown* sender, INT) override {
    m_ended.push_back(sender);
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
};

// State carries over between the Connect calls of one test, so their order matters: each call
// starts from the senders the previous one left attached.
class ExternalConnect : public ::testing::Test {
 protected:
  // In the tests below, code becomes -1 for a plain connect or a failure, 1 when a transition
  // starts, and -2 when the sender is still attached or already sending.
  HRESULT Connect(TestSender* sender, const char16_t* params, INT* code) {
    CComBSTR text(params);
    return InputChannelConnect(channel_, sender, receiver_, text, code);
  }
  // The fallback text makes a missing key distinguishable from an empty value.
  std::u16string PropText(const char16_t* key) {
    XMLNodePtr props = InputChannelProps(channel_);
    return std::u16string(PropsStrGetBuf(props, key, u"(none)"));
  }

  CComPtr<CInputChannel> channel_{new CInputChannel(u"in-1")};
  CComPtr<TestReceiver> receiver_ = TestReceiver::Make();
  CComPtr<TestSender> a_ = TestSender::Make(u"src-a");
  CComPtr<TestSender> b_ = TestSender::Make(u"src-b");
};

// The pair (current, transitioned from) runs through (A, none), (B, A), (A, B) and (B, none), with
// codes -1, 1, -2 and -2.
TEST_F(ExternalConnect, SwitchesWithAndWithoutTransition) {
  corvane::test::LogCapture capture;
  INT code = 0;
  // First connect: no transition.
  ASSERT_HR(S_OK, Connect(a_, nullptr, &code));
  EXPECT_EQ(-1, code);
  EXPECT_THAT(a_->m_added, ElementsAre(U16Eq(u"in-1")));
  // The cast goes through IVxReceiver_I because the check compares addresses and must name the
  // same IUnknown base.
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IVxReceiver_I*>(receiver_.p)), a_->m_pLastReceiver);
  EXPECT_EQ(static_cast<IVxSender_I*>(a_.p), channel_->m_qpSender.p);
  EXPECT_FALSE(channel_->m_qpSenderTransFrom);
  EXPECT_THAT(capture.Matching(u"CInputChannel(in-1)::Connect() - Connect To:src-a:"), ::testing::SizeIs(1));

  // To B with a transition: A stays as the sender transitioned from.
  ASSERT_HR(S_OK, Connect(b_, u"transition_time=1 transition-type=wipe other=7", &code));
  EXPECT_EQ(1, code);
  EXPECT_THAT(a_->m_removed, IsEmpty());
  EXPECT_EQ(static_cast<IVxSender_I*>(b_.p), channel_->m_qpSender.p);
  EXPECT_EQ(static_cast<IVxSender_I*>(a_.p), channel_->m_qpSenderTransFrom.p);
  EXPECT_THAT(channel_->m_cbsSenderNameDbg.m_str, U16Eq(u"src-b"));
  // The guard is needed because a string cannot be built from a null pointer.
  std::u16string text(channel_->m_cbsText.m_str ? channel_->m_cbsText.m_str : u"");
  EXPECT_NE(std::u16string::npos, text.find(u"transition_time"));
  EXPECT_NE(std::u16string::npos, text.find(u"wipe"));
  // The parameters are split: the transition settings land in m_cbsText, while other=7 stays out
  // of it and is found in the channel's properties.
  EXPECT_EQ(std::u16string::npos, text.find(u"other"));
  EXPECT_EQ(u"7", PropText(u"other"));
  EXPECT_THAT(capture.Matching(u"CONNECTED:src-b (TRANS FROM:src-a)"), ::testing::SizeIs(1));
  EXPECT_THAT(receiver_->m_ended, IsEmpty());

  // Back to A during the transition, again with a transition: A is still attached, not asked.
  ASSERT_HR(S_OK, Connect(a_, u"transition_time=1", &code));
  EXPECT_EQ(-2, code);
  // The one entry dates from the first connect; asking A again would make it two.
  EXPECT_EQ(1u, a_->m_added.size());
  EXPECT_EQ(static_cast<IVxSender_I*>(a_.p), channel_->m_qpSender.p);
  EXPECT_EQ(static_cast<IVxSender_I*>(b_.p), channel_->m_qpSenderTransFrom.p);
  EXPECT_THAT(receiver_->m_ended, IsEmpty());

  // Back to B without a transition time: B is the sender transitioned from, so no sender is called
  // (-2); A is dropped silently and the receiver is told that B's earlier stream ended.
  ASSERT_HR(S_OK, Connect(b_, nullptr, &code));
  EXPECT_EQ(-2, code);
  EXPECT_THAT(a_->m_removed, IsEmpty());
  EXPECT_THAT(b_->m_removed, IsEmpty());
  EXPECT_EQ(1u, b_->m_added.size());
  EXPECT_EQ(static_cast<IVxSender_I*>(b_.p), channel_->m_qpSender.p);
  EXPECT_FALSE(channel_->m_qpSenderTransFrom);
  // Exactly one entry also shows that dropping A was not reported to the receiver.
  EXPECT_THAT(receiver_->m_ended, ElementsAre(static_cast<IUnknown*>(static_cast<IVxSender_I*>(b_.p))));
}

TEST_F(ExternalConnect, BackToTheSenderLeftWithoutTransitionDropsTheOtherSilently) {
  INT code = 0;
  ASSERT_HR(S_OK, Connect(a_, nullptr, &code));
  ASSERT_HR(S_OK, Connect(b_, u"transition_time=1", &code));
  // Makes sure a transition is running; otherwise the next connect would be an ordinary switch and
  // test something else.
  ASSERT_EQ(1, code);
  ASSERT_HR(S_OK, Connect(a_, nullptr, &code));
  EXPECT_EQ(-2, code);
  EXPECT_EQ(1u, a_->m_added.size());  // not asked again
  EXPECT_THAT(b_->m_removed, IsEmpty());  // dropped without being asked
  EXPECT_EQ(static_cast<IVxSender_I*>(a_.p), channel_->m_qpSender.p);
  EXPECT_FALSE(channel_->m_qpSenderTransFrom);
  // The recorded name must follow the switch back even though SenderChannelAdd is not called
  // again.
  EXPECT_THAT(channel_->m_cbsSenderNameDbg.m_str, U16Eq(u"src-a"));
}

TEST_F(ExternalConnect, SwitchWithoutTransitionAsksThePreviousSenderToRemoveTheChannel) {
  INT code = 0;
  ASSERT_HR(S_OK, Connect(a_, nullptr, &code));
  ASSERT_HR(S_OK, Connect(b_, nullptr, &code));
  EXPECT_EQ(-1, code);
  EXPECT_THAT(a_->m_removed, ElementsAre(U16Eq(u"in-1")));
  EXPECT_FALSE(channel_->m_qpSenderTransFrom);

  // A sender that already sends to the channel.
  CComPtr<TestSender> c = TestSender::Make(u"src-c");
  // Unlike a sender that is still attached, this one has to be asked, since the flag is reported
  // through SenderChannelAdd.
  c->m_bSending = 1;
  ASSERT_HR(S_OK, Connect(c, u"transition_time=0.5", &code));
  // The transition time alone would give 1; a sender that is already sending takes precedence. The
  // transition is still set up, with B as the sender left.
  EXPECT_EQ(-2, code);
  EXPECT_EQ(static_cast<IVxSender_I*>(b_.p), channel_->m_qpSenderTransFrom.p);
}

TEST_F(ExternalConnect, FailuresLeaveTheChannelUnattached) {
  corvane::test::LogCapture capture;
  INT code = 0;
  EXPECT_HR(E_INVALIDARG, Connect(nullptr, nullptr, &code));
  EXPECT_EQ(-1, code);
  EXPECT_THAT(capture.Matching(u"_pSender"), ::testing::SizeIs(1));

  ASSERT_HR(S_OK, Connect(a_, nullptr, &code));
  b_->m_hrAdd = E_FAIL;
  // The connect before left -1 here, which is also the value expected below, so without the reset
  // a code that was never written would pass.
  code = 0;
  EXPECT_HR(E_FAIL, Connect(b_, u"transition_time=1", &code));
  EXPECT_EQ(-1, code);
  // A failed switch does not fall back to A, although A was connected before: both sender pointers
  // end up empty, and a new connect is needed.
  EXPECT_FALSE(channel_->m_qpSender);
  EXPECT_FALSE(channel_->m_qpSenderTransFrom);
  EXPECT_THAT(a_->m_removed, IsEmpty());  // dropped without calling any sender
  EXPECT_THAT(capture.Matching(u"###Err### CInputChannel(in-1)::Connect() - _pSender->SenderChannelAdd(src-b) FAILED "
                               u"hr = 0x80004005"),
              ::testing::SizeIs(1));

  // The channel connects again afterwards.
  EXPECT_HR(S_OK, Connect(a_, nullptr, &code));
  // Same code as a first connect, since the failure left no sender to switch from.
  EXPECT_EQ(-1, code);
}

}  // namespace
