// The byte ring of the DirectShow audio helpers and the texture format of pixel formats.
#include <gtest/gtest.h>

#include <vector>

#include "DSTL/DSFrameFormat.h"
#include "DSTL/DShowX/DSAudio.h"
#include "LogCapture.h"

namespace {

// Returns the ring's whole content, oldest byte first, and leaves it in place. The vector is cut
// to the count Read reports, so a short read shows up as a mismatch in the caller's comparison.
std::vector<BYTE> Held(const CRingBuffer& ring) {
  std::vector<BYTE> out(ring.GetDataSize());
  out.resize(ring.Read(out.data(), static_cast<DWORD>(out.size())));
  return out;
}

TEST(DShowRing, OverrunDropsTheOldestBytes) {
  CRingBuffer ring;
  ASSERT_TRUE(ring.Alloc(8));
  const BYTE six[] = {1, 2, 3, 4, 5, 6}, four[] = {7, 8, 9, 10};
  // Starts at a value no write here produces, so the 0 below proves that Write stores the count
  // even when nothing is dropped.
  DWORD lost = 99;
  ASSERT_TRUE(ring.Write(six, 0, 6, &lost));
  EXPECT_EQ(lost, 0u);
  // 6 held plus 4 new makes 10 bytes for 8 places, so the two oldest, 1 and 2, give way.
  ASSERT_TRUE(ring.Write(four, 0, 4, &lost));
  EXPECT_EQ(lost, 2u);
  EXPECT_EQ(ring.GetDataSize(), 8u);
  EXPECT_EQ(Held(ring), (std::vector<BYTE>{3, 4, 5, 6, 7, 8, 9, 10}));
  // Read copies without removing; the wrapped data comes as two pieces.
  BYTE *first = nullptr, *second = nullptr;
  DWORD a = 0, b = 0;
  // Only the sum of the two pieces is fixed here, not where the ring splits them. A non-null
  // second piece shows that the data does wrap.
  EXPECT_TRUE(ring.GetPointers(8, &first, &a, &second, &b));
  EXPECT_EQ(a + b, 8u);
  EXPECT_NE(second, nullptr);
  // Skip does remove: of 3 to 10 the first five go, and 8, 9, 10 remain.
  EXPECT_TRUE(ring.Skip(5));
  EXPECT_EQ(Held(ring), (std::vector<BYTE>{8, 9, 10}));
  EXPECT_TRUE(ring.Skip(3));
  EXPECT_TRUE(ring.IsEmpty());
}

TEST(DShowRing, ResizeKeepsTheOldestBytesAndSilenceFills) {
  CRingBuffer ring;
  ASSERT_TRUE(ring.Alloc(8));
  const BYTE six[] = {1, 2, 3, 4, 5, 6};
  ring.Write(six, 0, 6);
  // Shrinking below the 6 held bytes drops the newest, 5 and 6. That is the reverse of an overrun
  // in Write, which drops the oldest.
  ASSERT_TRUE(ring.Resize(4));
  EXPECT_EQ(Held(ring), (std::vector<BYTE>{1, 2, 3, 4}));
  corvane::test::LogCapture capture;
  EXPECT_FALSE(ring.Resize(0));
  EXPECT_FALSE(ring.Alloc(0));
  EXPECT_EQ(1u, capture.Matching(u"cbSize > 0").size());  // Alloc asserts, Resize only fails
  // A single block larger than the ring is refused outright instead of being treated as an
  // overrun. The failed Resize and Alloc before it left the ring in use, as the four bytes written
  // below still fit.
  EXPECT_FALSE(ring.Write(six, 0, 6));  // more than the capacity
  EXPECT_EQ(1u, capture.Matching(u"cbLen <= m_cbSize").size());
  ring.Reset();
  // A null source writes silence. The second argument picks the byte: 1 gives 0x80, the midpoint
  // of unsigned 8-bit samples, and 0 gives zero.
  ring.Write(nullptr, 1, 2);
  ring.Write(nullptr, 0, 2);
  EXPECT_EQ(Held(ring), (std::vector<BYTE>{0x80, 0x80, 0, 0}));
}

TEST(DShowRing, TimeAndPositionAreExact) {
  WAVEFORMATEX wf{};
  wf.nSamplesPerSec = 48000;
  wf.nAvgBytesPerSec = 192000;
  // Times are in units of 100 ns, so 10000000 is one second. Positions count samples, not bytes:
  // 9900000 * 48000 / 10000000 = 47520.
  EXPECT_EQ(DSAudio::TimeToPos(10000000, &wf), 48000);
  EXPECT_EQ(DSAudio::TimeToPos(9900000, &wf), 47520);
  EXPECT_EQ(DSAudio::PosToTime(480, &wf), 100000);
  wf.nSamplesPerSec = 44100;
  EXPECT_EQ(DSAudio::PosToTime(44100, &wf), 10000000);
  // One sample at 44100 Hz lasts 226.76 units, and the fraction is cut off.
  EXPECT_EQ(DSAudio::PosToTime(1, &wf), 226);
  EXPECT_EQ(DSAudio::BytesToTime(192000, &wf), 10000000);
}

TEST(DShowRing, SamplesAndBytesOfTimesRoundAsAsked) {
  WAVEFORMATEX wf{};
  wf.nSamplesPerSec = 48000;
  wf.nBlockAlign = 4;
  // At 48000 Hz one time unit is 0.0048 samples. So 208 units are 0.9984 samples and round down to
  // 0, while 209 units are 1.0032 and round up to 2. An exact second gives 48000 in both
  // directions.
  struct Case {
    LONGLONG time;
    bool up;
    LONGLONG samples;
  } cases[] = {
      {10000000, false, 48000}, {10000000, true, 48000}, {1, true, 1},     {1, false, 0},
      {10000001, true, 48001},  {15000000, true, 72000}, {208, false, 0}, {209, true, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.samples, DSAudio::TimeToSamples(c.time, &wf, c.up)) << c.time << (c.up ? " up" : " down");
    // Rounding happens in whole samples before the multiplication by the block size: time 1
    // rounded up gives 4 bytes, not 1.
    EXPECT_EQ(c.samples * 4, DSAudio::TimeToBytes(c.time, &wf, c.up)) << c.time;
  }
  wf.nSamplesPerSec = 44100;
  EXPECT_EQ(10000000, DSAudio::SamplesToTime(44100, &wf));
  EXPECT_EQ(226, DSAudio::SamplesToTime(1, &wf));
  EXPECT_EQ(25, DSAudio::BytesToSamples(100, &wf));
  // Unusable formats give 0.
  EXPECT_EQ(0, DSAudio::TimeToSamples(10000000, nullptr, true));
  EXPECT_EQ(0, DSAudio::SamplesToTime(100, nullptr));
  // With a block size of 0 the conversions that need it answer 0 instead of dividing by it,
  // although the sample rate is still valid.
  wf.nBlockAlign = 0;
  EXPECT_EQ(0, DSAudio::BytesToSamples(100, &wf));
  EXPECT_EQ(0, DSAudio::TimeToBytes(10000000, &wf, false));
  wf.nSamplesPerSec = 0;
  EXPECT_EQ(0, DSAudio::TimeToSamples(10000000, &wf, false));
}

TEST(DShowFrames, TextureFormatOfPixelFormats) {
  // Several pixel formats share one texture format, for example I420, NV12 and YV12, so the pixel
  // format cannot be recovered from the result.
  const struct {
    eQvCC fcc;
    UINT dxgi;
  } rows[] = {{eQvCC_r210, 24}, {eQvCC_v210, 108}, {eQvCC_I420, 103}, {eQvCC_NV12, 103}, {eQvCC_YV12, 103},
              {eQvCC_I422, 107}, {eQvCC_YUY2, 107}, {eQvCC_YV16, 107}, {eQvCC_HDYC, 107}, {eQvCC_YVYU, 107},
              {eQvCC_UYVY, 107}, {eQvCC_RGB8, 61},  {eQvCC_RGB32, 87}, {eQvCC_ARGB32, 87}, {eQvCC_Y444, 87}};
  for (const auto& row : rows) EXPECT_EQ(static_cast<UINT>(FccToDXGIFormat(row.fcc)), row.dxgi) << std::hex << row.fcc;
}

}  // namespace
