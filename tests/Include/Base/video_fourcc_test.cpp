/*
 * Pins the FourCC helpers with tables of codes and expected answers: row sizes, kind tests, chroma
 * plane divisors, layout families and the conversions between codes and text. Each test owns its
 * cases array and runs every row through the helpers, so no state passes between tests and they
 * can run in any order. Codes go in as DWORD through the cast helper C. The twins and overloads
 * called here are checked on the same rows, so they can't drift apart unnoticed.
 */
#include "Base/VxFourCC.h"
#include "support/Support.h"

namespace {

using ::corvane::test::U16Eq;

// A negative LONG can't initialise a DWORD inside the braces of a case table, so a code with its
// top bit set needs this cast; its 32 bits stay the same.
constexpr DWORD C(LONG fcc) { return static_cast<DWORD>(fcc); }

TEST(FourCCFacts, RowBytesAndKindsOfEachCode) {
  struct Case {
    DWORD fcc;
    INT width, rowBytes;
    // The flags don't imply each other or a row size: Y422 is planar and has row bytes yet isn't
    // known, while RGB565 counts as RGB with a row size of 0.
    bool known, planar, rgb, tenBit;
  } cases[] = {
      {C(eQvCC_v210), 1920, 5120, true, false, false, true},
      {C(eQvCC_v210), 1, 128, true, false, false, true},
      {C(eQvCC_r210), 1921, 7684, true, false, true, true},
      {C(eQvCC_I420), 1921, 1921, true, true, false, false},
      {C(eQvCC_YV12), 1920, 1920, true, true, false, false},
      {C(eQvCC_NV12), 1920, 1920, true, false, false, false},  // planar only when NV12 counts
      {C(eQvCC_I422), 1920, 1920, true, true, false, false},
      {C(eQvCC_YV16), 1920, 1920, true, true, false, false},
      {C(eQvCC_Y422), 1920, 1920, false, true, false, false},
      {C(eQvCC_Y444), 1920, 1920, false, true, false, false},
      {C(eQvCC_YUY2), 1921, 3844, true, false, false, false},
      {C(eQvCC_UYVY), 1920, 3840, true, false, false, false},
      {C(eQvCC_HDYC), 1920, 3840, true, false, false, false},
      {C(eQvCC_YVYU), 1, 4, true, false, false, false},
      {C(eQvCC_ARGB32), 1921, 7684, true, false, true, false},
      {C(eQvCC_RGB32), 1920, 7680, true, false, true, false},
      {C(eQvCC_RGB24), 1921, 5764, true, false, true, false},
      {C(eQvCC_RGB8), 1921, 1928, true, false, true, false},
      {C(eQvCC_RGB8), 1920, 1920, true, false, true, false},
      {C(eQvCC_RGB565), 1920, 0, false, false, true, false},
      {C(eQvCC_RGB555), 1920, 0, false, false, true, false},
      {C(eQvCC_IYU2), 1920, 0, false, false, false, false},
      {C(eQvCC_YVU9), 1920, 0, false, false, false, false},
      {C(eQvCC_MJPG), 1920, 0, false, false, false, false},
      {0, 1920, 0, false, false, false, false},
      // Rows too long for an INT give 0 instead of a wrapped size.
      {C(eQvCC_RGB32), 0x1FFFFFFF, 0x7FFFFFFC, true, false, true, false},
      {C(eQvCC_RGB32), 0x20000000, 0, true, false, true, false},
      {C(eQvCC_v210), 0x7FFFFFFF, 0, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fcc << std::dec << " w" << c.width);
    // v210 packs 48 pixels into 128 bytes, so 1920 pixels take 40 blocks, 5120 bytes, and a single
    // pixel still takes one block. RGB24 at 1921 needs 5763 bytes and pads to 5764, but RGB8 pads
    // to a multiple of 8, 1928. At four bytes a pixel, width 0x1FFFFFFF still fits an INT; one
    // more pixel would need 0x80000000.
    EXPECT_EQ(c.rowBytes, FourCCRowBytes(c.fcc, c.width));
    EXPECT_EQ(c.known, FourCCIsKnown(c.fcc));
    EXPECT_EQ(c.known, FourCCIsKnown(&c.fcc));
    EXPECT_EQ(c.planar, FourCCIsPlanarYUV(c.fcc, false));
    EXPECT_EQ(c.planar || c.fcc == C(eQvCC_NV12), FourCCIsPlanarYUV(c.fcc, true));
    EXPECT_EQ(c.rgb, FourCCIsRGB(c.fcc));
    EXPECT_EQ(c.tenBit, FourCCIs10Bit(c.fcc));
  }
  EXPECT_FALSE(FourCCIsKnown(static_cast<const DWORD*>(nullptr)));
}

TEST(FourCCFacts, ChromaPlaneDivisors) {
  struct Case {
    DWORD fcc;
    // The divisors reduce the luma size, so plane 1 of a 1920x1080 I420 image is 960x540. NV12
    // keeps x at 1 because its chroma row interleaves both components and is as long as the luma
    // row. Plane 0, a plane the format lacks and packed formats give {1, 1}.
    INT plane, x, y;
  } cases[] = {
      {C(eQvCC_I420), 1, 2, 2}, {C(eQvCC_YV12), 2, 2, 2}, {C(eQvCC_NV12), 1, 1, 2}, {C(eQvCC_NV12), 2, 1, 1},
      {C(eQvCC_I422), 1, 2, 1}, {C(eQvCC_YV16), 2, 2, 1}, {C(eQvCC_Y422), 1, 2, 1}, {C(eQvCC_Y444), 2, 1, 1},
      {C(eQvCC_I420), 0, 1, 1}, {C(eQvCC_I420), 3, 1, 1}, {C(eQvCC_UYVY), 1, 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ((std::pair<INT, INT>{c.x, c.y}), FourCCPlaneDivisors(c.fcc, c.plane)) << std::hex << c.fcc << " "
                                                                                     << c.plane;
}

TEST(FourCCFacts, SameFamilySharesTheMemoryLayout) {
  struct Case {
    DWORD a, b;
    bool same;
  } cases[] = {
      {C(eQvCC_HDYC), C(eQvCC_UYVY), true},   {C(eQvCC_UYVY), C(eQvCC_HDYC), true},
      {C(eQvCC_RGB32), C(eQvCC_ARGB32), true}, {C(eQvCC_YUY2), C(eQvCC_YUY2), true},
      {C(eQvCC_YUY2), C(eQvCC_UYVY), false},  {C(eQvCC_RGB24), C(eQvCC_RGB32), false},
      {C(eQvCC_HDYC), C(eQvCC_ARGB32), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.same, FourCCSameFamily(c.a, c.b)) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(c.same, FourCCSameFamily2(c.a, c.b));
  }
}

TEST(FourCCNames, FromNameIsCaseInsensitiveAndTakesFourLetters) {
  struct Case {
    const char16_t* name;
    // Known names are matched first, so "yuy2" yields the upper-case code; other four-letter ASCII
    // text is packed with the first letter in the low byte, "ABCD" giving 0x44434241. A result of
    // 0 is ambiguous: it is the value of BI_RGB and also the answer to rejected text.
    DWORD code;
  } cases[] = {
      {u"YUY2", 0x32595559},     {u"yuy2", 0x32595559},        {u"V210", C(eQvCC_v210)},
      {u"r210", C(eQvCC_r210)},  {u"rgb32", C(eQvCC_RGB32)},   {u"ARGB32", C(eQvCC_ARGB32)},
      {u"Rgb8", C(eQvCC_RGB8)},  {u"MJPG", 0x47504A4D},         {u"BI_RGB", 0},
      {u"bi_rle8", 1},           {u"BI_RLE4", 2},              {u"BI_BITFIELDS", 3},
      {u"ARGB4444", 0x6E6415E6}, {u"ABCD", 0x44434241},        {u"abcd", 0x64636261},  // not a name: kept as is
      {u"ABC", 0},               {u"ABCDE", 0},                {u"", 0},
      {u"AB\u00E9D", 0},         {u"RGB565", 0},  // names only written, never read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, FourCCFromName(c.name)) << corvane::test::Narrow(std::u16string_view(c.name));
  }
  EXPECT_EQ(0u, FourCCFromName(nullptr));
}

TEST(FourCCNames, ToStrWritesLettersNamesOrHex) {
  struct Case {
    DWORD code;
    const char16_t* text;
  } cases[] = {
      {C(eQvCC_YUY2), u"YUY2"},  {C(eQvCC_v210), u"v210"},   {0, u"BI_RGB"},           {1, u"BI_RLE8"},
      {2, u"BI_RLE4"},          {3, u"BI_BITFIELDS"},        {0xE436EB78, u"RGB1"},    {0xE436EB79, u"RGB4"},
      {C(eQvCC_RGB8), u"RGB8"}, {C(eQvCC_RGB565), u"RGB565"}, {C(eQvCC_RGB555), u"RGB555"},
      {C(eQvCC_RGB24), u"RGB24"}, {C(eQvCC_RGB32), u"RGB32"}, {0x297C55AF, u"ARGB1555"}, {0x6E6415E6, u"ARGB4444"},
      {C(eQvCC_ARGB32), u"ARGB32"}, {0x12345678, u"0x12345678"}, {5, u"0x5"},
  };
  for (const auto& c : cases) {
    char16_t text[16];
    EXPECT_EQ(text, FourCCToStr(c.code, text));
    EXPECT_THAT(text, U16Eq(c.text)) << std::hex << c.code;
    // A separate buffer keeps the first call's text from hiding a twin that writes nothing.
    char16_t twin[16];
    EXPECT_THAT(FourCCToStr2(c.code, twin), U16Eq(c.text));
  }
  EXPECT_EQ(nullptr, FourCCToStr(C(eQvCC_YUY2), nullptr));
  // A short buffer is cut, never overrun.
  char16_t small[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  // The size of 4 includes the terminator, so BI_BITFIELDS keeps three letters and the null lands
  // in small[3].
  FourCCToStr(3, small, 4);
  EXPECT_THAT(small, U16Eq(u"BI_"));
  EXPECT_EQ(u'x', small[4]);
}

TEST(FourCCNames, NamesReadBackToTheirCodes) {
  for (DWORD code : {C(eQvCC_YUY2), C(eQvCC_UYVY), C(eQvCC_HDYC), C(eQvCC_NV12), C(eQvCC_v210), C(eQvCC_r210),
                     C(eQvCC_ARGB32), C(eQvCC_RGB32), C(eQvCC_RGB24), C(eQvCC_RGB8), DWORD{3}, DWORD{0x6E6415E6}}) {
    char16_t text[16];
    EXPECT_EQ(code, FourCCFromName(FourCCToStr(code, text))) << std::hex << code;
  }
}

TEST(FourCCNames, LettersOnlyForPrintableBytes) {
  struct Case {
    DWORD code;
    const char16_t* text;
  } cases[] = {
      {C(eQvCC_NV12), u"NV12"}, {0x20202020, u"    "}, {0x7E414141, u"AAA~"},
      {0x7F414141, u""},        {0x00414141, u""},     {C(eQvCC_RGB32), u""},
  };
  for (const auto& c : cases) {
    // Room for four letters and a terminator. The filler makes an untouched buffer differ from the
    // empty text expected when any byte lies outside 0x20 to 0x7E.
    char16_t text[5] = {u'?', u'?', u'?', u'?', u'?'};
    EXPECT_EQ(text, FourCCLetters(c.code, text));
    EXPECT_THAT(text, U16Eq(c.text)) << std::hex << c.code;
  }
}

}  // namespace
