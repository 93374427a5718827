// The XML writer and parser of the node tree, and the debug dump.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../Base/LogCapture.h"
#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::RawOf;
using xml_test::Describe;
using xml_test::SaveXml;

using corvane::test::Narrow;
using corvane::test::U16Eq;
using namespace XMLParse;
using Impl = XMLNodeImpl<CoXMLNode, XMLNodePtr>;

XMLNodePtr Parse(const std::u16string& text, HRESULT expected = S_OK, bool content = false) {
  XMLNodePtr node = XMLNodeNew(u"");
  EXPECT_HR(expected, RawOf(node)->ParseElement(text.c_str(), nullptr, content)) << Narrow(text);
  return node;
}

bool WellFormed(const std::u16string& xml) {
  pugi::xml_document doc;
  const std::string utf8 = Narrow(xml);
  const pugi::xml_parse_result r = doc.load_buffer(utf8.data(), utf8.size());
  if (!r) ADD_FAILURE() << r.description() << " at " << r.offset << " in " << utf8;
  return static_cast<bool>(r);
}

XMLNodePtr Child(CoXMLNode* parent, LPCWSTR name, LPCWSTR attr = nullptr, LPCWSTR value = nullptr) {
  XMLNodePtr child;
  EXPECT_EQ(S_OK, CoXMLNode::CreateNamed(child, name, parent));
  if (attr) RawOf(child)->AttrStringSet(attr, value, true);
  parent->ChildAppend(child);
  return child;
}

TEST(TextWrite, SingleElements) {
  XMLNodePtr item = XMLNodeNew(u"item");
  EXPECT_THAT(SaveXml(RawOf(item)), U16Eq(u"<item/>"));
  RawOf(item)->AttrStringSet(u"a", u"1", true);
  EXPECT_THAT(SaveXml(RawOf(item)), U16Eq(u"<item a='1'/>"));
  RawOf(item)->NodeValueSetStr(u"x < y & z");
  EXPECT_THAT(SaveXml(RawOf(item)), U16Eq(u"<item a='1'>x &lt; y &amp; z</item>"));

  EXPECT_HR(E_POINTER, RawOf(item)->NodeSaveXML(nullptr));
  EXPECT_HR(E_INVALIDARG, RawOf(item)->WriteXML(nullptr, 0, false));
  std::u16string out;
  EXPECT_HR(S_OK, RawOf(item)->WriteXML(&out, 2, true));
  EXPECT_THAT(out, U16Eq(std::u16string(u"\t\t<item a='1'>x &lt; y &amp; z</item>") + u'\0'));
}

TEST(TextWrite, SampleTreeByteForByte) {
  XMLNodePtr root = XMLNodeNew(u"m-props");
  XMLNodePtr object = Child(RawOf(root), u"object", u"x", u"2");
  XMLNodePtr stat = Child(RawOf(object), u"stat");
  RawOf(stat)->NodeValueSetStr(u"5");
  RawOf(root)->TextAppend(u"hello");
  const std::u16string expected =
      u"<m-props>\r\n"
      u"\t<object x='2'>\r\n"
      u"\t\t<stat>5</stat>\r\n"
      u"\t</object>\r\n"
      u"\thello\r\n"
      u"</m-props>";
  EXPECT_THAT(SaveXml(RawOf(root)), U16Eq(expected));
  // A text node writes nothing and saves as a null string.
  XMLNodePtr text;
  RawOf(root)->ChildAt(1, text);
  ASSERT_TRUE(RawOf(text)->IsText());
  BSTR xml = reinterpret_cast<BSTR>(&text);
  EXPECT_HR(S_OK, RawOf(text)->NodeSaveXML(&xml));
  EXPECT_EQ(nullptr, xml);
}

