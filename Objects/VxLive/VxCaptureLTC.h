// Linear timecode read from an audio input: the input is captured through the system audio
// capture, its first channel decoded by libltc, and the newest decoded timecode handed to the
// frame that asks for it. The decoder is built for the video rate the caller gives (25 frames per
// second while none is given): its samples per frame and the timecode's rate flags come from it.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "Audio/WASAPIBase.h"
#include "Base/VxAutoObj.h"

struct LTCDecoder;

// The libltc decoder and the stream position it has been fed to; any thread.
class VxLTCDecoder {
 public:
  VxLTCDecoder() = default;
  ~VxLTCDecoder();
  VxLTCDecoder(const VxLTCDecoder&) = delete;
  VxLTCDecoder& operator=(const VxLTCDecoder&) = delete;

  // Feeds one block of interleaved samples (16-bit, 32-bit or float; channel 0 is read) decoded
  // for `videoRate` frames per second (25 when not above 0); a new rate or sample rate makes a
  // new decoder. The number of decoded timecodes waiting.
  int Write(const VX_AUD_PROPS& audio, double videoRate, const BYTE* data, INT bytes);
  // The oldest decoded timecode with its source and rate flags; false when none waits.
  bool Read(VX_TIMECODE* timecode);
  // Drops the decoder and its position.
  void Reset();

 private:
  // The block's first channel as unsigned 8-bit samples centred on 128; false for a sample form
  // that is not read.
  bool ToUnsigned8(const VX_AUD_PROPS& audio, const BYTE* data, LONG frames);
  LONG RateFlags(bool dropFrame) const;

  std::mutex m_lock;
  LTCDecoder* m_decoder = nullptr;
  double m_dblRate = 25.0;
  INT m_nSamplesPerFrame = -1;
  LONGLONG m_llPosition = 0;
  std::vector<BYTE> m_work;
};

class VxCaptureLTC : public AutoObjBase<VxCaptureLTC, IUnknown>, public VxCaptureWASAPI {
 public:
  // The result when no audio input is there to read.
  static constexpr HRESULT kNoAudioDevice = static_cast<HRESULT>(0x80040256);

  VxCaptureLTC();
  ~VxCaptureLTC() override;

  // Captures the named input, or the default capture endpoint for an empty name.
  HRESULT CaptureStart(LPCWSTR name);
  // Stops the capture, wakes a waiting GetLTC (later ones wait no more until the next start) and
  // drops the decoder.
  void CaptureStop(bool forget) override;

  // The next decoded timecode, decoded for `rate` frames per second. S_OK with it; S_FALSE when
  // none is ready and `maxWait` (100-ns units) is 0, or after a wait that ended with no timecode;
  // 0x800705B4 when the wait ran out. A negative wait has no limit. `rest` is set to 0 when the
  // call waits.
  HRESULT GetLTC(double rate, VX_TIMECODE* timecode, LONGLONG maxWait, INT* rest);

 private:
  static HRESULT OnAudioData(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes);
  // Waits for decoded data; true when the data event ended the wait.
  bool WaitData(LONGLONG maxWait);
  void Clear();

  std::mutex m_lockReader;
  std::atomic<double> m_dblRate{0.0};
  // Set by a stop under the reader lock, so a GetLTC that begins its wait after the stop's wake-up
  // sees it instead of waiting for data that no longer comes.
  bool m_bStopped = false;
  VxLTCDecoder m_decoder;
  HANDLE m_hData = nullptr;
  HANDLE m_hTimer = nullptr;
};
