// Processes: the command line split by Windows' rules, working folder, environment, exit codes,
// termination, and which processes OpenProcess reaches.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/utf.h"
#include "windows.h"

using kernel_test::Handle;

namespace {

// Writes its working folder, one variable and its arguments to the file named first.
CORVANE_CHILD_MAIN(reportProcess) {
  // The report path must come first: at(0) throws when no argument was given. The loop below
  // starts at 1, so the path itself is not reported.
  std::ofstream out(args.at(0));
  char cwd[4096];
  out << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  // getenv gives null for an unset variable, which must not be streamed as a string. "(unset)"
  // also keeps that case apart from an empty value.
  const char* value = std::getenv("CORVANE_PROC_VALUE");
  out << "env=" << (value ? value : "(unset)") << "\n";
  for (size_t i = 1; i < args.size(); ++i) out << "arg=" << args[i] << "\n";
  // A code that no ordinary exit gives by accident, so the parent can tell that the child got to
  // the end of this body.
  return 42;
}

// Sends the test run's temporary folder as this child sees it.
CORVANE_CHILD_MAIN(reportRunFolder) {
  corvane::test::ChildSend(corvane::test::ProgramTempDir().string());
  return 0;
}

CORVANE_CHILD_MAIN(sleepLong) {
  // Longer than the waits in the tests that use it, so the child is still running when it is
  // queried and ends by TerminateProcess. The limit lets a leftover child go away by itself.
  Sleep(60000);
  return 0;
}

// Ends itself the way given, after writing a line that sits in stdout's buffer.
CORVANE_CHILD_MAIN(endItself) {
  std::printf("buffered\n");
  // Neither call comes back. The 0 below would show up in the parent as a mismatch, since it
  // expects 5 or 6.
  if (args.at(0) == "ExitProcess") ExitProcess(5);
  TerminateProcess(GetCurrentProcess(), 6);
  return 0;
}

std::u16string U16(const std::string& s) { return corvane::win::ToUtf16(s); }

// The path carries no ".exe". The test of the application name adds that suffix itself.
std::string SelfPath() { return (corvane::test::ProgramDir() / "test_Platform_WinAPI").string(); }

// A file that cannot be opened gives an empty list, so callers assert the size before they index.
std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Start fills this on success alone. After a failure both handles stay null and both ids 0.
struct Started {
  Handle process, thread;
  DWORD pid = 0, tid = 0;
};

// The command line is taken by value because CreateProcessW wants a buffer it may write to. An
// empty one is passed as null, which is how a case says "no command line". On false nothing more
// is called, so the caller can read GetLastError.
bool Start(const char16_t* application, std::u16string commandLine, Started* out, DWORD flags = 0,
           void* environment = nullptr, const char16_t* folder = nullptr) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // wShowWindow counts only when this flag is set.
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE,
                      flags | CREATE_NO_WINDOW, environment, folder, &si, &pi))
    return false;
  // From here on `out` owns both handles and closes them when it goes out of scope.
  out->process.reset(pi.hProcess);
  out->thread.reset(pi.hThread);
  out->pid = pi.dwProcessId;
  out->tid = pi.dwThreadId;
  return true;
}

// Gives STILL_ACTIVE while the process runs. If the query fails, the test is marked failed and 0
// comes back.
DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  return code;
}

}  // namespace

class KernelProcess : public corvane::test::PrivateEnvTest {};