// A tree whose text is hundreds of times the writer's first block saves back to exactly the text
// it was read from, both as the saved string and appended to a caller's text.
TEST(TextWrite, LargeTreeSavesToTheTextItWasReadFrom) {
  std::u16string text = u"<list version='2'>";
  for (int i = 0; text.size() < 400000; ++i) {
    const std::u16string n = std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + (i % 3 ? u"" : u"77");
    text += u"\r\n\t<item id='i" + n + u"' path=\"C:\\clip's " + n + u".mov\" note='a &amp; b &lt;c&gt;'>";
    text += u"\r\n\t\t<stat frames='" + n + u"'>running</stat>";
    text += u"\r\n\t\t<empty/>";
    text += u"\r\n\t\ttext " + n;
    text += u"\r\n\t</item>";
  }
  text += u"\r\n</list>";
  XMLNodePtr root = Parse(text);
  EXPECT_THAT(SaveXml(RawOf(root)), U16Eq(text));
  std::u16string appended = u"before:";
  EXPECT_HR(S_OK, RawOf(root)->WriteXML(&appended, 0, false));
  EXPECT_TRUE(appended == u"before:" + text);
}

// A save while another thread detaches and re-attaches subtrees of the tree: every save is
// well-formed XML, and a subtree that leaves mid-save is written whole or not at all, never
// read after it is gone (the sanitizer builds watch for that).
TEST(TextWrite, SaveWhileSubtreesComeAndGo) {
  XMLNodePtr root = XMLNodeNew(u"root");
  for (int i = 0; i < 8; ++i) {
    XMLNodePtr branch = Child(RawOf(root), u"branch", u"i", u"0");
    for (int j = 0; j < 20; ++j) Child(RawOf(branch), u"leaf", u"v", u"text & more");
  }
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int round = 0; !stop.load(); ++round) {
      XMLNodePtr branch;
      if (!RawOf(root)->ChildAt(round % 8, branch)) continue;
      RawOf(root)->ChildRemove(RawOf(branch));
      RawOf(branch)->AttrIntSet(u"i", round, true);
      XMLNodePtr copy;
      RawOf(branch)->CloneDeep(copy);
      RawOf(root)->ChildAppend(copy);  // the removed one goes with its last reference
    }
  });
  for (int i = 0; i < 200; ++i) {
    const std::u16string xml = SaveXml(RawOf(root));
    if (!WellFormed(xml)) break;
  }
  stop = true;
  changer.join();
  EXPECT_EQ(RawOf(root)->ChildCount(), 8);
}

TEST(TextWrite, TextsSideBySideAreAllWritten) {
  // Removing the element between two texts at the front leaves two texts next to each other.
  XMLNodePtr root = Parse(u"<t>one <b/> two</t>");
  XMLNodePtr b;
  RawOf(root)->ChildAt(1, b);
  ASSERT_TRUE(RawOf(root)->ChildRemove(RawOf(b)));
  ASSERT_EQ(2, RawOf(root)->ChildCount());
  EXPECT_THAT(SaveXml(RawOf(root)), U16Eq(u"<t>one  two</t>"));
}

TEST(TextWrite, DeepTreesIndentAtMost64Tabs) {
  XMLNodePtr root = XMLNodeNew(u"l0");
  XMLNodePtr at = root;
  for (int i = 1; i < 70; ++i) {
    const std::u16string name = u"l" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    XMLNodePtr next = Child(RawOf(at), name.c_str());
    at = next;
  }
  RawOf(at)->AttrIntSet(u"leaf", 1, true);
  const std::u16string xml = SaveXml(RawOf(root));
  ASSERT_TRUE(WellFormed(xml));
  const std::u16string tabs64(64, u'\t');
  EXPECT_NE(std::u16string::npos, xml.find(u"\r\n" + tabs64 + u"<l9 leaf='1'/>\r\n"));
  EXPECT_EQ(std::u16string::npos, xml.find(tabs64 + u'\t'));
  // Read back: the same tree.
  XMLNodePtr again = Parse(xml);
  EXPECT_THAT(SaveXml(RawOf(again)), U16Eq(xml));
}

