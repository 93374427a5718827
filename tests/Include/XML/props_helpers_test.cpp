// Key path, list and option splitting, the "buffers" finder, list lookup and the video record merge.
#include <string>
#include <vector>

#include "Devices/VxPropsOptions.h"
#include "DirectX/VxPropsHelper.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

using corvane::test::U16Eq;

namespace {

// The entries of an array, a null entry shown as "(null)".
std::vector<std::u16string> Entries(const CBStrArray& list) {
  std::vector<std::u16string> out;
  // A null entry needs its own text, since a string can't be built from a null pointer; the tests
  // below rely on telling a null entry from an empty one.
  for (INT i = 0; i < list.Count(); ++i) out.push_back(list[i] ? std::u16string(list[i]) : u"(null)");
  return out;
}

using Parts = std::vector<std::u16string>;

}  // namespace

// An empty piece between separators becomes a null entry, while nothing is added after a trailing
// separator: "::" gives one null entry, not two. PropsPathSplit differs here, as it reports an
// empty last segment for "a::".
TEST(PropsHelpers, SplitKeyPathCutsAtEverySeparator) {
  struct Case {
    const char16_t* key;
    HRESULT hr;
    Parts parts;
  } cases[] = {
      {u"a::b::c", S_OK, {u"a", u"b", u"c"}},
      {u"a::::b", S_OK, {u"a", u"(null)", u"b"}},
      {u"::", S_OK, {u"(null)"}},
      {u"name", S_OK, {u"name"}},
      {u"a:b", S_OK, {u"a:b"}},
      {u"packer.sync", S_OK, {u"packer.sync"}},
      {u"", S_FALSE, {}},
  };
  for (const Case& c : cases) {
    CBStrArray list;
    EXPECT_HR(c.hr, VxPropsHelper::SplitKeyPath(c.key, list)) << corvane::test::Narrow(c.key);
    EXPECT_EQ(c.parts, Entries(list)) << corvane::test::Narrow(c.key);
  }
  CBStrArray list;
  EXPECT_HR(E_INVALIDARG, VxPropsHelper::SplitKeyPath(nullptr, list));
  // Appending to a list that holds entries already: an empty key still finds entries.
  list.AddCopy(u"x", 1, true);
  EXPECT_HR(S_OK, VxPropsHelper::SplitKeyPath(u"", list));
  EXPECT_EQ(1, list.Count());
}

TEST(PropsHelpers, JoinKeyPathKeepsTheSeparatorsOfEmptyEntries) {
  CBStrArray list;
  CComBSTR joined;
  EXPECT_HR(E_INVALIDARG, VxPropsHelper::JoinKeyPath(list, &joined));
  // The list is still empty here, so the missing output is reported ahead of the empty list.
  EXPECT_HR(E_POINTER, VxPropsHelper::JoinKeyPath(list, nullptr));

  list.AddCopy(u"a", 1, true);
  list.AddCopy(nullptr, 0, true);
  list.AddCopy(u"b", 1, true);
  ASSERT_HR(S_OK, VxPropsHelper::JoinKeyPath(list, &joined));
  // The null entry adds no text but keeps its place between two separators: "a", "::", nothing,
  // "::", "b".
  EXPECT_THAT(joined.m_str, U16Eq(u"a::::b"));

  // Split and join are inverse for keys without a trailing separator.
  for (const char16_t* key : {u"x::y::z", u"x::::z", u"single"}) {
    // A fresh list for each key, because SplitKeyPath appends and would join this key onto the one
    // before.
    CBStrArray parts;
    VxPropsHelper::SplitKeyPath(key, parts);
    CComBSTR back;
    ASSERT_HR(S_OK, VxPropsHelper::JoinKeyPath(parts, &back));
    EXPECT_THAT(back.m_str, U16Eq(key));
  }

  CBStrArray empty;
  // One null entry is not an empty list: the join succeeds with no text. Splitting "::" gives this
  // same list, so a trailing separator is lost on the way back.
  empty.AddCopy(nullptr, 0, true);
  CComBSTR none;
  EXPECT_HR(S_OK, VxPropsHelper::JoinKeyPath(empty, &none));
  EXPECT_EQ(nullptr, none.m_str);
}

