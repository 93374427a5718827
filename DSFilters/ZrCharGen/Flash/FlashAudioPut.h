// The sound object's face towards the wave-out replacements and the timer: the control's sound as it
// writes it, and the movie's time before each timer tick.
#pragma once
#include "dshow.h"
#include "mmreg.h"

struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
struct wavehdr_tag;

struct IFlashAudioPut : IUnknown {
  STDMETHOD(Open)(HWAVEOUT _hWaveOut, const WAVEFORMATEX* _pFormat) PURE;
  STDMETHOD(Close)(HWAVEOUT _hWaveOut) PURE;
  STDMETHOD(Write)(HWAVEOUT _hWaveOut, wavehdr_tag* _pHeader, UINT _cbSize) PURE;
  STDMETHOD(IsCapturing)() PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(GetPosition)(DWORD* _pdwBytes) PURE;
  STDMETHOD(SetTime)(DWORD _dwMs) PURE;
};
CORVANE_INTERFACE_ID(IFlashAudioPut, "796B4610-E904-47B4-919C-D9102F144AED");
