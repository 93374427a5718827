// The mixer input stream's state and its hand-over with the mix thread: timed and open pauses, the
// flush that a new stream ignores, and the delivery of fields into the blocks of the elements that
// show the stream, driven through a small host in the place of the mixer object.
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "LogCapture.h"
#include "VxMixerStream.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "dshow/errors.h"
#include "support/Support.h"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

VX_VID_PROPS Props(LONG width, LONG height) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = width;
  p.nHeight = height;
  p.nRowBytes = width * 2;
  p.nAspectX = 16;
  p.nAspectY = 9;
  p.dblRate = 25;
  return p;
}
const VX_VID_PROPS kOut = Props(64, 32);

// The mixer's side: settings, statistics and an active scene with its foreground.
class Host : public IVxMixerStreamHost {
 public:
  Host() { scene_.Peek()->NodeGetByPath(foreground_, u"foreground", true); }
  CoXMLNode* MixerProps() override { return props_.Peek(); }
  CoXMLNode* MixerStats() override { return stats_.Peek(); }
  ElementPtr ActiveScene() override { return scene_; }
  CoElement* Foreground() { return foreground_.Peek(); }

  // A video element under the foreground showing `stream` (none: no stream) over `target`.
  ElementPtr Element(VxMixerStream* stream, const GLRect& target) {
    ElementPtr e = CoElement::ElementCreate(u"video", foreground_.Peek());
    foreground_.Peek()->ChildAppend(e);
    if (stream) MixerStreamAttach(e.Peek(), stream);
    CAutoObj<VxVideoBlock> block = VideoBlockGet(e.Peek());
    block.Peek()->SetRects({0, 0, 1, 1}, target, &kOut);
    block.Peek()->SetAlpha(1.0);
    return e;
  }
  // The coverage of the foreground's blocks, the last drawn on top.
  void Cover() {
    const VxBlockList list = BlockListGet(foreground_.Peek());
    std::vector<VxVideoBlock*> topmost;
    for (auto it = list.rbegin(); it != list.rend(); ++it) topmost.push_back(it->second.Peek());
    BlocksCoverageUpdate(topmost.data(), topmost.size(), kOut, true);
  }

 private:
  XMLNodePtr props_ = XMLParse::XMLNodeNew(u"mixer");
  XMLNodePtr stats_ = XMLParse::XMLNodeNew(u"stat");
  ElementPtr scene_ = CoElement::ElementCreate(u"scene", nullptr);
  ElementPtr foreground_;
};

VxVideoBlock* BlockOf(const ElementPtr& e) { return VideoBlockFind(e.Peek()).Peek(); }

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

VX_TIME FrameTime(LONGLONG start, eVxFrameFlags flags = static_cast<eVxFrameFlags>(0)) {
  return VX_TIME{start, start + 400000, {}, flags};
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, QvFactory_Get()); }
  CAutoObj<VxMixerStream> stream_{new VxMixerStream};
  VxMixerStream& Stream() { return *stream_.Peek(); }
  Host host_;
  // Nothing is due yet: the wait takes the mix thread's hand-over without a limit.
  VxMixClock clock_ = [] { return LONGLONG(-1); };

  VX_MIX_DELIVERY Field() {
    VX_AV_PROPS av{};
    av.vidProps = kOut;
    av.audProps.nChannels = -1;
    VX_MIX_DELIVERY d;
    EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &d.field.cpFrameSrc, nullptr));
    d.props = kOut;
    return d;
  }
  HRESULT Deliver(const VX_MIX_DELIVERY* d, const VX_TIME& time, bool sync = false, HANDLE stop = nullptr) {
    return Stream().PutMedia_I(u"cam1", time, d, kOut, &host_, stop, clock_, 2, sync);
  }
};

TEST_F(StreamTest, ATimedPauseEndsAfterItsMixedTimeAndAnOpenOneNever) {
  Stream().Stream_Start();
  Stream().Stream_PlayPause(2.0, false);
  eVxState state{};
  double seconds = 0;
  Stream().StateGet(&state, &seconds);
  EXPECT_EQ(eVxS_Paused, state);
  EXPECT_DOUBLE_EQ(2.0, seconds);
  const VX_TIME mixed = FrameTime(0);  // 40 ms of a 25 frames-per-second output
  for (int k = 1; k <= 50; ++k) {
    Stream().Mix_Done(u"cam1", &mixed, nullptr, nullptr, -2);
    Stream().StateGet(&state, nullptr);
    ASSERT_EQ(k < 50 ? eVxS_Paused : eVxS_Running, state) << "after " << k;
    if (k < 50) {
      EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
    }
  }
  Stream().Stream_PlayPause(0, false);
  for (int k = 0; k < 200; ++k) Stream().Mix_Done(u"cam1", &mixed, nullptr, nullptr, -2);
  Stream().StateGet(&state, &seconds);
  EXPECT_EQ(eVxS_Paused, state);
  EXPECT_EQ(0.0, seconds);
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  Stream().Stream_PlayPause(-1, false);
  Stream().StateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Running, state);

  CAutoObj<VxMixerStream> fresh{new VxMixerStream};
  fresh.Peek()->StateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Stopped, state);
}

