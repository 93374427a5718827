// A direct packer: frames of every stream pass unchanged, ends and flushes are forwarded at once and
// the stored properties are those of the last frame.
#include <gtest/gtest.h>

#include "../Base/LogCapture.h"
#include "packer_objects.h"

namespace packer_test {
namespace {

constexpr HRESULT kHrNotRunning = static_cast<HRESULT>(0x80040226);

// The constructor makes the packer direct, so it is so before Init and before any frame. A query
// for IVxObject_I is answered through the IVxPacker_I base.
class ATL_NO_VTABLE CDirectObject : public CComObjectRootEx<CComMultiThreadModel>,
                                    public IVxPropsImpl<CDirectObject, IVxProps>,
                                    public IVxPackerImpl<CDirectObject, IVxPacker_I, IVxReceiver_I> {
 public:
  BEGIN_COM_MAP(CDirectObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  END_COM_MAP()

  CDirectObject() { PackerDirectSet(); }
  // Runs when the last reference goes. The fixture has closed the object by then, so Close has to
  // bear being called again.
  void FinalRelease() { Close(); }
  HRESULT Receive(const char16_t* stream, IUnknown* frame) { return MediaReceive(CComBSTR(stream), nullptr, frame); }
};

class PackerDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateInstance hands out an object with no reference counted yet; storing it in object_
    // takes the first one. Init is left to the tests, since one of them needs a packer that has
    // not been initialised.
    CComObject<CDirectObject>* made = nullptr;
    ASSERT_EQ(CComObject<CDirectObject>::CreateInstance(&made), S_OK);
    object_ = made;
    receiver_ = RecordingReceiver::Make();
  }
  void TearDown() override { object_->Close(); }

  CComPtr<CComObject<CDirectObject>> object_;
  CComPtr<RecordingReceiver> receiver_;
};

TEST_F(PackerDirect, RefusesFramesBeforeInitAndAfterClose) {
  corvane::test::LogCapture log;
  EXPECT_EQ(object_->Receive(u"v", MakeFrame(0, 400000, 0, 1920)), kHrNotRunning);
  // Neither video nor audio: accepted and dropped.
  EXPECT_EQ(object_->Receive(u"v", MakeFrame(0, 400000, 0, 0, 0, 0, 0)), S_OK);
  ASSERT_EQ(object_->Init(receiver_), S_OK);
  EXPECT_EQ(object_->Receive(u"v", MakeFrame(0, 400000, 0, 1920)), S_OK);
  object_->Close();
  EXPECT_EQ(object_->Receive(u"v", MakeFrame(400000, 800000, 0, 1920)), kHrNotRunning);
  // Only the frame sent between Init and Close arrived: the two refused ones and the empty one
  // left no trace at the receiver.
  EXPECT_EQ(receiver_->Count(), 1u);
  EXPECT_TRUE(!log.Matching(u"MediaReceive(v) - STOPPED").empty());
}

TEST_F(PackerDirect, PassesEveryStreamUnchangedAndForwardsEnds) {
  ASSERT_EQ(object_->Init(receiver_), S_OK);
  // The first argument asks for mixing, yet IsMixing_I stays false below: the direct mode
  // outweighs the flag.
  ASSERT_EQ(object_->PackerSet(1, nullptr, nullptr, CComBSTR(u"pic.png")), S_OK);
  EXPECT_FALSE(object_->IsMixing_I());
  struct Case {
    const char16_t* stream;
    LONGLONG start, end;
    LONG samples;
  } cases[] = {
      {u"video", 5 * kSecond, 5 * kSecond + 400000, 1920},
      {u"other", 0, 2 * kSecond, 0},                      // longer than the 1.5 s cap of mixing
      {u"video", 100 * kSecond, 100 * kSecond + 1, 0},    // a jump and a tiny duration
      {u"audio", 7 * kSecond, 7 * kSecond + 400000, 1920},  // audio alone
  };
  for (const Case& c : cases) {
    // Only a stream whose name starts with 'a' and that has samples gets width 0, hence no
    // picture; the other three frames are 16 wide.
    const LONG width = c.samples && c.stream[0] == u'a' ? 0 : 16;
    ASSERT_EQ(object_->Receive(c.stream, MakeFrame(c.start, c.end, 0, c.samples, 2, 100, width)), S_OK);
  }
  const auto got = receiver_->Frames();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].time.rtStartTime, cases[i].start) << i;
    EXPECT_EQ(got[i].time.rtEndTime, cases[i].end) << i;
    // A sample of 16-bit stereo takes 4 bytes, so 1920 samples give 7680; the frames without sound
    // must stay at 0.
    EXPECT_EQ(got[i].cbAudio, cases[i].samples * 4) << i;
  }
  // The stored properties are the last frame's whole record: no video, its audio.
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  ASSERT_EQ(object_->AVPropsGet(&video, &audio), S_OK);
  // The frames before the last were 16 wide, so 0 shows that the last frame replaced the record
  // and was not merged into it.
  EXPECT_EQ(video.nWidth, 0);
  EXPECT_EQ(audio.nSamplesPerSec, 48000);
  // Three stream names have passed, but none became the master or was registered as an input.
  EXPECT_EQ(object_->MasterNameGet().Length(), 0u);
  EXPECT_EQ(object_->InputsCountGet(), 0);

  // The stream "x" never sent a frame, and its end is forwarded all the same: one end per call,
  // three in all.
  for (const char16_t* stream : {u"video", u"audio", u"x"}) EXPECT_EQ(object_->MediaEnd(CComBSTR(stream), nullptr, 0), S_OK);
  EXPECT_EQ(receiver_->Ends(), 3);
}

TEST_F(PackerDirect, FlushIsForwardedAndWritesTheClassName) {
  corvane::test::LogCapture log;
  ASSERT_EQ(object_->Init(receiver_), S_OK);
  const size_t before = receiver_->Flushes().size();  // the receiver is flushed when it is set
  EXPECT_EQ(object_->MediaFlush(nullptr, nullptr, 1), S_OK);
  EXPECT_EQ(object_->MediaFlush(CComBSTR(u"video"), nullptr, 0), S_OK);
  const auto flushes = receiver_->Flushes();
  // Both calls get through, the one without a stream name as well as the named one, in order: 1
  // first, then 0.
  ASSERT_EQ(flushes.size(), before + 2);
  EXPECT_EQ(flushes[before], 1);
  EXPECT_EQ(flushes[before + 1], 0);
  EXPECT_TRUE(!log.Matching(u"PULSE FLUSH EVENT, FORWARD FLUSH").empty());
  EXPECT_TRUE(!log.Matching(u"IVxPackerImpl(").empty());
}

}  // namespace
}  // namespace packer_test
