// The audio FIFO: formats on entry and on change, copying and removing, sync points, frame fills
// that follow the frames' times, and the timed buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "../Base/LogCapture.h"
#include "Audio/VxAudioBase.h"
#include "AudioTest.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::audio::AudioFrame;
using corvane::test::audio::FrameAudio;

// Drives the audio buffer through its public calls and checks counts, sample values and sync
// points against worked numbers. Audio enters through PutAudio, is converted to the buffer's
// format and leaves through CopyAudio, AudioPtrGet or FrameAudioGet; copying leaves the contents
// in place, and RemoveAudio moves the front. A sample here means one value for every channel, so
// this 16-bit stereo format takes 4 bytes a sample. Times are in 100 ns units, 10000000 to the
// second. Most tests fix the buffer's format first, because an empty buffer without one takes that
// of the first audio put in.
constexpr VX_AUD_PROPS kStereo16{2, 48000, 16, 0};

// Every value differs from its neighbours, so a shift by one sample or a channel swap shows up in
// a comparison. With the lengths used here the values stay within 16 bits: 960 values by 3 run
// from -20000 to -17123.
std::vector<SHORT> Ramp(size_t samples, int channels, int step = 3) {
  std::vector<SHORT> v(samples * static_cast<size_t>(channels));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<SHORT>(static_cast<int>(i) * step - 20000);
  return v;
}

// Writes the low three bytes of each value, lowest first: 384 becomes 80 01 00 and -129 becomes 7F
// FF FF in hex.
std::vector<BYTE> Pack24(const std::vector<int32_t>& values) {
  std::vector<BYTE> out;
  for (int32_t v : values) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
    out.push_back(static_cast<BYTE>(v >> 16));
  }
  return out;
}

TEST(AudioBuffer, OwnFormatRoundTripAndDuration) {
  VxAudioBuffer2 b;
  EXPECT_FALSE(b.HasFormat());
  const std::vector<SHORT> in = Ramp(480, 2);
  ASSERT_EQ(b.PutAudio(&kStereo16, in.data(), 1920), S_OK);
  EXPECT_TRUE(b.HasFormat());
  EXPECT_EQ(b.SamplesGet(), 480);
  // 480 samples at 48000 a second last 10 ms, which is 100000 units.
  EXPECT_EQ(b.DurationGet(), 100000);
  // A null format stands for the buffer's own and -1 for everything buffered: 480 * 4 = 1920
  // bytes.
  EXPECT_EQ(b.BytesNeeded(nullptr, -1), 1920);
  std::vector<SHORT> out(960);
  EXPECT_EQ(b.CopyAudio(out.data(), -1), 480);
  EXPECT_EQ(out, in);
  EXPECT_EQ(b.SamplesGet(), 480);  // copying removes nothing
  BYTE* p = nullptr;
  EXPECT_EQ(b.AudioPtrGet(&p), 480);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, in.data(), 1920), 0);
  EXPECT_EQ(b.RemoveAudio(80), 80);
  EXPECT_EQ(b.CopyAudio(out.data(), 400), 400);
  // The 80 removed samples are 160 values in stereo, so the front now lies at in[160], and 400
  // samples make 1600 bytes.
  EXPECT_EQ(std::memcmp(out.data(), in.data() + 160, 1600), 0);
  EXPECT_EQ(b.RemoveAudio(-1), 400);
  EXPECT_EQ(b.SamplesGet(), 0);
}

TEST(AudioBuffer, CopyPastTheEndZeroPads) {
  VxAudioBuffer2 b;
  const std::vector<SHORT> in = Ramp(600, 2, 1);
  ASSERT_EQ(b.PutAudio(&kStereo16, in.data(), 2400), S_OK);
  // The filler 77 makes untouched output visible. The call returns the 600 real samples, not the
  // padded count, and values 1200 to 1999 must have been overwritten with zeros.
  std::vector<SHORT> out(2000, 77);
  EXPECT_EQ(b.CopyAudio(out.data(), 1000), 600);
  EXPECT_EQ(std::memcmp(out.data(), in.data(), 2400), 0);
  for (size_t i = 1200; i < 2000; ++i) ASSERT_EQ(out[i], 0) << i;
}

