#include "WFFOutput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace corvane::writerffm {
namespace {
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);     // ERROR_DISK_FULL
constexpr HRESULT kPeerClosed = static_cast<HRESULT>(0x8007044C);   // ERROR_END_OF_MEDIA
constexpr HRESULT kRefused = static_cast<HRESULT>(0x800704C9);      // ERROR_CONNECTION_REFUSED

AVPixelFormat PixelFormatOf(eQvCC fcc) {
  switch (fcc) {
    case eQvCC_UYVY:
    case eQvCC_HDYC: return AV_PIX_FMT_UYVY422;
    case eQvCC_YUY2: return AV_PIX_FMT_YUYV422;
    case eQvCC_YVYU: return AV_PIX_FMT_YVYU422;
    case eQvCC_I420: return AV_PIX_FMT_YUV420P;
    case eQvCC_I422:
    case eQvCC_YV16: return AV_PIX_FMT_YUV422P;
    case eQvCC_NV12: return AV_PIX_FMT_NV12;
    case eQvCC_ARGB32: return AV_PIX_FMT_BGRA;
    case eQvCC_RGB32: return AV_PIX_FMT_BGR0;
    case eQvCC_RGB24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

// YV16 stores its Cr plane before its Cb plane.
bool CrFirst(eQvCC fcc) { return fcc == eQvCC_YV16; }

bool IsRgb(eQvCC fcc) { return fcc == eQvCC_ARGB32 || fcc == eQvCC_RGB32 || fcc == eQvCC_RGB24; }

AVRational RateOf(const VX_VID_PROPS& video) { return av_d2q(video.dblRate, 100000); }

// The picture format an encoder gets from a source of `source`.
AVPixelFormat EncoderPixelFormat(const AVCodec* codec, AVPixelFormat source) {
  const std::string name = codec->name;
  if (name == "libx264" || name == "libx265" || name == "mpeg2video") return AV_PIX_FMT_YUV420P;
  if (name == "prores_ks") return AV_PIX_FMT_YUV422P10LE;
  if (name == "dnxhd") return AV_PIX_FMT_YUV422P;
  return codec->pix_fmts ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 0, nullptr) : source;
}

// Encoders that code fields of an interlaced picture.
bool CodesInterlace(const AVCodec* codec) {
  const std::string name = codec->name;
  return name == "libx264" || name == "mpeg2video" || name == "prores_ks";
}

eWffInterlace InterlaceOfSource(const VX_VID_PROPS& video) {
  switch (video.eInterlace & 0xFF) {
    case eVxI_Field1First: return eWffInterlace::TopFirst;
    case eVxI_Field2First: return eWffInterlace::BottomFirst;
    default: return eWffInterlace::Progressive;
  }
}

AVSampleFormat SampleFormatOf(const VX_AUD_PROPS& audio) {
  if (audio.nBitsPerSample == -32) return AV_SAMPLE_FMT_FLT;
  if (audio.nBitsPerSample == 32) return AV_SAMPLE_FMT_S32;
  return AV_SAMPLE_FMT_S16;
}

}  // namespace

HRESULT WffResultOf(int averror) {
  if (averror >= 0) return S_OK;
  switch (averror) {
    case AVERROR(ENOSPC): return kDiskFull;
    case AVERROR(EPIPE):
    case AVERROR(ECONNRESET):
    case AVERROR(ECONNABORTED):
    case AVERROR(ENOTCONN):
    case AVERROR_EOF: return kPeerClosed;
    // A server that never took the connection is a failure, not the end of a stream.
    case AVERROR(ECONNREFUSED): return kRefused;
    case AVERROR(ENOMEM): return E_OUTOFMEMORY;
    case AVERROR(EINVAL): return E_INVALIDARG;
    case AVERROR(EACCES):
    case AVERROR(EPERM): return E_ACCESSDENIED;
    case AVERROR(ENOENT): return static_cast<HRESULT>(0x80070003);  // ERROR_PATH_NOT_FOUND
    default: return E_FAIL;
  }
}

// One encoder and its stream.
struct WffTrack {
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  void Release() { avcodec_free_context(&codec); }
};

// How the scaler reads a source picture.
enum class eWffScan {
  Whole,      // as one picture
  FieldWise,  // each field into the same field of the encoder's picture (interlaced into 4:2:0)
  Fields,     // each field a picture of its own (interlaced into a progressive encoder)
};

