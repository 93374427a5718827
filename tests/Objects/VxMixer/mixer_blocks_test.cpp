// The drawing state of video blocks: the coverage map of the output and how blocks hide each other,
// the alpha's change threshold, and the draw of one block onto an output picture with its borders.
#include <cmath>
#include <limits>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "BlockCoverage.h"
#include "Video/VxConverter.h"
#include "VxVideoBlock.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

VX_VID_PROPS Output(eQvCC fcc, LONG width, LONG height) {
  VX_VID_PROPS props{};
  props.eVideoFormat = eVxVF_Custom;
  props.fccType = fcc;
  props.nWidth = width;
  props.nHeight = height;
  props.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), width);
  props.nAspectX = 16;
  props.nAspectY = 9;
  props.dblRate = 25;
  return props;
}
const VX_VID_PROPS kHd = Output(eQvCC_UYVY, 1920, 1080);

TEST(BlockCoverageTest, MarksFullAndPartialCells) {
  BlockCoverage full;
  EXPECT_EQ(96, full.Mark(&kHd, {0, 0, 1920, 1080}, 0.8));
  EXPECT_EQ(96u, full.CellCount());
  EXPECT_NEAR(0.8 * 96, full.Total(), 1e-9);
  EXPECT_NEAR(0.8, full.Share(), 1e-9);
  EXPECT_TRUE(full.Find(11, 7) && full.Find(11, 7)->full);

  BlockCoverage corner;  // 100 x 100 lies inside the first cell (160 x 135)
  EXPECT_EQ(1, corner.Mark(&kHd, {0, 0, 100, 100}, 0.6));
  ASSERT_TRUE(corner.Find(0, 0));
  EXPECT_FALSE(corner.Find(0, 0)->full);
  EXPECT_NEAR(0.3, corner.Find(0, 0)->weight, 1e-9);

  // A mirrored rectangle marks the same cells; invalid output properties mark none.
  BlockCoverage mirrored;
  EXPECT_EQ(96, mirrored.Mark(&kHd, {1920, 1080, 0, 0}, 1.0));
  VX_VID_PROPS none{};
  BlockCoverage nothing;
  EXPECT_EQ(0, nothing.Mark(&none, {0, 0, 1920, 1080}, 1.0));
  EXPECT_FALSE(nothing.IsVisible());
}

// Rectangles far outside the output, or reaching far past it, mark only the cells that they cover
// on the output: none off it (1.92e12 pixels to the right is where a layer at x = 1e9 lands),
// every cell under a huge one, and the edge cells partly under a huge one that ends inside.
TEST(BlockCoverageTest, FarAndHugeRectanglesMarkOnlyWhatTheyCoverOnTheOutput) {
  constexpr float kFar = 1.92e12f, kHuge = 1e30f, kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    GLRect rect;
    size_t cells, full;
  };
  const Case cases[] = {
      {"far right, its width lost to the float", {kFar, 0, kFar, 1080}, 0, 0},
      {"far right", {kFar, 0, kFar + 1e6f, 1080}, 0, 0},
      {"far left", {-kFar, 0, -kFar, 1080}, 0, 0},
      {"far below", {0, kFar, 1920, kFar}, 0, 0},
      {"far above, mirrored", {1920, -kFar, 0, -kFar - 1e6f}, 0, 0},
      {"from far left to far right", {-kHuge, -kHuge, kHuge, kHuge}, 96, 96},
      {"infinite", {-kInf, -kInf, kInf, kInf}, 96, 96},
      {"from the centre to far below right", {960, 540, kHuge, kHuge}, 24, 24},
      {"from far left to 100", {-kHuge, 0, 100, 1080}, 8, 0},
      {"not a number", {kNaN, 0, kNaN, 1080}, 0, 0},
  };
  for (const Case& c : cases) {
    BlockCoverage coverage;
    EXPECT_EQ(static_cast<INT>(c.cells), coverage.Mark(&kHd, c.rect, 1.0)) << c.what;
    EXPECT_EQ(c.cells, coverage.CellCount()) << c.what;
    size_t full = 0;
    for (INT i = 0; i < BlockCoverage::kColumns; ++i)
      for (INT j = 0; j < BlockCoverage::kRows; ++j)
        if (const BlockCoverage::Cell* cell = coverage.Find(i, j)) full += cell->full ? 1 : 0;
    EXPECT_EQ(c.full, full) << c.what;
    EXPECT_NEAR(static_cast<double>(c.full) + 0.5 * static_cast<double>(c.cells - c.full), coverage.Total(), 1e-9)
        << c.what;
  }
}

