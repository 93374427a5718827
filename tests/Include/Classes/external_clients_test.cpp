// IQvExternalImpl: external client processes counted by process id, watched by a thread that drops
// ended processes and signals the no-clients event.
#include <string>
#include <unistd.h>

#include "../Base/LogCapture.h"
#include "Classes/QvExternalImpl.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "windows.h"

using corvane::test::ChildProcess;

// A client process that announces itself and then waits until it is killed or told to end.
CORVANE_CHILD_MAIN(externalClientHold) {
  corvane::test::ChildSend("ready");
  std::string line;
  corvane::test::ChildReceive(&line);
  return 0;
}

namespace {

// The object side as a class would use it: the template with a trivial IUnknown.
class TestExternalOwner : public IQvExternalImpl<TestExternalOwner> {
 public:
  TestExternalOwner() : IQvExternalImpl<TestExternalOwner>("TestExternalOwner") {}
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  CQvExternalClients& Clients() { return m_External; }
};

bool Signalled(HANDLE h, DWORD ms = 0) { return h && WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }

// Waits (bounded) until the watch thread has ended.
bool WatchEnds(CQvExternalClients& clients) {
  for (int i = 0; i < 500 && clients.WatchRunning(); ++i) Sleep(10);
  return !clients.WatchRunning();
}

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

TEST(ExternalClients, ProcessIdAndWaitHandleWithoutClients) {
  TestExternalOwner owner;
  DWORD pid = 0;
  EXPECT_HR(E_POINTER, owner.External_ProcessIdGet(nullptr));
  EXPECT_HR(S_OK, owner.External_ProcessIdGet(&pid));
  EXPECT_EQ(static_cast<DWORD>(getpid()), pid);

  HANDLE event = nullptr;
  EXPECT_HR(S_FALSE, owner.External_WaitHandleGet(&event));
  EXPECT_TRUE(Signalled(event));
  EXPECT_HR(S_FALSE, owner.External_WaitHandleGet(nullptr));
  EXPECT_FALSE(owner.Clients().WatchRunning());  // only a registration starts the watch
  EXPECT_HR(kNotFound, owner.External_Release(pid));
}

TEST(ExternalClients, CountsReferencesPerProcess) {
  TestExternalOwner owner;
  const DWORD self = GetCurrentProcessId();
  EXPECT_HR(S_OK, owner.External_Register(self));
  EXPECT_HR(S_FALSE, owner.External_AddRef(self));
  HANDLE event = nullptr;
  EXPECT_HR(S_OK, owner.External_WaitHandleGet(&event));
  EXPECT_FALSE(Signalled(event));
  EXPECT_TRUE(owner.Clients().WatchRunning());

  EXPECT_HR(S_FALSE, owner.External_Release(self));
  EXPECT_FALSE(Signalled(event));
  EXPECT_EQ(1u, owner.Clients().ClientCount());
  EXPECT_HR(S_OK, owner.External_Release(self));
  EXPECT_TRUE(Signalled(event));
  EXPECT_HR(kNotFound, owner.External_Release(self));
  EXPECT_EQ(0u, owner.Clients().ClientCount());
  EXPECT_TRUE(WatchEnds(owner.Clients()));
}

TEST(ExternalClients, KilledChildIsDroppedByTheWatchThreadWhichEndsAndRestarts) {
  corvane::test::LogCapture capture;
  TestExternalOwner owner;
  ChildProcess child;
  ASSERT_TRUE(child.Start("externalClientHold"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("ready", line);

  const auto pid = static_cast<DWORD>(child.Pid());
  EXPECT_HR(S_OK, owner.External_Register(pid));
  HANDLE event = nullptr;
  EXPECT_HR(S_OK, owner.External_WaitHandleGet(&event));
  Sleep(3 * CQvExternalClients::kWatchPeriodMs);  // a live child stays registered
  EXPECT_FALSE(Signalled(event));
  EXPECT_EQ(1u, owner.Clients().ClientCount());

  child.Kill();  // no release: the watch must notice the end of the process
  EXPECT_TRUE(Signalled(event, 10000));
  EXPECT_EQ(0u, owner.Clients().ClientCount());
  EXPECT_TRUE(WatchEnds(owner.Clients()));
  EXPECT_EQ(1u, capture.Matching(u"NO REFS - END THREAD").size());
  EXPECT_HR(kNotFound, owner.External_Release(pid));

  // The next registration starts a new watch thread.
  EXPECT_HR(S_OK, owner.External_Register(GetCurrentProcessId()));
  EXPECT_FALSE(Signalled(event));
  EXPECT_TRUE(owner.Clients().WatchRunning());
  EXPECT_HR(S_OK, owner.External_Release(GetCurrentProcessId()));
}

TEST(ExternalClients, ProcessThatCannotBeOpenedIsDroppedAtTheNextCheck) {
  TestExternalOwner owner;
  ChildProcess child;
  ASSERT_TRUE(child.Start("externalClientHold"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  const auto pid = static_cast<DWORD>(child.Pid());
  child.WriteLine("end");
  ASSERT_EQ(0, child.Wait());  // reaped: the id names no process now

  EXPECT_HR(S_OK, owner.External_Register(pid));
  HANDLE event = nullptr;
  EXPECT_HR(S_FALSE, owner.External_WaitHandleGet(&event));
  EXPECT_TRUE(Signalled(event));
  EXPECT_EQ(0u, owner.Clients().ClientCount());
}

TEST(ExternalClients, DestructionWithClientsLeftStopsTheWatch) {
  corvane::test::LogCapture capture;
  {
    TestExternalOwner owner;
    EXPECT_HR(S_OK, owner.External_Register(GetCurrentProcessId()));
    EXPECT_TRUE(owner.Clients().WatchRunning());
  }
  EXPECT_EQ(1u, capture.Matching(u"m_mapProcess.size() == 0").size());
}

// Registrations racing with the watch thread's end: a client registered while the thread decides
// to end must still be watched.
TEST(ExternalClients, RegistrationRacingTheEndOfTheWatchIsStillWatched) {
  TestExternalOwner owner;
  owner.Clients().WatchPeriodSet(1);
  const DWORD self = GetCurrentProcessId();
  for (int i = 0; i < 200; ++i) {
    ASSERT_HR(S_OK, owner.External_Register(self));
    ASSERT_HR(S_OK, owner.External_Release(self));
    if (i % 3 == 0) Sleep(1);
  }
  ChildProcess child;
  ASSERT_TRUE(child.Start("externalClientHold"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_HR(S_OK, owner.External_Register(static_cast<DWORD>(child.Pid())));
  HANDLE event = nullptr;
  owner.External_WaitHandleGet(&event);
  child.Kill();
  EXPECT_TRUE(Signalled(event, 10000));
  EXPECT_TRUE(WatchEnds(owner.Clients()));
}

}  // namespace
