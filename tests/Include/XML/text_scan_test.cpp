// The text helpers of the XML dialect: quoting, escaping, the entity decoder and the tag scanner.
#include <memory>
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;
using namespace XMLParse;

std::u16string Quoted(const char16_t* text, bool xml) {
  std::u16string out;
  XMLWriteQuoted(out, text, xml);
  return out;
}

TEST(TextQuote, LineAndXmlForms) {
  struct Case {
    const char16_t* text;
    const char16_t* line;
    const char16_t* xml;
  };
  const Case cases[] = {
      {u"plain", u"'plain'", u"'plain'"},
      {nullptr, u"''", u"''"},
      {u"it's", u"\"it's\"", u"\"it's\""},
      {u"a'b\"c", u"\"a'b&quot;c\"", u"\"a'b&quot;c\""},
      {u"x\"y", u"'x\"y'", u"'x&quot;y'"},
      {u"R&D <1>", u"'R&D <1>'", u"'R&amp;D &lt;1&gt;'"},
      {u"it's R&D", u"\"it's R&amp;D\"", u"\"it's R&amp;D\""},
      {u"&amp;", u"'&amp;'", u"'&amp;amp;'"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Quoted(c.text, false), U16Eq(c.line)) << corvane::test::Narrow(c.text);
    EXPECT_THAT(Quoted(c.text, true), U16Eq(c.xml)) << corvane::test::Narrow(c.text);
  }
}

TEST(TextEscape, TextsEscapeTheThreeCharacters) {
  std::u16string out;
  XMLEscapeText(out, u"a<b>&\"c'\r\n");
  EXPECT_THAT(out, U16Eq(u"a&lt;b&gt;&amp;\"c'\r\n"));
  out.clear();
  XMLEscapeText(out, nullptr);
  XMLEscapeText(out, u"");
  EXPECT_TRUE(out.empty());
  // A text of spaces alone keeps one reference, so the reader does not drop it.
  XMLEscapeText(out, u"   ");
  EXPECT_THAT(out, U16Eq(u"&#32;  "));
}

// Long texts, where the escapes look at several characters at once: a mark at every place around
// the edges of such a group is found, the text is cut at a zero in it, and the quote follows
// from an apostrophe anywhere.
TEST(TextQuote, MarksAtEveryPlaceOfALongText) {
  struct Mark {
    char16_t c;
    const char16_t* xml;   // as the XML form writes it in a value
    const char16_t* line;  // as the attribute line writes it, single-quoted
    const char16_t* text;  // as the XML form writes it in a text
  };
  const Mark marks[] = {{u'&', u"&amp;", u"&", u"&amp;"}, {u'<', u"&lt;", u"<", u"&lt;"},
                        {u'>', u"&gt;", u">", u"&gt;"},   {u'"', u"&quot;", u"\"", u"\""},
                        {u'\'', u"'", u"'", u"'"},         {u'\0', u"", u"", u""}};
  const size_t kLength = 40;
  for (const Mark& mark : marks) {
    for (const size_t at : {0, 1, 6, 7, 8, 9, 15, 16, 17, 31, 32, 38, 39}) {
      SCOPED_TRACE(testing::Message() << "mark " << static_cast<int>(mark.c) << " at " << at);
      std::u16string text(kLength, u'a');
      for (size_t i = 0; i < kLength; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
      text[at] = mark.c;
      const std::u16string before = text.substr(0, at);
      const std::u16string after = mark.c ? text.substr(at + 1) : u"";
      const char16_t quote = mark.c == u'\'' ? u'"' : u'\'';
      XMLWriteBuffer xml, line, escaped;
      XMLWriteQuoted(xml, text.c_str(), text.size(), true);
      XMLWriteQuoted(line, text.c_str(), text.size(), false);
      XMLEscapeText(escaped, text.c_str(), text.size());
      EXPECT_EQ(quote + before + mark.xml + after + quote, std::u16string(xml.data(), xml.size()));
      EXPECT_EQ(quote + before + mark.line + after + quote, std::u16string(line.data(), line.size()));
      EXPECT_EQ(before + mark.text + after, std::u16string(escaped.data(), escaped.size()));
    }
  }
  // Many marks in a row and at both ends, in a text longer than any group.
  const std::u16string text = u"&<>\"&<>\"abcdefghijklmnop&<>\"&<>\"";
  XMLWriteBuffer out;
  XMLEscapeText(out, text.c_str(), text.size());
  EXPECT_EQ(u"&amp;&lt;&gt;\"&amp;&lt;&gt;\"abcdefghijklmnop&amp;&lt;&gt;\"&amp;&lt;&gt;\"",
            std::u16string(out.data(), out.size()));
}

std::u16string Decoded(std::u16string text) {
  const INT n = XMLDecodeEntities(text.data(), static_cast<INT>(text.size()));
  return text.substr(0, static_cast<size_t>(n));
}

TEST(TextDecode, EntitiesByTheirFullNames) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"&lt;&gt;&amp;&apos;&quot;", u"<>&'\""},
      {u"&nbsp;&copy;&reg;", u" \u00A9\u00AE"},
      {u"&#65;&#x41;&#X41;&#0000065;", u"AAAA"},
      {u"&#x1F600;", u"\U0001F600"},
      // Kept as they are: unknown, empty, cut-off, out of range, not digits.
      {u"&unknown; &; &#; &#x; &#xZ1;", u"&unknown; &; &#; &#x; &#xZ1;"},
      {u"&lt &amp &l &g", u"&lt &amp &l &g"},
      {u"&#0;a&#1;b&#xD800;&#xFFFE;&#x110000;&#99999999999;", u"&#0;a&#1;b&#xD800;&#xFFFE;&#x110000;&#99999999999;"},
      {u"&LT; &Amp;", u"&LT; &Amp;"},
      {u"R&D a & b &", u"R&D a & b &"},
      {u"&&amp;", u"&&"},
      {u"&lt&gt;", u"&lt>"},
      {u"&#9;&#10;&#13;", u"\t\n\r"},
  };
  for (const Case& c : cases) EXPECT_THAT(Decoded(c.in), U16Eq(c.out)) << corvane::test::Narrow(c.in);
}

