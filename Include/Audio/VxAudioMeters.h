// Level meters of one channel: the RMS level, a smoothed ("VU") RMS level and the peak of the
// smoothed signal, in dB (a full-scale sine reads 0 dB RMS). A meter can first apply a constant
// gain or a linear gain ramp in place, so that a caller that changes a channel's gain measures
// the result in the same pass. The smoothing is a 5-tap low-pass FIR (rectangular window,
// 0.3 s time constant) designed once per sample rate; no state is carried between calls.
//
// Peak scale: 16-bit 10 x log10(M / 32767); float 10 x log10(M x 65536 / 131072), so a float
// peak of 1.0 reads -3.01 dB. M is the largest absolute filtered value. Silence reads -inf.
#pragma once
#include <vector>

#include "ipptypes.h"
#include "TypeLib/VxTypes.h"

class IPPMeterBase {
 public:
  virtual ~IPPMeterBase() = default;
  // Each output is optional. Samples are Ipp16s for IPPMeter16s and Ipp32f for IPPMeter32f.
  virtual IppStatus Measure(const void* samples, int count, int rate, float* rms, float* vu, float* peak) = 0;
  // ApplyGain, then Measure.
  virtual IppStatus GainAndMeasure(void* samples, int count, int rate, double* gain, double step, float* rms,
                                   float* vu, float* peak) = 0;
  // Multiplies by *gain (step 0) or by the ramp *gain + k x step, advancing *gain by count x step.
  virtual IppStatus ApplyGain(void* samples, int count, double* gain, double step) = 0;
  virtual void Reset() = 0;
};

template <typename T>
class TIPPMeter final : public IPPMeterBase {
 public:
  ~TIPPMeter() override { Reset(); }
  IppStatus Measure(const void* samples, int count, int rate, float* rms, float* vu, float* peak) override;
  IppStatus GainAndMeasure(void* samples, int count, int rate, double* gain, double step, float* rms, float* vu,
                           float* peak) override;
  IppStatus ApplyGain(void* samples, int count, double* gain, double step) override;
  void Reset() override;

  // The rate the smoothing filter was built for (0 = none).
  int FilterRateGet() const { return m_nFilterRate; }

 private:
  // The sums of squares of a block and of its smoothed signal, and the smoothed extremes.
  struct Levels {
    double squares = 0, smoothSquares = 0;
    float low = 0, high = 0;
  };
  IppStatus FilterBuild(int rate);
  void Filter(const T* samples, int count, float* out) const;
  Levels LevelsOf(const T* samples, int count) const;

  float m_taps[5] = {};
  int m_nFilterRate = 0;
};

using IPPMeter16s = TIPPMeter<Ipp16s>;
using IPPMeter32f = TIPPMeter<Ipp32f>;

// One meter per channel, made on first use for the format's sample kind (16-bit or float) and
// made again when that kind changes.
class VxMeterHolder {
 public:
  VxMeterHolder() = default;
  VxMeterHolder(const VxMeterHolder&) = delete;
  VxMeterHolder& operator=(const VxMeterHolder&) = delete;
  ~VxMeterHolder() { delete m_pMeter; }

  // The meter for the sample kind (16-bit when `nBitsPerSample` is 16, float otherwise).
  IPPMeterBase* MeterGet(const VX_AUD_PROPS* format);
  void Measure(const VX_AUD_PROPS* format, const void* samples, int count, float* rms, float* vu, float* peak);

 private:
  IPPMeterBase* m_pMeter = nullptr;
  bool m_bFloat = false;
};
