// TServerDataModule: the remote server of the engine and the service it serves, created by the
// program's entry before the engine-control object and freed after it.
#pragma once
#include <memory>
#include <string>
#include <system_error>

#include "remoting/Server.h"
#include "remoting/Service.h"

namespace corvane::engine {

class TServerDataModule {
 public:
  TServerDataModule(std::shared_ptr<const remoting::ServiceDefinition> service, remoting::ServerOptions options);
  ~TServerDataModule();  // stops the server: new calls refused, running ones drained
  TServerDataModule(const TServerDataModule&) = delete;
  TServerDataModule& operator=(const TServerDataModule&) = delete;

  // Sets the port and makes the server listen; the system's error when it cannot.
  std::error_code Activate(uint16_t port);
  remoting::RemoteServer* Server() { return m_server.get(); }

 private:
  std::shared_ptr<const remoting::ServiceDefinition> m_service;
  remoting::ServerOptions m_options;
  std::unique_ptr<remoting::RemoteServer> m_server;
};

}  // namespace corvane::engine