TEST(TextDecode, NeverReadsPastTheLength) {
  // The characters behind the given length complete an entity but are not looked at.
  std::u16string text = u"x&lt;";
  EXPECT_EQ(4, XMLDecodeEntities(text.data(), 4));
  EXPECT_THAT(text.substr(0, 4), U16Eq(u"x&lt"));
  text = u"&#65;";
  EXPECT_EQ(4, XMLDecodeEntities(text.data(), 4));
  EXPECT_EQ(0, XMLDecodeEntities(nullptr, 5));
  EXPECT_EQ(0, XMLDecodeEntities(text.data(), 0));
  bool space = false;
  text = u"a&#32;";
  EXPECT_EQ(2, XMLDecodeEntities(text.data(), 6, &space));
  EXPECT_TRUE(space);
}

std::u16string Unescaped(std::u16string text, bool* isNull = nullptr) {
  LPWSTR r = XMLUnescapeText(text.data());
  if (isNull) *isNull = r == nullptr;
  return r ? std::u16string(r) : std::u16string();
}

TEST(TextDecode, UnescapeTextTurnsBreaksIntoSpacesAndDropsBlankTexts) {
  bool isNull = false;
  EXPECT_THAT(Unescaped(u"a\r\nb\tc", &isNull), U16Eq(u"a  b c"));
  EXPECT_FALSE(isNull);
  Unescaped(u" \t\r\n ", &isNull);
  EXPECT_TRUE(isNull);
  Unescaped(u"", &isNull);
  EXPECT_TRUE(isNull);
  // &nbsp; (and a space written as a reference) keeps an otherwise blank text.
  EXPECT_THAT(Unescaped(u" &nbsp; ", &isNull), U16Eq(u"   "));
  EXPECT_FALSE(isNull);
  EXPECT_THAT(Unescaped(u"&#32;", &isNull), U16Eq(u" "));
  EXPECT_FALSE(isNull);
  // A tab or line break written as a reference is kept: only the raw ones read as spaces.
  EXPECT_THAT(Unescaped(u"a&#9;b&#10;c&#13;\td"), U16Eq(u"a\tb\nc\r d"));
  EXPECT_THAT(Unescaped(u" &#10; ", &isNull), U16Eq(u" \n "));
  EXPECT_FALSE(isNull);
  // "&#0;" does not cut the text.
  EXPECT_THAT(Unescaped(u"a&#0;b"), U16Eq(u"a&#0;b"));
  EXPECT_EQ(nullptr, XMLUnescapeText(nullptr));
}

