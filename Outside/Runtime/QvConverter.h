// The built-in converter (class QvConverter): frames of one line converted to the format the
// caller names through the frame factory's conversion; when the frame rates differ or the
// playback rate is not 1, onto the target's time grid by the rate planner.
#pragma once

#include <deque>
#include <mutex>

#include "QvConvert.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"

namespace corvane::runtime {

class ATL_NO_VTABLE CQvConverter : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CQvConverter, &CLSID_QvConverter>,
                                   public IQvConverter {
 public:
  BEGIN_COM_MAP(CQvConverter)
  COM_INTERFACE_ENTRY(IQvConverter)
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

 private:
  HRESULT HandOut(IQvFrame** out, LONG* rest);

  std::mutex m_lock;
  QvConvertLine m_line;
  std::deque<CComPtr<IQvFrame>> m_ready;  // converted frames not yet handed out
};

}  // namespace corvane::runtime
