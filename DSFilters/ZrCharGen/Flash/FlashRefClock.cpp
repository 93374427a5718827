#include "Flash/FlashRefClock.h"

#include <algorithm>
#include <new>

#include "mmsystem.h"

namespace {
constexpr LONGLONG kUnitsPerMs = 10'000;
constexpr LONGLONG kLatest = 0x7FFFFFFFFFFFFFFE;  // the latest time an advise may name
constexpr size_t kFirstSpares = 5;

bool InRange(LONGLONG time) { return time >= 1 && time <= kLatest; }
}  // namespace

template <class T>
IRefClockBase<T>::IRefClockBase() {
  InitializeCriticalSection(&m_lock);
}

template <class T>
IRefClockBase<T>::~IRefClockBase() {
  StopClock();
  DeleteCriticalSection(&m_lock);
}

template <class T>
HRESULT IRefClockBase<T>::StartClock() {
  StopClock();
  EnterCriticalSection(&m_lock);
  TIMECAPS caps{};
  m_timerPeriod = timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMin ? caps.wPeriodMin : 1;
  timeBeginPeriod(m_timerPeriod);
  HRESULT hr = GrowSpares(kFirstSpares) ? S_OK : E_OUTOFMEMORY;
  LeaveCriticalSection(&m_lock);
  if (SUCCEEDED(hr)) hr = m_worker.StartThread(this);
  if (SUCCEEDED(hr)) {
    HANDLE thread = nullptr;
    m_worker.SignalThread(&thread, -1);
    if (!thread || !SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL)) hr = VxThreads::LastErrorHr();
  }
  if (FAILED(hr)) StopClock();
  return hr;
}

template <class T>
void IRefClockBase<T>::StopClock() {
  m_worker.StopThread(INFINITE, false);
  EnterCriticalSection(&m_lock);
  if (m_timerPeriod) timeEndPeriod(m_timerPeriod);
  m_timerPeriod = 0;
  FreeNodes();
  ResetTime();
  LeaveCriticalSection(&m_lock);
}

template <class T>
STDMETHODIMP IRefClockBase<T>::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  EnterCriticalSection(&m_lock);
  AdvanceTime();
  HRESULT hr = S_FALSE;
  if (m_time > m_reported) {
    m_reported = m_time;
    hr = S_OK;
  }
  *time = m_reported;
  LeaveCriticalSection(&m_lock);
  return hr;
}

template <class T>
STDMETHODIMP IRefClockBase<T>::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                          DWORD_PTR* cookie) {
  LONGLONG due = 0;
  if (__builtin_add_overflow(baseTime, streamTime, &due) || !InRange(due) || !event) return E_INVALIDARG;
  if (!cookie) return E_POINTER;
  return AddAdvise(due, 0, reinterpret_cast<HANDLE>(event), cookie);
}

template <class T>
STDMETHODIMP IRefClockBase<T>::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                              DWORD_PTR* cookie) {
  if (!InRange(startTime) || period <= 0 || !semaphore) return E_INVALIDARG;
  if (!cookie) return E_POINTER;
  return AddAdvise(startTime, period, reinterpret_cast<HANDLE>(semaphore), cookie);
}

template <class T>
STDMETHODIMP IRefClockBase<T>::Unadvise(DWORD_PTR cookie) {
  EnterCriticalSection(&m_lock);
  HRESULT hr = S_FALSE;
  for (Node** link = &m_active; *link; link = &(*link)->next) {
    if ((*link)->cookie != cookie) continue;
    Node* node = *link;
    *link = node->next;
    Recycle(node);
    hr = S_OK;
    break;
  }
  LeaveCriticalSection(&m_lock);
  return hr;
}

