// Creating and dropping component objects inside the multithreaded apartment, whatever apartment
// the caller lives in: the call runs on the process's MTA worker while the caller waits, or inline
// on that worker's own thread and when there is no worker. The frame-level source handler makes
// its reader (IQvReader) and its link finder its senders list (IVxSenders) this way, and drops
// them the same way (IQvObject, IVxSenders).
#pragma once
#include <functional>

#include <objbase.h>

#include "nvkit/com/ComCalls.h"

namespace nvkit::com_helpers {

using CoCreateFn = HRESULT (*)(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);

// What a call handed to a worker gave, and whether it ran to its end.
struct RunResult {
  HRESULT result = E_UNEXPECTED;
  bool ran = false;
};

// Runs the call on the worker and waits for it: at once without a worker and on the worker's own
// thread; not ran when the worker refused the task or did not finish it.
RunResult InvokeOnWorker(IWorker* worker, const std::function<HRESULT()>& call);

// Runs the call in the multithreaded apartment (on the process's MTA worker) and waits for it;
// false when the worker refused it or it did not run to its end.
bool RunOnMta(const std::function<void()>& call);

// The creation callback: makes the class with every context (CLSCTX_ALL), asks it for I into the
// caller's variable and returns the HRESULT as it came, success codes other than S_OK included.
// `create` is CoCreateInstance but for tests that watch the call.
template <class I>
std::function<HRESULT()> CreationCallback(I** location, REFCLSID clsid, CoCreateFn create = &::CoCreateInstance) {
  return [location, &clsid, create] {
    return create(clsid, nullptr, CLSCTX_ALL, __uuidof(I), reinterpret_cast<LPVOID*>(location));
  };
}

// The release callback: clears the variable first and then releases what it held, once; nothing
// for a variable that holds null.
template <class I>
std::function<void()> ReleaseCallback(I** location) {
  return [location]() noexcept {
    I* object = *location;
    if (!object) return;
    *location = nullptr;
    object->Release();
  };
}

// What CreateInstanceMT answers: E_UNEXPECTED when the callback did not run to its end, else its
// result, logged when not zero.
HRESULT CreationResult(bool ran, HRESULT result);

// Makes the class in the multithreaded apartment and asks it for I into `*location`.
template <class I>
HRESULT CreateInstanceMT(I** location, REFCLSID clsid) {
  const RunResult run = InvokeOnWorker(MtaWorkerGet(), CreationCallback(location, clsid));
  return CreationResult(run.ran, run.result);
}

// Releases the object that `*location` holds in the multithreaded apartment; when the worker did
// not run the release the variable keeps its pointer, for the caller to release it itself.
template <class I>
void ReleaseOnMta(I** location) {
  RunOnMta(ReleaseCallback(location));
}

// Releases the object in the multithreaded apartment, or on the caller's thread when the worker did
// not run the release: the object is let go either way.
template <class I>
void ReleaseOnMtaOrHere(I** location) {
  ReleaseOnMta(location);
  ReleaseCallback(location)();
}

}  // namespace nvkit::com_helpers