// SplitList takes a run of blanks, commas and semicolons as one cut, so "c ,; d" gives two
// entries; a leading run leaves one null entry and a trailing run adds nothing. SplitOptions cuts
// only at '|' and keeps blanks; "a||b|" drops both the empty middle part and the empty end, but
// "|a" keeps its empty first part.
TEST(PropsHelpers, SplitListAndSplitOptions) {
  struct Case {
    const char16_t* text;
    Parts list;     // SplitList
    Parts options;  // SplitOptions
  } cases[] = {
      {u"one, two;three", {u"one", u"two", u"three"}, {u"one, two;three"}},
      {u" lead", {u"(null)", u"lead"}, {u" lead"}},
      {u",a, b", {u"(null)", u"a", u"b"}, {u",a, b"}},
      {u"a\tb\r\nc ,; d", {u"a", u"b", u"c", u"d"}, {u"a\tb\r\nc ,; d"}},
      {u"a|b|c", {u"a|b|c"}, {u"a", u"b", u"c"}},
      {u"a||b|", {u"a||b|"}, {u"a", u"b"}},
      {u"|a", {u"|a"}, {u"", u"a"}},
      {u"x y|z", {u"x", u"y|z"}, {u"x y", u"z"}},  // parts are not trimmed
      {u"trailing, ", {u"trailing"}, {u"trailing, "}},
  };
  for (const Case& c : cases) {
    CBStrArray list;
    EXPECT_HR(S_OK, VxPropsHelper::SplitList(c.text, list));
    EXPECT_EQ(c.list, Entries(list)) << corvane::test::Narrow(c.text);
    CBStrArray options;
    EXPECT_HR(S_OK, VxPropsHelper::SplitOptions(c.text, options));
    EXPECT_EQ(c.options, Entries(options)) << corvane::test::Narrow(c.text);
  }
  // An option list's empty part is an empty string, not a missing one.
  CBStrArray options;
  VxPropsHelper::SplitOptions(u"|a", options);
  ASSERT_NE(nullptr, options[0]);

  for (const char16_t* bad : {static_cast<const char16_t*>(nullptr), u""}) {
    CBStrArray list;
    // The entry put in beforehand shows that a rejected text leaves the list as it was.
    list.AddCopy(u"kept", 4, true);
    EXPECT_HR(E_INVALIDARG, VxPropsHelper::SplitList(bad, list));
    EXPECT_HR(E_INVALIDARG, VxPropsHelper::SplitOptions(bad, list));
    EXPECT_EQ(Parts{u"kept"}, Entries(list));
  }
  for (char16_t c : {u' ', u'\t', u'\r', u'\n', u',', u';'}) EXPECT_TRUE(VxPropsHelper::IsListSeparator(c));
  // The terminator must not count as a separator, or a loop skipping separators could run past the
  // end of the text. '|' and ':' stay out so that option lists and key paths are not cut here.
  for (char16_t c : {u'|', u':', u'a', u'\0', u'\x3000'}) EXPECT_FALSE(VxPropsHelper::IsListSeparator(c));
}

// Enough entries to make the storage grow many times, after which the count and the last entry
// must still be right. An index outside the list, on either side, reads as null.
TEST(PropsHelpers, StringArrayGrowsByDoubling) {
  CBStrArray list;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(list.AddCopy(u"entry", 5, true));
  EXPECT_EQ(1000, list.Count());
  EXPECT_THAT(list[999], U16Eq(u"entry"));
  EXPECT_EQ(nullptr, list[1000]);
  EXPECT_EQ(nullptr, list[-1]);
  list.Clear();
  EXPECT_EQ(0, list.Count());
}

// The name matches in any case, and blanks around "=" and an opening quote are skipped. The result
// points into the given text and runs to its end, closing quote included, so the caller must find
// where the value stops.
TEST(PropsHelpers, BuffersValueFind) {
  const char16_t* quoted = u"x=1 BUFFERS  =  'min=2 max=8'";
  const char16_t* found = BuffersValueFind(quoted);
  ASSERT_NE(nullptr, found);
  EXPECT_THAT(found, U16Eq(u"min=2 max=8'"));

  const char16_t* bare = u"buffers=4 other=1";
  // "buffers=" is 8 characters, so the value starts at offset 8; text after the value is not cut
  // off.
  EXPECT_EQ(bare + 8, BuffersValueFind(bare));
  EXPECT_EQ(nullptr, BuffersValueFind(u"buffers 4"));
  EXPECT_EQ(nullptr, BuffersValueFind(u"buffer=4"));
  EXPECT_EQ(nullptr, BuffersValueFind(u""));
  EXPECT_EQ(nullptr, BuffersValueFind(nullptr));
  // The end of the text after "=" gives the (empty) rest, never a read past it.
  const char16_t* cut = u"buffers= ";
  EXPECT_EQ(cut + 9, BuffersValueFind(cut));
}

