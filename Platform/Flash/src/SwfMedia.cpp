/*
 * Decodes one video or sound stream with FFmpeg, from a movie in memory or from a URL. Both ways
 * of opening drop the old state, store the source and meet in OpenInput, which sets up the demuxer
 * and decoder. NextFrame and NextSound then pull from the same Decode loop and convert the result
 * to BGRA pixels or interleaved 16-bit samples. Nothing here takes a lock, so calls on one decoder
 * must not overlap.
 */
#include "Flash/SwfMedia.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace corvane::flash {

namespace {

constexpr int kIoBuffer = 1 << 16;

std::string AvError(int rc) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, text, sizeof text);
  return text;
}

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

struct SwfMediaDecoder::State {
  // The movie in memory and the read position of its I/O context; empty for a URL.
  std::vector<uint8_t> image;
  size_t position = 0;
  std::string url;

  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  SwfTrack track = SwfTrack::Video;
  int stream = -1;
  int framesRead = 0;
  // Set once the demuxer has no more packets and the decoder has been told to hand out what it
  // still holds.
  bool drained = false;

  ~State() { Close(); }

  void Close() {
    // Close works on a half-built state too, as these calls accept null. The others also clear the
    // pointer they are given; this one does not, hence the assignment below.
    sws_freeContext(scaler);
    scaler = nullptr;
    swr_free(&resampler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    // Must come before the I/O context is freed, since the demuxer reads through it. FFmpeg leaves
    // a caller's own context alone here, so it is released separately.
    avformat_close_input(&format);
    if (io) {
      // Freed through the context because FFmpeg may have replaced the buffer allocated in
      // OpenInput.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    stream = -1;
    framesRead = 0;
    drained = false;
    position = 0;
  }

  static int ReadBytes(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<State*>(opaque);
    const size_t left = self->image.size() - self->position;
    // FFmpeg expects this code at the end of the data, not a count of zero.
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(buffer, self->image.data() + self->position, n);
    self->position += n;
    return static_cast<int>(n);
  }

  static int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<State*>(opaque);
    const auto size = static_cast<int64_t>(self->image.size());
    // This asks for the size only; the position must not move.
    if (whence == AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<int64_t>(self->position); break;
      case SEEK_END: base = size; break;
      default: return -1;
    }
    const int64_t target = base + offset;
    // The position just behind the last byte is valid; the next read there reports the end.
    if (target < 0 || target > size) return -1;
    self->position = static_cast<size_t>(target);
    return target;
  }

  // One decoded picture into `frame`; false at the end.
  bool Decode() {
    for (;;) {
      // Asks for output before feeding input, because one packet can yield several frames. EAGAIN
      // means that the decoder needs another packet.
      const int rc = avcodec_receive_frame(codec, frame);
      if (rc == 0) return true;
      if (rc != AVERROR(EAGAIN) || drained) return false;
      if (av_read_frame(format, packet) < 0) {
        drained = true;
        // A null packet starts draining, so frames the decoder held back still come out. The loop
        // then ends on the first code other than success.
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      // Packets of other streams are dropped, and the result of sending is not checked, so a
      // packet the decoder rejects does not end the loop.
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }
};

SwfMediaDecoder::SwfMediaDecoder(SwfTrack track) : m_state(std::make_unique<State>()) { m_state->track = track; }
SwfMediaDecoder::~SwfMediaDecoder() = default;

bool SwfMediaDecoder::OpenMovie(std::vector<uint8_t> image, std::string* error) {
  // Comes before the image is replaced, because the open I/O context reads from it.
  m_state->Close();
  m_state->image = std::move(image);
  m_state->url.clear();
  return OpenInput(error);
}

bool SwfMediaDecoder::OpenUrl(const std::string& url, std::string* error) {
  m_state->Close();
  m_state->image.clear();
  m_state->url = url;
  return OpenInput(error);
}

bool SwfMediaDecoder::OpenInput(std::string* error) {
  State& s = *m_state;
  s.format = avformat_alloc_context();
  if (!s.format) return Fail(error, "out of memory");
  const AVInputFormat* forced = nullptr;
  if (s.url.empty()) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    // The callbacks receive the State itself, so it must outlive the context. There is no write
    // callback, as the movie is only read.
    s.io = buffer ? avio_alloc_context(buffer, kIoBuffer, 0, &s, &State::ReadBytes, nullptr, &State::SeekBytes)
                  : nullptr;
    if (!s.io) {
      // The context does not own the buffer when its allocation failed. If the buffer itself is
      // what failed, this frees null, which does nothing.
      av_free(buffer);
      return Fail(error, "out of memory");
    }
    s.format->pb = s.io;
    // Bytes in memory have no file name to go by, so the format is named; for a URL FFmpeg detects
    // it.
    forced = av_find_input_format("swf");
  }
  int rc = avformat_open_input(&s.format, s.url.empty() ? "" : s.url.c_str(), forced, nullptr);
  // On failure FFmpeg has already freed the format context and cleared the pointer. The I/O
  // context remains for Close, as does whatever the later steps leave behind.
  if (rc < 0) return Fail(error, "FFmpeg does not open the movie: " + AvError(rc));
  rc = avformat_find_stream_info(s.format, nullptr);
  if (rc < 0) return Fail(error, "FFmpeg finds no streams: " + AvError(rc));
  const AVCodec* decoder = nullptr;
  const bool video = s.track == SwfTrack::Video;
  s.stream = av_find_best_stream(s.format, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s.stream < 0 || !decoder)
    return Fail(error, video ? "the movie holds no video FFmpeg decodes" : "the movie holds no sound FFmpeg decodes");
  s.codec = avcodec_alloc_context3(decoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.codec || !s.frame || !s.packet) return Fail(error, "out of memory");
  avcodec_parameters_to_context(s.codec, s.format->streams[s.stream]->codecpar);
  rc = avcodec_open2(s.codec, decoder, nullptr);
  if (rc < 0) return Fail(error, "FFmpeg does not open the video decoder: " + AvError(rc));
  return true;
}

int SwfMediaDecoder::Width() const { return m_state->codec ? m_state->codec->width : 0; }
int SwfMediaDecoder::Height() const { return m_state->codec ? m_state->codec->height : 0; }

double SwfMediaDecoder::FrameRate() const {
  if (m_state->stream < 0) return 0;
  const AVRational r = m_state->format->streams[m_state->stream]->avg_frame_rate;
  // An unknown rate may be 0/0, which must not reach the division. 30000/1001 gives about 29.97.
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
}

double SwfMediaDecoder::Duration() const {
  if (!m_state->format || m_state->format->duration == AV_NOPTS_VALUE) return 0;
  // FFmpeg counts the duration in millionths of a second: 2500000 gives 2.5.
  return m_state->format->duration / static_cast<double>(AV_TIME_BASE);
}

bool SwfMediaDecoder::NextFrame(uint8_t* bits, int stride, int width, int height) {
  State& s = *m_state;
  // The size is checked before decoding, so a call with an empty target does not use up a frame.
  if (!s.codec || width <= 0 || height <= 0 || !s.Decode()) return false;
  // Returns the same scaler while sizes and pixel format stay the same, otherwise frees it and
  // makes another. The old pointer must therefore always be overwritten.
  s.scaler = sws_getCachedContext(s.scaler, s.frame->width, s.frame->height,
                                  static_cast<AVPixelFormat>(s.frame->format), width, height, AV_PIX_FMT_BGRA,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!s.scaler) return false;
  // BGRA is a packed format, so only the first plane is used; `bits` must have room for `height`
  // rows of `stride` bytes.
  uint8_t* planes[4] = {bits, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  sws_scale(s.scaler, s.frame->data, s.frame->linesize, 0, s.frame->height, planes, strides);
  av_frame_unref(s.frame);
  ++s.framesRead;
  return true;
}

int SwfMediaDecoder::SampleRate() const {
  // Zero for a video track or an unopened decoder, which FlashSoundTrack::Open takes as no usable
  // sound.
  return m_state->codec && m_state->track == SwfTrack::Sound ? m_state->codec->sample_rate : 0;
}

int SwfMediaDecoder::Channels() const {
  return m_state->codec && m_state->track == SwfTrack::Sound ? m_state->codec->ch_layout.nb_channels : 0;
}

bool SwfMediaDecoder::NextSound(std::vector<int16_t>* samples) {
  State& s = *m_state;
  if (!s.codec || s.track != SwfTrack::Sound || !s.Decode()) return false;
  if (!s.resampler) {
    // Rate and channel layout are the same on both sides; only the sample format changes, for
    // example from planar float to interleaved 16-bit.
    const int rc = swr_alloc_set_opts2(&s.resampler, &s.codec->ch_layout, AV_SAMPLE_FMT_S16, s.codec->sample_rate,
                                       &s.codec->ch_layout, s.codec->sample_fmt, s.codec->sample_rate, 0, nullptr);
    if (rc < 0 || swr_init(s.resampler) < 0) return false;
  }
  const int channels = s.codec->ch_layout.nb_channels;
  // With equal rates the output needs no more room than the input: 1152 stereo frames take 2304
  // samples. The second resize cuts this to what was really converted.
  samples->resize(static_cast<size_t>(s.frame->nb_samples) * channels);
  auto* out = reinterpret_cast<uint8_t*>(samples->data());
  const int n = swr_convert(s.resampler, &out, s.frame->nb_samples,
                            const_cast<const uint8_t**>(s.frame->extended_data), s.frame->nb_samples);
  av_frame_unref(s.frame);
  if (n < 0) return false;
  samples->resize(static_cast<size_t>(n) * channels);
  ++s.framesRead;
  return true;
}

int SwfMediaDecoder::FramesRead() const { return m_state->framesRead; }

bool SwfMediaDecoder::Rewind() {
  State& s = *m_state;
  if (!s.format) return false;
  if (s.url.empty()) {
    // Rewinding opens the movie anew, which also sets FramesRead back to zero. Moving the bytes
    // out and back in avoids copying them.
    std::vector<uint8_t> image = std::move(s.image);
    return OpenMovie(std::move(image), nullptr);
  }
  const std::string url = s.url;
  return OpenUrl(url, nullptr);
}

}  // namespace corvane::flash
