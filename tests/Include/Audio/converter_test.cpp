// The audio format converter: channel folding, rate conversion across blocks, size queries,
// playback speed and pass-through.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/AudioResamplerEx.h"

namespace {

// Builds a packed format: the sample width is rounded up to whole bytes, so 2 channels of 24 bits
// give a block align of 6. The byte rate is computed last because it reads the block align just
// set.
WAVEFORMATEX Format(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = tag;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nBlockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  return wf;
}

// `frames` frames whose channel c holds value(c) in every frame.
template <class T, class F>
std::vector<T> Constant(int channels, int frames, F value) {
  // Interleaved layout: sample c of frame i sits at i * channels + c.
  std::vector<T> out(static_cast<size_t>(channels) * frames);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] = value(c);
  return out;
}

// Calls the converter twice: a null output buffer asks for the size, then the same input is
// converted into a buffer of that size. An inBytes of 0 means all of data. T is the element type
// of both input and output, so a conversion that changes the sample width has to go through BYTE.
// The converter is taken by reference, which lets a caller feed consecutive blocks to one
// instance.
template <class T>
std::vector<T> Convert(CAudioResampler& converter, const WAVEFORMATEX& in, const WAVEFORMATEX& out,
                       const std::vector<T>& data, DWORD inBytes = 0) {
  const DWORD cbIn = inBytes ? inBytes : static_cast<DWORD>(data.size() * sizeof(T));
  DWORD size = 0;
  EXPECT_EQ(converter.Convert(&in, &out, reinterpret_cast<const BYTE*>(data.data()), cbIn, nullptr, &size, 1.0), S_OK);
  std::vector<BYTE> buffer(size);
  EXPECT_EQ(converter.Convert(&in, &out, reinterpret_cast<const BYTE*>(data.data()), cbIn, buffer.data(), &size, 1.0),
            S_OK);
  // The second call has replaced size with the bytes really written, which may be fewer than the
  // query announced, so the result is cut to that.
  std::vector<T> result(size / sizeof(T));
  std::memcpy(result.data(), buffer.data(), result.size() * sizeof(T));
  return result;
}

TEST(AudioConverter, FoldsChannelsByTheTable) {
  CAudioResampler converter;
  // 5.1 to stereo: L + C + LFE + Ls and R + C + LFE + Rs.
  const SHORT values[] = {100, 200, 10, 20, 1000, 2000};
  const auto six = Constant<SHORT>(6, 960, [&](int c) { return values[c]; });
  auto two = Convert(converter, Format(6, 48000, 16), Format(2, 48000, 16), six);
  ASSERT_EQ(two.size(), 960u * 2);
  // Left is 100 + 10 + 20 + 1000 and right is 200 + 10 + 20 + 2000, a plain sum without
  // attenuation.
  EXPECT_EQ(two[0], 1130);
  EXPECT_EQ(two[1], 2230);
  EXPECT_EQ(two[2 * 959 + 1], 2230);
  // Saturating in the 16-bit path.
  const auto loud = Constant<SHORT>(6, 16, [](int c) { return static_cast<SHORT>(c == 0 || c == 2 ? 30000 : 0); });
  // L and C at 30000 each add up to 60000, which has to clamp rather than wrap to a negative
  // sample.
  EXPECT_EQ(Convert(converter, Format(6, 48000, 16), Format(2, 48000, 16), loud)[0], 32767);

  // 7.1 float to 5.1: channels 6 and 7 go into 0 and 4, and 1 and 5.
  const auto eight = Constant<float>(8, 64, [](int c) { return 0.01f * (c + 1); });
  const WAVEFORMATEX f8 = Format(8, 48000, 32, WAVE_FORMAT_IEEE_FLOAT), f6 = Format(6, 48000, 32, WAVE_FORMAT_IEEE_FLOAT);
  auto out6 = Convert(converter, f8, f6, eight);
  ASSERT_GE(out6.size(), 6u);
  // Channel c holds 0.01 * (c + 1), so output 0 is 0.01 + 0.07 and output 4 is 0.05 + 0.07, while
  // 2 and 3 pass unchanged.
  const float expected[] = {0.08f, 0.10f, 0.03f, 0.04f, 0.12f, 0.14f};
  for (int c = 0; c < 6; ++c) EXPECT_NEAR(out6[c], expected[c], 1e-6) << c;

  // Mono to four channels: the first two carry the signal.
  const auto mono = Constant<SHORT>(1, 32, [](int) { return static_cast<SHORT>(1234); });
  auto four = Convert(converter, Format(1, 48000, 16), Format(4, 48000, 16), mono);
  ASSERT_GE(four.size(), 4u);
  EXPECT_EQ(four[0], 1234);
  EXPECT_EQ(four[1], 1234);
  EXPECT_EQ(four[2], 0);
  EXPECT_EQ(four[3], 0);
}

TEST(AudioConverter, WidthsConvertWithScale) {
  CAudioResampler converter;
  const auto in = Constant<SHORT>(2, 8, [](int c) { return static_cast<SHORT>(c ? -16384 : 16384); });
  const auto out = Convert<BYTE>(converter, Format(2, 48000, 16), Format(2, 48000, 24),
                                 std::vector<BYTE>(reinterpret_cast<const BYTE*>(in.data()),
                                                   reinterpret_cast<const BYTE*>(in.data()) + in.size() * 2));
  ASSERT_EQ(out.size(), 8u * 6);
  // Samples are little-endian, three bytes each; the top byte goes through int8_t so that negative
  // values keep their sign.
  const int32_t left = out[0] | (out[1] << 8) | (static_cast<int8_t>(out[2]) << 16);
  const int32_t right = out[3] | (out[4] << 8) | (static_cast<int8_t>(out[5]) << 16);
  EXPECT_EQ(left, 0x400000);  // half scale
  EXPECT_EQ(right, -0x400000);
}

