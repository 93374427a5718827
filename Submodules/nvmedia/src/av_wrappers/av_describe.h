// FFmpeg state described in property nodes: the options of any FFmpeg object (help texts,
// defaults, types, flags, ranges and named constants), codec parameters, streams, programs and
// whole format contexts as ffprobe shows them, dictionaries and lists of pixel or sample formats.
// A writer fills the node it is given, or makes a new detached one when it is given none (the map
// writers marked below also when the given node is not a map). The opposite direction, settings
// from nodes, is av_options.h.
// Other pieces' names: ContextDumpToNode is FormatContextToNode.
#pragma once
#include <memory>

#include "nvkit/node/Value.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace nvkit {
class INode;
}

namespace nvkit::av_lib {

// Every option of the object (a live object or the address of a class pointer such as a codec's
// `priv_class`) whose flags hold all required bits, under its name; named constants go to the
// "VALUES" of their unit's entry. Null for a null object.
std::shared_ptr<INode> OptionsToNode(const void* object, int requiredFlags, const std::shared_ptr<INode>& node = {});
// One option: name, "description" and "default"; with an object also "option_type", "FLAGS" and
// "ranges" (zero defaults are then left empty). Null for no option or a deprecated one.
std::shared_ptr<INode> OptionToNode(const AVOption* option, const void* object,
                                    const std::shared_ptr<INode>& node = {});
// The names of the set option flags as an array ("FLAGS" when new); null for flags 0.
std::shared_ptr<INode> OptionFlagsToNode(const std::shared_ptr<INode>& node, int flags);
// The option's default as a value of its type; empty for no option, and with `skipZero` for a
// default whose 64 bits are all zero.
NvValue OptionDefaultToValue(const AVOption* option, bool skipZero);

// The codec parameters' keys ("av_codec_parameters" when new; a given non-map is replaced).
std::shared_ptr<INode> CodecParametersToNode(const AVCodecParameters* params, const std::shared_ptr<INode>& node = {});
// The parameters of the context and its "time_base".
std::shared_ptr<INode> CodecContextToNode(const AVCodecContext* context, const std::shared_ptr<INode>& node = {});
// The parameters of a stream with its "time_base" and the guessed "frame_rate".
std::shared_ptr<INode> StreamParametersToNode(const AVFormatContext* context, int index,
                                              const std::shared_ptr<INode>& node = {});
// A stream ("av_stream" when new), its parameters as the child "av_codec_parameters".
std::shared_ptr<INode> StreamToNode(const AVStream* stream, const std::shared_ptr<INode>& node = {});
// A program ("av_program" when new) with its streams' indexes, PIDs and summed bit rate, read from
// the context's "av_streams" array as FormatContextToNode wrote it.
std::shared_ptr<INode> ProgramToNode(const AVProgram* program, const std::shared_ptr<const INode>& streams,
                                     const std::shared_ptr<INode>& node = {});
// An input or output context ("av_context" when new) with its streams and programs.
std::shared_ptr<INode> FormatContextToNode(const AVFormatContext* context, const std::shared_ptr<INode>& node = {});
// The entries as text values; the given node unchanged for a null or empty dictionary.
std::shared_ptr<INode> DictToNode(const AVDictionary* dictionary, const std::shared_ptr<INode>& node = {});

// The names of a list ended by -1, in order ("av_pixel_formats", "av_sample_formats" when new);
// null when no name was written, the given node unchanged for a null list.
std::shared_ptr<INode> PixelFormatsToNode(const AVPixelFormat* formats, const std::shared_ptr<INode>& node = {});
std::shared_ptr<INode> SampleFormatsToNode(const AVSampleFormat* formats, const std::shared_ptr<INode>& node = {});

}  // namespace nvkit::av_lib
