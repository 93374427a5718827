// TChannelResamplers members: one resampler per channel of a channel buffer. Included only by the
// owner of the channel buffers (VxAudioBase.cpp), which instantiates them.
#pragma once
#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/AudioResampler.h"
#include "Audio/VxAudioBase.h"
#include "Base/VxLog.h"

namespace {

constexpr const char* kChannelsSource = "Include\\Audio\\AudioResampler";

// Output samples that a block of `samples` inputs can give, with the held history and the tail:
// the 512 samples of slack cover ratios up to 15, the second term the larger ones.
int OutputRoom(int samples, DWORD inRate, DWORD outRate, int history) {
  const double ratio = inRate ? static_cast<double>(outRate) / inRate : 1.0;
  const double plain = std::round(samples * ratio + 512);
  const double tail = std::ceil((samples + 2.0 * history + 2) * ratio) + 16;
  return static_cast<int>(std::min(std::max(plain, tail), 2147483647.0 / 8));
}

}  // namespace

template <class T>
void TChannelResamplers<T>::SetChannels(int n) {
  if (n < 0) n = 0;
  while (static_cast<int>(m_arrResamplers.size()) > n) {
    delete m_arrResamplers.back();
    m_arrResamplers.pop_back();
  }
  while (static_cast<int>(m_arrResamplers.size()) < n && m_arrResamplers.size() < 0x0FFFFFFF) {
    auto* resampler = new (std::nothrow) TResampler<T>;
    if (!resampler) break;
    m_arrResamplers.push_back(resampler);
  }
  const int _nChannels = n;
  VX_ASSERT_TEXT_AT(kChannelsSource, static_cast<int>(m_arrResamplers.size()) == _nChannels,
                    "m_arrResamplers.GetSize() == _nChannels");
}

template <class T>
HRESULT TChannelResamplers<T>::Resample(DWORD inRate, VxChannelsBuffer* _pChannelIn, DWORD outRate,
                                        VxChannelsBuffer* _pChannelsOut, DWORD offset) {
  if (VX_ASSERT_AT(kChannelsSource, _pChannelIn && _pChannelsOut) != 1) return E_POINTER;
  if (_pChannelsOut->ChannelsCount() == 0) _pChannelsOut->Alloc(0, _pChannelIn->ChannelsCount(), false);
  const int n = std::min(_pChannelIn->ChannelsCount(), _pChannelsOut->ChannelsCount());
  if (n == 0) return S_OK;
  SetChannels(n);
  const int m = TResampler<T>::Samples(static_cast<int>(_pChannelIn->ChannelBytes()));
  // Without input a resampler would give out the samples it holds without consuming them, and
  // give them out again with the next block.
  if (m == 0) return S_OK;
  const int c = OutputRoom(m, inRate, outRate, TResampler<T>::kHistory);
  HRESULT hr = _pChannelsOut->Realloc(static_cast<int>(offset) + TResampler<T>::Bytes(c), -1, true);
  if (FAILED(hr)) return hr;
  int produced = 0;
  for (int i = 0; i < n && i < GetSize(); ++i) {
    int got = 0;
    const T* in = reinterpret_cast<const T*>(_pChannelIn->ChannelPtr(i, 0));
    T* out = reinterpret_cast<T*>(_pChannelsOut->ChannelPtr(i, offset));
    if (SUCCEEDED(At(i)->Resample(inRate, in, m, outRate, out, &got))) produced = std::max(produced, got);
  }
  hr = _pChannelsOut->Realloc(static_cast<int>(offset) + TResampler<T>::Bytes(produced));
  VX_ASSERT_HR_AT(kChannelsSource, hr);
  return hr;
}

template <class T>
HRESULT TChannelResamplers<T>::Flush(VxChannelsBuffer* _pChannelsOut, DWORD offset) {
  if (VX_ASSERT_AT(kChannelsSource, _pChannelsOut) != 1) return E_INVALIDARG;
  const int nChannels = _pChannelsOut->ChannelsCount();
  if (VX_ASSERT_AT(kChannelsSource, nChannels > 0) != 1 || m_arrResamplers.empty()) return E_INVALIDARG;
  const int n = std::min(nChannels, GetSize());
  if (n == 0) return S_FALSE;
  int room = 512 * n;
  for (int i = 0; i < n; ++i) {
    // The tail of a large upsampling ratio is longer than 512 samples.
    const TResampler<T>* r = At(i);
    room = std::max(room, OutputRoom(0, r->InRateGet(), r->OutRateGet(), TResampler<T>::kHistory));
  }
  HRESULT hr = _pChannelsOut->Realloc(static_cast<int>(offset) + TResampler<T>::Bytes(room), -1, true);
  if (FAILED(hr)) return hr;
  int produced = 0;
  HRESULT result = S_OK;
  for (int i = 0; i < n; ++i) {
    TResampler<T>* r = At(i);
    if (!r->IsInit() || r->IsFlushed()) continue;
    int got = 0;
    if (r->Flush(reinterpret_cast<T*>(_pChannelsOut->ChannelPtr(i, offset)), &got) == E_FAIL) {
      result = E_FAIL;
      break;
    }
    produced = std::max(produced, got);
  }
  hr = _pChannelsOut->Realloc(static_cast<int>(offset) + TResampler<T>::Bytes(produced));
  return FAILED(result) ? result : hr;
}
