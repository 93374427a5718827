// The media units over FFmpeg objects: lookups of frames, pixel formats, sample formats and channel
// layouts in the framework's terms with the scaler and resampler set-up (av_xobject_lookups), the
// ownership of FFmpeg objects and the zero-copy buffers between units and FFmpeg
// (av_xobject_buffers), formats from and to stream parameters (av_xobject_formats), the unit parts
// of frames, packets and subtitles (av_xobject_parts), the wrap and unwrap of whole units
// (av_xobject_wrap), hardware device and frames contexts (av_xobject_hardware) and the texts of
// FFmpeg values (av_xobject_texts).
// Other pieces' names are the inline aliases at the end of each group.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/media/DataRef.h"
#include "nvkit/media/Format.h"
#include "nvkit/media/MediaObjects.h"
#include "src/av_wrappers/av_base.h"
#include "src/av_wrappers/av_compat.h"

struct AVFilterContext;
struct AVSubtitle;
struct AVSubtitleRect;

namespace nvkit::av_lib {

// ---- lookups ----

// Audio when samples, channels and rate are all above 0; Data for a size of 0 or less; else Video;
// None for null.
NvObjectType FrameMediaType(const AVFrame* frame);
int FrameChannelsPerPlane(const AVFrame* frame);
bool FrameSameImage(const AVFrame* a, const AVFrame* b);

// The bits with the media bits (0xF00) replaced by the type's (Data for any but audio, video and
// subtitles).
int32_t MediaTypeBits(AVMediaType type, int32_t bits);
int32_t CodecParamsMediaTypeBits(const AVCodecParameters* params, int32_t bits);
// The media bit of parameters complete enough to open a codec for; 0 otherwise.
int32_t CodecParamsValidMediaType(const AVCodecParameters* params);
int32_t StreamMediaTypeBits(const AVFormatContext* context, const AVPacket* packet);

// (2^log2_chroma_w, 2^log2_chroma_h); (0, 0) for an unknown format.
std::pair<int, int> PixFmtChromaDivisors(int pixelFormat);
std::pair<AVPixelFormat, const AVPixFmtDescriptor*> PixFmtByName(const std::optional<std::string>& name);
bool PixFmtHasAlpha(const std::optional<std::string>& name);
bool PixFmtIsHardware(const std::optional<std::string>& name);
bool PixFmtIsHardware(int pixelFormat);
bool PixFmtHasAlpha(int pixelFormat);
std::string PixFmtName(int pixelFormat);
// -1 for null or an unnamed format.
int VideoFormatPixFmt(const NvVideoFormat* format);
std::optional<AVPixelFormat> HwFramesPixFmt(const NvVideoFormat* format);

int AudioFormatSampleFmt(const NvAudioFormat* format);
int AudioFormatPlanesCount(const NvAudioFormat& format);
// The layout of the text, else the default one of the channel count; false when neither gives one.
bool AudioFormatChannelLayout(const NvAudioFormat& format, AVChannelLayout* layout);
AVChannelLayoutPtr MakeChannelLayout(const NvAudioFormat* format);
std::string ChannelLayoutText(const AVChannelLayout* layout);
std::string AudioFormatLayoutText(const NvAudioFormat* format);

// A scaler context made with the options FFmpeg's own set-up takes (initialised when asked; its
// failure frees the context and is returned in "av_error").
nvbase::NvResult<SwsContextPtr> SwsContextCreate(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                                                 bool initialise, int64_t flags, int threads);
struct ScaleContext {
  SwsContextPtr context;
  bool field_mode = false;  // scales single fields: both heights halved
};
nvbase::NvResult<ScaleContext> CreateScaleContext(const NvVideoFormat& source, const NvVideoFormat* destination,
                                                  bool fieldMode, int64_t flags, int threads);
std::error_code CreateResampleContext(SwrContextPtr* context, const NvAudioFormat* source,
                                      const NvAudioFormat* destination);
nvbase::NvResult<SwrContextPtr> CreateResampleContextResult(const NvAudioFormat* source,
                                                            const NvAudioFormat* destination);

inline nvbase::NvResult<ScaleContext> SwsContextForFormats(const NvVideoFormat& source, const NvVideoFormat* request,
                                                           bool fieldMode, int64_t flags, int threads) {
  return CreateScaleContext(source, request, fieldMode, flags, threads);
}
inline int PixelFormatOf(const NvVideoFormat* format) { return VideoFormatPixFmt(format); }
inline int SampleFormatOf(const NvAudioFormat* format) { return AudioFormatSampleFmt(format); }
inline bool IsHwPixelFormat(int pixelFormat) { return PixFmtIsHardware(pixelFormat); }
inline std::pair<int, int> ChromaDivisors(int pixelFormat) { return PixFmtChromaDivisors(pixelFormat); }
inline int32_t MediaTypeToObjectType(AVMediaType type, int32_t bits) { return MediaTypeBits(type, bits); }
inline std::string AudioLayoutText(const NvAudioFormat* format) { return AudioFormatLayoutText(format); }

// ---- ownership and zero-copy buffers ----

using NvMargins = NvRect;

// The uncropped view of a frame's first four planes.
struct FrameImageSnapshot {
  struct Buffer {
    size_t size = 0;
    const uint8_t* data = nullptr;
  };
  Buffer buffers[4];
  int linesize[4] = {};
  uint8_t* data[4] = {};
  int width = 0;
  int height = 0;
};
using FrameImageSnapshotPtr = std::unique_ptr<FrameImageSnapshot>;

// A new buffer holding a copy of the bytes (zeros without them); null when FFmpeg has no memory.
AVBufferRefPtr AVBufferAlloc(size_t size, const uint8_t* bytes);
// The framework's hold of the buffer's bytes (one FFmpeg reference); empty for a null or empty buffer.
NvDataRef DataRefFromAVBuffer(const AVBufferRef* buffer);
// A buffer over the reference's bytes that keeps a copy of its owner until FFmpeg lets go; FFmpeg
// sees a read-only buffer as not writable and copies before writing. Null for an empty reference.
AVBufferRefPtr AVBufferFromDataRef(const NvDataRef& reference);
AVBufferRefPtr AVBufferFromDataRefReadOnly(const NvDataRef& reference);
// A buffer owning memory of FFmpeg's image allocator (freed with av_free).
AVBufferRefPtr AVBufferCreateForImage(uint8_t* data, size_t size);

AVFramePtr AVFrameAlloc();
AVFramePtr AVFrameClone(const AVFrame* frame);
AVFramePtr AVFrameCloneWritable(const AVFrame* frame);
nvbase::NvResult<AVFramePtr> FrameCrop(AVFramePtr frame, const NvMargins& margins, int flags);
nvbase::NvResult<AVFramePtr> FrameCloneCropped(const AVFrame* frame, const NvMargins& margins, int flags);
// Crops in place; the snapshot restores the uncropped view (empty when nothing was cut).
nvbase::NvResult<FrameImageSnapshotPtr> FrameCropWithSnapshot(AVFrame* frame, const NvMargins& margins, int flags);
bool FrameSnapshotMatches(const FrameImageSnapshot& snapshot, const AVFrame* frame);
bool FrameSnapshotRestore(const FrameImageSnapshot& snapshot, AVFrame* frame);
// A frame that owns its picture (one buffer over all planes, 64-byte aligned); null when FFmpeg has
// no memory; an empty frame without a format.
AVFramePtr AllocVideoFrame(const NvVideoFormat* format);
// A frame for the audio format; with a sample count its samples are the frame's own buffers (freed
// with it); with none and 8 or more channels a zeroed channel-pointer array for the caller's memory.
// Null without a format or when FFmpeg has no memory.
AVFramePtr AllocAudioFrame(const NvAudioFormat* format, int samples);
// The plane's pointer and the frame's buffer holding it (not referenced anew); nulls when none.
std::pair<uint8_t*, AVBufferRef*> FrameAudioPlaneRef(const AVFrame* frame, int index);

inline AVFramePtr VideoFrameAlloc(const NvVideoFormat* format) { return AllocVideoFrame(format); }
inline nvbase::NvResult<AVFramePtr> AVFrameCropClone(const AVFrame* frame, const NvMargins& margins, int flags) {
  return FrameCloneCropped(frame, margins, flags);
}
inline nvbase::NvResult<FrameImageSnapshotPtr> AVFrameCropInPlace(AVFrame* frame, const NvMargins& margins, int flags) {
  return FrameCropWithSnapshot(frame, margins, flags);
}
inline bool AVFrameViewRestore(const FrameImageSnapshot& snapshot, AVFrame* frame) {
  return FrameSnapshotRestore(snapshot, frame);
}

// ---- formats and stream parameters ----

// The codec part of parameters; the coded side data comes from the stream when one is given
// (FFmpeg 5.1 keeps it there).
NvCodecInfo CodecInfoFromParams(const AVCodecParameters* params, const AVStream* stream = nullptr);
NvAudioFormat AudioFormatFromParams(const AVCodecParameters* params, const AVStream* stream = nullptr);
NvVideoFormat VideoFormatFromParams(const AVCodecParameters* params, std::optional<AVRational> rate,
                                    const AVStream* stream = nullptr);
// One part by the codec type (video at 25/1 without a rate); no part for other types.
NvFormat FormatFromParams(const AVCodecParameters* params, std::optional<AVRational> rate = {},
                          const AVStream* stream = nullptr);
NvVideoFormat VideoFormatFromCodecContext(const AVCodecContext* context, std::optional<AVRational> rate);
NvFormat FormatFromCodecContext(const AVCodecContext* context, std::optional<AVRational> rate = {});
NvAudioFormat AudioFormatFromBufferSink(const AVFilterContext* sink);
NvVideoFormat VideoFormatFromBufferSink(const AVFilterContext* sink);
NvFormat FormatFromBufferSink(const AVFilterContext* sink);
NvAudioFormat AudioFormatFromFrame(const AVFrame* frame);
NvVideoFormat VideoFormatFromFrame(const AVFrame* frame, std::optional<AVRational> rate = {});
NvFormat FormatFromFrame(const AVFrame* frame, std::optional<AVRational> rate = {});
// Points the format's hardware part at the frames context (else the device, else nothing); true
// when the format changed.
bool VideoFormatSetHwFrames(NvVideoFormat* format, const AVBufferRef* frames, const AVBufferRef* device);
// Parameters for an encoder or a multiplexer; null without a known codec or a usable layout.
AVCodecParamsPtr CodecParamsFromFormat(const NvFormat& format);
NvStreamInfo StreamInfoFromStream(const AVStream* stream);
NvProgram ProgramFromAVProgram(const AVProgram* program);
std::vector<int32_t> ProgramStreamIndexes(const AVFormatContext* context, int number);
AVRational StreamFrameRate(const AVStream* stream);
// The four-character code of video parameters whose tag is not the codec id.
std::optional<std::string> CodecTagText(const AVCodecParameters* params);
std::shared_ptr<std::vector<uint8_t>> MakeSharedBytes(size_t size, const uint8_t* bytes, size_t capacity = 0);

inline NvVideoFormat VideoFormatFromAVFrame(const AVFrame* frame, std::optional<AVRational> rate = {}) {
  return VideoFormatFromFrame(frame, rate);
}
inline NvAudioFormat AudioFormatFromAVFrame(const AVFrame* frame) { return AudioFormatFromFrame(frame); }
inline NvFormat FormatFromAVFrame(const AVFrame* frame, std::optional<AVRational> rate = {}) {
  return FormatFromFrame(frame, rate);
}
inline NvVideoFormat VideoFormatFromSink(const AVFilterContext* sink) { return VideoFormatFromBufferSink(sink); }
inline NvAudioFormat AudioFormatFromSink(const AVFilterContext* sink) { return AudioFormatFromBufferSink(sink); }
inline AVCodecParamsPtr CodecParametersFromFormat(const NvFormat& format) { return CodecParamsFromFormat(format); }

// ---- hardware contexts ----

// A hardware device context of the type (FFmpeg's device name, the options node's values as
// FFmpeg options); FFmpeg's failure as its "av_error" code.
nvbase::NvResult<AVBufferRefPtr> HwDeviceContextCreate(AVHWDeviceType type, const std::string& device,
                                                       const std::shared_ptr<const INode>& options, int32_t flags);
// A frames context on the device, initialised for the format when the format is not empty;
// NotInitialized without a device.
nvbase::NvResult<AVBufferRefPtr> HwFramesContextAlloc(const AVBufferRef* device, const NvVideoFormat* format);
// Fills what the frames context leaves unset from the format (hardware and software pixel formats,
// else the device's first valid ones; the size) and initialises it; InBlankState for an empty slot.
std::error_code HwFramesContextInit(AVBufferRef* frames, const NvVideoFormat* format);
// A frames context for the format on a new device of its hardware part's type; InvalidArgument for
// a format without a hardware part.
nvbase::NvResult<std::shared_ptr<HWFramesContext>> HwFramesForFormat(const NvVideoFormat& format);
// The frames context the format's hardware part holds; empty without one.
std::shared_ptr<HWFramesContext> HwFramesOfFormat(const NvVideoFormat* format);
bool IsHwDeviceContext(const AVBufferRef* buffer);
bool IsHwFramesContext(const AVBufferRef* buffer);
// FFmpeg's device type of the name; none for an absent or unknown name.
AVHWDeviceType HwDeviceTypeByName(const std::optional<std::string>& name);
// FFmpeg's name of the type; empty for an unknown one.
std::string HwDeviceTypeName(AVHWDeviceType type);
// The device types this FFmpeg supports, in its order.
std::vector<AVHWDeviceType> HwDeviceTypes();
// The type of the frames context's device; none when a link is missing.
AVHWDeviceType HwFramesDeviceType(const AVBufferRef* frames);

// ---- unit parts ----

using NvTimecode = Timecode;
enum class SideDataMode : int { kAdd = 0, kReplace = 1, kKeep = 2 };

NvTime TimeFromFrame(const AVFrame* frame, AVRational timeBase, const NvTime::Segment& segment,
                     std::optional<AVRational> target = {});
NvTime TimeFromPacket(const AVPacket* packet, AVRational timeBase, const NvTime::Segment& segment);
NvTime TimeFromSubtitle(const AVSubtitle* subtitle, AVRational timeBase, const NvTime::Segment& segment);
// Writes the record's times into the packet; the time base they are now in.
AVRational PacketTimesFromTime(AVPacket* packet, const NvTime& time, std::optional<AVRational> target = {});
std::vector<NvPlaneA> AudioPlanesFromFrame(const AVFrame* frame);
std::vector<NvPlaneV> VideoPlanesFromFrame(const AVFrame* frame);
std::vector<NvFrameSideData> FrameSideDataFromFrame(const AVFrame* frame, bool copy);
std::vector<NvSideData> SideDataFromPacket(const AVPacket* packet, bool copy);
int FrameSideDataToFrame(AVFrame* frame, const std::vector<NvFrameSideData>& items, SideDataMode mode);
int SideDataToPacket(AVPacket* packet, const std::vector<NvSideData>& items, SideDataMode mode);
NvTimecode TimecodeFromSmpte(AVRational rate, uint32_t word, bool preventDrop, bool skipField);
// The timecodes of S12M side data appended to `list`, the whole list then moved into the result;
// nothing (and `list` untouched) for fewer than 16 bytes.
std::vector<NvTimecode> TimecodesFromSideData(AVRational rate, const NvDataRef& bytes, std::vector<NvTimecode>& list,
                                              bool preventDrop, bool skipField);
NvDataRef S12mPayloadFromTimecodes(AVRational rate, const std::vector<NvTimecode>& timecodes);
NvFrameSideData FrameTimecodeSideData(AVRational rate, const std::vector<NvTimecode>& timecodes);
NvSideData PacketTimecodeSideData(AVRational rate, const std::vector<NvTimecode>& timecodes);
// Reference size: the picture the boxes are given as fractions of (pixels when not at least 1x1).
NvSubtitle SubtitleFromAVSubtitle(const AVSubtitle* subtitle, std::pair<int, int> referenceSize);
std::optional<NvSubtitle::Rect> SubtitleRectFromAVSubtitleRect(const AVSubtitleRect* rect,
                                                                std::pair<int, int> referenceSize);

// ---- texts ----

std::string DictionaryText(const AVDictionary* dictionary, const char* keyValue = ":", const char* items = ",");
std::string DictionaryTextOpt(AVDictionary* const* dictionary, const char* keyValue = ":", const char* items = ",");
std::string FramePtsText(const AVFrame* frame, AVRational timeBase);
std::string RationalText(const AVRational* rational, bool onlyComplete);
inline std::string AVDictionaryToText(const AVDictionary* dictionary, const char* keyValue, const char* items) {
  return DictionaryText(dictionary, keyValue, items);
}

// ---- units ----

// What an unwrap gives: the FFmpeg object (null when the unit has none to give) and the time base of
// its timestamps.
struct UnwrappedFrame {
  AVFramePtr frame;
  AVRational time_base{0, 0};
};
struct UnwrappedPacket {
  AVPacketPtr packet;
  AVRational time_base{0, 0};
};

namespace frame {
// A frame unit over the frame's own planes and side data (no copy): the frame stays alive as long as
// the unit or any holder of its entries. The unit takes the source's format and identity while the
// source's format fits the frame, else a format built from the frame (traced at level 6). Timecodes
// of S12M side data go into the time record when the format has a frame rate; the frame's metadata
// replaces the caller's props by a copy holding its entries, and the props become the unit's own.
nvbase::NvResult<std::shared_ptr<IMediaFrame>> Wrap(AVFramePtr frame, const IMediaUnit* source, AVRational timeBase,
                                                    const NvTime::Segment& segment = {},
                                                    std::shared_ptr<INode>* props = nullptr);
// An FFmpeg frame of the unit and the time base of its timestamps (also its `time_base`): a new
// reference to the wrapped frame when the unit holds one, else buffers over the unit's memory; its
// pts and duration from the time record (0/0 without one: the wrapped frame's are kept), or the
// override (100 ns) with the record's duration in 100 ns, rescaled to the target when given; the
// record's timecodes and the unit's side data replacing the frame's; the video format's field order
// and colour fields where it sets them. A null frame, no error, for an empty, end-of-stream or
// format-less unit, and for planes the format has no part for.
nvbase::NvResult<UnwrappedFrame> Unwrap(const std::shared_ptr<const IMediaFrame>& unit,
                                        std::optional<int64_t> time = {}, std::optional<AVRational> target = {});
}  // namespace frame

namespace packet {
// A packet unit over the packet's payload and side data (no copy). NullPointer without a source (the
// packet is then left with the caller), InvalidArgument without a packet; the props become the
// unit's own.
nvbase::NvResult<std::shared_ptr<IMediaPacket>> Wrap(AVPacketPtr&& packet, const IMediaUnit* source,
                                                     AVRational timeBase, const NvTime::Segment& segment = {},
                                                     std::shared_ptr<INode>* props = nullptr);
// An FFmpeg packet of the unit (a new reference to the wrapped packet, else a padded copy of the
// payload) and the time base of its timestamps (also its `time_base`): the time record's (100 ns
// without one), rescaled to the target when given; the record's timecodes and the unit's side data.
// A null packet, no error, for an empty or end-of-stream unit and for one without payload.
nvbase::NvResult<UnwrappedPacket> Unwrap(const std::shared_ptr<const IMediaPacket>& unit,
                                         std::optional<AVRational> target = {});
}  // namespace packet

namespace subtitle {
// A subtitle unit of the source's stream; NullPointer without a source; the props become the unit's
// own.
nvbase::NvResult<std::shared_ptr<IMediaFrame>> Wrap(const AVSubtitle& subtitle, const IMediaUnit* source,
                                                    AVRational timeBase, std::pair<int, int> referenceSize,
                                                    const NvTime::Segment& segment = {},
                                                    std::shared_ptr<INode>* props = nullptr);
}  // namespace subtitle

}  // namespace nvkit::av_lib

namespace nvkit::NvRational {
// The rational as FFmpeg's (inverted when asked); the default when unset or both parts negative.
AVRational ToAVRational(const std::optional<nvutils::Rational>& rational, bool inverse, AVRational fallback);
inline AVRational ValueOr(const std::optional<nvutils::Rational>& rational, bool inverse, AVRational fallback) {
  return ToAVRational(rational, inverse, fallback);
}
// The rational when valid, else the 100-ns time base.
AVRational OrTimeBase(const std::optional<nvutils::Rational>& rational);
}  // namespace nvkit::NvRational
