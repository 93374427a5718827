/*
 * Sends frames through a running proxy object with Receive and checks what comes out at its ends:
 * receivers on its sender, a pull reader, and the list of frames it delivered. On the way a frame
 * may be converted, then passes the plug-ins and the sender. The conversion itself is scripted:
 * tests set its result and output count in the object's fields, then read back the call counters,
 * last arguments and statistics it recorded. Later tests cover end and flush calls,
 * internal-receiver mode and name registration. Settings must be in place before the Receive they
 * are meant to affect.
 */
#include <gtest/gtest.h>

#include "../Base/LogCapture.h"

#include "plugins_objects.h"
#include "proxy_objects.h"
#include "sender_objects.h"

namespace {

using proxy_test::CProxyObject;
using proxy_test::MakeFrame;
using proxy_test::MakeObject;
using proxy_test::TimeOf;
using sender_test::TestReceiver;

// What MediaEnd and MediaFlush answer when the sender passed in is not the one given to PackerSet.
constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);

// Gives each test its own started object, so counters, statistics and settings begin fresh and
// tests can compare absolute counts.
class ProxyPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_ = MakeObject();
    ASSERT_TRUE(obj_);
    ASSERT_EQ(obj_->ObjectStart(nullptr), S_OK);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the object may still be
    // null here.
    if (obj_) obj_->ObjectClose();
  }
  // A pull reader of the object, made before frames flow.
  void ReaderOpen() {
    CComPtr<IUnknown> none;
    // The result is ignored: no frame has arrived yet, and the call matters only because it makes
    // the reader exist before the first Receive.
    obj_->Source_FrameGet(&none, 0, nullptr);
  }
  CComPtr<IUnknown> Pull() {
    CComPtr<IUnknown> frame;
    // The HRESULT is dropped, so a null return is the only sign that no frame came; callers must
    // check it before using the frame.
    obj_->Source_FrameGet(&frame, 10000000, nullptr);
    return frame;
  }

  CComPtr<CComObject<CProxyObject>> obj_;
};

TEST_F(ProxyPathTest, FramesReachReceiverAndReaderThroughConversionAndPlugins) {
  auto receiver = TestReceiver::Make();
  INT sending = 0;
  ASSERT_EQ(obj_->SenderChannelAdd(receiver, CComBSTR(u"out"), nullptr, &sending), S_OK);
  ReaderOpen();
  obj_->Set(u"qvconverter.enabled", u"true");
  // Zero is S_OK, so the scripted conversion counts as done and its output goes on instead of the
  // input frame.
  obj_->m_hrConvert = 0;

  for (int i = 0; i < 3; ++i) ASSERT_EQ(obj_->Receive(MakeFrame(i * 400000, (i + 1) * 400000)), S_OK);
  EXPECT_EQ(obj_->m_nConverts.load(), 3);
  // Pulling starts only after all three frames went in, so the reader has to queue them and give
  // them back in order: 0, 400000, 800000.
  for (int i = 0; i < 3; ++i) {
    CComPtr<IUnknown> pulled = Pull();
    ASSERT_TRUE(pulled) << i;
    EXPECT_EQ(TimeOf(pulled).rtStartTime, i * 400000);
  }
  const auto got = receiver->Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].start, 800000);
  EXPECT_TRUE(got[0].audio);

  // Output frames per input frame: one here, while the test that sets m_nConvertOut to 2 expects
  // "2".
  EXPECT_EQ(obj_->Stat(u"qvconvert.deq"), u"1");
  // rfind from position 0 matches only at the start, so this is a prefix test; the measured time
  // after it varies from run to run.
  EXPECT_EQ(obj_->Stat(u"qvconvert.time").rfind(u"Avg:", 0), 0u);
  EXPECT_NE(obj_->Stat(u"qvconvert.video").find(u"->"), std::u16string::npos);
  EXPECT_NE(obj_->Stat(u"qvconvert.audio").find(u"->"), std::u16string::npos);
  EXPECT_NE(obj_->Stat(u"plugins.count"), u"(absent)");
  EXPECT_NE(obj_->Stat(u"plugins.perf"), u"(absent)");

  // Conversion off: the frame passes as it is and the statistics say so.
  obj_->Set(u"qvconverter.enabled", u"false");
  ASSERT_EQ(obj_->Receive(MakeFrame(1200000, 1600000)), S_OK);
  // Still 3: the fourth frame was never offered to the conversion. The entries of the earlier
  // conversions must also go, or the statistics would describe a frame that was not converted.
  EXPECT_EQ(obj_->m_nConverts.load(), 3);
  EXPECT_EQ(obj_->Stat(u"qvconvert.time"), u"no_conversion");
  EXPECT_EQ(obj_->Stat(u"qvconvert.deq"), u"(absent)");
  EXPECT_EQ(obj_->Stat(u"qvconvert.video"), u"(absent)");
  EXPECT_EQ(receiver->Received().size(), 4u);
}

