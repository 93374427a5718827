/*
 * Table-driven checks of the path helpers: telling absolute from relative, combining a relative
 * path with a base, splitting names and URLs, and listing folders. Expected strings are UTF-16,
 * and Narrow turns them into readable text for failure messages. The string tests need no disk,
 * while the listing test builds a real temporary folder and deletes it at the end. Several helpers
 * change a CComBSTR in place or append to a list, so the order of calls within a test matters.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Base/VxPaths.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::Narrow;
using corvane::test::U16Eq;

TEST(Paths, IsAbsoluteKnowsUrlsDrivesNetworkPathsAndTheFileSystemRoot) {
  // Neighbouring rows mark the limits. A drive needs something after its slash, so "c:\x" is
  // absolute but "c:\" is not. One leading "/" is the file system root, yet a second slash or
  // backslash after it makes the path relative again.
  struct Case {
    const char16_t* text;
    bool absolute;
  } cases[] = {
      {u"http://host/a", true}, {u"rtmp://x", true}, {u"c:\\x", true},      {u"C:/x", true},
      {u"\\\\server\\share", true}, {u"\\\\.\\pipe", true}, {u"\\\\_x\\y", false}, {u"abc", false},
      {u"c:\\", false},         {u"dir\\file", false}, {u"1:\\x", false},     {u"", false},
      {u"/usr/lib/x.so", true}, {u"/", true},           {u"//host/x", false}, {u"/\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.absolute, PathIsAbsolute(c.text)) << Narrow(c.text);
  EXPECT_FALSE(PathIsAbsolute(nullptr));
}

TEST(Paths, CombineUrlResolvesAgainstTheBaseFolder) {
  // The base loses its file name first, then each ".." drops one folder: from C:\a\b\list.xml,
  // "../../clip.mov" leaves C:\a\b, then C:\a, and gives C:\clip.mov. Leading slashes of the
  // relative part are skipped, so a part made of nothing but slashes has no result.
  struct Case {
    const char16_t* base;
    const char16_t* relative;
    const char16_t* expected;  // null: no result
  } cases[] = {
      {u"C:\\a\\b\\list.xml", u"..\\clip.mov", u"C:\\a\\clip.mov"},
      {u"C:\\a\\b\\list.xml", u"../../clip.mov", u"C:\\clip.mov"},
      {u"C:\\a\\b\\list.xml", u"clip.mov", u"C:\\a\\b\\clip.mov"},
      {u"C:\\a\\b\\list.xml", u"\\/sub\\clip.mov", u"C:\\a\\b\\sub\\clip.mov"},
      {u"C:\\x.xml", u"..\\clip.mov", u"..\\clip.mov"},  // climbs above the base
      {u"http://h/p/q.xml", u"r.mp4", u"http://h/p/r.mp4"},
      {u"C:\\a\\x.xml", u"d:\\y.mov", u"d:\\y.mov"},
      {u"C:\\a\\x.xml", u"\\\\/", nullptr},
      {u"C:\\a\\x.xml", u"..\\", nullptr},
      {u"C:\\a\\x.xml", u"", nullptr},
      {u"a\\x.xml", u"clip.mov", nullptr},  // a relative base
  };
  for (const auto& c : cases) {
    // The preset text shows that a call without a result leaves the output alone instead of
    // clearing it.
    CComBSTR out(u"untouched");
    const BSTR result = PathCombineURL(c.base, c.relative, out);
    if (!c.expected) {
      EXPECT_EQ(nullptr, result) << Narrow(c.base) << " + " << Narrow(c.relative);
      EXPECT_THAT(out.m_str, U16Eq(u"untouched"));
    } else {
      // This compares pointers: the returned string is the one held by out, not a second copy, so
      // it must not be freed separately.
      EXPECT_EQ(out.m_str, result);
      EXPECT_THAT(result, U16Eq(c.expected)) << Narrow(c.base) << " + " << Narrow(c.relative);
    }
  }
  CComBSTR out;
  EXPECT_EQ(nullptr, PathCombineURL(nullptr, u"a", out));
  EXPECT_EQ(nullptr, PathCombineURL(u"C:\\a\\b", nullptr, out));
}

TEST(Paths, MakeAbsoluteReplacesOnlyRelativePaths) {
  CComBSTR path(u"..\\clip.mov");
  EXPECT_TRUE(PathMakeAbsolute(path, u"C:\\a\\b\\list.xml"));
  EXPECT_THAT(path.m_str, U16Eq(u"C:\\a\\clip.mov"));
  // FALSE here means there was nothing to do; the other drive's base has no influence on a path
  // that is already absolute.
  EXPECT_FALSE(PathMakeAbsolute(path, u"D:\\z\\q.xml"));  // already absolute
  EXPECT_THAT(path.m_str, U16Eq(u"C:\\a\\clip.mov"));
  CComBSTR other(u"clip.mov");
  EXPECT_FALSE(PathMakeAbsolute(other, nullptr));
  // TRUE tells that a relative path met a non-null base, not that the path is absolute now. A
  // caller that needs certainty has to test the path again.
  EXPECT_TRUE(PathMakeAbsolute(other, u"relative\\base"));  // combining gives nothing: unchanged
  EXPECT_THAT(other.m_str, U16Eq(u"clip.mov"));
}

TEST(Paths, FileNameExtensionAndDecorations) {
  // A dot counts as an extension only after the last separator and not as the first character of
  // the name, hence none for "dir.d\file" or ".profile". A slash outranks a colon: "a\b:c" yields
  // "b:c", while "x:y:z.q", which has no slash, is cut at its last colon.
  struct Case {
    const char16_t* text;
    const char16_t* ext;
    const char16_t* name;
  } cases[] = {
      {u"C:\\dir\\a.dll", u".dll", u"a.dll"},   {u"C:\\dir.d\\file", u"", u"file"},
      {u".profile", u"", u".profile"},          {u"a/b.tar.gz", u".gz", u"b.tar.gz"},
      {u"C:file", u"", u"file"},                {u"a\\b:c", u"", u"b:c"},
      {u"x:y:z.q", u".q", u"z.q"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(PathFindExt(c.text), U16Eq(c.ext)) << Narrow(c.text);
    EXPECT_THAT(PathFindFileNameW2(c.text), U16Eq(c.name)) << Narrow(c.text);
  }
  const char16_t* empty = u"";
  // For an empty path the result points at the input itself, not at some other empty string.
  EXPECT_EQ(empty, PathFindExt(empty));
  EXPECT_EQ(nullptr, PathFindFileNameW2(static_cast<LPCWSTR>(nullptr)));

  CComBSTR module(u"C:\\dir\\a.dll");
  EXPECT_THAT(PathInsertWildcard(module).m_str, U16Eq(u"C:\\dir\\a*.dll"));
  // This builds on the string left by the call before: a.dll became a*.dll, and now the prefix
  // goes in front of the name, behind the folder.
  EXPECT_THAT(PathInsertMakerPrefix(module).m_str, U16Eq(u"C:\\dir\\Corvane.a*.dll"));
  CComBSTR none;
  EXPECT_EQ(nullptr, PathInsertWildcard(none).m_str);
}

TEST(Paths, UrlSplitSchemeMatchesTheWantedScheme) {
  CComBSTR scheme, rest;
  EXPECT_TRUE(UrlSplitScheme(u"RTMP://host/app", u"rtmp", &scheme, &rest));
  EXPECT_THAT(scheme.m_str, U16Eq(u"rtmp"));
  EXPECT_THAT(rest.m_str, U16Eq(u"host/app"));
  // Both output pointers may be null when just the yes or no is of interest.
  EXPECT_FALSE(UrlSplitScheme(u"RTMP://host/app", u"udp", nullptr, nullptr));
  EXPECT_TRUE(UrlSplitScheme(u"udp://1.2.3.4:5", u"", &scheme, nullptr));
  EXPECT_THAT(scheme.m_str, U16Eq(u"udp"));
  EXPECT_FALSE(UrlSplitScheme(u"C:\\file", nullptr, &scheme, &rest));
}

TEST(Paths, ListFilesOfADirectoryOrAMask) {
  const auto dir = corvane::test::MakeTempDir("paths");
  // The subfolder must not turn up in the results; the counts below cover plain files.
  std::filesystem::create_directory(dir / "sub");
  for (const char* name : {"a.dll", "b.dll", "c.txt"}) std::ofstream(dir / name) << "x";
  const std::u16string base = corvane::win::ToUtf16(dir.string());

  std::vector<CComBSTR> list;
  list.emplace_back(u"kept");
  // The return value is the size of the list afterwards, not the number of files added: 1 kept
  // entry + 3 files = 4.
  ASSERT_EQ(4, PathListFiles(base.c_str(), list));  // no trailing slash: dir + "\" + name
  std::vector<std::u16string> names;
  for (size_t i = 1; i < list.size(); ++i) names.emplace_back(list[i].m_str);
  // A directory is read in no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::u16string>{base + u"\\a.dll", base + u"\\b.dll", base + u"\\c.txt"}), names);
  EXPECT_THAT(list[0].m_str, U16Eq(u"kept"));

  list.clear();
  EXPECT_EQ(2, PathListFiles((base + u"/*.dll").c_str(), list));
  // Comparing size + 1 characters takes in the separator: the "/" written in the mask has to
  // survive in each result.
  for (const auto& file : list) EXPECT_EQ(0, wcsncmp(file.m_str, (base + u"/").c_str(), base.size() + 1));
  list.clear();
  EXPECT_EQ(0, PathListFiles((base + u"/nothing*.dll").c_str(), list));  // a mask without a match
  EXPECT_EQ(0, PathListFiles((base + u"/a.dll").c_str(), list));         // a plain file
  EXPECT_EQ(0, PathListFiles((base + u"/missing/x*").c_str(), list));
  EXPECT_EQ(0, PathListFiles(u"", list));
  EXPECT_EQ(3, PathListFiles((base + u"/").c_str(), list));  // a trailing slash is kept
  for (const auto& file : list) EXPECT_EQ(0, wcsncmp(file.m_str, (base + u"/").c_str(), base.size() + 1));
  list.clear();
  EXPECT_EQ(2, PathListFiles((base + u"\\*.DLL").c_str(), list));  // masks match without regard to case
  std::filesystem::remove_all(dir);
}

}  // namespace
