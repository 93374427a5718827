// Text items by their record: defaults by kind, the record written into the "text" element and
// read back (flags, colours, the packed time offsets), font faces with their style words, and the
// methods' refusals.
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLMarkup.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// A missing attribute reads as an empty string, so a comparison with u"" passes for an absent
// attribute and for an empty one alike.
std::u16string Attr(CoXMLNode* node, const char16_t* path) {
  CComBSTR value;
  XMLParse::PropsGetStr(node, path, value);
  return value.m_str ? std::u16string(value.m_str) : u"";
}

// A record that owns its texts.
struct TextRecord : CG_TEXT_PROPS {
  // Starts with every field zero and both texts null, so the destructor may run on a record that
  // was never filled in: SysFreeString accepts null.
  TextRecord() : CG_TEXT_PROPS{} { nTimeOffset = -1; }
  ~TextRecord() {
    SysFreeString(bsTextString);
    SysFreeString(bsFontFace);
  }
  // A copy would hold the same two strings and free them a second time.
  TextRecord(const TextRecord&) = delete;
};

class CharGenTextTest : public CharGenSyncTest {
 protected:
  // A failed add is reported but does not stop the test, so callers check the returned item before
  // using it.
  CGItem* AddText(CG_TEXT_PROPS& props, const char16_t* id) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewTextItem(&props, 10, 20, 0, 1, &name));
    return cg_->FindItem(id);
  }
  // The returned pointer is borrowed: the local holder is gone on return, and the item's tree is
  // what keeps the element alive. Passing false looks the path up without creating it.
  static CoXMLNode* TextOf(CGItem* item) {
    XMLNodePtr text;
    item->Node()->NodeGetByPath(text, u"text", false);
    return text.Peek();
  }
  static std::u16string Plain(CGItem* item) {
    std::u16string plain;
    XMLParse::MarkupToText(TextOf(item), plain);
    return plain;
  }
};

