// What the codec library supports and where a time lies in an input: codecs by name, id and pixel
// format, their hardware configurations and listed layouts and rates, an encoder's fixed frame
// size, the printable codec name, the position of a time on an input's reference stream, and the
// FFmpeg device lists (always empty: no device is enumerated) with their URLs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/av_wrappers/av_base.h"
#include "src/av_wrappers/av_compat.h"

namespace nvkit {
struct NvAudioFormat;
struct NvVideoFormat;
}  // namespace nvkit

namespace nvkit::av_lib {

// One device of a device list: its name, description and media types (FFmpeg's AVMediaType values).
struct DeviceInfo {
  std::string name;
  std::string description;
  std::vector<int> media_types;
};

// The codec id of a descriptor name, else of a decoder or an encoder of that name; 0 when unknown.
AVCodecID CodecIdByName(std::string_view name);
// The codec of that name when it passes the pixel-format filter, else the codecs of the name's id
// that pass it (an absent format or -1 lets every codec pass).
std::vector<const AVCodec*> FindCodecs(std::string_view name, bool encoder, std::optional<int> pixelFormat = {});
std::vector<const AVCodec*> FindCodecsById(AVCodecID id, bool encoder, std::optional<int> pixelFormat = {});
// The codec's hardware configurations of the device type (and, when given, sharing a method bit).
std::vector<AVCodecHWConfig> CodecHwConfigs(const AVCodec* codec, AVHWDeviceType deviceType,
                                            std::optional<int> methods = {});
// The codec's list of pixel formats (empty when it lists none).
std::vector<AVPixelFormat> CodecPixelFormats(const AVCodec* codec);
// What an encoder supports, of the codec or else of the context's codec (empty when it lists none).
std::vector<int> CodecPixelFormats(const AVCodecContext* context, const AVCodec* codec);
std::vector<int> CodecSampleFormats(const AVCodecContext* context, const AVCodec* codec);
std::vector<int> CodecSampleRates(const AVCodecContext* context, const AVCodec* codec);
std::vector<AVChannelLayout> SupportedChannelLayouts(const AVCodecContext* context, const AVCodec* codec);
std::vector<AVRational> SupportedFrameRates(const AVCodecContext* context, const AVCodec* codec);
// FFmpeg 5.1 lists no colour ranges or spaces: always empty.
std::vector<int> SupportedColorRanges(const AVCodecContext* context, const AVCodec* codec);
std::vector<int> SupportedColorSpaces(const AVCodecContext* context, const AVCodec* codec);
// The context's frame size; 0 without a context or for a codec of variable frame size.
int EncoderFrameSize(const AVCodecContext* context);
std::string CodecName(const AVCodecParameters* params);
inline std::string CodecName(AVCodecID id) {
  AVCodecParameters params{};
  params.codec_id = id;
  return CodecName(&params);
}

// The stream whose time places the input (format_context::SeekStreamStart) and its start in that
// stream's time base; without such a stream -1 and the input's start in microseconds (0 unknown).
std::pair<int, int64_t> FormatContextReferenceStream(const AVFormatContext* context);
// A 100-ns time as a position on the input's reference stream, with the stream's index
// (microseconds when no stream places the input; {0, 0} without an input).
std::pair<int64_t, int> TimeToStreamTime(const AVFormatContext* context, int64_t time);
inline std::pair<int64_t, int> SeekTimestamp(const AVFormatContext* context, int64_t time) {
  return TimeToStreamTime(context, time);
}

std::vector<DeviceInfo> ListInputDevices(std::string_view formatName, int mediaType = -1);
std::vector<DeviceInfo> ListOutputDevices(std::string_view formatName);
inline std::vector<DeviceInfo> OutputDeviceSinks(std::string_view formatName) { return ListOutputDevices(formatName); }
// "format://device", with "video=" or "audio=" before the name for "dshow".
std::string DeviceUrl(std::string_view formatName, const DeviceInfo& device);
std::string JoinUrl(std::string_view scheme, std::string_view rest);

// Opens a decoder of the stream parameters: props "hw_device" (a device type name, the first decoder
// of the codec id that takes such a device is used), "av_codec_name" (the decoder, else the
// codec id's default) and "av_options" (decoder options over the threading defaults).
namespace decoder_context {
nvbase::NvResult<AVCodecContextPtr> Open(const AVCodecParameters* params, std::optional<AVRational> timeBase,
                                         const std::shared_ptr<const INode>& props);
}  // namespace decoder_context

// Opens the named encoder for a media format with the node's options over the threading defaults.
namespace encoder_context {
nvbase::NvResult<AVCodecContextPtr> Open(std::string_view name, const NvAudioFormat& format,
                                         const std::shared_ptr<const INode>& options);
nvbase::NvResult<AVCodecContextPtr> Open(std::string_view name, const NvVideoFormat& format,
                                         const std::shared_ptr<const INode>& options);
}  // namespace encoder_context

}  // namespace nvkit::av_lib