// 24-bit samples into a 16-bit buffer: divided by 256, rounded to nearest (ties to even), saturated.
TEST(AudioBuffer, TwentyFourBitsIntoSixteenRound) {
  VxAudioBuffer2 b;
  // Reserving 0 samples only fixes the format. Without it the first PutAudio would set the buffer
  // to 24 bits and nothing would be rounded.
  ASSERT_EQ(b.Reserve(&kStereo16, 0), S_OK);
  // Divided by 256, 128 is 0.5 and goes to the even 0, 384 is 1.5 and goes to 2, and -129 is just
  // past -0.5 and goes to -1. 8388607 would round up to 32768 and is held at 32767.
  const std::vector<int32_t> values = {128, 384, 383, 385, -129, -128, 8388607, -8388608, 256 * 1234 + 200, -256 * 99};
  const std::vector<SHORT> expect = {0, 2, 1, 2, -1, 0, 32767, -32768, 1235, -99};
  const std::vector<BYTE> packed = Pack24(values);
  const VX_AUD_PROPS s24{2, 48000, 24, 0};
  ASSERT_EQ(b.PutAudio(&s24, packed.data(), static_cast<LONG>(packed.size())), S_OK);
  ASSERT_EQ(b.SamplesGet(), 5);
  std::vector<SHORT> out(10);
  b.CopyAudio(out.data(), 5);
  EXPECT_EQ(out, expect);
  // 32-bit integers and floats into 16 bits, and every width into float storage and back out.
  VxAudioBuffer2 f;
  const VX_AUD_PROPS f32{2, 48000, -32, 0};
  ASSERT_EQ(f.Reserve(&f32, 0), S_OK);
  ASSERT_EQ(f.PutAudio(&s24, packed.data(), static_cast<LONG>(packed.size())), S_OK);
  const int32_t i32[2] = {1 << 30, INT32_MIN};
  const VX_AUD_PROPS s32{2, 48000, 32, 0};
  ASSERT_EQ(f.PutAudio(&s32, i32, 8), S_OK);
  ASSERT_EQ(f.PutAudio(&kStereo16, expect.data(), 4), S_OK);
  // The three inputs lie one after another: five 24-bit samples in fo[0] to fo[9], the 32-bit one
  // in fo[10] and fo[11], the 16-bit one in fo[12] and fo[13].
  std::vector<float> fo(14);
  ASSERT_EQ(f.CopyAudio(fo.data(), 7), 7);
  EXPECT_FLOAT_EQ(fo[6], 8388607 / 8388608.0f);
  EXPECT_FLOAT_EQ(fo[10], 0.5f);
  EXPECT_FLOAT_EQ(fo[11], -1.0f);
  EXPECT_FLOAT_EQ(fo[12], 0.0f);
  EXPECT_FLOAT_EQ(fo[13], 2 / 32768.0f);
  VxAudioBuffer2 b16;
  ASSERT_EQ(b16.Reserve(&kStereo16, 0), S_OK);
  // -1.5 is outside the float range of -1 to 1 and saturates, while 100.5 / 32768 is a tie that
  // goes to the even 100.
  const float fl[4] = {0.5f, -1.5f, 1.25f / 32768, 100.5f / 32768};
  ASSERT_EQ(b16.PutAudio(&f32, fl, 16), S_OK);
  ASSERT_EQ(b16.PutAudio(&s32, i32, 8), S_OK);
  std::vector<SHORT> so(8);
  b16.CopyAudio(so.data(), 4);
  // Only three samples were put in, two float and one 32-bit, so the fourth one asked for is the
  // zero pair at the end.
  EXPECT_EQ(so, (std::vector<SHORT>{16384, -32768, 1, 100, 16384, -32768, 0, 0}));
}

