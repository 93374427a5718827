// Tape-deck control passed on to an inner object: IVxDeckControlRedir<T, I> answers every
// IVxDeckControl method by calling the same method, with the same arguments, on the deck control
// of the object T names. T gives
//   CComPtr<IUnknown> DeckControlInnerGet_I()   the object played (a counted copy; null for none)
// No object: T::DeckControlNone_I() (E_NOTIMPL unless T hides it). An object without deck control:
// the failure of its query (E_NOINTERFACE).
#pragma once
#include "Base/VxLog.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

// T derives from this template and passes itself as T, since Redir casts `this` to T. Each
// override only names its own method and hands its arguments to Redir, which does the lookup and
// the call. Nothing is cached between calls: the inner object is fetched and queried anew each
// time, so a change of the object played takes effect at the next deck call. A new deck method
// needs just one more such line.
template <class T, class I = IVxDeckControl>
class IVxDeckControlRedir : public I {
 public:
  // Not virtual: Redir calls it through T*, so a method of the same name in T is picked at compile
  // time. It gets no arguments, so it can't fill the caller's outputs.
  HRESULT DeckControlNone_I() { return E_NOTIMPL; }

  // `&I::DeckOpen` points to a virtual method, so the call lands in the inner object's own
  // override and not back here. Pointers such as `e` pass through untouched; when the inner deck
  // isn't reached, what they point to stays as the caller left it.
  STDMETHOD(DeckOpen)(LONG a, eVxBMDDeckControlError* e) override { return Redir(&I::DeckOpen, a, e); }
  STDMETHOD(DeckClose)(LONG a) override { return Redir(&I::DeckClose, a); }
  STDMETHOD(DeckGetCurrentState)(eVxBMDDeckControlMode* a, eVxBMDDeckControlVTRControlState* b, LONG* c) override {
    return Redir(&I::DeckGetCurrentState, a, b, c);
  }
  STDMETHOD(DeckSetStandby)(LONG a) override { return Redir(&I::DeckSetStandby, a); }
  STDMETHOD(DeckSendCommand)(LONG a, LONGLONG b, LONG* c, LONGLONG d, LONG f, eVxBMDDeckControlError* e) override {
    return Redir(&I::DeckSendCommand, a, b, c, d, f, e);
  }
  STDMETHOD(DeckSendCommand_I)(LONG a, BYTE* b, LONG* c, BYTE* d, LONG f, eVxBMDDeckControlError* e) override {
    return Redir(&I::DeckSendCommand_I, a, b, c, d, f, e);
  }
  STDMETHOD(DeckPlay)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckPlay, e); }
  STDMETHOD(DeckStop)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckStop, e); }
  STDMETHOD(DeckTogglePlayStop)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckTogglePlayStop, e); }
  STDMETHOD(DeckEject)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckEject, e); }
  // The time code goes by value: Redir holds its own copy and copies that into the inner call.
  STDMETHOD(DeckGoToTimecode)(VX_TIMECODE tc, eVxBMDDeckControlError* e) override {
    return Redir(&I::DeckGoToTimecode, tc, e);
  }
  STDMETHOD(DeckFastForward)(LONG a, eVxBMDDeckControlError* e) override { return Redir(&I::DeckFastForward, a, e); }
  STDMETHOD(DeckRewind)(LONG a, eVxBMDDeckControlError* e) override { return Redir(&I::DeckRewind, a, e); }
  STDMETHOD(DeckStepForward)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckStepForward, e); }
  STDMETHOD(DeckStepBack)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckStepBack, e); }
  STDMETHOD(DeckJog)(DOUBLE a, eVxBMDDeckControlError* e) override { return Redir(&I::DeckJog, a, e); }
  STDMETHOD(DeckShuttle)(DOUBLE a, eVxBMDDeckControlError* e) override { return Redir(&I::DeckShuttle, a, e); }
  STDMETHOD(DeckGetTimecodeString)(BSTR* a, eVxBMDDeckControlError* e) override {
    return Redir(&I::DeckGetTimecodeString, a, e);
  }
  STDMETHOD(DeckGetTimecode)(VX_TIMECODE* a, eVxBMDDeckControlError* e) override {
    return Redir(&I::DeckGetTimecode, a, e);
  }
  STDMETHOD(DeckSetPreroll)(LONG a) override { return Redir(&I::DeckSetPreroll, a); }
  STDMETHOD(DeckGetPreroll)(LONG* a) override { return Redir(&I::DeckGetPreroll, a); }
  STDMETHOD(DeckSetCaptureOffset)(LONG a) override { return Redir(&I::DeckSetCaptureOffset, a); }
  STDMETHOD(DeckGetCaptureOffset)(LONG* a) override { return Redir(&I::DeckGetCaptureOffset, a); }
  STDMETHOD(DeckSetExportOffset)(LONG a) override { return Redir(&I::DeckSetExportOffset, a); }
  STDMETHOD(DeckGetExportOffset)(LONG* a) override { return Redir(&I::DeckGetExportOffset, a); }
  STDMETHOD(DeckGetManualExportOffset)(LONG* a) override { return Redir(&I::DeckGetManualExportOffset, a); }
  STDMETHOD(DeckStartExport)(LONG a, LONG b, LONG c, eVxBMDDeckControlError* e) override {
    return Redir(&I::DeckStartExport, a, b, c, e);
  }
  STDMETHOD(DeckStartCapture)(LONG a, LONG b, LONG c, eVxBMDDeckControlError* e) override {
    return Redir(&I::DeckStartCapture, a, b, c, e);
  }
  STDMETHOD(DeckGetDeviceID)(LONG* a, eVxBMDDeckControlError* e) override { return Redir(&I::DeckGetDeviceID, a, e); }
  // Without arguments both parameter packs of Redir are empty and the inner call is made with
  // none.
  STDMETHOD(DeckAbort)() override { return Redir(&I::DeckAbort); }
  STDMETHOD(DeckCrashRecordStart)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckCrashRecordStart, e); }
  STDMETHOD(DeckCrashRecordStop)(eVxBMDDeckControlError* e) override { return Redir(&I::DeckCrashRecordStop, e); }

 private:
  // The inner object's deck control is taken with a count; the call runs with no lock held.
  template <class... P, class... A>
  HRESULT Redir(HRESULT (IVxDeckControl::*method)(P...), A... args) {
    // This local reference keeps the inner object alive until the call has returned, even if the
    // owner switches to another object meanwhile.
    const CComPtr<IUnknown> inner = static_cast<T*>(this)->DeckControlInnerGet_I();
    if (!inner) return static_cast<T*>(this)->DeckControlNone_I();
    CComPtr<IVxDeckControl> deck;
    // The query's reference belongs to `deck`, which releases it on return, before `inner` is let
    // go.
    const HRESULT hr = inner->QueryInterface(IID_IVxDeckControl, reinterpret_cast<void**>(&deck));
    if (FAILED(hr)) return hr;
    // Covers a query that reports success but yields no pointer; calling through it would crash.
    if (!VX_CHECK_TEXT_AT("Include\\Classes\\VxDeckControlRedir", deck != nullptr, "cpDeckControl"))
      return E_NOINTERFACE;
    // The inner deck's result goes back unchanged, failures and S_FALSE included.
    return (deck.p->*method)(args...);
  }
};