struct WffVideoTrack : WffTrack {
  SwsContext* sws = nullptr;
  AVFrame* picture = nullptr;
  AVPixelFormat sourcePixels = AV_PIX_FMT_NONE;
  bool bottomUp = false;
  bool crFirst = false;  // the source's second plane is Cr
  int sourceWidth = 0;
  int sourceHeight = 0;  // rows of a source picture (the coded size may differ)
  eWffInterlace sourceInterlace = eWffInterlace::Progressive;
  eWffScan scan = eWffScan::Whole;
  eWffInterlace interlace = eWffInterlace::Progressive;  // the encoder's field coding
  AVRational sourceRate{0, 1};
  AVRational countRate{0, 1};  // of the source pictures counted: its frames, or its fields
  int64_t sourceBase = 0;      // pictures coded before the source took its current format
  int64_t sourcePictures = 0;  // source pictures since then
  int64_t frames = 0;

  // Where the planes of a source picture of `rowBytes` a row begin, their rows' sizes, and the
  // bytes the picture takes: the planes follow each other.
  struct Layout {
    size_t offsets[4] = {};
    int strides[4] = {};
    size_t bytes = 0;
  };

  void Release() {
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&picture);
    WffTrack::Release();
  }

  Layout LayoutOf(LONG rowBytes) const {
    Layout l;
    const size_t rows = static_cast<size_t>(sourceHeight), chromaRows = (rows + 1) / 2;
    l.strides[0] = rowBytes;
    l.bytes = static_cast<size_t>(rowBytes) * rows;
    if (sourcePixels == AV_PIX_FMT_YUV420P) {
      l.offsets[1] = l.bytes;
      l.strides[1] = l.strides[2] = rowBytes / 2;
      l.offsets[2] = l.offsets[1] + static_cast<size_t>(l.strides[1]) * (rows / 2);
      l.bytes = l.offsets[2] + static_cast<size_t>(l.strides[2]) * chromaRows;
    } else if (sourcePixels == AV_PIX_FMT_YUV422P) {
      l.strides[1] = l.strides[2] = rowBytes / 2;
      l.offsets[1] = l.bytes;
      l.offsets[2] = l.offsets[1] + static_cast<size_t>(l.strides[1]) * rows;
      l.bytes = l.offsets[2] + static_cast<size_t>(l.strides[2]) * rows;
    } else if (sourcePixels == AV_PIX_FMT_NV12) {
      l.offsets[1] = l.bytes;
      l.strides[1] = rowBytes;
      l.bytes += static_cast<size_t>(rowBytes) * chromaRows;
    }
    return l;
  }

  // Whether the scaler reads pictures of this size, pixel format and rate (a picture without a rate
  // has the current one).
  bool Fits(const VX_VID_PROPS& video) const {
    return PixelFormatOf(video.fccType) == sourcePixels && CrFirst(video.fccType) == crFirst &&
           video.nWidth == sourceWidth &&
           (video.nHeight < 0 ? -int64_t{video.nHeight} : video.nHeight) == sourceHeight &&
           (video.dblRate <= 0 || av_cmp_q(RateOf(video), sourceRate) == 0);
  }
  // The same, and of the same scan.
  bool Reads(const VX_VID_PROPS& video) const { return Fits(video) && InterlaceOfSource(video) == sourceInterlace; }

  // An interlaced source into a progressive encoder of another size or rate gives a picture a field
  // (fields never woven into one picture); into an interlaced encoder with vertically subsampled
  // chroma each field is scaled into its own rows.
  eWffScan ScanOf(AVRational encoderRate) const {
    if (sourceInterlace == eWffInterlace::Progressive) return eWffScan::Whole;
    if (interlace == eWffInterlace::Progressive) {
      const bool same = sourceWidth == codec->width && sourceHeight == codec->height && av_cmp_q(sourceRate, encoderRate) == 0;
      return same ? eWffScan::Whole : eWffScan::Fields;
    }
    const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(codec->pix_fmt);
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(sourcePixels);
    return to && from && to->log2_chroma_h > from->log2_chroma_h ? eWffScan::FieldWise : eWffScan::Whole;
  }

  // Takes pictures of `source` from now on: the scaler converts them to the encoder's size and
  // pixel format, and their rate is counted against the encoder's.
  HRESULT SourceSet(const VX_VID_PROPS& source) {
    const AVPixelFormat pixels = PixelFormatOf(source.fccType);
    if (pixels == AV_PIX_FMT_NONE || source.nWidth <= 0 || source.nHeight == 0) return E_INVALIDARG;
    sourcePixels = pixels;
    crFirst = CrFirst(source.fccType);
    sourceWidth = source.nWidth;
    sourceHeight = source.nHeight < 0 ? -source.nHeight : source.nHeight;
    bottomUp = IsRgb(source.fccType) && source.nHeight > 0;
    sourceInterlace = InterlaceOfSource(source);
    const AVRational encoderRate = av_inv_q(codec->time_base);
    sourceRate = source.dblRate > 0 ? RateOf(source) : encoderRate;
    scan = ScanOf(encoderRate);
    countRate = scan == eWffScan::Fields ? av_mul_q(sourceRate, AVRational{2, 1}) : sourceRate;
    sourceBase = frames;
    sourcePictures = 0;
    const int fromHeight = scan != eWffScan::Whole ? sourceHeight / 2 : sourceHeight;
    const int toHeight = scan == eWffScan::FieldWise ? codec->height / 2 : codec->height;
    sws_freeContext(sws);
    sws = sws_getContext(sourceWidth, fromHeight, sourcePixels, codec->width, toHeight, codec->pix_fmt,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    return sws ? S_OK : E_OUTOFMEMORY;
  }

  // How many times the next source picture (a field, when fields are pictures) is coded: once at
  // the encoder's rate, else as often as it brings the encoder's picture count to the source's time
  // (0 drops it, 2 repeats it).
  int64_t CopiesOfNext() {
    ++sourcePictures;
    const int64_t due = sourceBase + av_rescale_q(sourcePictures, av_inv_q(countRate), codec->time_base);
    return std::max<int64_t>(0, due - frames);
  }

  // The source's fields in time order (0 the top one, of the even rows).
  std::array<int, 2> FieldOrder() const {
    return sourceInterlace == eWffInterlace::BottomFirst ? std::array<int, 2>{1, 0} : std::array<int, 2>{0, 1};
  }

  // Whether `bytes` hold a whole picture of `video` that the scaler can read: of the size and
  // format the track scales from, and rows long enough for its width.
  bool Takes(const VX_VID_PROPS& video, LONG bytes) const {
    if (!Fits(video) || video.nRowBytes <= 0 || bytes <= 0) return false;
    const Layout l = LayoutOf(video.nRowBytes);
    for (int plane = 0; plane < 4 && l.strides[plane] > 0; ++plane)
      if (l.strides[plane] < av_image_get_linesize(sourcePixels, sourceWidth, plane)) return false;
    return l.bytes <= static_cast<size_t>(bytes);
  }

  // The planes of a source picture, top row first, and their row steps.
  struct Planes {
    const uint8_t* data[4] = {};
    int strides[4] = {};

    // The rows of field `field` (0 the top one): every other row from the field's first.
    Planes Field(int field) const {
      Planes f;
      for (int p = 0; p < 4 && data[p]; ++p) {
        f.data[p] = data[p] + static_cast<ptrdiff_t>(strides[p]) * field;
        f.strides[p] = strides[p] * 2;
      }
      return f;
    }
  };

  Planes PlanesOf(const uint8_t* source, LONG rowBytes) const {
    const Layout l = LayoutOf(rowBytes);
    Planes p;
    p.data[0] = source;
    for (int plane = 0; plane < 4; ++plane) p.strides[plane] = l.strides[plane];
    for (int plane = 1; plane < 4; ++plane)
      if (l.strides[plane] > 0) p.data[plane] = source + l.offsets[plane];
    if (crFirst) std::swap(p.data[1], p.data[2]);
    if (bottomUp) {
      p.data[0] = source + static_cast<size_t>(rowBytes) * (sourceHeight - 1);
      p.strides[0] = -rowBytes;
    }
    return p;
  }

  // A buffer of its own for the next picture while the encoder still holds the last one. Each fill
  // writes the whole picture, so the last one's content is not copied (as av_frame_make_writable
  // does, reading a buffer that the encoder's threads go on to free).
  int PictureOwn() {
    if (av_frame_is_writable(picture)) return 0;
    AVFrame* fresh = av_frame_alloc();
    if (!fresh) return AVERROR(ENOMEM);
    fresh->format = picture->format;
    fresh->width = picture->width;
    fresh->height = picture->height;
    int error = av_frame_get_buffer(fresh, 0);
    if (error >= 0) error = av_frame_copy_props(fresh, picture);
    if (error >= 0) {
      av_frame_unref(picture);
      av_frame_move_ref(picture, fresh);
    }
    av_frame_free(&fresh);
    return error;
  }

  // The encoder's picture from a whole source picture (scan Whole or FieldWise).
  void PictureFill(const uint8_t* source, LONG rowBytes) {
    const Planes planes = PlanesOf(source, rowBytes);
    if (scan == eWffScan::Whole) {
      sws_scale(sws, planes.data, planes.strides, 0, sourceHeight, picture->data, picture->linesize);
      return;
    }
    for (int field = 0; field < 2; ++field) {
      const Planes in = planes.Field(field);
      uint8_t* out[4] = {};
      int outStride[4] = {};
      for (int p = 0; p < 4 && picture->data[p]; ++p) {
        out[p] = picture->data[p] + static_cast<ptrdiff_t>(picture->linesize[p]) * field;
        outStride[p] = picture->linesize[p] * 2;
      }
      sws_scale(sws, in.data, in.strides, 0, sourceHeight / 2, out, outStride);
    }
  }

  // The encoder's picture from field `field` of a source picture alone (scan Fields).
  void FieldPictureFill(const uint8_t* source, LONG rowBytes, int field) {
    const Planes in = PlanesOf(source, rowBytes).Field(field);
    sws_scale(sws, in.data, in.strides, 0, sourceHeight / 2, picture->data, picture->linesize);
  }
};