struct Tag {
  const char16_t* at = nullptr;  // the "<", or null
  LPCWSTR end = nullptr;
  CComBSTR name, content;
  INT kind = -5;
};

Tag Next(LPCWSTR text, LPCWSTR limit = nullptr) {
  Tag t;
  t.end = limit;
  t.at = XMLTagNext(text, &t.end, std::addressof(t.name), std::addressof(t.content), &t.kind);
  return t;
}

TEST(TextScan, TagKindsNamesAndContent) {
  struct Case {
    const char16_t* text;
    INT kind;
    const char16_t* name;
    const char16_t* content;  // null: none
    size_t endAt;             // offset of the end pointer
  };
  const Case cases[] = {
      {u"<a>", 1, u"a", nullptr, 3},
      {u"  <Item A='1' b=\"2\">x", 1, u"item", u"A='1' b=\"2\"", 20},
      {u"<a b='1'/>", 0, u"a", u"b='1'", 10},
      {u"<a b='1' / >", 0, u"a", u"b='1'", 12},
      {u"<a/>", 0, u"a", nullptr, 4},
      {u"</ Scene >", -1, u"scene", nullptr, 10},
      {u"<br>", 0, u"br", nullptr, 4},
      {u"</TAB>", 0, u"tab", nullptr, 6},
      {u"<a b='x>y'>", 1, u"a", u"b='x>y'", 11},
      {u"<a b=\"it's\">", 1, u"a", u"b=\"it's\"", 12},
      {u"<x:y,z>", 1, u"x:y", u",z", 7},
      {u"<![CDATA[a < b]]>rest", 2, u"![CDATA[", u"a < b", 17},
      // The data may hold brackets and quotes.
      {u"<![CDATA[a[b]'c]]>", 2, u"![CDATA[", u"a[b]'c", 18},
      {u"<?xml version='1.0' a='>'?><!-- c > --><r/>", 0, u"r", nullptr, 43},
      {u"<!DOCTYPE html>", 1, u"!doctype", u"html", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.text));
    const Tag t = Next(c.text);
    ASSERT_NE(nullptr, t.at);
    EXPECT_EQ(u'<', *t.at);
    EXPECT_EQ(c.kind, t.kind);
    EXPECT_THAT(t.name.m_str, U16Eq(c.name));
    if (c.content)
      EXPECT_THAT(t.content.m_str, U16Eq(c.content));
    else
      EXPECT_EQ(nullptr, t.content.m_str);
    EXPECT_EQ(c.text + c.endAt, t.end);
  }
}

TEST(TextScan, NoTagAndTheLimit) {
  for (const char16_t* text : {u"", u"plain text", u"<!-- open", u"<?xml a='1'", u"<?xml a='>"}) {
    const Tag t = Next(text);
    EXPECT_EQ(nullptr, t.at) << corvane::test::Narrow(text);
    EXPECT_EQ(nullptr, t.end);
  }
  EXPECT_EQ(nullptr, XMLTagNext(nullptr, nullptr, nullptr, nullptr, nullptr));
  // A nameless tag gives none, with the end pointer behind it.
  const char16_t* nameless = u"< >x";
  Tag t = Next(nameless);
  EXPECT_EQ(nullptr, t.at);
  EXPECT_EQ(nameless + 3, t.end);

  // Nothing at or past the limit is looked at.
  const char16_t* two = u"<a><b>";
  t = Next(two, two + 3);
  EXPECT_EQ(two, t.at);
  EXPECT_THAT(t.name.m_str, U16Eq(u"a"));
  EXPECT_EQ(nullptr, Next(two + 3, two + 3).at);
  EXPECT_EQ(nullptr, Next(two, two + 0).at);
  // A tag cut by the limit ends there, its attribute text too.
  const char16_t* cut = u"<a b='1' c='2'>";
  t = Next(cut, cut + 9);
  EXPECT_EQ(1, t.kind);
  EXPECT_THAT(t.content.m_str, U16Eq(u"b='1'"));
  EXPECT_EQ(cut + 9, t.end);
  // An unpaired quote runs the tag, and its attribute text, to the limit.
  const char16_t* quote = u"<a b='1><c/>";
  t = Next(quote);
  EXPECT_THAT(t.content.m_str, U16Eq(u"b='1><c/>"));
  EXPECT_EQ(1, t.kind);
  EXPECT_EQ(quote + 12, t.end);
  // Unterminated character data runs to the limit, nothing of it lost.
  const char16_t* cdata = u"<![CDATA[abcdef";
  t = Next(cdata);
  EXPECT_EQ(2, t.kind);
  EXPECT_THAT(t.content.m_str, U16Eq(u"abcdef"));
  EXPECT_EQ(cdata + 15, t.end);
}