TEST_F(ProxyPathTest, ASourceObjectsFramesPassThePluginsToTheReceiver) {
  // source (a sender object) -> proxy object -> its plug-in -> its sender -> receiver
  auto source = sender_test::MakeSender();
  source->Set(u"rate_control", u"0");
  ASSERT_EQ(source->Add(obj_->GetUnknown(), u"in"), S_OK);
  auto receiver = TestReceiver::Make();
  ASSERT_EQ(obj_->SenderChannelAdd(receiver, CComBSTR(u"out"), nullptr, nullptr), S_OK);
  plugins_test::Journal journal;
  CComPtr<plugins_test::TestPlugin> plugin = plugins_test::TestPlugin::Make(u"P", &journal);
  ASSERT_EQ(obj_->PluginsAdd(plugin->Unk(), 7), S_OK);

  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(source->Sender_SendMedia(source->GetUnknown(), MakeFrame(i * 400000, (i + 1) * 400000), eVxSP_Normal,
                                       eVxIM_Ordinary),
              S_OK);
  const auto got = receiver->Received();
  // Four entries right after the loop show that each frame reached the receiver before its
  // Sender_SendMedia call returned or soon enough to be seen here; nothing waits.
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].start, i * 400000);
  EXPECT_EQ(journal.Of(u"receive").size(), 4u);
  const auto sent = obj_->Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(plugins_test::Trail(sent[3]), u"P");  // what the receiver got is the plug-in's frame
  // This test never switches the converter on, so frames pass as they are, yet they still go
  // through the plug-in.
  EXPECT_EQ(obj_->Stat(u"qvconvert.time"), u"no_conversion");
  EXPECT_EQ(obj_->Stat(u"plugins.count"), u"1");
  source->SenderClearMap();
}

TEST_F(ProxyPathTest, ConvertedFramesGoInOrderAndAFailureDropsTheRest) {
  obj_->Set(u"qvconverter.enabled", u"true");
  obj_->m_hrConvert = 0;
  // One input now yields two outputs that share its time: 0 to 400000 becomes frames starting at 0
  // and 200000.
  obj_->m_nConvertOut = 2;
  ASSERT_EQ(obj_->Receive(MakeFrame(0, 400000)), S_OK);
  auto proxied = obj_->Proxied();
  ASSERT_EQ(proxied.size(), 2u);
  EXPECT_EQ(TimeOf(proxied[0]).rtStartTime, 0);
  EXPECT_EQ(TimeOf(proxied[1]).rtStartTime, 200000);
  EXPECT_EQ(obj_->Stat(u"qvconvert.deq"), u"2");

  // The first delivery fails: the second frame is never delivered and the failure comes back.
  obj_->m_hrProxyFailAt = obj_->m_nProxyCalls.load() + 1;
  EXPECT_EQ(obj_->Receive(MakeFrame(400000, 800000)), E_FAIL);
  // Two frames from the first Receive plus the one whose delivery failed: the test object records
  // a frame even when it answers with a failure. A count of 4 would mean the second half was sent
  // after the error.
  EXPECT_EQ(obj_->Proxied().size(), 3u);
}

