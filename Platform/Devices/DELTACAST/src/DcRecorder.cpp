#include "DcRecorder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

namespace DcKit::Sim {

namespace {

class NutRecorder : public DcRecorder {
 public:
  NutRecorder(const Standard& standard, ULONG packing, int channels)
      : m_standard(standard), m_packing(packing), m_channels(channels) {}
  ~NutRecorder() override { Close(); }

  bool Open(const std::string& path) {
    m_list = std::fopen((path + ".md5").c_str(), "w");
    if (!m_list || avformat_alloc_output_context2(&m_ctx, nullptr, "nut", path.c_str()) < 0) return false;
    AVStream* video = avformat_new_stream(m_ctx, nullptr);
    if (!video) return false;
    AVCodecParameters* v = video->codecpar;
    v->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codec_id = AV_CODEC_ID_RAWVIDEO;
    v->format = m_packing == 9 ? AV_PIX_FMT_BGRA : m_packing == 23 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_UYVY422;
    v->width = m_standard.width;
    v->height = m_standard.code == 7 && m_packing != 23 ? 487 : m_standard.height;
    video->time_base = AVRational{m_standard.rateDen, m_standard.rateNum};
    if (m_channels > 0) {
      AVStream* audio = avformat_new_stream(m_ctx, nullptr);
      if (!audio) return false;
      AVCodecParameters* a = audio->codecpar;
      a->codec_type = AVMEDIA_TYPE_AUDIO;
      a->codec_id = AV_CODEC_ID_PCM_S16LE;
      av_channel_layout_default(&a->ch_layout, m_channels);
      a->sample_rate = 48000;
      a->bits_per_coded_sample = 16;
      a->block_align = 2 * m_channels;
      audio->time_base = AVRational{1, 48000};
    }
    if (avio_open(&m_ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(m_ctx, nullptr) < 0) return false;
    m_header = true;
    return true;
  }

  void Slot(const DcPlayedSlot& slot) override {
    if (!m_header) return;
    std::fprintf(m_list, "%lld video=%s\n", m_frames, slot.md5[0].c_str());
    Write(0, slot.picture[0].data(), slot.picture[0].size(), m_frames, 1, AVRational{m_standard.rateDen, m_standard.rateNum});
    ++m_frames;
    if (m_channels <= 0) return;
    size_t samples = 0;
    for (const auto& channel : slot.audio) samples = std::max(samples, channel.size());
    std::vector<SHORT> interleaved(samples * static_cast<size_t>(m_channels), 0);
    for (size_t c = 0; c < slot.audio.size() && c < static_cast<size_t>(m_channels); ++c)
      for (size_t i = 0; i < slot.audio[c].size(); ++i) interleaved[i * m_channels + c] = slot.audio[c][i];
    Write(1, reinterpret_cast<const BYTE*>(interleaved.data()), interleaved.size() * 2, m_samples,
          static_cast<long long>(samples), AVRational{1, 48000});
    m_samples += static_cast<long long>(samples);
  }

 private:
  void Close() {
    if (m_header) av_write_trailer(m_ctx);
    m_header = false;
    if (m_ctx) {
      avio_closep(&m_ctx->pb);
      avformat_free_context(m_ctx);
      m_ctx = nullptr;
    }
    if (m_list) std::fclose(m_list);
    m_list = nullptr;
  }
  void Write(int stream, const BYTE* data, size_t size, long long pts, long long duration, AVRational base) {
    if (!size) return;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    if (av_new_packet(packet, static_cast<int>(size)) == 0) {
      std::memcpy(packet->data, data, size);
      packet->stream_index = stream;
      packet->pts = packet->dts = pts;
      packet->duration = duration;
      packet->flags |= AV_PKT_FLAG_KEY;
      av_packet_rescale_ts(packet, base, m_ctx->streams[stream]->time_base);
      av_interleaved_write_frame(m_ctx, packet);
    }
    av_packet_free(&packet);
  }

  Standard m_standard;
  ULONG m_packing;
  int m_channels;
  AVFormatContext* m_ctx = nullptr;
  FILE* m_list = nullptr;
  bool m_header = false;
  long long m_frames = 0;
  long long m_samples = 0;
};

}  // namespace

std::unique_ptr<DcRecorder> DcRecorderOpen(const std::string& path, const Standard& standard, ULONG packing,
                                           int channels) {
  auto recorder = std::make_unique<NutRecorder>(standard, packing, channels);
  if (!recorder->Open(path)) return nullptr;
  return recorder;
}

}  // namespace DcKit::Sim
