// The streaming resampler of one channel and the per-channel set: block borders leave no trace,
// equal rates copy, a rate change restarts, the tail comes out once.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "../Base/LogCapture.h"
#include "Audio/VxAudioBase.h"

namespace {

using corvane::test::LogCapture;

std::vector<float> Signal(size_t n, double rate) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 997 * i / rate) +
                              0.3 * std::sin(2 * std::numbers::pi * 7919 * i / rate + 1));
  return s;
}

// Runs the whole input through one resampler in blocks of the given sizes (cycled), then flushes.
template <class T>
std::vector<T> Stream(const std::vector<T>& in, DWORD from, DWORD to, const std::vector<int>& blocks, bool flush) {
  TResampler<T> r;
  std::vector<T> out;
  std::vector<T> chunk(in.size() * 2 + 4096);
  size_t pos = 0;
  for (size_t b = 0; pos < in.size(); ++b) {
    const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(in.size() - pos));
    int got = -1;
    EXPECT_EQ(r.Resample(from, in.data() + pos, n, to, chunk.data(), &got), S_OK);
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    pos += static_cast<size_t>(n);
  }
  if (flush) {
    int got = -1;
    EXPECT_EQ(r.Flush(chunk.data(), &got), from == to ? S_FALSE : S_OK);
    out.insert(out.end(), chunk.begin(), chunk.begin() + std::max(got, 0));
  }
  return out;
}

TEST(IPPResamplerWrapper, InitReplacesTheStateAndResampleNeedsOne) {
  LogCapture log;
  IPPResampler32f w;
  EXPECT_FALSE(w.IsInit());
  std::vector<float> in(4410 + 64, 0.5f), out(5000);
  double time = 0;
  int produced = -1;
  EXPECT_NE(w.Resample(in.data(), 4410, out.data(), 1.0, &time, &produced), 0);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(log.Matching(u"m_pResampleState").size(), 1u);
  ASSERT_EQ(w.Init(44100, 48000), 0);
  ASSERT_EQ(w.Resample(in.data(), 4410, out.data(), 1.0, &time, &produced), 0);
  EXPECT_EQ(produced, 4800);
  EXPECT_DOUBLE_EQ(time, 4410.0);
  ASSERT_EQ(w.Init(48000, 48000), 0);  // the first state is freed before the second is built
  EXPECT_TRUE(w.IsInit());
  EXPECT_TRUE(log.Matching(u"m_pResampleState == 0").empty());
  EXPECT_NE(w.Init(0, 48000), 0);
  EXPECT_FALSE(w.IsInit());
  EXPECT_EQ(log.Matching(u"nRes == 0").size(), 1u);
  EXPECT_EQ(IPPResampler16s::Bytes(3), 6);
  EXPECT_EQ(IPPResampler32f::Bytes(3), 12);

  // A filter that cannot be made fails the streaming resampler, which stays usable.
  TResampler<float> r;
  int got = -1;
  EXPECT_EQ(r.Resample(0, in.data(), 10, 48000, out.data(), &got), E_FAIL);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(r.Resample(44100, in.data(), 100, 48000, out.data(), &got), S_OK);
}

TEST(Resampler, EqualRatesCopySampleForSampleWithoutFilter) {
  const std::vector<float> in = Signal(1000, 48000);
  TResampler<float> r;
  std::vector<float> out(1000);
  int got = 0;
  ASSERT_EQ(r.Resample(48000, in.data(), 1000, 48000, out.data(), &got), S_OK);
  EXPECT_EQ(got, 1000);
  EXPECT_EQ(out, in);
  EXPECT_FALSE(r.IsInit());
  EXPECT_EQ(r.Flush(out.data(), &got), S_FALSE);
  EXPECT_EQ(got, 0);
}

