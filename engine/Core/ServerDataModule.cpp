/*
 * Builds the remote server only in Activate, because its options need the port first. When Start
 * fails the server object stays, and the destructor still stops it.
 */
#include "ServerDataModule.h"

namespace corvane::engine {

TServerDataModule::TServerDataModule(std::shared_ptr<const remoting::ServiceDefinition> service,
                                     remoting::ServerOptions options)
    : m_service(std::move(service)), m_options(std::move(options)) {}

TServerDataModule::~TServerDataModule() {
  if (m_server) m_server->Stop();
}

std::error_code TServerDataModule::Activate(uint16_t port) {
  m_options.port = port;
  m_server = std::make_unique<remoting::RemoteServer>(m_service, m_options);
  return m_server->Start();
}

}  // namespace corvane::engine