TEST_F(ProxyPathTest, ConversionFailureOrNoNeedPassesTheFrameUnconverted) {
  obj_->Set(u"qvconverter.enabled", u"true");
  struct Case {
    HRESULT convert;
    int statGets;
  };
  // Result 1 is a success code that says no conversion was needed, and statistics are read once
  // for it; after a real failure they are not read at all. Receive returns S_OK in each case, so a
  // failed conversion does not stop the stream.
  const Case cases[] = {{1, 1}, {E_FAIL, 0}, {E_OUTOFMEMORY, 0}};
  for (const Case& c : cases) {
    // A new capture for each case, so the single expected log line belongs to this case alone.
    corvane::test::LogCapture log;
    obj_->m_hrConvert = c.convert;
    const int gets = obj_->m_nStatGets.load();
    CComPtr<IQvFrame> frame = MakeFrame(0, 400000);
    const size_t before = obj_->Proxied().size();
    EXPECT_EQ(obj_->Receive(frame), S_OK);
    auto proxied = obj_->Proxied();
    ASSERT_EQ(proxied.size(), before + 1);
    EXPECT_TRUE(proxied.back().IsEqualObject(frame));  // the input frame itself goes on
    EXPECT_EQ(obj_->Stat(u"qvconvert.time"), u"no_conversion");
    EXPECT_EQ(obj_->m_nStatGets.load() - gets, c.statGets) << std::hex << c.convert;
    EXPECT_EQ(log.Matching(u"Format_Convert(").size(), 1u) << std::hex << c.convert;
  }
}

TEST_F(ProxyPathTest, ConversionRateAndTarget) {
  obj_->Set(u"qvconverter.enabled", u"true");
  VX_VID_PROPS convert{};
  convert.fccType = eQvCC_UYVY;
  convert.nWidth = 32;
  convert.nHeight = 16;
  convert.dblRate = 50.0;
  // Width, height and rate set here should turn up unchanged in m_lastTarget, which holds what the
  // last conversion call was given.
  ASSERT_EQ(obj_->FormatVideoSet(eQvT_Convert, &convert), S_OK);
  obj_->PlayRateSet(2.0);
  // (The frames go on unconverted to a converter whose slot hook the test object leaves out, so
  // the results of the calls are not looked at here.)

  // The play rate goes to the conversion, with the Convert format as the target.
  obj_->Receive(MakeFrame(0, 400000));
  EXPECT_DOUBLE_EQ(obj_->m_lastRate, 2.0);
  EXPECT_EQ(obj_->m_lastTarget.vidProps.nWidth, 32);
  EXPECT_DOUBLE_EQ(obj_->m_lastTarget.vidProps.dblRate, 50.0);
  EXPECT_FALSE(obj_->m_lastForce);

  // A reader that applied the rate already: converted at 1.0.
  CComPtr<IQvFrame> read = MakeFrame(400000, 800000);
  // Slightly off the play rate of 2.0 on purpose: the match allows a small difference, so 2.005
  // still counts as the same rate already applied.
  double rate = 2.005;
  LONGLONG bits;
  // The side data slot takes a 64-bit integer. Copying the bytes keeps the exact double, where a
  // cast would cut 2.005 down to 2.
  std::memcpy(&bits, &rate, sizeof bits);
  SideDataDataSet(read, u"reader_rate", bits, 0);
  obj_->Receive(read);
  EXPECT_DOUBLE_EQ(obj_->m_lastRate, 1.0);

  // A pause frame keeps its rate: no rate or format change, rate 1.0.
  obj_->Receive(MakeFrame(800000, 1200000, eQvF_Pause));
  EXPECT_DOUBLE_EQ(obj_->m_lastRate, 1.0);
  // Only the target's rate is cleared to 0; the width of 32 checked next shows that the picture
  // size still follows the Convert format.
  EXPECT_DOUBLE_EQ(obj_->m_lastTarget.vidProps.dblRate, 0.0);
  EXPECT_EQ(obj_->m_lastTarget.vidProps.nWidth, 32);

  obj_->Set(u"force_conversion", u"1");
  obj_->Receive(MakeFrame(1200000, 1600000));
  EXPECT_TRUE(obj_->m_lastForce);
  // One conversion call for each of the four frames, the pause frame included.
  EXPECT_EQ(obj_->m_nConverts.load(), 4);
}

