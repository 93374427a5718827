// The mixer input stream's state and its hand-over with the mix thread: timed and open pauses, the
// flush that a new stream ignores, and the delivery of fields into the blocks of the elements that
// show the stream, driven through a small host in the place of the mixer object.
#include <atomic>
#include <cmath>
#include <thread>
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

// UYVY takes two bytes a pixel, hence the row size of twice the width. Fields not named here stay
// zero.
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
// The output format and the format of the test pictures with video. A row is 128 bytes; the target
// rectangles, the fill loops of InputFrame and the offsets in the weaving test all depend on 64 x
// 32.
const VX_VID_PROPS kOut = Props(64, 32);

// The mixer's side: settings, statistics and an active scene with its foreground.
class Host : public IVxMixerStreamHost {
 public:
  // The member initialisers have already made scene_ when this body runs. Element, Foreground and
  // Cover dereference foreground_, so the path lookup has to fill it here.
  Host() { scene_.Peek()->NodeGetByPath(foreground_, u"foreground", true); }
  CoXMLNode* MixerProps() override { return props_.Peek(); }
  CoXMLNode* MixerStats() override { return stats_.Peek(); }
  ElementPtr ActiveScene() override { return scene_; }
  CoElement* Foreground() { return foreground_.Peek(); }

  // A video element under the foreground showing `stream` (none: no stream) over `target`.
  ElementPtr Element(VxMixerStream* stream, const GLRect& target) {
    // The block gets a place and full opacity but no picture format. A test whose result depends
    // on the format calls PicturePropsSet on the block first and Cover after it, because the
    // coverage is worked out from the state at that moment.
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
    // The list holds the blocks in drawing order while the coverage update takes them from the top
    // down, so it is walked backwards. Call this again after adding elements or changing their
    // formats; nothing else in the host refreshes the coverage.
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

// The handle returned by VideoBlockFind is a temporary, so the raw pointer counts on the element
// still holding its block. Where a block may be gone, the tests ask VideoBlockFind itself whether
// it is empty.
VxVideoBlock* BlockOf(const ElementPtr& e) { return VideoBlockFind(e.Peek()).Peek(); }

// The zero timeout makes this a poll: an event expected to be unset gives false at once instead of
// holding up the test.
bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Times are in units of 100 ns, so 400000 is 40 ms, one frame at 25 frames per second.
VX_TIME FrameTime(LONGLONG start, eVxFrameFlags flags = static_cast<eVxFrameFlags>(0)) {
  return VX_TIME{start, start + 400000, {}, flags};
}

class StreamTest : public ::testing::Test {
 protected:
  // Field and InputFrame both make their frames through the factory. A fatal failure in SetUp
  // keeps the test body from running without it.
  void SetUp() override { ASSERT_NE(nullptr, QvFactory_Get()); }
  CAutoObj<VxMixerStream> stream_{new VxMixerStream};
  // Reads stream_ at each call because some tests swap in a fresh stream; a reference kept over
  // such a swap would still mean the old one.
  VxMixerStream& Stream() { return *stream_.Peek(); }
  Host host_;
  // Nothing is due yet: the wait takes the mix thread's hand-over without a limit.
  VxMixClock clock_ = [] { return LONGLONG(-1); };

  // No picture memory and no samples are passed in, so tests with this field check whether blocks
  // were prepared and not what the pixels are.
  VX_MIX_DELIVERY Field() {
    VX_AV_PROPS av{};
    av.vidProps = kOut;
    av.audProps.nChannels = -1;
    VX_MIX_DELIVERY d;
    EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &d.field.cpFrameSrc, nullptr));
    d.props = kOut;
    return d;
  }
  // By default this waits for the mix thread's hand-over, and clock_ sets no limit to that. A new
  // stream's first delivery goes through, but after a delivery that took the hand-over a test must
  // call Mix_Done, use sync mode or pass a signalled stop event before the next one.
  HRESULT Deliver(const VX_MIX_DELIVERY* d, const VX_TIME& time, bool sync = false, HANDLE stop = nullptr) {
    return Stream().PutMedia_I(u"cam1", time, d, kOut, &host_, stop, clock_, 2, sync);
  }
};

