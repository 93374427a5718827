// A handler's store of the streams on one of its sides (input or output), keyed by stream uid.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "nvkit/media/MediaObjects.h"

namespace nvkit {

// One stream of the store: its stream-info unit and a value private to the owning handler.
struct StreamProps {
  std::shared_ptr<const IMediaUnit> stream;
  std::any data;
};

class IHandlerStreamsProps {
 public:
  virtual ~IHandlerStreamsProps() = default;
  virtual size_t StreamsCount() const = 0;
  virtual bool StreamsIsEmpty() const = 0;
};

namespace impl {

class HandlerStreamsPropsImpl final : public IHandlerStreamsProps {
 public:
  // Called after the store changed; may be empty.
  using ChangeCallback = std::function<void()>;

  explicit HandlerStreamsPropsImpl(ChangeCallback onChange = {}) : onChange_(std::move(onChange)) {}
  size_t StreamsCount() const override {
    std::shared_lock guard(lock_);
    return streams_.size();
  }
  bool StreamsIsEmpty() const override { return StreamsCount() == 0; }

 private:
  mutable std::shared_mutex lock_;
  std::vector<StreamProps> streams_;
  ChangeCallback onChange_;
};

}  // namespace impl

inline std::unique_ptr<IHandlerStreamsProps> CreateHandlerStreamsProps(impl::HandlerStreamsPropsImpl::ChangeCallback onChange = {}) {
  return std::make_unique<impl::HandlerStreamsPropsImpl>(std::move(onChange));
}

}  // namespace nvkit
