// Mixing one audio buffer into another with gain ramps, the frame-start marks, byte counts of the
// interleaved format, the resampler tail and the channel tables and lists.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/VxAudioBase.h"

namespace {

// Mixes buffers filled with constant values, so that each expected sample can be worked out by
// hand. Fill puts audio in, AddFrom adds a source to the destination in place, and Floats or
// Shorts read a channel's storage directly. AddFrom takes the source gain, the destination gain
// and then the change of each per sample, and returns the length both buffers share. The later
// tests cover sync marks, byte counts, the resampler and channel tables, without any mixing.
constexpr VX_AUD_PROPS kMonoFloat{1, 48000, -32, 0};
constexpr VX_AUD_PROPS kMono16{1, 48000, 16, 0};

// A buffer of `samples` samples of one value in every channel.
void Fill(VxAudioBuffer2& b, const VX_AUD_PROPS& fmt, LONG samples, double value) {
  const size_t n = static_cast<size_t>(samples) * static_cast<size_t>(fmt.nChannels);
  if (fmt.nBitsPerSample == 16) {
    std::vector<SHORT> data(n, static_cast<SHORT>(value));
    ASSERT_EQ(b.PutAudio(&fmt, data.data(), static_cast<LONG>(n * 2)), S_OK);
  } else {
    std::vector<float> data(n, static_cast<float>(value));
    ASSERT_EQ(b.PutAudio(&fmt, data.data(), static_cast<LONG>(n * 4)), S_OK);
  }
}

// Reads the channel's own storage without conversion, so the buffer must hold floats; on 16-bit
// storage the pointer would run past the data. Shorts has the same rule for 16 bits.
std::vector<float> Floats(VxAudioBuffer2& b, int channel = 0) {
  const float* p = reinterpret_cast<const float*>(b.ChannelPtr(channel, 0));
  return std::vector<float>(p, p + b.SamplesGet());
}
std::vector<SHORT> Shorts(VxAudioBuffer2& b, int channel = 0) {
  const SHORT* p = reinterpret_cast<const SHORT*>(b.ChannelPtr(channel, 0));
  return std::vector<SHORT>(p, p + b.SamplesGet());
}

TEST(AudioMix, CrossfadeRampsFromPureDestinationToAlmostPureSource) {
  VxAudioBuffer2 dst, src;
  Fill(dst, kMonoFloat, 480, 0.5);
  Fill(src, kMonoFloat, 480, -0.5);
  // A destination step of -1.0 means the source step negated.
  ASSERT_EQ(dst.AddFrom(&src, 0.0, 1.0, 1.0 / 480, -1.0), 480);
  const std::vector<float> out = Floats(dst);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_NEAR(out[240], 0.0f, 1e-6);
  EXPECT_NEAR(out[479], 0.5 * (1.0 / 480) - 0.5 * (479.0 / 480), 1e-6);
  EXPECT_EQ(Floats(src), std::vector<float>(480, -0.5f));  // the source is never changed
}

TEST(AudioMix, OnlyTheCommonLengthIsMixed) {
  VxAudioBuffer2 longer, shorter;
  Fill(longer, kMono16, 960, 1000);
  Fill(shorter, kMono16, 480, 2000);
  ASSERT_EQ(longer.AddFrom(&shorter, 1.0, 1.0, 0.0, 0.0), 480);
  const std::vector<SHORT> out = Shorts(longer);
  ASSERT_EQ(out.size(), 960u);
  EXPECT_EQ(out[0], 3000);
  EXPECT_EQ(out[479], 3000);
  EXPECT_EQ(out[480], 1000);  // the tail stays
  EXPECT_EQ(out[959], 1000);

  VxAudioBuffer2 small, big;
  Fill(small, kMono16, 480, 100);
  Fill(big, kMono16, 960, 50);
  // 100 + 0.5 * 50 = 125, and the longer source does not lengthen the destination.
  ASSERT_EQ(small.AddFrom(&big, 0.5, 1.0, 0.0, 0.0), 480);
  EXPECT_EQ(Shorts(small), std::vector<SHORT>(480, 125));
  EXPECT_EQ(Shorts(big), std::vector<SHORT>(960, 50));
}

TEST(AudioMix, FloatSourceIntoSixteenBitSaturates) {
  VxAudioBuffer2 dst, src;
  Fill(dst, kMono16, 16, 30000);
  Fill(src, kMonoFloat, 16, 0.9);
  // 0.9 is about 29491 in 16 bits, and with 30000 the sum is far above 32767, so it must saturate
  // and not wrap to a negative value.
  ASSERT_EQ(dst.AddFrom(&src, 1.0, 1.0, 0.0, 0.0), 16);
  EXPECT_EQ(Shorts(dst), std::vector<SHORT>(16, 32767));

  VxAudioBuffer2 low, neg;
  Fill(low, kMono16, 16, -30000);
  Fill(neg, kMonoFloat, 16, -0.9);
  ASSERT_EQ(low.AddFrom(&neg, 1.0, 1.0, 0.0, 0.0), 16);
  EXPECT_EQ(Shorts(low), std::vector<SHORT>(16, -32768));
  EXPECT_EQ(Floats(neg), std::vector<float>(16, -0.9f));
}

TEST(AudioMix, SixteenBitRampUsesFixedPointGains) {
  VxAudioBuffer2 dst, src;
  Fill(dst, kMono16, 4, 0);
  Fill(src, kMono16, 4, 10000);
  ASSERT_EQ(dst.AddFrom(&src, 0.0, 1.0, 0.25, 0.0), 4);
  // Gains 0, 0.25, 0.5, 0.75 in Q10 (256, 512, 768 of 1024).
  EXPECT_EQ(Shorts(dst), (std::vector<SHORT>{0, 2500, 5000, 7500}));
}

TEST(AudioMix, FormatCasesAndRefusals) {
  VxAudioBuffer2 dst, src;
  Fill(src, kMonoFloat, 100, 0.25);
  EXPECT_EQ(dst.AddFrom(nullptr, 1.0, 1.0, 0.0, 0.0), E_INVALIDARG);

  // Without a format the destination takes the source's: a copy at gain 1.0, a weighted mix
  // onto silence otherwise.
  ASSERT_EQ(dst.AddFrom(&src, 1.0, 1.0, 0.0, 0.0), 100);
  EXPECT_EQ(Floats(dst), std::vector<float>(100, 0.25f));
  VxAudioBuffer2 weighted;
  ASSERT_EQ(weighted.AddFrom(&src, 0.5, 1.0, 0.0, 0.0), 100);
  EXPECT_EQ(Floats(weighted), std::vector<float>(100, 0.125f));

  // A negative source gain mixes nothing but reports the common length.
  EXPECT_EQ(dst.AddFrom(&src, -1.0, 1.0, 0.0, 0.0), 100);
  EXPECT_EQ(Floats(dst), std::vector<float>(100, 0.25f));

  VxAudioBuffer2 other;
  const VX_AUD_PROPS k441{1, 44100, -32, 0};
  Fill(other, k441, 100, 0.1);
  // Mixing does not resample, so the rates must match before the call. A switched-off destination
  // returns 0 instead, which is no error.
  EXPECT_EQ(dst.AddFrom(&other, 1.0, 1.0, 0.0, 0.0), -1);  // another rate

  VxAudioBuffer2 off;
  const VX_AUD_PROPS disabled{-1, 0, 0, 0};
  off.FormatSet(&disabled);
  EXPECT_EQ(off.AddFrom(&src, 1.0, 1.0, 0.0, 0.0), 0);
}

TEST(AudioMix, FrameStartMarkFollowsRemovals) {
  VxAudioBuffer2 b;
  EXPECT_EQ(b.FirstTimeGet(), -1);
  Fill(b, kMono16, 1000, 0);
  b.SyncPointAdd(200, false, nullptr);  // no frame-start flag: not a sync point for the reader
  EXPECT_EQ(b.FirstTimeGet(), -1);
  // The mark goes to the end of the buffered audio and its position is returned.
  EXPECT_EQ(b.SyncMarkSet(), 1000);
  EXPECT_EQ(b.FirstTimeGet(), 1000);
  EXPECT_EQ(b.SyncPointsGet().size(), 1u);  // the point without levels was dropped
  b.RemoveAudio(400);
  // The mark moves with the audio: 1000 - 400 = 600 samples are left before it.
  EXPECT_EQ(b.FirstTimeGet(), 600);
  // A new mark replaces the old one, also when it lies at the same place.
  Fill(b, kMono16, 50, 0);
  EXPECT_EQ(b.SyncMarkSet(), 650);
  EXPECT_EQ(b.FirstTimeGet(), 650);
  EXPECT_EQ(b.SyncMarkSet(), 650);
  EXPECT_EQ(b.SyncPointsGet().size(), 1u);
}

TEST(AudioMix, BytesInTheInterleavedFormat) {
  struct Case {
    VX_AUD_PROPS fmt;
    LONG samples;
    LONG bytes;
  };
  const Case cases[] = {
      {{2, 48000, 16, 0}, 480, 480 * 2 * 2},
      {{2, 48000, 24, 0}, 480, 480 * 3 * 2},  // stored in 4 bytes, handed out in 3
      {{8, 48000, -32, 0}, 10, 10 * 4 * 8},
  };
  for (const Case& c : cases) {
    VxAudioBuffer2 b;
    ASSERT_EQ(b.Reserve(&c.fmt, c.samples), S_OK);
    // Reserve alone already makes BytesGet count the samples, with no audio put in.
    EXPECT_EQ(b.BytesGet(), c.bytes) << c.fmt.nBitsPerSample;
    // SamplesToBytes counts one channel as stored, and StorageBytesToBytes turns that into all
    // channels interleaved. For 24 bits, 480 samples are 1920 stored bytes and 480 * 3 * 2 = 2880
    // handed out.
    EXPECT_EQ(b.StorageBytesToBytes(b.SamplesToBytes(c.samples)), c.bytes);
  }
  VxAudioBuffer2 empty;
  EXPECT_EQ(empty.BytesGet(), 0);
}

TEST(AudioMix, ResamplerTailIsAppendedOnce) {
  VxAudioBuffer2 b;
  // Without a resampler there is nothing to flush, which is S_FALSE.
  EXPECT_EQ(b.ResamplerTailFlush(), S_FALSE);
  const VX_AUD_PROPS k441{1, 44100, -32, 0};
  ASSERT_EQ(b.Reserve(&kMonoFloat, 0), S_OK);
  Fill(b, k441, 4410, 0.5);
  const LONG before = b.SamplesGet();
  EXPECT_EQ(b.ResamplerTailFlush(), S_OK);
  const LONG after = b.SamplesGet();
  EXPECT_GT(after, before);
  EXPECT_NEAR(after, 4800, 2);  // 0.1 s at 48 kHz in all
  // A repeated flush also returns S_OK, so only the sample count shows whether something was
  // added.
  EXPECT_EQ(b.ResamplerTailFlush(), S_OK);
  EXPECT_EQ(b.SamplesGet(), after);
}

TEST(AudioMix, ChannelTablesAndLists) {
  VxAudioBuffer2 b;
  const VX_AUD_PROPS stereo{2, 48000, 16, 0};
  const std::vector<SHORT> data{1, 2, 3, 4};
  ASSERT_EQ(b.PutAudio(&stereo, data.data(), 8), S_OK);
  int count = 0;
  BYTE** all = b.ChannelPtrsGet(&count);
  ASSERT_EQ(count, 2);
  // Channels are stored apart: 1, 2, 3, 4 become {1, 3} and {2, 4}, so the second sample of
  // channel 1 is 4.
  EXPECT_EQ(reinterpret_cast<SHORT*>(all[1])[1], 4);

  VxChannelsBuffer store;
  EXPECT_EQ(store.ChannelPtrsAll(0, &count), nullptr);
  EXPECT_EQ(count, 0);
  // Eight bytes for each of two channels, so four 16-bit samples, and index 3 below is the last.
  ASSERT_EQ(store.Alloc(8, 2, true), S_OK);
  reinterpret_cast<SHORT*>(store.ChannelPtr(1, 0))[0] = 7;
  CSimpleArray<INT> list;
  list.Add(1);
  list.Add(5);  // no such channel: silence
  BYTE** listed = store.ChannelPtrsList(list, 0);
  ASSERT_NE(listed, nullptr);
  // The table follows the list's order and not the channel numbers, so entry 0 points to channel
  // 1.
  EXPECT_EQ(reinterpret_cast<SHORT*>(listed[0])[0], 7);
  EXPECT_EQ(reinterpret_cast<SHORT*>(listed[1])[3], 0);
  list.RemoveAll();
  EXPECT_EQ(store.ChannelPtrsList(list, 0), nullptr);

  VxChannelsBuffer copy;
  // The size is in bytes per channel, and 0 copies the whole channel.
  store.ChannelsCopyTo(&copy, 4);
  EXPECT_EQ(copy.ChannelsCount(), 2);
  EXPECT_EQ(copy.ChannelBytes(), 4u);
  store.ChannelsCopyTo(&copy, 0);
  EXPECT_EQ(copy.ChannelBytes(), 8u);

  struct Case {
    INT count;
    const char16_t* text;
    INT size;
    INT largest;
  };
  const Case cases[] = {
      {0, nullptr, -1, -7}, {4, nullptr, 4, 3}, {4, u"", 4, 3}, {8, u"1,3", 2, 3}, {2, u"6", 1, 6},
  };
  for (const Case& c : cases) {
    CSimpleArray<INT> out;
    // The start value -7 is no possible channel, so the first case shows that a failed call leaves
    // it untouched. Null text lists every channel, and a listed channel may lie above the count:
    // "6" with two channels still gives 6.
    INT largest = -7;
    EXPECT_EQ(ChannelListGet(c.count, c.text, out, &largest), c.size);
    EXPECT_EQ(largest, c.largest);
  }
  // Gains are amplitudes: 20 * log10(0.5) = -6.0206 dB.
  EXPECT_NEAR(VxHelpers::GainToDb(0.5), -6.0206, 1e-4);
  EXPECT_NEAR(VxHelpers::DbToGain(-6.0206), 0.5, 1e-5);
}

}  // namespace
