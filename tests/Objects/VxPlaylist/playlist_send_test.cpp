// The playlist's send step: a wrong sender's frame goes nowhere, list time moves carried encoded
// packets along, checksums follow "cs.path", statistics count what is sent, and "output.enabled"
// false keeps the frame back.
#include "FakeListTest.h"
#include "Base/VxPathText.h"

namespace {

using namespace play_test;

// Holds the two shortcuts the tests share. SendOut enters the send step itself instead of a
// receive call, so each test sees that step's own HRESULT and chooses which sender the frame
// claims to come from.
class SendStepTest : public FakeListTest {
 protected:
  // Times are in units of 100 ns, so 400000 is the 40 ms of one frame at 25 fps, and frames at 0
  // and 400000 join without a gap.
  CComPtr<IQvFrame> FrameAt(LONGLONG start) {
    return corvane::test::active::Frame(corvane::test::active::Props(25.0), start, start + 400000);
  }
  HRESULT SendOut(IUnknown* sender, IUnknown* frame) { return playlist->MediaSend_I(u"ch", sender, frame); }
};

TEST_F(SendStepTest, AWrongSendersFrameIsNotDelivered) {
  Item(u"a");
  Item(u"b");
  Start();
  // Item a is current after the start, so b's sender is the wrong one. The refusal is a failure
  // code, unlike the S_FALSE that a disabled output gives.
  EXPECT_HR(static_cast<HRESULT>(0x80040203), SendOut(Sender(1), FrameAt(0)));
  EXPECT_EQ(0u, output->Count());
  // The same frame time passes with a's sender, which shows that the sender alone caused the
  // refusal.
  EXPECT_HR(S_OK, SendOut(Sender(0), FrameAt(0)));
  EXPECT_EQ(1u, output->Count());
}

TEST_F(SendStepTest, TheListOffsetMovesEncodedPacketsInTheirTimeBase) {
  Item(u"a", 1);
  Item(u"b", 5);
  Start();
  playlist->Playlist_Next(Sender(0), false);  // b plays, one second into the list
  CComPtr<IQvFrame> frame = FrameAt(0);
  CComQIPtr<IQvBuffersAllocator> alloc(QvFactory_Get());
  VX_STREAM_INFO stream{};
  // The shift is converted to the packet's own ticks: one second of list offset is 90000 ticks
  // here, so 1000 becomes 91000 and 2000 becomes 92000.
  stream.raTimeBase = {1, 90000};
  VX_PACKET_INFO info{};
  info.llDts = 1000;
  info.llPts = 2000;
  CComPtr<IQvPacket> packet;
  ASSERT_HR(S_OK, alloc->QvBufferAllocPacket(&stream, &info, &packet));
  // The packet travels as side data of the frame. The test keeps its own pointer, because the send
  // step rewrites the times in this same object and they are read back from it below.
  CComQIPtr<IQvSideData>(frame)->QvObjSet(CComBSTR(u"v0.encoded_packet"), packet);
  ASSERT_HR(S_OK, SendOut(Sender(1), frame));
  VX_PACKET_INFO after{};
  packet->PacketInfoGet(&after);
  EXPECT_EQ(91000, after.llDts);
  EXPECT_EQ(92000, after.llPts);
  ASSERT_EQ(1u, output->Count());
  EXPECT_EQ(10000000, output->Frames()[0].time.rtStartTime);
}

TEST_F(SendStepTest, ChecksumsRunForAFullPathOnlyAndNotWhileStopped) {
  Item(u"a");
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  // A "cs" node in the playlist's XML properties is the sign that the analysis ran.
  auto analysed = [&] {
    XMLNodePtr node;
    playlist->m_pXMLProps.Peek()->NodeGetByPath(node, u"cs", false);
    return !node.IsEmpty();
  };
  const std::string full = (Dir() / "sums.cs").string();
  struct Case {
    std::string path;
    bool full;
  };
  // This table tries the path test alone: a drive letter with either slash, a network share and a
  // URL count as full, a bare file name does not. Only the first two paths are then used with the
  // playlist.
  const Case cases[] = {{"sums.cs", false}, {full, true}, {"C:/sums.cs", true}, {"C:\\sums.cs", true},
                        {"\\\\server\\share\\sums.cs", true}, {"http://host/sums.cs", true}};
  for (const Case& c : cases)
    EXPECT_EQ(c.full, StrIsURL(CComBSTR(std::u16string(c.path.begin(), c.path.end()).c_str()))) << c.path;
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1));
  Set(u"object::cs.path", u"sums.cs");
  // The two cases that must leave no node come before the one that makes it, since a node already
  // there would spoil them.
  SendOut(Sender(0), FrameAt(0));
  EXPECT_FALSE(analysed()) << "a relative path: no checksums";
  ASSERT_HR(S_OK, playlist->FilePlayStop_I(0));
  const std::u16string fullText(full.begin(), full.end());
  Set(u"object::cs.path", fullText.c_str());
  // Only the missing node matters here; the answer to a null sender is not checked.
  SendOut(nullptr, FrameAt(0));
  EXPECT_FALSE(analysed()) << "stopped: no analysis";
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1));
  SendOut(Sender(0), FrameAt(400000));
  EXPECT_TRUE(analysed());
}

