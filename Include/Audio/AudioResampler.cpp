/*
 * Converts the sample rate of one audio channel by running the IPP fixed-rate polyphase filter
 * over a sliding window of input. IPPResampler owns the raw filter state; TResampler adds the
 * window m_history, where m_lInputPos counts the valid samples and m_dblTime is the fractional
 * read position. Resample passes through Init, which restarts the stream when the rates change,
 * then appends input, filters what has enough look-ahead and slides the window down. Flush filters
 * the rest against zeros, and only a restarting Init clears its mark.
 */
#include "Audio/AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "Include\\Audio\\AudioResampler";

// Sets the used size keeping the content; a larger block is allocated and the content moved.
HRESULT SizeKeep(CBLOBHolder<CHeapAlloc>& block, DWORD size) {
  if (size <= block.m_dwCapacity) return block.SizeSetInPlace(size);
  BYTE* data = nullptr;
  DWORD capacity = 0;
  // The new block is obtained before the old one is released, so a failed allocation leaves the
  // stored samples as they were.
  if (!CHeapAlloc::Allocate(size, &data, &capacity)) return E_OUTOFMEMORY;
  if (block.m_pData && block.m_dwSize) std::memcpy(data, block.m_pData, block.m_dwSize);
  const DWORD used = block.m_dwSize;
  block.Free();
  block.m_pData = data;
  block.m_dwCapacity = capacity;
  block.m_dwSize = used;
  return block.SizeSetInPlace(size);
}

}  // namespace

// ---- IPPResampler ----

template <class T>
int IPPResampler<T>::Init(int inRate, int outRate) {
  // Freeing first means that a failure below leaves no state at all, so IsInit cannot report a
  // filter built for the old rates.
  Free();
  VX_ASSERT_AT(kSource, m_pResampleState == 0);
  constexpr bool k16 = sizeof(T) == 2;
  int32_t size = 0, len = 0, height = 0;
  int nRes = k16 ? ippsResamplePolyphaseFixedGetSize_16s(inRate, outRate, 62, &size, &len, &height, ippAlgHintAccurate)
                 : ippsResamplePolyphaseFixedGetSize_32f(inRate, outRate, 62, &size, &len, &height, ippAlgHintAccurate);
  if (nRes != 0) {
    VX_ASSERT_AT(kSource, nRes == 0);
    return nRes;
  }
  Ipp8u* state = ippsMalloc_8u(size);
  if (!state) return -1;
  if constexpr (k16)
    nRes = ippsResamplePolyphaseFixedInit_16s(inRate, outRate, 62, 0.95f, 9.0f,
                                              reinterpret_cast<IppsResamplingPolyphaseFixed_16s*>(state),
                                              ippAlgHintAccurate);
  else
    nRes = ippsResamplePolyphaseFixedInit_32f(inRate, outRate, 62, 0.95f, 9.0f,
                                              reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(state),
                                              ippAlgHintAccurate);
  if (nRes != 0) {
    VX_ASSERT_AT(kSource, nRes == 0);
    ippsFree(state);  // a state that failed to initialise is not kept
    return nRes;
  }
  m_pResampleState = state;
  return nRes;
}

// Each output moves *time on by inRate/outRate input samples, so 48000 to 24000 advances it by 2.
// The filter also reads around that position, so the caller must keep valid samples on both sides
// of it.
template <class T>
int IPPResampler<T>::Resample(const T* src, int count, T* dst, double norm, double* time, int* produced) const {
  if (produced) *produced = 0;
  if (VX_ASSERT_AT(kSource, m_pResampleState) != 1) return ippStsNullPtrErr;
  int32_t out = 0;
  int nRes;
  if constexpr (sizeof(T) == 2)
    nRes = ippsResamplePolyphaseFixed_16s(src, count, dst, static_cast<Ipp32f>(norm), time, &out,
                                          static_cast<const IppsResamplingPolyphaseFixed_16s*>(m_pResampleState));
  else
    nRes = ippsResamplePolyphaseFixed_32f(src, count, dst, static_cast<Ipp32f>(norm), time, &out,
                                          static_cast<const IppsResamplingPolyphaseFixed_32f*>(m_pResampleState));
  if (produced) *produced = nRes == 0 ? out : 0;
  return nRes;
}

template <class T>
void IPPResampler<T>::Free() {
  if (m_pResampleState) ippsFree(m_pResampleState);
  m_pResampleState = nullptr;
}

template class IPPResampler<Ipp16s>;
template class IPPResampler<Ipp32f>;

// ---- TResampler ----

template <class T>
int TResampler<T>::Samples(int _nBytes) {
  VX_ASSERT_AT(kSource, _nBytes % TResampler::Bytes(1) == 0);
  return _nBytes / Bytes(1);
}

