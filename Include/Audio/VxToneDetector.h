// Measures how strongly a test tone is present in the first audio channel of consecutive frames:
// 50 ms windows with 50 % overlap over a continuous 48 kHz 16-bit stream, one Goertzel bin per
// window, each magnitude added to the caller's averager.
#pragma once
#include "Audio/VxAudioBase.h"
#include "Base/VxAverage.h"

class VxToneDetector : public AutoObjBase<VxToneDetector, IUnknown> {
 public:
  // E_NOINTERFACE for an object that is not a frame; E_INVALIDARG for a tone outside 1..48000 Hz,
  // no averager or no audio on channel 0; S_FALSE when no window could be analysed yet; S_OK when
  // at least one was.
  HRESULT PutFrame(IUnknown* frame, INT toneHz, VxAverageCalc* average);

  LONG SamplesGet() const { return m_buffer.SamplesGet(); }

 private:
  VxAudioBuffer2 m_buffer;  // what is left between frames: less than one and a half windows
};