TEST_F(ProxyPathTest, ConversionTakesThePictureWithTheObjectsGeometry) {
  obj_->Set(u"qvconverter.enabled", u"true");
  obj_->Set(u"crop", u"4px 0 4px 0");
  obj_->m_hrConvert = 0;
  ASSERT_EQ(obj_->Receive(MakeFrame(0, 400000)), S_OK);
  const auto proxied = obj_->Proxied();
  ASSERT_EQ(proxied.size(), 1u);
  VX_AV_PROPS props{};
  LONG samples = 0;
  CComQIPtr<IQvFrame>(proxied[0])->QvAVPropsGet(&props, &samples);
  // The crop is applied before the conversion result is delivered, and it touches the picture
  // only: the audio keeps its 1920 samples, which over 40 ms is 48000 a second.
  EXPECT_EQ(props.vidProps.nWidth, 8);
  EXPECT_EQ(props.vidProps.nHeight, 8);
  EXPECT_EQ(samples, 1920);
}

TEST_F(ProxyPathTest, InternalReceiverConvertsOnlyWhenAsked) {
  struct Case {
    INT mode;
    const char16_t* enabled;
    const char16_t* internal;
    bool converts;
  };
  // In modes 0 and -1 the enabled setting decides alone. In mode 1 both settings must be true: the
  // third row lacks the internal one and the fifth lacks the general one, so neither converts.
  const Case cases[] = {
      {0, u"false", u"false", false}, {0, u"true", u"false", true},  {1, u"true", u"false", false},
      {1, u"true", u"true", true},    {1, u"false", u"true", false}, {-1, u"true", u"false", true},
  };
  for (const Case& c : cases) {
    obj_->InternalReceiverSet(c.mode);
    obj_->Set(u"qvconverter.enabled", c.enabled);
    obj_->Set(u"internal.convert_frame", c.internal);
    // The rows share one object, so each compares the counter with its value just before, and sets
    // all three inputs again.
    const int before = obj_->m_nConverts.load();
    obj_->Receive(MakeFrame(0, 400000));
    EXPECT_EQ(obj_->m_nConverts.load() - before, c.converts ? 1 : 0) << c.mode << " " << (c.enabled[0] == u't');
  }
}

TEST_F(ProxyPathTest, TextureFrameIsOfferedToTheConversionEvenWhenItIsOff) {
  obj_->Set(u"qvconverter.enabled", u"false");
  VX_AV_PROPS props = corvane::test::active::Props(25.0);
  props.vidProps = VX_VID_PROPS{};  // no picture of its own: the frame keeps the texture mark
  CComPtr<IQvFrame> frame = corvane::test::active::Frame(props, 0, 400000, 0, 1920);
  LONG samples = 0;
  frame->QvAVPropsGet(&props, &samples);
  props.vidProps.eGPUFlags = eGTF_GPU_BGRA32;
  frame->QvAVPropsSet(&props, CComBSTR(u"override"));
  frame->QvAVPropsGet(&props, &samples);
  // Checks that the frame kept the texture mark; without it the frame would be an ordinary one and
  // the count below would prove nothing about textures.
  ASSERT_EQ(props.vidProps.eGPUFlags, eGTF_GPU_BGRA32);
  obj_->Receive(frame);
  EXPECT_EQ(obj_->m_nConverts.load(), 1);
  obj_->Receive(MakeFrame(400000, 800000));  // a CPU frame is not
  EXPECT_EQ(obj_->m_nConverts.load(), 1);
}