// Two full-frame blocks with pictures, the upper one first.
struct TwoBlocks {
  CAutoObj<VxVideoBlock> upper{new VxVideoBlock}, lower{new VxVideoBlock};
  TwoBlocks() {
    for (VxVideoBlock* b : {upper.Peek(), lower.Peek()}) {
      b->SetRects({0, 0, 1, 1}, {0, 0, 1920, 1080}, &kHd);
      b->SetAlpha(1.0);
      b->PicturePropsSet(kHd);
    }
  }
  void Update(bool cutOverlapped) {
    VxVideoBlock* blocks[2] = {upper.Peek(), lower.Peek()};
    BlocksCoverageUpdate(blocks, 2, kHd, cutOverlapped);
  }
};

TEST(BlockCoverageTest, AnOpaqueBlockHidesTheOneBelowUnlessOverlapsAreKept) {
  TwoBlocks cut;
  cut.Update(true);
  EXPECT_TRUE(cut.upper.Peek()->IsVisible());
  EXPECT_NEAR(1.0, cut.upper.Peek()->VisibleShare(), 1e-9);
  EXPECT_FALSE(cut.lower.Peek()->IsVisible());
  EXPECT_EQ(0u, cut.lower.Peek()->Coverage().CellCount());

  TwoBlocks kept;
  kept.Update(false);
  ASSERT_EQ(96u, kept.lower.Peek()->Coverage().CellCount());
  EXPECT_NEAR(0.99 * (1 - 0.99), kept.lower.Peek()->Coverage().Find(5, 5)->weight, 1e-12);
  EXPECT_TRUE(kept.lower.Peek()->IsVisible());

  // A block with a mask counts at 0.3: the block below keeps 0.7 of every cell.
  TwoBlocks masked;
  masked.upper.Peek()->MaskPlane().SizeSet(16);
  masked.Update(true);
  EXPECT_TRUE(masked.lower.Peek()->IsVisible());
  EXPECT_NEAR(0.7, masked.lower.Peek()->VisibleShare(), 1e-9);

  // Half the frame covered: the lower block keeps the other half.
  TwoBlocks half;
  half.upper.Peek()->SetRects({0, 0, 1, 1}, {0, 0, 960, 1080}, &kHd);
  half.Update(true);
  EXPECT_NEAR(0.5, half.lower.Peek()->VisibleShare(), 1e-9);
}

TEST(VideoBlockAlpha, SmallChangesKeepThePreparationAndLargerOnesRedoIt) {
  CAutoObj<VxVideoBlock> block{new VxVideoBlock};
  CComPtr<IUnknown> frame(static_cast<IUnknown*>(new CBLOBHolder<CCoTaskAlloc>));
  EXPECT_TRUE(block.Peek()->SetAlpha(0.5));
  block.Peek()->PreparedSourceSet(frame);
  block.Peek()->MaskScaledForSet(eMaskSlot::Mask, kHd);
  EXPECT_FALSE(block.Peek()->SetAlpha(0.505));
  EXPECT_TRUE(block.Peek()->IsPrepared());
  EXPECT_DOUBLE_EQ(0.505, block.Peek()->Alpha());
  EXPECT_FALSE(block.Peek()->SetAlpha(0.5));
  EXPECT_TRUE(block.Peek()->SetAlpha(0.51));  // 0.01 x 128 >= 1
  EXPECT_FALSE(block.Peek()->IsPrepared());
  EXPECT_EQ(0, block.Peek()->MaskScaledFor(eMaskSlot::Mask).nWidth);
}

// ---- Drawing one block ----

struct Frame {
  VX_VID_PROPS props;
  std::vector<BYTE> buffer;
  QV_VID_PTR ptr{};
  explicit Frame(const VX_VID_PROPS& p, BYTE fill = 0) : props(p), buffer(VidPropsBufferSize(&p), fill) {
    FramePlanesSetup(&ptr, &props, buffer.data(), false);
  }
  BYTE* Pixel(int x, int y) { return &buffer[static_cast<size_t>(y) * props.nRowBytes + 4 * x]; }
};

