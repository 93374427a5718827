// Named pipes between processes: a client reaches a server instance of another process, both
// directions carry bytes, a full pipe is busy, a closed end breaks the other's reads and writes,
// a disconnected instance serves the next client, a client waits for a free instance and peeks
// what it can read, a pipe has one serving process, a pipe folder
// others can write is refused; console events reach a child's own group.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "kernel_test_support.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/console.h"
#include "win/pipe.h"
#include "win/utf.h"
#include "windows.h"

using kernel_test::Handle;

namespace {

std::u16string PipePath(const std::string& name) { return u"\\\\.\\pipe\\" + corvane::win::ToUtf16(name); }

HANDLE Serve(const std::string& name, DWORD instances = 1) {
  return CreateNamedPipeW(PipePath(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, instances, 4096,
                          4096, 0, nullptr);
}

HANDLE Open(const std::string& name) {
  return CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Put(HANDLE h, const std::string& text) {
  DWORD put = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
}

// Reads exactly `n` bytes; empty when the pipe fails first.
std::string Take(HANDLE h, size_t n) {
  std::string text(n, '\0');
  for (size_t done = 0; done < n;) {
    DWORD got = 0;
    if (!ReadFile(h, text.data() + done, static_cast<DWORD>(n - done), &got, nullptr)) return {};
    done += got;
  }
  return text;
}

// ConnectNamedPipe, a client that came first included.
bool Accept(HANDLE pipe) { return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }

std::string Code(DWORD error) { return std::to_string(error); }

// Serves one client: answers its five bytes, then reports how its read ends once the client went.
CORVANE_CHILD_MAIN(pipeEcho) {
  Handle pipe(Serve(args.at(0)));
  if (pipe.get() == INVALID_HANDLE_VALUE) return 2;
  corvane::test::ChildSend("ready");
  if (!Accept(pipe)) return 3;
  const std::string asked = Take(pipe, 5);
  if (!Put(pipe, "echo:" + asked)) return 4;
  char byte = 0;
  DWORD got = 0;
  const BOOL read = ReadFile(pipe, &byte, 1, &got, nullptr);
  corvane::test::ChildSend(read ? "read" : Code(GetLastError()));
  return 0;
}

// Opens the pipe twice: the second open finds it busy; then reads what the server wrote.
CORVANE_CHILD_MAIN(pipeTwice) {
  Handle first(Open(args.at(0)));
  corvane::test::ChildSend(first.get() == INVALID_HANDLE_VALUE ? Code(GetLastError()) : "open");
  Handle second(Open(args.at(0)));
  corvane::test::ChildSend(second.get() == INVALID_HANDLE_VALUE ? Code(GetLastError()) : "open");
  corvane::test::ChildSend(Take(first, 3));
  return 0;
}

// Tries to serve a pipe that the parent serves already.
CORVANE_CHILD_MAIN(pipeServeToo) {
  Handle pipe(Serve(args.at(0)));
  corvane::test::ChildSend(pipe.get() == INVALID_HANDLE_VALUE ? Code(GetLastError()) : "served");
  return 0;
}

// Connects, then closes at once.
CORVANE_CHILD_MAIN(pipeHangUp) {
  Handle client(Open(args.at(0)));
  return client.get() == INVALID_HANDLE_VALUE ? 2 : 0;
}

// In a group of its own: reports on the pipe each console event it takes.
BOOL ReportEvent(DWORD event);
HANDLE g_report = INVALID_HANDLE_VALUE;
BOOL ReportEvent(DWORD event) {
  Put(g_report, std::to_string(event));
  return event == CTRL_C_EVENT;  // Ctrl+C is taken; the break ends the process after the handler
}
CORVANE_CHILD_MAIN(consoleReporter) {
  g_report = Open(args.at(0));
  if (g_report == INVALID_HANDLE_VALUE) return 2;
  SetConsoleCtrlHandler(&ReportEvent, TRUE);
  Put(g_report, "r");
  Sleep(60000);
  return 0;
}

class SystemPipe : public corvane::test::PrivateEnvTest {};

TEST_F(SystemPipe, AClientTalksToAServerInAnotherProcessAndItsCloseBreaksTheServersRead) {
  corvane::test::ChildProcess server;
  ASSERT_TRUE(server.Start("pipeEcho", {"echo"}));
  std::string line;
  ASSERT_TRUE(server.ReadLine(&line));
  ASSERT_EQ("ready", line);
  Handle client(Open("ECHO"));  // pipe names ignore case
  ASSERT_NE(INVALID_HANDLE_VALUE, client.get()) << GetLastError();
  EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), GetFileType(client));
  ASSERT_TRUE(Put(client, "hello"));
  EXPECT_EQ("echo:hello", Take(client, 10));
  client.reset();
  ASSERT_TRUE(server.ReadLine(&line));
  EXPECT_EQ(Code(ERROR_BROKEN_PIPE), line);
  EXPECT_EQ(0, server.Wait());
}

TEST_F(SystemPipe, OpeningFailsAsWindowsSaysWhenNoInstanceIsFreeOrThePipeIsGone) {
  Handle missing(Open("nobody"));
  EXPECT_EQ(INVALID_HANDLE_VALUE, missing.get());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  Handle pipe(Serve("twice"));
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe.get()) << GetLastError();
  char byte = 0;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(pipe, &byte, 1, &got, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_LISTENING), GetLastError());
  corvane::test::ChildProcess client;
  ASSERT_TRUE(client.Start("pipeTwice", {"twice"}));
  std::string line;
  ASSERT_TRUE(client.ReadLine(&line));
  EXPECT_EQ("open", line);
  ASSERT_TRUE(client.ReadLine(&line));
  EXPECT_EQ(Code(ERROR_PIPE_BUSY), line) << "the one instance is taken by the first client";
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_CONNECTED), GetLastError()) << "the client came first";
  ASSERT_TRUE(Put(pipe, "abc"));
  ASSERT_TRUE(client.ReadLine(&line));
  EXPECT_EQ("abc", line);
  EXPECT_EQ(0, client.Wait());
  corvane::test::ChildProcess rival;
  ASSERT_TRUE(rival.Start("pipeServeToo", {"twice"}));
  ASSERT_TRUE(rival.ReadLine(&line));
  EXPECT_EQ(Code(ERROR_PIPE_BUSY), line) << "another process serves the pipe";
  EXPECT_EQ(0, rival.Wait());
  pipe.reset();
  Handle gone(Open("twice"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << "the last instance closed";
}

// The client's wait for a pipe: at once without a server, at once for a free instance, the limit
// for a taken one; a peek counts what a read would get and finds the break once that is read.
TEST_F(SystemPipe, AClientWaitsForAFreeInstanceAndPeeksWhatItCanRead) {
  EXPECT_FALSE(WaitNamedPipeW(PipePath("nobody").c_str(), NMPWAIT_WAIT_FOREVER));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  Handle pipe(Serve("waited"));
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe.get());
  EXPECT_TRUE(WaitNamedPipeW(PipePath("waited").c_str(), 10));
  Handle client(Open("waited"));
  ASSERT_NE(INVALID_HANDLE_VALUE, client.get()) << GetLastError();
  ASSERT_TRUE(Accept(pipe));
  EXPECT_FALSE(WaitNamedPipeW(PipePath("waited").c_str(), 10));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SEM_TIMEOUT), GetLastError()) << "the one instance is taken";

  DWORD available = 99;
  ASSERT_TRUE(PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(0u, available);
  ASSERT_TRUE(Put(pipe, "abcd"));
  pipe.reset();
  ASSERT_TRUE(PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr)) << "the bytes outlive the server";
  EXPECT_EQ(4u, available);
  EXPECT_EQ("abcd", Take(client, 4));
  EXPECT_FALSE(PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError());
}

