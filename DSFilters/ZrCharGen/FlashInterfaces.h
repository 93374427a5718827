// The generator's private interfaces towards its Flash items: the call-back the Flash host calls for
// each external-interface call of a movie, and the player interface of a Flash item.
#pragma once
#include "TypeLib/ZRCHARGENLib.h"

struct IFlashExternal;

struct IFlashProperties : IUnknown {
  STDMETHOD(SetSize)(int _nWidth, int _nHeight) PURE;
  STDMETHOD(GetSize)(BOOL _bOriginal, int* _pnWidth, int* _pnHeight) PURE;
  STDMETHOD(GetFrameDuration)(LONGLONG* _pllDuration) PURE;
  STDMETHOD(GetAudioMediaType)(void** _ppMediaType) PURE;
  STDMETHOD(GetTotalFrames)(int* _pnFrames) PURE;
  STDMETHOD(SetCurrentFrame)(int _nFrame) PURE;
  STDMETHOD(GetCurrentFrame)(int* _pnFrame) PURE;
  STDMETHOD(SetProperty)(int _nCode, int _nValue) PURE;
  STDMETHOD(GetProperty)(int _nCode, int* _pnValue) PURE;
  STDMETHOD(SetVariable)(BSTR _bsName, BSTR _bsValue) PURE;
  STDMETHOD(GetVariable)(BSTR _bsName, BSTR* _pbsValue) PURE;
  STDMETHOD(CallFunction)(BSTR _bsRequest, BSTR* _pbsResponse) PURE;
  STDMETHOD(GotoFrame)(BSTR _bsTarget, int _nFrame) PURE;
  STDMETHOD(GotoLabel)(BSTR _bsTarget, BSTR _bsLabel) PURE;
  STDMETHOD(SetExternal)(IFlashExternal* _pExternal, BSTR _bsItemID) PURE;
  // Stores the text as the return value of the movie's current external call.
  STDMETHOD(SetReturnValue)(BSTR _bsReturnValue) PURE;
  STDMETHOD(SetRate)(double _dblRate) PURE;
  STDMETHOD(GetRate)(double* _pdblRate) PURE;
};
CORVANE_INTERFACE_ID(IFlashProperties, "796B4601-E904-47B4-919C-D9102F144AED");

struct IFlashExternal : IUnknown {
  STDMETHOD(CallExternal)(BSTR _bsMethod, BSTR _bsParameters, BSTR _bsItemID, IFlashProperties* _pShell) PURE;
};
CORVANE_INTERFACE_ID(IFlashExternal, "796B45FF-E904-47B4-919C-D9102F144AED");
