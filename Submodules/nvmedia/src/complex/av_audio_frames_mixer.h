// The audio frames mixer: blocks of equal length and rate mixed into one by FFmpeg's amix filter,
// each with its weight, through one cached filter graph per number of inputs whose weights change
// by a filter command sent before every mix. It has no lock: its owner calls it from one thread at a time.
// Other pieces' names: AVAudioFramesMixer::Mix is MixFrames, NvAudioData is NvAudioBlock.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/AudioBlock.h"
#include "src/av_filters/av_filtergraph_base.h"

namespace nvkit::av_lib {

// A block to mix (the caller's) and its weight.
using AudioMixInput = std::pair<const NvAudioBlock*, double>;

class IAVAudioMixer {
 public:
  virtual ~IAVAudioMixer() = default;
  // Every block valid, in "flt" or "fltp", of one sample count and one rate; the mix in the
  // mixer's output sample format.
  virtual nvbase::NvResult<NvAudioBlock::Ptr> MixFrames(const std::vector<AudioMixInput>& inputs) = 0;
  // Forgets the cached graphs.
  virtual void Reset() = 0;
};

namespace impl {

class AVAudioFramesMixer final : public IAVAudioMixer {
 public:
  // The output sample format is FFmpeg's of the name; an empty name sets none.
  static std::unique_ptr<IAVAudioMixer> Create(const std::string& sampleFormat);

  nvbase::NvResult<NvAudioBlock::Ptr> MixFrames(const std::vector<AudioMixInput>& inputs) override;
  void Reset() override { graphs_.clear(); }

 private:
  // A graph built for one input count.
  struct CachedGraph {
    std::shared_ptr<IAVFramesProcessor> graph;
  };

  explicit AVAudioFramesMixer(int32_t sampleFormat) : sampleFormat_(sampleFormat) {}
  // The refusal of the first unsuitable input, or none.
  static std::error_code InputsCheck_(const std::vector<AudioMixInput>& inputs);
  nvbase::NvResult<CachedGraph*> Graph_(const std::vector<AudioMixInput>& inputs);
  static void WeightsSet_(CachedGraph& cached, const std::vector<AudioMixInput>& inputs);
  static std::error_code FramesPut_(IAVFramesProcessor& graph, const std::vector<AudioMixInput>& inputs);

  std::map<uint64_t, CachedGraph> graphs_;
  const int32_t sampleFormat_;
};

}  // namespace impl
}  // namespace nvkit::av_lib
