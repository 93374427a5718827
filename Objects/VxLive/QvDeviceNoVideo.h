// The no-signal substitution of a live source: when its device delivers no frame in time, frames
// of the picture generator fill the time slots the device's frames would have used, until a
// device frame arrives in step with those slots again.
#pragma once
#include "Base/VxRateTimer.h"
#include "VxImageGen.h"

// What a frame get reports through its state.
enum eNoVideoState : INT {
  eNVS_Normal = 0,
  eNVS_SignalBack = -1,  // the first get after substitution for the same source
  eNVS_Started = 1,      // this get started substitution
  eNVS_Continues = 2,
};

class QvDevice_NoVideo {
 public:
  QvDevice_NoVideo();
  ~QvDevice_NoVideo();
  QvDevice_NoVideo(const QvDevice_NoVideo&) = delete;
  QvDevice_NoVideo& operator=(const QvDevice_NoVideo&) = delete;

  // A frame of the source, or a generated one in its slot. `maxWait` in 100-ns units (1: until
  // the next time slot); `state` (may be null) holds the caller's previous value on entry and an
  // eNoVideoState on return.
  HRESULT SourceFrameGetEx_NoVideo(IUnknown* source, LONGLONG* readerId, IQvFrame** frame, LONGLONG maxWait,
                                   LONG flags, INT* state, BSTR caption, BSTR picture, LONG reserved,
                                   INT forceAnimation);
  // Forgets the device: the generator stops, the last frame and format and the source go.
  void Reset();

  VxRateTimer* RateTimer() { return m_apRateTimer; }

 private:
  HRESULT DeviceGet(IUnknown* source, LONGLONG* readerId, LONGLONG wait, LONG flags, CComPtr<IQvFrame>& frame);
  HRESULT Substituting(IUnknown* source, LONGLONG* readerId, IQvFrame** frame, LONGLONG maxWait, BSTR caption);
  HRESULT Normal(IUnknown* source, LONGLONG* readerId, IQvFrame** frame, LONGLONG maxWait, LONG flags, INT* state,
                 BSTR caption, BSTR picture, INT forceAnimation, bool slotWait);
  HRESULT SubstituteStart(IUnknown* source, IQvFrame** frame, HRESULT cause, BSTR caption, BSTR picture,
                          INT forceAnimation, bool slotWait, INT* state);
  VX_AV_PROPS WantedFormat(IUnknown* source);
  HRESULT Generated(IQvFrame** frame, LONGLONG wait, VxSlotMode mode);
  bool SameSource(IUnknown* source) const;

  VxImageGen m_theImageGen;
  CComPtr<IUnknown> m_cpLastFrame;
  VX_AV_PROPS m_avLastDevice{};
  bool m_bSubstituting = false;
  CComPtr<IUnknown> m_cpSubstituted;
  CComPtr<VxRateTimer> m_apRateTimer;
  INT m_nPrevState = 0;
};
