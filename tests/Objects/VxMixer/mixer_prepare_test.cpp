// The preparation of a block's picture from a field: repeated frames, mirroring per format, the
// source's own alpha as the mask, the element's mask scaled per block size, and the scaled picture
// of an interlaced HD clip against ffmpeg's scaler.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "VxBlockPrepare.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

// The height may be negative, as the RGB tests pass it; the row size is worked out from the format
// and the width alone.
VX_VID_PROPS Props(eQvCC fcc, LONG width, LONG height, eVxInterlace interlace = eVxI_Progressive) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = fcc;
  p.nWidth = width;
  p.nHeight = height;
  p.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), width);
  p.eInterlace = interlace;
  p.nAspectX = 16;
  p.nAspectY = 9;
  p.dblRate = 25;
  return p;
}

struct FramePicture {
  VX_VID_PROPS props{};
  QV_VID_PTR ptr{};
  BYTE* Row(int y) const { return reinterpret_cast<BYTE*>(ptr.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * ptr.cbVideoRowBytes[0]; }
};

// A factory frame; `fill` writes its first plane's rows.
CComPtr<IUnknown> MakeFrame(const VX_VID_PROPS& props, const std::function<void(BYTE*, int)>& fill) {
  VX_AV_PROPS av{};
  av.vidProps = props;
  av.audProps.nChannels = -1;
  CComPtr<IUnknown> made;
  // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  QV_VID_PTR vp{};
  // Gives pointers into the frame's own memory, so fill writes the picture in place and nothing
  // has to be copied back.
  FrameVidPtrGet(&vp, made);
  // The absolute height is used since RGB frames may have a negative one, which would otherwise
  // leave the frame unfilled. Rows are stepped by the frame's own row size, which need not be the
  // width times the pixel size.
  for (int y = 0; y < std::abs(props.nHeight); ++y) fill(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0], y);
  return made;
}

// UYVY with luma 3 * x + 10 and chroma U 50, V 200.
CComPtr<IUnknown> Ramp(LONG width, LONG height) {
  return MakeFrame(Props(eQvCC_UYVY, width, height), [width](BYTE* row, int) {
    // Each pixel has two bytes, chroma and then luma; even pixels carry U and odd ones V. The luma
    // rises by 3 a pixel, from 10 at x = 0 to 199 at x = 63, so each value tells its source
    // column. It fits a byte up to x = 81 (253); a wider ramp would wrap round.
    for (int x = 0; x < width; ++x) row[2 * x] = x % 2 ? 200 : 50, row[2 * x + 1] = BYTE(3 * x + 10);
  });
}

class Prepare : public ::testing::Test {
 protected:
  // MakeFrame uses the factory without a check; a failed ASSERT here keeps the test body from
  // running at all.
  void SetUp() override { ASSERT_NE(nullptr, QvFactory_Get()); }
  VxConverter::CVxConvEngine engine_;
  CComAutoCriticalSection lock_;
  // Holds the addresses of the engine and the lock, so both have to be declared before it: members
  // are destroyed in reverse order, and the converter goes first.
  VX_MIX_CONVERTER converter_{&engine_, &lock_};
  CAutoObj<VxVideoBlock> block_{new VxVideoBlock};
  VxVideoBlock& Block() { return *block_.Peek(); }
  // Field 2, the default, hands over the whole frame rather than one of its fields. The output
  // format is passed by address and has to live only for the call here, as each test keeps its
  // own.
  HRESULT Run(IUnknown* frame, const VX_VID_PROPS& output, INT field = 2) {
    VX_MIX_FIELD f;
    f.cpFrameSrc = frame;
    f.nField = field;
    return PrepareBlock(f, &output, &Block(), converter_, 2);
  }
  const BYTE* PictureRow(int y) const {
    // The row size comes from the prepared picture, not from the output format, as the two can
    // differ. The block must have been prepared before, and the row should be fetched anew after
    // each Run.
    VX_VID_PROPS pic = block_.Peek()->PictureProps();
    return block_.Peek()->Picture() + static_cast<ptrdiff_t>(y) * pic.nRowBytes;
  }
};