template <class T>
HRESULT IRefClockBase<T>::AddAdvise(LONGLONG due, LONGLONG period, HANDLE handle, DWORD_PTR* cookie) {
  if (m_worker.ThreadState() != eVxTS_Running) return E_FAIL;
  EnterCriticalSection(&m_lock);
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    const DWORD error = GetLastError();
    LeaveCriticalSection(&m_lock);
    return error ? HRESULT_FROM_WIN32(error) : E_INVALIDARG;
  }
  Node* node = TakeSpare();
  if (!node) {
    CloseHandle(own);
    LeaveCriticalSection(&m_lock);
    return E_OUTOFMEMORY;
  }
  node->cookie = m_nextCookie++;
  node->due = due;
  node->period = period;
  node->handle = own;
  Insert(node);
  *cookie = node->cookie;
  // A new first advise changes how long the thread sleeps.
  if (m_active == node) m_worker.WakeThread();
  LeaveCriticalSection(&m_lock);
  return S_OK;
}

template <class T>
DWORD IRefClockBase<T>::RunThread() {
  DWORD wait = INFINITE;
  while (m_worker.IsRunning()) {
    WaitForSingleObject(m_worker.WakeEvent(), wait);
    if (!m_worker.IsRunning()) break;
    EnterCriticalSection(&m_lock);
    AdvanceTime();
    FireDue();
    wait = WaitMs();
    LeaveCriticalSection(&m_lock);
  }
  return 0;
}

// The advises due now, up to 1 ms early; a periodic one goes back in one period later, as often as
// its periods have passed.
template <class T>
void IRefClockBase<T>::FireDue() {
  while (m_active && m_active->due <= m_time + kUnitsPerMs) {
    Node* node = m_active;
    m_active = node->next;
    if (node->period == 0) {
      SetEvent(node->handle);
      Recycle(node);
    } else if (ReleaseSemaphore(node->handle, 1, nullptr)) {
      node->due = node->due > kLatest - node->period ? kLatest + 1 : node->due + node->period;
      Insert(node);
    } else {
      Recycle(node);
    }
  }
}

template <class T>
DWORD IRefClockBase<T>::WaitMs() const {
  if (!m_active) return INFINITE;
  const LONGLONG ms = (m_active->due - m_time) / kUnitsPerMs;
  return static_cast<DWORD>(std::clamp<LONGLONG>(ms, 1, 0x7FFFFFFF));
}

template <class T>
void IRefClockBase<T>::AdvanceTime() {
  const DWORD tick = timeGetTime();
  if (m_timeValid) {
    m_time += static_cast<LONGLONG>(static_cast<DWORD>(tick - m_lastTick)) * kUnitsPerMs;
  } else {
    m_timeValid = true;
    m_time = 0;
    m_reported = 0;
  }
  m_lastTick = tick;
}

// After the nodes with an equal or earlier due time.
template <class T>
void IRefClockBase<T>::Insert(Node* node) {
  Node** link = &m_active;
  while (*link && (*link)->due <= node->due) link = &(*link)->next;
  node->next = *link;
  *link = node;
}

template <class T>
typename IRefClockBase<T>::Node* IRefClockBase<T>::TakeSpare() {
  if (!m_spare && !GrowSpares(std::max<size_t>(m_nodes, 1))) return nullptr;
  Node* node = m_spare;
  m_spare = node->next;
  node->next = nullptr;
  return node;
}

template <class T>
bool IRefClockBase<T>::GrowSpares(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Node* node = new (std::nothrow) Node{};
    if (!node) return i > 0;
    node->next = m_spare;
    m_spare = node;
    ++m_nodes;
  }
  return true;
}

template <class T>
void IRefClockBase<T>::Recycle(Node* node) {
  if (node->handle) CloseHandle(node->handle);
  node->handle = nullptr;
  node->next = m_spare;
  m_spare = node;
}

template <class T>
void IRefClockBase<T>::FreeNodes() {
  for (Node** list : {&m_active, &m_spare}) {
    while (Node* node = *list) {
      *list = node->next;
      if (node->handle) CloseHandle(node->handle);
      delete node;
    }
  }
  m_nodes = 0;
}

template <class T>
void IRefClockBase<T>::ResetTime() {
  m_timeValid = false;
  m_lastTick = 0;
  m_time = 0;
  m_reported = 0;
}

template class IRefClockBase<CRefClock>;

HRESULT CRefClock::FinalConstruct() {
  const HRESULT hr = StartClock();
  if (FAILED(hr)) return hr;
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CRefClock::FinalRelease() {
  StopClock();
  m_marshaler.Release();
}
