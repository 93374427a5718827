#include "src/av_wrappers/av_format_context.h"

#include <algorithm>
#include <limits>
#include <string>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/utilities/perf_counters.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace nvkit::av_lib::format_context {
namespace {

constexpr const char* kSource = "av_wrappers/av_format_context";
constexpr AVRational kHundredNs{1, 10000000};

template <class... Args>
void Log(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, kSource, function, format, args...);
}

const char* UrlOf(const AVFormatContext* context) { return context && context->url ? context->url : ""; }

// Seconds of a time in a time base; 0 for a missing time.
double Seconds(int64_t time, AVRational base) {
  if (time == AV_NOPTS_VALUE || base.den == 0) return 0;
  return static_cast<double>(time) * av_q2d(base);
}
double MicroSeconds(int64_t time) { return Seconds(time, AV_TIME_BASE_Q); }

bool IsVideo(const AVStream* stream) { return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO; }

// A missing time compares as smaller than every time, as in FFmpeg.
bool Earlier(int64_t a, int64_t b) { return a == AV_NOPTS_VALUE || (b != AV_NOPTS_VALUE && a < b); }

AVStream* PacketStream(const AVFormatContext* context, const AVPacket* packet) {
  if (!context || !packet || packet->stream_index < 0 ||
      static_cast<unsigned>(packet->stream_index) >= context->nb_streams)
    return nullptr;
  return context->streams[packet->stream_index];
}

AVProgram* StreamProgram(const AVFormatContext* context, int index) {
  return av_find_program_from_stream(const_cast<AVFormatContext*>(context), nullptr, index);
}

// The stream's start, replaced by its program's when that one is known.
int64_t StreamStart(const AVFormatContext* context, const AVStream* stream) {
  const AVProgram* program = StreamProgram(context, stream->index);
  if (program && program->start_time != AV_NOPTS_VALUE)
    return av_rescale_q(program->start_time, AV_TIME_BASE_Q, stream->time_base);
  return stream->start_time;
}

// The (packet dts, pts) with each standing in for the other when missing.
std::pair<int64_t, int64_t> RawTimes(const AVPacket* packet) {
  int64_t dts = packet->dts;
  int64_t pts = packet->pts;
  if (pts == AV_NOPTS_VALUE) pts = dts;
  if (dts == AV_NOPTS_VALUE) dts = pts;
  return {dts, pts};
}

void ByteSeek(AVFormatContext* context, int64_t position) {
  avformat_seek_file(context, -1, position, position, position, AVSEEK_FLAG_BYTE);
}

// The precise step of a seek: back to the byte position of the last key frame of the reference
// stream at or before the target, else where the timestamp seek left the input.
void SeekToKeyFrame(AVFormatContext* context, int64_t time, const SeekPosition& seek) {
  const AVStream* stream = context->streams[seek.stream_index];
  const int64_t filePosition = avio_seek(context->pb, 0, SEEK_CUR);
  const int64_t target = av_rescale_q(seek.timestamp, stream->time_base, kHundredNs);
  VideoPacketsResult last = LastVideoPackets(context, AV_PKT_FLAG_KEY, filePosition, target, kBlockSize, kMaxPackets);
  int64_t position = filePosition;
  const auto found = last.packets.find(seek.stream_index);
  if (found != last.packets.end()) {
    const AVPacket* packet = found->second.get();
    const auto [dts, pts] = RawTimes(packet);
    const auto [dtsStart, ptsStart] = PacketTimesFromStart(context, packet);
    Log(6, __LINE__, "nvkit::av_lib::format_context::ContextSeekToTime",
        "(%s) avformat_seek_file(%.3f sec-> seek_pos:%zd %.3f(%.3f), file_pos:%zd, KEYS(%zd) -> idx:%d pkt_dts:%.3f(%.3f) "
        "pkt_pts:%.3f(%.3f) pos:%zd)",
        UrlOf(context), static_cast<double>(time) / 1e7, av_rescale_q(seek.timestamp, stream->time_base, AV_TIME_BASE_Q),
        Seconds(seek.timestamp, stream->time_base), static_cast<double>(seek.timestamp) / 1e6, filePosition,
        last.packets.size(), seek.stream_index, Seconds(dts, stream->time_base), Seconds(dtsStart, stream->time_base),
        Seconds(pts, stream->time_base), Seconds(ptsStart, stream->time_base), packet->pos);
    position = packet->pos;
  }
  ByteSeek(context, position);
}


