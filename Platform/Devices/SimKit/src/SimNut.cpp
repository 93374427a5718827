/*
 * Writes raw video frames and PCM audio into a Matroska or NUT file through libavformat. Open
 * makes the context, its streams and the header; VideoWrite and AudioWrite then hand their buffers
 * to Write, which times and queues them as packets, and Close ends the file. The stream indexes
 * and frame rate kept by Open address and time the later packets, and the header flag decides
 * whether packets and a trailer may be written.
 */
#include "SimKit/SimNut.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>

namespace {

// The ending must match in case: "a.mkv" gives Matroska, "a.MKV" gives NUT. The size test comes
// first because path.size() - n would wrap for a shorter path.
const char* MuxerOf(const std::string& path) {
  constexpr char kMatroska[] = ".mkv";
  const size_t n = sizeof kMatroska - 1;
  return path.size() >= n && path.compare(path.size() - n, n, kMatroska) == 0 ? "matroska" : "nut";
}

}  // namespace

bool SimNutWriter::Open(const std::string& path, const Video* video, const Audio& audio, std::string* error) {
  const auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  const char* muxer = MuxerOf(path);
  if (avformat_alloc_output_context2(&m_ctx, nullptr, muxer, path.c_str()) < 0)
    return fail(std::string("no ") + muxer + " muxer");
  if (video) {
    AVStream* stream = avformat_new_stream(m_ctx, nullptr);
    if (!stream) return fail("no memory");
    m_videoStream = stream->index;
    AVCodecParameters* v = stream->codecpar;
    v->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codec_id = AV_CODEC_ID_RAWVIDEO;
    v->codec_tag = video->tag;
    v->format = video->pixelFormat;
    v->width = video->width;
    v->height = video->height;
    v->field_order = static_cast<AVFieldOrder>(video->fieldOrder);
    m_rateNum = video->rateNum;
    m_rateDen = video->rateDen;
    // One tick is one frame: at 30000/1001 the base is 1001/30000 s, so VideoWrite can pass a
    // frame number as the timestamp.
    stream->time_base = AVRational{m_rateDen, m_rateNum};
    stream->avg_frame_rate = stream->r_frame_rate = AVRational{m_rateNum, m_rateDen};
  }
  if (audio.channels > 0) {
    AVStream* stream = avformat_new_stream(m_ctx, nullptr);
    if (!stream) return fail("no memory");
    m_audioStream = stream->index;
    AVCodecParameters* a = stream->codecpar;
    a->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codec_id = audio.bits == 32 ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S16LE;
    av_channel_layout_default(&a->ch_layout, audio.channels);
    a->sample_rate = 48000;
    a->bits_per_coded_sample = audio.bits;
    // Bytes of one sample across all channels: 16 bits in stereo give 16 / 8 * 2 = 4.
    a->block_align = audio.bits / 8 * audio.channels;
    stream->time_base = AVRational{1, 48000};
  }
  if (avio_open(&m_ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot write " + path);
  if (avformat_write_header(m_ctx, nullptr) < 0) return fail("NUT header not written");
  m_header = true;
  return true;
}

void SimNutWriter::VideoWrite(const void* data, size_t size, long long n) {
  if (m_videoStream >= 0) Write(m_videoStream, data, size, n, 1, m_rateDen, m_rateNum);
}

void SimNutWriter::AudioWrite(const void* data, size_t size, long long first, long long samples) {
  if (m_audioStream >= 0) Write(m_audioStream, data, size, first, samples, 1, 48000);
}

// After an Open that failed midway this still closes and frees the context, without a trailer. A
// second call finds nothing to do.
void SimNutWriter::Close() {
  if (m_header) av_write_trailer(m_ctx);
  m_header = false;
  if (m_ctx) {
    avio_closep(&m_ctx->pb);
    avformat_free_context(m_ctx);
    m_ctx = nullptr;
  }
}

void SimNutWriter::Write(int stream, const void* data, size_t size, long long pts, long long duration, int num,
                         int den) {
  if (!m_header || !size) return;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  if (av_new_packet(packet, static_cast<int>(size)) == 0) {
    // The packet has its own buffer, so the caller may reuse data once the call returns.
    std::memcpy(packet->data, data, size);
    packet->stream_index = stream;
    // Raw pictures and PCM are not reordered, so decoding and presentation times are the same.
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    packet->flags |= AV_PKT_FLAG_KEY;
    // The muxer chooses its own time bases at the header.
    av_packet_rescale_ts(packet, AVRational{num, den}, m_ctx->streams[stream]->time_base);
    av_interleaved_write_frame(m_ctx, packet);
  }
  // The interleaving write takes over the packet's data, but the packet itself still has to be
  // freed here.
  av_packet_free(&packet);
}
