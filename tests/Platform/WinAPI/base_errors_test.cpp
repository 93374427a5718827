#include <thread>

#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/base.h"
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

TEST(TestSupport, ChildProcessTalksAndReportsItsExitCode) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("echoArgs", {"hello"}));
  ASSERT_TRUE(child.WriteLine("world"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("hello:world", line);
  EXPECT_EQ(7, child.Wait());
}
