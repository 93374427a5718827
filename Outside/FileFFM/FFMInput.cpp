// The container and its decoders.
#include "FFMInput.h"

#include "FFMMxf.h"

#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

namespace corvane::fileffm {
namespace {

constexpr int kProbeBytes = 1 << 20;
// A seek that landed after its position looks this much further back, doubling each time.
constexpr double kFirstLookBack = 1.0;
// How far past the position a seek looks for the key frame that decoding starts at.
constexpr double kKeyFrameSearch = 10.0;
constexpr size_t kMaxQueuedPackets = 4096;
// A picture this near a frame of the time line lies on it: Matroska's stamps are whole
// milliseconds (the microsecond covers the sums of times in seconds).
constexpr double kOnTheFrame = 0.001 + 1e-6;

// Why a local path cannot be opened at all; S_OK for a file with something in it.
HRESULT LocalFileCheck(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return kHrFileNotFound;
  if (S_ISDIR(st.st_mode)) return kHrUnknownType;
  if (st.st_size == 0) return kHrEmptyFile;
  return S_OK;
}

// Whether the first bytes of `io` read as any container FFmpeg knows; the content alone decides,
// not the name. FFmpeg reads more only while no format is sure yet, and puts back what it read,
// so the demuxer's own probe finds it in the reader's buffer.
HRESULT ContentProbe(AVIOContext* io) {
  const AVInputFormat* format = nullptr;
  const int score = av_probe_input_buffer2(io, &format, "", nullptr, 0, kProbeBytes);
  return (score >= AVPROBE_SCORE_RETRY && format) ? S_OK : kHrUnknownType;
}

// An MXF ANC data track (SMPTE 436M VANC), as FFmpeg's demuxer names it.
bool IsAncTrack(const AVStream* st) {
  if (st->codecpar->codec_type != AVMEDIA_TYPE_DATA) return false;
  const AVDictionaryEntry* kind = av_dict_get(st->metadata, "data_type", nullptr, 0);
  return kind && std::strcmp(kind->value, "vbi_vanc_smpte_436M") == 0;
}

// Addresses of streams that have no end: what they send is live.
// The track's base rate (the least one that gives every time stamp) against its average: equal
// for pictures at a constant rate, or twice it where the base counts fields; any other ratio is a
// track whose pictures come at changing intervals.
bool IsVariableRate(const AVStream* st) {
  const AVRational base = st->r_frame_rate, average = st->avg_frame_rate;
  if (base.num <= 0 || base.den <= 0 || average.num <= 0 || average.den <= 0) return false;
  const double ratio = av_q2d(base) / av_q2d(average);
  return std::fabs(ratio - 1.0) > 0.02 && std::fabs(ratio - 2.0) > 0.02;
}

bool IsLiveScheme(const std::string& url) {
  static const char* const kLive[] = {"udp://", "rtp://", "srt://", "rtmp://", "rtmps://", "rtsp://", "tcp://"};
  for (const char* scheme : kLive)
    if (url.size() >= std::strlen(scheme) && strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0) return true;
  return false;
}

// The pictures a second of a video stream (25 when the container tells none).
double PictureRate(AVFormatContext* fmt, const AVStream* st) {
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = av_guess_frame_rate(fmt, const_cast<AVStream*>(st), nullptr);
  return (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 25.0;
}

// Frame threads where the codec has them and slices cannot share the work: pictures that refer to
// others, usually coded as one slice (H.264, HEVC), or a codec without slice threads. A picture
// coded on its own (ProRes, DNxHD, FFV1) is cut into slices that threads share without a frame of
// delay and without a copy of the decoder's state per thread.
int ThreadTypeFor(const AVCodec* codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  const bool intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  const bool frames = (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0;
  const bool slices = (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) != 0;
  return frames && (!intraOnly || !slices) ? FF_THREAD_FRAME : FF_THREAD_SLICE;
}

}  // namespace

CFFMInput::CFFMInput() { m_packet = av_packet_alloc(); }

CFFMInput::~CFFMInput() {
  Close();
  av_packet_free(&m_packet);
}

void CFFMInput::Close() {
  avcodec_free_context(&m_video);
  ReplayClear();
  m_oneThread = false;
  m_handedOut = m_toDrop = 0;
  avcodec_free_context(&m_audio);
  avcodec_free_context(&m_sub);
  if (m_fmt) avformat_close_input(&m_fmt);
  avio_closep(&m_io);  // a reader of our own outlives the demuxer's close
  if (m_packet) av_packet_unref(m_packet);
  QueueClear();
  m_videoIndex = m_audioIndex = m_dataIndex = m_ancIndex = m_subIndex = -1;
  m_origin = m_frameRate = m_trackOrigin = m_pictureShift = 0.0;
  m_variableRate = false;
  m_audioFirstPts = AV_NOPTS_VALUE;
  m_live = m_drained = m_packetPending = false;
}

int CFFMInput::InterruptCallback(void* opaque) {
  auto* self = static_cast<CFFMInput*>(opaque);
  if (self->m_abort) return 1;
  return std::chrono::steady_clock::now() > self->m_deadline ? 1 : 0;
}

HRESULT CFFMInput::Open(const std::string& url, const FFMOptions& options, bool network) {
  Close();
  m_readWaitMs = options.readMaxWaitMs > 0 ? options.readMaxWaitMs : 3000;
  m_threads = options.decoderThreads;
  const std::string path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
  HRESULT hr = network ? S_OK : LocalFileCheck(path);
  if (FAILED(hr)) return hr;
  DeadlineSet(options.openMaxWaitMs > 0 ? options.openMaxWaitMs : 10000);
  hr = OpenFormat(path, network);
  if (SUCCEEDED(hr)) hr = ChooseStreams(options);
  if (SUCCEEDED(hr) && options.useTrackOrigin && !network && std::strcmp(m_fmt->iformat->name, "mxf") == 0) {
    // Times count from the tracks' zero point: the pre-charge before it comes before frame 0.
    m_trackOrigin = MxfTrackOriginOfFile(path, m_frameRate);
    m_origin += m_trackOrigin;
  }
  if (SUCCEEDED(hr)) {
    m_pictureShift = PictureShift();
    m_origin += m_pictureShift;
  }
  if (FAILED(hr)) Close();
  return hr;
}

HRESULT CFFMInput::OpenFormat(const std::string& path, bool network) {
  m_fmt = avformat_alloc_context();
  if (!m_fmt) return E_OUTOFMEMORY;
  m_fmt->interrupt_callback.callback = &CFFMInput::InterruptCallback;
  m_fmt->interrupt_callback.opaque = this;
  if (!network) {
    // A local file is opened once: the reader that checks its first bytes then feeds the demuxer.
    const HRESULT hr = OpenLocalReader(path);
    if (FAILED(hr)) {
      avformat_free_context(m_fmt);
      m_fmt = nullptr;
      return hr;
    }
  }
  AVDictionary* dict = nullptr;
  if (network) {
    av_dict_set(&dict, "reconnect", "1", 0);            // HTTP: reconnect after a dropped connection
    av_dict_set(&dict, "reconnect_streamed", "1", 0);
    av_dict_set(&dict, "overrun_nonfatal", "1", 0);     // UDP: a full buffer loses packets, not the input
    av_dict_set(&dict, "fifo_size", "1000000", 0);
  }
  int err = avformat_open_input(&m_fmt, path.c_str(), nullptr, &dict);
  av_dict_free(&dict);
  if (err < 0) {
    // avformat_open_input frees the context on failure, but not a reader of our own.
    m_fmt = nullptr;
    avio_closep(&m_io);
    if (m_abort) return kHrAborted;
    if (network) return err == AVERROR_EXIT ? kHrTimeout : kHrFileNotFound;
    return kHrCorruptFile;
  }
  err = avformat_find_stream_info(m_fmt, nullptr);
  if (err < 0) return m_abort ? kHrAborted : kHrCorruptFile;
  m_live = network && (IsLiveScheme(path) || m_fmt->duration == AV_NOPTS_VALUE || m_fmt->duration <= 0);
  m_origin = m_fmt->start_time != AV_NOPTS_VALUE ? static_cast<double>(m_fmt->start_time) / AV_TIME_BASE : 0.0;
  return S_OK;
}

HRESULT CFFMInput::OpenLocalReader(const std::string& path) {
  if (avio_open2(&m_io, path.c_str(), AVIO_FLAG_READ, &m_fmt->interrupt_callback, nullptr) < 0) return kHrFileNotFound;
  const HRESULT hr = ContentProbe(m_io);
  if (FAILED(hr)) {
    avio_closep(&m_io);
    return hr;
  }
  m_fmt->pb = m_io;
  return S_OK;
}

HRESULT CFFMInput::ChooseStreams(const FFMOptions& options) {
  // The streams of the chosen program (all streams when the container has fewer than two).
  std::vector<int> candidates;
  if (m_fmt->nb_programs > 1) {
    const unsigned program = std::min<unsigned>(static_cast<unsigned>(options.tsProgram), m_fmt->nb_programs - 1);
    const AVProgram* p = m_fmt->programs[program];
    for (unsigned i = 0; i < p->nb_stream_indexes; ++i) candidates.push_back(static_cast<int>(p->stream_index[i]));
  } else {
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) candidates.push_back(static_cast<int>(i));
  }
  int videoN = 0, audioN = 0, subtitleN = 0;
  for (int index : candidates) {
    const AVStream* st = m_fmt->streams[index];
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      if (videoN++ == options.videoTrack) m_videoIndex = index;
    } else if (type == AVMEDIA_TYPE_AUDIO) {
      if (audioN++ == options.audioTrack) m_audioIndex = index;
    } else if (type == AVMEDIA_TYPE_SUBTITLE) {
      if (subtitleN++ == options.subtitleTrack) m_subIndex = index;
    } else if (st->codecpar->codec_id == AV_CODEC_ID_SCTE_35 && m_dataIndex < 0) {
      m_dataIndex = index;
    } else if (IsAncTrack(st) && m_ancIndex < 0) {
      m_ancIndex = index;
    }
  }
  // A track number past the last track takes the last one.
  if (m_videoIndex < 0 && options.videoTrack >= 0 && videoN > 0) {
    for (int n = 0, i = 0; i < static_cast<int>(candidates.size()); ++i) {
      const AVStream* st = m_fmt->streams[candidates[i]];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
          ++n == videoN)
        m_videoIndex = candidates[i];
    }
  }
  const auto lastOf = [&](AVMediaType type) {
    int last = -1;
    for (int index : candidates)
      if (m_fmt->streams[index]->codecpar->codec_type == type) last = index;
    return last;
  };
  if (m_audioIndex < 0 && options.audioTrack >= 0 && audioN > 0) m_audioIndex = lastOf(AVMEDIA_TYPE_AUDIO);
  if (m_subIndex < 0 && options.subtitleTrack >= 0 && subtitleN > 0) m_subIndex = lastOf(AVMEDIA_TYPE_SUBTITLE);
  if (m_videoIndex >= 0 && m_threads == kDefaultDecoderThreads) {
    const AVStream* st = m_fmt->streams[m_videoIndex];
    m_threads = DecoderThreadsFor(st->codecpar->width, st->codecpar->height, PictureRate(m_fmt, st));
  }
  if (m_videoIndex >= 0 && FAILED(OpenDecoder(m_videoIndex, &m_video, true))) m_videoIndex = -1;
  // With one thread the first picture's decoder is the one that plays on.
  m_oneThread = m_video != nullptr && m_threads != 1;
  if (m_audioIndex >= 0 && FAILED(OpenDecoder(m_audioIndex, &m_audio))) m_audioIndex = -1;
  if (m_subIndex >= 0 && FAILED(OpenDecoder(m_subIndex, &m_sub))) m_subIndex = -1;
  for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
    const int index = static_cast<int>(i);
    const bool read = index == m_videoIndex || index == m_audioIndex || index == m_dataIndex ||
                      index == m_ancIndex || index == m_subIndex;
    m_fmt->streams[i]->discard = read ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  if (m_videoIndex < 0 && m_audioIndex < 0) return kHrNoStreams;
  if (m_videoIndex >= 0) {
    const AVStream* st = m_fmt->streams[m_videoIndex];
    m_frameRate = PictureRate(m_fmt, st);
    m_variableRate = IsVariableRate(st);
  }
  return S_OK;
}