TEST(AudioBuffer, FormatChangesConvertWhatIsBuffered) {
  VxAudioBuffer2 b;
  const SHORT in[4] = {16384, -32768, 100, 32767};
  ASSERT_EQ(b.PutAudio(&kStereo16, in, 8), S_OK);
  // Zero fields mean "leave as it is", so only the sample type changes and the two channels and
  // 48000 Hz remain. FormatSet returns the number of samples buffered after the change.
  const VX_AUD_PROPS f32{0, 0, -32, 0};
  EXPECT_EQ(b.FormatSet(&f32), 2);
  VX_AUD_PROPS now{};
  b.FormatGet(&now);
  EXPECT_EQ(now.nBitsPerSample, -32);
  EXPECT_EQ(now.nChannels, 2);
  EXPECT_EQ(now.nSamplesPerSec, 48000);
  float fo[4];
  ASSERT_EQ(b.CopyAudio(fo, 2), 2);
  EXPECT_FLOAT_EQ(fo[0], 0.5f);
  EXPECT_FLOAT_EQ(fo[1], -1.0f);
  EXPECT_FLOAT_EQ(fo[2], 100 / 32768.0f);
  // Float to 24 bits keeps the float storage and changes the output.
  const VX_AUD_PROPS s24{0, 0, 24, 0};
  EXPECT_EQ(b.FormatSet(&s24), 2);
  // Twelve bytes hold either two stereo samples of 6 bytes or, after the change to four channels,
  // a single sample.
  BYTE packed[12];
  ASSERT_EQ(b.CopyAudio(packed, 2), 2);
  EXPECT_EQ(std::vector<BYTE>(packed, packed + 6), Pack24({4194304, -8388608}));
  // More channels are silent; fewer drop the last ones.
  const VX_AUD_PROPS four{4, 0, 0, 0};
  EXPECT_EQ(b.FormatSet(&four), 2);
  ASSERT_EQ(b.CopyAudio(packed, 1), 1);
  EXPECT_EQ(std::vector<BYTE>(packed, packed + 12), Pack24({4194304, -8388608, 0, 0}));
  // A rate change resamples.
  VxAudioBuffer2 r;
  std::vector<SHORT> tone(4800 * 2);
  // The integer division i / 2 gives both channels of a sample the same point of the sine.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<SHORT>(8000 * std::sin(i / 2 * 0.05));
  ASSERT_EQ(r.PutAudio(&kStereo16, tone.data(), static_cast<LONG>(tone.size() * 2)), S_OK);
  const VX_AUD_PROPS rate{0, 44100, 0, 0};
  const LONG after = r.FormatSet(&rate);
  // 4800 * 44100 / 48000 = 4410; the tolerance leaves room for what the resampler does at the ends
  // of the stream.
  EXPECT_NEAR(after, 4410, 40);
  EXPECT_EQ(r.FormatSet(nullptr), -1);
}

TEST(AudioBuffer, OtherRatesAreResampledAndTheTailFlushedBeforeOwnRateAudio) {
  VxAudioBuffer2 b;
  ASSERT_EQ(b.Reserve(&kStereo16, 0), S_OK);
  const VX_AUD_PROPS s441{2, 44100, 16, 0};
  std::vector<SHORT> in(4410 * 2, 1000);
  ASSERT_EQ(b.PutAudio(&s441, in.data(), static_cast<LONG>(in.size() * 2)), S_OK);
  // 4410 samples at 44100 Hz would fill 4800 at 48000 Hz. The count stays short of that because
  // the resampler holds back its last samples until more input or a flush arrives.
  const LONG first = b.SamplesGet();
  EXPECT_GT(first, 4700);
  EXPECT_LT(first, 4800);
  // Nothing at another rate adds nothing (no held samples are given out twice).
  ASSERT_EQ(b.PutAudio(&s441, in.data(), 0), S_OK);
  EXPECT_EQ(b.SamplesGet(), first);
  const std::vector<SHORT> own = Ramp(480, 2);
  ASSERT_EQ(b.PutAudio(&kStereo16, own.data(), 1920), S_OK);
  // The resampled stream is complete (every position of the 4410 inputs, less the last) and the
  // own-rate audio follows it unchanged.
  EXPECT_EQ(b.SamplesGet(), 4799 + 480);
  // The last input lies at 4409 * 48000 / 44100, about 4798.9, so output positions 0 to 4798
  // exist, which makes 4799. The own-rate audio therefore starts at value 2 * 4799.
  std::vector<SHORT> out(static_cast<size_t>(b.SamplesGet()) * 2);
  b.CopyAudio(out.data(), -1);
  EXPECT_EQ(out[2 * 2000], 980);  // 0.98 of the constant
  EXPECT_EQ(std::memcmp(out.data() + 2 * 4799, own.data(), 1920), 0);
}

