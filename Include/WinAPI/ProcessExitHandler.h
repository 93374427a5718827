// A call made once when the process is about to end: on a console control event (SIGINT,
// SIGTERM, SIGHUP) or when the process's main thread takes its quit message. The owner keeps the
// handler; once the owner's reference is released the call is never made (a release during the
// call waits for it to end, unless it comes from the call itself).
#pragma once
#include <memory>

#include "Base/VxAutoObj.h"

class ProcessExitHandler : public AutoObjBase<ProcessExitHandler, IUnknown> {
 public:
  using Callback = void (*)(void* owner);

  // A handler with one reference.
  static HRESULT Create(Callback callback, void* owner, ProcessExitHandler** out);
  ~ProcessExitHandler() override;

  struct State;

 private:
  explicit ProcessExitHandler(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};
