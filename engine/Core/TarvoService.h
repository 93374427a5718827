// TTarvoService: the server class of the remote service TarvoService. The remote layer makes one
// instance per call; the instance holds the engine-control object for the call's length, so the
// engine is not freed under a running call, and a call that comes after the engine was taken
// down fails with an error reply. Each family of operations registers its members in code.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "TEC.h"
#include "remoting/Service.h"

namespace corvane::engine {

class TTarvoService {
 public:
  TTarvoService();

  // ---- Engine family ----
  std::u16string EngineVersionGet();
  bool EngineStartingGet();
  void EngineChannelSet(int32_t ID);
  void EnginePropSet(std::u16string sKey, std::u16string sValue);
  remoting::TextList EngineGPUGetList();
  void EngineGPUSet(int64_t iGPU);
  void EngineLoggerEventFolderSet(std::u16string Folder);
  void EngineClose();

 protected:
  // The engine of this call; throws (an error reply) when it is gone.
  TTEC& Engine();
  TEngineServer& Server() { return Engine().Server(); }
  // Logs an operation's line, its secrets masked.
  void LogCall(std::u16string_view line, std::u16string_view object = {});

 private:
  std::shared_ptr<TTEC> m_tec;
};

// The service with every family's operations.
std::shared_ptr<remoting::ServiceDefinition> MakeTarvoService();
// Registers the Engine family on a service.
void RegisterEngineOperations(remoting::ServiceDefinition& service);

}  // namespace corvane::engine
