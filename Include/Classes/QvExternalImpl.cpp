#include "Classes/QvExternalImpl.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "windows.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\QvExternalImpl";

void Assert(bool condition, int line, const char* expression) {
  _ASSERT_IMPL::__AssertEx(condition, kSource, line, expression);
}

// Whether a process that is not our child still runs, when no pidfd could be had: it exists and
// is not a zombie.
bool ProcessAlive(DWORD pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  FILE* file = std::fopen(path, "r");
  if (!file) return false;
  char buffer[512] = {};
  const size_t read = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[read] = 0;
  const char* close = strrchr(buffer, ')');  // the name may hold blanks and parentheses
  return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}
}  // namespace

CQvExternalClients::CQvExternalClients(const char* ownerClass) {
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw HResultFromLastError();
  m_fnRunThread = std::string("IQvExternalImpl<class ") + (ownerClass ? ownerClass : "") + ">::RunThread";
}

CQvExternalClients::~CQvExternalClients() {
  EnterCriticalSection(&m_cs);
  m_bClosing = true;
  LeaveCriticalSection(&m_cs);
  m_thread.StopThread(INFINITE, false);  // refused (and harmless) on the watch thread itself
  EnterCriticalSection(&m_cs);
  if (m_shWaitHandle) CloseHandle(m_shWaitHandle);
  m_shWaitHandle = nullptr;
  Assert(m_mapProcess.size() == 0, __LINE__, "m_mapProcess.size() == 0");
  for (auto& entry : m_mapProcess) CloseClient(&entry.second);
  m_mapProcess.clear();
  LeaveCriticalSection(&m_cs);
  DeleteCriticalSection(&m_cs);
}

bool CQvExternalClients::OpenClient(DWORD processId, Client* client) {
  // The platform opens this process and the processes it started itself; any other process is
  // watched through a descriptor of its own, which stays valid even if the id is reused.
  client->hProcess = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (client->hProcess) return true;
#ifdef SYS_pidfd_open
  client->pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
  if (client->pidfd >= 0) return true;
  if (errno != ENOSYS) return false;
#endif
  client->byPid = ProcessAlive(processId);  // a kernel without process descriptors
  return client->byPid;
}

bool CQvExternalClients::ClientEnded(const Client& client) {
  if (client.hProcess) return WaitForSingleObject(client.hProcess, 0) != WAIT_TIMEOUT;
  if (client.pidfd >= 0) {
    pollfd p{client.pidfd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;  // readable once the process has ended; an error counts as ended
  }
  if (client.byPid) return !ProcessAlive(client.pid);
  return true;  // could not be opened
}

void CQvExternalClients::CloseClient(Client* client) {
  if (client->hProcess) CloseHandle(client->hProcess);
  if (client->pidfd >= 0) close(client->pidfd);
  client->hProcess = nullptr;
  client->pidfd = -1;
}

void CQvExternalClients::EventEnsure() {
  if (!m_shWaitHandle) m_shWaitHandle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

HRESULT CQvExternalClients::ProcessIdGet(DWORD* processId) {
  if (!processId) return E_POINTER;
  *processId = GetCurrentProcessId();
  return S_OK;
}

HRESULT CQvExternalClients::Register(DWORD processId) {
  EnterCriticalSection(&m_cs);
  EventEnsure();
  if (m_shWaitHandle) ResetEvent(m_shWaitHandle);
  HRESULT hr = S_OK;
  auto it = m_mapProcess.find(processId);
  if (it == m_mapProcess.end()) {
    Client client;
    client.pid = processId;
    OpenClient(processId, &client);  // one that cannot be opened counts as ended at the next check
    client.count = 1;
    m_mapProcess.emplace(processId, client);
  } else {
    InterlockedIncrement(&it->second.count);
    hr = S_FALSE;
  }
  if (!m_bWatching && !m_bClosing) {
    // An earlier watch thread has decided to end under this lock and needs it no more, so the
    // start (which waits for that thread) cannot deadlock.
    if (SUCCEEDED(m_thread.StartThread(this))) m_bWatching = true;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

HRESULT CQvExternalClients::Release(DWORD processId) {
  EnterCriticalSection(&m_cs);
  auto it = m_mapProcess.find(processId);
  if (it == m_mapProcess.end()) {
    LeaveCriticalSection(&m_cs);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Assert(m_shWaitHandle != nullptr, __LINE__, "m_shWaitHandle");
  if (InterlockedDecrement(&it->second.count) <= 0) {
    CloseClient(&it->second);
    m_mapProcess.erase(it);
  }
  HRESULT hr = S_FALSE;
  if (m_mapProcess.empty()) {
    if (m_shWaitHandle) SetEvent(m_shWaitHandle);
    hr = S_OK;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

HRESULT CQvExternalClients::Check(HANDLE* event, bool fromWatch) {
  EnterCriticalSection(&m_cs);
  for (auto it = m_mapProcess.begin(); it != m_mapProcess.end();) {
    Assert(it->second.count > 0, __LINE__, "Iter->second.second > 0");
    if (m_bClosing || ClientEnded(it->second)) {
      CloseClient(&it->second);
      it = m_mapProcess.erase(it);
    } else {
      ++it;
    }
  }
  EventEnsure();
  if (event) *event = m_shWaitHandle;
  HRESULT hr = S_OK;
  if (m_mapProcess.empty()) {
    if (m_shWaitHandle) SetEvent(m_shWaitHandle);
    hr = S_FALSE;
    if (fromWatch) m_bWatching = false;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

HRESULT CQvExternalClients::WaitHandleGet(HANDLE* event) { return Check(event, false); }

size_t CQvExternalClients::ClientCount() {
  EnterCriticalSection(&m_cs);
  const size_t count = m_mapProcess.size();
  LeaveCriticalSection(&m_cs);
  return count;
}

DWORD CQvExternalClients::RunThread() {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Assert(hrCom == S_OK, __LINE__, "hr == ((HRESULT)0L)");
  while (m_thread.IsRunning()) {
    WaitForSingleObject(m_thread.WakeEvent(), m_dwPeriodMs);
    if (!m_thread.IsRunning()) {
      // Stopped by the owner: a later registration must start a new thread.
      EnterCriticalSection(&m_cs);
      m_bWatching = false;
      LeaveCriticalSection(&m_cs);
      break;
    }
    if (Check(nullptr, true) == S_FALSE) {
      VX_TRACE_AT(kSource, eVxLL_Trace, m_fnRunThread.c_str(), u"NO REFS - END THREAD\n");
      break;
    }
  }
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}