TEST_F(KernelProcess, CommandLineIsSplitAsTheWindowsRuntimeDoes) {
  // Backslashes are plain text unless they run up to a quote. There each pair gives one backslash,
  // and an odd one left over makes the quote literal: a, three backslashes, quote, b arrives as a,
  // one backslash, quote, b. Two backslashes before a closing quote give one and still close it.
  // Within quotes, a doubled quote gives one quote.
  struct Case {
    const char16_t* written;
    const char* arrives;
  } cases[] = {
      {u"plain", "plain"},
      {u"\"with space\"", "with space"},
      {u"\"quote\\\"inside\"", "quote\"inside"},
      {u"back\\slash", "back\\slash"},
      {u"\"trail\\\\\"", "trail\\"},
      {u"a\\\\\\\"b", "a\\\"b"},
      {u"\"\"", ""},
      {u"\"in \"\"double\"\" quotes\"", "in \"double\" quotes"},
      {u"x\"y z\"w", "xy zw"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
  };
  const auto report = Dir() / "args.txt";
  std::u16string line = u"\"" + U16(SelfPath()) + u"\" --corvane-child reportProcess \"" + U16(report.string()) + u"\"";
  // Even cases are preceded by a space and a tab, odd ones by a space alone. Both characters
  // separate, and a run of them counts once; otherwise empty arguments would appear and shift the
  // report.
  for (size_t i = 0; i < std::size(cases); ++i) line += (i % 2 ? u" " : u" \t") + std::u16string(cases[i].written);

  Started child;
  ASSERT_TRUE(Start(nullptr, line, &child)) << GetLastError();
  // An assertion, because the report is complete only once the child has ended.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.process, 30000));
  EXPECT_EQ(42u, ExitCodeOf(child.process));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.thread, 0)) << "the thread handle stands for the process";
  EXPECT_EQ(child.pid, GetProcessId(child.process));
  // On Linux the first thread of a process has the process id as its thread id.
  EXPECT_EQ(child.pid, child.tid);

  const auto lines = ReadLines(report);
  // Two fixed lines and one for each of the ten cases make 12. The empty argument counts too: it
  // arrives as a bare "arg=".
  ASSERT_EQ(2 + std::size(cases), lines.size());
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(std::string("arg=") + cases[i].arrives, lines[2 + i]) << corvane::test::Narrow(cases[i].written);
}

TEST_F(KernelProcess, ProgramFolderAndEnvironmentAreAsAsked) {
  const auto report = Dir() / "env.txt";
  const auto folder = Dir() / "work";
  std::filesystem::create_directories(folder);
  // Starts with a space so that it can follow any first word.
  const std::u16string tail = u" --corvane-child reportProcess \"" + U16(report.string()) + u"\"";
  // Set in this process: the first child gets a null environment block and so inherits it.
  setenv("CORVANE_PROC_VALUE", "inherited", 1);

  // The application name wins over the command line's first word; ".exe" names the file here.
  Started child;
  ASSERT_TRUE(Start(U16(SelfPath() + ".exe").c_str(), u"ignored-name" + tail, &child, 0, nullptr,
                    U16(folder.string()).c_str()));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.process, 30000));
  auto lines = ReadLines(report);
  ASSERT_GE(lines.size(), 2u);
  // getcwd reports the path with symbolic links resolved, so the expected path has to be resolved
  // as well.
  EXPECT_EQ("cwd=" + std::filesystem::canonical(folder).string(), lines[0]);
  EXPECT_EQ("env=inherited", lines[1]);

  // A bare name is looked for beside this program; an environment block replaces ours.
  const char16_t block[] = u"CORVANE_PROC_VALUE=from block\0OTHER=1\0";
  Started second;
  // The block is 16-bit text, which CREATE_UNICODE_ENVIRONMENT announces. Each entry ends in a
  // null and one more null ends the block; that last one is the literal's own terminator.
  ASSERT_TRUE(Start(nullptr, u"test_Platform_WinAPI.exe" + tail, &second, CREATE_UNICODE_ENVIRONMENT,
                    const_cast<char16_t*>(block)));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second.process, 30000));
  // The second child opened the same report anew, which emptied it, so these lines are its own.
  lines = ReadLines(report);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("env=from block", lines[1]);
  // Removed again so that the variable does not reach children started later from this process.
  unsetenv("CORVANE_PROC_VALUE");
}

