// Named events, mutexes and semaphores: one object per name in a process, names reserved among
// processes, freed when the last holding process lets go or ends.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>

#include "kernel_test_support.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/names.h"
#include "win/utf.h"
#include "windows.h"

using corvane::test::ChildProcess;
using kernel_test::Handle;

namespace {

// Exercises named kernel objects both inside one process and between processes. A helper child
// creates a named event, reports on one line whether the name was new or already existed, and
// keeps it until it receives a line or is killed. The tests read that report before making their
// own calls, so the order between the two processes is fixed. Most checks pair the returned handle
// with the last error, because a create that finds an existing name still succeeds. The closing
// test drives a fixture by hand to look at the folder where names are kept, before and after
// teardown.
std::u16string U16(const std::string& s) { return corvane::win::ToUtf16(s); }

// Creates a named event and reports whether the name was new; holds it until told to end.
CORVANE_CHILD_MAIN(holdNamedEvent) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, U16(args.at(0)).c_str());
  // Read at once, before another call can replace it. An existing name still gives a handle, so
  // only this value tells "existed" from "created".
  const DWORD error = GetLastError();
  corvane::test::ChildSend(!event ? "failed" : error == ERROR_ALREADY_EXISTS ? "existed" : "created");
  std::string line;
  // Blocks until the parent writes a line; its text is not looked at. The event handle stays open
  // meanwhile, which keeps the name held.
  corvane::test::ChildReceive(&line);
  return 0;  // ends without closing: the name must go with the process
}

}  // namespace

class KernelNamed : public corvane::test::PrivateEnvTest {};

TEST_F(KernelNamed, SecondCreateInTheProcessGivesTheSameObject) {
  // A nonzero value set beforehand, so that the 0 expected below can only come from the create
  // call.
  SetLastError(ERROR_INVALID_FUNCTION);
  Handle first(CreateEventW(nullptr, FALSE, FALSE, u"Corvane.Wake"));
  ASSERT_TRUE(first);
  EXPECT_EQ(0u, GetLastError()) << "a new name clears the last error";
  // Asks for a manual-reset, signaled event, while the first call made an auto-reset, unsignaled
  // one. The timeout below shows that the initial state asked for here was ignored.
  Handle second(CreateEventW(nullptr, TRUE, TRUE, u"Corvane.Wake"));  // flags of the existing object win
  ASSERT_TRUE(second);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(second, 0));
  ASSERT_TRUE(SetEvent(first));
  // This wait consumes the signal set through the first handle, so the next wait on the first
  // handle times out. A manual-reset event would still be signaled there.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(first, 0)) << "same auto-reset event";

  Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Corvane.Wake"));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(SetEvent(opened));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));

  // The object lives while any handle does; then the name is free.
  first.reset();
  second.reset();
  // Both created handles are closed by now, so the opened one alone must keep the object alive.
  EXPECT_TRUE(SetEvent(opened));
  opened.reset();
  EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Corvane.Wake"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  Handle again(CreateEventW(nullptr, FALSE, TRUE, u"Corvane.Wake"));
  EXPECT_EQ(0u, GetLastError());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(again, 0)) << "a new object";
}