TEST(TextParse, StructureOfTheDialect) {
  struct Case {
    const char16_t* xml;
    const char16_t* tree;
  };
  const Case cases[] = {
      {u"<item a='1'/>", u"item[a=1]"},
      {u"<t>Hello <b>world</b> again</t>", u"t('Hello ',b('world'),' again')"},
      {u"<Scene><Layer/></SCENE>", u"scene(layer)"},
      {u"<?xml version='1.0'?><!-- c --><a><!-- inside -->x<!-- y -->z</a>", u"a('xz')"},
      {u"<a>one<!-- two -->three</a>", u"a('onethree')"},
      {u"<a><![CDATA[x &lt; y\r\nz]]></a>", u"a('x < y  z')"},
      {u"<a><![CDATA[a[b]]]></a>", u"a('a[b]')"},
      {u"<a>x<br>y<BR/>z</br><tab></a>", u"a('x',br,'y',br,'z',br,tab)"},
      {u"<a><b>text<c/>more</a>", u"a(b('text',c,'more'))"},
      {u"before <a/> after", u"a"},
      {u"<a>in</a> trailing <b/>", u"a('in')"},
      {u"<a b='x>y' c=\"it's\"/>", u"a[b=x>y,c=it's]"},
      {u"<a>&apos;&quot;&nbsp;&#65;&#x41;&copy;</a>", u"a(''\" AA\u00A9')"},
      {u"<a>line\r\nbreak</a>", u"a('line  break')"},
      {u"<a> \t \r\n </a>", u"a"},
      {u"<a>&nbsp;</a>", u"a(' ')"},
      {u"<a>R&D &bogus; &#0;</a>", u"a('R&D &bogus; &#0;')"},
      {u"<a>\r\n\t\tkept space \r\n</a>", u"a('kept space ')"},
      {u"<a x='&lt;&amp;&gt;&quot;&apos;' y=\"R&D\"/>", u"a[x=<&>\"',y=R&D]"},
      {u"<a x='1\r\n2'/>", u"a[x=1\r\n2]"},
      {u"<a></b><c/></a>", u"a(c)"},
      {u"<a><b></a>x", u"a(b('x'))"},
      {u"<a>x<>y</a>", u"a('xy')"},
      {u"<a a='1' A='2' b=3/>", u"a[a=2,b=3]"},
      {u"<!DOCTYPE html><html/>", u"!doctype(html)"},
      {u"<![CDATA[top]]>", u"![CDATA[('top')"},
  };
  for (const Case& c : cases) {
    XMLNodePtr node = Parse(c.xml);
    EXPECT_THAT(Describe(RawOf(node)), U16Eq(c.tree)) << Narrow(c.xml);
  }
}

// Under a node with a name-attribute key the parsed elements are named by that attribute: each
// child is keyed in its parent by the new name and keeps its tag name for the writer, whatever the
// value (repeated, decoded, the tag itself, empty, set twice, long), and the text written reads
// back the same.
TEST(TextParse, KeyAttributeNamesTheParsedElements) {
  XMLNodePtr root;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(root, u"list", nullptr, u"name"));
  const std::u16string longName = u"a-name-longer-than-most-" + std::u16string(40, u'x');
  const std::u16string xml = u"<list><item name='first' a='1'/><item name='first' b='2'/><item name='R&amp;D'/>"
                             u"<item name='item'/><item name=''/><item a='1' name='late' name='later'/><other name='" +
                             longName + u"'/></list>";
  ASSERT_HR(S_OK, RawOf(root)->ParseElement(xml.c_str(), nullptr, false));
  struct Expected {
    std::u16string name, tag, tree;
  };
  const Expected expected[] = {
      {u"first", u"item", u"first[a=1]"}, {u"first", u"item", u"first[b=2]"}, {u"R&D", u"item", u"R&D"},
      {u"item", u"item", u"item"},        {u"", u"item", u""},                {u"later", u"item", u"later[a=1]"},
      {longName, u"other", longName},
  };
  const auto check = [&](CoXMLNode* list) {
    ASSERT_EQ(static_cast<int>(std::size(expected)), list->ChildCount());
    for (int i = 0; i < list->ChildCount(); ++i) {
      SCOPED_TRACE(i);
      XMLNodePtr child;
      ASSERT_TRUE(list->ChildAt(i, child));
      CComBSTR key;
      ASSERT_TRUE(list->ChildKeyAt(i, key));
      EXPECT_THAT(key.m_str ? key.m_str : u"", U16Eq(expected[i].name));
      EXPECT_THAT(RawOf(child)->NameRef(false), U16Eq(expected[i].name));
      EXPECT_THAT(RawOf(child)->NameRef(true), U16Eq(expected[i].tag));
      EXPECT_THAT(Describe(RawOf(child)), U16Eq(expected[i].tree));
    }
  };
  check(RawOf(root));
  XMLNodePtr again;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(again, u"list", nullptr, u"name"));
  ASSERT_HR(S_OK, RawOf(again)->ParseElement(SaveXml(RawOf(root)).c_str(), nullptr, false));
  check(RawOf(again));
}

