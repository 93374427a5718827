// Texts about frames and the small text helpers: the one-line frame description, markup text,
// prefix and list tests, numbered names, number lists and character classes, and the
// "avg_overlay" probe of a property node.
#include <thread>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxText.h"
#include "FramesTest.h"
#include "XML/XMLProps.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::frames;

// An element with children built from a list: text, or an element name in angle brackets.
XMLNodePtr Markup(std::initializer_list<const char16_t*> parts, const char16_t* name = u"t") {
  // Each part becomes one child in list order, so text and elements can alternate as in real
  // markup. Elements made here stay empty; a child with content of its own is built by a second
  // call and joined on with Adopt.
  XMLNodePtr node = XMLParse::XMLNodeNew(name);
  XMLParse::XMLPropsRoot rootRef(node);
  CoXMLNode* root = rootRef;
  for (const char16_t* part : parts) {
    if (part[0] == u'<') {
      // Drops both brackets: a four-character part with "br" between them is read from index 1 for
      // 4 - 2 = 2 characters. A part that opens with a bracket must therefore close with one, or
      // its last letter is lost.
      std::u16string tag(part + 1, std::u16string_view(part).size() - 2);
      XMLNodePtr child;
      CoXMLNode::CreateNamed(child, tag.c_str(), root);
      root->ChildAppend(child);
    } else {
      root->TextAppend(part);
    }
  }
  return node;
}
// Hangs a finished tree under `parent` as its last child, so the order of the Adopt calls is the
// order in the text.
void Adopt(const XMLNodePtr& parent, const XMLNodePtr& child) {
  XMLParse::XMLPropsRoot rootRef(parent);
  CoXMLNode* root = rootRef;
  root->ChildAppend(child);
}
std::u16string Plain(const XMLNodePtr& node, bool html) {
  // Starts from an allocated empty string, not a null BSTR, because MarkupNodeText appends and
  // `m_str` is read below even when nothing was added.
  CComBSTR text(u"");
  MarkupNodeText(XMLParse::XMLPropsRoot(node), text, html);
  return std::u16string(text.m_str, text.Length());
}

TEST(MarkupNodeText, LineBreaksTabsAndParagraphs) {
  // a, <br>, b, <p>c</p>
  XMLNodePtr node = Markup({u"a", u"<br>", u"b"});
  Adopt(node, Markup({u"c"}, u"p"));
  // The paragraph adds no break before "c", since "b" is followed by just one, but it does end
  // with a break of its own. That is why the text closes with a line end although no br stands
  // there.
  EXPECT_EQ(Plain(node, false), u"a\r\nb\r\nc\r\n");
  EXPECT_EQ(Plain(node, true), u"a<br/>b<br/>c<br/>");

  // Control characters of text become spaces; tab elements, empty paragraphs, nested elements.
  XMLNodePtr mixed = Markup({u"x\ty\r\nz", u"<tab>", u"<p>", u"<BR>"});
  Adopt(mixed, Markup({u"in", u"<br>", u"ner"}, u"span"));
  // The tab in the text gives one space and the CR LF pair two, one for each character. The empty
  // paragraph and the upper-case BR together give a single break, and the span adds nothing around
  // its content.
  EXPECT_EQ(Plain(mixed, false), u"x y  z\t\r\nin\r\nner");
  EXPECT_EQ(Plain(mixed, true), u"x y  z<tab/><br/>in<br/>ner");

  CComBSTR appended(u"head:");
  MarkupNodeText(XMLParse::XMLPropsRoot(Markup({u"tail"})), appended, false);
  EXPECT_THAT(appended.m_str, U16Eq(u"head:tail"));
  // A null node is accepted and leaves the text collected so far as it was.
  MarkupNodeText(nullptr, appended, false);
  EXPECT_THAT(appended.m_str, U16Eq(u"head:tail"));
}

