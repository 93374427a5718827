/*
 * Stores the capture defaults in the property tree and intercepts error reports, leaving the
 * capture work itself to the framework base. The defaults are in place before FinalConstruct sets
 * up the marshaler and then the capture side; FinalRelease takes the two down in the opposite
 * order.
 */
#include "CoQvCaptureBF.h"

#include "XML/XMLProps.h"

CoQvCaptureBF::CoQvCaptureBF() {
  const INT pixelFormat = 8, engine = 2, channels = 4, source = 2;
  const BYTE off = FALSE;
  PropsIntSet(m_pXMLProps, u"video_input_default_pixel_format", &pixelFormat, true, false);
  PropsIntSet(m_pXMLProps, u"video_input_engine", &engine, true, false);
  PropsIntSet(m_pXMLProps, u"audio_input_channels", &channels, true, false);
  PropsIntSet(m_pXMLProps, u"audio_input_source", &source, true, false);
  PropsBoolSet(m_pXMLProps, u"anc_input_extract_cc", &off, true, false);
  PropsStringSet(m_pXMLProps, u"timecode_type", u"", true, false);
  PropsBoolSet(m_pXMLProps, u"show_timecode", &off, true, false);
}

HRESULT CoQvCaptureBF::FinalConstruct() {
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  return CaptureConstruct();
}

void CoQvCaptureBF::FinalRelease() {
  CaptureRelease();
  m_cpMarshaler.Release();
}

HRESULT CoQvCaptureBF::OnError(IQvFrame* frame, INT value, const char16_t* info) {
  // A call without a frame that carries the flush text is no error report and goes on to the base,
  // as do calls with a frame. Real reports end here with S_OK, unseen by the base.
  if (!frame && !QvDeviceCaptureDetail::InfoIs(info, QvDeviceCaptureDetail::kFlushBuffer)) {
    VX_TRACE_AT("QvDevices\\QvDeviceBF\\CoQvCaptureBF", eVxLL_Error, "CoQvCaptureBF::OnError",
                u"%ws: ERROR OCCURS hr=%08X, Info:%ws", u"CoQvCaptureBF", value, info ? info : u"");
    return S_OK;
  }
  return QvDeviceBase_Capture::OnError(frame, value, info);
}
