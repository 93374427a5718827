// Who holds a named kernel object of this layer (names are reserved among its processes).
#pragma once
#include <string>
#include <string_view>

#include "win/base.h"

namespace corvane::win {
// The process that holds a named kernel object (an event, mutex, semaphore or timer name, "Local\\"
// allowed): this process while it holds the name, else the process that reserved it, if that one
// still runs. False when no running process holds the name.
struct NamedObjectHolder {
  DWORD processId = 0;
  std::u16string program;  // its program file's name, e.g. "TarvoEngine"; empty when unreadable
};
bool NamedObjectHolderGet(LPCWSTR name, NamedObjectHolder* holder);

// The folder of this user's names in the namespace `ns` (a CORVANE_NAMESPACE value; empty: the
// default one): a file for each name held, left behind by holders that ended without letting go.
std::string NamespaceFolder(std::string_view ns);
}  // namespace corvane::win
