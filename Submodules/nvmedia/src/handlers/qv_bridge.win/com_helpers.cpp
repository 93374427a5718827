#include "src/handlers/qv_bridge.win/com_helpers.h"

#include "nvkit/com/ComCalls.h"
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::com_helpers {

bool RunOnMta(const std::function<void()>& call) {
  IWorker* worker = MtaWorkerGet();
  if (!worker || worker->IsOwnThread()) {
    call();
    return true;
  }
  auto done = TaskAddWithFuture(*worker, [&call] {
    call();
    return IWorker::RepeatType::kDone;
  });
  return done.valid() && done.get() == IWorker::FinishType::kFinished;
}

HRESULT CreationResult(bool ran, HRESULT result) {
  if (!ran) return E_UNEXPECTED;
  auto& log = LoggerLibrary::Instance();
  if (result != S_OK && log.IsFit(3))
    log.Trace(3, __LINE__, "handlers/qv_bridge.win/com_helpers", "nvkit::com_helpers::CreateInstanceMT",
              "CoCreateInstance() FAILED hr=0x%08X", static_cast<uint32_t>(result));
  return result;
}

}  // namespace nvkit::com_helpers