TEST_F(Prepare, AWholeFrameGivenTwiceIsPreparedOnce) {
  const VX_VID_PROPS out = Props(eQvCC_UYVY, 64, 32);
  // The source rectangle is in fractions of the picture and the target in pixels, so this shows
  // the whole source at 64 x 32, without scaling.
  Block().SetRects({0, 0, 1, 1}, {0, 0, 64, 32}, &out);
  CComPtr<IUnknown> frame = Ramp(64, 32);
  ASSERT_EQ(S_OK, Run(frame, out));
  // Byte 1 of a UYVY row is the luma of pixel 0, which the ramp sets to 3 * 0 + 10 = 10 in each
  // row.
  EXPECT_EQ(10, PictureRow(3)[1]);
  const_cast<BYTE*>(PictureRow(3))[1] = 77;  // a repeated frame must not be converted again
  // S_FALSE reports that the block already holds this frame, and the 77 written by hand proves
  // that the picture was left alone.
  EXPECT_EQ(S_FALSE, Run(frame, out));
  EXPECT_EQ(77, PictureRow(3)[1]);
  // The new frame has the same pixels as the old one, which is still held, so equal content alone
  // does not count as a repeat.
  EXPECT_EQ(S_OK, Run(Ramp(64, 32), out));  // a new frame is
  EXPECT_EQ(10, PictureRow(3)[1]);
  // The three refusals: a field without a frame, no block, and no output format. Each gives
  // E_FAIL.
  VX_MIX_FIELD none;
  EXPECT_EQ(E_FAIL, PrepareBlock(none, &out, &Block(), converter_, 2));
  VX_MIX_FIELD some;
  some.cpFrameSrc = frame;
  EXPECT_EQ(E_FAIL, PrepareBlock(some, &out, nullptr, converter_, 2));
  EXPECT_EQ(E_FAIL, PrepareBlock(some, nullptr, &Block(), converter_, 2));
}

// The output is as wide as the source, so mirroring is the only change and each output pixel can
// be traced to one source column. In packed formats two pixels share a U and a V, so reversing the
// bytes or whole pixels would swap the chroma; it has to stay at its place while the lumas change
// order.
TEST_F(Prepare, AMirroredTargetKeepsTheChromaOrderOfPackedFormatsAndLeavesPlanarOnes) {
  struct Case {
    eQvCC fcc;
    bool mirrored;
    int lumaByte, uByte, vByte;  // byte positions in the first 4-byte group
  } cases[] = {
      {eQvCC_UYVY, true, 1, 0, 2},
      {eQvCC_YVYU, true, 0, 3, 1},
      {eQvCC_I420, false, -1, -1, -1},
  };
  for (const Case& c : cases) {
    // A new block for each format, so that no picture made for the one before can be taken for a
    // repeat.
    CAutoObj<VxVideoBlock> fresh{new VxVideoBlock};
    block_ = fresh;
    const VX_VID_PROPS out = Props(c.fcc, 64, 32);
    Block().SetRects({0, 0, 1, 1}, {64, 0, 0, 32}, &out);  // left and right swapped
    ASSERT_EQ(S_OK, Run(Ramp(64, 32), out)) << c.fcc;
    const BYTE* row = PictureRow(5);
    if (!c.mirrored) {  // planar luma: a plane of its own, not turned
      EXPECT_EQ(10, row[0]);
      EXPECT_EQ(3 * 63 + 10, row[63]);
      continue;
    }
    // Looks at the first pixel of each pair. At x = 0 the luma has to be that of source column 63,
    // 199, and at x = 62 that of column 1, 13. The chroma is the same all over the source, so a U
    // near 200 would mean a swap; the tolerance of 1 allows for rounding.
    for (int x = 0; x < 64; x += 2) {
      const BYTE* group = row + 2 * x;
      EXPECT_EQ(3 * (63 - x) + 10, group[c.lumaByte]) << c.fcc << " x " << x;
      EXPECT_NEAR(50, group[c.uByte], 1) << c.fcc << " x " << x;
      EXPECT_NEAR(200, group[c.vByte], 1) << c.fcc << " x " << x;
    }
  }
}

TEST_F(Prepare, AnArgbSourceGivesItsAlphaAsTheMaskOnYuvAndAnArgbPictureOnRgb) {
  const VX_VID_PROPS argb = Props(eQvCC_ARGB32, 32, -16);
  CComPtr<IUnknown> frame = MakeFrame(argb, [](BYTE* row, int y) {
    // The alpha is 8 times the column, from 0 to 248, so a mask that is shifted, mirrored or
    // scaled shows at once.
    for (int x = 0; x < 32; ++x) row[4 * x] = 10, row[4 * x + 1] = 20, row[4 * x + 2] = 30, row[4 * x + 3] = BYTE(8 * x);
  });
  const VX_VID_PROPS uyvy = Props(eQvCC_UYVY, 32, 16);
  Block().SetRects({0, 0, 1, 1}, {0, 0, 32, 16}, &uyvy);
  ASSERT_EQ(S_OK, Run(frame, uyvy));
  // A YUV picture has no room for alpha, so it goes into the separate mask plane, and the flag
  // records that this mask came from the source.
  EXPECT_TRUE(Block().PictureAlphaFlag());
  ASSERT_NE(nullptr, Block().MaskPlane().Data());
  // The mask has a row size of its own, which may be larger than the 32 pixels; it has to be used
  // to find each row.
  const VX_VID_PROPS maskProps = VxConverter::MaskPlaneProps(&uyvy);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(8 * x, Block().MaskPlane().Data()[y * maskProps.nRowBytes + x]) << x << "," << y;

  CAutoObj<VxVideoBlock> fresh{new VxVideoBlock};
  block_ = fresh;
  // On an RGB output the picture itself becomes ARGB and carries the alpha, so there has to be
  // neither a mask plane nor the flag: the alpha would otherwise count twice.
  const VX_VID_PROPS rgb32 = Props(eQvCC_RGB32, 32, -16);
  Block().SetRects({0, 0, 1, 1}, {0, 0, 32, 16}, &rgb32);
  ASSERT_EQ(S_OK, Run(frame, rgb32));
  EXPECT_EQ(eQvCC_ARGB32, Block().PictureProps().fccType);
  EXPECT_EQ(nullptr, Block().MaskPlane().Data());
  EXPECT_FALSE(Block().PictureAlphaFlag());
}

