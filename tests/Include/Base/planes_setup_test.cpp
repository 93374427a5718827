/*
 * Checks the records that describe a picture in memory: an address, a size in pixels and rows, and
 * a signed step in bytes for each plane. Set-up derives such a record from picture properties and
 * a buffer address; the other helpers then validate, measure, flip, crop, copy or print it. A
 * negative step means the rows are walked towards lower addresses. Bad input is expected to be
 * refused and reported through a logged assertion, which LogCapture lets the tests read. Most
 * set-up tests use tiny buffers, since they compare addresses and never touch pixels.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "LogCapture.h"
#include "Base/VxPlanes.h"
#include "support/Support.h"

namespace {

using ::corvane::test::LogCapture;

// A rowBytes of 0 means unset, and the set-up then takes the row length that belongs to the FourCC
// and width.
VX_VID_PROPS Props(eQvCC fcc, LONG w, LONG h, LONG rowBytes) {
  VX_VID_PROPS p{};
  p.fccType = fcc;
  p.nWidth = w;
  p.nHeight = h;
  p.nRowBytes = rowBytes;
  return p;
}
// Plane addresses are kept in the records as signed 64-bit numbers, so expected addresses are
// converted the same way before comparing.
LONGLONG A(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<intptr_t>(p)); }

TEST(PlanesSetup, PlanesOfEachLayout) {
  // Offsets add up plane by plane. For I420 at 1920x1080, luma takes 2073600 bytes and each chroma
  // plane 960 * 540 = 518400, giving 2592000 for the third plane and 3110400 in total. Odd sizes
  // round chroma down, 1921x1081 to 960x540. With padded rows the chroma step is half the luma
  // step, 768 / 2 = 384, although the chroma is just 360 wide.
  struct Case {
    eQvCC fcc;
    LONG w, h, rowBytes;
    // per plane: offset from buffer (-1 = absent), cx, cy, step
    LONGLONG off[3];
    LONG cx[3], cy[3], step[3];
    ULONGLONG size;
  } cases[] = {
      {eQvCC_I420, 1920, 1080, 1920, {0, 2073600, 2592000}, {1920, 960, 960}, {1080, 540, 540}, {1920, 960, 960},
       3110400},
      {eQvCC_YV12, 1921, 1081, 0, {0, 1921 * 1081, 1921 * 1081 + 960 * 540}, {1921, 960, 960}, {1081, 540, 540},
       {1921, 960, 960}, 1921ULL * 1081 + 2 * 540 * 960},
      {eQvCC_NV12, 1920, 1080, 1920, {0, 2073600, -1}, {1920, 1920, 0}, {1080, 540, 0}, {1920, 1920, 0}, 3110400},
      {eQvCC_I422, 720, 576, 768, {0, 768 * 576, 768 * 576 + 384 * 576}, {720, 360, 360}, {576, 576, 576},
       {768, 384, 384}, 768ULL * 576 * 2},
      {eQvCC_Y422, 720, 576, 720, {0, 720 * 576, 720 * 576 + 360 * 576}, {720, 360, 360}, {576, 576, 576},
       {720, 360, 360}, 720ULL * 576 * 2},
      {eQvCC_YV16, 720, 576, 720, {0, 720 * 576, 720 * 576 + 360 * 576}, {720, 360, 360}, {576, 576, 576},
       {720, 360, 360}, 720ULL * 576 * 2},
      {eQvCC_Y444, 64, 8, 64, {0, 512, 1024}, {64, 64, 64}, {8, 8, 8}, {64, 64, 64}, 1536},
      {eQvCC_UYVY, 1920, 1080, 0, {0, -1, -1}, {1920, 0, 0}, {1080, 0, 0}, {3840, 0, 0}, 3840ULL * 1080},
      {eQvCC_UYVY, 1920, 1080, 4096, {0, -1, -1}, {1920, 0, 0}, {1080, 0, 0}, {4096, 0, 0}, 4096ULL * 1080},
      // a top-down RGB32 picture: negative height and row bytes keep their sign in the step
      {eQvCC_RGB32, 16, -4, -64, {0, -1, -1}, {16, 0, 0}, {4, 0, 0}, {-64, 0, 0}, 256},
  };
  // One byte is enough: the set-up does arithmetic on the address and does not read or write the
  // picture.
  alignas(16) static BYTE buffer[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fcc);
    const VX_VID_PROPS props = Props(c.fcc, c.w, c.h, c.rowBytes);
    QV_VID_PTR vp;
    // The last argument asks for bottom-up RGB to be flipped. The one RGB row here already has a
    // negative height, so plane 0 stays at the buffer start in each case.
    FramePlanesSetup(&vp, &props, buffer, true);
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(vp.lpVideoPlanes[p], c.off[p] < 0 ? 0 : A(buffer) + c.off[p]);
      EXPECT_EQ(vp.szVideoPlanes[p].cx, c.cx[p]);
      EXPECT_EQ(vp.szVideoPlanes[p].cy, c.cy[p]);
      EXPECT_EQ(vp.cbVideoRowBytes[p], c.step[p]);
    }
    EXPECT_EQ(vp.lpVideoPlanes[3], 0);
    EXPECT_EQ(VidPropsBufferSize(&props), c.size);
    // Without a buffer (null or all ones) only sizes and steps are filled in.
    for (LPBYTE none : {static_cast<LPBYTE>(nullptr), reinterpret_cast<LPBYTE>(static_cast<intptr_t>(-1))}) {
      QV_VID_PTR sizes;
      FramePlanesSetup(&sizes, &props, none, true);
      // Plane 0 keeps the marker it was given, null or all ones, while the chroma planes become 0
      // instead of a marker plus an offset.
      EXPECT_EQ(sizes.lpVideoPlanes[0], A(none));
      EXPECT_EQ(sizes.lpVideoPlanes[1], 0);
      EXPECT_EQ(sizes.lpVideoPlanes[2], 0);
      EXPECT_EQ(sizes.cbVideoRowBytes[0], c.step[0]);
      EXPECT_EQ(sizes.szVideoPlanes[1].cy, c.cy[1]);
    }
    // The planes of a buffer of the computed size end exactly at its end.
    EXPECT_EQ(VidPtrSize(&vp), c.size);
  }
}

// Rows without padding, planes filling the buffer: only there does writing every pixel write every
// byte.
TEST(PlanesSetup, RowsWholeOnlyWhereEveryByteIsAPixels) {
  // Odd widths fail where two pixels share chroma (721), but pass for Y444, which has chroma for
  // each pixel. For RGB24, 64 pixels make 192 bytes, a multiple of four, while 21 make 63 and need
  // padding.
  const struct {
    eQvCC fcc;
    LONG width, height;
    bool whole;
  } cases[] = {
      {eQvCC_UYVY, 1920, 1080, true},  {eQvCC_UYVY, 721, 576, false}, {eQvCC_YUY2, 720, 576, true},
      {eQvCC_RGB32, 1921, -1080, true}, {eQvCC_RGB24, 64, -32, true},  {eQvCC_RGB24, 21, -10, false},
      {eQvCC_I420, 1920, 1080, true},  {eQvCC_I420, 721, 576, false}, {eQvCC_I422, 1280, 720, true},
      {eQvCC_NV12, 1920, 1080, true},  {eQvCC_NV12, 721, 576, false}, {eQvCC_Y444, 1001, 7, true},
      {eQvCC_v210, 1920, 1080, false}, {eQvCC_r210, 1920, 1080, false},
  };
  for (const auto& c : cases) {
    // The row bytes stay 0 here, so the answer depends on the code's own row length.
    VX_VID_PROPS props{};
    props.fccType = c.fcc;
    props.nWidth = c.width;
    props.nHeight = c.height;
    EXPECT_EQ(c.whole, VidPropsRowsWhole(&props)) << std::hex << c.fcc << std::dec << " " << c.width;
  }
  EXPECT_FALSE(VidPropsRowsWhole(nullptr));
}

TEST(PlanesSetup, BottomUpRgbFlipsOnlyWhenAsked) {
  // 7680 is 1920 pixels of 4 bytes, without padding.
  const VX_VID_PROPS props = Props(eQvCC_RGB32, 1920, 1080, 7680);
  std::vector<BYTE> buffer(VidPropsBufferSize(&props));
  QV_VID_PTR vp;
  FramePlanesSetup(&vp, &props, buffer.data(), true);
  // The flipped record starts at the last row in memory, 1079 rows in, and steps back by 7680, so
  // walking it yields the picture from top to bottom.
  EXPECT_EQ(vp.lpVideoPlanes[0], A(buffer.data()) + 1079LL * 7680);
  EXPECT_EQ(vp.cbVideoRowBytes[0], -7680);
  INT step = 0;
  // Whatever the direction, this gives the lowest address and a positive step, which is what is
  // needed to treat the picture as one block of memory.
  EXPECT_EQ(VidPtrBufferStart(&vp, &step), buffer.data());
  EXPECT_EQ(step, 7680);
  EXPECT_EQ(VidPtrSize(&vp), buffer.size());

  FramePlanesSetup(&vp, &props, buffer.data(), false);
  EXPECT_EQ(vp.lpVideoPlanes[0], A(buffer.data()));
  EXPECT_EQ(vp.cbVideoRowBytes[0], 7680);

  // VidPtrToBottomUp turns the flipped record back and makes the properties positive.
  FramePlanesSetup(&vp, &props, buffer.data(), true);
  VX_VID_PROPS topDown = Props(eQvCC_RGB32, 1920, -1080, -7680), out{};
  // The record is changed in place, while the corrected properties go to a separate output and the
  // input properties are only read.
  VidPtrToBottomUp(&out, &topDown, &vp);
  EXPECT_EQ(vp.lpVideoPlanes[0], A(buffer.data()));
  EXPECT_EQ(vp.cbVideoRowBytes[0], 7680);
  EXPECT_EQ(out.nHeight, 1080);
  EXPECT_EQ(out.nRowBytes, 7680);

  // RGB8 and YUV records are left alone.
  for (eQvCC fcc : {eQvCC_RGB8, eQvCC_UYVY}) {
    QV_VID_PTR neg{};
    // The record starts at the second of its two rows and steps back, so an unwanted flip would
    // change both the address and the step.
    neg.lpVideoPlanes[0] = A(buffer.data()) + 7680;
    neg.szVideoPlanes[0] = {16, 2};
    neg.cbVideoRowBytes[0] = -7680;
    const QV_VID_PTR before = neg;
    VX_VID_PROPS in = Props(fcc, 16, -2, -7680);
    VidPtrToBottomUp(&out, &in, &neg);
    EXPECT_EQ(neg.lpVideoPlanes[0], before.lpVideoPlanes[0]);
    EXPECT_EQ(neg.cbVideoRowBytes[0], -7680);
    EXPECT_EQ(out.nHeight, -2);
  }
}

TEST(PlanesSetup, ValidityNeedsEveryPlaneOfTheCode) {
  static BYTE buffer[16];
  const VX_VID_PROPS nv12 = Props(eQvCC_NV12, 1920, 1080, 1920), i420 = Props(eQvCC_I420, 1920, 1080, 1920);
  QV_VID_PTR vp;
  FramePlanesSetup(&vp, &nv12, buffer, false);
  EXPECT_TRUE(FramePlanesValid(&vp, &nv12));
  // Without properties the number of planes is not known, so a record passes on less evidence:
  // below, one that lacks its second plane is valid here but fails against NV12.
  EXPECT_TRUE(FramePlanesValid(&vp, nullptr));
  EXPECT_FALSE(FramePlanesValid(&vp, &i420));  // no third plane
  QV_VID_PTR onePlane = vp;
  onePlane.lpVideoPlanes[1] = 0;
  EXPECT_FALSE(FramePlanesValid(&onePlane, &nv12));
  EXPECT_TRUE(FramePlanesValid(&onePlane, nullptr));
  const VX_VID_PROPS otherStep = Props(eQvCC_NV12, 1920, 1080, 2048);
  // The step has to agree too: planes laid out for rows of 1920 bytes do not fit properties that
  // say 2048.
  EXPECT_FALSE(FramePlanesValid(&vp, &otherStep));
  // Unset row bytes stand for the FourCC's own, as in the plane set-up.
  const VX_VID_PROPS unset = Props(eQvCC_NV12, 1920, 1080, 0);
  EXPECT_TRUE(FramePlanesValid(&vp, &unset));
  EXPECT_FALSE(FramePlanesValid(nullptr, &nv12));

  EXPECT_TRUE(Img_VidPtrValid(&vp));
  QV_VID_PTR bad = vp;
  bad.szVideoPlanes[0].cy = 0;
  EXPECT_FALSE(Img_VidPtrValid(&bad));
  EXPECT_FALSE(Img_VidPtrValid(nullptr));

  LogCapture log;
  EXPECT_EQ(VidPtrSize(nullptr), 0u);
  // The searched text is the name used in the failed check itself, so renaming that parameter
  // means changing this line as well.
  EXPECT_FALSE(log.Matching(u"_pVidPtr").empty());
  INT step = 99;
  EXPECT_EQ(VidPtrBufferStart(nullptr, &step), nullptr);
  // On failure the step is left as it was; callers should go by the null result, not by the step.
  EXPECT_EQ(step, 99);
  EXPECT_EQ(VidPropsBufferSize(nullptr), 0u);
}

TEST(PlanesSetup, RawSizeRecordMatchesProps) {
  static BYTE buffer[16];
  const VX_PLANES_SIZE size{eQvCC_YV12, 1920, 1080, 0};
  const VX_VID_PROPS props = Props(eQvCC_YV12, 1920, 1080, 0);
  QV_VID_PTR a, b;
  FramePlanesSetupRaw(&a, &size, buffer);
  FramePlanesSetup(&b, &props, buffer, false);
  // Comparing the raw bytes includes the planes YV12 does not use, so both set-ups have to fill
  // the whole record alike.
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}

TEST(PlanesCrop, PlanesMoveByTheirDivisors) {
  static BYTE buffer[16];
  // For I420 the second plane starts at 64 * 32 = 2048. Cropping 4 rows and 8 pixels moves it by 4
  // / 2 = 2 rows of 32 bytes and 8 / 2 = 4 bytes, to 2116. NV12 interleaves its two chroma values,
  // so there the left crop stays 8 bytes: 2048 + 2 * 64 + 8 = 2184. Left and right together take
  // 16 off the width, top and bottom 16 off the height.
  struct Case {
    eQvCC fcc;
    LONGLONG off[3];
    LONG cx[3], cy[3];
  } cases[] = {
      // 64x32 picture, step 64, cropped by left 8, top 4, right 8, bottom 12
      {eQvCC_I420, {4 * 64 + 8, 2048 + 2 * 32 + 4, 2560 + 2 * 32 + 4}, {48, 24, 24}, {16, 8, 8}},
      {eQvCC_NV12, {4 * 64 + 8, 2048 + 2 * 64 + 8, -1}, {48, 48, 0}, {16, 8, 0}},
      {eQvCC_I422, {4 * 64 + 8, 2048 + 4 * 32 + 4, 3072 + 4 * 32 + 4}, {48, 24, 24}, {16, 16, 16}},
      {eQvCC_Y422, {4 * 64 + 8, 2048 + 4 * 32 + 4, 3072 + 4 * 32 + 4}, {48, 24, 24}, {16, 16, 16}},
      {eQvCC_Y444, {4 * 64 + 8, 2048 + 4 * 64 + 8, 4096 + 4 * 64 + 8}, {48, 48, 48}, {16, 16, 16}},
      {eQvCC_UYVY, {4 * 128 + 8, -1, -1}, {48, 0, 0}, {16, 0, 0}},  // packed: left/right are bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fcc);
    const VX_VID_PROPS props = Props(c.fcc, 64, 32, 0);
    QV_VID_PTR vp, out;
    FramePlanesSetup(&vp, &props, buffer, false);
    VidPtrCrop(&out, c.fcc, &vp, 8, 4, 8, 12);
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(out.lpVideoPlanes[p], c.off[p] < 0 ? 0 : A(buffer) + c.off[p]);
      EXPECT_EQ(out.szVideoPlanes[p].cx, c.cx[p]);
      EXPECT_EQ(out.szVideoPlanes[p].cy, c.cy[p]);
      // The step stays that of the uncropped picture, because the cropped record is a window into
      // the same buffer and no pixels move.
      EXPECT_EQ(out.cbVideoRowBytes[p], vp.cbVideoRowBytes[p]);
    }
  }
}

TEST(PlanesCrop, InvalidInputAndOversizedCropAreReported) {
  LogCapture log;
  QV_VID_PTR out;
  // The fill pattern proves that a refused crop clears the whole output record, so no stale plane
  // address can be used afterwards.
  std::memset(&out, 0x5A, sizeof(out));
  VidPtrCrop(&out, eQvCC_UYVY, nullptr, 1, 1, 1, 1);
  const QV_VID_PTR zero{};
  EXPECT_EQ(0, std::memcmp(&out, &zero, sizeof(out)));
  EXPECT_FALSE(log.Matching(u"Img_VidPtrValid(_vidPtr)").empty());

  static BYTE buffer[16];
  const VX_VID_PROPS props = Props(eQvCC_UYVY, 8, 4, 0);
  QV_VID_PTR vp;
  FramePlanesSetup(&vp, &props, buffer, false);
  // Taking 3 + 3 rows from a picture of 4 would leave -2. The height is held at 0 and the mistake
  // is logged.
  VidPtrCrop(&out, eQvCC_UYVY, &vp, 0, 3, 0, 3);
  EXPECT_EQ(out.szVideoPlanes[0].cy, 0);  // never negative
  EXPECT_FALSE(log.Matching(u"vpRes.szVideoPlanes[i].cy >= 0").empty());
}

// A picture record over its own storage, filled with a pattern.
struct Picture {
  // The record holds addresses inside this vector, so a copied Picture would still point into the
  // storage of the first one.
  std::vector<BYTE> bytes;
  QV_VID_PTR vp{};
  Picture(LONG rowBytes, LONG rows, bool bottomUp, BYTE seed) : bytes(static_cast<size_t>(rowBytes) * rows) {
    // The i / 251 term keeps rows apart. i * 7 alone repeats every 256 bytes, and 7680 is a
    // multiple of 256, so all rows would look the same and a copy with mixed-up rows would pass.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(seed + i * 7 + i / 251);
    // Bottom-up starts at the last stored row with a negative step, in the same form that the
    // flipping set-up produces.
    vp.lpVideoPlanes[0] = A(bytes.data()) + (bottomUp ? static_cast<LONGLONG>(rows - 1) * rowBytes : 0);
    vp.szVideoPlanes[0] = {rowBytes / 4, rows};
    vp.cbVideoRowBytes[0] = bottomUp ? -rowBytes : rowBytes;
  }
  // Rows count in picture order, not storage order. With 9 bottom-up rows, row 8 is 8 steps back
  // from the last stored row, which is the start of the vector.
  const BYTE* Row(LONG r) const {
    return reinterpret_cast<const BYTE*>(static_cast<intptr_t>(vp.lpVideoPlanes[0])) +
           static_cast<ptrdiff_t>(r) * vp.cbVideoRowBytes[0];
  }
};

TEST(PlanesCopy, CopiesTheSmallerStepPerRowInPictureOrder) {
  // The cases mix directions as well as steps, so copying the buffer as one block would put rows
  // in the wrong place when just one side is bottom-up.
  struct Case {
    LONG srcStep, dstStep;
    bool srcBottomUp, dstBottomUp;
  } cases[] = {{7680, 8192, false, false}, {8192, 7680, false, true}, {7680, 7680, true, false},
               {200, 136, false, false}, {100, 100, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcStep << " -> " << c.dstStep);
    Picture src(c.srcStep, 9, c.srcBottomUp, 3), dst(c.dstStep, 9, c.dstBottomUp, 0);
    // The pattern makes overruns visible: from 7680 to 8192 the last 512 bytes of each target row
    // must still read 0xEE.
    std::fill(dst.bytes.begin(), dst.bytes.end(), 0xEE);
    ASSERT_TRUE(VidPtrCopy(&dst.vp, &src.vp));
    const LONG len = std::min(c.srcStep, c.dstStep);
    for (LONG r = 0; r < 9; ++r) {
      ASSERT_EQ(0, std::memcmp(dst.Row(r), src.Row(r), static_cast<size_t>(len))) << "row " << r;
      for (LONG i = len; i < c.dstStep; ++i) ASSERT_EQ(dst.Row(r)[i], 0xEE) << "row " << r << " byte " << i;
    }
  }
}

TEST(PlanesCopy, MismatchedOrMissingPlanesFail) {
  LogCapture log;
  Picture src(7680, 1080, false, 1), dst(7680, 1088, false, 2);
  // Different heights are refused outright; the copy does not fall back to the 1080 rows both
  // have.
  EXPECT_FALSE(VidPtrCopy(&dst.vp, &src.vp));
  EXPECT_FALSE(log.Matching(u"szVideoPlanes[n].cy").empty());

  Picture same(7680, 4, false, 1), two(7680, 4, false, 2);
  QV_VID_PTR withChroma = same.vp;
  // The source now has a second plane that the target lacks. Any address will do, as the copy is
  // expected to fail.
  withChroma.lpVideoPlanes[1] = same.vp.lpVideoPlanes[0];
  withChroma.szVideoPlanes[1] = {4, 1};
  withChroma.cbVideoRowBytes[1] = 16;
  EXPECT_FALSE(VidPtrCopy(&two.vp, &withChroma));
  EXPECT_FALSE(log.Matching(u"_vidPtrDest->lpVideoPlanes[n]").empty());

  EXPECT_FALSE(VidPtrCopy(nullptr, &same.vp));
  EXPECT_FALSE(log.Matching(u"Img_VidPtrValid(_vidPtrDest) && Img_VidPtrValid(_vidPtrSrc)").empty());
}

TEST(PlanesCopy, FastCopyAndPlaneRowsAtEveryAlignment) {
  std::vector<BYTE> src(1200), dst(1300);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 13 + 1);
  // The lengths lie around 128 and include 0, to reach both the block part of a fast copy and its
  // leftover bytes.
  for (size_t len : {0u, 1u, 127u, 128u, 129u, 143u, 1000u}) {
    for (size_t shift = 0; shift < 16; ++shift) {
      std::fill(dst.begin(), dst.end(), 0);
      // The source is always 3 bytes in while the target takes each of 16 positions, so the two
      // are mostly misaligned to each other. The furthest write ends at 15 + 1000, well inside the
      // 1300 bytes.
      EXPECT_TRUE(MemCopyFast(dst.data() + shift, src.data() + 3, len));
      ASSERT_EQ(0, std::memcmp(dst.data() + shift, src.data() + 3, len)) << len << "/" << shift;
      // The zero bytes just behind and, below, just before the target catch a copy that rounds its
      // length or start to whole blocks.
      ASSERT_EQ(dst[shift + len], 0) << len << "/" << shift;
      if (shift) {
        ASSERT_EQ(dst[shift - 1], 0);
      }
    }
  }
  // Rows of 3-byte pixels; a step smaller than the row copies nothing.
  std::fill(dst.begin(), dst.end(), 0);
  // 50 pixels of 3 bytes make 150 bytes a row, which fits both steps. The byte after each copied
  // row must stay 0, so the gap up to the next row is not written.
  EXPECT_EQ(PlaneRowsCopy3(src.data(), 300, dst.data() + 1, 320, 50, 3), 0);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(0, std::memcmp(dst.data() + 1 + r * 320, src.data() + r * 300, 150));
    EXPECT_EQ(dst[1 + r * 320 + 150], 0);
  }
  std::fill(dst.begin(), dst.end(), 0);
  // 50 pixels of 4 bytes need 200 bytes but the source step is 100, so rows would overlap and the
  // call has to leave the target alone.
  PlaneRowsCopy4(src.data(), 100, dst.data(), 320, 50, 2);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](BYTE b) { return b == 0; }));
}

TEST(PlanesText, EveryPlaneOrNull) {
  char16_t text[600];
  EXPECT_EQ(std::u16string(VidPtrToStr(nullptr, text, 600)), u"QV_VID_PTR=NULL");
  QV_VID_PTR vp{};
  vp.lpVideoPlanes[0] = 0x1A2B3C4D5E;
  vp.szVideoPlanes[0] = {1920, 1080};
  vp.cbVideoRowBytes[0] = -7680;
  // Each of the four planes prints as width(step)xheight and then the address in hexadecimal.
  // Unused planes are printed as zeros, not left out.
  EXPECT_EQ(std::u16string(VidPtrToStr(&vp, text, 600)), u"1920(-7680)x1080 1A2B3C4D5E 0(0)x0 0 0(0)x0 0 0(0)x0 0");
}

}  // namespace

// With no log open a failed assertion reports 3, not 0: the checks must refuse all the same.
TEST(PlanesCopy, ChecksRefuseWithTheLogClosed) {
  // This test creates no LogCapture on purpose: the refusal has to come from the check itself and
  // not depend on the report being written.
  EXPECT_EQ(VidPtrSize(nullptr), 0u);
  Picture src(64, 8, false, 1), dst(64, 16, false, 2);
  EXPECT_FALSE(VidPtrCopy(&dst.vp, &src.vp));
  QV_VID_PTR out{};
  // A non-zero address beforehand shows that the refused crop really cleared the record.
  out.lpVideoPlanes[0] = 1;
  VidPtrCrop(&out, 0, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(out.lpVideoPlanes[0], 0);
}
