// The sender's flush, end of media and clearing: every receiver is told, callbacks come first,
// a final end removes the channels.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "com/refcounted.h"
#include "packer_objects.h"
#include "sender_objects.h"

namespace {

using sender_test::MakeSender;
using sender_test::TestReceiver;

// An end-of-media callback that answers `m_hr`.
class EndCallback final : public CRefCounted<EndCallback, IVxPlugin> {
 public:
  // Attach takes the pointer over without an AddRef, so the returned CComPtr owns the reference
  // the object was created with.
  static CComPtr<EndCallback> Make(HRESULT hr) {
    CComPtr<EndCallback> p;
    p.Attach(new EndCallback);
    p->m_hr = hr;
    return p;
  }
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown** result) override {
    // The out pointer is cleared, so a caller that passes one finds no replacement frame; null is
    // allowed.
    if (result) *result = nullptr;
    return S_OK;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG user, IUnknown*, ULONG kind) override {
    // The call is recorded before m_hr goes back, so a callback that answers a failure still shows
    // up in m_calls.
    m_calls.push_back({user, kind});
    return m_hr;
  }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  std::vector<std::pair<LONGLONG, ULONG>> m_calls;
  HRESULT m_hr = S_OK;

 private:
  EndCallback() = default;
  ~EndCallback() = default;
  friend class CRefCounted<EndCallback, IVxPlugin>;
};

// The same two channels go through both kinds: 0 tells the receivers and leaves the table at 2, 1
// tells them again and empties it.
TEST(SenderEnd, KindZeroKeepsTheChannelsKindOneRemovesThem) {
  auto sender = MakeSender();
  auto a = TestReceiver::Make(), b = TestReceiver::Make();
  ASSERT_EQ(sender->Add(a, u"a"), S_OK);
  ASSERT_EQ(sender->Add(b, u"b"), S_OK);
  ASSERT_TRUE(sender->HaveReceivers());
  auto callback = EndCallback::Make(S_OK);
  ASSERT_EQ(sender->SenderCallbackAdd(callback, 42), S_OK);

  ASSERT_EQ(sender->Sender_EndOfMedia(nullptr, 0), S_OK);
  EXPECT_EQ(sender->Count(), 2);
  ASSERT_EQ(a->Ends().size(), 1u);
  EXPECT_EQ(a->Ends()[0].channel, u"a");
  EXPECT_EQ(a->Ends()[0].type, 0);
  // The end mark is up although both channels are still attached.
  EXPECT_TRUE(sender->EndOfMediaGet());
  EXPECT_TRUE(sender->HaveReceivers());  // the kept channels still want frames
  ASSERT_EQ(callback->m_calls.size(), 1u);
  // 42 is the value given to SenderCallbackAdd, handed back with the call.
  EXPECT_EQ(callback->m_calls[0].first, 42);

  ASSERT_EQ(sender->Sender_EndOfMedia(nullptr, 1), S_OK);
  EXPECT_EQ(sender->Count(), 0);
  EXPECT_FALSE(sender->HaveReceivers());
  // b has already recorded the end of kind 0, so the newest record is the one to look at.
  EXPECT_EQ(b->Ends().back().type, 1);
  EXPECT_EQ(callback->m_calls.back().second, 1u);
  sender->SenderCallbackRemove(callback);
}

TEST(SenderEnd, AFailingCallbackStopsTheEndBeforeTheReceivers) {
  auto sender = MakeSender();
  auto a = TestReceiver::Make();
  ASSERT_EQ(sender->Add(a, u"a"), S_OK);
  auto callback = EndCallback::Make(E_FAIL);
  ASSERT_EQ(sender->SenderCallbackAdd(callback, 1), S_OK);
  // The callback's E_FAIL is the result of the whole call. Kind 1 would otherwise have emptied the
  // table, so the count of 1 below shows that the end stopped before the removal.
  EXPECT_EQ(sender->Sender_EndOfMedia(nullptr, 1), E_FAIL);
  EXPECT_TRUE(a->Ends().empty());
  EXPECT_EQ(sender->Count(), 1);
  EXPECT_FALSE(sender->EndOfMediaGet());
  sender->SenderCallbackRemove(callback);
}

// RecordingReceiver is used because TestReceiver answers a flush without recording it.
TEST(SenderEnd, FlushAndClearTellEveryReceiver) {
  auto sender = MakeSender();
  auto a = packer_test::RecordingReceiver::Make(), b = packer_test::RecordingReceiver::Make();
  ASSERT_EQ(sender->Add(a, u"a"), S_OK);
  ASSERT_EQ(sender->Add(b, u"b"), S_OK);
  ASSERT_EQ(sender->Sender_Flush(), S_OK);
  EXPECT_EQ(a->Flushes(), (std::vector<INT>{0}));
  EXPECT_EQ(b->Flushes(), (std::vector<INT>{0}));
  // No end of media was sent before, so the single end each receiver counts below comes from the
  // clearing itself.
  sender->SenderClearMap();
  EXPECT_EQ(sender->Count(), 0);
  EXPECT_EQ(a->Ends(), 1);
  EXPECT_EQ(b->Ends(), 1);
}

// The rate-control test names the sender template in its lines, whatever the object is called.
TEST(SenderEnd, TheRateControlLinesNameTheSenderTemplate) {
  auto sender = MakeSender();
  auto a = TestReceiver::Make();
  ASSERT_EQ(sender->Add(a, u"a"), S_OK);
  // The capture starts after the attach, so the lines looked at come from the removal.
  corvane::test::LogCapture log;
  ASSERT_EQ(sender->SenderChannelRemove(CComBSTR(u"a")), S_OK);
  // "Map:0" is the channel count in the line, so it is written when the channel is already out of
  // the table.
  EXPECT_EQ(1u, log.Matching(u"IVxSenderImpl::UpdateRecievers() - NO RECEIVERS (Map:0)").size());
}

}  // namespace
