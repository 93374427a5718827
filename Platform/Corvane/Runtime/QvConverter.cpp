#include "QvConverter.h"

#include <string>

#include "Base/VxStrUtil.h"

namespace corvane::runtime {
namespace {

bool IsTrue(const std::u16string& v) {
  return _wcsicmp(v.c_str(), u"true") == 0 || _wcsicmp(v.c_str(), u"1") == 0 || _wcsicmp(v.c_str(), u"yes") == 0;
}

}  // namespace

STDMETHODIMP CQvConverter::ConverterFrameConvert(BSTR _bsLine, IQvFrame* _pFrameIn, VX_AV_PROPS* _pAVPropsOut,
                                                 IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) {
  if (_ppFrameOut) *_ppFrameOut = nullptr;
  if (_pnFramesRest) *_pnFramesRest = 0;
  if (!_pFrameIn) return S_FALSE;  // frames are never held back
  if (!_ppFrameOut || !_pAVPropsOut) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  std::u16string reset;
  if (_bsPropsList && OptionValueGet(_bsPropsList, u"reset", &reset) && IsTrue(reset)) m_line.Reset();
  return m_line.Convert(_pFrameIn, *_pAVPropsOut, ConvertOptionsTree(_bsPropsList), false, _ppFrameOut);
}

STDMETHODIMP CQvConverter::ConverterReset(BSTR _bsLine) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_line.Reset();
  return S_OK;
}

}  // namespace corvane::runtime