TEST(TextHelpers, PrefixesListsAndCharacterClasses) {
  LPCWSTR rest = nullptr;
  // On a match `rest` points into the tested text just behind the prefix; the case of neither side
  // matters.
  EXPECT_TRUE(StrStartsWithI(u"Runtime::key", u"RUNTIME::", &rest));
  EXPECT_THAT(rest, U16Eq(u"key"));
  EXPECT_FALSE(StrStartsWithI(u"run", u"runtime", &rest));
  EXPECT_FALSE(StrStartsWithI(nullptr, u"a"));
  EXPECT_FALSE(StrStartsWithI(u"a", nullptr));
  // An empty prefix fits any text that exists, but a null text has no prefix at all, not even the
  // empty one.
  EXPECT_TRUE(StrHasPrefixI(u"abc", u""));
  EXPECT_FALSE(StrHasPrefixI(nullptr, u""));

  // The list carries no count; the null entry ends it, so a list without one would be read past
  // its end.
  const LPCWSTR list[] = {u"mp4", u"MOV", nullptr};
  EXPECT_TRUE(StrInListI(u"mov", list));
  EXPECT_TRUE(StrInListI(u"MP4", list));
  // Entries are compared whole: "mp" is only the start of "mp4" and does not count.
  EXPECT_FALSE(StrInListI(u"mp", list));
  // A null list means no restriction and lets the text through, whereas a null text is refused by
  // a real list.
  EXPECT_TRUE(StrInListI(u"any", nullptr));
  EXPECT_FALSE(StrInListI(nullptr, list));

  struct Case {
    const char16_t* text;
    bool digits, decimal, number, hex;
  };
  // The classes widen from digits to decimal (a point allowed) to number (a minus sign too), so
  // "-1.5" passes only the last. Hexadecimal stands apart: it needs a lower-case "0x" and at least
  // one digit after it. Empty and null texts belong to no class.
  const Case cases[] = {
      {u"123", true, true, true, false},     {u"1.5", false, true, true, false},  {u"-1.5", false, false, true, false},
      {u"0x1aF", false, false, false, true}, {u"0x", false, false, false, false}, {u"0X1", false, false, false, false},
      {u"0x1g", false, false, false, false}, {u"", false, false, false, false},   {nullptr, false, false, false, false},
      {u"1 2", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(c.digits, TextIsDigits(c.text));
    EXPECT_EQ(c.decimal, TextIsDecimal(c.text));
    EXPECT_EQ(c.number, TextIsNumber(c.text));
    EXPECT_EQ(c.hex, TextIsHex(c.text));
  }
  // One character is judged without its neighbours, so a lone point or minus passes here although
  // it may not form a number by itself.
  EXPECT_TRUE(CharIsNumber(u'7'));
  EXPECT_TRUE(CharIsNumber(u'.'));
  EXPECT_TRUE(CharIsNumber(u'-'));
  EXPECT_FALSE(CharIsNumber(u'+'));
}

TEST(TextHelpers, NumberedNames) {
  WCHAR buffer[64];
  // The separator picks the form: a round bracket gets a space before it and a closing partner, an
  // angle bracket only the partner, and an underscore neither.
  EXPECT_THAT(NameWithIndex(u"Clip", 2, buffer, u'('), U16Eq(u"Clip (2)"));
  EXPECT_THAT(NameWithIndex(u"Clip", 3, buffer, u'<'), U16Eq(u"Clip<3>"));
  EXPECT_THAT(NameWithIndex(u"Clip", 4, buffer, u'_'), U16Eq(u"Clip_4"));
  const char16_t* name = u"Clip";
  // For an index of zero or less the caller's own pointer comes back and no numbered name is made.
  // The pointers are compared here, not the texts, so a result may live only as long as the name
  // passed in.
  EXPECT_EQ(name, NameWithIndex(name, 0, buffer, u'('));
  EXPECT_EQ(name, NameWithIndex(name, -1, buffer, u'('));
  WCHAR small[6];
  // Six characters of room leave five for text and one for the terminator, so "Clip (12)" ends
  // after the space.
  EXPECT_THAT(NameWithIndex(u"Clip", 12, small, u'('), U16Eq(u"Clip "));  // cut to the buffer
}

TEST(TextHelpers, NumberLists) {
  const INT values[] = {1, -2, 3};
  CComBSTR text;
  ASSERT_HR(S_OK, IntArrayToStr(values, 3, &text));
  EXPECT_THAT(text.m_str, U16Eq(u"1, -2, 3"));
  // A value that is neither null nor a string, so that the check below proves the call cleared the
  // output. S_FALSE is a success code: a caller that tests only for failure must still expect a
  // null string.
  BSTR none = reinterpret_cast<BSTR>(1);
  EXPECT_HR(S_FALSE, IntArrayToStr(values, 0, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_HR(E_POINTER, IntArrayToStr(values, 3, nullptr));
  CComBSTR single;
  // The returned string belongs to the caller; Attach takes it over without a copy and frees it
  // with `single`.
  single.Attach(IntArrayToBSTR(values + 2, 1));
  EXPECT_THAT(single.m_str, U16Eq(u"3"));
  EXPECT_EQ(nullptr, IntArrayToBSTR(nullptr, 2));

  CSimpleArray<double> doubles;
  CComBSTR joined;
  // An empty list is an error here, unlike the integer version above, which answers S_FALSE for a
  // count of zero.
  EXPECT_HR(E_INVALIDARG, DoubleArrayToStr(doubles, &joined));
  for (double v : {1.5, 2.0, 0.125, -3.25, 10.0}) doubles.Add(v);
  ASSERT_HR(S_OK, DoubleArrayToStr(doubles, &joined));
  // Whole values keep one decimal, as in "2.0", while other fractions are written without padding
  // zeros.
  EXPECT_THAT(joined.m_str, U16Eq(u"1.5, 2.0, 0.125, -3.25, 10.0"));
  EXPECT_HR(E_POINTER, DoubleArrayToStr(doubles, nullptr));
  CComBSTR ints;
  // This overload takes integers with a count and writes them without a decimal part.
  ASSERT_HR(S_OK, DoubleArrayToStr(values, 3, &ints));
  EXPECT_THAT(ints.m_str, U16Eq(u"1, -2, 3"));

  struct Case {
    const char16_t* text;
    std::vector<INT> values;
  };
  // In "7-3" the minus touches a digit and so becomes the sign of the second number, even though
  // no separator stands before it. For "1.75,2.5" the digits behind each point are passed over,
  // not read as numbers of their own.
  const Case cases[] = {
      {u"1, -2, 3", {1, -2, 3}},
      {u"0x10;010 9", {16, 8, 9}},     // hexadecimal, octal, decimal
      {u"1.75,2.5", {1, 2}},           // fractions skipped
      {u"a-b 7-3", {7, -3}},           // a "-" without digits separates
      {u"99999999999", {2147483647}},  // 32-bit, clamped
      {u"none", {}},
  };
  for (const Case& c : cases) {
    // A fresh list for each case, because the parser adds to what is there. The text "none" shows
    // that finding no number is still S_OK with an empty list.
    CSimpleArray<INT> list;
    ASSERT_HR(S_OK, IntArrayFromStr(c.text, list)) << Narrow(c.text);
    std::vector<INT> got(list.GetData(), list.GetData() + list.GetSize());
    EXPECT_EQ(got, c.values) << Narrow(c.text);
  }
  CSimpleArray<INT> list;
  list.Add(5);
  EXPECT_HR(E_INVALIDARG, IntArrayFromStr(u"", list));
  EXPECT_HR(E_INVALIDARG, IntArrayFromStr(nullptr, list));
  ASSERT_HR(S_OK, IntArrayFromStr(u"6", list));
  // The 5 from before and the 6 make two entries, which also shows that the two refused calls
  // added nothing.
  EXPECT_EQ(list.GetSize(), 2);  // appended
}

TEST(NodeAvgOverlay, OneProbePerNode) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"stat");
  XMLParse::XMLPropsRoot rootRef(node);
  CoXMLNode* root = rootRef;
  VxAverageTime* probe = reinterpret_cast<VxAverageTime*>(1);
  // The plain getter never creates a probe; it reports S_FALSE and clears the output, which held a
  // junk value.
  EXPECT_HR(S_FALSE, NodeAvgOverlayGet(root, &probe));
  EXPECT_EQ(nullptr, probe);
  EXPECT_HR(E_INVALIDARG, NodeAvgOverlayGetOrCreate(nullptr, &probe));
  EXPECT_HR(E_POINTER, NodeAvgOverlayGetOrCreate(root, nullptr));

  // Callers racing for the first probe all get the same one.
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // under them. The index is captured by value because the loop goes on changing it.
  std::vector<VxAverageTime*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { NodeAvgOverlayGetOrCreate(root, &got[i]); });
  for (std::thread& t : threads) t.join();
  for (VxAverageTime* p : got) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, got[0]);
  }
  EXPECT_EQ(got[0]->SizeGet(), 30);
  ASSERT_HR(S_OK, NodeAvgOverlayGet(root, &probe));
  EXPECT_EQ(probe, got[0]);
  // Each successful call handed out a reference of its own: one from this getter and eight from
  // the threads, nine releases in all.
  probe->Release();
  for (VxAverageTime* p : got) p->Release();

  // Another kind of value under the name is no probe.
  XMLNodePtr other = XMLParse::XMLNodeNew(u"stat");
  XMLParse::XMLPropsRoot otherRootRef(other);
  CoXMLNode* otherRoot = otherRootRef;
  // The name is in use, but by an XML node. The getter has to check the kind of the object before
  // it hands it out as a probe.
  otherRoot->ObjectValSet(u"avg_overlay", XMLParse::XMLNodeNew(u"x"));
  EXPECT_HR(S_FALSE, NodeAvgOverlayGet(otherRoot, &probe));
}