// The parser looks its attribute names up by their text: names of one length that share their
// first, middle and last letters, names that differ in case only (one attribute), and names too
// long to be kept are each found as themselves, element after element.
TEST(TextParse, AttributeNamesAreFoundByTheirWholeText) {
  const std::u16string longA = std::u16string(30, u'a') + u"1", longB = std::u16string(30, u'a') + u"2";
  std::u16string xml = u"<r>";
  for (int i = 0; i < 3; ++i)
    xml += u"<e abxa='" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"' ayxa='y' ABXA='u' " + longA +
           u"='1' " + longB + u"='2' aa='p' a='q'/>";
  xml += u"</r>";
  XMLNodePtr root = Parse(xml);
  ASSERT_EQ(3, RawOf(root)->ChildCount());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    XMLNodePtr e;
    ASSERT_TRUE(RawOf(root)->ChildAt(i, e));
    EXPECT_THAT(Describe(RawOf(e)), U16Eq(u"e[abxa=u,ayxa=y," + longA + u"=1," + longB + u"=2,aa=p,a=q]"));
    for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"ABXA", u"u"}, {u"AYXA", u"y"},
                                      {longB, u"2"}, {u"A", u"q"}}) {
      CComBSTR text;
      EXPECT_TRUE(RawOf(e)->AttrTextGet(XMLName(name.c_str()), text)) << Narrow(name);
      EXPECT_THAT(text.m_str ? text.m_str : u"", U16Eq(value));
    }
  }
}

TEST(TextParse, ResultsAndEndPointer) {
  XMLNodePtr node = XMLNodeNew(u"n");
  EXPECT_HR(E_INVALIDARG, RawOf(node)->ParseElement(nullptr, nullptr, false));
  for (const char16_t* none : {u"", u"just text", u"</a></b>", u"<!-- only a comment -->", u"< >"})
    EXPECT_HR(E_INVALIDARG, RawOf(node)->ParseElement(none, nullptr, false)) << Narrow(none);

  const char16_t* text = u"<a>1</a><b/>";
  LPCWSTR end = nullptr;
  EXPECT_HR(S_OK, RawOf(node)->ParseElement(text, &end, false));
  EXPECT_EQ(text + 8, end);
  LPCWSTR next = end;
  end = nullptr;  // on entry: no limit
  EXPECT_HR(S_OK, RawOf(node)->ParseElement(next, &end, false));
  EXPECT_THAT(Describe(RawOf(node)), U16Eq(u"b"));
  EXPECT_EQ(text + 12, end);

  // The end pointer limits what is read; an unclosed element takes the rest up to it.
  end = text + 5;
  EXPECT_HR(S_OK, RawOf(node)->ParseElement(text, &end, false));
  EXPECT_THAT(Describe(RawOf(node)), U16Eq(u"a('1')"));
  EXPECT_EQ(text + 5, end);

  // A text that stops inside a tag is refused, wherever the tag stands and whether the end of the
  // string or the end pointer cuts it; elements left open and character data still run to the end.
  for (const char16_t* cut : {u"<b><unclosed", u"<unclosed", u"<a x='1'", u"<a>x</a", u"<a><b x='1>y</b></a>",
                              u"<a>x<br", u"<a><b/><c d=\"e\" /"}) {
    EXPECT_HR(E_INVALIDARG, RawOf(node)->ParseElement(cut, nullptr, false)) << Narrow(cut);
    EXPECT_HR(E_INVALIDARG, RawOf(node)->ParseElement(cut, nullptr, true)) << Narrow(cut);
  }
  const char16_t* whole = u"<a><b x='1'/></a>";
  end = whole + 8;
  EXPECT_HR(E_INVALIDARG, RawOf(node)->ParseElement(whole, &end, false));
  for (const char16_t* open : {u"<a><b>", u"<a>x<", u"<a><![CDATA[x < y"}) {
    EXPECT_HR(S_OK, RawOf(node)->ParseElement(open, nullptr, false)) << Narrow(open);
  }

  // Parsing replaces the children and attributes the node had.
  XMLNodePtr full = Parse(u"<x a='1'><y/></x>");
  EXPECT_HR(S_OK, RawOf(full)->ParseElement(u"<z/>", nullptr, false));
  EXPECT_THAT(Describe(RawOf(full)), U16Eq(u"z"));
}