template <class T>
HRESULT TResampler<T>::Init(DWORD inRate, DWORD outRate) {
  // m_dwHistory doubles as the mark of a completed setup: it is 0 before the first success and
  // after a failure, so this shortcut never accepts a half-built object.
  if (inRate == m_dwInRate && outRate == m_dwOutRate && m_dwHistory == kHistory) return S_FALSE;
  VX_ASSERT_AT(kSource, m_lInputPos >= 0);
  this->Free();
  m_history.Free();
  m_dblTime = 0;
  m_dwHistory = 0;
  m_lInputPos = 0;
  m_dwOutput = 0;
  m_dwInRate = m_dwOutRate = 0;
  m_bFlushed = false;
  // Equal rates build no filter; IsInit then stays false, which sends Resample down its copying
  // path.
  if (inRate != outRate) {
    const int nRes = IPPResampler<T>::Init(static_cast<int>(inRate), static_cast<int>(outRate));
    if (nRes != 0) {
      VX_ASSERT_AT(kSource, nRes == 0);
      this->Free();
      return E_FAIL;
    }
  }
  m_dwHistory = kHistory;
  m_dwInRate = inRate;
  m_dwOutRate = outRate;
  if (FAILED(m_history.SizeSet(static_cast<DWORD>(Bytes(kHistory)), true))) {
    // Without history memory the stream cannot be filtered: start again on the next call.
    this->Free();
    m_dwHistory = 0;
    return E_OUTOFMEMORY;
  }
  // The first input sample lands at index 32, right at the read position, with 32 samples of
  // silence as its history.
  m_lInputPos = kHistory;
  m_dblTime = kHistory;
  m_dwOutput = 0;
  m_bFlushed = false;
  return S_OK;
}

template <class T>
HRESULT TResampler<T>::Resample(DWORD inRate, const T* in, int count, DWORD outRate, T* out, int* produced) {
  if (produced) *produced = 0;
  VX_ASSERT_AT(kSource, m_lInputPos >= 0);
  VX_ASSERT_AT(kSource, !m_bFlushed);
  const HRESULT hr = Init(inRate, outRate);
  if (FAILED(hr)) return hr;
  const LONG h = static_cast<LONG>(m_dwHistory);
  int got = 0;
  if (in && count > 0 && this->IsInit()) {
    if (FAILED(SizeKeep(m_history, static_cast<DWORD>(Bytes(m_lInputPos + h + count + 16))))) return E_OUTOFMEMORY;
    T* buffer = reinterpret_cast<T*>(m_history.m_pData);
    std::memcpy(buffer + m_lInputPos, in, static_cast<size_t>(Bytes(count)));
    m_lInputPos += count;
    const LONG whole = static_cast<LONG>(std::floor(m_dblTime));
    // The newest h samples are held back as look-ahead. A first block of 480 gives m_lInputPos 512
    // and len 512 - 32 - 32 = 448; a first block of 10 gives -22, so that input just waits.
    const int len = m_lInputPos - whole - h;
    if (len > 0 && IPPResampler<T>::Resample(buffer, len, out, kNorm, &m_dblTime, &got) != 0) return E_FAIL;
    m_dwOutput += static_cast<DWORD>(got);
    // Keep h samples before the read position and everything not yet read.
    const LONG from = static_cast<LONG>(std::floor(m_dblTime)) - h;
    // With the time at 480.5, from is 448: the last 64 of 512 samples move down, m_lInputPos
    // becomes 64 and the time 32.5. Only whole samples are subtracted, so the fractional phase
    // carries over to the next block.
    std::memmove(buffer, buffer + from, static_cast<size_t>(Bytes(m_lInputPos - from)));
    m_lInputPos -= from;
    m_dblTime -= from;
  } else if (in && count > 0) {
    // No filter after a successful Init means equal rates; the window and m_dwOutput stay
    // untouched here.
    if (out) std::memcpy(out, in, static_cast<size_t>(Bytes(count)));
    got = count;
  } else if (this->IsInit()) {
    // Drain: the unread input is filtered against silence; history and time stay.
    if (FAILED(SizeKeep(m_history, static_cast<DWORD>(Bytes(m_lInputPos + 2 * h + 16))))) return E_OUTOFMEMORY;
    T* buffer = reinterpret_cast<T*>(m_history.m_pData);
    std::memset(buffer + m_lInputPos, 0, static_cast<size_t>(Bytes(h)));
    // Only this copy advances, and the zeros lie beyond m_lInputPos where the next append
    // overwrites them, so later input continues from the same position.
    double time = m_dblTime;
    const int len = m_lInputPos - static_cast<LONG>(std::floor(time));
    if (len > 0 && IPPResampler<T>::Resample(buffer, len, out, kNorm, &time, &got) != 0) return E_FAIL;
    m_dwOutput += static_cast<DWORD>(got);
  }
  if (produced) *produced = got;
  return S_OK;
}

template <class T>
HRESULT TResampler<T>::Flush(T* out, int* produced) {
  if (produced) *produced = 0;
  if (!this->IsInit() || m_bFlushed) return S_FALSE;
  const LONG h = static_cast<LONG>(m_dwHistory);
  if (FAILED(SizeKeep(m_history, static_cast<DWORD>(Bytes(2 * h + m_lInputPos + 16))))) return E_OUTOFMEMORY;
  T* buffer = reinterpret_cast<T*>(m_history.m_pData);
  std::memset(buffer + m_lInputPos, 0, static_cast<size_t>(Bytes(h)));
  int got = 0;
  // The zeros act as look-ahead, so h is not subtracted: with 64 samples held and the time at
  // 32.5, the remaining 32 are filtered.
  const int len = m_lInputPos - static_cast<LONG>(std::floor(m_dblTime));
  if (len > 0 && IPPResampler<T>::Resample(buffer, len, out, kNorm, &m_dblTime, &got) != 0) return E_FAIL;
  if (got > 0) --got;  // the last sample of the tail is dropped
  m_dwOutput += static_cast<DWORD>(got);
  // Set only on success, so a Flush that failed for lack of memory can be repeated.
  m_bFlushed = true;
  if (produced) *produced = got;
  return S_OK;
}

template class TResampler<Ipp16s>;
template class TResampler<Ipp32f>;