TEST_F(ProxyPathTest, LiveFramesArePacedOtherFramesResetTheTimer) {
  obj_->Set(u"qvconverter.enabled", u"true");
  obj_->m_hrConvert = 0;
  ASSERT_EQ(obj_->Receive(MakeFrame(0, 400000, eQvF_Live)), S_OK);
  EXPECT_NE(obj_->Stat(u"qvconvert.rc_wait"), u"(absent)");
  EXPECT_NE(obj_->Stat(u"qvconvert.rc_sync_avg"), u"(absent)");  // the first slot anchors the grid
  EXPECT_NE(obj_->Stat(u"qvconvert.rc_sync_last"), u"(absent)");
  // The converter is still on; this frame differs in lacking the live flag, and that alone must
  // remove the pacing entries left by the frame before.
  ASSERT_EQ(obj_->Receive(MakeFrame(400000, 800000)), S_OK);
  for (const char16_t* key : {u"qvconvert.rc_wait", u"qvconvert.rc_sync_avg", u"qvconvert.rc_sync_last"})
    EXPECT_EQ(obj_->Stat(key), u"(absent)") << std::string(key, key + 20);
}

TEST_F(ProxyPathTest, EndAndFlushFromAnInvalidSenderAreRefused) {
  auto receiver = TestReceiver::Make();
  ASSERT_EQ(obj_->SenderChannelAdd(receiver, CComBSTR(u"out"), nullptr, nullptr), S_OK);
  auto valid = TestReceiver::Make();
  auto other = TestReceiver::Make();
  ASSERT_EQ(obj_->PackerSet(0, nullptr, valid, CComBSTR(u"proxy")), S_OK);
  EXPECT_EQ(obj_->MediaEnd(CComBSTR(u"video"), other, 0), kOutOfSync);
  EXPECT_EQ(obj_->MediaFlush(CComBSTR(u"video"), other, 1), kOutOfSync);
  // A refused end must stop at the object: its own receiver hears nothing.
  EXPECT_TRUE(receiver->Ends().empty());
  EXPECT_EQ(obj_->PassStateGet(), VX_PLAY);  // the refused flush changed nothing

  // The valid sender's end reaches the receivers; its flush skips to the next break.
  EXPECT_EQ(obj_->MediaFlush(CComBSTR(u"video"), valid, 1), S_OK);
  EXPECT_EQ(obj_->PassStateGet(), VX_SKIP_REST);
  // The skip state set by the flush holds back frames, not the end, which still gets through to
  // the receiver.
  EXPECT_EQ(obj_->MediaEnd(CComBSTR(u"video"), valid, 0), S_OK);
  EXPECT_EQ(receiver->Ends().size(), 1u);
}

// A flush's begin and its end reach the converter as such: while its thread runs, its flush event
// is set from the one to the other.
TEST_F(ProxyPathTest, AFlushsBeginAndEndReachTheConverter) {
  auto valid = TestReceiver::Make();
  ASSERT_EQ(obj_->PackerSet(0, nullptr, valid, CComBSTR(u"proxy")), S_OK);
  obj_->Set(u"active_frc", u"1");
  obj_->Set(u"object::crop", u"0,0,8,8");
  // The sender is passed along because PackerSet named a valid one, and frames from another sender
  // would be refused as out of sync. The first frame is marked as a break.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(obj_->Receive(MakeFrame(i * 400000, (i + 1) * 400000, i ? 0 : eQvF_Break), valid), S_OK);
  // The flush event follows the flush only while the converter's thread runs, so the checks below
  // depend on this.
  ASSERT_EQ(obj_->ThreadState(), eVxTS_Running);
  // A zero timeout makes the wait return at once, so this reads the event's state without
  // blocking.
  const auto isSet = [&] { return WaitForSingleObject(obj_->FlushEvent(), 0) == WAIT_OBJECT_0; };
  EXPECT_EQ(obj_->MediaFlush(CComBSTR(u"video"), valid, 1), S_OK);
  EXPECT_TRUE(isSet());
  EXPECT_EQ(obj_->MediaFlush(CComBSTR(u"video"), valid, 0), S_OK);
  EXPECT_FALSE(isSet());
}

