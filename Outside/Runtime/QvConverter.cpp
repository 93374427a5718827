#include "QvConverter.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "Base/VxStrUtil.h"
#include "QvRateLine.h"
#include "win/utf.h"

namespace corvane::runtime {
namespace {

bool IsTrue(const std::u16string& v) {
  return _wcsicmp(v.c_str(), u"true") == 0 || _wcsicmp(v.c_str(), u"1") == 0 || _wcsicmp(v.c_str(), u"yes") == 0;
}

bool OptionTrue(LPCWSTR list, const char16_t* key) {
  std::u16string value;
  return list && OptionValueGet(list, key, &value) && IsTrue(value);
}

QvRateSettings SettingsOf(LPCWSTR list) {
  QvRateSettings settings;
  std::u16string value;
  if (list && OptionValueGet(list, u"rate", &value)) {
    const std::string text = win::ToUtf8(value);
    char* end = nullptr;
    const double rate = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && std::isfinite(rate) && rate != 0) settings.rate = rate;
  }
  settings.force = OptionTrue(list, u"force_conversion");
  settings.variableRate = OptionTrue(list, u"audio.variable_rate");
  settings.stretching = OptionTrue(list, u"audio.stretching");
  return settings;
}

}  // namespace

HRESULT CQvConverter::HandOut(IQvFrame** out, LONG* rest) {
  if (!m_ready.empty()) {
    *out = m_ready.front().Detach();
    m_ready.pop_front();
  }
  if (rest)
    *rest = static_cast<LONG>(m_ready.size());
  else
    m_ready.clear();  // a caller that cannot learn of the frames held never asks for them
  return S_OK;
}

STDMETHODIMP CQvConverter::ConverterFrameConvert(BSTR _bsLine, IQvFrame* _pFrameIn, VX_AV_PROPS* _pAVPropsOut,
                                                 IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) {
  if (_ppFrameOut) *_ppFrameOut = nullptr;
  if (_pnFramesRest) *_pnFramesRest = 0;
  if (!_ppFrameOut) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!_pFrameIn) return m_ready.empty() ? S_FALSE : HandOut(_ppFrameOut, _pnFramesRest);
  if (!_pAVPropsOut) return E_POINTER;
  if (OptionTrue(_bsPropsList, u"reset")) {
    m_line.Reset();
    m_ready.clear();
  }
  const HRESULT hr =
      m_line.ConvertStream(_pFrameIn, *_pAVPropsOut, ConvertOptionsTree(_bsPropsList), SettingsOf(_bsPropsList), m_ready);
  if (FAILED(hr)) return hr;
  return HandOut(_ppFrameOut, _pnFramesRest);
}

STDMETHODIMP CQvConverter::ConverterReset(BSTR _bsLine) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_line.Reset();
  m_ready.clear();
  return S_OK;
}

}  // namespace corvane::runtime
