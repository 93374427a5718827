#include "WFFOutput.h"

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

AVPixelFormat PixelFormatOf(eQvCC fcc) {
  switch (fcc) {
    case eQvCC_UYVY:
    case eQvCC_HDYC: return AV_PIX_FMT_UYVY422;
    case eQvCC_YUY2: return AV_PIX_FMT_YUYV422;
    case eQvCC_YVYU: return AV_PIX_FMT_YVYU422;
    case eQvCC_I420: return AV_PIX_FMT_YUV420P;
    case eQvCC_NV12: return AV_PIX_FMT_NV12;
    case eQvCC_ARGB32: return AV_PIX_FMT_BGRA;
    case eQvCC_RGB32: return AV_PIX_FMT_BGR0;
    case eQvCC_RGB24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

bool IsRgb(eQvCC fcc) { return fcc == eQvCC_ARGB32 || fcc == eQvCC_RGB32 || fcc == eQvCC_RGB24; }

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
    case AVERROR(ECONNREFUSED):
    case AVERROR(ECONNABORTED):
    case AVERROR(ENOTCONN):
    case AVERROR_EOF: return kPeerClosed;
    case AVERROR(ENOMEM): return E_OUTOFMEMORY;
    case AVERROR(EINVAL): return E_INVALIDARG;
    case AVERROR(EACCES):
    case AVERROR(EPERM): return E_ACCESSDENIED;
    case AVERROR(ENOENT): return static_cast<HRESULT>(0x80070003);  // ERROR_PATH_NOT_FOUND
    default: return E_FAIL;
  }
}

struct WffOutput::State {
  AVFormatContext* oc = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  AVPixelFormat sourcePixels = AV_PIX_FMT_NONE;
  bool bottomUp = false;
  bool fieldWise = false;  // interlaced into vertically subsampled chroma: each field on its own
  eWffInterlace interlace = eWffInterlace::Progressive;
  AVSampleFormat sourceSamples = AV_SAMPLE_FMT_NONE;
  int sourceChannels = 0;
  int sourceRate = 0;
  int64_t frames = 0;
  int64_t samples = 0;
  HRESULT failure = S_OK;
  bool trailerDue = false;

  ~State() { Release(); }

