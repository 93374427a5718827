/*
 * Checks the helper functions around the sender and the parts of the sender that the table, flow
 * and pacing tests leave aside. The first tests call the helpers directly on frames built for each
 * case: shifting packet times, filling in a track, reading the mask, marshalling and writing
 * statistics. The later ones send frames through CTestSender with TestPlugin as the callback, or
 * read the captured log lines. The last fixture works in a private namespace of named objects,
 * since sender names are reserved system-wide.
 */
#include <gtest/gtest.h>

#include "../Base/LogCapture.h"
#include "Classes/VxTransportUtils.h"
#include "XML/XMLProps.h"
#include "sender_objects.h"

namespace {

using namespace sender_test;
using corvane::test::LogCapture;

// The smallest 64-bit value stands for "no time stamp"; arithmetic must leave it alone.
constexpr LONGLONG kNoTime = static_cast<LONGLONG>(0x8000000000000000ull);

// COM promises a stable pointer only for IUnknown obtained through QueryInterface, so objects seen
// through different interfaces are compared this way. Null gives null.
CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

// Makes a packet whose time stamps count in units of num/den seconds. The result is null when the
// factory offers no allocator, so callers check it before use.
CComPtr<IQvPacket> MakePacket(LONG num, LONG den, LONGLONG dts, LONGLONG pts) {
  CComQIPtr<IQvBuffersAllocator> alloc(QvFactory_Get());
  CComPtr<IQvPacket> packet;
  if (!alloc) return packet;
  VX_STREAM_INFO stream{};
  stream.raTimeBase.nNum = num;
  stream.raTimeBase.nDen = den;
  VX_PACKET_INFO info{};
  info.llDts = dts;
  info.llPts = pts;
  alloc->QvBufferAllocPacket(&stream, &info, &packet);
  return packet;
}

VX_PACKET_INFO InfoOf(IQvPacket* packet) {
  VX_PACKET_INFO info{};
  packet->PacketInfoGet(&info);
  return info;
}

// The shift is given in 100 ns units and applied in each packet's own time base. 10000000 units
// are 1 s, which is 90000 ticks at 1/90000: 1000 becomes 91000 and 2000 becomes 92000.
TEST(SenderUtils, EncodedPacketsShiftInTheirTimeBase) {
  auto frame = MakeFrame(0);
  CComQIPtr<IQvSideData> side(frame);
  ASSERT_TRUE(side);
  auto video = MakePacket(1, 90000, 1000, 2000);
  auto noPts = MakePacket(1, 90000, 1000, kNoTime);
  auto other = MakePacket(1, 90000, 1000, 2000);
  auto noBase = MakePacket(0, 0, 5, 6);
  ASSERT_TRUE(video && noPts && other && noBase);
  side->QvObjSet(CComBSTR(u"v0.encoded_packet"), video);
  side->QvObjSet(CComBSTR(u"a.encoded_packet"), noPts);
  // The name lacks the ".encoded_packet" ending, which is what selects a packet for the shift.
  side->QvObjSet(CComBSTR(u"plain_packet"), other);
  side->QvObjSet(CComBSTR(u"x.encoded_packet"), noBase);
  // The refused call must leave the packets alone; the values below show one shift, not two.
  EXPECT_HR(E_INVALIDARG, EncodedPacketsTimeShift(frame, kNoTime));
  EXPECT_HR(S_OK, EncodedPacketsTimeShift(frame, 10000000));
  EXPECT_EQ(InfoOf(video).llDts, 91000);
  EXPECT_EQ(InfoOf(video).llPts, 92000);
  EXPECT_EQ(InfoOf(noPts).llDts, 91000);
  // A time stamp that is not set stays that way instead of becoming a huge negative time.
  EXPECT_EQ(InfoOf(noPts).llPts, kNoTime);
  EXPECT_EQ(InfoOf(other).llDts, 1000);  // not an encoded packet by name
  // Without a usable time base the shift is added as it is: 5 + 10000000.
  EXPECT_EQ(InfoOf(noBase).llDts, 10000005);
}

TEST(SenderUtils, FillMissingTracks) {
  VX_AV_PROPS wanted = frames::AVProps(eQvCC_UYVY, 1920, 1080, 2);
  // Video only, 40 ms: 1920 samples x 2 channels x 2 bytes of silence.
  auto videoOnly = MakeFrame(0, 0, 0);
  CComPtr<IVxFrame_I> result;
  ASSERT_HR(S_OK, FrameFillMissingTracks(videoOnly, &wanted, &result));
  LONG cbAudio = 0;
  VX_AV_PROPS silent{};
  result->FrameAllGet_I(nullptr, &silent, nullptr, &cbAudio, nullptr, nullptr);
  EXPECT_EQ(cbAudio, 7680);
  // With the loudness record of that silence.
  ASSERT_EQ(silent.ancData.audOutput.nValidChannels, 2);
  // Written as a negated comparison so that minus infinity and NaN pass as silence too; a plain "<
  // -200" would fail for NaN.
  for (int c = 0; c < 2; ++c) EXPECT_FALSE(silent.ancData.audOutput.arrRMS[c] >= -200);
  // Complete frames come back as themselves.
  CComPtr<IVxFrame_I> same;
  auto full = MakeFrame(0);
  ASSERT_HR(S_OK, FrameFillMissingTracks(full, &wanted, &same));
  // The two pointers have different interface types, so their identities are compared.
  EXPECT_EQ(Identity(same).p, Identity(full).p);
  // Audio only gets a new frame with the wanted video, the same audio and time.
  VX_AV_PROPS audioProps = frames::AVProps(eQvCC_UYVY, 0, 0, 2);
  // Emptied completely, because the helper was given a pixel format along with the zero size.
  audioProps.vidProps = VX_VID_PROPS{};
  CComPtr<IQvFrame> audioOnly = frames::MakeFrame(audioProps, 1920);
  VX_TIME t{};
  // An uneven start that no default would give, so the check below proves the time was carried
  // over.
  t.rtStartTime = 1234;
  t.rtEndTime = 1234 + 400000;
  audioOnly->QvTimeSet(&t);
  CComPtr<IVxFrame_I> filled;
  ASSERT_HR(S_OK, FrameFillMissingTracks(audioOnly, &wanted, &filled));
  VX_TIME ft{};
  VX_AV_PROPS fp{};
  LONG fa = 0;
  filled->FrameAllGet_I(&ft, &fp, nullptr, &fa, nullptr, nullptr);
  EXPECT_EQ(fp.vidProps.nWidth, 1920);
  // 1920 samples x 2 channels x 2 bytes: the length of the audio that came in.
  EXPECT_EQ(fa, 1920 * 4);
  EXPECT_EQ(ft.rtStartTime, 1234);
  // Nothing valid wanted: S_FALSE, result untouched.
  VX_AV_PROPS none{};
  CComPtr<IVxFrame_I> untouched;
  EXPECT_HR(S_FALSE, FrameFillMissingTracks(full, &none, &untouched));
  EXPECT_EQ(untouched, nullptr);
  // The sender is a COM object but not a frame, which is an error and not the S_FALSE used when
  // nothing is wanted.
  EXPECT_HR(E_UNEXPECTED, FrameFillMissingTracks(sender_test::MakeSender()->GetUnknown(), &wanted, &untouched));
}

TEST(SenderUtils, MaskMarshalAndStat) {
  auto frame = MakeFrame(0);
  CComPtr<IVxFrame_I> mask;
  // A frame without a mask gives an error code, so callers can't take it for success with a null
  // result.
  EXPECT_HR(static_cast<HRESULT>(0x80070490), FrameMaskGet(frame, &mask));
  // The mask is an ordinary frame kept in the side data under the name "mask".
  CComQIPtr<IQvSideData>(frame)->QvObjSet(CComBSTR(u"mask"), MakeFrame(0));
  EXPECT_HR(S_OK, FrameMaskGet(frame, &mask));
  EXPECT_NE(mask, nullptr);

  auto receiver = TestReceiver::Make();
  CComPtr<IStream> stream;
  EXPECT_HR(E_INVALIDARG, CoMarshalToStream(nullptr, &stream));
  EXPECT_HR(E_POINTER, CoMarshalToStream(receiver, nullptr));
  ASSERT_HR(S_OK, CoMarshalToStream(receiver, &stream));
  CComPtr<IVxReceiver_I> back;
  EXPECT_HR(E_INVALIDARG, CoUnmarshalFromStream(nullptr, &back));
  ASSERT_HR(S_OK, CoUnmarshalFromStream(stream, &back));
  // Marshalled and unmarshalled in the same place, the stream gives back the original pointer and
  // not a proxy.
  EXPECT_EQ(back.p, static_cast<IVxReceiver_I*>(receiver));

  XMLNodePtr stat = XMLParse::XMLNodeNew(u"stat");
  EXPECT_TRUE(StatActiveFrcAudioOnly(stat));
  EXPECT_EQ(XMLParse::PropsStrGetBuf(stat, u"active_frc"), std::u16string_view(u"audio_only_convert"));
  // Without a node there is nowhere to write the value, and the result is false.
  EXPECT_FALSE(StatActiveFrcAudioOnly(XMLNodePtr()));
}

// ---- sender: callbacks, log lines, preview, names ----

class TestPlugin final : public CRefCounted<TestPlugin, IVxPlugin> {
 public:
  STDMETHOD(OnMediaReceive)(LONGLONG user, IUnknown*, IUnknown*, IUnknown** result) override {
    // Recorded first, so a frame that the callback stops is counted as well.
    m_users.push_back(user);
    // The temporary CComPtr adds a reference and Detach hands it to the caller. m_pReplace keeps
    // its own, so the same frame can be given out again on the next call.
    if (m_pReplace && result) *result = CComPtr<IUnknown>(m_pReplace).Detach();
    return m_hr;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }

