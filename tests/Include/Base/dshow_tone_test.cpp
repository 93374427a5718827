// The PCM test signal: sample codes of levels, and constant, square and sine fills that continue
// from one buffer to the next.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "DSTL/DShowX/DSAudio.h"
#include "support/Support.h"

namespace {

// Fills in a consistent plain PCM format: 2 channels of 16 bits give a block of 4 bytes and, at
// 48000 Hz, 192000 bytes per second. Tests that need a contradictory format alter a field
// afterwards.
WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = 1;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  return wf;
}

// Fills the given number of 16-bit frames, with the channels interleaved. The phase counter is
// read and updated through the pointer, so passing the same variable again continues the signal.
std::vector<int16_t> Fill16(const WAVEFORMATEX& wf, DWORD frames, DWORD freq, DWORD* phase, double level) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * wf.nChannels);
  EXPECT_HR(S_OK, WFFillTone(reinterpret_cast<BYTE*>(out.data()), static_cast<DWORD>(out.size() * 2), &wf, freq, phase,
                             level));
  return out;
}

TEST(DShowTone, LevelCodes) {
  // Full scale is 2^(bits-1) - 1, used for both signs and rounded: 0.5 * 32767 = 16383.5 becomes
  // 16384. Negative codes are cut to the sample width, so -1.0 in 24 bits is 0x800001. 8-bit PCM
  // is unsigned and centred on 128.
  struct Case {
    double level;
    WORD bits;
    bool pcm8;
    DWORD code;
  } cases[] = {
      {1.0, 16, false, 32767},     {-1.0, 16, false, 0x8001},  // never the most negative code
      {0.0, 16, false, 0},         {0.5, 16, false, 16384},
      {0.0, 8, true, 128},         {1.0, 8, true, 255},        {-1.0, 8, true, 0},
      {1.0, 24, false, 0x7FFFFF},  {-1.0, 24, false, 0x800001},
      {1.0, 32, false, 0x7FFFFFFF}, {-1.0, 32, false, 0x80000001},
      {1.0, 20, false, 0x7FFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, WFLevelToSample(c.level, c.bits, c.pcm8)) << c.level << " " << c.bits;
}

TEST(DShowTone, ConstantAndSquareFills) {
  const WAVEFORMATEX wf = Pcm(2, 48000, 16);
  // The odd starting value shows that a constant fill sets the counter back to 0.
  DWORD phase = 77;
  // Frequency 0 asks for a constant level. 10 frames of 2 channels make the 20 values.
  EXPECT_EQ(std::vector<int16_t>(20, -32767), Fill16(wf, 10, 0, &phase, -1.0));
  EXPECT_EQ(0u, phase);
  // A square wave: a block starts high and ends low, the next starts low.
  std::vector<int16_t> first = Fill16(wf, 10, 0xFFFFFFFF, &phase, 0.5);
  // Frequency 0xFFFFFFFF selects the square wave. Indexes 9 and 10 lie on either side of the
  // middle of the block, five frames of two channels each.
  EXPECT_EQ(16384, first[0]);
  EXPECT_EQ(16384, first[9]);
  EXPECT_EQ(-16384, first[10]);
  EXPECT_EQ(-16384, first[19]);
  // The half to start with is carried in the phase variable, so the blocks join without a jump.
  std::vector<int16_t> second = Fill16(wf, 10, 0xFFFFFFFF, &phase, 0.5);
  EXPECT_EQ(-16384, second[0]);
  EXPECT_EQ(16384, second[19]);
  // 8-bit PCM writes one byte per sample.
  const WAVEFORMATEX wf8 = Pcm(1, 8000, 8);
  BYTE bytes[4] = {};
  // A constant needs no continuation, and a null phase pointer is accepted for it.
  ASSERT_HR(S_OK, WFFillTone(bytes, 4, &wf8, 0, nullptr, 0.0));
  EXPECT_EQ(128, bytes[3]);
}

TEST(DShowTone, ASineContinuesAcrossBlocksAndItsCounterWraps) {
  const WAVEFORMATEX wf = Pcm(1, 48000, 16);
  DWORD phase = 0;
  std::vector<int16_t> joined;
  for (int block = 0; block < 100; ++block) {
    const std::vector<int16_t> part = Fill16(wf, 480, 1000, &phase, 0.5);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  // 100 blocks of 480 frames are exactly one second, the point at which the counter starts again.
  EXPECT_EQ(0u, phase);  // 48000 frames: the counter wrapped to 0
  for (size_t n = 0; n < joined.size(); ++n) {
    const double expected = 0.5 * std::sin(static_cast<double>(n % 48000) * 6.283185307179586 * 1000 / 48000);
    // The tolerance of 1.5 codes leaves room for rounding, but not for a shift by one frame on the
    // steep parts of the wave.
    ASSERT_NEAR(expected * 32767.0, joined[n], 1.5) << n;
  }
  // The counter goes on from where the caller left it.
  phase = 12;
  const std::vector<int16_t> later = Fill16(wf, 1, 1000, &phase, 0.5);
  // At 1000 Hz a period has 48 frames, so frame 12 is the positive peak. A fill that ignored the
  // counter would start at 0 instead.
  EXPECT_EQ(joined[12], later[0]);
  EXPECT_EQ(13u, phase);
}

TEST(DShowTone, BytesToTime) {
  const WAVEFORMATEX wf = Pcm(2, 48000, 16);
  EXPECT_EQ(10000000, WFBytesToTime(192000, &wf));
  EXPECT_EQ(0, WFBytesToTime(192000, nullptr));
  WAVEFORMATEX noRate = wf;
  noRate.nAvgBytesPerSec = 0;
  EXPECT_EQ(0, WFBytesToTime(192000, &noRate));
}

TEST(DShowTone, RefusedArguments) {
  WAVEFORMATEX wf = Pcm(2, 48000, 16);
  BYTE buffer[64] = {};
  DWORD phase = 0;
  EXPECT_HR(E_POINTER, WFFillTone(nullptr, 64, &wf, 0, &phase, 0.0));
  // An empty buffer is answered like a missing one, with E_POINTER.
  EXPECT_HR(E_POINTER, WFFillTone(buffer, 0, &wf, 0, &phase, 0.0));
  EXPECT_HR(E_POINTER, WFFillTone(buffer, 64, nullptr, 0, &phase, 0.0));
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 64, &wf, 24000, &phase, 0.5));  // not below half the rate
  EXPECT_HR(S_OK, WFFillTone(buffer, 64, &wf, 23999, &phase, 0.5));
  // A frame has 4 bytes, and 62 is not a multiple of 4.
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 62, &wf, 0, &phase, 0.0));  // not whole frames
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 64, &wf, 0, &phase, 1.5));
  // Frames are now 6 bytes, so a length of 60 is valid and the refusal comes from the sample width
  // alone.
  WAVEFORMATEX bits24 = Pcm(2, 48000, 24);
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 60, &bits24, 0, &phase, 0.0));  // PCM is 8 or 16 bits
  // The extensible form allows widths that plain PCM does not, here 20 valid bits in a 24-bit
  // container. Its cbSize has to announce the 22 bytes that follow the basic header.
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format = bits24;
  ext.Format.wFormatTag = 0xFFFE;
  ext.Format.cbSize = 22;
  ext.Samples.wValidBitsPerSample = 20;
  EXPECT_HR(S_OK, WFFillTone(buffer, 60, &ext.Format, 0, &phase, 1.0));
  // The 20-bit code sits in the low bits of the container, low byte first: FF FF 07. It is not
  // shifted up to fill the 24 bits.
  EXPECT_EQ(0xFF, buffer[0]);  // 0x7FFFF in three bytes
  EXPECT_EQ(0x07, buffer[2]);
  // More valid bits than the 24 of the container cannot be stored.
  ext.Samples.wValidBitsPerSample = 28;
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 60, &ext.Format, 0, &phase, 0.0));
  // Back to a legal bit count, so that the missing extension size is the only thing wrong with the
  // next call.
  ext.Samples.wValidBitsPerSample = 24;
  ext.Format.cbSize = 0;
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 60, &ext.Format, 0, &phase, 0.0));
  wf.wFormatTag = 3;
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 64, &wf, 0, &phase, 0.0));
  wf = Pcm(2, 48000, 16);
  // The length of 64 still divides by 2, but 2 channels of 16 bits need a block of 4.
  wf.nBlockAlign = 2;
  EXPECT_HR(E_INVALIDARG, WFFillTone(buffer, 64, &wf, 0, &phase, 0.0));
}

}  // namespace
