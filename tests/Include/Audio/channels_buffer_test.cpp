// The planar channel store: sizes and limits, consuming, growing with a start offset, the silence
// of missing channels, conversions and the fixed fold-downs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Audio/VxAudioBase.h"
#include "../Base/LogCapture.h"

namespace {

using corvane::test::LogCapture;

SHORT* S16(VxChannelsBuffer& b, int ch) { return reinterpret_cast<SHORT*>(b.ChannelPtr(ch, 0)); }
float* F32(VxChannelsBuffer& b, int ch) { return reinterpret_cast<float*>(b.ChannelPtr(ch, 0)); }

TEST(ChannelsBuffer, AllocGivesZeroedChannelsWithSlackAndCapacity) {
  VxChannelsBuffer b;
  EXPECT_EQ(b.ChannelsCount(), 0);
  EXPECT_EQ(b.ChannelBytes(), 0u);
  ASSERT_EQ(b.Alloc(4096, 2, true), S_OK);
  EXPECT_EQ(b.ChannelsCount(), 2);
  EXPECT_EQ(b.ChannelBytes(), 4096u);
  EXPECT_EQ(b.CapacityGet(), 16384u);
  EXPECT_EQ(b.StartOffsetGet(), 0u);
  for (int c = 0; c < 2; ++c) {
    const BYTE* p = b.ChannelPtr(c, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << c << ":" << i;
  }
  // A position at or past the capacity has no address.
  EXPECT_NE(b.ChannelPtr(0, 16383), nullptr);
  EXPECT_EQ(b.ChannelPtr(0, 16384), nullptr);
  // A smaller size keeps the larger capacity.
  ASSERT_EQ(b.Alloc(100, -1, false), S_OK);
  EXPECT_EQ(b.CapacityGet(), 16384u);
  EXPECT_EQ(b.ChannelBytes(), 100u);
}

TEST(ChannelsBuffer, SizeLimitRefusesTenMebibytesAndFreesTheBuffer) {
  LogCapture log;
  VxChannelsBuffer b;
  ASSERT_EQ(b.Alloc(1000, 2, true), S_OK);
  EXPECT_EQ(b.Alloc(10485760, -1, false), E_OUTOFMEMORY);
  EXPECT_EQ(b.ChannelsCount(), 0);
  EXPECT_EQ(b.ChannelBytes(), 0u);
  EXPECT_EQ(log.Matching(u"VxChannelsBuffer::Alloc() - allocated size (10485760) is bigger than allowed (10485760)").size(),
            1u);
  EXPECT_EQ(log.Matching(u"(uint32_t)_cbChannelSize < m_uiMaxAllocSize").size(), 1u);

  ASSERT_EQ(b.Alloc(10485759, 1, false), S_OK);
  EXPECT_EQ(b.ChannelBytes(), 10485759u);
  EXPECT_EQ(log.Matching(u"WARNING !!! VxChannelsBuffer::Alloc() - TOO BIG ALLOCATION:10 MB\n").size(), 2u);  // both calls
  ASSERT_EQ(b.Alloc(6000000, 1, false), S_OK);
  EXPECT_EQ(log.Matching(u"TOO BIG ALLOCATION:5.721 MB\n").size(), 1u);
  ASSERT_EQ(b.Realloc(2000000), S_OK);  // 1 MiB and more is a large reallocation
  EXPECT_EQ(log.Matching(u"WARNING !!! VxChannelsBuffer::Realloc() - TOO BIG ALLOCATION:1.907 MB\n").size(), 1u);
  ASSERT_EQ(b.Realloc(1000), S_OK);
  EXPECT_EQ(log.Matching(u"TOO BIG ALLOCATION:1000 Bytes").size(), 0u);
  EXPECT_EQ(b.Realloc(10485760), E_OUTOFMEMORY);
  EXPECT_EQ(b.ChannelsCount(), 0);
  EXPECT_EQ(log.Matching(u"VxChannelsBuffer::Realloc() - reallocated size (10485760) is bigger than allowed").size(), 1u);
  // A negative size is refused the same way rather than taken as a huge unsigned one.
  ASSERT_EQ(b.Alloc(16, 1, false), S_OK);
  EXPECT_EQ(b.Alloc(-1, -1, false), E_OUTOFMEMORY);
  EXPECT_EQ(b.ChannelsCount(), 0);
}

TEST(ChannelsBuffer, ChannelCountIsClampedTo128AndNewChannelsAreSilentAndAligned) {
  LogCapture log;
  VxChannelsBuffer b;
  b.SetChannelsCount(200);
  EXPECT_EQ(b.ChannelsCount(), 128);
  EXPECT_EQ(log.Matching(u"_nChannels <= (128)").size(), 1u);

  VxChannelsBuffer c;
  ASSERT_EQ(c.Alloc(400, 1, false), S_OK);
  std::memset(c.ChannelPtr(0, 0), 0x7F, 400);
  c.Consume(100);
  EXPECT_EQ(c.SetChannelsCount(3), 0);  // grew
  EXPECT_EQ(c.ChannelsCount(), 3);
  EXPECT_EQ(c.ChannelBytes(), 300u);
  for (int ch = 1; ch < 3; ++ch)
    for (int i = 0; i < 300; ++i) ASSERT_EQ(c.ChannelPtr(ch, 0)[i], 0);
  EXPECT_EQ(c.ChannelPtr(0, 0)[0], 0x7F);
  EXPECT_EQ(c.SetChannelsCount(2), 1);  // did not grow
  EXPECT_EQ(c.ChannelsCount(), 2);
}

TEST(ChannelsBuffer, ConsumeMovesTheStartAndEmptiesAtTheEnd) {
  VxChannelsBuffer b;
  ASSERT_EQ(b.Alloc(4096, 2, true), S_OK);
  BYTE* start = b.ChannelPtr(0, 0);
  EXPECT_EQ(b.Consume(0), 0);
  EXPECT_EQ(b.ChannelBytes(), 4096u);
  EXPECT_EQ(b.Consume(100), 100);
  EXPECT_EQ(b.ChannelBytes(), 3996u);
  EXPECT_EQ(b.ChannelPtr(0, 0), start + 100);
  EXPECT_EQ(b.Consume(5000), 5000);  // more than buffered: everything goes, the count is returned
  EXPECT_EQ(b.ChannelBytes(), 0u);
  EXPECT_EQ(b.StartOffsetGet(), 0u);
  EXPECT_EQ(b.ChannelsCount(), 2);
  EXPECT_EQ(b.Consume(10), 0);  // nothing buffered
}

TEST(ChannelsBuffer, ReallocKeepsLiveBytesInPlaceOrMovedToTheStart) {
  VxChannelsBuffer b;
  ASSERT_EQ(b.Alloc(1000, 2, false), S_OK);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1000; ++i) b.ChannelPtr(c, 0)[i] = static_cast<BYTE>(i * 7 + c);
  b.Consume(200);
  // In place: the capacity holds the new size after the offset.
  ASSERT_EQ(b.Realloc(1200, -1, true), S_OK);
  EXPECT_EQ(b.StartOffsetGet(), 200u);
  EXPECT_EQ(b.ChannelBytes(), 1200u);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 800; ++i) ASSERT_EQ(b.ChannelPtr(c, 0)[i], static_cast<BYTE>((i + 200) * 7 + c));
    for (int i = 800; i < 1200; ++i) ASSERT_EQ(b.ChannelPtr(c, 0)[i], 0);
  }
  // Past the capacity: exactly the bytes after the start offset, now at offset 0.
  ASSERT_EQ(b.Realloc(20000, -1, true), S_OK);
  EXPECT_EQ(b.StartOffsetGet(), 0u);
  EXPECT_EQ(b.ChannelBytes(), 20000u);
  EXPECT_GE(b.CapacityGet(), 20000u + 8192u);
  EXPECT_EQ(b.CapacityGet() % 16384, 0u);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 800; ++i) ASSERT_EQ(b.ChannelPtr(c, 0)[i], static_cast<BYTE>((i + 200) * 7 + c));
    for (int i = 800; i < 20000; ++i) ASSERT_EQ(b.ChannelPtr(c, 0)[i], 0);
  }
  // A buffer without channels is allocated to the size asked for.
  VxChannelsBuffer fresh;
  ASSERT_EQ(fresh.Realloc(300, 2, true), S_OK);
  EXPECT_EQ(fresh.ChannelsCount(), 2);
  EXPECT_EQ(fresh.ChannelBytes(), 300u);
  EXPECT_EQ(fresh.ChannelPtr(1, 0)[299], 0);
  // The channel count can shrink and grow in the same call.
  ASSERT_EQ(b.Realloc(100, 1), S_OK);
  EXPECT_EQ(b.ChannelsCount(), 1);
  ASSERT_EQ(b.Realloc(100, 4), S_OK);
  EXPECT_EQ(b.ChannelsCount(), 4);
  EXPECT_EQ(b.ChannelPtr(3, 0)[99], 0);
}

