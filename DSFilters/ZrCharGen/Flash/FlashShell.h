// The Flash shell a Flash item drives: one movie played on the shell's own thread, its frames
// handed out on request. The item takes the shell's IFlashProperties for everything else.
#pragma once
#include "FlashInterfaces.h"
#include "dshow.h"

// Play modes of SetMode. In the no-clock mode the movie advances one step for each GetVideo, so it
// follows the generator's frames rather than wall time.
enum eFlashMode : DWORD { FMODE_NoClock = 0 };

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

// A new Flash shell carrying one reference. No Flash player exists on this platform: E_NOTIMPL
// (and a null shell) unless a test has installed a maker.
HRESULT CreateFlashObject(IFlashShell** shell);

// For tests: the maker CreateFlashObject calls instead (null: the platform's answer again).
using FlashShellMaker = HRESULT (*)(IFlashShell** shell);
void FlashShellMakerSetForTests(FlashShellMaker maker);
