// The system reference clock: the performance counter in 100-ns units, with one-shot and periodic
// advises served by a thread of its own.
#include <map>
#include <thread>

#include "dshow/baseclasses.h"
#include "windows.h"

namespace corvane::dshow {
namespace {

// Multiplying before dividing keeps the fraction of a second, and the 128-bit product keeps it
// from overflowing: at 10 MHz a 64-bit product would overflow after about 25 hours.
REFERENCE_TIME Now() {
  LARGE_INTEGER count, freq;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&freq);
  return static_cast<REFERENCE_TIME>(static_cast<__int128>(count.QuadPart) * 10000000 / freq.QuadPart);
}

class CSystemClock : public IReferenceClock,
                     public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CSystemClock, &CLSID_SystemClock> {
 public:
  DECLARE_NOT_AGGREGATABLE(CSystemClock)
  BEGIN_COM_MAP(CSystemClock)
  COM_INTERFACE_ENTRY(IReferenceClock)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    m_thread = std::thread([this] { Serve(); });
    return S_OK;
  }
  void FinalRelease() {
    {
      std::lock_guard lock(m_mutex);
      m_quit = true;
    }
    // The thread uses the members, so it must be woken and joined before they are destroyed.
    // Advises still pending are dropped unsignalled.
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    std::lock_guard lock(m_mutex);
    REFERENCE_TIME t = Now();
    if (t <= m_last) t = m_last;  // never goes back
    m_last = t;
    *pTime = t;
    return S_OK;
  }
  STDMETHOD(AdviseTime)(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT hEvent, DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    if (!hEvent) return E_INVALIDARG;
    // The due time is absolute, the sum of both arguments.
    return Add({base + stream, 0, reinterpret_cast<HANDLE>(hEvent), false}, cookie);
  }
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE hSemaphore,
                            DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    // A period of 0 marks a one-shot advise inside this class, and Serve divides by the period.
    if (!hSemaphore || period <= 0) return E_INVALIDARG;
    return Add({start, period, reinterpret_cast<HANDLE>(hSemaphore), true}, cookie);
  }
  STDMETHOD(Unadvise)(DWORD_PTR cookie) override {
    std::lock_guard lock(m_mutex);
    // S_FALSE also covers a one-shot advise that has fired, since Serve has already removed it.
    return m_advises.erase(cookie) ? S_OK : S_FALSE;
  }

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one shot
    // Borrowed from the caller, who must keep it open until the advise has fired or been removed.
    HANDLE handle;
    bool semaphore;
  };

  HRESULT Add(Advise a, DWORD_PTR* cookie) {
    {
      std::lock_guard lock(m_mutex);
      *cookie = ++m_nextCookie;
      m_advises.emplace(*cookie, a);
    }
    // Wakes Serve, because the new advise may be due before the time it sleeps to.
    m_wake.notify_all();
    return S_OK;
  }

  // Signals what is due and sleeps until the next advise (or a change of the list).
  void Serve() {
    // Held while signalling and given up only during the wait, so once Unadvise returns the handle
    // is no longer signalled.
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
      const REFERENCE_TIME now = Now();
      // Without an earlier advise the thread sleeps for one second.
      REFERENCE_TIME next = now + 10000000;
      for (auto it = m_advises.begin(); it != m_advises.end();) {
        Advise& a = it->second;
        if (a.due <= now) {
          if (a.semaphore)
            ReleaseSemaphore(a.handle, 1, nullptr);
          else
            SetEvent(a.handle);
          if (a.period == 0) {
            it = m_advises.erase(it);
            continue;
          }
          // Jumps past missed periods with a single release: due 100, period 50 and now 230 give
          // 100 + 50 * (130 / 50 + 1) = 250.
          a.due += a.period * ((now - a.due) / a.period + 1);
        }
        if (a.due < next) next = a.due;
        ++it;
      }
      // Converts 100-ns units to microseconds and adds one so as not to wake early: 25 units
      // become 3 microseconds.
      m_wake.wait_for(lock, std::chrono::microseconds((next - now) / 10 + 1));
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::map<DWORD_PTR, Advise> m_advises;
  DWORD_PTR m_nextCookie = 0;
  REFERENCE_TIME m_last = 0;
  bool m_quit = false;
  std::thread m_thread;
};

}  // namespace

HRESULT CreateSystemClock(IReferenceClock** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  CComObject<CSystemClock>* c = nullptr;
  if (HRESULT hr = CComObject<CSystemClock>::CreateInstance(&c); FAILED(hr)) return hr;
  return c->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(pp));
}

}  // namespace corvane::dshow

OBJECT_ENTRY_AUTO(CLSID_SystemClock, corvane::dshow::CSystemClock)