TEST(TextParse, ContentModeReadsAFragment) {
  XMLNodePtr node = XMLNodeNew(u"frag");
  EXPECT_HR(S_OK, RawOf(node)->ParseElement(u"lead <a x='1'/>mid</frag><b>in</b></a> tail", nullptr, true));
  EXPECT_THAT(Describe(RawOf(node)), U16Eq(u"frag('lead ',a[x=1],'mid',b('in'),' tail')"));
  // The children know their parent.
  XMLNodePtr b, parent;
  RawOf(node)->ChildAt(3, b);
  ASSERT_TRUE(RawOf(b)->ParentGet(parent));
  EXPECT_EQ(RawOf(node), RawOf(parent));
}

TEST(TextParse, DeepNestingCostsNoStack) {
  // Far deeper than any recursion could go: the parser keeps its own list of open elements.
  constexpr int kDepth = 20000;
  std::u16string text;
  for (int i = 0; i < kDepth; ++i) text += u"<d>";
  text += u"bottom";
  XMLNodePtr root = Parse(text);
  std::vector<XMLNodePtr> chain{root};
  while (RawOf(chain.back())->HasElementChildren()) {
    XMLNodePtr next;
    RawOf(chain.back())->ChildAt(0, next);
    chain.push_back(next);
  }
  EXPECT_EQ(static_cast<size_t>(kDepth), chain.size());
  CComBSTR value;
  RawOf(chain.back())->NodeValueGetStr(value);
  EXPECT_THAT(value.m_str, U16Eq(u"bottom"));
  // The chain is taken apart from the bottom, so that no release runs deep.
  for (size_t i = chain.size() - 1; i > 0; --i) RawOf(chain[i - 1])->ChildRemove(RawOf(chain[i]));
}

TEST(TextParse, DeepNestingCostsTimeInProportionToTheText) {
  // 50,000 open elements: a parse that copies its list of open elements for every level takes
  // about a minute; one that grows it in steps takes milliseconds (the bound holds under sanitizers).
  constexpr int kDepth = 50000;
  std::u16string text;
  for (int i = 0; i < kDepth; ++i) text += u"<d>";
  text += u"bottom";
  const auto start = std::chrono::steady_clock::now();
  XMLNodePtr root = Parse(text);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  XMLNodePtr at = root;
  int depth = 1;
  for (XMLNodePtr next; RawOf(at)->HasElementChildren(); at = next, ++depth) RawOf(at)->ChildAt(0, next);
  EXPECT_EQ(kDepth, depth);
}

