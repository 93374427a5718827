// The FFmpeg output handler: writes the units of its streams to a file, a network URL, an FFmpeg
// output device or a write function. Each stream either passes its packets through or converts and
// encodes its frames (MuxStream); times are made continuous across streams by a shared corrector and
// start at 0 through one offset of the whole output. Init opens the output, makes the streams and
// programs and writes the header (with the automatic MPEG-TS mux rate); MediaPut writes; Close
// flushes the encoders, writes the trailer and closes. Close interrupts I/O that blocks inside
// MediaPut. The factory makes it as "av_multiplexer" and as "av_output_device"; the category is the
// only switch between the two.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvkit/media/UnitHelpers.h"
#include "nvkit/runtime/Clock.h"
#include "src/av_filters/av_filtergraph_base.h"
#include "src/av_wrappers/av_base.h"
#include "src/handlers/av/custom_io.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/utilities/pts_corrector.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;

namespace nvkit::impl::handlers {

class MediaDestAV final : public MediaHandlerBase<MediaDestAV, IMediaHandler> {
 public:
  using Packets = std::vector<av_lib::AVPacketPtr>;

  // One output stream: how its units become packets with corrected times.
  class MuxStream {
   public:
    MuxStream(int32_t index, std::shared_ptr<PtsCorrectorSync> corrector)
        : index_(index), pts_corrector_(std::move(corrector)) {}
    ~MuxStream();
    MuxStream(const MuxStream&) = delete;
    MuxStream& operator=(const MuxStream&) = delete;

    // Decides pass-through or conversion plus encoding for the stream info; `pixelFormats` is the
    // output's list for an encoder that names none of its own.
    std::error_code Init(const std::shared_ptr<const IMediaUnit>& stream, const std::shared_ptr<INode>& props,
                         const AVOutputFormat* format, const std::vector<int32_t>& pixelFormats,
                         const std::shared_ptr<INode>& stat);
    // False for a video packet before the stream's first key packet.
    bool PassKeyFrame(const std::shared_ptr<const IMediaUnit>& unit);
    // The packets of the unit in the stream's time base (a null unit ends the stream).
    nvbase::NvResult<Packets> PreparePackets(const std::shared_ptr<const IMediaUnit>& unit,
                                             std::optional<int64_t> offset, AVRational streamBase);

    int32_t Index() const { return index_; }
    bool Eos() const { return eos_; }
    const std::string& Name() const { return name_; }
    const AVCodecParameters* CodecParams() const { return codecpar_.get(); }
    const std::shared_ptr<INode>& Metadata() const { return metadata_; }

   private:
    std::error_code VideoInit_(const NvVideoFormat& input, const std::shared_ptr<INode>& props,
                               const AVOutputFormat* format, const std::vector<int32_t>& pixelFormats,
                               const std::shared_ptr<INode>& stat);
    std::error_code AudioInit_(const NvAudioFormat& input, const std::shared_ptr<INode>& props,
                               const AVOutputFormat* format, const std::shared_ptr<INode>& stat);
    std::error_code EncoderOpen_(const std::string& codec, const NvFormat& format,
                                 const std::shared_ptr<const INode>& props, const std::shared_ptr<INode>& stat);
    std::shared_ptr<const INode> EncoderOptions_(const std::shared_ptr<const INode>& props) const;
    std::error_code EncoderReopen_();
    // StreamFinished for a unit of a segment that ended; a new segment after the end reopens the
    // encoder.
    std::error_code SegmentCheck_(const std::shared_ptr<const IMediaUnit>& unit);
    nvbase::NvResult<Packets> FramePackets_(const std::shared_ptr<const IMediaUnit>& unit,
                                            std::optional<int64_t> offset, AVRational streamBase);
    nvbase::NvResult<Packets> EncodeFrames_(std::vector<av_lib::AVFramePtr> frames, AVRational framesBase,
                                            std::optional<int64_t> offset, AVRational streamBase);
    std::vector<av_lib::AVFramePtr> DrainedFrames_();
    void PacketDurationSet_(AVPacket* packet) const;
    void CorrectPacketTimes_(AVPacket* packet, AVRational streamBase, std::optional<int64_t> offset);

