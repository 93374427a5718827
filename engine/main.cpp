// TarvoEngine: the playout engine that an operator's interface drives over the remote protocol.
//   TarvoEngine -p <port> [-logdir <path>] [-eventdir <path>]
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "EngineEntry.h"
#include "win/userlocale.h"
#include "win/utf.h"

namespace {

// SIGINT and SIGTERM close the engine as EngineClose does. They are blocked on every thread (the
// threads made later inherit the mask) and taken by one thread of their own with sigwait, so a
// handler that a module installs later (the platform's console handlers, made with the first
// renderer) never sees them and cannot end the process before its orderly close.
void TakeCloseSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) corvane::engine::EngineCloseSignal();
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  TakeCloseSignals();
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(corvane::win::ToUtf16(argv[i]));
  corvane::engine::TEntrySetup setup;
  setup.engine.locale = corvane::win::UserLocale();
  return corvane::engine::RunTarvoEngine(std::move(args), std::move(setup));
}
