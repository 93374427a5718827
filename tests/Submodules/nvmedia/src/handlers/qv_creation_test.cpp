// Making the frame factory in the multithreaded apartment from two threads at once, and the worker
// step itself: inline without a worker, queued on the worker from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"
#include "src/handlers/qv_bridge.win/com_helpers.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::com_helpers;

TEST(QvCreation, TwoThreadsMakeTheFrameFactoryAtOnce) {
  IQvFactory* made[2] = {};
  HRESULT results[2] = {E_FAIL, E_FAIL};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] { results[i] = CreateInstanceMT(&made[i], CLSID_QvFactory); });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i], S_OK);
    ASSERT_NE(made[i], nullptr);
    IUnknown* frame = nullptr;
    EXPECT_EQ(made[i]->QvFrameCreatePlain(0, &frame), S_OK);
    if (frame) frame->Release();
    made[i]->Release();
  }
}

TEST(QvCreation, InvokeOnWorkerRunsThereOrInline) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ranOn;
  const auto note = [&] {
    ranOn = std::this_thread::get_id();
    return S_FALSE;
  };
  const RunResult inline_ = InvokeOnWorker(nullptr, note);
  EXPECT_TRUE(inline_.ran);
  EXPECT_EQ(inline_.result, S_FALSE);
  EXPECT_EQ(ranOn, caller);

  IWorker* worker = MtaWorkerGet();
  ASSERT_NE(worker, nullptr);
  const RunResult queued = InvokeOnWorker(worker, note);
  EXPECT_TRUE(queued.ran);
  EXPECT_EQ(queued.result, S_FALSE);
  EXPECT_NE(ranOn, caller);
}

}  // namespace
}  // namespace nvkit::testing
