// The built-in converter (class QvConverter): frames of one line converted to the format the
// caller names through the frame factory's conversion; when the frame rates differ or the
// playback rate is not 1, onto the target's time grid by the rate planner. Its IQvTransition mixes
// two frames of a line as an item transition mixes them on the CPU.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Classes/VxTransMix.h"
#include "QvConvert.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"

namespace corvane::runtime {

class ATL_NO_VTABLE CQvConverter : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CQvConverter, &CLSID_QvConverter>,
                                   public IQvConverter,
                                   public IQvTransition {
 public:
  BEGIN_COM_MAP(CQvConverter)
  COM_INTERFACE_ENTRY(IQvConverter)
  COM_INTERFACE_ENTRY(IQvTransition)
  END_COM_MAP()

  // With an input frame: S_OK and the first frame it gives (none when it gives none), the rest
  // count saying how many more are held; a call without an input frame hands out the next one
  // (S_FALSE and a rest count of 0 when none is held). The props list ("name='value'" items)
  // gives the picture converter's settings, "rate" (the playback rate), "force_conversion",
  // "audio.variable_rate" and "audio.stretching"; an item "reset" true starts the line anew first.
  // A caller without a rest count gets the first frame of each call; the others are dropped.
  STDMETHOD(ConverterFrameConvert)(BSTR _bsLine, IQvFrame* _pFrameIn, VX_AV_PROPS* _pAVPropsOut,
                                   IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) override;
  // Ends the stream of the line (the audio filter's state is forgotten).
  STDMETHOD(ConverterReset)(BSTR _bsLine) override;

  // The frame of `_pFrameTo` mixed with `_pFrameFrom` at `_dblPos` (0: all from) by the transition
  // `_bsTransition` ("fade", "fade(picture)" or a DirectX transition's name); GPU frames are mixed
  // on their pictures read into memory and come back as GPU frames. S_FALSE and no frame when a
  // side has no picture. `_bsPropsList` (the transition's settings) is not read.
  STDMETHOD(TransitionMake)(BSTR _bsLine, IQvFrame* _pFrameFrom, IQvFrame* _pFrameTo, DOUBLE _dblPos,
                            IQvFrame** _ppFrameTrans, BSTR _bsTransition, BSTR _bsPropsList) override;
  // Forgets the line's transition state (its fade picture and surfaces).
  STDMETHOD(TransitionReset)(BSTR _bsLine) override;

 private:
  HRESULT HandOut(IQvFrame** out, LONG* rest);

  std::mutex m_lock;
  QvConvertLine m_line;
  std::deque<CComPtr<IQvFrame>> m_ready;  // converted frames not yet handed out
  struct TransitionLine {
    std::u16string type;
    CVxTransMix mix;
  };
  std::mutex m_lockTransitions;
  std::map<std::u16string, std::unique_ptr<TransitionLine>> m_transitions;
};

}  // namespace corvane::runtime
