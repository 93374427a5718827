// The process-wide table behind HANDLE values: every kernel object (event, thread, file, ...) of
// every module is reached through it, so a HANDLE is valid across modules. Used by the layer's own
// sources; the system's code sees only HANDLE.
#pragma once
#include <memory>

#include "win/base.h"

namespace corvane::win {

enum class ObjectKind { Event, Mutex, Semaphore, Timer, Thread, Process, File, FileMapping, Other };

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual ObjectKind Kind() const = 0;
};

// A new handle to the object (never the value of an earlier handle of this process).
HANDLE HandleInsert(std::shared_ptr<KernelObject> object);
// The object behind a handle; null for 0, INVALID_HANDLE_VALUE, pseudo handles and closed handles.
std::shared_ptr<KernelObject> HandleLookup(HANDLE handle);
// Removes the handle; the object goes when its last handle (and last user) lets go of it.
bool HandleRemove(HANDLE handle);

template <class T>
std::shared_ptr<T> HandleGet(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(HandleLookup(handle));
}

}  // namespace corvane::win
