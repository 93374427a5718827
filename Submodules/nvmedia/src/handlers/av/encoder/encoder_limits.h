// What an FFmpeg audio encoder takes, as the limits and settings of the conversion graph in front
// of it: its sample formats, rates and channel layouts, and "force" for an encoder without variable
// frame size, so that the graph cuts frames to the encoder's frame size.
#pragma once
#include <memory>

#include "nvkit/node/NodeTree.h"
#include "src/av_filters/av_filters_dest.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace nvkit::impl::handlers::av {

inline av_lib::AVFilterDest_Audio AudioEncoderLimits(const AVCodec* codec) {
  av_lib::AVFilterDest_Audio limits;
  if (!codec) return limits;
  limits.sample_fmts = av_lib::CodecSampleFormats(nullptr, codec);
  limits.sample_rates = av_lib::CodecSampleRates(nullptr, codec);
  for (const AVChannelLayout& layout : av_lib::SupportedChannelLayouts(nullptr, codec))
    limits.ch_layouts.push_back(av_lib::ChannelLayoutText(&layout));
  return limits;
}

inline bool FixedFrameSize(const AVCodec* codec) {
  return codec && (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0;
}

// A copy of the settings with "force" set for a fixed-frame-size encoder.
inline std::shared_ptr<INode> AudioEncoderSettings(const std::shared_ptr<const INode>& node, const AVCodec* codec) {
  const std::shared_ptr<INode> settings = NodeCopy(NvValue::FromConstObject(node), true, {});
  settings->ValueSet(NvKey("force"), NvValue(FixedFrameSize(codec)));
  return settings;
}

}  // namespace nvkit::impl::handlers::av
