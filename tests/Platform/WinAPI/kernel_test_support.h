// Small helpers shared by the kernel tests.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "windows.h"

namespace kernel_test {

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE h = nullptr) {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  operator HANDLE() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

inline double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Polls `condition` until it holds or `timeoutMs` passes.
inline bool Eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A thread of this layer running a callable; the handle is joined (waited for) by the caller.
inline HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* tid = nullptr) {
  auto* fn = new std::function<DWORD()>(std::move(body));
  HANDLE h = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(p));
        return (*f)();
      },
      fn, flags, tid);
  if (!h) delete fn;
  return h;
}

}  // namespace kernel_test
