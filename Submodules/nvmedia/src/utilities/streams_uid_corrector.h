// Fixed output streams of a player: a set of video and audio output streams, each with a uid drawn
// once, to which the streams of the player's current source are bound as they come. Units are handed
// on as copies labelled with their output stream's uid, so that downstream stream uids stay the same
// when the source behind them changes.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/node/Node.h"

namespace nvkit::impl {

class IUidsCorrector {
 public:
  using Units = std::vector<std::shared_ptr<const IMediaUnit>>;

  virtual ~IUidsCorrector() = default;
  // Binds the units' streams (after unbinding every stream with `reset`); the relabelled units of
  // the streams that found an output stream, in input order.
  virtual Units AddStreams(const Units& units, bool reset) = 0;
  // Unbinds the units' streams; the units their output streams held.
  virtual Units RemoveStreams(const Units& units) = 0;
  // Unbinds every stream; the units the output streams held.
  virtual Units ResetStreams() = 0;
  // The output stream's current unit, or the unit describing it (`streamUnit`); null for an unknown uid.
  virtual std::shared_ptr<const IMediaUnit> GetStream(bool streamUnit, uint64_t outputUid) = 0;
  // `units` with one unit appended per output stream that has one.
  virtual Units GetStreams(bool streamUnit, Units units) = 0;
  // The unit relabelled for its bound output stream; with `add` an unbound stream is bound first.
  virtual nvbase::NvResult<std::shared_ptr<const IMediaUnit>> CorrectUnit(const std::shared_ptr<const IMediaUnit>& unit,
                                                                          bool add) = 0;
};

// "max_video_tracks" (default 1) video and "max_audio_tracks" (default 4) audio output streams.
std::unique_ptr<IUidsCorrector> CreateUidsCorrector(const std::shared_ptr<const INode>& props);

class UidsCorrector final : public IUidsCorrector {
 public:
  // One output stream.
  class StreamSelector {
   public:
    explicit StreamSelector(NvObjectType mediaType);
    uint64_t OutputUid() const { return output_uid_; }
    // The current unit, or null while free.
    std::shared_ptr<const IMediaUnit> Current() const { return std::atomic_load(&current_); }
    // Makes the selector free; the unit it held.
    std::shared_ptr<const IMediaUnit> Release() { return std::atomic_exchange(&current_, {}); }
    std::error_code Bind(const std::shared_ptr<const IMediaUnit>& unit);
    nvbase::NvResult<std::shared_ptr<const IMediaUnit>> Correct(const std::shared_ptr<const IMediaUnit>& unit);
    std::shared_ptr<const IMediaUnit> StreamUnit() const;

   private:
    bool HasType(const IMediaUnit& unit) const;

    const uint64_t output_uid_;
    const NvObjectType media_type_;
    // Replaced atomically: units of one stream are corrected under the shared lock.
    std::shared_ptr<const IMediaUnit> current_;
  };

  UidsCorrector(int64_t videoTracks, int64_t audioTracks);

  Units AddStreams(const Units& units, bool reset) override;
  Units RemoveStreams(const Units& units) override;
  Units ResetStreams() override;
  std::shared_ptr<const IMediaUnit> GetStream(bool streamUnit, uint64_t outputUid) override;
  Units GetStreams(bool streamUnit, Units units) override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> CorrectUnit(const std::shared_ptr<const IMediaUnit>& unit,
                                                                  bool add) override;

 private:
  using Selector = std::shared_ptr<StreamSelector>;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> CorrectUnit_(const std::shared_ptr<const IMediaUnit>& unit,
                                                                   bool add);
  Selector FindFreeSelector_(const std::shared_ptr<const IMediaUnit>& unit);
  Units ResetStreams_();

  std::shared_mutex lock_;
  std::vector<Selector> selectors_;
  std::map<uint64_t, Selector> bindings_;
};

}  // namespace nvkit::impl