TEST_F(ProxyPathTest, InternalReceiverEndAnswersThePackersResult) {
  auto receiver = TestReceiver::Make();
  ASSERT_EQ(obj_->SenderChannelAdd(receiver, CComBSTR(u"out"), nullptr, nullptr), S_OK);
  auto inner = TestReceiver::Make();
  ASSERT_EQ(obj_->Init(inner), S_OK);  // a receiver on the packer: internal-receiver mode
  EXPECT_EQ(obj_->InternalReceiverGet(), 1);
  // No sender was named with PackerSet here, so a null sender is accepted.
  EXPECT_EQ(obj_->MediaEnd(nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(inner->Ends().size(), 1u);     // through the packer input
  EXPECT_EQ(receiver->Ends().size(), 1u);  // and the sender
  // A stopped packer input answers VFW_E_NOT_RUNNING; the sender is still told.
  obj_->Close();
  EXPECT_EQ(obj_->MediaEnd(CComBSTR(u"video"), nullptr, 0), static_cast<HRESULT>(0x80040226));
  EXPECT_EQ(receiver->Ends().size(), 2u);
}

TEST_F(ProxyPathTest, SenderSlotsOfTheObject) {
  VX_AV_PROPS input{};
  input.vidProps.fccType = eQvCC_UYVY;
  input.vidProps.nWidth = 64;
  input.vidProps.nHeight = 32;
  input.vidProps.dblRate = 25.0;
  input.audProps = {2, 48000, 16, 0};
  VX_AV_PROPS output{};
  obj_->_FormatUpdate(&input, &output);
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  // Either pointer may be null, so a caller can ask for video or audio alone; both come from the
  // input format given to _FormatUpdate.
  EXPECT_EQ(obj_->SenderFormatGet(&video, nullptr), S_OK);
  EXPECT_EQ(video.nWidth, 64);
  EXPECT_EQ(obj_->SenderFormatGet(nullptr, &audio), S_OK);
  EXPECT_EQ(audio.nChannels, 2);
  EXPECT_EQ(obj_->ProxySetSyncSource(nullptr), S_FALSE);

  EXPECT_EQ(obj_->SenderNameRegister(nullptr, 0), E_INVALIDARG);
  // A real BSTR is needed because the call takes its address and could replace the text; the test
  // owns whatever it holds afterwards and frees it at the end.
  BSTR name = SysAllocString(u"ProxyPathTest.Name");
  ASSERT_EQ(obj_->SenderNameRegister(&name, 1), S_OK);
  EXPECT_EQ(std::u16string(name), u"ProxyPathTest.Name");
  CComBSTR held;
  obj_->SenderNameGet(&held);
  EXPECT_EQ(std::u16string(held.m_str), u"ProxyPathTest.Name");
  // Taken exactly by another object: refused, the caller's text left as it was.
  auto second = MakeObject();
  BSTR same = SysAllocString(u"ProxyPathTest.Name");
  // The first object is still alive and holds the name, which is what makes this request collide.
  EXPECT_EQ(second->SenderNameRegister(&same, 1), static_cast<HRESULT>(0x80070050));
  EXPECT_EQ(std::u16string(same), u"ProxyPathTest.Name");
  // A refused registration leaves the string with the caller, so it is freed here just like the
  // accepted one.
  SysFreeString(same);
  SysFreeString(name);
}

}  // namespace
