// The frame converter: source preparation (crop, weave), the unchanged clone, mirror, field threads
// and the scale type it chooses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Video/VxConverterRC2.h"
#include "Video/VxFrameConverter.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

namespace FC = VxFrameConvert;

// Builds a description at a fixed 25 frames a second and leaves the aspect fields at zero, so a
// test that depends on a display shape has to set nAspectX and nAspectY itself.
VX_VID_PROPS Props(eQvCC fcc, LONG w, LONG h, eVxInterlace il) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom, p.fccType = fcc, p.nWidth = w, p.nHeight = h, p.eInterlace = il, p.dblRate = 25.0;
  // The row length depends on the pixel format as well as the width, so two descriptions of the
  // same size but different fccType can differ here too.
  p.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), w);
  return p;
}

// A factory frame of UYVY (or I420) whose luma is a function of row and column.
CComPtr<IVxFrame_I> Frame(const VX_VID_PROPS& props, const std::function<BYTE(int, int)>& luma) {
  // Failures are recorded with EXPECT because the fatal ASSERT macros only compile in functions
  // returning void. The height goes through abs because its sign is not part of the row count.
  VX_AV_PROPS av{};
  av.vidProps = props;
  CComPtr<IUnknown> made;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  CComQIPtr<IVxFrame_I> frame(made);
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, frame);
  BYTE* p = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]);
  for (int y = 0; y < std::abs(props.nHeight); ++y)
    for (int x = 0; x < props.nWidth; ++x) {
      // The row offset is computed as ptrdiff_t from the frame's own stride, so padding at the end
      // of a row, or a stride below zero, still leads to the right row.
      BYTE* row = p + static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0];
      // UYVY interleaves chroma and luma, so the luma of pixel x is byte 2x+1, and 128 in the
      // other byte is neutral chroma. In the planar case only plane 0 is written, so tests should
      // not rely on I420 chroma.
      if (props.fccType == eQvCC_UYVY)
        row[2 * x] = 128, row[2 * x + 1] = luma(y, x);
      else
        row[x] = luma(y, x);
    }
  return CComPtr<IVxFrame_I>(frame);
}

// A view of a frame, not a copy: vp points into the frame's pixel memory, so the frame must stay
// referenced for as long as Luma is called.
struct Picture {
  VX_AV_PROPS av{};
  QV_VID_PTR vp{};
  BYTE Luma(int y, int x) const {
    const BYTE* row = reinterpret_cast<const BYTE*>(vp.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0];
    return av.vidProps.fccType == eQvCC_UYVY ? row[2 * x + 1] : row[x];
  }
};
Picture Read(IVxFrame* frame) {
  Picture p;
  frame->FrameAVPropsGet(&p.av);
  FrameVidPtrGet(&p.vp, frame);
  return p;
}

// Builds the options tree that ConvertFrame takes as its last argument, one property for each
// pair. Tests without options pass an empty XMLNodePtr instead.
XMLNodePtr Tree(std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> values) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"props");
  const XMLParse::XMLPropsRoot raw(root);
  for (const auto& [k, v] : values) XMLParse::PropsStringSet(raw, k, v, true, false);
  return root;
}

// Each test gets its own converter. A missing factory fails SetUp and skips the test body, while
// TearDown still runs and closes the converter, which stops its field threads.
class FrameConverter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, QvFactory_Get()); }
  void TearDown() override { converter.Close(); }
  VxConverterRC2 converter;
};

