// Cutting property paths into segments.
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "support/Support.h"

namespace {

using corvane::test::Narrow;
using XMLParse::PropsPathSegmentParse;
using XMLParse::PropsPathSplit;
using XMLParse::SPathSegment;

// Checks how a property path is cut at "::" into segments, each a name with either a number or an
// id text taken from its bracketed selector. The table test holds the expected result of each path
// as Seg values and compares them field by field with what PropsPathSplit appends; the other tests
// pin pointer positions, return values and the null and empty cases. Parsed segments hold pointers
// and lengths into the caller's path, not copies, so the path must outlive them and their text
// must be read by length.
struct Seg {
  std::u16string name;
  INT index;
  const char16_t* id;  // null: no id text
};

struct SplitCase {
  const char16_t* path;
  std::vector<Seg> segments;
};

// Builds the text shown on a failure; "input[2]::name" gives "[input #2][name #0]". The views take
// the stored lengths because a segment's text runs on into the rest of the path.
std::string Describe(const std::vector<SPathSegment>& got) {
  std::string out;
  for (const auto& s : got) {
    out += "[" + Narrow(std::u16string_view(s.pszName, static_cast<size_t>(s.nNameLen))) + " #" +
           std::to_string(s.nIndex);
    if (s.pszId) out += " id=" + Narrow(std::u16string_view(s.pszId, static_cast<size_t>(s.nIdLen)));
    out += "]";
  }
  return out;
}

TEST(PathsSplit, SegmentTable) {
  const SplitCase cases[] = {
      {u"a::b::c", {{u"a", 0, nullptr}, {u"b", 0, nullptr}, {u"c", 0, nullptr}}},
      {u"packer.sync", {{u"packer.sync", 0, nullptr}}},
      {u"object::stat.debug", {{u"object", 0, nullptr}, {u"stat.debug", 0, nullptr}}},
      {u"a:b::c", {{u"a:b", 0, nullptr}, {u"c", 0, nullptr}}},  // one ':' is a name character
      {u"x[1]", {{u"x", 1, nullptr}}},
      {u"x[]", {{u"x", 0, nullptr}}},
      {u"x[0]", {{u"x", 0, nullptr}}},
      {u"x[010]", {{u"x", 8, nullptr}}},  // a leading 0 reads octal
      {u"x[123456]", {{u"x", 123456, nullptr}}},
      {u"x[1234567]", {{u"x", 0, u"1234567"}}},  // seven digits are an id
      {u"x[-1]", {{u"x", 0, u"-1"}}},
      {u"input[2]::name", {{u"input", 2, nullptr}, {u"name", 0, nullptr}}},
      {u"scene[intro]::x", {{u"scene", 0, u"intro"}, {u"x", 0, nullptr}}},
      {u"x[a b]::y[3]::z", {{u"x", 0, u"a b"}, {u"y", 3, nullptr}, {u"z", 0, nullptr}}},
      {u"[intro]", {{u"", 0, u"intro"}}},
      {u"a[b]cd::e", {{u"a[b]cd", 0, nullptr}, {u"e", 0, nullptr}}},  // brackets inside a name
      {u"a[b]c", {{u"a[b]c", 0, nullptr}}},
      {u"a::", {{u"a", 0, nullptr}, {u"", 0, nullptr}}},
      {u"::a", {{u"", 0, nullptr}, {u"a", 0, nullptr}}},
      {u"x[1]::", {{u"x", 1, nullptr}, {u"", 0, nullptr}}},
      // A selector's last character goes: the ']' of a closed one, the last of an unclosed one.
      {u"x[abc", {{u"x", 0, u"ab"}}},
      {u"x[abc::d", {{u"x", 0, u"ab"}, {u"d", 0, nullptr}}},
      {u"x[ab]c::y", {{u"x", 0, u"ab]"}, {u"y", 0, nullptr}}},
      {u"x[ab]:c", {{u"x", 0, u"ab]:"}}},
      {u"x[12", {{u"x", 12, nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    std::vector<SPathSegment> got;
    // Both counts are asserted, not just expected, because the loop below indexes the wanted
    // segments by the size of the result.
    ASSERT_EQ(static_cast<INT>(c.segments.size()), PropsPathSplit(c.path, got)) << Describe(got);
    ASSERT_EQ(c.segments.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Seg& want = c.segments[i];
      EXPECT_EQ(want.name, std::u16string_view(got[i].pszName, static_cast<size_t>(got[i].nNameLen)))
          << Describe(got);
      EXPECT_EQ(want.index, got[i].nIndex) << Describe(got);
      if (want.id) {
        // Stops before a view is built from a null pointer with a length.
        ASSERT_NE(nullptr, got[i].pszId) << Describe(got);
        EXPECT_EQ(std::u16string_view(want.id), std::u16string_view(got[i].pszId, static_cast<size_t>(got[i].nIdLen)));
      } else {
        EXPECT_EQ(nullptr, got[i].pszId) << Describe(got);
        EXPECT_EQ(0, got[i].nIdLen);
      }
    }
  }
}

TEST(PathsSplit, SegmentsPointIntoThePathAndAppend) {
  const char16_t* path = u"rows::row[id7]::width";
  std::vector<SPathSegment> got(1);  // existing entries stay
  EXPECT_EQ(3, PropsPathSplit(path, got));
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(path, got[1].pszName);
  // Offsets count from the path's start: "rows::" is 6 characters, "row[" brings the id to 10, and
  // "id7]::" brings "width" to 16.
  EXPECT_EQ(path + 6, got[2].pszName);
  EXPECT_EQ(path + 10, got[2].pszId);
  EXPECT_EQ(path + 16, got[3].pszName);
}

TEST(PathsSplit, EmptyOrNullPathHasNoSegments) {
  std::vector<SPathSegment> got;
  EXPECT_EQ(0, PropsPathSplit(nullptr, got));
  EXPECT_EQ(0, PropsPathSplit(u"", got));
  EXPECT_TRUE(got.empty());
}

TEST(PathsSplit, SegmentParseReturnsTheSeparator) {
  // Junk start values show that outputs are really written: a numeric selector must also clear the
  // id pointer and its length.
  INT nameLen = -5, index = -5, idLen = -5;
  LPCWSTR id = u"junk";
  const char16_t* text = u"item[3]::rest";
  // "item[3]" is 7 characters, so the result points at the first ':' of the separator, not at
  // "rest".
  EXPECT_EQ(text + 7, PropsPathSegmentParse(text, &nameLen, &index, &id, &idLen));
  EXPECT_EQ(4, nameLen);
  EXPECT_EQ(3, index);
  EXPECT_EQ(nullptr, id);
  EXPECT_EQ(0, idLen);

  const char16_t* byId = u"scene[Intro]";
  // A null result marks the last segment, so a caller can stop there.
  EXPECT_EQ(nullptr, PropsPathSegmentParse(byId, &nameLen, &index, &id, &idLen));
  EXPECT_EQ(5, nameLen);
  EXPECT_EQ(byId + 6, id);
  EXPECT_EQ(5, idLen);

  // Outputs are optional; a null text is an empty last segment.
  EXPECT_EQ(text + 7, PropsPathSegmentParse(text, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, PropsPathSegmentParse(nullptr, &nameLen, &index, &id, &idLen));
  EXPECT_EQ(0, nameLen);
  EXPECT_EQ(nullptr, id);
}

}  // namespace