TEST_F(Prepare, TheElementMaskIsScaledAgainOnlyForANewBlockSize) {
  const VX_VID_PROPS out = Props(eQvCC_UYVY, 128, 64);
  // The mask is set before the block has a size; it is only scaled when a picture is prepared.
  ASSERT_EQ(S_OK, Block().SetMask(eMaskSlot::Mask, u"circle", 1.0, 1.0));
  Block().SetRects({0, 0, 1, 1}, {0, 0, 64, 32}, &out);
  ASSERT_EQ(S_OK, Run(Ramp(64, 32), out));
  ASSERT_NE(nullptr, Block().MaskPlane().Data());
  // The scaled mask follows the block, 64 wide, and not the 128 wide output.
  EXPECT_EQ(64, Block().MaskScaledFor(eMaskSlot::Mask).nWidth);
  Block().MaskPlane().Data()[0] = 123;  // kept while the size stays
  // The frame is new, so the picture is prepared again, but the marker has to survive: a new
  // picture alone is no reason to scale the mask.
  ASSERT_EQ(S_OK, Run(Ramp(64, 32), out));
  EXPECT_EQ(123, Block().MaskPlane().Data()[0]);
  // Only the block's size changes here. The mask then has to be made again at 96 wide, which
  // overwrites the marker.
  Block().SetRects({0, 0, 1, 1}, {0, 0, 96, 48}, &out);
  ASSERT_EQ(S_OK, Run(Ramp(64, 32), out));
  EXPECT_EQ(96, Block().MaskScaledFor(eMaskSlot::Mask).nWidth);
  EXPECT_NE(123, Block().MaskPlane().Data()[0]);
}

// A 960 x 540 block of an interlaced 1920 x 1080 picture has a PSNR of at least 40 dB against
// ffmpeg's scale of the same picture.
TEST_F(Prepare, AQuarterBlockOfAnInterlacedHdPictureMatchesFfmpegsScale) {
  std::string full, small;
  // One frame of a generated test picture. Both ffmpeg runs use the same source, so the scaled
  // picture is a true reference for the full one.
  const std::string src = "-f lavfi -i testsrc2=s=1920x1080:r=25:d=1 -frames:v 1";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error " + src + " -f rawvideo -pix_fmt uyvy422 -", &full));
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error " + src + " -vf scale=960:540 -f rawvideo -pix_fmt uyvy422 -", &small));
  // UYVY takes 2 bytes a pixel, so the sizes are 4,147,200 and 1,036,800 bytes. Checking them
  // first keeps the copies and comparisons below within the strings.
  ASSERT_EQ(1920u * 1080 * 2, full.size());
  ASSERT_EQ(960u * 540 * 2, small.size());
  // The frame is declared interlaced, so the preparation has to treat it as two fields although
  // the picture itself is a still one.
  const VX_VID_PROPS hd = Props(eQvCC_UYVY, 1920, 1080, eVxI_Field1First);
  // A row of ffmpeg's output is 1920 * 2 = 3840 bytes with no gap after it; each is copied to
  // where the frame has that row.
  CComPtr<IUnknown> frame = MakeFrame(hd, [&](BYTE* row, int y) { std::copy_n(full.data() + y * 3840, 3840, row); });
  Block().SetRects({0, 0, 1, 1}, {0, 0, 960, 540}, &hd);
  ASSERT_EQ(S_OK, Run(frame, hd));
  double sum = 0;
  for (int y = 0; y < 540; ++y) {
    const BYTE* got = PictureRow(y);
    for (int x = 0; x < 960 * 2; x += 2) {  // luma
      // The luma is the odd byte of each pair, and 1920 is the row size in bytes of the 960 wide
      // reference. The cast to BYTE matters because char may be signed, which would turn a luma
      // above 127 negative.
      const double d = double(got[x + 1]) - double(BYTE(small[static_cast<size_t>(y) * 1920 + x + 1]));
      sum += d * d;
    }
  }
  const double mse = sum / (960.0 * 540.0);
  // At 40 dB the mean square error is 255 * 255 / 10,000, about 6.5, or some 2.5 grey levels a
  // pixel. Equal pictures have an error of 0 and would divide by zero, so they count as 99.
  const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
  EXPECT_GE(psnr, 40.0);
}

}  // namespace
