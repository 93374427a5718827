#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/base.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/names.h"
#include "win/utf.h"

using corvane::test::Hr;

TEST(BaseErrors, HResultFromWin32MapsCodesIntoTheWin32Facility) {
  struct Case {
    uint32_t code;
    uint32_t hr;
  } cases[] = {
      {0, 0x00000000}, {2, 0x80070002}, {80, 0x80070050}, {1168, 0x80070490},
      {1413, 0x80070585}, {0x12345, 0x80072345},  // only the low 16 bits survive
      {0x80004005, 0x80004005},                   // already an HRESULT
  };
  for (const auto& c : cases) EXPECT_EQ(Hr{static_cast<HRESULT>(c.hr)}, Hr{HRESULT_FROM_WIN32(c.code)}) << c.code;
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
}

TEST(BaseErrors, LastErrorIsPerThread) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  DWORD other = 1;
  std::thread t([&] {
    other = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  });
  t.join();
  EXPECT_EQ(0u, other);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HResultFromLastError());
  SetLastError(0);
  EXPECT_HR(E_FAIL, HResultFromLastError());
}

TEST(BaseUtf, RoundTripsAndReplacesInvalidSequences) {
  const std::u16string text = u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F3AC";
  EXPECT_EQ(text, corvane::win::ToUtf16(corvane::win::ToUtf8(text)));
  EXPECT_EQ("\xEF\xBF\xBD", corvane::win::ToUtf8(std::u16string(1, u'\xD800')));  // lone surrogate
  EXPECT_EQ(u"a\uFFFDb", corvane::win::ToUtf16("a\xC0\xAF" "b"));  // overlong '/'
  EXPECT_EQ(u"\uFFFD", corvane::win::ToUtf16("\xE2\x82"));        // truncated sequence
  EXPECT_EQ(u"\uFFFDx", corvane::win::ToUtf16("\xE2\x82x"));
  EXPECT_EQ("C:/media/clip.mov", corvane::win::PathToNative(u"C:\\media/clip.mov"));
}

CORVANE_CHILD_MAIN(echoArgs) {
  std::string line;
  corvane::test::ChildReceive(&line);
  corvane::test::ChildSend(args.at(0) + ":" + line);
  return 7;
}

// A test program's input is empty: a command that it starts (ffmpeg reads keys from its input)
// does not take the lines a shell was given after the program.
TEST(TestSupport, CommandsOfATestReadAnEmptyInput) {
  std::string read;
  ASSERT_TRUE(corvane::test::RunCommand("cat", &read));
  EXPECT_EQ("", read);
}

// Debian puts nginx in /usr/sbin, which a plain user's PATH leaves out.
TEST(TestSupport, TheRtmpServerStartsOnAPlainUsersPath) {
  corvane::test::EnvScope path("PATH", "/usr/local/bin:/usr/bin:/bin");
  corvane::test::RtmpServer server;
  EXPECT_TRUE(server.Start(corvane::test::MakeTempDir("rtmp"))) << "nginx with libnginx-mod-rtmp (scripts/setup.sh)";
  server.Stop();
}

// Run by the next test in a program of its own: a name that the program still holds at its end,
// and a file that code under test leaves in the temporary folder.
TEST(TestSupport, DISABLED_LeavesANameHeldAtTheEnd) {
  ASSERT_NE(nullptr, CreateMutexW(nullptr, FALSE, u"test-support-held-to-the-end"));  // never closed
  EXPECT_FALSE(std::filesystem::is_empty(corvane::win::NamespaceFolder(std::getenv("CORVANE_NAMESPACE"))));
}
class TestSupportTempDir : public corvane::test::PrivateEnvTest {};
TEST_F(TestSupportTempDir, DISABLED_LeavesAFileInTheTemporaryFolder) {
  TempDirOwn();
  char16_t temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path folder = std::filesystem::path(corvane::win::ToUtf8(temp)) / "Corvane";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(std::ofstream(folder / "profile.xml") << "left\n");
}

// A test program given fresh TMPDIR and XDG_RUNTIME_DIR folders leaves nothing in them but the
// user's (empty) roots of names and pipes.
TEST(TestSupport, AProgramLeavesNothingInTheTemporaryAndRuntimeFoldersItIsGiven) {
  namespace fs = std::filesystem;
  const fs::path dir = corvane::test::MakeTempDir("leftovers"), tmp = dir / "tmp", run = dir / "run";
  fs::create_directories(tmp);
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  const std::string command =
      "env -u CORVANE_TEST_RUN_DIR -u CORVANE_NAMESPACE -u CORVANE_REGISTRY -u CORVANE_LOGDIR TMPDIR='" +
      tmp.string() + "' XDG_RUNTIME_DIR='" + run.string() + "' '" + fs::read_symlink("/proc/self/exe").string() +
      "' --gtest_also_run_disabled_tests --gtest_filter='TestSupport*.DISABLED_Leaves*' 2>&1";
  std::string output;
  EXPECT_TRUE(corvane::test::RunCommand(command, &output)) << output;
  EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 2 tests")) << output;
  const std::string uid = std::to_string(getuid());
  const fs::path roots[] = {run / ("corvane-objects-" + uid), run / ("corvane-pipes-" + uid)};
  std::vector<std::string> left;
  for (const fs::path& folder : {tmp, run})
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (std::find(std::begin(roots), std::end(roots), entry.path()) == std::end(roots))
        left.push_back(entry.path().string());
  EXPECT_THAT(left, ::testing::IsEmpty());
}

TEST(TestSupport, ChildProcessTalksAndReportsItsExitCode) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("echoArgs", {"hello"}));
  ASSERT_TRUE(child.WriteLine("world"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("hello:world", line);
  EXPECT_EQ(7, child.Wait());
}
