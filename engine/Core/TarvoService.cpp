#include "TarvoService.h"

#include "EngineText.h"

namespace corvane::engine {

TTarvoService::TTarvoService() : m_tec(EngineControl()) {}

TTEC& TTarvoService::Engine() {
  if (!m_tec) throw std::runtime_error("The engine is not running");
  return *m_tec;
}

void TTarvoService::LogCall(std::u16string_view line, std::u16string_view object) {
  Engine().LogMessage(MaskLogLine(line), object);
}

std::shared_ptr<remoting::ServiceDefinition> MakeTarvoService() {
  auto service = std::make_shared<remoting::ServiceDefinition>(remoting::TarvoServiceIdentity());
  RegisterEngineOperations(*service);
  return service;
}

}  // namespace corvane::engine