// Unset and None are different results: a null or unknown mirror text gives Unset, an empty one
// gives None, and case does not matter.
TEST(FrameConvertTexts, MirrorAndCrop) {
  struct {
    LPCWSTR text;
    eVxMirrorMode want;
  } mirrors[] = {{nullptr, eVxMM_Unset}, {u"", eVxMM_None},     {u"horz", eVxMM_Horizontal},
                 {u"VERT", eVxMM_Vertical}, {u"Both", eVxMM_Both}, {u"sideways", eVxMM_Unset}};
  for (const auto& m : mirrors) EXPECT_EQ(m.want, FC::MirrorModeOf(m.text));
  struct {
    LPCWSTR text;
    bool parses;
    // The first and third numbers cut columns, the second and fourth cut rows. Fractions are
    // dropped (10.75 gives 10), stray characters act as separators, and numbers not given are 0.
    INT want[4];
  } crops[] = {{u"10,20,10,20", true, {10, 20, 10, 20}},
               {u"10.75 20;x5", true, {10, 20, 5, 0}},
               {u"-4|3", true, {-4, 3, 0, 0}},
               {u"0 0 0 0", true, {0, 0, 0, 0}},
               {u"none", false, {0, 0, 0, 0}}};
  for (const auto& c : crops) {
    INT m[4];
    // The return value is what separates four explicit zeros from a text without numbers. The
    // array starts uninitialised and is compared even after a failed parse, so CropParse has to
    // fill it with zeros then too.
    EXPECT_EQ(c.parses, FC::CropParse(c.text, m)) << static_cast<const void*>(c.text);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.want[i], m[i]) << i;
  }
  // The double margins with units (one number for every side): the browser view gives the
  // reference -1, so p% becomes -p/100.
  struct {
    LPCWSTR text;
    // Scales percentages only: 10% of 1080 is 108, while plain numbers and those marked px or pt
    // keep their value. A lone number is used for all four sides, but with two or three the rest
    // stay 0.
    double reference;
    HRESULT hr;
    double want[4];
  } margins[] = {{u"10%", -1, S_OK, {-0.1, -0.1, -0.1, -0.1}},
                 {u"12.5px 3pt 50 % 7", -1, S_OK, {12.5, 3, -0.5, 7}},
                 {u"10%,20", 1080, S_OK, {108, 20, 0, 0}},
                 {u"-2.25", -1, S_OK, {-2.25, -2.25, -2.25, -2.25}},
                 {u"4 5 6", -1, S_OK, {4, 5, 6, 0}},
                 {u"", -1, E_INVALIDARG, {0, 0, 0, 0}},
                 {nullptr, -1, E_INVALIDARG, {0, 0, 0, 0}},
                 {u"px", -1, E_INVALIDARG, {0, 0, 0, 0}}};
  for (const auto& c : margins) {
    double m[4];
    EXPECT_EQ(c.hr, FC::CropParse(c.text, m, c.reference)) << static_cast<const void*>(c.text);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c.want[i], m[i]) << i;
  }
}

TEST(FrameConvertTexts, ScaleTypeChoice) {
  struct Case {
    VX_VID_PROPS in, out;
    // whole is false when just one field is being converted, and view is true for a target inside
    // a larger buffer. Either one rules out NoScale even when the sizes match.
    bool whole, view;
    eVxScaleType want;
  };
  VX_VID_PROPS hd = Props(eQvCC_UYVY, 1920, 1080, eVxI_Field1First), hdI420 = Props(eQvCC_I420, 1920, 1080, eVxI_Field1First);
  VX_VID_PROPS sd = Props(eQvCC_UYVY, 720, 576, eVxI_Field1First);
  sd.nAspectX = 4, sd.nAspectY = 3;
  // Narrower than the 16:9 output, like sd, but 1200 - 1080 = 120 lines taller. That is past the
  // 60-line limit, so the choice moves from Crop to LetterBox.
  VX_VID_PROPS tall = Props(eQvCC_UYVY, 1440, 1200, eVxI_Progressive);
  tall.nAspectX = 4, tall.nAspectY = 3;
  VX_VID_PROPS hdp = Props(eQvCC_UYVY, 1920, 1080, eVxI_Progressive);
  const Case cases[] = {
      {hd, hdI420, true, false, eVxST_NoScale},    // only the pixel format differs
      {hd, hdI420, false, false, eVxST_LetterBox},  // a field of an unthreaded call
      {hd, hdI420, true, true, eVxST_LetterBox},    // a view into a larger buffer
      {hd, hdp, true, false, eVxST_LetterBox},      // interlaced into progressive
      {hd, sd, true, false, eVxST_LetterBox},       // wider source
      {sd, hd, true, false, eVxST_Crop},            // narrower source, output not 60 lines shorter
      {tall, hd, true, false, eVxST_LetterBox},     // narrower source 120 lines taller
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, FC::ScaleTypeChoose(&c.in, &c.out, c.whole, c.view)) << c.in.nWidth << "->" << c.out.nWidth;
}

