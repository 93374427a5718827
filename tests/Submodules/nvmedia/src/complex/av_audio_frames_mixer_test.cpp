// The audio frames mixer: the refusals of unsuitable inputs in their order, the weights applied
// through the cached graph of each input count, and the output sample format.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "../av_wrappers/AvTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/complex/av_audio_frames_mixer.h"

namespace nvkit::av_lib::test {
namespace {


// A block of one value in every sample (float formats only).
NvAudioBlock::Ptr Constant(float value, uint32_t samples = 1024, const char* sampleFormat = "fltp",
                           int32_t rate = 48000) {
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio(sampleFormat, 2, rate), samples, 0);
  const bool planar = block->planes.size() == 2;
  for (uint8_t* plane : block->planes) {
    auto* values = reinterpret_cast<float*>(plane);
    for (uint32_t i = 0; i < samples * (planar ? 1 : 2); ++i) values[i] = value;
  }
  return block;
}

TEST(AudioFramesMixer, RefusesUnsuitableInputsInOrder) {
  NvAudioBlock::Ptr good = Constant(0.5f);
  NvAudioBlock::Ptr missingPlane = Constant(0.5f);
  missingPlane->planes.pop_back();
  NvAudioBlock::Ptr s16 = NvAudioBlock::Alloc(Audio("s16", 2, 48000), 1024);
  NvAudioBlock::Ptr longer = Constant(0.5f, 1025);
  NvAudioBlock::Ptr slower = Constant(0.5f, 1024, "fltp", 44100);
  NvAudioBlock::Ptr s16Longer = NvAudioBlock::Alloc(Audio("s16", 2, 48000), 1025);
  const struct {
    const char* name;
    std::vector<AudioMixInput> inputs;
    NvError error;
  } cases[] = {
      {"no block", {{good.get(), 1}, {nullptr, 1}}, NvError::InvalidArgument},
      {"a plane missing", {{good.get(), 1}, {missingPlane.get(), 1}}, NvError::InvalidArgument},
      {"s16", {{good.get(), 1}, {s16.get(), 1}}, NvError::UnsupportedSampleFormat},
      {"1024 and 1025", {{good.get(), 1}, {longer.get(), 1}}, NvError::EqualSamplesNumberRequired},
      {"48000 and 44100", {{good.get(), 1}, {slower.get(), 1}}, NvError::EqualSampleRateRequired},
      {"format before length", {{good.get(), 1}, {s16Longer.get(), 1}}, NvError::UnsupportedSampleFormat},
  };
  std::unique_ptr<IAVAudioMixer> mixer = impl::AVAudioFramesMixer::Create("fltp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mixer->MixFrames(c.inputs).Error(), make_error_code(c.error));
  }
  // No input: amix refuses a graph of none.
  nvbase::NvResult<NvAudioBlock::Ptr> none = mixer->MixFrames({});
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.Error());
}

float FirstMixed(IAVAudioMixer& mixer, const std::vector<AudioMixInput>& inputs) {
  nvbase::NvResult<NvAudioBlock::Ptr> mixed = mixer.MixFrames(inputs);
  EXPECT_TRUE(mixed) << mixed.Error().category().name() << ":" << mixed.Error().value() << " " << mixed.Error().message();
  if (!mixed) return -1;
  EXPECT_EQ(mixed.Value()->samples, 1024);
  return reinterpret_cast<const float*>(mixed.Value()->planes[0])[0];
}

// amix scales each input by its weight over the sum of the weights.
TEST(AudioFramesMixer, WeightsThroughTheGraphOfEachInputCount) {
  std::unique_ptr<IAVAudioMixer> mixer = impl::AVAudioFramesMixer::Create("flt");
  NvAudioBlock::Ptr one = Constant(1.0f), zero = Constant(0.0f), half = Constant(0.5f, 1024, "flt");
  EXPECT_NEAR(FirstMixed(*mixer, {{one.get(), 1}, {zero.get(), 0.5}}), 1 / 1.5, 1e-6);
  // The cached graph of two takes the new weights.
  EXPECT_NEAR(FirstMixed(*mixer, {{one.get(), 0.5}, {zero.get(), 1}}), 0.5 / 1.5, 1e-6);
  EXPECT_NEAR(FirstMixed(*mixer, {{one.get(), 1}, {zero.get(), 1}, {half.get(), 1}}), 1.5 / 3, 1e-6);
  EXPECT_NEAR(FirstMixed(*mixer, {{one.get(), 1}, {zero.get(), 3}}), 0.25, 1e-6);
  // Weights are sent before every mix: the same ones again keep their effect, and earlier
  // ones come back.
  EXPECT_NEAR(FirstMixed(*mixer, {{one.get(), 1}, {zero.get(), 3}}), 0.25, 1e-6);
  EXPECT_NEAR(FirstMixed(*mixer, {{one.get(), 1}, {zero.get(), 0.5}}), 1 / 1.5, 1e-6);

  nvbase::NvResult<NvAudioBlock::Ptr> mixed = mixer->MixFrames({{one.get(), 1}, {one.get(), 1}});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed.Value()->format.sample_format, "flt");
  EXPECT_EQ(mixed.Value()->format.sample_rate, 48000);
  EXPECT_EQ(mixed.Value()->planes.size(), 1u);

  // After a reset the graphs are built again, from the new inputs' formats.
  mixer->Reset();
  NvAudioBlock::Ptr slow = Constant(1.0f, 1024, "fltp", 44100), slowZero = Constant(0.0f, 1024, "fltp", 44100);
  mixed = mixer->MixFrames({{slow.get(), 1}, {slowZero.get(), 1}});
  ASSERT_TRUE(mixed) << mixed.Error().message();
  EXPECT_EQ(mixed.Value()->format.sample_rate, 44100);
  EXPECT_NEAR(reinterpret_cast<const float*>(mixed.Value()->planes[0])[1], 0.5, 1e-6);
}