  void Release() {
    sws_freeContext(sws);
    sws = nullptr;
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_frame_free(&picture);
    av_frame_free(&sound);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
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

  HRESULT Drain(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
      const int got = avcodec_receive_packet(codec, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return S_OK;
      if (got < 0) return Check(got);
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int written = av_interleaved_write_frame(oc, packet);
      if (written < 0) return Check(written);
      if (FAILED(IoCheck())) return failure;
    }
  }

  HRESULT Send(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    const HRESULT hr = Check(avcodec_send_frame(codec, frame));
    return FAILED(hr) ? hr : Drain(codec, stream);
  }

  HRESULT VideoOpen(const WffParams& params, const VX_VID_PROPS& source) {
    const AVCodec* codec = avcodec_find_encoder_by_name(params.video.codec->encoder);
    sourcePixels = PixelFormatOf(source.fccType);
    if (!codec || sourcePixels == AV_PIX_FMT_NONE || source.nWidth <= 0 || source.dblRate <= 0) return E_INVALIDARG;
    const int height = source.nHeight < 0 ? -source.nHeight : source.nHeight;
    bottomUp = IsRgb(source.fccType) && source.nHeight > 0;
    video = avcodec_alloc_context3(codec);
    if (!video) return E_OUTOFMEMORY;
    const AVRational rate = av_d2q(source.dblRate, 100000);
    video->width = source.nWidth;
    video->height = height;
    video->time_base = av_inv_q(rate);
    video->framerate = rate;
    video->pix_fmt = EncoderPixelFormat(codec, sourcePixels);
    if (source.nAspectX > 0 && source.nAspectY > 0)
      video->sample_aspect_ratio =
          av_div_q(AVRational{source.nAspectX, source.nAspectY}, AVRational{video->width, video->height});
    if (const long long b = WffBitrate(params.video.bitrate)) video->bit_rate = b;
    if (params.video.gop > 0) video->gop_size = params.video.gop;
    if (!params.video.preset.empty()) av_opt_set(video->priv_data, "preset", params.video.preset.c_str(), 0);
    if (!params.video.profile.empty()) av_opt_set(video->priv_data, "profile", params.video.profile.c_str(), 0);
    interlace = params.video.interlace == eWffInterlace::Auto ? InterlaceOfSource(source) : params.video.interlace;
    if (!CodesInterlace(codec)) interlace = eWffInterlace::Progressive;
    if (interlace != eWffInterlace::Progressive) {
      video->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
      video->field_order = interlace == eWffInterlace::TopFirst ? AV_FIELD_TT : AV_FIELD_BB;
    } else {
      video->field_order = AV_FIELD_PROGRESSIVE;
    }
    const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(video->pix_fmt);
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(sourcePixels);
    fieldWise = interlace != eWffInterlace::Progressive && to && from && to->log2_chroma_h > from->log2_chroma_h;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    HRESULT hr = Check(avcodec_open2(video, codec, nullptr));
    if (FAILED(hr)) return hr;
    videoStream = avformat_new_stream(oc, nullptr);
    if (!videoStream) return E_OUTOFMEMORY;
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = rate;
    hr = Check(avcodec_parameters_from_context(videoStream->codecpar, video));
    if (FAILED(hr)) return hr;
    picture = av_frame_alloc();
    if (!picture) return E_OUTOFMEMORY;
    picture->format = video->pix_fmt;
    picture->width = video->width;
    picture->height = video->height;
    if (FAILED(hr = Check(av_frame_get_buffer(picture, 0)))) return hr;
    const int scaledHeight = fieldWise ? height / 2 : height;
    sws = sws_getContext(video->width, scaledHeight, sourcePixels, video->width, scaledHeight, video->pix_fmt,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    return sws ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT AudioOpen(const WffParams& params, const VX_AUD_PROPS& source) {
    const AVCodec* codec = avcodec_find_encoder_by_name(params.audio.codec->encoder);
    if (!codec || source.nChannels <= 0 || source.nSamplesPerSec <= 0) return E_INVALIDARG;
    audio = avcodec_alloc_context3(codec);
    if (!audio) return E_OUTOFMEMORY;
    sourceSamples = SampleFormatOf(source);
    sourceChannels = source.nChannels;
    sourceRate = source.nSamplesPerSec;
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
    if (FAILED(hr)) return hr;
    audioStream = avformat_new_stream(oc, nullptr);
    if (!audioStream) return E_OUTOFMEMORY;
    audioStream->time_base = audio->time_base;
    if (FAILED(hr = Check(avcodec_parameters_from_context(audioStream->codecpar, audio)))) return hr;
    AVChannelLayout in{};
    av_channel_layout_default(&in, source.nChannels);
    const int made = swr_alloc_set_opts2(&swr, &audio->ch_layout, audio->sample_fmt, rate, &in, sourceSamples,
                                         source.nSamplesPerSec, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (made < 0 || FAILED(hr = Check(swr_init(swr)))) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    fifo = av_audio_fifo_alloc(audio->sample_fmt, channels, 4096);
    sound = av_frame_alloc();
    return fifo && sound ? S_OK : E_OUTOFMEMORY;
  }

  int AudioFrameSize() const {
    const bool variable = audio->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    return audio->frame_size > 0 && !variable ? audio->frame_size : 1024;
  }

  // Encodes what the queue of samples holds in whole frames; with `last`, the rest too (padded
  // with silence where the encoder takes whole frames only).
  HRESULT AudioDrainQueue(bool last) {
    const int size = AudioFrameSize();
    while (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0)) {
      const int available = av_audio_fifo_size(fifo);
      const bool small = audio->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      const int take = std::min(available, size);
      av_frame_unref(sound);
      sound->nb_samples = take < size && !small ? size : take;
      sound->format = audio->sample_fmt;
      sound->sample_rate = audio->sample_rate;
      HRESULT hr = Check(av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout));
      if (SUCCEEDED(hr)) hr = Check(av_frame_get_buffer(sound, 0));
      if (FAILED(hr)) return hr;
      av_samples_set_silence(sound->data, 0, sound->nb_samples, audio->ch_layout.nb_channels, audio->sample_fmt);
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), take) < take) return Fail(E_FAIL);
      sound->pts = samples;
      samples += sound->nb_samples;
      if (FAILED(hr = Send(audio, audioStream, sound))) return hr;
    }
    return S_OK;
  }

  void PictureFill(const uint8_t* source, LONG rowBytes) {
    const int height = video->height;
    const uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
    int strides[4] = {rowBytes, 0, 0, 0};
    if (sourcePixels == AV_PIX_FMT_YUV420P) {
      planes[1] = source + static_cast<size_t>(rowBytes) * height;
      strides[1] = rowBytes / 2;
      planes[2] = planes[1] + static_cast<size_t>(strides[1]) * (height / 2);
      strides[2] = rowBytes / 2;
    } else if (sourcePixels == AV_PIX_FMT_NV12) {
      planes[1] = source + static_cast<size_t>(rowBytes) * height;
      strides[1] = rowBytes;
    }
    if (bottomUp) {
      planes[0] = source + static_cast<size_t>(rowBytes) * (height - 1);
      strides[0] = -rowBytes;
    }
    if (!fieldWise) {
      sws_scale(sws, planes, strides, 0, height, picture->data, picture->linesize);
      return;
    }
    for (int field = 0; field < 2; ++field) {
      const uint8_t* in[4] = {planes[0] + static_cast<ptrdiff_t>(strides[0]) * field, nullptr, nullptr, nullptr};
      const int inStride[4] = {strides[0] * 2, 0, 0, 0};
      uint8_t* out[4] = {};
      int outStride[4] = {};
      for (int p = 0; p < 4 && picture->data[p]; ++p) {
        out[p] = picture->data[p] + static_cast<ptrdiff_t>(picture->linesize[p]) * field;
        outStride[p] = picture->linesize[p] * 2;
      }
      sws_scale(sws, in, inStride, 0, height / 2, out, outStride);
    }
  }
};