class FrameText : public ::testing::Test {
 protected:
  static std::u16string Desc(IUnknown* object) {
    WCHAR buffer[512];
    return FrameDescToStr(object, buffer);
  }
};

TEST_F(FrameText, DescriptionOfAFrame) {
  VX_AV_PROPS props = AVProps(eQvCC_UYVY, 16, 8, 2);
  props.vidProps.nAspectX = 16;
  props.vidProps.nAspectY = 9;
  props.vidProps.eScaleType = eVxST_LetterBox;
  props.bLocked = 1;
  // The sizes in the expected text follow from these properties: 16 pixels of UYVY at 2 bytes make
  // rows of 32 bytes, times 8 rows is 256. The sound is 1920 samples of 2 channels at 2 bytes,
  // 7680 bytes.
  CComPtr<IQvFrame> frame = MakeFrame(props, 1920);
  ASSERT_TRUE(frame);
  VX_TIME time{};
  time.rtStartTime = 10000000;
  // Times count units of 100 ns: the difference of 400000 is 40 ms, one frame at 25 per second and
  // also 1920 samples at 48000.
  time.rtEndTime = 10400000;
  time.tcFrame = {10, 0, 0, 12, static_cast<eVxTimecodeFlags>(1), 5};
  time.eFFlags = static_cast<eVxFrameFlags>(0x7E000003);
  frame->QvTimeSet(&time);
  const BYTE cc[6] = {0x94, 0x2C, 0x80, 0x80, 0, 0};
  Side(frame)->QvDataSet(CComBSTR(u"C608"), 6, Addr(cc));
  StrSet(frame, u"SCTE-35", u"cue");
  QV_FRAME_INFO info{};
  // The ID and the buffer addresses differ from run to run, so they are read back from the frame
  // and formatted into the expectation. The casts keep the low 32 bits of an address, as the
  // description prints them.
  frame->QvAllGet(&info);

  WCHAR start[64], end[64], dur[64];
  const std::u16string expected = corvane::win::Format(
      u"t:%s..%s(10:00:00;12) #5 (400000) f:7E000003L B:1.00 16(32)x8(UYVY)@25.000p (16:9L) 2:48000:16:0(1920/%s) "
      u"delay=0.000 Dt:1(CC:6,0 S35) Obj:0 Str:1 ID:%I64X V:0x%08X(256) A:0x%08X(7680) ",
      RefTimeToStr(time.rtStartTime, start), RefTimeToStr(time.rtEndTime, end), RefTimeToStr(400000, dur),
      info.llVideoID, static_cast<DWORD>(info.lpVideo), static_cast<DWORD>(info.lpAudio));
  EXPECT_EQ(Desc(frame), expected);

  // FrameToStr gives the same for a frame, the query failure for another object, and is cut to
  // 512 characters and to smaller buffers.
  WCHAR buffer[600];
  EXPECT_EQ(std::u16string(FrameToStr(frame, buffer)), expected);
  CComPtr<IUnknown> plain = PlainObject::Make();
  // FrameToStr names the failed query with its code, E_NOINTERFACE, whereas FrameDescToStr
  // describes the same kind of object as a NULL frame with its address.
  EXPECT_EQ(std::u16string(FrameToStr(plain, buffer)),
            corvane::win::Format(u"IQvFrame(0x%08X) QI FAILED hr=0x80004002",
                                 static_cast<DWORD>(reinterpret_cast<uintptr_t>(plain.p))));
  WCHAR small[20];
  // Twenty characters of buffer hold nineteen of text and the terminator.
  EXPECT_EQ(std::u16string(FrameDescToStr(frame, small)), expected.substr(0, 19));
}