TEST_F(FrameConverter, NoOutputPropertiesGiveThePreparedSource) {
  // Luma equals the column number, so a pixel read from the result tells which source column it
  // came from.
  CComPtr<IVxFrame_I> src = Frame(Props(eQvCC_UYVY, 64, 32, eVxI_Progressive), [](int, int x) { return BYTE(x); });
  CComPtr<IVxFrame_I> dest;
  ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, nullptr, eVxCF_Frame, &dest, XMLNodePtr()));
  // Compares COM identity: with nothing to prepare, the very same frame object comes back rather
  // than a clone.
  EXPECT_TRUE(dest.IsEqualObject(src));
  // With a crop, a frame of the cut rectangle.
  dest.Release();
  ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, nullptr, eVxCF_Frame, &dest, Tree({{u"crop", u"10, 4, 10, 4"}})));
  const Picture p = Read(dest);
  // 64 - 10 - 10 = 44 columns and 32 - 4 - 4 = 24 rows remain. The corners then read source
  // columns 10 and 10 + 43 = 53.
  EXPECT_EQ(44, p.av.vidProps.nWidth);
  EXPECT_EQ(24, std::abs(p.av.vidProps.nHeight));
  EXPECT_EQ(10, p.Luma(0, 0));
  EXPECT_EQ(53, p.Luma(23, 43));
  // Four zero margins cut nothing.
  dest.Release();
  ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, nullptr, eVxCF_Frame, &dest, Tree({{u"crop", u"0,0,0,0"}})));
  EXPECT_TRUE(dest.IsEqualObject(src));
  // A quarter turn (the text compared without case) swaps the sides.
  dest.Release();
  ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, nullptr, eVxCF_Frame, &dest, Tree({{u"rotate", u"Right"}})));
  EXPECT_EQ(32, Read(dest).av.vidProps.nWidth);
  EXPECT_EQ(64, std::abs(Read(dest).av.vidProps.nHeight));
  EXPECT_EQ(E_POINTER, converter.ConvertFrame(nullptr, nullptr, nullptr, eVxCF_Frame, &dest, XMLNodePtr()));
}

TEST_F(FrameConverter, CropAndMirrorApplyToAConvertedFrame) {
  CComPtr<IVxFrame_I> src = Frame(Props(eQvCC_UYVY, 64, 32, eVxI_Progressive), [](int, int x) { return BYTE(x); });
  const VX_VID_PROPS out = Props(eQvCC_I420, 32, 16, eVxI_Progressive);
  CComPtr<IVxFrame_I> dest;
  // Columns 16..47 scaled to half: the output's first column from about column 16, mirrored last.
  ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, &out, eVxCF_Frame, &dest,
                                         Tree({{u"crop", u"16,0,16,0"}, {u"mirror", u"horz"}})));
  const Picture p = Read(dest);
  // The crop keeps 64 - 32 = 32 columns for an output 32 wide, so after the mirror x = 0 shows
  // source column 47 and x = 31 shows column 16. The tolerance leaves room for rounding in the
  // conversion.
  EXPECT_NEAR(47, p.Luma(3, 0), 1.5);
  EXPECT_NEAR(16, p.Luma(3, 31), 1.5);
}

TEST_F(FrameConverter, AnUnchangedOutputIsAReferenceCloneAndMirrorsOnAPrivateCopy) {
  const VX_VID_PROPS props = Props(eQvCC_UYVY, 64, 32, eVxI_Progressive);
  CComPtr<IVxFrame_I> src = Frame(props, [](int, int x) { return BYTE(x); });
  VX_VID_PROPS out = props;
  // A row length of 0 in the requested output must still count as unchanged, otherwise the clone
  // path checked below would not be taken.
  out.nRowBytes = 0;
  CComPtr<IVxFrame_I> dest;
  ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, &out, eVxCF_Frame, &dest, XMLNodePtr()));
  EXPECT_FALSE(dest.IsEqualObject(src));
  EXPECT_EQ(Read(src).vp.lpVideoPlanes[0], Read(dest).vp.lpVideoPlanes[0]);  // no pixel copy
  for (LPCWSTR text : {u"horz", u"BOTH"}) {
    dest.Release();
    ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, &out, eVxCF_Frame, &dest, Tree({{u"mirror", text}})));
    const Picture p = Read(dest);
    // The plain clone shares its pixels with the source, so mirroring in place would flip the
    // source as well; hence the different plane address. Luma does not vary by row, so BOTH reads
    // the same as horz here.
    EXPECT_NE(Read(src).vp.lpVideoPlanes[0], p.vp.lpVideoPlanes[0]);
    EXPECT_EQ(63, p.Luma(0, 0));
    EXPECT_EQ(0, Read(src).Luma(0, 0));  // the source is left as it was
  }
}