TEST_F(StreamTest, ATimedPauseEndsAfterItsMixedTimeAndAnOpenOneNever) {
  // The pause is counted down by the mixed time given to Mix_Done, not by a wall clock: 2.0 s at
  // 40 ms a call is 50 calls, so the state is still paused after call 49 and running after call
  // 50.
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
    // A paused stream delivers nothing new, so ready has to stay set after each Mix_Done or the
    // mix thread would wait for it.
    if (k < 50) {
      EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
    }
  }
  // Zero seconds opens a pause without an end; 200 calls stand for 8 s of mixed time and do not
  // finish it. A negative value, as further down, resumes the stream.
  Stream().Stream_PlayPause(0, false);
  for (int k = 0; k < 200; ++k) Stream().Mix_Done(u"cam1", &mixed, nullptr, nullptr, -2);
  Stream().StateGet(&state, &seconds);
  EXPECT_EQ(eVxS_Paused, state);
  EXPECT_EQ(0.0, seconds);
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  Stream().Stream_PlayPause(-1, false);
  Stream().StateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Running, state);

  // Stopped is the state before any start, distinct from the running state that a finished pause
  // returns to.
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
  // The stop comes after the ignored flush and does take effect. The end state and the ready event
  // go together, so a mix thread waiting on this stream is let go.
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
  // A null delivery still takes the hand-over: ready is set and mix-done reset, just as with a
  // field, and S_FALSE tells that no block got a picture.
  ASSERT_EQ(S_FALSE, Deliver(nullptr, FrameTime(0)));
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_FALSE(IsSet(Stream().MixDoneEvent()));
  EXPECT_FALSE(BlockOf(e)->IsPrepared());
  EXPECT_NEAR(0.3, Stream().BlockSum(), 1e-9);  // the visible share of a block without a picture yet
  // BlockTotal adds up explicit gains, and none was set here. The automatic share shows up in
  // BlockSum instead.
  EXPECT_EQ(0, Stream().BlockTotal());
}

