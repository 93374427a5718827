/*
 * Turns uncompressed pictures and sound into packets for a Windows Media stream through FFmpeg.
 * MakeEncoder looks up the codec by the stream's media type and returns a video or an audio
 * encoder. Open must succeed before Encode or Layout, and Drain comes last to push out what is
 * still buffered. Video goes through a bit budget, a scaler and the codec; audio goes through a
 * resampler into a FIFO that is cut into codec-sized frames. Both hand finished packets to the
 * caller's callback through Receive. DefaultInputType builds an input type for a stream that these
 * encoders accept.
 */
#include "WMEncoders.h"

#include <climits>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace corvane::wmf {

namespace {
// These deleters let unique_ptr own FFmpeg objects. Where FFmpeg wants a pointer to the pointer,
// it gets the address of the functor's own parameter, so the null it writes back lands in that
// local copy only.
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// The returned pointer points into the type's own format block, so it is valid only as long as
// that block is. The size is checked before the cast; pbFormat itself is not, so a type with a
// large enough cbFormat must have a real block. Null means that there is no usable video header.
const BITMAPINFOHEADER* BitmapOf(const AM_MEDIA_TYPE& type) {
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2) && type.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  return nullptr;
}

// The duration of one picture in 100 ns units, or 0 when the type carries no readable video
// header. The header's own value may also be 0, so callers need a fallback for both.
REFERENCE_TIME FrameTimeOf(const AM_MEDIA_TYPE& type) {
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2) && type.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->AvgTimePerFrame;
  return 0;
}

// Confirms only the base structure. A caller that wants the longer extensible form has to check
// cbFormat again, as SoundOf does.
const WAVEFORMATEX* WaveOf(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// Drains every packet the encoder has ready into `out`, in the encoder's time base.
HRESULT Receive(AVCodecContext* codec, const StreamEncoder::Packets& out) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return E_OUTOFMEMORY;
  for (;;) {
    const int ret = avcodec_receive_packet(codec, packet.get());
    // EAGAIN means that the codec wants more input first, and EOF that it has given its last
    // packet after a null frame. Both are the normal end of this loop, not failures.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return S_OK;
    if (ret < 0) return E_FAIL;
    out(packet.get());
    // The same packet object is reused on each round, so the callback has to copy or reference the
    // data if it needs it after returning.
    av_packet_unref(packet.get());
  }
}

// ---- video ----

// What a stream of a bit rate may have sent by a time: the rate over the time since its first
// picture, with its buffer window as slack. An encoder that cannot code a picture small enough
// (wmv2 codes a large picture above the rate even at its coarsest quantizer) leaves out the
// pictures that would go beyond it; players show the last one for longer.
class RateBudget {
 public:
  // The slack is the bits that the rate yields in one window: 1,000,000 bit/s with a window of 0
  // uses 3000 ms and gives 3,000,000 bits.
  void Set(int64_t bitrate, DWORD windowMs) {
    m_bitrate = bitrate;
    m_slackBits = bitrate * (windowMs ? windowMs : kDefaultWindowMs) / 1000;
  }
  // Whether a picture at `time` (100 ns) is within the budget; the first one always is.
  bool Allows(QWORD time) {
    // A time before the first picture starts a new budget. This also keeps the unsigned
    // subtraction below from wrapping around.
    if (!m_started || time < m_first) {
      m_started = true;
      m_first = time;
      m_spentBits = 0;
      return true;
    }
    // At 1,000,000 bit/s with 3,000,000 bits of slack, a picture 2 s after the first (20,000,000
    // units, 2000 ms) may go ahead while no more than 5,000,000 bits are spent. The test looks at
    // what earlier packets cost, since the size of the coming one is not known yet, so a single
    // picture can still overshoot and later ones pay for it.
    const int64_t allowed = m_slackBits + static_cast<int64_t>((time - m_first) / 10000) * m_bitrate / 1000;
    return m_bitrate <= 0 || m_spentBits <= allowed;
  }
  void Spend(int bytes) { m_spentBits += int64_t{bytes} * 8; }

 private:
  static constexpr DWORD kDefaultWindowMs = 3000;
  int64_t m_bitrate = 0, m_slackBits = 0, m_spentBits = 0;
  bool m_started = false;
  QWORD m_first = 0;
};

