// Item descriptions as texts: identifiers, file names and their content kinds, and the markup of
// live content (shortcuts, "#name#" picture links, plain lines, blocks).
#include <string>

#include "CharGenTestHelpers.h"
#include "CoZrCharGen.h"
#include "Items/CGContent.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using corvane::test::Narrow;

// The rows show that a null name passes with either flag, and that spaces, tabs, quotes,
// ampersands, brackets and slashes fail with either. Only the colon depends on the flag: "a:b" is
// good with it off and refused with it on.
TEST(CharGenContentText, ItemNamesWithAndWithoutTheColonFlag) {
  struct Case {
    const char16_t* name;
    bool item, composition;  // flag off, flag on
  } cases[] = {
      {nullptr, true, true},       {u"logo", true, true},   {u"a:b", true, false},
      {u"two words", false, false}, {u"tab\there", false, false}, {u"q\"uote", false, false},
      {u"x&y", false, false},      {u"(x)", false, false},  {u"a/b", false, false},
      {u"a\\b", false, false},     {u"lower-case.1", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.item, CCoCharGen::IsValidItemName(c.name, false)) << Narrow(c.name);
    EXPECT_EQ(c.composition, CCoCharGen::IsValidItemName(c.name, true)) << Narrow(c.name);
  }
}

// A text counts as a file by its extension, by a rooted or network path, or by being an address,
// so "C:\titles\logo" passes and the bare "logo" does not. Quotes around a name make it no file.
// The extension is matched in any case and found before a query: "a.png?size=2" is still a picture
// file, not a feed.
TEST(CharGenContentText, FileDescriptionsAndTheirKinds) {
  struct Case {
    const char16_t* text;
    bool file;
    eCGContentKind kind;
  } cases[] = {
      {u"logo.png", true, eCGCK_File},
      {u"'logo.png'", false, eCGCK_File},
      {u"\"logo.png\"", false, eCGCK_File},
      {u"C:\\titles\\logo", true, eCGCK_File},
      {u"logo", false, eCGCK_File},
      {u"https://example.com/feed", true, eCGCK_Feed},
      {u"https://example.com/news.xml", true, eCGCK_Feed},  // an address stays a feed
      {u"http://example.com/a.png?size=2", true, eCGCK_File},
      {u"scores.csv", true, eCGCK_Table},
      {u"lower.cg-item", true, eCGCK_XML},
      {u"news.TXT", true, eCGCK_Text},
      {u"pics/*.tga", true, eCGCK_File},
      {u"\\\\server\\share\\x", true, eCGCK_File},
      {u"\\\\-bad", false, eCGCK_File},
      {u"a|b.png", false, eCGCK_File},
      {u"dir.v2/name", false, eCGCK_File},  // the dot is not in the last part
      {u"", false, eCGCK_File},
      {nullptr, false, eCGCK_File},
  };
  for (const Case& c : cases) {
    // The kind is reset for each row, so one left over from the row before cannot pass for this
    // row's answer.
    eCGContentKind kind = static_cast<eCGContentKind>(-1);
    EXPECT_EQ(c.file, FileDescKindGet(c.text, &kind)) << Narrow(c.text);
    // For a text that is no file the table's kind is only a filler; what the call leaves in the
    // variable is not checked.
    if (c.file) {
      EXPECT_EQ(c.kind, kind) << Narrow(c.text);
    }
  }
}