TEST_F(SendStepTest, DisabledOutputAnswersFalseAndStillRaisesTheFrameEvent) {
  class Frames : public CRefCounted<Frames, IVxCallback> {
   public:
    STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
    STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override {
      ++frames;
      return S_OK;
    }
    // Atomic, because a callback may arrive on a thread other than the test's.
    std::atomic<int> frames{0};
  };
  CComPtr<Frames> seen = Frames::Make();
  ASSERT_HR(S_OK, playlist->ObjectCallbackSet(seen, 0));
  // With the event raised inside the call, the count is final when SendOut returns and needs no
  // waiting.
  Set(u"object::on_frame.sync", u"true");
  Item(u"a");
  Start();
  Set(u"object::output.enabled", u"false");
  EXPECT_HR(S_FALSE, SendOut(Sender(0), FrameAt(0)));
  EXPECT_EQ(0u, output->Count());
  EXPECT_EQ(1, seen->frames.load());
}

TEST_F(SendStepTest, StatisticsCountTheSentFramesButNotAWrongSendersOnes) {
  Item(u"a");
  Item(u"b");
  Start();
  // Reads one value below "stat::". A value that does not exist comes back as an empty string, and
  // the fresh CComBSTR frees whatever PropsGet puts into it.
  auto stat = [&](LPCWSTR key) {
    CComBSTR value;
    playlist->PropsGet(CComBSTR((std::u16string(u"stat::") + key).c_str()), &value.m_str);
    return std::u16string(value.m_str ? value.m_str : u"");
  };
  EXPECT_EQ(u"1", stat(u"reset_counter")) << "the start restarts them";
  EXPECT_EQ(u"", stat(u"video"));
  ASSERT_HR(S_OK, SendOut(Sender(0), FrameAt(0)));
  SendOut(Sender(1), FrameAt(400000));
  Set(u"object::output.enabled", u"false");
  // The count goes 1 for a's first frame, still 1 after b's refused one, then 2 for this frame,
  // although the output never gets it.
  ASSERT_HR(S_FALSE, SendOut(Sender(0), FrameAt(400000)));
  EXPECT_EQ(u"2", stat(u"video_frames")) << "a frame kept back still counts";
  EXPECT_NE(u"", stat(u"video"));
}

}  // namespace

