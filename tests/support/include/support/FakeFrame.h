// Bases for fake frames in tests: every IQvFrame method answers E_NOTIMPL, so that a fake
// overrides only what its test looks at. IUnknown is left to the fake (counting, identity), most
// often CRefCounted<Fake, FakeQvFrame, ...> (com/refcounted.h).
#pragma once
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"

namespace corvane::test {

// Gives each frame method a failing answer, so a derived fake writes only the overrides its test
// needs, and a call the test did not expect comes back as an error code instead of a made-up
// result. The struct stays abstract because IUnknown's methods are still open, so it can only
// serve as a base. Each stub is marked override, so a signature that no longer matches the
// interface stops the build.
struct FakeQvFrame : IQvFrame {
  using Interface = IQvFrame;  // what a reference-counting base answers for it

  // E_NOTIMPL is a failing HRESULT (0x80004001), so FAILED() is true for it. No stub writes
  // through its pointers: after the call, an out parameter still holds what the caller put there.
  STDMETHOD(QvGetProcessID)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvAVPropsSet)(VX_AV_PROPS*, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvAllGet)(QV_FRAME_INFO*) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioGain)(BSTR, DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(QvDataGet)(BSTR, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvSave)(LONG*, LONGLONG*, eVxFrameClone) override { return E_NOTIMPL; }
  STDMETHOD(QvLoad)(LONG, LONGLONG, eVxFrameClone) override { return E_NOTIMPL; }
  // FrameMd5OfI420 reads planes through this method and returns an empty string unless it gets
  // S_OK, so a fake whose picture is to be hashed must override this one; overriding
  // QvVideoGetBytes does not help there.
  STDMETHOD(QvVideoGetBytesEx)(QV_VID_PTR*) override { return E_NOTIMPL; }
  // An override can fill the record with FrameTime(start, end, flags).
  STDMETHOD(QvTimeGet)(VX_TIME*) override { return E_NOTIMPL; }
  STDMETHOD(QvTimeSet)(VX_TIME*) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioSet)(VX_AUD_PROPS*, LONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioAlloc)(VX_AUD_PROPS*, LONG, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioGetBytes)(LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioChannelGetBytes)(LONG, LONGLONG*, LONG*, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioChannelsUpdate)() override { return E_NOTIMPL; }
  STDMETHOD(QvVideoGetBytes)(LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvDataSet)(BSTR, LONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjGet)(BSTR, IUnknown**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjSet)(BSTR, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(QvCut)(LONG, QV_RECT*, IQvFrame**) override { return E_NOTIMPL; }
  STDMETHOD(QvClone)(eVxFrameClone, eQvCC, IQvFrame**) override { return E_NOTIMPL; }
  STDMETHOD(QvConvert)(VX_AV_PROPS*, IQvFrame**) override { return E_NOTIMPL; }
  STDMETHOD(QvPrint)(BSTR, DOUBLE, QV_RECT*, eQvTextFlags, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvOverlay)(IQvFrame*, IQvFrame*, LONG, LONG, DOUBLE, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvOverlayRect)(IQvFrame*, IQvFrame*, QV_RECT*, eQvOverlayFlags, DOUBLE, BSTR) override {
    return E_NOTIMPL;
  }
  // This fails like the rest, so a fake for code that checks the result of the wait needs an
  // override that returns S_OK.
  STDMETHOD(QvWaitAsync)() override { return E_NOTIMPL; }
};

// The same for IVxFrame_I (and the IVxFrame it extends).
struct FakeVxFrameI : IVxFrame_I {
  using Interface = IVxFrame_I;

  // As IVxFrame_I extends IVxFrame, one object of a derived fake can be passed as either
  // interface, and the stubs here answer for both.
  STDMETHOD(FrameAVPropsGet)(VX_AV_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(FrameAVPropsSet)(VX_AV_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(FrameTimeGet)(VX_TIME*) override { return E_NOTIMPL; }
  STDMETHOD(FrameTimeSet)(VX_TIME*) override { return E_NOTIMPL; }
  // The new frame comes first here, whereas QvClone has it last, so an override cannot be copied
  // from one base to the other unchanged.
  STDMETHOD(FrameClone)(IVxFrame**, eVxFrameClone, eQvCC) override { return E_NOTIMPL; }
  STDMETHOD(FrameCut)(LONG, QV_RECT*, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FrameVideoGetBytes)(LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(FrameOverlay)(IVxFrame*, IVxFrame*, LONG, LONG, DOUBLE, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(FrameVideoSaveToFile)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(FrameAllGet_I)(VX_TIME*, VX_AV_PROPS*, BYTE**, LONG*, BYTE**, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FrameAudioSet_I)(LONG, const BYTE*) override { return E_NOTIMPL; }
  STDMETHOD(FrameAudioSilence_I)(LONG) override { return E_NOTIMPL; }
};

}  // namespace corvane::test
