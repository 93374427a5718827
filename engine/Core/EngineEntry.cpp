#include "EngineEntry.h"

#include <cfenv>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "TarvoService.h"
#include "win/utf.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace corvane::engine {
namespace {

std::unique_ptr<TServerDataModule> g_ServerDataModule;
// The engine's log for the remote layer's lines from the engine's release until the server has
// stopped (its connections close last of all).
std::mutex g_lateLogLock;
std::unique_ptr<TEngineLateLog> g_lateLog;

void LateLogSet(std::unique_ptr<TEngineLateLog> log) {
  std::lock_guard lock(g_lateLogLock);
  g_lateLog = std::move(log);
}

void Trace(const TEntrySetup& setup, std::string_view what) {
  if (setup.trace) setup.trace(what);
}

// The remote layer's lines go to the engine's log while it runs, then to its late log, and
// without a log (it never started) to the error output.
void RemoteLog(remoting::LogLevel, const std::string& line) {
  if (const std::shared_ptr<TTEC> tec = EngineControl()) {
    tec->LogMessage(win::ToUtf16(line));
    return;
  }
  std::lock_guard lock(g_lateLogLock);
  if (g_lateLog) {
    g_lateLog->LogMessage(win::ToUtf16(line));
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Takes the engine out of its variable, waits (bounded) for running calls to give it back, and
// lets it go: it is freed here, or by the last call that still holds it.
void FreeEngine(std::shared_ptr<TTEC> tec, const TEntrySetup& setup) {
  EngineControlSet(nullptr);
  const auto step = std::chrono::milliseconds(10);
  for (auto waited = std::chrono::milliseconds(0); tec.use_count() > 1 && waited < setup.callsDrain; waited += step)
    tec->Wait(step);
  // Only once the engine's last flush is written: the late log writes its main file too.
  std::unique_ptr<TEngineLateLog> late = tec.use_count() == 1 ? tec->Logger().LateLog() : nullptr;
  tec.reset();
  LateLogSet(std::move(late));
  Trace(setup, "TTEC freed");
}

}  // namespace

void MaskFloatingPointExceptions() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned short control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = static_cast<unsigned short>(control | 0x3F);
  __asm__ volatile("fldcw %0" : : "m"(control));
  _mm_setcsr(_mm_getcsr() | 0x1F80);  // the six SSE exception masks
#else
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

int RunTarvoEngine(std::vector<std::u16string> args, TEntrySetup setup) {
  MaskFloatingPointExceptions();
  eEngineExit exit = eEngineExit::Done;
  std::shared_ptr<TTEC> tec;
  try {
    remoting::ServerOptions options = setup.server;
    if (!options.log) options.log = RemoteLog;
    g_ServerDataModule = std::make_unique<TServerDataModule>(
        setup.service ? setup.service : MakeTarvoService(), std::move(options));
    tec = std::make_shared<TTEC>(std::move(args), *g_ServerDataModule, std::move(setup.engine));
    EngineControlSet(tec);
    exit = tec->AppStart();
  } catch (const std::system_error& e) {
    if (tec) tec->LogMessage(win::ToUtf16(e.what()));
    std::printf("Error: %s\n", e.what());
    std::fflush(stdout);
    exit = eEngineExit::PortUnusable;
  } catch (const std::exception& e) {
    std::printf("Error: %s\n", e.what());
    std::fflush(stdout);
    exit = eEngineExit::Failure;
  } catch (...) {
    exit = eEngineExit::Failure;
  }
  if (tec) FreeEngine(std::move(tec), setup);
  g_ServerDataModule.reset();
  LateLogSet(nullptr);
  Trace(setup, "TServerDataModule freed");
  return static_cast<int>(exit);
}

}  // namespace corvane::engine
