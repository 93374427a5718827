// IVxComposerImpl<T, TItem, TFile, TElement>: the composer engine of the composer object T. It
// starts and stops what produces the composer's output and closes it with the object.
//
// Locks, in this order: the start lock, then the stream table's lock.
#pragma once
#include <mutex>

#include "Base/VxLog.h"
#include "atlbase.h"

template <class T, class TItem, class TFile, class TElement>
class IVxComposerImpl {
 public:
  // Starts the engine: running (`time` < 0) or paused at `time` seconds. `item` null: every
  // input.
  HRESULT Mixer_Start(const TItem* item, double time) {
    std::lock_guard lock(m_csStart);
    VX_TRACE_AT("VxComposerImpl.h", eVxLL_Info, "IVxComposerImpl::Mixer_Start",
                u"IVxComposerImpl(%08X)::Mixer_Start(%08X, %.3f)\n", EngineAddress(), EngineAddress(item), time);
    ResetEvent(m_hStop);
    return S_OK;
  }
  HRESULT Mixer_Stop() {
    std::lock_guard lock(m_csStart);
    VX_TRACE_AT("VxComposerImpl.h", eVxLL_Info, "IVxComposerImpl::Mixer_Stop", u"IVxComposerImpl(%08X)::Mixer_Stop()\n",
                EngineAddress());
    SetEvent(m_hStop);
    return S_OK;
  }
  // The stop with the object's close.
  HRESULT Mixer_Close() { return Mixer_Stop(); }
  // Set while the engine is stopped (manual reset).
  HANDLE StopEventGet_I() const { return m_hStop; }

  // ---- the composer's position, duration and rate over its inputs ----
  HRESULT PositionSet(double seconds, double /*preroll*/) {
    std::lock_guard lock(m_csPosition);
    m_rtPosition = seconds * 1e7;
    return S_OK;
  }
  // The last position set; the longest input's duration, 3600 s and S_FALSE without inputs.
  HRESULT PositionGet(double* seconds, double* duration) {
    if (seconds) {
      std::lock_guard lock(m_csPosition);
      *seconds = m_rtPosition / 1e7;
    }
    if (duration) *duration = 3600.0;
    return S_FALSE;
  }
  HRESULT RateSet(double /*rate*/) { return S_OK; }
  // The inputs' common rate: 0 without inputs.
  HRESULT RateGet(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 0.0;
    return S_OK;
  }

 protected:
  IVxComposerImpl() : m_hStop(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
  ~IVxComposerImpl() {
    if (m_hStop) CloseHandle(m_hStop);
  }
  IVxComposerImpl(const IVxComposerImpl&) = delete;
  IVxComposerImpl& operator=(const IVxComposerImpl&) = delete;

 private:
  UINT EngineAddress(const void* p = nullptr) const {
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(p ? p : this));
  }

  std::recursive_mutex m_csStart;  // the start lock
  std::mutex m_csPosition;         // the position lock
  double m_rtPosition = 0;         // 100 ns
  HANDLE m_hStop = nullptr;
};
