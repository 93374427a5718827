// What the handlers "media_player" and "playlist_player" share: the wrapped player, made once with
// the handler and kept for its whole life; the Init steps around the handler's own work; the base's
// close step before the player's own, each with its line; and the output, which is the player's.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Format.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/Data.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/links/LinkLog.h"

namespace nvkit::impl::handlers {

// The clock the handler's player runs on: the creation data's read-only IClock (when asked for),
// else its IClock, else a new basic clock over the steady time.
std::shared_ptr<const IClock> PlayerClockOf(const IData* events, bool readOnlyFirst);
// A non-empty "conversion_props" node of the init props becomes the conversion's format and
// settings; the answer is not looked at.
void PlayerConversionApply(IFormatConversion& conversion, const std::shared_ptr<INode>& initProps);

// Impl gives kSource, kCloseFunction and kInitDetails, its own Init work `Open_`(source, init props)
// and its own close step `PlayerClose_`.
template <class Impl, class Player>
class PlayerHandlerBase : public MediaHandlerBase<Impl, IMediaHandler> {
 public:
  using MakePlayer = std::shared_ptr<Player> (*)(const IData* events, const std::shared_ptr<INode>& props);

  // The given input units, all of them: the handler takes none. A failure of the own work leaves the
  // state as it was.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override {
    const State now = this->HandlerStateGet();
    if (now != State::Blank && now != State::Closed) return make_error_code(NvError::AlreadyInit);
    if (initProps) NodeMergeInto(initProps, this->PropsGet({}), true);
    if (const std::error_code error = static_cast<Impl*>(this)->Open_(source, initProps)) return error;
    this->HandlerStateSet(State::Ready, Impl::kInitDetails);
    return streams;
  }
  // The base's answer.
  int64_t Close() override {
    const int64_t closed = MediaHandlerBase<Impl, IMediaHandler>::Close();
    NVLINK_LOG(6, Impl::kSource, Impl::kCloseFunction, "(%p) MediaHandlerBase_::Close()",
               static_cast<const void*>(this));
    static_cast<Impl*>(this)->PlayerClose_();
    return closed;
  }

  // Both players convert their output.
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IFormatConversion>) return std::shared_ptr<IFormatConversion>(player_);
    return MediaHandlerBase<Impl, IMediaHandler>::Query(iid);
  }
  std::any QueryConst(uint64_t iid) const override {
    if (iid == InterfaceId<const IFormatConversion>) return std::shared_ptr<const IFormatConversion>(player_);
    return MediaHandlerBase<Impl, IMediaHandler>::QueryConst(iid);
  }

  // The player's streams; the selection is not used.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return player_->OutputStreamsGet({}); }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override {
    return player_->OutputStreamGet(streamUid);
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override {
    return player_->MediaGet(streamUid, hints);
  }

 protected:
  PlayerHandlerBase(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                    std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat,
                    MakePlayer make)
      : MediaHandlerBase<Impl, IMediaHandler>(specs, config, name, std::move(events), std::move(stat)),
        player_(make(this->CreationData().get(), this->PropsGet({}))) {}

  const std::shared_ptr<Player>& PlayerGet() const { return player_; }

 private:
  const std::shared_ptr<Player> player_;
};

}  // namespace nvkit::impl::handlers