// The topmost picture hides the stream's block below it whatever its format, unless it lets the
// block show through: a hidden block gets no picture and its stream no automatic audio share.
TEST_F(StreamTest, ThePictureOnTopHidesTheStreamBelowByItsOpacity) {
  struct Case {
    const char* label;
    eQvCC topFcc;
    bool lowerShown;
    double share;  // the stream's automatic audio total
  } cases[] = {
      {"an opaque YUV picture", eQvCC_UYVY, false, 0},
      {"an opaque RGB picture", eQvCC_RGB32, false, 0},
      {"an ARGB picture lets 0.7 through", eQvCC_ARGB32, true, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs its own stream: the PutMedia_I call below takes the hand-over and no
    // Mix_Done follows, so the next case on the same stream would wait without a limit.
    CAutoObj<VxMixerStream> fresh{new VxMixerStream};
    stream_ = fresh;
    // A local host keeps the elements of earlier cases out of the coverage. This is also why
    // PutMedia_I is called directly below, since Deliver passes host_.
    Host host;
    const ElementPtr lower = host.Element(stream_.Peek(), {0, 0, 64, 32});
    BlockOf(lower)->PicturePropsSet(kOut);
    const ElementPtr top = host.Element(nullptr, {0, 0, 64, 32});
    VX_VID_PROPS picture = kOut;
    picture.fccType = c.topFcc;
    BlockOf(top)->PicturePropsSet(picture);
    host.Cover();
    EXPECT_EQ(c.lowerShown, BlockOf(lower)->IsVisible());
    const VX_MIX_DELIVERY d = Field();
    Stream().PutMedia_I(u"cam1", FrameTime(0), &d, kOut, &host, nullptr, clock_, 2, false);
    EXPECT_EQ(c.lowerShown, BlockOf(lower)->IsPrepared());
    // The lower block fills the output at alpha 1.0, so its share is just what the picture above
    // lets through: 0 under an opaque one, 0.7 under ARGB.
    EXPECT_NEAR(c.share, Stream().BlockSum(), 1e-9);
  }
}

TEST_F(StreamTest, AtTheEndANormalFieldIsRefusedAndABreakIsShown) {
  const ElementPtr e = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  host_.Cover();
  Stream().Stream_EOS();
  const VX_MIX_DELIVERY d = Field();
  EXPECT_EQ(S_FALSE, Deliver(&d, FrameTime(0)));
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_FALSE(BlockOf(e)->IsPrepared());
  // No Mix_Done comes between the two calls, so the refused field must not keep the hand-over, or
  // this one would wait without a limit. The break flag is the one difference between the fields,
  // and it also takes the stream out of its end state.
  EXPECT_EQ(S_OK, Deliver(&d, FrameTime(0, eQvF_Break)));
  EXPECT_TRUE(BlockOf(e)->IsPrepared());
  EXPECT_FALSE(Stream().IsEndOfStream());
  VX_TIME last{};
  // The third argument receives the time of the delivered field, flags included. With the stream
  // no longer at its end or paused, Mix_Done also clears ready, so the mix thread waits for the
  // next field.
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
  // The format set on the hidden block before the delivery is gone afterwards: a width of 0 marks
  // a block without a picture.
  EXPECT_EQ(0, BlockOf(hidden)->PictureProps().nWidth);
  EXPECT_FALSE(BlockOf(hidden)->IsPrepared());
  // An explicit gain counts even while the block is hidden, so covering an element does not
  // silence it.
  EXPECT_DOUBLE_EQ(0.5, Stream().BlockTotal());

  // Two elements side by side on the stream: both get the field's picture.
  Host two;
  const ElementPtr left = two.Element(stream_.Peek(), {0, 0, 32, 32}), right = two.Element(stream_.Peek(), {32, 0, 64, 32});
  two.Cover();
  // The delivery above took the hand-over although it returned S_FALSE. Without this call the next
  // one would wait.
  Stream().Mix_Done(u"cam1", nullptr, nullptr, nullptr, -2);
  const VX_MIX_DELIVERY d2 = Field();
  EXPECT_EQ(S_OK, Stream().PutMedia_I(u"cam1", FrameTime(400000), &d2, kOut, &two, nullptr, clock_, 2, false));
  EXPECT_TRUE(BlockOf(left)->IsPrepared());
  EXPECT_TRUE(BlockOf(right)->IsPrepared());
  // The hidden element in host_ shows the same stream, yet the line counts two blocks: just those
  // of the host passed in.
  EXPECT_EQ(1u, log.Matching(u"UPDATE BLOCKS:2/2 USED BLOCKS:2").size());
  EXPECT_TRUE(XMLParse::PropsAttrHas(two.MixerStats(), u"cam1.delay"));
}

TEST_F(StreamTest, SyncModeDoesNotWaitAndAStopReleasesTheMixThread) {
  corvane::test::LogCapture log;
  const VX_MIX_DELIVERY d = Field();
  ASSERT_EQ(S_FALSE, Deliver(&d, FrameTime(0)));  // takes the hand-over: mix-done is reset
  ASSERT_FALSE(IsSet(Stream().MixDoneEvent()));
  // The hand-over is still held from the first delivery. Sync mode gives the field up with S_FALSE
  // instead of waiting for mix-done.
  EXPECT_EQ(S_FALSE, Deliver(&d, FrameTime(400000), true));  // would block without sync mode
  EXPECT_EQ(1u, log.Matching(u"NO WAIT (SYNC MODE)").size());

  // Manual reset and already signalled, so the wait for the hand-over ends at once with the
  // not-running error.
  HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Ready may still be set from the earlier deliveries; clearing it makes the check below prove
  // that the stop itself sets it.
  ResetEvent(Stream().ReadyEvent());
  EXPECT_EQ(VFW_E_NOT_RUNNING, Deliver(&d, FrameTime(800000), false, stop));
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_EQ(1u, log.Matching(u"SET READY STOP [MIX]").size());
  CloseHandle(stop);
}

}  // namespace