TEST_F(FrameConverter, AnotherPixelFormatOfTheSameSizeIsConverted) {
  CComPtr<IVxFrame_I> src = Frame(Props(eQvCC_UYVY, 64, 32, eVxI_Progressive), [](int, int x) { return BYTE(40 + x); });
  const VX_VID_PROPS out = Props(eQvCC_I420, 64, 32, eVxI_Progressive);
  CComPtr<IVxFrame_I> dest;
  ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, &out, eVxCF_Frame, &dest, XMLNodePtr()));
  const Picture p = Read(dest);
  EXPECT_EQ(eQvCC_I420, p.av.vidProps.fccType);
  // The comparison is exact because the size is unchanged: luma 40 + x has to arrive without any
  // scaling or range change, from 40 up to 40 + 63 = 103.
  EXPECT_EQ(40, p.Luma(5, 0));
  EXPECT_EQ(103, p.Luma(5, 63));
}

// Field 1 of the source is 60, field 2 is 180: fields scaled apart keep their values.
TEST_F(FrameConverter, InterlacedSourcesConvertTheirFieldsOnTwoThreads) {
  CComPtr<IVxFrame_I> src =
      Frame(Props(eQvCC_UYVY, 1920, 1080, eVxI_Field1First), [](int y, int) { return BYTE(y % 2 ? 180 : 60); });
  for (eVxInterlace il : {eVxI_Field1First, eVxI_Field2First}) {
    // Each 540-line field of the source is scaled to a 288-line field of the output. Mixing the
    // two would pull the values away from 60 and 180.
    const VX_VID_PROPS out = Props(eQvCC_UYVY, 720, 576, il);
    CComPtr<IVxFrame_I> dest;
    ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, &out, eVxCF_Frame, &dest, Tree({{u"scaling_quality", u"3"}})));
    EXPECT_EQ(2, converter.FieldThreadsRunning());
    EXPECT_EQ(3, converter.ScaleQualityGet());
    const Picture p = Read(dest);
    // The first field in time lands on the output's first field: the even rows of a top-first
    // output, the odd rows of a bottom-first one.
    const int first = il == eVxI_Field1First ? 0 : 1;
    // Both rows are even, so y + first is a row of the output's first field and y + 1 - first its
    // neighbour in the other. For a bottom-first output, row 101 must be 60 and row 100 must be
    // 180.
    for (int y : {100, 300}) {
      EXPECT_NEAR(60, p.Luma(y + first, 360), 2) << il;
      EXPECT_NEAR(180, p.Luma(y + 1 - first, 360), 2) << il;
    }
  }
  // Stopped threads start again with the next conversion.
  converter.Close();
  EXPECT_EQ(0, converter.FieldThreadsRunning());
  {
    const VX_VID_PROPS out = Props(eQvCC_UYVY, 720, 576, eVxI_Field1First);
    CComPtr<IVxFrame_I> dest;
    ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, &out, eVxCF_Frame, &dest, Tree({{u"scaling_quality", u"3"}})));
    EXPECT_EQ(2, converter.FieldThreadsRunning());
    EXPECT_NEAR(180, Read(dest).Luma(301, 360), 2);
  }
  // Scaling the whole frame first: no field threads, one conversion that blends the fields.
  VxConverterRC2 whole;
  // Uses a separate converter because the fixture's one still has its two threads running, which
  // would hide whether this conversion started any.
  const VX_VID_PROPS out = Props(eQvCC_UYVY, 720, 576, eVxI_Field1First);
  CComPtr<IVxFrame_I> dest;
  ASSERT_EQ(S_OK, whole.ConvertFrame(src, nullptr, &out, eVxCF_Frame, &dest,
                                     Tree({{u"scaling_quality", u"3"}, {u"scaling_deinterlace_first", u"true"}})));
  EXPECT_EQ(0, whole.FieldThreadsRunning());
  const Picture p = Read(dest);
  bool blended = false;
  // Fields kept apart would give only values near 60 or 180, so anything between 80 and 160 proves
  // mixing. Ten rows are searched because how far a single row mixes depends on where it falls in
  // the scaling.
  for (int y = 100; y < 110; ++y) blended = blended || (p.Luma(y, 360) > 80 && p.Luma(y, 360) < 160);
  EXPECT_TRUE(blended);
  // TearDown closes only the fixture's converter, so this one is closed here.
  whole.Close();
}

