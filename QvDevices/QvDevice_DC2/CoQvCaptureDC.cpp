/*
 * Declares the `dc.ip_config` property, and creates the free-threaded marshaler before the
 * framework's capture construction, releasing it after the capture teardown.
 */
#include "CoQvCaptureDC.h"

#include "XML/XMLProps.h"

CCoQvCaptureDC::CCoQvCaptureDC() { PropsStringSet(m_pXMLProps, u"dc.ip_config", u"", true, false); }

HRESULT CCoQvCaptureDC::FinalConstruct() {
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  return CaptureConstruct();
}

void CCoQvCaptureDC::FinalRelease() {
  CaptureRelease();
  m_cpMarshaler.Release();
}
