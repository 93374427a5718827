/*
 * Checks the audio format helpers, the VxAudioCalc calculator and the plane interleaving with
 * GoogleTest, mostly by running tables of inputs and expected results. The format tests convert
 * between samples, bytes and 100-ns time, read wave headers and fill open fields from a source
 * format. The calculator tests depend on call order, because a calculator carries a remainder and
 * the last end time from one call to the next. Faulty calls are observed through a LogCapture,
 * which takes over the module's log client while it lives.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Base/VxAudioCalc.h"
#include "LogCapture.h"

namespace {

constexpr VX_AUD_PROPS kStereo48k16{2, 48000, 16, 0};

// The rows pin the limits from both sides: a rate of 800 fails and 801 passes, 128 channels pass
// and 129 fail. A negative bit count passes for -32 but not for -16.
TEST(AudioFormat, ValidityRules) {
  // In these rows specifiedStrict equals valid except for audio off, which is valid but specifies
  // nothing. The set column is looser: one filled field is enough even when the format is
  // unusable, as in 0/0/20.
  struct Case {
    VX_AUD_PROPS props;
    bool valid, off, specifiedStrict, set;
  } cases[] = {
      {{2, 48000, 16, 0}, true, false, true, true},
      {{-1, 0, 0, 0}, true, true, false, false},  // audio off is a valid setting
      {{2, 800, 16, 0}, false, false, false, true},
      {{2, 801, 16, 0}, true, false, true, true},
      {{2, 48000, 8, 0}, false, false, false, true},
      {{2, 48000, -32, 0}, true, false, true, true},
      {{2, 48000, -16, 0}, false, false, false, true},
      {{128, 48000, 24, 0}, true, false, true, true},
      {{129, 48000, 24, 0}, false, false, false, true},
      {{0, 0, 0, 0}, false, false, false, false},
      {{0, 0, 20, 0}, false, false, false, true},
      {{1, 44100, 32, 0}, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.props.nChannels << "/" << c.props.nSamplesPerSec << "/"
                                    << c.props.nBitsPerSample);
    EXPECT_EQ(c.valid, AudPropsIsValid(&c.props));
    EXPECT_EQ(c.off, AudPropsIsOff(&c.props));
    EXPECT_EQ(c.specifiedStrict, AudPropsIsSpecified(&c.props, true));
    EXPECT_EQ(c.set, AudPropsIsSpecified(&c.props, false));
    EXPECT_EQ(c.set, AudPropsIsSet(&c.props));
  }
  // A null record answers false to each question, so callers may ask before they have a format.
  EXPECT_FALSE(AudPropsIsValid(nullptr));
  EXPECT_FALSE(AudPropsIsOff(nullptr));
  EXPECT_FALSE(AudPropsIsSpecified(nullptr, false));
  EXPECT_FALSE(AudPropsIsSet(nullptr));

  // Bits round up to whole bytes, so 20 bits take 3. Widening turns 3 bytes into 4 and leaves
  // 8-bit samples at 1. The sign of -32 does not count towards the size.
  struct Bytes {
    LONG bits;
    bool widen;
    LONG bytes;
  } bytes[] = {{16, false, 2}, {20, false, 3}, {24, false, 3}, {24, true, 4}, {32, false, 4},
               {-32, false, 4}, {20, true, 4}, {8, true, 1}, {0, false, 0}};
  for (const auto& b : bytes) EXPECT_EQ(b.bytes, AudBytesPerSample(b.bits, b.widen)) << b.bits << " " << b.widen;
}

TEST(AudioFormat, Conversions) {
  const VX_AUD_PROPS stereo = kStereo48k16;
  // 1920 samples are one frame at 25 fps: 1920 * 4 = 7680 bytes, and 1920 / 48000 s = 40 ms =
  // 400000 units.
  EXPECT_EQ(7680, AudSamplesToBytes(&stereo, 1920));
  EXPECT_EQ(400000, AudSamplesToTime(&stereo, 1920));
  EXPECT_EQ(208, AudSamplesToTime(&stereo, 1));    // 208.33
  // Negative counts mirror the positive ones, so a time offset before zero converts the same way.
  EXPECT_EQ(-208, AudSamplesToTime(&stereo, -1));
  EXPECT_EQ(417, AudSamplesToTime(&stereo, 2));    // 416.67
  EXPECT_DOUBLE_EQ(208.33333333333334, AudSamplesToTimeDbl(&stereo, 1));
  EXPECT_DOUBLE_EQ(0.5, AudSamplesToSeconds(&stereo, 24000));
  EXPECT_EQ(1920, AudTimeToSamples(&stereo, 400000));
  EXPECT_EQ(1, AudTimeToSamples(&stereo, 105));     // 0.504
  EXPECT_EQ(0, AudTimeToSamples(&stereo, 104));     // 0.4992
  EXPECT_EQ(-1, AudTimeToSamples(&stereo, -105));   // half away from zero
  EXPECT_EQ(7680, AudTimeToBytes(&stereo, 400000));
  EXPECT_EQ(1920, AudBytesToBlocks(&stereo, 7680));
  EXPECT_EQ(400000, AudBytesToTime(&stereo, 7680));
  // A thousand hours of samples convert without overflow.
  const LONGLONG thousandHours = 48000ll * 3600 * 1000;
  // The count is 172,800,000,000 samples, far past 32 bits. Multiplied by 10,000,000 units per
  // second it is about 1.7e18, which still fits a signed 64-bit integer.
  EXPECT_EQ(4 * thousandHours, AudSamplesToBytes(&stereo, thousandHours));
  EXPECT_EQ(36000000000000ll, AudSamplesToTime(&stereo, thousandHours));
  EXPECT_EQ(thousandHours, AudTimeToSamples(&stereo, 36000000000000ll));
}

TEST(AudioFormat, UnusableFormatsGiveZeroAndCallerFaultsAreReported) {
  // One fault per record: 8-bit samples, channels set to off, no channels, no rate. The third one
  // is used again below for the division check.
  const VX_AUD_PROPS formats[] = {{2, 48000, 8, 0}, {-1, 48000, 16, 0}, {0, 48000, 16, 0}, {2, 0, 16, 0}};
  corvane::test::LogCapture capture;
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << f.nChannels << "/" << f.nSamplesPerSec << "/" << f.nBitsPerSample);
    EXPECT_EQ(0, AudSamplesToBytes(&f, 1920));
    EXPECT_EQ(0, AudSamplesToTime(&f, 1920));
    EXPECT_EQ(0.0, AudSamplesToTimeDbl(&f, 1920));
    EXPECT_EQ(0.0, AudSamplesToSeconds(&f, 1920));
    EXPECT_EQ(0, AudTimeToSamples(&f, 400000));
    EXPECT_EQ(0, AudTimeToBytes(&f, 400000));
  }
  // An unusable format is an ordinary answer of 0 and must not log. The lines counted later
  // therefore come from the calls after this check.
  EXPECT_TRUE(capture.Lines().empty());

  EXPECT_EQ(0, AudSamplesToTime(nullptr, 1920));
  EXPECT_EQ(0, AudBytesToBlocks(nullptr, 1920));
  const VX_AUD_PROPS quad24{4, 48000, 24, 0};  // 12-byte blocks
  // 25 bytes are two whole blocks and 1 byte over. The result is cut to 2, and the leftover byte
  // is reported as a caller fault.
  EXPECT_EQ(2, AudBytesToBlocks(&quad24, 25));
  // 1201 / 12 * 208.33 = 20850.7, rounded to 20851. Cutting to 100 whole blocks first would give
  // 20833.
  EXPECT_EQ(20851, AudBytesToTime(&quad24, 1201));  // 100.08 blocks, the time still rounded
  EXPECT_EQ(0, AudBytesToBlocks(&formats[2], 24));  // no channels: no division by zero
  const auto lines = capture.Lines();
  // Fatal on purpose: the loop below indexes the five expressions by line number, so a different
  // count must stop here.
  ASSERT_EQ(5u, lines.size());
  // In call order: two null formats, the 25-byte call, the 1201-byte call and the call without
  // channels.
  const char16_t* expressions[] = {u"_pAudProps", u"_pAudProps", u"nBlock > 0 && _cbAudio % nBlock == 0",
                                   u"nBlock > 0 && _llBytes % nBlock == 0", u"nBlock > 0 && _cbAudio % nBlock == 0"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // A find result of 0 means that the text starts with this prefix. The part between the
    // parentheses is not compared.
    EXPECT_EQ(0u, lines[i].text.find(u"###Err###\nInclude\\Base\\VxHelpers("));
    EXPECT_NE(std::u16string::npos, lines[i].text.find(u"): ASSERT( \"" + std::u16string(expressions[i]) + u"\" )"));
    EXPECT_EQ(eVxLL_Error, lines[i].level);
  }
}

TEST(AudioFormat, FromWaveFormat) {
  WAVEFORMATEXTENSIBLE ext{};
  // A block of 24 bytes is 6 channels * 4 bytes. The 22 extra bytes are the part that
  // WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX, so the sub-format can be read.
  ext.Format = {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 48000 * 24, 24, 32, 22};
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  VX_AUD_PROPS p = AudPropsFromWaveFormat(&ext.Format);
  EXPECT_EQ(6, p.nChannels);
  EXPECT_EQ(48000, p.nSamplesPerSec);
  // Float samples are marked by a negative bit count. With the same header, the PCM sub-format
  // below gives +32, so the sub-format alone decides the sign.
  EXPECT_EQ(-32, p.nBitsPerSample);
  EXPECT_EQ(0, p.nTrackSplitBits);
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  EXPECT_EQ(32, AudPropsFromWaveFormat(&ext.Format).nBitsPerSample);

  struct Case {
    WORD tag, cbSize;
    LONG bits;
  } cases[] = {
      {WAVE_FORMAT_IEEE_FLOAT, 0, -32},
      {WAVE_FORMAT_PCM, 0, 32},
      {WAVE_FORMAT_IEEE_FLOAT, 21, -32},  // below 22 extra bytes: a plain record
  };
  for (const auto& c : cases) {
    WAVEFORMATEX wf{c.tag, 2, 44100, 44100 * 8, 8, 32, c.cbSize};
    const VX_AUD_PROPS q = AudPropsFromWaveFormat(&wf);
    EXPECT_EQ(c.bits, q.nBitsPerSample) << c.tag << " " << c.cbSize;
    EXPECT_EQ(2, q.nChannels);
    EXPECT_EQ(44100, q.nSamplesPerSec);
  }
  const VX_AUD_PROPS none = AudPropsFromWaveFormat(nullptr);
  EXPECT_EQ(0, none.nChannels);
}

// A request field of 0 is open and taken from the source, as is a rate of -1. Track bits are
// copied only if the request has none and the channel counts agree, since a split for 2 channels
// says nothing about 8.
TEST(AudioFormat, CompleteFromSource) {
  const VX_AUD_PROPS source{2, 48000, 16, 3};
  struct Case {
    const char* name;
    VX_AUD_PROPS request, source, expected;
  } cases[] = {
      {"all open", {0, 0, 0, 0}, source, source},
      {"audio off stays off", {-1, 0, 0, 0}, source, {-1, 0, 0, 0}},
      {"channels given: no track bits", {8, 0, 0, 0}, source, {8, 48000, 16, 0}},
      {"same channels take the track bits", {2, 44100, -32, 0}, source, {2, 44100, -32, 3}},
      {"own track bits kept", {0, -1, 24, 1}, source, {2, 48000, 24, 1}},
      {"unusable source: the request", {0, 0, 0, 0}, {2, 48000, 8, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VX_AUD_PROPS out = AudPropsComplete(&c.request, &c.source);
    // The records are compared as raw bytes, so a wrong track split shows up as well as a wrong
    // channel count, rate or depth.
    EXPECT_EQ(0, std::memcmp(&c.expected, &out, sizeof out))
        << out.nChannels << " " << out.nSamplesPerSec << " " << out.nBitsPerSample << " " << out.nTrackSplitBits;
  }
  // A null request counts as fully open and gives the source. A null source leaves the request as
  // it is, and with both null the result is all zero.
  VX_AUD_PROPS out = AudPropsComplete(nullptr, &source);
  EXPECT_EQ(0, std::memcmp(&source, &out, sizeof out));
  out = AudPropsComplete(nullptr, nullptr);
  EXPECT_EQ(0, out.nChannels + out.nSamplesPerSec + out.nBitsPerSample + out.nTrackSplitBits);
  const VX_AUD_PROPS request{0, 0, 0, 0};
  out = AudPropsComplete(&request, nullptr);
  EXPECT_EQ(0, out.nChannels);
}

// Whole 100-ns units are paid out per frame and the rest carried on: the stream never drifts, and
// stays at most one sample behind the exact count.
TEST(AudioCalc, PerFrameSamplesAtStandardRatesDoNotDrift) {
  // Long runs leave the first list empty or short and rely on the total. Dropping the 0.6 sample
  // of each 29.97 fps frame would lose 18000 samples over 30000 frames.
  struct Case {
    LONG sampleRate;
    double fps;
    int frames;
    std::vector<LONG> first;  // the first frames' sample counts
    double exact;             // samples per frame, exactly
  } cases[] = {
      {48000, 29.97, 5, {1601, 1602, 1601, 1602, 1602}, 48000 * 1001 / 30000.0},
      {48000, 29.97, 30000, {}, 48000 * 1001 / 30000.0},
      {48000, 59.94, 5, {800, 801, 801, 801, 801}, 48000 * 1001 / 60000.0},
      {48000, 25, 100, {1920, 1920, 1920}, 1920},
      {48000, 50, 100, {960, 960, 960}, 960},
      {48000, 23.976, 1000, {2001, 2002, 2002}, 48000 * 1001 / 24000.0},
      {48000, 24, 1000, {1999, 2001, 1999}, 2000},
      {48000, 30, 1000, {1599, 1600, 1600}, 1600},
      {48000, 60, 1000, {799, 800, 800}, 800},
      {44100, 29.97, 10000, {1471, 1471, 1472}, 44100 * 1001 / 30000.0},
      {48000, 27, 1000, {1777, 1778, 1778}, 48000.0 * 370370 / 1e7},  // not standard: the rounded duration
      {48000, -25, 4, {1920, 1920}, 1920},                // reverse play
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz " << c.fps << " fps");
    const VX_AUD_PROPS props{2, c.sampleRate, 16, 0};
    // A fresh calculator per row keeps the remainder of one rate out of the next. The first call
    // also asks for a reset, and later calls must not, or the carried part would be lost.
    VxAudioCalc calc;
    LONGLONG total = 0;
    for (int i = 0; i < c.frames; ++i) {
      // The start value of -1 is no possible count, so a call that leaves the out parameter
      // unwritten is noticed.
      LONG samples = -1;
      const LONG bytes = calc.BytesForRate(&props, c.fps, &samples, i == 0);
      EXPECT_EQ(samples * 4, bytes);
      if (i < static_cast<int>(c.first.size())) {
        EXPECT_EQ(c.first[i], samples) << "frame " << i;
      }
      total += samples;
    }
    const double exact = c.exact * c.frames;
    // The total may lag the exact count by up to one sample but never lead it. For 30000 frames at
    // 29.97 fps the exact count is 48,048,000. The 1e-6 absorbs the rounding of the double
    // arithmetic.
    EXPECT_LE(static_cast<double>(total), exact + 1e-6);
    EXPECT_GE(static_cast<double>(total), exact - 1 - 1e-6);
  }
}

TEST(AudioCalc, DurationCarriesTheRemainderUntilReset) {
  VxAudioCalc calc;
  const VX_AUD_PROPS props = kStereo48k16;
  LONG samples = 0;
  // 300 units * 48000 / 10,000,000 = 1.44 samples: 1 is paid out and 0.44 stays for the next call.
  EXPECT_EQ(4, calc.BytesForDuration(&props, 300, &samples));  // 1.44 samples
  EXPECT_EQ(1, samples);
  EXPECT_EQ(4, calc.BytesForDuration(&props, 300, &samples));  // 2.88 in all: 2
  // The running total of 4.32 allows 4 samples and 2 are already paid, so this call gives 2, or 8
  // bytes.
  EXPECT_EQ(8, calc.BytesForDuration(&props, 300, &samples));  // 4.32: 4
  EXPECT_EQ(2, samples);
  EXPECT_EQ(4, calc.BytesForDuration(&props, 300, &samples, true));  // reset: 1.44 again
  EXPECT_EQ(1, samples);
  const VX_AUD_PROPS bits8{2, 48000, 8, 0};
  // The sample count needs just the rate, so it is still 1920 here. The byte count needs a usable
  // depth as well and falls to 0.
  EXPECT_EQ(0, calc.BytesForDuration(&bits8, 400000, &samples, true));  // unusable: no bytes, samples counted
  EXPECT_EQ(1920, samples);
  const VX_AUD_PROPS noRate{2, 0, 16, 0};
  EXPECT_EQ(0, calc.BytesForDuration(&noRate, 400000, &samples));
  EXPECT_EQ(0, samples);
  EXPECT_EQ(0, calc.BytesForRate(&props, 0, &samples));
  // Ten hours in one call: whole seconds first, no overflow.
  EXPECT_EQ(48000 * 36000, [&] {
    // 1,728,000,000 samples fit a LONG but four times as many bytes would not, so the lambda hands
    // back the sample count and leaves the return value out.
    calc.BytesForDuration(&props, 36000.0 * VX_TIME_SECOND, &samples, true);
    return samples;
  }());
}

TEST(AudioCalc, FramesJoinAndRestartOnBreaksStepsBackAndGaps) {
  const VX_AUD_PROPS props = kStereo48k16;
  VX_TIME t{};
  // The rows are one continuous run: each is judged against the end time left by the row before,
  // so they cannot be reordered or removed singly. A joined frame or small gap counts from that
  // last end, a restart from the frame's own start. Thus 850000 to 1200000 gives 1920 samples,
  // counted from 800000, while the overlap from 1700000 to 2150000 gives 2160.
  struct Step {
    const char* name;
    LONGLONG start, end;
    LONG flags;
    LONG samples;
    LONGLONG lastEnd;
  } steps[] = {
      {"first", 0, 400000, 0, 1920, 400000},
      {"joined", 400000, 800000, 0, 1920, 800000},
      {"a small gap is filled", 850000, 1200000, 0, 1920, 1200000},
      {"a gap over 10 ms restarts", 1200000 + 150000, 1750000, 0, 1920, 1750000},
      {"an overlap restarts at its own start", 1700000, 2150000, 0, 2160, 2150000},
      {"a short frame joined", 2150000, 2150000 + 20000, 0, 96, 2170000},
      {"no length: one 29.97 fps frame", 2170000, 2170000, 0, 1601, 2170000 + 333667},
      {"step back restarts", 1000000, 1400000, 0, 1920, 1400000},
      {"break restarts", 1400000 + 50000, 1850000, eQvF_Break, 1920, 1850000},
  };
  // Made once outside the loop, because the steps test what it remembers between frames.
  VxAudioCalc calc;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    t.rtStartTime = s.start;
    t.rtEndTime = s.end;
    // The break row has a gap of just 5 ms, which would otherwise be filled to 2160 samples. The
    // flag makes it 1920, the frame's own length.
    t.eFFlags = static_cast<eVxFrameFlags>(s.flags);
    LONG samples = -1;
    EXPECT_EQ(s.samples * 4, calc.BytesForFrame(&props, &t, &samples));
    EXPECT_EQ(s.samples, samples);
    EXPECT_EQ(s.lastEnd, calc.LastEndGet());
  }
  // A reset forgets both parts of the state, so the next frame has no earlier end to join.
  calc.Reset();
  EXPECT_EQ(VX_TIME_NONE, calc.LastEndGet());
  EXPECT_EQ(0, calc.RemainderGet());
}

TEST(AudioLayout, InterleaveAndBack) {
  constexpr int kChannels = 3, kSamples = 5;
  float planes[kChannels][kSamples];
  SHORT planes16[kChannels][kSamples];
  for (int c = 0; c < kChannels; ++c)
    for (int i = 0; i < kSamples; ++i) {
      // Each value names its place: channel 2, sample 1 is 201 and must land at index 1 * 3 + 2 =
      // 5. The 16-bit planes hold the negated values, which also covers the sign.
      planes[c][i] = static_cast<float>(c * 100 + i);
      planes16[c][i] = static_cast<SHORT>(-(c * 100 + i));
    }
  const float* in[kChannels] = {planes[0], planes[1], planes[2]};
  const SHORT* in16[kChannels] = {planes16[0], planes16[1], planes16[2]};
  float mixed[kChannels * kSamples];
  SHORT mixed16[kChannels * kSamples];
  ASSERT_EQ(0, AudInterleave32f(in, kChannels, kSamples, mixed));
  ASSERT_EQ(0, AudInterleave16s(in16, kChannels, kSamples, mixed16));
  for (int i = 0; i < kSamples; ++i)
    for (int c = 0; c < kChannels; ++c) {
      EXPECT_EQ(planes[c][i], mixed[i * kChannels + c]);
      EXPECT_EQ(planes16[c][i], mixed16[i * kChannels + c]);
    }
  // Cleared first, so a sample that is not written back differs from its plane, except where the
  // plane itself holds 0.
  float back[kChannels][kSamples] = {};
  SHORT back16[kChannels][kSamples] = {};
  float* out[kChannels] = {back[0], back[1], back[2]};
  SHORT* out16[kChannels] = {back16[0], back16[1], back16[2]};
  ASSERT_EQ(0, AudDeinterleave32f(mixed, kChannels, kSamples, out));
  ASSERT_EQ(0, AudDeinterleave16s(mixed16, kChannels, kSamples, out16));
  EXPECT_EQ(0, std::memcmp(back, planes, sizeof back));
  EXPECT_EQ(0, std::memcmp(back16, planes16, sizeof back16));

  // The null checks reach into the pointer array: one missing plane is refused like a missing
  // array. Null pointers give -8, and a count of 0 with good pointers gives -6.
  const float* holed[kChannels] = {planes[0], nullptr, planes[2]};
  EXPECT_EQ(-8, AudInterleave32f(nullptr, kChannels, kSamples, mixed));
  EXPECT_EQ(-8, AudInterleave32f(in, kChannels, kSamples, nullptr));
  EXPECT_EQ(-8, AudInterleave32f(holed, kChannels, kSamples, mixed));
  EXPECT_EQ(-8, AudInterleave16s(nullptr, kChannels, kSamples, mixed16));
  EXPECT_EQ(-8, AudDeinterleave32f(nullptr, kChannels, kSamples, out));
  EXPECT_EQ(-8, AudDeinterleave16s(mixed16, kChannels, kSamples, nullptr));
  EXPECT_EQ(-6, AudInterleave32f(in, 0, kSamples, mixed));
  EXPECT_EQ(-6, AudDeinterleave16s(mixed16, kChannels, 0, out16));
}

}  // namespace