TEST_F(CharGenTextTest, EmptyTextTakesItsKindsDefault) {
  struct Case {
    eCG_TextType type;
    const char16_t* text;
  };
  // The order matters: the identifiers are numbered from t0 in table order, which makes the timer,
  // fifth in the list, the "t4" looked up after the loop.
  const Case cases[] = {
      {eCGTT_DateTime, u"yyyy/MM/dd HH:mm:ss"}, {eCGTT_StopWatch, u"HH:mm:ss.fff"}, {eCGTT_Timecode, u"HH:MM:SS:FF"},
      {eCGTT_FrameNumber, u"00000"},            {eCGTT_Timer, u"HH:mm:ss"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TextRecord props;
    props.eTextType = c.type;
    props.nTimeOffset = 0;
    // One character is appended to the name, which gives a digit for up to ten cases.
    const std::u16string id = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
    CGItem* item = AddText(props, id.c_str());
    ASSERT_TRUE(item);
    EXPECT_EQ(c.text, Plain(item));
  }
  // A timer starts paused and counts down from 45 minutes without an offset of its own.
  CGItem* timer = cg_->FindItem(u"t4");
  EXPECT_EQ(1, timer->m_cgProps.bPauseItem);
  EXPECT_EQ(u"00:45:00:00", Attr(TextOf(timer), u"start-time"));
  EXPECT_EQ(u"timer", Attr(TextOf(timer), u"type"));
}

// The record written and read back: each kind keeps its offset where its kind keeps it.
TEST_F(CharGenTextTest, RecordRoundTripsThroughTheTextElement) {
  struct Case {
    eCG_TextType type;
    LONG offset;
    const char16_t* attribute;
    const char16_t* written;
  };
  // Clock offsets are packed with two decimal digits to a byte, written as hex. A timecode uses
  // all four bytes, so 0x10203040 is 10:20:30:40. Date-time and stopwatch keep hours, minutes and
  // seconds in the low three bytes, so 0x00010203 is 01:02:03 with frames 00. The date-time's top
  // byte of 01 is the backward mark, not a part of the time. Subtitles and counters take the
  // number as plain decimal.
  const Case cases[] = {
      {eCGTT_Timecode, 0x10203040, u"time-offset", u"10:20:30:40"},
      {eCGTT_DateTime, 0x01123456, u"time-offset", u"12:34:56:00"},
      {eCGTT_StopWatch, 0x00010203, u"start-time", u"01:02:03:00"},
      {eCGTT_Subtitles, 1234, u"time-offset", u"1234"},
      {eCGTT_Counter, 77, u"counter-start", u"77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    XMLNodePtr element = XMLParse::XMLNodeNew(u"text");
    TextRecord in;
    // The text carries a character that is special in markup, a bare line feed and a tab. The
    // first and the last must return unchanged, while the line feed comes back as a carriage
    // return and line feed.
    in.bsTextString = SysAllocString(u"a < b\nnext\tcell");
    in.bsFontFace = SysAllocString(u"DejaVu Sans");
    in.eTextType = c.type;
    in.nFontHeight = 32;
    in.nTextColor = static_cast<LONG>(0xFF0000FFu);
    in.nOutlineColor = static_cast<LONG>(0xFF00FF00u);
    in.dblOutlineWidth = 1.5;
    // These flags spread over several attributes. "format" and "flip" are compared as text below;
    // word break, ellipsis and upper case appear in neither, so the comparison of the whole flag
    // value after reading back is what covers them.
    in.nDTFlags = static_cast<eCG_DTFlags>(eCGDT_RTLREADING | eCGDT_WORDBREAK | eCGDT_SINGLELINE | eCGDT_END_ELLIPSIS |
                                           eCGDT_UPPERCASE | eCGDT_FLIP_HORZ | eCGDT_FLIP_VERT);
    in.nTimeOffset = c.offset;
    ASSERT_HR(S_OK, CCoCharGen::TextPropsSet_Int(element.Peek(), &in));
    EXPECT_EQ(c.written, Attr(element.Peek(), c.attribute));
    // Just the date-time case has the backward mark. The timecode's top byte is also set, but
    // there it holds the hours.
    EXPECT_EQ(c.type == eCGTT_DateTime ? u"yes" : u"", Attr(element.Peek(), u"backward-offset"));
    EXPECT_EQ(u"RTL SINGLE-LINE ", Attr(element.Peek(), u"format"));
    EXPECT_EQ(u"XY", Attr(element.Peek(), u"flip"));
    // A fresh record, with null texts and an offset of -1, so matching values must have come from
    // the element.
    TextRecord out;
    ASSERT_HR(S_OK, CCoCharGen::TextPropsGet_Int(element.Peek(), &out));
    EXPECT_EQ(u"a < b\r\nnext\tcell", std::u16string(out.bsTextString)) << "line breaks and tabs kept";
    EXPECT_EQ(u"DejaVu Sans", std::u16string(out.bsFontFace));
    EXPECT_EQ(c.type, out.eTextType);
    EXPECT_EQ(32, out.nFontHeight);
    EXPECT_EQ(in.nTextColor, out.nTextColor);
    EXPECT_EQ(in.nOutlineColor, out.nOutlineColor);
    EXPECT_EQ(1.5, out.dblOutlineWidth);
    EXPECT_EQ(in.nDTFlags, out.nDTFlags);
    // The packed value has to return bit for bit; for date-time that includes the 01 in the top
    // byte, rebuilt from "backward-offset".
    EXPECT_EQ(c.offset, out.nTimeOffset);
  }
}

TEST_F(CharGenTextTest, FlagsAndFacesReadFromTheElement) {
  struct Case {
    const char16_t* xml;
    DWORD flags;
    const char16_t* face;
  };
  // Words in "format", "trimming", "style" and "flip" match in any case, and a separate attribute
  // wins over a word: word-break='false' takes away what WB set. Style attributes edit the face
  // name in the same way: italic='true' appends Italic to "Serif Bold", and bold='false' strips
  // Bold from "Serif Italic Bold". Without a font the face is Arial.
  const Case cases[] = {
      {u"<text format='RTL WB'>x</text>", eCGDT_RTLREADING | eCGDT_WORDBREAK, u"Arial"},
      {u"<text format='RTL WB' word-break='false'>x</text>", eCGDT_RTLREADING, u"Arial"},
      {u"<text format='mts vert' trimming='word' style='LowerCase' flip='y'>x</text>",
       eCGDT_MEASURE_TRAILING_SPACE | eCGDT_VERTICAL | eCGDT_TRIMMING_WORD | eCGDT_LOWERCASE | eCGDT_FLIP_VERT, u"Arial"},
      {u"<text font='Serif Bold' italic='true'>x</text>", 0, u"Serif Bold Italic"},
      {u"<text font='Serif Italic Bold' bold='false'>x</text>", 0, u"Serif Italic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.xml));
    XMLNodePtr element = XMLParse::XMLNodeNew(u"text");
    ASSERT_HR(S_OK, element.Peek()->ParseElement(c.xml, nullptr, false));
    // Declared inside the loop so that each pass starts from an empty record and frees its own
    // strings.
    TextRecord out;
    ASSERT_HR(S_OK, CCoCharGen::TextPropsGet_Int(element.Peek(), &out));
    EXPECT_EQ(c.flags, static_cast<DWORD>(out.nDTFlags));
    EXPECT_EQ(c.face, std::u16string(out.bsFontFace));
  }
}

TEST_F(CharGenTextTest, TextSetPropsRedrawsATextItemOnly) {
  TextRecord props;
  props.bsTextString = SysAllocString(u"Short");
  props.nFontHeight = 20;
  CGItem* item = AddText(props, u"title");
  ASSERT_TRUE(item);
  // Taken before the change, because the same item is drawn again in place and its old width is
  // then gone.
  const LONG before = item->Picture().nWidth;
  TextRecord longer;
  longer.bsTextString = SysAllocString(u"A much longer title");
  longer.nFontHeight = 20;
  ASSERT_HR(S_OK, cg_->TextSetProps(CComBSTR(u"title"), &longer, 1, 0));
  EXPECT_EQ(u"A much longer title", Plain(item));
  EXPECT_GT(item->Picture().nWidth, before) << "drawn again";
  EXPECT_EQ(item->m_szOriginal.cx, item->m_cgProps.szItem.cx) << "the size follows the text when asked";
  TextRecord read;
  // Identifiers are found in any case: the item was added as "title".
  ASSERT_HR(S_OK, cg_->TextGetProps(CComBSTR(u"TITLE"), &read));
  EXPECT_EQ(u"A much longer title", std::u16string(read.bsTextString));

  CComBSTR picture(u"pic");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<graphics/>"), 0, 0, 0, 1, &picture));
  // A graphics item exists but holds no text, so both methods refuse it as a bad argument. A null
  // record is a different error, E_POINTER, even for an item that is a text.
  EXPECT_HR(E_INVALIDARG, cg_->TextSetProps(picture, &longer, 0, 0));
  EXPECT_HR(E_INVALIDARG, cg_->TextGetProps(picture, &read));
  EXPECT_HR(E_POINTER, cg_->TextSetProps(CComBSTR(u"title"), nullptr, 0, 0));
  EXPECT_HR(E_POINTER, cg_->TextGetProps(CComBSTR(u"title"), nullptr));
  EXPECT_HR(E_POINTER, cg_->AddNewTextItem(nullptr, 0, 0, 0, 1, nullptr));
  // The record passed with this identifier is the one that worked above, so the refusal can come
  // from the colon alone.
  CComBSTR bad(u"a:b");
  EXPECT_HR(ZR_E_BAD_IDENTIFIER, cg_->AddNewTextItem(&props, 0, 0, 0, 1, &bad));
}

}  // namespace

namespace {

// Tickers from their description: the type's defaults, a picture as the background, a whole item's
// parts; content files are refused.
TEST_F(CharGenTextTest, TickersFromTheirDescription) {
  // The output height sets the expected ticker heights: five per cent of 1080 is 54 for one line,
  // and "ticker3" has three lines, 162.
  Start(1920, 1080);
  struct Case {
    const char16_t* desc;
    std::vector<std::pair<const char16_t*, const char16_t*>> attributes;  // paths in the item's "ticker"
    // Zero means the height is not compared, as for the roll.
    double height;
  };
  const Case cases[] = {
      {u"C:\\media\\strip.png", {{u"background::path", u"C:\\media\\strip.png"}, {u"type", u"crawl"}, {u"speed", u"-2.0"},
                                 {u"gapless-crawl", u"no"}}, 54},
      {u"type='ticker3 vert' speed=1", {{u"lines", u"3"}, {u"show-time", u"1.0"}, {u"intro-time", u"0.2"},
                                        {u"group-show", u"bottom, blur-y"}, {u"speed", u"1"}}, 162},
      {u"roll", {{u"type", u"roll"}, {u"speed", u"-2.0"}, {u"distance", u"0.2"}}, 0},
      {u"<cg-item path='C:\\bg.png'><default-text font='Serif'/></cg-item>",
       {{u"background::path", u"C:\\bg.png"}, {u"default-text::font", u"Serif"}, {u"type", u"crawl"}}, 54},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.desc));
    CComBSTR id;
    // Position and size are all passed as 0, which leaves the ticker to work out its own height,
    // and the null identifier asks for a generated one.
    ASSERT_HR(S_OK, cg_->TickerAddNew(CComBSTR(c.desc), 0, 0, 0, 0, 0, 1, &id));
    // Generated names count up from ticker-000 in table order, so a new case belongs at a place
    // where the later numbers still fit.
    const std::string expected = "ticker-00" + std::to_string(n++);
    EXPECT_EQ(expected, corvane::test::Narrow(id.m_str));
    CGItem* item = cg_->FindItem(id);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->IsTicker());
    EXPECT_EQ(u"ticker", Attr(item->Node(), u"group-type"));
    XMLNodePtr ticker;
    ASSERT_TRUE(item->Node()->NodeGetByPath(ticker, u"ticker", false) && ticker.Peek());
    for (const auto& [path, value] : c.attributes) EXPECT_EQ(value, Attr(ticker.Peek(), path)) << corvane::test::Narrow(path);
    if (c.height > 0) {
      EXPECT_NEAR(c.height, item->m_cgProps.szItem.cy, 0.5) << "five per cent of the output a line";
    }
  }
  CComBSTR id;
  // A picture path was taken as the background above, but a text file or a web address would be
  // content, which this method does not load.
  EXPECT_HR(E_INVALIDARG, cg_->TickerAddNew(CComBSTR(u"C:\\news\\lines.txt"), 0, 0, 0, 0, 0, 1, &id));
  EXPECT_HR(E_INVALIDARG, cg_->TickerAddNew(CComBSTR(u"https://example.com/feed"), 0, 0, 0, 0, 0, 1, &id));
  CComBSTR bad(u"a b");
  EXPECT_HR(ZR_E_BAD_IDENTIFIER, cg_->TickerAddNew(CComBSTR(u"crawl"), 0, 0, 0, 0, 0, 1, &bad));
  // The loop's first case made this identifier, so the check relies on that item still being
  // there.
  CComBSTR taken(u"ticker-000");
  EXPECT_HR(ZR_E_IDENTIFIER_IN_USE, cg_->TickerAddNew(CComBSTR(u"crawl"), 0, 0, 0, 0, 0, 1, &taken));
}

}  // namespace

