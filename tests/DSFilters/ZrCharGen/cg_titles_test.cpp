// Titles on frame-factory frames of the flat-colour picture, checked from outside (TitlesCheck.h):
// drawn in place, with and without the overlay worker (which gives each frame the titles rendered
// for the one before), through OnMediaReceive and through IQvProcess::ProcessFrame.
#include "Base/VxFrameFactory.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "TitlesCheck.h"

namespace {

using namespace cgtitles;

// Builds the input frames and holds the generator under test as a member, so TearDown still
// releases it when a failed ASSERT leaves the test body early.
class CharGenTitlesTest : public corvane::test::PrivateEnvTest {
 protected:
  void TearDown() override {
    // The generator has to go before the base class tears down the environment it ran in.
    cg_.Release();
    PrivateEnvTest::TearDown();
  }
  // Returns frame n of a 25 fps progressive stream with the picture copied into its video buffer.
  static CComPtr<IUnknown> Frame(const Format& f, const std::vector<uint8_t>& picture, int n) {
    VX_AV_PROPS props{};
    props.vidProps.fccType = f.fcc;
    props.vidProps.nWidth = W;
    props.vidProps.nHeight = f.pixFmt ? H : -H;  // BGRA rows top first
    props.vidProps.eInterlace = eVxI_Progressive;
    props.vidProps.dblRate = 25.0;
    VidPropsRowBytesFix(&props.vidProps, false, false);
    CComPtr<IUnknown> frame;
    EXPECT_HR(S_OK, FrameCreateSized(static_cast<INT>(VidPropsBufferSize(&props.vidProps)), &frame));
    CComQIPtr<IVxFrame_I> vx(frame);
    vx->FrameAVPropsSet(&props);
    // Frames follow each other without gaps, 400,000 units each: n = 2 runs from 800,000 to
    // 1,200,000.
    VX_TIME time{n * 400000LL, (n + 1) * 400000LL, {}, {}};
    vx->FrameTimeSet(&time);
    BYTE* video = nullptr;
    LONG size = 0;
    vx->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &size);
    // The smaller of the two sizes bounds the copy, so it neither overruns the frame nor reads
    // past the picture.
    std::memcpy(video, picture.data(), std::min<size_t>(size, picture.size()));
    return frame;
  }

  CComPtr<CComObject<CCoCharGen>> cg_;
};

TEST_F(CharGenTitlesTest, TitlesMatchPangoOverTheClipInEveryRoad) {
  for (const Format& f : kFormats) {
    const Pictures pictures = PicturesOf(Dir(), f);
    ASSERT_EQ(pictures.clip.size(), size_t(W) * H * (f.pixFmt ? 2 : 4));
    for (const bool worker : {false, true})
      for (const bool process : {false, true}) {
        SCOPED_TRACE(std::string(f.name) + (worker ? " with the worker" : " in place") +
                     (process ? " through ProcessFrame" : " through OnMediaReceive"));
        // A new generator for each combination starts with no rendered titles, which the
        // first-frame check with the worker relies on.
        cg_ = MakeGenerator(worker);
        ASSERT_TRUE(cg_);
        for (int n = 0; n < 3; ++n) {
          CComPtr<IUnknown> frame = Frame(f, pictures.clip, n);
          if (process) {
            CComQIPtr<IQvProcess> processor(cg_->GetUnknown());
            CComPtr<IQvFrame> out;
            LONG rest = -1;
            ASSERT_HR(S_OK, processor->ProcessFrame(CComQIPtr<IQvFrame>(frame), &out, &rest, nullptr));
            CComPtr<IUnknown> same;
            // COM guarantees a stable pointer only for IUnknown, so identity is compared through
            // it and not through IQvFrame.
            out->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same.p));
            EXPECT_EQ(frame.p, same.p) << "drawn in place";
          } else {
            CComPtr<IUnknown> out;
            // The check below reads the input frame, not out, so the titles must have been drawn
            // into it here too.
            ASSERT_HR(S_OK, cg_->OnMediaReceive(0, nullptr, frame, &out));
          }
          if (worker && n == 0) {
            EXPECT_EQ(pictures.clip, Bytes(frame)) << "the first frame has no titles yet";
            // The rendering for the first frame is there before the next asks.
            ASSERT_TRUE(corvane::test::Eventually([&] { return cg_->OverlayRendered(); }));
            continue;
          }
          Check(f, Bytes(frame), pictures);
          // Waiting here gives frame 2 a finished rendering from frame 1; otherwise the result
          // would depend on thread timing.
          if (worker) {
            ASSERT_TRUE(corvane::test::Eventually([&] { return cg_->OverlayRendered(); }));
          }
        }
      }
  }
}

}  // namespace