TEST_F(KernelProcess, TerminateGivesTheExitCodeAndOpenProcessReachesChildrenOnly) {
  Started child;
  ASSERT_TRUE(Start(nullptr, u"\"" + U16(SelfPath()) + u"\" --corvane-child sleepLong", &child));
  EXPECT_EQ(STILL_ACTIVE, ExitCodeOf(child.process));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(child.process, 20));

  // A second handle to the same child, found by its id. Ending the child through this one must
  // show through both.
  Handle opened(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, child.pid));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(TerminateProcess(opened, 77));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.process, 10000));
  EXPECT_EQ(77u, ExitCodeOf(child.process));
  EXPECT_EQ(77u, ExitCodeOf(opened));
  // The child has already ended, so a second termination is refused and cannot replace the code
  // 77.
  EXPECT_FALSE(TerminateProcess(child.process, 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  // The process may also open itself, although it is not its own child.
  Handle self(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()));
  ASSERT_TRUE(self);
  EXPECT_EQ(STILL_ACTIVE, ExitCodeOf(self));
  // Process 1 exists, yet the answer is the one Windows gives for an id that names no process.
  EXPECT_EQ(nullptr, OpenProcess(PROCESS_ALL_ACCESS, FALSE, 1)) << "not a child of this process";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(KernelProcess, FailuresSayWhy) {
  // A command line that would start, so the cases using it can fail through the folder or the flag
  // alone.
  const std::u16string self = u"\"" + U16(SelfPath()) + u"\" --corvane-child sleepLong";
  // Kept in a variable because the table stores only a pointer into its text.
  const std::u16string missing = (Dir() / "missing").u16string();
  struct Case {
    const char* what;
    const char16_t* application;
    std::u16string commandLine;
    DWORD flags;
    const char16_t* folder;
    DWORD error;
  } cases[] = {
      {"no program", nullptr, u"", 0, nullptr, ERROR_INVALID_PARAMETER},
      {"no such file", u"/no/such/program", u"", 0, nullptr, ERROR_FILE_NOT_FOUND},
      {"no such name", nullptr, u"corvane-no-such-program --x", 0, nullptr, ERROR_FILE_NOT_FOUND},
      {"no such folder", nullptr, self, 0, missing.c_str(), ERROR_DIRECTORY},
      {"suspended start", nullptr, self, CREATE_SUSPENDED, nullptr, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    Started child;
    // Cleared so that a code left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(Start(c.application, c.commandLine, &child, c.flags, nullptr, c.folder)) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
  }
}

TEST_F(KernelProcess, EndingItselfGivesTheExitCode) {
  struct Case {
    const char* how;
    int code;
    bool flushes;  // ExitProcess flushes buffered C output first
  } cases[] = {{"ExitProcess", 5, true}, {"TerminateProcess", 6, false}};
  for (const auto& c : cases) {
    corvane::test::ChildProcess child;
    ASSERT_TRUE(child.Start("endItself", {c.how}));
    // Only the flushing case promises a line. For TerminateProcess the exit code alone is checked.
    if (c.flushes) {
      std::string line;
      EXPECT_TRUE(child.ReadLine(&line)) << c.how;
      EXPECT_EQ("buffered", line) << c.how;
    }
    EXPECT_EQ(c.code, child.Wait()) << c.how;
  }
}

// The test program runs again as a death test's child and as a ChildProcess child: both work in
// the run's folder, which the run removes at its end, and make none of their own.
TEST(ProgramTempDirDeathTest, TheProcessesOfARunShareItsFolder) {
  // An empty folder that TMPDIR then points to. A child that made a temporary folder of its own
  // would leave it here.
  const std::filesystem::path tmp = corvane::test::MakeTempDir("tmp");
  corvane::test::EnvScope inherited("TMPDIR", tmp.c_str());  // where a child would make its own
  // The "fast" style only forks, which would leave the program's start-up code out of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");          // the child runs the program again
  // The statement runs in the child, and the empty pattern accepts whatever it prints.
  EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("reportRunFolder"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  // Waited for before the folder is looked at, so that whatever the child does on its way out has
  // been done.
  EXPECT_EQ(0, child.Wait());
  EXPECT_EQ(corvane::test::ProgramTempDir().string(), line);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a child made a folder of its own in " << tmp;
}
