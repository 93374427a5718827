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

// The reply goes to the connection, which sends it in its turn; the calls that waited on the same
// object behind this one are handed back, not run here, so that a long queue on one object runs
// in a loop rather than ever deeper on this thread's stack.
CallJobs Finish(std::unique_ptr<CallJob> job, std::string frame) {
  CallJobs released = job->connection->EndCall(*job);
  job->connection->Answer(job->seq, std::move(frame));
  const std::shared_ptr<ServerCore> core = job->core;
  job.reset();  // frees its request bytes
  core->CallEnded();
  return released;
}

void RunPooledCall(PTP_CALLBACK_INSTANCE, PVOID context) { RunCall(std::unique_ptr<CallJob>(static_cast<CallJob*>(context))); }

}  // namespace

CallJobs RunOne(std::unique_ptr<CallJob> job) {
  std::string frame = Execute(*job);
  return Finish(std::move(job), std::move(frame));
}

CallJobs EndOne(std::unique_ptr<CallJob> job, const std::string& message) {
  std::string frame = EncodeError(job->id, message);
  return Finish(std::move(job), std::move(frame));
}

void RunCall(std::unique_ptr<CallJob> job) {
  const std::shared_ptr<ServerCore> core = job->core;
  core->RunReleased(RunOne(std::move(job)));
}

void RunCallOnPool(std::unique_ptr<CallJob> job) {
  if (TrySubmitThreadpoolCallback(&RunPooledCall, job.get(), nullptr)) {
    job.release();
    return;
  }
  const std::shared_ptr<ServerCore> core = job->core;
  const std::string message = "The server could not start operation " + job->op->info.name;
  core->RunReleased(EndOne(std::move(job), message));
}

}  // namespace corvane::remoting
