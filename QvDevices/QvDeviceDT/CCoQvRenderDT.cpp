#include "CCoQvRenderDT.h"

HRESULT CCoQvRenderDT::FinalConstruct() {
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  // The queue's thread hands each frame to the card as soon as it is put. At normal priority a
  // loaded machine wakes it up to 20 ms late, past the card's next tick, which then goes out without
  // a picture; it runs at the priority of the card's own callbacks instead.
  DeqThreadPrioritySet(THREAD_PRIORITY_TIME_CRITICAL);
  // The card plays what its queue holds while the threads that feed it stall: at least 240 ms of
  // frames, whatever the rate, so that a 200 ms stall leaves no tick without a picture.
  INT aheadMs = kQueueAheadMs;
  PropsIntSet(m_pXMLProps, u"input.buffers_ms", &aheadMs, true, false);
  return RenderConstruct();
}

void CCoQvRenderDT::FinalRelease() {
  m_cpMarshaler.Release();
  RenderRelease();
}

HRESULT CCoQvRenderDT::OnActiveDeq(CComPtr<IQvFrame>& frame) {
  const HRESULT hr = QvDeviceBase_Render::OnActiveDeq(frame);
  if (FAILED(hr)) return hr;  // not played: not counted
  XMLNodePtr stat;
  if (m_pXMLProps.Peek()->NodeGetByPath(stat, u"stat", true) && !stat.IsEmpty())
    m_stat.Stat_OnFrame(frame, stat, u"CCoQvRenderDT()");
  return hr;
}
