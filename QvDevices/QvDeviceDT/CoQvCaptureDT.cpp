/*
 * Sets up the free-threaded marshaler before the capture side and releases it after
 * CaptureRelease.
 */
#include "CoQvCaptureDT.h"

HRESULT CoQvCaptureDT::FinalConstruct() {
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  return CaptureConstruct();
}

void CoQvCaptureDT::FinalRelease() {
  CaptureRelease();
  m_cpMarshaler.Release();
}