    int32_t index_ = 0;
    std::shared_ptr<INode> metadata_;
    std::string name_;
    bool eos_ = false;
    NvTime last_times_;
    bool key_seen_ = false;
    av_lib::AVFramesProcessorPtr processor_;
    av_lib::AVCodecContextPtr encoder_;
    av_lib::AVCodecParamsPtr codecpar_;
    std::shared_ptr<PtsCorrectorSync> pts_corrector_;
    std::optional<uint64_t> stream_key_;
    std::optional<uint64_t> sync_group_;
    // What opened the encoder, to open it again after the stream's end.
    std::string codec_name_;
    std::optional<NvFormat> encoded_format_;
    std::shared_ptr<const INode> encoder_props_;
    bool global_header_ = false;
  };

  MediaDestAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
              std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaDestAV() override;

  // A URL text opens; any other source is a missing URL (a write function comes through Open).
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // Opens a URL or a write function; answers the stream infos that were not accepted.
  nvbase::NvResult<StreamUnits> Open(const OpenTarget& target, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams);
  int64_t Close() override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;

 private:
  enum class IoState : int32_t { kIdle = 0, kOpen = 1, kClosing = 2 };

  bool IsDevice_() const;
  std::error_code ContextOpen_(const OpenTarget& target, const std::shared_ptr<INode>& initProps);
  std::error_code DeviceChoose_(const std::string& formatName, const std::string& deviceName,
                                AVFormatContext** context);
  void StatsAfterOpen_(const std::string& openUrl, const std::shared_ptr<INode>& initProps);
  nvbase::NvResult<StreamUnits> InitStreams_(const StreamUnits& streams);
  std::vector<int32_t> DeviceLimits_(const std::string& name);
  std::error_code StreamAdd_(const std::shared_ptr<const IMediaUnit>& stream, int32_t index,
                             const std::vector<int32_t>& pixelFormats);
  size_t InitPrograms_();
  std::error_code WriteHeader_();
  std::error_code IoOpen_();
  void MuxRate_(const std::shared_ptr<INode>& options);
  std::error_code WritePackets_(const Packets& packets, AVStream* stream);
  void PacketWriteFailed_(const std::error_code& error);
  void CloseContext_();
  void FirstOffset_(const IMediaUnit& unit);
  std::error_code PutUnit_(const std::shared_ptr<const IMediaUnit>& unit, MuxStream& mux);
  void CorrectorStat_();
  std::error_code AllStreamsEnded_();
  std::shared_ptr<MuxStream> MuxStreamOf_(uint64_t uid) const;
  static CallbackIoContext::Transfer WriteFunctionTransfer(OpenWriteCallback write);
  static int AVIOCallback_(void* opaque);
  bool IsTimeoutExpired_() const;
  bool AllStreamsEos_() const;
  std::string LogName_() const;
  std::string Url_() const;

  std::mutex lock_;
  av_lib::AVFormatInputPtr format_context_;
  bool header_written_ = false;
  std::optional<int64_t> segment_offset_;
  std::shared_ptr<PtsCorrectorSync> pts_corrector_;
  ClockAnchor stat_timer_;
  std::unique_ptr<CallbackIoContext> custom_io_;
  std::atomic<int32_t> avio_state_{0};
  std::atomic<int64_t> avio_deadline_{0};
  bool eof_reported_ = false;
};

// The factory's creator of both output types.
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDestAV(const IMediaHandler::Specs& specs,
                                                                  const std::shared_ptr<const INode>& config,
                                                                  std::string_view name,
                                                                  std::shared_ptr<const IData> events,
                                                                  std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