WffOutput::WffOutput() : m_state(std::make_unique<State>()) {}
WffOutput::~WffOutput() = default;

bool WffOutput::IsOpen() const { return m_state->oc != nullptr; }

HRESULT WffOutput::Open(const std::string& url, const WffParams& params, const VX_VID_PROPS& video,
                        const VX_AUD_PROPS& audio) {
  State& s = *m_state;
  if (s.oc) return E_UNEXPECTED;
  HRESULT hr = s.Check(avformat_alloc_output_context2(&s.oc, nullptr, params.muxer.c_str(), url.c_str()));
  if (FAILED(hr)) return hr;
  s.packet = av_packet_alloc();
  if (!s.packet) return s.Fail(E_OUTOFMEMORY);
  if (FAILED(hr = s.VideoOpen(params, video))) return s.Fail(hr);
  if (audio.nChannels > 0 && FAILED(hr = s.AudioOpen(params, audio))) return s.Fail(hr);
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

HRESULT WffOutput::VideoWrite(const uint8_t* picture, LONG rowBytes, const VX_VID_PROPS& video) {
  State& s = *m_state;
  if (!s.oc || !s.video) return E_UNEXPECTED;
  if (FAILED(s.failure)) return s.failure;
  if (!picture || rowBytes == 0) return E_INVALIDARG;
  HRESULT hr = s.Check(av_frame_make_writable(s.picture));
  if (FAILED(hr)) return hr;
  s.PictureFill(picture, rowBytes);
  s.picture->pts = s.frames++;
  s.picture->interlaced_frame = s.interlace != eWffInterlace::Progressive;
  s.picture->top_field_first = s.interlace == eWffInterlace::TopFirst;
  (void)video;
  return s.Send(s.video, s.videoStream, s.picture);
}

HRESULT WffOutput::AudioWrite(const uint8_t* samples, LONG bytes, const VX_AUD_PROPS& audio) {
  State& s = *m_state;
  if (!s.oc) return E_UNEXPECTED;
  if (!s.audio || !samples || bytes <= 0) return S_FALSE;
  if (FAILED(s.failure)) return s.failure;
  const int frameBytes = av_get_bytes_per_sample(s.sourceSamples) * s.sourceChannels;
  const int count = bytes / frameBytes;
  if (audio.nChannels != s.sourceChannels || audio.nSamplesPerSec != s.sourceRate) return E_INVALIDARG;
  const int room = swr_get_out_samples(s.swr, count);
  uint8_t** converted = nullptr;
  HRESULT hr = s.Check(av_samples_alloc_array_and_samples(&converted, nullptr, s.audio->ch_layout.nb_channels, room,
                                                          s.audio->sample_fmt, 0));
  if (FAILED(hr)) return hr;
  const uint8_t* in[1] = {samples};
  const int made = swr_convert(s.swr, converted, room, in, count);
  if (made > 0) av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(converted), made);
  av_freep(&converted[0]);
  av_freep(&converted);
  if (made < 0) return s.Check(made);
  return s.AudioDrainQueue(false);
}

HRESULT WffOutput::Finish() {
  State& s = *m_state;
  if (!s.oc) return s.failure;
  if (SUCCEEDED(s.failure) && s.video) s.Send(s.video, s.videoStream, nullptr);
  if (SUCCEEDED(s.failure) && s.audio) {
    s.AudioDrainQueue(true);
    if (SUCCEEDED(s.failure)) s.Send(s.audio, s.audioStream, nullptr);
  }
  if (s.trailerDue) s.Check(av_write_trailer(s.oc));
  s.IoCheck();
  if (s.oc->pb && !(s.oc->oformat->flags & AVFMT_NOFILE)) s.Check(avio_closep(&s.oc->pb));
  const HRESULT result = s.failure;
  s.Release();
  return result;
}

int64_t WffOutput::Frames() const { return m_state->frames; }
int64_t WffOutput::Bytes() const {
  return m_state->oc && m_state->oc->pb ? avio_tell(m_state->oc->pb) : 0;
}
double WffOutput::VideoSeconds() const {
  return m_state->video ? m_state->frames * av_q2d(m_state->video->time_base) : 0.0;
}
double WffOutput::AudioSeconds() const {
  return m_state->audio ? static_cast<double>(m_state->samples) / m_state->audio->sample_rate : 0.0;
}

}  // namespace corvane::writerffm
