/*
 * Checks the loudness step, AudioNormalize_I, and the channel map and gain that the same call
 * applies, on a CProxyObject whose properties steer it. Noise is scaled to a known loudness with
 * libebur128, cut into 40 ms frames and sent through the object, and the audio read back is
 * measured again. Two meters judge the result, the project's VxEbur128 and libebur128, so an error
 * in the former can't hide itself. Settings must be in place before the first frame of a run is
 * sent.
 */
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <random>
#include <vector>

#include "../Audio/AudioTest.h"
#include "Audio/VxEbur128.h"
#include "proxy_objects.h"

namespace {

using corvane::test::audio::AudioFrame;
using corvane::test::audio::FrameAudio;
using proxy_test::CProxyObject;
using proxy_test::MakeObject;

constexpr VX_AUD_PROPS kStereoFloat{2, 48000, -32, 0};
constexpr LONG kFrameSamples = 1920;  // 40 ms

// libebur128 counts frames, one sample for each channel, hence the division by 2. Integrated
// loudness is gated over 400 ms blocks, so shorter input gives minus infinity, not a usable level.
double Libebur128Integrated(const std::vector<float>& pcm) {
  ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
  ebur128_add_frames_float(st, pcm.data(), pcm.size() / 2);
  double i = 0;
  ebur128_loudness_global(st, &i);
  ebur128_destroy(&st);
  return i;
}

// A new meter for each call keeps earlier audio out of the integrated value.
double OursIntegrated(const std::vector<float>& pcm) {
  VxEbur128 meter;
  meter.CalculateAudioLUFS(&kStereoFloat, static_cast<LONG>(pcm.size() / 2), pcm.data());
  return meter.IntegratedGet();
}

// A programme of band-limited noise, different in each channel, brought to `lufs` by libebur128.
std::vector<float> Programme(double seconds, double lufs) {
  // The fixed seed gives the same programme on every run, so the tolerances below don't meet
  // changing input.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> pcm(static_cast<size_t>(seconds * 48000) * 2);
  float l = 0, r = 0;
  for (size_t i = 0; i < pcm.size(); i += 2) {
    l = 0.9f * l + 0.1f * noise(random);  // a gentle low-pass, so the level is not all treble
    r = 0.9f * r + 0.1f * noise(random);
    pcm[i] = l;
    pcm[i + 1] = r;
  }
  // Loudness moves one for one with gain in dB: noise measured at -20 and wanted at -30 gets
  // 10^(-10/20), about 0.316.
  const float gain = static_cast<float>(std::pow(10.0, (lufs - Libebur128Integrated(pcm)) / 20.0));
  for (float& s : pcm) s *= gain;
  return pcm;
}

class ProxyLoudnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_ = MakeObject();
    ASSERT_EQ(obj_->ObjectStart(nullptr), S_OK);
  }
  void TearDown() override { obj_->ObjectClose(); }

  // The programme through the loudness step, frame by frame; the audio that comes out.
  std::vector<float> Normalize(const std::vector<float>& pcm) {
    std::vector<float> out;
    out.reserve(pcm.size());
    const size_t step = kFrameSamples * 2;
    // A tail shorter than a frame is dropped. 20 s makes exactly 500 frames, which is why the
    // caller can expect equal sizes.
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
      // Times are in 100 ns units, multiplied before dividing to keep precision: the second frame
      // starts at 1920 * 10000000 / 48000 = 400000.
      CComPtr<IQvFrame> frame = AudioFrame(kStereoFloat, kFrameSamples, pcm.data() + at,
                                           static_cast<LONGLONG>(at / 2) * 10000000 / 48000,
                                           static_cast<LONGLONG>(at / 2 + kFrameSamples) * 10000000 / 48000);
      // The step changes the frame itself, so the output is read from the same frame. S_FALSE also
      // passes here.
      EXPECT_TRUE(SUCCEEDED(obj_->AudioNormalize_I(frame, obj_->m_pXMLProps.Get())));
      const std::vector<BYTE> bytes = FrameAudio(frame);
      const auto* f = reinterpret_cast<const float*>(bytes.data());
      out.insert(out.end(), f, f + bytes.size() / sizeof(float));
    }
    return out;
  }

  CComPtr<CComObject<CProxyObject>> obj_;
};

TEST_F(ProxyLoudnessTest, NormalisationBringsAQuietProgrammeToTheTarget) {
  const std::vector<float> programme = Programme(20.0, -30.0);
  // Confirms that both meters agree on the input before the output is judged by them.
  ASSERT_NEAR(OursIntegrated(programme), -30.0, 0.1);
  obj_->Set(u"audio.lufs", u"true");
  obj_->Set(u"audio.gain_normalization", u"true");
  obj_->Set(u"gain_normalization.target_i", u"-23");
  obj_->Set(u"gain_normalization.loudness_type", u"i");

  const std::vector<float> out = Normalize(programme);
  ASSERT_EQ(out.size(), programme.size());
  const double reference = Libebur128Integrated(out);
  const double ours = OursIntegrated(out);
  EXPECT_NEAR(reference, -23.0, 0.5);
  EXPECT_NEAR(ours, -23.0, 0.5);
  EXPECT_NEAR(ours, reference, 0.1);
}

