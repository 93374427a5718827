// The simulated Shockwave Flash control as its containers see it: its class, served by the module
// "Flash", and `IShockwaveFlash` with the operations the system calls (frames are 0-based). No
// type library describes it, so its IDispatch part answers E_NOTIMPL.
#pragma once
#include "objbase.h"

CORVANE_GUID(CLSID_ShockwaveFlash, "D27CDB6E-AE6D-11CF-96B8-444553540000");

struct IShockwaveFlash : IDispatch {
  STDMETHOD(Rewind)() PURE;
  STDMETHOD(GotoFrame)(LONG frame) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Play)() PURE;
  STDMETHOD(IsPlaying)(VARIANT_BOOL* playing) PURE;
  STDMETHOD(get_TotalFrames)(LONG* frames) PURE;
  STDMETHOD(get_FrameNum)(LONG* frame) PURE;
  STDMETHOD(put_FrameNum)(LONG frame) PURE;
  STDMETHOD(get_Loop)(VARIANT_BOOL* loop) PURE;
  STDMETHOD(put_Loop)(VARIANT_BOOL loop) PURE;
  STDMETHOD(get_ScaleMode)(int* mode) PURE;
  STDMETHOD(put_ScaleMode)(int mode) PURE;
  STDMETHOD(get_BackgroundColor)(LONG* colour) PURE;
  STDMETHOD(put_BackgroundColor)(LONG colour) PURE;
  STDMETHOD(get_AlignMode)(int* mode) PURE;
  STDMETHOD(put_AlignMode)(int mode) PURE;
  STDMETHOD(SetVariable)(BSTR name, BSTR value) PURE;
  STDMETHOD(GetVariable)(BSTR name, BSTR* value) PURE;
  STDMETHOD(CallFunction)(BSTR request, BSTR* response) PURE;
  STDMETHOD(SetReturnValue)(BSTR value) PURE;
  STDMETHOD(TGotoFrame)(BSTR target, LONG frame) PURE;
  STDMETHOD(TGotoLabel)(BSTR target, BSTR label) PURE;
};
CORVANE_INTERFACE_ID(IShockwaveFlash, "D27CDB6C-AE6D-11CF-96B8-444553540000");
