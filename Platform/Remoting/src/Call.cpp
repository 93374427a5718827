// Running one call with COM on the thread, and its reply.
#include "Call.h"

#include <chrono>

#include "com/activation.h"
#include "Connection.h"
#include "ServerCore.h"
#include "win/threadpool.h"

namespace corvane::remoting {

// With COM initialised on the thread; an exception becomes the error reply with its message as it is.
std::string Execute(CallJob& job) {
  const auto start = std::chrono::steady_clock::now();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string frame;
  try {
    frame = EncodeReply(job.id, job.op->invoke(job.args));
  } catch (const std::exception& e) {
    frame = EncodeError(job.id, e.what());
  } catch (...) {
    frame = EncodeError(job.id, "Unknown exception in operation " + job.op->info.name);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  job.core->CallTook(*job.op, std::chrono::steady_clock::now() - start);
  return frame;
}

namespace {

// The reply goes to the connection, which sends it in its turn, and the calls waiting on the same
// object behind this one run next, on this thread.
void Finish(std::unique_ptr<CallJob> job, std::string frame) {
  auto released = job->connection->EndCall(*job);
  job->connection->Answer(job->seq, std::move(frame));
  const std::shared_ptr<ServerCore> core = job->core;
  job.reset();  // frees its request bytes
  core->CallEnded();
  if (!released.empty()) core->RunReleased(std::move(released));
}

void RunPooledCall(PTP_CALLBACK_INSTANCE, PVOID context) { RunCall(std::unique_ptr<CallJob>(static_cast<CallJob*>(context))); }

}  // namespace

void RunCall(std::unique_ptr<CallJob> job) {
  std::string frame = Execute(*job);
  Finish(std::move(job), std::move(frame));
}

void RunCallOnPool(std::unique_ptr<CallJob> job) {
  if (TrySubmitThreadpoolCallback(&RunPooledCall, job.get(), nullptr)) {
    job.release();
    return;
  }
  EndUnrun(std::move(job), "The server could not start operation " + job->op->info.name);
}

void EndUnrun(std::unique_ptr<CallJob> job, const std::string& message) {
  std::string frame = EncodeError(job->id, message);
  Finish(std::move(job), std::move(frame));
}

}  // namespace corvane::remoting