TEST_F(ProxyLoudnessTest, MetersRunOnlyAsTheSettingsAndTheStateSay) {
  const std::vector<float> programme = Programme(2.0, -30.0);
  struct Case {
    const char16_t* lufs;
    const char16_t* normalization;
    bool running;
    bool measured;  // the input meter wrote its record into the frames
    bool changed;   // the audio was made louder
  };
  const Case cases[] = {
      {u"false", u"true", true, false, false},  // no meters without "audio.lufs"
      {u"true", u"false", true, true, false},
      {u"true", u"false", false, false, false},  // the input meter measures only a running object
      {u"true", u"true", true, true, true},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps properties and meter history from carrying over.
    obj_ = MakeObject();
    if (c.running) {
      ASSERT_EQ(obj_->ObjectStart(nullptr), S_OK);
    }
    obj_->Set(u"audio.lufs", c.lufs);
    obj_->Set(u"audio.gain_normalization", c.normalization);
    obj_->Set(u"gain_normalization.loudness_type", u"i");
    const std::vector<float> out = Normalize(programme);
    // One more frame is sent after the programme because Normalize keeps only samples, while the
    // meter's record sits in the frame's properties.
    CComPtr<IQvFrame> last = AudioFrame(kStereoFloat, kFrameSamples, programme.data());
    obj_->AudioNormalize_I(last, obj_->m_pXMLProps.Get());
    VX_AV_PROPS av{};
    LONG samples = 0;
    last->QvAVPropsGet(&av, &samples);
    EXPECT_EQ(av.ancData.audOriginal.lufs.fI != 0.0f && av.ancData.audOriginal.lufs.fI > -69.0f, c.measured)
        << &c - cases;
    EXPECT_EQ(OursIntegrated(out) > -29.0, c.changed) << &c - cases;
    // TearDown closes the last object again, and the third case was never started, so ObjectClose
    // has to accept both.
    obj_->ObjectClose();
  }
}

TEST_F(ProxyLoudnessTest, ChannelMapAndGainOfTheObject) {
  const VX_AUD_PROPS fmt{2, 48000, 16, 0};
  // Interleaved: the first channel is 1000 throughout, the second -2000, so the first output
  // sample shows which channel was picked.
  const SHORT pcm[4] = {1000, -2000, 1000, -2000};
  struct Case {
    const char16_t* channels;
    const char16_t* gain;
    HRESULT result;
    LONG outChannels;
    SHORT first;  // the first sample that comes out
  };
  // 6.0206 dB is a factor of 2. In the fifth case, output channel 0 takes input channel 1 and
  // halves it: -2000 becomes -1000.
  const Case cases[] = {
      {u"", u"", S_FALSE, 2, 1000},
      {u"1,0", u"", S_OK, 2, -2000},
      {u"0", u"", S_OK, 1, 1000},
      {u"", u"6.0206", S_OK, 2, 2000},
      {u"1 1 -1", u"-6.0206", S_OK, 3, -1000},
      // One gain per channel: only the first channel's gain reaches the first sample.
      {u"", u"-6.0206,0", S_OK, 2, 500},
      {u"", u"0,6.0206", S_OK, 2, 1000},
  };
  for (const Case& c : cases) {
    // The object is shared by the cases, so both properties are set each time, even to empty, to
    // replace the previous values.
    obj_->Set(u"audio_channels", c.channels);
    obj_->Set(u"audio_gain", c.gain);
    CComPtr<IQvFrame> frame = AudioFrame(fmt, 2, pcm);
    EXPECT_EQ(obj_->AudioNormalize_I(frame, obj_->m_pXMLProps.Get()), c.result) << &c - cases;
    VX_AV_PROPS av{};
    LONG samples = 0;
    frame->QvAVPropsGet(&av, &samples);
    EXPECT_EQ(av.audProps.nChannels, c.outChannels);
    const std::vector<BYTE> bytes = FrameAudio(frame);
    ASSERT_GE(bytes.size(), sizeof(SHORT));
    EXPECT_NEAR(reinterpret_cast<const SHORT*>(bytes.data())[0], c.first, 1);
  }
  // A frame without the frame interface.
  EXPECT_EQ(obj_->AudioNormalize_I(obj_->GetUnknown(), obj_->m_pXMLProps.Get()), static_cast<HRESULT>(-1));
}

}  // namespace
