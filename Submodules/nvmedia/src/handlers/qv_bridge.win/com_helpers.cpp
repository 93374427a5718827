#include "src/handlers/qv_bridge.win/com_helpers.h"

#include "nvkit/com/ComCalls.h"
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::com_helpers {

// The workers' own synchronous run; the MTA worker lives for the process, so it is held without owning.
RunResult InvokeOnWorker(IWorker* worker, const std::function<HRESULT()>& call) {
  const std::optional<HRESULT> result = RunOnWorkerSync<HRESULT>(IWorker::SPtr(IWorker::SPtr(), worker), call);
  return result ? RunResult{*result, true} : RunResult{};
}

bool RunOnMta(const std::function<void()>& call) {
  return RunOnWorkerSync(IWorker::SPtr(IWorker::SPtr(), MtaWorkerGet()), call);
}

HRESULT CreationResult(bool ran, HRESULT result) {
  if (!ran) return E_UNEXPECTED;
  auto& log = LoggerLibrary::Instance();
  if (result != S_OK && log.IsFit(3))
    log.Trace(3, __LINE__, "Submodules/nvmedia/src/handlers/qv_bridge.win/com_helpers", "nvkit::com_helpers::CreateInstanceMT",
              "CoCreateInstance() FAILED hr=0x%08X", static_cast<uint32_t>(result));
  return result;
}

}  // namespace nvkit::com_helpers
