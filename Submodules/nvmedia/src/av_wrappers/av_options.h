// FFmpeg settings from property nodes: an options node as an AVDictionary, lists in a node as
// format, rate and layout lists, the names of an FFmpeg object's options and the key rule of a
// filter's option text; and the one-call wrappers that make FFmpeg objects and hand them back owned.
// Other pieces' names: AvDictFromNode is DictFromNode, CodecParamsFromContext is
// CodecParametersFromContext.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/av_wrappers/av_base.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace nvkit {
class NvValue;
}

namespace nvkit::av_lib {

// The node's values as an owned dictionary (null when nothing was set): every scalar child with no
// names, else the named keys that hold anything (a null or a child node as the empty text).
AVDictionaryPtr DictFromNode(const std::shared_ptr<const INode>& node, const std::vector<std::string>& names = {});
inline AVDictionaryPtr AvDictFromNode(const std::shared_ptr<const INode>& node,
                                      const std::vector<std::string>& names = {}) {
  return DictFromNode(node, names);
}

// The values at a path (an array's elements or the single value) as lists; unusable ones dropped.
std::vector<std::string> StringsFromNode(const std::shared_ptr<const INode>& node, std::string_view path);
std::vector<AVPixelFormat> PixelFormatsFromNode(const std::shared_ptr<const INode>& node, std::string_view path);
std::vector<AVSampleFormat> SampleFormatsFromNode(const std::shared_ptr<const INode>& node, std::string_view path);
std::vector<int> PositiveIntsFromNode(const std::shared_ptr<const INode>& node, std::string_view path);

// The names of an FFmpeg object's options (constants left out) whose flags hold all required bits.
std::set<std::string_view> OptionNames(const void* object, int requiredFlags = 0);
// Whether a key of a filter's arguments goes into its option text: never with an empty text,
// else exactly when its being an option of the filter equals `knownOnly`.
bool FilterOptionKeyKept(const std::set<std::string_view>& optionNames, bool knownOnly, std::string_view key,
                         const NvValue& value);

// The descriptions of the layouts up to the first without channels; empty descriptions dropped.
std::vector<std::string> ChannelLayoutsToStrings(const AVChannelLayout* layouts, int count);

inline AVCodecParamsPtr CodecParametersFromContext(const AVCodecContext* context) {
  return CodecParamsFromContext(context);
}
AVCodecParamsPtr CodecParametersCopy(const AVCodecParameters* source);
// A context of the named (or the id's) codec; `codec` gets the codec only when a context is made.
AVCodecContextPtr DecoderContextByName(std::string_view name, const AVCodec** codec = nullptr);
AVCodecContextPtr DecoderContextById(AVCodecID id, const AVCodec** codec = nullptr);
AVCodecContextPtr EncoderContextByName(std::string_view name, const AVCodec** codec = nullptr);
AVCodecContextPtr EncoderContextById(AVCodecID id, const AVCodec** codec = nullptr);

void FreeFormatContext(AVFormatContext** context);
using AVFormatContextPtr = BaseAV<AVFormatContext, FreeFormatContext>::Ptr;
AVFormatContextPtr FormatContextAlloc();

// An empty packet for size 0; else one taking `data` (from av_malloc, with FFmpeg's input padding)
// or a new one of the size. Null when FFmpeg cannot make it.
AVPacketPtr PacketAlloc(int size, uint8_t* data = nullptr);
AVPacketPtr PacketClone(const AVPacket* packet);

SwrContextPtr SwrAlloc(const AVChannelLayout* outLayout, AVSampleFormat outFormat, int outRate,
                       const AVChannelLayout* inLayout, AVSampleFormat inFormat, int inRate);

// The opened input with FFmpeg's return code (0 on success).
std::pair<AVFormatInputPtr, std::error_code> InputOpen(const AVInputFormat* format, const std::optional<std::string>& url,
                                                       AVDictionary** options);
std::pair<AVFormatContextPtr, std::error_code> OutputContextAlloc(const AVOutputFormat* format,
                                                                  const std::optional<std::string>& fileName);

AVStream* StreamAt(const AVFormatContext* context, int index);
AVStream* PacketStream(const AVFormatContext* context, const AVPacket* packet);

// The AVOption flags of a codec's kind: encoding or decoding with its media bit; -1 for null.
int CodecKindMask(const AVCodec* codec);

}  // namespace nvkit::av_lib
