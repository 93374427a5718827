// A file object made for a play test: its output is a channel of the object that takes frames as fast
// as the object sends them (no pacing, no frame-rate correction, no packer-side receiver), and its
// events reach `events_` at once. `Receiver` is the test's receiver on that channel.
#pragma once
#include "CoVxFile.h"
#include "FakeChain.h"
#include "support/Support.h"

namespace corvane::test {

template <class Receiver>
class PlayingFileTest : public PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    file_ = made;
    Set(u"internal_receiver", u"0");
    Set(u"rate_control", u"0");  // the sender does not pace: the clip plays as fast as it decodes
    Set(u"active_frc", u"0");    // and no frame-rate correction re-times the frames
    Set(u"object::on_event.sync", u"true");
    ASSERT_HR(S_OK, file_->ObjectCallbackSet(events_, 0));
    INT sending = 0;
    ASSERT_HR(S_OK, file_->SenderChannelAdd(output_, CComBSTR(u"out"), nullptr, &sending));
  }
  void TearDown() override {
    if (file_) file_->ObjectClose();
    file_.Release();
    PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, file_->PropsSet(CComBSTR(key), CComBSTR(value))); }

  CComPtr<CComObject<CCoVxFile>> file_;
  CComPtr<Receiver> output_ = Receiver::Make();
  CComPtr<EventSink> events_ = EventSink::Make();
};

}  // namespace corvane::test
