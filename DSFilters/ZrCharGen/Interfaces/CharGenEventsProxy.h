// The connection point of the generator's events (IZrCharGenEvents): sinks connect and disconnect
// here. Delivery is enabled while the generator runs; `on_event.sync` asks for delivery on the
// raising thread. Events queue and reach the sinks with the frame path.
#pragma once
#include <atomic>

#include "TypeLib/ZRCHARGENLib.h"
#include "atlconnect.h"

template <class T>
class CProxyIZrCharGenEvents_VB : public IConnectionPointImpl<T, &IID_IZrCharGenEvents, CComDynamicUnkArray> {
 public:
  void EventsEnable(bool enable) { m_bEnabled.store(enable); }
  bool EventsEnabled() const { return m_bEnabled.load(); }
  void EventsSyncSet(bool sync) { m_bSync.store(sync); }
  bool EventsSync() const { return m_bSync.load(); }
  // Ends delivery for good (the object goes).
  void EventsShutdown() { m_bEnabled.store(false); }

 private:
  std::atomic<bool> m_bEnabled{false};
  std::atomic<bool> m_bSync{false};
};