TEST_F(StreamTest, AnIgnoredFlushChangesNothingAndTheNextFlushEndsTheStream) {
  Stream().Stream_Start();
  Stream().IgnoreFlush();
  Stream().Stream_Flush(true);
  EXPECT_FALSE(Stream().IsEndOfStream());
  EXPECT_FALSE(IsSet(Stream().ReadyEvent()));
  Stream().Stream_Stop(nullptr);
  EXPECT_TRUE(Stream().IsEndOfStream());
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  // Mixing done at the end leaves the ready event set for the mix thread.
  Stream().Mix_Done(u"cam1", nullptr, nullptr, nullptr, VxMixerStream::eLive_File);
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_TRUE(Stream().IsFileStream());
  EXPECT_FALSE(Stream().NoSignalOrUnknown());
}

TEST_F(StreamTest, NoFieldReleasesTheMixThreadAndStillSumsTheAudioWeights) {
  const ElementPtr e = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  host_.Cover();
  ASSERT_EQ(S_FALSE, Deliver(nullptr, FrameTime(0)));
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_FALSE(IsSet(Stream().MixDoneEvent()));
  EXPECT_FALSE(BlockOf(e)->IsPrepared());
  EXPECT_NEAR(0.3, Stream().BlockSum(), 1e-9);  // the visible share of a block without a picture yet
  EXPECT_EQ(0, Stream().BlockTotal());
}

TEST_F(StreamTest, AtTheEndANormalFieldIsRefusedAndABreakIsShown) {
  const ElementPtr e = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  host_.Cover();
  Stream().Stream_EOS();
  const VX_MIX_DELIVERY d = Field();
  EXPECT_EQ(S_FALSE, Deliver(&d, FrameTime(0)));
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_FALSE(BlockOf(e)->IsPrepared());
  EXPECT_EQ(S_OK, Deliver(&d, FrameTime(0, eQvF_Break)));
  EXPECT_TRUE(BlockOf(e)->IsPrepared());
  EXPECT_FALSE(Stream().IsEndOfStream());
  VX_TIME last{};
  Stream().Mix_Done(u"cam1", nullptr, &last, nullptr, -2);
  EXPECT_EQ(eQvF_Break, last.eFFlags);
  EXPECT_FALSE(IsSet(Stream().ReadyEvent()));
}

TEST_F(StreamTest, AHiddenBlockKeepsItsGainAndGetsNoPictureWhileVisibleOnesAreAllPrepared) {
  corvane::test::LogCapture log;
  const ElementPtr hidden = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  BlockOf(hidden)->SetAudioGain(0.5);
  BlockOf(hidden)->PicturePropsSet(kOut);
  const ElementPtr cover = host_.Element(nullptr, {0, 0, 64, 32});  // opaque, on top
  BlockOf(cover)->PicturePropsSet(kOut);
  host_.Cover();
  ASSERT_FALSE(BlockOf(hidden)->IsVisible());
  const VX_MIX_DELIVERY d = Field();
  EXPECT_EQ(S_FALSE, Deliver(&d, FrameTime(0)));
  EXPECT_EQ(0, BlockOf(hidden)->PictureProps().nWidth);
  EXPECT_FALSE(BlockOf(hidden)->IsPrepared());
  EXPECT_DOUBLE_EQ(0.5, Stream().BlockTotal());

  // Two elements side by side on the stream: both get the field's picture.
  Host two;
  const ElementPtr left = two.Element(stream_.Peek(), {0, 0, 32, 32}), right = two.Element(stream_.Peek(), {32, 0, 64, 32});
  two.Cover();
  Stream().Mix_Done(u"cam1", nullptr, nullptr, nullptr, -2);
  const VX_MIX_DELIVERY d2 = Field();
  EXPECT_EQ(S_OK, Stream().PutMedia_I(u"cam1", FrameTime(400000), &d2, kOut, &two, nullptr, clock_, 2, false));
  EXPECT_TRUE(BlockOf(left)->IsPrepared());
  EXPECT_TRUE(BlockOf(right)->IsPrepared());
  EXPECT_EQ(1u, log.Matching(u"UPDATE BLOCKS:2/2 USED BLOCKS:2").size());
  EXPECT_TRUE(XMLParse::PropsAttrHas(two.MixerStats(), u"cam1.delay"));
}

TEST_F(StreamTest, SyncModeDoesNotWaitAndAStopReleasesTheMixThread) {
  corvane::test::LogCapture log;
  const VX_MIX_DELIVERY d = Field();
  ASSERT_EQ(S_FALSE, Deliver(&d, FrameTime(0)));  // takes the hand-over: mix-done is reset
  ASSERT_FALSE(IsSet(Stream().MixDoneEvent()));
  EXPECT_EQ(S_FALSE, Deliver(&d, FrameTime(400000), true));  // would block without sync mode
  EXPECT_EQ(1u, log.Matching(u"NO WAIT (SYNC MODE)").size());

  HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ResetEvent(Stream().ReadyEvent());
  EXPECT_EQ(VFW_E_NOT_RUNNING, Deliver(&d, FrameTime(800000), false, stop));
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_EQ(1u, log.Matching(u"SET READY STOP [MIX]").size());
  CloseHandle(stop);
}

}  // namespace