TEST(CharGenContentText, ShortcutsBecomeElements) {
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {
      {u"see [[logo.png]] here", u"see <img path='logo.png'/> here"},
      {u"[[anchor:Hello]]", u"<text ref-id=anchor>Hello</text>"},
      {u"[[anchor]]", u"<item ref-id=anchor/>"},
      {u"[[h-linkref:news:Read more]]", u"<h-link ref-id=news text='Read more'/>"},
      {u"[[linkref:news]]", u"<link ref-id=news/>"},
      {u"[[link:http://x.org/a.png]]", u"<link path='http://x.org/a.png'/>"},
      {u"[[link:Click]]", u"<link text='Click'/>"},
      {u"[[cell:pics/a.gif]]", u"<img ref-id=cell path='pics/a.gif'/>"},
      {u"a[[]]b", u"ab"},
      {u"[[x]] and [[never", u"<item ref-id=x/> and [[never"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::u16string(c.expanded), ContentShortcutsExpand(c.text)) << Narrow(c.text);

  // The identifier of a bare shortcut reads back through the XML parser.
  XMLNodePtr node = XMLParse::XMLNodeNew(u"x");
  // The expanded identifier has no quotes and runs straight into the closing slash, so the parser
  // must end the value before "/>" and read "anchor", not "anchor/".
  ASSERT_HR(S_OK, node.Peek()->ParseElement(ContentShortcutsExpand(u"[[anchor]]").c_str(), nullptr, false));
  EXPECT_EQ(std::u16string(u"item"), node.Peek()->NameRef());
  // The fallback text keeps a missing attribute apart from an empty one.
  EXPECT_EQ(std::u16string(u"anchor"), XMLParse::PropsStrGetBuf(node.Peek(), u"ref-id", u"(absent)"));
}

// A link needs two signs, so a single one stays. An empty pair is removed and still counts as a
// replacement: "a ## b" keeps both its spaces. In the last row the first pair is used up, the
// third sign stays as text, and the wrapper encloses the whole result.
TEST(CharGenContentText, SharpLinksLeaveCharacterReferencesAlone) {
  struct Case {
    const char16_t* text;
    const char16_t* wrapper;
    bool replaced;
    const char16_t* out;
  } cases[] = {
      {u"Tom &#38; Jerry", nullptr, false, u"Tom &#38; Jerry"},
      {u"go #arrow# now", nullptr, true, u"go <img ref-id=arrow path='arrow.png'/> now"},
      {u"a ## b", nullptr, true, u"a  b"},
      {u"only # one", nullptr, false, u"only # one"},
      {u"#a# and # rest", u"line", true, u"<line><img ref-id=a path='a.png'/> and # rest</line>"},
  };
  for (const Case& c : cases) {
    // The call rewrites its argument, so each row works on its own copy; where nothing is
    // replaced, that copy must come back unchanged.
    std::u16string text = c.text;
    EXPECT_EQ(c.replaced, ContentSharpLinksExpand(text, c.wrapper)) << Narrow(c.text);
    EXPECT_EQ(std::u16string(c.out), text) << Narrow(c.text);
  }
  // The second argument switches the "#name#" links on; without it the same text passes through
  // untouched.
  EXPECT_EQ(std::u16string(u"<img ref-id=x path='x.png'/>"), ContentShortcutsExpand(u"#x#", true));
  EXPECT_EQ(std::u16string(u"#x#"), ContentShortcutsExpand(u"#x#", false));
}

// Tags match in any case and with attributes; a tag cut off by the end of the text is dropped,
// while the space before it stays.
TEST(CharGenContentText, BreakAndTabTagsBecomeText) {
  EXPECT_EQ(std::u16string(u"one\r\ntwo\tthree"), CCoCharGen::BrTabTagsToText(u"one<br/>two<TAB/>three"));
  EXPECT_EQ(std::u16string(u"a\r\nb"), CCoCharGen::BrTabTagsToText(u"a<br clear='all'>b"));
  EXPECT_EQ(std::u16string(u"cut "), CCoCharGen::BrTabTagsToText(u"cut <br"));
}

// False covers two outcomes, told apart by the second output: a single content element, returned
// without the spaces around it, or the marker for plain text. A tag such as "b" is not content, so
// it counts as plain. Text beside an element, or a line holding one, is markup.
TEST(CharGenContentText, MarkupOrAStandaloneElement) {
  struct Case {
    const char16_t* text;
    bool markup;
    const char16_t* element;  // null: not looked at
  } cases[] = {
      {u"plain words", false, u"_plain_text_"},
      {u"a < b", false, u"_plain_text_"},
      {u"  <img path='a.png'/>  ", false, u"<img path='a.png'/>"},
      {u"<text>Hi</text>", false, u"<text>Hi</text>"},
      {u"<text>Hi</text> there", true, nullptr},
      {u"Hello <text>Hi</text>", true, nullptr},
      {u"<line><text>a</text></line>", true, nullptr},
      {u"<b>bold</b>", false, u"_plain_text_"},
  };
  for (const Case& c : cases) {
    // The preset text makes an output that was never written fail the comparison.
    std::u16string element = u"(unset)";
    EXPECT_EQ(c.markup, ContentIsMarkup(c.text, &element)) << Narrow(c.text);
    if (c.element) {
      EXPECT_EQ(std::u16string(c.element), element) << Narrow(c.text);
    }
  }
}

// A trailing line end opens one more, empty line, but a line end directly followed by a break tag
// gives a single break: "c", line end, tag, "d" makes two lines. Enclosing quotes and tabs are
// dropped. A link is moved onto its line as an attribute, and its text or picture stays as the
// line's content.
TEST(CharGenContentText, TextsBecomeBlocksOfLines) {
  struct Case {
    const char16_t* text;
    const char16_t* xml;
  } cases[] = {
      {u"one\r\ntwo\n", u"<block><line><text>one</text></line><line><text>two</text></line><line><text/></line></block>"},
      {u"'a<line-break/>b\tc\r\n<LINE-BREAK/>d'",
       u"<block><line><text>a</text></line><line><text>bc</text></line><line><text>d</text></line></block>"},
      {u"x < y & z", u"<block><line><text>x &lt; y &amp; z</text></line></block>"},
      {u"see [[logo.png]]", u"<block><line>see <img path='logo.png'/></line></block>"},
      {u"<file path='a.png'/><b>x</b>",
       u"<block><line><img path='a.png'/><text>x</text></line></block>"},
      {u"<text>go</text><h-link ref-id='news'/>", u"<block><line link-ref='news'><text>go</text></line></block>"},
      {u"<link text='more'/>", u"<block><line link-text='more'><text>more</text></line></block>"},
      {u"<link path='a.png'/>", u"<block><line link-path='a.png'><img path='a.png'/></line></block>"},
  };
  for (const Case& c : cases) {
    // The element starts under another name, so the expected "block" root also proves that the
    // call renames it.
    XMLNodePtr block = XMLParse::XMLNodeNew(u"anything");
    EXPECT_TRUE(ContentTextToBlock(c.text, block.Peek())) << Narrow(c.text);
    EXPECT_EQ(std::u16string(c.xml), Saved(block.Peek())) << Narrow(c.text);
  }
  EXPECT_FALSE(ContentTextToBlock(u"x", nullptr)) << "no element: an assertion line only";
}

TEST(CharGenContentText, SmallReaders) {
  EXPECT_DOUBLE_EQ(16.0 / 9.0, RatioParse(u"16:9", 1.0));
  // A zero second part is not divided by; the first part stands alone, giving 4 and not the
  // fallback of 1.
  EXPECT_DOUBLE_EQ(4.0, RatioParse(u"4:0", 1.0));
  EXPECT_DOUBLE_EQ(1.5, RatioParse(u"1.5", 1.0));
  EXPECT_DOUBLE_EQ(2.0, RatioParse(nullptr, 2.0));
  // The result is the number of characters to skip: 4 for the opening, 3 for " x " and 3 for the
  // closing make 10.
  EXPECT_EQ(10u, XMLCommentSkip(u"<!-- x -->rest"));
  // A comment that is never closed runs to the end of the text, here all 9 characters.
  EXPECT_EQ(9u, XMLCommentSkip(u"<!-- open"));
  EXPECT_EQ(0u, XMLCommentSkip(u"<text/>"));
  EXPECT_TRUE(IsContentTagName(u"h-link"));
  EXPECT_FALSE(IsContentTagName(u"Text")) << "case-sensitive";
  EXPECT_TRUE(IsEffectName(u"motion-blur"));
  EXPECT_FALSE(IsEffectName(u"blurs"));
}

}  // namespace