TEST_F(FrameText, ObjectsThatAreNoFrames) {
  EXPECT_EQ(Desc(nullptr), u"IQvFrame=NULL (0x00000000)");
  WCHAR buffer[64];
  EXPECT_EQ(std::u16string(FrameToStr(nullptr, buffer)), u"IQvFrame=NULL (0x00000000)");
  CComPtr<IUnknown> plain = PlainObject::Make();
  EXPECT_EQ(Desc(plain),
            corvane::win::Format(u"IQvFrame=NULL (0x%08X)", static_cast<DWORD>(reinterpret_cast<uintptr_t>(plain.p))));
  // An audio-only frame: no picture and no video buffer.
  CComPtr<IQvFrame> sound = MakeFrame(AVProps(eQvCC_Default, 0, 0, 2), 480);
  const std::u16string text = Desc(sound);
  // Only fragments are searched, since the ID and address vary. The frame rate is printed even
  // without a picture, and the default format appears as BI_RGB.
  EXPECT_NE(text.find(u" 0(0)x0(BI_RGB)@25.000p (0:0) 2:48000:16:0(480/"), std::u16string::npos) << Narrow(text);
  EXPECT_NE(text.find(u"V:0x00000000(0)"), std::u16string::npos) << Narrow(text);
  EXPECT_NE(text.find(u"Dt:0(CC:0,0) Obj:0 Str:0"), std::u16string::npos) << Narrow(text);
}

}  // namespace
