// The local files of a writer's target, the symbolic links among them and the write roots they
// must lie in.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/VxWriteTargets.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::u16string>;

TEST(WriteTargetFilesTest, EachPartThatIsNoStreamAddressNamesAFile) {
  struct Case {
    std::u16string target;
    Texts files;
  };
  const Case cases[] = {
      {u"/rec/a.mp4", {u"/rec/a.mp4"}},
      {u"file:/rec/a.mp4", {u"/rec/a.mp4"}},
      {u"c://rec/a.mp4", {u"c://rec/a.mp4"}},  // a drive letter, no scheme
      {u"srt://127.0.0.1:9/a", {}},
      {u"rtmp://h/live/a|/rec/a.flv", {u"/rec/a.flv"}},
      {u"http://:8080|mms://h/point|/rec/a.wmv|file:b.wmv", {u"/rec/a.wmv", u"b.wmv"}},
      {u"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.files, WriteTargetFiles(c.target)) << corvane::win::ToUtf8(c.target);
}

class WriteTargetLinksTest : public corvane::test::PrivateEnvTest {};

// A link as a file's last part counts, dangling or not; a link among the folders before it is
// followed, as the system follows it.
TEST_F(WriteTargetLinksTest, TheFirstFileThatIsALinkIsFound) {
  fs::create_directories(Dir() / "real");
  std::ofstream(Dir() / "real" / "plain.mp4") << "x";
  fs::create_symlink(Dir() / "real", Dir() / "folder");
  fs::create_symlink(Dir() / "nowhere.mp4", Dir() / "real" / "dangling.mp4");
  fs::create_symlink(Dir() / "real" / "plain.mp4", Dir() / "real" / "linked.mp4");
  const auto at = [&](const char* name) { return corvane::win::ToUtf16((Dir() / name).string()); };
  struct Case {
    std::u16string target, linked;
  };
  const Case cases[] = {
      {at("real/plain.mp4"), u""},
      {at("folder/plain.mp4"), u""},
      {at("real/new.mp4"), u""},
      {at("real/dangling.mp4"), at("real/dangling.mp4")},
      {u"file:" + at("folder/linked.mp4"), at("folder/linked.mp4")},
      {at("real/../real/dangling.mp4"), at("real/../real/dangling.mp4")},
      {u"rtmp://h/live/a|" + at("real/plain.mp4") + u"|" + at("real/linked.mp4"), at("real/linked.mp4")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.linked, WriteTargetLinkedFile(c.target)) << corvane::win::ToUtf8(c.target);
  EXPECT_TRUE(FileIsSymbolicLink(Dir() / "folder"));
  EXPECT_FALSE(FileIsSymbolicLink(Dir() / "folder" / "plain.mp4"));
}

TEST(WriteRootsTest, AListNamesItsFoldersBetweenTheColons) {
  EXPECT_EQ((Texts{u"/a", u"/b c"}), WriteRootsOf(u"/a:/b c"));
  EXPECT_EQ((Texts{u"/a", u"/b"}), WriteRootsOf(u"::/a::/b:"));
  EXPECT_EQ(Texts{}, WriteRootsOf(u""));
}

// Each file is held to the roots where its folder resolves now: ".." and links among the folders
// followed, a root's own links too, whole parts compared ("/r/inside-x" is not in "/r/inside").
TEST_F(WriteTargetLinksTest, AFileOutsideTheRootsIsFoundWhereItsFolderResolves) {
  fs::create_directories(Dir() / "inside" / "sub");
  fs::create_directories(Dir() / "inside-x");
  fs::create_directories(Dir() / "outside");
  fs::create_symlink(Dir() / "outside", Dir() / "inside" / "out");
  fs::create_symlink(Dir() / "inside" / "sub", Dir() / "inside" / "in");
  fs::create_symlink(Dir() / "inside", Dir() / "root-link");
  const fs::path real = fs::canonical(Dir());
  const auto at = [&](const char* name) { return corvane::win::ToUtf16((Dir() / name).string()); };
  const auto resolved = [&](const char* name) { return real / name; };
  struct Case {
    std::u16string target;
    Texts roots;
    fs::path outside;
  };
  const Texts roots{u"/nonexistent", at("inside")};
  const Case cases[] = {
      {at("inside/a.mp4"), roots, {}},
      {at("inside/sub/new/a.mp4"), roots, {}},
      {at("inside/in/a.mp4"), roots, {}},
      {at("inside/out/a.mp4"), roots, resolved("outside/a.mp4")},
      {at("inside/sub/../../outside/a.mp4"), roots, resolved("outside/a.mp4")},
      {at("inside-x/a.mp4"), roots, resolved("inside-x/a.mp4")},
      {u"file:" + at("outside/a.mp4"), roots, resolved("outside/a.mp4")},
      {u"rtmp://h/live/a|" + at("inside/a.flv") + u"|" + at("outside/a.flv"), roots, resolved("outside/a.flv")},
      {u"srt://127.0.0.1:9/a", roots, {}},
      {at("inside/a.mp4"), {at("root-link")}, {}},
      {at("inside/a.mp4"), {}, resolved("inside/a.mp4")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.outside, WriteTargetOutsideFile(c.target, c.roots)) << corvane::win::ToUtf8(c.target);
}

}  // namespace