TEST_F(SystemPipe, AWriteToAClosedClientFailsAndTheDisconnectedInstanceServesTheNext) {
  Handle pipe(Serve("again"));
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe.get());
  for (int round = 0; round < 2; ++round) {
    corvane::test::ChildProcess client;
    ASSERT_TRUE(client.Start("pipeHangUp", {"again"}));
    ASSERT_TRUE(Accept(pipe)) << GetLastError();
    ASSERT_EQ(0, client.Wait()) << round;
    DWORD put = 0;
    EXPECT_FALSE(WriteFile(pipe, "x", 1, &put, nullptr)) << round;
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_DATA), GetLastError()) << round;
    char byte = 0;
    EXPECT_FALSE(ReadFile(pipe, &byte, 1, &put, nullptr)) << round;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError()) << round;
    EXPECT_TRUE(DisconnectNamedPipe(pipe)) << round;
  }
  EXPECT_FALSE(DisconnectNamedPipe(pipe)) << "no client any more";
}

TEST_F(SystemPipe, OpeningThePipeHereEndsAConnectWaitingOnAnotherThread) {
  Handle pipe(Serve("stop", 2));
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe.get());
  BOOL connected = FALSE;
  std::thread waiter([&] { connected = Accept(pipe); });
  Handle self(Open("stop"));
  waiter.join();
  EXPECT_TRUE(connected);
  EXPECT_NE(INVALID_HANDLE_VALUE, self.get());
  Handle second(Serve("stop", 2));
  EXPECT_NE(INVALID_HANDLE_VALUE, second.get()) << "a second instance fits";
  Handle third(Serve("stop", 2));
  EXPECT_EQ(INVALID_HANDLE_VALUE, third.get());
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), GetLastError());
  Handle message(CreateNamedPipeW(PipePath("msg").c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(INVALID_HANDLE_VALUE, message.get());
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
}

TEST_F(SystemPipe, APipeFolderOthersCanWriteIsRefused) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved ? saved : "";
  const auto folder = Dir() / ("corvane-pipes-" + std::to_string(getuid()));
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  setenv("XDG_RUNTIME_DIR", Dir().c_str(), 1);
  Handle pipe(Serve("open"));
  const DWORD serveError = GetLastError();
  Handle client(Open("open"));
  const DWORD openError = GetLastError();
  if (saved) setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.get());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), serveError);
  EXPECT_EQ(INVALID_HANDLE_VALUE, client.get());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), openError);
}

TEST_F(SystemPipe, ConsoleEventsReachAChildStartedInItsOwnGroup) {
  Handle pipe(Serve("console"));
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe.get());
  std::u16string line = u"\"" + corvane::win::ToUtf16((corvane::test::ProgramDir() / "test_Platform_WinAPI").string()) +
                        u"\" --corvane-child consoleReporter console";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                             nullptr, &si, &pi));
  Handle process(pi.hProcess), thread(pi.hThread);
  ASSERT_TRUE(Accept(pipe)) << GetLastError();
  ASSERT_EQ("r", Take(pipe, 1));
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, pi.dwProcessId));
  EXPECT_EQ(std::to_string(CTRL_C_EVENT), Take(pipe, 1));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(process, 0)) << "the handler took Ctrl+C";
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId));
  EXPECT_EQ(std::to_string(CTRL_SHUTDOWN_EVENT), Take(pipe, 1)) << "the break arrives as SIGTERM";
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(process, 30000));
  EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_CLOSE_EVENT, pi.dwProcessId));
}

}  // namespace