TEST_F(FrameConverter, OneFieldIntoAWholeFrame) {
  CComPtr<IVxFrame_I> src =
      Frame(Props(eQvCC_UYVY, 64, 64, eVxI_Field1First), [](int y, int) { return BYTE(y % 2 ? 180 : 60); });
  const VX_VID_PROPS out = Props(eQvCC_UYVY, 64, 64, eVxI_Progressive);
  // A field index takes the place of eVxCF_Frame: 0 picks the even source rows (60), 1 the odd
  // ones (180).
  for (UINT field : {0u, 1u}) {
    CComPtr<IVxFrame_I> dest;
    ASSERT_EQ(S_OK, converter.ConvertFrame(src, nullptr, &out, field, &dest, Tree({{u"scaling_quality", u"3"}})));
    const Picture p = Read(dest);
    // Rows 10 and 11 must agree: the 32 lines of the chosen field are stretched over all 64 output
    // rows, with nothing left of the other field.
    for (int y : {10, 11, 40}) EXPECT_NEAR(field ? 180 : 60, p.Luma(y, 20), 2) << field;
  }
  EXPECT_EQ(0, converter.FieldThreadsRunning());
}

TEST_F(FrameConverter, TwoFramesAreWovenIntoOneInterlacedFrame) {
  const VX_VID_PROPS props = Props(eQvCC_UYVY, 64, 32, eVxI_Progressive);
  CComPtr<IVxFrame_I> a = Frame(props, [](int, int) { return BYTE(50); });
  CComPtr<IVxFrame_I> b = Frame(props, [](int, int) { return BYTE(200); });
  for (eVxInterlace il : {eVxI_Field1First, eVxI_Field2First}) {
    VX_VID_PROPS out = props;
    out.eInterlace = il;
    CComPtr<IVxFrame_I> dest;
    ASSERT_EQ(S_OK, converter.ConvertFrame(a, b, &out, eVxCF_Frame, &dest, XMLNodePtr()));
    const Picture p = Read(dest);
    // The first frame supplies the field that comes first in time. That is the even rows for
    // Field1First and the odd rows for Field2First, where the even rows then come from b.
    const BYTE top = il == eVxI_Field1First ? 50 : 200, other = il == eVxI_Field1First ? 200 : 50;
    for (int y : {0, 10}) {
      EXPECT_EQ(top, p.Luma(y, 7)) << il;
      EXPECT_EQ(other, p.Luma(y + 1, 7)) << il;
    }
  }
  // A second frame of other properties is not used.
  CComPtr<IVxFrame_I> small = Frame(Props(eQvCC_UYVY, 32, 32, eVxI_Progressive), [](int, int) { return BYTE(200); });
  VX_VID_PROPS out = props;
  out.eInterlace = eVxI_Field1First;
  CComPtr<IVxFrame_I> dest;
  ASSERT_EQ(S_OK, converter.ConvertFrame(a, small, &out, eVxCF_Frame, &dest, XMLNodePtr()));
  // Row 1 would read 200 if the second frame had been woven in; 50 shows that both fields came
  // from the first one.
  EXPECT_EQ(50, Read(dest).Luma(1, 7));
}

}  // namespace
