// Name and path texts: sanitised names, URL schemes, pipe names, path segments, relative paths,
// and the checks that a path exists or can name a media file or stream.
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/VxNames.h"
#include "Base/VxPathText.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::U16Eq;

// Each unsafe character becomes one '-', with no merging: " [" gives "--". If the last character
// was itself replaced, the whole run of dashes at the end is removed, including dashes that were
// in the input. So "a b(x)" becomes "a-b-x-" and then "a-b-x", while "name-(" becomes "name--" and
// then "name". A colon is kept.
TEST(NameSanitize, ReplacesUnsafeCharactersAndCutsTheTrailingRun) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a b(x)", u"a-b-x"},
      {u"clip [host PID:1](2)", u"clip--host-PID:1--2"},
      {u"a&b;c,d<e>f?g*h'i\"j[k]l{m}n#o\tp\nq\rr", u"a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r"},
      {u"name-", u"name-"},       // the last character was not replaced: nothing is cut
      {u"name-(", u"name"},       // the whole trailing run goes
      {u"((", u""},
      {u"plain", u"plain"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    // The function edits the text in place, so it gets a writable copy instead of the literal.
    std::u16string text = c.in;
    EXPECT_THAT(NameSanitize(text.data()), U16Eq(c.out)) << corvane::test::Narrow(c.in);
  }
  EXPECT_EQ(nullptr, NameSanitize(nullptr));
}

TEST(PathText, SchemesPipesSegmentsAndBlanks) {
  // The lists end with a null pointer, and the result is the position of the matching entry or -1.
  const LPCWSTR list[] = {u"udp", u"rtmp", nullptr};
  const LPCWSTR withEmpty[] = {u"srt", u"", nullptr};
  EXPECT_EQ(1, UrlSchemeIndex(u"RTMP://server/app", list));
  EXPECT_EQ(0, UrlSchemeIndex(u"udp://239.0.0.1:1234", list));
  EXPECT_EQ(-1, UrlSchemeIndex(u"srt://host", list));
  EXPECT_EQ(1, UrlSchemeIndex(u"http://host", withEmpty));  // an empty entry takes any scheme
  EXPECT_EQ(-1, UrlSchemeIndex(u"C:\\x", list));
  EXPECT_EQ(-1, UrlSchemeIndex(u"C:\\x", withEmpty));         // no scheme at all
  // The whole scheme has to match; starting with a listed one is not enough.
  EXPECT_EQ(-1, UrlSchemeIndex(u"rtmpx://a", list));
  EXPECT_EQ(-1, UrlSchemeIndex(nullptr, list));

  EXPECT_TRUE(IsPipeName(u"\\\\.\\pipe\\feed"));
  EXPECT_TRUE(IsPipeName(u"\\\\.\\PIPE\\feed"));
  // One letter short of the prefix, so this also covers text that ends in the middle of the
  // comparison.
  EXPECT_FALSE(IsPipeName(u"\\\\.\\pip"));
  EXPECT_FALSE(IsPipeName(u"C:\\pipe\\feed"));
  EXPECT_FALSE(IsPipeName(nullptr));

  // The cut comes after the first "::" only. Text without that separator, or with a single colon,
  // comes back whole.
  EXPECT_THAT(PathAfterFirstSegment(u"stat::video::fps"), U16Eq(u"video::fps"));
  EXPECT_THAT(PathAfterFirstSegment(u"plain"), U16Eq(u"plain"));
  EXPECT_THAT(PathAfterFirstSegment(u"a:b"), U16Eq(u"a:b"));

  EXPECT_TRUE(StrIsBlank(nullptr));
  EXPECT_TRUE(StrIsBlank(u""));
  EXPECT_TRUE(StrIsBlank(u"   "));
  EXPECT_FALSE(StrIsBlank(u" \t "));  // only U+0020 counts
  EXPECT_FALSE(StrIsBlank(u" x "));
}

