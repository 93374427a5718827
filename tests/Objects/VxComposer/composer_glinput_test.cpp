// The hand-off of one input to the draw thread (GLInput) on llvmpipe: the slot and its events
// between the stream's thread and the draw side, the fields of the output cadence, the upload of a
// picture once, a pause, a flush, the end of stream, a live input whose draw side stalls, and a live
// frame that the stream's pause gate held back.
#include <chrono>
#include <future>

#include "GLDrawActive.h"
#include "GLTestContext.h"
#include "LogCapture.h"
#include "SmallFrames.h"
#include "VxComposerStream.h"
#include "support/Support.h"

namespace {
using namespace composer_test;

// The answer of UploadFrames_GL on an empty slot when the input is neither paused, flushed nor at
// its end: a pause and the end answer S_FALSE, a flush E_ABORT.
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);

VX_VID_PROPS Props(eVxInterlace interlace) { return SmallProps(interlace); }

// A frame of the input; `luma` fills its picture.
CComPtr<IUnknown> Frame(LONGLONG n, LONG flags = 0, int luma = 100, eVxInterlace interlace = eVxI_Progressive) {
  return SmallFrame(n, {flags, 0, true, luma, interlace});
}

// The picture of `frame` again (the same picture buffer) as the frame `n`.
CComPtr<IUnknown> Repeat(IUnknown* frame, LONGLONG n) {
  // The clone only references the picture, so the input sees the same buffer under a new time.
  // That is what lets a test tell "split again" from "uploaded again".
  CComPtr<IUnknown> again;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameClone(frame, &again, eQvC_VideoRef, eQvCC_Default));
  // Times count in 100 ns units, 400000 (40 ms) a frame: n = 1 gives 400000 to 800000. The flags
  // are cleared, so the repeat carries no break or live mark even when the source frame does.
  VX_TIME t{n * 400000, (n + 1) * 400000, {}, static_cast<eVxFrameFlags>(0)};
  CComQIPtr<IQvFrame>(again)->QvTimeSet(&t);
  return again;
}

using GLInputTest = gltest::GLTest;

// One thread plays the draw side and an async task the stream's side. `fields` is how many fields
// the frame gives the output: NextBuffer_GL is true while another field follows and false at the
// last one, which is also what frees the slot.
TEST_F(GLInputTest, ASlotTakesOneFrameAndFreesAfterItsLastField) {
  struct Case {
    const char* what;
    eVxInterlace input, output;
    int fields;
  };
  for (const Case& c : {Case{"progressive", eVxI_Progressive, eVxI_Progressive, 1},
                        Case{"interlaced", eVxI_Field1First, eVxI_Field1First, 2}}) {
    SCOPED_TRACE(c.what);
    // A new input for each case, so that Uploads() counts from zero.
    GLInput input;
    const VX_VID_PROPS output = Props(c.output);
    EXPECT_EQ(kTimeout, input.UploadFrames_GL(output, false)) << "no frame yet";
    const CComPtr<IUnknown> first = Frame(0, eQvF_Break, 100, c.input);
    ASSERT_EQ(S_OK, input.PutVideo(first, u"in"));
    EXPECT_TRUE(input.FirstFrameReceived());
    ASSERT_EQ(S_OK, input.UploadFrames_GL(output, false));
    EXPECT_EQ(1, input.Uploads());
    EXPECT_NE(nullptr, input.GetTexture(0));
    EXPECT_EQ(S_FALSE, input.UploadFrames_GL(output, false)) << "fields pending";
    // The next frame waits for the slot until the last field is drawn.
    auto next = std::async(std::launch::async, [&] { return input.PutVideo(Repeat(first, 1), u"in"); });
    // For a progressive frame (1 field) the body never runs. For an interlaced one (2 fields) it
    // runs once, and the waiting PutVideo must still be blocked after that step.
    for (int field = 1; field < c.fields; ++field) {
      EXPECT_TRUE(input.NextBuffer_GL());
      EXPECT_EQ(std::future_status::timeout, next.wait_for(std::chrono::milliseconds(0)));
    }
    EXPECT_FALSE(input.NextBuffer_GL());
    EXPECT_EQ(S_OK, next.get()) << "the slot is free after the frame's last field";
    ASSERT_EQ(S_OK, input.UploadFrames_GL(output, false));
    EXPECT_EQ(1, input.Uploads()) << "the same picture again is split but not uploaded again";
    // The slot has to be drained first: the next PutVideo is on this same thread with a frame that
    // is not live, so it would wait for a slot that nobody else frees.
    while (input.NextBuffer_GL()) {
    }
    ASSERT_EQ(S_OK, input.PutVideo(Frame(2, 0, 30, c.input), u"in"));
    ASSERT_EQ(S_OK, input.UploadFrames_GL(output, false));
    EXPECT_EQ(2, input.Uploads()) << "a new picture is";
    input.Close_GL();
  }
}

