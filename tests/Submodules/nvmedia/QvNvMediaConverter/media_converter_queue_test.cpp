// The converter object's request queue: conversions on its own thread with "converter.buffers" of
// 1 or more, frames refused by a full queue, break and last frames that are never refused, the
// reset that waits for the queue, and the destruction that drops what is queued. The frames are
// 1080p pictures scaled to 720p, so that the queue thread is slower than the caller.
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "MediaConverterTestKit.h"

namespace corvane::test::mediaconv {
namespace {

constexpr LONGLONG kFrame = 400000;
const VX_AV_PROPS k1080 = frames::AVProps(eQvCC_I420, 1920, 1080);
const VX_AV_PROPS kTarget = VideoTarget(eQvCC_UYVY, 1280, 720);

class MediaConverterQueueTest : public MediaConverterTest {
 protected:
  static CComPtr<IQvFrame> Nth(int index, INT flags = 0) {
    return Frame(k1080, index * kFrame, (index + 1) * kFrame, flags);
  }
  int StatInt(const char16_t* key) {
    const std::u16string text = Stat(key);
    return text == u"<none>" ? -1 : std::stoi(Narrow(text));
  }
  // Waits (at most 10 s) until the statistic reads `value`.
  bool StatReaches(const char16_t* key, const std::u16string& value) {
    for (int i = 0; i < 1000; ++i) {
      if (Stat(key) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(MediaConverterQueueTest, NoThreadBelowOneBufferAndANormalPriorityOneAbove) {
  ASSERT_HR(S_OK, Convert(converter_, Nth(0), &kTarget).hr) << "converted in the call itself";
  EXPECT_EQ(u"<none>", Stat(u"deq.thread_priority")) << "no queue thread ran";
  Set(converter_, u"converter.buffers", u"1");
  Convert(converter_, Nth(1), &kTarget);
  EXPECT_TRUE(StatReaches(u"deq.thread_priority", u"0"));
  EXPECT_EQ(u"1", Stat(u"buffer.max"));
}

TEST_F(MediaConverterQueueTest, ABurstConvertsTheAcceptedFramesInOrderAndNoOthers) {
  Set(converter_, u"converter.buffers", u"1");
  std::vector<LONGLONG> seen;
  auto keep = [&](const Converted& out) {
    if (out.hr == S_OK) seen.push_back(TimeOf(out.frame).rtStartTime);
  };
  for (int i = 0; i < 5; ++i) keep(Convert(converter_, Nth(i), &kTarget));
  const int refused = StatInt(u"buffer.overflow");
  ASSERT_GE(refused, 0);
  // On the caller's thread from now on: each call waits for the queue, converts its own frame and
  // takes the oldest waiting one.
  Set(converter_, u"converter.buffers", u"0");
  for (int i = 0; i < 6; ++i) keep(Convert(converter_, Nth(100 + i), &kTarget));
  std::vector<LONGLONG> burst;
  for (LONGLONG t : seen)
    if (t < 100 * kFrame) burst.push_back(t);
  EXPECT_EQ(static_cast<size_t>(5 - refused), burst.size()) << refused << " refused";
  for (size_t i = 1; i < burst.size(); ++i) EXPECT_LT(burst[i - 1], burst[i]) << "arrival order";
  EXPECT_EQ(std::set<LONGLONG>(burst.begin(), burst.end()).size(), burst.size()) << "each once";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(0, seen.front()) << "the first frame is always accepted";
}

TEST_F(MediaConverterQueueTest, AFullQueueRefusesPlainFramesButTakesALastFrameByOneMore) {
  Set(converter_, u"converter.buffers", u"2");
  // Puts of plain frames come faster than 1080p conversions: the queue fills and refuses; a last
  // frame put then goes in all the same. (Statistics reads wait for a running conversion, so
  // none is made between the puts.)
  bool raised = false;
  int refused = 0;
  for (int round = 0; round < 20 && !raised; ++round) {
    const int before = std::max(0, StatInt(u"buffer.overflow"));
    for (int i = 0; i < 6; ++i) Convert(converter_, Nth(10 * round + i), &kTarget);
    Convert(converter_, Nth(10 * round + 9, eQvF_Last), &kTarget);
    raised = Stat(u"buffer.max") == u"3";
    refused = StatInt(u"buffer.overflow") - before;
  }
  ASSERT_TRUE(raised) << "the maximum went to 3 for the last frame";
  EXPECT_GE(refused, 2) << "plain frames and the last frame's first put were refused";
  Convert(converter_, Nth(500), &kTarget);
  EXPECT_EQ(u"2", Stat(u"buffer.max")) << "back at the next call";
}

TEST_F(MediaConverterQueueTest, AResetWaitsUntilTheThreadTookTheQueuedRequests) {
  Set(converter_, u"converter.buffers", u"3");
  Set(converter_, u"converter.drop_frames", u"false");
  for (int i = 0; i < 4; ++i) Convert(converter_, Nth(i), &kTarget);
  EXPECT_HR(S_OK, converter_->ConverterReset(CComBSTR(u"main")));
  EXPECT_EQ(u"0", Stat(u"buffer.current"));
}

TEST_F(MediaConverterQueueTest, ReleasingTheObjectDropsWhatIsQueued) {
  Set(converter_, u"converter.buffers", u"8");
  Set(converter_, u"converter.drop_frames", u"false");
  for (int i = 0; i < 8; ++i) Convert(converter_, Nth(i), &kTarget);
  const auto start = std::chrono::steady_clock::now();
  converter_.Release();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
      << "the queued requests are dropped, not converted";
}

TEST_F(MediaConverterQueueTest, StatisticsReadWhileTheQueueThreadConverts) {
  Set(converter_, u"converter.buffers", u"2");
  Set(converter_, u"converter.drop_frames", u"false");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (!done) Get(converter_, u"stat::video::out_buffer_size");
    CoUninitialize();
  });
  for (int i = 0; i < 12; ++i) Convert(converter_, Nth(i), &kTarget);
  EXPECT_HR(S_OK, converter_->ConverterReset(CComBSTR(u"-1")));
  done = true;
  reader.join();
  EXPECT_EQ(u"0", Stat(u"buffer.current"));
}

}  // namespace
}  // namespace corvane::test::mediaconv