// A graph is built again when an input's format is not the one it was built for: its buffer
// sources would refuse every frame of the new format.
TEST(AudioFramesMixer, AnInputOfAnotherFormatRebuildsTheGraph) {
  std::unique_ptr<IAVAudioMixer> mixer = impl::AVAudioFramesMixer::Create("fltp");
  NvAudioBlock::Ptr stereo = Constant(1.0f);
  NvAudioBlock::Ptr mono = NvAudioBlock::Alloc(Audio("fltp", 1, 48000), 1024, 0);
  for (uint32_t i = 0; i < 1024; ++i) reinterpret_cast<float*>(mono->planes[0])[i] = 0.25f;
  ASSERT_TRUE(mixer->MixFrames({{stereo.get(), 1}, {stereo.get(), 1}}));
  nvbase::NvResult<NvAudioBlock::Ptr> mixed = mixer->MixFrames({{mono.get(), 1}, {mono.get(), 1}});
  ASSERT_TRUE(mixed) << mixed.Error().message();
  EXPECT_EQ(mixed.Value()->format.channels, 1);
  EXPECT_NEAR(reinterpret_cast<const float*>(mixed.Value()->planes[0])[7], 0.25, 1e-6);
  // Back to stereo, and stereo against mono in one call.
  EXPECT_NEAR(FirstMixed(*mixer, {{stereo.get(), 1}, {stereo.get(), 1}}), 1.0, 1e-6);
  mixed = mixer->MixFrames({{stereo.get(), 1}, {mono.get(), 1}});
  ASSERT_TRUE(mixed) << mixed.Error().message();
  // The rebuilt graph gets the weights, also when they are the ones the graph it replaced had.
  NvAudioBlock::Ptr zero = Constant(0.0f);
  NvAudioBlock::Ptr monoZero = NvAudioBlock::Alloc(Audio("fltp", 1, 48000), 1024, 0);
  EXPECT_NEAR(FirstMixed(*mixer, {{stereo.get(), 1}, {zero.get(), 3}}), 0.25, 1e-6);
  EXPECT_NEAR(FirstMixed(*mixer, {{mono.get(), 1}, {monoZero.get(), 3}}), 0.25 * 0.25, 1e-6);
}

std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Three weighted planar streams block by block against ffmpeg's amix over the whole streams.
TEST(AudioFramesMixer, MatchesFfmpegAmix) {
  std::vector<std::string> clips;
  for (const int frequency : {440, 1000, 3000})
    clips.push_back(ClipMake("frames_mixer_" + std::to_string(frequency) + ".raw",
                             "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                 ":sample_rate=48000:duration=1.024 -ac 2 -f f32le"));
  std::string command = "ffmpeg -nostdin -v error";
  for (const std::string& clip : clips) {
    ASSERT_FALSE(clip.empty());
    command += " -f f32le -ar 48000 -ac 2 -i '" + clip + "'";
  }
  std::string expected;
  ASSERT_TRUE(corvane::test::RunCommand(command + " -filter_complex 'amix=inputs=3:weights=1 0.5 0.25' -f f32le -",
                                        &expected));
  std::vector<std::string> streams;
  for (const std::string& clip : clips) streams.push_back(Bytes(clip));
  std::unique_ptr<IAVAudioMixer> mixer = impl::AVAudioFramesMixer::Create("flt");
  const double weights[] = {1, 0.5, 0.25};
  constexpr uint32_t kSamples = 1024;
  std::vector<float> mixed;
  for (size_t at = 0; (at + kSamples * 2) * sizeof(float) <= streams[0].size(); at += kSamples * 2) {
    std::vector<NvAudioBlock::Ptr> blocks;
    std::vector<AudioMixInput> inputs;
    for (size_t s = 0; s < streams.size(); ++s) {
      const auto* interleaved = reinterpret_cast<const float*>(streams[s].data()) + at;
      NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio("fltp", 2, 48000), kSamples, 0);
      for (uint32_t i = 0; i < kSamples; ++i)
        for (int c = 0; c < 2; ++c) reinterpret_cast<float*>(block->planes[c])[i] = interleaved[i * 2 + c];
      inputs.push_back({block.get(), weights[s]});
      blocks.push_back(std::move(block));
    }
    nvbase::NvResult<NvAudioBlock::Ptr> out = mixer->MixFrames(inputs);
    ASSERT_TRUE(out) << out.Error().message();
    const auto* values = reinterpret_cast<const float*>(out.Value()->planes[0]);
    mixed.insert(mixed.end(), values, values + out.Value()->samples * 2);
  }
  ASSERT_EQ(mixed.size() * sizeof(float), expected.size());
  const auto* reference = reinterpret_cast<const float*>(expected.data());
  double worst = 0;
  for (size_t i = 0; i < mixed.size(); ++i) worst = std::max(worst, std::fabs(double(mixed[i]) - reference[i]));
  EXPECT_LE(worst, 1e-6);
}

}  // namespace
}  // namespace nvkit::av_lib::test