// The program's start and end from its video stream's first and last pts (microseconds).
void ProgramTimesSet(const AVFormatContext* context, AVProgram* program, int index, int64_t first, int64_t last) {
  const auto length = [](int64_t start, int64_t end) {
    return start == AV_NOPTS_VALUE || end == AV_NOPTS_VALUE ? 0.0 : MicroSeconds(end - start);
  };
  Log(6, __LINE__, "nvkit::av_lib::format_context::CorrectStartEndTimes",
      "[Prog(%d):%d(%d) Stm:%d] Start:%.3f->%.3f End:%.3f->%.3f Len:%.3f->%.3f", context->nb_programs,
      program->program_num, program->id, index, MicroSeconds(program->start_time), MicroSeconds(first),
      MicroSeconds(program->end_time), MicroSeconds(last), length(program->start_time, program->end_time),
      length(first, last));
  if (first != AV_NOPTS_VALUE) program->start_time = first;
  if (last != AV_NOPTS_VALUE) program->end_time = last;
}

// The start and duration of the stream, or of every stream of its program, from the first and last
// packets of the video stream.
void StreamTimesSet(AVFormatContext* context, AVStream* stream, const AVProgram* program, const AVPacket* first,
                    const AVPacket* last) {
  const AVRational base = stream->time_base;
  const int64_t start = RawTimes(first).second;
  const int64_t end = RawTimes(last).second;
  const bool known = start != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE && end - start >= 0;
  const int64_t oldEnd = stream->start_time != AV_NOPTS_VALUE && stream->duration != AV_NOPTS_VALUE
                             ? stream->start_time + stream->duration
                             : AV_NOPTS_VALUE;
  Log(6, __LINE__, "nvkit::av_lib::format_context::CorrectStartEndTimes",
      "[Stm:%d] Start:%.3f->%.3f End:%.3f->%.3f Len:%.3f->%.3f", stream->index, Seconds(stream->start_time, base),
      Seconds(start, base), Seconds(oldEnd, base), Seconds(end, base), Seconds(stream->duration, base),
      known ? Seconds(end - start, base) : 0.0);
  const auto apply = [&](AVStream* target) {
    if (start != AV_NOPTS_VALUE) target->start_time = av_rescale_q(start, base, target->time_base);
    if (known) target->duration = av_rescale_q(end - start, base, target->time_base);
  };
  if (!program) {
    apply(stream);
    return;
  }
  for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
    const unsigned index = program->stream_index[i];
    if (index < context->nb_streams) apply(context->streams[index]);
  }
}

}  // namespace

std::pair<int64_t, int32_t> SeekStreamStart(const AVFormatContext* context) {
  if (!context) return {0, -1};
  const AVStream* reference = nullptr;
  int64_t start = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->discard == AVDISCARD_ALL) continue;
    const AVMediaType type = stream->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    const int64_t own = StreamStart(context, stream);
    if (type == AVMEDIA_TYPE_VIDEO) {
      reference = stream;
      start = own;
      break;
    }
    if (!reference || start == AV_NOPTS_VALUE || Earlier(own, start)) {
      reference = stream;
      start = own;
    }
  }
  if (!reference) return {context->start_time, -1};
  if (start == AV_NOPTS_VALUE) {
    // The input's start stands in, in the stream's own time base.
    start = context->start_time == AV_NOPTS_VALUE ? 0
                                                  : av_rescale_q(context->start_time, AV_TIME_BASE_Q, reference->time_base);
  }
  return {start, reference->index};
}

nvbase::NvResult<SeekPosition> ContextSeekToTime(AVFormatContext* context, int64_t time, std::optional<bool> precise) {
  if (!context || !context->iformat || !context->pb) return make_error_code(NvError::InvalidArgument);
  nvperf::TimeTrace trace("ContextSeekToTime", 6);
  const auto [timestamp, index] = SeekTimestamp(context, time);
  const int result = avformat_seek_file(context, index, 0, timestamp, timestamp, AVSEEK_FLAG_BACKWARD);
  const SeekPosition seek{timestamp, index};
  if (index < 0) {
    Log(6, __LINE__, "nvkit::av_lib::format_context::ContextSeekToTime",
        "(%s) avformat_seek_file(%.3f sec -> pos:%zd(%.3f) start_ctx:%.3f)=%s", UrlOf(context),
        static_cast<double>(time) / 1e7, timestamp, MicroSeconds(timestamp), MicroSeconds(context->start_time),
        AVErrorCode(result).message().c_str());
    return seek;
  }
  if (result < 0) return AVErrorCode(result);
  const bool isPrecise = precise.value_or(std::string_view(context->iformat->name) == "mpegts");
  if (!isPrecise) {
    trace.Trace(":Regular", true);
    return seek;
  }
  trace.Trace(":Regular");
  SeekToKeyFrame(context, time, seek);
  trace.Trace(":Precise", true);
  return seek;
}