namespace {

// ---- Frames of the input ----

VX_AV_PROPS Mixer(double rate, eVxInterlace interlace = eVxI_Progressive) {
  // The audio is 48000 Hz, 16-bit stereo, so a frame at 25 per second holds 1920 samples, or 7680
  // bytes. The sample counts in the audio tests come from this.
  VX_AV_PROPS av{};
  av.vidProps = kOut;
  av.vidProps.dblRate = rate;
  av.vidProps.eInterlace = interlace;
  av.audProps = {2, 48000, 16, 0};
  return av;
}

// A factory frame of the input: a picture of one luma (none for luma < 0), `samples` of stereo
// audio (none for 0), its time and flags.
CComPtr<IUnknown> InputFrame(int luma, double rate, LONGLONG start, eVxFrameFlags flags, LONG samples) {
  // With a negative luma the video properties stay zeroed, which is how a frame without a picture
  // is described to the stream.
  VX_AV_PROPS av{};
  if (luma >= 0) {
    av.vidProps = kOut;
    av.vidProps.dblRate = rate;
  }
  av.audProps = samples ? VX_AUD_PROPS{2, 48000, 16, 0} : VX_AUD_PROPS{};
  std::vector<short> audio(static_cast<size_t>(2 * samples), 100);
  CComPtr<IUnknown> made;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, samples, samples ? static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(audio.data())) : 0,
                                                       &made, nullptr));
  if (luma >= 0) {
    QV_VID_PTR vp{};
    FrameVidPtrGet(&vp, made);
    for (int y = 0; y < 32; ++y) {
      BYTE* row = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0];
      // UYVY puts chroma in the even bytes and luma in the odd ones. Chroma 128 is neutral, so the
      // picture is a plain grey that a test can recognise by any luma byte.
      for (int x = 0; x < 64; ++x) row[2 * x] = 128, row[2 * x + 1] = static_cast<BYTE>(luma);
    }
  }
  // One frame's duration in 100 ns units: 400000 at 25, 200000 at 50, 333667 at 29.97. A rate of
  // 0, used for audio-only input, takes 40 ms and avoids the division by zero.
  const LONGLONG d = rate > 0 ? std::llround(1e7 / rate) : 400000;
  VX_TIME t{start, start + d, {}, flags};
  CComQIPtr<IQvFrame>(made)->QvTimeSet(&t);
  return made;
}

// The mix thread's side of the hand-over: each ready picture is taken (the audio left as it is) and
// reported done, until the helper goes.
class MixThread {
 public:
  explicit MixThread(VxMixerStream& stream)
      : thread_([this, &stream] {
          // The 10 ms timeout lets the loop see done_ even when no picture comes. Mix-done is
          // checked too because ready can be set with no hand-over open, for example while paused,
          // and then there is nothing to report.
          while (!done_)
            if (WaitForSingleObject(stream.ReadyEvent(), 10) == WAIT_OBJECT_0 && !IsSet(stream.MixDoneEvent()))
              stream.Mix_Done(u"cam1", nullptr, nullptr, nullptr, -2);
        }) {}
  // The thread uses the stream by reference, so the join has to come before the stream goes. A
  // local declared after the stream is in place sees to that.
  ~MixThread() {
    done_ = true;
    thread_.join();
  }

 private:
  // Must stay declared before thread_: members are built in this order, and the thread reads the
  // flag as soon as it starts.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class InputTest : public StreamTest {
 protected:
  VX_AV_PROPS mixer_ = Mixer(25);
  // mixer_ is passed by address at each call, so a test changes the mixer's format between frames
  // by assigning to it. The clock made here returns -1 like clock_, so outside sync mode the
  // hand-over wait has no limit.
  HRESULT Put(IUnknown* frame, bool sync = false) {
    return Stream().Mix_PutMedia(u"cam1", 0, frame, &mixer_, &host_, nullptr, sync, [](LONGLONG) {
      return VxMixClock([] { return LONGLONG(-1); });
    });
  }
  // A counter that was never written reads as 0, the same as one written with 0.
  INT Counter(LPCWSTR key) { return XMLParse::PropsIntGet(host_.MixerStats(), key, 0); }
  const eVxFrameFlags kNone = static_cast<eVxFrameFlags>(0);
};

