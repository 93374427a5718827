// The generator's small helpers as tables of cases: pixel-format codes and buffer sizes, packed
// timecodes, premultiplied to straight alpha on both paths, and the markup text and XML writer of
// its documents.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CGFormat.h"
#include "CGFrame.h"
#include "CGPixels.h"
#include "XML/XMLMarkup.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using namespace XMLParse;

TEST(CharGenFormatTest, ColourSpaceNamesInAnyCase) {
  struct Case {
    const char16_t* name;
    DWORD code;
  };
  // For names such as "yuy2" the code is the four characters with the first in the lowest byte:
  // 0x59 'Y', 0x55 'U', 0x59 'Y', 0x32 '2'. Names without a code, an empty name and null all give
  // 0.
  const Case cases[] = {
      {u"ARGB32", 0x773C9AC0}, {u"argb32", 0x773C9AC0}, {u"ArGb32", 0x773C9AC0}, {u"rgb32", 0xE436EB7E},
      {u"RGB24", 0xE436EB7D},  {u"yuy2", 0x32595559},   {u"YVYU", 0x55595659},   {u"uyvy", 0x59565955},
      {u"YV12", 0x32315659},   {u"hdyc", 0x43594448},   {u"I420", 0x30323449},   {u"R210", 0x30313272},
      {u"YV16", 0x36315659},   {u"i422", 0x32323449},   {u"NV12", 0},            {u"v210", 0},
      {u"", 0},                {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.code, CGFourCCFromName(c.name)) << corvane::test::Narrow(c.name);
}

TEST(CharGenFormatTest, BufferSizes) {
  // Written out as a number, because the name lookup has no code for v210 and would turn that case
  // into one without a format.
  constexpr DWORD kV210 = 0x30313276;
  struct Case {
    PIC_PROPS format;
    DWORD bytes;
    const char* what;
  };
  // Packed formats are rounded up to whole groups before the rows are multiplied. For v210, 1920 /
  // 48 = 40 groups of 128 bytes make 5120 a row. For r210, 100 pixels need two groups, 512 bytes a
  // row. A size that cannot be computed is reported as 0, so callers have to treat 0 as a failure.
  const Case cases[] = {
      {{kV210, 1920, 1080, 0}, 5529600, "v210: 48 pixels in 128 bytes"},
      {{CGFourCCFromName(u"UYVY"), 1920, -1080, 0}, 4147200, "the height's sign is the row order"},
      {{kCGFourCC_RGB24, 1, 1, 0}, 4, "rows rounded up to 4 bytes"},
      {{CGFourCCFromName(u"r210"), 100, 2, 0}, 1024, "r210: 64 pixels in 256 bytes"},
      {{CGFourCCFromName(u"I420"), 1920, 1080, 0}, 3110400, "planar"},
      {{kCGFourCC_ARGB32, 1920, 1080, 2048}, 2048 * 4 * 1080, "the row length wins over the width"},
      {{kCGFourCC_ARGB32, 65537, 65536, 0}, 0, "a size past 32 bits is no size, not a wrapped one"},
      {{CGFourCCFromName(u"NV12"), 1920, 1080, 0}, 0, "no code for the name"},
      {{kCGFourCC_ARGB32, 0, 1080, 0}, 0, "no width"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, CGBufferSize(&c.format)) << c.what;
  EXPECT_EQ(0u, CGBufferSize(nullptr));
}

TEST(CharGenFormatTest, TimecodePacks) {
  struct Case {
    INT h, m, s, f;
    DWORD packed;
  };
  // One byte each for hours, minutes, seconds and frames, hours on top. Values too large differ by
  // field: 300 minutes or frames stop at 0xFF, while 200 hours (0xC8) lose the top bit and give
  // 0x48. A negative hour or minute gives all ones.
  const Case cases[] = {
      {10, 20, 30, 12, 0x0A141E0C}, {200, 0, 0, 0, 0x48000000}, {0, 0, 0, 300, 0x000000FF},
      {0, 300, 0, 0, 0x00FF0000},   {0, -1, 0, 0, 0xFFFFFFFF},  {-1, 0, 0, 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.packed, CGTimecodePack(c.h, c.m, c.s, c.f)) << c.h << ":" << c.m << ":" << c.s << ":" << c.f;
}

// The two formulas written out independently of the routines.
uint8_t GroupColour(uint8_t c, uint8_t a) {
  // The group path multiplies by a rounded fixed-point reciprocal. For colour 64 at alpha 128, k
  // is 510 and 64 x 510 >> 8 is 127, one less than the scalar path gives. The limit of 32767 takes
  // effect only at alpha 1. Alpha 0 would divide by zero and yields black.
  if (a == 0) return 0;
  const long k = std::min(32767L, std::lround(65280.0 / a));
  return static_cast<uint8_t>(std::min(255L, (c * k) >> 8));
}
// Divides and rounds for each pixel, so 64 at alpha 128 gives exactly 128. At alpha 0 the colour
// is kept, unlike on the group path.
uint8_t ScalarColour(uint8_t c, uint8_t a) {
  if (a == 0) return c;
  return static_cast<uint8_t>(std::min(255.0, std::round(c * 256.0 / a)));
}

TEST(CharGenPixelsTest, EachPathWithItsOwnFormula) {
  struct Case {
    uint8_t px[4];
    uint8_t group[4], scalar[4];
  };
  const Case cases[] = {
      {{64, 64, 64, 128}, {127, 127, 127, 128}, {128, 128, 128, 128}},
      {{10, 20, 30, 0}, {0, 0, 0, 0}, {10, 20, 30, 0}},
      {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {{200, 1, 0, 100}, {255, 2, 0, 100}, {255, 3, 0, 100}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> group(16), scalar(4);
    std::vector<uint8_t> row;
    // The group routine works on four pixels at a time, so the pixel is repeated four times. The
    // count of 1 means one group there, but one pixel in the scalar call.
    for (int i = 0; i < 4; ++i) row.insert(row.end(), c.px, c.px + 4);
    UnpremultiplyAlphaGroups(group.data(), row.data(), 1);
    UnpremultiplyAlphaScalar(scalar.data(), c.px, 1);
    for (int b = 0; b < 4; ++b) {
      EXPECT_EQ(c.group[b], group[b]) << "group path, byte " << b << " of alpha " << int(c.px[3]);
      EXPECT_EQ(c.scalar[b], scalar[b]) << "scalar path, byte " << b << " of alpha " << int(c.px[3]);
    }
  }
}

TEST(CharGenPixelsTest, ARowTakesGroupsOfFourThenTheRemainderInPlace) {
  // 15 pixels: one double group on the wide path, a single group, three scalar pixels; every pixel
  // differs, so that a pixel moved to another place shows.
  std::vector<uint8_t> row;
  // Alpha 0 is placed at pixel 5, among the groups, and at pixel 13, in the remainder, because the
  // two paths treat it differently. The other values stay below 256, so none of them wraps.
  for (int i = 0; i < 15; ++i)
    row.insert(row.end(), {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(3 + i), static_cast<uint8_t>(i * 13),
                           static_cast<uint8_t>(i == 5 || i == 13 ? 0 : 40 + i * 12)});
  // Worked out before the conversion, since source and target are the same buffer and the call
  // overwrites the input. The first 12 pixels follow the group formula, the last three the scalar
  // one.
  std::vector<uint8_t> expected(row.size());
  for (size_t i = 0; i < 15; ++i) {
    const uint8_t* px = &row[i * 4];
    for (int c = 0; c < 3; ++c) expected[i * 4 + c] = i < 12 ? GroupColour(px[c], px[3]) : ScalarColour(px[c], px[3]);
    expected[i * 4 + 3] = px[3];
  }
  UnpremultiplyAlphaRow(row.data(), row.data(), 15);
  EXPECT_EQ(expected, row);
}

// A node parsed from XML.
XMLNodePtr Parse(const char16_t* xml) {
  XMLNodePtr holder = XMLNodeNew(u"");
  EXPECT_HR(S_OK, holder.Peek()->ParseElement(xml, nullptr, false));
  return holder;
}

// A level of 0 or more writes with line breaks and indentation starting at that depth, while -1
// puts everything on one line.
std::u16string Write(CoXMLNode* node, int level = 0, bool inlineAware = true) {
  std::u16string out;
  EXPECT_HR(S_OK, MarkupWrite(node, out, {level, false, inlineAware, false}));
  return out;
}

TEST(CharGenMarkupTest, TextToMarkupAndBack) {
  CComBSTR text(u"a\tb\r\nc");
  // Detach passes the string to the test, because MarkupFromText replaces the BSTR it is given.
  // The test therefore has to free the result itself.
  BSTR markup = text.Detach();
  MarkupFromText(markup);
  EXPECT_EQ(std::u16string(u"a<tab/>b<br/>c"), std::u16string(markup));
  const std::u16string xml = u"<text>" + std::u16string(markup) + u"</text>";
  SysFreeString(markup);
  std::u16string plain;
  EXPECT_EQ(u"a\tb\r\nc", MarkupToText(Parse(xml.c_str()).Peek(), plain));

  std::u16string paragraph;
  EXPECT_EQ(u"x y\r\npara\r\nz", MarkupToText(Parse(u"<text>x\ny<p>para</p>z</text>").Peek(), paragraph))
      << "paragraphs between line breaks, text line feeds as blanks";
  BSTR none = nullptr;
  EXPECT_EQ(nullptr, MarkupFromText(none));
}

TEST(CharGenMarkupTest, EscapesQuotesAndLowerCaseNames) {
  CComBSTR text(u"x<y&z>'\"");
  BSTR escaped = text.Detach();
  MarkupEscape(escaped);
  EXPECT_EQ(std::u16string(u"x&lt;y&amp;z&gt;'\""), std::u16string(escaped));
  SysFreeString(escaped);

  XMLNodePtr node = XMLNodeNew(u"Item");
  node.Peek()->AttrStringSet(XMLName(u"Plain"), u"a\"b&c", true);
  node.Peek()->AttrStringSet(XMLName(u"QUOTE"), u"it's \"x\"", true);
  EXPECT_EQ(u"<item plain='a\"b&c' quote=\"it's 'x'\"/>", Write(node.Peek()))
      << "values in apostrophes unescaped; one with an apostrophe in double quotes, its own made apostrophes";
  node.Peek()->NodeValueSetStr(u"x<y&z");
  EXPECT_EQ(u"<item plain='a\"b&c' quote=\"it's 'x'\">x&lt;y&amp;z</item>", Write(node.Peek()));
  XMLNodePtr textNode;
  // The value set on the node is kept as a child without a name. The writer accepts it as part of
  // its parent but refuses it as a starting node.
  ASSERT_TRUE(node.Peek()->ChildAt(0, textNode));
  std::u16string out;
  EXPECT_HR(E_INVALIDARG, MarkupWrite(textNode.Peek(), out, {})) << "a node without a name";
}

TEST(CharGenMarkupTest, InlineMarkupStaysOnItsLineAndBlocksIndent) {
  XMLNodePtr doc = Parse(u"<cg-item><text>Hello <b>big</b><br/>world</text><cg-props show='yes'/></cg-item>");
  // "text" is a block: its own text on a line of its own; "b" stays on that line (after the
  // parent's indentation), "br" starts a line.
  EXPECT_EQ(u"<cg-item>\r\n\t<text>\r\n\t\tHello \t<b>big</b>\r\n\t\t<br/>\t\tworld\r\n\t</text>\r\n"
            u"\t<cg-props show='yes'/>\r\n</cg-item>",
            Write(doc.Peek()));
  doc.Peek()->NoFormatSet(true);
  EXPECT_EQ(u"<cg-item><text>Hello <b>big</b><br/>world</text><cg-props show='yes'/></cg-item>", Write(doc.Peek()))
      << "no line breaks or indentation inside a node that asks for none";
  doc.Peek()->NoFormatSet(false);
  EXPECT_EQ(u"<cg-item><text>Hello <b>big</b><br/>world</text><cg-props show='yes'/></cg-item>", Write(doc.Peek(), -1));
  BSTR xml = nullptr;
  // Here only the content is written, without the enclosing cg-item. The returned BSTR belongs to
  // the caller.
  ASSERT_HR(S_OK, MarkupToXML(doc.Peek(), &xml, -1, true, true));
  EXPECT_EQ(std::u16string(u"<text>Hello <b>big</b><br/>world</text><cg-props show='yes'/>"), std::u16string(xml));
  SysFreeString(xml);
}

TEST(CharGenMarkupTest, IndentationStopsAt64Tabs) {
  // The leaf lies 70 levels deep and would get 70 tabs without the limit.
  std::u16string xml;
  for (int i = 0; i < 70; ++i) xml += u"<n>";
  xml += u"<leaf/>";
  for (int i = 0; i < 70; ++i) xml += u"</n>";
  const std::u16string out = Write(Parse(xml.c_str()).Peek());
  const size_t leaf = out.find(u"<leaf/>");
  ASSERT_NE(std::u16string::npos, leaf);
  const size_t lineStart = out.rfind(u'\n', leaf) + 1;
  EXPECT_EQ(std::u16string(64, u'\t'), out.substr(lineStart, leaf - lineStart));
}

TEST(CharGenMarkupTest, EqualityLooksAtTheOtherNodesAttributes) {
  // The comparison goes by the second node's attributes, so swapping the arguments can change the
  // answer: "extra" is ignored while only the first node has it. Children have to match in number
  // as well as in content.
  XMLNodePtr a = Parse(u"<n x='1' extra='e'><c y='2'>t</c></n>");
  XMLNodePtr b = Parse(u"<n x='1'><c y='2'>t</c></n>");
  EXPECT_TRUE(MarkupNodeEqual(a.Peek(), b.Peek())) << "an attribute the second lacks is not looked at";
  EXPECT_FALSE(MarkupNodeEqual(b.Peek(), a.Peek()));
  EXPECT_FALSE(MarkupNodeEqual(a.Peek(), Parse(u"<n x='1'><c y='2'>T</c></n>").Peek())) << "texts with case";
  EXPECT_FALSE(MarkupNodeEqual(a.Peek(), Parse(u"<n x='1'><c y='2'>t</c><d/></n>").Peek()));
  EXPECT_FALSE(MarkupNodeEqual(a.Peek(), Parse(u"<n x='1' extra=''><c y='2'>t</c></n>").Peek()))
      << "an empty value must be absent here";
  EXPECT_TRUE(MarkupNodeEqual(XMLNodeNew(nullptr).Peek(), nullptr)) << "an empty node equals none";
  EXPECT_FALSE(MarkupNodeEqual(a.Peek(), nullptr));
}

TEST(CharGenMarkupTest, CopyReplacesOrMergesByNameAndAppendAddsCopies) {
  XMLNodePtr source = Parse(u"<src a='1'><x v='new'/><y/></src>");
  XMLNodePtr target = Parse(u"<dst b='2'><x v='old' w='kept'/><z/></dst>");
  // Merging keeps the target's name and its other attributes. A child whose name is already there
  // is updated in place, and one that is missing is added at the end.
  ASSERT_HR(S_OK, MarkupNodeCopy(source.Peek(), target.Peek(), false));
  EXPECT_EQ(u"<dst b='2' a='1'><x v='new' w='kept'/><z/><y/></dst>", Write(target.Peek(), -1)) << "merged by name";

  // Built again, because the merge above changed the target.
  target = Parse(u"<dst b='2'><x v='old' w='kept'/><z/></dst>");
  ASSERT_HR(S_OK, MarkupNodeCopy(source.Peek(), target.Peek(), true));
  EXPECT_EQ(u"<src a='1'><x v='new'/><y/></src>", Write(target.Peek(), -1)) << "replaced whole";

  target = Parse(u"<dst><x/></dst>");
  // Appending does not look for equal names, so the target ends up with two "x" children.
  ASSERT_HR(S_OK, MarkupNodeAppend(Parse(u"<src a='1'>words<x v='2'/></src>").Peek(), target.Peek(), true));
  EXPECT_EQ(u"<dst a='1'><x/>words<x v='2'/></dst>", Write(target.Peek(), -1));
  target = XMLNodeNew(u"dst");
  ASSERT_HR(S_OK, MarkupNodeAppend(Parse(u"<src>words</src>").Peek(), target.Peek(), true));
  EXPECT_EQ(u"<dst>words</dst>", Write(target.Peek(), -1)) << "the text becomes the empty target's own";
}

class CharGenMarkupFileTest : public corvane::test::PrivateEnvTest {};

TEST_F(CharGenMarkupFileTest, SavesEveryByteOfANonAsciiText) {
  XMLNodePtr node = Parse(u"<text>caf\u00e9 \u2013 na\u00efve</text>");
  const std::filesystem::path file = Dir() / "text.xml";
  DWORD written = 0;
  const std::u16string name = corvane::win::ToUtf16(file.string());
  ASSERT_HR(S_OK, MarkupSaveFile(node.Peek(), name.c_str(), false, &written, true));
  // The text has 25 characters but 29 bytes in UTF-8, as two letters take two bytes each and the
  // dash takes three. A length counted in characters would lose the last four bytes of the closing
  // tag.
  const std::string expected = "<text>caf\xc3\xa9 \xe2\x80\x93 na\xc3\xafve</text>";
  std::ifstream in(file, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(expected, got) << "no character cut off at the end";
  EXPECT_EQ(expected.size(), written);

  // Saves over the same file as UTF-16. `written` counts bytes, hence twice the number of
  // characters.
  ASSERT_HR(S_OK, MarkupSaveFile(node.Peek(), name.c_str(), true, &written, true));
  EXPECT_EQ(2u * std::u16string(u"<text>caf\u00e9 \u2013 na\u00efve</text>").size(), written) << "UTF-16, no mark";
  EXPECT_HR(S_OK, MarkupSaveFile(node.Peek(), nullptr, false, &written, true)) << "no name writes nothing";
}

}  // namespace
