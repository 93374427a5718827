// Names of events, mutexes, semaphores and timers, reserved among all processes of this layer.
#pragma once
#include <functional>
#include <memory>

#include "kernel/waitable.h"

namespace corvane::win {

// Makes the object for a name; `existsElsewhere`: another process holds the name already.
using ObjectFactory = std::function<std::shared_ptr<Waitable>(bool existsElsewhere)>;

// The handle of a new object, or, for a name held in this process, of that object. Sets the last
// error to ERROR_ALREADY_EXISTS when the name was held (here or elsewhere), else to 0; null
// with the error set when it fails (ERROR_INVALID_HANDLE: the name belongs to another kind).
HANDLE CreateObjectHandle(LPCWSTR name, ObjectKind kind, const ObjectFactory& make);
// A handle to the object of `kind` with this name held in this process. For a name that only
// another process holds, `elsewhere` (when given) makes a stand-in the handle refers to: it tells
// that the name exists, but nothing done to it reaches the other process.
HANDLE OpenObjectHandle(LPCWSTR name, ObjectKind kind, const ObjectFactory* elsewhere = nullptr);

}  // namespace corvane::win