TEST_F(InputTest, NotStartedIsRefusedWithItsLog) {
  corvane::test::LogCapture log;
  // An input that was not started gets an error code; frames dropped in a pause or skipped after
  // the end give S_FALSE.
  EXPECT_EQ(VFW_E_NOT_RUNNING, Put(InputFrame(50, 25, 0, kNone, 0)));
  EXPECT_EQ(1u, log.Matching(u"NOT RUNNING !!! - EOS STATE").size());
}

TEST_F(InputTest, AReceivedFrameEndsTheIgnoredFlushAndCarriesItsCaptions) {
  Stream().Stream_Start();
  Stream().IgnoreFlush();
  CComPtr<IUnknown> frame = InputFrame(50, 25, 0, kNone, 0);
  CComQIPtr<IQvFrame>(frame)->QvStrSet(CComBSTR(u"C608"), CComBSTR(u"x"));
  MixThread mix(Stream());
  ASSERT_EQ(S_OK, Put(frame));
  EXPECT_EQ(1, Stream().Captions());
  // The frame just received has cancelled IgnoreFlush, so this flush ends the stream, and it
  // resets the caption state as well.
  Stream().Stream_Flush(true);
  EXPECT_TRUE(Stream().IsEndOfStream());
  EXPECT_EQ(0, Stream().Captions());
}

TEST_F(InputTest, ALiveFrameWhilePausedIsDroppedAndTheNextCarriesTheBreak) {
  const ElementPtr e = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  host_.Cover();
  Stream().Stream_Start();
  Stream().Stream_PlayPause(0, false);
  // The dropped frame does not take the hand-over, which is why the next Put can go through
  // without a MixThread or a Mix_Done.
  EXPECT_EQ(S_FALSE, Put(InputFrame(50, 25, 0, eQvF_Live, 0)));
  EXPECT_FALSE(BlockOf(e)->IsPrepared());
  Stream().Stream_PlayPause(-1, false);
  EXPECT_EQ(S_OK, Put(InputFrame(60, 25, 400000, eQvF_Live, 0)));
  // The second frame came with the live flag alone. The stream adds the break itself because of
  // the gap and counts it under user_breaks; a break that arrives on the frame is counted under
  // breaks.
  EXPECT_EQ(1, Counter(u"cam1.user_breaks"));
  VX_TIME last{};
  Stream().Mix_Done(u"cam1", nullptr, &last, nullptr, -2);
  EXPECT_TRUE(last.eFFlags & eQvF_Break);
  EXPECT_TRUE(BlockOf(e)->IsPrepared());
}

TEST_F(InputTest, AfterTheEndFramesAreSkippedUntilABreak) {
  const ElementPtr e = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  host_.Cover();
  Stream().Stream_Start();
  Stream().Stream_EOS();
  EXPECT_EQ(S_FALSE, Put(InputFrame(50, 25, 0, kNone, 0)));
  EXPECT_TRUE(IsSet(Stream().ReadyEvent()));
  EXPECT_FALSE(BlockOf(e)->IsPrepared());
  EXPECT_EQ(S_OK, Put(InputFrame(50, 25, 400000, eQvF_Break, 0)));
  EXPECT_FALSE(Stream().IsEndOfStream());
  EXPECT_TRUE(BlockOf(e)->IsPrepared());
  EXPECT_EQ(1, Counter(u"cam1.breaks"));
  EXPECT_NE(nullptr, Stream().FrameLast().p);
}