// The layout of one uncompressed picture of the input.
struct PictureFormat {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  bool bottomUp = false;
  int rowBytes = 0;  // of the first plane
};

// Failure is reported through `format` staying AV_PIX_FMT_NONE. An unknown subtype still leaves
// width and height filled in, so callers must test the format and not the size.
PictureFormat PictureOf(const AM_MEDIA_TYPE& type) {
  PictureFormat p;
  const BITMAPINFOHEADER* bmi = BitmapOf(type);
  if (!bmi || bmi->biWidth <= 0 || bmi->biHeight == 0) return p;
  p.width = bmi->biWidth;
  // The sign of the height gives the row order for the RGB formats alone; the YUV branches ignore
  // it and are read top-down.
  p.height = std::abs(bmi->biHeight);
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_UYVY)) {
    p.format = AV_PIX_FMT_UYVY422;
    p.rowBytes = p.width * 2;
  } else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_YUY2)) {
    p.format = AV_PIX_FMT_YUYV422;
    p.rowBytes = p.width * 2;
  } else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_I420) || IsEqualGUID(type.subtype, MEDIASUBTYPE_IYUV)) {
    p.format = AV_PIX_FMT_YUV420P;
    p.rowBytes = p.width;
  } else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB24)) {
    // Windows stores RGB pixels in memory as blue, green, red, which FFmpeg calls BGR.
    p.format = AV_PIX_FMT_BGR24;
    // RGB rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 +
    // 3) & ~3 = 16.
    p.rowBytes = (p.width * 3 + 3) & ~3;
    p.bottomUp = bmi->biHeight > 0;
  } else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB32)) {
    p.format = AV_PIX_FMT_BGRA;
    p.rowBytes = p.width * 4;
    p.bottomUp = bmi->biHeight > 0;
  }
  return p;
}

// Bytes of one picture of the format.
size_t PictureSize(const PictureFormat& p) {
  // Chroma planes are half the size in both directions, rounded up. 720x576 gives 414720 + 2 * 360
  // * 288 = 622080 bytes. PlanesOf places the planes with the same arithmetic, so the two must
  // change together; Encode relies on this size as its bounds check.
  if (p.format == AV_PIX_FMT_YUV420P) return size_t(p.width) * p.height + 2 * size_t((p.width + 1) / 2) * ((p.height + 1) / 2);
  return size_t(p.rowBytes) * p.height;
}

// The encoder's rate control holds the bit rate over the stream's buffer window: the rate as its
// most, the window as its buffer, and the quantizer choices that spend the fewest bits (trellis
// quantization, macroblock modes by rate and distortion) when the coarsest quantizer is reached.
void RateControlSet(AVCodecContext* c, DWORD windowMs) {
  // The same fallback as RateBudget uses, so that the codec's buffer and the picture-dropping
  // budget describe the same window.
  const int64_t window = windowMs ? windowMs : 3000;
  // Reads bit_rate, so the caller has to set that first, and has to call this before avcodec_open2
  // for the settings to take effect.
  c->rc_max_rate = c->bit_rate;
  c->rc_buffer_size = static_cast<int>(std::min<int64_t>(INT_MAX, c->bit_rate * window / 1000));
  c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
  c->trellis = 1;
  c->mb_decision = FF_MB_DECISION_RD;
}

// Codes one picture per Encode call. Pictures beyond the budget are dropped before any scaling
// work, and the packets that come out are charged to that budget.
class VideoEncoder final : public StreamEncoder {
 public:
  VideoEncoder(const CodecEntry& codec, const CWMStreamConfig& stream) : m_codec(codec), m_stream(stream) {}

  bool IsVideo() const override { return true; }

  HRESULT Accepts(const AM_MEDIA_TYPE& input) const override {
    if (!IsEqualGUID(input.majortype, MEDIATYPE_Video)) return NS_E_INVALID_INPUT_FORMAT;
    return PictureOf(input).format == AV_PIX_FMT_NONE ? NS_E_INVALID_INPUT_FORMAT : S_OK;
  }

