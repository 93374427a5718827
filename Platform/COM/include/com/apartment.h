// A component apartment for the life of a scope.
#pragma once
#include "com/activation.h"

namespace corvane::com {

// COM on the calling thread for the life of the scope: an apartment entered here is left at its
// end; a thread that already had one keeps it as it was.
class ApartmentScope {
 public:
  explicit ApartmentScope(DWORD coInit) : m_hr(CoInitializeEx(nullptr, coInit)) {}
  ~ApartmentScope() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;

 private:
  HRESULT m_hr;
};

}  // namespace corvane::com
