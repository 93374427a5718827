#include "src/handlers/qv_bridge.win/com_helpers.h"

#include "nvkit/com/ComCalls.h"
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::com_helpers {

RunResult InvokeOnWorker(IWorker* worker, const std::function<HRESULT()>& call) {
  if (!worker || worker->IsOwnThread()) return {call(), true};
  HRESULT result = E_UNEXPECTED;
  auto done = TaskAddWithFuture(*worker, [&call, &result] {
    result = call();
    return IWorker::RepeatType::kDone;
  });
  if (!done.valid() || done.get() != IWorker::FinishType::kFinished) return {};
  return {result, true};
}

bool RunOnMta(const std::function<void()>& call) {
  return InvokeOnWorker(MtaWorkerGet(), [&call] {
           call();
           return S_OK;
         }).ran;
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
