// A handler's store of the streams on one of its sides (input or output): one entry per stream,
// its stream-info unit and a value private to the handler, keyed by the unit's stream uid, in the
// order of addition. Readers share the lock, changes take it alone; no operation holds it while it
// calls another. Callers always get copies.
// Other names in use: StreamPropsGet is also called StreamFind.
#pragma once
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/MediaObjects.h"

namespace nvkit {

using StreamUnits = std::vector<std::shared_ptr<const IMediaUnit>>;

// One stream of the store: its stream-info unit and a value private to the owning handler. An
// empty entry (null stream) answers a lookup that finds nothing.
struct StreamProps {
  std::shared_ptr<const IMediaUnit> stream;
  std::any data;
};

class IHandlerStreamsProps {
 public:
  using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

  virtual ~IHandlerStreamsProps() = default;
  virtual size_t StreamsCount() const = 0;
  virtual bool StreamsIsEmpty() const = 0;
  // The given list with every entry's unit appended, so that callers gather several stores in one.
  virtual StreamUnits StreamsGet(StreamUnits units) const = 0;
  virtual std::vector<StreamProps> StreamsPropsGet() const = 0;
  virtual StreamProps StreamPropsGet(uint64_t uid) const = 0;
  // The index-th entry (from 0) whose format matches the given one either way; null matches all.
  virtual StreamProps StreamPropsFind(const NvFormat* format, size_t index) const = 0;
  // A new stream-info unit with the uids and format, indexed by the current count, then added.
  virtual UnitResult StreamCreate(const NvFormat& format, const IMediaObject::Uids& uids, std::any data) = 0;
  // The number of entries after the addition.
  virtual nvbase::NvResult<size_t> StreamAdd(const std::shared_ptr<const IMediaUnit>& unit, std::any data) = 0;
  virtual nvbase::NvResult<StreamProps> StreamRemove(uint64_t uid) = 0;
  // Replaces the unit of the entry with the object's stream uid (position and data kept) and
  // answers the unit replaced; Ok without value when the entry already holds this very object.
  virtual UnitResult StreamUpdate(const std::shared_ptr<const IMediaObject>& object) = 0;
  // The stored unit when it may be changed in place (true), else a writable copy that the store
  // now holds (false).
  virtual nvbase::NvResult<std::pair<std::shared_ptr<const IMediaUnit>, bool>> StreamMutableGet(uint64_t uid) = 0;
  virtual nvbase::NvResult<bool> StreamIsMutable(uint64_t uid) const = 0;
  // The entry's unit remade with the new format; Ok without value when the format is the same.
  virtual UnitResult StreamFormatChange(uint64_t uid, const NvFormat& format) = 0;
  virtual void StreamsClear() = 0;
};

namespace impl {

class HandlerStreamsPropsImpl final : public IHandlerStreamsProps {
 public:
  // Asked before an update (with the unit it replaces) and after an addition (with no previous
  // unit): an error refuses the change, and an addition is taken back. May be empty.
  using ChangeCallback = std::function<std::error_code(const std::shared_ptr<const IMediaUnit>& unit,
                                                       const std::shared_ptr<const IMediaUnit>& previous)>;

  explicit HandlerStreamsPropsImpl(ChangeCallback onChange = {}) : onChange_(std::move(onChange)) {}

  size_t StreamsCount() const override;
  bool StreamsIsEmpty() const override;
  StreamUnits StreamsGet(StreamUnits units) const override;
  std::vector<StreamProps> StreamsPropsGet() const override;
  StreamProps StreamPropsGet(uint64_t uid) const override;
  StreamProps StreamPropsFind(const NvFormat* format, size_t index) const override;
  UnitResult StreamCreate(const NvFormat& format, const IMediaObject::Uids& uids, std::any data) override;
  nvbase::NvResult<size_t> StreamAdd(const std::shared_ptr<const IMediaUnit>& unit, std::any data) override;
  nvbase::NvResult<StreamProps> StreamRemove(uint64_t uid) override;
  UnitResult StreamUpdate(const std::shared_ptr<const IMediaObject>& object) override;
  nvbase::NvResult<std::pair<std::shared_ptr<const IMediaUnit>, bool>> StreamMutableGet(uint64_t uid) override;
  nvbase::NvResult<bool> StreamIsMutable(uint64_t uid) const override;
  UnitResult StreamFormatChange(uint64_t uid, const NvFormat& format) override;
  void StreamsClear() override;

 private:
  // The entry of the stream uid, or end(); under the lock.
  std::vector<StreamProps>::const_iterator Find(uint64_t uid) const;
  std::vector<StreamProps>::iterator Find(uint64_t uid);

  mutable std::shared_mutex lock_;
  std::vector<StreamProps> streams_;
  ChangeCallback onChange_;
};

}  // namespace impl

std::unique_ptr<IHandlerStreamsProps> CreateHandlerStreamsProps(impl::HandlerStreamsPropsImpl::ChangeCallback onChange = {});

}  // namespace nvkit