  HRESULT m_hr = S_OK;
  CComPtr<IUnknown> m_pReplace;
  std::vector<LONGLONG> m_users;

 private:
  friend CRefCounted;  // Make
  TestPlugin() = default;
};

class SenderMore : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = MakeSender();
    sender_->Set(u"rate_control", u"0");
  }
  void TearDown() override {
    if (sender_) {
      // The list holds the callbacks still registered when a test ends, also when an ASSERT leaves
      // it early. They are taken out before the sender is released.
      for (auto& p : plugins_) sender_->SenderCallbackRemove(p);
      sender_.Release();
    }
  }
  CComPtr<CComObject<CTestSender>> sender_;
  std::vector<CComPtr<TestPlugin>> plugins_;
};

TEST_F(SenderMore, CallbacksSeeFramesFirstAndCanStopOrReplaceThem) {
  auto receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Add(receiver, u"out"));
  auto plugin = TestPlugin::Make();
  plugins_.push_back(plugin);
  // A receiver has no plug-in interface and is turned away.
  EXPECT_HR(E_NOINTERFACE, sender_->SenderCallbackAdd(receiver, 1));
  EXPECT_HR(S_OK, sender_->SenderCallbackAdd(plugin, 1));
  EXPECT_HR(S_OK, sender_->SenderCallbackAdd(plugin, 7));  // same plug-in: the last value stays
  EXPECT_EQ(sender_->m_mapCallback.GetSize(), 1);
  ASSERT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(0), eVxSP_Normal, eVxIM_Ordinary));
  ASSERT_EQ(plugin->m_users.size(), 1u);
  // The second registration replaced the value 1, and the plug-in is called once per frame, not
  // twice.
  EXPECT_EQ(plugin->m_users[0], 7);
  // A replacement frame is what the receivers get.
  plugin->m_pReplace = MakeFrame(777);
  ASSERT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(400000), eVxSP_Normal, eVxIM_Ordinary));
  ASSERT_EQ(receiver->Received().size(), 2u);
  EXPECT_EQ(receiver->Received()[1].start, 777);
  // S_FALSE stops the frame.
  plugin->m_hr = S_FALSE;
  // m_pReplace is still set here, so S_FALSE stops the frame even when the callback also supplies
  // a replacement.
  EXPECT_HR(S_FALSE, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(800000), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_EQ(receiver->Received().size(), 2u);
  EXPECT_HR(S_OK, sender_->SenderCallbackRemove(plugin));
  EXPECT_HR(static_cast<HRESULT>(0x80070002), sender_->SenderCallbackRemove(plugin));
  // The plug-in is already out of the sender, so TearDown has nothing to remove for it.
  plugins_.clear();
}