TEST(AudioBuffer, TailOfOneSampleTypeNeverLandsInTheOther) {
  VxAudioBuffer2 b;
  ASSERT_EQ(b.Reserve(&kStereo16, 0), S_OK);
  const VX_AUD_PROPS s441{2, 44100, 16, 0};
  std::vector<SHORT> in(441 * 2, 16384);
  ASSERT_EQ(b.PutAudio(&s441, in.data(), static_cast<LONG>(in.size() * 2)), S_OK);
  const VX_AUD_PROPS f32{0, 0, -32, 0};
  // The storage turns to float while the resampler still has 16-bit input behind it. The put that
  // follows may add only its own 48 samples, the 96 floats in stereo.
  const LONG before = b.FormatSet(&f32);
  const std::vector<float> own(96, 0.25f);
  const VX_AUD_PROPS own32{2, 48000, -32, 0};
  ASSERT_EQ(b.PutAudio(&own32, own.data(), 96 * 4), S_OK);
  EXPECT_EQ(b.SamplesGet(), before + 48);
  std::vector<float> out(static_cast<size_t>(b.SamplesGet()) * 2);
  b.CopyAudio(out.data(), -1);
  // The resampled input is 0.5 as a float and the own audio 0.25, so a value above 0.6 points to
  // 16-bit data that was not converted.
  for (float v : out) ASSERT_LE(std::fabs(v), 0.6f);
}

