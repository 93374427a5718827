// The FFmpeg headers the framework's wrappers use, and the few accessors that stand in for what
// Debian's FFmpeg 5.1 spells differently or lacks: interlace flags as interlaced_frame and
// top_field_first, a frame's duration as pkt_duration, coded side data on the stream (codec
// parameters carry none), and the codec's own lists in place of a supported-configuration query
// (5.1 lists no colour ranges or spaces); and the filter graphs' buffer ends, which in 5.1 carry no
// colour fields.
#pragma once
#include <cstddef>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

struct AVBufferSrcParameters;

namespace nvkit::av_lib::compat {

// The "buffer" source of 5.1 has no "colorspace" or "range" option: no terms are written for them
// (the colour fields travel on the frames). Values below 0 are unset.
inline const char* BufferSrcColorArgs(int /*space*/, int /*range*/) { return ""; }
// AVBufferSrcParameters of 5.1 has no colour fields: nothing is set.
inline void BufferSrcParamsColorSet(AVBufferSrcParameters*, int /*space*/, int /*range*/) {}
// "buffersink" of 5.1 has no "color_spaces" or "color_ranges" lists: colour conversion comes from
// the scale filter's options instead.
inline constexpr bool kBufferSinkColorLists = false;

inline bool FrameInterlaced(const AVFrame* frame) { return frame && frame->interlaced_frame != 0; }
inline bool FrameTopFieldFirst(const AVFrame* frame) { return frame && frame->top_field_first != 0; }
inline void FrameInterlaceSet(AVFrame* frame, bool interlaced, bool topFirst) {
  frame->interlaced_frame = interlaced ? 1 : 0;
  frame->top_field_first = topFirst ? 1 : 0;
}

inline int64_t FrameDuration(const AVFrame* frame) { return frame ? frame->pkt_duration : 0; }
inline void FrameDurationSet(AVFrame* frame, int64_t duration) { frame->pkt_duration = duration; }

// The stream's coded side data (items and count); none without a stream.
inline std::pair<const AVPacketSideData*, int> StreamCodedSideData(const AVStream* stream) {
  if (!stream || !stream->side_data || stream->nb_side_data <= 0) return {nullptr, 0};
  return {stream->side_data, stream->nb_side_data};
}
// What codec parameters of 5.1 lack: a frame rate (0/0) and coded side data (none).
inline AVRational CodecParamsFrameRate(const AVCodecParameters*) { return {0, 0}; }
inline int CodecParamsCodedSideDataCount(const AVCodecParameters*) { return 0; }

// The codec's channel layouts, ended by a layout of 0 channels; null when it lists none.
inline const AVChannelLayout* CodecChannelLayouts(const AVCodecContext* context, const AVCodec* codec) {
  if (!codec && context) codec = context->codec;
  return codec ? codec->ch_layouts : nullptr;
}
// The codec's frame rates, ended by 0/0; null when it lists none.
inline const AVRational* CodecFrameRates(const AVCodecContext* context, const AVCodec* codec) {
  if (!codec && context) codec = context->codec;
  return codec ? codec->supported_framerates : nullptr;
}
// The codec's pixel formats, sample formats (ended by -1) and sample rates (ended by 0); null when
// it lists none.
inline const AVPixelFormat* CodecPixFmts(const AVCodecContext* context, const AVCodec* codec) {
  if (!codec && context) codec = context->codec;
  return codec ? codec->pix_fmts : nullptr;
}
inline const AVSampleFormat* CodecSampleFmts(const AVCodecContext* context, const AVCodec* codec) {
  if (!codec && context) codec = context->codec;
  return codec ? codec->sample_fmts : nullptr;
}
inline const int* CodecSampleRates(const AVCodecContext* context, const AVCodec* codec) {
  if (!codec && context) codec = context->codec;
  return codec ? codec->supported_samplerates : nullptr;
}

}  // namespace nvkit::av_lib::compat
