// The engine's one vision switcher connection: the vendor's discovery object, the connected
// switcher, its followed mix-effect block and keyers with the callbacks registered on them, and
// the status record that the callbacks keep current on the switcher's threads. The record is
// changed and its text built under one lock, so a reader sees each change with its counter.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TypeLib/BMDSwitcherAPI.h"
#include "atlbase.h"
#include "remoting/Protocol.h"

namespace corvane::engine {

struct TBMDSwitcherStatus {
  int32_t ProgramID = 0;
  int32_t PreviewID = 0;
  bool TransitionActive = false;
  bool DownStreamKey = false;
  bool DownStreamKeyActive = false;
  int32_t DownStreamKeyCount = 0;
  int32_t DownStreamKeyActiveMask = 0;
  int32_t UpStreamKeyCount = 0;
  int32_t UpStreamKeyActiveMask = 0;
  int32_t MixEffectCount = 0;
  int32_t MixEffectIndex = 0;
  int32_t Generation = 0;
  uint64_t EventTick = 0;
};

// What the switcher's callbacks share with the connection: the record, its lock and the log.
struct TAtemShared {
  std::mutex section;
  TBMDSwitcherStatus status;
  std::function<void(const std::u16string&)> log;
  std::function<uint64_t()> tick;  // milliseconds since system start
};

// "Connected=-1 ProgramID=.. ... EventTick=..", or "Connected=0" and every field 0 when not
// connected.
std::u16string AtemStatusText(const TBMDSwitcherStatus& status, bool connected);

class TEngineAtem {
 public:
  TEngineAtem(CLSID discoveryClass, std::function<void(const std::u16string&)> log);
  ~TEngineAtem();  // removes the callbacks and releases every switcher interface
  TEngineAtem(const TEngineAtem&) = delete;
  TEngineAtem& operator=(const TEngineAtem&) = delete;

  // Empty on success, else the reason as the client reads it.
  std::u16string Connect(const std::u16string& ip);
  void Disconnect();
  std::u16string DeviceName();
  // Throws without a connected switcher.
  remoting::TextList Inputs();
  std::u16string Status();

 private:
  std::u16string ConnectTo(const std::u16string& address, int32_t block);
  bool FollowBlock(int32_t block);
  void AttachDownstreamKeys();
  void AttachUpstreamKeys();
  void DetachAll();

  CLSID m_discoveryClass;
  std::shared_ptr<TAtemShared> m_shared;
  std::mutex m_connection;  // one connect, disconnect or listing at a time
  CComPtr<IBMDSwitcherDiscovery> BMDSwitcherDiscovery;
  CComPtr<IBMDSwitcher> BMDSwitcher;
  LONG BMDFailReason = 0;
  CComPtr<IBMDSwitcherCallback> BMDSwitcherCallback;
  CComPtr<IBMDSwitcherMixEffectBlock> BMDSwitcherMixEffectBlock;
  CComPtr<IBMDSwitcherMixEffectBlockCallback> BMDSwitcherMixEffectBlockCallback;
  std::vector<CComPtr<IBMDSwitcherDownstreamKey>> BMDSwitcherDownstreamKeys;
  std::vector<CComPtr<IBMDSwitcherDownstreamKeyCallback>> BMDSwitcherDownStreamKeyCallbacks;
  CComPtr<IBMDSwitcherKeyIterator> BMDSwitcherKeyIterator;
  std::vector<CComPtr<IBMDSwitcherKey>> BMDSwitcherKeys;
  std::vector<CComPtr<IBMDSwitcherKeyCallback>> BMDSwitcherKeyCallbacks;
};

// The callbacks that a connection registers, over the shared record.
CComPtr<IBMDSwitcherCallback> MakeSwitcherCallback(std::shared_ptr<TAtemShared> shared);
CComPtr<IBMDSwitcherMixEffectBlockCallback> MakeBlockCallback(std::shared_ptr<TAtemShared> shared,
                                                              IBMDSwitcherMixEffectBlock* block);
CComPtr<IBMDSwitcherDownstreamKeyCallback> MakeDownstreamKeyCallback(std::shared_ptr<TAtemShared> shared, int32_t index,
                                                                     IBMDSwitcherDownstreamKey* key);
CComPtr<IBMDSwitcherKeyCallback> MakeKeyCallback(std::shared_ptr<TAtemShared> shared, int32_t index,
                                                 IBMDSwitcherKey* key);

}  // namespace corvane::engine