// Runs `work` on a thread with a stack of `bytes`, so that a recursion per tree level shows as a
// crash at a depth a test can afford.
void OnSmallStack(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto* job = new std::function<void()>(work);
  ASSERT_EQ(0, pthread_create(
                   &thread, &attr,
                   [](void* arg) -> void* {
                     auto* fn = static_cast<std::function<void()>*>(arg);
                     (*fn)();
                     delete fn;
                     return nullptr;
                   },
                   job));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(TextDeep, SaveAndReleaseOfADeepTreeCostNoStack) {
  // 20,000 levels on a 256 KB stack: a save or a release that nests per level overflows it.
  constexpr int kDepth = 20000;
  std::u16string text;
  for (int i = 0; i < kDepth; ++i) text += u"<d a='1'>";
  text += u"bottom";
  size_t savedLength = 0, savedAgainLength = 0;
  bool same = false;
  OnSmallStack(256 * 1024, [&] {
    XMLNodePtr root = Parse(text);
    const std::u16string xml = SaveXml(RawOf(root));
    savedLength = xml.size();
    root.Release();  // the whole chain goes with its root
    XMLNodePtr again = Parse(xml);
    const std::u16string xmlAgain = SaveXml(RawOf(again));
    savedAgainLength = xmlAgain.size();
    same = xml == xmlAgain;
  });
  // Each level: its line break and indentation (64 tabs at most), start and end tags.
  EXPECT_GT(savedLength, static_cast<size_t>(kDepth) * 64);
  EXPECT_EQ(savedLength, savedAgainLength);
  EXPECT_TRUE(same);

  // A tree built by hand, held only by its root, also goes in one release.
  OnSmallStack(256 * 1024, [&] {
    XMLNodePtr root = XMLNodeNew(u"r");
    XMLNodePtr at = root;
    for (int i = 0; i < kDepth; ++i) {
      XMLNodePtr next = Child(RawOf(at), u"n", u"i", u"1");
      at = next;
    }
    at.Release();
    root.Release();
  });
}

TEST(TextNames, NamesThatCannotBeWrittenBackAreRefused) {
  // Reproducers: each read, saved and read again must give the same tree and the same text.
  struct Case {
    const char16_t* text;
    HRESULT parsed;
    const char16_t* tree;  // Describe of the first parse
  };
  const Case cases[] = {
      {u"< ?", E_INVALIDARG, u""},
      {u"<'>'>t", E_INVALIDARG, u""},
      {u"<o\n'='>t", S_OK, u"o('t')"},
      {u"<r>< ?x a='1'/>y<'q'/></r>", S_OK, u"r('y')"},
      {u"<r><!doctype a/></r>", S_OK, u"r(!doctype)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    XMLNodePtr first = Parse(c.text, c.parsed);
    if (FAILED(c.parsed)) continue;
    EXPECT_THAT(Describe(RawOf(first)), U16Eq(c.tree));
    const std::u16string xml = SaveXml(RawOf(first));
    XMLNodePtr second = Parse(xml);
    EXPECT_THAT(Describe(RawOf(second)), U16Eq(c.tree)) << Narrow(xml);
    EXPECT_THAT(SaveXml(RawOf(second)), U16Eq(xml));
  }

  // A tree built through the node operations may hold any name: the writer leaves out the
  // attributes and elements whose names would not read back, and writes the rest.
  XMLNodePtr root = XMLNodeNew(u"r");
  RawOf(root)->AttrStringSet(u"a b", u"1", true);
  RawOf(root)->AttrStringSet(u"q'", u"1", true);
  RawOf(root)->AttrStringSet(u"c", u"2", true);
  XMLAttrPtr added;  // attributes added through their objects, at the front
  RawOf(root)->AttrGetOrAdd(XMLName(u"d=e"), true, 0, added);
  RawOf(root)->AttrGetOrAdd(XMLName(u"first"), true, 0, added);
  RawOf(root)->AttrTextSet(XMLName(u"z\0y", 3), u"3", 1, true);  // a name is written up to a zero in it
  Child(RawOf(root), u"x y", u"k", u"v");
  Child(RawOf(root), u"?pi");
  Child(RawOf(root), u"ok");
  const std::u16string xml = SaveXml(RawOf(root));
  EXPECT_THAT(xml, U16Eq(u"<r first='' c='2' z='3'>\r\n\t<ok/>\r\n</r>"));
  EXPECT_TRUE(WellFormed(xml));
}

TEST(TextRoundTrip, ValuesAndTextsSurviveSaveAndParse) {
  const char16_t* values[] = {u"plain",     u"<>&\"'",     u"it's \"both\"",    u"R&D &amp; &lt;",
                              u"a\r\nb\tc", u"&#0; &#65;", u" lead and trail ", u"\U0001F600 \u00E9"};
  for (const char16_t* v : values) {
    SCOPED_TRACE(Narrow(v));
    XMLNodePtr root = XMLNodeNew(u"r");
    RawOf(root)->AttrStringSet(u"v", v, true);
    XMLNodePtr t = Child(RawOf(root), u"t");
    RawOf(t)->NodeValueSetStr(v);
    const std::u16string xml = SaveXml(RawOf(root));
    ASSERT_TRUE(WellFormed(xml));
    // pugixml reads the attribute value the same.
    pugi::xml_document doc;
    const std::string utf8 = Narrow(xml);
    doc.load_buffer(
        utf8.data(), utf8.size(),
        pugi::parse_default & ~(pugi::parse_wnorm_attribute | pugi::parse_wconv_attribute | pugi::parse_eol));
    EXPECT_EQ(Narrow(v), doc.child("r").attribute("v").value());

    XMLNodePtr back = Parse(xml);
    LPCWSTR attr = RawOf(back)->AttrGetByIndexStr(0);
    EXPECT_THAT(attr ? attr : u"", U16Eq(v));
    XMLNodePtr tb;
    ASSERT_TRUE(RawOf(back)->NodeGetByPath(tb, u"t", false));
    CComBSTR text;
    RawOf(tb)->NodeValueGetStr(text);
    // Texts keep everything but their line breaks and tabs, which read as spaces.
    std::u16string expected = v;
    for (auto& c : expected)
      if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
    EXPECT_THAT(text.m_str ? text.m_str : u"", U16Eq(expected));
  }
}

TEST(TextRoundTrip, MixedContentKeepsItsStructure) {
  XMLNodePtr t = Parse(u"<t>Hello <b>world</b> again</t>");
  const std::u16string xml = SaveXml(RawOf(t));
  EXPECT_THAT(xml, U16Eq(u"<t>\r\n\tHello \r\n\t<b>world</b>\r\n\t again\r\n</t>"));
  XMLNodePtr back = Parse(xml);
  EXPECT_THAT(Describe(RawOf(back)), U16Eq(u"t('Hello ',b('world'),' again')"));
  // A text of spaces alone survives too.
  XMLNodePtr spaces = Parse(u"<s><a/>&nbsp;&nbsp;<b/></s>");
  const std::u16string saved = SaveXml(RawOf(spaces));
  ASSERT_TRUE(WellFormed(saved));
  XMLNodePtr spacesBack = Parse(saved);
  EXPECT_THAT(Describe(RawOf(spacesBack)), U16Eq(u"s(a,'  ',b)"));
}

TEST(TextDebug, DumpsOneTraceLine) {
  XMLNodePtr node = XMLNodeNew(u"dbg");
  RawOf(node)->AttrIntSet(u"x", 1, true);
  corvane::test::LogCapture capture;
  // Every call takes over one reference.
  CoXMLNode* raw = node.Get();
  Debug_XML(0, raw, nullptr);
  Debug_XML(2, node.Get(), u"[Transition]");
  Debug_XML(9, node.Get(), u"[never]");
  Debug_XML(0, nullptr, nullptr);
  const auto lines = capture.Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_THAT(lines[0].text, U16Eq(u"[XML] <dbg x='1'/>"));
  EXPECT_EQ(0, lines[0].level);
  EXPECT_EQ("Include\\XML\\XMLParseM", lines[0].source);
  EXPECT_EQ("XMLParse::Debug_XML", lines[0].function);
  EXPECT_THAT(lines[1].text, U16Eq(u"[Transition]<dbg x='1'/>"));
  EXPECT_THAT(lines[2].text, U16Eq(u"[XML] NULL"));
  // Only the test's own reference is left.
  raw->AddRef();
  EXPECT_EQ(1u, raw->Release());
}

}  // namespace