TEST(AudioConverter, SizeQueryIsABoundAndChangesNothing) {
  CAudioResampler converter;
  const WAVEFORMATEX in = Format(2, 48000, 16), out = Format(2, 44100, 16);
  DWORD first = 0, second = 0;
  // The query needs only the byte count, so the input pointer may be null. 1920 frames at 48000
  // become 1764 at 44100, the least the bound may cover.
  ASSERT_EQ(converter.Convert(&in, &out, nullptr, 1920 * 4, nullptr, &first, 1.0), S_OK);
  ASSERT_EQ(converter.Convert(&in, &out, nullptr, 1920 * 4, nullptr, &second, 1.0), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first % out.nBlockAlign, 0u);
  EXPECT_GE(first, static_cast<DWORD>(1764 * 4));
  // One stereo 16-bit frame short of the bound, which is enough for the call to be refused.
  std::vector<BYTE> small(first - 4);
  DWORD size = static_cast<DWORD>(small.size());
  std::vector<BYTE> data(1920 * 4);
  EXPECT_EQ(converter.Convert(&in, &out, data.data(), 1920 * 4, small.data(), &size, 1.0), E_OUTOFMEMORY);
  EXPECT_EQ(converter.Convert(&in, &out, nullptr, 1920 * 4, small.data(), &first, 1.0), E_POINTER);
  const WAVEFORMATEX bad = Format(2, 48000, 8);
  EXPECT_EQ(converter.Convert(&bad, &out, data.data(), 16, nullptr, &size, 1.0), static_cast<HRESULT>(0x80040248));
  EXPECT_EQ(converter.Setup(&in, &out, 20.0), E_INVALIDARG);
}

TEST(AudioConverter, RateConversionIsSeamlessAcrossBlocks) {
  CAudioResampler converter;
  const WAVEFORMATEX in = Format(1, 48000, 16), out = Format(1, 44100, 16);
  size_t total = 0;
  double maxStep = 0;
  SHORT last = 0;
  bool first = true;
  // The sine's phase runs on from block to block, so a jump in the output at a block edge can only
  // come from the converter.
  for (int block = 0; block < 10; ++block) {
    std::vector<SHORT> sine(1920);
    for (int i = 0; i < 1920; ++i)
      sine[static_cast<size_t>(i)] =
          static_cast<SHORT>(8000 * std::sin(2 * M_PI * 440.0 * (block * 1920 + i) / 48000.0));
    const auto got = Convert(converter, in, out, sine);
    for (SHORT s : got) {
      // The first outputs are left out of the step check, but the steps between blocks are
      // included.
      if (!first && total > 64) maxStep = std::max(maxStep, std::fabs(static_cast<double>(s) - last));
      last = s;
      first = false;
      ++total;
    }
  }
  EXPECT_NEAR(static_cast<double>(total), 19200 * 44100.0 / 48000, 64);
  // A 440 Hz sine of amplitude 8000 moves at most 2 pi 440 8000 / 44100 (about 502) per sample.
  EXPECT_LT(maxStep, 560);
}

TEST(AudioConverter, SpeedSpreadsOrDropsFramesAndSameFormatPassesThrough) {
  CAudioResamplerEx converter;
  const WAVEFORMATEX wf = Format(2, 48000, 16);
  converter.OutputFormatSet(&wf);
  std::vector<SHORT> frames(2 * 8);
  // Both channels hold the frame number, 1 to 8, so each output sample tells which input frame it
  // came from.
  for (int i = 0; i < 8; ++i) frames[2 * i] = frames[2 * i + 1] = static_cast<SHORT>(i + 1);
  DWORD cb = static_cast<DWORD>(frames.size() * 2);
  const BYTE* data = reinterpret_cast<const BYTE*>(frames.data());
  // With equal formats and speed 1.0 the caller's own pointer comes back and the byte count stays
  // as it was.
  EXPECT_EQ(converter.ConvertTo(&wf, data, &cb, 1.0), data);
  EXPECT_EQ(cb, 32u);

  const SHORT* slow = reinterpret_cast<const SHORT*>(converter.ConvertTo(&wf, data, &cb, 0.5));
  ASSERT_NE(slow, nullptr);
  ASSERT_EQ(cb, 64u);
  // At half speed each input frame is followed by a silent one: output frame 4 holds 3 and frame 5
  // holds 0.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(slow[2 * i], i % 2 ? 0 : i / 2 + 1) << i;

  // The count is both input and output, and the previous call left 64 in it.
  cb = 32;
  const SHORT* fast = reinterpret_cast<const SHORT*>(converter.ConvertTo(&wf, data, &cb, 2.0));
  ASSERT_NE(fast, nullptr);
  ASSERT_EQ(cb, 16u);
  // Double speed keeps every second frame, starting with the first: 1, 3, 5, 7.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(fast[2 * j + 1], 2 * j + 1) << j;

  // Another output format converts into the converter's own buffer.
  const WAVEFORMATEX mono = Format(1, 48000, 16);
  converter.OutputFormatSet(&mono);
  cb = 32;
  const SHORT* folded = reinterpret_cast<const SHORT*>(converter.ConvertTo(&wf, data, &cb, 1.0));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(cb, 16u);
  // Frame 3 holds 4 in both channels, and the fold to mono adds them instead of averaging.
  EXPECT_EQ(folded[3], 8);
}

}  // namespace