  HRESULT Open(const AM_MEDIA_TYPE& input) override {
    m_input = PictureOf(input);
    if (m_input.format == AV_PIX_FMT_NONE) return NS_E_INVALID_INPUT_FORMAT;
    const AVCodec* codec = avcodec_find_encoder_by_name(m_codec.encoder);
    if (!codec) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
    // The configured stream type decides the output size and frame time; the input type only fills
    // in what it leaves open. The scaler bridges any difference in size.
    const BITMAPINFOHEADER* out = BitmapOf(m_stream.MediaType());
    const int width = out && out->biWidth > 0 ? out->biWidth : m_input.width;
    const int height = out && out->biHeight != 0 ? std::abs(out->biHeight) : m_input.height;
    REFERENCE_TIME frameTime = FrameTimeOf(m_stream.MediaType());
    if (frameTime <= 0) frameTime = FrameTimeOf(input);
    // The last resort is 400000 units of 100 ns, which is 40 ms or 25 pictures per second. A
    // positive value is required because Encode divides by it.
    if (frameTime <= 0) frameTime = 400000;
    m_frameTime = frameTime;
    m_context.reset(avcodec_alloc_context3(codec));
    if (!m_context) return E_OUTOFMEMORY;
    AVCodecContext* c = m_context.get();
    // 4:2:0 chroma covers two pixels each way, so odd sizes are rounded up to even: 719 becomes
    // 720, and 720 stays.
    c->width = (width + 1) & ~1;
    c->height = (height + 1) & ~1;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame time, so pts values are picture numbers; 400000 becomes 1/25.
    c->time_base = av_d2q(double(frameTime) / 1e7, 1001000);
    c->framerate = av_inv_q(c->time_base);
    DWORD bitrate = m_stream.Bitrate();
    if (!bitrate && IsEqualGUID(m_stream.MediaType().formattype, FORMAT_VideoInfo))
      bitrate = reinterpret_cast<const VIDEOINFOHEADER*>(m_stream.MediaType().pbFormat)->dwBitRate;
    c->bit_rate = bitrate ? bitrate : 512000;
    RateControlSet(c, m_stream.BufferWindowMs());
    m_budget.Set(c->bit_rate, m_stream.BufferWindowMs());
    const LONGLONG spacing = m_stream.KeyFrameSpacing();
    // Converts the key frame distance from time to pictures: 80,000,000 / 400,000 = 200. The
    // minimum of 1 covers a spacing shorter than one picture.
    c->gop_size = spacing > 0 ? std::max<int>(1, static_cast<int>(spacing / frameTime)) : 250;
    if (avcodec_open2(c, codec, nullptr) < 0) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
    m_frame.reset(av_frame_alloc());
    if (!m_frame) return E_OUTOFMEMORY;
    m_frame->format = c->pix_fmt;
    m_frame->width = c->width;
    m_frame->height = c->height;
    if (av_frame_get_buffer(m_frame.get(), 0) < 0) return E_OUTOFMEMORY;
    m_scale.reset(sws_getContext(m_input.width, m_input.height, m_input.format, c->width, c->height, c->pix_fmt,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_scale) return NS_E_INVALID_INPUT_FORMAT;
    // Taken after avcodec_open2, because opening the codec is what fills in the extradata and
    // final settings that the container header needs.
    m_parameters.reset(avcodec_parameters_alloc());
    if (!m_parameters || avcodec_parameters_from_context(m_parameters.get(), c) < 0) return E_OUTOFMEMORY;
    return S_OK;
  }

  HRESULT Encode(const BYTE* data, DWORD size, QWORD time, bool, const Packets& out) override {
    if (size < PictureSize(m_input)) return NS_E_INVALID_INPUT_FORMAT;
    // A dropped picture is a success without packets. Its number goes unused, so the next coded
    // picture keeps its proper time.
    if (!m_budget.Allows(time)) return S_OK;
    // The codec may still hold a reference to the frame's buffer from the previous call; this
    // gives the frame a buffer of its own before sws_scale writes into it.
    if (av_frame_make_writable(m_frame.get()) < 0) return E_OUTOFMEMORY;
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    PlanesOf(data, planes, strides);
    sws_scale(m_scale.get(), planes, strides, 0, m_input.height, m_frame->data, m_frame->linesize);
    // Rounds to the nearest picture number: with a frame time of 400000, time 1,210,000 gives
    // (1,210,000 + 200,000) / 400,000 = 3.
    int64_t pts = (static_cast<int64_t>(time) + m_frameTime / 2) / m_frameTime;
    // Two close pictures can round to the same number, and the codec needs rising pts. If the last
    // was 3 and this is 3 again, it becomes 4.
    if (m_started && pts <= m_lastPts) pts = m_lastPts + 1;
    m_started = true;
    m_lastPts = pts;
    m_frame->pts = pts;
    if (avcodec_send_frame(m_context.get(), m_frame.get()) < 0) return E_FAIL;
    return Receive(m_context.get(), Counted(out));
  }

  HRESULT Drain(const Packets& out) override {
    if (!m_context) return S_OK;
    // A null frame tells the codec that the input has ended, so that it releases the packets it
    // held back. It takes no further pictures after that.
    avcodec_send_frame(m_context.get(), nullptr);
    return Receive(m_context.get(), Counted(out));
  }

  // Needs a successful Open. The parameters stay owned by the encoder, so the result must not be
  // used after it is destroyed.
  MuxStream Layout() const override {
    MuxStream s;
    s.parameters = m_parameters.get();
    s.timeBaseNum = m_context->time_base.num;
    s.timeBaseDen = m_context->time_base.den;
    return s;
  }

 private:
  // The planes of one input picture; a bottom-up picture is read from its last row upwards.
  void PlanesOf(const BYTE* data, const uint8_t* planes[4], int strides[4]) const {
    if (m_input.format == AV_PIX_FMT_YUV420P) {
      const size_t luma = size_t(m_input.width) * m_input.height;
      const size_t chroma = size_t((m_input.width + 1) / 2) * ((m_input.height + 1) / 2);
      planes[0] = data;
      planes[1] = data + luma;
      planes[2] = data + luma + chroma;
      strides[0] = m_input.width;
      strides[1] = strides[2] = (m_input.width + 1) / 2;
      return;
    }
    if (m_input.bottomUp) {
      // The top row is the last one in memory. Starting there with a negative stride makes
      // sws_scale walk backwards through the buffer, which flips the picture without a copy.
      planes[0] = data + size_t(m_input.rowBytes) * (m_input.height - 1);
      strides[0] = -m_input.rowBytes;
    } else {
      planes[0] = data;
      strides[0] = m_input.rowBytes;
    }
  }

  // `out`, with each packet's bytes spent from the budget.
  Packets Counted(const Packets& out) {
    // Captures `out` by reference, so the result may be used only while the caller's callback is
    // alive; Encode and Drain pass it straight to Receive.
    return [this, &out](AVPacket* packet) {
      m_budget.Spend(packet->size);
      out(packet);
    };
  }

  struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
  };
  // Both are references, not copies: the codec entry and the stream configuration must outlive the
  // encoder.
  const CodecEntry& m_codec;
  const CWMStreamConfig& m_stream;
  PictureFormat m_input;
  REFERENCE_TIME m_frameTime = 400000;
  CodecPtr m_context;
  FramePtr m_frame;
  std::unique_ptr<SwsContext, SwsFree> m_scale;
  std::unique_ptr<AVCodecParameters, ParametersFree> m_parameters;
  bool m_started = false;
  int64_t m_lastPts = 0;
  RateBudget m_budget;
};