TEST(PathText, LocationsOfEveryKind) {
  const struct {
    LPCWSTR text;
    bool scheme, path;
  } cases[] = {
      {u"http://host/a.json", true, false},  {u"File://x", true, false},     {u"a:b://c", false, false},
      {u"C:\\cfg.json", false, true},        {u"c:/cfg.json", false, true},  {u"C:\\", false, false},
      {u"\\\\srv\\x", false, true},          {u"\\\\1x", false, true},       {u"\\\\.x", false, true},
      {u"\\\\-x", false, false},             {u"/etc/cfg.json", false, true}, {u"/", false, false},
      {u"cfg.json", false, false},           {u"{\"a\":1}", false, false},  {u"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.text));
    EXPECT_EQ(c.scheme, StrIsURL(c.text, eStrUrl_Scheme));
    EXPECT_EQ(c.path, StrIsURL(c.text, eStrUrl_Path));
    // Without a kind argument, either kind is enough.
    EXPECT_EQ(c.scheme || c.path, StrIsURL(c.text));
  }
  EXPECT_FALSE(StrIsURL(nullptr));
}

TEST(PathText, RelativePaths) {
  // The common part ends at a separator, and each folder left in the base adds one "..\". For
  // C:\a\d\e.cfg and C:\a\b\c.xml the common part is C:\a\, "d" is left over, and the result is
  // ..\b\c.xml. In the ab/ac row the letters agree up to "C:\a\a", but the cut goes back to
  // "C:\a\", as half a folder name can't be shared.
  struct Case {
    const char16_t* base;
    const char16_t* target;
    const char16_t* relative;  // RelativePathGet's result
    bool made;                 // RelativePathMake rewrites it
  } cases[] = {
      {u"C:\\a\\d\\e.cfg", u"C:\\a\\b\\c.xml", u"..\\b\\c.xml", true},
      {u"C:\\a\\e.cfg", u"C:\\a\\b\\c.xml", u"b\\c.xml", true},
      {u"C:\\a\\x\\y\\e.cfg", u"C:\\a\\b.xml", u"..\\..\\b.xml", true},
      {u"c:/A/e.cfg", u"C:/a/f.xml", u"f.xml", true},  // letters in any case
      {u"C:\\a\\ab\\x", u"C:\\a\\ac\\y", u"..\\ac\\y", true},
      {u"C:\\a\\e.cfg", u"D:\\b\\c.xml", u"D:\\b\\c.xml", false},  // no common folder
      {u"e.cfg", u"e.xml", u"e.xml", false},
      {u"rel\\d\\e.cfg", u"rel\\b\\c.xml", u"..\\b\\c.xml", false},  // the base is not a full path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.base) + " / " + corvane::test::Narrow(c.target));
    char16_t buffer[64] = {};
    EXPECT_THAT(RelativePathGet(c.base, c.target, buffer, 64), U16Eq(c.relative));
    CComBSTR path(c.target);
    // RelativePathMake is stricter than RelativePathGet: with the base rel\d\e.cfg the latter
    // still gives ..\b\c.xml, while the former returns false and leaves the path as it was.
    EXPECT_EQ(c.made, RelativePathMake(path, c.base));
    EXPECT_THAT(static_cast<LPCWSTR>(path), U16Eq(c.made ? c.relative : c.target));
  }
  // With the letter case: the common beginning ends where the case differs.
  char16_t cased[64] = {};
  EXPECT_THAT(RelativePathGet(u"C:\\Show\\main.xml", u"C:\\show\\img\\a.png", cased, 64, true),
              U16Eq(u"..\\show\\img\\a.png"));
  EXPECT_THAT(RelativePathGet(u"C:\\show\\main.xml", u"C:\\show\\img\\a.png", cased, 64, true), U16Eq(u"img\\a.png"));
  char16_t small[4];
  // The size counts characters: ..\b\c.xml needs 10 and a terminator. The answer is null, not a
  // shortened path that would point elsewhere.
  EXPECT_EQ(nullptr, RelativePathGet(u"C:\\a\\d\\e.cfg", u"C:\\a\\b\\c.xml", small, 4));  // does not fit
  EXPECT_EQ(nullptr, RelativePathGet(nullptr, u"x", small, 4));
}

TEST(MediaPathCheck, AcceptsLocationsAndNamesWithAnExtension) {
  struct Case {
    std::u16string text;
    bool ok;
  } cases[] = {
      {u"clip.mp4", true},
      {u"folder\\clip.mov", true},
      {u"C:\\media\\clip", true},  // a full path needs no extension
      {u"\\\\server\\share\\clip", true},
      {u"rtmp://server/app/stream", true},
      {u"clip", false},
      {u"folder.d\\clip", false},  // the extension must be in the last component
      {u".hidden", false},         // a dot as first character is no extension
      {u"clip|x.mp4", false},
      {u"what?.mp4", false},
      {u"a*.mp4", false},
      {u"\"q\".mp4", false},
      {u"<a>.mp4", false},
      {std::u16string(2596, u'a') + u".mp4", true},  // 2600 characters
      {std::u16string(2597, u'a') + u".mp4", false},
  };
  // The message shows at most 40 characters, so a failure in the length rows doesn't print
  // thousands. Those rows put the limit at 2600 characters including the extension: 2596 + 4
  // passes, 2597 + 4 doesn't.
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, MediaPathCheck(c.text.c_str())) << corvane::test::Narrow(c.text.substr(0, 40));
  EXPECT_FALSE(MediaPathCheck(nullptr));
}

TEST(FileExistsCheck, FilesAndFoldersThatExist) {
  const std::filesystem::path dir = corvane::test::MakeTempDir("exists");
  const std::filesystem::path file = dir / "a.txt";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the checks.
  std::ofstream(file) << "x";
  EXPECT_TRUE(FileExistsCheck(corvane::win::ToUtf16(dir.string()).c_str()));
  EXPECT_TRUE(FileExistsCheck(corvane::win::ToUtf16(file.string()).c_str()));
  EXPECT_FALSE(FileExistsCheck(corvane::win::ToUtf16((dir / "missing.txt").string()).c_str()));
  EXPECT_FALSE(FileExistsCheck(u""));
  EXPECT_FALSE(FileExistsCheck(nullptr));
}

}  // namespace
