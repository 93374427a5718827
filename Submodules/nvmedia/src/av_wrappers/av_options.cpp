/*
 * Turns property nodes into the dictionaries, lists and option names that FFmpeg calls take, and
 * wraps FFmpeg's find, allocate and open calls so that their results come back in owning pointers.
 * The list readers share one path: ValuesAt collects the values under a key path, then the caller
 * converts each one and drops what it cannot use. The codec context makers likewise meet in
 * ContextOf, so a codec that is not found and a failed allocation both give a null pointer. The
 * functions that make or open format contexts run AvBaseEnsure before they call libavformat.
 */
#include "src/av_wrappers/av_options.h"

#include "nvkit/node/Node.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/Value.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

namespace nvkit::av_lib {

namespace {

// Decides what DictFromNode takes when no names are given; kinds not listed are skipped rather
// than written as empty entries.
bool IsDictionaryScalar(const NvValue& value) {
  switch (value.KindGet()) {
    case NvValue::Kind::kBool:
    case NvValue::Kind::kInt64:
    case NvValue::Kind::kUint64:
    case NvValue::Kind::kDouble:
    case NvValue::Kind::kString: return true;
    default: return false;
  }
}

// A key without a name gives the empty text.
std::string KeyText(const NvKey& key) {
  const std::optional<std::string_view> name = key.Name();
  return name ? std::string(*name) : std::string();
}

// av_dict_set copies key and text, so the temporaries may die after the call. With flags 0 a later
// entry replaces an earlier one, and keys that differ only in case count as the same.
void DictSet(AVDictionary** dictionary, const std::string& key, const NvValue& value) {
  av_dict_set(dictionary, key.c_str(), value.ToString(std::string()).c_str(), 0);
}

std::vector<NvValue> ValuesAt(const std::shared_ptr<const INode>& node, std::string_view path) {
  std::vector<NvValue> values;
  if (!node) return values;
  NvKeyPath keyPath = NvKeyPath::FromText(std::string(path));
  for (INode::Timed& timed : NodeValuesAtPath(node, keyPath)) values.push_back(std::move(timed.value));
  return values;
}

// The values' formats by FFmpeg's lookup of their texts (non-texts as the empty text), -1 dropped.
template <class Format, Format (*Lookup)(const char*)>
std::vector<Format> FormatsAt(const std::shared_ptr<const INode>& node, std::string_view path) {
  std::vector<Format> formats;
  for (const NvValue& value : ValuesAt(node, path)) {
    const std::string text = value.KindGet() == NvValue::Kind::kString ? value.ToString(std::string()) : std::string();
    const Format format = Lookup(text.c_str());
    // The "none" value of both FFmpeg enums is -1, so one test serves either type. Zero is a real
    // format and stays: "yuv420p" looks up as 0.
    if (static_cast<int>(format) != -1) formats.push_back(format);
  }
  return formats;
}

// The caller's codec pointer is left as it was on failure, so check the returned context before
// reading it.
AVCodecContextPtr ContextOf(const AVCodec* found, const AVCodec** codec) {
  if (!found) return {};
  AVCodecContextPtr context(avcodec_alloc_context3(found));
  if (context && codec) *codec = found;
  return context;
}

}  // namespace

AVDictionaryPtr DictFromNode(const std::shared_ptr<const INode>& node, const std::vector<std::string>& names) {
  if (!node || node->NodeKind() != 1) return {};
  // The first av_dict_set allocates the dictionary, so it stays null when no entry is written.
  AVDictionary* dictionary = nullptr;
  if (names.empty()) {
    node->ValuesForEachConst([&](const NvKey& key, const INode::Timed& timed) {
      if (IsDictionaryScalar(timed.value)) DictSet(&dictionary, KeyText(key), timed.value);
      return false;
    });
  } else {
    for (const std::string& name : names) {
      // Named keys do not pass through IsDictionaryScalar, so a key asked for by name can get an
      // entry where the walk over all children would skip it.
      const NvValue value = node->ValueGetConst(NvKey(std::string_view(name))).value;
      if (value.HasValue()) DictSet(&dictionary, name, value);
    }
  }
  return AVDictionaryPtr(dictionary);
}

// The node's order and its duplicates are kept.
std::vector<std::string> StringsFromNode(const std::shared_ptr<const INode>& node, std::string_view path) {
  std::vector<std::string> texts;
  for (const NvValue& value : ValuesAt(node, path))
    if (std::string text = value.ToString(std::string()); !text.empty()) texts.push_back(std::move(text));
  return texts;
}

std::vector<AVPixelFormat> PixelFormatsFromNode(const std::shared_ptr<const INode>& node, std::string_view path) {
  return FormatsAt<AVPixelFormat, av_get_pix_fmt>(node, path);
}

std::vector<AVSampleFormat> SampleFormatsFromNode(const std::shared_ptr<const INode>& node, std::string_view path) {
  return FormatsAt<AVSampleFormat, av_get_sample_fmt>(node, path);
}

// The fallback 0 fails the same test as a real zero: 48000, 0 and -1 leave only 48000.
std::vector<int> PositiveIntsFromNode(const std::shared_ptr<const INode>& node, std::string_view path) {
  std::vector<int> numbers;
  for (const NvValue& value : ValuesAt(node, path))
    if (const int number = value.ToInt32(0); number > 0) numbers.push_back(number);
  return numbers;
}

// The views point at the names in the object's own option table, so the set must not outlive that
// table. The object has to start with an AVClass pointer, as av_opt_next requires.
std::set<std::string_view> OptionNames(const void* object, int requiredFlags) {
  std::set<std::string_view> names;
  if (!object) return names;
  const AVOption* option = nullptr;
  while ((option = av_opt_next(object, option)))
    if ((option->flags & requiredFlags) == requiredFlags && option->type != AV_OPT_TYPE_CONST)
      names.insert(option->name);
  return names;
}

bool FilterOptionKeyKept(const std::set<std::string_view>& optionNames, bool knownOnly, std::string_view key,
                         const NvValue& value) {
  if (value.ToString(std::string()).empty()) return false;
  // The same arguments passed once with true and once with false are split in two, with no key in
  // both halves.
  return optionNames.contains(key) == knownOnly;
}

std::vector<std::string> ChannelLayoutsToStrings(const AVChannelLayout* layouts, int count) {
  std::vector<std::string> texts;
  // A layout without channels ends the list, so count may be an upper bound: stereo, 5.1 and a
  // zeroed entry with count 8 give two texts.
  for (int i = 0; layouts && i < count && layouts[i].nb_channels > 0; ++i) {
    char text[512] = {};
    av_channel_layout_describe(&layouts[i], text, sizeof(text));
    if (text[0]) texts.emplace_back(text);
  }
  return texts;
}

// A null source gives freshly allocated parameters, while a failed copy gives null. The copy has
// its own extradata and does not depend on the source afterwards.
AVCodecParamsPtr CodecParametersCopy(const AVCodecParameters* source) {
  AVCodecParamsPtr params = CodecParamsAlloc();
  if (params && source && avcodec_parameters_copy(params.get(), source) < 0) return {};
  return params;
}

AVCodecContextPtr DecoderContextByName(std::string_view name, const AVCodec** codec) {
  return ContextOf(avcodec_find_decoder_by_name(std::string(name).c_str()), codec);
}

AVCodecContextPtr DecoderContextById(AVCodecID id, const AVCodec** codec) {
  const AVCodec* found = avcodec_find_decoder(id);
  // With no decoder registered for the id, one that bears the codec's own name is tried.
  // avcodec_get_name returns a text for unknown ids too, so the lookup never gets null.
  if (!found) found = avcodec_find_decoder_by_name(avcodec_get_name(id));
  return ContextOf(found, codec);
}

AVCodecContextPtr EncoderContextByName(std::string_view name, const AVCodec** codec) {
  return ContextOf(avcodec_find_encoder_by_name(std::string(name).c_str()), codec);
}

AVCodecContextPtr EncoderContextById(AVCodecID id, const AVCodec** codec) {
  return ContextOf(avcodec_find_encoder(id), codec);
}

// avformat_free_context does not close the I/O context in pb; whoever opened that has to close it.
void FreeFormatContext(AVFormatContext** context) {
  avformat_free_context(*context);
  *context = nullptr;
}

AVFormatContextPtr FormatContextAlloc() {
  AvBaseEnsure();
  return AVFormatContextPtr(avformat_alloc_context());
}

AVPacketPtr PacketAlloc(int size, uint8_t* data) {
  AVPacketPtr packet(av_packet_alloc());
  if (!packet || size == 0) return packet;
  // FFmpeg takes over data only when av_packet_from_data succeeds. After a null result, or with
  // size 0, the bytes still belong to the caller.
  const int result = data ? av_packet_from_data(packet.get(), data, size) : av_new_packet(packet.get(), size);
  if (result < 0) return {};
  return packet;
}

AVPacketPtr PacketClone(const AVPacket* packet) { return AVPacketPtr(packet ? av_packet_clone(packet) : nullptr); }

// The context is configured but not initialised: swr_init has to run before swr_convert. When the
// options are refused FFmpeg frees the context, and the result is null.
SwrContextPtr SwrAlloc(const AVChannelLayout* outLayout, AVSampleFormat outFormat, int outRate,
                       const AVChannelLayout* inLayout, AVSampleFormat inFormat, int inRate) {
  SwrContext* context = nullptr;
  // FFmpeg only reads the layouts.
  swr_alloc_set_opts2(&context, const_cast<AVChannelLayout*>(outLayout), outFormat, outRate,
                      const_cast<AVChannelLayout*>(inLayout), inFormat, inRate, 0, nullptr);
  return SwrContextPtr(context);
}

std::pair<AVFormatInputPtr, std::error_code> InputOpen(const AVInputFormat* format, const std::optional<std::string>& url,
                                                       AVDictionary** options) {
  AvBaseEnsure();
  AVFormatContext* context = nullptr;
  // On failure FFmpeg frees the context and sets it to null, so an error comes with an empty
  // pointer. Entries it used are removed from options; the rest stay there for the caller to
  // inspect and free.
  const int result = avformat_open_input(&context, url ? url->c_str() : nullptr, format, options);
  return {AVFormatInputPtr(context), AVErrorCode(result)};
}

std::pair<AVFormatContextPtr, std::error_code> OutputContextAlloc(const AVOutputFormat* format,
                                                                  const std::optional<std::string>& fileName) {
  AvBaseEnsure();
  AVFormatContext* context = nullptr;
  // Without a format FFmpeg guesses one from the file name. The file itself is not opened here.
  const int result = avformat_alloc_output_context2(&context, format, nullptr, fileName ? fileName->c_str() : nullptr);
  return {AVFormatContextPtr(context), AVErrorCode(result)};
}

// The stream belongs to the context, so the pointer is valid only as long as that is. The sign is
// tested before the cast, since -1 as unsigned would be a huge index.
AVStream* StreamAt(const AVFormatContext* context, int index) {
  if (!context || index < 0 || static_cast<unsigned>(index) >= context->nb_streams) return nullptr;
  return context->streams[index];
}

AVStream* PacketStream(const AVFormatContext* context, const AVPacket* packet) {
  return packet ? StreamAt(context, packet->stream_index) : nullptr;
}

// The result suits the requiredFlags of OptionNames: a video decoder gives the decoding and video
// bits, and only options with both pass.
int CodecKindMask(const AVCodec* codec) {
  if (!codec) return -1;
  int mask = av_codec_is_encoder(codec) ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  switch (codec->type) {
    case AVMEDIA_TYPE_VIDEO: mask |= AV_OPT_FLAG_VIDEO_PARAM; break;
    case AVMEDIA_TYPE_AUDIO: mask |= AV_OPT_FLAG_AUDIO_PARAM; break;
    case AVMEDIA_TYPE_SUBTITLE: mask |= AV_OPT_FLAG_SUBTITLE_PARAM; break;
    default: break;
  }
  return mask;
}

}  // namespace nvkit::av_lib