TEST(AudioBuffer, ChannelCountsDifferOnEntry) {
  // Six channels into a stereo buffer with the fold-down; without it the first two are kept.
  const VX_AUD_PROPS six{6, 48000, 16, 0};
  // Each channel has its own decimal digit, so a sum shows which channels went into it.
  const SHORT frame[6] = {1, 2, 10, 100, 1000, 10000};
  VxAudioBuffer2 folded;
  ASSERT_EQ(folded.Reserve(&kStereo16, 0), S_OK);
  ASSERT_EQ(folded.PutAudio(&six, frame, 12, false, true), S_OK);
  SHORT out[2];
  ASSERT_EQ(folded.CopyAudio(out, 1), 1);
  // Left is 1 + 10 + 100 + 1000 and right is 2 + 10 + 100 + 10000: the third and fourth channels
  // go to both sides, the fifth to the left and the sixth to the right, all at full weight.
  EXPECT_EQ(out[0], 1111);
  EXPECT_EQ(out[1], 10112);
  VxAudioBuffer2 cut;
  ASSERT_EQ(cut.Reserve(&kStereo16, 0), S_OK);
  ASSERT_EQ(cut.PutAudio(&six, frame, 12), S_OK);
  ASSERT_EQ(cut.CopyAudio(out, 1), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  // Mono into stereo: the second channel is silent.
  const VX_AUD_PROPS mono{1, 48000, 16, 0};
  const SHORT m[2] = {5, 6};
  ASSERT_EQ(cut.PutAudio(&mono, m, 4), S_OK);
  SHORT all[6];
  ASSERT_EQ(cut.CopyAudio(all, 3), 3);
  EXPECT_EQ(std::vector<SHORT>(all, all + 6), (std::vector<SHORT>{1, 2, 5, 0, 6, 0}));
  // The adopt flag takes the source format while the buffer is empty.
  VxAudioBuffer2 adopt;
  ASSERT_EQ(adopt.Reserve(&kStereo16, 0), S_OK);
  ASSERT_EQ(adopt.PutAudio(&six, frame, 12, true), S_OK);
  VX_AUD_PROPS now{};
  adopt.FormatGet(&now);
  EXPECT_EQ(now.nChannels, 6);
}

TEST(AudioBuffer, InvalidAndDisabledFormats) {
  LogCapture log;
  VxAudioBuffer2 b;
  const VX_AUD_PROPS bad{2, 800, 16, 0};
  // The format is checked before the data, so a null pointer does not count as silence here.
  // Reserve tells a refused format (E_INVALIDARG) from a null format or a negative count
  // (E_POINTER).
  EXPECT_EQ(b.PutAudio(&bad, nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(b.PutAudio(nullptr, nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(b.Reserve(&bad, 0), E_INVALIDARG);
  EXPECT_EQ(b.Reserve(nullptr, 0), E_POINTER);
  EXPECT_EQ(b.Reserve(&kStereo16, -1), E_POINTER);
  EXPECT_FALSE(log.Matching(u"IsSpecified( _pAudProps )").empty());

  // Null data with a byte count adds zeros: 400 / 4 = 100 samples.
  ASSERT_EQ(b.PutAudio(&kStereo16, nullptr, 400), S_OK);  // silence
  EXPECT_EQ(b.SamplesGet(), 100);
  // A channel count of -1 switches the buffer off and drops what it held. From then on PutAudio
  // fails, while the reading calls just report 0.
  const VX_AUD_PROPS off{-1, 0, 0, 0};
  EXPECT_EQ(b.FormatSet(&off), 0);
  EXPECT_EQ(b.SamplesGet(), 0);
  EXPECT_EQ(b.PutAudio(&kStereo16, nullptr, 400), static_cast<HRESULT>(0x80070032));
  SHORT out[4];
  EXPECT_EQ(b.CopyAudio(out, 1), 0);
  EXPECT_EQ(b.RemoveAudio(1), 0);
  EXPECT_EQ(b.BytesNeeded(nullptr, 1), 0);
  BYTE* p = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(b.AudioPtrGet(&p), 0);
  // A valid format enables it again.
  EXPECT_EQ(b.FormatSet(&kStereo16), S_OK);
  EXPECT_EQ(b.PutAudio(&kStereo16, nullptr, 400), S_OK);

  // A byte count that is not whole samples is reported and truncated.
  EXPECT_EQ(b.BytesToSamples(7), 3);
  EXPECT_EQ(log.Matching(u"_nBytes % nBPS == 0").size(), 1u);
}

TEST(AudioBuffer, BytesNeededCompletesTheGivenFormat) {
  VxAudioBuffer2 b;
  ASSERT_EQ(b.PutAudio(&kStereo16, nullptr, 400), S_OK);
  const VX_AUD_PROPS bits24{0, 0, 24, 0};
  // 10 samples * 2 channels * 3 bytes = 60; the channel count left at zero comes from the buffer.
  EXPECT_EQ(b.BytesNeeded(&bits24, 10), 60);
  EXPECT_EQ(b.BytesNeeded(&bits24, 0), 600);  // all buffered samples
  const VX_AUD_PROPS six{6, 0, 0, 0};
  EXPECT_EQ(b.BytesNeeded(&six, 10), 120);
  const VX_AUD_PROPS rate{0, 44100, 0, 0};
  EXPECT_EQ(b.BytesNeeded(&rate, 10), 0);  // another rate cannot be given out
}

TEST(AudioBuffer, RemovingLowersSyncPoints) {
  VxAudioBuffer2 b;
  ASSERT_EQ(b.PutAudio(&kStereo16, nullptr, 4000), S_OK);
  CBLOBHolder<CHeapAlloc>* levels = nullptr;
  ASSERT_EQ(CBLOBHolder<CHeapAlloc>::CreateInstance(&levels), S_OK);
  // Two points share position 50 but only the second carries levels, which decides which of them
  // outlives the removal below.
  b.SyncPointAdd(50, true, nullptr);
  b.SyncPointAdd(50, false, levels);
  b.SyncPointAdd(300, false, nullptr);
  // The test gives up its own reference; the levels found in the point afterwards show that it
  // holds one itself.
  levels->Release();
  EXPECT_EQ(b.RemoveAudio(100), 100);
  auto points = b.SyncPointsGet();
  ASSERT_EQ(points.size(), 2u);  // the point without levels that fell below 0 is gone
  EXPECT_EQ(points[0].nPosition, -50);
  EXPECT_FALSE(points[0].levels.IsEmpty());
  EXPECT_EQ(points[1].nPosition, 200);
  // Level points stay until ten seconds before the front.
  b.RemoveAudio(-1);
  ASSERT_EQ(b.PutAudio(&kStereo16, nullptr, 4 * 480000), S_OK);
  // The level point is now at -479950, just inside the ten seconds of 480000 samples; 100 more
  // take it to -480050 and it is dropped.
  b.RemoveAudio(479000);
  points = b.SyncPointsGet();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].nPosition, -50 - 900 - 479000);
  b.RemoveAudio(100);
  EXPECT_TRUE(b.SyncPointsGet().empty());
  ASSERT_EQ(b.PutAudio(&kStereo16, nullptr, 400), S_OK);
  b.SyncPointAdd(1, false, nullptr);
  // Clear(false) empties the buffer and its points but keeps the format, while Reset(true) forgets
  // the format as well.
  b.Clear(false);
  EXPECT_TRUE(b.SyncPointsGet().empty());
  VX_AUD_PROPS now{};
  b.FormatGet(&now);
  EXPECT_EQ(now.nChannels, 2);
  b.Reset(true);
  b.FormatGet(&now);
  EXPECT_EQ(now.nChannels, 0);
  EXPECT_FALSE(b.HasFormat());
}

TEST(AudioBuffer, FrameFillsFollowTheFrameTimes) {
  VxAudioBuffer2 b;
  const std::vector<SHORT> in = Ramp(4000, 2, 1);
  ASSERT_EQ(b.PutAudio(&kStereo16, in.data(), static_cast<LONG>(in.size() * 2)), S_OK);
  // 40 ms at 48 kHz: 1920 samples, removed.
  CComPtr<IQvFrame> f = AudioFrame(kStereo16, 0, nullptr, 0, 400000);
  ASSERT_TRUE(f);
  EXPECT_EQ(b.FrameAudioGet(f, nullptr, 0, true), 1920);
  std::vector<BYTE> audio = FrameAudio(f);
  ASSERT_EQ(audio.size(), 1920u * 4);
  EXPECT_EQ(std::memcmp(audio.data(), in.data(), audio.size()), 0);
  EXPECT_EQ(b.SamplesGet(), 4000 - 1920);
  // The next frame joins the previous end; one that starts 20 ms after it starts a new span.
  CComPtr<IQvFrame> joined = AudioFrame(kStereo16, 0, nullptr, 405000, 600000);
  // The frame starts 0.5 ms after the last end, which is taken as joined. Counting from 400000
  // gives 20 ms or 960 samples, where its own start would give 936.
  EXPECT_EQ(b.FrameAudioGet(joined, nullptr, 0, false), 960);  // from 400000
  CComPtr<IQvFrame> gap = AudioFrame(kStereo16, 0, nullptr, 800000, 900000);
  // Here the distance is too large to join, so the frame's own 10 ms count: 480 samples.
  EXPECT_EQ(b.FrameAudioGet(gap, nullptr, 0, false), 480);
  // More than buffered: the frame gets what there is; a negative count asks for zero padding.
  CComPtr<IQvFrame> big = AudioFrame(kStereo16, 0);
  EXPECT_EQ(b.FrameAudioGet(big, nullptr, 5000, false), 2080);
  EXPECT_EQ(FrameAudio(big).size(), 2080u * 4);
  // The result is still the number of real samples, 2080, although the frame now holds 5000, so a
  // caller can't take it for the frame's length.
  EXPECT_EQ(b.FrameAudioGet(big, nullptr, -5000, false), 2080);
  audio = FrameAudio(big);
  ASSERT_EQ(audio.size(), 5000u * 4);
  for (size_t i = 2080 * 4; i < audio.size(); ++i) ASSERT_EQ(audio[i], 0);
  // A wanted format with another bit depth is filled in that depth.
  const VX_AUD_PROPS want24{0, 0, 24, 0};
  CComPtr<IQvFrame> deep = AudioFrame(kStereo16, 0);
  EXPECT_EQ(b.FrameAudioGet(deep, &want24, 10, false), 10);
  EXPECT_EQ(FrameAudio(deep).size(), 60u);
  const VX_AUD_PROPS wantBad{0, 0, 7, 0};
  EXPECT_EQ(b.FrameAudioGet(deep, &wantBad, 10, false), -1);
}

TEST(AudioBuffer, FramesOf2997CarryTheFraction) {
  VxAudioBuffer2 b;
  // Eleven seconds are more than the 300 frames take, so no frame comes up short for lack of
  // audio.
  ASSERT_EQ(b.PutAudio(&kStereo16, nullptr, 48000 * 4 * 11), S_OK);
  const double period = 10000000.0 * 1001 / 30000;
  LONGLONG total = 0;
  for (int i = 0; i < 300; ++i) {
    // Both ends are rounded from the frame's index, not summed, so each end equals the next start.
    // A frame is 48000 * 1001 / 30000 = 1601.6 samples, and the counts must alternate between 1601
    // and 1602 to keep the total right.
    const LONGLONG start = std::llround(i * period), end = std::llround((i + 1) * period);
    CComPtr<IQvFrame> f = AudioFrame(kStereo16, 0, nullptr, start, end);
    const LONG n = b.FrameAudioGet(f, nullptr, 0, true);
    ASSERT_TRUE(n == 1601 || n == 1602) << i << ": " << n;
    total += n;
  }
  EXPECT_NEAR(static_cast<double>(total), 300 * period * 48000 / 1e7, 1.0);
  // Frames without a span take one period of their video rate.
  CComPtr<IQvFrame> still = AudioFrame(kStereo16, 0, nullptr, 0, 0, 25.0);
  // With no span, 25 frames a second give 48000 / 25 = 1920 samples.
  EXPECT_EQ(b.FrameAudioGet(still, nullptr, 0, false), 1920);
}

TEST(AudioBufferTime, StartTimeFollowsRemovedAudio) {
  VxAudioBufferTime* t = nullptr;
  ASSERT_EQ(VxAudioBufferTime::Create(&t), S_OK);
  EXPECT_EQ(VxAudioBufferTime::Create(nullptr), E_POINTER);
  ASSERT_EQ(t->PutAudio(&kStereo16, nullptr, 4800 * 4), S_OK);
  EXPECT_EQ(t->StartTimeGet(), VX_TIME_NONE);
  EXPECT_EQ(t->EndTimeGet(), VX_TIME_NONE);
  // Removing audio before a start time is set must not begin a clock; the time stays VX_TIME_NONE.
  t->RemoveAudio(480);
  EXPECT_EQ(t->StartTimeGet(), VX_TIME_NONE);
  t->StartTimeSet(1000000);
  // 4320 samples are left, which is 90 ms or 900000 units after the start.
  EXPECT_EQ(t->EndTimeGet(), 1000000 + 900000);
  EXPECT_EQ(t->RemoveAudio(480), 480);
  // 480 removed samples move the start on by 100000, while the end stays at 1900000 because the
  // remaining audio has not moved in time.
  EXPECT_EQ(t->StartTimeGet(), 1100000);
  EXPECT_EQ(t->EndTimeGet(), 1900000);
  EXPECT_DOUBLE_EQ(VxHelpers::AudioSamplesToTime(&kStereo16, 3), 625.0);
  const VX_AUD_PROPS bad{};
  // A format without a rate gives 0.0 and no division by zero.
  EXPECT_EQ(VxHelpers::AudioSamplesToTime(&bad, 3), 0.0);
  t->Release();
}

}  // namespace