// An element with a block holding a 32 x 16 RGB32 picture of one colour on a 128 x 64 output.
struct DrawnBlock {
  ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
  VX_VID_PROPS out = Output(eQvCC_RGB32, 128, -64);
  Frame output{out};
  CAutoObj<VxVideoBlock> block = VideoBlockGet(element.Peek());
  explicit DrawnBlock(const GLRect& target) {
    block.Peek()->SetRects({0, 0, 1, 1}, target, &out);
    block.Peek()->SetAlpha(1.0);
    VX_VID_PROPS pic = Output(eQvCC_RGB32, 32, -16);
    block.Peek()->PicturePropsSet(pic);
    LPBYTE p = block.Peek()->PictureAlloc();
    for (int i = 0; i < 32 * 16; ++i) p[4 * i] = 200, p[4 * i + 1] = 100, p[4 * i + 2] = 50, p[4 * i + 3] = 255;
    VxVideoBlock* blocks[1] = {block.Peek()};
    BlocksCoverageUpdate(blocks, 1, out, true);
  }
  bool Drawn(int x, int y) { return output.Pixel(x, y)[0] == 200; }
};

TEST(VideoBlockDrawTest, PutsThePictureAtTheTargetWithItsBorders) {
  DrawnBlock d({40, 20, 72, 36});
  VX_BLOCK_BORDERS borders{{2, 2, 2, 2}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
  ASSERT_EQ(S_OK, VideoBlockDraw(d.element.Peek(), &d.output.ptr, d.out, 1.0, &borders));
  EXPECT_TRUE(d.Drawn(40, 20));
  EXPECT_TRUE(d.Drawn(71, 35));
  EXPECT_FALSE(d.Drawn(72, 35));
  EXPECT_EQ(255, d.output.Pixel(39, 20)[0]);  // the left border
  EXPECT_EQ(255, d.output.Pixel(72, 37)[0]);  // the bottom-right corner
  EXPECT_EQ(0, d.output.Pixel(37, 20)[0]);

  // Half the alpha of the draw pass halves the picture on black.
  DrawnBlock half({0, 0, 32, 16});
  ASSERT_EQ(S_OK, VideoBlockDraw(half.element.Peek(), &half.output.ptr, half.out, 0.5, nullptr));
  EXPECT_EQ(100, half.output.Pixel(3, 3)[0]);
}

// The screen mask covers the output: a block reads it where the block lies on the output.
TEST(VideoBlockDrawTest, TheScreenMaskIsReadAtTheBlocksPlaceOnTheOutput) {
  for (const GLRect& target : {GLRect{64, 16, 96, 32}, GLRect{-8, 16, 24, 32}}) {
    DrawnBlock d(target);
    const VX_VID_PROPS plane = VxConverter::MaskPlaneProps(&d.out);
    CBLOBHolder<CHeapAlloc>& mask = d.block.Peek()->ScreenMaskPlane();
    ASSERT_TRUE(SUCCEEDED(mask.SizeSet(static_cast<DWORD>(plane.nRowBytes * 64), true)));
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 128; ++x) mask.Data()[y * plane.nRowBytes + x] = (x >= 80 || x < 4) ? 255 : 0;
    ASSERT_EQ(S_OK, VideoBlockDraw(d.element.Peek(), &d.output.ptr, d.out, 1.0, nullptr));
    if (target.left > 0) {
      EXPECT_FALSE(d.Drawn(79, 20));
      EXPECT_TRUE(d.Drawn(80, 20));
      EXPECT_TRUE(d.Drawn(95, 31));
    } else {
      EXPECT_TRUE(d.Drawn(0, 20));
      EXPECT_TRUE(d.Drawn(3, 20));
      EXPECT_FALSE(d.Drawn(4, 20));
    }
  }
}

TEST(VideoBlockDrawTest, NothingIsDrawnWithoutABlockOrPictureOrWhenHidden) {
  DrawnBlock d({0, 0, 32, 16});
  ElementPtr bare = CoElement::ElementCreate(u"video", nullptr);
  EXPECT_EQ(S_FALSE, VideoBlockDraw(bare.Peek(), &d.output.ptr, d.out, 1.0, nullptr));
  d.block.Peek()->Coverage().Clear();  // hidden
  EXPECT_EQ(S_FALSE, VideoBlockDraw(d.element.Peek(), &d.output.ptr, d.out, 1.0, nullptr));
  VxVideoBlock* blocks[1] = {d.block.Peek()};
  BlocksCoverageUpdate(blocks, 1, d.out, true);
  d.block.Peek()->ClearPicture();
  EXPECT_EQ(S_FALSE, VideoBlockDraw(d.element.Peek(), &d.output.ptr, d.out, 1.0, nullptr));
  EXPECT_FALSE(d.Drawn(0, 0));
}

}  // namespace
