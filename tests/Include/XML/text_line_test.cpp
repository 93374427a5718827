// The one-line attribute list of a node: AttributesSave and AttributesMultipleSet.
#include <string>
#include <utility>
#include <vector>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::RawOf;

using corvane::test::Narrow;
using corvane::test::U16Eq;
using namespace XMLParse;

using Impl = XMLNodeImpl<CoXMLNode, XMLNodePtr>;
using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Keeps the attributes in node order, so comparing two lists also checks order. A null value is
// stored as an empty string, so these comparisons can't tell the two apart.
Pairs AttrsOf(CoXMLNode* node) {
  Pairs out;
  for (int i = 0; i < node->AttrCount(); ++i) {
    LPCWSTR value = node->AttrGetByIndexStr(i);
    out.emplace_back(node->AttrNameGetByIndex(i), value ? value : u"");
  }
  return out;
}

// The caller owns the returned string, hence the SysFreeString after copying. The length comes
// from SysStringLen rather than a search for the zero, so a stray zero inside the line would show
// up in the comparison. Null is reported before it is flattened to an empty text.
std::u16string Save(CoXMLNode* node) {
  BSTR line = nullptr;
  EXPECT_HR(S_OK, static_cast<Impl*>(node)->AttributesSave(&line));
  EXPECT_NE(nullptr, line);
  std::u16string text = line ? std::u16string(line, SysStringLen(line)) : std::u16string();
  SysFreeString(line);
  return text;
}

// The null second argument sets no end, so the line is read up to its terminating zero. The flags
// change places on the way: AttributesMultipleSet takes bare before the update type.
bool Set(CoXMLNode* node, LPCWSTR line, eVxUpdateType update = eVxUT_Update, bool bare = false, bool paths = false) {
  return static_cast<Impl*>(node)->AttributesMultipleSet(line, nullptr, bare, update, paths);
}

class TextLine : public ::testing::Test {
 protected:
  // Must stay declared before node: members are initialized in declaration order, and node is
  // taken from this pointer.
  XMLNodePtr ptr = XMLNodeNew(u"n");
  CoXMLNode* node = RawOf(ptr);
};

TEST_F(TextLine, SaveWritesEveryPairBehindASpace) {
  EXPECT_THAT(Save(node), U16Eq(u""));  // empty, not null
  EXPECT_HR(E_POINTER, static_cast<Impl*>(node)->AttributesSave(nullptr));
  node->AttrStringSet(u"a", u"1", true);
  node->AttrStringSet(u"b", u"x y", true);
  node->AttrIntSet(u"n", 7, true);  // typed values are rendered
  EXPECT_THAT(Save(node), U16Eq(u" a='1' b='x y' n='7'"));

  std::u16string out;
  // The separator replaces the space between pairs, while the space before the first one stays.
  // The result is false when pairs were written and true for a node without attributes, as the
  // empty node below shows.
  EXPECT_FALSE(node->AttributesWrite(out, false, u";"));
  EXPECT_THAT(out, U16Eq(u" a='1';b='x y';n='7'"));
  out.clear();
  // With true a closing zero is appended, and it counts as part of the string's content.
  EXPECT_FALSE(node->AttributesWrite(out, true));
  EXPECT_EQ(u'\0', out.back());
  XMLNodePtr empty = XMLNodeNew(u"e");
  out.clear();
  EXPECT_TRUE(RawOf(empty)->AttributesWrite(out, false));
  EXPECT_TRUE(out.empty());
}