HRESULT CFFMInput::OpenDecoder(int index, AVCodecContext** out, bool oneThread) {
  const AVStream* st = m_fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return kHrNoStreams;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return E_OUTOFMEMORY;
  if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return kHrNoStreams;
  }
  ctx->pkt_timebase = st->time_base;
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    ctx->thread_count = oneThread ? 1 : m_threads;
    ctx->thread_type = ThreadTypeFor(codec);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return kHrNoStreams;
  }
  *out = ctx;
  return S_OK;
}

double CFFMInput::Duration() const {
  if (!m_fmt || m_fmt->duration == AV_NOPTS_VALUE || m_fmt->duration <= 0) return 0.0;
  return std::max(0.0, static_cast<double>(m_fmt->duration) / AV_TIME_BASE - m_trackOrigin);
}

double CFFMInput::MeasureDuration() {
  if (!m_fmt) return 0.0;
  double last = 0.0;
  // From a few seconds before the container's idea of the end (or the start without one).
  for (double back : {10.0, 60.0, 1e9}) {
    const double from = std::max(0.0, Duration() - back);
    if (FAILED(SeekTo(from))) return 0.0;
    QueueClear();
    DeadlineSet(m_readWaitMs * 4);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(m_fmt, packet) >= 0) {
      const int index = packet->stream_index;
      if ((index == m_videoIndex || index == m_audioIndex) && packet->pts != AV_NOPTS_VALUE) {
        const AVStream* st = m_fmt->streams[index];
        const double end = static_cast<double>(packet->pts + std::max<int64_t>(packet->duration, 0)) * av_q2d(st->time_base) - m_origin;
        last = std::max(last, end);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (last > 0.0 || from <= 0.0) break;
  }
  return last;
}

double CFFMInput::FrameSeconds(const AVFrame* frame, const AVStream* stream) const {
  const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (ts == AV_NOPTS_VALUE || !stream) return NAN;
  return static_cast<double>(ts) * av_q2d(stream->time_base) - m_origin;
}

bool CFFMInput::DecodeSubtitle(AVPacket* packet, AVSubtitle* out) {
  if (!m_sub || packet->stream_index != m_subIndex) return false;
  int got = 0;
  if (avcodec_decode_subtitle2(m_sub, out, &got, packet) < 0 || !got) return false;
  return true;
}

bool CFFMInput::SendPacket(AVPacket* packet) {
  const bool video = packet->stream_index == m_videoIndex;
  AVCodecContext* ctx = video ? m_video : m_audio;
  const int err = avcodec_send_packet(ctx, packet);
  if (err == AVERROR(EAGAIN)) return false;  // the decoder has frames to hand out first
  if (video && m_oneThread) {
    AVPacket* kept = av_packet_clone(packet);
    if (kept) m_replay.push_back(kept);
  }
  av_packet_unref(packet);
  return true;
}

void CFFMInput::ReplayClear() {
  for (AVPacket*& packet : m_replay) av_packet_free(&packet);
  m_replay.clear();
  for (AVFrame*& picture : m_early) av_frame_free(&picture);
  m_early.clear();
}

void CFFMInput::ThreadsTakeOver(bool replay) {
  m_oneThread = false;
  AVCodecContext* threaded = nullptr;
  if (FAILED(OpenDecoder(m_videoIndex, &threaded))) {
    // The first decoder goes on alone.
    if (!replay) avcodec_flush_buffers(m_video);
    ReplayClear();
    return;
  }
  threaded->skip_frame = m_video->skip_frame;
  avcodec_free_context(&m_video);
  m_video = threaded;
  m_toDrop = replay ? m_handedOut : 0;
  m_handedOut = 0;
  if (!replay) {
    ReplayClear();
    return;
  }
  for (AVPacket* packet : m_replay) {
    // The decoder may first want pictures taken out: those handed out already are dropped, a
    // later one waits for ReadNext.
    while (avcodec_send_packet(m_video, packet) == AVERROR(EAGAIN)) {
      AVFrame* picture = av_frame_alloc();
      if (!picture || avcodec_receive_frame(m_video, picture) != 0) {
        av_frame_free(&picture);
        break;
      }
      if (m_toDrop > 0) {
        --m_toDrop;
        av_frame_free(&picture);
      } else {
        m_early.push_back(picture);
      }
    }
  }
  for (AVPacket*& packet : m_replay) av_packet_free(&packet);
  m_replay.clear();
  if (m_drained) avcodec_send_packet(m_video, nullptr);
}

bool CFFMInput::ReceivePicture(AVFrame* video) {
  if (!m_early.empty()) {
    av_frame_move_ref(video, m_early.front());
    av_frame_free(&m_early.front());
    m_early.pop_front();
    return true;
  }
  for (;;) {
    if (avcodec_receive_frame(m_video, video) != 0) return false;
    if (m_toDrop == 0) break;
    av_frame_unref(video);
    --m_toDrop;
  }
  if (m_oneThread) ++m_handedOut;
  return true;
}

eFFMRead CFFMInput::ReadNext(AVFrame* video, AVFrame* audio, AVPacket* data) {
  if (!m_fmt) return eFFMRead::Error;
  if (m_oneThread && m_handedOut > 0) ThreadsTakeOver(true);
  for (;;) {
    if (m_video && ReceivePicture(video)) return eFFMRead::Video;
    if (m_audio && avcodec_receive_frame(m_audio, audio) == 0) return eFFMRead::Audio;
    if (m_drained) return eFFMRead::End;
    if (m_packetPending) {
      if (!SendPacket(m_packet)) continue;
      m_packetPending = false;
    }
    const int err = NextPacket(m_packet);
    if (err < 0) {
      if (m_abort) return eFFMRead::Error;
      if (m_live) return eFFMRead::Error;  // a live stream that stopped: lost, not ended
      // The end (or a read error in a file: what was read plays): drain the decoders.
      if (m_video) avcodec_send_packet(m_video, nullptr);
      if (m_audio) avcodec_send_packet(m_audio, nullptr);
      m_drained = true;
      continue;
    }
    const int index = m_packet->stream_index;
    if (data && index >= 0 && (index == m_dataIndex || index == m_ancIndex || index == m_subIndex)) {
      av_packet_unref(data);
      av_packet_move_ref(data, m_packet);
      return eFFMRead::Data;
    }
    if (m_packet->stream_index != m_videoIndex && m_packet->stream_index != m_audioIndex) {
      av_packet_unref(m_packet);
      continue;
    }
    if (!SendPacket(m_packet)) m_packetPending = true;
  }
}

HRESULT CFFMInput::Seek(double seconds) {
  if (!m_fmt) return E_UNEXPECTED;
  if (seconds <= 0 && SeekToStart()) return S_OK;
  HRESULT hr = SeekTo(seconds);
  if (FAILED(hr) || m_videoIndex < 0 || m_live) return hr;
  // Some demuxers (MPEG-TS) land on any packet before the position, not on a key frame, and
  // by decoding time: when the key frame that decoding starts at lies after the position (or
  // none comes), start further back, at last from before the container's start.
  const double earliest = -m_trackOrigin;
  double from = seconds;
  for (double back = kFirstLookBack;; back *= 2) {
    const double key = ReadToKeyFrame(seconds, false);
    if (key <= seconds + KeyTolerance() || from < earliest) return S_OK;
    from = seconds - back;
    hr = SeekTo(from);
    if (FAILED(hr)) return hr;
  }
}

bool CFFMInput::SeekToStart() {
  const int64_t start = AudioStartPts();
  if (start == AV_NOPTS_VALUE || m_live) return false;
  QueueClear();
  DeadlineSet(m_readWaitMs * 2);
  if (avformat_seek_file(m_fmt, m_audioIndex, INT64_MIN, start, start, AVSEEK_FLAG_BACKWARD) < 0) return false;
  DecodersReset();
  // Landed where it should: the sound's first packet, and a key frame at the first picture (which
  // may come after the sound's start).
  const double key = ReadToKeyFrame(0.0, true);
  const auto sound = std::find_if(m_queued.begin(), m_queued.end(), [&](const AVPacket* p) { return p->stream_index == m_audioIndex; });
  const bool pictureStarts = m_videoIndex < 0 || (!std::isnan(key) && key <= FirstPictureSeconds() + KeyTolerance());
  return pictureStarts && sound != m_queued.end() && (*sound)->pts != AV_NOPTS_VALUE && (*sound)->pts <= start;
}

double CFFMInput::FirstPictureSeconds() const {
  const AVStream* st = VideoStream();
  if (!st || st->start_time == AV_NOPTS_VALUE) return 0.0;
  return std::max(0.0, static_cast<double>(st->start_time) * av_q2d(st->time_base) - m_origin);
}

double CFFMInput::PictureShift() const {
  if (m_videoIndex < 0 || m_live || m_variableRate || m_frameRate <= 0) return 0.0;
  const double lead = FirstPictureSeconds();
  const double frames = lead * m_frameRate;
  if (std::fabs(lead - std::round(frames) / m_frameRate) <= kOnTheFrame) return 0.0;
  return lead - std::floor(frames) / m_frameRate;
}

double CFFMInput::KeyTolerance() const { return m_frameRate > 0 ? 0.5 / m_frameRate : 0.02; }

HRESULT CFFMInput::SeekTo(double seconds) {
  QueueClear();
  const int64_t target = static_cast<int64_t>(std::llround((seconds + m_origin) * AV_TIME_BASE));
  DeadlineSet(m_readWaitMs * 2);
  int err = avformat_seek_file(m_fmt, -1, INT64_MIN, target, target, AVSEEK_FLAG_BACKWARD);
  if (err < 0) err = av_seek_frame(m_fmt, -1, target, AVSEEK_FLAG_BACKWARD);
  if (err < 0) return E_FAIL;
  DecodersReset();
  return S_OK;
}

void CFFMInput::DecodersReset() {
  if (m_video && m_oneThread)
    ThreadsTakeOver(false);
  else if (m_video)
    avcodec_flush_buffers(m_video);
  // A flushed audio decoder keeps some of its state (AAC, AC-3): a new one decodes as after an open.
  if (m_audio) {
    avcodec_free_context(&m_audio);
    if (FAILED(OpenDecoder(m_audioIndex, &m_audio))) m_audioIndex = -1;
  }
  if (m_sub) avcodec_flush_buffers(m_sub);
  av_packet_unref(m_packet);
  m_packetPending = false;
  m_drained = false;
}

double CFFMInput::ReadToKeyFrame(double seconds, bool withSound) {
  DeadlineSet(m_readWaitMs * 2);
  double key = m_videoIndex < 0 ? 0.0 : NAN;
  bool sound = !withSound || m_audioIndex < 0;
  while (m_queued.size() < kMaxQueuedPackets) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return NAN;
    if (av_read_frame(m_fmt, packet) < 0) {
      av_packet_free(&packet);
      return NAN;
    }
    m_queued.push_back(packet);
    sound = sound || packet->stream_index == m_audioIndex;
    if (packet->stream_index == m_videoIndex && std::isnan(key)) {
      const double at = PacketSeconds(packet);
      if (packet->flags & AV_PKT_FLAG_KEY) {
        // The pictures before the key frame cannot be decoded: they are not handed to the decoder.
        std::erase_if(m_queued, [&](AVPacket* p) {
          if (p == packet || p->stream_index != m_videoIndex) return false;
          av_packet_free(&p);
          return true;
        });
        key = std::isnan(at) ? 0.0 : at;
      } else if (at > seconds + kKeyFrameSearch) {
        return NAN;
      }
    }
    if (!std::isnan(key) && sound) return key;
  }
  return NAN;
}

