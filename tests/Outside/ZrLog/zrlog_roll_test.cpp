// Rolling files: a new file before a line would take the current one past the roll size, at most
// the given number of files kept (the oldest deleted, earlier runs' files included), and the
// crash handler writing what is still queued.
#include <csignal>
#include <regex>

#include "support/ChildProcess.h"
#include "ZrLogTest.h"

namespace corvane::test {
namespace {

using ZrLogRollTest = ZrLogTest;

TEST_F(ZrLogRollTest, FilesStayWithinTheRollSizeAndTheFileCount) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("roll", "/P7.Roll=2kb /P7.Files=3")));
  // Each line is about 100 bytes: 20 lines fill a file.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(1, P7().add(s.channel, 0, 0, s.module, 7, "src", "Fn", u"line %04d %050d", i, 0));
  s.Release();

  const auto files = LogFiles(Folder(), "roll_");
  ASSERT_EQ(3u, files.size());
  int expected = -1;
  for (const auto& f : files) {
    EXPECT_TRUE(std::regex_match(f.filename().string(), std::regex(R"(roll_\d{8}-\d{6}-\d{3}(_\d+)?\.log)"))) << f;
    const std::string text = ReadFile(f);
    EXPECT_LE(text.size(), 2048u) << f;
    if (&f != &files.back()) {
      EXPECT_GT(text.size(), 2048u - 200u) << f;  // only the last file may be short
    }
    for (const auto& line : SplitLines(text)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(\}: line (\d{4}) )"))) << line;
      const int n = std::stoi(m[1]);
      if (expected >= 0) {
        EXPECT_EQ(expected, n);
      }
      expected = n + 1;
    }
  }
  // The kept files are the newest: they end with the last line.
  EXPECT_EQ(400, expected);
}

TEST_F(ZrLogRollTest, OneLineLargerThanTheRollSizeGetsAFileOfItsOwn) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("big", "/P7.Roll=1kb /P7.Files=10")));
  const std::u16string body(3000, u'b');
  EXPECT_EQ(1, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"small"));
  EXPECT_EQ(1, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"%ws", body.c_str()));
  EXPECT_EQ(1, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"after"));
  s.Release();
  const auto files = LogFiles(Folder(), "big_");
  ASSERT_EQ(3u, files.size());
  EXPECT_EQ(1u, SplitLines(ReadFile(files[0])).size());
  EXPECT_GT(ReadFile(files[1]).size(), 3000u);
  EXPECT_NE(std::string::npos, ReadFile(files[2]).find("}: after\n"));
}

TEST_F(ZrLogRollTest, FilesOfEarlierRunsCountAndGoFirst) {
  std::filesystem::create_directories(Folder());
  const char* earlier[] = {"keep_20200101-000000-000.log", "keep_20200101-000000-000_1.log",
                           "keep_20200102-000000-000.log", "keep_20200103-000000-000.log"};
  const char* unrelated[] = {"keep_notes.log", "keepx_20200101-000000-000.log", "keep_20200101-000000-000.txt",
                             "other_20200101-000000-000.log"};
  for (const char* n : earlier) std::ofstream(Folder() / n) << "old\n";
  for (const char* n : unrelated) std::ofstream(Folder() / n) << "other\n";

  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("keep", "/P7.Files=2")));
  // Opening already left the newest earlier file and the new one.
  EXPECT_FALSE(std::filesystem::exists(Folder() / earlier[0]));
  EXPECT_FALSE(std::filesystem::exists(Folder() / earlier[1]));
  EXPECT_FALSE(std::filesystem::exists(Folder() / earlier[2]));
  EXPECT_TRUE(std::filesystem::exists(Folder() / earlier[3]));
  EXPECT_EQ(1, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"new"));
  s.Release();
  for (const char* n : unrelated) EXPECT_TRUE(std::filesystem::exists(Folder() / n)) << n;
  const auto files = LogFiles(Folder(), "keep_");
  ASSERT_EQ(3u, files.size());  // keep_notes.log matches the test's listing but not the module's shape
  EXPECT_EQ(Folder() / earlier[3], files[0]);
  EXPECT_NE(std::string::npos, ReadFile(files[1]).find("}: new\n"));
}

TEST_F(ZrLogRollTest, SameMillisecondGetsASequenceNumber) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("seq", "/P7.Roll=1b /P7.Files=1000")));
  // Every line takes its own file; many land within one millisecond.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(1, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"n%d", i));
  s.Release();
  const auto files = LogFiles(Folder(), "seq_");
  ASSERT_EQ(200u, files.size());
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_NE(std::string::npos, ReadFile(files[i]).find("}: n" + std::to_string(i) + "\n")) << files[i];
}

// The child writes lines and aborts; the crash handler writes what is still queued and the signal
// goes on to end the process.
CORVANE_CHILD_MAIN(zrlogCrash) {
  const P7Api& api = Api();
  if (!api.complete) return 2;
  const std::u16string text = win::ToUtf16("/P7.Dir=\"" + args.at(0) + "\" /P7.FileName=crash");
  hP7_Client client = api.clientCreate(text.c_str());
  hP7_Trace channel = client ? api.traceCreate(client, u"c", nullptr) : nullptr;
  if (!channel) return 3;
  api.setCrashHandler();
  for (int i = 0; i < 2000; ++i) api.add(channel, 0, 0, nullptr, 1, "f", "g", u"before crash %d", i);
  abort();
}

TEST_F(ZrLogRollTest, CrashHandlerWritesQueuedLinesAndLetsTheSignalEndTheProcess) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("zrlogCrash", {Folder().string()}));
  EXPECT_EQ(128 + SIGABRT, child.Wait());
  const auto lines = AllLines("crash");
  ASSERT_EQ(2000u, lines.size());
  EXPECT_NE(std::string::npos, lines.back().find("}: before crash 1999"));
}

}  // namespace
}  // namespace corvane::test
