// The picture pool: same-size reuse, one buffer to one holder, its caps and idle release, and the
// frames built on it (reused pictures still start zeroed where a new frame promised zero).
#include <cstdint>
#include <cstring>
#include <set>

#include "QvVideoBufferPool.h"
#include "RuntimeTest.h"

namespace {

using corvane::runtime::QvVideoBufferPool;
using namespace corvane::test;

constexpr DWORD kSize = 3 * 4096 + 100;

class PoolTest : public ::testing::Test {
 protected:
  QvVideoBufferPool::Limits limits_{4 * kSize, 1000};
  int64_t now_ = 0;
  QvVideoBufferPool pool_{limits_, [this] { return now_; }};
};

TEST_F(PoolTest, ReusesAGivenBufferOnlyForItsSizeAndKeepsItAligned) {
  bool reused = true;
  BYTE* first = pool_.Take(kSize, &reused);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(reused);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u);
  std::memset(first, 0xAB, kSize);
  pool_.Give(first, kSize);
  EXPECT_EQ(pool_.KeptBytes(), kSize);

  BYTE* other = pool_.Take(kSize + 1, &reused);
  EXPECT_FALSE(reused);
  EXPECT_NE(other, first);
  BYTE* again = pool_.Take(kSize, &reused);
  EXPECT_TRUE(reused);
  EXPECT_EQ(again, first);
  EXPECT_EQ(pool_.KeptBytes(), 0u);
  pool_.Give(other, kSize + 1);
  pool_.Give(again, kSize);
}

TEST_F(PoolTest, NeverHandsOneBufferToTwoHolders) {
  std::set<BYTE*> live;
  for (int round = 0; round < 3; ++round) {
    std::vector<BYTE*> taken;
    for (int i = 0; i < 5; ++i) {
      bool reused = false;
      BYTE* data = pool_.Take(kSize, &reused);
      ASSERT_NE(data, nullptr);
      EXPECT_TRUE(live.insert(data).second) << "buffer handed out twice";
      taken.push_back(data);
    }
    for (BYTE* data : taken) {
      live.erase(data);
      pool_.Give(data, kSize);
    }
  }
}

// A burst of buffers given back (a decoder's read-ahead at a seek) is kept whole for the refill: no
// buffer of the refill is made new.
TEST(Pool, KeepsWhatWasInUseAtOnceForTheRefill) {
  QvVideoBufferPool pool({64 * kSize, 1000}, [] { return int64_t{0}; });
  std::vector<BYTE*> taken;
  bool reused = false;
  for (int i = 0; i < 20; ++i) taken.push_back(pool.Take(kSize, &reused));
  for (BYTE* data : taken) pool.Give(data, kSize);
  EXPECT_EQ(pool.KeptCount(kSize), 20u);
  std::set<BYTE*> before(taken.begin(), taken.end());
  for (BYTE*& data : taken) {
    data = pool.Take(kSize, &reused);
    EXPECT_TRUE(reused);
    EXPECT_EQ(1u, before.count(data));
  }
  for (BYTE* data : taken) pool.Give(data, kSize);
}

TEST_F(PoolTest, RespectsTheByteCapAndFreesIdleBuffers) {
  bool reused = false;
  std::vector<BYTE*> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(pool_.Take(kSize, &reused));
  for (BYTE* data : taken) pool_.Give(data, kSize);
  EXPECT_EQ(pool_.KeptCount(kSize), 4u);  // byte cap: the oldest given went

  // A bigger size makes room by freeing the oldest kept buffers.
  const DWORD big = 2 * kSize;
  BYTE* large = pool_.Take(big, &reused);
  pool_.Give(large, big);
  EXPECT_EQ(pool_.KeptCount(big), 1u);
  EXPECT_LE(pool_.KeptBytes(), limits_.totalBytes);
  EXPECT_EQ(pool_.KeptCount(kSize), 2u);
  // Larger than the whole cap: never kept.
  BYTE* huge = pool_.Take(5 * kSize, &reused);
  pool_.Give(huge, 5 * kSize);
  EXPECT_EQ(pool_.KeptCount(5 * kSize), 0u);

  now_ += 999;
  pool_.Trim();
  EXPECT_EQ(pool_.KeptBytes(), 2 * kSize + big);
  now_ += 1;
  pool_.Trim();
  EXPECT_EQ(pool_.KeptBytes(), 0u);
}

// Frames from the factory: a picture made from memory holds that memory even on a reused buffer,
// and a plain buffer (promised zeroed) comes zeroed after a dirty one of its size was freed.
CComPtr<IQvFrame> Plain(LONG size) {
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  if (SUCCEEDED(Factory()->QvFrameCreatePlain(size, &made))) made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  return frame;
}

BYTE* Bytes(IQvFrame* frame) {
  LONG size = 0;
  LONGLONG pointer = 0;
  EXPECT_HR(S_OK, frame->QvVideoGetBytes(&size, &pointer));
  return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(pointer));
}

TEST(PooledFrames, ReusedPicturesStartZeroedOrHoldTheirSource) {
  constexpr LONG kBytes = 64 * 1024 + 12;
  CComPtr<IQvFrame> dirty = Plain(kBytes);
  ASSERT_NE(dirty, nullptr);
  BYTE* first = Bytes(dirty);
  std::memset(first, 0x5A, kBytes);
  dirty.Release();

  CComPtr<IQvFrame> plain = Plain(kBytes);
  ASSERT_NE(plain, nullptr);
  const BYTE* bytes = Bytes(plain);
  EXPECT_EQ(bytes, first) << "the freed buffer of that size is reused";
  std::vector<BYTE> zero(kBytes, 0);
  EXPECT_EQ(std::memcmp(bytes, zero.data(), kBytes), 0);
  CComPtr<IQvFrame> second = Plain(kBytes);
  EXPECT_NE(Bytes(second), bytes);
  plain.Release();
  second.Release();

  // A picture made from memory: every byte is the source's, whatever the reused buffer held.
  std::vector<BYTE> source(720 * 576 * 2);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<BYTE>(i * 7);
  for (int round = 0; round < 2; ++round) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 720, 576), source.data());
    ASSERT_NE(frame, nullptr);
    LONG size = 0;
    LONGLONG pointer = 0;
    ASSERT_HR(S_OK, frame->QvVideoGetBytes(&size, &pointer));
    ASSERT_EQ(static_cast<size_t>(size), source.size());
    EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(static_cast<uintptr_t>(pointer)), source.data(), source.size()), 0);
    std::memset(reinterpret_cast<BYTE*>(static_cast<uintptr_t>(pointer)), 0xEE, source.size());
  }
}

}  // namespace
