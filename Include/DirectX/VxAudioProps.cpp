/*
 * Applies the audio settings of a property node to one frame through the frame's own IQvFrame
 * calls. The channel remap is requested before the gain, and a refused remap ends the call, so a
 * gain is never set after a remap that failed.
 */
#include "DirectX/VxAudioProps.h"

#include <cmath>

#include "DirectX/VxPropsHelper.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"
#include "atlbase.h"

namespace {
// The remap text names one source channel per output channel: the frame gets that many channels.
HRESULT ChannelsRemap(IQvFrame* frame, LPCWSTR channels) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  HRESULT hr = frame->QvAVPropsGet(&props, &samples);
  if (FAILED(hr)) return hr;
  CBStrArray entries;
  if (FAILED(VxPropsHelper::SplitList(channels, entries))) return S_FALSE;
  // Every entry counts, including the null one that a leading separator gives: "0,1" asks for 2
  // channels, ",0,1" for 3.
  props.audProps.nChannels = entries.Count();
  return frame->QvAVPropsSet(&props, CComBSTR(channels));
}

HRESULT GainApply(IQvFrame* frame, LPCWSTR text) {
  CBStrArray values;
  if (FAILED(VxPropsHelper::SplitList(text, values))) return S_FALSE;
  if (values.Count() == 1) {
    const double db = values[0] ? wcstod(values[0], nullptr) : 0.0;
    return frame->QvAudioGain(nullptr, db, db);
  }
  HRESULT result = S_OK;
  // A null entry is skipped but keeps its index, so ",-6" leaves channel 0 alone and gives channel
  // 1 -6 dB. A failure does not stop the later channels; the last one is returned.
  for (INT i = 0; i < values.Count(); ++i) {
    if (!values[i]) continue;
    const double db = wcstod(values[i], nullptr);
    WCHAR channel[16];
    _snwprintf_s(channel, 16, _TRUNCATE, u"%d", i);
    const HRESULT hr = frame->QvAudioGain(CComBSTR(channel), db, db);
    if (FAILED(hr)) result = hr;
  }
  return result;
}
}  // namespace

HRESULT AudioPropsGainRead(IUnknown* frame, XMLParse::CoXMLNode* props) {
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return -1;
  if (!props) return S_FALSE;
  HRESULT result = S_FALSE;
  CComBSTR channels, gain;
  XMLParse::PropsGetStr(props, u"audio_channels", channels);
  if (channels.Length() > 0) {
    const HRESULT hr = ChannelsRemap(qv, channels);
    if (FAILED(hr)) return hr;
    result = S_OK;
  }
  XMLParse::PropsGetStr(props, u"audio_gain", gain);
  if (gain.Length() > 0) {
    const HRESULT hr = GainApply(qv, gain);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) result = S_OK;
  }
  return result;
}
