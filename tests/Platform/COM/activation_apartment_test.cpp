// CoInitialize(Ex)/CoUninitialize: the per-thread count and model of the apartment.
#include <thread>

#include "objbase.h"
#include "support/Support.h"

namespace {

// Each case runs on a thread of its own, so that no other test's apartment is involved.
template <class Body>
void OnNewThread(Body body) {
  std::thread(body).join();
}

TEST(ComApartment, CountsInitialisationsPerThreadInOneModel) {
  OnNewThread([] {
    EXPECT_HR(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_HR(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE));
    EXPECT_HR(RPC_E_CHANGED_MODE, CoInitialize(nullptr));  // the other model; not counted

    OnNewThread([] {  // another thread has an apartment of its own
      EXPECT_HR(S_OK, CoInitialize(nullptr));
      EXPECT_HR(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
      CoUninitialize();
    });

    CoUninitialize();
    EXPECT_HR(RPC_E_CHANGED_MODE, CoInitialize(nullptr)) << "one initialisation is still open";
    CoUninitialize();
    EXPECT_HR(S_OK, CoInitialize(nullptr)) << "balanced: the thread may choose again";
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
    EXPECT_HR(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
  });
}

TEST(ComApartment, RejectsReservedArgumentAndUnknownFlags) {
  OnNewThread([] {
    int reserved = 0;
    EXPECT_HR(E_INVALIDARG, CoInitializeEx(&reserved, COINIT_MULTITHREADED));
    EXPECT_HR(E_INVALIDARG, CoInitialize(&reserved));
    EXPECT_HR(E_INVALIDARG, CoInitializeEx(nullptr, 0x100));
    EXPECT_HR(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) << "refused calls do not count";
    CoUninitialize();
  });
}

}  // namespace