TEST(PropsHelpers, StrListIndex) {
  // The list carries no length; the closing null entry ends the search. Since 0 is a valid match,
  // callers must compare with -1 rather than test for zero.
  const LPCWSTR list[] = {u"disabled", u"Enabled", u"mix", nullptr};
  EXPECT_EQ(1, StrListIndex(list, u"ENABLED"));
  EXPECT_EQ(0, StrListIndex(list, u"disabled"));
  EXPECT_EQ(-1, StrListIndex(list, u"other"));
  EXPECT_EQ(-1, StrListIndex(list, nullptr));
  EXPECT_EQ(-1, StrListIndex(nullptr, u"mix"));
}

namespace {

// Makes a record whose aspect and scale fields are zero, meaning not given to the merge. The
// format starts at a value other than eVxVF_Custom so that a switch to it can be seen.
VX_VID_PROPS Props(eVxInterlace interlace, double rate, eQvCC fcc) {
  VX_VID_PROPS p{};
  p.eVideoFormat = static_cast<eVxVideoFormat>(7);
  p.eInterlace = interlace;
  p.dblRate = rate;
  p.fccType = fcc;
  return p;
}

}  // namespace

// Inverse swaps the two field orders and leaves a progressive target as it is, yet still returns
// bit 0x1. That bit therefore doesn't prove a change; only a changed interlace turns the format
// into eVxVF_Custom. A default or progressive source leaves an interlaced target alone.
TEST(PropsHelpers, VideoPropsMergeInterlace) {
  struct Case {
    eVxInterlace target;
    double targetRate;
    eVxInterlace source;
    eVxInterlace expected;
    INT bits;
    bool custom;  // the format became eVxVF_Custom
  } cases[] = {
      {eVxI_Field2First, 25, eVxI_Inverse, eVxI_Field1First, 0x1, true},
      {eVxI_Field1First, 25, eVxI_Inverse, eVxI_Field2First, 0x1, true},
      {eVxI_Progressive, 25, eVxI_Inverse, eVxI_Progressive, 0x1, false},
      {eVxI_Progressive, 50, eVxI_OneField, eVxI_Field1First, 0x1, true},
      {eVxI_Progressive, 50, eVxI_Field1First, eVxI_Progressive, 0, false},
      {eVxI_Progressive, 25, eVxI_Field2First, eVxI_Field2First, 0x1, true},
      {eVxI_Field1First, 25, eVxI_Progressive, eVxI_Field1First, 0, false},
      {eVxI_Field1First, 25, eVxI_Default, eVxI_Field1First, 0, false},
  };
  for (const Case& c : cases) {
    VX_VID_PROPS target = Props(c.target, c.targetRate, eQvCC_UYVY);
    // Rate 0 and an equal pixel format keep the other parts of the merge quiet, so the returned
    // bits come from the interlace alone.
    const VX_VID_PROPS source = Props(c.source, 0, eQvCC_UYVY);
    EXPECT_EQ(c.bits, VideoPropsMerge(&target, &source)) << c.target << " <- " << c.source;
    EXPECT_EQ(c.expected, target.eInterlace) << c.target << " <- " << c.source;
    EXPECT_EQ(c.custom, target.eVideoFormat == eVxVF_Custom) << c.target << " <- " << c.source;
  }
}

