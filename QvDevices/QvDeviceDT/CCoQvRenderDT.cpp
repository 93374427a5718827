#include "CCoQvRenderDT.h"

HRESULT CCoQvRenderDT::FinalConstruct() {
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  return RenderConstruct();
}

void CCoQvRenderDT::FinalRelease() {
  m_cpMarshaler.Release();
  RenderRelease();
}
