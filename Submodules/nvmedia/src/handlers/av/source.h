// The FFmpeg input handler: opens a file, a network stream, a capture device or a read function,
// selects the streams to deliver (by index, PID, program and ordinal within a type), optionally
// opens a decoder per stream, and hands out one unit per MediaGet: packets of undecoded streams,
// frames of decoded ones, cut to the segment's in and out points, with one end-of-stream unit per
// stream at the end. A "pos" hint seeks. The factory makes it as "av_demultiplexer" and as
// "av_input_device"; the category it was registered with is the only switch between the two.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "nvkit/media/UnitHelpers.h"
#include "src/av_wrappers/av_base.h"
#include "src/handlers/av/custom_io.h"
#include "src/handlers/base/MediaHandlerBase.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace nvkit::impl::handlers {

class MediaSourceAV final : public MediaHandlerBase<MediaSourceAV> {
 public:
  // One delivered stream: its FFmpeg index and, when it is decoded, its decoder with the options it
  // was opened with (kept to open it again after a seek).
  struct OutputStream {
    uint32_t index = 0;
    av_lib::AVCodecContextPtr decoder;
    std::shared_ptr<const INode> options;
    bool finished = false;
    // A new decoder of the same parameters in place of the current one; IsEmpty without a decoder.
    std::error_code RecreateDecoder();
  };

  MediaSourceAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaSourceAV() override;

  // A URL text opens; any other source answers EINVAL (a read function comes through Open).
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // Opens a URL or a read function (the write-function and empty targets answer EINVAL).
  nvbase::NvResult<StreamUnits> Open(const OpenTarget& target, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams);
  int64_t Close() override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> output,
                                                               const std::shared_ptr<INode>& hints) override;

 private:
  using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;
  enum class IoState : int32_t { kIdle = 0, kActive = 1, kAbort = 2 };
  enum class SegmentStatus { kInside = 0, kBeforeIn = 1, kOut = 2, kOutAgain = 3, kEof = 4 };
  struct Located {
    std::shared_ptr<const IMediaUnit> stream;
    std::shared_ptr<OutputStream> output;
  };

  // Opening.
  bool IsDevice_() const;
  std::error_code OpenInput_(const std::string* url, const std::shared_ptr<INode>& initProps);
  std::error_code DeviceTarget_(const std::string* url, const std::shared_ptr<INode>& initProps, std::string* openUrl,
                                std::string* formatName);
  void StatsAfterOpen_(const std::string& openUrl, const std::shared_ptr<INode>& initProps);
  std::error_code Start_(const std::shared_ptr<INode>& startProps);
  std::set<uint32_t> StreamsSelect_(const std::shared_ptr<const INode>& startProps) const;
  std::error_code StreamsInit_(const std::set<uint32_t>& selection, const std::shared_ptr<const INode>& startProps);
  std::error_code StreamAdd_(AVStream* stream, const std::shared_ptr<const INode>& startProps,
                             const std::shared_ptr<INode>& metadata);
  uint64_t StreamUid_(uint32_t index, const std::shared_ptr<const INode>& startProps);
  static int AVIOCallback_(void* opaque);

  // Reading.
  UnitResult ReadNext_();
  Located Locate_(uint32_t index) const;
  void PacketCounted_(const AVPacket* packet);
  void DiscardBeforeIn_(AVPacket* packet, const Located& located);
  // A unit to hand out (or the call's error); none: read the next packet.
  std::optional<UnitResult> Decode_(av_lib::AVPacketPtr packet, const Located& located);
  std::optional<UnitResult> DecodeSubtitle_(const AVPacket* packet, const Located& located);
  UnitResult Deliver_(av_lib::AVPacketPtr packet, const Located& located);
  UnitResult GetDecodedFrame_(OutputStream& output, const std::shared_ptr<const IMediaUnit>& stream, bool draining);
  std::shared_ptr<const IMediaUnit> StreamEnd_(const std::shared_ptr<const IMediaUnit>& stream, bool packets) const;
  UnitResult AllStreamsEnded_(const char* what, int64_t time, AVRational base);
  SegmentStatus SegmentTest_(int64_t time, int64_t duration, AVRational base, OutputStream* output) const;
  UnitResult Handed_(std::shared_ptr<const IMediaUnit> unit);
  nvbase::NvResult<int64_t> UpdatePosition_(const std::shared_ptr<INode>& hints);
  size_t ContextPacketsFlush_(AVFormatContext* context);
  std::shared_ptr<INode> ErrorRecord_(const std::string& what, const std::error_code& error);
  void EventSend_(MediaEvent event, const std::shared_ptr<INode>& details);

  std::optional<uint64_t> source_uid_;
  mutable std::shared_mutex lock_;
  av_lib::AVFormatInputPtr input_;
  std::map<uint32_t, uint64_t> output_uids_;
  NvTime::Segment segment_;
  std::unique_ptr<CallbackIoContext> read_io_;
  std::atomic<int32_t> io_state_{0};
  std::atomic<int64_t> io_deadline_{0};
  std::deque<std::shared_ptr<const IMediaUnit>> ready_;
};

// The factory's creator of both input types.
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaSourceAV(const IMediaHandler::Specs& specs,
                                                                    const std::shared_ptr<const INode>& config,
                                                                    std::string_view name,
                                                                    std::shared_ptr<const IData> events,
                                                                    std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