TEST(PropsHelpers, VideoPropsMergeFieldsAndPixelFormats) {
  VX_VID_PROPS target = Props(eVxI_Progressive, 25, eQvCC_RGB32);
  VX_VID_PROPS source = Props(eVxI_Default, 0, eQvCC_ARGB32);
  // A pixel format is taken only for certain pairs: ARGB32 over RGB32 returns 0x10 and HDYC over
  // UYVY 0x20, while NV12 over RGB32 is ignored and returns 0. Taking ARGB32 does not make the
  // video format custom.
  EXPECT_EQ(0x10, VideoPropsMerge(&target, &source));
  EXPECT_EQ(eQvCC_ARGB32, target.fccType);
  EXPECT_NE(eVxVF_Custom, target.eVideoFormat);

  // Both records are rebuilt before each step, since the merge writes into the target and earlier
  // results would carry over.
  target = Props(eVxI_Progressive, 25, eQvCC_RGB32);
  source = Props(eVxI_Default, 0, eQvCC_NV12);
  EXPECT_EQ(0, VideoPropsMerge(&target, &source));
  EXPECT_EQ(eQvCC_RGB32, target.fccType);

  target = Props(eVxI_Progressive, 25, eQvCC_UYVY);
  source = Props(eVxI_Default, 0, eQvCC_HDYC);
  EXPECT_EQ(0x20, VideoPropsMerge(&target, &source));
  EXPECT_EQ(eQvCC_HDYC, target.fccType);

  target = Props(eVxI_Progressive, 25, eQvCC_NV12);
  source = Props(eVxI_Default, 59.94, eQvCC_UYVY);
  source.nAspectX = 16;
  source.nAspectY = 9;
  source.eScaleType = static_cast<eVxScaleType>(2);
  // Rate, aspect and scale type are all taken in one call and their bits add up to 0xE. The
  // differing pixel format is not taken and adds no bit.
  EXPECT_EQ(0x2 | 0x4 | 0x8, VideoPropsMerge(&target, &source));
  EXPECT_EQ(16, target.nAspectX);
  EXPECT_EQ(9, target.nAspectY);
  EXPECT_EQ(2, target.eScaleType);
  EXPECT_EQ(59.94, target.dblRate);
  EXPECT_EQ(eVxVF_Custom, target.eVideoFormat);
  EXPECT_EQ(eQvCC_NV12, target.fccType);

  // Only one aspect part given: nothing taken.
  target = Props(eVxI_Progressive, 25, eQvCC_NV12);
  source = Props(eVxI_Default, 0, eQvCC_NV12);
  source.nAspectX = 4;
  EXPECT_EQ(0, VideoPropsMerge(&target, &source));
  EXPECT_EQ(0, target.nAspectX);

  // A missing target is an error, a missing source just means nothing to merge. As -1 has every
  // bit set, check the sign before testing single bits.
  EXPECT_EQ(-1, VideoPropsMerge(nullptr, &source));
  EXPECT_EQ(0, VideoPropsMerge(&target, nullptr));
}

TEST(PropsHelpers, VidPropsFccKnown) {
  VX_VID_PROPS p = Props(eVxI_Progressive, 25, eQvCC_NV12);
  EXPECT_TRUE(VidPropsFccKnown(&p));
  // A value cast from outside the known codes must give false, as must a missing record.
  p.fccType = static_cast<eQvCC>(0x12345678);
  EXPECT_FALSE(VidPropsFccKnown(&p));
  EXPECT_FALSE(VidPropsFccKnown(nullptr));
}

// Walks one key through three states: absent, set to "TRUE", and set to an empty text. Null
// matches only the absent state.
TEST(PropsHelpers, TextEqualityIgnoresCaseAndAnAbsentValueEqualsOnlyNull) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
  EXPECT_TRUE(PropsTextEqualI(root.Peek(), u"object::active_frc.force", nullptr));
  EXPECT_FALSE(PropsTextEqualI(root.Peek(), u"object::active_frc.force", u"true"));
  XMLParse::PropsStringSet(root, u"object::active_frc.force", u"TRUE", true, false);
  EXPECT_TRUE(PropsTextEqualI(root.Peek(), u"object::active_frc.force", u"true"));
  EXPECT_FALSE(PropsTextEqualI(root.Peek(), u"object::active_frc.force", u"video"));
  EXPECT_FALSE(PropsTextEqualI(root.Peek(), u"object::active_frc.force", nullptr));
  XMLParse::PropsStringSet(root, u"object::active_frc.force", u"", true, false);
  // Setting an empty text stores the attribute instead of removing it, so the key now equals an
  // empty text.
  EXPECT_TRUE(PropsTextEqualI(root.Peek(), u"object::active_frc.force", u""));
}
