// The asynchronous scaler: futures of pictures pulled on the process-wide pool, persistent and
// one-shot uids, a busy uid, the object going while a task waits, and a failed put.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Worker.h"
#include "VideoTestKit.h"
#include "src/av_video/av_scaler_impl.h"

namespace nvkit::av_lib::test {
namespace {

using impl::AVImageScalerAsync;

// Puts flat pictures into AVImageScalerAsync and follows them from PutImage, which returns a uid,
// to GetImage, which returns a shared future of the scaled picture. A put with std::nullopt makes
// a one-shot entry that GetImage removes; a put with a number makes a persistent entry that
// outlasts GetImage. PoolBlocker holds the pool's threads so that tasks stay queued, which makes
// the busy and expired states repeatable.
AVFramePtr Picture(int width, int height) { return FlatPicture(AV_PIX_FMT_YUV420P, width, height); }

NvVideoFormat Size(int width, int height) {
  NvVideoFormat request;
  request.width = width;
  request.height = height;
  return request;
}

// Occupies every thread the process-wide pool can have, so that tasks queued meanwhile wait until
// Release.
class PoolBlocker {
 public:
  // Has to equal the pool's real limit: with a higher limit a free thread would run the queued
  // tasks, with a lower one Full() would never become true.
  static constexpr int kPoolMaxThreads = 128;
  PoolBlocker() {
    // Each task copies the shared future, so a single set_value lets all of them go.
    std::shared_future<void> gate = gate_.get_future().share();
    for (int i = 0; i < kPoolMaxThreads; ++i)
      WorkerPoolGet()->TaskAdd([this, gate] {
        // Counted before the wait, so started_ tells how many threads are held. After the gate
        // opens the task uses only its own copy of it.
        ++started_;
        gate.wait();
        return IWorker::RepeatType::kDone;
      });
    // The deadline turns a pool that cannot start all the tasks into a failed Full() check instead
    // of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started_ < kPoolMaxThreads && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~PoolBlocker() { Release(); }
  bool Full() const { return started_ == kPoolMaxThreads; }
  void Release() {
    // A second set_value on a promise throws, and the destructor calls Release again after a test
    // has done so.
    if (!released_) gate_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> gate_;
  std::atomic<int> started_{0};
  bool released_ = false;
};

TEST(AVImageScalerAsyncTest, OneShotUidGivesOneFuture) {
  auto scaler = AVImageScalerAsync::Create(nullptr, {});
  // The picture is a temporary that dies with this statement, possibly before the task runs, so
  // the put must keep its own hold on the data.
  auto uid = scaler->PutImage(Picture(640, 360).get(), {}, Size(1280, 720), std::nullopt, 0);
  ASSERT_TRUE(uid);
  EXPECT_EQ(scaler->TargetFormat(uid.Value()).Value().width, 1280);
  // Uids(false) leaves one-shot entries out; Uids(true) lists them too.
  EXPECT_TRUE(scaler->Uids(false).empty());
  EXPECT_EQ(scaler->Uids(true), std::vector<int64_t>{uid.Value()});
  auto future = scaler->GetImage(uid.Value());
  ASSERT_TRUE(future);
  // The reference points into the future's shared state, so the future must outlive it.
  const ScaledImage& image = future.Value().get();
  ASSERT_TRUE(image);
  EXPECT_EQ(image.Value()->width, 1280);
  EXPECT_EQ(image.Value()->height, 720);
  EXPECT_EQ(scaler->GetImage(uid.Value()).Error(), make_error_code(NvError::NotFound));
  EXPECT_EQ(scaler->TargetFormat(uid.Value()).Error(), make_error_code(NvError::NotFound));
}

TEST(AVImageScalerAsyncTest, PersistentUidKeepsItsScaler) {
  auto scaler = AVImageScalerAsync::Create(nullptr, {});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(scaler->PutImage(Picture(640, 360).get(), {}, Size(320, 180), 42, 0).Value(), 42);
    auto first = scaler->GetImage(42);
    auto second = scaler->GetImage(42);  // a persistent entry stays and gives the same future
    ASSERT_TRUE(first && second);
    // Waiting here also lets the next round put to uid 42 again; a put while the task is pending
    // gives NotReady.
    ASSERT_TRUE(first.Value().get());
    EXPECT_EQ(first.Value().get().Value().get(), second.Value().get().Value().get());
    EXPECT_EQ(first.Value().get().Value()->width, 320);
  }
  auto oneShot = scaler->PutImage(Picture(64, 64).get(), {}, Size(32, 32), std::nullopt, 0);
  ASSERT_TRUE(oneShot);
  EXPECT_EQ(scaler->Uids(false), std::vector<int64_t>{42});
  EXPECT_EQ(scaler->Uids(true), (std::vector<int64_t>{42, oneShot.Value()}));
  auto taken = scaler->Take(42);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.Value().second.width, 320);
  EXPECT_EQ(scaler->Take(42).Error(), make_error_code(NvError::NotFound));
  // Uid 42 has already been taken out, so the one-shot entry is the only one left to count.
  EXPECT_EQ(scaler->Clear(), 1u);
  EXPECT_TRUE(scaler->Uids(true).empty());
}

TEST(AVImageScalerAsyncTest, FailedPutLeavesTheUidUsable) {
  auto scaler = AVImageScalerAsync::Create(nullptr, {});
  EXPECT_EQ(scaler->PutImage(nullptr, {}, Size(32, 32), 7, 0).Error(), make_error_code(NvError::InvalidArgument));
  // The failed put is reported at once, but the named uid stays registered and accepts the next
  // put.
  EXPECT_EQ(scaler->Uids(false), std::vector<int64_t>{7});
  ASSERT_TRUE(scaler->PutImage(Picture(64, 64).get(), {}, Size(32, 32), 7, 0));
  EXPECT_EQ(scaler->GetImage(7).Value().get().Value()->width, 32);
  // A one-shot put that fails leaves nothing behind.
  EXPECT_FALSE(scaler->PutImage(nullptr, {}, Size(32, 32), std::nullopt, 0));
  EXPECT_EQ(scaler->Uids(true), std::vector<int64_t>{7});
}

TEST(AVImageScalerAsyncTest, BusyUidAndObjectGoneWhileTasksWait) {
  PoolBlocker blocker;
  // With a thread free, the first task could finish early and the second put to uid 9 would
  // succeed.
  ASSERT_TRUE(blocker.Full());
  auto scaler = AVImageScalerAsync::Create(nullptr, {});
  ASSERT_TRUE(scaler->PutImage(Picture(64, 64).get(), {}, Size(32, 32), 9, 0));
  EXPECT_EQ(scaler->PutImage(Picture(64, 64).get(), {}, Size(32, 32), 9, 0).Error(),
            make_error_code(NvError::NotReady));
  auto oneShot = scaler->PutImage(Picture(64, 64).get(), {}, Size(32, 32), std::nullopt, 0);
  ASSERT_TRUE(oneShot);
  ScaledImageFuture persistent = scaler->GetImage(9).Value();
  ScaledImageFuture single = scaler->GetImage(oneShot.Value()).Value();
  // The scaler must go before the gate opens. In the reverse order the tasks could still find it
  // and deliver pictures instead of Expired.
  scaler.reset();
  blocker.Release();
  EXPECT_EQ(persistent.get().Error(), make_error_code(NvError::Expired));
  EXPECT_EQ(single.get().Error(), make_error_code(NvError::Expired));
}

}  // namespace
}  // namespace nvkit::av_lib::test