struct WffAudioTrack : WffTrack {
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* sound = nullptr;
  AVSampleFormat sourceSamples = AV_SAMPLE_FMT_NONE;
  int sourceChannels = 0;
  int sourceRate = 0;
  int64_t samples = 0;

  void Release() {
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_frame_free(&sound);
    WffTrack::Release();
  }

  // Whether the resampler reads sound of this format.
  bool Fits(const VX_AUD_PROPS& audio) const {
    return audio.nChannels == sourceChannels && audio.nSamplesPerSec == sourceRate && SampleFormatOf(audio) == sourceSamples;
  }

  // Resamples `count` interleaved samples of the source format (none: what the resampler still
  // holds) into the queue of samples in the encoder's format; a libav error code when that fails.
  int ConvertIntoQueue(const uint8_t* samples, int count) {
    const int room = swr_get_out_samples(swr, count);
    if (room <= 0) return room;
    uint8_t** converted = nullptr;
    int made = av_samples_alloc_array_and_samples(&converted, nullptr, codec->ch_layout.nb_channels, room,
                                                  codec->sample_fmt, 0);
    if (made < 0) return made;
    const uint8_t* in[1] = {samples};
    made = swr_convert(swr, converted, room, samples ? in : nullptr, samples ? count : 0);
    if (made > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), made) < made) made = AVERROR(ENOMEM);
    av_freep(&converted[0]);
    av_freep(&converted);
    return made;
  }

  // Samples coded, queued and held by the resampler, at the encoder's rate.
  int64_t Pending() const { return samples + av_audio_fifo_size(fifo) + (swr ? swr_get_delay(swr, codec->sample_rate) : 0); }

  // `count` samples of silence into the queue; a libav error code when that fails.
  int SilenceIntoQueue(int64_t count) {
    constexpr int kBlock = 4096;
    uint8_t** silence = nullptr;
    int made = av_samples_alloc_array_and_samples(&silence, nullptr, codec->ch_layout.nb_channels, kBlock,
                                                  codec->sample_fmt, 0);
    if (made < 0) return made;
    av_samples_set_silence(silence, 0, kBlock, codec->ch_layout.nb_channels, codec->sample_fmt);
    for (int64_t left = count; left > 0 && made >= 0; left -= kBlock) {
      const int block = static_cast<int>(std::min<int64_t>(left, kBlock));
      if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(silence), block) < block) made = AVERROR(ENOMEM);
    }
    av_freep(&silence[0]);
    av_freep(&silence);
    return made;
  }

  // Takes sound of `source` from now on, resampled to the encoder's channels, rate and sample
  // format; what the resampler held of the sound before goes first.
  int SourceSet(const VX_AUD_PROPS& source) {
    if (source.nChannels <= 0 || source.nSamplesPerSec <= 0) return AVERROR(EINVAL);
    if (swr) {
      const int flushed = ConvertIntoQueue(nullptr, 0);
      if (flushed < 0) return flushed;
      swr_free(&swr);
    }
    sourceSamples = SampleFormatOf(source);
    sourceChannels = source.nChannels;
    sourceRate = source.nSamplesPerSec;
    AVChannelLayout in{};
    av_channel_layout_default(&in, source.nChannels);
    const int made = swr_alloc_set_opts2(&swr, &codec->ch_layout, codec->sample_fmt, codec->sample_rate, &in,
                                         sourceSamples, sourceRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    return made < 0 ? made : swr_init(swr);
  }

  int FrameSize() const {
    const bool variable = codec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    return codec->frame_size > 0 && !variable ? codec->frame_size : 1024;
  }
};

