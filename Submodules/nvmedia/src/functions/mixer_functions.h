// The mixer state: a mixer's output format, background, overlay groups and sources as a property
// node (or as JSON text, also kept in ".mixer.json" files), and a new mixer rebuilt from one.
// Keys: "output_format" {"video_format", "audio_format"}, "background" (a source state),
// "overlays" (group states in the collection's order), "sources" (source states by ascending uid);
// a source state holds "source_uid", "source_flags", "source_type" ("background" or "regular") and
// "current_media" (the media description it plays).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "nvkit/base/NvResult.h"
#include "nvkit/node/NodeJson.h"
#include "src/complex/mixer/media_mixer.h"

namespace nvkit::nvmixer {

// A new mixer in kReady with the state's format, background, groups and sources; the clock may be
// empty. The partly built mixer is released on the first failing piece.
nvbase::NvResult<std::shared_ptr<IMediaMixer>> CreateMixerFromState(const std::shared_ptr<INode>& state,
                                                                    const IClock* clock);
// The same from JSON text; JsonParseFailed when it does not parse.
nvbase::NvResult<std::shared_ptr<IMediaMixer>> CreateMixerFromJson(const std::string& json, const IClock* clock);

// Writes into the given node when it is a map node, else into a new map node "mixer_config".
std::shared_ptr<INode> StoreMixerState(const IMediaMixer& mixer, const std::shared_ptr<INode>& node);
// The JSON text of a new state node, indented by 4 spaces.
std::string MixerStateToJson(const IMediaMixer& mixer, JsonMode mode);

nvbase::NvResult<SourceInfo> BackgroundFromState(IMediaMixer& mixer, const std::shared_ptr<INode>& node);
nvbase::NvResult<SourceInfo> SourceFromState(IMediaMixer& mixer, const std::shared_ptr<INode>& node);
// Writes into the given node when it is a map node, else into a new map node.
std::shared_ptr<INode> SourceToState(const SourceInfo& source, std::string_view type,
                                     const std::shared_ptr<INode>& node);

}  // namespace nvkit::nvmixer
