// Sample-rate conversion of continuous planar audio: the polyphase filter state of one channel
// (IPPResampler16s, IPPResampler32f), the streaming resampler of one channel that keeps history and
// read position between blocks (TResampler), and one resampler per channel of a channel buffer
// (TChannelResamplers, whose members live in AudioResampler.ipp and are instantiated by the owner of
// the channel buffers, VxAudioBase.cpp). Instantiated for 16-bit integer and 32-bit float samples
// only.
#pragma once
#include <vector>

#include <ipps.h>
#include <ipps_resample.h>

#include "Base/VxBlob.h"

class VxChannelsBuffer;

// The filter state of one channel: filter length 62, roll-off 0.95 of Nyquist, Kaiser alpha 9.0,
// accurate hint. Owned by one channel resampler, used by one thread at a time.
template <class T>
class IPPResampler {
 public:
  IPPResampler() = default;
  IPPResampler(const IPPResampler&) = delete;
  IPPResampler& operator=(const IPPResampler&) = delete;
  ~IPPResampler() { Free(); }

  // Builds the state for the rate pair (any previous state is freed first). The library's status,
  // -1 when the state cannot be allocated.
  int Init(int inRate, int outRate);
  // Filters `count` source samples from the read position *time (in input samples, from `src`),
  // writing the outputs times `norm` to `dst`; *time advances and *produced receives the count.
  int Resample(const T* src, int count, T* dst, double norm, double* time, int* produced) const;
  void Free();
  bool IsInit() const { return m_pResampleState != nullptr; }
  static int Bytes(int samples) { return samples * static_cast<int>(sizeof(T)); }

 protected:
  void* m_pResampleState = nullptr;  // library allocation; null when not initialised
};
using IPPResampler16s = IPPResampler<Ipp16s>;
using IPPResampler32f = IPPResampler<Ipp32f>;
extern template class IPPResampler<Ipp16s>;
extern template class IPPResampler<Ipp32f>;

// One channel of a continuous stream, block by block: 32 samples of history before the read
// position stay between calls, so that block borders leave no trace in the output.
template <class T>
class TResampler : public IPPResampler<T> {
 public:
  static constexpr int kHistory = 32;
  static constexpr double kNorm = 0.98;

  // S_FALSE when already set up for these rates; otherwise restarts (history zeroed, time 32) and
  // builds the filter when the rates differ: S_OK, E_FAIL when the filter cannot be made.
  HRESULT Init(DWORD inRate, DWORD outRate);
  // Appends the outputs of `count` input samples to `out` (*produced of them). Equal rates copy.
  // A rate change restarts the filter. No input drains without consuming the history.
  HRESULT Resample(DWORD inRate, const T* in, int count, DWORD outRate, T* out, int* produced);
  // Writes the filter's tail (the samples still held, less the last one) and ends the stream:
  // S_FALSE without a filter or when already flushed, E_FAIL when the filter fails.
  HRESULT Flush(T* out, int* produced);

  static int Bytes(int samples) { return samples * static_cast<int>(sizeof(T)); }
  static int Samples(int bytes);

  double TimeGet() const { return m_dblTime; }
  LONG InputPosGet() const { return m_lInputPos; }
  DWORD OutputCountGet() const { return m_dwOutput; }
  bool IsFlushed() const { return m_bFlushed; }
  DWORD InRateGet() const { return m_dwInRate; }
  DWORD OutRateGet() const { return m_dwOutRate; }

 private:
  double m_dblTime = 0;  // read position in input samples from the history start
  DWORD m_dwHistory = 0;
  LONG m_lInputPos = 0;  // valid samples in the history buffer
  DWORD m_dwOutput = 0;
  CBLOBHolder<CHeapAlloc> m_history;
  DWORD m_dwInRate = 0;
  DWORD m_dwOutRate = 0;
  bool m_bFlushed = false;
};
extern template class TResampler<Ipp16s>;
extern template class TResampler<Ipp32f>;

// One TResampler per channel of a planar channel buffer.
template <class T>
class TChannelResamplers {
 public:
  TChannelResamplers() = default;
  TChannelResamplers(const TChannelResamplers&) = delete;
  TChannelResamplers& operator=(const TChannelResamplers&) = delete;
  ~TChannelResamplers() { SetChannels(0); }

  // Adds uninitialised resamplers or destroys those beyond n.
  void SetChannels(int n);
  int GetSize() const { return static_cast<int>(m_arrResamplers.size()); }
  TResampler<T>* At(int i) const { return m_arrResamplers[static_cast<size_t>(i)]; }

  // Resamples every live sample of each input channel and writes the outputs into the output
  // channels from byte `offset` on; the output channels end after the produced samples.
  HRESULT Resample(DWORD inRate, VxChannelsBuffer* in, DWORD outRate, VxChannelsBuffer* out, DWORD offset);
  // Writes every resampler's tail into the output channels from byte `offset` on.
  HRESULT Flush(VxChannelsBuffer* out, DWORD offset);

 private:
  std::vector<TResampler<T>*> m_arrResamplers;
};
extern template class TChannelResamplers<Ipp16s>;
extern template class TChannelResamplers<Ipp32f>;
