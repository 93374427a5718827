// The "av_converter" wrapper: decoded frames converted stream by stream into a wanted format on both
// sides of the wrapped handler. Frames given to MediaPut are converted before the wrapped handler
// takes them (the input end); frames the wrapped handler gives out, through MediaGet, the drain while
// it refuses input or its active push, are converted before they leave (the output end). Each stream
// gets at most one converter, bound to the end where the stream was first seen. The target comes from
// the wrapper's own "video"/"audio" settings with the run-time conversion (IFormatConversion) merged
// over them; streams nothing asks for, packets and frames without a format pass unchanged.
#pragma once
#include <any>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "src/converters/format_converter_av.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::impl::wrappers {

class AVConverterWrapper final : public MediaHandlerWrapper<AVConverterWrapper>, public IFormatConversion {
 public:
  // The end a stream's converter belongs to.
  enum class EndPoint : int32_t { kInput = 0, kOutput = 1 };

  AVConverterWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                     std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props);
  ~AVConverterWrapper() override;

  // IFormatConversion answers with the wrapper itself; every other id goes to the template.
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  // Makes the input converters, initialises the wrapped handler with the converted stream units and
  // makes the converters of its output streams; the wrapped handler's own result.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // Drops the converters and the converted units; the converters go after the wrapped handler closed.
  int64_t Close() override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  // The wrapped handler's output streams with the converted streams' units in their place.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  // A queued converted unit first; else pulls from the wrapped handler until a conversion gives one.
  // A "pos" hint drops the queue and reaches the wrapped handler once.
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;
  // The wrapped handler pushes into a callback that converts before it calls `push`.
  bool ActivePushSet(ActivePush push) override;

  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override;
  // True when the target or the settings changed; every stream's converter is then made anew.
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) override;

 private:
  using ConverterPtr = std::shared_ptr<IFormatConverter>;
  using Entry = std::pair<EndPoint, ConverterPtr>;
  using UnitList = std::vector<std::shared_ptr<const IMediaObject>>;
  struct Lookup {
    ConverterPtr converter;  // null: no conversion
    bool found = false;      // an entry of this end exists
  };

  Lookup ConverterGetOrCreate_(const std::shared_ptr<const IMediaUnit>& unit, bool create, EndPoint end);
  ConverterPtr ConverterFind_(const std::shared_ptr<const IMediaUnit>& unit, EndPoint end) const;
  ConverterPtr ConverterRemove_(const std::shared_ptr<const IMediaUnit>& unit, EndPoint end);
  // Runs under the exclusive converters_lock_.
  nvbase::NvResult<ConverterPtr> ConverterCreate_(const std::shared_ptr<const IMediaUnit>& unit, EndPoint end);
  // The converter the stream's settings ask for, not yet set up; null when they ask nothing.
  ConverterPtr ConverterMake_(const std::shared_ptr<const IMediaUnit>& unit, EndPoint end) const;
  // The media type's own settings with the run-time ones merged over them; null when neither exists.
  std::shared_ptr<INode> TypeSettings_(const char* key) const;
  StreamUnits ConvertersInit_(StreamUnits streams, EndPoint end);
  nvbase::NvResult<UnitList> ConvertMediaFrame_(const std::shared_ptr<const IMediaObject>& unit, EndPoint end);
  nvbase::NvResult<UnitList> ConvertWith_(const ConverterPtr& converter, const std::shared_ptr<const IMediaFrame>& frame,
                                          bool eos, EndPoint end);
  nvbase::NvResult<size_t> ForwardMediaFrames_(const std::shared_ptr<IMediaHandler>& dest, UnitList frames,
                                               const std::shared_ptr<INode>& hints);
  // One pull from a handler that answered Repeat, converted into deq_; false when it gave nothing.
  bool DrainOnce_(const std::shared_ptr<IMediaHandler>& dest, size_t& queued);
  std::optional<std::shared_ptr<const IMediaUnit>> QueuedTake_(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints);
  void QueuedAppend_(UnitList::const_iterator first, UnitList::const_iterator last);
  std::optional<std::error_code> OutputCallback_(const std::shared_ptr<const IMediaObject>& unit,
                                                 const ActivePush& push);
  std::string LogName_() const;

  mutable std::shared_mutex converters_lock_;  // guards converters_, conversion_format_, conversion_props_
  std::map<uint64_t, Entry> converters_;
  NvFormat conversion_format_;
  const std::shared_ptr<INode> conversion_props_;
  std::mutex deq_mutex_;  // guards deq_
  std::deque<std::shared_ptr<const IMediaUnit>> deq_;
};

}  // namespace nvkit::impl::wrappers