// ---- audio ----

// The sample format of an uncompressed input, and the bytes of one sample of one channel.
struct SoundFormat {
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int channels = 0, rate = 0, containerBytes = 0;
};

// As with PictureOf, callers judge the result by `format` alone; other fields may be set even when
// the sound is refused.
SoundFormat SoundOf(const AM_MEDIA_TYPE& type) {
  SoundFormat s;
  const WAVEFORMATEX* wfx = WaveOf(type);
  if (!wfx || wfx->nChannels == 0 || wfx->nChannels > 32 || wfx->nSamplesPerSec == 0) return s;
  bool isFloat = wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // WaveOf has checked for the short structure only, so the longer one is confirmed before
    // SubFormat is read.
    if (type.cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return s;
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
    if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
      isFloat = true;
    else if (!IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
      return s;
  } else if (wfx->wFormatTag != WAVE_FORMAT_PCM && !isFloat) {
    return s;
  }
  s.channels = wfx->nChannels;
  s.rate = static_cast<int>(wfx->nSamplesPerSec);
  // The sample size comes from the block size and not from wBitsPerSample. Stereo with a block of
  // 6 bytes gives 3, while 24-bit samples stored in 4 bytes give 4 and are read as 32-bit. A block
  // smaller than the channel count gives 0 and falls to the default case.
  s.containerBytes = wfx->nBlockAlign / wfx->nChannels;
  switch (s.containerBytes) {
    case 1: s.format = isFloat ? AV_SAMPLE_FMT_NONE : AV_SAMPLE_FMT_U8; break;
    case 2: s.format = isFloat ? AV_SAMPLE_FMT_NONE : AV_SAMPLE_FMT_S16; break;
    case 3: s.format = isFloat ? AV_SAMPLE_FMT_NONE : AV_SAMPLE_FMT_S32; break;  // widened on the way in
    case 4: s.format = isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32; break;
    default: break;
  }
  return s;
}

// Input blocks can have any length, while the codec wants fixed frames, so the FIFO sits between
// them and a call to Encode may yield no packet or several.
class AudioEncoder final : public StreamEncoder {
 public:
  AudioEncoder(const CodecEntry& codec, const CWMStreamConfig& stream) : m_codec(codec), m_stream(stream) {}

  bool IsVideo() const override { return false; }

  HRESULT Accepts(const AM_MEDIA_TYPE& input) const override {
    if (!IsEqualGUID(input.majortype, MEDIATYPE_Audio)) return NS_E_INVALID_INPUT_FORMAT;
    return SoundOf(input).format == AV_SAMPLE_FMT_NONE ? NS_E_INVALID_INPUT_FORMAT : S_OK;
  }

  HRESULT Open(const AM_MEDIA_TYPE& input) override {
    m_input = SoundOf(input);
    if (m_input.format == AV_SAMPLE_FMT_NONE) return NS_E_INVALID_INPUT_FORMAT;
    const AVCodec* codec = avcodec_find_encoder_by_name(m_codec.encoder);
    if (!codec) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    const WAVEFORMATEX* out = WaveOf(m_stream.MediaType());
    m_context.reset(avcodec_alloc_context3(codec));
    if (!m_context) return E_OUTOFMEMORY;
    AVCodecContext* c = m_context.get();
    c->sample_rate = out && out->nSamplesPerSec ? static_cast<int>(out->nSamplesPerSec) : m_input.rate;
    // Without a channel count in the stream type, input with more than two channels is mixed down
    // to stereo by the resampler.
    av_channel_layout_default(&c->ch_layout, out && out->nChannels ? out->nChannels : std::min(m_input.channels, 2));
    // Planar float keeps each channel in its own buffer, which is why the FIFO and the conversion
    // buffers are arrays of pointers.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // The wave header counts bytes per second and the codec bits: 16000 becomes 128000.
    c->bit_rate = out && out->nAvgBytesPerSec ? int64_t(out->nAvgBytesPerSec) * 8 : m_stream.Bitrate();
    // One tick is one sample, so m_nextPts advances by the number of samples in a frame.
    c->time_base = AVRational{1, c->sample_rate};
    if (avcodec_open2(c, codec, nullptr) < 0) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, m_input.channels);
    SwrContext* swr = nullptr;
    const int ret = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout,
                                        m_input.format, m_input.rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    // Ownership is taken before the error check, so the early return below frees the resampler
    // too.
    m_resample.reset(swr);
    if (ret < 0 || swr_init(swr) < 0) return NS_E_INVALID_INPUT_FORMAT;
    m_fifo.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, c->frame_size * 2));
    m_frame.reset(av_frame_alloc());
    if (!m_fifo || !m_frame) return E_OUTOFMEMORY;
    m_parameters.reset(avcodec_parameters_alloc());
    if (!m_parameters || avcodec_parameters_from_context(m_parameters.get(), c) < 0) return E_OUTOFMEMORY;
    return S_OK;
  }

  HRESULT Encode(const BYTE* data, DWORD size, QWORD time, bool discontinuity, const Packets& out) override {
    // Counts samples per channel: 4096 bytes of 16-bit stereo are 4096 / (2 * 2) = 1024. Leftover
    // bytes that do not fill a sample for every channel are ignored.
    const int inFrames = static_cast<int>(size / (m_input.containerBytes * m_input.channels));
    if (inFrames <= 0) return S_OK;
    // The caller's time is used only at the start and after a discontinuity; in between, pts
    // follow from the samples counted. The FIFO is flushed before m_nextPts changes, so that older
    // samples are still stamped on the old timeline.
    if (!m_started || discontinuity) {
      HRESULT hr = Flush(out, false);
      if (FAILED(hr)) return hr;
      // From 100 ns units to samples: 5,000,000 at 48000 Hz gives 24000.
      m_nextPts = static_cast<int64_t>(time) * m_context->sample_rate / 10000000;
      m_started = true;
    }
    // Declared out here because `data` points into it until swr_convert has run.
    std::vector<BYTE> widened;
    if (m_input.containerBytes == 3) {
      widened = Widen24(data, inFrames);
      data = widened.data();
    }
    AVCodecContext* c = m_context.get();
    // An upper bound that includes samples the resampler still holds. The number really made can
    // be lower, so only `made` samples go into the FIFO, which grows by itself when needed.
    const int room = swr_get_out_samples(m_resample.get(), inFrames);
    if (room > 0) {
      uint8_t** buffers = nullptr;
      if (av_samples_alloc_array_and_samples(&buffers, nullptr, c->ch_layout.nb_channels, room, c->sample_fmt, 0) < 0)
        return E_OUTOFMEMORY;
      const uint8_t* in[1] = {data};
      const int made = swr_convert(m_resample.get(), buffers, room, in, inFrames);
      if (made > 0) av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(buffers), made);
      // The samples of all channels share one block that starts at buffers[0]. It has to be freed
      // before the pointer array through which it is reached.
      av_freep(&buffers[0]);
      av_freep(&buffers);
    }
    return EncodeFrames(out, false);
  }

  // Without an opened codec there is nothing buffered, so this succeeds at once.
  HRESULT Drain(const Packets& out) override {
    if (!m_context) return S_OK;
    return Flush(out, true);
  }

  MuxStream Layout() const override {
    MuxStream s;
    s.parameters = m_parameters.get();
    s.timeBaseNum = 1;
    s.timeBaseDen = m_context->sample_rate;
    return s;
  }

 private:
  // Writes the rest of the FIFO (the last frame padded); `end` also drains the encoder.
  HRESULT Flush(const Packets& out, bool end) {
    // The FIFO has to be emptied before the null frame is sent, since the codec refuses samples
    // after it. A flush for a discontinuity stops short of that and leaves the codec usable.
    HRESULT hr = EncodeFrames(out, true);
    if (FAILED(hr) || !end) return hr;
    avcodec_send_frame(m_context.get(), nullptr);
    return Receive(m_context.get(), out);
  }

  // Encodes every whole frame the FIFO holds, and with `rest` a last partial one.
  HRESULT EncodeFrames(const Packets& out, bool rest) {
    AVCodecContext* c = m_context.get();
    const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    for (;;) {
      const int have = av_audio_fifo_size(m_fifo.get());
      // With a frame size of 2048 and 5000 samples waiting, two frames are coded and 904 samples
      // stay for the next call. With `rest`, a third frame takes the 904 and is filled with 1144
      // samples of silence.
      if (have == 0 || (have < frameSize && !rest)) return S_OK;
      AVFrame* frame = m_frame.get();
      // Each round gets new buffers, as the codec may still refer to the previous ones. The unref
      // also resets the fields, and av_frame_get_buffer needs the sample count, format and layout
      // to be set again before it runs.
      av_frame_unref(frame);
      frame->nb_samples = frameSize;
      frame->format = c->sample_fmt;
      frame->sample_rate = c->sample_rate;
      if (av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
        return E_OUTOFMEMORY;
      const int taken = av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->data), std::min(have, frameSize));
      if (taken < frameSize)
        av_samples_set_silence(frame->data, taken, frameSize - taken, c->ch_layout.nb_channels, c->sample_fmt);
      frame->pts = m_nextPts;
      // A padded frame also advances by its full length, since the silence is coded as sound.
      m_nextPts += frameSize;
      if (avcodec_send_frame(c, frame) < 0) return E_FAIL;
      const HRESULT hr = Receive(c, out);
      if (FAILED(hr)) return hr;
    }
  }

  // Puts each little-endian 24-bit sample in the upper three bytes of a 32-bit one, so the sign
  // bit lands in the right place and the value is multiplied by 256. Bytes 00 00 80 (-8388608)
  // become 00 00 00 80 (-2147483648), full scale in both.
  std::vector<BYTE> Widen24(const BYTE* data, int frames) const {
    const size_t samples = size_t(frames) * m_input.channels;
    std::vector<BYTE> wide(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
      wide[i * 4] = 0;
      wide[i * 4 + 1] = data[i * 3];
      wide[i * 4 + 2] = data[i * 3 + 1];
      wide[i * 4 + 3] = data[i * 3 + 2];
    }
    return wide;
  }

  struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
  };
  const CodecEntry& m_codec;
  const CWMStreamConfig& m_stream;
  SoundFormat m_input;
  CodecPtr m_context;
  FramePtr m_frame;
  std::unique_ptr<SwrContext, SwrFree> m_resample;
  std::unique_ptr<AVAudioFifo, FifoFree> m_fifo;
  std::unique_ptr<AVCodecParameters, ParametersFree> m_parameters;
  bool m_started = false;
  int64_t m_nextPts = 0;
};
}  // namespace

