// Item transitions: while the playlist changes from one item to the next, both items deliver
// frames. The outgoing item's frames come to Transition_From_I (its last picture is kept,
// converted to the incoming side's format, its audio buffered); the incoming item's frames come to
// Transition_To_I, which waits until enough outgoing audio is there, computes how far the
// transition has gone, mixes the two pictures and cross-fades the audio with gain ramps, and
// returns the frame to send. The two sides run on the two items' delivery threads and hand over
// with two events; neither waits longer than one second for the other.
//
// CVxTransitionCore is the transition part of the incoming item; the item answers the hooks at
// the end of the class (its own identity, properties and statistics; the picture mixer and the
// target format default to the cut, mix and wipe below).
#pragma once
#include "Audio/VxAudioBase.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxAverage.h"
#include "Base/VxTimeCorrector.h"
#include "TypeLib/Internal.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The picture effects of a transition, by the settings' "type": "cut" switches at the middle,
// "wipe" uncovers the incoming picture from the left, anything else cross-fades ("fade").
enum eVxTransEffect : INT {
  eVxTE_Mix = 0,
  eVxTE_Cut = 1,
  eVxTE_Wipe = 2,
};
eVxTransEffect TransEffectFromType(LPCWSTR type);

// A new frame of the incoming picture's format holding the effect at `position` (0: all
// outgoing, 1: all incoming); the outgoing picture must have the incoming one's format (it is
// converted on the outgoing side). VFW_E_INVALIDMEDIATYPE for pictures of other formats.
HRESULT TransPictureMix(IUnknown* to, IUnknown* from, double position, eVxTransEffect effect, IQvFrame** mixed);

class VxConverterRC2;

class CVxTransitionCore {
 public:
  static constexpr HRESULT kWrongItemTo = static_cast<HRESULT>(0x80040203);    // VFW_E_ENUM_OUT_OF_SYNC
  static constexpr HRESULT kWrongItemFrom = static_cast<HRESULT>(0x80040208);  // VFW_E_INVALID_DIRECTION
  static constexpr HRESULT kNoTransition = static_cast<HRESULT>(0x80040227);   // VFW_E_WRONG_STATE

  CVxTransitionCore();
  virtual ~CVxTransitionCore();
  CVxTransitionCore(const CVxTransitionCore&) = delete;
  CVxTransitionCore& operator=(const CVxTransitionCore&) = delete;

  // Starts a transition from `itemFrom` with the settings node; `audioSwitch` 0 silences the
  // outgoing audio. A running transition is ended first.
  HRESULT TransitionStart(IUnknown* itemFrom, XMLNodePtr settings, INT audioSwitch);
  // Ends the transition: both sides are released, the outgoing item is handed to
  // TransOnEnded, and both sides answer kNoTransition from then on.
  void TransitionEnd(bool abort);
  bool TransitionRunning();

  // The incoming item's frame. 0 with `*result` set (the frame to send, counted), or 0 without a
  // result when the transition ended and the frame goes on; kWrongItemTo, kNoTransition.
  HRESULT Transition_To_I(IUnknown* item, IUnknown* frame, IQvFrame** result, const VX_AV_PROPS* output);
  // The outgoing item's frame. 0 when the incoming side asked for more within one second, 1 when
  // it did not; kWrongItemFrom, kNoTransition.
  HRESULT Transition_From_I(IUnknown* item, IUnknown* frame, const VX_AV_PROPS* output, LONG flags);

  // The item's media object: handed over (counted) and cleared, or released when it is `object`.
  void ItemObjectSet(IUnknown* object);
  CComPtr<IUnknown> ItemObjectDetach_I();
  bool ItemObjectRelease_I(IUnknown* object);

 protected:
  // ---- the item ----
  virtual IUnknown* TransItemSelf() = 0;
  virtual XMLNodePtr TransItemProps() = 0;
  virtual XMLNodePtr TransItemStatNode() = 0;
  virtual bool TransManualMode() { return false; }
  // The picture mixer: the effect of the settings' "type" by default.
  virtual HRESULT TransMixPicture(IUnknown* to, IUnknown* from, double position, const VX_AV_PROPS* output,
                                  IQvFrame** mixed);
  // The video format the outgoing picture is converted to: the output's when it specifies one.
  virtual bool TransTargetVideo(const VX_AV_PROPS* output, VX_VID_PROPS* target);
  // The outgoing item once the transition ended (the item closes it).
  virtual void TransOnEnded(IUnknown* itemFrom) {}

 private:
  struct Positions {
    double fromStart, fromEnd, toStart, toEnd, video;
  };
  struct Settings {
    double time, audioFrom, audioTo, delayFrom, delayTo;
  };
  // Steps of the incoming side.
  void ToMapTime(QV_FRAME_INFO& info, IQvFrame* frame);
  HRESULT ToWaitForAudio(const QV_FRAME_INFO& info);
  void ToFeedAudio(const QV_FRAME_INFO& info, const VX_AV_PROPS* output);
  bool ToPositions(const QV_FRAME_INFO& info, Positions* pos);  // false: no duration, end now
  HRESULT ToFinish(IQvFrame* frame);
  HRESULT ToMix(IQvFrame* frame, const QV_FRAME_INFO& info, Positions pos, const VX_AV_PROPS* output,
                IQvFrame** result);
  LONG ToMixAudio(IQvFrame* result, const Positions& pos);
  Settings SettingsRead();
  // Steps of the outgoing side.
  HRESULT FromConvert(IUnknown* frame, const QV_FRAME_INFO& info, const VX_AV_PROPS* output,
                      CComPtr<IUnknown>& picture);
  bool ConverterFromMake();
  void StatCounter(LPCWSTR key, VxAverageTime& counter);

  CRITICAL_SECTION m_csTrans;
  CComPtr<IUnknown> m_pItemFrom;
  HANDLE m_evToReady = nullptr;     // manual reset
  HANDLE m_evFromNeeded = nullptr;  // manual reset
  LONGLONG m_tTransStart = VX_TIME_NONE;
  bool m_bFromLast = false;
  CComPtr<IUnknown> m_cpFrameFrom;
  CRITICAL_SECTION m_csConvert;
  VxConverterRC2* m_pConverterFrom = nullptr;  // under m_csConvert
  XMLNodePtr m_pConvertProps;
  VxAudioBuffer2 m_audFrom;
  VxAudioBuffer2 m_audTo;
  VxAudioCalc m_audCalc;
  XMLNodePtr m_pXMLTrans;
  CComPtr<IUnknown> m_pItemObject;
  INT m_nAudioSwitch = 1;
  VxTimeCorrector m_timeCorrector;
  VxAverageTime m_avgFrom{30};
  VxAverageTime m_avgTo{30};
  VxAverageTime m_avgMix{30};
};
