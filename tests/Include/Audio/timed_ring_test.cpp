// The timed audio ring: gaps become silence, overlaps are dropped, reads align to their times.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Audio/AudioRing.h"

namespace {

constexpr LONGLONG kSecond = 10000000;

WAVEFORMATEX Stereo16() {
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 48000;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = 192000;
  return wf;
}

// The time of a sample position (rounded up, so that it maps back to the same position).
LONGLONG TimeOf(LONGLONG samples) { return (samples * kSecond + 47999) / 48000; }

// `samples` stereo frames whose left sample counts up from `first`.
std::vector<BYTE> Ramp(int samples, int first = 1) {
  std::vector<BYTE> out(static_cast<size_t>(samples) * 4);
  for (int i = 0; i < samples; ++i) {
    const SHORT v = static_cast<SHORT>(first + i);
    std::memcpy(&out[static_cast<size_t>(i) * 4], &v, 2);
    std::memcpy(&out[static_cast<size_t>(i) * 4 + 2], &v, 2);
  }
  return out;
}

SHORT LeftAt(const std::vector<BYTE>& data, int frame) {
  SHORT v;
  std::memcpy(&v, &data[static_cast<size_t>(frame) * 4], 2);
  return v;
}

class TimedRing : public ::testing::Test {
 protected:
  void SetUp() override {
    wf_ = Stereo16();
    ASSERT_TRUE(ring_.Init(&wf_, 2000));  // 96000 samples
  }
  void Put(LONGLONG start, int samples, int first = 1) {
    const auto data = Ramp(samples, first);
    ASSERT_TRUE(ring_.PutAtTime(start, data.data(), static_cast<DWORD>(data.size())));
  }
  WAVEFORMATEX wf_{};
  CRingBufferEx ring_;
};

TEST_F(TimedRing, GapsOverJitterBecomeSilence) {
  // A block at 1 s after one that ended at 0.99 s: 480 samples of silence first.
  Put(0, 47520);
  Put(kSecond, 100, 30000);
  EXPECT_EQ(ring_.WritePos(), 48100);
  std::vector<BYTE> out((47520 + 480 + 100) * 4);
  ASSERT_TRUE(ring_.ReadAtTime(VX_TIME_NONE, out.data(), static_cast<DWORD>(out.size())));
  EXPECT_EQ(LeftAt(out, 47519), static_cast<SHORT>(47520));  // the ramp wraps
  EXPECT_EQ(LeftAt(out, 47520), 0);
  EXPECT_EQ(LeftAt(out, 47999), 0);
  EXPECT_EQ(LeftAt(out, 48000), 30000);

  // A gap of 144 samples (0.997 s .. 1 s) is jitter: appended without silence.
  ring_.Reset();
  Put(0, 47856);
  Put(kSecond, 10);
  EXPECT_EQ(ring_.WritePos(), 47866);
}

TEST_F(TimedRing, OverlapsLoseTheirHeadAndWideGapsEmpty) {
  Put(0, 1000);
  Put(TimeOf(700), 500, 5000);  // 300 samples before the write position
  EXPECT_EQ(ring_.WritePos(), 1200);
  std::vector<BYTE> out(1200 * 4);
  ring_.ReadAtTime(VX_TIME_NONE, out.data(), static_cast<DWORD>(out.size()));
  EXPECT_EQ(LeftAt(out, 1000), 5300);
  Put(TimeOf(1000), 300, 7000);  // 200 samples before: appended whole
  EXPECT_EQ(ring_.WritePos(), 1500);

  // A gap of the capacity (2 s) empties the ring; the write position jumps.
  Put(TimeOf(1500 + 96000), 10);
  EXPECT_EQ(ring_.GetDataSize(), 40u);
  EXPECT_EQ(ring_.WritePos(), 1500 + 96000 + 10);
  EXPECT_EQ(ring_.FirstPos(), 1500 + 96000);
}

TEST_F(TimedRing, ReadsAlignToTheirTime) {
  Put(TimeOf(1000), 2000);
  // 400 samples before the first stored sample: 400 silent, then 600 stored.
  std::vector<BYTE> out(1000 * 4);
  ASSERT_TRUE(ring_.ReadAtTime(TimeOf(600), out.data(), static_cast<DWORD>(out.size())));
  EXPECT_EQ(LeftAt(out, 399), 0);
  EXPECT_EQ(LeftAt(out, 400), 1);
  EXPECT_EQ(LeftAt(out, 999), 600);

  // Planar read at a time 500 samples in: the older audio is dropped.
  std::vector<SHORT> left(100), right(100);
  BYTE* planes[2] = {reinterpret_cast<BYTE*>(left.data()), reinterpret_cast<BYTE*>(right.data())};
  ASSERT_TRUE(ring_.ReadSplitAtTime(TimeOf(1500), planes, 100));
  EXPECT_EQ(left[0], 501);
  EXPECT_EQ(right[99], 600);
  EXPECT_EQ(ring_.FirstPos(), 1500);

  // Past the stored audio the read is silence.
  std::vector<SHORT> tail(10), tail2(10);
  BYTE* tails[2] = {reinterpret_cast<BYTE*>(tail.data()), reinterpret_cast<BYTE*>(tail2.data())};
  ASSERT_TRUE(ring_.ReadSplitAtTime(TimeOf(2990), tails, 10));
  EXPECT_EQ(tail[0], 1991);
  EXPECT_EQ(tail[9], 2000);
}

TEST(TimedRingWidths, PlanarReadTakesTwentyBitSamplesInThreeBytes) {
  WAVEFORMATEX wf = Stereo16();
  wf.wBitsPerSample = 20;
  wf.nBlockAlign = 6;
  wf.nAvgBytesPerSec = 48000 * 6;
  CRingBufferEx ring;
  ASSERT_TRUE(ring.Init(&wf, 100));
  // Left samples 0x0A0B0C + i, right 0x010203 + i, each in 3 bytes.
  std::vector<BYTE> data(50 * 6);
  for (int i = 0; i < 50; ++i) {
    const int left = 0x0A0B0C + i, right = 0x010203 + i;
    std::memcpy(&data[static_cast<size_t>(i) * 6], &left, 3);
    std::memcpy(&data[static_cast<size_t>(i) * 6 + 3], &right, 3);
  }
  ASSERT_TRUE(ring.PutAtTime(0, data.data(), static_cast<DWORD>(data.size())));
  std::vector<BYTE> left(60 * 3, 0xFF), right(60 * 3, 0xFF);
  BYTE* planes[2] = {left.data(), right.data()};
  ASSERT_TRUE(ring.ReadSplitAtTime(0, planes, 60));
  for (int i : {0, 49}) {
    int l = 0, r = 0;
    std::memcpy(&l, &left[static_cast<size_t>(i) * 3], 3);
    std::memcpy(&r, &right[static_cast<size_t>(i) * 3], 3);
    EXPECT_EQ(l, 0x0A0B0C + i) << i;
    EXPECT_EQ(r, 0x010203 + i) << i;
  }
  // Past the stored audio each plane is silent, three bytes a sample.
  for (size_t b = 50 * 3; b < left.size(); ++b) EXPECT_EQ(left[b], 0) << b;
}

TEST_F(TimedRing, ConsumeKeepsAtMostSixteenSamplesBehind) {
  Put(0, 1000);
  ring_.Consume(10 * 4);
  EXPECT_EQ(ring_.FirstPos(), 0);  // 10 samples behind stay
  ring_.Consume(90 * 4);
  EXPECT_EQ(ring_.ReadPos(), 100);
  EXPECT_LT(ring_.ReadPos() - ring_.FirstPos(), 16);
  EXPECT_EQ(ring_.AvailableFrom(), 900u * 4);
  EXPECT_EQ(ring_.FreeAt(), (96000u - 900) * 4);
  EXPECT_EQ(ring_.FreeAt(TimeOf(1100)), (96000u - 900 - 100) * 4);
  // Dropping before a time takes effect from 17 samples on.
  EXPECT_FALSE(ring_.DropBefore(TimeOf(116)));
  EXPECT_TRUE(ring_.DropBefore(TimeOf(117)));
  EXPECT_EQ(ring_.FirstPos(), 117);
}

TEST_F(TimedRing, ARingReadEmptyCanKeepItsPosition) {
  Put(0, 480);
  ring_.Consume(480 * 4);
  ASSERT_TRUE(ring_.IsEmpty());
  const auto data = Ramp(100);
  // Kept position: the 10 ms gap from the write position is silence.
  ASSERT_TRUE(ring_.PutAtTime(TimeOf(960), data.data(), static_cast<DWORD>(data.size()), true));
  EXPECT_EQ(ring_.FirstPos(), 480);
  EXPECT_EQ(ring_.WritePos(), 1060);
  // Otherwise an empty ring moves to the block's time.
  ring_.Consume(580 * 4);
  ASSERT_TRUE(ring_.PutAtTime(TimeOf(2000), data.data(), static_cast<DWORD>(data.size())));
  EXPECT_EQ(ring_.FirstPos(), 2000);
}

TEST_F(TimedRing, FillToMovesTheWritePositionOnly) {
  EXPECT_FALSE(ring_.FillTo(TimeOf(500)));  // empty: both positions move
  EXPECT_EQ(ring_.ReadPos(), 500);
  Put(VX_TIME_NONE, 100);
  EXPECT_FALSE(ring_.FillTo(TimeOf(600 + 256)));
  EXPECT_TRUE(ring_.FillTo(TimeOf(600 + 480)));
  EXPECT_EQ(ring_.WritePos(), 1080);
  EXPECT_EQ(ring_.GetDataSize(), (100u + 480) * 4);
  WCHAR text[200];
  EXPECT_EQ(std::u16string(ring_.StateText(text, 200)).rfind(u"ARing R:", 0), 0u);
}

}  // namespace