size_t VideoPacketsRead(AVFormatContext* context, std::map<int32_t, AVPacketPtr>& packets, bool keepLatest,
                        int flagsMask, std::optional<int64_t> endPosition, std::optional<int64_t> till,
                        size_t maxPackets) {
  if (!context) return 0;
  nvperf::TimeTrace trace("VideoPacketsRead", 6);
  const std::vector<int32_t> saved = StreamsDiscardGet(context);
  size_t videoStreams = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (!IsVideo(stream) || stream->discard == AVDISCARD_ALL) {
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    ++videoStreams;
    if (flagsMask & AV_PKT_FLAG_KEY) stream->discard = AVDISCARD_NONKEY;
  }
  const double tillSeconds = till ? static_cast<double>(*till) / 1e7 : 0;
  for (size_t read = 0; read < maxPackets; ++read) {
    AVPacketPtr packet(av_packet_alloc());
    if (!packet || av_read_frame(context, packet.get()) < 0) break;
    if (endPosition && packet->pos >= *endPosition) break;
    if ((packet->flags & flagsMask) != flagsMask) continue;
    const AVStream* stream = PacketStream(context, packet.get());
    const auto [dts, pts] = RawTimes(packet.get());
    const AVRational base = stream ? stream->time_base : AV_TIME_BASE_Q;
    const auto [dtsStart, ptsStart] = PacketTimesFromStart(context, packet.get());
    if (!stream || stream->discard == AVDISCARD_ALL) {
      Log(3, __LINE__, "nvkit::av_lib::format_context::VideoPacketsRead",
          "DISCARDED - (stm:%d dts:%.3f(%.3f) pts:%.3f(%.3f) Till:%.3f sec. pos:%zd size:%d flags:%02x) %s",
          packet->stream_index, Seconds(dts, base), Seconds(dtsStart, base), Seconds(pts, base), Seconds(ptsStart, base),
          tillSeconds, packet->pos, packet->size, packet->flags, UrlOf(context));
      continue;
    }
    if (till) {
      const int64_t time = PacketTimes(context, packet.get(), std::nullopt, 0).second;
      if (time != AV_NOPTS_VALUE && av_rescale_q(time, base, kHundredNs) > *till) {
        Log(6, __LINE__, "nvkit::av_lib::format_context::VideoPacketsRead",
            "SKIPPED after pos:%.3f (stm:%d dts:%.3f(%.3f) pts:%.3f(%.3f) (sec) pos:%zd size:%d) %s", tillSeconds,
            packet->stream_index, Seconds(dts, base), Seconds(dtsStart, base), Seconds(pts, base),
            Seconds(ptsStart, base), packet->pos, packet->size, UrlOf(context));
        if (videoStreams < 2) break;
        continue;
      }
    }
    auto held = packets.find(packet->stream_index);
    Log(6, __LINE__, "nvkit::av_lib::format_context::VideoPacketsRead",
        "(stm:%d dts:%.3f(%.3f) pts:%.3f(%.3f) Till:%.3f sec. pos:%zd size:%d flags:%02x) %s", packet->stream_index,
        Seconds(dts, base), Seconds(dtsStart, base), Seconds(pts, base), Seconds(ptsStart, base), tillSeconds,
        packet->pos, packet->size, packet->flags, held != packets.end() ? "NEXT" : "FIRST");
    if (held == packets.end()) {
      const int32_t index = packet->stream_index;
      packets.emplace(index, std::move(packet));
      if (!keepLatest && packets.size() >= videoStreams) break;
    } else if (keepLatest && dts > RawTimes(held->second.get()).first) {
      held->second = std::move(packet);
    }
    if (endPosition && avio_tell(context->pb) >= *endPosition) break;
  }
  StreamsDiscardSet(context, saved);
  return videoStreams;
}

VideoPacketsResult FirstVideoPackets(AVFormatContext* context, size_t maxPackets) {
  nvperf::TimeTrace trace("FirstVideoPackets", 6);
  VideoPacketsResult result;
  result.video_streams = VideoPacketsRead(context, result.packets, false, AV_PKT_FLAG_KEY, std::nullopt, std::nullopt,
                                          maxPackets);
  return result;
}

VideoPacketsResult LastVideoPackets(AVFormatContext* context, int flagsMask, std::optional<int64_t> endPosition,
                                    std::optional<int64_t> till, int64_t block, size_t maxPackets) {
  nvperf::TimeTrace trace("LastVideoPackets", 6);
  VideoPacketsResult result;
  if (!context || !context->pb) return result;
  const int64_t size = avio_size(context->pb);
  int64_t end = endPosition ? *endPosition : size;
  if (end < 1) return result;
  for (;;) {
    const int64_t start = end - block > 0 ? end - block : 0;
    ByteSeek(context, start);
    Log(6, __LINE__, "nvkit::av_lib::format_context::LastVideoPackets", "(%s) pos:%zd...%zd (block:%zd) Till:%.3f",
        UrlOf(context), start, end, block, till ? static_cast<double>(*till) / 1e7 : 0.0);
    // A block that ends with the file reads to its end: the demuxer hands out its last packets
    // only after the I/O context has reached the end.
    const std::optional<int64_t> limit = end >= size ? std::nullopt : std::optional<int64_t>(end);
    result.video_streams = VideoPacketsRead(context, result.packets, true, flagsMask, limit, till, maxPackets);
    if (result.packets.size() >= result.video_streams || start == 0) break;
    end = start;
  }
  return result;
}

