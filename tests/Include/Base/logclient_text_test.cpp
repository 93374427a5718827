// Text splitting and formatting into new strings.
#include <string>
#include <vector>

#include "Base/VxStrUtil.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

// The segments with null elements shown as "(null)".
std::vector<std::string> Segments(const CSimpleArray<CComBSTR>& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetSize(); ++i) out.push_back(corvane::test::Narrow(list[i].m_str));
  return out;
}

// Each separator ends one segment and the rest of the text is always added, so the count is the
// number of separators plus one. An empty segment before a separator is stored as a null string,
// but an empty rest as an empty one: "a,,b" has "(null)" in the middle, "a," ends in "".
TEST(StrSplit, CutsAtEverySeparator) {
  struct Case {
    const char16_t* text;
    const char16_t* separator;
    bool ignoreCase;
    INT count;
    std::vector<std::string> segments;
  } cases[] = {
      {u"a,,b", u",", false, 3, {"a", "(null)", "b"}},
      {u"a,", u",", false, 2, {"a", ""}},
      {u",a", u",", false, 2, {"(null)", "a"}},
      {u"abc", u",", false, 1, {"abc"}},
      {u"", u",", false, 1, {""}},
      {u"aXb", u"x", false, 1, {"aXb"}},
      {u"aXb", u"x", true, 2, {"a", "b"}},
      {u"10:20::30", u"::", false, 2, {"10:20", "30"}},
      {u" a : b ", u":", false, 2, {" a ", " b "}},  // segments are not trimmed
      {u"a,b", u"", false, 1, {"a,b"}},              // an empty separator occurs nowhere
      {u"aANDbandc", u"and", true, 3, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    CSimpleArray<CComBSTR> list;
    EXPECT_EQ(c.count, StrSplit(c.text, c.separator, list, c.ignoreCase)) << corvane::test::Narrow(c.text);
    EXPECT_EQ(c.segments, Segments(list)) << corvane::test::Narrow(c.text);
  }
}

// The result counts the segments of this call, not the list: the second call returns 3 although
// the list then holds 5. A null text or separator gives -1 and leaves the list as it was.
TEST(StrSplit, AppendsToTheListAndRefusesNullTexts) {
  CSimpleArray<CComBSTR> list;
  EXPECT_EQ(2, StrSplit(u"x;y", u";", list, false));
  EXPECT_EQ(3, StrSplit(u"1;2;3", u";", list, false));
  EXPECT_EQ((std::vector<std::string>{"x", "y", "1", "2", "3"}), Segments(list));
  EXPECT_EQ(-1, StrSplit(nullptr, u";", list, false));
  EXPECT_EQ(-1, StrSplit(u"a;b", nullptr, list, false));
  EXPECT_EQ(5, list.GetSize());
}

// 1000 separators give 1001 segments, the last being the empty rest after the final comma.
TEST(StrSplit, ManySegmentsGrowTheList) {
  std::u16string text;
  for (int i = 0; i < 1000; ++i) text += u"p,";
  CSimpleArray<CComBSTR> list;
  EXPECT_EQ(1001, StrSplit(text.c_str(), u",", list, false));
  ASSERT_EQ(1001, list.GetSize());
  EXPECT_THAT(list[999].m_str, U16Eq(u"p"));
  EXPECT_THAT(list[1000].m_str, U16Eq(u""));
}

// The positions are a = 0, B = 1, null = 2, b = 3 and B = 4, so looking for "B" must stop at 1 and
// not reach 4.
TEST(StrSplit, FindGivesTheFirstEqualTextWithCase) {
  CSimpleArray<CComBSTR> list;
  StrSplit(u"a,B,,b,B", u",", list, false);
  EXPECT_EQ(1, list.Find(CComBSTR(u"B")));
  EXPECT_EQ(3, list.Find(CComBSTR(u"b")));
  EXPECT_EQ(2, list.Find(CComBSTR(u"")));  // an empty segment is a null text, equal to the empty one
  EXPECT_EQ(-1, list.Find(CComBSTR(u"c")));
  EXPECT_EQ(-1, list.Find(CComBSTR(u"a,B")));
}

// One string is used throughout, so every call must replace the earlier text, whether the new one
// is longer or shorter.
TEST(BstrFormat, GivesAStringOfExactlyTheFormattedLength) {
  CComBSTR text(u"old");
  BstrFormat(text, u"_vxlogp7_lock_rdrTVaf14_%u", 4412u);
  EXPECT_THAT(text.m_str, U16Eq(u"_vxlogp7_lock_rdrTVaf14_4412"));
  // 24 characters of fixed text and the 4 digits of 4412.
  EXPECT_EQ(28u, text.Length());
  BstrFormat(text, u"%ws_%u_%ws", u"1200_VxServer.exe", 4412u, u"Corvane.Playlist.x64.dll");
  EXPECT_THAT(text.m_str, U16Eq(u"1200_VxServer.exe_4412_Corvane.Playlist.x64.dll"));
  const std::u16string big(5000, u'z');
  // 8 characters of prefix and 5000 of text: the result is not bound to a small fixed buffer.
  BstrFormat(text, u"TraceCH_%ws", big.c_str());
  EXPECT_EQ(5008u, text.Length());
  // An empty result is still an allocated string, not a null one.
  BstrFormat(text, u"");
  ASSERT_NE(nullptr, text.m_str);
  EXPECT_EQ(0u, text.Length());
}

}  // namespace
