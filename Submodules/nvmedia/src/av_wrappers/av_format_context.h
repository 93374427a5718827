// Seeking and time repair on an open FFmpeg input: the reference stream and its start, the precise
// seek of transport streams (a timestamp seek, then back to the byte position of the last video key
// frame at or before the target), reading the first and the last video packets of a file, the
// start/end correction of streams and programs built on them, packet times from the start, the
// streams' bit-rate sum and the discard settings saved and restored around a reading pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "src/av_wrappers/av_base.h"

struct AVFormatContext;
struct AVPacket;
struct AVProgram;
struct AVStream;

namespace nvkit::av_lib::format_context {

// Where a seek landed: a timestamp in the reference stream's time base (microseconds without one)
// and that stream's index (-1 for none).
struct SeekPosition {
  int64_t timestamp = 0;
  int32_t stream_index = -1;
};

// The video packets found by a reading pass, one per stream index, and how many video streams
// took part.
struct VideoPacketsResult {
  std::map<int32_t, AVPacketPtr> packets;
  size_t video_streams = 0;
};

inline constexpr int64_t kBlockSize = 1000000;
inline constexpr size_t kMaxPackets = 10000;

// Timestamp seek to a 100-ns time; precise (default: for "mpegts" inputs) then moves the input to the
// byte position of the last video key frame at or before the target. InvalidArgument without the
// input's format or I/O context; the FFmpeg error of a failed seek on a reference stream.
nvbase::NvResult<SeekPosition> ContextSeekToTime(AVFormatContext* context, int64_t time,
                                                 std::optional<bool> precise = {});
// Sets stream and program starts and durations from the pts of the first and last video packets;
// the read position is kept. The (stream, program or null) pairs examined.
std::vector<std::pair<AVStream*, AVProgram*>> CorrectStartEndTimes(AVFormatContext* context, bool programs,
                                                                   bool streams);
VideoPacketsResult FirstVideoPackets(AVFormatContext* context, size_t maxPackets);
VideoPacketsResult LastVideoPackets(AVFormatContext* context, int flagsMask, std::optional<int64_t> endPosition,
                                    std::optional<int64_t> till, int64_t block, size_t maxPackets);
// One reading pass over the video streams, into the map; the number of video streams.
size_t VideoPacketsRead(AVFormatContext* context, std::map<int32_t, AVPacketPtr>& packets, bool keepLatest,
                        int flagsMask, std::optional<int64_t> endPosition, std::optional<int64_t> till,
                        size_t maxPackets);
// (dts, pts) of the packet less the offset (100 ns), in 1/units seconds when units are given, else
// in the stream's time base; missing values as AV_NOPTS_VALUE.
std::pair<int64_t, int64_t> PacketTimes(const AVFormatContext* context, const AVPacket* packet,
                                        std::optional<int32_t> units, int64_t offset);
// The same from the start of the packet's program, else of its stream, else of the input.
std::pair<int64_t, int64_t> PacketTimesFromStart(const AVFormatContext* context, const AVPacket* packet,
                                                 std::optional<int32_t> units = {});
// Sum of the bit rates of the streams in use whose media type bit (1 << type) is in the mask, and
// whether every one of them was known.
std::pair<int64_t, bool> StreamsBitRate(const AVFormatContext* context, int mask);
// (start in the reference stream's time base, its index); without a reference stream the input's
// start in microseconds and -1. A reference stream of unknown start gives the input's start in its
// time base, 0 when that is unknown too.
std::pair<int64_t, int32_t> SeekStreamStart(const AVFormatContext* context);
std::vector<int32_t> StreamsDiscardGet(const AVFormatContext* context);
size_t StreamsDiscardSet(AVFormatContext* context, const std::vector<int32_t>& discard);

}  // namespace nvkit::av_lib::format_context