// The three attaches to "out" take the three paths in turn: a new channel, the same receiver
// again, and a switch to another receiver.
TEST_F(SenderMore, AttachLogLines) {
  LogCapture log;
  auto a = TestReceiver::Make();
  auto b = TestReceiver::Make();
  sender_->Add(a, u"out");
  // The same receiver again must not log a second "CREATE NEW" or a switch.
  sender_->Add(a, u"out");
  sender_->Add(b, u"out", u"rate_control=0");
  sender_->SenderChannelRemove(CComBSTR(u"nope"));
  EXPECT_EQ(log.Matching(u"::SenderChannelAdd( ").size() >= 3, true);
  EXPECT_EQ(log.Matching(u"CREATE NEW Index:0").size(), 1u);
  EXPECT_EQ(log.Matching(u"- SAME RECEIVER").size(), 1u);
  EXPECT_EQ(log.Matching(u"WARNING !!! ").size(), 1u);
  EXPECT_EQ(log.Matching(u"SWITCH TO NEW (from:").size(), 1u);
  // The first two attaches have no text and so drive the rate; the third turns that off.
  EXPECT_EQ(log.Matching(u"- SET HAVE RECIEVERS").size(), 2u);  // not for rate_control=0
  EXPECT_EQ(log.Matching(u"::SenderChannelRemove( nope ) - NOT FOUND").size(), 1u);
  for (const auto& l : log.Lines()) EXPECT_EQ(l.source, "Include\\Classes\\VxTransportBase");
}