TEST(TextScan, SpanReportsPassedOverMarkup) {
  const char16_t* text = u"x<!-- c -->y<?pi?><a>";
  const LPCWSTR limit = text + 21;
  XMLTagSpan tag;
  ASSERT_TRUE(XMLTagScan(text, limit, tag));
  EXPECT_EQ(3, tag.nKind);
  EXPECT_EQ(text + 1, tag.pTag);
  EXPECT_EQ(text + 11, tag.pEnd);
  ASSERT_TRUE(XMLTagScan(tag.pEnd, limit, tag));
  EXPECT_EQ(3, tag.nKind);
  EXPECT_EQ(text + 18, tag.pEnd);
  ASSERT_TRUE(XMLTagScan(tag.pEnd, limit, tag));
  EXPECT_EQ(1, tag.nKind);
  EXPECT_EQ(1, tag.nNameLen);
  // An unclosed comment runs to the limit.
  const char16_t* open = u"<!-- x";
  ASSERT_TRUE(XMLTagScan(open, open + 6, tag));
  EXPECT_EQ(open + 6, tag.pEnd);
}

// The end of a tag is the first ">" outside quotes, wherever the quotes and the ">"s inside them
// fall among the groups of characters the scanner takes at once and its last few; an unpaired
// quote runs the tag to the limit.
TEST(TextScan, TagEndsAtTheFirstCloseOutsideQuotesWhereverTheMarksFall) {
  for (size_t lead = 0; lead < 18; ++lead) {
    for (size_t inner = 0; inner < 18; inner += 3) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " inner " << inner);
      const std::u16string pad(lead, u'p'), gap(inner, u'g');
      // '>' and the other quote inside each kind of quote, then the end and a second tag.
      const std::u16string content = u"a='" + pad + u">\"" + gap + u"' b=\"" + gap + u"'>\" " + pad + u"c=1";
      const std::u16string text = u"<t " + content + u">tail<u x='>'/>";
      const LPCWSTR limit = text.c_str() + text.size();
      XMLTagSpan tag;
      ASSERT_TRUE(XMLTagScan(text.c_str(), limit, tag));
      EXPECT_EQ(eXMLTag_Opening, tag.nKind);
      EXPECT_EQ(text.c_str() + 3 + content.size() + 1, tag.pEnd);
      EXPECT_EQ(content, std::u16string(tag.pContent, static_cast<size_t>(tag.nContentLen)));
      ASSERT_TRUE(XMLTagScan(tag.pEnd, limit, tag));
      EXPECT_EQ(eXMLTag_Empty, tag.nKind);
      EXPECT_EQ(limit, tag.pEnd);
      // Without its partner the first quote takes every ">" behind it.
      const std::u16string unpaired = u"<t a='" + pad + u">" + gap + u"\">b=\"" + pad + u">";
      ASSERT_TRUE(XMLTagScan(unpaired.c_str(), unpaired.c_str() + unpaired.size(), tag));
      EXPECT_EQ(unpaired.c_str() + unpaired.size(), tag.pEnd);
      EXPECT_EQ(unpaired.substr(3), std::u16string(tag.pContent, static_cast<size_t>(tag.nContentLen)));
    }
  }
}

// Attribute texts come from files: a time of hundreds of digits must not come out as a time made
// of an overflowed number.
TEST(TextTime, OverlongDigitRunsReadAsNoTime) {
  for (const char16_t digit : {u'0', u'9'}) {
    const std::u16string text(400, digit);
    SYSTEMTIME t{};
    t.wHour = t.wMinute = t.wSecond = t.wMilliseconds = 7;
    EXPECT_HR(S_OK, DateTimeFromStr(text.c_str(), &t));
    EXPECT_EQ(0, t.wHour) << static_cast<char>(digit);
    EXPECT_EQ(0, t.wMinute) << static_cast<char>(digit);
    EXPECT_EQ(0, t.wSecond) << static_cast<char>(digit);
    EXPECT_EQ(0, t.wMilliseconds) << static_cast<char>(digit);
  }
}

}  // namespace