TEST_F(KernelNamed, NamesFollowWindowsRules) {
  // These three stay open for the whole test, so each case below meets a name whose kind is known.
  Handle event(CreateEventW(nullptr, TRUE, FALSE, u"Shared"));
  Handle mutex(CreateMutexW(nullptr, FALSE, u"Lock"));
  Handle sem(CreateSemaphoreW(nullptr, 0, 1, u"Count"));
  ASSERT_TRUE(event && mutex && sem);
  struct Case {
    const char* what;
    HANDLE (*create)(LPCWSTR);
    const char16_t* name;
    DWORD error;  // 0: a new object
  } cases[] = {
      {"same name, same kind", [](LPCWSTR n) { return CreateEventW(nullptr, TRUE, FALSE, n); }, u"Shared",
       ERROR_ALREADY_EXISTS},
      {"Local\\ is dropped", [](LPCWSTR n) { return CreateEventW(nullptr, TRUE, FALSE, n); }, u"Local\\Shared",
       ERROR_ALREADY_EXISTS},
      {"Global\\ is part of the name", [](LPCWSTR n) { return CreateEventW(nullptr, TRUE, FALSE, n); },
       u"Global\\Shared", 0},
      {"names are case-sensitive", [](LPCWSTR n) { return CreateEventW(nullptr, TRUE, FALSE, n); }, u"shared", 0},
      {"event name held by a mutex", [](LPCWSTR n) { return CreateEventW(nullptr, TRUE, FALSE, n); }, u"Lock",
       ERROR_INVALID_HANDLE},
      {"mutex name held by an event", [](LPCWSTR n) { return CreateMutexW(nullptr, FALSE, n); }, u"Shared",
       ERROR_INVALID_HANDLE},
      {"semaphore again", [](LPCWSTR n) { return CreateSemaphoreW(nullptr, 0, 1, n); }, u"Count",
       ERROR_ALREADY_EXISTS},
      {"timer name held by a semaphore", [](LPCWSTR n) { return CreateWaitableTimerW(nullptr, FALSE, n); }, u"Count",
       ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    // Keeps an earlier case's error from passing for this one's, above all where 0 is expected.
    SetLastError(ERROR_INVALID_FUNCTION);
    // Closed at the end of each pass, so a name that a case newly creates does not stay held for
    // the next one.
    Handle h(c.create(c.name));
    EXPECT_EQ(c.error, GetLastError()) << c.what;
    // Only a clash of kinds gives no handle: 0 and ERROR_ALREADY_EXISTS both come with a valid
    // one.
    EXPECT_EQ(c.error != ERROR_INVALID_HANDLE, static_cast<bool>(h)) << c.what;
  }
  EXPECT_EQ(nullptr, OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Shared"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  Handle openedMutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Local\\Lock"));
  EXPECT_TRUE(openedMutex);
  EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(KernelNamed, NamedMutexIsOwnedOnlyByItsCreator) {
  Handle mutex(CreateMutexW(nullptr, TRUE, u"Owned"));
  ASSERT_TRUE(mutex);
  Handle again(CreateMutexW(nullptr, TRUE, u"Owned"));  // initial ownership ignored: it exists
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  // A mutex is owned by a thread, not by a handle, so this thread can release through the second
  // handle what it acquired through the first. Had the second create also taken ownership, the
  // release after this one would succeed too.
  EXPECT_TRUE(ReleaseMutex(again));
  EXPECT_FALSE(ReleaseMutex(again)) << "owned once, by the first create";
}

TEST_F(KernelNamed, NameHeldByAnotherProcessExistsUntilThatProcessEnds) {
  const std::string name = "Corvane.Instance";
  ChildProcess child;
  ASSERT_TRUE(child.Start("holdNamedEvent", {name}));
  std::string line;
  // Waits until the child has the name. Without this, the create below could run first and find
  // the name new.
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("created", line);

  {
    Handle local(CreateEventW(nullptr, TRUE, FALSE, U16(name).c_str()));
    ASSERT_TRUE(local) << "a local object stands for the other process's";
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    ASSERT_TRUE(SetEvent(local));
  }
  // How callers make a name unique: append -001, -002, ... while the name exists.
  Handle unique;
  std::u16string tried = U16(name);
  // With the plain name held by the child, pass 1 finds it existing and sets the name to "-001";
  // pass 2 creates that one, gets error 0 and stops. The bound ends the loop even if every name
  // were taken.
  for (int n = 1; n < 10; ++n) {
    unique.reset(CreateEventW(nullptr, TRUE, FALSE, tried.c_str()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%03d", n);
    tried = U16(name + suffix);
  }
  EXPECT_EQ(U16(name + "-001"), tried);
  unique.reset();

  ASSERT_TRUE(child.WriteLine("end"));
  // The name is held until the child is gone, so the create below must come after this wait.
  EXPECT_EQ(0, child.Wait());
  Handle freed(CreateEventW(nullptr, TRUE, FALSE, U16(name).c_str()));
  ASSERT_TRUE(freed);
  EXPECT_EQ(0u, GetLastError()) << "the name went with the process";

  // While this process holds it, a child sees it taken; a killed child frees what it held.
  ChildProcess second;
  ASSERT_TRUE(second.Start("holdNamedEvent", {name}));
  ASSERT_TRUE(second.ReadLine(&line));
  EXPECT_EQ("existed", line);
  second.Kill();
  second.Wait();
  freed.reset();
  ChildProcess third;
  // The second child shared its name with this process, so its death alone could not free it. This
  // one is the sole holder of a fresh name, which makes the create after the kill a real check.
  ASSERT_TRUE(third.Start("holdNamedEvent", {name + "-crash"}));
  ASSERT_TRUE(third.ReadLine(&line));
  EXPECT_EQ("created", line);
  third.Kill();
  third.Wait();
  Handle afterCrash(CreateEventW(nullptr, TRUE, FALSE, U16(name + "-crash").c_str()));
  EXPECT_EQ(0u, GetLastError()) << "a crashed process frees its names";
}

TEST_F(KernelNamed, OpeningAnotherProcesssEventAnswersAHandleThatDoesNotReachIt) {
  const std::string name = "Corvane.Held";
  EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, FALSE, U16(name).c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  ChildProcess child;
  ASSERT_TRUE(child.Start("holdNamedEvent", {name}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("created", line);
  {
    // Closed at the end of this block, before the child is killed, so no handle here can keep the
    // name alive for the last check.
    Handle opened(OpenEventW(SYNCHRONIZE, FALSE, U16(name).c_str()));
    ASSERT_TRUE(opened) << "the other process's name exists";
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(opened, 0));
  }
  child.Kill();
  child.Wait();
  EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, FALSE, U16(name).c_str())) << "gone with the killed process";
}

TEST_F(KernelNamed, TheHolderOfANameIsTheProcessThatReservedIt) {
  const std::string name = "Corvane.Holder";
  corvane::win::NamedObjectHolder holder;
  EXPECT_FALSE(corvane::win::NamedObjectHolderGet(U16(name).c_str(), &holder)) << "nobody holds it";
  char self[4096] = {};
  // readlink adds no terminating zero; the zeroed buffer and the size less one provide it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string program = std::string(self).substr(std::string(self).rfind('/') + 1);

  ChildProcess child;
  ASSERT_TRUE(child.Start("holdNamedEvent", {name}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("created", line);
  ASSERT_TRUE(corvane::win::NamedObjectHolderGet(U16("Local\\" + name).c_str(), &holder));
  EXPECT_EQ(static_cast<DWORD>(child.Pid()), holder.processId);
  // The child is expected to show this test's own program name, so only the process id tells the
  // two apart.
  EXPECT_EQ(U16(program), holder.program);
  {
    // While this process holds the name too, it names itself.
    Handle local(CreateEventW(nullptr, TRUE, FALSE, U16(name).c_str()));
    ASSERT_TRUE(local);
    ASSERT_TRUE(corvane::win::NamedObjectHolderGet(U16(name).c_str(), &holder));
    EXPECT_EQ(GetCurrentProcessId(), holder.processId);
  }
  child.Kill();
  child.Wait();
  EXPECT_FALSE(corvane::win::NamedObjectHolderGet(U16(name).c_str(), &holder)) << "gone with the killed child";

  Handle mine(CreateEventW(nullptr, TRUE, FALSE, U16(name).c_str()));
  ASSERT_TRUE(corvane::win::NamedObjectHolderGet(U16(name).c_str(), &holder));
  EXPECT_EQ(GetCurrentProcessId(), holder.processId);
  EXPECT_EQ(U16(program), holder.program);
}

namespace {
// The private environment of a test, set up and taken down by hand.
class NamesOfATest : public corvane::test::PrivateEnvTest {
 public:
  // The base leaves the test body abstract; an empty one lets the class be created as a plain
  // object.
  void TestBody() override {}
  using PrivateEnvTest::Namespace;
  using PrivateEnvTest::SetUp;
  using PrivateEnvTest::TearDown;
};
}  // namespace

TEST(KernelNamedFolder, ATestsNamesGoWithItsFixtureWhateverStillHoldsThem) {
  // Declared outside the block so that the handle outlives the fixture and its teardown.
  Handle kept;
  std::string folder;
  {
    NamesOfATest test;
    // Must run before the names are created, so that they are reserved in this fixture's folder.
    test.SetUp();
    folder = corvane::win::NamespaceFolder(test.Namespace());
    kept.reset(CreateEventW(nullptr, TRUE, FALSE, u"Corvane.Kept"));  // held past the test
    ASSERT_TRUE(kept);
    ChildProcess child;  // ends holding its name
    ASSERT_TRUE(child.Start("holdNamedEvent", {"Corvane.Ended"}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    ASSERT_EQ("created", line);
    ASSERT_TRUE(child.WriteLine("end"));
    EXPECT_EQ(0, child.Wait());
    // Counted after the child has ended: its entry is still there beside the one for the kept
    // event and the lock, 2 + 1 = 3. Teardown thus has to remove both a dead holder's entry and a
    // live one's.
    EXPECT_EQ(3u, std::distance(std::filesystem::directory_iterator(folder), {}))
        << "the folder holds the two names and its lock";
    test.TearDown();
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "left behind: " << folder;
  // Lets the name go when its folder is already gone; this must neither fail the test nor create
  // the folder again.
  kept.reset();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the name let go later leaves no folder either";
}
