// The local files of a writer's target and the symbolic links among them.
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

}  // namespace