struct WffChannelTracks {
  WffVideoTrack video;
  WffAudioTrack audio;
};

struct WffOutput::State {
  AVFormatContext* oc = nullptr;
  std::vector<WffChannelTracks> channels;
  AVPacket* packet = nullptr;
  HRESULT failure = S_OK;
  bool trailerDue = false;

  ~State() { Release(); }

  void Release() {
    for (WffChannelTracks& c : channels) {
      c.video.Release();
      c.audio.Release();
    }
    channels.clear();
    av_packet_free(&packet);
    if (oc) {
      if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
      avformat_free_context(oc);
      oc = nullptr;
    }
  }

  // Keeps the first failure.
  HRESULT Fail(HRESULT hr) {
    if (SUCCEEDED(failure) && FAILED(hr)) failure = hr;
    return hr;
  }
  HRESULT Check(int averror) { return averror < 0 ? Fail(WffResultOf(averror)) : S_OK; }

  // The destination's own error (a write that the buffer hid until it was flushed).
  HRESULT IoCheck() { return oc && oc->pb && oc->pb->error < 0 ? Check(oc->pb->error) : S_OK; }

  HRESULT Drain(WffTrack& track) {
    for (;;) {
      const int got = avcodec_receive_packet(track.codec, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return S_OK;
      if (got < 0) return Check(got);
      av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
      packet->stream_index = track.stream->index;
      const int written = av_interleaved_write_frame(oc, packet);
      if (written < 0) return Check(written);
      if (FAILED(IoCheck())) return failure;
    }
  }

  HRESULT Send(WffTrack& track, AVFrame* frame) {
    const HRESULT hr = Check(avcodec_send_frame(track.codec, frame));
    return FAILED(hr) ? hr : Drain(track);
  }

  // The track's picture coded `copies` times, each with the next picture time.
  HRESULT SendCopies(WffVideoTrack& t, int64_t copies) {
    t.picture->interlaced_frame = t.interlace != eWffInterlace::Progressive;
    t.picture->top_field_first = t.interlace == eWffInterlace::TopFirst;
    HRESULT hr = S_OK;
    for (; copies > 0 && SUCCEEDED(hr); --copies) {
      t.picture->pts = t.frames++;
      hr = Send(t, t.picture);
    }
    return hr;
  }

  HRESULT StreamAdd(WffTrack& track, const std::string& channel, const char* kind) {
    track.stream = avformat_new_stream(oc, nullptr);
    if (!track.stream) return E_OUTOFMEMORY;
    track.stream->time_base = track.codec->time_base;
    if (!channel.empty()) {
      const std::string title = channel + " " + kind;
      av_dict_set(&track.stream->metadata, "title", title.c_str(), 0);
    }
    return Check(avcodec_parameters_from_context(track.stream->codecpar, track.codec));
  }

  // Field coding: the asked one, or the source's; progressive where the encoder codes no fields.
  static void FieldsSetUp(WffVideoTrack& t, const WffParams& params, const VX_VID_PROPS& source, const AVCodec* codec) {
    AVCodecContext* video = t.codec;
    t.interlace = params.video.interlace == eWffInterlace::Auto ? InterlaceOfSource(source) : params.video.interlace;
    if (!CodesInterlace(codec)) t.interlace = eWffInterlace::Progressive;
    if (t.interlace != eWffInterlace::Progressive) {
      video->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
      video->field_order = t.interlace == eWffInterlace::TopFirst ? AV_FIELD_TT : AV_FIELD_BB;
    } else {
      video->field_order = AV_FIELD_PROGRESSIVE;
    }
  }

  HRESULT VideoOpen(WffVideoTrack& t, const WffParams& params, const VX_VID_PROPS& source, const std::string& channel) {
    const AVCodec* codec = avcodec_find_encoder_by_name(params.video.codec->encoder);
    if (!codec || PixelFormatOf(source.fccType) == AV_PIX_FMT_NONE || source.nWidth <= 0 || source.dblRate <= 0)
      return E_INVALIDARG;
    const int height = source.nHeight < 0 ? -source.nHeight : source.nHeight;
    AVCodecContext* video = t.codec = avcodec_alloc_context3(codec);
    if (!video) return E_OUTOFMEMORY;
    const AVRational rate = RateOf(source);
    const bool sized = params.video.width > 0 && params.video.height > 0;
    video->width = sized ? params.video.width : source.nWidth;
    video->height = sized ? params.video.height : height;
    video->time_base = av_inv_q(rate);
    video->framerate = rate;
    video->pix_fmt = EncoderPixelFormat(codec, PixelFormatOf(source.fccType));
    if (source.nAspectX > 0 && source.nAspectY > 0)
      video->sample_aspect_ratio =
          av_div_q(AVRational{source.nAspectX, source.nAspectY}, AVRational{video->width, video->height});
    if (const long long b = WffBitrate(params.video.bitrate)) video->bit_rate = b;
    // As many encoding threads as the encoder can use (libavcodec's default is one).
    video->thread_count = 0;
    if (params.video.gop > 0) video->gop_size = params.video.gop;
    if (!params.video.preset.empty()) av_opt_set(video->priv_data, "preset", params.video.preset.c_str(), 0);
    if (!params.video.tune.empty()) av_opt_set(video->priv_data, "tune", params.video.tune.c_str(), 0);
    if (!params.video.profile.empty()) av_opt_set(video->priv_data, "profile", params.video.profile.c_str(), 0);
    // libx265 prints its settings to the console unless told otherwise.
    if (std::string(codec->name) == "libx265") av_opt_set(video->priv_data, "x265-params", "log-level=error", 0);
    FieldsSetUp(t, params, source, codec);
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    HRESULT hr = Check(avcodec_open2(video, codec, nullptr));
    if (FAILED(hr) || FAILED(hr = StreamAdd(t, channel, "video"))) return hr;
    t.stream->avg_frame_rate = rate;
    t.picture = av_frame_alloc();
    if (!t.picture) return E_OUTOFMEMORY;
    t.picture->format = video->pix_fmt;
    t.picture->width = video->width;
    t.picture->height = video->height;
    if (FAILED(hr = Check(av_frame_get_buffer(t.picture, 0)))) return hr;
    return t.SourceSet(source);
  }

  HRESULT AudioOpen(WffAudioTrack& t, const WffParams& params, const VX_AUD_PROPS& source, const std::string& channel) {
    const AVCodec* codec = avcodec_find_encoder_by_name(params.audio.codec->encoder);
    if (!codec || source.nChannels <= 0 || source.nSamplesPerSec <= 0) return E_INVALIDARG;
    AVCodecContext* audio = t.codec = avcodec_alloc_context3(codec);
    if (!audio) return E_OUTOFMEMORY;
    int rate = params.audio.sampleRate > 0 ? params.audio.sampleRate : source.nSamplesPerSec;
    // FLV carries MP3 only at 44.1 kHz and its fractions.
    if (params.audio.sampleRate <= 0 && params.muxer == "flv" && std::string(codec->name) == "libmp3lame") rate = 44100;
    const int channels = params.audio.channels > 0 ? params.audio.channels : source.nChannels;
    audio->sample_rate = rate;
    av_channel_layout_default(&audio->ch_layout, channels);
    audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    audio->time_base = AVRational{1, rate};
    if (const long long b = WffBitrate(params.audio.bitrate)) audio->bit_rate = b;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    HRESULT hr = Check(avcodec_open2(audio, codec, nullptr));
    if (FAILED(hr) || FAILED(hr = StreamAdd(t, channel, "audio"))) return hr;
    t.fifo = av_audio_fifo_alloc(audio->sample_fmt, channels, 4096);
    t.sound = av_frame_alloc();
    if (!t.fifo || !t.sound) return E_OUTOFMEMORY;
    return Check(t.SourceSet(source));
  }

  // Encodes what the track's queue of samples holds in whole frames; with `last`, the rest too
  // (padded with silence where the encoder takes whole frames only).
  HRESULT AudioDrainQueue(WffAudioTrack& t, bool last) {
    const int size = t.FrameSize();
    const bool small = t.codec->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    while (av_audio_fifo_size(t.fifo) >= size || (last && av_audio_fifo_size(t.fifo) > 0)) {
      const int take = std::min(av_audio_fifo_size(t.fifo), size);
      AVFrame* sound = t.sound;
      av_frame_unref(sound);
      sound->nb_samples = take < size && !small ? size : take;
      sound->format = t.codec->sample_fmt;
      sound->sample_rate = t.codec->sample_rate;
      HRESULT hr = Check(av_channel_layout_copy(&sound->ch_layout, &t.codec->ch_layout));
      if (SUCCEEDED(hr)) hr = Check(av_frame_get_buffer(sound, 0));
      if (FAILED(hr)) return hr;
      av_samples_set_silence(sound->data, 0, sound->nb_samples, t.codec->ch_layout.nb_channels, t.codec->sample_fmt);
      if (av_audio_fifo_read(t.fifo, reinterpret_cast<void**>(sound->data), take) < take) return Fail(E_FAIL);
      sound->pts = t.samples;
      t.samples += sound->nb_samples;
      if (FAILED(hr = Send(t, sound))) return hr;
    }
    return S_OK;
  }

  static int64_t SoundMissing(const WffChannelTracks& c);

  WffChannelTracks* ChannelAt(size_t index) { return index < channels.size() ? &channels[index] : nullptr; }
  const WffChannelTracks* ChannelAt(size_t index) const {
    return index < channels.size() ? &channels[index] : nullptr;
  }
};

WffOutput::WffOutput() : m_state(std::make_unique<State>()) {}
WffOutput::~WffOutput() = default;

bool WffOutput::IsOpen() const { return m_state->oc != nullptr; }

bool WffOutput::HasAudio(size_t channel) const {
  const WffChannelTracks* c = m_state->ChannelAt(channel);
  return c && c->audio.codec;
}

HRESULT WffOutput::Open(const std::string& url, const WffParams& params, const VX_VID_PROPS& video,
                        const VX_AUD_PROPS& audio) {
  return Open(url, params, std::vector<WffChannelFormat>{{std::string(), video, audio}});
}

HRESULT WffOutput::Open(const std::string& url, const WffParams& params, const std::vector<WffChannelFormat>& channels) {
  State& s = *m_state;
  if (s.oc) return E_UNEXPECTED;
  if (channels.empty()) return E_INVALIDARG;
  s.failure = S_OK;  // a new output: what failed in the one before is not its failure
  s.trailerDue = false;
  HRESULT hr = s.Check(avformat_alloc_output_context2(&s.oc, nullptr, params.muxer.c_str(), url.c_str()));
  if (FAILED(hr)) return hr;
  s.packet = av_packet_alloc();
  if (!s.packet) return s.Fail(E_OUTOFMEMORY);
  s.channels.resize(channels.size());
  for (size_t i = 0; i < channels.size(); ++i) {
    const WffChannelFormat& c = channels[i];
    if (FAILED(hr = s.VideoOpen(s.channels[i].video, params, c.video, c.id))) return s.Fail(hr);
    if (c.audio.nChannels > 0 && FAILED(hr = s.AudioOpen(s.channels[i].audio, params, c.audio, c.id))) return s.Fail(hr);
  }
  for (const auto& [key, value] : params.metadata) av_dict_set(&s.oc->metadata, key.c_str(), value.c_str(), 0);
  if (!(s.oc->oformat->flags & AVFMT_NOFILE) && FAILED(hr = s.Check(avio_open(&s.oc->pb, url.c_str(), AVIO_FLAG_WRITE))))
    return hr;
  AVDictionary* options = nullptr;
  if (params.fragmented) av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  hr = s.Check(avformat_write_header(s.oc, &options));
  av_dict_free(&options);
  if (FAILED(hr)) return hr;
  s.trailerDue = true;
  return s.IoCheck();
}

bool WffOutput::VideoFits(size_t channel, const VX_VID_PROPS& video) const {
  const WffChannelTracks* c = m_state->ChannelAt(channel);
  return c && c->video.codec && c->video.Fits(video);
}

HRESULT WffOutput::VideoWrite(size_t channel, const uint8_t* picture, LONG bytes, const VX_VID_PROPS& video) {
  State& s = *m_state;
  WffChannelTracks* c = s.ChannelAt(channel);
  if (!s.oc || !c || !c->video.codec) return E_UNEXPECTED;
  if (FAILED(s.failure)) return s.failure;
  WffVideoTrack& t = c->video;
  if (!picture) return E_INVALIDARG;
  // A source that changed its format is converted to the encoder's.
  HRESULT hr = t.Reads(video) ? S_OK : t.SourceSet(video);
  if (FAILED(hr)) return hr;
  if (!t.Takes(video, bytes)) return E_INVALIDARG;
  if (t.scan != eWffScan::Fields) {
    const int64_t copies = t.CopiesOfNext();
    if (copies <= 0) return S_OK;
    if (FAILED(hr = s.Check(t.PictureOwn()))) return hr;
    t.PictureFill(picture, video.nRowBytes);
    return s.SendCopies(t, copies);
  }
  for (const int field : t.FieldOrder()) {
    const int64_t copies = t.CopiesOfNext();
    if (copies <= 0) continue;
    if (FAILED(hr = s.Check(t.PictureOwn()))) return hr;
    t.FieldPictureFill(picture, video.nRowBytes, field);
    if (FAILED(hr = s.SendCopies(t, copies))) return hr;
  }
  return S_OK;
}

HRESULT WffOutput::AudioWrite(size_t channel, const uint8_t* samples, LONG bytes, const VX_AUD_PROPS& audio) {
  State& s = *m_state;
  WffChannelTracks* c = s.ChannelAt(channel);
  if (!s.oc || !c) return E_UNEXPECTED;
  WffAudioTrack& t = c->audio;
  if (!t.codec || !samples || bytes <= 0) return S_FALSE;
  if (FAILED(s.failure)) return s.failure;
  // A source that changed its channels, rate or sample format is converted to the recording's.
  if (!t.Fits(audio) && FAILED(s.Check(t.SourceSet(audio)))) return s.failure;
  const int count = bytes / (av_get_bytes_per_sample(t.sourceSamples) * t.sourceChannels);
  if (FAILED(s.Check(t.ConvertIntoQueue(samples, count)))) return s.failure;
  return s.AudioDrainQueue(t, false);
}

// The samples the channel's sound lacks to reach its pictures' time (negative when it is ahead).
int64_t WffOutput::State::SoundMissing(const WffChannelTracks& c) {
  const int64_t due = av_rescale_q(c.video.frames, c.video.codec->time_base, AVRational{1, c.audio.codec->sample_rate});
  return due - c.audio.Pending();
}

double WffOutput::SoundBehind(size_t channel) const {
  const WffChannelTracks* c = m_state->ChannelAt(channel);
  if (!c || !c->audio.codec || !c->video.codec) return 0;
  return static_cast<double>(State::SoundMissing(*c)) / c->audio.codec->sample_rate;
}

HRESULT WffOutput::SilenceFill(size_t channel, double beyond) {
  State& s = *m_state;
  WffChannelTracks* c = s.ChannelAt(channel);
  if (!s.oc || !c || !c->audio.codec || !c->video.codec) return S_FALSE;
  if (FAILED(s.failure)) return s.failure;
  const int64_t missing = State::SoundMissing(*c) + std::llround(beyond * c->audio.codec->sample_rate);
  if (missing <= 0) return S_OK;
  if (FAILED(s.Check(c->audio.SilenceIntoQueue(missing)))) return s.failure;
  return s.AudioDrainQueue(c->audio, false);
}

HRESULT WffOutput::Finish() {
  State& s = *m_state;
  if (!s.oc) return s.failure;
  for (WffChannelTracks& c : s.channels) {
    if (SUCCEEDED(s.failure) && c.video.codec) s.Send(c.video, nullptr);
    if (SUCCEEDED(s.failure) && c.audio.codec) {
      s.AudioDrainQueue(c.audio, true);
      if (SUCCEEDED(s.failure)) s.Send(c.audio, nullptr);
    }
  }
  if (s.trailerDue) s.Check(av_write_trailer(s.oc));
  s.IoCheck();
  if (s.oc->pb && !(s.oc->oformat->flags & AVFMT_NOFILE)) s.Check(avio_closep(&s.oc->pb));
  const HRESULT result = s.failure;
  s.Release();
  return result;
}

int64_t WffOutput::Frames() const {
  int64_t frames = 0;
  for (const WffChannelTracks& c : m_state->channels) frames += c.video.frames;
  return frames;
}
int64_t WffOutput::Bytes() const { return m_state->oc && m_state->oc->pb ? avio_tell(m_state->oc->pb) : 0; }
double WffOutput::VideoSeconds() const {
  const State& s = *m_state;
  return !s.channels.empty() && s.channels[0].video.codec ? s.channels[0].video.frames * av_q2d(s.channels[0].video.codec->time_base) : 0.0;
}
double WffOutput::AudioSeconds() const {
  const State& s = *m_state;
  return !s.channels.empty() && s.channels[0].audio.codec
             ? static_cast<double>(s.channels[0].audio.samples) / s.channels[0].audio.codec->sample_rate
             : 0.0;
}

}  // namespace corvane::writerffm
