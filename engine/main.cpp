// TarvoEngine: the playout engine that an operator's interface drives over the remote protocol.
//   TarvoEngine -p <port> [-logdir <path>] [-eventdir <path>]
#include <csignal>

#include "EngineEntry.h"
#include "win/userlocale.h"
#include "win/utf.h"

namespace {

void OnCloseSignal(int) { corvane::engine::EngineCloseSignal(); }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, OnCloseSignal);
  std::signal(SIGTERM, OnCloseSignal);
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(corvane::win::ToUtf16(argv[i]));
  corvane::engine::TEntrySetup setup;
  setup.engine.locale = corvane::win::UserLocale();
  return corvane::engine::RunTarvoEngine(std::move(args), std::move(setup));
}