// The codec is chosen by the stream's compressed type, not by the input. The encoder comes back
// unopened, and `out` is left alone when no codec matches.
HRESULT MakeEncoder(const CWMStreamConfig& stream, std::unique_ptr<StreamEncoder>& out) {
  const AM_MEDIA_TYPE& type = stream.MediaType();
  const CodecEntry* codec = CodecBySubtype(type.majortype, type.subtype);
  if (!codec) return stream.IsVideo() ? NS_E_VIDEO_CODEC_NOT_INSTALLED : NS_E_AUDIO_CODEC_NOT_INSTALLED;
  if (stream.IsVideo())
    out = std::make_unique<VideoEncoder>(*codec, stream);
  else
    out = std::make_unique<AudioEncoder>(*codec, stream);
  return S_OK;
}

// Overwrites `type` without releasing a format block it may hold, so pass one that owns nothing.
// The new block comes from CoTaskMemAlloc and is the caller's to free.
void DefaultInputType(const CWMStreamConfig& stream, AM_MEDIA_TYPE& type) {
  type = AM_MEDIA_TYPE{};
  if (stream.IsVideo()) {
    const BITMAPINFOHEADER* out = BitmapOf(stream.MediaType());
    VIDEOINFOHEADER vih{};
    const LONG width = out && out->biWidth > 0 ? out->biWidth : 720;
    const LONG height = out && out->biHeight != 0 ? std::abs(out->biHeight) : 576;
    vih.rcSource = vih.rcTarget = RECT{0, 0, width, height};
    // May be 0 when the stream does not say; VideoEncoder::Open then uses its own fallback.
    vih.AvgTimePerFrame = FrameTimeOf(stream.MediaType());
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 16;
    vih.bmiHeader.biCompression = 0x59565955;  // 'UYVY'
    // UYVY takes two bytes per pixel: 720 * 576 * 2 = 829440.
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 2);
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_UYVY;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = vih.bmiHeader.biSizeImage;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof vih;
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof vih));
    // If the allocation fails, a cbFormat of 0 makes BitmapOf and FrameTimeOf turn the type down
    // instead of reading through a null pointer. The audio branch below does the same for WaveOf.
    if (type.pbFormat)
      std::memcpy(type.pbFormat, &vih, sizeof vih);
    else
      type.cbFormat = 0;
    return;
  }
  const WAVEFORMATEX* out = WaveOf(stream.MediaType());
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = out && out->nChannels ? out->nChannels : 2;
  wfx.nSamplesPerSec = out && out->nSamplesPerSec ? out->nSamplesPerSec : 48000;
  wfx.wBitsPerSample = 16;
  // Two bytes per 16-bit sample: stereo gives a block of 4 and, at 48000 Hz, 192000 bytes per
  // second. SoundOf divides the block by the channels again and arrives at signed 16-bit.
  wfx.nBlockAlign = static_cast<WORD>(wfx.nChannels * 2);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wfx.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof wfx;
  type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof wfx));
  if (type.pbFormat)
    std::memcpy(type.pbFormat, &wfx, sizeof wfx);
  else
    type.cbFormat = 0;
}

}  // namespace corvane::wmf