namespace {

// A plain text of the generator's own callers: its break and tab tags become line breaks and tabs,
// everything else is text (also what looks like markup).
TEST_F(CharGenTextTest, PlainTextsKeepTheirCharacters) {
  struct Case {
    const char16_t* text;
    const char16_t* plain;
  };
  // Break and tab tags are replaced, the break in any case. Bold tags, a lone "<" and "&" stay as
  // typed characters, and a break tag cut off at the end of the text is dropped.
  const Case cases[] = {
      {u"a<br>b<BR/>c", u"a\r\nb\r\nc"},
      {u"x<tab/>y\tz", u"x\ty\tz"},
      {u"1 < 2 & <b>bold</b>", u"1 < 2 & <b>bold</b>"},
      {u"cut<br", u"cut"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.text));
    const std::u16string id = u"plain" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
    CComBSTR name(id.c_str());
    ASSERT_HR(S_OK, cg_->AddTextItem_Int(c.text, u"Serif", 20, 0, 0, 0, 1, &name));
    CGItem* item = cg_->FindItem(id.c_str());
    ASSERT_TRUE(item);
    // Read back through the element's markup, so the special characters must have been escaped
    // when the text was written, or they would be parsed as tags here.
    EXPECT_EQ(c.plain, Plain(item));
    EXPECT_EQ(u"Serif", Attr(TextOf(item), u"font"));
  }
}

}  // namespace