std::vector<std::pair<AVStream*, AVProgram*>> CorrectStartEndTimes(AVFormatContext* context, bool programs,
                                                                   bool streams) {
  std::vector<std::pair<AVStream*, AVProgram*>> corrected;
  if (!context || !context->pb) return corrected;
  const int64_t kept = avio_tell(context->pb);
  ByteSeek(context, 0);
  VideoPacketsResult first = FirstVideoPackets(context, kMaxPackets);
  VideoPacketsResult last = LastVideoPackets(context, 0, std::nullopt, std::nullopt, kBlockSize, kMaxPackets);
  Log(6, __LINE__, "nvkit::av_lib::format_context::CorrectStartEndTimes", "(%s) Start:%zd End:%zd streams",
      UrlOf(context), first.packets.size(), last.packets.size());
  for (const auto& [index, packet] : first.packets) {
    const auto found = last.packets.find(index);
    if (found == last.packets.end()) continue;
    AVStream* stream = context->streams[index];
    AVProgram* program = StreamProgram(context, index);
    const int64_t firstTime = PacketTimes(context, packet.get(), 1000000, 0).second;
    const int64_t lastTime = PacketTimes(context, found->second.get(), 1000000, 0).second;
    if (programs && program) ProgramTimesSet(context, program, index, firstTime, lastTime);
    if (streams) StreamTimesSet(context, stream, program, packet.get(), found->second.get());
    if (programs || streams) corrected.emplace_back(stream, program);
  }
  ByteSeek(context, kept);
  return corrected;
}

std::pair<int64_t, int64_t> PacketTimes(const AVFormatContext* context, const AVPacket* packet,
                                        std::optional<int32_t> units, int64_t offset) {
  const AVStream* stream = PacketStream(context, packet);
  if (!stream) return {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
  auto [dts, pts] = RawTimes(packet);
  if (pts == AV_NOPTS_VALUE) return {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
  if (offset != 0) {
    const int64_t shift = av_rescale_q(offset, kHundredNs, stream->time_base);
    dts -= shift;
    pts -= shift;
  }
  if (units) {
    const AVRational target{1, *units};
    dts = av_rescale_q(dts, stream->time_base, target);
    pts = av_rescale_q(pts, stream->time_base, target);
  }
  return {dts, pts};
}

std::pair<int64_t, int64_t> PacketTimesFromStart(const AVFormatContext* context, const AVPacket* packet,
                                                 std::optional<int32_t> units) {
  if (!packet) return {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
  const AVStream* stream = PacketStream(context, packet);
  if (!stream) return {packet->dts, packet->pts};
  int64_t start = stream->start_time != AV_NOPTS_VALUE ? av_rescale_q(stream->start_time, stream->time_base,
                                                                      AV_TIME_BASE_Q)
                                                       : context->start_time;
  const AVProgram* program = StreamProgram(context, stream->index);
  if (program && program->start_time != AV_NOPTS_VALUE) start = program->start_time;
  return PacketTimes(context, packet, units, start == AV_NOPTS_VALUE ? 0 : start * 10);
}

std::pair<int64_t, bool> StreamsBitRate(const AVFormatContext* context, int mask) {
  if (!context) return {0, false};
  int64_t sum = 0;
  bool allKnown = true;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const int type = stream->codecpar->codec_type;
    if (stream->discard == AVDISCARD_ALL || type < 0 || (mask & (1 << type)) == 0) continue;
    sum += stream->codecpar->bit_rate;
    if (stream->codecpar->bit_rate == 0) allKnown = false;
  }
  return {sum, allKnown};
}

std::vector<int32_t> StreamsDiscardGet(const AVFormatContext* context) {
  std::vector<int32_t> discard;
  if (!context) return discard;
  for (unsigned i = 0; i < context->nb_streams; ++i) discard.push_back(context->streams[i]->discard);
  return discard;
}

size_t StreamsDiscardSet(AVFormatContext* context, const std::vector<int32_t>& discard) {
  if (!context) return 0;
  const size_t count = std::min<size_t>(context->nb_streams, discard.size());
  for (size_t i = 0; i < count; ++i) context->streams[i]->discard = static_cast<AVDiscard>(discard[i]);
  return count;
}

}  // namespace nvkit::av_lib::format_context