TEST_F(InputTest, TwoProgressivePicturesAreWovenIntoOneInterlacedFrame) {
  // An interlaced frame at 25 per second needs two fields of 20 ms, which is one progressive
  // picture at 50 for each field. Nothing reaches the block until the second picture has come.
  mixer_ = Mixer(25, eVxI_Field1First);
  const ElementPtr e = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  host_.Cover();
  Stream().Stream_Start();
  ASSERT_EQ(S_OK, Put(InputFrame(50, 50, 0, kNone, 0)));
  EXPECT_EQ(1u, Stream().FieldsQueued());  // the first half waits
  EXPECT_FALSE(BlockOf(e)->IsPrepared());
  ASSERT_EQ(S_OK, Put(InputFrame(200, 50, 200000, kNone, 0)));
  EXPECT_EQ(0u, Stream().FieldsQueued());
  ASSERT_TRUE(BlockOf(e)->IsPrepared());
  const BYTE* picture = BlockOf(e)->Picture();
  ASSERT_NE(nullptr, picture);
  // Rows are 128 bytes, so byte 1 is the first luma of row 0 and byte 129 the first luma of row 1,
  // the neighbouring line that belongs to the other field.
  EXPECT_EQ(50, picture[1]);             // the first field from the first picture
  EXPECT_EQ(200, picture[64 * 2 + 1]);   // the second from the second
}

TEST_F(InputTest, AudioCountersPaddingAndOverload) {
  Stream().Stream_Start();
  struct Case {
    const char* label;
    double mixerRate, inputRate;
    eVxFrameFlags flags;
    LONG samples;
    int frames;
    LPCWSTR counter;
    INT expected;
    double laterMixerRate = 0;  // the mixer's rate from the second frame on (0: unchanged)
  } cases[] = {
      {"25.0 gets no padding on a break", 50, 25, eQvF_Break, 1920, 1, u"cam1.audio.fake", 0},
      {"29.97 below the mixer pads a break", 50, 29.97, eQvF_Break, 1602, 1, u"cam1.audio.fake", 256},
      {"a wrong size", 25, 25, static_cast<eVxFrameFlags>(0), 1000, 1, u"cam1.audio.wrong_size", 1},
      {"an overload", 25, 25, static_cast<eVxFrameFlags>(0), 1920, 5, u"cam1.audio.overflow", 7680},
      {"a steady mixer rate pads nothing", 50, 29.97, static_cast<eVxFrameFlags>(0), 1602, 3, u"cam1.audio.fake", 0},
      // Once, on the first frame at the new rate: the converter has followed it by the next.
      {"below the mixer a change of its rate pads 256 samples", 50, 29.97, static_cast<eVxFrameFlags>(0), 1602, 3,
       u"cam1.audio.fake", 256, 59.94},
      {"above the mixer a change of its rate pads half a frame", 50, 29.97, static_cast<eVxFrameFlags>(0), 1602, 3,
       u"cam1.audio.fake", 960, 25},
  };
  // At 29.97 a frame holds 48000 / 29.97, about 1602 samples, so that size is right there. At 25
  // it is 1920, which makes 1000 the wrong size, and half of it is the 960 samples padded when the
  // mixer drops to 25.
  for (const Case& c : cases) {
    CAutoObj<VxMixerStream> fresh{new VxMixerStream};
    stream_ = fresh;
    // A new host brings an empty statistics node, so the counters of the case before do not add to
    // this one.
    host_ = Host();
    mixer_ = Mixer(c.mixerRate);
    Stream().Stream_Start();
    // MixThread reports pictures done but takes no audio out, so in the overload case five frames
    // pile up until the buffer is reset. It ends with each pass, before the next one replaces
    // stream_.
    MixThread mix(Stream());
    for (int k = 0; k < c.frames; ++k) {
      // The new rate holds for the second and third frames. The total staying at 256 or 960 shows
      // that the third adds no padding.
      if (k == 1 && c.laterMixerRate) mixer_ = Mixer(c.laterMixerRate);
      ASSERT_EQ(S_OK, Put(InputFrame(50, c.inputRate, k * 400000LL, k ? static_cast<eVxFrameFlags>(0) : c.flags, c.samples)))
          << c.label;
    }
    EXPECT_EQ(c.expected, Counter(c.counter)) << c.label;
  }
}