// Three sends with different modes, told apart by m_nPuts for the pull source and by the lists of
// the two receivers.
TEST_F(SenderMore, PreviewOnlyModeServesThePreviewWithoutPullSourceOrPacing) {
  auto out = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Add(out, u"out"));
  // A preview channel whose receiver has no preview interface counts as disabled.
  auto preview = TestReceiver::Make();
  ASSERT_HR(S_OK, sender_->Add(preview, u"_preview_"));
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(0), eVxSP_PreviewOnly, eVxIM_Ordinary));
  // The mode bypasses both the pull source and the ordinary channel, yet the send answers S_OK.
  EXPECT_EQ(sender_->m_nPuts.load(), 0);
  EXPECT_TRUE(out->Received().empty());
  EXPECT_TRUE(preview->Received().empty());
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(0), eVxSP_Normal, eVxIM_Ordinary));
  EXPECT_EQ(sender_->m_nPuts.load(), 1);
  EXPECT_EQ(out->Received().size(), 1u);
  // A normal send does not fall back to MediaReceive for the "_preview_" channel either.
  EXPECT_TRUE(preview->Received().empty());
  // An internal object with a negative mode feeds the pull source only.
  EXPECT_HR(S_OK, sender_->Sender_SendMedia(sender_->GetUnknown(), MakeFrame(400000), eVxSP_Normal, eVxIM_SourceOnly));
  // The pull source got its second frame while "out" stays at one.
  EXPECT_EQ(sender_->m_nPuts.load(), 2);
  EXPECT_EQ(out->Received().size(), 1u);
}

// Names in a private namespace of named objects.
class SenderNames : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    // The private namespace must exist before the sender is made, so that names are reserved
    // inside it; TearDown releases the sender before the namespace goes.
    PrivateEnvTest::SetUp();
    sender_ = MakeSender();
  }
  void TearDown() override {
    sender_.Release();
    PrivateEnvTest::TearDown();
  }
  CComPtr<CComObject<CTestSender>> sender_;
};

TEST_F(SenderNames, AreReservedSystemWide) {
  CComBSTR name(u"sender-name-test");
  // With true the name is wanted exactly as given; with false it may be changed to a free one.
  ASSERT_HR(S_OK, sender_->SenderNameSet(&name, true));
  CComBSTR got;
  EXPECT_HR(S_OK, sender_->SenderNameGet(&got));
  EXPECT_EQ(std::u16string(got.m_str), u"sender-name-test");
  auto other = MakeSender();
  CComBSTR same(u"sender-name-test");
  // An exact name that another sender holds is refused, not altered.
  EXPECT_HR(static_cast<HRESULT>(0x80070050), other->SenderNameSet(&same, true));
  CComBSTR unique(u"sender-name-test");
  EXPECT_HR(S_OK, other->SenderNameSet(&unique, false));
  // The BSTR is in and out: the name in use gets the suffix "-001", and the caller reads the final
  // name from the same variable.
  EXPECT_EQ(std::u16string(unique.m_str), u"sender-name-test-001");
  EXPECT_HR(E_POINTER, sender_->SenderNameGet(nullptr));
}

}  // namespace