TEST_F(GLInputTest, AWholeFrameIsDrawnFromTheMostRecentConversion) {
  GLInput input;
  ASSERT_EQ(S_OK, input.PutVideo(Frame(0, eQvF_Break, 100, eVxI_Field1First), u"in"));
  // An interlaced source for a progressive output: both fields are converted, and the drawn frame
  // has to come from the later conversion.
  ASSERT_EQ(S_OK, input.UploadFrames_GL(Props(eVxI_Progressive), false));
  while (input.NextBuffer_GL()) {
  }
  GLImageUpload& pool = input.InputPool();
  // Were both fields to share one buffer, the comparison below would hold for either field and
  // prove nothing.
  ASSERT_NE(pool.GetBuffer(0, 0), pool.GetBuffer(0, 2)) << "an interlaced source keeps one buffer a field";
  EXPECT_EQ(pool.GetBuffer(0, 2), input.GetTexture(0)) << "the second field's picture, not the first's";
  input.Close_GL();
}

TEST_F(GLInputTest, AStalledDrawSideSkipsLiveFramesAfterOneFrameDuration) {
  GLInput input;
  // No upload follows, so this frame keeps the slot and the next PutVideo finds it full.
  ASSERT_EQ(S_OK, input.PutVideo(Frame(0, eQvF_Live), u"live"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(S_FALSE, input.PutVideo(Frame(1, eQvF_Live), u"live")) << "no free slot within a frame";
  // A frame lasts 40 ms; 35 leaves room for timer granularity. There is no upper bound, so a slow
  // machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
  ASSERT_EQ(S_OK, input.UploadFrames_GL(Props(eVxI_Progressive), false));
  // A progressive frame has one field, so the first step already ends it and frees the slot.
  EXPECT_FALSE(input.NextBuffer_GL());
  EXPECT_EQ(S_OK, input.PutVideo(Frame(2, eQvF_Live), u"live")) << "the next one gets through";
  input.Close_GL();
}

TEST_F(GLInputTest, AFlushRefusesFramesUntilABreakAndTheEndOrAPauseAnswerNothingNew) {
  const VX_VID_PROPS output = Props(eVxI_Progressive);
  GLInput input;
  // Frame 0 has no break flag and is still accepted: a new input is open, and it is the flush that
  // makes a break necessary.
  ASSERT_EQ(S_OK, input.PutVideo(Frame(0), u"in"));
  input.Flush();
  // The flush drops the frame put just before it, and the draw side learns of it by E_ABORT
  // instead of the timeout of an empty slot.
  EXPECT_EQ(E_ABORT, input.UploadFrames_GL(output, false));
  EXPECT_EQ(S_FALSE, input.PutVideo(Frame(1), u"in")) << "flushed";
  ASSERT_EQ(S_OK, input.PutVideo(Frame(2, eQvF_Break), u"in")) << "a break re-arms it";
  // The pause comes while frame 2 is still in the slot, so both cases are seen: first a pending
  // frame, then, after its only field, an empty slot.
  input.Pause(true);
  EXPECT_EQ(S_OK, input.UploadFrames_GL(output, false)) << "a pending frame is uploaded while paused";
  EXPECT_FALSE(input.NextBuffer_GL());
  EXPECT_EQ(S_FALSE, input.UploadFrames_GL(output, false)) << "paused on an empty slot";
  input.Pause(false);
  EXPECT_EQ(kTimeout, input.UploadFrames_GL(output, false));
  input.EndOfStream();
  EXPECT_EQ(S_FALSE, input.UploadFrames_GL(output, false)) << "at the end";
  EXPECT_NE(nullptr, input.GetTexture(0)) << "the last frame stays drawn";
  input.Close_GL();
}

TEST_F(GLInputTest, ALiveFrameHeldBackAtAPausedStreamMakesTheNextUploadABreak) {
  VX_AV_PROPS output{};
  output.vidProps = Props(eVxI_Progressive);
  output.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
  CAutoObj<VxComposerStream> stream(new VxComposerStream);
  VxComposerStream& s = *stream.Peek();
  // The stream is started first, since a stream that is not running refuses its frames.
  s.Stream_Start();
  ASSERT_EQ(S_OK, s.Mix_PutMedia(u"live", Frame(0, eQvF_Live | eQvF_Break), output));
  ASSERT_EQ(S_OK, s.UploadFrames_GL(output.vidProps, false));
  EXPECT_FALSE(s.BreakPending()) << "the first upload took the initial break";
  // This frees the slot, so the S_FALSE for frame 1 below comes from the pause gate and not from a
  // full slot.
  EXPECT_FALSE(s.NextBuffer_GL());

  s.Stream_PlayPause(0);
  EXPECT_EQ(S_FALSE, s.Mix_PutMedia(u"live", Frame(1, eQvF_Live), output)) << "held back at the gate";
  EXPECT_TRUE(s.BreakPending());
  s.Stream_PlayPause(-1);
  // Frame 2 has no break flag of its own. The break logged below can only come from what the
  // stream remembered when it held back frame 1.
  ASSERT_EQ(S_OK, s.Mix_PutMedia(u"live", Frame(2, eQvF_Live), output));
  // The capture starts after the first upload, whose own break would otherwise be in the log too.
  corvane::test::LogCapture log;
  ASSERT_EQ(S_OK, s.UploadFrames_GL(output.vidProps, false));
  // Frame 2 runs from 2 * 40 ms to 3 * 40 ms, hence 0.080..0.120 in the line.
  EXPECT_EQ(1u, log.Matching(u"SET BREAK In:0.080..0.120 (00:00:00:00) Flags:0100 (EOS:0)").size())
      << "the next frame is split as a break";
  EXPECT_FALSE(s.BreakPending());
  s.Stream_Stop();
  s.Close_GL();
}

}  // namespace
