// The Flash shell a Flash item drives: one movie played on the shell's own thread, its frames
// handed out on request. The item takes the shell's IFlashProperties for everything else.
#pragma once
#include "FlashInterfaces.h"
#include "dshow.h"

// Play modes of SetMode. In the no-clock mode the movie advances one step for each GetVideo, so it
// follows the generator's frames rather than wall time; with a clock the site's timer runs it.
enum eFlashMode : DWORD { FMODE_NoClock = 0, FMODE_OwnClock = 1, FMODE_ExternalClock = 2 };

// States of GetState.
enum eFlashState : int { FSTATE_Closed = 0, FSTATE_Stopped = 1, FSTATE_Paused = 2, FSTATE_Running = 3 };

// Property codes of SetProperty and GetProperty.
enum eFlashProperty : int { FPROP_Loop = 1, FPROP_ScaleMode = 2, FPROP_BackgroundColor = 3, FPROP_AlignMode = 4 };

struct IFlashShell : IUnknown {
  STDMETHOD(CreateFlash)(BSTR _bsPath, BOOL _bAudio) PURE;
  STDMETHOD(CreateFlashFromMemory)(const BYTE* _pData, DWORD _cbSize, BOOL _bAudio) PURE;
  STDMETHOD(SetMode)(DWORD _dwMode, IReferenceClock* _pClock) PURE;
  STDMETHOD(EnableAudio)(BOOL _bEnable) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Run)() PURE;
  STDMETHOD(GetState)(int* _pnState) PURE;
  STDMETHOD(SetVideoNotify)(DWORD _dwFrameEvent, DWORD _dwEndEvent) PURE;
  STDMETHOD(SetVideoNotifyWindow)(HWND _hWnd, UINT _uFrameMsg, UINT _uEndMsg) PURE;
  STDMETHOD(SetAudioNotify)(DWORD _dwThreshold, DWORD _dwReadyEvent, DWORD _dwEndEvent) PURE;
  STDMETHOD(SetAudioNotifyWindow)(DWORD _dwThreshold, HWND _hWnd, UINT _uReadyMsg, UINT _uEndMsg) PURE;
  STDMETHOD(SetKeepPremultiplied)(BOOL _bKeep) PURE;
  STDMETHOD(GetVideo)(BYTE* _pTarget, DWORD _cbSize, DWORD _dwFormat, LONG _lStride) PURE;
  STDMETHOD(GetAudio)(BYTE* _pTarget, DWORD _cbSize, DWORD* _pcbFilled, BOOL _bPartial) PURE;
};
CORVANE_INTERFACE_ID(IFlashShell, "796B4600-E904-47B4-919C-D9102F144AED");

// The marker the Flash item's substitute objects answer (no operations beyond IUnknown), so that
// they can be told from objects of the control's own.
struct IDebugQueryInterface : IUnknown {};
CORVANE_INTERFACE_ID(IDebugQueryInterface, "796B46FF-E904-47B4-919C-D9102F144AED");

// A new Flash shell carrying one reference (E_POINTER for a null out).
HRESULT CreateFlashObject(IFlashShell** shell);

// The bytes of one of the module's built-in movies: "CUSTOM" 360 (the empty movie) or "TEMPLATE"
// 202, 207, 208 (the player movies); the resource lookup's error otherwise.
HRESULT FlashResourceGet(LPCWSTR type, WORD id, const void** data, DWORD* size);

// For tests: the maker CreateFlashObject calls instead (null: the real shell again).
using FlashShellMaker = HRESULT (*)(IFlashShell** shell);
void FlashShellMakerSetForTests(FlashShellMaker maker);
