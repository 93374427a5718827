// An output whose units come out of per-stream buffers instead of a live source: its owner puts
// units in with PutMedia, and consumers read them by time position ("pos"), after the unit read
// last, or in time order, peek at them ("keep_media") and wait for them ("timeout_msec"). When a
// take finds nothing, the buffers call the owner's request callback, which fetches the next unit.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/node/Node.h"
#include "src/handlers/base/HandlerStreamsProps.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/utilities/media_buffers_impl.h"

namespace nvkit::impl::parts {

class StreamBufferOutput final : public IMediaOutput {
 public:
  // `props` holds the settings, read at every put and take: "fixed_segment" (default true),
  // "overwrite_old" (false), "total_buffers_max" (1000), "stream_buffers_max" (100).
  StreamBufferOutput(std::shared_ptr<const INode> props, UnitRequestCallback request);

  // The front unit (else the last one) of every stream, in the buffers' order; an empty selection
  // lists them all.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection = {}) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  // Buffers the unit; `wait` bounds a wait for room (none: fail at once); `dynamic` lets a unit of
  // an unknown stream open a new stream buffer. The stream's buffer size after the put.
  nvbase::NvResult<int64_t> PutMedia(const std::shared_ptr<const IMediaUnit>& unit, std::optional<uint32_t> wait,
                                     bool dynamic);
  // Drops the buffered units before `time` (all without one); each stream keeps its last unit. The
  // number dropped.
  int64_t FlushBefore(std::optional<int64_t> time);
  // Drops every unit and every stream.
  void Clear();
  // Clears, then declares the streams of the list. InvalidArgument for an empty list (nothing
  // cleared), UnsupportedMediatype when no stream was declared.
  std::error_code StreamsInit(const StreamUnits& units);

  IUnitsStreamsBuffers& BuffersGet() const { return *buffers_; }

 private:
  using Unit = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;
  // The unit at the time position; empty when none is buffered for it.
  std::shared_ptr<const IMediaUnit> ReadAtPosition_(double pos, const std::shared_ptr<const INode>& hints);
  // The unit following the one read last; empty when there is none (the reading by index ends).
  std::shared_ptr<const IMediaUnit> ReadNext_();
  Unit Take_(std::optional<uint64_t> streamUid, const std::shared_ptr<INode>& hints);
  // Stores the unit's segment mark; true when it starts a new segment.
  bool SegmentChanged_(const IMediaUnit& unit);

  std::unique_ptr<IUnitsStreamsBuffers> buffers_;
  std::atomic<int64_t> read_idx_{-1};
  std::atomic<int64_t> last_segment_{IUnitsStreamsBuffers::kNoTime};
  std::shared_ptr<const INode> props_;
};

}  // namespace nvkit::impl::parts