double CFFMInput::PacketSeconds(const AVPacket* packet) const {
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (ts == AV_NOPTS_VALUE) return NAN;
  return static_cast<double>(ts) * av_q2d(m_fmt->streams[packet->stream_index]->time_base) - m_origin;
}

int CFFMInput::NextPacket(AVPacket* packet) {
  if (!m_queued.empty()) {
    AVPacket* kept = m_queued.front();
    m_queued.pop_front();
    av_packet_move_ref(packet, kept);
    av_packet_free(&kept);
    return 0;
  }
  DeadlineSet(m_readWaitMs);
  const int err = av_read_frame(m_fmt, packet);
  if (err >= 0 && packet->stream_index == m_audioIndex && m_audioFirstPts == AV_NOPTS_VALUE)
    m_audioFirstPts = packet->pts;  // the open reads from the start
  return err;
}

int64_t CFFMInput::AudioStartPts() const {
  if (m_audioIndex < 0) return AV_NOPTS_VALUE;
  AVStream* st = m_fmt->streams[m_audioIndex];
  int64_t start = st->start_time;
  auto earlier = [&](int64_t ts) {
    if (ts != AV_NOPTS_VALUE && (start == AV_NOPTS_VALUE || ts < start)) start = ts;
  };
  earlier(m_audioFirstPts);
  if (avformat_index_get_entries_count(st) > 0) earlier(avformat_index_get_entry(st, 0)->timestamp);
  return start;
}

void CFFMInput::QueueClear() {
  for (AVPacket* p : m_queued) av_packet_free(&p);
  m_queued.clear();
}

}  // namespace corvane::fileffm
