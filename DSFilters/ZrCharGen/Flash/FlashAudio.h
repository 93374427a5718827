// The sound of a Flash item: the control's wave-out device diverted (CWaveOutHook) into the item's
// sound object CFlashAudio. The sink side IFlashAudioPut takes the device's format and the headers
// the control fills; the reader side IFlashAudioGet hands the PCM bytes to the item exactly as the
// control wrote them. The object gives the control its buffers back only as fast as the item's
// timer time runs (SetTime before every tick), so the movie makes sound at the item's pace.
#pragma once
#include "dshow.h"
#include "mmsystem.h"
#include "objbase.h"

// Codes of the Flash items' sound.
#define E_FLASH_CAPTURE_TAKEN static_cast<HRESULT>(0x83630002)  // another item captures already
#define E_FLASH_MUTED_THREADS static_cast<HRESULT>(0x83630003)  // capture asked while threads are muted
#define S_FLASH_NO_DEVICE static_cast<HRESULT>(0x03630001)      // no sound device is open: nothing to read

struct IFlashAudioPut : IUnknown {
  // S_FALSE for a null device; E_INVALIDARG for a null format or one without a byte rate; E_ABORT
  // when the object does not capture.
  STDMETHOD(Open)(HWAVEOUT _hDevice, const WAVEFORMATEX* _pFormat) PURE;
  STDMETHOD(Close)(HWAVEOUT _hDevice) PURE;
  // Queues a filled header of the control (not copied); S_OK when taken.
  STDMETHOD(Write)(HWAVEOUT _hDevice, WAVEHDR* _pHeader, UINT _cbHeader) PURE;
  // S_OK when capturing, S_FALSE when the object's thread is muted.
  STDMETHOD(IsCapturing)() PURE;
  // Hands every held header back to the control; returns when it has.
  STDMETHOD(Reset)() PURE;
  // Bytes handed back since the open.
  STDMETHOD(GetPosition)(DWORD* _pdwBytes) PURE;
  // The item's timer time in milliseconds; waits until the control has been given back sound up
  // to that time.
  STDMETHOD(SetTime)(DWORD _dwMilliseconds) PURE;
};
CORVANE_INTERFACE_ID(IFlashAudioPut, "796B4610-E904-47B4-919C-D9102F144AED");

struct IFlashAudioGet : IUnknown {
  // Makes the calling thread the capture thread (TRUE) or a muted thread (FALSE).
  STDMETHOD(EnableCapture)(BOOL _bCapture) PURE;
  STDMETHOD(DisableCapture)() PURE;
  // The control's format as a DirectShow PCM media type (task memory).
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** _ppType) PURE;
  // Non-zero when the control has written sound up to `_dwToleranceMs` before the timer time.
  STDMETHOD_(BOOL, IsAudioCurrent)(DWORD _dwToleranceMs) PURE;
  STDMETHOD(SetReadyEvent)(DWORD _dwThreshold, HANDLE _hEvent, HANDLE _hEndEvent) PURE;
  STDMETHOD(SetReadyWindow)(DWORD _dwThreshold, HWND _hWnd, UINT _uMsg, UINT _uEndMsg) PURE;
  // Hands back what is held and waits for the control's next writes to pass (at most 16).
  STDMETHOD(Flush)() PURE;
  STDMETHOD(SetRunning)(BOOL _bRun) PURE;
  STDMETHOD(Read)(BYTE* _pBuffer, DWORD _cbSize, DWORD* _pcbFilled, BOOL _bPartial) PURE;
};
CORVANE_INTERFACE_ID(IFlashAudioGet, "796B4611-E904-47B4-919C-D9102F144AED");

// A new sound object of a Flash item, carrying one reference.
HRESULT CreateFlashAudio(IFlashAudioGet** _ppAudio);
