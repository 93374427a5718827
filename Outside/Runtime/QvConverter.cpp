/*
 * Parses the option text into settings, drives one conversion stream and mixes pairs of frames for
 * transitions. An input frame can yield none, one or several converted frames; they queue in
 * m_ready, and HandOut passes on one per call. The stream and its queue belong to the whole object
 * under m_lock, while transition state is kept per line name under m_lockTransitions, so mixing
 * and converting do not hold each other's lock.
 */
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
    // Text without a leading number, zero, infinity and NaN leave the default rate in place.
    // strtod stops at the first character it cannot use, so "1.5x" gives 1.5 and "abc" changes
    // nothing.
    if (end != text.c_str() && std::isfinite(rate) && rate != 0) settings.rate = rate;
  }
  settings.force = OptionTrue(list, u"force_conversion");
  settings.variableRate = OptionTrue(list, u"audio.variable_rate");
  settings.stretching = OptionTrue(list, u"audio.stretching");
  return settings;
}

}  // namespace

// Expects m_lock to be held. With three frames queued, the caller gets the first and a rest count
// of 2; an empty queue still gives S_OK, with the null the caller stored in `out` beforehand.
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
  // Draining needs no target format, so this comes before the check of _pAVPropsOut.
  if (!_pFrameIn) return m_ready.empty() ? S_FALSE : HandOut(_ppFrameOut, _pnFramesRest);
  if (!_pAVPropsOut) return E_POINTER;
  if (OptionTrue(_bsPropsList, u"reset")) {
    m_line.Reset();
    m_ready.clear();
  }
  // New frames go behind those still held, so the one handed out is the oldest and the order of
  // the stream is kept.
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

namespace {
bool IsGpuFrame(IQvFrame* frame) {
  VX_AV_PROPS props{};
  return frame && SUCCEEDED(frame->QvAVPropsGet(&props, nullptr)) && (props.vidProps.eGPUFlags & 0xFFF) != 0;
}

// The frame with its picture in memory.
CComPtr<IQvFrame> OnCpu(IQvFrame* frame) {
  if (!IsGpuFrame(frame)) return frame;
  CComPtr<IQvFrame> copy;
  frame->QvClone(static_cast<eVxFrameClone>(eQvC_Full | eQvC_ForceCPU), eQvCC_Default, &copy);
  return copy;
}
}  // namespace

STDMETHODIMP CQvConverter::TransitionMake(BSTR _bsLine, IQvFrame* _pFrameFrom, IQvFrame* _pFrameTo, DOUBLE _dblPos,
                                          IQvFrame** _ppFrameTrans, BSTR _bsTransition, BSTR) {
  if (!_ppFrameTrans) return E_POINTER;
  *_ppFrameTrans = nullptr;
  if (!_pFrameFrom || !_pFrameTo) return E_POINTER;
  const std::u16string type = _bsTransition ? _bsTransition : u"";
  std::lock_guard lock(m_lockTransitions);
  std::unique_ptr<TransitionLine>& line = m_transitions[_bsLine ? _bsLine : u""];
  if (!line) line = std::make_unique<TransitionLine>();
  // The fade picture is set again when the type changes, or when the type names a picture and the
  // mixer holds none.
  if (line->type != type || (!line->mix.HasFadePicture() && TransFadePictureName(type.c_str()).Length())) {
    line->mix.FadePictureSet(type.c_str());
    line->type = type;
  }
  CComPtr<IQvFrame> from = OnCpu(_pFrameFrom), to = OnCpu(_pFrameTo);
  // OnCpu does not pass on the clone's result; a failed copy shows only as an empty pointer.
  if (!from || !to) return E_OUTOFMEMORY;
  CComPtr<IQvFrame> mixed;
  const HRESULT hr = line->mix.Mix(type.c_str(), to, from, _dblPos, 0, nullptr, false, &mixed);
  if (hr != S_OK || !mixed) return hr;
  // The result follows the memory kind of the "to" frame; if the upload fails, the mixed frame in
  // memory is returned instead.
  if (IsGpuFrame(_pFrameTo)) {
    CComPtr<IQvFrame> gpu;
    if (SUCCEEDED(mixed->QvClone(static_cast<eVxFrameClone>(eQvC_Full | eQvC_ForceGPU), eQvCC_Default, &gpu)) && gpu)
      mixed = gpu;
  }
  *_ppFrameTrans = mixed.Detach();
  return S_OK;
}

STDMETHODIMP CQvConverter::TransitionReset(BSTR _bsLine) {
  // Declared before the lock, so it is destroyed after the lock is released and freeing the mixer
  // does not block other lines.
  std::unique_ptr<TransitionLine> gone;
  std::lock_guard lock(m_lockTransitions);
  const auto found = m_transitions.find(_bsLine ? _bsLine : u"");
  if (found == m_transitions.end()) return S_FALSE;
  gone = std::move(found->second);
  m_transitions.erase(found);
  return S_OK;
}

}  // namespace corvane::runtime