// The done-when case: 48 kHz to 44.1 kHz cut into random blocks of 1 to 4800 samples equals one
// long call within 1e-4, and the count is 0.91875 of the input.
TEST(Resampler, RandomBlocksEqualOneLongCall) {
  const size_t total = 96000;
  const std::vector<float> in = Signal(total, 48000);
  const std::vector<float> whole = Stream(in, 48000, 44100, {static_cast<int>(total)}, true);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> size(1, 4800);
  for (int round = 0; round < 3; ++round) {
    std::vector<int> blocks(400);
    for (int& b : blocks) b = size(rng);
    const std::vector<float> cut = Stream(in, 48000, 44100, blocks, true);
    ASSERT_EQ(cut.size(), whole.size()) << round;
    double worst = 0;
    for (size_t i = 0; i < cut.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(cut[i] - whole[i])));
    EXPECT_LT(worst, 1e-4) << round;
  }
  EXPECT_NEAR(static_cast<double>(whole.size()) / total, 0.91875, 0.0005);

  // 16-bit samples: the same within one step of rounding.
  std::vector<Ipp16s> in16(total);
  for (size_t i = 0; i < total; ++i) in16[i] = static_cast<Ipp16s>(std::lround(in[i] * 32767));
  const std::vector<Ipp16s> whole16 = Stream(in16, 48000, 44100, {static_cast<int>(total)}, true);
  const std::vector<Ipp16s> cut16 = Stream(in16, 48000, 44100, {1, 17, 4800, 333, 2}, true);
  ASSERT_EQ(cut16.size(), whole16.size());
  for (size_t i = 0; i < cut16.size(); ++i) ASSERT_LE(std::abs(cut16[i] - whole16[i]), 1) << i;
}

// The output follows the band-limited signal at the new rate (0.98 of it), delayed by nothing:
// output k is the input at time k x in / out.
TEST(Resampler, OutputIsTheSignalAtTheNewRate) {
  const std::vector<float> in = Signal(48000, 44100);
  const std::vector<float> out = Stream(in, 44100, 48000, {1024}, false);
  ASSERT_GT(out.size(), 50000u);
  double worst = 0;
  for (size_t k = 100; k < out.size() - 100; ++k) {
    const double t = k * 44100.0 / 48000.0;
    const double ideal = 0.98 * (0.4 * std::sin(2 * std::numbers::pi * 997 * t / 44100) +
                                 0.3 * std::sin(2 * std::numbers::pi * 7919 * t / 44100 + 1));
    worst = std::max(worst, std::fabs(out[k] - ideal));
  }
  EXPECT_LT(worst, 5e-3);
}

