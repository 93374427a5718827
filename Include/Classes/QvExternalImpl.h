// External client processes of a media object. A process that uses the object from outside (an
// out-of-process host, a program that pulls its frames) registers itself by its process id and
// releases itself when done; a process that ends without releasing is noticed by a watch thread
// (every 200 ms) and dropped. An event is signalled whenever no client process is left, so that
// the owner can wait for the last external user to go.
//
// The work is done by CQvExternalClients; IQvExternalImpl<Co> only answers IQvExternal with it.
#pragma once
#include <map>
#include <string>

#include "Base/VxThreads.h"
#include "TypeLib/Internal.h"

class CQvExternalClients {
 public:
  static constexpr DWORD kWatchPeriodMs = 200;

  // `ownerClass`: the owning class as trace lines name the template ("IQvExternalImpl<class %s>").
  explicit CQvExternalClients(const char* ownerClass);
  // Marks every client as gone, stops the watch thread and closes the no-clients event.
  ~CQvExternalClients();
  CQvExternalClients(const CQvExternalClients&) = delete;
  CQvExternalClients& operator=(const CQvExternalClients&) = delete;

  // E_POINTER without an out pointer; else the current process id and S_OK.
  HRESULT ProcessIdGet(DWORD* processId);
  // S_OK for a new process, S_FALSE when it was registered already (one more reference). Starts
  // the watch thread when none is running.
  HRESULT Register(DWORD processId);
  // 0x80070490 for an unknown id; S_OK when no client is left afterwards (the event is then
  // signalled), S_FALSE while clients remain.
  HRESULT Release(DWORD processId);
  // Drops every client whose process has ended and gives out the no-clients event (owned by this
  // object; `event` may be null). S_OK while clients remain, S_FALSE when none is left.
  HRESULT WaitHandleGet(HANDLE* event);

  // The number of registered client processes.
  size_t ClientCount();
  // Whether the watch thread is running now.
  bool WatchRunning() { return m_thread.ThreadState() == eVxTS_Running; }
  // The watch period; for tests, before the first registration.
  void WatchPeriodSet(DWORD milliseconds) { m_dwPeriodMs = milliseconds ? milliseconds : 1; }

  // The watch thread's routine (CSimpleThreadBase).
  DWORD RunThread();

 private:
  struct Client {
    HANDLE hProcess = nullptr;  // opened for waiting only; null when it could not be opened
    int pidfd = -1;             // for a process that is not our own child
    bool byPid = false;         // watched by its id alone (no process descriptors)
    DWORD pid = 0;
    LONG count = 0;
  };
  static bool OpenClient(DWORD processId, Client* client);
  static bool ClientEnded(const Client& client);
  static void CloseClient(Client* client);
  void EventEnsure();  // with the lock held
  // The walk of WaitHandleGet; with `fromWatch`, an empty map also ends the watch (under the lock,
  // so that a registration racing with the end starts a new thread).
  HRESULT Check(HANDLE* event, bool fromWatch);

  CRITICAL_SECTION m_cs;  // guards the map, the event and the watch flag
  std::map<DWORD, Client> m_mapProcess;
  HANDLE m_shWaitHandle = nullptr;  // manual reset; signalled while no client is registered
  bool m_bWatching = false;         // a watch thread was started and has not decided to end
  bool m_bClosing = false;
  DWORD m_dwPeriodMs = kWatchPeriodMs;
  std::string m_fnRunThread;
  CSimpleThreadBase<CQvExternalClients> m_thread;
};

template <class Co>
class IQvExternalImpl : public IQvExternal {
 public:
  explicit IQvExternalImpl(const char* ownerClass = "Co") : m_External(ownerClass) {}

  STDMETHOD(External_ProcessIdGet)(DWORD* _pdwProcessID) override { return m_External.ProcessIdGet(_pdwProcessID); }
  STDMETHOD(External_AddRef)(DWORD _dwProcessID) override { return m_External.Register(_dwProcessID); }
  STDMETHOD(External_Release)(DWORD _dwProcessID) override { return m_External.Release(_dwProcessID); }
  STDMETHOD(External_WaitHandleGet)(HANDLE* _phWait) override { return m_External.WaitHandleGet(_phWait); }

 protected:
  CQvExternalClients m_External;
};
