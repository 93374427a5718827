// CoInitialize(Ex)/CoUninitialize: which apartment model the calling thread entered, and how often.
// Objects here are free-threaded, so creation does not depend on it; the calls keep Windows' results.
#include "objbase.h"

namespace {

struct Apartment {
  DWORD count = 0;
  bool singleThreaded = false;
};
thread_local Apartment t_apartment;

}  // namespace

extern "C" {

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  constexpr DWORD kKnown = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
  if (reserved || (coInit & ~kKnown)) return E_INVALIDARG;
  const bool sta = coInit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0 && a.singleThreaded != sta) return RPC_E_CHANGED_MODE;
  a.singleThreaded = sta;
  return a.count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

}  // extern "C"
