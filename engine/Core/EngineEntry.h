// The program's entry: the floating-point environment, the server data module, the
// engine-control object, its run, and the teardown in that order's reverse.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TEC.h"

namespace corvane::engine {

struct TEntrySetup {
  TEngineSetup engine;
  std::shared_ptr<const remoting::ServiceDefinition> service;  // null: MakeTarvoService()
  remoting::ServerOptions server;                              // its port is the command line's
  // How long the teardown waits for running calls to give the engine back.
  std::chrono::milliseconds callsDrain{30000};
  // Told "TTEC freed" and "TServerDataModule freed" as the teardown goes (tests).
  std::function<void(std::string_view)> trace;
};

// Masks every floating-point exception, x87 and SSE.
void MaskFloatingPointExceptions();

// Runs TarvoEngine with its arguments (the program's name not included); the exit code.
int RunTarvoEngine(std::vector<std::u16string> args, TEntrySetup setup = {});

}  // namespace corvane::engine
