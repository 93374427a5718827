// The built-in converter (class QvConverter): frames of one line converted to the format the
// caller names, one frame out for each frame in, through the frame factory's conversion.
#pragma once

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

  // Without an input frame: nothing held, the rest count 0 and S_FALSE. With one: the converted
  // frame and a rest count of 0. The props list ("name='value'" items) gives the picture
  // converter's settings; an item "reset" true starts the line anew first.
  STDMETHOD(ConverterFrameConvert)(BSTR _bsLine, IQvFrame* _pFrameIn, VX_AV_PROPS* _pAVPropsOut,
                                   IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) override;
  // Ends the stream of the line (the audio filter's state is forgotten).
  STDMETHOD(ConverterReset)(BSTR _bsLine) override;

 private:
  std::mutex m_lock;
  QvConvertLine m_line;
};

}  // namespace corvane::runtime