TEST(Resampler, RateChangeRestartsTheFilterAndDropsTheOldHistory) {
  const std::vector<float> a = Signal(3000, 44100);
  const std::vector<float> b = Signal(2000, 32000);
  TResampler<float> r;
  std::vector<float> out(8000);
  int got = 0;
  ASSERT_EQ(r.Resample(44100, a.data(), 3000, 48000, out.data(), &got), S_OK);
  ASSERT_EQ(r.Resample(32000, b.data(), 2000, 48000, out.data(), &got), S_OK);
  std::vector<float> fresh(8000);
  int freshGot = 0;
  TResampler<float> f;
  ASSERT_EQ(f.Resample(32000, b.data(), 2000, 48000, fresh.data(), &freshGot), S_OK);
  ASSERT_EQ(got, freshGot);
  for (int i = 0; i < got; ++i) ASSERT_FLOAT_EQ(out[static_cast<size_t>(i)], fresh[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(r.OutputCountGet(), static_cast<DWORD>(got));
}

TEST(Resampler, FlushGivesTheTailLessOneSampleOnce) {
  LogCapture log;
  const std::vector<float> in = Signal(1000, 44100);
  TResampler<float> r;
  std::vector<float> out(4000);
  int got = 0, tail = 0;
  ASSERT_EQ(r.Resample(44100, in.data(), 1000, 48000, out.data(), &got), S_OK);
  ASSERT_EQ(r.Flush(out.data() + got, &tail), S_OK);
  EXPECT_GT(tail, 0);
  // Outputs at 32 + k x 147/160 for every position before the end of the input, less the last.
  EXPECT_EQ(got + tail, static_cast<int>(std::ceil(1000 * 160.0 / 147.0)) - 1);
  EXPECT_EQ(r.OutputCountGet(), static_cast<DWORD>(got + tail));
  EXPECT_EQ(r.Flush(out.data(), &tail), S_FALSE);
  EXPECT_EQ(tail, 0);
  // Resampling after the end is a caller's fault, reported.
  r.Resample(44100, in.data(), 10, 48000, out.data(), &got);
  EXPECT_EQ(log.Matching(u"!m_bFlushed").size(), 1u);
}

TEST(ChannelResamplers, EveryChannelIsResampledAndAppendedAtTheOffset) {
  LogCapture log;
  VxChannelsBuffer in;
  ASSERT_EQ(in.Alloc(4800 * 4, 2, false), S_OK);
  const std::vector<float> s = Signal(4800, 48000);
  for (int i = 0; i < 4800; ++i) {
    reinterpret_cast<float*>(in.ChannelPtr(0, 0))[i] = s[static_cast<size_t>(i)];
    reinterpret_cast<float*>(in.ChannelPtr(1, 0))[i] = -s[static_cast<size_t>(i)];
  }
  VxChannelsBuffer out;
  ASSERT_EQ(out.Alloc(40, 3, true), S_OK);  // 10 samples already there; a third channel with no input
  TChannelResamplers<float> set;
  ASSERT_EQ(set.Resample(48000, &in, 44100, &out, 40), S_OK);
  EXPECT_EQ(set.GetSize(), 2);
  const DWORD produced = (out.ChannelBytes() - 40) / 4;
  EXPECT_NEAR(produced, 4800 * 0.91875, 40);
  const float* l = reinterpret_cast<const float*>(out.ChannelPtr(0, 40));
  const float* r = reinterpret_cast<const float*>(out.ChannelPtr(1, 40));
  const float* third = reinterpret_cast<const float*>(out.ChannelPtr(2, 40));
  for (DWORD i = 0; i < produced; ++i) {
    ASSERT_FLOAT_EQ(l[i], -r[i]) << i;
    ASSERT_EQ(third[i], 0.0f) << i;  // no garbage where no channel wrote
  }
  // An empty input appends nothing (the held samples are not given out twice).
  VxChannelsBuffer nothing;
  ASSERT_EQ(nothing.Alloc(0, 2, false), S_OK);
  const DWORD before = out.ChannelBytes();
  ASSERT_EQ(set.Resample(48000, &nothing, 44100, &out, before), S_OK);
  EXPECT_EQ(out.ChannelBytes(), before);
  // The tail comes after it.
  ASSERT_EQ(set.Flush(&out, before), S_OK);
  EXPECT_GT(out.ChannelBytes(), before);
  EXPECT_EQ(set.Flush(&out, out.ChannelBytes()), S_OK);  // nothing left: nothing appended
  VxChannelsBuffer empty;
  EXPECT_EQ(set.Flush(&empty, 0), E_INVALIDARG);
  EXPECT_EQ(set.Flush(nullptr, 0), E_INVALIDARG);
  TChannelResamplers<float> none;
  EXPECT_EQ(none.Flush(&out, 0), E_INVALIDARG);

  // A block that is not whole samples: reported, the whole samples are processed.
  VxChannelsBuffer odd;
  ASSERT_EQ(odd.Alloc(4 * 100 + 2, 1, true), S_OK);
  VxChannelsBuffer oddOut;
  TChannelResamplers<float> oddSet;
  ASSERT_EQ(oddSet.Resample(48000, &odd, 48000, &oddOut, 0), S_OK);
  EXPECT_EQ(oddOut.ChannelBytes(), 400u);
  EXPECT_EQ(log.Matching(u"_nBytes % TResampler::Bytes(1) == 0").size(), 1u);
}

// A large upsampling ratio gives tails longer than the fixed 512 samples of slack: they still fit.
TEST(ChannelResamplers, LargeRatioTailsFitTheOutput) {
  VxChannelsBuffer in;
  ASSERT_EQ(in.Alloc(2 * 1000, 1, false), S_OK);
  for (int i = 0; i < 1000; ++i) reinterpret_cast<Ipp16s*>(in.ChannelPtr(0, 0))[i] = 8000;
  VxChannelsBuffer out;
  TChannelResamplers<Ipp16s> set;
  ASSERT_EQ(set.Resample(8000, &in, 192000, &out, 0), S_OK);
  const DWORD first = out.ChannelBytes() / 2;
  ASSERT_EQ(set.Flush(&out, out.ChannelBytes()), S_OK);
  const DWORD total = out.ChannelBytes() / 2;
  EXPECT_GT(total - first, 512u);
  EXPECT_EQ(total, 1000u * 24 - 1);
  const Ipp16s* p = reinterpret_cast<const Ipp16s*>(out.ChannelPtr(0, 0));
  EXPECT_EQ(p[total / 2], 7840);  // 0.98 of the constant
}

}  // namespace
