// The handler "zudo_source": opened on "ts://<name>", it waits (WaitForData) until the link finder
// sees a running sender of the older modules whose name holds that name, opens it through a
// QvSinkReaderEx and turns each frame it reads into a video unit and an audio unit. One read gives
// both: the video unit is returned and the audio unit kept for the next MediaGet.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "TypeLib/Quorvel.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/handlers/qv_bridge.win/zudo_ts_finder.h"
#include "src/utilities/value_stats.h"

namespace nvkit::impl::handlers {

class MediaSourceZudo final : public MediaHandlerBase<MediaSourceZudo, IMediaHandler> {
 public:
  // `generator` times the finder's pauses (tests step it).
  MediaSourceZudo(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                  std::shared_ptr<const IData> events, std::shared_ptr<INode> stat,
                  const ISyncGenerator& generator = SyncGeneratorStd());
  ~MediaSourceZudo() override;

  // The input streams as given.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  std::error_code LastError() const override;
  int64_t Close() override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  // The finder's report (on its worker): starts the reader once the open name is seen; true then.
  bool OnSourcesUpdated(std::string_view protocol, const SendersMap& all, const SendersMap& added,
                        const SendersMap& removed);

 private:
  void StreamMake_(const char* kind, const std::shared_ptr<INode>& props, const NvFormat& format);
  void Start_();
  void Stop_();
  void Error(const std::error_code& error);
  std::error_code ReadFailed_(HRESULT hr);
  // The units of one frame: the video unit (or the audio unit without video) and the pending one.
  std::shared_ptr<const IMediaUnit> UnitsFromFrame_(IQvFrame* frame);
  void DevicesUpdate_(const SendersMap& added, const SendersMap& removed);

  std::optional<uint64_t> source_uid_{0};
  std::mutex lock_;
  qv_bridge::ZrLinkFinder finder_;
  IQvReader* reader_ = nullptr;
  std::shared_ptr<const IMediaUnit> pending_;
  std::string open_name_;
  TimedValueStats get_intervals_{5000, 500};
  TimedValueStats get_durations_{5000, 500};
  mutable std::mutex error_lock_;
  std::error_code last_error_;
};

// The factory's creator of "zudo_source".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaSourceZudo(const IMediaHandler::Specs& specs,
                                                                       const std::shared_ptr<const INode>& config,
                                                                       std::string_view name,
                                                                       std::shared_ptr<const IData> events,
                                                                       std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