TEST_F(TextLine, EveryValueSurvivesSaveAndSet) {
  // Values without a single quote are written as they are; the others escape & and ".
  struct Case {
    const char16_t* value;
    const char16_t* line;
  };
  const Case cases[] = {
      {u"plain", u" v='plain'"},
      {u"", u" v=''"},
      {u"x\"y", u" v='x\"y'"},
      {u"it's", u" v=\"it's\""},
      {u"a'b\"c", u" v=\"a'b&quot;c\""},
      {u"R&D &amp; <x>", u" v='R&D &amp; <x>'"},
      {u"it's &amp; \"q\"", u" v=\"it's &amp;amp; &quot;q&quot;\""},
      {u"line\r\nbreak\ttab", u" v='line\r\nbreak\ttab'"},
      {u"  spaced  ", u" v='  spaced  '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    XMLNodePtr source = XMLNodeNew(u"s");
    RawOf(source)->AttrStringSet(u"v", c.value, true);
    const std::u16string line = Save(RawOf(source));
    EXPECT_THAT(line, U16Eq(c.line));
    XMLNodePtr copy = XMLNodeNew(u"c");
    // Reads the line into a new node, so nothing can be left over from the source. In the value
    // it's &amp; "q" the apostrophe forces double quotes and the & becomes &amp;, giving &amp;amp;
    // in the line; decoding once restores &amp; and not a plain &.
    EXPECT_TRUE(Set(RawOf(copy), line.c_str()));
    EXPECT_EQ((Pairs{{u"v", c.value}}), AttrsOf(RawOf(copy)));
  }
}

TEST_F(TextLine, ReadsTheLooseForm) {
  EXPECT_TRUE(Set(node, u" a='1' b=\"x y\"  c=3"));
  EXPECT_EQ((Pairs{{u"a", u"1"}, {u"b", u"x y"}, {u"c", u"3"}}), AttrsOf(node));

  struct Case {
    const char16_t* line;
    Pairs expected;
  };
  // An unclosed quote runs to the end of the line, and a name without "=" or without a value gives
  // no pair. Line breaks are kept inside quotes but end an unquoted value. Names match without
  // regard to case: A=1 a=2 leaves one attribute with the first spelling and the last value.
  const Case cases[] = {
      {u"a = 'b c'", {{u"a", u"b c"}}},
      {u"a='open to the end", {{u"a", u"open to the end"}}},
      {u"a=", {}},
      {u"a=   ", {}},
      {u"a", {}},
      {u"=x", {}},
      {u"a='1\r\n2' b=3\r\nc=4", {{u"a", u"1\r\n2"}, {u"b", u"3"}, {u"c", u"4"}}},
      {u"a=x\uFF21y b=2", {{u"a", u"x"}, {u"b", u"2"}}},  // a full-width character ends the value
      {u"\uFEFFa=1", {{u"a", u"1"}}},
      {u"a=\"it's\" b='say \"hi\"'", {{u"a", u"it's"}, {u"b", u"say \"hi\""}}},
      // Lines of the old form: a bare & reads as it is, also in double quotes.
      {u"a=\"R & D\" b='&amp;' c=x&amp;y", {{u"a", u"R & D"}, {u"b", u"&amp;"}, {u"c", u"x&amp;y"}}},
      {u"a=\"&lt;&#65;&bogus;\"", {{u"a", u"<A&bogus;"}}},
      {u"A=1 a=2", {{u"A", u"2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    XMLNodePtr fresh = XMLNodeNew(u"f");
    // An empty expected list also means that Set must return false, so one field checks both the
    // result and the pairs.
    EXPECT_EQ(!c.expected.empty(), Set(RawOf(fresh), c.line));
    EXPECT_EQ(c.expected, AttrsOf(RawOf(fresh)));
  }
  XMLNodePtr fresh = XMLNodeNew(u"f");
  EXPECT_FALSE(Set(RawOf(fresh), nullptr));
  EXPECT_FALSE(Set(RawOf(fresh), u""));
}

TEST_F(TextLine, UpdateTypes) {
  const struct {
    eVxUpdateType update;
    Pairs expected;
  } cases[] = {
      {eVxUT_AddNew, {{u"a", u"1"}, {u"b", u"x"}}},
      {eVxUT_Update, {{u"a", u"2"}, {u"b", u"x"}}},
      {eVxUT_ClearDest, {{u"a", u"2"}}},
  };
  for (const auto& c : cases) {
    XMLNodePtr fresh = XMLNodeNew(u"f");
    ASSERT_TRUE(Set(RawOf(fresh), u"a='1' b=x"));
    // The result is true even for eVxUT_AddNew, where a keeps its 1, so it does not tell whether a
    // value changed.
    EXPECT_TRUE(Set(RawOf(fresh), u"a=2", c.update));
    EXPECT_EQ(c.expected, AttrsOf(RawOf(fresh))) << c.update;
  }
  // An empty line clears nothing, even with eVxUT_ClearDest.
  EXPECT_TRUE(Set(node, u"a=1"));
  EXPECT_FALSE(Set(node, u"", eVxUT_ClearDest));
  EXPECT_EQ(1, node->AttrCount());
}

TEST_F(TextLine, BareNamesAndTheEndPointer) {
  EXPECT_TRUE(Set(node, u"flag x=1", eVxUT_Update, true));
  EXPECT_EQ((Pairs{{u"flag", u""}, {u"x", u"1"}}), AttrsOf(node));
  XMLNodePtr other = XMLNodeNew(u"o");
  // Without the bare flag the lone name is skipped and reading goes on to x=1. The line is refused
  // only when nothing else is in it, as with "lonely" below.
  EXPECT_TRUE(Set(RawOf(other), u"flag x=1"));
  EXPECT_EQ((Pairs{{u"x", u"1"}}), AttrsOf(RawOf(other)));
  EXPECT_FALSE(Set(RawOf(other), u"lonely", eVxUT_Update, false));

  // Nothing at or behind the end is read, a quoted value is cut there.
  const char16_t* line = u"a='12345' b=2";
  XMLNodePtr cut = XMLNodeNew(u"c");
  // Offset 6 is the character 4: a, = and the quote take offsets 0 to 2, and 1, 2, 3 take 3 to 5.
  // The value is therefore 123, and b is never reached.
  EXPECT_TRUE(static_cast<Impl*>(RawOf(cut))->AttributesMultipleSet(line, line + 6, false, eVxUT_Update, false));
  EXPECT_EQ((Pairs{{u"a", u"123"}}), AttrsOf(RawOf(cut)));
  EXPECT_FALSE(static_cast<Impl*>(RawOf(cut))->AttributesMultipleSet(line, line, false, eVxUT_Update, false));
}

TEST_F(TextLine, PathsReachChildNodes) {
  // The part before "::" names a child, created here because the node has none; the part behind it
  // names the attribute set on that child. A name without a path stays on the node itself.
  EXPECT_TRUE(Set(node, u"video::width=1920 depth=8", eVxUT_Update, false, true));
  XMLNodePtr video;
  ASSERT_TRUE(node->NodeGetByPath(video, u"video", false));
  ASSERT_FALSE(video.IsEmpty());
  EXPECT_EQ((Pairs{{u"width", u"1920"}}), AttrsOf(RawOf(video)));
  EXPECT_EQ((Pairs{{u"depth", u"8"}}), AttrsOf(node));
  // Paths update whatever the update type.
  EXPECT_TRUE(Set(node, u"video::width=720", eVxUT_AddNew, false, true));
  EXPECT_EQ((Pairs{{u"width", u"720"}}), AttrsOf(RawOf(video)));

  XMLNodePtr flat = XMLNodeNew(u"f");
  // With paths off, "::" is an ordinary part of the attribute name.
  EXPECT_TRUE(Set(RawOf(flat), u"video::width=1920"));
  EXPECT_EQ((Pairs{{u"video::width", u"1920"}}), AttrsOf(RawOf(flat)));
  EXPECT_EQ(0, RawOf(flat)->ChildCount());

  // A path that names no attribute sets none (an attribute without a name would not read back)
  // and creates no node on its way; it still counts as applied.
  XMLNodePtr empty = XMLNodeNew(u"e");
  EXPECT_TRUE(Set(RawOf(empty), u"audio::=1 [x=2 [id]=3", eVxUT_Update, false, true));
  EXPECT_EQ(0, RawOf(empty)->AttrCount());
  // Guards the order of steps: creating audio before noticing that no attribute name follows would
  // leave an empty child behind.
  EXPECT_EQ(0, RawOf(empty)->ChildCount());
}

TEST(TextLineKey, TheNameAttributeKeyComesFirst) {
  XMLNodePtr item;
  ASSERT_EQ(S_OK, CoXMLNode::CreateNamed(item, u"item", nullptr, u"name"));
  CoXMLNode* node = RawOf(item);
  node->AttrStringSet(u"a", u"1", true);
  std::u16string out;
  node->AttributesWrite(out, false);
  EXPECT_THAT(out, U16Eq(u" a='1'"));  // no tag name yet: no key pair
  // A pair named by the key renames the node; the line then carries the key first.
  EXPECT_TRUE(Set(node, u"name='first'"));
  // The key pair sets the name and leaves the tag alone, which is why the saved element below
  // still starts with item.
  EXPECT_THAT(node->NameRef(false), U16Eq(u"first"));
  EXPECT_THAT(Save(node), U16Eq(u" name='first' a='1'"));
  BSTR xml = nullptr;
  ASSERT_EQ(S_OK, node->NodeSaveXML(&xml));
  EXPECT_THAT(xml, U16Eq(u"<item name='first' a='1'/>"));
  SysFreeString(xml);
}

}  // namespace