TEST(ChannelsBuffer, MissingChannelsReadAsSilence) {
  VxChannelsBuffer b;
  EXPECT_EQ(b.ChannelPtr(5, 0), nullptr);  // no live bytes ever: no silence block yet
  ASSERT_EQ(b.Alloc(64, 2, false), S_OK);
  std::memset(b.ChannelPtr(0, 0), 0x55, 64);
  BYTE* silence = b.ChannelPtr(5, 0);
  ASSERT_NE(silence, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(silence[i], 0);
  silence[3] = 9;  // a caller that writes into it does not leave noise for the next one
  EXPECT_EQ(b.ChannelPtr(7, 0)[3], 0);
  BYTE** table = b.ChannelPtrs(0, 4);
  EXPECT_EQ(table[0], b.ChannelPtr(0, 0));
  EXPECT_NE(table[2], nullptr);
  EXPECT_EQ(table[4], nullptr);
}

TEST(ChannelsBuffer, CopyAndSampleTypeConversions) {
  VxChannelsBuffer s16;
  ASSERT_EQ(s16.Alloc(8, 2, false), S_OK);
  const SHORT values[4] = {-32768, -1, 16384, 32767};
  std::memcpy(S16(s16, 0), values, 8);
  std::memcpy(S16(s16, 1), values, 8);
  VxChannelsBuffer f32;
  s16.ConvertTo32f(&f32);
  ASSERT_EQ(f32.ChannelsCount(), 2);
  ASSERT_EQ(f32.ChannelBytes(), 16u);
  EXPECT_FLOAT_EQ(F32(f32, 1)[0], -1.0f);
  EXPECT_FLOAT_EQ(F32(f32, 1)[1], -1.0f / 32768);
  EXPECT_FLOAT_EQ(F32(f32, 1)[2], 0.5f);
  // Back to 16 bits: rounded to nearest and saturated.
  F32(f32, 0)[0] = 1.5f;
  F32(f32, 0)[1] = 0.25f / 32768;    // 0.25 -> 0
  F32(f32, 0)[2] = -100.75f / 32768;  // -100.75 -> -101
  F32(f32, 0)[3] = -2.0f;
  VxChannelsBuffer back;
  f32.ConvertTo16s(&back);
  ASSERT_EQ(back.ChannelBytes(), 8u);
  EXPECT_EQ(S16(back, 0)[0], 32767);
  EXPECT_EQ(S16(back, 0)[1], 0);
  EXPECT_EQ(S16(back, 0)[2], -101);
  EXPECT_EQ(S16(back, 0)[3], -32768);
  EXPECT_EQ(std::memcmp(S16(back, 1), values, 8), 0);

  s16.Consume(2);
  VxChannelsBuffer copy;
  s16.CopyTo(&copy, 3);  // a third channel copies the silence
  ASSERT_EQ(copy.ChannelsCount(), 3);
  ASSERT_EQ(copy.ChannelBytes(), 6u);
  EXPECT_EQ(std::memcmp(S16(copy, 0), values + 1, 6), 0);
  EXPECT_EQ(S16(copy, 2)[2], 0);
}

// Copies and conversions in opposite directions at once hold both buffers' locks; they must take
// them in one order. The wall clock only bounds how long a deadlock is waited for.
TEST(ChannelsBufferRealClock, CopiesInOppositeDirectionsDoNotDeadlock) {
  struct Case {
    const char* name;
    void (*forward)(VxChannelsBuffer& a, VxChannelsBuffer& b);
    void (*backward)(VxChannelsBuffer& a, VxChannelsBuffer& b);
  };
  // Each pair keeps the sizes steady: 16 bits to float doubles them, float to 16 bits halves them.
  const Case cases[] = {
      {"copy", [](VxChannelsBuffer& a, VxChannelsBuffer& b) { a.CopyTo(&b, 0); },
       [](VxChannelsBuffer& a, VxChannelsBuffer& b) { b.CopyTo(&a, 0); }},
      {"convert", [](VxChannelsBuffer& a, VxChannelsBuffer& b) { a.ConvertTo32f(&b); },
       [](VxChannelsBuffer& a, VxChannelsBuffer& b) { b.ConvertTo16s(&a); }},
  };
  for (const Case& c : cases) {
    VxChannelsBuffer a, b;
    ASSERT_EQ(a.Alloc(256, 2, true), S_OK);
    ASSERT_EQ(b.Alloc(512, 2, true), S_OK);
    std::atomic<int> finished{0};
    constexpr int kRounds = 20000;
    std::thread forward([&] {
      for (int i = 0; i < kRounds; ++i) c.forward(a, b);
      ++finished;
    });
    std::thread backward([&] {
      for (int i = 0; i < kRounds; ++i) c.backward(a, b);
      ++finished;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (finished < 2) {
      ADD_FAILURE() << c.name << ": the two directions deadlocked";
      std::fflush(nullptr);
      std::_Exit(1);  // the blocked threads cannot be joined
    }
    forward.join();
    backward.join();
    EXPECT_EQ(a.ChannelsCount(), 2) << c.name;
    EXPECT_EQ(b.ChannelsCount(), 2) << c.name;
  }
}

TEST(ChannelsBuffer, DownmixFoldsChannelsAsTheLayoutsSay) {
  LogCapture log;
  // Six 16-bit channels to two: L+C+LFE+Ls and R+C+LFE+Rs, saturating.
  VxChannelsBuffer b;
  ASSERT_EQ(b.Alloc(4, 6, false), S_OK);
  const SHORT v[6] = {1, 2, 10, 100, 1000, 10000};
  for (int c = 0; c < 6; ++c) S16(b, c)[0] = v[c];
  for (int c = 0; c < 6; ++c) S16(b, c)[1] = 20000;
  EXPECT_TRUE(b.Downmix(2, false));
  ASSERT_EQ(b.ChannelsCount(), 2);
  EXPECT_EQ(S16(b, 0)[0], 1 + 10 + 100 + 1000);
  EXPECT_EQ(S16(b, 1)[0], 2 + 10 + 100 + 10000);
  EXPECT_EQ(S16(b, 0)[1], 32767);
  EXPECT_EQ(S16(b, 1)[1], 32767);

  struct Case {
    int channels, target;
    std::vector<float> expect;  // channel i starts as i + 1
  } cases[] = {
      {6, 3, {1, 2, 3 + 4}},          // LFE into C
      {6, 1, {21}},                   // all into one
      {3, 2, {1 + 3, 2 + 3}},         // centre into both
      {8, 2, {1 + 3 + 5 + 7, 2 + 4 + 6 + 8}},
      {6, 4, {1 + 3 + 4 + 5, 2 + 3 + 4 + 6, 3, 4}},  // C and LFE folded and kept; 4, 5 into L, R
  };
  for (const Case& c : cases) {
    VxChannelsBuffer f;
    ASSERT_EQ(f.Alloc(4, c.channels, false), S_OK);
    for (int i = 0; i < c.channels; ++i) F32(f, i)[0] = static_cast<float>(i + 1);
    EXPECT_TRUE(f.Downmix(c.target, true));
    ASSERT_EQ(f.ChannelsCount(), c.target);
    for (int i = 0; i < c.target; ++i) EXPECT_FLOAT_EQ(F32(f, i)[0], c.expect[static_cast<size_t>(i)]) << c.channels << "->" << c.target;
  }

  // A larger target adds silent channels; nothing folded.
  VxChannelsBuffer two;
  ASSERT_EQ(two.Alloc(8, 2, false), S_OK);
  F32(two, 0)[0] = 0.5f;
  EXPECT_FALSE(two.Downmix(8, true));
  ASSERT_EQ(two.ChannelsCount(), 8);
  EXPECT_FLOAT_EQ(F32(two, 0)[0], 0.5f);
  EXPECT_FLOAT_EQ(F32(two, 7)[1], 0.0f);
  // A target of 0 changes nothing.
  EXPECT_FALSE(two.Downmix(0, true));
  EXPECT_EQ(two.ChannelsCount(), 8);
  EXPECT_EQ(log.Matching(u"_nSetChannels > 0").size(), 1u);
}

TEST(ChannelsBuffer, FreeReturnsToTheNewState) {
  VxChannelsBuffer b;
  ASSERT_EQ(b.Alloc(100, 3, true), S_OK);
  b.Consume(10);
  b.Reset();
  EXPECT_EQ(b.ChannelsCount(), 3);
  EXPECT_EQ(b.ChannelBytes(), 0u);
  EXPECT_EQ(b.CapacityGet(), 16384u);
  b.Free();
  EXPECT_EQ(b.ChannelsCount(), 0);
  EXPECT_EQ(b.CapacityGet(), 0u);
  EXPECT_EQ(b.ChannelPtr(0, 0), nullptr);
}

}  // namespace
