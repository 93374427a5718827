// CFlashAudio: the sound object of one Flash item. The control's headers are queued as they come
// (ready list), read by the item straight from the control's buffers (then done list), and handed
// back to the control by the object's worker thread only as far as the item's timer time allows.
#include "Flash/FlashAudio.h"
#include "Flash/FlashObject.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxThreads.h"
#include "Flash/WaveOutHook.h"
#include "atlbase.h"
#include "atlcom.h"
#include "win/message.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\Flash\\FlashAudio";
constexpr LONGLONG kSecond = 10000000;
// Waits for the worker or for the control's next writes end after this long with a warning: the
// control may have stopped writing, and the item's thread must go on.
constexpr DWORD kWaitLimitMs = 1000;
// Writes handed straight back while Flush waits, the last one ending the wait.
constexpr int kDiscardWrites = 16;
// Headers that SetRunning moves to the done list before it wakes the worker.
constexpr size_t kWakeAfterSwitch = 4;

class ATL_NO_VTABLE CFlashAudio : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IFlashAudioPut,
                                  public IFlashAudioGet {
 public:
  BEGIN_COM_MAP(CFlashAudio)
  COM_INTERFACE_ENTRY(IFlashAudioPut)
  COM_INTERFACE_ENTRY(IFlashAudioGet)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    m_discardDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_caughtUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return m_discardDone && m_returned && m_caughtUp ? S_OK : E_OUTOFMEMORY;
  }
  void FinalRelease() {
    m_worker.StopThread(INFINITE);
    for (HANDLE event : {m_discardDone, m_returned, m_caughtUp})
      if (event) CloseHandle(event);
  }

  // The object's name in diagnostics.
  static const char* DebugName() { return "[Flash Audio]"; }

  // ---- IFlashAudioPut ----
  STDMETHOD(Open)(HWAVEOUT device, const WAVEFORMATEX* format) override {
    if (!device) return S_FALSE;
    if (!format || format->nAvgBytesPerSec == 0) return E_INVALIDARG;
    if (!m_capture) return E_ABORT;
    std::lock_guard lock(m_lock);
    m_device = device;
    std::memcpy(&m_format, format, sizeof(WAVEFORMATEX));
    m_format.cbSize = 0;
    m_consumed = 0;
    m_samplesWritten = 0;
    m_bytesReturned = 0;
    m_timeAtOpen = m_timerTime;
    m_flushing = false;
    if (m_worker.ThreadState() == eVxTS_None) m_worker.StartThread(this);
    return S_OK;
  }

  STDMETHOD(Close)(HWAVEOUT) override {
    if (!m_capture) return S_OK;
    {
      std::lock_guard lock(m_lock);
      m_device = nullptr;
      m_flushing = false;
      m_consumed = 0;
      m_ready.clear();
      m_done.clear();
      SetEvent(m_returned);
    }
    m_worker.StopThread(100);
    return S_OK;
  }

  STDMETHOD(Write)(HWAVEOUT device, WAVEHDR* header, UINT size) override {
    if (!device || !header || size < sizeof(WAVEHDR)) return E_INVALIDARG;
    if (!m_capture) return E_ABORT;
    std::lock_guard lock(m_lock);
    if (!m_device) return E_FAIL;
    if (device != m_device) return E_INVALIDARG;
    if (m_flushing) return E_FAIL;
    if (m_discarding) {
      // The write that ends the wait is refused, so it is not queued as well: the control keeps the
      // header and writes it again, and a header queued twice would be refilled while still queued.
      if (++m_discardCount >= kDiscardWrites) {
        SetEvent(m_discardDone);
        return S_FALSE;
      }
      if (!Append(&m_done, header)) return E_OUTOFMEMORY;
      m_worker.WakeThread();
      return S_OK;
    }
    if (m_format.nBlockAlign) m_samplesWritten += header->dwBufferLength / m_format.nBlockAlign;
    if (!Append(&m_ready, header)) return E_OUTOFMEMORY;
    if (m_running && !m_noNotification) NotifyLocked();
    return S_OK;
  }

  STDMETHOD(IsCapturing)() override { return m_capture ? S_OK : S_FALSE; }

  STDMETHOD(Reset)() override {
    if (!m_capture) return S_OK;
    {
      std::lock_guard lock(m_lock);
      m_flushing = true;
      if (!m_device) return S_OK;
      ResetEvent(m_returned);
      m_worker.WakeThread();
    }
    WaitLimited(m_returned, "CFlashAudio::Reset");
    return S_OK;
  }

  STDMETHOD(GetPosition)(DWORD* bytes) override {
    if (!bytes) return E_POINTER;
    std::lock_guard lock(m_lock);
    *bytes = m_bytesReturned;
    return S_OK;
  }

  STDMETHOD(SetTime)(DWORD milliseconds) override {
    if (!m_capture) return S_OK;
    {
      std::lock_guard lock(m_lock);
      if (m_flushing || !m_running) return S_OK;
      m_timerTime = static_cast<LONGLONG>(milliseconds) * 10000;
      ArmWaitLocked();
    }
    WaitCaughtUp("CFlashAudio::SetTime");
    return S_OK;
  }

  // ---- IFlashAudioGet ----
  STDMETHOD(EnableCapture)(BOOL capture) override {
    DisableCapture();
    m_capture = capture != FALSE;
    return CWaveOutHook::Instance().RegisterWaveOutThread(GetCurrentThreadId(), this, m_capture, true);
  }

  STDMETHOD(DisableCapture)() override {
    Flush();
    const HRESULT hr = CWaveOutHook::Instance().RegisterWaveOutThread(GetCurrentThreadId(), this, m_capture, false);
    m_capture = false;
    return hr;
  }

  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** type) override {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!m_capture) return S_FALSE;
    std::lock_guard lock(m_lock);
    if (!m_device || m_format.wFormatTag == 0) return E_FAIL;
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (!mt || !block) {
      CoTaskMemFree(mt);
      CoTaskMemFree(block);
      return E_OUTOFMEMORY;
    }
    std::memset(mt, 0, sizeof(AM_MEDIA_TYPE));
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = MEDIASUBTYPE_PCM;
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    mt->lSampleSize = 1;
    mt->formattype = FORMAT_WaveFormatEx;
    std::memcpy(block, &m_format, sizeof(WAVEFORMATEX));
    mt->cbFormat = sizeof(WAVEFORMATEX);
    mt->pbFormat = block;
    *type = mt;
    return S_OK;
  }

  STDMETHOD_(BOOL, IsAudioCurrent)(DWORD toleranceMs) override {
    std::lock_guard lock(m_lock);
    if (!m_device) return FALSE;
    return WrittenTime() + static_cast<LONGLONG>(toleranceMs) * 10000 >= m_timerTime - m_timeAtOpen;
  }

  STDMETHOD(SetReadyEvent)(DWORD threshold, HANDLE event, HANDLE endEvent) override {
    if (!m_capture) return event || endEvent ? E_ABORT : S_OK;
    std::lock_guard lock(m_lock);
    if (event) {
      m_event = event;
      m_threshold = threshold ? threshold : 1;
      if (!m_flushing && m_running && AvailableLocked() >= m_threshold) SetEvent(event);
    } else {
      m_event = nullptr;
      m_threshold = 0;
    }
    m_noNotification = !m_event && !m_message;
    m_endEvent = endEvent;
    return S_OK;
  }

  STDMETHOD(SetReadyWindow)(DWORD threshold, HWND window, UINT message, UINT endMessage) override {
    if (!m_capture) return window && (message || endMessage) ? E_ABORT : S_OK;
    std::lock_guard lock(m_lock);
    if (IsWindow(window) && (message || endMessage)) {
      m_window = window;
      m_endMessage = endMessage;
      m_threshold = threshold ? threshold : 1;
      m_message = message;
      const DWORD available = AvailableLocked();
      if (!m_flushing && m_running && message && available >= m_threshold)
        PostMessageW(window, message, available, 0);
    } else {
      m_window = nullptr;
      m_message = 0;
      m_endMessage = 0;
    }
    m_noNotification = !m_event && !m_message;
    return S_OK;
  }

  STDMETHOD(Flush)() override {
    {
      std::lock_guard lock(m_lock);
      if (m_worker.ThreadState() == eVxTS_None) return S_OK;
      m_discarding = true;
      m_discardCount = 0;
      ResetEvent(m_discardDone);
      m_worker.WakeThread();
    }
    WaitLimited(m_discardDone, "CFlashAudio::Flush");
    std::lock_guard lock(m_lock);
    m_discarding = false;
    return S_OK;
  }

  STDMETHOD(SetRunning)(BOOL run) override {
    if (!m_capture) return S_FALSE;
    std::lock_guard lock(m_lock);
    const bool on = run != FALSE;
    if (on == m_running) return S_OK;
    m_running = on;
    if (on && !m_flushing) {
      // What was written while stopped is never read: it goes back as the timer runs.
      for (WAVEHDR* header : m_ready) Append(&m_done, header);
      m_ready.clear();
      m_consumed = 0;
      if (m_done.size() >= kWakeAfterSwitch) m_worker.WakeThread();
    }
    return S_OK;
  }

  STDMETHOD(Read)(BYTE* buffer, DWORD size, DWORD* filled, BOOL partial) override {
    if (!buffer || size == 0) return E_INVALIDARG;
    if (!filled) return E_POINTER;
    *filled = 0;
    if (!m_capture) return E_ABORT;
    {
      std::lock_guard lock(m_lock);
      if (!m_device) return S_FLASH_NO_DEVICE;
      if (!m_running) return VFW_E_WRONG_STATE;
      if (m_flushing) return S_FALSE;
      if (!partial && AvailableLocked() < size) return S_FALSE;
      DWORD copied = 0;
      if (!CopyLocked(buffer, size, &copied)) return E_OUTOFMEMORY;
      *filled = copied;
      if (!m_noNotification) NotifyLocked();
      ArmWaitLocked();
    }
    WaitCaughtUp("CFlashAudio::Read");
    return S_OK;
  }

  // The worker: hands the done headers back to the control, one at a time while the object is
  // behind the timer time, all of them while flushing or discarding.
  DWORD RunThread() {
    DWORD wait = INFINITE;
    while (m_worker.IsRunning()) {
      WaitForSingleObject(m_worker.WakeEvent(), wait);
      if (!m_worker.IsRunning()) break;
      std::vector<WAVEHDR*> back;
      bool returnedAll = false;
      HWAVEOUT device = nullptr;
      {
        std::lock_guard lock(m_lock);
        device = m_device;
        wait = INFINITE;
        if (!m_device) {
          m_ready.clear();
          m_done.clear();
        } else if (m_flushing || m_discarding) {
          back.assign(m_done.begin(), m_done.end());
          back.insert(back.end(), m_ready.begin(), m_ready.end());
          m_done.clear();
          m_ready.clear();
          for (WAVEHDR* header : back) m_bytesReturned += header->dwBufferLength;
          m_consumed = 0;
          returnedAll = true;
        } else if (!m_waiting) {
        } else if (BehindLocked()) {
          back.push_back(m_done.front());
          m_done.pop_front();
          m_bytesReturned += back.front()->dwBufferLength;
          wait = 0;
        } else {
          m_waiting = false;
          SetEvent(m_caughtUp);
        }
      }
      // Handed back outside the state lock: the control's callback writes its next header.
      for (WAVEHDR* header : back) CWaveOutHook::Forward(device, WOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
      if (returnedAll) SetEvent(m_returned);
    }
    SetEvent(m_discardDone);
    return 0;
  }

 private:
  static bool Append(std::deque<WAVEHDR*>* list, WAVEHDR* header) {
    try {
      list->push_back(header);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  DWORD AvailableLocked() const {
    uint64_t total = 0;
    for (const WAVEHDR* header : m_ready) total += header->dwBufferLength;
    return static_cast<DWORD>(total - m_consumed);
  }
  LONGLONG HeldLocked() const {
    LONGLONG total = 0;
    for (const WAVEHDR* header : m_done) total += header->dwBufferLength;
    for (const WAVEHDR* header : m_ready) total += header->dwBufferLength;
    return total;
  }
  LONGLONG WrittenTime() const {
    if (m_format.nSamplesPerSec == 0) return 0;
    return (m_samplesWritten * kSecond + m_format.nSamplesPerSec - 1) / m_format.nSamplesPerSec;
  }
  LONGLONG HeldTime() const {
    return m_format.nAvgBytesPerSec ? HeldLocked() * kSecond / m_format.nAvgBytesPerSec : 0;
  }
  // The control has been given back less sound than the item's timer has run since the open.
  bool BehindLocked() const { return !m_done.empty() && WrittenTime() - HeldTime() < m_timerTime - m_timeAtOpen; }

  void NotifyLocked() {
    const DWORD available = AvailableLocked();
    if (available < m_threshold) return;
    if (m_event) SetEvent(m_event);
    if (m_window && m_message) PostMessageW(m_window, m_message, available, 0);
  }

  // Copies from the ready headers in order; headers read to their end move to the done list.
  bool CopyLocked(BYTE* buffer, DWORD size, DWORD* copied) {
    DWORD total = 0;
    while (total < size && !m_ready.empty()) {
      WAVEHDR* head = m_ready.front();
      const DWORD left = head->dwBufferLength - m_consumed;
      const DWORD n = std::min(left, size - total);
      std::memcpy(buffer + total, head->lpData + m_consumed, n);
      total += n;
      if (n < left) {
        m_consumed += n;
        break;
      }
      if (!Append(&m_done, head)) return false;
      m_ready.pop_front();
      m_consumed = 0;
    }
    *copied = total;
    return true;
  }

  // When nobody waits yet and the object is behind, the caller will wait for the worker.
  void ArmWaitLocked() {
    if (m_waiting || !BehindLocked()) return;
    m_waiting = true;
    ResetEvent(m_caughtUp);
    m_worker.WakeThread();
  }

  void WaitCaughtUp(const char* function) {
    {
      std::lock_guard lock(m_lock);
      if (!m_waiting) return;
    }
    if (!WaitLimited(m_caughtUp, function)) {
      std::lock_guard lock(m_lock);
      m_waiting = false;
    }
  }

  static bool WaitLimited(HANDLE event, const char* function) {
    if (WaitForSingleObject(event, kWaitLimitMs) == WAIT_OBJECT_0) return true;
    VX_TRACE_AT(kSource, eVxLL_Warning, function, u"WARNING !!! %hs() - no answer within %u ms, going on\n", function,
                kWaitLimitMs);
    return false;
  }

  std::atomic<bool> m_capture{false};  // read by the sink calls without the state lock
  bool m_running = false;
  bool m_noNotification = true;
  bool m_flushing = false;
  bool m_discarding = false;
  int m_discardCount = 0;
  HANDLE m_discardDone = nullptr;
  std::mutex m_lock;
  CSimpleThreadBase<CFlashAudio> m_worker;
  HWAVEOUT m_device = nullptr;
  WAVEFORMATEX m_format{};
  DWORD m_threshold = 0;
  HANDLE m_event = nullptr;
  HANDLE m_endEvent = nullptr;
  HWND m_window = nullptr;
  UINT m_message = 0;
  UINT m_endMessage = 0;
  std::deque<WAVEHDR*> m_ready;
  DWORD m_consumed = 0;
  std::deque<WAVEHDR*> m_done;
  LONGLONG m_samplesWritten = 0;
  DWORD m_bytesReturned = 0;
  LONGLONG m_timerTime = 0;
  LONGLONG m_timeAtOpen = 0;
  bool m_waiting = false;
  HANDLE m_returned = nullptr;
  HANDLE m_caughtUp = nullptr;
};

}  // namespace

HRESULT CreateFlashAudio(IFlashAudioGet** audio) {
  if (!audio) return E_POINTER;
  *audio = nullptr;
  CComPtr<CComObject<CFlashAudio>> object;
  if (const HRESULT hr = FlashCreateObject(object); FAILED(hr)) return hr;
  return object->QueryInterface(IID_IFlashAudioGet, reinterpret_cast<void**>(audio));
}