TEST_F(InputTest, FrameLinesCarryTheTimecodeTheLockAndEveryNoSignalFrame) {
  corvane::test::LogCapture log;
  // A no-signal frame with the timecode 10:20:30:`frames`.
  auto frame = [&](LONGLONG start, eVxFrameFlags flags, LONG frames) {
    CComPtr<IUnknown> made = InputFrame(50, 25, start, flags, 0);
    VX_TIME t{};
    // The time is read back first so that the start and the flags set by InputFrame survive when
    // the timecode is added.
    CComQIPtr<IQvFrame>(made)->QvTimeGet(&t);
    t.tcFrame = {10, 20, 30, frames, static_cast<eVxTimecodeFlags>(0), 0};
    CComQIPtr<IQvFrame>(made)->QvTimeSet(&t);
    EXPECT_EQ(S_OK, SideDataDataSet(made, u"NVSG", 1, 0));
    return made;
  };
  Stream().Stream_Start();
  MixThread mix(Stream());
  ASSERT_EQ(S_OK, Put(frame(0, kNone, 12)));
  Stream().Stream_PlayPause(0, false);
  ASSERT_EQ(S_FALSE, Put(frame(400000, eQvF_Live, 13)));  // dropped; the next carries the break
  Stream().Stream_PlayPause(-1, false);
  ASSERT_EQ(S_OK, Put(frame(800000, eQvF_Live, 14)));
  // All three frames log the missing signal, also the one dropped in the pause, while the wait
  // line below appears twice because the dropped frame never gets that far.
  EXPECT_EQ(3u, log.Matching(u"NO SIGNAL DETECTED").size());
  EXPECT_EQ(3u, log.Matching(u" LockLive:0").size());
  const auto waits = log.Matching(u"[MIX] WAIT - ");
  ASSERT_EQ(2u, waits.size());
  EXPECT_NE(std::u16string::npos, waits[0].find(u"(10:20:30:12) Flags:"));
  const auto breaks = log.Matching(u"SET BREAK In:");
  ASSERT_EQ(1u, breaks.size());
  EXPECT_NE(std::u16string::npos, breaks[0].find(u"(10:20:30:14) Flags:"));
  Stream().Stream_EOS();
  ASSERT_EQ(S_FALSE, Put(frame(1200000, kNone, 15)));
  const auto skips = log.Matching(u"SKIP - EOS STATE");
  ASSERT_EQ(1u, skips.size());
  EXPECT_NE(std::u16string::npos, skips[0].find(u"(10:20:30:15) Flags:"));
}

TEST_F(InputTest, TheAppendAfterAnOverloadLogsItsOwnLine) {
  corvane::test::LogCapture log;
  Stream().Stream_Start();
  MixThread mix(Stream());
  for (int k = 0; k < 5; ++k) ASSERT_EQ(S_OK, Put(InputFrame(50, 25, k * 400000LL, kNone, 1920)));
  ASSERT_EQ(1u, log.Matching(u"OVERLOAD - RESET").size());
  // Five appends give five put lines, but the event text is on a single one: the append after the
  // reset, whose buffer holds just its own 1920 samples.
  const auto after = log.Matching(u"Set Event:");
  ASSERT_EQ(1u, after.size());
  EXPECT_NE(std::u16string::npos, after[0].find(u"[MIX-A] Put Audio:1920(7680 bytes) Buffer:1920 (max:"));
  EXPECT_EQ(5u, log.Matching(u"[MIX-A] Put Audio:").size());  // one line for each append
}

TEST_F(InputTest, AnAudioOnlyInputReleasesTheMixThreadOnlyWithAFrameAndTenMillisecondsBuffered) {
  Stream().Stream_Start();
  // 40 ms buffered: under one frame (40 ms) and 10 ms, the call returns without a delivery.
  ASSERT_EQ(S_OK, Put(InputFrame(-1, 0, 0, kNone, 1920)));
  EXPECT_TRUE(IsSet(Stream().MixDoneEvent()));
  EXPECT_FALSE(IsSet(Stream().ReadyEvent()));
  // 80 ms: released until the mix thread has taken it down to 50 ms or less (the call measures
  // again before the mix thread is done, so it may release once more).
  std::atomic<int> releases{0};
  std::atomic<bool> done{false};
  // MixThread would not do here: the buffer has to shrink for Put to return, so this loop removes
  // audio as well.
  std::thread mixThread([&] {
    while (!done) {
      if (WaitForSingleObject(Stream().ReadyEvent(), 20) != WAIT_OBJECT_0 || IsSet(Stream().MixDoneEvent())) continue;
      ++releases;
      // Remove first, then report done: Mix_Done may wake the waiting Put, which measures the
      // buffer again. From 3840 samples one removal leaves 1920, or 40 ms, under the 2400 that
      // make 50 ms.
      Stream().AudioRemove(1920);
      Stream().Mix_Done(u"cam1", nullptr, nullptr, nullptr, -2);
    }
  });
  EXPECT_EQ(S_OK, Put(InputFrame(-1, 0, 400000, kNone, 1920)));
  done = true;
  mixThread.join();
  EXPECT_GE(releases.load(), 1);
  EXPECT_LE(Stream().AudioSamples(), 2400);
}