namespace {

class InputStepTest : public play_test::FakeListTest {};

TEST_F(InputStepTest, DisabledOutputAudioLeavesTheMetersAtMinus100) {
  // Joins the playlist as a receiver and notes one RMS entry of the output audio for each frame it
  // is handed.
  class Meters : public CRefCounted<Meters, IVxReceiver_I> {
   public:
    STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
      // Zeroed first, so the expected -100 cannot come from a struct that was left unfilled.
      VX_AV_PROPS props{};
      CComQIPtr<IVxFrame>(frame)->FrameAVPropsGet(&props);
      rms.push_back(props.ancData.audOutput.arrRMS[1]);
      return S_OK;
    }
    STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
    STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
    std::vector<float> rms;
  };
  CComPtr<Meters> meters = Meters::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, playlist->SenderChannelAdd(meters, CComBSTR(u"meters"), CComBSTR(u"rate_control=0"), &sending));
  Item(u"a");
  Start();
  ASSERT_HR(S_OK, Send(Sender(0), 0, 400000, 0, 1920));
  // A channel count of -1 marks the audio as disabled, while the rate and sample size stay valid.
  VX_AUD_PROPS off{-1, 48000, 16, 0};
  playlist->FormatAudioSet(eVxFT_Convert, &off);
  VX_AUD_PROPS now{};
  playlist->FormatAudioGet(eVxFT_Convert, &now, nullptr, nullptr);
  ASSERT_LT(now.nChannels, 0) << "the convert slot takes a disabled audio";
  Send(Sender(0), 400000, 800000, 0, 1920);
  ASSERT_FALSE(meters->rms.empty());
  EXPECT_EQ(-100.0f, meters->rms.back());
}

}  // namespace

namespace {

// A playlist used as an internal source sends each frame on at once; a break frame among them
// still ends a skip that a flush began, as it does on the converter's path, so that frames are not
// dropped once the converter's path is taken again.
TEST_F(InputStepTest, ABreakOnTheDirectPathEndsTheSkipOfAFlush) {
  // The object the playlist feeds as an internal source.
  class Inner : public CRefCounted<Inner, IVxReceiver_I> {
   public:
    STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override {
      ++frames;
      return S_OK;
    }
    STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
    STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
    // A plain int read right after the call is enough only because the frame arrives on the
    // calling thread, before MediaReceive_Proxy returns.
    int frames = 0;
  };
  // A skip requested during a pause combines with it. A break frame takes away the skip part
  // alone: PAUSE_SKIP_REST falls back to PAUSE_ON, SKIP_REST to PLAY, and a pause without a skip
  // stays as it is.
  struct Case {
    std::vector<LONG> requests;  // Proxy_SetState requests, in order
    LONG before;                 // the pass state they make
    LONG flags;                  // the frame's
    LONG after;
  } cases[] = {
      {{VX_SKIP_REST}, VX_SKIP_REST, eQvF_Break, VX_PLAY},
      {{VX_PAUSE_ON, VX_SKIP_REST}, VX_PAUSE_SKIP_REST, eQvF_Break, VX_PAUSE_ON},
      {{VX_SKIP_REST}, VX_SKIP_REST, 0, VX_SKIP_REST},
      {{VX_PAUSE_ON, VX_SKIP_REST}, VX_PAUSE_SKIP_REST, 0, VX_PAUSE_SKIP_REST},
      {{VX_PAUSE_ON}, VX_PAUSE_ON, eQvF_Break, VX_PAUSE_ON},
  };
  for (const Case& c : cases) {
    Renew();
    Item(u"a");
    Start();
    CComPtr<Inner> inner = Inner::Make();
    // The receiver must be attached before the frame is sent, as it is what makes
    // InternalReceiverGet positive and selects the direct path.
    ASSERT_HR(S_OK, static_cast<IVxPacker_I*>(playlist.p)->SetInterface(inner, 0));
    ASSERT_GT(playlist->InternalReceiverGet(), 0);
    for (LONG request : c.requests) playlist->Proxy_SetState(0.0, request);
    ASSERT_EQ(c.before, playlist->PassStateGet());
    CComPtr<IQvFrame> frame = corvane::test::active::Frame(corvane::test::active::Props(25.0), 0, 400000, c.flags);
    playlist->MediaReceive_Proxy(CComBSTR(u"ch"), Sender(0), frame);
    EXPECT_EQ(c.after, playlist->PassStateGet()) << "from " << c.before << " flags " << c.flags;
    // The frame gets through even where the skip remains, so this path does not drop by pass
    // state.
    EXPECT_EQ(1, inner->frames) << "sent on at once";
  }
}

}  // namespace
