#include "src/complex/av_audio_frames_mixer.h"

#include <cstdio>

#include "nvkit/base/NvError.h"
#include "src/av_filters/av_filtergraph_complex.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace nvkit::av_lib::impl {

namespace {

std::error_code Code(NvError error) { return make_error_code(error); }

// The code of an unsuitable input, checked in the order the mixer reports them.
std::optional<NvError> InputRefusal(const NvAudioBlock& block, const NvAudioBlock& first) {
  if (!NvAudioBlock::IsValid(&block)) return NvError::InvalidArgument;
  if (block.format.sample_format != "flt" && block.format.sample_format != "fltp")
    return NvError::UnsupportedSampleFormat;
  if (block.samples != first.samples) return NvError::EqualSamplesNumberRequired;
  if (block.format.sample_rate != first.format.sample_rate) return NvError::EqualSampleRateRequired;
  return std::nullopt;
}

// The graph's buffer sources take frames only of the formats it was built from.
bool BuiltFor(const IAVFramesProcessor& graph, const std::vector<AudioMixInput>& inputs) {
  const nvbase::NvResult<std::vector<NvFormat>> built = graph.InputFormats_Get();
  if (!built || built.Value().size() != inputs.size()) return false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const NvAudioFormat* was = built.Value()[i].AudioConst();
    const NvAudioFormat& now = inputs[i].first->format;
    if (!was || was->sample_format != now.sample_format || was->channels != now.channels ||
        was->sample_rate != now.sample_rate || was->channel_layout != now.channel_layout)
      return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<IAVAudioMixer> AVAudioFramesMixer::Create(const std::string& sampleFormat) {
  const int32_t format = sampleFormat.empty() ? AV_SAMPLE_FMT_NONE : av_get_sample_fmt(sampleFormat.c_str());
  return std::unique_ptr<IAVAudioMixer>(new AVAudioFramesMixer(format));
}

std::error_code AVAudioFramesMixer::InputsCheck_(const std::vector<AudioMixInput>& inputs) {
  for (const auto& input : inputs) {
    if (!input.first) return Code(NvError::InvalidArgument);
    if (const std::optional<NvError> refused = InputRefusal(*input.first, *inputs.front().first)) return Code(*refused);
  }
  return {};
}

// The weights go to amix as a command ("%.3f " each) before every mix; its outcome is not used.
void AVAudioFramesMixer::WeightsSet_(CachedGraph& cached, const std::vector<AudioMixInput>& inputs) {
  std::string text;
  for (const auto& input : inputs) {
    char item[64];
    std::snprintf(item, sizeof item, "%.3f ", input.second);
    text += item;
  }
  cached.graph->Command_Send("amix", 0, "weights", text, 256);
}

// The cached graph of the input count, else (or when an input's format changed) one built from
// these inputs' formats.
nvbase::NvResult<AVAudioFramesMixer::CachedGraph*> AVAudioFramesMixer::Graph_(const std::vector<AudioMixInput>& inputs) {
  if (const auto cached = graphs_.find(inputs.size()); cached != graphs_.end() && BuiltFor(*cached->second.graph, inputs))
    return &cached->second;
  std::vector<NvFormat> formats;
  for (const auto& input : inputs) formats.push_back(NvFormat::FromAudio(&input.first->format));
  AVFilterOutputSpec output;
  output.format.audio.emplace();
  AVFilterDest_Audio dest;
  if (sampleFormat_ != AV_SAMPLE_FMT_NONE) dest.sample_fmts = {sampleFormat_};
  output.dest = dest;
  // The graph builder parses the description alone: a chain separator after amix would leave an
  // empty chain, which libavfilter refuses.
  char description[64];
  std::snprintf(description, sizeof description, "amix=inputs=%zd", inputs.size());
  nvbase::NvResult<AVFramesProcessorPtr> built = AVFilterGraph_Complex::Create(description, formats, {output});
  if (!built) return built.Error() ? built.Error() : Code(NvError::Unexpected);
  CachedGraph& cached = graphs_[inputs.size()];
  cached.graph = std::move(built).Value();
  return &cached;
}

// Each block as a frame into its input; the first time stamp given is every later frame's.
std::error_code AVAudioFramesMixer::FramesPut_(IAVFramesProcessor& graph, const std::vector<AudioMixInput>& inputs) {
  std::optional<int64_t> pts;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const NvAudioBlock& block = *inputs[i].first;
    nvbase::NvResult<AVFramePtr> frame = NvAudioBlock::ToAVFrame(&block, AVRational{1, block.format.sample_rate});
    if (!frame) return frame.Error() ? frame.Error() : Code(NvError::Unexpected);
    AVFrame* raw = frame.Value().get();
    if (pts) raw->pts = *pts;
    else if (raw->pts != AV_NOPTS_VALUE) pts = raw->pts;
    if (std::error_code refused = graph.Frame_Put(i, raw, 0)) return refused;
  }
  return {};
}

nvbase::NvResult<NvAudioBlock::Ptr> AVAudioFramesMixer::MixFrames(const std::vector<AudioMixInput>& inputs) {
  if (std::error_code refused = InputsCheck_(inputs)) return refused;
  nvbase::NvResult<CachedGraph*> cached = Graph_(inputs);
  if (!cached) return cached.ErrorPass<NvAudioBlock::Ptr>();
  WeightsSet_(*cached.Value(), inputs);
  IAVFramesProcessor& graph = *cached.Value()->graph;
  if (std::error_code refused = FramesPut_(graph, inputs)) return refused;
  nvbase::NvResult<AVFramePtr> mixed = graph.Frame_Get(0, 0, 0);
  if (!mixed) return mixed.Error() ? mixed.Error() : Code(NvError::Unexpected);
  return NvAudioBlock::FromAVFrame(mixed.Value().get(), {}, graph.OutputTimeBase_Get(0));
}

}  // namespace nvkit::av_lib::impl