TEST_F(InputTest, AFrameWithoutVideoClearsTheStreamsBlocksUnlessTheLastFrameShows) {
  for (bool showLast : {false, true}) {
    host_ = Host();
    if (showLast) XMLParse::PropsStringSet(host_.MixerProps(), u"elements.show_last_frame", u"true", true, false);
    const ElementPtr mine = host_.Element(stream_.Peek(), {0, 0, 64, 32}), other = host_.Element(nullptr, {0, 0, 8, 8});
    Stream().Stream_Start();
    ASSERT_EQ(S_OK, Put(InputFrame(-1, 0, 0, kNone, 0)));
    // Asks whether the block is there at all, since clearing takes it away from the element. The
    // other element shows no stream and keeps its block under both settings.
    EXPECT_EQ(showLast, !VideoBlockFind(mine.Peek()).IsEmpty());
    EXPECT_FALSE(VideoBlockFind(other.Peek()).IsEmpty());
    EXPECT_TRUE(Stream().NoVideo());
  }
}

}  // namespace

namespace {

TEST_F(StreamTest, LiveInputsAndActiveBlocks) {
  struct Case {
    const char* label;
    eVxFrameFlags flags;
    bool video, locked, forceMaster, live;
  } cases[] = {
      {"a file frame", static_cast<eVxFrameFlags>(0), true, false, false, false},
      {"a live frame", eQvF_Live, true, false, false, true},
      {"a network frame", eQvF_Net, true, false, false, true},
      {"audio only", static_cast<eVxFrameFlags>(0), false, false, false, true},
      {"live, locked, not forced", eQvF_Live, true, true, false, true},
      {"live, locked and forced master", eQvF_Live, true, true, true, false},
  };
  // Sound without video counts as live even without a flag. A locked input stays live until the
  // mixer's setting forces it to be the master; the lock alone is not enough.
  for (const Case& c : cases) {
    XMLNodePtr props = XMLParse::XMLNodeNew(u"mixer");
    if (c.forceMaster) XMLParse::PropsStringSet(props.Peek(), u"locked.force_master", u"true", true, false);
    VX_AV_PROPS av{};
    if (c.video) av.vidProps = kOut;
    av.bLocked = c.locked;
    const VX_TIME t = FrameTime(0, c.flags);
    EXPECT_EQ(c.live, Stream().IsLiveInput(&av, &t, props.Peek())) << c.label;
  }

  // Active: an element of this stream whose block is visible or has an explicit gain.
  const ElementPtr mine = host_.Element(stream_.Peek(), {0, 0, 64, 32});
  const ElementPtr cover = host_.Element(nullptr, {0, 0, 64, 32});
  BlockOf(mine)->PicturePropsSet(kOut);
  BlockOf(cover)->PicturePropsSet(kOut);
  host_.Cover();
  const VxBlockList blocks = BlockListGet(host_.Foreground());
  EXPECT_FALSE(Stream().HasActiveBlock(&blocks));  // hidden, automatic gain
  // What counts is that a gain was set, not its value: 0.0 makes the hidden block active although
  // it adds no sound.
  BlockOf(mine)->SetAudioGain(0.0);
  EXPECT_TRUE(Stream().HasActiveBlock(&blocks));
  EXPECT_FALSE(Stream().HasActiveBlock(nullptr));
}

}  // namespace
